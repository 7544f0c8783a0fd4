#pragma once
// Device-independent bitmaps as icons and metafiles embed them: an info
// header, optional colour masks and colour table, then the pixel rows.
#include <cstddef>
#include <cstdint>

#include "platform/Bitmap32.h"

struct TDibHeader {
  std::int64_t Width = 0;
  std::int64_t Height = 0;  // as stored: negative means rows from the top down
  int BitCount = 0;
  std::uint32_t Compression = 0;
  std::uint32_t Masks[3] = {0, 0, 0};  // red, green, blue at 16 and 32 bits
  const std::uint8_t* Palette = nullptr;
  std::size_t PaletteEntries = 0;
  std::size_t PaletteEntrySize = 4;
  std::size_t InfoSize = 0;  // header, masks and colour table together
};

// Reads and checks the header of a DIB held in data[0, size). False when the
// header is cut short or describes something these readers don't decode
// (run-length and embedded JPEG/PNG compression among them).
bool ReadDibHeader(const std::uint8_t* data, std::size_t size, TDibHeader& header);

// Bytes per stored row: rows are padded to a multiple of four bytes.
std::int64_t DibRowBytes(std::int64_t width, int bitCount);

// Decodes the first `rows` rows of the picture (counted in storage order) from
// bits[0, bitsSize) into out, which takes width x rows pixels, top row first.
// Alpha is the fourth byte at 32 bits without masks and 255 otherwise. False
// when the pixel data is shorter than the rows need; out is then untouched.
// Throws EOutOfMemory past the raster size gate.
bool DecodeDibRows(const TDibHeader& header, const std::uint8_t* bits, std::size_t bitsSize,
                   std::int64_t rows, TBitmap32& out);

// The 1-bit transparency mask that follows an icon's colour rows: true where
// the pixel is see-through. out gets width x rows entries, top row first.
bool DecodeMaskRows(std::int64_t width, std::int64_t rows, bool topDown, const std::uint8_t* bits,
                    std::size_t bitsSize, std::uint8_t* out);
