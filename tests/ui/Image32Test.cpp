// The image view: where a raster is drawn, how it is resampled, what the
// painted widget shows, and how the pointer is kept during a drag.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <string>

#include "TestApplication.h"
#include "ui/Image32.h"

namespace {

enum class State { Opening, Fit, OneToOne };

void Apply(TImage32& view, State state) {
  switch (state) {
    case State::Opening:
      break;
    case State::Fit:
      view.SetScaleMode(smResize);
      view.SetBitmapAlign(baCenter);
      break;
    case State::OneToOne:
      view.SetScaleMode(smNormal);
      view.SetBitmapAlign(baCustom);
      break;
  }
}

struct PlacementCase {
  const char* name;
  int w, h;           // raster
  int viewW, viewH;
  State state;
  float offX, offY;
  QRect expected;     // left, top, width, height
};

// Without it gtest prints the case's raw bytes, a pointer among them, into the
// test's name, which then changes from run to run.
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class PlacementTest : public testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, DrawnRectangle) {
  EnsureApplication();
  const PlacementCase& c = GetParam();
  TImage32 view;
  view.resize(c.viewW, c.viewH);
  view.Bitmap().SetSize(c.w, c.h);
  view.Changed();
  view.SetOffsetHorz(c.offX);
  view.SetOffsetVert(c.offY);
  Apply(view, c.state);
  EXPECT_EQ(view.DrawnRect(), c.expected);
}

