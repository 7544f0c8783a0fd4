#pragma once
// The image view: a widget that owns one raster for its whole life and draws it
// by its scale mode and alignment, filling the rest with its colour.
#include <QColor>
#include <QRect>
#include <QWidget>

#include "platform/Bitmap32.h"

enum TScaleMode { smNormal, smResize, smOptimal };
enum TBitmapAlign { baCenter, baCustom };

class TImage32 : public QWidget {
  Q_OBJECT
public:
  explicit TImage32(QWidget* parent = nullptr);

  TBitmap32& Bitmap() { return FBitmap; }
  const TBitmap32& Bitmap() const { return FBitmap; }
  // Announces that the raster was replaced, loaded, resized or rewritten.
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

  TBitmap32 FBitmap;
  TScaleMode FScaleMode = smOptimal;
  TBitmapAlign FBitmapAlign = baCenter;
  float FOffsetHorz = 0.0f;
  float FOffsetVert = 0.0f;
  QColor FColor = QColor(0x80, 0x80, 0x80);
  mutable bool FRectValid = false;
  mutable QRect FRect;
};
