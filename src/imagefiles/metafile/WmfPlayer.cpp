// Windows metafiles: 16-bit records of words, parameters stored last first.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "imagefiles/metafile/MetafileCanvas.h"
#include "imagefiles/metafile/MetafileDib.h"
#include "imagefiles/metafile/MetafilePlayers.h"

namespace {

constexpr std::uint32_t PlaceableKey = 0x9AC6CDD7;
// Byte sizes of the optional placeable header and of the standard header that follows it; records
// begin after both.
constexpr std::size_t PlaceableSize = 22, HeaderSize = 18;

enum : std::uint16_t {
  META_EOF = 0x0000,
  META_SAVEDC = 0x001E,
  META_SETBKMODE = 0x0102,
  META_SETMAPMODE = 0x0103,
  META_SETROP2 = 0x0104,
  META_SETPOLYFILLMODE = 0x0106,
  META_RESTOREDC = 0x0127,
  META_SELECTCLIPREGION = 0x012C,
  META_SELECTPALETTE = 0x0234,
  META_SELECTOBJECT = 0x012D,
  META_SETTEXTALIGN = 0x012E,
  META_DIBCREATEPATTERNBRUSH = 0x0142,
  META_DELETEOBJECT = 0x01F0,
  META_CREATEPATTERNBRUSH = 0x01F9,
  META_CREATEPALETTE = 0x00F7,
  META_SETBKCOLOR = 0x0201,
  META_SETTEXTCOLOR = 0x0209,
  META_SETWINDOWORG = 0x020B,
  META_SETWINDOWEXT = 0x020C,
  META_SETVIEWPORTORG = 0x020D,
  META_SETVIEWPORTEXT = 0x020E,
  META_OFFSETWINDOWORG = 0x020F,
  META_OFFSETVIEWPORTORG = 0x0211,
  META_LINETO = 0x0213,
  META_MOVETO = 0x0214,
  META_CREATEPENINDIRECT = 0x02FA,
  META_CREATEFONTINDIRECT = 0x02FB,
  META_CREATEBRUSHINDIRECT = 0x02FC,
  META_POLYGON = 0x0324,
  META_POLYLINE = 0x0325,
  META_SCALEWINDOWEXT = 0x0410,
  META_SCALEVIEWPORTEXT = 0x0412,
  META_OFFSETCLIPRGN = 0x0220,
  META_EXCLUDECLIPRECT = 0x0415,
  META_INTERSECTCLIPRECT = 0x0416,
  META_ELLIPSE = 0x0418,
  META_RECTANGLE = 0x041B,
  META_SETPIXEL = 0x041F,
  META_POLYPOLYGON = 0x0538,
  META_ROUNDRECT = 0x061C,
  META_PATBLT = 0x061D,
  META_CREATEREGION = 0x06FF,
  META_ARC = 0x0817,
  META_PIE = 0x081A,
  META_CHORD = 0x0830,
  META_DIBBITBLT = 0x0940,
  META_DIBSTRETCHBLT = 0x0B41,
  META_SETDIBTODEV = 0x0D33,
  META_TEXTOUT = 0x0521,
  META_EXTTEXTOUT = 0x0A32,
  META_STRETCHDIB = 0x0F43,
};

// Calls visit(function, parameters) for every record up to META_EOF. A record
// shorter than its own header or running past the file is malformed.
template <class Visit>
void ForEachRecord(const std::uint8_t* data, std::size_t size, std::size_t offset, Visit visit) {
  // Each record opens with a 32-bit size in words and a 16-bit function, six bytes in all; fewer
  // than six trailing bytes end the walk without an EOF record.
  while (offset + 6 <= size) {
    TRecordBytes head(data + offset, 6);
    // Computed in 64 bits so a size near 2^32 words cannot wrap; a size field of 5 gives 10 bytes,
    // leaving 4 parameter bytes.
    const std::uint64_t bytes = std::uint64_t(head.U32(0)) * 2;
    const std::uint16_t function = head.U16(4);
    // Rejecting sizes below six also keeps the loop from standing still on a zero-size record; the
    // subtraction is safe because the loop condition ensures offset + 6 <= size.
    if (bytes < 6 || bytes > size - offset) InvalidMetafile();
    if (function == META_EOF) return;
    // A visitor returning false ends the walk early, which is how ReadWmfLayout stops at the first
    // window extent.
    if (!visit(function, TRecordBytes(data + offset + 6, std::size_t(bytes - 6)))) return;
    offset += std::size_t(bytes);
  }
}

// The lowest empty slot of an object table of up to 65535 entries in
// constant time: one bit per slot, set while it is empty, and one bit per
// 64 slots, set while they hold an empty one. Files create and delete
// objects by the hundred thousand.
class TFreeSlots {
public:
  // Every slot starts empty. For 100 slots: two words, the second masked to (1<<36)-1 so slots
  // 100..127 never appear free; one summary word with bits 0 and 1 set. A count of 0 leaves both
  // vectors empty, and Take then returns 0.
  explicit TFreeSlots(std::size_t count)
      : FCount(count), FWords((count + 63) / 64, ~std::uint64_t(0)), FSummary((FWords.size() + 63) / 64, 0) {
    if (count % 64) FWords.back() = (std::uint64_t(1) << (count % 64)) - 1;
    for (std::size_t w = 0; w < FWords.size(); ++w)
      if (FWords[w]) FSummary[w / 64] |= std::uint64_t(1) << (w % 64);
  }

