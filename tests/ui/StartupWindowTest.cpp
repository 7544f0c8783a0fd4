// The window as a user first meets it: the built-in samples merge at once, the
// donate picture is shown, and a real drag over a view pans all three.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QRegularExpression>
#include <memory>

#include "ui/Unit1.h"
#include "WindowTestSupport.h"

namespace {

// No extra setup, so each test sees the window exactly as it starts, with its built-in 256x256
// sample maps.
class StartupWindowTest : public WindowTest {};

TEST_F(StartupWindowTest, SampleMapsMergeRightAway) {
  ASSERT_EQ(form->map1->Bitmap().Width(), 256);
  ASSERT_EQ(form->map1->Bitmap().Height(), 256);
  ASSERT_EQ(form->map2->Bitmap().Width(), 256);
  ASSERT_EQ(form->map2->Bitmap().Height(), 256);
  form->merge->trigger();
  EXPECT_TRUE(services.Errors.isEmpty()) << services.Errors.join("; ").toStdString();
  // The repair counts depend on the samples' contents, so they are matched as any digits.
  static const QRegularExpression done(
      "^quorvel  - fixing bad pixels map 1\\.\\.\\.\\d+ pixels fixed\\. fixing bad pixels map 2\\.\\.\\.\\d+ pixels "
      "fixed\\. combining maps\\.\\.\\.\\.\\.\\.Done\\.$");
  EXPECT_TRUE(done.match(form->windowTitle()).hasMatch()) << form->windowTitle().toStdString();
  EXPECT_EQ(form->combined->Bitmap().Width(), 256);
  EXPECT_EQ(form->combined->Bitmap().Height(), 256);
  EXPECT_FALSE(form->HelpPanelInFront());
}

// The corner pixel must be fully transparent and the pixel at (61, 10) fully opaque.
TEST_F(StartupWindowTest, DonatePictureShowsThePanelThroughItsCorners) {
  QPixmap picture = form->Image1->pixmap();
  ASSERT_EQ(picture.size(), QSize(122, 47));
  QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(image.pixel(61, 10)), 255);
}

// Real mouse events through Qt must give the same panning as the signal-driven test: press (100,
// 50), move (130, 20), offsets (30, -30).
TEST_F(StartupWindowTest, DragOverAViewPansAllThree) {
  form->show();
  auto send = [](QWidget* view, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), view->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
  };
  send(form->map1, QEvent::MouseButtonPress, {100, 50}, Qt::LeftButton, Qt::LeftButton);
  send(form->map1, QEvent::MouseMove, {130, 20}, Qt::NoButton, Qt::LeftButton);
  for (TImage32* view : {form->map1, form->map2, form->combined}) {
    EXPECT_EQ(view->OffsetHorz(), 30.0f);
    EXPECT_EQ(view->OffsetVert(), -30.0f);
  }
  // Releasing ends the drag so no button state is left pressed.
  send(form->map1, QEvent::MouseButtonRelease, {130, 20}, Qt::LeftButton, Qt::NoButton);
}

}  // namespace
