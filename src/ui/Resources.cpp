/*
 * Registers the bundled Qt resources once per process, then builds the application icon from every
 * path in IconResources.
 */
#include "ui/Resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void InitResourcesOnce() { Q_INIT_RESOURCE(resources); }

void InitializeResources() {
  // The static's initializer runs only on the first call, even with threads racing, so later calls
  // skip registration.
  static const bool done = (InitResourcesOnce(), true);
  (void)done;
}

QIcon ApplicationIcon() {
  InitializeResources();
  QIcon icon;
  for (const char* path : IconResources) icon.addFile(QString::fromLatin1(path));
  return icon;
}