  // Takes the lowest empty slot; the table's size when none is left.
  std::size_t Take() {
    // At most 16 summary words cover 65535 slots, so the search is bounded.
    for (std::size_t s = 0; s < FSummary.size(); ++s) {
      if (!FSummary[s]) continue;
      const std::size_t w = s * 64 + std::size_t(std::countr_zero(FSummary[s]));
      const std::size_t slot = w * 64 + std::size_t(std::countr_zero(FWords[w]));
      // Clears the lowest set bit, the slot just returned; when the word empties, its summary bit
      // is dropped so later searches skip it.
      FWords[w] &= FWords[w] - 1;
      if (!FWords[w]) FSummary[s] &= ~(std::uint64_t(1) << (w % 64));
      return slot;
    }
    return FCount;
  }

  // Setting bits that are already set changes nothing, so releasing an empty slot twice is
  // harmless.
  void Release(std::size_t slot) {
    FWords[slot / 64] |= std::uint64_t(1) << (slot % 64);
    // Each summary word covers 64 words of 64 slots, hence 4096 slots per summary word.
    FSummary[slot / 4096] |= std::uint64_t(1) << (slot / 64 % 64);
  }

private:
  std::size_t FCount;
  std::vector<std::uint64_t> FWords, FSummary;
};

// Replays records onto one canvas; the object table, the free-slot set and the selected palette
// persist across records, so records must be played in file order from a freshly built player.
class TWmfPlayer {
public:
  // Window = the picture's box in logical units, viewport = output pixels: a 1000x500 box drawn at
  // 96x48 scales by 0.096 on each axis.
  TWmfPlayer(const TMetafileLayout& layout, TBitmap32& target)
      : FCanvas(target, QTransform(), QPointF(96 / 25.4, 96 / 25.4)),
        FObjects(std::size_t(layout.ObjectCount)),
        FPicture(layout.Width, layout.Height) {
    FCanvas.AllowWorkFor(layout.FileBytes);
    // The picture's box fills the picture; the records may set their own window.
    FCanvas.SetMapMode(TMetafileCanvas::MM_ANISOTROPIC);
    FCanvas.SetWindowOrg(layout.BoxLeft, layout.BoxTop);
    FCanvas.SetWindowExt(layout.BoxWidth, layout.BoxHeight);
    FCanvas.SetViewportOrg(0, 0);
    FCanvas.SetViewportExt(layout.Width, layout.Height);
  }

