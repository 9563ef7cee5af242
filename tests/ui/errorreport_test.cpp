#include "ui/errorreport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <stdexcept>
#include <vector>

#include "ui/guard.h"
#include "ui/modal_helpers.h"
#include "ui/title.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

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
      {"Не удалось записать /x/cfg.ini", "Не удалось записать /x/cfg.ini."},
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

}  // namespace
