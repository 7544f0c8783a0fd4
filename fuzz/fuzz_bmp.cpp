// libFuzzer target: the BMP reader.
#include "FuzzSupport.h"
#include "imagefiles/Bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 26) {
    // The size field after the 14-byte file header picks the layout: 12 means 16-bit width and
    // height, anything else signed 32-bit ones.
    std::uint32_t headerSize = data[14] | data[15] << 8 | data[16] << 16 | std::uint32_t(data[17]) << 24;
    std::int64_t w, h;
    if (headerSize == 12) {
      w = GetU16LE(data + 18);
      h = GetU16LE(data + 20);
    } else {
      w = std::int32_t(data[18] | data[19] << 8 | data[20] << 16 | std::uint32_t(data[21]) << 24);
      h = std::int32_t(data[22] | data[23] << 8 | data[24] << 16 | std::uint32_t(data[25]) << 24);
      // A negative height marks top-down rows; only its magnitude counts toward the pixel cap.
      if (h < 0) h = -h;
    }
    if (fuzz::TooLarge(w, h)) return 0;
  }
  fuzz::Load<TBitmap>(data, size);
  return 0;
}
