#include "ui/Image32.h"

#include <QMouseEvent>
#include <QPainter>

// Placeholder drawing: grey fill only. The full placement and resampling come next.
TImage32::TImage32(QWidget* parent) : QWidget(parent) {}

void TImage32::Changed() { Invalidate(); }

void TImage32::SetScaleMode(TScaleMode mode) {
  if (mode == FScaleMode) return;
  FScaleMode = mode;
  Invalidate();
}

void TImage32::SetBitmapAlign(TBitmapAlign align) {
  FBitmapAlign = align;
  Invalidate();
}

void TImage32::SetOffsetHorz(float value) {
  if (value == FOffsetHorz) return;
  FOffsetHorz = value;
  Invalidate();
}

void TImage32::SetOffsetVert(float value) {
  if (value == FOffsetVert) return;
  FOffsetVert = value;
  Invalidate();
}

QRect TImage32::DrawnRect() const { return QRect(); }

void TImage32::Invalidate() {
  FRectValid = false;
  update();
}

void TImage32::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), FColor);
}

void TImage32::resizeEvent(QResizeEvent*) { Invalidate(); }

void TImage32::mousePressEvent(QMouseEvent* e) {
  emit MouseDown(this, e->button(), e->buttons(), e->modifiers(), int(e->position().x()), int(e->position().y()));
}

void TImage32::mouseMoveEvent(QMouseEvent* e) {
  emit MouseMove(this, e->buttons(), e->modifiers(), int(e->position().x()), int(e->position().y()));
}
