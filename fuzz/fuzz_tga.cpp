// libFuzzer target: the TGA reader.
#include "FuzzSupport.h"
#include "imagefiles/TGA.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 16 && fuzz::TooLarge(fuzz::LittleEndian16(data + 12), fuzz::LittleEndian16(data + 14))) return 0;
  fuzz::Load<TTGAImage>(data, size);
  return 0;
}
