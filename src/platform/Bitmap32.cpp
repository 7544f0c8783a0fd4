#include "platform/Bitmap32.h"

#include <algorithm>
#include <cstring>

#include <sys/mman.h>

#include "platform/Exceptions.h"
#include "platform/RasterMemory.h"

void TBitmap32::CheckSize(std::int64_t width, std::int64_t height) {
  if (width < 0 || height < 0 || width > MaxPixels || height > MaxPixels ||
      width * height > MaxPixels)
    throw EPictureTooLarge(width, height, MaxSide);
}

TBitmap32::TBitmap32(const TBitmap32& other) {
  *this = other;
}

TBitmap32& TBitmap32::operator=(const TBitmap32& other) {
  if (this == &other) return *this;
  TBitmap32 copy;
  copy.SetSize(other.FWidth, other.FHeight);
  if (!other.Empty())
    std::memcpy(copy.FBits.get(), other.FBits.get(), std::size_t(other.PixelCount()) * sizeof(TColor32));
  Swap(copy);
  return *this;
}

namespace {

// A map-sized block in 4 KiB pages costs one page fault per page on first touch,
// which adds a third of a second to every 4096 x 4096 raster on a virtual
// machine. In 2 MiB pages it is a few dozen faults. calloc hands a block this
// large over as fresh zeroed pages without writing them, so the pages that no
// pixel is ever written to cost no memory; the advice covers the whole 2 MiB
// pages inside the block.
constexpr std::size_t kHugePage = std::size_t(2) << 20;

}  // namespace

void* AllocateRasterZeroed(std::size_t bytes) {
  void* p = std::calloc(bytes, 1);
  if (p && bytes >= 4 * kHugePage) {
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (start + kHugePage - 1) / kHugePage * kHugePage;
    const std::uintptr_t last = (start + bytes) / kHugePage * kHugePage;
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  return p;
}

void TBitmap32::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == FWidth && height == FHeight) return;
  CheckSize(width, height);
  std::int64_t count = std::int64_t(width) * height;
  TColor32* bits = nullptr;
  if (count > 0) {
    bits = static_cast<TColor32*>(AllocateRasterZeroed(std::size_t(count) * sizeof(TColor32)));
    if (!bits) throw EOutOfMemory();
  }
  FBits.reset(bits);
  FWidth = width;
  FHeight = height;
}

void TBitmap32::Clear(TColor32 color) {
  if (Empty()) return;
  std::fill_n(FBits.get(), PixelCount(), color);
}
