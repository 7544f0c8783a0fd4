// Enhanced metafiles: 32-bit records, each a type, a byte size and its fields.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "imagefiles/metafile/MetafileCanvas.h"
#include "imagefiles/metafile/MetafileDib.h"
#include "imagefiles/metafile/MetafilePlayers.h"

namespace {

// Compared with the 32-bit value at byte 40 of the first record, both when sniffing a buffer and
// when reading its layout.
constexpr std::uint32_t EmfSignature = 0x464D4520;  // " EMF"
// The header must hold at least 88 bytes, both in the buffer and in its own size field, because
// the layout reads fields up to the 32-bit value at byte 84 (bytes 84 to 87).
constexpr std::size_t MinHeaderSize = 88;

// Record types, as read from each record's first 32 bits. Play switches on them, and a type not
// handled there falls to its default and draws nothing.
enum : std::uint32_t {
  EMR_HEADER = 1, EMR_POLYBEZIER = 2, EMR_POLYGON = 3, EMR_POLYLINE = 4, EMR_POLYBEZIERTO = 5,
  EMR_POLYLINETO = 6, EMR_POLYPOLYLINE = 7, EMR_POLYPOLYGON = 8, EMR_SETWINDOWEXTEX = 9,
  EMR_SETWINDOWORGEX = 10, EMR_SETVIEWPORTEXTEX = 11, EMR_SETVIEWPORTORGEX = 12, EMR_EOF = 14,
  EMR_SETPIXELV = 15, EMR_OFFSETCLIPRGN = 26, EMR_EXCLUDECLIPRECT = 29, EMR_SETMAPMODE = 17, EMR_SETBKMODE = 18, EMR_SETPOLYFILLMODE = 19, EMR_SETROP2 = 20, EMR_SETTEXTALIGN = 22,
  EMR_SETTEXTCOLOR = 24, EMR_SETBKCOLOR = 25, EMR_MOVETOEX = 27, EMR_INTERSECTCLIPRECT = 30, EMR_SCALEVIEWPORTEXTEX = 31,
  EMR_SCALEWINDOWEXTEX = 32, EMR_SAVEDC = 33, EMR_RESTOREDC = 34, EMR_SETWORLDTRANSFORM = 35,
  EMR_MODIFYWORLDTRANSFORM = 36, EMR_SELECTOBJECT = 37, EMR_CREATEPEN = 38, EMR_CREATEBRUSHINDIRECT = 39,
  EMR_DELETEOBJECT = 40, EMR_ELLIPSE = 42, EMR_RECTANGLE = 43, EMR_ROUNDRECT = 44, EMR_ARC = 45,
  EMR_CHORD = 46, EMR_PIE = 47, EMR_SELECTPALETTE = 48, EMR_CREATEPALETTE = 49, EMR_LINETO = 54, EMR_BEGINPATH = 59,
  EMR_ENDPATH = 60, EMR_CLOSEFIGURE = 61, EMR_FILLPATH = 62, EMR_STROKEANDFILLPATH = 63, EMR_STROKEPATH = 64,
  EMR_SELECTCLIPPATH = 67, EMR_ABORTPATH = 68, EMR_EXTSELECTCLIPRGN = 75, EMR_BITBLT = 76, EMR_STRETCHBLT = 77,
  EMR_PLGBLT = 79, EMR_SETDIBITSTODEVICE = 80, EMR_STRETCHDIBITS = 81, EMR_EXTCREATEFONTINDIRECTW = 82, EMR_EXTTEXTOUTA = 83, EMR_EXTTEXTOUTW = 84, EMR_POLYBEZIER16 = 85,
  EMR_POLYGON16 = 86, EMR_POLYLINE16 = 87, EMR_POLYBEZIERTO16 = 88, EMR_POLYLINETO16 = 89,
  EMR_POLYPOLYLINE16 = 90, EMR_POLYPOLYGON16 = 91, EMR_CREATEMONOBRUSH = 93, EMR_CREATEDIBPATTERNBRUSHPT = 94,
  EMR_EXTCREATEPEN = 95, EMR_POLYTEXTOUTA = 96, EMR_POLYTEXTOUTW = 97, EMR_MASKBLT = 98, EMR_CREATECOLORSPACE = 99, EMR_ALPHABLEND = 114, EMR_GRADIENTFILL = 118, EMR_CREATECOLORSPACEW = 122,
};

// Visits records in file order from byte 0. Each 8-byte head gives the type and the whole record's
// size. EMR_EOF ends the walk without being visited, and fewer than 8 trailing bytes end it
// silently.
template <class Visit>
void ForEachRecord(const std::uint8_t* data, std::size_t size, Visit visit) {
  std::size_t offset = 0;
  while (offset + 8 <= size) {
    TRecordBytes head(data + offset, 8);
    const std::uint32_t type = head.U32(0), bytes = head.U32(4);
    // A size under 8 would leave the walk stuck on one record, and one past the end would overrun
    // the buffer. The loop condition keeps offset at or below size, so size - offset cannot wrap.
    if (bytes < 8 || bytes > size - offset) InvalidMetafile();
    if (type == EMR_EOF) return;
    visit(type, TRecordBytes(data + offset, bytes));
    offset += bytes;
  }
}

// Plays one metafile's records, called once per record in file order. Its canvas, object table and
// current palette carry state from one record to the next, so a selection or a palette change
// applies to every later record.
class TEmfPlayer {
public:
  // The object table gets one slot per handle the header counts. Slot never hands out index 0, so
  // handle 0 is never stored.
  TEmfPlayer(const TMetafileLayout& layout, TBitmap32& target)
      : FCanvas(target, layout.Outer, layout.PixelsPerMm),
        FObjects(std::size_t(layout.ObjectCount)),
        FPicture(layout.Width, layout.Height) {
    FCanvas.AllowWorkFor(layout.FileBytes);
  }

