#include "app/Startup.h"

#include "imagefiles/PictureFormats.h"
#include "normalmath/VectorGeometry.h"

void InitializeUnits() {
  FileFormats();
  InitializeVectorGeometry();
}
