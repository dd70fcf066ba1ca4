// tessor-qt-desk: a small agent desk on Qt Widgets. The main window holds
// the control; this file only makes the application.
//
//   tessor-qt-desk [SERVER PORT]
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>

#include "DeskWindow.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  CDeskWindow desk;
  if (!desk.Start()) return 1;
  if (argc == 3) {
    desk.findChild<QLineEdit*>("server")->setText(QString::fromLocal8Bit(argv[1]));
    desk.findChild<QLineEdit*>("port")->setText(QString::fromLocal8Bit(argv[2]));
  }
  desk.show();
  return app.exec();
}
