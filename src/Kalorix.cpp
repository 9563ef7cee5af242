#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget w;
  w.setObjectName(QStringLiteral("Ttgp"));
  w.setWindowTitle(QStringLiteral("Kalorix"));
  w.show();
  return app.exec();
}
