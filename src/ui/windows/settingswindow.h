// Tustan, the settings window: every setting of Tcfg, the raw readings, the sensor signal switches.
#pragma once

#include <QWidget>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>

#include "config/calibrationsection.h"
#include "ui/windows/channelsettings.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class CfgHost;
struct Windows;

// The settings window: every setting of Tcfg in a grid with one column per channel, the live
// raw readings and the two sensor signal switches. "Применить" applies and saves.
//
// Apply sets the poll interval, the channel captions and the limit markers through `main` (the
// main window, host of the settings file), the chart interval through the chart window of
// `windows`, and saves into `cfgFile`. The calibration assistant reaches it as its
// ChannelSettings, and Ctrl+K opens the assistant through the verb the window set gives it.
class Tustan : public QWidget, public ChannelSettings {
  Q_OBJECT
 public:
  Tustan(CfgHost& main, std::filesystem::path cfgFile, const Windows& windows);

  // Creation handler: copies the loaded settings into the controls.
  void FormCreate();
  // "Применить": applies the entries to the running program and saves them.
  void Button2Click();

  // The poll tick's raw reading of channel 0..2 (X, Y, Z) into Label20..22. While the window is
  // hidden the label only takes its text; it is fitted to it when the window is shown.
  void setRawReading(int channel, const QString& text);
  // Whether sensor signal switch 0 (CheckBox7) or 1 (CheckBox8) is on.
  bool sensorSignal(int sensor) const;

  // The calibration assistant's points for channel 0..2, carried over with its coefficients:
  // written into cfg.ini by the next Apply that saves, in the same save as the settings, if the
  // channel's formula and coefficients are still the ones carried over (else that Apply drops
  // them, so that the section never disagrees with [SOME]).
  void setPendingCalibration(int channel, StoredCalibration stored);
  const std::optional<StoredCalibration>& pendingCalibration(int channel) const override {
    return m_pendingCalibration[channel];
  }
  // The column (0..2: X, Y, Z) of the control with the focus; X when it belongs to none.
  int focusedColumn() const;
  // What Ctrl+K calls with the focused column: opens the calibration assistant for it.
  void setOpenCalibration(std::function<void(int column)> open) {
    m_openCalibration = std::move(open);
  }

  // What the calibration assistant reaches (ChannelSettings).
  int enteredKind(int channel) const override;
  QString enteredCoefficient(int channel, int k) const override;
  void transferCalibration(int channel, int kind,
                           const std::array<std::optional<QString>, 4>& coefficients,
                           StoredCalibration stored) override;
  void showApply() override;

  // Rows of the grid.
  QFrame *Panel1, *Panel2, *Panel3, *Panel4, *Panel5, *Panel6, *Panel8, *Panel9, *Panel10;

  // Row captions, column heads and row letters.
  QLabel *Label19, *Label23, *Label24, *Label25;
  QLabel *Label14, *Label3, *Label18, *Label26, *Label4, *Label5, *Label6, *Label7;
  QLabel *Label11, *Label12, *Label1, *Label10, *Label13, *Label8, *Label9;
  // Raw readings of channels X, Y, Z, written by the poll tick.
  QLabel *Label20, *Label21, *Label22;

  // Names of X, Y, Z.
  QLineEdit *Edit19, *Edit21, *Edit22;
  // Formula kinds of X, Y, Z.
  QComboBox *ComboBox1, *ComboBox2, *ComboBox3;
  // Coefficients a..d of X (1-4), Y (5-8), Z (9-12).
  QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5, *Edit6, *Edit7, *Edit8, *Edit9, *Edit10,
      *Edit11, *Edit12;
  // Limit alarm switches of X, Y, Z; lower (13-15) and upper (16-18) limits.
  QCheckBox *CheckBox1, *CheckBox2, *CheckBox3;
  QLineEdit *Edit13, *Edit14, *Edit15, *Edit16, *Edit17, *Edit18;
  // Sensor signal switches, read live by the alarms and never saved.
  QCheckBox *CheckBox7, *CheckBox8;
  // Chart switches of X, Y, Z.
  QCheckBox *CheckBox4, *CheckBox5, *CheckBox6;
  // Poll and chart intervals.
  QLineEdit *Edit23, *Edit24;

  QPushButton* Button2;

 signals:
  // An Apply has read the entries into Tcfg, whether or not it could save them.
  void applied();
  // An Apply has saved `saved` as channel 0..2's calibration section.
  void calibrationSaved(int channel, const StoredCalibration& saved);
  // A coefficient entry or the formula of channel 0..2 changed, typed or set.
  void entriesChanged(int channel);

 protected:
  bool event(QEvent* event) override;

 private:
  class FitWhenShown;

  void makeEditable(QComboBox* box);
  void orderTabs();
  // The coefficient entries a..d and the formula box of channel 0..2.
  std::array<QLineEdit*, 4> coefficientEntries(int channel) const;
  QComboBox* kindBox(int channel) const;

  CfgHost& m_main;
  const std::filesystem::path m_cfgFile;
  const Windows& m_windows;
  // Made at the first reading written while hidden.
  FitWhenShown* m_fitWhenShown = nullptr;
  std::array<std::optional<StoredCalibration>, 3> m_pendingCalibration;
  std::function<void(int)> m_openCalibration;
};

// Copies Tcfg into the settings window, then takes the formula kinds back from it (a kind
// outside 0..2 becomes -1).
void cfginedit(Tustan& window);
