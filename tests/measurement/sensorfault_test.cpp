#include "measurement/sensorfault.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>

#include "row_name.h"

namespace {

using std::chrono::milliseconds;
using Time = SensorFaultDetector::Time;

// What a channel reads at tick n.
using Script = std::function<ChannelReading(int64_t tick)>;

struct Seen {
  std::optional<double> raisedAt;  // seconds
  FaultCause cause = FaultCause::None;
  int32_t reading = 0;
  std::optional<double> endedAt;
  int raises = 0;
};

// Runs `ticks` reads `period` apart on a fake clock, noting the first raise and the end after it.
Seen run(SensorFaultDetector& d, Script script, int64_t ticks,
         milliseconds period = milliseconds(100),
         std::function<void(int64_t, SensorFaultDetector&)> before = {}) {
  Seen seen;
  bool was = false;
  for (int64_t n = 0; n < ticks; ++n) {
    if (before) before(n, d);
    const Time now = period * n;
    d.update(script(n), now, std::chrono::system_clock::time_point(now));
    const double s = std::chrono::duration<double>(now).count();
    if (d.faulted() && !was) {
      ++seen.raises;
      if (!seen.raisedAt) {
        seen.raisedAt = s;
        seen.cause = d.cause();
        seen.reading = d.reading();
      }
    }
    if (!d.faulted() && was && seen.raisedAt && !seen.endedAt) seen.endedAt = s;
    was = d.faulted();
  }
  return seen;
}

ChannelReading at(int32_t reading, double t = 25) {
  ChannelReading r;
  r.reading = reading;
  r.conversion = ChannelReading::Conversion::Converted;
  r.t = t;
  return r;
}

// A healthy sensor: a reading that wanders by a count or two.
int32_t healthy(int64_t n) { return 30000 + static_cast<int32_t>(n % 3); }

struct CauseCase {
  const char* name;
  ChannelWatch watch;
  // The bad reading while the fault lasts (the first 20 s), the good one after.
  ChannelReading bad;
  FaultCause cause;
  double raisedAt;  // seconds; 4 s of 100 ms ticks, the first at 0
  double endedAt;   // the first good tick at 20 s, plus 10 s
};
void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

ChannelWatch watching(std::function<void(ChannelWatch&)> set = {}) {
  ChannelWatch w;
  w.watch = true;
  if (set) set(w);
  return w;
}

const CauseCase kCauses[] = {
    {"open at the top rail", watching(), at(65535, 100), FaultCause::High, 4.0, 30.0},
    {"shorted to the bottom", watching(), at(0, 0), FaultCause::Low, 4.0, 30.0},
    {"short at 2060 with the range from calibration",
     watching([](ChannelWatch& w) { w.rawMin = 10000, w.rawMax = 50000; }), at(2060),
     FaultCause::Low, 4.0, 30.0},
    {"temperature above its range", watching([](ChannelWatch& w) { w.tMax = 100; }),
     at(30000, 100.5), FaultCause::Range, 4.0, 30.0},
    {"temperature below its range", watching([](ChannelWatch& w) { w.tMin = -50; }), at(30000, -51),
     FaultCause::Range, 4.0, 30.0},
    {"formula faults at the reading", watching(),
     [] {
       ChannelReading r = at(30000);
       r.conversion = ChannelReading::Conversion::Faulted;
       return r;
     }(),
     FaultCause::Range, 4.0, 30.0},
    {"missing axis at once", watching(),
     [] {
       ChannelReading r;
       r.axisMissing = true;
       return r;
     }(),
     FaultCause::Missing, 0.0, 30.0},
    {"another scale at once", watching(),
     [] {
       ChannelReading r = at(30000);
       r.scaleDiffers = true;
       return r;
     }(),
     FaultCause::Scale, 0.0, 30.0},
};

class Causes : public testing::TestWithParam<CauseCase> {};

TEST_P(Causes, RaisedAfterTheDelayToOneTickAndEndedAfterTheNormDelay) {
  const CauseCase& c = GetParam();
  SensorFaultDetector d;
  d.configure(c.watch, 4, 10);
  const Seen seen = run(
      d, [&](int64_t n) { return n < 200 ? c.bad : at(healthy(n)); }, 400);
  ASSERT_TRUE(seen.raisedAt);
  EXPECT_DOUBLE_EQ(*seen.raisedAt, c.raisedAt);
  EXPECT_EQ(seen.cause, c.cause);
  EXPECT_EQ(seen.reading, c.bad.reading);
  ASSERT_TRUE(seen.endedAt);
  EXPECT_DOUBLE_EQ(*seen.endedAt, c.endedAt);
  EXPECT_EQ(seen.raises, 1);
}

INSTANTIATE_TEST_SUITE_P(SensorFault, Causes, testing::ValuesIn(kCauses), ByRowName());

TEST(SensorFault, StuckReadingIsRaisedOnceUnchangedLongerThanSetAndTheDelay) {
  SensorFaultDetector d;
  d.configure(watching([](ChannelWatch& w) { w.stuckSeconds = 30; }), 4, 10);
  // Unchanged from 0 to 60 s: longer than 30 s from 30.1 s on, raised 4 s later; moving again
  // from 60 s, ended 10 s after.
  const Seen seen = run(
      d, [](int64_t n) { return at(n < 600 ? 12345 : healthy(n)); }, 1000);
  ASSERT_TRUE(seen.raisedAt);
  EXPECT_DOUBLE_EQ(*seen.raisedAt, 34.1);
  EXPECT_EQ(seen.cause, FaultCause::Stuck);
  ASSERT_TRUE(seen.endedAt);
  EXPECT_DOUBLE_EQ(*seen.endedAt, 70.0);
}

TEST(SensorFault, AtLeastThreeTicksAtASlowPoll) {
  SensorFaultDetector d;
  d.configure(watching(), 4, 10);
  // Every 5 s: the second bad tick is past the delay but only the third raises.
  const Seen seen = run(
      d, [](int64_t) { return at(65535); }, 5, milliseconds(5000));
  ASSERT_TRUE(seen.raisedAt);
  EXPECT_DOUBLE_EQ(*seen.raisedAt, 10.0);
}

TEST(SensorFault, NothingWatchedBeyondTheSettings) {
  // Without a temperature range or a stuck time, a constant reading in range is no fault.
  SensorFaultDetector d;
  d.configure(watching(), 4, 10);
  EXPECT_EQ(run(
                d, [](int64_t) { return at(30000, 1e6); }, 6000)
                .raises,
            0);
}

TEST(SensorFault, OneTickRailSpikeEveryTenMinutesOverADayRaisesNothing) {
  SensorFaultDetector d;
  d.configure(watching(), 4, 10);
  constexpr int64_t kDay = 24 * 3600 * 10;
  const Seen seen = run(
      d, [](int64_t n) { return at(n % 6000 == 3000 ? 65535 : healthy(n)); }, kDay);
  EXPECT_EQ(seen.raises, 0);
}

struct ShareCase {
  const char* name;
  double share;  // of the ticks outside the valid readings, one tick at a time
  bool caught;
};
void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }

