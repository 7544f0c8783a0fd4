#pragma once
// The image view: a widget that owns one raster for its whole life and draws it
// by its scale mode and alignment, filling the rest with its colour.
#include <QColor>
#include <QImage>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Bitmap32.h"
#include "platform/Bitmap64.h"
#include "platform/Resampling.h"
#include "ui/ViewAids.h"

class TImage32 : public QWidget {
  Q_OBJECT
public:
  explicit TImage32(QWidget* parent = nullptr);

  TBitmap32& Bitmap() { return FBitmap; }
  const TBitmap32& Bitmap() const { return FBitmap; }

  // A deep map (16 bits a channel) the view holds beside Bitmap(), which then
  // shows it narrowed. Empty for an 8-bit map.
  bool IsDeep() const { return !FDeep.Empty(); }
  const TBitmap64& Deep() const { return FDeep; }
  // Takes the deep map over, narrows it into Bitmap() and announces the change.
  void SetDeep(TBitmap64&& deep);
  // Bitmap() narrowed again from the deep map after it was rewritten in place.
  TBitmap64& DeepForRewrite() { return FDeep; }
  void DeepRewritten();
  // Makes the view's map an 8-bit one again (Bitmap() is kept).
  void DropDeep() { FDeep = TBitmap64(); }
  // Announces that the raster was replaced, loaded, resized or rewritten. A
  // new size is noticed at the next paint anyway, but the view keeps its
  // resampled picture until told, so in-place rewrites must be announced to
  // show in the fit modes.
  void Changed();

  TScaleMode ScaleMode() const { return FScaleMode; }
  void SetScaleMode(TScaleMode mode);
  TBitmapAlign BitmapAlign() const { return FBitmapAlign; }
  void SetBitmapAlign(TBitmapAlign align);
  float OffsetHorz() const { return FOffsetHorz; }
  void SetOffsetHorz(float value);
  float OffsetVert() const { return FOffsetVert; }
  void SetOffsetVert(float value);
  QColor Color() const { return FColor; }
  float Scale() const { return FScale; }
  void SetScale(float value);

  // Where the raster is drawn, in view pixels (empty when nothing is drawn).
  QRect DrawnRect() const;
  // The raster pixel shown at view pixel at; false off the raster.
  bool RasterPointAt(QPoint at, QPoint& pixel) const;

  // Lines shown in a corner over the raster; none hides the box. pointer is
  // where the pointer is, so that the box can keep out of its way.
  void SetReadout(const QStringList& lines, QPoint pointer);
  const QStringList& Readout() const { return FReadout; }

  // Draws the raster as a grey surface lit from light instead of its colours.
  void SetLit(bool on);
  bool Lit() const { return FLit; }
  void SetLight(const TLight& light);
  // The raster is a green-down map: lit with its decoded y negated.
  void SetGreenDown(bool on);
  bool GreenDown() const { return FGreenDown; }

  // Pixels of the raster that a repair rewrote, byte y * width + x set for
  // each; outlined while shown. An empty set, or one of another size than
  // the raster, outlines nothing.
  void SetRepaired(std::vector<std::uint8_t> mask) noexcept;
  void ClearRepaired();
  std::int64_t RepairedCount() const { return FRepairedCount; }
  const std::vector<std::uint8_t>& RepairedMask() const { return FRepairedMask; }
  void SetShowRepaired(bool on);
  bool ShowRepaired() const { return FShowRepaired; }

  // Files dropped on the view (only where drops are accepted); returns
  // whether they were taken.
  std::function<bool(const QStringList&)> OnFilesDropped;

signals:
  // Button is the button pressed; buttons/modifiers are the state (the toolkit's Shift).
  void MouseDown(TImage32* sender, Qt::MouseButton button, Qt::MouseButtons buttons,
                 Qt::KeyboardModifiers modifiers, int x, int y);
  void MouseMove(TImage32* sender, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);
  // angleDelta in eighths of a degree, positive away from the user.
  void MouseWheel(TImage32* sender, int angleDelta, int x, int y);
  void MouseLeave(TImage32* sender);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  void Invalidate();
  void DropResampled();
  void DropReduced();
  QImage Resample(QSize size, QRect part);
  void DrawRaster(QPainter& p, const QRect& drawn, const QRect& area);
  void DrawRepaired(QPainter& p, const QRect& drawn, const QRect& clip);
  void DrawReadout(QPainter& p);
  QRect ReadoutRect() const;
  // The shown colours, or their lit shading when the preview is on.
  const QImage& Shaded(const QImage& colours);

  TBitmap32 FBitmap;
  TBitmap64 FDeep;
  TScaleMode FScaleMode = smOptimal;
  TBitmapAlign FBitmapAlign = baCenter;
  float FOffsetHorz = 0.0f;
  float FOffsetVert = 0.0f;
  float FScale = 1.0f;
  QColor FColor = QColor(0x80, 0x80, 0x80);
  mutable bool FRectValid = false;
  mutable QRect FRect;
  mutable QSize FRectRaster;  // the raster size FRect was placed for
  // The raster at the drawn size, made on the first paint that needs it and
  // kept across pans, which move it but never change its size. Zoomed in, only
  // the part around what is seen is made (FResampledPart, in drawn
  // coordinates); otherwise the whole.
  QImage FResampled;
  QSize FResampledRaster;
  QSize FResampledSize;
  QRect FResampledPart;
  // For large reductions: the raster averaged over FReducedFactor-square
  // blocks, kept until the raster, the mode or the alignment changes.
  TBitmap32 FReduced;
  int FReducedFactor = 0;
  QSize FReducedRaster;
  // The visible part of a raster drawn at its own size or in texel blocks,
  // made opaque; reused.
  QImage FFrame;

  QStringList FReadout;
  QPoint FReadoutPointer;

  bool FLit = false;
  bool FGreenDown = false;
  TLight FLight = DefaultLight();
  // FResampled shaded for FLight; FShadedValid drops with either.
  QImage FShadedResample;
  bool FShadedValid = false;
  QImage FShadedFrame;

  std::vector<std::uint8_t> FRepairedMask;
  std::vector<std::int32_t> FRepairedIndices;  // the set's pixels, while it is small
  std::int64_t FRepairedCount = 0;
  bool FShowRepaired = false;
};
