#include "measurement/calibration.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "measurement/conversion.h"
#include "measurement/fpfault.h"
#include "measurement/numbers.h"

namespace {

using LD = long double;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The readings a channel can give.
constexpr int32_t kReadingMin = 0;
constexpr int32_t kReadingMax = 65535;
// How far the entered coefficients may leave a point (an exact fit) or the fit's own curve.
constexpr LD kMissTolerance = 1e-6L;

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

// --- Points and fits -------------------------------------------------------------------------

// A ticked point as the fit sees it.
struct Pt {
  LD x, t;
  double ux;     // reading uncertainty, counts
  size_t index;  // in the table
};

// A fit: a..d in the extended format, and the curve's tangent space in well-scaled parameters
// (for the covariance): kind 1 and kind 0 from two points are lines in w, kind 2 a parabola
// in xi, kind 0 from three points or more a + k/(x + m) with its pole in lambda.
struct Fit {
  std::array<LD, 4> k{};
  std::array<bool, 4> fitted{};
  int params = 0;
  enum class Basis { LineX, LineW, Parabola, Hyperbola } basis = Basis::LineX;
  LD xmid = 0, h = 1;   // xi = (x - xmid) / h over the ticked points
  LD wmid = 0, wh = 1;  // LineW: w = 1/(c*x + d), scaled the same way
  LD lambda = 0;        // Hyperbola: h / (xmid + m)
  bool ok = false;
};

Row basisAt(const Fit& fit, LD x) {
  const LD xi = (x - fit.xmid) / fit.h;
  switch (fit.basis) {
    case Fit::Basis::LineX:
      return {1, xi, 0};
    case Fit::Basis::LineW: {
      const LD w = 1 / (fit.k[2] * x + fit.k[3]);
      return {1, (w - fit.wmid) / fit.wh, 0};
    }
    case Fit::Basis::Parabola:
      return {1, xi, xi * xi};
    case Fit::Basis::Hyperbola: {
      const LD q = 1 + fit.lambda * xi;
      return {1, xi / q, xi * xi / (q * q)};
    }
  }
  return {};
}

void scaleOf(const std::vector<Pt>& p, Fit& fit) {
  const LD lo = p.front().x, hi = p.back().x;  // sorted by reading
  fit.xmid = (lo + hi) / 2;
  fit.h = (hi - lo) / 2;
}

std::vector<LD> readingsOf(const std::vector<Pt>& p) {
  std::vector<LD> x;
  for (const Pt& q : p) x.push_back(q.x);
  return x;
}
std::vector<LD> referencesOf(const std::vector<Pt>& p) {
  std::vector<LD> t;
  for (const Pt& q : p) t.push_back(q.t);
  return t;
}

Fit fitLinear(const std::vector<Pt>& p, const std::array<double, 4>& current) {
  Fit fit;
  scaleOf(p, fit);
  const Line line = lineFit(readingsOf(p), referencesOf(p));
  fit.k = {line.slope, line.intercept, current[2], current[3]};
  fit.fitted = {true, true, false, false};
  fit.params = 2;
  fit.basis = Fit::Basis::LineX;
  fit.ok = true;
  return fit;
}

// Kind 0 from two points: c and d stay, a and b are a line in w = 1/(c*x + d).
Fit fitHyperbolaKept(const std::vector<Pt>& p, const std::array<double, 4>& current) {
  Fit fit;
  scaleOf(p, fit);
  const LD c = current[2], d = current[3];
  std::vector<LD> w;
  for (const Pt& q : p) w.push_back(1 / (c * q.x + d));
  const Line line = lineFit(w, referencesOf(p));
  fit.k = {line.intercept, line.slope, c, d};
  fit.fitted = {true, true, false, false};
  fit.params = 2;
  fit.basis = Fit::Basis::LineW;
  const auto [wlo, whi] = std::minmax_element(w.begin(), w.end());
  fit.wmid = (*wlo + *whi) / 2;
  fit.wh = (*whi - *wlo) / 2;
  fit.ok = std::isfinite(fit.wmid) && fit.wh > 0;
  return fit;
}

// t = a + k/(x + m) as c = 1, d = m, b = k.
void setHyperbola(Fit& fit, LD a, LD k, LD m) {
  fit.k = {a, k, 1, m};
  fit.fitted = {true, true, true, true};
  fit.params = 3;
  fit.basis = Fit::Basis::Hyperbola;
  fit.lambda = fit.h / (fit.xmid + m);
  fit.ok = true;
}

// Kind 0 through three points, closed form (sorted by reading).
Fit fitHyperbola3(const std::vector<Pt>& p) {
  Fit fit;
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
Fit fitHyperbolaLeastSquares(const std::vector<Pt>& p) {
  Fit fit;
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
void setParabola(Fit& fit, LD a, LD b, LD c, const std::array<double, 4>& current) {
  fit.k = {a, b, c, current[3]};
  fit.fitted = {true, true, true, false};
  fit.params = 3;
  fit.basis = Fit::Basis::Parabola;
  fit.ok = true;
}

// Kind 2 through three points: Newton's form on the points sorted by reading.
Fit fitParabola3(const std::vector<Pt>& p, const std::array<double, 4>& current) {
  Fit fit;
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
Fit fitParabolaLeastSquares(const std::vector<Pt>& p, const std::array<double, 4>& current) {
  Fit fit;
  scaleOf(p, fit);
  std::vector<Row> a;
  for (const Pt& q : p) {
    const LD xi = (q.x - fit.xmid) / fit.h;
    a.push_back({1, xi, xi * xi});
  }
  Row q{};
  if (!leastSquares(a, referencesOf(p), 3, q)) return fit;
  const LD c = fit.xmid - fit.h * q[1] / (2 * q[2]);
  setParabola(fit, q[0] - q[1] * q[1] / (4 * q[2]), fit.h * fit.h / q[2], c, current);
  return fit;
}

// The fitted curve in plain extended arithmetic (no faults), in the conversion's order.
LD curve(int kind, const std::array<LD, 4>& k, LD x) {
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

// A pole (kind 0) or vertex (kind 2) of the curve, if the kind has one and it is finite.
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

// Twice the standard uncertainty of the fitted curve, the largest over the readings where it
// lies in [lo, hi] on the points' side of a pole or vertex. Each point weighs with its
// reference's and its reading's uncertainty (through the curve's slope there); where the fit
// leaves more scatter than those explain (Birge ratio above 1), the uncertainty grows with it.
double uncertaintyOver(int kind, const Fit& fit, const std::vector<Pt>& p,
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

  LD x0 = std::min<LD>(kReadingMin, p.front().x), x1 = std::max<LD>(kReadingMax, p.back().x);
  if (const auto turn = turningPoint(kind, fit.k)) {
    if (*turn<p.front().x&& * turn> x0) x0 = *turn + (p.front().x - *turn) * 1e-9L;
    if (*turn > p.back().x && *turn < x1) x1 = *turn - (*turn - p.back().x) * 1e-9L;
  }
  const LD t0 = curve(kind, fit.k, x0), t1 = curve(kind, fit.k, x1);
  if (!(std::min(t0, t1) <= hi && std::max(t0, t1) >= lo)) return kNaN;
  const bool rising = t1 > t0;
  auto readingAt = [&](LD target) {
    if (rising ? target <= t0 : target >= t0) return x0;
    if (rising ? target >= t1 : target <= t1) return x1;
    LD a = x0, b = x1;
    for (int i = 0; i < 200; ++i) {
      const LD mid = (a + b) / 2;
      if (mid == a || mid == b) break;
      ((curve(kind, fit.k, mid) < target) == rising ? a : b) = mid;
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

// --- Texts -----------------------------------------------------------------------------------

std::string intText(int64_t v) {
  char buf[24];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// A reading to 0.1 (a mean or a pole); formatFloat where that rounding would not fit.
std::string readingText(double x, char sep) {
  if (std::fabs(x) < 1e15) return valueText(x, sep);
  return formatFloat(x, sep);
}

std::string pointNo(const Pt& p) { return intText(static_cast<int64_t>(p.index) + 1); }

// The assistant's own lines name a fault in Russian; the error report keeps its own texts.
const char* faultWords(FpFaultKind kind) {
  switch (kind) {
    case FpFaultKind::DivideByZero:
      return "деление на ноль";
    case FpFaultKind::Overflow:
      return "переполнение";
    case FpFaultKind::Invalid:
      break;
  }
  return "недопустимая операция";
}

std::string faultText(int64_t reading, FpFaultKind kind) {
  return "При показании " + intText(reading) + " формула даёт сбой «" + faultWords(kind) + "».";
}

// The warning for the points at `rows` of the table, taken while the reading still moved.
std::string driftText(const std::vector<size_t>& rows) {
  std::string list;
  for (size_t r : rows) list += (list.empty() ? "" : ", ") + intText(static_cast<int64_t>(r) + 1);
  if (rows.size() == 1)
    return "Точка " + list + " снята, пока показание ещё менялось: снимите её заново.";
  return "Точки " + list + " сняты, пока показание ещё менялось: снимите их заново.";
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

std::string approxText(double value, char decimalSeparator) {
  if (!std::isfinite(value)) return formatFloat(value, decimalSeparator);
  if (value == 0) return "0";
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 1);
  double rounded = value;
  std::from_chars(buf, end.ptr, rounded);
  return formatFloat(rounded, decimalSeparator);
}

CalibrationResult fitCalibration(int kind, const std::vector<CalibrationPoint>& points,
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
  auto refuse = [&](std::string text) {
    res.verdict = Verdict::Refuse;
    res.status = {std::move(text)};
    return res;
  };

  // Points without a number in either column stay out of the fit.
  std::vector<Pt> p;
  for (size_t i = 0; i < points.size(); ++i) {
    const CalibrationPoint& q = points[i];
    if (q.used && std::isfinite(q.reference) && std::isfinite(q.reading))
      p.push_back({q.reading, q.reference, readingUncertainty(q), i});
  }
  const size_t n = p.size();

  if (n < static_cast<size_t>(need)) {
    if (kind == 2) return refuse("Для t=a+(x-c)*(x-c)/b нужны три точки.");
    return refuse("Нужно точек: " + intText(need) + " (отмечено «В расчёт»: " + intText(n) + ").");
  }
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (p[i].t == p[j].t)
        return refuse("У точек " + pointNo(p[i]) + " и " + pointNo(p[j]) +
                      " одна и та же температура " + formatFloat(static_cast<double>(p[i].t), sep) +
                      " °C.");
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (std::fabs(p[i].x - p[j].x) < 3 * std::hypot(p[i].ux, p[j].ux))
        return refuse("Точки " + pointNo(p[i]) + " и " + pointNo(p[j]) +
                      " неразличимы: показания отличаются меньше, чем их разброс. Разнесите "
                      "температуры.");

  std::stable_sort(p.begin(), p.end(), [](const Pt& a, const Pt& b) { return a.x < b.x; });
  for (size_t j = 1; j + 1 < n; ++j) {
    if ((p[j].t > p[j - 1].t) != (p[j + 1].t > p[j].t))
      return refuse("Температура не идёт по порядку показаний (точки " + pointNo(p[j - 1]) + ", " +
                    pointNo(p[j]) + ", " + pointNo(p[j + 1]) +
                    "): проверьте эталоны или дождитесь, пока показание устоится.");
  }

  std::vector<std::string> warnings;
  std::vector<size_t> drifting;
  for (size_t i = 0; i < points.size(); ++i)
    if (points[i].drifting && std::isfinite(points[i].reference) &&
        std::isfinite(points[i].reading))
      drifting.push_back(i);
  if (!drifting.empty()) warnings.push_back(driftText(drifting));
  if ((kind == 0 || kind == 2) && n == 3) {
    // The middle point against the chord through the outer two, with the uncertainty of
    // that distance from the references and (through the chord's slope) the readings.
    const LD w = (p[2].x - p[1].x) / (p[2].x - p[0].x);
    const LD slope = (p[2].t - p[0].t) / (p[2].x - p[0].x);
    auto var = [&](const Pt& q) {
      return LD{referenceSd} * referenceSd + slope * slope * q.ux * q.ux;
    };
    const LD off = std::fabs(p[1].t - (w * p[0].t + (1 - w) * p[2].t));
    const LD sigma = std::sqrt(var(p[1]) + w * w * var(p[0]) + (1 - w) * (1 - w) * var(p[2]));
    if (off < 2 * sigma)
      return refuse("Кривизна не видна: средняя точка отходит от прямой через крайние на " +
                    approxText(static_cast<double>(off), sep) + " °C при разбросе ±" +
                    approxText(static_cast<double>(sigma), sep) + " °C. Выберите t=a*x+b.");
    if (off < 5 * sigma)
      warnings.push_back("Кривизна видна слабо: прямая t=a*x+b может оказаться не хуже.");
  }

  // With c = 0 the denominator is the constant d: two points cannot give a and b.
  if (kind == 0 && n == 2 && current[2] == 0) {
    const std::string what = current[3] == 0
                                 ? "С c = 0 и d = 0 из настроек c·x+d равно 0 при любом показании"
                                 : "С c = 0 из настроек c·x+d не зависит от показания";
    return refuse(what +
                  ": задайте в окне «Настройка» c = 1 и d = 0 (тогда t = a + b/x) или снимите "
                  "третью точку.");
  }

  Fit fit;
  switch (kind) {
    case 0:
      fit = n == 2   ? fitHyperbolaKept(p, current)
            : n == 3 ? fitHyperbola3(p)
                     : fitHyperbolaLeastSquares(p);
      break;
    case 1:
      fit = fitLinear(p, current);
      break;
    default:
      fit = n == 3 ? fitParabola3(p, current) : fitParabolaLeastSquares(p, current);
      break;
  }
  res.exact = static_cast<int>(n) == fit.params;
  res.fitted = fit.fitted;
  const char* const notFinite = "Коэффициенты не получаются: выберите t=a*x+b.";
  bool finite = fit.ok;
  for (int i = 0; i < 4; ++i) {
    if (!fit.fitted[i]) continue;
    res.coefficients[i] = static_cast<double>(fit.k[i]);
    finite = finite && std::isfinite(res.coefficients[i]);
  }
  if (const auto turn = turningPoint(kind, fit.k); turn && finite) {
    const double at = static_cast<double>(*turn);
    if (*turn > p.front().x && *turn < p.back().x) {
      if (kind == 2)
        return refuse(
            "Вершина параболы (x = c) лежит между точками: эта формула не подходит датчику. "
            "Попробуйте t=a+b/(c*x+d).");
      return refuse("Полюс формулы при x = " + readingText(at, sep) +
                    ": показания около него дают бессмысленные температуры.");
    }
  }
  if (!finite) return refuse(notFinite);

  // Through the entries' text, as Apply will read it.
  try {
    for (int i = 0; i < 4; ++i) {
      if (!fit.fitted[i]) continue;
      res.texts[i] = formatFloat(res.coefficients[i], sep);
      const std::optional<double> back = parseFloat(res.texts[i], sep);
      if (!back || !std::isfinite(*back)) return refuse(notFinite);
      res.entered[i] = *back;
    }
  } catch (const FpFault&) {
    return refuse(notFinite);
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
        return refuse(faultText(static_cast<int64_t>(x), fault.kind()));
      }
    }
    if (!std::isfinite(q.reference)) continue;
    try {
      shownAt[i] = convertAt(kind, res.entered, q.reading);
      res.residuals[i] = shownAt[i] - q.reference;
    } catch (const FpFault& fault) {
      return refuse(faultText(std::llround(q.reading), fault.kind()));
    }
  }
  std::vector<LD> usedResiduals;
  for (const Pt& q : p) {
    const LD at = shownAt[q.index];
    const LD target = res.exact ? q.t : curve(kind, fit.k, q.x);
    const LD miss = at - target;
    if (!(std::fabs(miss) <= kMissTolerance))
      return refuse("При показании " + readingText(static_cast<double>(q.x), sep) +
                    " формула даёт сбой «расхождение " +
                    approxText(static_cast<double>(miss), sep) + " °C».");
    usedResiduals.push_back(res.residuals[q.index]);
  }

  // Over all the readings a channel can give.
  const auto fault = firstConversionFault(kind, res.entered, kReadingMin, kReadingMax);
  if (fault) warnings.push_back(faultText(fault->reading, fault->kind));
  if (res.pole && *res.pole >= kReadingMin && *res.pole <= kReadingMax)
    warnings.push_back("Полюс формулы при x = " + readingText(*res.pole, sep) +
                       ": показания около него дают бессмысленные температуры.");
  if (res.vertex && *res.vertex >= kReadingMin && *res.vertex <= kReadingMax)
    warnings.push_back("Вершина параболы при x = " + readingText(*res.vertex, sep) +
                       ": за ней температура пойдёт обратно.");

  res.uncertainty2Sigma =
      uncertaintyOver(kind, fit, p, usedResiduals, referenceSd, rangeFrom, rangeTo);

  res.verdict = warnings.empty() ? Verdict::Ok : Verdict::Warn;
  res.status = std::move(warnings);
  size_t worst = points.size();
  bool checkPoint = false;
  for (size_t i = 0; i < points.size(); ++i) {
    if (std::isnan(res.residuals[i])) continue;
    if (!points[i].used) checkPoint = true;
    if (worst == points.size() || std::fabs(res.residuals[i]) > std::fabs(res.residuals[worst]))
      worst = i;
  }
  if (worst == points.size() || std::fabs(res.residuals[worst]) <= kMissTolerance) {
    res.status.push_back("Формула проходит через все точки.");
  } else {
    res.status.push_back("Наибольший остаток " + approxText(std::fabs(res.residuals[worst]), sep) +
                         " °C (точка " + intText(static_cast<int64_t>(worst) + 1) + ").");
  }
  if (std::isfinite(res.uncertainty2Sigma))
    res.status.push_back("Погрешность калибровки ±" + approxText(res.uncertainty2Sigma, sep) +
                         " °C (2σ) в диапазоне " + formatFloat(rangeFrom, sep) + "…" +
                         formatFloat(rangeTo, sep) + " °C.");
  if (res.exact && !checkPoint)
    res.status.push_back("Проверьте формулу ещё одной точкой: снимите её, не отмечая «В расчёт».");
  return res;
}
