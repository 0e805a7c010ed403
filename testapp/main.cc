#include <QApplication>

#include "testapp/form1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("rowprobe");
  tessaly::testapp::Form1 form;
  form.show();
  return QApplication::exec();
}