  void Play(std::uint32_t type, const TRecordBytes& r);

private:
  // count points from offset: 32-bit pairs, or 16-bit pairs when small.
  QPolygonF Points(const TRecordBytes& r, std::uint64_t offset, std::uint64_t count, bool small) const {
    // A 16-bit point takes 4 bytes and a 32-bit point takes 8.
    const std::uint64_t step = small ? 4 : 8;
    // Bounding count by the record size before multiplying keeps count * step from wrapping. For
    // example, a count of 2^62 at 8 bytes a point would otherwise wrap to 0.
    if (count > r.Size() / step) InvalidMetafile();
    // The whole run of points is asked for once up front; the returned pointer is unused.
    r.At(offset, count * step);
    QPolygonF points;
    points.reserve(qsizetype(count));
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t at = offset + i * step;
      points << (small ? QPointF(r.I16(at), r.I16(at + 2)) : QPointF(r.I32(at), r.I32(at + 4)));
    }
    return points;
  }
  // Polygon count at 24, total point count at 28, one 32-bit count per polygon from 32, then all
  // points packed after them. Two polygons of 3 and 4 32-bit points have counts at 32 and 36,
  // points from 40, and the second polygon starts at 64.
  std::vector<QPolygonF> PolyPoints(const TRecordBytes& r, bool small) const {
    const std::uint64_t polys = r.U32(24), total = r.U32(28);
    // Bounds the count array, and the reserve below, by the record's size.
    if (polys > r.Size() / 4) InvalidMetafile();
    std::uint64_t offset = 32 + 4 * polys, used = 0;
    std::vector<QPolygonF> result;
    result.reserve(std::size_t(polys));
    for (std::uint64_t i = 0; i < polys; ++i) {
      const std::uint64_t n = r.U32(32 + 4 * i);
      // The per-polygon counts may not add up to more than the record's total. Because used never
      // exceeds total, total - used cannot wrap.
      if (n > total - used) InvalidMetafile();
      result.push_back(Points(r, offset, n, small));
      // The next polygon starts right after the bytes this one used.
      offset += n * (small ? 4 : 8);
      used += n;
    }
    return result;
  }
  // Six 32-bit floats (eM11, eM12, eM21, eM22, eDx, eDy), passed in QTransform's m11, m12, m21,
  // m22, dx, dy order.
  QTransform Xform(const TRecordBytes& r, std::uint64_t at) const {
    return QTransform(r.F32(at), r.F32(at + 4), r.F32(at + 8), r.F32(at + 12), r.F32(at + 16), r.F32(at + 20));
  }
  // Index 0 and indices at or beyond the header's handle count give null. Storing, deleting or
  // selecting such a handle is then silently ignored.
  TGdiObject* Slot(std::uint32_t index) {
    return index > 0 && index < FObjects.size() ? &FObjects[index] : nullptr;
  }
  // Replaces whatever the slot held; an out-of-range index drops the new object.
  void Store(std::uint32_t index, const TGdiObject& object) {
    if (TGdiObject* slot = Slot(index)) *slot = object;
  }
  void SelectStock(std::uint32_t which);
  void GradientFill(const TRecordBytes& r);
  // The source DIB's usage at source (then its offsets), the mask's origin at
  // mask (then its usage and offsets).
  void Transfer(const TRecordBytes& r, const QPolygonF& corners, QRectF src, std::uint64_t source,
                std::uint64_t mask);

  void Text(const TRecordBytes& r, std::uint64_t at, bool wide);
  // The DIB a record carries at offsets from its own start; false when it has none.
  bool RecordDib(const TRecordBytes& r, std::uint64_t at, std::uint32_t usage, TRecordDib& dib,
                 std::int64_t rows = 0) {
    // Four 32-bit fields from at: the header's offset and size, then the bits' offset and size,
    // all from the record's start. The current palette goes along for colour-index usages, and
    // rows is passed through unchanged.
    const std::uint32_t offInfo = r.U32(at), cbInfo = r.U32(at + 4), offBits = r.U32(at + 8),
                        cbBits = r.U32(at + 12);
    if (cbInfo == 0) return false;
    return dib.Read(r.At(offInfo, cbInfo), cbInfo, r.At(offBits, cbBits), cbBits, usage, FPalette, rows);
  }

