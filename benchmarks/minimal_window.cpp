// The yardstick for start-up time: the least a Qt Widgets program does to map a window.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget w;
  w.setWindowTitle(QStringLiteral("Minimal"));
  w.resize(207, 117);
  w.show();
  return app.exec();
}
