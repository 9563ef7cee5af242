#include "ui/app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <vector>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

TEST(ApplicationTitle, FileNameUpToFirstPeriodWithFollowingLettersLowered) {
  const struct {
    const char* path;
    const char* title;
  } cases[] = {
      {"Kalorix.exe", "Kalorix"},
      {"KALORIX.EXE", "Kalorix"},
      {"kalorix", "kalorix"},
      {"my.tool.bin", "my"},
      {"/opt/KALORIX.D/KaLoRiX", "Kalorix"},  // the folder never counts
      {"/usr/bin/ПЕЧЬ", "Печь"},
      {".hidden", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(applicationTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title)) << c.path;
}

class ErrorReport : public ::testing::Test {
 protected:
  void SetUp() override {
    setErrorReportHandler([this](const QString& text) {
      shown.push_back(text);
      if (whileOpen) whileOpen(text);
    });
  }
  void TearDown() override {
    setErrorReportHandler({});
    forgetRepeatedErrors();
  }
  std::vector<QString> shown;
  std::function<void(const QString&)> whileOpen;
};

TEST_F(ErrorReport, FinalPeriodUnlessTheMessageEndsInAPeriodOrACharacterBelowIt) {
  const struct {
    const char* message;
    const char* text;
  } cases[] = {
      {"Invalid floating point operation", "Invalid floating point operation."},
      {"Unable to write to /x/cfg.ini", "Unable to write to /x/cfg.ini."},
      {"ends.", "ends."},
      {"comma,", "comma,"},  // ',' is below '.'
      {"dash-", "dash-"},    // so is '-'
      {"blank ", "blank "},
      {"slash/", "slash/."},  // '/' is above '.'
      {"ошибка", "ошибка."},
      {"", ""},
  };
  for (const auto& c : cases) {
    shown.clear();
    reportError(QString::fromUtf8(c.message));
    ASSERT_EQ(shown.size(), 1u) << c.message;
    EXPECT_EQ(shown[0], QString::fromUtf8(c.text)) << c.message;
  }
}

TEST_F(ErrorReport, OneOpenAtATimeOthersFollowOnceTheSameIsDropped) {
  whileOpen = [](const QString& text) {
    if (text != QStringLiteral("A.")) return;
    reportError(QStringLiteral("B"));
    reportError(QStringLiteral("A"));  // the one open
    reportError(QStringLiteral("B"));  // already waiting
    reportError(QStringLiteral("C"));
  };
  reportError(QStringLiteral("A"));
  EXPECT_EQ(shown, (std::vector<QString>{QStringLiteral("A."), QStringLiteral("B."),
                                         QStringLiteral("C.")}));
  // Nothing is left open or waiting.
  shown.clear();
  whileOpen = nullptr;
  reportError(QStringLiteral("A"));
  EXPECT_EQ(shown, std::vector<QString>{QStringLiteral("A.")});
}

TEST_F(ErrorReport, RepeatedTickFaultReportedOncePerTimerUntilACleanTickOrForget) {
  int timerA = 0, timerB = 0;
  auto fail = [](const char* message) { return [message] { throw std::runtime_error(message); }; };
  guardedTick(&timerA, fail("x"));
  guardedTick(&timerA, fail("x"));
  guardedTick(&timerB, fail("x"));  // another timer reports its own
  EXPECT_EQ(shown.size(), 2u);
  guardedTick(&timerA, fail("y"));  // another message
  guardedTick(&timerA, fail("x"));
  EXPECT_EQ(shown.size(), 4u);
  guardedTick(&timerA, [] {});
  guardedTick(&timerA, fail("x"));
  EXPECT_EQ(shown.size(), 5u);
  guardedTick(&timerA, fail("x"));
  guardedTick(&timerB, fail("x"));
  EXPECT_EQ(shown.size(), 5u);
  forgetRepeatedErrors();
  guardedTick(&timerA, fail("x"));
  guardedTick(&timerB, fail("x"));
  EXPECT_EQ(shown.size(), 7u);
}

TEST_F(ErrorReport, GuardEndsTheHandlerAtTheThrowKeepingWhatWasDone) {
  int done = 0;
  guarded([&] {
    ++done;
    throw std::runtime_error("Floating point overflow");
    ++done;
  });
  EXPECT_EQ(done, 1);
  EXPECT_EQ(shown, std::vector<QString>{QStringLiteral("Floating point overflow.")});
  guarded([] { throw 42; });
  EXPECT_EQ(shown.back(), QStringLiteral("Unknown error."));
}

// Runs `check` on the modal window once it is up, then closes it with `key`.
void whenModal(std::function<void(QWidget*)> check, Qt::Key key) {
  QTimer::singleShot(0, [check, key] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    check(modal);
    // Let timers tick while it is up.
    QTimer::singleShot(120, [modal, key] { QTest::keyClick(modal, key); });
  });
}

