#include "ui/WindowMode.h"

#include <QApplication>

#include "platform/Application.h"
#include "ui/Unit1.h"

int RunWindowMode(int& argc, char** argv) {
  QApplication application(argc, argv);
  // The name only: a display name would be appended to every window title.
  QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
  TForm1 form;
  form.show();
  QApplication::exec();
  return 0;
}
