/*
 * Places the children of a TPanel either against its edges or anchored to its design size, and
 * provides a splitter bar and a clickable label. Realign first stacks the aligned children, pass
 * by pass, into a shrinking free rectangle. It then places the anchored children within the whole
 * contents rectangle. SetControlHeight and SetControlWidth resize a child and run its parent
 * panel's Realign again. TSplitter resizes its control through SetControlWidth while it is being
 * dragged.
 */
#include "ui/ControlLayout.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

// Opaque, so that of two panels stacked on one area only the front one is seen.
TPanel::TPanel(QWidget* parent) : QWidget(parent) { setAutoFillBackground(true); }

void TPanel::SetBevelOuter(TBevel bevel) {
  FBevel = bevel;
  // A raised bevel reserves the one-pixel border that paintEvent draws on.
  int m = bevel == bvRaised ? 1 : 0;
  setContentsMargins(m, m, m, m);
  Realign();
  update();
}

void TPanel::Place(QWidget* child, TAlign align, QRect design, TAnchors anchors) {
  // Children are handled in the order they were registered; until the next Realign the child sits
  // at its design rectangle.
  FChildren.push_back({child, align, design, anchors});
  child->setGeometry(design);
}

namespace {

// Qt holds back the resize event of a hidden widget until it is shown; a hidden
// panel is laid out at once all the same, so geometry can be read before showing.
void ApplyGeometry(QWidget* control, const QRect& rect) {
  QSize before = control->size();
  control->setGeometry(rect);
  // A visible panel gets its own resizeEvent, so this only covers hidden panels whose size
  // changed.
  if (auto* panel = dynamic_cast<TPanel*>(control); panel && !panel->isVisible() && panel->size() != before)
    panel->HandleResize();
}

// One axis of an anchored control: where it starts and how long it is.
std::pair<int, int> AnchorAxis(bool nearAnchor, bool farAnchor, int start, int length, int designExtent,
                               int extent) {
  // Example: design width 400, start 10 and length 100 give farMargin 290; with extent 600, both
  // anchors give width 600 - 10 - 290 = 300, and the right anchor alone gives x = 600 - 290 - 100
  // = 210.
  int farMargin = designExtent - (start + length);
  if (nearAnchor && farAnchor) return {start, std::max(0, extent - start - farMargin)};
  if (farAnchor) return {extent - farMargin - length, length};
  if (nearAnchor) return {start, length};
  // Neither edge: keep the control's centre at the same fraction of the extent.
  if (designExtent <= 0) return {start, length};
  // Doubles the values to keep integer precision; with the example above, centre = 120 * 600 / 400
  // = 180, so x = (180 - 100) / 2 = 40.
  int centre = int((std::int64_t(start) * 2 + length) * extent / designExtent);
  return {(centre - length) / 2, length};
}

}  // namespace

void TPanel::Realign() {
  QRect r = contentsRect();
  // Without a design size, the current size is used, so a far anchor then keeps the designed
  // position.
  QSize design = FDesignSize.isValid() ? FDesignSize : r.size();
  // Edges are filled in the order top, bottom, left, right, then the fill area.
  for (TAlign pass : {alTop, alBottom, alLeft, alRight, alClient}) {
    for (const TPlacement& p : FChildren) {
      if (p.Align != pass) continue;
      QWidget* c = p.Control;
      switch (pass) {
        case alTop: {
          // An aligned child keeps its own height and is stretched across the free width.
          int h = c->height();
          ApplyGeometry(c, QRect(r.left(), r.top(), std::max(0, r.width()), h));
          r.setTop(r.top() + h);
          break;
        }
        case alBottom: {
          int h = c->height();
          // QRect's bottom() is inclusive, so bottom() + 1 - h is the top of a strip h pixels
          // high.
          ApplyGeometry(c, QRect(r.left(), r.bottom() + 1 - h, std::max(0, r.width()), h));
          r.setBottom(r.bottom() - h);
          break;
        }
        case alLeft: {
          int w = c->width();
          ApplyGeometry(c, QRect(r.left(), r.top(), w, std::max(0, r.height())));
          r.setLeft(r.left() + w);
          break;
        }
        case alRight: {
          int w = c->width();
          ApplyGeometry(c, QRect(r.right() + 1 - w, r.top(), w, std::max(0, r.height())));
          r.setRight(r.right() - w);
          break;
        }
        default:
          // Each alClient child is given the whole remainder, so several of them overlap.
          ApplyGeometry(c, QRect(r.left(), r.top(), std::max(0, r.width()), std::max(0, r.height())));
          break;
      }
    }
  }
  // Anchored children use the full contents rectangle, not what the aligned children leave.
  QRect inner = contentsRect();
  for (const TPlacement& p : FChildren) {
    if (p.Align != alNone) continue;
    auto [x, w] = AnchorAxis(p.Anchors & akLeft, p.Anchors & akRight, p.Design.x(), p.Design.width(),
                             design.width(), inner.width());
    auto [y, h] = AnchorAxis(p.Anchors & akTop, p.Anchors & akBottom, p.Design.y(), p.Design.height(),
                             design.height(), inner.height());
    ApplyGeometry(p.Control, QRect(inner.left() + x, inner.top() + y, w, h));
  }
}

