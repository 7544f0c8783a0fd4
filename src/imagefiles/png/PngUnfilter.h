#pragma once
// The PNG reader's row work: reversing a row's filter, and turning 8-bit RGB
// and RGBA samples into pixels. A form for each processor level; the plain
// ones are the definition the others are tested against.
#include <cstddef>
#include <cstdint>

#include "platform/Bitmap32.h"

// Bytes past the end of `out` and `prev` that the vector forms may read or
// overwrite, and past the end of the samples that the conversions may read.
constexpr std::size_t kUnfilterSlack = 16;

// Reverses filter type `filter` of a row of n bytes, bpp bytes a pixel (1, 2,
// 3, 4, 6 or 8): out from the filtered bytes `in` and the unfiltered row
// above, `prev`. out and prev are each preceded by bpp zero bytes, the left
// neighbours of the first pixel. False for an unknown filter type.
bool UnfilterRow(int filter, int bpp, const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out,
                 std::size_t n);
bool UnfilterRowPortable(int filter, int bpp, const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out,
                         std::size_t n);
bool UnfilterRowSse2(int filter, int bpp, const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out,
                     std::size_t n);
bool UnfilterRowAvx2(int filter, int bpp, const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out,
                     std::size_t n);

// Paeth (filter 4) on two rows of n bytes, the second below the first: out0
// from in0 and prev, out1 from in1 and out0, as UnfilterRow twice gives them.
// The vector forms take both rows' pixels in one register.
void UnfilterPaethPair(int bpp, const std::uint8_t* in0, const std::uint8_t* in1, const std::uint8_t* prev,
                       std::uint8_t* out0, std::uint8_t* out1, std::size_t n);
void UnfilterPaethPairSse2(int bpp, const std::uint8_t* in0, const std::uint8_t* in1, const std::uint8_t* prev,
                           std::uint8_t* out0, std::uint8_t* out1, std::size_t n);
void UnfilterPaethPairAvx2(int bpp, const std::uint8_t* in0, const std::uint8_t* in1, const std::uint8_t* prev,
                           std::uint8_t* out0, std::uint8_t* out1, std::size_t n);

// Whether UnfilterRow, UnfilterPaethPair and SamplesToPixels may take their
// vector forms; on unless the benchmark turns it off to time the reader's
// plain row work.
void AllowPngVectorRows(bool allow);

// Opaque pixels of n samples of 3 (R, G, B) or 4 (R, G, B, alpha left out)
// bytes each.
void SamplesToPixels(int step, const std::uint8_t* s, TColor32* d, std::uint32_t n);
void SamplesToPixelsPortable(int step, const std::uint8_t* s, TColor32* d, std::uint32_t n);
void SamplesToPixelsSse2(int step, const std::uint8_t* s, TColor32* d, std::uint32_t n);
void SamplesToPixelsAvx2(int step, const std::uint8_t* s, TColor32* d, std::uint32_t n);
