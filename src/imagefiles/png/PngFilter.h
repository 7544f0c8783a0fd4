#pragma once
// The PNG writer's row filter: Sub over 8-bit R, G, B, from 32-bit pixels.
#include <cstdint>

#include "platform/Bitmap32.h"

// Writes the Sub differences of n pixels, R, G, B each, to out (3n bytes),
// the first against `left` (0 at a row's start); returns the last pixel.
// The vector form may write up to 4 bytes past the 3n.
constexpr std::size_t kFilterSlack = 4;
TColor32 FilterSubRgb(const TColor32* pixels, std::uint32_t n, TColor32 left, std::uint8_t* out);
TColor32 FilterSubRgbPortable(const TColor32* pixels, std::uint32_t n, TColor32 left, std::uint8_t* out);
TColor32 FilterSubRgbAvx2(const TColor32* pixels, std::uint32_t n, TColor32 left, std::uint8_t* out);
// The same over R, G, B and A (4n bytes), for RGBA rows.
TColor32 FilterSubRgba(const TColor32* pixels, std::uint32_t n, TColor32 left, std::uint8_t* out);
