#include "imagefiles/metafile/MetafileCanvas.h"

#include <algorithm>
#include <cmath>

#include "imagefiles/metafile/MetafileCanvasPrivate.h"
#include "imagefiles/metafile/MetafileFonts.h"
#include "imagefiles/metafile/MetafileTextLayout.h"

// ---- Text --------------------------------------------------------------------

namespace {

constexpr unsigned ETO_OPAQUE = 2, ETO_CLIPPED = 4, ETO_GLYPH_INDEX = 0x10, ETO_RTLREADING = 0x80;
constexpr int TA_UPDATECP = 1, TA_RIGHT = 2, TA_CENTER = 6, TA_BOTTOM = 8, TA_BASELINE = 24, TA_RTLREADING = 256;
constexpr double DefaultEmPixels = 16;   // a font of height 0
constexpr double MaxEmPixels = 32767;     // larger letters than the rasteriser's range draw nothing
// Building a glyph's outline, priced before its edges are known.
constexpr double OutlineWork = 64;
// The glyphs of one text are filled in parts of about this many path
// elements, so that a long text never holds all its outlines at once.
constexpr int FillPartElements = 1 << 16;

// The hollow box that stands for a character no face has: the width of the
// font's average character, as tall as its capitals.
QPainterPath MissingBox(const TPlacedGlyph& g, double em, double minThickness) {
  const double w = g.BoxWidth, h = em * 0.7, side = w * 0.1;
  const double thick = std::max(em / 16, minThickness);
  const QRectF outer(g.Origin.x() + side, g.Origin.y() - h, w - 2 * side, h);
  QPainterPath box;
  box.addRect(outer);
  const QRectF inner = outer.adjusted(thick, thick, -thick, -thick);
  if (inner.width() > 0 && inner.height() > 0) {  // the opposite way round: a hole
    box.moveTo(inner.topLeft());
    box.lineTo(inner.bottomLeft());
    box.lineTo(inner.bottomRight());
    box.lineTo(inner.topRight());
    box.closeSubpath();
  }
  return box;
}

}  // namespace

