#pragma once

#include <stdexcept>

// The three floating-point faults the arithmetic reports instead of passing on NaN or infinity.
enum class FpFaultKind { Invalid, DivideByZero, Overflow };

class FpFault : public std::runtime_error {
 public:
  explicit FpFault(FpFaultKind kind) : std::runtime_error(messageOf(kind)), m_kind(kind) {}
  FpFaultKind kind() const noexcept { return m_kind; }

  static const char* messageOf(FpFaultKind kind) noexcept {
    switch (kind) {
      case FpFaultKind::Invalid:
        return "Invalid floating point operation";
      case FpFaultKind::DivideByZero:
        return "Floating point division by zero";
      case FpFaultKind::Overflow:
        return "Floating point overflow";
    }
    return "Invalid floating point operation";
  }

 private:
  FpFaultKind m_kind;
};
