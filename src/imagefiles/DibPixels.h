#pragma once
// Device-independent bitmaps: the info header, colour masks, colour table and
// pixel rows that BMP files, icons and metafiles share. The BMP reader takes
// them from a stream, the others from bytes in memory; each keeps its own outer
// rules (file header and run-length data, AND mask, palette indices) and uses
// what is here for the rest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imagefiles/MaskChannel.h"
#include "platform/Bitmap32.h"

enum : std::uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3 };

constexpr std::uint32_t kDibCoreHeaderSize = 12;    // BITMAPCOREHEADER
constexpr std::uint32_t kDibInfoHeaderSize = 40;    // BITMAPINFOHEADER
constexpr std::uint32_t kDibLargestHeaderSize = 124;  // BITMAPV5HEADER
// The colour masks take bytes 40 to 51 whatever the header size says; a header
// shorter than that is followed by the rest of them.
constexpr std::uint32_t kDibMasksEnd = 52;

struct TDibHeader {
  std::uint32_t HeaderSize = 0;
  std::int64_t Width = 0;
  std::int64_t Height = 0;  // the number of rows; TopDown tells their order
  bool TopDown = false;
  unsigned Planes = 1;
  unsigned BitCount = 0;
  std::uint32_t Compression = BI_RGB;
  std::uint32_t ColorsUsed = 0;
  unsigned PaletteEntrySize = 4;
  std::uint32_t Masks[3] = {0, 0, 0};  // red, green, blue at 16 and 32 bits, once SetDibMasks has run
};

// The fields of the header at data[0, size): 12 bytes for a core header, the
// first 40 of any longer one. False when the size field is no header's (not 12
// and under 40) or the bytes end before those fields do; the caller checks that
// the rest of a longer header is there if it needs it.
bool ParseDibHeader(const std::uint8_t* data, std::size_t size, TDibHeader& header);

// How many of the mask bytes 40 to 51 lie past the end of the header.
std::uint32_t DibMaskBytesAfterHeader(const TDibHeader& header);
// Sets the masks: from bytes40 (bytes 40 to 51 counted from the header's
// start) with BI_BITFIELDS, otherwise 5-5-5 at 16 bits and 8-8-8 at 32.
void SetDibMasks(TDibHeader& header, const std::uint8_t* bytes40);

// Where the two kinds of reader differ in what they accept.
enum class TDibSource {
  // A BMP file: the planes field must be 1, a width or height of 0 is an empty
  // picture, and 4- and 8-bit run-length data is read bottom-up.
  BmpFile,
  // A DIB inside an icon or metafile: any planes field, no empty picture, no
  // run-length data.
  Embedded,
};
// Whether the header's size, depth and compression describe a picture that
// this kind of reader decodes.
bool DibSupported(const TDibHeader& header, TDibSource source);

// How many colour table entries the header announces.
std::uint64_t DibPaletteEntries(const TDibHeader& header);

// Bytes per stored row: rows are padded to a multiple of four bytes.
std::int64_t DibRowBytes(std::int64_t width, int bitCount);

// The colour table as colours. Indices past a short table read as black,
// never past the table.
struct TDibPalette {
  TColor32 Colors[256];
  TDibPalette();
  // The first count entries of entrySize bytes (blue, green, red[, unused]);
  // entries past 256 are ignored.
  void Set(const std::uint8_t* entries, std::size_t count, unsigned entrySize);
};

// Turns stored pixel rows into colours, at every depth. Alpha is the fourth
// byte at 32 bits without masks and 255 otherwise.
class TDibRowConverter {
public:
  // pixels: how many the picture has, which decides whether a 16-bit lookup
  // table pays for itself (the colours are the same either way).
  TDibRowConverter(const TDibHeader& header, const TDibPalette& palette, std::int64_t pixels);
  // Converts the first count pixels of the row at src.
  void Convert(const std::uint8_t* src, TColor32* dst, std::int64_t count) const;

private:
  TColor32 Masked(std::uint32_t pixel) const {
    return Color32(FRed.Value(pixel), FGreen.Value(pixel), FBlue.Value(pixel));
  }

  const TDibHeader& FHeader;
  const TDibPalette& FPalette;
  bool FPlain32;
  MaskChannel FRed, FGreen, FBlue;
  std::vector<TColor32> FLookup16;
};

// An embedded DIB in memory, checked against the bytes present: header, masks
// and colour table must all lie in data[0, size).
struct TDibInfo {
  TDibHeader Header;
  const std::uint8_t* Palette = nullptr;
  std::size_t PaletteEntries = 0;  // kept at up to 8 bits only
  std::size_t InfoSize = 0;  // header, masks and colour table together
};

// Reads and checks the header of a DIB held in data[0, size). False when the
// header is cut short or describes something these readers don't decode
// (run-length and embedded JPEG/PNG compression among them), or announces more
// than 256 colours at up to 8 bits or 65536 above.
bool ReadDibHeader(const std::uint8_t* data, std::size_t size, TDibInfo& info);

// Decodes the first `rows` rows of the picture (counted in storage order) from
// bits[0, bitsSize) into out, which takes width x rows pixels, top row first.
// False when the pixel data is shorter than the rows need; out is then
// untouched. Throws EPictureTooLarge past the raster size gate.
bool DecodeDibRows(const TDibInfo& info, const std::uint8_t* bits, std::size_t bitsSize, std::int64_t rows,
                   TBitmap32& out);

// Walks 8-bit (BI_RLE8) or 4-bit (BI_RLE4) run-length pixel data of a picture
// width x height and calls fill(row, x, count, index) for each run or literal
// as it is placed: row counts from the bottom, the count is cut at the right
// edge, and index(k) is the palette index of the run's k-th pixel. Pixels the
// data never reaches are not visited. The walk costs what the data holds,
// whatever size the picture claims.
template <class Fill>
void ForEachRunLengthSpan(const std::uint8_t* data, std::size_t size, bool four, std::int64_t width,
                          std::int64_t height, Fill fill) {
  std::int64_t x = 0, y = 0;
  std::size_t p = 0;
  auto visible = [&](std::int64_t n) { return x < width ? std::min(n, width - x) : 0; };
  while (p + 1 < size && y < height) {
    const unsigned count = data[p], value = data[p + 1];
    p += 2;
    if (count > 0) {
      const std::int64_t n = visible(count);
      if (n > 0) fill(y, x, n, [&](std::int64_t k) { return four ? ((k & 1) ? value & 15 : value >> 4) : value; });
      x += n;
    } else if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      if (p + 1 >= size) break;
      x += data[p];
      y += data[p + 1];
      p += 2;
    } else {
      // A literal: the pixels whose bytes are present, then the padding to a whole word.
      const std::uint8_t* at = data + p;
      const std::int64_t present =
          std::min<std::int64_t>(value, std::int64_t(size - p) * (four ? 2 : 1));
      if (const std::int64_t n = visible(present); n > 0)
        fill(y, x, n, [&](std::int64_t k) { return four ? ((k & 1) ? at[k / 2] & 15u : unsigned(at[k / 2]) >> 4) : unsigned(at[k]); });
      x += present;
      const std::size_t bytes = four ? (value + 1) / 2 : value;
      p += (bytes + 1) & ~std::size_t(1);
    }
  }
}

// The 1-bit transparency mask that follows an icon's colour rows: true where
// the pixel is see-through. out gets width x rows entries, top row first.
bool DecodeMaskRows(std::int64_t width, std::int64_t rows, bool topDown, const std::uint8_t* bits,
                    std::size_t bitsSize, std::uint8_t* out);
