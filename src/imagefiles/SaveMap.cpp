#include "imagefiles/PictureFormats.h"
#include "platform/Exceptions.h"

void SaveMapToFile(const TBitmap32&, const std::string& fileName) {
  throw EFCreateError("Cannot create file " + fileName);
}
