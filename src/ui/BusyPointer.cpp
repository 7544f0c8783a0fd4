#include "ui/BusyPointer.h"

#include <QApplication>
#include <QCursor>

TBusyPointer::TBusyPointer() : FStart(std::chrono::steady_clock::now()) {}

TBusyPointer::~TBusyPointer() {
  if (FShown) QApplication::restoreOverrideCursor();
}

void TBusyPointer::Show() {
  if (FShown) return;
  FShown = true;
  // The platform sends the change at once (X11 flushes it), so it shows while
  // the GUI thread works on.
  QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void TBusyPointer::Step() {
  if (std::chrono::steady_clock::now() - FStart >= BusyPointerDelay) Show();
}
