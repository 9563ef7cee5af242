#include "measurement/capture.h"

#include <cmath>
#include <limits>

#include "measurement/joystick.h"
#include "measurement/numbers.h"
#include "measurement/poll.h"
#include "measurement/text.h"

void CaptureStats::add(int32_t reading, double seconds) {
  if (aborted()) return;
  if (m_n == 0) m_first = seconds;
  m_last = seconds;
  ++m_n;
  const long double n = static_cast<long double>(m_n);
  const long double dx = reading - m_meanX;
  const long double dt = seconds - m_meanT;
  m_meanX += dx / n;
  m_meanT += dt / n;
  m_m2x += dx * (reading - m_meanX);
  m_m2t += dt * (seconds - m_meanT);
  m_cxt += dt * (reading - m_meanX);
}

void CaptureStats::abort(uint32_t code) {
  if (!aborted()) m_abortCode = code;
}

void CaptureStats::merge(const CaptureStats& other) {
  if (other.m_n == 0) return;
  if (m_n == 0) {
    const auto code = m_abortCode;
    *this = other;
    if (code) m_abortCode = code;
    return;
  }
  const long double na = static_cast<long double>(m_n), nb = static_cast<long double>(other.m_n);
  const long double n = na + nb;
  const long double dx = other.m_meanX - m_meanX;
  const long double dt = other.m_meanT - m_meanT;
  m_meanX += dx * nb / n;
  m_meanT += dt * nb / n;
  m_m2x += other.m_m2x + dx * dx * na * nb / n;
  m_m2t += other.m_m2t + dt * dt * na * nb / n;
  m_cxt += other.m_cxt + dx * dt * na * nb / n;
  m_first = std::min(m_first, other.m_first);
  m_last = std::max(m_last, other.m_last);
  m_n += other.m_n;
  if (!m_abortCode) m_abortCode = other.m_abortCode;
}

double CaptureStats::mean() const {
  return m_n == 0 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(m_meanX);
}

double CaptureStats::sd() const {
  if (m_n < 2) return 0;
  return static_cast<double>(std::sqrt(m_m2x / static_cast<long double>(m_n - 1)));
}

double CaptureStats::seconds() const { return m_n == 0 ? 0 : m_last - m_first; }

double CaptureStats::slope() const { return m_m2t > 0 ? static_cast<double>(m_cxt / m_m2t) : 0; }

double CaptureStats::drift() const { return slope() * seconds(); }

bool CaptureStats::drifting() const {
  if (m_n < 3 || !(m_m2t > 0)) return false;
  const long double b = m_cxt / m_m2t;
  // What the straight line leaves, per degree of freedom, over the spread of the times.
  const long double left = std::max<long double>(0, m_m2x - b * m_cxt);
  const long double se = std::sqrt(left / static_cast<long double>(m_n - 2) / m_m2t);
  return std::fabs(b) > 3 * se && std::fabs(drift()) > sd();
}

CalibrationPoint CaptureStats::point(double reference) const {
  return {reference, mean(), sd(), m_n, true, drifting()};
}

std::optional<std::string> CaptureStats::message(char decimalSeparator) const {
  if (aborted()) return joyErrorText(abortCode()) + " во время съёмки: точка не снята.";
  if (drifting())
    return "Показание ещё меняется: за " + valueText(seconds(), decimalSeparator) +
           " с оно ушло на " + approxText(drift(), decimalSeparator) +
           ". Подождите и снимите точку заново.";
  return std::nullopt;
}

LiveReading::LiveReading(double windowSeconds) : m_window(windowSeconds) {}

void LiveReading::setWindow(double windowSeconds) {
  m_window = windowSeconds;
  clear();
}

void LiveReading::clear() {
  m_part = -1;
  m_parts.fill(CaptureStats{});
  m_latest.reset();
}

void LiveReading::add(int32_t reading, double seconds) {
  if (m_part >= 0 && seconds < m_lastSeconds) clear();
  if (m_part < 0) m_origin = seconds;
  m_lastSeconds = seconds;
  m_latest = reading;
  const double length = m_window / kParts;
  const int64_t part = length > 0 ? static_cast<int64_t>((seconds - m_origin) / length) : 0;
  // Parts the clock has passed since the newest one are emptied as it moves on.
  for (int64_t p = std::max(m_part + 1, part - kParts); p <= part; ++p)
    m_parts[static_cast<size_t>(p % (kParts + 1))] = CaptureStats{};
  m_part = std::max(m_part, part);
  m_parts[static_cast<size_t>(part % (kParts + 1))].add(reading, seconds);
}

CaptureStats LiveReading::window() const {
  CaptureStats all;
  for (const CaptureStats& part : m_parts) all.merge(part);
  return all;
}

std::string LiveReading::text(char decimalSeparator) const {
  if (!m_latest) return {};
  const std::string reading = intText(*m_latest);
  const CaptureStats w = window();
  return "Показание сейчас: " + reading + " (разброс ±" + approxText(w.sd(), decimalSeparator) +
         " за " + valueText(m_window, decimalSeparator) + " с, " +
         (w.drifting() ? "ещё меняется" : "устоялось") + ")";
}

std::optional<std::string> captureUnavailable(int32_t pollIntervalMs) {
  if (pollIntervalMs > 0) return std::nullopt;
  return std::string("Опрос остановлен («Время опроса, мс» = 0): показаний нет.");
}