TEST(MessageDialog, ModalCentredTitledPlainOneDefaultOkClosedByEnterOrEsc) {
  setAppTitle(QStringLiteral("Kalorix"));
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen->availableGeometry();
  const QString longText = QString(QStringLiteral("<b>слово</b> ")).repeated(80);
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
    int ticks = 0;
    QTimer counter;
    QObject::connect(&counter, &QTimer::timeout, &counter, [&ticks] { ++ticks; });
    counter.start(10);
    bool checked = false;
    whenModal(
        [&](QWidget* w) {
          checked = true;
          EXPECT_EQ(w->windowTitle(), QStringLiteral("Kalorix"));
          EXPECT_TRUE(w->isModal());
          EXPECT_EQ(qobject_cast<QMessageBox*>(w), nullptr);  // ours: no icon at all
          auto* label = w->findChild<QLabel*>(QStringLiteral("message"));
          ASSERT_NE(label, nullptr);
          EXPECT_EQ(label->text(), longText);
          EXPECT_EQ(label->textFormat(), Qt::PlainText);
          EXPECT_LE(label->width(), area.width() / 2);
          EXPECT_GT(label->height(), 2 * label->fontMetrics().height());  // wrapped
          const QList<QPushButton*> buttons = w->findChildren<QPushButton*>();
          ASSERT_EQ(buttons.size(), 1);
          EXPECT_EQ(buttons[0]->text(), QStringLiteral("OK"));
          EXPECT_TRUE(buttons[0]->isDefault());
          // Centred as far as the frame of the window system allows.
          const QPoint centre = w->geometry().center();
          const QSize frame = w->frameGeometry().size() - w->size();
          EXPECT_LE(std::abs(centre.x() - area.center().x()), 1 + frame.width());
          EXPECT_LE(std::abs(centre.y() - area.center().y()), 1 + frame.height());
        },
        key);
    showMessage(longText);
    EXPECT_TRUE(checked);
    EXPECT_GT(ticks, 3) << "timers go on while the dialog is up";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
}

TEST(MessageDialog, ShortTextIsNotWrapped) {
  bool checked = false;
  whenModal(
      [&](QWidget* w) {
        checked = true;
        auto* label = w->findChild<QLabel*>(QStringLiteral("message"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->height(), label->heightForWidth(label->width()));
        EXPECT_LE(label->height(), label->fontMetrics().height() + 1);
      },
      Qt::Key_Escape);
  showMessage(QStringLiteral("Файл конфигурации отсутствует"));
  EXPECT_TRUE(checked);
}

TEST(ErrorReportBox, StopIconTitlePeriodPlainTextOneOk) {
  setAppTitle(QStringLiteral("Kalorix"));
  bool checked = false;
  whenModal(
      [&](QWidget* w) {
        checked = true;
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Kalorix"));
        EXPECT_EQ(box->text(), QStringLiteral("<i>Floating point overflow</i>."));
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->standardButton(box->buttons()[0]), QMessageBox::Ok);
      },
      Qt::Key_Return);
  reportError(QStringLiteral("<i>Floating point overflow</i>"));
  EXPECT_TRUE(checked);
}

TEST(DesignFont, ElevenPixelSansSerif) {
  const QFont font = designFont();
  EXPECT_EQ(font.pixelSize(), 11);
  const QString family = QFontInfo(font).family();
  EXPECT_TRUE(family == QStringLiteral("MS Sans Serif") ||
              family == QStringLiteral("Liberation Sans") || family == QStringLiteral("Arial"))
      << family.toStdString() << ": install fonts-liberation2";
}

}  // namespace
