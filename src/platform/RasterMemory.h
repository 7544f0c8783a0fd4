#pragma once
// The pixel memory of every raster: zeroed, in huge pages where it is large
// (see TBitmap32::SetSize), freed with std::free. Null when it cannot be had.
#include <cstddef>

void* AllocateRasterZeroed(std::size_t bytes);
