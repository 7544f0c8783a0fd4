#include "ui/BatchFailureBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdlib>

#include "platform/Application.h"
#include "ui/WindowMode.h"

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
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!wayland && qEnvironmentVariableIsEmpty("DISPLAY")) return;
    // A display named but unreachable falls through to offscreen instead of aborting.
    qputenv("QT_QPA_PLATFORM", wayland ? "wayland;xcb;offscreen" : "xcb;offscreen");
  } else if (Headless(qEnvironmentVariable("QT_QPA_PLATFORM"))) {
    return;
  }
  static int argc = 1;
  static char name[] = "quorvel";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QApplication::setApplicationName(ApplicationTitle);
  if (Headless(QGuiApplication::platformName())) return;
  MakeBatchFailureBox(message)->exec();
}