  void Play(std::uint16_t function, const TRecordBytes& r);

private:
  // Points are stored first to last as x then y words, four bytes each; At is called on the whole
  // span before any point is read.
  QPolygonF Points(const TRecordBytes& r, std::uint64_t offset, std::uint64_t count) const {
    r.At(offset, count * 4);
    QPolygonF points;
    points.reserve(qsizetype(count));
    for (std::uint64_t i = 0; i < count; ++i) points << QPointF(r.I16(offset + 4 * i), r.I16(offset + 4 * i + 2));
    return points;
  }
  // Into the lowest empty slot; a full table drops the object, as the platform does.
  void Store(const TGdiObject& object) {
    // Take returns the table size when full, which the bound check below turns into a dropped
    // object.
    const std::size_t i = FFree.Take();
    if (i >= FObjects.size()) return;
    FObjects[i] = object;
    // An empty object gives its slot back at once, so it stays the lowest free one for the next
    // creation.
    if (object.Kind == TGdiObject::goEmpty) FFree.Release(i);
  }
  void Blt(const TRecordBytes& r, bool stretch);
  TGdiObject Region(const TRecordBytes& r) const;
  void DrawDib(const TRecordBytes& r, std::uint64_t dibOffset, QRectF dest, QRectF src, std::uint32_t rop,
               bool srcFromBottom, std::uint32_t usage = 0);

