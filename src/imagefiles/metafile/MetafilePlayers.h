#pragma once
// What the metafile picture class needs of its two record formats: the
// picture's size from the header, and the records played onto a raster.
#include <QColor>
#include <QRectF>
#include <QSize>
#include <QTransform>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imagefiles/ByteOrder.h"
#include "platform/Bitmap32.h"

[[noreturn]] void InvalidMetafile();

// One record's bytes; every field read is checked against them, and a record
// too short for what it declares makes the whole file invalid.
class TRecordBytes {
public:
  TRecordBytes(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
  std::size_t Size() const { return FSize; }
  const std::uint8_t* At(std::uint64_t offset, std::uint64_t count) const {
    if (offset > FSize || count > FSize - offset) InvalidMetafile();
    return FData + offset;
  }
  std::uint16_t U16(std::uint64_t offset) const { return GetU16LE(At(offset, 2)); }
  std::int16_t I16(std::uint64_t offset) const { return std::int16_t(U16(offset)); }
  std::uint32_t U32(std::uint64_t offset) const { return GetU32LE(At(offset, 4)); }
  std::int32_t I32(std::uint64_t offset) const { return std::int32_t(U32(offset)); }
  float F32(std::uint64_t offset) const {
    std::uint32_t v = U32(offset);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }

private:
  const std::uint8_t* FData;
  std::size_t FSize;
};

// A colour reference: red, green and blue in the low three bytes.
inline QColor ColorRef(std::uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// The colours of a logical palette, for DIBs whose colour tables hold indices into it.
using TPaletteColors = std::vector<QColor>;
const TPaletteColors& DefaultPalette();
// count entries of red, green, blue and flags from offset.
TPaletteColors ReadPaletteEntries(const TRecordBytes& r, std::uint64_t offset, std::uint64_t count);

// The number of rows a DIB's header gives; 0 when it has none.
std::int64_t DibHeight(const std::uint8_t* info, std::size_t size);
// Draws, one to one at dest, the part src of a picture height rows tall of
// which band holds the rows from start on (set-DIB-bits records send
// pictures in bands). src and start count from the bottom of a bottom-up picture.
class TMetafileCanvas;
class TRecordDib;
void DrawDibBand(TMetafileCanvas& canvas, QPointF dest, QRectF src, const TRecordDib& band, std::int64_t start,
                 bool bottomUp, std::int64_t height);

// A pen of the plain pen records (style, width in logical units, colour).
// Dashed and dotted styles hold only up to a width of one: a wider pen is
// made solid, as the platform's pen creation does.
struct TGdiObject;
TGdiObject PlainPen(std::uint32_t style, double width, QColor color);
// A pattern brush from its DIB, or a table entry that draws nothing when the
// DIB couldn't be read. A brush keeps only the tile a picture of that size
// can show: its top left corner, the part under the picture.
TGdiObject PatternBrush(bool read, const TRecordDib& pattern, QSize picture);
// A monochrome pattern brush, drawn in the text and background colours: from
// a 1-bit DIB, or from rows of bits (top row first or last); cut to the
// picture's size when one is given.
TGdiObject MonoDibBrush(const std::uint8_t* info, std::size_t infoSize, const std::uint8_t* bits,
                        std::size_t bitsSize, QSize picture = QSize());
TGdiObject MonoBrush(std::int64_t width, std::int64_t height, std::int64_t stride, bool topDown,
                     const std::uint8_t* bits, std::size_t bitsSize, QSize picture = QSize());

// A logical font: heights, widths and angles as 32-bit fields and the face
// name in UTF-16 in enhanced metafiles, as 16-bit fields and a byte string in
// Windows metafiles. A record cut short inside the face name keeps what it has.
struct TGdiFont;
TGdiFont ReadLogFont(const TRecordBytes& r, std::uint64_t offset, bool enhanced);
// The stock fonts (OEM_FIXED_FONT .. DEFAULT_GUI_FONT); false for other numbers.
bool StockFont(std::uint32_t which, TGdiFont& font);

// A text record's string and its advances: UTF-16 characters or bytes of the
// font's code page, each with one advance (two with ETO_PDY) in logical units
// when advances is given. Characters made of several units take their sum.
struct TTextRun;
void ReadTextRun(const TRecordBytes& r, std::uint64_t textOffset, std::uint64_t count, bool wide, int charSet,
                 const TRecordBytes* advances, std::uint64_t advancesOffset, bool pairs, bool advances32,
                 TTextRun& run);

struct TMetafileLayout {
  bool Enhanced = false;
  int Width = 0, Height = 0;  // the picture, in pixels at 96 per inch
  // Windows metafiles: where the records start and the logical box that fills the picture.
  std::size_t RecordsOffset = 0;
  int ObjectCount = 0;
  double BoxLeft = 0, BoxTop = 0, BoxWidth = 1, BoxHeight = 1;
  // Enhanced metafiles: from the reference device's pixels to the picture's.
  QTransform Outer;
  QPointF PixelsPerMm;
  std::size_t FileBytes = 0;  // what the drawing's allowance grows with
};

// Throws EInvalidGraphic "Metafile is not valid" for a header it can't use.
TMetafileLayout ReadWmfLayout(const std::uint8_t* data, std::size_t size);
TMetafileLayout ReadEmfLayout(const std::uint8_t* data, std::size_t size);
bool LooksLikeEmf(const std::uint8_t* data, std::size_t size);

// Draws the records onto target, which has the layout's size and holds the background.
void PlayWmf(const std::uint8_t* data, std::size_t size, const TMetafileLayout& layout, TBitmap32& target);
void PlayEmf(const std::uint8_t* data, std::size_t size, const TMetafileLayout& layout, TBitmap32& target);
