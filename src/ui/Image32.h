#pragma once
// The image view: a widget that owns one raster for its whole life and draws it
// by its scale mode and alignment, filling the rest with its colour.
#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

#include "platform/Bitmap32.h"

enum TScaleMode { smNormal, smResize, smOptimal };
enum TBitmapAlign { baCenter, baCustom };

// Where a raster of w x h is drawn in a view of viewWidth x viewHeight:
// an empty rectangle at (0, 0) when either is empty.
QRect PlaceBitmap(int w, int h, int viewWidth, int viewHeight, TScaleMode mode, TBitmapAlign align,
                  float offsetHorz, float offsetVert);

// The view's linear resampler: the raster drawn at width x height, opaque.
// Bilinear between pixel centres (weights in steps of 1/256, edges clamped)
// when enlarging both ways a raster of more than one pixel each way; otherwise
// a separable tent filter that widens with the reduction so that every source
// pixel counts. A raster of the target size comes back unchanged but opaque.
QImage ResampleLinear(const TBitmap32& source, int width, int height);

// Each pixel the rounded average of a factor x factor block of the source
// (smaller at the right and bottom edges); opaque.
TBitmap32 BoxReduce(const TBitmap32& source, int factor);

class TImage32 : public QWidget {
  Q_OBJECT
public:
  explicit TImage32(QWidget* parent = nullptr);

  TBitmap32& Bitmap() { return FBitmap; }
  const TBitmap32& Bitmap() const { return FBitmap; }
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
  float Scale() const { return 1.0f; }

  // Where the raster is drawn, in view pixels (empty when nothing is drawn).
  QRect DrawnRect() const;

signals:
  // Button is the button pressed; buttons/modifiers are the state (the toolkit's Shift).
  void MouseDown(TImage32* sender, Qt::MouseButton button, Qt::MouseButtons buttons,
                 Qt::KeyboardModifiers modifiers, int x, int y);
  void MouseMove(TImage32* sender, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

private:
  void Invalidate();
  void DropResampled();
  void DropReduced();
  QImage Resample(QSize size);

  TBitmap32 FBitmap;
  TScaleMode FScaleMode = smOptimal;
  TBitmapAlign FBitmapAlign = baCenter;
  float FOffsetHorz = 0.0f;
  float FOffsetVert = 0.0f;
  QColor FColor = QColor(0x80, 0x80, 0x80);
  mutable bool FRectValid = false;
  mutable QRect FRect;
  mutable QSize FRectRaster;  // the raster size FRect was placed for
  // The raster at the drawn size, made on the first paint that needs it and
  // kept across pans, which move it but never change its size.
  QImage FResampled;
  QSize FResampledRaster;
  // For large reductions: the raster averaged over FReducedFactor-square
  // blocks, kept until the raster, the mode or the alignment changes.
  TBitmap32 FReduced;
  int FReducedFactor = 0;
  QSize FReducedRaster;
  // The visible part of a raster drawn at its own size, made opaque; reused.
  QImage FFrame;
};
