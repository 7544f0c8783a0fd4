#include "ui/WindowMode.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>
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

void OpenMapsWhenShown(TForm1& form, const std::vector<std::string>& maps) {
  if (maps.empty()) return;
  QStringList files;
  for (const std::string& name : maps) files << QString::fromStdString(name);
  QTimer::singleShot(0, &form, [&form, files] { form.OpenMaps(files); });
}

int RunWindowMode(int& argc, char** argv, const std::vector<std::string>& maps,
                  const TCombineSettings& settings) {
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
  form.SetCombineSettings(settings);
  form.show();
  OpenMapsWhenShown(form, maps);
  QApplication::exec();
  return 0;
}
