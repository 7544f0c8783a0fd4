#pragma once
// A drawing context with the platform's metafile semantics (mapping modes,
// window and viewport, world transform, pens, brushes, fill mode, raster
// operations, saved states, path brackets), drawing with QPainter into a
// 32-bit image. Rendering is aliased, as the platform draws metafiles, so an
// edge pixel is either the picture's or the background's.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTransform>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imagefiles/metafile/MetafileRegion.h"
#include "platform/Bitmap32.h"

class TBlitSource;

// Device coordinates are what the painter and Qt's integer geometry (QRect,
// QPoint, the raster engine's rounding) are given. A picture's sides stop at
// 32767 pixels; this bound lies far beyond that and well inside int, so that
// no rounding, sum or width computed from a value inside it can overflow.
constexpr double DeviceLimit = 1 << 30;

// The one way from a device coordinate to an integer: rounds v to the nearest
// integer when it is finite and within +-DeviceLimit; false otherwise, and the
// caller skips the record that gave it.
bool DeviceInt(double v, int& out);
// Every edge of r within the range; a non-finite one is not.
bool InDeviceRange(const QRectF& r);
// QRectF::toRect with each edge checked first.
bool DeviceRect(const QRectF& r, QRect& out);

// Dash and gap lengths, alternating from a dash; an odd count runs through
// twice, gaps and dashes trading places, so Lengths always holds pairs. Made
// once with the pen and never changed: every copy of the pen (the object
// table, the selected pen, each saved state) shares it, and a stroke looks up
// the part it needs by the running sums instead of walking all of it.
struct TDashPattern {
  explicit TDashPattern(std::vector<double> lengths);
  std::vector<double> Lengths;
  std::vector<double> Ends;        // Ends[i]: Lengths[0] + ... + Lengths[i]
  std::vector<double> SortedGaps;  // the gaps, shortest first
  double DashSum = 0, ShortestDash = 0;
  // Every length finite and none negative, and some of them above zero.
  bool Usable = false;
  double Period() const { return Ends.empty() ? 0 : Ends.back(); }
  std::size_t DashCount() const { return Lengths.size() / 2; }
  // Whether some gap lies strictly between the two lengths.
  bool GapBetween(double above, double below) const;
};

struct TGdiPen {
  int Style = 0;           // PS_SOLID .. PS_USERSTYLE, with the end cap and join flags
  double Width = 0;        // logical units; 0 is one device pixel
  QColor Color = Qt::black;
  // Made by the extended pen record with the geometric flag: its dash styles
  // scale with its width and hold at every width.
  bool Geometric = false;
  // PS_USERSTYLE: dash and gap lengths, in logical units for a geometric pen
  // and in pixels for a one-pixel pen.
  std::shared_ptr<const TDashPattern> Dashes;
};

struct TGdiBrush {
  int Style = 0;  // BS_SOLID, BS_NULL, BS_HATCHED, BS_PATTERN / BS_DIBPATTERN
  QColor Color = Qt::white;
  int Hatch = 0;
  QImage Pattern;
  // A monochrome pattern: Pattern holds black for bits of 0, which take the
  // text colour, and white for bits of 1, which take the background colour,
  // both as they are when the brush draws.
  bool Mono = false;
};

struct TGdiFont {
  double Height = 0;  // logical units: negative the em, positive the cell, 0 a default
  double Width = 0;   // average character width in logical units; 0 keeps the face's proportions
  int Escapement = 0; // tenths of a degree, counter-clockwise
  int Weight = 400;
  bool Italic = false, Underline = false, StrikeOut = false;
  int CharSet = 1;
  int PitchAndFamily = 0;
  QString Family;
};

// An entry of a metafile's object table. A region selected becomes the clip;
// the players keep the selected palette for DIBs that index into it.
struct TGdiObject {
  enum TKind { goEmpty, goPen, goBrush, goFont, goRegion, goPalette, goOther } Kind = goEmpty;
  TGdiPen Pen;
  TGdiBrush Brush;
  TGdiFont Font;
  std::vector<QRectF> Region;  // logical units
  std::vector<QColor> Palette;
};

