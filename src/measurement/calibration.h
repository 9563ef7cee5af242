#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "measurement/fpfault.h"

// The calibration assistant's arithmetic: from reference points (a reference temperature and
// the channel's mean reading) to the coefficients a, b, c, d of one of the three formulas, with
// the verdict and the status lines the user is shown. Everything is judged as the instrument
// will see it: the coefficients go through the settings entries' number text and back, and
// then through the program's own conversion. The fits are calibrationfit.cpp's, the rules of
// the verdict calibrationverdict.cpp's, their Russian lines calibrationtexts.cpp's.
//
//   kind 0: t = a + b/(c*x + d)   kind 1: t = a*x + b   kind 2: t = a + (x-c)*(x-c)/b

// One reference point.
struct CalibrationPoint {
  double reference = 0;   // °C
  double reading = 0;     // mean raw reading over the capture
  double sd = 0;          // standard deviation of the readings
  uint64_t samples = 0;   // readings averaged; 0 for a point typed in (counts as one)
  bool used = true;       // counts in the fit; an unticked point is a check point
  bool drifting = false;  // the reading still moved while it was captured
};

enum class Verdict { Ok, Warn, Refuse };

// What one status line tells, before it is put in words; the fields a reason does not name stay
// at their defaults.
enum class CalibrationReason {
  // Refusals
  TooFewPoints,         // count: the ticked points; need: the formula's
  ParabolaNeedsThree,   // kind 2 with fewer than three ticked points
  SameReference,        // rows: the two points; degrees: their reference
  ReadingsIndistinct,   // rows: the two points
  OutOfOrder,           // rows: three points in the readings' order
  CurvatureNotVisible,  // degrees: the middle point off the chord; spread: that distance's
  DenominatorZero,      // kind 0 from two points with c = 0 and d = 0 from the settings
  DenominatorConstant,  // kind 0 from two points with c = 0 from the settings
  VertexBetweenPoints,
  PoleBetweenPoints,  // reading: the pole
  NotFinite,          // the coefficients cannot be had
  Fault,              // count: the whole reading; fault (also a warning, over 0..65535)
  Missed,             // reading: the point's; degrees: by how much the formula misses it
  // Warnings
  Drifting,          // rows: the points captured while their reading still moved
  CurvatureWeak,     //
  PoleInReadings,    // reading: the pole
  VertexInReadings,  // reading: the vertex
  // The result
  PassesAll,
  LargestResidual,  // rows: the point; degrees: the residual's size
  Uncertainty,      // degrees: twice the standard uncertainty; from, to: the range
  TakeCheckPoint,   // an exact fit without a check point
};

struct CalibrationFinding {
  CalibrationReason reason = CalibrationReason::NotFinite;
  std::vector<size_t> rows;  // the points it names, as table rows from 0
  int64_t count = 0;
  int need = 0;
  double reading = std::numeric_limits<double>::quiet_NaN();
  double degrees = std::numeric_limits<double>::quiet_NaN();  // °C
  double spread = std::numeric_limits<double>::quiet_NaN();   // °C
  double from = std::numeric_limits<double>::quiet_NaN();
  double to = std::numeric_limits<double>::quiet_NaN();
  FpFaultKind fault = FpFaultKind::Invalid;
};

struct CalibrationResult {
  // Refuse: the coefficients must not be transferred.
  Verdict verdict = Verdict::Refuse;
  // a..d as fitted, rounded to doubles; the ones the formula does not set are the entries'
  // values given. Meaningful only where `fitted` says so and the verdict is not Refuse.
  std::array<double, 4> coefficients{};
  // Which of a..d the fit sets: kind 1 a, b; kind 0 a, b (two points) or all four; kind 2 a,
  // b, c. The window leaves the other entries as they are.
  std::array<bool, 4> fitted{};
  // a..d as the settings entries receive them (the settings window's number text).
  std::array<std::string, 4> texts;
  // a..d as the settings read those texts back: what Apply and every tick will compute with.
  std::array<double, 4> entered{};
  // The status line's texts, in order: a refusal alone, else the warnings and then the result.
  std::vector<std::string> status;
  // What each of those lines tells, in the same order.
  std::vector<CalibrationFinding> findings;
  // Per point, in the table's order: the formula (entered coefficients, the conversion's own
  // arithmetic at the mean reading) minus the reference, °C; NaN where not computable.
  std::vector<double> residuals;
  // Kind 0: the reading where c*x + d = 0. Kind 2: the vertex c. Set once there is a fit.
  std::optional<double> pole, vertex;
  // Twice the standard uncertainty of the fitted curve, the largest over the working range,
  // °C; NaN where it cannot be told. It propagates each ticked point's uncertainty (the
  // reference's, and the reading's through the curve's slope) through the fit, grown by the
  // scatter those do not explain; the range counts only where readings 0..65535 on the
  // points' side of a pole or vertex reach it.
  double uncertainty2Sigma = std::numeric_limits<double>::quiet_NaN();
  // The working range used, °C (the points' span when none was given).
  double rangeFrom = std::numeric_limits<double>::quiet_NaN();
  double rangeTo = std::numeric_limits<double>::quiet_NaN();
  // As many ticked points as the formula has free coefficients: the curve meets them all, so
  // only a check point tells how good it is.
  bool exact = false;
};