  // Draws every record's output into the target bitmap.
  TMetafileCanvas FCanvas;
  // Indexed by the handle numbers records carry. A deleted slot goes back to a default object.
  std::vector<TGdiObject> FObjects;
  // Starts as the default palette and is replaced on palette selection. Every later DIB is read
  // with it.
  TPaletteColors FPalette = DefaultPalette();
  // The picture's size in pixels from the layout, handed to the pattern-brush builders.
  QSize FPicture;
};

// which is the stock index with its top bit cleared. Brushes reach the SelectBrush at the end,
// while pens and fonts return early, so a stock pen leaves the brush untouched and the reverse.
void TEmfPlayer::SelectStock(std::uint32_t which) {
  TGdiBrush brush;
  TGdiPen pen;
  switch (which) {
    case 0: case 18: brush.Color = Qt::white; break;  // white and DC brush
    // Indices 1 to 4 are brushes stepping from light grey to black.
    case 1: brush.Color = QColor(0xC0, 0xC0, 0xC0); break;
    case 2: brush.Color = QColor(0x80, 0x80, 0x80); break;
    case 3: brush.Color = QColor(0x40, 0x40, 0x40); break;
    case 4: brush.Color = Qt::black; break;
    case 5: brush.Style = 1; break;  // null brush
    // A white pen; the other pen fields keep their defaults.
    case 6: pen.Color = Qt::white; FCanvas.SelectPen(pen); return;
    case 7: case 19: FCanvas.SelectPen(pen); return;  // black and DC pen
    // Style 5, the same value a pen takes below when its brush is null, so this pen draws nothing.
    case 8: pen.Style = 5; FCanvas.SelectPen(pen); return;
    default: {
      TGdiFont font;
      if (StockFont(which, font)) FCanvas.SelectFont(font);
      return;  // and the palette
    }
  }
  FCanvas.SelectBrush(brush);
}