void TPanel::HandleResize() {
  Realign();
  if (OnResize) OnResize();
}

void TPanel::resizeEvent(QResizeEvent*) { HandleResize(); }

void TPanel::paintEvent(QPaintEvent*) {
  if (FBevel != bvRaised) return;
  QPainter p(this);
  // right() and bottom() are inclusive, so shrinking by one puts the lines on the last pixels.
  QRect r = rect().adjusted(0, 0, -1, -1);
  p.setPen(palette().color(QPalette::Light));
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(palette().color(QPalette::Dark));
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
}

namespace {

void RealignParent(QWidget* control) {
  // Does nothing when the parent is not a TPanel.
  if (auto* panel = dynamic_cast<TPanel*>(control->parentWidget())) panel->Realign();
}

}  // namespace

void SetControlHeight(QWidget* control, int height) {
  // Keeps the position; a negative size becomes 0.
  ApplyGeometry(control, QRect(control->pos(), QSize(control->width(), std::max(0, height))));
  RealignParent(control);
}

void SetControlWidth(QWidget* control, int width) {
  ApplyGeometry(control, QRect(control->pos(), QSize(std::max(0, width), control->height())));
  RealignParent(control);
}

TSplitter::TSplitter(QWidget* parent, QWidget* resized, int minControlWidth, int minRemainder)
    : QWidget(parent), FResized(resized), FMinControlWidth(minControlWidth), FMinRemainder(minRemainder) {
  setCursor(Qt::SplitHCursor);
}

int TSplitter::ClampedWidth(int wanted) const {
  int parentWidth = parentWidget() ? parentWidget()->contentsRect().width() : 0;
  // Example: parent width 800, control at x 0, splitter width 4 and remainder 200 give most 596;
  // when most is below the minimum, the minimum wins.
  int most = parentWidth - FResized->x() - width() - FMinRemainder;
  return std::max(FMinControlWidth, std::min(wanted, most));
}

void TSplitter::paintEvent(QPaintEvent*) {
  // Beveled: a light line on the left and a dark one on the right.
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
  p.setPen(palette().color(QPalette::Light));
  p.drawLine(0, 0, 0, height() - 1);
  p.setPen(palette().color(QPalette::Dark));
  p.drawLine(width() - 1, 0, width() - 1, height() - 1);
}

void TSplitter::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  FDragging = true;
  // The grab point inside the bar is kept, so the bar does not jump under the pointer.
  FGrabOffset = int(event->position().x());
}

void TSplitter::mouseMoveEvent(QMouseEvent* event) {
  if (!FDragging) return;
  int pointer = mapToParent(event->position().toPoint()).x();
  // Puts the grabbed point under the pointer, with the bar assumed to sit right after the control.
  int wanted = pointer - FGrabOffset - FResized->x();
  int w = ClampedWidth(wanted);
  // An unchanged width triggers no relayout.
  if (w != FResized->width()) SetControlWidth(FResized, w);
}

void TSplitter::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) FDragging = false;
}

void TClickLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) FPressed = true;
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !FPressed) return;
  FPressed = false;
  // Releasing outside the label cancels the click.
  if (rect().contains(event->position().toPoint()) && OnClick) OnClick();
}
