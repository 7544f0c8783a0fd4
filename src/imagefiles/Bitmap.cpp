#include "imagefiles/Bitmap.h"

#include "platform/Exceptions.h"

const TGraphicClass TBitmap::Class = {"TBitmap", nullptr, [] { return std::unique_ptr<TGraphic>(new TBitmap); }};

void TBitmap::LoadFromStream(TStream&) {
  throw EInvalidGraphic("TBitmap is not implemented yet");
}