class Intermittent : public testing::TestWithParam<ShareCase> {};

TEST_P(Intermittent, ShortExcursionsAreCaughtByTheirShareOfTheLastMinute) {
  const ShareCase& c = GetParam();
  SensorFaultDetector d;
  d.configure(watching(), 4, 10);
  std::mt19937 random(28);
  std::bernoulli_distribution outside(c.share);
  // An hour of ticks each outside by chance: 40 in a row, which would last the delay, never
  // happen.
  const Seen seen = run(
      d, [&](int64_t n) { return at(outside(random) ? 65535 : healthy(n)); }, 36000);
  EXPECT_EQ(seen.raisedAt.has_value(), c.caught);
  if (c.caught) {
    EXPECT_EQ(seen.cause, FaultCause::Intermittent);
    // Within the first minute and a half.
    EXPECT_LT(*seen.raisedAt, 90.0);
  }
}

INSTANTIATE_TEST_SUITE_P(SensorFault, Intermittent,
                         testing::Values(ShareCase{"thirty percent caught", 0.3, true},
                                         ShareCase{"five percent not", 0.05, false}),
                         ByRowName());

TEST(SensorFault, ReplugStartsTheCountsAfresh) {
  SensorFaultDetector d;
  d.configure(watching(), 4, 10);
  // 3 s at the rail, unplugged and back at 3 s, still at the rail: raised 4 s after the replug.
  const Seen seen = run(
      d, [](int64_t) { return at(65535); }, 100, milliseconds(100),
      [](int64_t n, SensorFaultDetector& det) {
        if (n == 30) det.reset();
      });
  ASSERT_TRUE(seen.raisedAt);
  EXPECT_DOUBLE_EQ(*seen.raisedAt, 7.0);
}

TEST(SensorFault, ReplugEndsARaisedFault) {
  SensorFaultDetector d;
  d.configure(watching(), 4, 10);
  const Seen seen = run(
      d, [](int64_t n) { return at(n < 50 ? 65535 : healthy(n)); }, 60, milliseconds(100),
      [](int64_t n, SensorFaultDetector& det) {
        if (n == 50) det.reset();
      });
  ASSERT_TRUE(seen.endedAt);
  EXPECT_DOUBLE_EQ(*seen.endedAt, 5.0);
}

