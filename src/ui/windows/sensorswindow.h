// Tkontrol, «Датчики и тревоги»: how each channel's sensor is watched and how its alarm and the
// sensors' alarms are raised, saved in [sensors].
#pragma once

#include <QWidget>
#include <array>
#include <filesystem>
#include <functional>
#include <string>

#include "measurement/sensorsettings.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

// The window of the sensor watch, not modal: one column per channel X, Y, Z under the channel's
// name, its alarm's part «Тревога» at the foot, then what holds for all channels beside the
// alarms of sensors 1 and 2, then «Применить» and «Закрыть». Opening it fills it
// from the settings in force (`current`); «Применить» checks every field, hands the settings to
// `apply` and saves them into [sensors] of `cfgFile`, in the same crash-safe save as the
// settings. A field that does not read is named in a message, and nothing is applied or saved.
// «Закрыть» and Esc close without saving.
//
// Made cheaply with the other windows; its controls are built when it is first shown.
class Tkontrol : public QWidget {
  Q_OBJECT
 public:
  Tkontrol(std::filesystem::path cfgFile, std::function<const SensorSettings&()> current,
           std::function<void(const SensorSettings&)> apply);

  // Shows the window in front, its fields from the settings in force and the channels' names.
  void openWindow();
  // «Применить».
  void applyClicked();
  // «Из калибровки» of channel 0..2: its reading range from the channel's calibration points.
  void fromCalibration(int channel);

  void setVisible(bool visible) override;
  // Where the sensors' parts take their captions from (sensor 0 or 1, '&' marking a mnemonic).
  void setSensorNames(std::function<std::string(int)> names) { m_sensorNames = std::move(names); }

  // One channel's column, top to bottom.
  struct Column {
    QGroupBox* box = nullptr;  // titled with the channel's letter and name
    QCheckBox* watch = nullptr;
    QLineEdit* rawMin = nullptr;
    QLineEdit* rawMax = nullptr;
    QPushButton* fromCalibration = nullptr;
    QLineEdit* tMin = nullptr;
    QLineEdit* tMax = nullptr;
    QLineEdit* stuck = nullptr;
    QCheckBox* rescale = nullptr;
    // «Тревога»: «Через, с», «Зона возврата, °C», «До квитирования».
    QGroupBox* alarm = nullptr;
    QLineEdit* delay = nullptr;
    QLineEdit* deadband = nullptr;
    QCheckBox* latch = nullptr;
  };
  // The alarm of sensor 1 or 2.
  struct SensorAlarm {
    QGroupBox* box = nullptr;  // titled with the sensor's caption
    QLineEdit* delay = nullptr;
    QCheckBox* latch = nullptr;
  };
  // Controls, once built.
  std::array<Column, 3> columns{};
  QGroupBox* common = nullptr;
  QLineEdit* faultDelay = nullptr;
  QLineEdit* normDelay = nullptr;
  QCheckBox* faultAlarm = nullptr;
  std::array<SensorAlarm, 2> sensorAlarms{};
  QPushButton *applyButton = nullptr, *closeButton = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void build();
  Column buildColumn(int channel);
  void fill(const SensorSettings& settings);
  void nameColumns();

  const std::filesystem::path m_cfgFile;
  std::function<const SensorSettings&()> m_current;
  std::function<void(const SensorSettings&)> m_apply;
  std::function<std::string(int)> m_sensorNames;
  bool m_built = false;
};