// One string of a text record.
struct TTextRun {
  QPointF Reference;  // logical
  std::u32string Text;
  // Advances to the next character in logical units (a second value per
  // character across the baseline); empty for the font's own.
  std::vector<QPointF> Advances;
  unsigned Options = 0;  // ETO_OPAQUE, ETO_CLIPPED, ETO_GLYPH_INDEX, ETO_RTLREADING
  QRectF Rect;           // logical, for the two rectangle options
};

class TMetafileCanvas {
public:
  enum { MM_TEXT = 1, MM_LOMETRIC, MM_HIMETRIC, MM_LOENGLISH, MM_HIENGLISH, MM_TWIPS, MM_ISOTROPIC, MM_ANISOTROPIC };

  // target: the image drawn into, already filled with the background.
  // outer: from this context's device space to the target's pixels.
  // pixelsPerMm: device pixels per millimetre, for the metric and English modes.
  TMetafileCanvas(TBitmap32& target, const QTransform& outer, QPointF pixelsPerMm);

  // What drawing may cost: every shape, blit and glyph run is priced by its
  // edge length and area in device pixels before it is drawn, and once the
  // total passes what the picture's size and the file's bytes allow, the file
  // fails with EInvalidGraphic (TooComplexMessage). A file of a few megabytes
  // could otherwise keep the rasteriser busy for minutes.
  void AllowWorkFor(std::size_t fileBytes);
  static constexpr const char* TooComplexMessage =
      "Metafile is too complex: drawing it takes more work than its size allows";
  ~TMetafileCanvas();
  TMetafileCanvas(const TMetafileCanvas&) = delete;
  TMetafileCanvas& operator=(const TMetafileCanvas&) = delete;

