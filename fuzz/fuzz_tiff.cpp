// libFuzzer target: the TIFF reader, into both raster kinds.
#include <tiffio.h>

#include <cstring>

#include "FuzzSupport.h"
#include "imagefiles/TiffImage.h"

namespace {

// The size the first directory claims, read by libtiff over the input, so that
// pictures past fuzz::kMaxPixels can be skipped as the other targets do.
struct TInput {
  const std::uint8_t* Data;
  std::size_t Size, At;
};

extern "C" tmsize_t InputRead(thandle_t h, void* buffer, tmsize_t size) {
  auto* in = static_cast<TInput*>(h);
  const std::size_t n = std::min(std::size_t(size), in->Size - in->At);
  std::memcpy(buffer, in->Data + in->At, n);
  in->At += n;
  return tmsize_t(n);
}
extern "C" tmsize_t InputWrite(thandle_t, void*, tmsize_t) { return -1; }
extern "C" toff_t InputSeek(thandle_t h, toff_t offset, int whence) {
  auto* in = static_cast<TInput*>(h);
  std::uint64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? in->At + offset : in->Size + offset;
  in->At = std::size_t(std::min<std::uint64_t>(to, in->Size));
  return in->At;
}
extern "C" int InputClose(thandle_t) { return 0; }
extern "C" toff_t InputSize(thandle_t h) { return static_cast<TInput*>(h)->Size; }
extern "C" int InputMap(thandle_t, void**, toff_t*) { return 0; }
extern "C" void InputUnmap(thandle_t, void*, toff_t) {}

bool ClaimsTooMuch(const std::uint8_t* data, std::size_t size) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TInput in{data, size, 0};
  TIFF* tif = TIFFClientOpen("input", "r", &in, InputRead, InputWrite, InputSeek, InputClose, InputSize, InputMap,
                             InputUnmap);
  if (!tif) return false;
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFClose(tif);
  return fuzz::TooLarge(width, height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (ClaimsTooMuch(data, size)) return 0;
  fuzz::Load<TTIFFImage>(data, size);
  // The deep raster: every pixel read back, as Load does for the 8-bit one.
  TReadOnlyMemoryStream stream(data, size);
  TBitmap64 deep;
  try {
    ReadTiff(stream, deep);
  } catch (const Exception&) {
    return 0;
  }
  volatile std::uint64_t sum = 0;
  for (std::int64_t i = 0; i < deep.PixelCount(); ++i) sum = sum + deep.Bits()[i];
  return 0;
}
