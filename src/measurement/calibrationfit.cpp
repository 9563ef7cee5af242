#include "measurement/calibrationfit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "measurement/calibration.h"
#include "measurement/conversion.h"
#include "measurement/fpfault.h"

namespace {

using LD = long double;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// --- Small linear algebra in the extended format ---------------------------------------------

using Row = std::array<LD, 3>;

// min |A*theta - y| over the first p columns, by modified Gram-Schmidt; false when the columns
// are (numerically) dependent.
bool leastSquares(std::vector<Row> a, std::vector<LD> y, int p, Row& theta) {
  const size_t n = a.size();
  LD r[3][3] = {};
  for (int j = 0; j < p; ++j) {
    LD before = 0;
    for (size_t k = 0; k < n; ++k) before += a[k][j] * a[k][j];
    for (int i = 0; i < j; ++i) {
      LD s = 0;
      for (size_t k = 0; k < n; ++k) s += a[k][i] * a[k][j];
      r[i][j] = s;
      for (size_t k = 0; k < n; ++k) a[k][j] -= s * a[k][i];
    }
    LD norm = 0;
    for (size_t k = 0; k < n; ++k) norm += a[k][j] * a[k][j];
    if (!(norm > before * 1e-30L) || !std::isfinite(norm)) return false;
    norm = std::sqrt(norm);
    r[j][j] = norm;
    for (size_t k = 0; k < n; ++k) a[k][j] /= norm;
  }
  LD qy[3] = {};
  for (int j = 0; j < p; ++j) {
    LD s = 0;
    for (size_t k = 0; k < n; ++k) s += a[k][j] * y[k];
    qy[j] = s;
    for (size_t k = 0; k < n; ++k) y[k] -= s * a[k][j];
  }
  for (int j = p - 1; j >= 0; --j) {
    LD s = qy[j];
    for (int i = j + 1; i < p; ++i) s -= r[j][i] * theta[i];
    theta[j] = s / r[j][j];
  }
  return true;
}

// Slope and intercept of t over w by centred sums.
struct Line {
  LD slope, intercept;
};
Line lineFit(const std::vector<LD>& w, const std::vector<LD>& t) {
  const LD n = static_cast<LD>(w.size());
  LD wm = 0, tm = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    wm += w[i];
    tm += t[i];
  }
  wm /= n;
  tm /= n;
  LD sww = 0, swt = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    const LD dw = w[i] - wm;
    sww += dw * dw;
    swt += dw * (t[i] - tm);
  }
  const LD slope = swt / sww;
  // An intercept below the rounding noise of its own terms is zero (t = b/x, t = a*x).
  const LD intercept = tm - slope * wm;
  const LD noise =
      16 * std::numeric_limits<LD>::epsilon() * std::max(std::fabs(tm), std::fabs(slope * wm));
  return {slope, std::fabs(intercept) <= noise ? 0 : intercept};
}

Row basisAt(const CalibrationFit& fit, LD x) {
  const LD xi = (x - fit.xmid) / fit.h;
  switch (fit.basis) {
    case CalibrationFit::Basis::LineX:
      return {1, xi, 0};
    case CalibrationFit::Basis::LineW: {
      const LD w = 1 / (fit.k[2] * x + fit.k[3]);
      return {1, (w - fit.wmid) / fit.wh, 0};
    }
    case CalibrationFit::Basis::Parabola:
      return {1, xi, xi * xi};
    case CalibrationFit::Basis::Hyperbola: {
      const LD q = 1 + fit.lambda * xi;
      return {1, xi / q, xi * xi / (q * q)};
    }
  }
  return {};
}

void scaleOf(const std::vector<FitPoint>& p, CalibrationFit& fit) {
  const LD lo = p.front().x, hi = p.back().x;  // sorted by reading
  fit.xmid = (lo + hi) / 2;
  fit.h = (hi - lo) / 2;
}

std::vector<LD> readingsOf(const std::vector<FitPoint>& p) {
  std::vector<LD> x;
  for (const FitPoint& q : p) x.push_back(q.x);
  return x;
}
std::vector<LD> referencesOf(const std::vector<FitPoint>& p) {
  std::vector<LD> t;
  for (const FitPoint& q : p) t.push_back(q.t);
  return t;
}

