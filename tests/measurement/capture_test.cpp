#include "measurement/capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <type_traits>

#include "measurement/joystick.h"

namespace {

// Nothing per reading: a type the compiler may copy byte by byte owns no buffer.
static_assert(std::is_trivially_copyable_v<CaptureStats>);

// A capture at a 1 ms poll: reading(i) on tick i.
CaptureStats capture(int ticks, const std::function<int32_t(int)>& reading) {
  CaptureStats s;
  for (int i = 0; i < ticks; ++i) s.add(reading(i), 1000.0 + i * 0.001);
  return s;
}

TEST(CaptureStats, ConstantReading) {
  const CaptureStats s = capture(5000, [](int) { return 3712; });
  EXPECT_EQ(s.count(), 5000u);
  EXPECT_EQ(s.mean(), 3712);
  EXPECT_EQ(s.sd(), 0);
  EXPECT_FALSE(s.drifting());
  EXPECT_EQ(s.message(','), std::nullopt);
  const CalibrationPoint p = s.point(20.5);
  EXPECT_EQ(p.reference, 20.5);
  EXPECT_EQ(p.reading, 3712);
  EXPECT_EQ(p.sd, 0);
  EXPECT_EQ(p.samples, 5000u);
  EXPECT_TRUE(p.used);
}

TEST(CaptureStats, AlternatingPairGivesItsMeanAndSpread) {
  const int n = 5000;
  const CaptureStats s = capture(n, [](int i) { return i % 2 ? 3710 : 3700; });
  EXPECT_EQ(s.mean(), 3705);
  EXPECT_NEAR(s.sd(), 5 * std::sqrt(n / (n - 1.0)), 1e-12);
  EXPECT_FALSE(s.drifting());
}

// Four million readings at the top of the range a count apart: plain sums of squares would
// cancel to nothing there.
TEST(CaptureStats, KeepsASpreadBelowOneCountAtTheTopOfTheRange) {
  const int n = 4000000;
  const CaptureStats s = capture(n, [](int i) { return i % 2 ? 65535 : 65534; });
  EXPECT_EQ(s.mean(), 65534.5);
  EXPECT_NEAR(s.sd(), 0.5 * std::sqrt(n / (n - 1.0)), 1e-12);
}

TEST(CaptureStats, Drift) {
  const struct {
    const char* name;
    std::function<int32_t(int)> reading;
    bool drifting;
  } cases[] = {
      {"a ramp of 10 counts a second", [](int i) { return 3700 + i / 100; }, true},
      {"noise only", [](int i) { return 3700 + (i * 7919 % 13) - 6; }, false},
      {"a slope plain in the data but smaller than the spread",
       [](int i) { return 3700 + (i % 2 ? 5 : -5) + i / 2500; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CaptureStats s = capture(5000, c.reading);
    EXPECT_EQ(s.drifting(), c.drifting);
    EXPECT_EQ(s.point(20).drifting, c.drifting);  // the table's row keeps the mark
  }
  const CaptureStats ramp = capture(5000, cases[0].reading);
  EXPECT_NEAR(ramp.slope(), 10, 0.01);
  EXPECT_EQ(ramp.message(','),
            "Показание ещё меняется: за 5 с оно ушло на 50. Подождите и снимите точку заново.");
}

TEST(CaptureStats, DriverErrorAbortsWithItsText) {
  const struct {
    uint32_t code;
    const char* text;
  } cases[] = {
      {JOYERR_UNPLUGGED, "Джойстик отключен во время съёмки: точка не снята."},
      {MMSYSERR_NODRIVER, "Драйвер джойстика не установлен во время съёмки: точка не снята."},
      {MMSYSERR_INVALPARAM, "Неправильные параметры джойстика во время съёмки: точка не снята."},
      {165, "Неизвестная ошибка с джойстиком во время съёмки: точка не снята."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    CaptureStats s = capture(100, [](int i) { return 3700 + i; });  // drifting, too
    s.abort(c.code);
    s.add(1, 5);
    s.abort(JOYERR_UNPLUGGED + 1);
    EXPECT_TRUE(s.aborted());
    EXPECT_EQ(s.abortCode(), c.code);
    EXPECT_EQ(s.count(), 100u);
    EXPECT_EQ(s.message('.'), c.text);
  }
}

TEST(CaptureStats, MergedPartsEqualOneCapture) {
  auto reading = [](int i) { return 3700 + (i * 7919 % 13) + i / 300; };
  const CaptureStats whole = capture(3000, reading);
  CaptureStats a, b;
  for (int i = 0; i < 3000; ++i) (i < 1234 ? a : b).add(reading(i), 1000.0 + i * 0.001);
  a.merge(b);
  EXPECT_EQ(a.count(), whole.count());
  EXPECT_NEAR(a.mean(), whole.mean(), 1e-9);
  EXPECT_NEAR(a.sd(), whole.sd(), 1e-9);
  EXPECT_NEAR(a.slope(), whole.slope(), 1e-9);
  EXPECT_DOUBLE_EQ(a.seconds(), whole.seconds());
}

TEST(LiveReading, ShowsTheLastWindowOnly) {
  LiveReading live(5);
  EXPECT_EQ(live.text(','), "");
  double t = 50;
  for (; t < 60; t += 0.01) live.add(3700, t);
  for (int i = 0; i < 200; ++i, t += 0.01) live.add(3800, t);  // 2 s of a new reading
  EXPECT_EQ(live.latest(), 3800);
  EXPECT_TRUE(live.window().drifting());
  EXPECT_EQ(live.text(',').find("Показание сейчас: 3800 (разброс ±"), 0u);
  EXPECT_NE(live.text(',').find(" за 5 с, ещё меняется)"), std::string::npos);
  for (int i = 0; i < 600; ++i, t += 0.01) live.add(i % 2 ? 3809 : 3791, t);
  const CaptureStats w = live.window();
  EXPECT_GE(w.seconds(), 5 - 0.02);
  EXPECT_LE(w.seconds(), 5 * 9.0 / 8);
  EXPECT_NEAR(w.mean(), 3800, 0.1);  // nothing of the 3700s left
  EXPECT_EQ(live.text(','), "Показание сейчас: 3809 (разброс ±9 за 5 с, устоялось)");
  live.add(3000, t - 100);  // a clock that went back
  EXPECT_EQ(live.window().count(), 1u);
}

TEST(Capture, UnavailableWhilePollingIsStopped) {
  EXPECT_EQ(captureUnavailable(0), "Опрос остановлен («Время опроса, мс» = 0): показаний нет.");
  EXPECT_EQ(captureUnavailable(1), std::nullopt);
}

}  // namespace
