/*
 * Manages the deep raster's pixel memory and converts between it and the 32-bit raster. Sizing
 * goes through TBitmap32's pixel gate and AllocateRasterZeroed, so both rasters share one size
 * limit and zeroed allocation. WidenBitmap and NarrowBitmap resize the target first, then map
 * every pixel through Widen32 or Narrow64. AlphaPlane and SetAlphaPlane move the top 16 bits of
 * each pixel out to a plane and back without touching the colour channels.
 */
#include "platform/Bitmap64.h"

#include <algorithm>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/RasterMemory.h"

TBitmap64::TBitmap64(const TBitmap64& other) {
  *this = other;
}

TBitmap64& TBitmap64::operator=(const TBitmap64& other) {
  if (this == &other) return *this;
  // Built in a separate raster and swapped in, so a failing SetSize leaves this raster as it was.
  TBitmap64 copy;
  copy.SetSize(other.FWidth, other.FHeight);
  if (!other.Empty())
    std::memcpy(copy.FBits.get(), other.FBits.get(), std::size_t(other.PixelCount()) * sizeof(TColor64));
  Swap(copy);
  return *this;
}

void TBitmap64::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // An unchanged size keeps the existing pixels rather than zeroing them.
  if (width == FWidth && height == FHeight) return;
  TBitmap32::CheckSize(width, height);
  const std::int64_t count = std::int64_t(width) * height;
  TColor64* bits = nullptr;
  if (count > 0) {
    bits = static_cast<TColor64*>(AllocateRasterZeroed(std::size_t(count) * sizeof(TColor64)));
    if (!bits) throw EOutOfMemory();
  }
  FBits.reset(bits);
  FWidth = width;
  FHeight = height;
}

void TBitmap64::Clear(TColor64 color) {
  if (Empty()) return;
  std::fill_n(FBits.get(), PixelCount(), color);
}

void WidenBitmap(const TBitmap32& from, TBitmap64& to) {
  to.SetSize(from.Width(), from.Height());
  std::transform(from.Bits(), from.Bits() + from.PixelCount(), to.Bits(), Widen32);
}

void NarrowBitmap(const TBitmap64& from, TBitmap32& to) {
  to.SetSize(from.Width(), from.Height());
  std::transform(from.Bits(), from.Bits() + from.PixelCount(), to.Bits(), Narrow64);
}

namespace {
constexpr int kAlphaShift = 48;
// The low 48 bits, red, green and blue, which SetAlphaPlane keeps while it replaces alpha.
constexpr TColor64 kColour = (TColor64(1) << kAlphaShift) - 1;
}  // namespace

std::vector<std::uint16_t> AlphaPlane(const TBitmap64& raster) {
  std::vector<std::uint16_t> plane(std::size_t(raster.PixelCount()));
  for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = std::uint16_t(raster.Bits()[i] >> kAlphaShift);
  return plane;
}

void SetAlphaPlane(TBitmap64& raster, const std::vector<std::uint16_t>& plane) {
  TColor64* r = raster.Bits();
  for (std::int64_t i = 0; i < raster.PixelCount(); ++i) {
    const TColor64 alpha = plane.empty() ? 0xFFFF : plane[std::size_t(i)];
    r[i] = (r[i] & kColour) | alpha << kAlphaShift;
  }
}