// The standard uncertainty of a reference temperature, °C, unless the caller knows better.
inline constexpr double kReferenceSd = 0.1;

// Ticked points the formula needs: 2 for kinds 0 and 1, 3 for kind 2; 0 for any other kind.
int calibrationPointsNeeded(int kind);

// The uncertainty of a point's mean reading in counts: sqrt(sd*sd/n + 1/12), the last term for
// the reading's whole-count steps.
double readingUncertainty(const CalibrationPoint& point);

// Fits formula `kind` to the ticked points and judges the result. `current` holds the settings
// entries' a..d: the coefficients the fit does not set keep them (kind 0 from two points keeps
// c and d: the defaults c = 1, d = 0 give t = a + b/x). `rangeFrom`, `rangeTo` are the working
// range in °C for the uncertainty (NaN: the span of all the points' references, check points
// included; either order). `referenceSd` is the standard uncertainty of every reference. Texts
// use `decimalSeparator`. A point without a finite reference and reading stays out of the fit.
// A kind other than 0, 1, 2 is refused without a line. Never throws.
//
// Checks, in order, the first refusal ending them: too few ticked points; two with one
// reference; two readings that cannot be told apart; temperatures out of the readings' order;
// (kinds 0 and 2 from three points) curvature not visible; (kind 0 from two points) c = 0,
// which leaves c*x + d without the reading; kind 2's vertex or kind 0's pole between the points;
// coefficients not finite; a fault of the entered coefficients at any point's reading (check
// points too), or a ticked point missed by more than 1e-6 °C (an exact fit: the reference; a
// least-squares fit: its own curve there). Then the warnings: points captured while their
// reading still moved, weak curvature, a fault anywhere over 0..65535, a pole or vertex inside
// 0..65535. Then the result: "passes through all the points" or the largest residual over all
// the points (check points included), the uncertainty over the range, and after an exact fit
// without any check point the advice to take one. Faults are named in Russian.
//
// Numbers in the texts: temperatures as typed and coefficients in the settings' number text;
// residuals, spreads and the uncertainty with two significant digits (approxText); readings
// of a pole or a vertex to 0.1. Point numbers count from 1, as the table shows them.
CalibrationResult fitCalibration(int kind, const std::vector<CalibrationPoint>& points,
                                 const std::array<double, 4>& current, double rangeFrom,
                                 double rangeTo, char decimalSeparator,
                                 double referenceSd = kReferenceSd);

// fitCalibration's verdict without its words: `findings` filled, `status` left empty.
CalibrationResult judgeCalibration(int kind, const std::vector<CalibrationPoint>& points,
                                   const std::array<double, 4>& current, double rangeFrom,
                                   double rangeTo, char decimalSeparator,
                                   double referenceSd = kReferenceSd);

// The status line that says `finding`, numbers with `decimalSeparator`.
std::string calibrationLine(const CalibrationFinding& finding, char decimalSeparator);

// The program's own conversion at a reading that need not be whole: the same steps in the
// extended format and the same stored double, a fault thrown as FpFault. Equal to
// convertChannel at whole readings. NaN for a kind other than 0, 1, 2.
double convertAt(int kind, const std::array<double, 4>& coefficients, long double x);

// A reading at which the conversion faults, and the fault.
struct ConversionFault {
  int32_t reading;
  FpFaultKind kind;
};

// The first reading in [from, to] at which convertChannel faults with these coefficients.
std::optional<ConversionFault> firstConversionFault(int kind,
                                                    const std::array<double, 4>& coefficients,
                                                    int32_t from, int32_t to);

// `value` rounded to two significant digits, in the settings' number text ("0,034", "12",
// "3,2E-12"): for residuals, spreads and uncertainties.
std::string approxText(double value, char decimalSeparator);
