// libFuzzer target: the TGA reader.
#include "FuzzSupport.h"
#include "imagefiles/TGA.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Width and height sit as little-endian 16-bit fields at bytes 12 and 14; shorter inputs go
  // straight to loading.
  if (size >= 16 && fuzz::TooLarge(GetU16LE(data + 12), GetU16LE(data + 14))) return 0;
  fuzz::Load<TTGAImage>(data, size);
  return 0;
}
