#include "app/Startup.h"

#include "imagefiles/PictureFormats.h"

void InitializeUnits() {
  FileFormats();
}
