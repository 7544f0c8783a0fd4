#pragma once
// The 32-bit raster every map lives in: one contiguous block of pixels,
// row by row from the top, pixel (x, y) at index y * width + x.
#include <cstdint>
#include <cstdlib>
#include <memory>

// $AARRGGBB; in memory the bytes are blue, green, red, alpha.
using TColor32 = std::uint32_t;

constexpr TColor32 Color32(unsigned r, unsigned g, unsigned b, unsigned a = 255) {
  return (TColor32(a) << 24) | (TColor32(r) << 16) | (TColor32(g) << 8) | TColor32(b);
}
constexpr unsigned RedComponent(TColor32 c) { return (c >> 16) & 0xFF; }
constexpr unsigned GreenComponent(TColor32 c) { return (c >> 8) & 0xFF; }
constexpr unsigned BlueComponent(TColor32 c) { return c & 0xFF; }
constexpr unsigned AlphaComponent(TColor32 c) { return c >> 24; }

class TBitmap32 {
public:
  // One gate for every raster and every decoded picture: 16384 x 16384 pixels
  // (1 GiB). Checked before anything is allocated.
  static constexpr std::int64_t MaxSide = 16384;
  static constexpr std::int64_t MaxPixels = MaxSide * MaxSide;

  TBitmap32() = default;
  TBitmap32(int width, int height) { SetSize(width, height); }
  TBitmap32(const TBitmap32& other);
  TBitmap32& operator=(const TBitmap32& other);
  TBitmap32(TBitmap32&& other) noexcept { Swap(other); }
  TBitmap32& operator=(TBitmap32&& other) noexcept {
    if (this != &other) {
      TBitmap32 tmp;
      tmp.Swap(other);
      Swap(tmp);
    }
    return *this;
  }

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  std::int64_t PixelCount() const { return std::int64_t(FWidth) * FHeight; }
  bool Empty() const { return FWidth == 0 || FHeight == 0; }

  // Negative sizes count as 0. The same size changes nothing; a new size gives
  // new pixel memory with every byte 0; pages no pixel is written to cost
  // nothing. Throws EPictureTooLarge (an EOutOfMemory) past the gate,
  // EOutOfMemory when the allocation fails, and then leaves the raster as it was.
  void SetSize(int width, int height);

  // Fills every pixel; does nothing when the raster is empty.
  void Clear(TColor32 color);

  TColor32* Bits() { return FBits.get(); }
  const TColor32* Bits() const { return FBits.get(); }
  TColor32* ScanLine(int y) { return FBits.get() + std::int64_t(y) * FWidth; }
  const TColor32* ScanLine(int y) const { return FBits.get() + std::int64_t(y) * FWidth; }
  TColor32 Pixel(int x, int y) const { return FBits[std::int64_t(y) * FWidth + x]; }
  void SetPixel(int x, int y, TColor32 c) { FBits[std::int64_t(y) * FWidth + x] = c; }

  void Swap(TBitmap32& other) noexcept {
    std::swap(FWidth, other.FWidth);
    std::swap(FHeight, other.FHeight);
    FBits.swap(other.FBits);
  }

  // Throws EPictureTooLarge when width x height pixels would pass the gate.
  static void CheckSize(std::int64_t width, std::int64_t height);

private:
  struct FreeDeleter {
    void operator()(TColor32* p) const { std::free(p); }
  };
  int FWidth = 0;
  int FHeight = 0;
  std::unique_ptr<TColor32[], FreeDeleter> FBits;
};
