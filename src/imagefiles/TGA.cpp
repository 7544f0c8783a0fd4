#include "imagefiles/TGA.h"

#include "platform/Exceptions.h"

const TGraphicClass TTGAImage::Class = {"TTGAImage", &TBitmap::Class, [] { return std::unique_ptr<TGraphic>(new TTGAImage); }};

void TTGAImage::LoadFromStream(TStream&) {
  throw EInvalidGraphic("TTGAImage is not implemented yet");
}
