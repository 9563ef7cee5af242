// Tustan, the settings window: every setting of Tcfg, the raw readings, the sensor signal switches.
#include "ui/windows/settingswindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "config/cfgfile.h"
#include "measurement/conversion.h"
#include "measurement/numbers.h"
#include "measurement/settings.h"
#include "platform/separator.h"
#include "ui/dialogs/errorreport.h"
#include "ui/dialogs/guard.h"
#include "ui/dialogs/message.h"
#include "ui/support/colours.h"
#include "ui/support/design.h"
#include "ui/support/ktimer.h"
#include "ui/support/placement.h"
#include "ui/support/title.h"
#include "ui/widgets/accessnotice.h"
#include "ui/widgets/labels.h"
#include "ui/widgets/oneline.h"
#include "ui/windows/chartwindow.h"
#include "ui/windows/windows.h"

namespace {

// Indexed by channel number 0..2, the same numbering that coefficientEntries, kindBox and
// focusedColumn use, so the order X, Y, Z must stay.
const char* const kColumn[3] = {"X", "Y", "Z"};

// Rows share one width and left edge, so a caller gives just the top and height. The frame belongs
// to `parent`, and the controls placed on it use coordinates relative to the frame.
QFrame* panel(QWidget* parent, const char* name, int top, int height) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QString::fromLatin1(name));
  frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
  frame->setLineWidth(1);
  frame->setGeometry(0, top, 465, height);
  return frame;
}

// A label at its designed place and size; it grows to its text when the window is first shown.
QLabel* label(QWidget* parent, const char* name, const QString& text, int left, int top,
              int width = 0, int height = 0) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(name));
  // Plain text keeps Qt from treating a caption that looks like markup as rich text.
  l->setTextFormat(Qt::PlainText);
  // With the default 0 by 0 size the label shows nothing until the Polish branch of Tustan::event
  // has enlarged it to its size hint.
  l->setGeometry(left, top, width, height);
  return l;
}

// An entry of a number, or of a name when `blanked` says so.
QLineEdit* edit(QWidget* parent, const char* name, int left, int top, int width, int height,
                const QString& accessibleName, Blanked blanked = Blanked::Breaks) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setGeometry(left, top, width, height);
  e->setAccessibleName(accessibleName);
  keepOnOneLine(e, blanked);
  return e;
}

QCheckBox* check(QWidget* parent, const char* name, const QString& text, int left, int top,
                 int width, int height, const QString& accessibleName) {
  // Boxes in the grid pass an empty `text`, so the accessible name is what tells a screen reader
  // which row and column the box stands for.
  auto* c = new QCheckBox(text, parent);
  c->setObjectName(QString::fromLatin1(name));
  c->setGeometry(left, top, width, height);
  c->setAccessibleName(accessibleName);
  return c;
}

// Caption and column joined for assistive technology: "Коэффициенты a X".
QString accessible(const QString& row, int column) {
  // `column` must be 0..2, as it indexes kColumn unchecked. For example, "Название" with column 1
  // gives "Название Y".
  return row + QLatin1Char(' ') + QLatin1String(kColumn[column]);
}

// An entry that does not read fails Apply.
struct EntryError : std::runtime_error {
  EntryError() : std::runtime_error("Entry does not read") {}
};

// Text that does not parse as an integer throws EntryError, which ends the try block of
// Button2Click at that entry. The exception's own text is not shown there; the user sees
// kBadEntry.
int32_t intEntry(const QLineEdit* e) {
  const std::optional<int32_t> v = parseInt(e->text().toStdString());
  if (!v) throw EntryError();
  return *v;
}

// Parses with the current decimal separator, the same one number() formats with, so a value that
// cfginedit puts into an entry is read back by the same convention.
double floatEntry(const QLineEdit* e) {
  const std::optional<double> v = parseFloat(e->text().toStdString(), decimalSeparator());
  if (!v) throw EntryError();
  return *v;
}

const QString kBadEntry = QStringLiteral("Неправильно введен один из параметров");

std::string number(double v) { return formatFloat(v, decimalSeparator()); }

}  // namespace