// Glyphs are laid out in a frame of their own: x along the baseline, y down,
// in logical units, rotated by the escapement as seen on the picture. The
// frame turns with a world transform but is never mirrored by the mapping
// mode, so text reads upright whichever way the logical axes run.
void TMetafileCanvas::TextOut(const TTextRun& run) {
  // Every character costs its reading and placing, whether it draws or not.
  Charge(CharacterWork * double(run.Text.size()), 0);
  const QTransform t = DeviceTransform();
  if (!Usable(t)) return;
  const QTransform page = PageTransform() * FOuter;
  const double sx = page.m11() < 0 ? -1 : 1, sy = page.m22() < 0 ? -1 : 1;
  const double angle = S.Font.Escapement / 10.0 * M_PI / 180;
  const QTransform turn(std::cos(angle) * sx, -std::sin(angle) * sy, std::sin(angle) * sx, std::cos(angle) * sy, 0, 0);

  const bool updateCp = S.TextAlign & TA_UPDATECP;
  const QPointF reference = updateCp ? S.Position : run.Reference;
  const QTransform frame = turn * QTransform::fromTranslate(reference.x(), reference.y());
  const QTransform toDevice = frame * t;
  if (!Usable(toDevice)) return;

  TFontRequest fontRequest;
  fontRequest.Family = S.Font.Family;
  fontRequest.Weight = S.Font.Weight == 0 ? 400 : S.Font.Weight;
  fontRequest.Italic = S.Font.Italic;
  fontRequest.PitchAndFamily = S.Font.PitchAndFamily;
  // A text of no characters needs no face: it draws at most its opaque box.
  std::shared_ptr<TMetafileFace> face;
  if (!run.Text.empty())
    face = FindMetafileFace(fontRequest, [this](TFontStep step) { Charge(FontStepWork(step), 0); });

  // Font units to logical units.
  const double yScale = std::hypot(t.m21(), t.m22());
  double em = 0;
  if (face) {
    if (S.Font.Height < 0) em = -S.Font.Height;
    else if (S.Font.Height > 0) em = S.Font.Height * face->UnitsPerEm / (face->Ascent + face->Descent);
    else if (yScale > 0) em = DefaultEmPixels / yScale;
  }
  const double k = face ? em / face->UnitsPerEm : 0;
  const double kx = face && S.Font.Width > 0 && face->AverageWidth > 0 ? S.Font.Width / face->AverageWidth : k;
  const bool drawGlyphs = face && Finite(k) && k > 0 && em * yScale <= MaxEmPixels;

  // Lay the characters out along the baseline; every step is priced before it is taken.
  TTextLayoutRequest request;
  request.Text = &run.Text;
  request.Advances = &run.Advances;
  request.GlyphIndices = run.Options & ETO_GLYPH_INDEX;
  request.RightToLeft = (run.Options & ETO_RTLREADING) || (S.TextAlign & TA_RTLREADING);
  if (drawGlyphs) request.Face = face;
  request.Font = fontRequest;
  request.Em = em;
  request.ScaleX = kx;
  const TTextLayout layout = LayOutText(request, [this](double units) { Charge(units, 0); });
  const QPointF pen = layout.End;
  if (!Finite(pen.x()) || !Finite(pen.y())) return;
  const double width = pen.x();
  const double ascent = face ? face->Ascent * k : 0, descent = face ? face->Descent * k : 0;
  double x0 = 0, y0 = ascent;
  if ((S.TextAlign & TA_CENTER) == TA_CENTER) x0 = -width / 2;
  else if (S.TextAlign & TA_RIGHT) x0 = -width;
  if ((S.TextAlign & TA_BASELINE) == TA_BASELINE) y0 = 0;
  else if (S.TextAlign & TA_BOTTOM) y0 = -descent;
  const QTransform place = QTransform::fromTranslate(x0, y0) * toDevice;

  if (updateCp && (S.TextAlign & TA_CENTER) != TA_CENTER) {
    const QPointF end = frame.map(QPointF((S.TextAlign & TA_RIGHT) ? -width : width, 0));
    if (Finite(end.x()) && Finite(end.y())) S.Position = end;
  }
  if (!PrepareCopy()) return;

  QPainterPath rect;
  if (run.Options & (ETO_OPAQUE | ETO_CLIPPED)) {
    rect.addRect(run.Rect.normalized());
    rect = t.map(rect);
    if (!InDeviceRange(rect.controlPointRect())) return;
    Spend(rect, true, 0);
  }
  if (run.Options & ETO_OPAQUE) Draw(rect.controlPointRect(), [&](QPainter& p) { p.fillPath(rect, S.BkColor); });
  if (run.Options & ETO_CLIPPED) {
    if (FPainter.hasClipping()) FPainter.setClipPath(rect, Qt::IntersectClip);
    else FPainter.setClipPath(rect);
    FPainterClipKnown = false;
  }
  if (S.BkMode == OPAQUE && width != 0) {
    QPainterPath cell;
    cell.addRect(QRectF(0, -ascent, width, ascent + descent).normalized());
    cell = place.map(cell);
    if (InDeviceRange(cell.controlPointRect())) {
      Spend(cell, true, 0);
      Draw(cell.controlPointRect(), [&](QPainter& p) { p.fillPath(cell, S.BkColor); });
    }
  }
  if (!drawGlyphs) return;
  // Underline and strike-out: at least one pixel thick.
  QPainterPath lines;
  auto bar = [&](double top, double thickness) {
    if (yScale > 0) thickness = std::max(thickness, 1 / yScale);
    lines.addRect(QRectF(0, top, width, thickness).normalized());
  };
  if (S.Font.Underline) bar(face->UnderlinePosition * k, face->UnderlineThickness * k);
  if (S.Font.StrikeOut) bar(-face->StrikeoutPosition * k, face->StrikeoutThickness * k);

  // Each glyph is priced as it is mapped, and filled with the others in
  // parts; a glyph wholly outside the picture is not built at all.
  const QRectF picture = QRectF(FImage.rect()).adjusted(-2, -2, 2, 2);
  QPainterPath part;
  part.setFillRule(Qt::WindingFill);
  QRectF cover;
  double rows = 0;
  auto add = [&](const QPainterPath& frameShape) {
    const QPainterPath device = place.map(frameShape);
    if (!InDeviceRange(device.controlPointRect())) return false;
    SpendPart(device, rows);
    cover |= device.controlPointRect();
    part.addPath(device);
    if (part.elementCount() >= FillPartElements) {
      Draw(part.controlPointRect(), [&](QPainter& p) { p.fillPath(part, S.TextColor); });
      part = QPainterPath();
      part.setFillRule(Qt::WindingFill);
    }
    return true;
  };
  for (const TPlacedGlyph& g : layout.Glyphs) {
    const QTransform glyphToFrame(g.ScaleX, 0, 0, g.ScaleY, g.Origin.x(), g.Origin.y());
    if (!g.Face) {
      const QPainterPath box = MissingBox(g, em, yScale > 0 ? 1 / yScale : 0);
      if (place.mapRect(box.controlPointRect()).intersects(picture) && !add(box)) return;
      continue;
    }
    // The face's box with an em to spare each way holds any outline it has.
    const double spare = g.Face->UnitsPerEm;
    const QRectF reach = (glyphToFrame * place).mapRect(g.Face->Bounds.adjusted(-spare, -spare, spare, spare));
    if (!reach.intersects(picture)) continue;
    Charge(OutlineWork, 0);
    double advance;
    const QPainterPath outline = g.Face->Outline(g.Index, advance);
    if (!outline.isEmpty() && !add(glyphToFrame.map(outline))) return;
  }
  if (!lines.isEmpty() && !add(lines)) return;
  SpendCover(cover);
  Draw(part.controlPointRect(), [&](QPainter& p) { p.fillPath(part, S.TextColor); });
}