// The record's fields are read at fixed offsets from its start: bytes 0 to 7 are the type and
// size, so the first field is at 8.
void TEmfPlayer::Play(std::uint32_t type, const TRecordBytes& r) {
  switch (type) {
    case EMR_SAVEDC: FCanvas.SaveDC(); break;
    // Read as signed and passed on as it is.
    case EMR_RESTOREDC: FCanvas.RestoreDC(r.I32(8)); break;
    case EMR_SETMAPMODE: FCanvas.SetMapMode(int(r.U32(8))); break;
    case EMR_SETBKMODE: FCanvas.SetBkMode(int(r.U32(8))); break;
    case EMR_SETROP2: FCanvas.SetRop2(int(r.U32(8))); break;
    case EMR_SETPOLYFILLMODE: FCanvas.SetFillMode(int(r.U32(8))); break;
    case EMR_SETBKCOLOR: FCanvas.SetBkColor(ColorRef(r.U32(8))); break;
    case EMR_SETTEXTCOLOR: FCanvas.SetTextColor(ColorRef(r.U32(8))); break;
    case EMR_SETTEXTALIGN: FCanvas.SetTextAlign(int(r.U32(8))); break;
    case EMR_SETWINDOWEXTEX: FCanvas.SetWindowExt(r.I32(8), r.I32(12)); break;
    case EMR_SETWINDOWORGEX: FCanvas.SetWindowOrg(r.I32(8), r.I32(12)); break;
    case EMR_SETVIEWPORTEXTEX: FCanvas.SetViewportExt(r.I32(8), r.I32(12)); break;
    case EMR_SETVIEWPORTORGEX: FCanvas.SetViewportOrg(r.I32(8), r.I32(12)); break;
    case EMR_SCALEVIEWPORTEXTEX: FCanvas.ScaleViewportExt(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); break;
    case EMR_SCALEWINDOWEXTEX: FCanvas.ScaleWindowExt(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); break;
    case EMR_SETWORLDTRANSFORM: FCanvas.SetWorldTransform(Xform(r, 8)); break;
    case EMR_MODIFYWORLDTRANSFORM: FCanvas.ModifyWorldTransform(Xform(r, 8), int(r.U32(32))); break;
    case EMR_INTERSECTCLIPRECT: FCanvas.IntersectClipRect(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); break;
    case EMR_EXCLUDECLIPRECT: FCanvas.ExcludeClipRect(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); break;
    case EMR_OFFSETCLIPRGN: FCanvas.OffsetClip(r.I32(8), r.I32(12)); break;
    case EMR_SELECTCLIPPATH: FCanvas.SelectClipPath(int(r.U32(8))); break;
    // The region data's size at 8 and the mode at 12. The 32-byte region header then starts at 16,
    // and the rectangles at 48.
    case EMR_EXTSELECTCLIPRGN: {
      // Region data: a header (size, type, count, bytes, bounds), then
      // rectangles in the reference device's pixels.
      const std::uint32_t bytes = r.U32(8), mode = r.U32(12);
      // With no region header, only RGN_COPY has an effect. Every other mode is ignored.
      if (bytes < 32) {
        if (mode == TMetafileCanvas::RGN_COPY) FCanvas.ResetClip();  // the default clipping again
        break;
      }
      // The rectangle count in the region header. With a count of 2, the rectangles lie at 48 and
      // 64 and end at 80.
      const std::uint64_t count = r.U32(24);
      // Bounding the count keeps count * 16 and the reserve small.
      if (count > r.Size() / 16) InvalidMetafile();
      r.At(48, count * 16);
      std::vector<QRectF> rects;
      rects.reserve(std::size_t(count));
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = 48 + 16 * i;
        // Each rectangle is left, top, right, bottom, taken as two corners.
        rects.push_back(QRectF(QPointF(r.I32(at), r.I32(at + 4)), QPointF(r.I32(at + 8), r.I32(at + 12))));
      }
      FCanvas.ClipRegion(rects, false, int(mode));
      break;
    }

    // Handle at 8, style at 12, x width at 16 (its absolute value, so a negative width counts as
    // positive), colour at 24. The y width at 20 is not read.
    case EMR_CREATEPEN: Store(r.U32(8), PlainPen(r.U32(12), std::abs(double(r.I32(16))), ColorRef(r.U32(24)))); break;
    case EMR_EXTCREATEPEN: {
      TGdiObject o;
      o.Kind = TGdiObject::goPen;
      const std::uint32_t style = r.U32(28);
      // The brush style at 36 decides the null case. Otherwise the pen style is the low 16 bits of
      // the style field.
      o.Pen.Style = r.U32(36) == 1 ? 5 : int(style & 0xFFFF);  // a null brush draws nothing
      o.Pen.Geometric = style & 0x10000;
      // Only geometric pens take the stored width.
      o.Pen.Width = o.Pen.Geometric ? double(r.U32(32)) : 0;  // else one pixel
      o.Pen.Color = ColorRef(r.U32(40));
      if ((style & 0xF) == 7) {  // PS_USERSTYLE
        const std::uint32_t entries = r.U32(48);
        // The product is taken in 64 bits, so a large entry count cannot wrap the span asked for
        // before the vector is made.
        r.At(52, std::uint64_t(entries) * 4);
        std::vector<double> lengths(entries);
        // Dash lengths are kept as the stored integers.
        for (std::uint32_t i = 0; i < entries; ++i) lengths[i] = r.U32(52 + 4 * std::uint64_t(i));
        o.Pen.Dashes = std::make_shared<const TDashPattern>(std::move(lengths));
      }
      Store(r.U32(8), o);
      break;
    }
    case EMR_CREATEBRUSHINDIRECT: {
      TGdiObject o;
      o.Kind = TGdiObject::goBrush;
      o.Brush.Style = int(r.U32(12));
      o.Brush.Color = ColorRef(r.U32(16));
      o.Brush.Hatch = int(r.U32(20));
      Store(r.U32(8), o);
      break;
    }
    // Handle at 8. The header's offset and size are at 16 and 20, and the bits' offset and size at
    // 24 and 28.
    case EMR_CREATEMONOBRUSH: {
      const std::uint32_t offInfo = r.U32(16), cbInfo = r.U32(20), offBits = r.U32(24), cbBits = r.U32(28);
      Store(r.U32(8), MonoDibBrush(r.At(offInfo, cbInfo), cbInfo, r.At(offBits, cbBits), cbBits, FPicture));
      break;
    }
    case EMR_CREATEDIBPATTERNBRUSHPT: {
      TRecordDib pattern;
      // Usage at 12, the DIB's offsets from 16. PatternBrush is told whether a bitmap was read.
      const bool read = RecordDib(r, 16, r.U32(12), pattern);
      Store(r.U32(8), PatternBrush(read, pattern, FPicture));
      break;
    }
    case EMR_EXTCREATEFONTINDIRECTW: {
      TGdiObject o;
      o.Kind = TGdiObject::goFont;
      // The logical font starts at 12; true selects wide characters.
      o.Font = ReadLogFont(r, 12, true);
      Store(r.U32(8), o);
      break;
    }
    case EMR_CREATEPALETTE: {
      TGdiObject o;
      o.Kind = TGdiObject::goPalette;
      // Version at 12, entry count at 14, entries from 16. An empty palette still takes its slot,
      // but as goOther, so selecting it leaves the current palette alone.
      o.Palette = ReadPaletteEntries(r, 16, r.U16(14));  // after the version and the count
      if (o.Palette.empty()) o.Kind = TGdiObject::goOther;
      Store(r.U32(8), o);
      break;
    }
    case EMR_SELECTPALETTE: {
      const std::uint32_t index = r.U32(8);
      // This one index brings back the default palette. Any other index must name a stored palette
      // object, or the palette is unchanged.
      if (index == 0x8000000F) FPalette = DefaultPalette();
      else if (TGdiObject* o = Slot(index); o && o->Kind == TGdiObject::goPalette) FPalette = o->Palette;
      break;
    }
    case EMR_CREATECOLORSPACE:
    case EMR_CREATECOLORSPACEW: {
      // Colour spaces only take their slot, replacing whatever object was there. Nothing else of
      // them is read.
      TGdiObject o;
      o.Kind = TGdiObject::goOther;
      Store(r.U32(8), o);
      break;
    }
    case EMR_SELECTOBJECT: {
      const std::uint32_t index = r.U32(8);
      // A set top bit marks a stock object rather than a handle.
      if (index & 0x80000000u) {
        SelectStock(index & 0x7FFFFFFFu);
      } else if (TGdiObject* o = Slot(index)) {
        FCanvas.Select(*o);
      }
      break;
    }
    case EMR_DELETEOBJECT:
      if (TGdiObject* o = Slot(r.U32(8))) *o = TGdiObject();
      break;

    case EMR_MOVETOEX: FCanvas.MoveTo(QPointF(r.I32(8), r.I32(12))); break;
    case EMR_LINETO: FCanvas.LineTo(QPointF(r.I32(8), r.I32(12))); break;
    case EMR_POLYLINE: case EMR_POLYLINE16:
      // Point count at 24 and points from 28, after the bounding rectangle at 8 to 23. The same
      // layout serves the four polyline and Bezier kinds and the polygon.
      FCanvas.Polyline(Points(r, 28, r.U32(24), type == EMR_POLYLINE16));
      break;
    case EMR_POLYLINETO: case EMR_POLYLINETO16:
      FCanvas.PolylineTo(Points(r, 28, r.U32(24), type == EMR_POLYLINETO16));
      break;
    case EMR_POLYBEZIER: case EMR_POLYBEZIER16:
      FCanvas.PolyBezier(Points(r, 28, r.U32(24), type == EMR_POLYBEZIER16));
      break;
    case EMR_POLYBEZIERTO: case EMR_POLYBEZIERTO16:
      FCanvas.PolyBezierTo(Points(r, 28, r.U32(24), type == EMR_POLYBEZIERTO16));
      break;
    case EMR_POLYGON: case EMR_POLYGON16:
      FCanvas.Polygon(Points(r, 28, r.U32(24), type == EMR_POLYGON16));
      break;
    case EMR_POLYPOLYLINE: case EMR_POLYPOLYLINE16:
      FCanvas.PolyPolyline(PolyPoints(r, type == EMR_POLYPOLYLINE16));
      break;
    case EMR_POLYPOLYGON: case EMR_POLYPOLYGON16:
      FCanvas.PolyPolygon(PolyPoints(r, type == EMR_POLYPOLYGON16));
      break;
    case EMR_RECTANGLE: FCanvas.Rectangle(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); break;
    case EMR_ELLIPSE: FCanvas.Ellipse(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); break;
    case EMR_ROUNDRECT:
      FCanvas.RoundRect(r.I32(8), r.I32(12), r.I32(16), r.I32(20), r.I32(24), r.I32(28));
      break;
    case EMR_ARC: case EMR_CHORD: case EMR_PIE:
      FCanvas.ArcShape(type == EMR_ARC   ? TMetafileCanvas::akArc
                       : type == EMR_PIE ? TMetafileCanvas::akPie
                                         : TMetafileCanvas::akChord,
                       r.I32(8), r.I32(12), r.I32(16), r.I32(20), QPointF(r.I32(24), r.I32(28)),
                       QPointF(r.I32(32), r.I32(36)));
      break;
    case EMR_SETPIXELV: FCanvas.SetPixel(QPointF(r.I32(8), r.I32(12)), ColorRef(r.U32(16))); break;

    case EMR_BEGINPATH: FCanvas.BeginPath(); break;
    case EMR_ENDPATH: FCanvas.EndPath(); break;
    case EMR_ABORTPATH: FCanvas.AbortPath(); break;
    case EMR_CLOSEFIGURE: FCanvas.CloseFigure(); break;
    case EMR_FILLPATH: FCanvas.FillPath(); break;
    case EMR_STROKEPATH: FCanvas.StrokePath(); break;
    case EMR_STROKEANDFILLPATH: FCanvas.StrokeAndFillPath(); break;

    case EMR_BITBLT:
    case EMR_STRETCHBLT: {
      // Destination at 24 to 36 and raster operation at 40, with the source's origin at 44 and 48.
      const double x = r.I32(24), y = r.I32(28), w = r.I32(32), h = r.I32(36);
      const std::uint32_t rop = r.U32(40);
      TRecordDib image;
      // The source DIB's usage is at 80 and its offsets from 84. Without a bitmap, the raster
      // operation is still drawn, with no source.
      if (!RecordDib(r, 84, r.U32(80), image)) {
        FCanvas.BitBlt(x, y, w, h, rop, nullptr, {});
        break;
      }
      QRectF src(r.I32(44), r.I32(48), w, h);
      // Only the stretching form stores its own source size, at 100 and 104. The plain form copies
      // the destination's size.
      if (type == EMR_STRETCHBLT) src.setSize(QSizeF(r.I32(100), r.I32(104)));
      FCanvas.BitBlt(x, y, w, h, rop, &image, src);
      break;
    }
    case EMR_STRETCHDIBITS: {
      TRecordDib image;
      if (!RecordDib(r, 48, r.U32(64), image)) break;
      // Source x, y, width and height at 32 to 44.
      QRectF src(r.I32(32), r.I32(36), r.I32(40), r.I32(44));
      // The record counts source rows from the bottom of a bottom-up DIB. For a height of 100, a
      // source top of 10 and a height of 20, the top becomes 70.
      if (image.BottomUp()) src.moveTop(image.Height() - src.top() - src.height());
      FCanvas.BitBlt(r.I32(24), r.I32(28), r.I32(72), r.I32(76), r.U32(68), &image, src);
      break;
    }
    case EMR_SETDIBITSTODEVICE: {
      // Drawn one to one; the bits may hold only a band of the picture's
      // rows, from its first scan line on (counted from the bottom of a
      // bottom-up picture).
      const std::int64_t start = r.U32(68), scans = r.U32(72);
      TRecordDib band;
      // A zero scan count draws nothing. The DIB is read with only scans rows.
      if (scans == 0 || !RecordDib(r, 48, r.U32(64), band, scans)) break;
      QRectF src(r.I32(32), r.I32(36), r.I32(40), r.I32(44));
      const std::uint32_t cbInfo = r.U32(52);
      DrawDibBand(FCanvas, QPointF(r.I32(24), r.I32(28)), src, band, start, band.BottomUp(),
                  DibHeight(r.At(r.U32(48), cbInfo), cbInfo));
      break;
    }
    case EMR_ALPHABLEND: {
      TRecordDib image;
      if (!RecordDib(r, 84, r.U32(80), image)) break;
      // The four-byte blend function: byte 2 is the constant alpha, and bit 0 of byte 3 says the
      // source has its own alpha.
      const std::uint8_t* blend = r.At(40, 4);
      QRectF src(r.I32(44), r.I32(48), r.I32(100), r.I32(104));
      FCanvas.AlphaBlend(r.I32(24), r.I32(28), r.I32(32), r.I32(36), image, src, blend[2], blend[3] & 1);
      break;
    }
    case EMR_GRADIENTFILL: GradientFill(r); break;
    case EMR_MASKBLT: {
      // Source copied where the mask is set, destination kept elsewhere: the
      // only raster operations drawn (any other draws the source as a copy).
      const double x = r.I32(24), y = r.I32(28), w = r.I32(32), h = r.I32(36);
      // Three corners (top left, top right, bottom left) give the same parallelogram form the
      // PLGBLT record uses. The source fields start at 80 and the mask fields at 100.
      Transfer(r, QPolygonF({QPointF(x, y), QPointF(x + w, y), QPointF(x, y + h)}),
               QRectF(r.I32(44), r.I32(48), w, h), 80, 100);
      break;
    }
    case EMR_PLGBLT: {
      QPolygonF corners;
      // Three 32-bit points at 24 to 47, the source rectangle at 48 to 60, the source fields from
      // 92, the mask fields from 112.
      for (int i = 0; i < 3; ++i) corners << QPointF(r.I32(24 + 8 * i), r.I32(28 + 8 * i));
      Transfer(r, corners, QRectF(r.I32(48), r.I32(52), r.I32(56), r.I32(60)), 92, 112);
      break;
    }
    case EMR_EXTTEXTOUTA:
    // The single string's fields start at 36.
    case EMR_EXTTEXTOUTW: Text(r, 36, type == EMR_EXTTEXTOUTW); break;
    case EMR_POLYTEXTOUTA:
    case EMR_POLYTEXTOUTW: {
      const std::uint64_t strings = r.U32(36);
      // Each string's fields take 40 bytes, so this bound keeps the loop within the record's size.
      if (strings > r.Size() / 40) InvalidMetafile();
      // Each string is read and drawn on its own, in order.
      for (std::uint64_t i = 0; i < strings; ++i) Text(r, 40 + 40 * i, type == EMR_POLYTEXTOUTW);
      break;
    }
    default: break;  // palettes, comments and the rest draw nothing here
  }
}

