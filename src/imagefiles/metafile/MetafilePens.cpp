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

// Dash and gap lengths of the built-in styles: in pixels for one-pixel pens,
// in pen widths for geometric ones.
const std::vector<double>& StyleDashes(int style, bool geometric) {
  static const std::vector<double> thin[] = {{18, 6}, {3, 3}, {9, 6, 3, 6}, {9, 3, 3, 3, 3, 3}};
  static const std::vector<double> wide[] = {{3, 1}, {1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
  static const std::vector<double> alternate = {1, 1};
  if (style == PS_ALTERNATE) return alternate;
  return geometric ? wide[style - 1] : thin[style - 1];
}

}  // namespace

double TMetafileCanvas::StrokeWidth() const {
  return std::min(S.Pen.Width * std::sqrt(std::abs(DeviceTransform().determinant())), MaxPenWidth);
}
// device: the path the pen will stroke, for the dash budget.
QPen TMetafileCanvas::DevicePen(const QPainterPath& device) const {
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

  // Qt measures dashes in pen widths (the true width, for the outline of the
  // widest pens), a one-pixel pen's in pixels.
  const double unit = thin ? 1 : width;
  std::vector<double> dashes;
  if (style == PS_USERSTYLE) {
    const double toDevice = S.Pen.Geometric ? scale : 1;
    for (double d : S.Pen.Dashes) dashes.push_back(d * toDevice / unit);
  } else {
    const double styleUnit = S.Pen.Geometric && thin ? std::max(width, 1.0) : 1;
    for (double d : StyleDashes(style, S.Pen.Geometric)) dashes.push_back(d * styleUnit);
  }
  // An odd count runs through twice, gaps and dashes trading places.
  if (dashes.size() % 2) {
    const std::size_t n = dashes.size();
    for (std::size_t i = 0; i < n; ++i) dashes.push_back(dashes[i]);
  }
  double period = 0;
  for (double& d : dashes) {
    if (!Finite(d) || d < 0) return pen;
    d = std::max(d, 1e-3);  // a zero-length dash is a dot made by the caps
    period += d;
  }
  if (dashes.empty() || !(period * unit >= 0.5)) return pen;
  const double length = device.length();
  if (!Finite(length) || length / (period * unit) * double(dashes.size()) > MaxDashesPerStroke) return pen;
  QList<qreal> pattern(dashes.begin(), dashes.end());
  pen.setDashPattern(pattern);
  return pen;
}

QBrush TMetafileCanvas::DeviceBrush() const {
  const TGdiBrush& b = S.Brush;
  if (b.Style == BS_HATCHED) return QBrush(b.Color, HatchStyle(b.Hatch));
  if (b.Pattern.isNull()) return QBrush(b.Color);
  if (!b.Mono) return QBrush(b.Pattern);
  const QRgb zero = S.TextColor.rgb(), one = S.BkColor.rgb();
  if (b.Coloured.isNull() || b.ColouredFor[0] != zero || b.ColouredFor[1] != one) {
    b.Coloured = b.Pattern.copy();
    for (int y = 0; y < b.Coloured.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(b.Coloured.scanLine(y));
      for (int x = 0; x < b.Coloured.width(); ++x) line[x] = (line[x] & 0xFFFFFF) ? one : zero;
    }
    b.ColouredFor[0] = zero;
    b.ColouredFor[1] = one;
  }
  return QBrush(b.Coloured);
}