CalibrationFit fitLinear(const std::vector<FitPoint>& p, const std::array<double, 4>& current) {
  CalibrationFit fit;
  scaleOf(p, fit);
  const Line line = lineFit(readingsOf(p), referencesOf(p));
  fit.k = {line.slope, line.intercept, current[2], current[3]};
  fit.fitted = {true, true, false, false};
  fit.params = 2;
  fit.basis = CalibrationFit::Basis::LineX;
  fit.ok = true;
  return fit;
}

// Kind 0 from two points: c and d stay, a and b are a line in w = 1/(c*x + d).
CalibrationFit fitHyperbolaKept(const std::vector<FitPoint>& p,
                                const std::array<double, 4>& current) {
  CalibrationFit fit;
  scaleOf(p, fit);
  const LD c = current[2], d = current[3];
  std::vector<LD> w;
  for (const FitPoint& q : p) w.push_back(1 / (c * q.x + d));
  const Line line = lineFit(w, referencesOf(p));
  fit.k = {line.intercept, line.slope, c, d};
  fit.fitted = {true, true, false, false};
  fit.params = 2;
  fit.basis = CalibrationFit::Basis::LineW;
  const auto [wlo, whi] = std::minmax_element(w.begin(), w.end());
  fit.wmid = (*wlo + *whi) / 2;
  fit.wh = (*whi - *wlo) / 2;
  fit.ok = std::isfinite(fit.wmid) && fit.wh > 0;
  return fit;
}

// t = a + k/(x + m) as c = 1, d = m, b = k.
void setHyperbola(CalibrationFit& fit, LD a, LD k, LD m) {
  fit.k = {a, k, 1, m};
  fit.fitted = {true, true, true, true};
  fit.params = 3;
  fit.basis = CalibrationFit::Basis::Hyperbola;
  fit.lambda = fit.h / (fit.xmid + m);
  fit.ok = true;
}

// Kind 0 through three points, closed form (sorted by reading).
CalibrationFit fitHyperbola3(const std::vector<FitPoint>& p) {
  CalibrationFit fit;
  scaleOf(p, fit);
  const LD x1 = p[0].x, x2 = p[1].x, x3 = p[2].x;
  const LD t1 = p[0].t, t2 = p[1].t, t3 = p[2].t;
  const LD r = (t1 - t2) * (x3 - x1) / ((t1 - t3) * (x2 - x1));
  const LD m = (r * x2 - x3) / (1 - r);
  const LD k = (t1 - t2) * (x1 + m) * (x2 + m) / (x2 - x1);
  const LD a = t1 - k / (x1 + m);
  setHyperbola(fit, a, k, m);
  return fit;
}

