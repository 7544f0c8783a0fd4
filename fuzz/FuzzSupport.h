#pragma once
// Shared by the libFuzzer targets: load one input with a picture class and
// let only the class's own failures pass.
#include <cstddef>
#include <cstdint>

#include "imagefiles/ByteOrder.h"
#include "platform/Bitmap32.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace fuzz {

// Inputs whose header claims more pixels than this are skipped: decoding a
// few bytes into a huge raster tests nothing new and only slows the search.
constexpr std::int64_t kMaxPixels = std::int64_t(4) << 20;

inline bool TooLarge(std::int64_t width, std::int64_t height) {
  return width < 0 || height < 0 || width > kMaxPixels || height > kMaxPixels || width * height > kMaxPixels;
}


template <typename Picture, typename Setup = void (*)(Picture&)>
void Load(const std::uint8_t* data, std::size_t size, Setup setup = [](Picture&) {}) {
  Picture picture;
  setup(picture);
  TReadOnlyMemoryStream stream(data, size);
  try {
    picture.LoadFromStream(stream);
  } catch (const Exception&) {
    return;  // a refused file is fine; crashes and sanitizer reports are not
  }
  // Touch every pixel so that the sanitizers see any row left unwritten.
  const TBitmap32& image = picture.Image();
  volatile std::uint32_t sum = 0;
  for (std::int64_t i = 0; i < image.PixelCount(); ++i) sum = sum + image.Bits()[i];
}

}  // namespace fuzz