TEST(SensorFault, StoppedPollingFreezesTheCounts) {
  SensorFaultDetector d;
  d.configure(watching(), 4, 10);
  // At the rail throughout; polling stops after the read at 2 s and starts again 10 minutes
  // later: the 2 s before count, the pause does not.
  std::optional<double> raisedAt;
  auto read = [&](double s) {
    const Time now = std::chrono::duration_cast<Time>(std::chrono::duration<double>(s));
    d.update(at(65535), now, {});
    if (d.faulted() && !raisedAt) raisedAt = s;
  };
  for (int n = 0; n <= 20; ++n) read(n / 10.0);
  d.freeze();
  for (int n = 0; n <= 30; ++n) read(600 + n / 10.0);
  ASSERT_TRUE(raisedAt);
  EXPECT_DOUBLE_EQ(*raisedAt, 602.0);
}

TEST(SensorFault, TheCauseOfAFaultFollowsTheWorstThatHasLasted) {
  SensorFaultDetector d;
  d.configure(watching([](ChannelWatch& w) { w.tMax = 100; }), 4, 10);
  // Over range from 0, then at the rail from 10 s: range at 4 s, then high at 14 s.
  std::optional<double> highAt;
  for (int64_t n = 0; n < 200; ++n) {
    const Time now = milliseconds(100) * n;
    d.update(n < 100 ? at(30000, 150) : at(65535, 150), now, {});
    if (!highAt && d.cause() == FaultCause::High) highAt = n / 10.0;
  }
  ASSERT_TRUE(highAt);
  EXPECT_DOUBLE_EQ(*highAt, 14.0);
}

struct ScaleCase {
  const char* name;
  std::optional<AxisScale> calibrated;
  AxisScale device;
  bool rescale;
  bool differs;
  std::optional<AxisScale> readOn;
  const char* notice;
};
void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

constexpr AxisScale kNode1023{AxisScale::Source::Node, 0, 1023};
constexpr AxisScale kNode1100{AxisScale::Source::Node, 0, 1100};
constexpr AxisScale kSdl{AxisScale::Source::Sdl};
constexpr AxisScale kMissing{AxisScale::Source::Missing};

const ScaleCase kScales[] = {
    {"not known", std::nullopt, kNode1100, true, false, std::nullopt, ""},
    {"the same scale", kNode1023, kNode1023, false, false, std::nullopt, ""},
    {"the same scale rescaled", kNode1023, kNode1023, true, false, kNode1023, ""},
    {"another scale", kNode1023, kNode1100, false, true, std::nullopt,
     "Канал Y: шкала оси 0..1100, а калибровали по шкале 0..1023; показания неверны: включите "
     "«Пересчитывать по шкале калибровки» в окне «Датчики и тревоги» или откалибруйте канал "
     "заново"},
    {"another scale rescaled", kNode1023, kNode1100, true, false, kNode1023,
     "Канал Y: шкала оси 0..1100, а калибровали по шкале 0..1023; показания пересчитываются по "
     "шкале "
     "калибровки"},
    {"SDL's values now", kNode1023, kSdl, true, true, kNode1023,
     "Канал Y: ось читается через SDL, а калибровали по шкале 0..1023; значения SDL не "
     "пересчитать: "
     "откалибруйте канал заново"},
    {"calibrated on SDL's values", kSdl, kNode1100, true, true, std::nullopt,
     "Канал Y: шкала оси 0..1100, а калибровали по значениям SDL; значения SDL не пересчитать: "
     "откалибруйте канал заново"},
    {"SDL's values both times", kSdl, kSdl, true, false, std::nullopt, ""},
    {"a missing axis is its own fault", kNode1023, kMissing, true, false, kNode1023, ""},
};

class Scales : public testing::TestWithParam<ScaleCase> {};

TEST_P(Scales, AnotherScaleIsAFaultUnlessANodeIsReadOnTheCalibratedOne) {
  const ScaleCase& c = GetParam();
  const ScaleCheck check = checkScale(c.calibrated, c.device, c.rescale);
  EXPECT_EQ(check.differs, c.differs);
  EXPECT_EQ(check.readOn, c.readOn);
  EXPECT_EQ(scaleNotice(1, c.calibrated, c.device, c.rescale), c.notice);
}

INSTANTIATE_TEST_SUITE_P(SensorFault, Scales, testing::ValuesIn(kScales), ByRowName());

}  // namespace
