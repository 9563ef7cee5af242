#include <charconv>
#include <cmath>

#include "measurement/calibration.h"
#include "measurement/numbers.h"
#include "measurement/text.h"

namespace {

using Reason = CalibrationReason;

// A reading to 0.1 (a mean or a pole); formatFloat where that rounding would not fit.
std::string readingText(double x, char sep) {
  if (std::fabs(x) < 1e15) return valueText(x, sep);
  return formatFloat(x, sep);
}

// Point numbers count from 1, as the table shows them.
std::string pointNo(size_t row) { return intText(static_cast<int64_t>(row) + 1); }
std::string pointNo(const CalibrationFinding& f, size_t i) {
  return i < f.rows.size() ? pointNo(f.rows[i]) : std::string();
}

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

std::string poleText(double reading, char sep) {
  return "Полюс формулы при x = " + readingText(reading, sep) +
         ": показания около него дают бессмысленные температуры.";
}

std::string denominatorText(const char* what) {
  return std::string(what) +
         ": задайте в окне «Настройка» c = 1 и d = 0 (тогда t = a + b/x) или снимите третью "
         "точку.";
}

}  // namespace

std::string approxText(double value, char decimalSeparator) {
  if (!std::isfinite(value)) return formatFloat(value, decimalSeparator);
  if (value == 0) return "0";
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 1);
  double rounded = value;
  std::from_chars(buf, end.ptr, rounded);
  return formatFloat(rounded, decimalSeparator);
}

std::string calibrationLine(const CalibrationFinding& f, char sep) {
  switch (f.reason) {
    case Reason::TooFewPoints:
      return "Нужно точек: " + intText(f.need) + " (отмечено «В расчёт»: " + intText(f.count) +
             ").";
    case Reason::ParabolaNeedsThree:
      return "Для t=a+(x-c)*(x-c)/b нужны три точки.";
    case Reason::SameReference:
      return "У точек " + pointNo(f, 0) + " и " + pointNo(f, 1) + " одна и та же температура " +
             formatFloat(f.degrees, sep) + " °C.";
    case Reason::ReadingsIndistinct:
      return "Точки " + pointNo(f, 0) + " и " + pointNo(f, 1) +
             " неразличимы: показания отличаются меньше, чем их разброс. Разнесите "
             "температуры.";
    case Reason::OutOfOrder:
      return "Температура не идёт по порядку показаний (точки " + pointNo(f, 0) + ", " +
             pointNo(f, 1) + ", " + pointNo(f, 2) +
             "): проверьте эталоны или дождитесь, пока показание устоится.";
    case Reason::CurvatureNotVisible:
      return "Кривизна не видна: средняя точка отходит от прямой через крайние на " +
             approxText(f.degrees, sep) + " °C при разбросе ±" + approxText(f.spread, sep) +
             " °C. Выберите t=a*x+b.";
    case Reason::DenominatorZero:
      return denominatorText("С c = 0 и d = 0 из настроек c·x+d равно 0 при любом показании");
    case Reason::DenominatorConstant:
      return denominatorText("С c = 0 из настроек c·x+d не зависит от показания");
    case Reason::VertexBetweenPoints:
      return "Вершина параболы (x = c) лежит между точками: эта формула не подходит датчику. "
             "Попробуйте t=a+b/(c*x+d).";
    case Reason::PoleBetweenPoints:
    case Reason::PoleInReadings:
      return poleText(f.reading, sep);
    case Reason::NotFinite:
      return "Коэффициенты не получаются: выберите t=a*x+b.";
    case Reason::Fault:
      return "При показании " + intText(f.count) + " формула даёт сбой «" + faultWords(f.fault) +
             "».";
    case Reason::Missed:
      return "При показании " + readingText(f.reading, sep) + " формула даёт сбой «расхождение " +
             approxText(f.degrees, sep) + " °C».";
    case Reason::Drifting: {
      std::string list;
      for (size_t r : f.rows) list += (list.empty() ? "" : ", ") + pointNo(r);
      if (f.rows.size() == 1)
        return "Точка " + list + " снята, пока показание ещё менялось: снимите её заново.";
      return "Точки " + list + " сняты, пока показание ещё менялось: снимите их заново.";
    }
    case Reason::CurvatureWeak:
      return "Кривизна видна слабо: прямая t=a*x+b может оказаться не хуже.";
    case Reason::VertexInReadings:
      return "Вершина параболы при x = " + readingText(f.reading, sep) +
             ": за ней температура пойдёт обратно.";
    case Reason::PassesAll:
      return "Формула проходит через все точки.";
    case Reason::LargestResidual:
      return "Наибольший остаток " + approxText(f.degrees, sep) + " °C (точка " + pointNo(f, 0) +
             ").";
    case Reason::Uncertainty:
      return "Погрешность калибровки ±" + approxText(f.degrees, sep) + " °C (2σ) в диапазоне " +
             formatFloat(f.from, sep) + "…" + formatFloat(f.to, sep) + " °C.";
    case Reason::TakeCheckPoint:
      return "Проверьте формулу ещё одной точкой: снимите её, не отмечая «В расчёт».";
  }
  return {};
}

CalibrationResult fitCalibration(int kind, const std::vector<CalibrationPoint>& points,
                                 const std::array<double, 4>& current, double rangeFrom,
                                 double rangeTo, char decimalSeparator, double referenceSd) {
  CalibrationResult res =
      judgeCalibration(kind, points, current, rangeFrom, rangeTo, decimalSeparator, referenceSd);
  for (const CalibrationFinding& f : res.findings)
    res.status.push_back(calibrationLine(f, decimalSeparator));
  return res;
}