// Builds all controls at once but leaves the settings out: until FormCreate runs, the entries are
// empty and each formula box stands at its first item. `main` and `windows` are kept as references
// and must outlive this window. The chart window in `windows` is first followed in Button2Click,
// so it has to be set by the first Apply, not yet here.
Tustan::Tustan(CfgHost& main, std::filesystem::path cfgFile, const Windows& windows)
    : m_main(main), m_cfgFile(std::move(cfgFile)), m_windows(windows) {
  setObjectName(QStringLiteral("Tustan"));
  setWindowTitle(captioned(QStringLiteral("Настройка")));
  setFont(designFont());
  // Comes to 467 by 499 pixels without the window frame, just wide enough for the 465-pixel
  // panels.
  resize(475 - 8, 526 - 27);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, clBtnFace());
  setPalette(pal);
  setAutoFillBackground(true);

  Panel3 = panel(this, "Panel3", 0, 21);
  Label19 = label(Panel3, "Label19", QStringLiteral("Вход") + QString(28, QLatin1Char(' ')), 4, 4);
  Label23 = label(Panel3, "Label23", QStringLiteral("X"), 136, 4);
  Label24 = new QLabel(QStringLiteral("Y"), Panel3);
  Label24->setObjectName(QStringLiteral("Label24"));
  Label24->setTextFormat(Qt::PlainText);
  Label24->setGeometry(268, 4, 9, 16);  // sized with its font when first shown
  Label25 = label(Panel3, "Label25", QStringLiteral("Z"), 388, 4);

  const QString current = QStringLiteral("Текущее значение");
  Panel1 = panel(this, "Panel1", 24, 21);
  Label14 = label(Panel1, "Label14", current + QString(4, QLatin1Char(' ')), 4, 4);
  // The texts of Label20..22 are placeholders until setRawReading writes the first reading of each
  // channel.
  Label20 = label(Panel1, "Label20", QStringLiteral("Label20"), 124, 4, 38, 13);
  Label21 = label(Panel1, "Label21", QStringLiteral("Label21"), 256, 4, 38, 13);
  Label22 = label(Panel1, "Label22", QStringLiteral("Label22"), 376, 4, 38, 13);
  // A screen reader says the reading itself (a label's name is its text) and, as its description,
  // which it is: a label with a name of its own would never say its text.
  Label20->setAccessibleDescription(accessible(current, 0));
  Label21->setAccessibleDescription(accessible(current, 1));
  Label22->setAccessibleDescription(accessible(current, 2));

  const QString name = QStringLiteral("Название");
  Panel8 = panel(this, "Panel8", 48, 29);
  Label3 = label(Panel8, "Label3", name, 4, 4);
  Edit19 = edit(Panel8, "Edit19", 116, 4, 109, 21, accessible(name, 0), Blanked::BreaksAndTabs);
  Edit21 = edit(Panel8, "Edit21", 232, 4, 109, 21, accessible(name, 1), Blanked::BreaksAndTabs);
  Edit22 = edit(Panel8, "Edit22", 348, 4, 113, 21, accessible(name, 2), Blanked::BreaksAndTabs);

  const QString kind = QStringLiteral("Вид функции");
  Panel2 = panel(this, "Panel2", 84, 29);
  Label18 = label(Panel2, "Label18", kind, 4, 8);
  // Pointers to the member fields let the loop both create each box and store it in its own field.
  QComboBox** combos[3] = {&ComboBox1, &ComboBox2, &ComboBox3};
  const int comboLeft[3] = {116, 232, 348};
  for (int c = 0; c < 3; ++c) {
    auto* box = new QComboBox(Panel2);
    box->setObjectName(QStringLiteral("ComboBox%1").arg(c + 1));
    // The item's position is the formula kind itself: Tcfg.x_fun, y_fun and z_fun hold this index,
    // so reordering kFormulaText would change what a saved kind means.
    for (const char* formula : kFormulaText) box->addItem(QString::fromLatin1(formula));
    box->setCurrentIndex(0);
    box->setGeometry(comboLeft[c], 4, 110, 21);
    box->setAccessibleName(accessible(kind, c));
    // Comes after the items and the selection are in place, because makeEditable connects the
    // handler that reacts to text changes.
    makeEditable(box);
    *combos[c] = box;
  }

  const QString coefficients = QStringLiteral("Коэффициенты");
  Panel4 = panel(this, "Panel4", 116, 105);
  Label26 = label(Panel4, "Label26", coefficients, 8, 44);
  Label4 = label(Panel4, "Label4", QStringLiteral("a"), 100, 8);
  Label5 = label(Panel4, "Label5", QStringLiteral("b"), 100, 32);
  Label6 = label(Panel4, "Label6", QStringLiteral("c"), 100, 56);
  Label7 = label(Panel4, "Label7", QStringLiteral("d"), 100, 80);
  {
    // Listed in the order a..d of X, then Y, then Z. The arithmetic below and coefficientEntries
    // both depend on this order.
    QLineEdit** edits[12] = {&Edit1, &Edit2, &Edit3, &Edit4,  &Edit5,  &Edit6,
                             &Edit7, &Edit8, &Edit9, &Edit10, &Edit11, &Edit12};
    const int left[3] = {128, 260, 380};
    const char* const letter[4] = {"a", "b", "c", "d"};
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 4; ++k) {
        // Turns column and row into the field number 1..12. For Y (c = 1) and the letter c (k = 2)
        // it gives 1 * 4 + 2 + 1 = 7, so Edit7 is placed at left 260, top 4 + 24 * 2 = 52.
        const int n = c * 4 + k + 1;
        // Held in a variable so that the characters behind constData() stay alive while edit()
        // copies them into a QString.
        const QByteArray objectName = "Edit" + QByteArray::number(n);
        *edits[n - 1] =
            edit(Panel4, objectName.constData(), left[c], 4 + 24 * k, 61, 21,
                 accessible(coefficients + QLatin1Char(' ') + QLatin1String(letter[k]), c));
      }
    }
  }

  const QString signal = QStringLiteral("Сигнал");
  const QString lower = QStringLiteral("min предел");
  const QString upper = QStringLiteral("max предел");
  Panel5 = panel(this, "Panel5", 224, 69);
  Label11 = label(Panel5, "Label11", signal, 28, 4);
  Label12 = label(Panel5, "Label12", lower, 24, 28);
  Label1 = label(Panel5, "Label1", upper, 24, 52);
  CheckBox1 = check(Panel5, "CheckBox1", QString(), 148, 1, 17, 21, accessible(signal, 0));
  CheckBox2 = check(Panel5, "CheckBox2", QString(), 280, 2, 17, 17, accessible(signal, 1));
  CheckBox3 = check(Panel5, "CheckBox3", QString(), 400, 2, 17, 15, accessible(signal, 2));
  Edit13 = edit(Panel5, "Edit13", 140, 20, 41, 21, accessible(lower, 0));
  Edit14 = edit(Panel5, "Edit14", 272, 20, 41, 21, accessible(lower, 1));
  Edit15 = edit(Panel5, "Edit15", 388, 20, 41, 21, accessible(lower, 2));
  Edit16 = edit(Panel5, "Edit16", 140, 44, 41, 21, accessible(upper, 0));
  Edit17 = edit(Panel5, "Edit17", 272, 44, 41, 21, accessible(upper, 1));
  Edit18 = edit(Panel5, "Edit18", 388, 44, 41, 21, accessible(upper, 2));

  const QString sensor = QStringLiteral("Сигнал срабатывания датчика");
  Panel10 = panel(this, "Panel10", 296, 25);
  Label10 = label(Panel10, "Label10", sensor, 8, 8);
  // The two sensor switches start off. Neither cfginedit nor Button2Click touches them;
  // sensorSignal reads their state directly.
  CheckBox7 = check(Panel10, "CheckBox7", QStringLiteral("датчик 1"), 208, 4, 97, 17,
                    sensor + QStringLiteral(" датчик 1"));
  CheckBox8 = check(Panel10, "CheckBox8", QStringLiteral("датчик 2"), 344, 4, 97, 17,
                    sensor + QStringLiteral(" датчик 2"));

  const QString chart = QStringLiteral("отображение графика");
  Panel6 = panel(this, "Panel6", 324, 25);
  Label13 = label(Panel6, "Label13", chart, 8, 4);
  CheckBox4 = check(Panel6, "CheckBox4", QString(), 148, 4, 17, 17, accessible(chart, 0));
  CheckBox5 = check(Panel6, "CheckBox5", QString(), 280, 4, 17, 17, accessible(chart, 1));
  CheckBox6 = check(Panel6, "CheckBox6", QString(), 404, 4, 17, 17, accessible(chart, 2));

  const QString poll = QStringLiteral("Время опроса, мс");
  const QString refresh = QStringLiteral("Частота обновления графиков, мс");
  Panel9 = panel(this, "Panel9", 356, 29);
  Label8 = label(Panel9, "Label8", poll, 8, 8);
  Edit23 = edit(Panel9, "Edit23", 112, 4, 77, 21, poll);
  Label9 = label(Panel9, "Label9", refresh, 204, 8);
  Edit24 = edit(Panel9, "Edit24", 384, 4, 77, 21, refresh);

  Button2 = new QPushButton(QStringLiteral("Применить"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(388, 448, 75, 25);
  // Button2Click catches what its own try block throws, but its first and last steps lie outside
  // that block, so the call still goes through guarded.
  connect(Button2, &QPushButton::clicked, this, [this] { guarded([this] { Button2Click(); }); });

  // The calibration assistant for the column being edited (Shift+F10 is the entry's own menu).
  auto* calibrate = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this);
  // Works while this window is the active one, whichever of its controls has the focus;
  // focusedColumn then turns that focus into a channel.
  calibrate->setContext(Qt::WindowShortcut);
  // The verb is tested first because calling an empty std::function throws; until
  // setOpenCalibration has given one, the shortcut does nothing.
  connect(calibrate, &QShortcut::activated, this, [this] {
    guarded([this] {
      if (m_openCalibration) m_openCalibration(focusedColumn());
    });
  });
  for (int c = 0; c < 3; ++c) {
    // Captures `c` by value, since the loop variable is gone by the time a signal arrives.
    const auto changed = [this, c] { emit entriesChanged(c); };
    // textChanged, unlike textEdited, also fires for setText, so filling the window in cfginedit
    // or transferCalibration raises entriesChanged too, once for each entry whose text really
    // changes.
    for (QLineEdit* e : coefficientEntries(c)) connect(e, &QLineEdit::textChanged, this, changed);
    connect(kindBox(c), &QComboBox::currentIndexChanged, this, changed);
  }

  // Has to follow the creation of all controls, because setTabOrder links existing widgets.
  orderTabs();
  // The window opens with the first control of its tab order active.
  Button2->setFocus();
}