  TMetafileCanvas FCanvas;
  std::vector<TGdiObject> FObjects;
  TPaletteColors FPalette = DefaultPalette();
  // Initialised from FObjects.size(), so FObjects must stay declared above FFree.
  TFreeSlots FFree{FObjects.size()};
  QSize FPicture;
};

// A region: a header (chain, type, object count, size, scan count, widest
// scan, bounds), then scans of a top, a bottom and left-right pairs between
// two copies of their count.
TGdiObject TWmfPlayer::Region(const TRecordBytes& r) const {
  TGdiObject o;
  o.Kind = TGdiObject::goRegion;
  // The scan count sits at byte 10; the scans begin at byte 22, after the header and its bounds.
  const std::uint64_t scans = r.U16(10);
  std::uint64_t at = 22;
  for (std::uint64_t s = 0; s < scans; ++s) {
    const std::uint64_t count = r.U16(at);
    const double top = r.I16(at + 2), bottom = r.I16(at + 4);
    // Covers the scan's x values and its trailing copy of the count.
    r.At(at + 6, count * 2 + 2);
    // Pairs only: with an odd count the last word is skipped. A count of 4 gives two rectangles
    // and a 16-byte scan.
    for (std::uint64_t i = 0; i + 1 < count; i += 2)
      o.Region.push_back(QRectF(QPointF(r.I16(at + 6 + 2 * i), top), QPointF(r.I16(at + 8 + 2 * i), bottom)));
    at += 8 + 2 * count;
  }
  return o;
}

// Draws the packed DIB at dibOffset. The source of the stretching records
// counts its rows from the bottom of a bottom-up picture.
void TWmfPlayer::DrawDib(const TRecordBytes& r, std::uint64_t dibOffset, QRectF dest, QRectF src, std::uint32_t rop,
                         bool srcFromBottom, std::uint32_t usage) {
  const std::uint8_t* dib = r.At(dibOffset, 0);
  TRecordDib image;
  // A DIB that fails to read draws nothing.
  if (!image.ReadPacked(dib, r.Size() - std::size_t(dibOffset), usage, FPalette)) return;
  // Flips the source into top-down rows: picture height 100, source top 10 and height 20 gives top
  // 70.
  if (srcFromBottom && image.BottomUp()) src.moveTop(image.Height() - src.top() - src.height());
  FCanvas.BitBlt(dest.x(), dest.y(), dest.width(), dest.height(), rop, &image, src);
}

// The block transfers: with a DIB, or with the brush alone when the record is
// only as long as its fixed parameters and one reserved word.
void TWmfPlayer::Blt(const TRecordBytes& r, bool stretch) {
  const std::uint32_t rop = r.U32(0);
  const std::size_t fixedWords = stretch ? 10 : 8;
  // Without a DIB the non-stretching record is 9 words (18 bytes), the stretching one 11 words (22
  // bytes); anything longer carries a DIB.
  const bool withDib = r.Size() > (fixedWords + 1) * 2;
  if (!stretch) {
    // Without a DIB, an extra word shifts the destination fields two bytes further from the start.
    const int reserved = withDib ? 0 : 2;
    // Parameters run last first: height at 8, width at 10, y at 12, x at 14, each plus the shift.
    QRectF dest(r.I16(14 + reserved), r.I16(12 + reserved), r.I16(10 + reserved), r.I16(8 + reserved));
    if (!withDib) return FCanvas.BitBlt(dest.x(), dest.y(), dest.width(), dest.height(), rop, nullptr, {});
    // Source x and y sit at 6 and 4; its size is the destination's, so this transfer never
    // stretches.
    DrawDib(r, 16, dest, QRectF(r.I16(6), r.I16(4), dest.width(), dest.height()), rop, false);
    return;
  }
  const int reserved = withDib ? 0 : 2;
  QRectF src(r.I16(10), r.I16(8), r.I16(6), r.I16(4));
  // In the stretching record the source fields never shift; only the destination does.
  QRectF dest(r.I16(18 + reserved), r.I16(16 + reserved), r.I16(14 + reserved), r.I16(12 + reserved));
  if (!withDib) return FCanvas.BitBlt(dest.x(), dest.y(), dest.width(), dest.height(), rop, nullptr, {});
  DrawDib(r, 20, dest, src, rop, false);
}

void TWmfPlayer::Play(std::uint16_t function, const TRecordBytes& r) {
  switch (function) {
    case META_SAVEDC: FCanvas.SaveDC(); break;
    case META_RESTOREDC: FCanvas.RestoreDC(r.I16(0)); break;
    case META_SETMAPMODE: FCanvas.SetMapMode(r.U16(0)); break;
    case META_SETBKMODE: FCanvas.SetBkMode(r.U16(0)); break;
    case META_SETROP2: FCanvas.SetRop2(r.U16(0)); break;
    case META_SETPOLYFILLMODE: FCanvas.SetFillMode(r.U16(0)); break;
    case META_SETBKCOLOR: FCanvas.SetBkColor(ColorRef(r.U32(0))); break;
    case META_SETTEXTCOLOR: FCanvas.SetTextColor(ColorRef(r.U32(0))); break;
    case META_SETTEXTALIGN: FCanvas.SetTextAlign(r.U16(0)); break;
    // Parameters are stored last first, so x is the second word and y the first; the same holds
    // for the origin and extent records below.
    case META_SETWINDOWORG: FCanvas.SetWindowOrg(r.I16(2), r.I16(0)); break;
    case META_SETWINDOWEXT: FCanvas.SetWindowExt(r.I16(2), r.I16(0)); break;
    case META_SETVIEWPORTORG: FCanvas.SetViewportOrg(r.I16(2), r.I16(0)); break;
    case META_SETVIEWPORTEXT: FCanvas.SetViewportExt(r.I16(2), r.I16(0)); break;
    case META_OFFSETWINDOWORG: FCanvas.OffsetWindowOrg(r.I16(2), r.I16(0)); break;
    case META_OFFSETVIEWPORTORG: FCanvas.OffsetViewportOrg(r.I16(2), r.I16(0)); break;
    // Four words: x numerator and denominator, then y's, read from the end of the record.
    case META_SCALEWINDOWEXT: FCanvas.ScaleWindowExt(r.I16(6), r.I16(4), r.I16(2), r.I16(0)); break;
    case META_SCALEVIEWPORTEXT: FCanvas.ScaleViewportExt(r.I16(6), r.I16(4), r.I16(2), r.I16(0)); break;
    case META_INTERSECTCLIPRECT: FCanvas.IntersectClipRect(r.I16(6), r.I16(4), r.I16(2), r.I16(0)); break;
    case META_EXCLUDECLIPRECT: FCanvas.ExcludeClipRect(r.I16(6), r.I16(4), r.I16(2), r.I16(0)); break;
    case META_OFFSETCLIPRGN: FCanvas.OffsetClip(r.I16(2), r.I16(0)); break;
    case META_SELECTCLIPREGION: {
      const std::size_t i = r.U16(0);
      // An index out of range or naming anything but a region clears the clip rather than leaving
      // the old one.
      if (i < FObjects.size() && FObjects[i].Kind == TGdiObject::goRegion) FCanvas.Select(FObjects[i]);
      else FCanvas.ResetClip();
      break;
    }
    case META_CREATEREGION: Store(Region(r)); break;

    // Style, width as its absolute value, and the colour from byte 6.
    case META_CREATEPENINDIRECT: Store(PlainPen(r.U16(0), std::abs(r.I16(2)), ColorRef(r.U32(6)))); break;
    case META_CREATEBRUSHINDIRECT: {
      TGdiObject o;
      o.Kind = TGdiObject::goBrush;
      o.Brush.Style = r.U16(0);
      o.Brush.Color = ColorRef(r.U32(2));
      o.Brush.Hatch = r.U16(6);
      Store(o);
      break;
    }
    case META_DIBCREATEPATTERNBRUSH: {
      TRecordDib pattern;
      // Usage at byte 2, the packed DIB from byte 4.
      const bool read = pattern.ReadPacked(r.At(4, 0), r.Size() - 4, r.U16(2), FPalette);
      Store(PatternBrush(read, pattern, FPicture));
      break;
    }
    case META_CREATEPATTERNBRUSH: {
      // A device bitmap's header, a reserved block, then its rows top first;
      // only monochrome ones are drawn.
      const int width = r.I16(2), height = r.I16(4), stride = r.I16(6);
      // Bits per pixel and planes at bytes 8 and 9 must both be 1; the rows start at byte 32.
      if (r.Size() >= 32 && r.At(8, 2)[0] == 1 && r.At(8, 2)[1] == 1) {
        Store(MonoBrush(width, height, stride, true, r.At(32, 0), r.Size() - 32, FPicture));
      } else {
        TGdiObject o;
        // Still stored, so that every creation takes a slot and later indices match the file's
        // numbering.
        o.Kind = TGdiObject::goOther;
        Store(o);
      }
      break;
    }
    case META_CREATEFONTINDIRECT: {
      TGdiObject o;
      o.Kind = TGdiObject::goFont;
      o.Font = ReadLogFont(r, 0, false);
      Store(o);
      break;
    }
    case META_CREATEPALETTE: {
      TGdiObject o;
      o.Kind = TGdiObject::goPalette;
      o.Palette = ReadPaletteEntries(r, 4, r.U16(2));  // after the start and the count
      // A palette with no entries is kept as a placeholder object for the same reason: its slot
      // must still be taken.
      if (o.Palette.empty()) o.Kind = TGdiObject::goOther;
      Store(o);
      break;
    }
    case META_SELECTPALETTE: {
      const std::size_t i = r.U16(0);
      // Only the palette used to read later DIBs changes; nothing is drawn.
      if (i < FObjects.size() && FObjects[i].Kind == TGdiObject::goPalette) FPalette = FObjects[i].Palette;
      break;
    }
    case META_SELECTOBJECT: {
      std::size_t i = r.U16(0);
      if (i < FObjects.size()) FCanvas.Select(FObjects[i]);
      break;
    }
    case META_DELETEOBJECT: {
      std::size_t i = r.U16(0);
      if (i < FObjects.size()) {
        // The slot is reset to a default object before it is freed; out-of-range indices are
        // ignored.
        FObjects[i] = TGdiObject();
        FFree.Release(i);
      }
      break;
    }

    case META_MOVETO: FCanvas.MoveTo(QPointF(r.I16(2), r.I16(0))); break;
    case META_LINETO: FCanvas.LineTo(QPointF(r.I16(2), r.I16(0))); break;
    case META_POLYLINE: FCanvas.Polyline(Points(r, 2, r.U16(0))); break;
    case META_POLYGON: FCanvas.Polygon(Points(r, 2, r.U16(0))); break;
    case META_POLYPOLYGON: {
      const std::uint64_t count = r.U16(0);
      // A word of polygon count, one point count per polygon, then all points: with counts 3 and 4
      // the points span bytes 6..17 and 18..33.
      std::uint64_t offset = 2 + 2 * count;
      r.At(2, 2 * count);
      std::vector<QPolygonF> polygons;
      polygons.reserve(std::size_t(count));
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t n = r.U16(2 + 2 * i);
        polygons.push_back(Points(r, offset, n));
        // Each polygon's points follow the previous polygon's, four bytes per point.
        offset += 4 * n;
      }
      FCanvas.PolyPolygon(polygons);
      break;
    }
    case META_RECTANGLE: FCanvas.Rectangle(r.I16(6), r.I16(4), r.I16(2), r.I16(0)); break;
    case META_ELLIPSE: FCanvas.Ellipse(r.I16(6), r.I16(4), r.I16(2), r.I16(0)); break;
    case META_ROUNDRECT:
      FCanvas.RoundRect(r.I16(10), r.I16(8), r.I16(6), r.I16(4), r.I16(2), r.I16(0));
      break;
    case META_ARC:
    case META_PIE:
    case META_CHORD:
      // Bounding box at bytes 8..14, then the start point at 6/4 and the end point at 2/0, x
      // before y.
      FCanvas.ArcShape(function == META_ARC   ? TMetafileCanvas::akArc
                       : function == META_PIE ? TMetafileCanvas::akPie
                                              : TMetafileCanvas::akChord,
                       r.I16(14), r.I16(12), r.I16(10), r.I16(8), QPointF(r.I16(6), r.I16(4)),
                       QPointF(r.I16(2), r.I16(0)));
      break;
    // Colour at byte 0, y at 4, x at 6.
    case META_SETPIXEL: FCanvas.SetPixel(QPointF(r.I16(6), r.I16(4)), ColorRef(r.U32(0))); break;
    case META_PATBLT:
      // Raster operation at byte 0, then height, width, y and x; no bitmap, so the brush alone is
      // used.
      FCanvas.BitBlt(r.I16(10), r.I16(8), r.I16(6), r.I16(4), r.U32(0), nullptr, {});
      break;

    case META_DIBBITBLT: Blt(r, false); break;
    case META_DIBSTRETCHBLT: Blt(r, true); break;
    case META_STRETCHDIB: {
      QRectF src(r.I16(12), r.I16(10), r.I16(8), r.I16(6));
      QRectF dest(r.I16(20), r.I16(18), r.I16(16), r.I16(14));
      // Raster operation at 0, usage at 4, source at 6..12, destination at 14..20, the DIB from
      // byte 22; only this record flips its source for bottom-up pictures.
      DrawDib(r, 22, dest, src, r.U32(0), true, r.U16(4));
      break;
    }
    case META_SETDIBTODEV: {
      // Usage, scan count, first scan, source, size, destination, then the
      // DIB, which may hold only a band of the picture's rows.
      const std::int64_t scans = r.U16(2), start = r.U16(4);
      TRecordDib band;
      const std::uint8_t* dib = r.At(18, 0);
      const std::size_t size = r.Size() - 18;
      // A record with no scans or an unreadable band draws nothing.
      if (scans == 0 || !band.ReadPacked(dib, size, r.U16(0), FPalette, scans)) break;
      QRectF src(r.I16(8), r.I16(6), r.I16(12), r.I16(10));
      // Passes the full DIB height from the header with the band, together with the first scan and
      // the row order.
      DrawDibBand(FCanvas, QPointF(r.I16(16), r.I16(14)), src, band, start, band.BottomUp(), DibHeight(dib, size));
      break;
    }
    case META_TEXTOUT: {
      // Length, the string padded to whole words, then y and x.
      const std::uint64_t count = r.U16(0), padded = (count + 1) / 2 * 2;
      TTextRun run;
      ReadTextRun(r, 2, count, false, FCanvas.CharSet(), nullptr, 0, false, false, run);
      run.Reference = QPointF(r.I16(4 + padded), r.I16(2 + padded));
      FCanvas.TextOut(run);
      break;
    }
    case META_EXTTEXTOUT: {
      // y, x, length, options, the rectangle when an option needs it, the
      // string padded to whole words, then advances when the record holds them.
      TTextRun run;
      run.Reference = QPointF(r.I16(2), r.I16(0));
      const std::uint64_t count = r.U16(4);
      run.Options = r.U16(6);
      std::uint64_t at = 8;
      // Either of the two option bits masked by 6 brings the four-word rectangle; the string then
      // starts at byte 16 instead of 8.
      if (run.Options & 6) {
        run.Rect = QRectF(QPointF(r.I16(8), r.I16(10)), QPointF(r.I16(12), r.I16(14)));
        at = 16;
      }
      const std::uint64_t dx = at + (count + 1) / 2 * 2;
      // Advances are read only when the record is long enough to hold one word per character after
      // the padded string, and never for an empty string.
      const bool advances = r.Size() >= dx + 2 * count && count > 0;
      ReadTextRun(r, at, count, false, FCanvas.CharSet(), advances ? &r : nullptr, dx, false, false, run);
      FCanvas.TextOut(run);
      break;
    }
    default: break;  // palettes, escapes and the rest draw nothing here
  }
}

}  // namespace

