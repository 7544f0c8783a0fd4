// The busy pointer: set while a long command works, restored before anything
// waits for the user, and never left behind.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <optional>
#include <stdexcept>
#include <thread>

#include "WindowTestSupport.h"
#include "platform/Application.h"
#include "ui/BusyPointer.h"

namespace {

// Returns the override pointer's shape, or nullopt when none is set, so tests can tell no override
// from any shape.
std::optional<Qt::CursorShape> OverrideShape() {
  const QCursor* cursor = QApplication::overrideCursor();
  return cursor ? std::optional(cursor->shape()) : std::nullopt;
}

// Records the override pointer the moment the error box would come up.
class BoxServices : public TFakeServices {
public:
  // One entry per error box, in order, holding the override pointer at that moment.
  std::vector<std::optional<Qt::CursorShape>> PointerAtBox;
  // Records first, then hands the box on to the fake's own handling.
  void ShowErrorBox(QWidget* owner, const QString& text) override {
    PointerAtBox.push_back(OverrideShape());
    TFakeServices::ShowErrorBox(owner, text);
  }
};

// The pointer as the merge's pass for pending paints finds it.
std::vector<std::optional<Qt::CursorShape>> gPointerInMerge;
// Installed as the process-messages hook, so each pass for pending events during a command appends
// the pointer of that moment.
void RecordPointer() { gPointerInMerge.push_back(OverrideShape()); }

class BusyPointerTest : public testing::Test {
protected:
  static void SetUpTestSuite() { EnsureApplication(); }
  // The global list is cleared here because it outlives each test.
  void SetUp() override {
    form = std::make_unique<TForm1>(&services);
    gPointerInMerge.clear();
    SetProcessMessagesHook(&RecordPointer);  // in place of the form's repaint pass
  }
  // The form is destroyed before the hook is removed, and the hook is reset so later tests do not
  // record into the global.
  void TearDown() override {
    form.reset();
    SetProcessMessagesHook(nullptr);
  }

  BoxServices services;
  std::unique_ptr<TForm1> form;
};

TEST_F(BusyPointerTest, LargeMergeWorksUnderTheBusyPointer) {
  // The maps must reach LongWorkPixels, or the merge would not count as long work.
  static_assert(4096LL * 2048 >= LongWorkPixels);
  // Flat maps without repair: as large as needed, and quick to combine.
  form->CheckBox1->setChecked(false);
  form->map1->Bitmap() = Filled(4096, 2048, FlatNormal);
  form->map2->Bitmap() = Filled(4096, 2048, FlatNormal);
  form->merge->trigger();
  ASSERT_TRUE(services.Errors.isEmpty()) << services.Errors.join("; ").toStdString();
  // Exactly one pass for pending events runs in the merge, with the busy pointer already up;
  // afterwards no override is left.
  ASSERT_EQ(gPointerInMerge.size(), 1u);
  EXPECT_EQ(gPointerInMerge[0], Qt::WaitCursor);
  EXPECT_EQ(OverrideShape(), std::nullopt);
}

TEST_F(BusyPointerTest, FailureBoxComesUpWithThePointerRestored) {
  form->CheckBox1->setChecked(false);
  form->map1->Bitmap() = Filled(4096, 2048, FlatNormal);
  // The size mismatch leads to exactly one error box, and when it comes up no override may remain,
  // so the user answers it with a normal pointer.
  form->map2->Bitmap() = Filled(2, 2, FlatNormal);
  form->merge->trigger();
  ASSERT_EQ(services.Errors.size(), 1);
  EXPECT_EQ(services.PointerAtBox[0], std::nullopt);
  EXPECT_EQ(OverrideShape(), std::nullopt);
}

TEST(BusyPointer, AStepAfterTheDelayShowsItAndTheEndRestoresOnlyItsOwn) {
  EnsureApplication();
  // An override set beforehand shows that TBusyPointer adds its own on top and removes only that
  // one, leaving the cross.
  QApplication::setOverrideCursor(Qt::CrossCursor);
  {
    TBusyPointer busy;
    // Step shows the pointer only once BusyPointerDelay has passed, so the sleep runs 50 ms past
    // it.
    std::this_thread::sleep_for(BusyPointerDelay + std::chrono::milliseconds(50));
    busy.Step();
    EXPECT_TRUE(busy.Shown());
    EXPECT_EQ(OverrideShape(), Qt::WaitCursor);
  }
  EXPECT_EQ(OverrideShape(), Qt::CrossCursor);
  QApplication::restoreOverrideCursor();
  EXPECT_EQ(OverrideShape(), std::nullopt);
}

TEST(BusyPointer, WorkOnTheHelperThreadShowsItOnceTheDelayHasPassed) {
  EnsureApplication();
  TBusyPointer busy;
  bool ran = false;
  // Wait returns only after the work is done. Sleeping past the delay lets the waiting side show
  // the pointer, which stays up until busy is destroyed.
  busy.Wait([&] {
    std::this_thread::sleep_for(BusyPointerDelay + std::chrono::milliseconds(100));
    ran = true;
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(busy.Shown());
  EXPECT_EQ(OverrideShape(), Qt::WaitCursor);
}

TEST(BusyPointer, TheWorksFailureIsThrownOnTheWaitingThread) {
  EnsureApplication();
  {
    TBusyPointer busy;
    // The work's exception comes out of Wait with its type, and once busy leaves scope no override
    // remains.
    EXPECT_THROW(busy.Wait([] { throw std::runtime_error("Cannot open file x.png"); }), std::runtime_error);
  }
  EXPECT_EQ(OverrideShape(), std::nullopt);
}

}  // namespace
