// One QApplication for every widget test of the process, on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/design.h"
#include "ui/title.h"

int main(int argc, char** argv) {
  // Also when the tests are only listed at build time, where no display is set.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  setAppTitle(QStringLiteral("Kalorix"));
  QApplication::setFont(designFont());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