// To be called once Tcfg has been loaded. It also writes to Tcfg, as cfginedit takes the formula
// kinds back from the boxes.
void Tustan::FormCreate() { cfginedit(*this); }

bool Tustan::event(QEvent* e) {
  // What only a shown window needs is done when it is first shown: finding the large head's
  // font loads several sizes of the font and fitting the labels lays their texts out, neither of
  // which start-up need wait for.
  if (e->type() == QEvent::Polish) {
    // A font height of 16 is the whole character cell, leading included: the largest pixel
    // size whose line height is 16 (a pixel size of 16 would need 17 or 18 lines here).
    QFont big = Label24->font();
    // Tries 16 down to 9 and stops at the first size that fits. If sizes 16 and 15 had line
    // heights of 18 and 17 and size 14 had 16, it would stop at 14. If none fits, the font stays
    // at 9.
    for (int px = 16; px > 8; --px) {
      big.setPixelSize(px);
      if (QFontMetrics(big).height() <= 16) break;
    }
    // Set before the labels are measured below, so that the size hint of Label24 already reflects
    // the new font.
    Label24->setFont(big);
    // The search is recursive and so reaches the labels inside the panels. Each dimension takes
    // the larger of design and hint, so a label can grow here but not shrink: Label20 keeps at
    // least 38 by 13, while a label made 0 by 0 takes its hint.
    for (QLabel* l : findChildren<QLabel*>()) {
      const QSize hint = l->sizeHint();
      const QSize designed = l == Label24 ? QSize(9, 16) : l->size();
      l->resize(std::max(designed.width(), hint.width()),
                std::max(designed.height(), hint.height()));
    }
  }
  return QWidget::event(e);
}

