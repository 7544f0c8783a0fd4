#pragma once
// The deep raster: 16 bits a channel, 8 bytes a pixel, laid out as the 32-bit
// raster is (row by row from the top, pixel (x, y) at index y * width + x), so
// that a 16-bit bake keeps its precision from the file to the result.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Bitmap32.h"

// $AAAARRRRGGGGBBBB; in memory the words are blue, green, red, alpha.
using TColor64 = std::uint64_t;

constexpr TColor64 Color64(unsigned r, unsigned g, unsigned b, unsigned a = 65535) {
  return (TColor64(a) << 48) | (TColor64(r) << 32) | (TColor64(g) << 16) | TColor64(b);
}
constexpr unsigned RedComponent64(TColor64 c) { return unsigned(c >> 32) & 0xFFFF; }
constexpr unsigned GreenComponent64(TColor64 c) { return unsigned(c >> 16) & 0xFFFF; }
constexpr unsigned BlueComponent64(TColor64 c) { return unsigned(c) & 0xFFFF; }
constexpr unsigned AlphaComponent64(TColor64 c) { return unsigned(c >> 48); }

// An 8-bit channel widened: 255 maps to 65535 and 127 to 32639, exactly.
constexpr unsigned Widen8(unsigned v) { return v * 257; }
// The nearest 8-bit value of a 16-bit channel, v / 257. 257 is odd, so v / 257
// is never halfway between two integers and no tie arises. A widened channel
// narrows back to itself.
constexpr unsigned Narrow16(unsigned v) { return v / 257 + (v % 257 > 128 ? 1 : 0); }
constexpr TColor64 Widen32(TColor32 c) {
  return Color64(Widen8(RedComponent(c)), Widen8(GreenComponent(c)), Widen8(BlueComponent(c)),
                 Widen8(AlphaComponent(c)));
}
constexpr TColor32 Narrow64(TColor64 c) {
  return Color32(Narrow16(RedComponent64(c)), Narrow16(GreenComponent64(c)), Narrow16(BlueComponent64(c)),
                 Narrow16(AlphaComponent64(c)));
}

class TBitmap64 {
public:
  TBitmap64() = default;
  TBitmap64(int width, int height) { SetSize(width, height); }
  TBitmap64(const TBitmap64& other);
  TBitmap64& operator=(const TBitmap64& other);
  TBitmap64(TBitmap64&& other) noexcept { Swap(other); }
  TBitmap64& operator=(TBitmap64&& other) noexcept {
    if (this != &other) {
      TBitmap64 tmp;
      tmp.Swap(other);
      Swap(tmp);
    }
    return *this;
  }

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  std::int64_t PixelCount() const { return std::int64_t(FWidth) * FHeight; }
  bool Empty() const { return FWidth == 0 || FHeight == 0; }

  // As TBitmap32::SetSize, behind the same pixel gate.
  void SetSize(int width, int height);
  void Clear(TColor64 color);

  TColor64* Bits() { return FBits.get(); }
  const TColor64* Bits() const { return FBits.get(); }
  TColor64* ScanLine(int y) { return FBits.get() + std::int64_t(y) * FWidth; }
  const TColor64* ScanLine(int y) const { return FBits.get() + std::int64_t(y) * FWidth; }
  TColor64 Pixel(int x, int y) const { return FBits[std::int64_t(y) * FWidth + x]; }
  void SetPixel(int x, int y, TColor64 c) { FBits[std::int64_t(y) * FWidth + x] = c; }

  void Swap(TBitmap64& other) noexcept {
    std::swap(FWidth, other.FWidth);
    std::swap(FHeight, other.FHeight);
    FBits.swap(other.FBits);
  }

private:
  struct FreeDeleter {
    void operator()(TColor64* p) const { std::free(p); }
  };
  int FWidth = 0;
  int FHeight = 0;
  std::unique_ptr<TColor64[], FreeDeleter> FBits;
};

// Every channel widened by 257 (alpha too), into a raster of the same size.
void WidenBitmap(const TBitmap32& from, TBitmap64& to);
// Every channel narrowed to its nearest 8-bit value (ties to even).
void NarrowBitmap(const TBitmap64& from, TBitmap32& to);

// The raster's alpha, one value a pixel.
std::vector<std::uint16_t> AlphaPlane(const TBitmap64& raster);
// Sets each pixel's alpha from the plane (one value a pixel), or to 65535
// where the plane is empty; the colour channels stay.
void SetAlphaPlane(TBitmap64& raster, const std::vector<std::uint16_t>& plane);
