/*
 * Runs the test window as a program. Help and version requests end it early with status 0, the
 * first one found winning; otherwise the event loop's result is the exit status.
 */
#include <QApplication>
#include <cstring>
#include <iostream>

#include "manual/rowprobe_help.h"
#include "tessaly_version.h"
#include "testapp/form1.h"

int main(int argc, char** argv) {
  // Answered before the toolkit starts, so that they work without a display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << tessaly::manual::kRowprobeHelp;
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "rowprobe " << tessaly::kTessalyVersion << "\n";
      return 0;
    }
  }
  QApplication app(argc, argv);
  // The default fatal error box uses this name as its title.
  QApplication::setApplicationName("rowprobe");
  tessaly::testapp::Form1 form;
  form.show();
  return QApplication::exec();
}
