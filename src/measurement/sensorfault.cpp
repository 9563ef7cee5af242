#include "measurement/sensorfault.h"

#include <cmath>

#include "measurement/text.h"

namespace {

using Time = SensorFaultDetector::Time;

constexpr int index(FaultCause c) { return static_cast<int>(c); }

// Seconds as the detector's time; the settings keep them to sensible sizes.
Time fromSeconds(double s) {
  if (!(s > 0)) return Time{};
  constexpr double kLongest = 1e9;  // some thirty years
  return Time(static_cast<int64_t>(std::llround((s < kLongest ? s : kLongest) * 1e9)));
}

// Whether a cause is raised the moment its condition holds.
constexpr bool atOnce(FaultCause c) { return c == FaultCause::Missing || c == FaultCause::Scale; }

}  // namespace

std::string_view faultCode(FaultCause cause) {
  switch (cause) {
    case FaultCause::None:
      return {};
    case FaultCause::Missing:
      return "missing";
    case FaultCause::Scale:
      return "scale";
    case FaultCause::Low:
      return "low";
    case FaultCause::High:
      return "high";
    case FaultCause::Range:
      return "range";
    case FaultCause::Stuck:
      return "stuck";
    case FaultCause::Intermittent:
      return "intermittent";
  }
  return {};
}

std::string faultText(FaultCause cause, int32_t reading) {
  std::string text;
  switch (cause) {
    case FaultCause::None:
      return {};
    case FaultCause::Missing:
      text = "у джойстика нет этой оси";
      break;
    case FaultCause::Scale:
      text = "шкала оси не та, на которой калибровали";
      break;
    case FaultCause::Low:
      text = "показание у нижнего предела";
      break;
    case FaultCause::High:
      text = "показание у верхнего предела";
      break;
    case FaultCause::Range:
      text = "температура вне допустимого диапазона";
      break;
    case FaultCause::Stuck:
      text = "показание не меняется";
      break;
    case FaultCause::Intermittent:
      text = "показание то и дело выходит за пределы";
      break;
  }
  return text + " (" + intText(reading) + ")";
}

std::optional<AxisScale> rescaleTo(const std::optional<AxisScale>& calibrated, bool rescale) {
  if (rescale && calibrated && calibrated->source == AxisScale::Source::Node) return calibrated;
  return std::nullopt;
}

ScaleCheck checkScale(const std::optional<AxisScale>& calibrated, const AxisScale& device,
                      bool rescale) {
  ScaleCheck check;
  check.readOn = rescaleTo(calibrated, rescale);
  // A missing axis is a fault of its own.
  if (!calibrated || device.source == AxisScale::Source::Missing || device == *calibrated)
    return check;
  check.differs = !(check.readOn && device.source == AxisScale::Source::Node);
  return check;
}

namespace {

std::string range(const AxisScale& s) { return intText(s.minimum) + ".." + intText(s.maximum); }

}  // namespace

std::string scaleNotice(int channel, const std::optional<AxisScale>& calibrated,
                        const AxisScale& device, bool rescale) {
  const ScaleCheck check = checkScale(calibrated, device, rescale);
  if (!calibrated || device.source == AxisScale::Source::Missing || device == *calibrated)
    return {};
  const bool nodeNow = device.source == AxisScale::Source::Node;
  const bool nodeThen = calibrated->source == AxisScale::Source::Node;
  std::string line = std::string("Канал ") + "XYZ"[channel] + ": " +
                     (nodeNow ? "шкала оси " + range(device) : "ось читается через SDL") +
                     ", а калибровали по " +
                     (nodeThen ? "шкале " + range(*calibrated) : "значениям SDL");
  if (!check.differs) return line + "; показания пересчитываются по шкале калибровки";
  if (!nodeNow || !nodeThen)
    return line + "; значения SDL не пересчитать: откалибруйте канал заново";
  return line +
         "; показания неверны: включите «Пересчитывать по шкале калибровки» в окне "
         "«Датчики и тревоги» или откалибруйте канал заново";
}

void SensorFaultDetector::configure(const ChannelWatch& watch, double faultDelay,
                                    double normDelay) {
  m_rawMin = watch.rawMin;
  m_rawMax = watch.rawMax;
  m_hasTMin = watch.tMin.has_value();
  m_hasTMax = watch.tMax.has_value();
  m_tMin = watch.tMin.value_or(0);
  m_tMax = watch.tMax.value_or(0);
  m_stuck = fromSeconds(watch.stuckSeconds);
  m_faultDelay = fromSeconds(faultDelay);
  m_normDelay = fromSeconds(normDelay);
  reset();
}

