#pragma once

#include <QString>
#include <optional>

class QWidget;

// The calibration assistant's "Кипящая вода" dialog (boilDialog), modal over `parent`: the
// station pressure in hPa (pressureEdit, 1013.25 to begin with) or the altitude in metres
// (altitudeEdit, whose standard atmosphere gives the pressure), and the boiling point they give
// (boilingLabel). Returns the boiling point's text, as the reference entry takes it, once
// "Записать" is pressed with one shown; nothing otherwise.
std::optional<QString> askBoilingPoint(QWidget* parent);