void Tustan::orderTabs() {
  // Button2 first, then the panels in the order Panel1, 2, 3, 4, 5, 6, 8, 9, 10; inside each
  // panel as designed.
  QWidget* const order[] = {
      Button2,   ComboBox1, ComboBox2, ComboBox3, Edit4,  Edit3,  Edit2,     Edit1,     Edit5,
      Edit6,     Edit7,     Edit8,     Edit12,    Edit11, Edit10, Edit9,     CheckBox1, CheckBox2,
      CheckBox3, Edit13,    Edit14,    Edit15,    Edit18, Edit17, Edit16,    CheckBox4, CheckBox5,
      CheckBox6, Edit19,    Edit21,    Edit22,    Edit23, Edit24, CheckBox7, CheckBox8};
  // Each call links one neighbouring pair, so the 35 controls need 34 calls and the bound i + 1
  // keeps order[i + 1] inside the array. A control added to the window needs a place in this list
  // to get a defined position.
  for (size_t i = 0; i + 1 < std::size(order); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
}

void Tustan::makeEditable(QComboBox* box) {
  box->setEditable(true);
  // Typing never adds an item, and no completion puts an item's text in place of what is typed.
  box->setInsertPolicy(QComboBox::NoInsert);
  // An editable box gets a completer by default, so it has to be removed explicitly.
  box->setCompleter(nullptr);
  // The kind is the selected item; text that names no item leaves none selected.
  connect(box, &QComboBox::editTextChanged, this, [box](const QString& text) {
    // Both setCurrentIndex and setText below change the text and so enter this handler again. The
    // nested call finds that the match already equals the current index and returns at once, which
    // is what ends the recursion.
    guarded([box, &text] {
      const int match = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
      // Also covers text that matches nothing while nothing is selected, where both values are -1,
      // so further typing of an unknown text leaves the line alone.
      if (match == box->currentIndex()) return;
      // Text typed out in full selects its item just as picking it from the list would. The
      // comparison is exact and case-sensitive, so a partial formula does not select anything.
      if (match >= 0) {
        box->setCurrentIndex(match);
        return;
      }
      QLineEdit* line = box->lineEdit();
      // Both the cursor and the text are saved before the selection is cleared, as clearing
      // empties the line. Without this, editing in the middle of a formula would lose the text or
      // throw the cursor to the end.
      const int cursor = line->cursorPosition();
      const QString typed = text;
      box->setCurrentIndex(-1);  // also clears the text, which is put back as typed
      line->setText(typed);
      line->setCursorPosition(cursor);
    });
  });
}

// Runs in one pass: entries go into Tcfg, intervals and captions take effect, the file is saved,
// then the limit marks are updated. The first exception ends the pass, so the order of the steps
// decides what has already taken effect at that point.
void Tustan::Button2Click() {
  // A fault the user may be mending here is worth reporting again.
  forgetRepeatedErrors();
  // Stays empty on success. The text is only collected in the handlers and shown at the end, after
  // `applied` has been emitted.
  QString failure;
  try {
    // A box whose text names no formula gives -1, which is stored as it is and does not count as
    // an entry that fails to read.
    Tcfg.x_fun = ComboBox1->currentIndex();
    Tcfg.y_fun = ComboBox2->currentIndex();
    Tcfg.z_fun = ComboBox3->currentIndex();

    Tcfg.zader = intEntry(Edit23);
    Tcfg.zader_fx = intEntry(Edit24);
    // Both interval entries have parsed by this point, so a bad Edit23 or Edit24 leaves both
    // running timers as they were.
    m_main.setPollInterval(intEntry(Edit23));
    m_windows.chart->Timer1->setInterval(intEntry(Edit24));

    // Names are taken as typed, with no check that could fail the Apply.
    Tcfg.name_x = Edit19->text().toStdString();
    Tcfg.name_y = Edit21->text().toStdString();
    Tcfg.name_z = Edit22->text().toStdString();
    CfgHost& host = m_main;
    host.setChannelCaption(0, Tcfg.name_x);
    host.setChannelCaption(1, Tcfg.name_y);
    host.setChannelCaption(2, Tcfg.name_z);

    // If one of the numbers from here on does not read, the values assigned before it stay in
    // Tcfg, the later ones keep their former values, and the pass ends before cfgwrite.
    Tcfg.ax = floatEntry(Edit1);
    Tcfg.bx = floatEntry(Edit2);
    Tcfg.cx = floatEntry(Edit3);
    Tcfg.dx = floatEntry(Edit4);
    Tcfg.ay = floatEntry(Edit5);
    Tcfg.by = floatEntry(Edit6);
    Tcfg.cy = floatEntry(Edit7);
    Tcfg.dy = floatEntry(Edit8);
    Tcfg.az = floatEntry(Edit9);
    Tcfg.bz = floatEntry(Edit10);
    Tcfg.cz = floatEntry(Edit11);
    Tcfg.dz = floatEntry(Edit12);

    Tcfg.xw = CheckBox1->isChecked();
    Tcfg.yw = CheckBox2->isChecked();
    Tcfg.zw = CheckBox3->isChecked();

    Tcfg.xw1 = floatEntry(Edit13);
    Tcfg.yw1 = floatEntry(Edit14);
    Tcfg.zw1 = floatEntry(Edit15);
    Tcfg.xw2 = floatEntry(Edit16);
    Tcfg.yw2 = floatEntry(Edit17);
    Tcfg.zw2 = floatEntry(Edit18);

    Tcfg.xgr = CheckBox4->isChecked();
    Tcfg.ygr = CheckBox5->isChecked();
    Tcfg.zgr = CheckBox6->isChecked();

    // A missing cfg.ini shows its own message here and returns normally. The assistant's points
    // go into the same save; they stay pending until a save has written them. Points whose
    // coefficients were typed over since they were carried here no longer belong to [SOME].
    std::array<bool, 3> matches{};
    // Compares against Tcfg, which now holds the entries just read, so this has to come after the
    // coefficients are assigned. The first operand also guards the dereference of a channel with
    // nothing pending.
    for (int c = 0; c < 3; ++c)
      matches[c] = m_pendingCalibration[c] &&
                   !settingsDifferFromStored(channelKind(Tcfg, c), channelCoefficients(Tcfg, c),
                                             *m_pendingCalibration[c]);
    // Set inside the callback, so it stays false when cfgwrite returns without having called it,
    // as with a missing cfg.ini. If the save throws after the callback ran, control goes to the
    // handler and the flag is not looked at.
    bool written = false;
    cfgwrite(m_cfgFile, host, decimalSeparator(), [this, &written, &matches](std::string& text) {
      for (int c = 0; c < 3; ++c)
        if (matches[c]) writeCalibrationSection(text, c, *m_pendingCalibration[c]);
      written = true;
    });
    if (written)
      for (int c = 0; c < 3; ++c) {
        // Emitted before the reset below, because the signal passes a reference into the pending
        // slot. The reset then applies to all three channels, which is how points that no longer
        // match are dropped.
        if (matches[c]) emit calibrationSaved(c, *m_pendingCalibration[c]);
        m_pendingCalibration[c].reset();
      }
    // Reached after cfgwrite returns normally, so a failed entry or a failed save skips it.
    host.limitmarks();
  } catch (const CfgWriteError& e) {
    // Every entry read; only the save failed. Say so, or the user takes the settings as saved.
    failure = kBadEntry + QLatin1Char('\n') + QString::fromUtf8(e.what());
  } catch (...) {
    // Catches EntryError and anything else thrown above except CfgWriteError, which the more
    // specific handler before it has already taken.
    failure = kBadEntry;
  }
  // Sent on success and on failure alike, and before the message, so listeners have seen the new
  // state of Tcfg by the time the user is told of a failure.
  emit applied();
  if (!failure.isEmpty()) showMessage(failure);
}

// Fills the controls from Tcfg, the reverse of the reading done in Button2Click. The pairing of
// controls and fields has to stay the same in both, or an Apply without edits would move values
// between settings.
void cfginedit(Tustan& u) {
  u.Edit23->setText(QString::number(Tcfg.zader));
  u.Edit24->setText(QString::number(Tcfg.zader_fx));

  u.Edit19->setText(QString::fromStdString(Tcfg.name_x));
  u.Edit21->setText(QString::fromStdString(Tcfg.name_y));
  u.Edit22->setText(QString::fromStdString(Tcfg.name_z));

  auto select = [](QComboBox* box, int32_t kind) {
    // The range test makes the fallback explicit: a stored kind of 7, say, selects nothing and
    // leaves the box blank instead of showing a wrong formula.
    box->setCurrentIndex(kind >= 0 && kind < box->count() ? kind : -1);
  };
  select(u.ComboBox1, Tcfg.x_fun);
  select(u.ComboBox2, Tcfg.y_fun);
  select(u.ComboBox3, Tcfg.z_fun);

  // Goes through number(), so the text carries the separator that floatEntry expects.
  auto put = [](QLineEdit* e, double v) { e->setText(QString::fromStdString(number(v))); };
  put(u.Edit1, Tcfg.ax);
  put(u.Edit2, Tcfg.bx);
  put(u.Edit3, Tcfg.cx);
  put(u.Edit4, Tcfg.dx);
  put(u.Edit5, Tcfg.ay);
  put(u.Edit6, Tcfg.by);
  put(u.Edit7, Tcfg.cy);
  put(u.Edit8, Tcfg.dy);
  put(u.Edit9, Tcfg.az);
  put(u.Edit10, Tcfg.bz);
  put(u.Edit11, Tcfg.cz);
  put(u.Edit12, Tcfg.dz);
  put(u.Edit13, Tcfg.xw1);
  put(u.Edit14, Tcfg.yw1);
  put(u.Edit15, Tcfg.zw1);
  put(u.Edit16, Tcfg.xw2);
  put(u.Edit17, Tcfg.yw2);
  put(u.Edit18, Tcfg.zw2);
  u.CheckBox1->setChecked(Tcfg.xw);
  u.CheckBox2->setChecked(Tcfg.yw);
  u.CheckBox3->setChecked(Tcfg.zw);
  u.CheckBox4->setChecked(Tcfg.xgr);
  u.CheckBox5->setChecked(Tcfg.ygr);
  u.CheckBox6->setChecked(Tcfg.zgr);
  // A long entry shows its beginning, where a number is read from, not its tail.
  for (QLineEdit* e : u.findChildren<QLineEdit*>()) e->setCursorPosition(0);

  // A kind that was out of range is thereby replaced in memory with -1, so Tcfg and the boxes
  // agree from here on; the file itself is not written.
  Tcfg.x_fun = u.ComboBox1->currentIndex();
  Tcfg.y_fun = u.ComboBox2->currentIndex();
  Tcfg.z_fun = u.ComboBox3->currentIndex();
}

// Fits the raw-reading labels when the window is shown: while it is hidden they only take their
// texts, since nobody sees their size.
class Tustan::FitWhenShown : public QObject {
 public:
  // Being a child of the window, the filter is deleted with it, so the raw pointer does not
  // outlive what it points to.
  explicit FitWhenShown(Tustan* window) : QObject(window), m_window(window) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // Runs at each show, not just the first, because readings may have changed the texts while the
    // window was hidden.
    if (event->type() == QEvent::Show)
      for (QLabel* l : {m_window->Label20, m_window->Label21, m_window->Label22}) fitToText(l);
    // Returning false lets the window handle the event as usual; true would swallow it.
    return false;
  }

 private:
  Tustan* m_window;
};

