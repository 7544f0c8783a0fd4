// libFuzzer target: the PNG reader.
#include "FuzzSupport.h"
#include "imagefiles/png/PngImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // IHDR's width and height, when the file is long enough to hold them.
  if (size >= 24) {
    std::int64_t w = GetU32BE(data + 16);
    std::int64_t h = GetU32BE(data + 20);
    if (fuzz::TooLarge(w, h)) return 0;
  }
  fuzz::Load<TPNGObject>(data, size);
  // Icons decode their PNG images keeping the transparency as alpha.
  fuzz::Load<TPNGObject>(data, size, [](TPNGObject& png) { png.KeepAlpha = true; });
  // Deep maps keep 16 bits a sample, in a raster of their own.
  TReadOnlyMemoryStream stream(data, size);
  TBitmap64 deep;
  try {
    TPNGObject::LoadDeep(stream, deep, true);
  } catch (const Exception&) {
    return 0;
  }
  volatile std::uint64_t sum = 0;
  for (std::int64_t i = 0; i < deep.PixelCount(); ++i) sum = sum + deep.Bits()[i];
  return 0;
}
