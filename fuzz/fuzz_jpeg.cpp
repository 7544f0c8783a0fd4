// libFuzzer target: the JPEG reader.
#include "FuzzSupport.h"
#include "imagefiles/JpegImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Any frame header (SOF0..SOF15 but DHT, JPG and DAC) that claims a large picture.
  for (std::size_t i = 0; i + 9 <= size; ++i) {
    if (data[i] != 0xFF) continue;
    std::uint8_t m = data[i + 1];
    if (m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC) continue;
    if (fuzz::TooLarge(GetU16BE(data + i + 7), GetU16BE(data + i + 5))) return 0;
  }
  fuzz::Load<TJPEGImage>(data, size);
  return 0;
}
