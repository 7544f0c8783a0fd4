#include "ui/Resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void InitResourcesOnce() { Q_INIT_RESOURCE(resources); }

void InitializeResources() {
  static const bool done = (InitResourcesOnce(), true);
  (void)done;
}
