#include "imagefiles/JpegImage.h"

#include "platform/Exceptions.h"

const TGraphicClass TJPEGImage::Class = {"TJPEGImage", nullptr, [] { return std::unique_ptr<TGraphic>(new TJPEGImage); }};

void TJPEGImage::LoadFromStream(TStream&) {
  throw EInvalidGraphic("TJPEGImage is not implemented yet");
}
