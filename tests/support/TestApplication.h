#pragma once
// The one application object that widget tests need, made on first use. ctest
// runs the tests with QT_QPA_PLATFORM=offscreen, so no display is needed.
#include <QApplication>

inline void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "test_ui";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}