// `channel` must be 0..2, as it indexes the array without a check. A visible window goes through
// setAutoReading, a hidden one takes the cheaper path that sets the text alone.
void Tustan::setRawReading(int channel, const QString& text) {
  QLabel* const l[3] = {Label20, Label21, Label22};
  if (isVisible()) {
    setAutoReading(l[channel], text);
    return;
  }
  // Made once and then kept. It must exist before the next show, or the labels would keep the size
  // fitted to an older text.
  if (!m_fitWhenShown) m_fitWhenShown = new FitWhenShown(this);
  setReadingText(l[channel], text);
}

void Tustan::setPendingCalibration(int channel, StoredCalibration stored) {
  // Another channel number is ignored. A second transfer before an Apply replaces the points of
  // the first.
  if (channel >= 0 && channel < 3) m_pendingCalibration[channel] = std::move(stored);
}

std::array<QLineEdit*, 4> Tustan::coefficientEntries(int channel) const {
  QLineEdit* const all[12] = {Edit1, Edit2, Edit3, Edit4,  Edit5,  Edit6,
                              Edit7, Edit8, Edit9, Edit10, Edit11, Edit12};
  // Four entries per channel in the order a..d: channel 2 takes indices 8..11, which are
  // Edit9..Edit12.
  return {all[channel * 4], all[channel * 4 + 1], all[channel * 4 + 2], all[channel * 4 + 3]};
}

