#include "ui/widgets/accessnotice.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <utility>

#include "ui/dialogs/guard.h"

namespace {

class QtOutlet : public AccessibilityOutlet {
 public:
  bool active() const override { return QAccessible::isActive(); }
  void send(QAccessibleEvent& event) override { QAccessible::updateAccessibility(&event); }
};

QtOutlet qtOutlet;
AccessibilityOutlet* outlet = &qtOutlet;

// A reading label as assistive technology reads it: a label whose name is its text, taken from
// the label at every request, whatever accessible name the widget carries.
class AccessibleReading : public QAccessibleWidget {
 public:
  explicit AccessibleReading(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return static_cast<const QLabel*>(widget())->text();
    return QAccessibleWidget::text(t);
  }
};

const QString kReadingNotice = QStringLiteral("readingNotice");
const QString kDescriptionNotice = QStringLiteral("descriptionNotice");

// The label's notice, made on its first reading while assistive technology listens.
ChangeNotice* noticeOf(QLabel* label) {
  if (auto* notice = label->findChild<ChangeNotice*>(kReadingNotice, Qt::FindDirectChildrenOnly))
    return notice;
  // QLabel::setText notifies by itself unless the widget has an accessible name. The one given
  // here only keeps it quiet: the interface below never says it.
  if (label->accessibleName().isEmpty()) label->setAccessibleName(label->objectName());
  if (label->accessibleName().isEmpty()) label->setAccessibleName(QStringLiteral("reading"));
  QAccessibleInterface* made = QAccessible::queryAccessibleInterface(label);
  if (dynamic_cast<AccessibleReading*>(made) == nullptr) {
    if (made != nullptr) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    QAccessible::registerAccessibleInterface(new AccessibleReading(label));
  }
  auto* notice = new ChangeNotice(label, [label] {
    QAccessibleEvent event(label, QAccessible::NameChanged);
    accessibilityOutlet().send(event);
  });
  notice->setObjectName(kReadingNotice);
  return notice;
}

}  // namespace

AccessibilityOutlet& accessibilityOutlet() { return *outlet; }

AccessibilityOutlet* setAccessibilityOutlet(AccessibilityOutlet* replacement) {
  AccessibilityOutlet* before = outlet == &qtOutlet ? nullptr : outlet;
  outlet = replacement != nullptr ? replacement : &qtOutlet;
  return before;
}

ChangeNotice::ChangeNotice(QWidget* control, std::function<void()> notify)
    : QObject(control), m_notify(std::move(notify)) {
  m_timer.setSingleShot(true);
  connect(&m_timer, &QTimer::timeout, this, [this] { guarded([this] { due(); }); });
}

void ChangeNotice::changed() {
  if (!accessibilityOutlet().active()) return;
  m_pending = true;
  // Told once the event loop is back: the tick under way may change more of the control.
  if (!m_timer.isActive()) m_timer.start(0);
}

void ChangeNotice::due() {
  if (!m_pending) return;
  m_pending = false;
  m_notify();
  m_timer.start(kInterval);
}

void setDescribedTip(QWidget* control, const QString& text, bool tell) {
  if (control->toolTip() == text) return;
  control->setToolTip(text);
  if (!tell || !accessibilityOutlet().active()) return;
  auto* notice = control->findChild<ChangeNotice*>(kDescriptionNotice, Qt::FindDirectChildrenOnly);
  if (notice == nullptr) {
    notice = new ChangeNotice(control, [control] {
      QAccessibleEvent event(control, QAccessible::DescriptionChanged);
      accessibilityOutlet().send(event);
    });
    notice->setObjectName(kDescriptionNotice);
  }
  notice->changed();
}

void setReadingText(QLabel* label, const QString& text) {
  if (!accessibilityOutlet().active()) {
    label->setText(text);
    return;
  }
  ChangeNotice* notice = noticeOf(label);
  label->setText(text);
  notice->changed();
}