TMetafileLayout ReadWmfLayout(const std::uint8_t* data, std::size_t size) {
  TMetafileLayout layout;
  layout.FileBytes = size;
  TRecordBytes file(data, size);
  if (size < HeaderSize) InvalidMetafile();
  std::size_t header = 0;
  // The placeable header is recognised by its first 32-bit word alone.
  bool placeable = file.U32(0) == PlaceableKey;
  if (placeable) {
    if (size < PlaceableSize + HeaderSize) InvalidMetafile();
    header = PlaceableSize;
  }
  const unsigned type = file.U16(header), headerWords = file.U16(header + 2);
  // Type must be 1 or 2 and the header must be exactly 9 words, the HeaderSize of 18 bytes.
  if ((type != 1 && type != 2) || headerWords != 9) InvalidMetafile();
  layout.ObjectCount = file.U16(header + 10);
  layout.RecordsOffset = header + HeaderSize;

  if (placeable) {
    // The box as written in the placeable header; corners may come in either order, so min and abs
    // normalise it.
    const int left = file.I16(6), top = file.I16(8), right = file.I16(10), bottom = file.I16(12);
    const unsigned inch = file.U16(14);
    // A zero units-per-inch or an empty box would divide by zero or give no picture.
    if (inch == 0 || left == right || top == bottom) InvalidMetafile();
    layout.BoxLeft = std::min(left, right);
    layout.BoxTop = std::min(top, bottom);
    layout.BoxWidth = std::abs(right - left);
    layout.BoxHeight = std::abs(bottom - top);
    auto pixels = [&](double units) {
      int n = 0;
      // 1440 units at 1440 per inch gives 96 pixels; a result that does not fit is rejected, and
      // anything below one pixel is raised to 1.
      if (!DeviceInt(units * 96 / inch, n)) InvalidMetafile();  // at most 65535 * 96 here
      return std::max(1, n);
    };
    layout.Width = pixels(layout.BoxWidth);
    layout.Height = pixels(layout.BoxHeight);
    return layout;
  }
  // Without the placeable header the first window extent gives the size, one
  // logical unit to the pixel.
  bool found = false;
  ForEachRecord(data, size, layout.RecordsOffset, [&](std::uint16_t function, const TRecordBytes& r) {
    if (function != META_SETWINDOWEXT) return true;
    // The extent is stored y first; signs are dropped so a flipped window still gives a positive
    // size.
    layout.Width = std::abs(r.I16(2));
    layout.Height = std::abs(r.I16(0));
    found = true;
    return false;
  });
  // No window extent, or a zero one, leaves no size to render at.
  if (!found || layout.Width == 0 || layout.Height == 0) InvalidMetafile();
  // The box origin is left at the layout's default, so the window starts where the records' own
  // window origin puts it.
  layout.BoxWidth = layout.Width;
  layout.BoxHeight = layout.Height;
  return layout;
}

void PlayWmf(const std::uint8_t* data, std::size_t size, const TMetafileLayout& layout, TBitmap32& target) {
  TWmfPlayer player(layout, target);
  // Walks the same records with the same size checks; every record until EOF is played in order.
  ForEachRecord(data, size, layout.RecordsOffset, [&](std::uint16_t function, const TRecordBytes& r) {
    player.Play(function, r);
    return true;
  });
}