QComboBox* Tustan::kindBox(int channel) const {
  QComboBox* const all[3] = {ComboBox1, ComboBox2, ComboBox3};
  return all[channel];
}

// Gives -1 when the typed text names no formula. This is what stands in the window, which may
// differ from Tcfg until the next Apply.
int Tustan::enteredKind(int channel) const { return kindBox(channel)->currentIndex(); }

// Returns the raw text, unparsed, so the caller has to deal with an empty or unreadable entry. `k`
// is 0..3 for a..d.
QString Tustan::enteredCoefficient(int channel, int k) const {
  return coefficientEntries(channel)[k]->text();
}

// Changes the window alone; Tcfg and the file follow when the user applies. The kind and
// coefficients are set first and the points recorded last, so listeners of entriesChanged still
// see the earlier pending points during the transfer.
void Tustan::transferCalibration(int channel, int kind,
                                 const std::array<std::optional<QString>, 4>& coefficients,
                                 StoredCalibration stored) {
  kindBox(channel)->setCurrentIndex(kind);
  const std::array<QLineEdit*, 4> entries = coefficientEntries(channel);
  for (int k = 0; k < 4; ++k) {
    // A coefficient without a value leaves its entry as the user had it.
    if (!coefficients[k]) continue;
    entries[k]->setText(*coefficients[k]);
    entries[k]->setCursorPosition(0);
  }
  setPendingCalibration(channel, std::move(stored));
}

