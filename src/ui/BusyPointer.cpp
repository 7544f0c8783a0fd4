#include "ui/BusyPointer.h"

#include <QApplication>
#include <QCursor>
#include <future>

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

void TBusyPointer::Wait(const std::function<void()>& work) {
  std::future<void> done = std::async(std::launch::async, work);
  if (done.wait_until(FStart + BusyPointerDelay) == std::future_status::timeout) Show();
  done.get();
}
