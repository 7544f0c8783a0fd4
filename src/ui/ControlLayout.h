#pragma once
// Panels that place their children the way the window was designed: each child
// is either aligned (stacked against an edge, or filling what the aligned ones
// leave) or anchored (keeping its designed distance to the named edges).
// Qt's box layouts negotiate sizes; this window needs every control at an exact
// pixel position, so the placement is done here instead.
#include <QColor>
#include <QRect>
#include <QWidget>
#include <functional>
#include <vector>

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

enum TAnchorKind : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = unsigned;
inline constexpr TAnchors akAll = akLeft | akTop | akRight | akBottom;

enum TBevel { bvNone, bvRaised };

// A container control. Its children are placed by Place(); Realign() runs on
// every resize, then OnResize.
class TPanel : public QWidget {
public:
  explicit TPanel(QWidget* parent = nullptr);

  // The size the children's designed positions refer to.
  void SetDesignClientSize(QSize size) { FDesignSize = size; }
  QSize DesignClientSize() const { return FDesignSize; }

  void SetBevelOuter(TBevel bevel);
  TBevel BevelOuter() const { return FBevel; }

  // Registers a child. For aligned children only the extent across the
  // alignment edge is taken from design (height for top/bottom, width for
  // left/right); anchors apply to alNone children.
  void Place(QWidget* child, TAlign align, QRect design, TAnchors anchors = akLeft | akTop);
  void Realign();
  // Realign, then OnResize: what a change of size runs.
  void HandleResize();

  std::function<void()> OnResize;

protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  struct TPlacement {
    QWidget* Control;
    TAlign Align;
    QRect Design;
    TAnchors Anchors;
  };
  std::vector<TPlacement> FChildren;
  QSize FDesignSize;
  TBevel FBevel = bvNone;
};

// Height or width of an aligned control; the parent panel places it again.
void SetControlHeight(QWidget* control, int height);
void SetControlWidth(QWidget* control, int width);

// The thin bar between an aligned control and the area beside it. Dragging it
// resizes the control live, within a minimum width and a minimum remainder.
class TSplitter : public QWidget {
public:
  TSplitter(QWidget* parent, QWidget* resized, int minControlWidth, int minRemainder);

  // Width the drag would give the control for a pointer at parent x.
  int ClampedWidth(int wanted) const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  QWidget* FResized;
  int FMinControlWidth;
  int FMinRemainder;
  bool FDragging = false;
  int FGrabOffset = 0;
};

#include <QLabel>

// A label (text or picture) that reports a click: press and release inside it
// with the left button.
class TClickLabel : public QLabel {
public:
  using QLabel::QLabel;
  std::function<void()> OnClick;

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  bool FPressed = false;
};