// Kind 0 by least squares: for a fixed pole a and k are linear, so only the pole is searched.
// The pole is lambda = h/(xmid + m) in (-1, 1) (outside the points), the model
// t = alpha + beta * xi/(1 + lambda*xi), which is the straight line at lambda = 0.
CalibrationFit fitHyperbolaLeastSquares(const std::vector<FitPoint>& p) {
  CalibrationFit fit;
  scaleOf(p, fit);
  const size_t n = p.size();
  std::vector<LD> xi(n), t = referencesOf(p), v(n);
  for (size_t i = 0; i < n; ++i) xi[i] = (p[i].x - fit.xmid) / fit.h;

  auto sse = [&](LD lambda, Line& line) {
    for (size_t i = 0; i < n; ++i) v[i] = xi[i] / (1 + lambda * xi[i]);
    line = lineFit(v, t);
    LD s = 0;
    for (size_t i = 0; i < n; ++i) {
      const LD r = t[i] - line.intercept - line.slope * v[i];
      s += r * r;
    }
    return std::isfinite(s) ? s : std::numeric_limits<LD>::infinity();
  };

  // A scan over lambda = tanh(mu), then a golden-section search around the best step.
  Line line{};
  constexpr LD kStep = 0.05L;
  LD bestMu = 0, best = sse(0, line);
  for (int i = -160; i <= 160; ++i) {
    const LD mu = i * kStep;
    const LD s = sse(std::tanh(mu), line);
    if (s < best) best = s, bestMu = mu;
  }
  LD lo = bestMu - kStep, hi = bestMu + kStep;
  const LD g = (std::sqrt(5.0L) - 1) / 2;
  LD m1 = hi - g * (hi - lo), m2 = lo + g * (hi - lo);
  LD s1 = sse(std::tanh(m1), line), s2 = sse(std::tanh(m2), line);
  for (int i = 0; i < 80 && hi - lo > 1e-12L; ++i) {
    if (s1 < s2) {
      hi = m2, m2 = m1, s2 = s1;
      m1 = hi - g * (hi - lo);
      s1 = sse(std::tanh(m1), line);
    } else {
      lo = m1, m1 = m2, s1 = s2;
      m2 = lo + g * (hi - lo);
      s2 = sse(std::tanh(m2), line);
    }
  }
  LD lambda = std::tanh((lo + hi) / 2);
  LD current = sse(lambda, line);
  if (best < current) lambda = std::tanh(bestMu), current = sse(lambda, line);

  // Gauss-Newton in (alpha, beta, lambda) brings the pole to the last digits.
  LD alpha = line.intercept, beta = line.slope;
  for (int iter = 0; iter < 40; ++iter) {
    std::vector<Row> jac(n);
    std::vector<LD> res(n);
    for (size_t i = 0; i < n; ++i) {
      const LD q = 1 + lambda * xi[i];
      const LD vi = xi[i] / q;
      jac[i] = {1, vi, -beta * xi[i] * xi[i] / (q * q)};
      res[i] = t[i] - alpha - beta * vi;
    }
    Row delta{};
    if (!leastSquares(jac, res, 3, delta)) break;
    // A step is judged by the sum of squares only where that still tells: near the minimum
    // the sum stops changing long before the pole does.
    const LD tolerance = current * 64 * std::numeric_limits<LD>::epsilon();
    bool moved = false;
    LD scale = 1;
    for (int half = 0; half < 20; ++half, scale /= 2) {
      const LD nl = lambda + scale * delta[2];
      if (!(std::fabs(nl) < 1)) continue;
      const LD na = alpha + scale * delta[0], nb = beta + scale * delta[1];
      LD s = 0;
      for (size_t i = 0; i < n; ++i) {
        const LD r = t[i] - na - nb * xi[i] / (1 + nl * xi[i]);
        s += r * r;
      }
      if (s <= current + tolerance) {
        moved = nl != lambda;
        lambda = nl, alpha = na, beta = nb, current = std::min(current, s);
        break;
      }
    }
    if (!moved || std::fabs(delta[2]) <= 4 * std::numeric_limits<LD>::epsilon() * std::fabs(lambda))
      break;
  }

  const LD m = fit.h / lambda - fit.xmid;
  if (!std::isfinite(m)) return fit;  // a straight line: no pole to give
  std::vector<LD> u(n);
  for (size_t i = 0; i < n; ++i) u[i] = 1 / (p[i].x + m);
  const Line ak = lineFit(u, t);
  setHyperbola(fit, ak.intercept, ak.slope, m);
  return fit;
}

// t = a + (x - c)^2 / b from p2, the curve's second divided difference.
void setParabola(CalibrationFit& fit, LD a, LD b, LD c, const std::array<double, 4>& current) {
  fit.k = {a, b, c, current[3]};
  fit.fitted = {true, true, true, false};
  fit.params = 3;
  fit.basis = CalibrationFit::Basis::Parabola;
  fit.ok = true;
}

// Kind 2 through three points: Newton's form on the points sorted by reading.
CalibrationFit fitParabola3(const std::vector<FitPoint>& p, const std::array<double, 4>& current) {
  CalibrationFit fit;
  scaleOf(p, fit);
  const LD x1 = p[0].x, x2 = p[1].x, x3 = p[2].x;
  const LD t1 = p[0].t, t2 = p[1].t, t3 = p[2].t;
  const LD s1 = (t2 - t1) / (x2 - x1);
  const LD s2 = (t3 - t2) / (x3 - x2);
  const LD p2 = (s2 - s1) / (x3 - x1);
  const LD c = (x1 + x2) / 2 - s1 / (2 * p2);
  const LD a = t1 + (c - x1) * (s1 + p2 * (c - x2));
  setParabola(fit, a, 1 / p2, c, current);
  return fit;
}