// One string: reference point, length, where the characters are, options,
// rectangle and where the advances are (offsets from the record's start).
void TEmfPlayer::Text(const TRecordBytes& r, std::uint64_t at, bool wide) {
  // With this option, advances come as x, y pairs; the flag is passed on to ReadTextRun.
  constexpr unsigned ETO_PDY = 0x2000;
  TTextRun run;
  run.Reference = QPointF(r.I32(at), r.I32(at + 4));
  const std::uint64_t count = r.U32(at + 8), offString = r.U32(at + 12);
  run.Options = r.U32(at + 16);
  run.Rect = QRectF(QPointF(r.I32(at + 20), r.I32(at + 24)), QPointF(r.I32(at + 28), r.I32(at + 32)));
  const std::uint64_t offDx = r.U32(at + 36);
  // A count larger than the whole record cannot fit in it.
  if (count > r.Size()) InvalidMetafile();
  // An advance offset of 0 means the record has no advances, so none are passed.
  ReadTextRun(r, offString, count, wide, FCanvas.CharSet(), offDx ? &r : nullptr, offDx, run.Options & ETO_PDY,
              true, run);
  FCanvas.TextOut(run);
}

void TEmfPlayer::Transfer(const TRecordBytes& r, const QPolygonF& corners, QRectF src, std::uint64_t source,
                          std::uint64_t mask) {
  TRecordDib image;
  // No source bitmap means nothing is drawn.
  if (!RecordDib(r, source + 4, r.U32(source), image)) return;
  // The mask's origin is at mask and mask + 4, and its usage at mask + 8 is not read here. Its
  // header and bits offsets follow from mask + 12.
  const std::uint32_t offInfo = r.U32(mask + 12), cbInfo = r.U32(mask + 16), offBits = r.U32(mask + 20),
                      cbBits = r.U32(mask + 24);
  TGdiObject bits;
  if (cbInfo > 0) bits = MonoDibBrush(r.At(offInfo, cbInfo), cbInfo, r.At(offBits, cbBits), cbBits);
  // The mask is used only when a monochrome brush was actually built from it.
  const QImage* maskImage = bits.Kind == TGdiObject::goBrush ? &bits.Brush.Pattern : nullptr;
  FCanvas.MaskedTransfer(corners, image, src, maskImage, QPoint(r.I32(mask), r.I32(mask + 4)));
}