const PlacementCase PlacementCases[] = {
    // rx = 0.91015625 < ry = 0.984375
    {"SquareFit", 256, 256, 233, 252, State::Fit, 0, 0, QRect(0, 9, 233, 233)},
    // 256 x 0.455078125 = 116.5 goes to the even 116
    {"WideFitTieToEven", 512, 256, 233, 252, State::Fit, 0, 0, QRect(0, 68, 233, 116)},
    {"SmallOpeningKeepsOwnSize", 200, 100, 233, 252, State::Opening, 0, 0, QRect(16, 76, 200, 100)},
    {"SmallFitEnlarges", 200, 100, 233, 252, State::Fit, 0, 0, QRect(0, 68, 233, 116)},
    {"LargeOpeningShrinks", 256, 256, 233, 252, State::Opening, 0, 0, QRect(0, 9, 233, 233)},
    {"OneDirectionTooLargeOpeningShrinks", 100, 300, 233, 252, State::Opening, 0, 0, QRect(74, 0, 84, 252)},
    // 252 / 88 kept as a single makes 11 x ry = 31.4999988, not the exact 31.5 (which would give 32)
    {"RatioKeptInSinglePrecision", 11, 88, 233, 252, State::Fit, 0, 0, QRect(101, 0, 31, 252)},
    {"EqualRatios", 100, 100, 200, 200, State::Fit, 0, 0, QRect(0, 0, 200, 200)},
    {"ThinRasterDrawsNothing", 10000, 1, 233, 252, State::Fit, 0, 0, QRect(0, 126, 233, 0)},
    {"OneToOneAtOrigin", 512, 256, 233, 252, State::OneToOne, 0, 0, QRect(0, 0, 512, 256)},
    {"OneToOneOffsetsRoundHalfToEven", 64, 64, 233, 252, State::OneToOne, 30.5f, -30.5f, QRect(30, -30, 64, 64)},
    {"OneToOneOffsetsRoundHalfToEvenUp", 64, 64, 233, 252, State::OneToOne, 31.5f, 2.5f, QRect(32, 2, 64, 64)},
    {"OffsetsIgnoredWhenCentred", 64, 64, 233, 252, State::Fit, 40, 40, QRect(0, 9, 233, 233)},
    {"HugeOffsetIsClampedNotWrapped", 64, 64, 233, 252, State::OneToOne, 3e30f, -3e30f,
     QRect(1 << 30, -(1 << 30), 64, 64)},
    {"EmptyRaster", 0, 0, 233, 252, State::Fit, 0, 0, QRect(0, 0, 0, 0)},
    {"EmptyRasterOneToOne", 0, 0, 233, 252, State::OneToOne, 5, 5, QRect(0, 0, 0, 0)},
    {"ZeroWidthView", 256, 256, 0, 252, State::Opening, 0, 0, QRect(0, 0, 0, 0)},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlacementTest, testing::ValuesIn(PlacementCases),
                         [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

// Counts paints, to see which settings request a redraw.
class CountingView : public TImage32 {
public:
  int paints = 0;

protected:
  void paintEvent(QPaintEvent* e) override {
    ++paints;
    TImage32::paintEvent(e);
  }
};

int PaintsAfter(CountingView& view, const std::function<void()>& action) {
  QCoreApplication::processEvents();
  view.paints = 0;
  action();
  QCoreApplication::processEvents();
  return view.paints;
}

TEST(TImage32, SettingAValueItAlreadyHasDoesNothing) {
  EnsureApplication();
  CountingView view;
  view.resize(40, 30);
  view.Bitmap().SetSize(10, 10);
  view.show();
  QCoreApplication::processEvents();

  EXPECT_EQ(PaintsAfter(view, [&] { view.SetOffsetHorz(0); view.SetOffsetVert(0); view.SetScaleMode(smOptimal); }), 0);
  // Six offset writes of one pointer movement cost one redraw.
  EXPECT_EQ(PaintsAfter(view, [&] {
              for (int i = 0; i < 3; ++i) {
                view.SetOffsetHorz(float(i));
                view.SetOffsetVert(float(-i));
              }
            }), 1);
  EXPECT_EQ(PaintsAfter(view, [&] { view.SetBitmapAlign(baCenter); }), 1);
}

TEST(TImage32, ARasterResizedWithoutAnnouncementIsNotDrawnWithTheOldRectangle) {
  EnsureApplication();
  TImage32 view;
  view.resize(100, 100);
  view.Bitmap().SetSize(200, 200);
  view.Bitmap().Clear(Color32(9, 9, 9));
  view.Changed();
  EXPECT_EQ(view.DrawnRect(), QRect(0, 0, 100, 100));
  view.grab();
  // Emptied in place: only grey, no stale picture and no read of freed rows.
  view.Bitmap().SetSize(0, 0);
  EXPECT_EQ(view.DrawnRect(), QRect(0, 0, 0, 0));
  EXPECT_EQ(view.grab().toImage().pixel(50, 50), qRgb(128, 128, 128));
  view.Bitmap().SetSize(20, 20);
  EXPECT_EQ(view.DrawnRect(), QRect(40, 40, 20, 20));
}

// ---- The painted widget ------------------------------------------------------

const QRgb Grey = qRgb(128, 128, 128);

QImage Grab(TImage32& view) { return view.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// 10 x 8 raster whose pixel (x, y) has red x * 20, green y * 20, and alpha 0
// at (0, 0) to show that alpha is ignored.
void FillGradient(TImage32& view) {
  view.Bitmap().SetSize(10, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) view.Bitmap().SetPixel(x, y, Color32(x * 20, y * 20, 7, x + y == 0 ? 0 : 255));
  view.Changed();
}

TEST(TImage32Paint, OwnSizeIsCopiedExactlyInsideTheGreyFill) {
  EnsureApplication();
  TImage32 view;
  view.resize(30, 20);
  FillGradient(view);
  QImage shot = Grab(view);
  ASSERT_EQ(shot.size(), QSize(30, 20));
  const QRect drawn(10, 6, 10, 8);
  ASSERT_EQ(view.DrawnRect(), drawn);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      QRgb expected = drawn.contains(x, y) ? qRgb((x - 10) * 20, (y - 6) * 20, 7) : Grey;
      ASSERT_EQ(shot.pixel(x, y), expected) << x << "," << y;
    }
}

TEST(TImage32Paint, OneToOneWithOffsetsShowsTheVisiblePart) {
  EnsureApplication();
  TImage32 view;
  view.resize(12, 12);
  FillGradient(view);
  Apply(view, State::OneToOne);
  view.SetOffsetHorz(-3);
  view.SetOffsetVert(5);
  QImage shot = Grab(view);
  // Raster columns 3..9 land on view columns 0..6; rows 0..6 on view rows 5..11.
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      QRgb expected = (x <= 6 && y >= 5) ? qRgb((x + 3) * 20, (y - 5) * 20, 7) : Grey;
      ASSERT_EQ(shot.pixel(x, y), expected) << x << "," << y;
    }
  // Pushed wholly out of the view: grey only.
  view.SetOffsetHorz(-50);
  QImage gone = Grab(view);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(gone.pixel(x, y), Grey);
}

TEST(TImage32Paint, FitDrawsTheResampledRasterCentred) {
  EnsureApplication();
  TImage32 view;
  view.resize(40, 50);
  FillGradient(view);
  Apply(view, State::Fit);
  const QRect drawn = view.DrawnRect();
  ASSERT_EQ(drawn, QRect(0, 9, 40, 32));
  QImage expected = ResampleLinear(view.Bitmap(), 40, 32);
  QImage shot = Grab(view);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 40; ++x) {
      QRgb want = drawn.contains(x, y) ? expected.pixel(x, y - 9) : Grey;
      ASSERT_EQ(shot.pixel(x, y), want) << x << "," << y;
    }
  // A pan while centred moves nothing; an announced rewrite shows.
  view.SetOffsetHorz(13);
  EXPECT_EQ(Grab(view), shot);
  view.Bitmap().Clear(Color32(1, 2, 3));
  view.Changed();
  EXPECT_EQ(Grab(view).pixel(20, 25), qRgb(1, 2, 3));
}

