#include "imagefiles/metafile/MetafileCanvas.h"

#include <algorithm>
#include <cmath>

#include "imagefiles/metafile/MetafileFonts.h"
#include "imagefiles/metafile/MetafileCanvasPrivate.h"

// ---- Text --------------------------------------------------------------------

namespace {

constexpr unsigned ETO_OPAQUE = 2, ETO_CLIPPED = 4, ETO_GLYPH_INDEX = 0x10;
constexpr int TA_UPDATECP = 1, TA_RIGHT = 2, TA_CENTER = 6, TA_BOTTOM = 8, TA_BASELINE = 24;
constexpr double DefaultEmPixels = 16;   // a font of height 0
constexpr double MaxEmPixels = 32767;     // larger letters than the rasteriser's range draw nothing

}  // namespace

// Glyphs are laid out in a frame of their own: x along the baseline, y down,
// in logical units, rotated by the escapement as seen on the picture. The
// frame turns with a world transform but is never mirrored by the mapping
// mode, so text reads upright whichever way the logical axes run.
void TMetafileCanvas::TextOut(const TTextRun& run) {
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

  TFontRequest request;
  request.Family = S.Font.Family;
  request.Weight = S.Font.Weight == 0 ? 400 : S.Font.Weight;
  request.Italic = S.Font.Italic;
  request.PitchAndFamily = S.Font.PitchAndFamily;
  std::shared_ptr<TMetafileFace> face = FindMetafileFace(request);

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
  const bool drawGlyphs = face && Finite(k) && k > 0 && em * yScale <= MaxEmPixels && !(run.Options & ETO_GLYPH_INDEX);

  // Lay the characters out along the baseline.
  QPainterPath glyphs;
  glyphs.setFillRule(Qt::WindingFill);
  QPointF pen;
  for (std::size_t i = 0; i < run.Text.size(); ++i) {
    double advance = 0;
    QPainterPath outline;
    if (drawGlyphs) outline = face->Glyph(run.Text[i], advance);
    if (!outline.isEmpty()) glyphs.addPath(QTransform(kx, 0, 0, k, pen.x(), pen.y()).map(outline));
    if (i < run.Advances.size()) pen += run.Advances[i];
    else pen.rx() += advance * kx;
  }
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
  if (run.Options & ETO_OPAQUE) FPainter.fillPath(rect, S.BkColor);
  if (run.Options & ETO_CLIPPED) {
    if (FPainter.hasClipping()) FPainter.setClipPath(rect, Qt::IntersectClip);
    else FPainter.setClipPath(rect);
  }
  if (S.BkMode == OPAQUE && width != 0) {
    QPainterPath cell;
    cell.addRect(QRectF(0, -ascent, width, ascent + descent).normalized());
    cell = place.map(cell);
    if (InDeviceRange(cell.controlPointRect())) {
      Spend(cell, true, 0);
      FPainter.fillPath(cell, S.BkColor);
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
  glyphs.addPath(lines);
  glyphs = place.map(glyphs);
  if (!InDeviceRange(glyphs.controlPointRect())) return;
  Spend(glyphs, true, 0);
  FPainter.fillPath(glyphs, S.TextColor);
}
