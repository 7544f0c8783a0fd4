#include "imagefiles/metafile/MetafileCanvas.h"

#include <algorithm>
#include <cmath>

#include "imagefiles/metafile/MetafileCanvasPrivate.h"

// ---- Pens and brushes ----------------------------------------------------------

namespace {

constexpr double MaxPenWidth = 1e5;            // pixels; far beyond any picture
constexpr double MaxQPenWidth = 32767;         // QPen refuses (with a warning) anything wider

Qt::BrushStyle HatchStyle(int hatch) {
  switch (hatch) {
    case 0: return Qt::HorPattern;
    case 1: return Qt::VerPattern;
    case 2: return Qt::FDiagPattern;
    case 3: return Qt::BDiagPattern;
    case 4: return Qt::CrossPattern;
    default: return Qt::DiagCrossPattern;
  }
}


constexpr int PS_USERSTYLE = 7, PS_ALTERNATE = 8;
// More dashes than this along one stroke draw it solid: past it the
// pattern is far finer than anything a picture shows, and only costs time.
constexpr double MaxDashesPerStroke = 1e5;
// Dash and gap lengths under this many device pixels are too fine for the
// rasteriser (see DevicePen): a pixel less a sixteenth, so that lengths of
// a pixel that the mapping makes a little shorter (reference devices are a
// few per cent off 96 per inch) keep their dashes.
constexpr double FineLength = 15.0 / 16;
// A zero-length dash is a dot made by the caps; the painter wants lengths
// above zero (in pen widths).
constexpr double ShortestQtDash = 1e-3;

// Dash and gap lengths of the built-in styles: in pixels for one-pixel pens,
// in pen widths for geometric ones.
const TDashPattern& StyleDashes(int style, bool geometric) {
  static const TDashPattern thin[] = {TDashPattern({18, 6}), TDashPattern({3, 3}), TDashPattern({9, 6, 3, 6}),
                                      TDashPattern({9, 3, 3, 3, 3, 3})};
  static const TDashPattern wide[] = {TDashPattern({3, 1}), TDashPattern({1, 1}), TDashPattern({3, 1, 1, 1}),
                                      TDashPattern({3, 1, 1, 1, 1, 1})};
  static const TDashPattern alternate({1, 1});
  if (style == PS_ALTERNATE) return alternate;
  return geometric ? wide[style - 1] : thin[style - 1];
}

}  // namespace

TDashPattern::TDashPattern(std::vector<double> lengths) : Lengths(std::move(lengths)) {
  if (Lengths.size() % 2) Lengths.insert(Lengths.end(), Lengths.begin(), Lengths.end());
  Ends.reserve(Lengths.size());
  SortedGaps.reserve(Lengths.size() / 2);
  double sum = 0;
  bool finite = true;
  ShortestDash = Lengths.empty() ? 0 : Lengths[0];
  for (std::size_t i = 0; i < Lengths.size(); ++i) {
    const double d = Lengths[i];
    finite = finite && Finite(d) && d >= 0;
    sum += d;
    Ends.push_back(sum);
    if (i % 2) {
      SortedGaps.push_back(d);
    } else {
      DashSum += d;
      ShortestDash = std::min(ShortestDash, d);
    }
  }
  std::sort(SortedGaps.begin(), SortedGaps.end());
  Usable = finite && Finite(sum) && sum > 0;
}

bool TDashPattern::GapBetween(double above, double below) const {
  const auto next = std::upper_bound(SortedGaps.begin(), SortedGaps.end(), above);
  return next != SortedGaps.end() && *next < below;
}

double TMetafileCanvas::StrokeWidth() const {
  return std::min(S.Pen.Width * std::sqrt(std::abs(DeviceTransform().determinant())), MaxPenWidth);
}