// Moves the focus to the button but does not press it, so applying remains the user's own step.
void Tustan::showApply() {
  showInFront(this);
  Button2->setFocus(Qt::OtherFocusReason);
}

int Tustan::focusedColumn() const {
  // Gives the window's own focus child, which Qt remembers even while another window is active.
  const QWidget* focus = focusWidget();
  const QWidget* const columns[3][9] = {
      {Edit19, ComboBox1, Edit1, Edit2, Edit3, Edit4, CheckBox1, Edit13, Edit16},
      {Edit21, ComboBox2, Edit5, Edit6, Edit7, Edit8, CheckBox2, Edit14, Edit17},
      {Edit22, ComboBox3, Edit9, Edit10, Edit11, Edit12, CheckBox3, Edit15, Edit18}};
  const QWidget* const charts[3] = {CheckBox4, CheckBox5, CheckBox6};
  for (int c = 0; c < 3; ++c) {
    // No control here is null, so a null focus matches none of them. The chart switches are
    // compared separately, as they are not in the table above.
    if (focus == charts[c]) return c;
    for (const QWidget* w : columns[c])
      if (focus && (focus == w || w->isAncestorOf(focus))) return c;
  }
  // Covers Button2, the two intervals and the sensor switches, which belong to no channel. By
  // contrast, a focus in Edit14 is found in the second row and gives 1.
  return 0;
}

bool Tustan::sensorSignal(int sensor) const {
  // Any number other than 0 reads CheckBox8, so callers have to keep to 0 and 1.
  return (sensor == 0 ? CheckBox7 : CheckBox8)->isChecked();
}