// Kind 2 by least squares on the readings scaled to [-1, 1], then back.
CalibrationFit fitParabolaLeastSquares(const std::vector<FitPoint>& p,
                                       const std::array<double, 4>& current) {
  CalibrationFit fit;
  scaleOf(p, fit);
  std::vector<Row> a;
  for (const FitPoint& q : p) {
    const LD xi = (q.x - fit.xmid) / fit.h;
    a.push_back({1, xi, xi * xi});
  }
  Row q{};
  if (!leastSquares(a, referencesOf(p), 3, q)) return fit;
  const LD c = fit.xmid - fit.h * q[1] / (2 * q[2]);
  setParabola(fit, q[0] - q[1] * q[1] / (4 * q[2]), fit.h * fit.h / q[2], c, current);
  return fit;
}

LD slopeAt(int kind, const std::array<LD, 4>& k, LD x) {
  switch (kind) {
    case 0: {
      const LD q = k[2] * x + k[3];
      return -k[1] * k[2] / (q * q);
    }
    case 1:
      return k[0];
    default:
      return 2 * (x - k[2]) / k[1];
  }
}

// Cholesky factor of a p-by-p symmetric matrix, in place (lower triangle).
bool cholesky(LD m[3][3], int p) {
  for (int j = 0; j < p; ++j) {
    LD s = m[j][j];
    for (int k = 0; k < j; ++k) s -= m[j][k] * m[j][k];
    if (!(s > 0) || !std::isfinite(s)) return false;
    m[j][j] = std::sqrt(s);
    for (int i = j + 1; i < p; ++i) {
      LD r = m[i][j];
      for (int k = 0; k < j; ++k) r -= m[i][k] * m[j][k];
      m[i][j] = r / m[j][j];
    }
  }
  return true;
}

// g' * M^-1 * g with M = L*L'.
LD quadraticForm(const LD l[3][3], const Row& g, int p) {
  LD y[3] = {};
  LD sum = 0;
  for (int i = 0; i < p; ++i) {
    LD s = g[i];
    for (int k = 0; k < i; ++k) s -= l[i][k] * y[k];
    y[i] = s / l[i][i];
    sum += y[i] * y[i];
  }
  return sum;
}

}  // namespace

CalibrationFit fitFormula(int kind, const std::vector<FitPoint>& p,
                          const std::array<double, 4>& current) {
  const size_t n = p.size();
  switch (kind) {
    case 0:
      return n == 2   ? fitHyperbolaKept(p, current)
             : n == 3 ? fitHyperbola3(p)
                      : fitHyperbolaLeastSquares(p);
    case 1:
      return fitLinear(p, current);
    default:
      return n == 3 ? fitParabola3(p, current) : fitParabolaLeastSquares(p, current);
  }
}

long double fittedCurve(int kind, const std::array<long double, 4>& k, long double x) {
  switch (kind) {
    case 0:
      return k[1] / (x * k[2] + k[3]) + k[0];
    case 1:
      return x * k[0] + k[1];
    default: {
      const LD d = x - k[2];
      return d * d / k[1] + k[0];
    }
  }
}

std::optional<LD> turningPoint(int kind, const std::array<LD, 4>& k) {
  LD p;
  if (kind == 0) {
    p = -k[3] / k[2];
  } else if (kind == 2) {
    p = k[2];
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(p)) return std::nullopt;
  return p;
}

