#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

class QAccessibleEvent;
class QLabel;
class QString;
class QWidget;

// Where the windows' change notices for assistive technology go: Qt's accessibility by default,
// a test's recorder while one is installed.
class AccessibilityOutlet {
 public:
  virtual ~AccessibilityOutlet() = default;
  // Whether an assistive technology is listening; without one nothing is sent or timed.
  virtual bool active() const = 0;
  // Hands one notice on.
  virtual void send(QAccessibleEvent& event) = 0;
};

// The outlet in use.
AccessibilityOutlet& accessibilityOutlet();
// Puts `outlet` in place (nullptr: Qt's own again) and returns the one it replaces.
AccessibilityOutlet* setAccessibilityOutlet(AccessibilityOutlet* outlet);

// Tells assistive technology of a control's changes at most once per kInterval. A change after
// an interval without notices is told as soon as the event loop is back from the tick that made
// it; the changes within an interval are told together when it ends, by one notice of the
// control's state then, so the last value is always told within kInterval. A screen reader needs a
// few updates a second; a fast poll would send hundreds, each a D-Bus signal that the bus and every
// reader must handle and the poll pays for.
class ChangeNotice : public QObject {
  Q_OBJECT
 public:
  static constexpr int kInterval = 250;  // ms

  // `notify` sends the notice of the control's present state.
  ChangeNotice(QWidget* control, std::function<void()> notify);

  // The control has changed.
  void changed();

 private:
  void due();

  std::function<void()> m_notify;
  QTimer m_timer;
  bool m_pending = false;
};

// Sets a control's tooltip, which assistive technology reads as its description too (Qt takes
// the tooltip where no description is set). With `tell`, a notice says it changed, at most once
// per ChangeNotice::kInterval; without, a reader finds the new text when it next asks, so a
// tooltip that follows the readings adds no notice to those of the reading itself.
void setDescribedTip(QWidget* control, const QString& text, bool tell);

// Sets the text of a label that the poll tick writes. Painting and assistive technology's reading
// of the label see the new text at once; its notice goes through a ChangeNotice of the label's.
void setReadingText(QLabel* label, const QString& text);