// Dashes are drawn by the painter's aliased rasteriser, which sets a pixel
// when its centre lies inside a dash. Lengths at or above a pixel come out
// right; shorter ones hit or miss the centres unevenly, so a fine pattern
// would turn into long dashes and long gaps, or vanish. Each dash is drawn as
// long as its length plus its caps (a pen width for round and square caps on
// a pen wider than a pixel) and each gap as its length less the caps, a gap
// the caps close joining its dashes. A pattern is fine when a drawn dash, or
// a gap, or a drawn gap that stays open, comes out under one device pixel
// (FineLength).
// A fine pattern is drawn by its coverage instead, the drawn dashes' share of
// the period (at most all of it): half or more draws the stroke solid; less
// draws one-pixel dashes at even steps of one pixel over the coverage, so the
// stroke keeps its share of ink and no gap is longer than that share asks
// (at most two pixels from a third on). Dashes are priced by their number,
// each as much edge as its two sides across the pen; a stroke hands the
// painter only the part of a long pattern its length reaches.
QPen TMetafileCanvas::DevicePen(const QPainterPath& device) {
  const int style = S.Pen.Style & 0xF;
  const double scale = std::sqrt(std::abs(DeviceTransform().determinant()));
  const double width = StrokeWidth();
  const bool thin = !(width > 1);
  QPen pen(S.Pen.Color);
  if (thin) {
    pen.setWidth(0);
    pen.setCapStyle(Qt::FlatCap);
  } else {
    // Wider strokes keep their true width through StrokeWidth().
    pen.setWidthF(std::min(width, MaxQPenWidth));
    switch (S.Pen.Style & 0xF00) {
      case 0x100: pen.setCapStyle(Qt::SquareCap); break;
      case 0x200: pen.setCapStyle(Qt::FlatCap); break;
      default: pen.setCapStyle(Qt::RoundCap); break;
    }
    switch (S.Pen.Style & 0xF000) {
      case 0x1000: pen.setJoinStyle(Qt::BevelJoin); break;
      case 0x2000: pen.setJoinStyle(Qt::MiterJoin); break;
      default: pen.setJoinStyle(Qt::RoundJoin); break;
    }
  }
  // Wide pens of the plain pen record draw solid whatever their style.
  const bool styled = (style >= 1 && style <= 4) || style == PS_USERSTYLE || style == PS_ALTERNATE;
  if (!styled || (!thin && !S.Pen.Geometric)) return pen;

  // The pattern and its unit in device pixels.
  const TDashPattern* pattern;
  double toDevice;
  if (style == PS_USERSTYLE) {
    pattern = S.Pen.Dashes.get();
    toDevice = S.Pen.Geometric ? scale : 1;
  } else {
    pattern = &StyleDashes(style, S.Pen.Geometric);
    toDevice = S.Pen.Geometric && !thin ? width : 1;
  }
  if (!pattern || !pattern->Usable || !(toDevice > 0)) return pen;
  const double period = pattern->Period() * toDevice, length = device.length();
  if (!Finite(period) || !(period > 0) || !Finite(length)) return pen;
  // Qt measures dashes in pen widths (the true width, for the outline of the
  // widest pens), a one-pixel pen's in pixels.
  const double unit = thin ? 1 : width;
  const double caps = pen.capStyle() == Qt::FlatCap ? 0 : width;
  const double across = thin ? 1 : 1 + std::min(width, double(FImage.width()) + FImage.height());
  const bool fine = pattern->ShortestDash * toDevice + caps < FineLength ||
                    pattern->SortedGaps.front() * toDevice < FineLength ||
                    (caps > 0 && pattern->GapBetween(caps / toDevice, (caps + FineLength) / toDevice));
  QList<qreal> dashes;
  double drawn;  // dashes along the stroke
  if (fine) {
    const double coverage =
        std::min(1.0, (pattern->DashSum * toDevice + double(pattern->DashCount()) * caps) / period);
    if (coverage >= 0.5) return pen;
    if (!(coverage > 0)) {
      pen.setStyle(Qt::NoPen);  // nothing but gaps
      return pen;
    }
    dashes = {1 / unit, (1 / coverage - 1) / unit};
    drawn = length * coverage + 1;
  } else if (length >= period) {
    drawn = length / period * double(pattern->DashCount());
    for (double d : pattern->Lengths) dashes.push_back(std::max(d * toDevice / unit, ShortestQtDash));
  } else {
    // The entries up to the first that reaches the stroke's end, and the gap after it.
    const std::size_t reach =
        std::size_t(std::lower_bound(pattern->Ends.begin(), pattern->Ends.end(), length / toDevice) -
                    pattern->Ends.begin());
    const std::size_t count = std::min(pattern->Lengths.size(), (reach + 2) / 2 * 2);
    for (std::size_t i = 0; i < count; ++i)
      dashes.push_back(std::max(pattern->Lengths[i] * toDevice / unit, ShortestQtDash));
    drawn = double(count / 2);
  }
  if (drawn > MaxDashesPerStroke) return pen;
  Charge(2 * across * drawn, 0);
  if (fine) pen.setCapStyle(Qt::FlatCap);
  pen.setDashPattern(dashes);
  return pen;
}

// Brush tiles start at the picture's top left corner and are never
// transformed, so of a monochrome pattern larger than the picture only the
// picture's size from its corner ever shows: only that is coloured.
QBrush TMetafileCanvas::DeviceBrush() {
  const TGdiBrush& b = S.Brush;
  if (b.Style == BS_HATCHED) return QBrush(b.Color, HatchStyle(b.Hatch));
  if (b.Pattern.isNull()) return QBrush(b.Color);
  if (!b.Mono) return QBrush(b.Pattern);
  const QRgb zero = S.TextColor.rgb(), one = S.BkColor.rgb();
  if (FColouredFrom != b.Pattern.cacheKey() || FColouredFor[0] != zero || FColouredFor[1] != one) {
    const QRect shown = b.Pattern.rect().intersected(FImage.rect());
    Charge(0, double(shown.width()) * shown.height());
    FColoured = QImage(shown.size(), QImage::Format_RGB32);
    if (FColoured.isNull()) return QBrush(zero);
    for (int y = 0; y < shown.height(); ++y) {
      const auto* from = reinterpret_cast<const QRgb*>(b.Pattern.constScanLine(y));
      auto* line = reinterpret_cast<QRgb*>(FColoured.scanLine(y));
      for (int x = 0; x < shown.width(); ++x) line[x] = (from[x] & 0xFFFFFF) ? one : zero;
    }
    FColouredFrom = b.Pattern.cacheKey();
    FColouredFor[0] = zero;
    FColouredFor[1] = one;
  }
  return QBrush(FColoured);
}
