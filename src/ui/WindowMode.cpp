#include "ui/WindowMode.h"

#include <QApplication>
#include <cstdio>

#include "platform/Application.h"
#include "ui/DisplayStart.h"
#include "ui/Resources.h"
#include "ui/Unit1.h"

namespace {

// One line that says why, then what works without a display.
void NoWindow(const std::string& reason) {
  std::fprintf(stderr,
               "quorvel: no display to open the window on (%s)\n"
               "Batch jobs need none:\n"
               "  quorvel map1 map2 result [/d]       combine without repair\n"
               "  quorvel cutoff map1 map2 result     repair both maps (cutoff in degrees), then combine\n",
               reason.c_str());
}

}  // namespace

int RunWindowMode(int& argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && NamedDisplay().empty()) {
    NoWindow("neither DISPLAY nor WAYLAND_DISPLAY is set");
    return 1;
  }
  std::unique_ptr<QApplication> application = StartApplicationOrExit(argc, argv, NoWindow);
  // The name only: a display name would be appended to every window title.
  QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
  // Boxes and dialogs too, and the desktop entry's name for the icon theme.
  QApplication::setWindowIcon(ApplicationIcon());
  QGuiApplication::setDesktopFileName(QStringLiteral("quorvel"));
  TForm1 form;
  form.show();
  QApplication::exec();
  return 0;
}