  // Mapping.
  void SetMapMode(int mode);
  void SetWindowOrg(double x, double y);
  void SetWindowExt(double x, double y);
  void SetViewportOrg(double x, double y);
  void SetViewportExt(double x, double y);
  void OffsetWindowOrg(double dx, double dy);
  void OffsetViewportOrg(double dx, double dy);
  void ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom);
  void ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom);
  void SetWorldTransform(const QTransform& t);
  void ModifyWorldTransform(const QTransform& t, int mode);
  const QPointF& WindowExt() const { return S.WindowExt; }

  // State.
  void SaveDC();
  void RestoreDC(int which);
  void SelectPen(const TGdiPen& pen) { S.Pen = pen; }
  void SelectBrush(const TGdiBrush& brush) { S.Brush = brush; }
  void Select(const TGdiObject& object) {
    if (object.Kind == TGdiObject::goPen) S.Pen = object.Pen;
    if (object.Kind == TGdiObject::goBrush) S.Brush = object.Brush;
    if (object.Kind == TGdiObject::goFont) S.Font = object.Font;
    if (object.Kind == TGdiObject::goRegion) ClipRegion(object.Region, true, RGN_COPY);
  }
  void SelectFont(const TGdiFont& font) { S.Font = font; }
  void SetTextAlign(int align) { S.TextAlign = align; }
  int CharSet() const { return S.Font.CharSet; }
  void SetFillMode(int mode);
  void SetRop2(int rop2) { S.Rop2 = rop2; }
  void SetBkMode(int mode) { S.BkMode = mode; }
  void SetBkColor(QColor c) { S.BkColor = c; }
  void SetTextColor(QColor c) { S.TextColor = c; }
  // Clipping: rectangles in logical units, regions in logical units or the
  // reference device's pixels, the closed path; combined by the modes below.
  enum { RGN_AND = 1, RGN_OR, RGN_XOR, RGN_DIFF, RGN_COPY };
  void IntersectClipRect(double l, double t, double r, double b);
  void ExcludeClipRect(double l, double t, double r, double b);
  void OffsetClip(double dx, double dy);
  void ClipRegion(const std::vector<QRectF>& rects, bool logical, int mode);
  void SelectClipPath(int mode);
  void ResetClip() {
    S.HasClip = false;
    S.Clip.reset();
  }

  // Drawing, in logical coordinates.
  void MoveTo(QPointF p);
  void LineTo(QPointF p);
  void Polyline(const QPolygonF& points);
  void PolylineTo(const QPolygonF& points);
  void PolyBezier(const QPolygonF& points);
  void PolyBezierTo(const QPolygonF& points);
  void Polygon(const QPolygonF& points);
  void PolyPolygon(const std::vector<QPolygonF>& polygons);
  void PolyPolyline(const std::vector<QPolygonF>& polylines);
  void Rectangle(double l, double t, double r, double b);
  void RoundRect(double l, double t, double r, double b, double w, double h);
  void Ellipse(double l, double t, double r, double b);
  enum TArcKind { akArc, akChord, akPie };
  void ArcShape(TArcKind kind, double l, double t, double r, double b, QPointF start, QPointF end);
  void SetPixel(QPointF p, QColor c);
  // A block transfer: the pattern (brush), a picture or both by the raster
  // operation. source may be null for operations that don't use it; src is the
  // part of it to draw, in its pixels, top row first.
  void BitBlt(double x, double y, double w, double h, unsigned rop, const TBlitSource* source, QRectF src);
  // Per-pixel alpha (premultiplied when perPixel) and a constant alpha.
  void AlphaBlend(double x, double y, double w, double h, const TBlitSource& source, QRectF src, int constantAlpha,
                  bool perPixel);
  // Text in the selected font, colours and alignment.
  void TextOut(const TTextRun& run);
  // A copy through a parallelogram and a monochrome mask (PlgBlt, MaskBlt).
  void MaskedTransfer(const QPolygonF& corners, const TBlitSource& source, QRectF src, const QImage* mask,
                      QPoint maskOrigin);
  // Colour ramps: vertices in logical units with 8-bit colours.
  struct TVertex {
    QPointF Point;
    QColor Color;
  };
  void GradientRect(const TVertex& topLeft, const TVertex& bottomRight, bool vertical);
  void GradientTriangle(const TVertex& a, const TVertex& b, const TVertex& c);

  // Path brackets.
  void BeginPath();
  void EndPath() { FInPath = false; }
  void AbortPath();
  void CloseFigure();
  void FillPath();
  void StrokePath();
  void StrokeAndFillPath();

