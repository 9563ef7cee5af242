#include <algorithm>
#include <cmath>
#include <utility>

#include "measurement/calibration.h"
#include "measurement/calibrationfit.h"
#include "measurement/conversion.h"
#include "measurement/fpfault.h"
#include "measurement/numbers.h"

namespace {

using LD = long double;
using Reason = CalibrationReason;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// How far the entered coefficients may leave a point (an exact fit) or the fit's own curve.
constexpr LD kMissTolerance = 1e-6L;

CalibrationFinding said(Reason reason, std::vector<size_t> rows = {}) {
  CalibrationFinding f;
  f.reason = reason;
  f.rows = std::move(rows);
  return f;
}

CalibrationFinding atReading(Reason reason, double reading) {
  CalibrationFinding f = said(reason);
  f.reading = reading;
  return f;
}

CalibrationFinding faultAt(int64_t reading, FpFaultKind kind) {
  CalibrationFinding f = said(Reason::Fault);
  f.count = reading;
  f.fault = kind;
  return f;
}

}  // namespace

int calibrationPointsNeeded(int kind) {
  switch (kind) {
    case 0:
    case 1:
      return 2;
    case 2:
      return 3;
    default:
      return 0;
  }
}

CalibrationResult judgeCalibration(int kind, const std::vector<CalibrationPoint>& points,
                                   const std::array<double, 4>& current, double rangeFrom,
                                   double rangeTo, char decimalSeparator, double referenceSd) {
  const char sep = decimalSeparator;
  CalibrationResult res;
  res.coefficients = current;
  res.entered = current;
  for (int i = 0; i < 4; ++i) res.texts[i] = formatFloat(current[i], sep);
  res.residuals.assign(points.size(), kNaN);

  // The working range: as given, else the span of the points' references.
  if (std::isnan(rangeFrom) || std::isnan(rangeTo)) {
    double lo = kNaN, hi = kNaN;
    for (const CalibrationPoint& q : points) {
      if (!std::isfinite(q.reference)) continue;
      lo = std::isnan(lo) ? q.reference : std::min(lo, q.reference);
      hi = std::isnan(hi) ? q.reference : std::max(hi, q.reference);
    }
    if (std::isnan(rangeFrom)) rangeFrom = lo;
    if (std::isnan(rangeTo)) rangeTo = hi;
  }
  if (rangeFrom > rangeTo) std::swap(rangeFrom, rangeTo);
  res.rangeFrom = rangeFrom;
  res.rangeTo = rangeTo;

  const int need = calibrationPointsNeeded(kind);
  if (need == 0) return res;
  auto refuse = [&](CalibrationFinding why) {
    res.verdict = Verdict::Refuse;
    res.findings = {std::move(why)};
    return res;
  };

  // Points without a number in either column stay out of the fit.
  std::vector<FitPoint> p;
  for (size_t i = 0; i < points.size(); ++i) {
    const CalibrationPoint& q = points[i];
    if (q.used && std::isfinite(q.reference) && std::isfinite(q.reading))
      p.push_back({q.reading, q.reference, readingUncertainty(q), i});
  }
  const size_t n = p.size();

  if (n < static_cast<size_t>(need)) {
    if (kind == 2) return refuse(said(Reason::ParabolaNeedsThree));
    CalibrationFinding few = said(Reason::TooFewPoints);
    few.need = need;
    few.count = static_cast<int64_t>(n);
    return refuse(few);
  }
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (p[i].t == p[j].t) {
        CalibrationFinding same = said(Reason::SameReference, {p[i].index, p[j].index});
        same.degrees = static_cast<double>(p[i].t);
        return refuse(same);
      }
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (std::fabs(p[i].x - p[j].x) < 3 * std::hypot(p[i].ux, p[j].ux))
        return refuse(said(Reason::ReadingsIndistinct, {p[i].index, p[j].index}));

  std::stable_sort(p.begin(), p.end(),
                   [](const FitPoint& a, const FitPoint& b) { return a.x < b.x; });
  for (size_t j = 1; j + 1 < n; ++j) {
    if ((p[j].t > p[j - 1].t) != (p[j + 1].t > p[j].t))
      return refuse(said(Reason::OutOfOrder, {p[j - 1].index, p[j].index, p[j + 1].index}));
  }

  std::vector<CalibrationFinding> warnings;
  std::vector<size_t> drifting;
  for (size_t i = 0; i < points.size(); ++i)
    if (points[i].drifting && std::isfinite(points[i].reference) &&
        std::isfinite(points[i].reading))
      drifting.push_back(i);
  if (!drifting.empty()) warnings.push_back(said(Reason::Drifting, std::move(drifting)));
  if ((kind == 0 || kind == 2) && n == 3) {
    // The middle point against the chord through the outer two, with the uncertainty of
    // that distance from the references and (through the chord's slope) the readings.
    const LD w = (p[2].x - p[1].x) / (p[2].x - p[0].x);
    const LD slope = (p[2].t - p[0].t) / (p[2].x - p[0].x);
    auto var = [&](const FitPoint& q) {
      return LD{referenceSd} * referenceSd + slope * slope * q.ux * q.ux;
    };
    const LD off = std::fabs(p[1].t - (w * p[0].t + (1 - w) * p[2].t));
    const LD sigma = std::sqrt(var(p[1]) + w * w * var(p[0]) + (1 - w) * (1 - w) * var(p[2]));
    if (off < 2 * sigma) {
      CalibrationFinding flat = said(Reason::CurvatureNotVisible);
      flat.degrees = static_cast<double>(off);
      flat.spread = static_cast<double>(sigma);
      return refuse(flat);
    }
    if (off < 5 * sigma) warnings.push_back(said(Reason::CurvatureWeak));
  }

  // With c = 0 the denominator is the constant d: two points cannot give a and b.
  if (kind == 0 && n == 2 && current[2] == 0)
    return refuse(said(current[3] == 0 ? Reason::DenominatorZero : Reason::DenominatorConstant));

  const CalibrationFit fit = fitFormula(kind, p, current);
  res.exact = static_cast<int>(n) == fit.params;
  res.fitted = fit.fitted;
  bool finite = fit.ok;
  for (int i = 0; i < 4; ++i) {
    if (!fit.fitted[i]) continue;
    res.coefficients[i] = static_cast<double>(fit.k[i]);
    finite = finite && std::isfinite(res.coefficients[i]);
  }
  if (const auto turn = turningPoint(kind, fit.k); turn && finite) {
    if (*turn > p.front().x && *turn < p.back().x) {
      if (kind == 2) return refuse(said(Reason::VertexBetweenPoints));
      return refuse(atReading(Reason::PoleBetweenPoints, static_cast<double>(*turn)));
    }
  }
  if (!finite) return refuse(said(Reason::NotFinite));

  // Through the entries' text, as Apply will read it.
  try {
    for (int i = 0; i < 4; ++i) {
      if (!fit.fitted[i]) continue;
      res.texts[i] = formatFloat(res.coefficients[i], sep);
      const std::optional<double> back = parseFloat(res.texts[i], sep);
      if (!back || !std::isfinite(*back)) return refuse(said(Reason::NotFinite));
      res.entered[i] = *back;
    }
  } catch (const FpFault&) {
    return refuse(said(Reason::NotFinite));
  }
  std::array<LD, 4> enteredLD;
  for (int i = 0; i < 4; ++i) enteredLD[i] = res.entered[i];
  if (const auto turn = turningPoint(kind, enteredLD)) {
    (kind == 0 ? res.pole : res.vertex) = static_cast<double>(*turn);
  }

  // Every point's reading, as the tick will see it (the whole readings around the mean), and
  // the residual at the mean itself.
  std::vector<double> shownAt(points.size(), kNaN);
  for (size_t i = 0; i < points.size(); ++i) {
    const CalibrationPoint& q = points[i];
    if (!std::isfinite(q.reading)) continue;
    const double whole[2] = {std::floor(q.reading), std::ceil(q.reading)};
    for (double x : whole) {
      if (x < INT32_MIN || x > INT32_MAX) continue;
      double t = 0;
      try {
        convertChannel(kind, res.entered[0], res.entered[1], res.entered[2], res.entered[3],
                       static_cast<int32_t>(x), t);
      } catch (const FpFault& fault) {
        return refuse(faultAt(static_cast<int64_t>(x), fault.kind()));
      }
    }
    if (!std::isfinite(q.reference)) continue;
    try {
      shownAt[i] = convertAt(kind, res.entered, q.reading);
      res.residuals[i] = shownAt[i] - q.reference;
    } catch (const FpFault& fault) {
      return refuse(faultAt(std::llround(q.reading), fault.kind()));
    }
  }
  std::vector<LD> usedResiduals;
  for (const FitPoint& q : p) {
    const LD at = shownAt[q.index];
    const LD target = res.exact ? q.t : fittedCurve(kind, fit.k, q.x);
    const LD miss = at - target;
    if (!(std::fabs(miss) <= kMissTolerance)) {
      CalibrationFinding missed = atReading(Reason::Missed, static_cast<double>(q.x));
      missed.degrees = static_cast<double>(miss);
      return refuse(missed);
    }
    usedResiduals.push_back(res.residuals[q.index]);
  }

  // Over all the readings a channel can give.
  const auto fault =
      firstConversionFault(kind, res.entered, kReadingMin, kReadingMax);
  if (fault) warnings.push_back(faultAt(fault->reading, fault->kind));
  if (res.pole && *res.pole >= kReadingMin && *res.pole <= kReadingMax)
    warnings.push_back(atReading(Reason::PoleInReadings, *res.pole));
  if (res.vertex && *res.vertex >= kReadingMin && *res.vertex <= kReadingMax)
    warnings.push_back(atReading(Reason::VertexInReadings, *res.vertex));

  res.uncertainty2Sigma =
      fitUncertainty(kind, fit, p, usedResiduals, referenceSd, rangeFrom, rangeTo);

  res.verdict = warnings.empty() ? Verdict::Ok : Verdict::Warn;
  res.findings = std::move(warnings);
  size_t worst = points.size();
  bool checkPoint = false;
  for (size_t i = 0; i < points.size(); ++i) {
    if (std::isnan(res.residuals[i])) continue;
    if (!points[i].used) checkPoint = true;
    if (worst == points.size() || std::fabs(res.residuals[i]) > std::fabs(res.residuals[worst]))
      worst = i;
  }
  if (worst == points.size() || std::fabs(res.residuals[worst]) <= kMissTolerance) {
    res.findings.push_back(said(Reason::PassesAll));
  } else {
    CalibrationFinding largest = said(Reason::LargestResidual, {worst});
    largest.degrees = std::fabs(res.residuals[worst]);
    res.findings.push_back(largest);
  }
  if (std::isfinite(res.uncertainty2Sigma)) {
    CalibrationFinding u = said(Reason::Uncertainty);
    u.degrees = res.uncertainty2Sigma;
    u.from = rangeFrom;
    u.to = rangeTo;
    res.findings.push_back(u);
  }
  if (res.exact && !checkPoint) res.findings.push_back(said(Reason::TakeCheckPoint));
  return res;
}