void SensorFaultDetector::reset() {
  m_active = m_last = Time{};
  m_started = m_frozen = false;
  m_runs = {};
  m_valid = m_out = Run{};
  m_outLasted = false;
  m_lastReading = 0;
  m_unchangedSince = Time{};
  m_ticks = {};
  m_short = {};
  m_tickSum = m_shortSum = 0;
  m_bucket = 0;
  m_cause = FaultCause::None;
  m_reading = 0;
  m_since = WallTime{};
}

void SensorFaultDetector::follow(Run& run, bool holding) const {
  if (!holding) {
    run.holding = false;
    return;
  }
  if (!run.holding) run = Run{true, m_active, 0};
  ++run.ticks;
}

bool SensorFaultDetector::lasted(const Run& run, Time delay) const {
  return run.holding && run.ticks >= 3 && m_active - run.start >= delay;
}

void SensorFaultDetector::advanceWindow() {
  const int64_t now = m_active / kBucket;
  if (now - m_bucket >= kBuckets) {
    m_ticks = {};
    m_short = {};
    m_tickSum = m_shortSum = 0;
    m_bucket = now;
    return;
  }
  while (m_bucket < now) {
    const size_t slot = static_cast<size_t>(++m_bucket % kBuckets);
    m_tickSum -= m_ticks[slot];
    m_shortSum -= m_short[slot];
    m_ticks[slot] = m_short[slot] = 0;
  }
}

bool SensorFaultDetector::update(const ChannelReading& read, Time now, WallTime wall) {
  // The gap since the last read counts, unless polling stopped in between.
  if (m_started && !m_frozen && now > m_last) m_active += now - m_last;
  m_last = now;
  m_frozen = false;
  const bool first = !m_started;
  m_started = true;

  advanceWindow();
  const size_t slot = static_cast<size_t>(m_bucket % kBuckets);
  ++m_ticks[slot];
  ++m_tickSum;

  std::array<bool, kFaultCauses> holds{};
  holds[index(FaultCause::Missing)] = read.axisMissing;
  holds[index(FaultCause::Scale)] = read.scaleDiffers;
  // A missing axis gives no reading to judge.
  if (!read.axisMissing) {
    const bool low = read.reading < m_rawMin;
    const bool high = read.reading > m_rawMax;
    holds[index(FaultCause::Low)] = low;
    holds[index(FaultCause::High)] = high;

    // An excursion that ended before it lasted the delay counts towards an intermittent one.
    follow(m_out, low || high);
    if (m_out.holding) {
      m_outLasted = m_outLasted || lasted(m_out, m_faultDelay);
    } else if (m_out.ticks > 0) {
      if (!m_outLasted) {
        m_short[slot] += m_out.ticks;
        m_shortSum += m_out.ticks;
      }
      m_out = Run{};
      m_outLasted = false;
    }

    using Conversion = ChannelReading::Conversion;
    holds[index(FaultCause::Range)] =
        read.conversion == Conversion::Faulted ||
        (read.conversion == Conversion::Converted &&
         ((m_hasTMin && read.t < m_tMin) || (m_hasTMax && read.t > m_tMax)));

    if (first || read.reading != m_lastReading) {
      m_lastReading = read.reading;
      m_unchangedSince = m_active;
    }
    holds[index(FaultCause::Stuck)] = m_stuck > Time{} && m_active - m_unchangedSince > m_stuck;
    holds[index(FaultCause::Intermittent)] = m_shortSum >= 3 && m_shortSum * 5 >= m_tickSum;
  }

  FaultCause due = FaultCause::None;
  bool any = false;
  for (int c = kFaultCauses - 1; c > 0; --c) {
    follow(m_runs[c], holds[c]);
    any = any || holds[c];
    const auto cause = static_cast<FaultCause>(c);
    if (holds[c] && (atOnce(cause) || lasted(m_runs[c], m_faultDelay))) due = cause;
  }
  follow(m_valid, !any);

  if (due != FaultCause::None) {
    if (due == m_cause) return false;
    if (m_cause == FaultCause::None) m_since = wall;
    m_cause = due;
    m_reading = read.reading;
    return true;
  }
  if (m_cause != FaultCause::None && m_valid.holding && m_active - m_valid.start >= m_normDelay) {
    m_cause = FaultCause::None;
    m_reading = 0;
    m_since = WallTime{};
    return true;
  }
  return false;
}