private:
  struct TState {
    int MapMode = MM_TEXT;
    QPointF WindowOrg, WindowExt{1, 1}, ViewportOrg, ViewportExt{1, 1};
    QTransform World;
    TGdiPen Pen;
    TGdiBrush Brush;
    Qt::FillRule FillRule = Qt::OddEvenFill;
    int Rop2 = 13;  // R2_COPYPEN
    int BkMode = 2;  // OPAQUE
    QColor BkColor = Qt::white;
    QColor TextColor = Qt::black;
    TGdiFont Font;
    int TextAlign = 0;  // TA_LEFT | TA_TOP | TA_NOUPDATECP
    QPointF Position;
    bool HasClip = false;
    // The target's pixels that may be drawn; shared, as saved states keep it unchanged.
    std::shared_ptr<const TPixelRegion> Clip;
  };

  QTransform PageTransform() const;
  QTransform DeviceTransform() const;  // logical to target pixels
  bool Usable(const QTransform& t) const;
  // Draws a closed or open shape given in logical units, or adds it to the
  // open path bracket.
  void Emit(const QPainterPath& logical, bool fill, bool stroke);
  void Paint(const QPainterPath& device, bool fill, bool stroke);
  // Prices a device path (its edges, and its box when filled or wide) or a
  // device box, and throws once the allowance is spent.
  void Spend(const QPainterPath& device, bool filled, double penWidth);
  void SpendBox(const QRectF& device);
  // A filled shape priced in parts: each part's edges (rows: the rows its
  // parts so far cross), then the box of the whole.
  void SpendPart(const QPainterPath& device, double& rows);
  void SpendCover(const QRectF& device);
  void Charge(double edges, double area, double crossings = 0);
  bool Prepare();  // clip and raster operation; false when nothing is drawn
  // Gives the painter the clip when it differs from what the painter has;
  // false when the clip is empty.
  bool ApplyClip();
  void CombineClip(const TPixelRegion& shape, int mode);
  void ChargeRegion(std::uint64_t work, double price);
  // The pixels a device shape covers, and those of rectangles through t.
  TPixelRegion ShapeRegion(const QPainterPath& device);
  TPixelRegion RectsRegion(const std::vector<QRectF>& rects, const QTransform& t);
  bool PrepareCopy();  // clip, drawing as a copy whatever the raster operation
  // Every drawing goes through here once prepared: draw(painter) draws it,
  // the painter holding the transform and modes it would on the picture (a
  // transform it sets is to be combined with the one it has). With a clip of
  // more runs than the painter's own can hold, the drawing is made band by
  // band of rows on a scratch copy of the picture, and only the clip's runs
  // are copied back; the repeated drawing is priced here. reach holds every
  // device pixel the drawing may touch (an empty one: the whole clip).
  void Draw(const QRectF& reach, const std::function<void(QPainter&)>& draw);
  void DrawInBands(const QRectF& reach, const std::function<void(QPainter&)>& draw);
  // How a transfer reads its source (PlanSource in the transfers' file).
  struct TSourcePlan {
    enum { Nothing, Whole, Window, Sampled } How = Nothing;
    QRect Rect;     // what is decoded: all of the source, or the part that shows
    QRect Visible;  // the picture's pixels the source's part can cover
  };
  TSourcePlan PlanSource(const QTransform& imageToDevice, const QRect& part, QSize source) const;
  void DrawSampled(const TBlitSource& source, const QTransform& imageToDevice, const QRect& part,
                   const QRect& visible, const std::function<QRgb(TColor32, QPoint)>& colour);
  // The pen for stroking device, its dashes priced by their number.
  QPen DevicePen(const QPainterPath& device);
  // The brush; a monochrome pattern coloured now is priced by its area.
  QBrush DeviceBrush();
  // The pen's width in device pixels.
  double StrokeWidth() const;
  QPainterPath ArcPath(TArcKind kind, double l, double t, double r, double b, QPointF start, QPointF end) const;

  QImage FImage;
  QPainter FPainter;
  // The clip the painter was last given (null for none), while it is known.
  std::shared_ptr<const TPixelRegion> FPainterClip;
  bool FPainterClipKnown = false;
  // The clip drawn through in bands of rows (null when the painter holds the
  // clip), its bounding box, and the edges charged for the drawing under way.
  std::shared_ptr<const TPixelRegion> FBandedClip;
  QRect FBandedBounds;
  double FDrawingEdges = 0;
  QTransform FOuter;
  QPointF FPixelsPerMm;
  TState S;
  std::vector<TState> FSaved;
  bool FInPath = false;
  QPainterPath FPath;  // in target pixels
  bool FFigureOpen = false;
  double FEdgeWork = 0, FAreaWork = 0, FCrossingWork = 0;
  double FEdgeAllowance = 0, FAreaAllowance = 0, FCrossingAllowance = 0;
  // The monochrome pattern last drawn, in the text and background colours it
  // drew with: kept here, not in the brush, so that no saved state holds a
  // coloured copy of its own.
  QImage FColoured;
  qint64 FColouredFrom = 0;  // the pattern's cache key
  QRgb FColouredFor[2] = {0, 0};
};
