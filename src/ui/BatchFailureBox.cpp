#include "ui/BatchFailureBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "platform/Application.h"
#include "ui/DisplayStart.h"

namespace {

bool Headless(const QString& platform) { return platform == "offscreen" || platform == "minimal"; }

}  // namespace

std::unique_ptr<QMessageBox> MakeBatchFailureBox(const std::string& message) {
  auto box = std::make_unique<QMessageBox>();
  box->setWindowTitle(ApplicationTitle);
  box->setIcon(QMessageBox::NoIcon);
  box->setTextFormat(Qt::PlainText);
  box->setText(QString::fromStdString(message));
  QPushButton* ok = box->addButton(QMessageBox::Ok);
  box->setDefaultButton(ok);
  box->setEscapeButton(ok);
  return box;
}

void ShowBatchFailure(const std::string& message) {
  // The batch job has already written the message to standard error, so
  // without a display there is nothing more to do. A box on a headless
  // platform would wait for a click that never comes.
  QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.isEmpty()) {
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!wayland && qEnvironmentVariableIsEmpty("DISPLAY")) return;
    platform = wayland ? "wayland;xcb" : "xcb";
  } else if (Headless(QString::fromLocal8Bit(platform))) {
    return;
  }
  // A platform that cannot start falls through to offscreen, where no box is
  // shown; should even that fail, the job ends as it would have: code 1.
  qputenv("QT_QPA_PLATFORM", platform + ";offscreen");
  static int argc = 1;
  static char name[] = "quorvel";
  static char* argv[] = {name, nullptr};
  std::unique_ptr<QApplication> app = StartApplicationOrExit(argc, argv, nullptr, "offscreen");
  QApplication::setApplicationName(ApplicationTitle);
  if (Headless(QGuiApplication::platformName())) return;
  MakeBatchFailureBox(message)->exec();
}
