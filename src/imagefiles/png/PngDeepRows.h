#pragma once
// The PNG codec's 16-bit rows for deep rasters: reading samples whole, the
// gamma rule at 16 bits, and the writer's Sub filter over 16-bit channels.
#include <cstdint>

#include "platform/Bitmap64.h"

// n pixels of a 16-bit row (colour type 0, 2, 4 or 6; samples big-endian) as
// deep pixels; gamma, when not null, maps each colour sample. Alpha is 65535
// unless keepAlpha: then the alpha sample, or 0 where the raw samples equal
// key (the tRNS colour, 2 or 6 bytes) when key is not null.
void Png16RowToDeep(const std::uint8_t* s, TColor64* d, std::uint32_t n, int colorType, const std::uint16_t* gamma,
                    bool keepAlpha, const std::uint8_t* key);

// The 65536 entries of the gamma rule at 16 bits:
// RoundHalfEven(65535 * (v / 65535)^(100000 / (2.2 * gamma))), as at 8 bits.
void BuildGamma16(std::uint32_t gamma, std::uint16_t* table);

// Writes the Sub differences of n pixels as big-endian 16-bit R, G, B (and A
// when alpha) to out, 6 (or 8) bytes a pixel, the first against `left` (0 at
// a row's start); returns the last pixel.
TColor64 FilterSub16(const TColor64* pixels, std::uint32_t n, TColor64 left, bool alpha, std::uint8_t* out);