TEST(TImage32Paint, LargeReductionsKeepEveryPixelAndFlatAreas) {
  EnsureApplication();
  TImage32 view;
  view.resize(100, 100);
  Apply(view, State::Fit);
  // 1000 -> 100 goes through the box-averaged copy; a lone pixel anywhere,
  // edges included, must still show, and a flat map must stay flat.
  const QPoint dots[] = {{0, 0}, {999, 999}, {3, 997}, {500, 501}, {998, 1}};
  for (QPoint dot : dots) {
    view.Bitmap().SetSize(1000, 1000);
    view.Bitmap().Clear(Color32(127, 127, 255));
    view.Bitmap().SetPixel(dot.x(), dot.y(), Color32(255, 255, 255));
    view.Changed();
    QImage shot = Grab(view);
    int touched = 0, off = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x)
        if (shot.pixel(x, y) != qRgb(127, 127, 255)) {
          ++touched;
          if (std::abs(x - dot.x() / 10) > 2 || std::abs(y - dot.y() / 10) > 2) ++off;
        }
    EXPECT_GT(touched, 0) << dot.x() << "," << dot.y();
    EXPECT_EQ(off, 0) << dot.x() << "," << dot.y();
  }
}

TEST(TImage32Paint, EmptyRasterIsAllGreyInEveryState) {
  EnsureApplication();
  for (State state : {State::Opening, State::Fit, State::OneToOne}) {
    TImage32 view;
    view.resize(16, 9);
    Apply(view, state);
    QImage shot = Grab(view);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(shot.pixel(x, y), Grey);
  }
}

// ---- The pointer during a drag -----------------------------------------------

struct Seen {
  int x = 0, y = 0, moves = 0;
  Qt::MouseButtons buttons;
};

void SendToWindow(QWidget& top, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QPointF local(at);
  QMouseEvent event(type, local, local, top.mapToGlobal(local), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(top.windowHandle(), &event);
}

TEST(TImage32Mouse, TheLeftButtonKeepsThePointerOutsideTheView) {
  EnsureApplication();
  QWidget top;
  top.resize(200, 200);
  auto* view = new TImage32(&top);
  view->setGeometry(50, 50, 60, 60);
  top.show();
  QCoreApplication::processEvents();
  ASSERT_NE(top.windowHandle(), nullptr);

  Seen down, moved;
  QObject::connect(view, &TImage32::MouseDown,
                   [&](TImage32*, Qt::MouseButton, Qt::MouseButtons b, Qt::KeyboardModifiers, int x, int y) {
                     down = {x, y, 0, b};
                   });
  QObject::connect(view, &TImage32::MouseMove, [&](TImage32*, Qt::MouseButtons b, Qt::KeyboardModifiers, int x, int y) {
    moved = {x, y, moved.moves + 1, b};
  });

  SendToWindow(top, QEvent::MouseButtonPress, {60, 70}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(down.x, 10);
  EXPECT_EQ(down.y, 20);
  // Above and left of the view, and then beyond its far corner.
  SendToWindow(top, QEvent::MouseMove, {20, 5}, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(moved.moves, 1);
  EXPECT_EQ(moved.x, -30);
  EXPECT_EQ(moved.y, -45);
  EXPECT_TRUE(moved.buttons & Qt::LeftButton);
  SendToWindow(top, QEvent::MouseMove, {190, 180}, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(moved.moves, 2);
  EXPECT_EQ(moved.x, 140);
  EXPECT_EQ(moved.y, 130);

  // Released: moves outside the view no longer reach it.
  SendToWindow(top, QEvent::MouseButtonRelease, {190, 180}, Qt::LeftButton, Qt::NoButton);
  SendToWindow(top, QEvent::MouseMove, {20, 5}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(moved.moves, 2);
}

}  // namespace