// Vertices with 16-bit colours, then rectangles of two vertex indices or
// triangles of three.
void TEmfPlayer::GradientFill(const TRecordBytes& r) {
  // Vertex count at 24, shape count at 28, mode at 32. Modes 0 and 1 are rectangles (1 passed as
  // true, the vertical form) and 2 is triangles. Any higher mode draws nothing.
  const std::uint64_t vertices = r.U32(24), shapes = r.U32(28);
  const std::uint32_t mode = r.U32(32);
  if (mode > 2) return;
  const std::uint64_t perShape = mode == 2 ? 3 : 2;
  // Checked before multiplying, so the span below cannot wrap.
  if (vertices > r.Size() / 16 || shapes > r.Size() / (4 * perShape)) InvalidMetafile();
  // The vertices and the index table are asked for as one span. Three vertices and one triangle
  // give 48 + 12 bytes from 36.
  r.At(36, vertices * 16 + shapes * perShape * 4);
  auto vertex = [&](std::uint64_t i) {
    const std::uint64_t at = 36 + 16 * i;
    return TMetafileCanvas::TVertex{QPointF(r.I32(at), r.I32(at + 4)),
                                    QColor(r.U16(at + 8) >> 8, r.U16(at + 10) >> 8, r.U16(at + 12) >> 8)};
  };
  // The index table follows straight after the vertices.
  const std::uint64_t table = 36 + 16 * vertices;
  for (std::uint64_t s = 0; s < shapes; ++s) {
    std::uint32_t index[3];
    for (std::uint64_t k = 0; k < perShape; ++k) {
      index[k] = r.U32(table + 4 * (s * perShape + k));
      // A bad index stops the remaining shapes, while those before it stay drawn.
      if (index[k] >= vertices) return;
    }
    if (mode == 2) FCanvas.GradientTriangle(vertex(index[0]), vertex(index[1]), vertex(index[2]));
    else FCanvas.GradientRect(vertex(index[0]), vertex(index[1]), mode == 1);
  }
}

}  // namespace

