// The captions of an instrument started with its own settings file, and of one without.
#include <QMessageBox>

#include "app/startup.h"
#include "ui/modal_helpers.h"
#include "ui/support/caption.h"
#include "ui/ui_fixture.h"
#include "ui/windows/calibrationwindow.h"
#include "ui/windows/sensorswindow.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

class Captions : public UiFixture {
 protected:
  void TearDown() override {
    UiFixture::TearDown();
    setUpApplication(QStringLiteral("Kalorix"));
  }
  // The caption of the modal box that `open` brings up, closed again with Enter.
  static QString modalCaption(const std::function<void()>& open) {
    QString caption;
    whenModal([&](QWidget* w) { caption = w->windowTitle(); }, Qt::Key_Return);
    open();
    return caption;
  }
};

TEST_F(Captions, EveryCaptionEndsInTheInstrumentsNameOnlyWithItsOwnFile) {
  const struct {
    const char* config;
    const char* suffix;
  } cases[] = {{"", ""}, {"/home/lab/oven.ini", " (oven)"}, {"/lab/mill/cfg.ini", " (mill)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    setUpApplication(QStringLiteral("Kalorix"), c.config);
    // No poll ticks: a faulting one would bring up a box of its own.
    writeCfg(replaceKey(kFullCfg, "zader", "0"));
    start();
    const QString suffix = QString::fromUtf8(c.suffix);
    EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix") + suffix);
    EXPECT_EQ(ustan->windowTitle(), QStringLiteral("Настройка") + suffix);
    EXPECT_EQ(graf->windowTitle(), QStringLiteral("Графики") + suffix);
    EXPECT_EQ(drjoy->windowTitle(), QStringLiteral("Error") + suffix);
    EXPECT_EQ(abaut->windowTitle(), QStringLiteral("О програме") + suffix);
    EXPECT_EQ(set->windows().calibration->windowTitle(), QStringLiteral("Калибровка") + suffix);
    EXPECT_EQ(set->windows().sensors->windowTitle(), QStringLiteral("Датчики и тревоги") + suffix);
    // The name stands before what the instrument is doing.
    tgp->caption().setRecording(true);
    tgp->caption().setSilenced(true);
    EXPECT_EQ(tgp->windowTitle(),
              QStringLiteral("Kalorix") + suffix + QStringLiteral(" — запись, без звука"));
    // The real boxes, not the fixture's stand-ins.
    setMessageHandler({});
    setErrorReportHandler({});
    EXPECT_EQ(modalCaption([] { showMessage(QStringLiteral("x")); }),
              QStringLiteral("Kalorix") + suffix);
    EXPECT_EQ(modalCaption([] { reportError(QStringLiteral("x")); }),
              QStringLiteral("Kalorix") + suffix);
    stop();
  }
}

}  // namespace