double fitUncertainty(int kind, const CalibrationFit& fit, const std::vector<FitPoint>& p,
                      const std::vector<LD>& residuals, double referenceSd, double lo, double hi) {
  const int np = fit.params;
  LD m[3][3] = {};
  LD chi2 = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const LD slope = slopeAt(kind, fit.k, p[i].x);
    const LD var = LD{referenceSd} * referenceSd + slope * slope * p[i].ux * p[i].ux;
    if (!(var > 0)) return kNaN;
    const Row g = basisAt(fit, p[i].x);
    for (int r = 0; r < np; ++r)
      for (int c = 0; c < np; ++c) m[r][c] += g[r] * g[c] / var;
    chi2 += residuals[i] * residuals[i] / var;
  }
  if (!cholesky(m, np)) return kNaN;
  const int dof = static_cast<int>(p.size()) - np;
  const LD birge = dof > 0 ? std::max<LD>(1, chi2 / dof) : 1;

  LD x0 = std::min<LD>(kReadingMin, p.front().x),
     x1 = std::max<LD>(kReadingMax, p.back().x);
  if (const auto turn = turningPoint(kind, fit.k)) {
    if (*turn<p.front().x&& * turn> x0) x0 = *turn + (p.front().x - *turn) * 1e-9L;
    if (*turn > p.back().x && *turn < x1) x1 = *turn - (*turn - p.back().x) * 1e-9L;
  }
  const LD t0 = fittedCurve(kind, fit.k, x0), t1 = fittedCurve(kind, fit.k, x1);
  if (!(std::min(t0, t1) <= hi && std::max(t0, t1) >= lo)) return kNaN;
  const bool rising = t1 > t0;
  auto readingAt = [&](LD target) {
    if (rising ? target <= t0 : target >= t0) return x0;
    if (rising ? target >= t1 : target <= t1) return x1;
    LD a = x0, b = x1;
    for (int i = 0; i < 200; ++i) {
      const LD mid = (a + b) / 2;
      if (mid == a || mid == b) break;
      ((fittedCurve(kind, fit.k, mid) < target) == rising ? a : b) = mid;
    }
    return (a + b) / 2;
  };
  const LD xa = readingAt(lo), xb = readingAt(hi);
  LD worst = 0;
  constexpr int kSamples = 64;
  for (int i = 0; i <= kSamples; ++i) {
    const LD x = xa + (xb - xa) * i / kSamples;
    worst = std::max(worst, quadraticForm(m, basisAt(fit, x), np));
  }
  const double u = static_cast<double>(2 * std::sqrt(worst * birge));
  return std::isfinite(u) ? u : kNaN;
}

double readingUncertainty(const CalibrationPoint& point) {
  const double n = point.samples > 0 ? static_cast<double>(point.samples) : 1.0;
  return std::sqrt(point.sd * point.sd / n + 1.0 / 12.0);
}

double convertAt(int kind, const std::array<double, 4>& coefficients, long double x) {
  double t = kNaN;
  if (!convertReading(kind, coefficients[0], coefficients[1], coefficients[2], coefficients[3], x,
                      t))
    return kNaN;
  return t;
}

std::optional<ConversionFault> firstConversionFault(int kind,
                                                    const std::array<double, 4>& coefficients,
                                                    int32_t from, int32_t to) {
  if (kind < 0 || kind > 2) return std::nullopt;
  auto fault = [&](int64_t x) -> std::optional<ConversionFault> {
    double t = 0;
    try {
      convertChannel(kind, coefficients[0], coefficients[1], coefficients[2], coefficients[3],
                     static_cast<int32_t>(x), t);
    } catch (const FpFault& f) {
      return ConversionFault{static_cast<int32_t>(x), f.kind()};
    }
    return std::nullopt;
  };
  // Clearing and testing the flags costs a quarter of a microsecond a reading. With finite
  // coefficients no intermediate of the formulas leaves the extended range, so a reading can
  // fault only where a division by zero gives an infinity or a NaN, or where the stored double
  // overflows: the same arithmetic without flags finds those candidates, and the conversion
  // itself judges each of them.
  bool finite = true;
  for (double k : coefficients) finite = finite && std::isfinite(k);
  const LD a = coefficients[0], b = coefficients[1], c = coefficients[2], d = coefficients[3];
  // fittedCurve's formulas spelt out: its switch in this loop makes the scan 40 % slower.
  for (int64_t x = from; x <= to; ++x) {
    if (finite) {
      const LD lx = static_cast<LD>(x);
      LD r;
      if (kind == 0) {
        r = b / (lx * c + d) + a;
      } else if (kind == 1) {
        r = lx * a + b;
      } else {
        const LD diff = lx - c;
        r = diff * diff / b + a;
      }
      if (std::fabs(static_cast<double>(r)) < std::numeric_limits<double>::max() / 2) continue;
    }
    if (auto f = fault(x)) return f;
  }
  return std::nullopt;
}
