// Where the window's controls sit, at the designed size and after a resize,
// and the texts the desktop seam builds.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <memory>

#include "imagefiles/PictureFormats.h"
#include "ui/ControlLayout.h"
#include "ui/Unit1.h"
#include "WindowTestSupport.h"

namespace {

class WindowLayoutTest : public WindowTest {
protected:
  // Shows the window so that its layout runs before a test reads any geometry.
  void SetUp() override {
    WindowTest::SetUp();
    form->show();
  }

  // Sizes the area below the menu bar.
  void SetClientSize(int width, int height) {
    // The menu bar sits above the client area, so its height is added. The assertion confirms the
    // client area took exactly the asked size.
    form->resize(width, height + form->MainMenu1->height());
    QApplication::processEvents();
    ASSERT_EQ(form->ClientArea->size(), QSize(width, height));
  }
};

// The widths across are 297 + 4 + 616 = 917. Panel2 is 629 - 53 = 576 high. The result view is
// inset one pixel on each side of Panel1, giving 614 x 627.
TEST_F(WindowLayoutTest, OpensAtTheDesignedGeometry) {
  EXPECT_EQ(form->ClientArea->size(), QSize(917, 629));
  EXPECT_EQ(form->Panel3->geometry(), QRect(0, 0, 297, 629));
  EXPECT_EQ(form->Splitter1->geometry(), QRect(297, 0, 4, 629));
  EXPECT_EQ(form->registerpanel->geometry(), QRect(301, 0, 616, 629));
  EXPECT_EQ(form->Panel1->geometry(), QRect(301, 0, 616, 629));
  EXPECT_EQ(form->combined->geometry(), QRect(1, 1, 614, 627));
  EXPECT_EQ(form->Panel5->geometry(), QRect(0, 576, 297, 53));
  EXPECT_EQ(form->Panel2->geometry(), QRect(0, 0, 297, 576));
  // 576 high: two map panels of 268 and no gap.
  EXPECT_EQ(form->Panel4->geometry(), QRect(0, 0, 297, 268));
  EXPECT_EQ(form->Panel8->geometry(), QRect(0, 268, 297, 40));
  EXPECT_EQ(form->Panel6->geometry(), QRect(0, 308, 297, 268));
  EXPECT_EQ(form->map1->geometry(), QRect(32, 16, 233, 252));
  EXPECT_EQ(form->map2->geometry(), QRect(32, 0, 233, 239));
  EXPECT_EQ(form->Button1->geometry(), QRect(32, 8, 233, 25));
  EXPECT_EQ(form->Label1->geometry(), QRect(272, 0, 25, 40));
  EXPECT_EQ(form->Edit1->geometry(), QRect(184, 9, 33, 21));
  EXPECT_EQ(form->Image1->geometry(), QRect(453, 15, 122, 47));
  EXPECT_EQ(form->Memo1->geometry(), QRect(24, 64, 545, 456));
  EXPECT_EQ(form->Button2->geometry(), QRect(528, 591, 75, 25));
}

// 630 high leaves Panel2 at 577, and 577 - 40 = 537 is odd. Both map panels keep 268, and Panel6
// sits at the bottom at 309, so row 308 stays free below Panel8.
TEST_F(WindowLayoutTest, ColumnSplitLeavesOneFreeRowWhenOdd) {
  SetClientSize(917, 630);
  EXPECT_EQ(form->Panel2->height(), 577);
  EXPECT_EQ(form->Panel4->geometry(), QRect(0, 0, 297, 268));
  EXPECT_EQ(form->Panel8->geometry(), QRect(0, 268, 297, 40));
  EXPECT_EQ(form->Panel6->geometry(), QRect(0, 309, 297, 268));
}

// The right area is 1217 - 297 - 4 = 916 wide. The memo grows by the full 300 x 200. Button2 keeps
// the designed gaps of 616 - 528 - 75 = 13 and 629 - 591 - 25 = 13. The map panels share (776 -
// 40) / 2 = 368 each.
TEST_F(WindowLayoutTest, AnchoredControlsKeepTheirDistancesWhenResized) {
  SetClientSize(1217, 829);  // 300 wider, 200 higher
  const QSize panel = form->registerpanel->size();
  EXPECT_EQ(panel, QSize(916, 829));
  auto rightGap = [&](QWidget* w) { return panel.width() - w->geometry().right() - 1; };
  auto bottomGap = [&](QWidget* w) { return panel.height() - w->geometry().bottom() - 1; };
  EXPECT_EQ(form->Label2->pos(), QPoint(32, 16));
  EXPECT_EQ(rightGap(form->Image1), 41);
  EXPECT_EQ(form->Image1->y(), 15);
  EXPECT_EQ(form->Memo1->geometry(), QRect(24, 64, 845, 656));
  EXPECT_EQ(bottomGap(form->Label4), 89);
  EXPECT_EQ(form->CommandLineLbl->geometry(), QRect(24, 743, 877, 18));
  EXPECT_EQ(form->Label5->geometry(), QRect(24, 759, 877, 42));
  EXPECT_EQ(bottomGap(form->Label3), 17);
  EXPECT_EQ(form->Label3->x(), 24);
  EXPECT_EQ(rightGap(form->Button2), 13);
  EXPECT_EQ(bottomGap(form->Button2), 13);
  EXPECT_EQ(form->Button2->size(), QSize(75, 25));
  // The left column keeps its width; the views follow their panels.
  EXPECT_EQ(form->Panel3->width(), 297);
  EXPECT_EQ(form->Panel2->height(), 776);
  EXPECT_EQ(form->Panel4->height(), 368);
  EXPECT_EQ(form->map1->geometry(), QRect(32, 16, 233, 352));
  EXPECT_EQ(form->map2->geometry(), QRect(32, 0, 233, 339));
}

// The column is at least 145 wide. It may grow only until the right area is down to 30, i.e. 917 -
// 4 - 30 = 883. Setting the column to 400 moves the splitter and narrows the right area to 513.
// Button1 keeps its 32-pixel margins on both sides.
TEST_F(WindowLayoutTest, SplitterKeepsTheColumnAndTheRightAreaWithinLimits) {
  EXPECT_EQ(form->Splitter1->ClampedWidth(100), 145);
  EXPECT_EQ(form->Splitter1->ClampedWidth(400), 400);
  EXPECT_EQ(form->Splitter1->ClampedWidth(5000), 917 - 4 - 30);
  SetControlWidth(form->Panel3, 400);
  EXPECT_EQ(form->Splitter1->x(), 400);
  EXPECT_EQ(form->registerpanel->geometry(), QRect(404, 0, 513, 629));
  EXPECT_EQ(form->Button1->width(), 400 - 64);
}

// The press lands one pixel into the bar, and that grab offset is kept: a move to 501 gives a
// 500-wide column. The limits apply while dragging, and once the button is released, moves no
// longer resize anything.
TEST_F(WindowLayoutTest, DraggingTheSplitterResizesTheColumnLive) {
  QWidget* bar = form->Splitter1;
  auto send = [&](QEvent::Type type, int parentX, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QPointF at(parentX - bar->x(), 100);
    QMouseEvent event(type, at, bar->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(bar, &event);
  };
  send(QEvent::MouseButtonPress, 298, Qt::LeftButton, Qt::LeftButton);  // grabbed one pixel into the bar
  send(QEvent::MouseMove, 501, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(form->Panel3->width(), 500);
  EXPECT_EQ(form->registerpanel->x(), 504);
  send(QEvent::MouseMove, 20, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(form->Panel3->width(), 145);
  send(QEvent::MouseMove, 2000, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(form->registerpanel->width(), 30);
  send(QEvent::MouseButtonRelease, 2000, Qt::LeftButton, Qt::NoButton);
  send(QEvent::MouseMove, 400, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(form->registerpanel->width(), 30);
}

TEST_F(WindowLayoutTest, MinimumSizeIsTheDesignedOne) {
  // The minimum height counts the menu bar as well as the client area.
  EXPECT_EQ(form->minimumSize(), QSize(632, 283 + form->MainMenu1->height()));
}

// "All" lists every pattern first. After it, each pattern gets its own entry under its format's
// description. A single pair comes back as just that entry with no "All", and an empty string
// gives an empty list.
TEST(DialogNameFilters, AllComesFirstThenEachFormatInRegistryOrder) {
  EXPECT_EQ(DialogNameFilters(QString::fromStdString(PictureFormatFilter())),
            QStringList({"All (*.tga *.jpg *.jpeg *.png *.bmp *.ico *.emf *.wmf *.tif *.tiff)", "Targa (*.tga)",
                         "JPEG Image File (*.jpg)", "JPEG Image File (*.jpeg)", "Portable Network Graphics (*.png)",
                         "Bitmaps (*.bmp)", "Icons (*.ico)", "Enhanced Metafiles (*.emf)", "Metafiles (*.wmf)",
                         "TIFF Image File (*.tif)", "TIFF Image File (*.tiff)"}));
  EXPECT_EQ(DialogNameFilters("Plain|*.x"), QStringList({"Plain (*.x)"}));
  EXPECT_TRUE(DialogNameFilters("").isEmpty());
}

// The message's last character is compared with '.'. The '2' in "#42" gets a full stop, while ')'
// and '!' do not. An empty message stays empty.
TEST(ErrorBoxText, AddsAFullStopAfterCharactersAboveIt) {
  struct Case {
    const char* message;
    const char* shown;
  };
  const Case cases[] = {
      {"Stream read error", "Stream read error."},
      {"JPEG error #42", "JPEG error #42."},
      {"done.", "done."},
      {"Unknown picture file extension (.foo)", "Unknown picture file extension (.foo)"},
      {"stop!", "stop!"},
      {"dash-", "dash-"},   // "-" lies below "."
      {"slash/", "slash/."},  // "/" lies above it
      {"caf\xc3\xa9", "caf\xc3\xa9."},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorBoxText(c.message), QString::fromUtf8(c.shown)) << c.message;
}

}  // namespace
