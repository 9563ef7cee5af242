#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "measurement/joystick.h"

// A joystick driver that answers from a script. Each read takes the next queued answer; once the
// script is used up every read gives the fallback answer (success with a zero record unless set).
// An answer without a record leaves the caller's record as it is, as a failing driver may.
class FakeJoystick : public JoystickDriver {
 public:
  struct Answer {
    uint32_t code = JOYERR_NOERROR;
    std::optional<JoyInfo> record;
  };

  static JoyInfo record(uint32_t x, uint32_t y, uint32_t z, uint32_t buttons = 0) {
    return JoyInfo{x, y, z, buttons};
  }

  // Queues an answer that writes `info` and returns `code`.
  void push(uint32_t code, const JoyInfo& info) { m_script.push_back({code, info}); }
  // Queues an answer that returns `code` and leaves the record alone.
  void pushCode(uint32_t code) { m_script.push_back({code, std::nullopt}); }
  // The answer once the script is used up.
  void setFallback(uint32_t code, std::optional<JoyInfo> info) { m_fallback = {code, info}; }

  uint32_t joyGetPos(uint32_t id, JoyInfo& info) override {
    ++m_reads;
    if (id != 0) ++m_otherIds;
    const Answer* answer = &m_fallback;
    Answer next;
    if (!m_script.empty()) {
      next = m_script.front();
      m_script.pop_front();
      answer = &next;
    }
    if (answer->record) info = *answer->record;
    return answer->code;
  }

  std::array<AxisScale, 3> axisScales() const override { return scales; }
  void setReadingScale(int axis, std::optional<AxisScale> scale) override {
    readingScales[axis] = scale;
  }

  // What axisScales answers, and the scales asked for with setReadingScale.
  std::array<AxisScale, 3> scales{};
  std::array<std::optional<AxisScale>, 3> readingScales{};

  // Reads so far.
  int reads() const { return m_reads; }
  // Reads of a joystick other than identifier 0.
  int otherIds() const { return m_otherIds; }
  // Answers still queued.
  size_t pending() const { return m_script.size(); }

 private:
  std::deque<Answer> m_script;
  Answer m_fallback{JOYERR_NOERROR, JoyInfo{}};
  int m_reads = 0;
  int m_otherIds = 0;
};
