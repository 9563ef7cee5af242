#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "measurement/joystick.h"

// The calibration's arithmetic: the fits of the three formulas to the ticked points, in the
// extended format, and the uncertainty of the fitted curve. What is refused or warned of, and
// how it is said, is the verdict's (calibrationverdict.cpp, calibrationtexts.cpp).

// A ticked point as the fit sees it.
struct FitPoint {
  long double x, t;
  double ux;     // reading uncertainty, counts
  size_t index;  // in the table
};

// A fit: a..d in the extended format, and the curve's tangent space in well-scaled parameters
// (for the covariance): kind 1 and kind 0 from two points are lines in w, kind 2 a parabola
// in xi, kind 0 from three points or more a + k/(x + m) with its pole in lambda.
struct CalibrationFit {
  std::array<long double, 4> k{};
  std::array<bool, 4> fitted{};
  int params = 0;
  enum class Basis { LineX, LineW, Parabola, Hyperbola } basis = Basis::LineX;
  long double xmid = 0, h = 1;   // xi = (x - xmid) / h over the ticked points
  long double wmid = 0, wh = 1;  // LineW: w = 1/(c*x + d), scaled the same way
  long double lambda = 0;        // Hyperbola: h / (xmid + m)
  bool ok = false;
};

// Formula `kind` (0, 1, 2) fitted to `points`, sorted by reading and as many as the formula
// needs at least: through them where they are as many as its free coefficients, else by least
// squares. Kind 0 from two points keeps `current`'s c and d, kind 1 both, kind 2 d. `ok` is
// false where the points leave the fit without a solution.
CalibrationFit fitFormula(int kind, const std::vector<FitPoint>& points,
                          const std::array<double, 4>& current);

// The fitted curve in plain extended arithmetic (no faults), in the conversion's order.
long double fittedCurve(int kind, const std::array<long double, 4>& k, long double x);

// A pole (kind 0) or vertex (kind 2) of the curve, if the kind has one and it is finite.
std::optional<long double> turningPoint(int kind, const std::array<long double, 4>& k);

// Twice the standard uncertainty of the fitted curve, the largest over the readings where it
// lies in [lo, hi] on the points' side of a pole or vertex; NaN where it cannot be told. Each
// point weighs with its reference's and its reading's uncertainty (through the curve's slope
// there); where the fit leaves more scatter than those explain (Birge ratio above 1), the
// uncertainty grows with it. `residuals` are the points', in their order.
double fitUncertainty(int kind, const CalibrationFit& fit, const std::vector<FitPoint>& points,
                      const std::vector<long double>& residuals, double referenceSd, double lo,
                      double hi);
