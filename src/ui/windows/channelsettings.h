#pragma once

#include <QString>
#include <array>
#include <optional>

#include "config/calibrationsection.h"

// What the calibration assistant reads and writes of the settings window, for channel 0..2 (X, Y,
// Z): the formula and coefficients entered there, the transfer waiting for an Apply, and the
// transfer itself. The settings window implements it; the window set hands it to the assistant.
class ChannelSettings {
 public:
  virtual ~ChannelSettings() = default;
  // The formula kind selected in the channel's column (-1: none).
  virtual int enteredKind(int channel) const = 0;
  // The text of the channel's coefficient entry 0..3 (a..d).
  virtual QString enteredCoefficient(int channel, int k) const = 0;
  // The points carried over with their coefficients, until an Apply has saved or dropped them.
  virtual const std::optional<StoredCalibration>& pendingCalibration(int channel) const = 0;
  // The transfer: selects `kind` in the channel's column, writes each coefficient given into its
  // entry and keeps `stored` for the next Apply (setPendingCalibration).
  virtual void transferCalibration(int channel, int kind,
                                   const std::array<std::optional<QString>, 4>& coefficients,
                                   StoredCalibration stored) = 0;
  // Brings the window to the front with "Применить" focused, for the Apply a transfer waits for.
  virtual void showApply() = 0;
};