bool LooksLikeEmf(const std::uint8_t* data, std::size_t size) {
  // 44 bytes reach the signature at 40 to 43.
  if (size < 44) return false;
  TRecordBytes r(data, size);
  return r.U32(0) == EMR_HEADER && r.U32(40) == EmfSignature;
}

TMetafileLayout ReadEmfLayout(const std::uint8_t* data, std::size_t size) {
  TRecordBytes r(data, size);
  // The header's own size may be neither below 88 nor past the buffer.
  if (size < MinHeaderSize || r.U32(0) != EMR_HEADER || r.U32(4) < MinHeaderSize || r.U32(4) > size ||
      r.U32(40) != EmfSignature)
    InvalidMetafile();
  TMetafileLayout layout;
  layout.Enhanced = true;
  layout.FileBytes = size;
  // The handle count sizes the player's object table.
  layout.ObjectCount = r.U16(56);

  // Reference device: pixels per millimetre, 96 per inch when the header's are unusable.
  const double devX = r.I32(72), devY = r.I32(76);
  // The reference device's size in pixels at 72 and 76, and in millimetres at 80 and 84.
  double mmX = r.I32(80), mmY = r.I32(84);
  // The same in micrometres, more precisely: in headers long enough to hold
  // them ahead of the description and pixel format, and close to the millimetres.
  const std::uint32_t headerSize = r.U32(4), offDescription = r.U32(68), offPixelFormat = r.U32(92);
  // The micrometre fields at 100 to 107 count only when the header reaches 108 bytes and neither
  // the description nor the pixel format starts inside them.
  if (headerSize >= 108 && (offDescription == 0 || offDescription >= 108) &&
      (offPixelFormat == 0 || offPixelFormat >= 108)) {
    const double umX = r.I32(100) / 1000.0, umY = r.I32(104) / 1000.0;
    // The micrometres must lie within 10% of the millimetres. With 339 mm and 338666 um, the finer
    // 338.666 is used.
    if (std::abs(umX - mmX) <= 0.1 * mmX && std::abs(umY - mmY) <= 0.1 * mmY) {
      mmX = umX;
      mmY = umY;
    }
  }
  // Any zero or negative size falls back to 96 per inch. For example, 1920 pixels over 508 mm
  // gives 3.78 per millimetre, the same as the fallback.
  layout.PixelsPerMm = devX > 0 && devY > 0 && mmX > 0 && mmY > 0 ? QPointF(devX / mmX, devY / mmY)
                                                                   : QPointF(96 / 25.4, 96 / 25.4);
  // Whole millimetres round each axis on its own: axes that differ by a few
  // per cent describe square pixels, and share the resolution of both together.
  const double ratio = layout.PixelsPerMm.x() / layout.PixelsPerMm.y();
  // 1920/508 against 1080/286 differs by about 0.1%, so both axes become 3000/794, about 3.778 per
  // millimetre.
  if (ratio != 1 && ratio > 0.95 && ratio < 1 / 0.95) {
    const double both = (devX + devY) / (mmX + mmY);
    layout.PixelsPerMm = QPointF(both, both);
  }
  // The frame, at 24 to 36, takes precedence when it has a positive width and height. Otherwise
  // the bounds below are used.
  const double fl = r.I32(24), ft = r.I32(28), fr = r.I32(32), fb = r.I32(36);
  if (fr > fl && fb > ft) {
    // The frame, in hundredths of a millimetre, at 96 pixels per inch.
    auto pixels = [](double hundredths) { return std::max(1.0, std::round(hundredths * 96 / 2540)); };
    const double w = pixels(fr - fl), h = pixels(fb - ft);
    // Sizes are capped at DeviceLimit before conversion, and a failed conversion refuses the file.
    if (!DeviceInt(std::min(w, DeviceLimit), layout.Width) || !DeviceInt(std::min(h, DeviceLimit), layout.Height))
      InvalidMetafile();
    // Reference pixels to hundredths of a millimetre, then the frame onto the picture.
    const double kx = 100 / layout.PixelsPerMm.x(), ky = 100 / layout.PixelsPerMm.y();
    // Scales reference pixels to picture pixels through hundredths of a millimetre, and moves the
    // frame's left and top edges to 0. At 3.78 per millimetre, a 2540-wide frame and 96 pixels,
    // one reference pixel maps to one picture pixel.
    layout.Outer = QTransform(kx * w / (fr - fl), 0, 0, ky * h / (fb - ft), -fl * w / (fr - fl), -ft * h / (fb - ft));
    return layout;
  }
  // The bounds, in reference pixels, are inclusive, so 0 to 99 gives a width of 100.
  const double bl = r.I32(8), bt = r.I32(12), br = r.I32(16), bb = r.I32(20);
  // Only reversed bounds are refused; equal edges give a size of 1.
  if (br < bl || bb < bt) InvalidMetafile();
  if (!DeviceInt(std::min(br - bl + 1, DeviceLimit), layout.Width) ||
      !DeviceInt(std::min(bb - bt + 1, DeviceLimit), layout.Height))
    InvalidMetafile();
  // The bounds only shift the origin to 0, with no scaling.
  layout.Outer = QTransform::fromTranslate(-bl, -bt);
  return layout;
}

void PlayEmf(const std::uint8_t* data, std::size_t size, const TMetafileLayout& layout, TBitmap32& target) {
  // A fresh player each call, so no object, palette or canvas state carries over between pictures.
  TEmfPlayer player(layout, target);
  ForEachRecord(data, size, [&](std::uint32_t type, const TRecordBytes& r) { player.Play(type, r); });
}
