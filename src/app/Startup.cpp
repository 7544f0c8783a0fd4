/*
 * Does the one-time start-up work: the format registry is filled first, then the arithmetic path
 * is chosen.
 */
#include "app/Startup.h"

#include "imagefiles/PictureFormats.h"
#include "normalmath/NormalMaps.h"

void InitializeUnits() {
  FileFormats();
  InitializeArithmeticPath();
}
