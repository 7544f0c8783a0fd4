// The main window's commands, driven through its actions and its seams: the
// status line, the error box, what a failure leaves changed, the help panel.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

#include "imagefiles/PictureFormats.h"
#include "platform/NumberText.h"
#include "ui/Unit1.h"
#include "WindowTestSupport.h"

namespace {

// 20 degrees off straight up: kept by a cutoff of 30, rewritten by one of 10.
constexpr TColor32 Tilted20 = Color32(200, 127, 200);
// 60 degrees off: rewritten by the default cutoff.
constexpr TColor32 Tilted60 = Color32(255, 127, 73);
// Decodes to the null vector.
constexpr TColor32 NullNormal = Color32(127, 127, 0);

// Returns a width by height raster of FlatNormal with only the pixel at (x, y) set to odd, so a
// repair has exactly one candidate. For example, FlatWith(5, 5, 2, 2, Tilted60) gives 24 flat
// pixels and a tilted centre.
TBitmap32 FlatWith(int width, int height, int x, int y, TColor32 odd) {
  TBitmap32 raster = Filled(width, height, FlatNormal);
  raster.SetPixel(x, y, odd);
  return raster;
}

// The fixture shrinks both maps to 5x5 so merge and repair results can be checked pixel by pixel.
// The combined view is not touched, so it starts empty, as the first test checks.
class MainWindowTest : public WindowTest {
protected:
  // The base SetUp runs first because the maps below are assigned through form.
  void SetUp() override {
    WindowTest::SetUp();
    // Small maps: one bad pixel in map one, none in map two.
    form->map1->Bitmap() = FlatWith(5, 5, 2, 2, Tilted60);
    form->map2->Bitmap() = Filled(5, 5, FlatNormal);
  }

  // The window title doubles as the progress line, so most tests read it to see how far a command
  // got before it stopped.
  QString Title() const { return form->windowTitle(); }
};

// Pins the state right after construction: help panel in front, repair box ticked, cutoff text 30,
// no result yet, and the button caption.
TEST_F(MainWindowTest, OpensOnTheHelpPanelWithTheDesignedSettings) {
  EXPECT_EQ(Title(), "quorvel combines normal maps.");
  EXPECT_TRUE(form->HelpPanelInFront());
  EXPECT_TRUE(form->CheckBox1->isChecked());
  EXPECT_EQ(form->Edit1->text(), "30");
  EXPECT_TRUE(form->combined->Bitmap().Empty());
  EXPECT_EQ(form->Button1->text(), "Merge maps");
}

// The icon must carry both a 48 and a 256 pixel image.
TEST_F(MainWindowTest, CarriesTheApplicationIconInBothSizes) {
  const QList<QSize> sizes = form->windowIcon().availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(48, 48)));
  EXPECT_TRUE(sizes.contains(QSize(256, 256)));
}

TEST_F(MainWindowTest, ComponentsCarryTheirNames) {
  // Each name must resolve to an object somewhere under the form. A missing one is reported by its
  // name through the streamed message.
  for (const char* name :
       {"Panel3", "Panel2", "Panel4", "Panel8", "Panel6", "Panel5", "Splitter1", "registerpanel", "Panel1", "map1",
        "map2", "combined", "Button1", "Label1", "CheckBox1", "Label6", "Edit1", "Label2", "Image1", "Memo1", "Label4",
        "CommandLineLbl", "Label5", "Label3", "Button2", "MainMenu1", "ActionList1", "PopupMenu1", "PopupMenu2",
        "PopupMenu3"})
    EXPECT_NE(form->findChild<QObject*>(name), nullptr) << name;
}

// Checks each action's caption by object name. Then it checks that no action on the form has a
// keyboard shortcut, and that Help is a plain action with no submenu.
TEST_F(MainWindowTest, MenusHoldTheCommandsWithTheirCaptionsAndNoShortcuts) {
  struct Item {
    const char* name;
    const char* caption;
  };
  const Item items[] = {
      {"Open2", "Load map one"}, {"Loadmaptwo1", "Load map two"}, {"Saveoutput1", "Save output"},
      {"Mergemaps1", "Merge maps"}, {"exit2", "E&xit"}, {"Fit4", "Fit"}, {"N114", "1:1"}, {"About1", "Help"},
      {"Loadmapone1", "Load map"}, {"Saveas1", "Save as"}, {"Fit1", "Fit"}, {"N111", "1:1"},
      {"Fixbadpixels1", "Fix bad pixels"}, {"Loadmaptwo2", "Load map"}, {"Saveas2", "Save as"}, {"Fit2", "Fit"},
      {"N112", "1:1"}, {"Fixbadpixels2", "Fix bad pixels"}, {"Saveoutput2", "Save as"}, {"Fit3", "Fit"},
      {"N113", "1:1"}, {"Fixbadpixels3", "Fix bad pixels"}};
  for (const Item& item : items) {
    auto* action = form->findChild<QAction*>(item.name);
    ASSERT_NE(action, nullptr) << item.name;
    EXPECT_EQ(action->text(), item.caption) << item.name;
  }
  // This covers every QAction under the form, not only the ones listed above.
  for (QAction* action : form->findChildren<QAction*>()) EXPECT_TRUE(action->shortcut().isEmpty());
  EXPECT_EQ(form->About1->menu(), nullptr);
}

// Emitting customContextMenuRequested stands in for a right click. Each view must open its own
// popup while the other two stay closed.
TEST_F(MainWindowTest, RightClickOpensEachViewsOwnMenu) {
  form->show();
  const std::pair<TImage32*, QMenu*> pairs[] = {
      {form->map1, form->PopupMenu1}, {form->map2, form->PopupMenu2}, {form->combined, form->PopupMenu3}};
  for (auto [view, menu] : pairs) {
    emit view->customContextMenuRequested(QPoint(5, 5));
    EXPECT_TRUE(menu->isVisible()) << view->objectName().toStdString();
    for (auto [other, otherMenu] : pairs) {
      if (otherMenu != menu) {
        EXPECT_FALSE(otherMenu->isVisible());
      }
    }
    // The menu is closed before the next pair, so the check that the other menus are closed starts
    // from a clean state.
    menu->close();
  }
}

// Exit starts disabled on both the action and its File menu item, and stays disabled.
TEST_F(MainWindowTest, ExitIsAlwaysDisabled) {
  auto* item = form->findChild<QAction*>("exit2");
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(form->exit->isEnabled());
  EXPECT_FALSE(item->isEnabled());
  // Opening the menu must not enable it either.
  auto* file = form->findChild<QMenu*>("File1");
  ASSERT_NE(file, nullptr);
  // Emitting aboutToShow mimics opening the File menu, which is the point where an item could be
  // re-enabled.
  emit file->aboutToShow();
  EXPECT_FALSE(item->isEnabled());
}

TEST_F(MainWindowTest, HelpTextHasItsNineLines) {
  // HelpText is split on CRLF; the nine pieces include two empty separator lines.
  QStringList lines = QString::fromUtf8(HelpText).split("\r\n");
  ASSERT_EQ(lines.size(), 9);
  EXPECT_TRUE(lines[0].endsWith("quality. "));
  // The double space is part of the text and is matched as written.
  EXPECT_TRUE(lines[1].contains("normals  leaving"));
  EXPECT_TRUE(lines[2].isEmpty());
  EXPECT_TRUE(lines[7].isEmpty());
  EXPECT_TRUE(lines[8].endsWith("via Paypal."));
  EXPECT_EQ(form->Memo1->document()->blockCount(), 9);
  // toPlainText joins blocks with newlines, so matching the lines joined by newlines shows each
  // CRLF became one block break in the read-only memo.
  EXPECT_EQ(form->Memo1->toPlainText(), lines.join('\n'));
  EXPECT_TRUE(form->Memo1->isReadOnly());
}

// A successful merge with repair reports each step in the title, repairs map one in place, shows
// the 5x5 result and hides the help panel.
TEST_F(MainWindowTest, MergeWithRepairReportsEachStepAndShowsTheResult) {
  // Offsets are first moved away from zero so the test can see the merge reset the panning of all
  // three views.
  for (TImage32* view : {form->combined, form->map1, form->map2}) {
    view->SetOffsetHorz(12);
    view->SetOffsetVert(-7);
  }
  form->merge->trigger();
  EXPECT_TRUE(services.Errors.isEmpty()) << services.Errors.join("; ").toStdString();
  EXPECT_EQ(Title(),
            "quorvel  - fixing bad pixels map 1...1 pixels fixed. fixing bad pixels map 2...0 pixels fixed. "
            "combining maps......Done.");
  // Map one's single 60 degree pixel is rewritten to flat by the default cutoff of 30, giving the
  // count of 1 in the title; map two has none, so it reports 0.
  EXPECT_EQ(form->map1->Bitmap().Pixel(2, 2), FlatNormal);
  EXPECT_EQ(form->combined->Bitmap().Width(), 5);
  EXPECT_EQ(form->combined->Bitmap().Height(), 5);
  EXPECT_FALSE(form->HelpPanelInFront());
  for (TImage32* view : {form->combined, form->map1, form->map2}) {
    EXPECT_EQ(view->OffsetHorz(), 0.0f);
    EXPECT_EQ(view->OffsetVert(), 0.0f);
  }
}

// With CheckBox1 cleared, both repair steps are skipped: the title goes straight to combining, and
// map one keeps its tilted pixel.
TEST_F(MainWindowTest, MergeWithoutRepairLeavesTheMapsAlone) {
  form->CheckBox1->setChecked(false);
  // Clicking Button1 starts the same merge as the merge action.
  form->Button1->click();
  EXPECT_TRUE(services.Errors.isEmpty());
  EXPECT_EQ(Title(), "quorvel  - combining maps......Done.");
  EXPECT_EQ(form->map1->Bitmap().Pixel(2, 2), Tilted60);
  EXPECT_EQ(form->combined->Bitmap().Width(), 5);
}

// Every failure case must raise exactly one error and bring the help panel back. It must also
// leave the earlier 2x2 result and its pan offset as they were.
TEST_F(MainWindowTest, MergeFailuresKeepWhatWasDoneBefore) {
  // This marker raster stands for a result from an earlier run; each case checks it survives the
  // failure.
  const TBitmap32 previous = Filled(2, 2, Color32(1, 2, 3));
  struct Case {
    const char* name;
    bool repair;
    // These are the rasters each case loads into the two maps; an empty TBitmap32 counts as a map
    // that is not present.
    TBitmap32 map1, map2;
    const char* box;
    const char* title;
    // True when map one's repair must still show after the failure, because the repair ran before
    // the merge stopped.
    bool map1Repaired;
  };
  const Case cases[] = {
      {"map one absent", true, TBitmap32(), Filled(5, 5, FlatNormal),
       "maps can not be combined because Map one is not present.",
       "quorvel  - fixing bad pixels map 1...0 pixels fixed. fixing bad pixels map 2...0 pixels fixed. combining "
       "maps...",
       false},
      {"map two absent", false, Filled(5, 5, FlatNormal), TBitmap32(),
       "maps can not be combined because Map two is not present.", "quorvel  - combining maps...", false},
      // Both maps are repaired before the sizes are compared; no full stop is added.
      {"sizes differ", true, FlatWith(5, 5, 2, 2, Tilted60), Filled(6, 5, FlatNormal),
       "Maps can not be merged because both maps must have the same size and color depth.",
       "quorvel  - fixing bad pixels map 1...1 pixels fixed. fixing bad pixels map 2...0 pixels fixed. combining "
       "maps...",
       true},
      // A repair that fails ends the merge where it stands.
      {"repair fails", true, FlatWith(5, 5, 2, 2, NullNormal), FlatWith(5, 5, 1, 1, Tilted60),
       "Invalid floating point operation.", "quorvel  - fixing bad pixels map 1...", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Errors are cleared between cases because each case expects exactly one.
    services.Errors.clear();
    // Help is brought forward first, so the help panel check afterwards holds whatever the
    // previous case left.
    form->About1->trigger();
    form->CheckBox1->setChecked(c.repair);
    form->map1->Bitmap() = c.map1;
    form->map2->Bitmap() = c.map2;
    // This resets the result to the marker before each case, since the check at the end compares
    // against it.
    form->combined->Bitmap() = previous;
    // A successful merge resets offsets to zero, so finding 5 afterwards shows the failure did not
    // reach that step.
    form->combined->SetOffsetHorz(5);
    form->merge->trigger();
    ASSERT_EQ(services.Errors.size(), 1);
    EXPECT_EQ(services.Errors[0], c.box);
    EXPECT_EQ(Title(), c.title);
    EXPECT_TRUE(form->HelpPanelInFront());
    EXPECT_EQ(form->combined->OffsetHorz(), 5.0f);
    EXPECT_EQ(form->combined->Bitmap().Width(), 2);
    EXPECT_EQ(form->combined->Bitmap().Pixel(0, 0), previous.Pixel(0, 0));
    if (c.map1Repaired) {
      EXPECT_EQ(form->map1->Bitmap().Pixel(2, 2), FlatNormal);
    }
  }
  // The failed repair of map one never reached map two.
  EXPECT_EQ(form->map2->Bitmap().Pixel(1, 1), Tilted60);
}

// With repair off, map two's null vector makes combining divide by zero. Unlike the cases above,
// the result is left at the new 5-wide size rather than the old one.
TEST_F(MainWindowTest, MergeOfANullVectorLeavesThePartialResult) {
  form->CheckBox1->setChecked(false);
  form->map2->Bitmap() = FlatWith(5, 5, 1, 3, NullNormal);
  form->merge->trigger();
  ASSERT_EQ(services.Errors.size(), 1);
  EXPECT_EQ(services.Errors[0], "Floating point division by zero.");
  EXPECT_EQ(Title(), "quorvel  - combining maps...");
  EXPECT_EQ(form->combined->Bitmap().Width(), 5);
  EXPECT_TRUE(form->HelpPanelInFront());
}

// 1e39 is beyond single precision, so the cutoff overflows as soon as the first repair step reads
// it. The title shows the step began, but map one and the empty result are unchanged.
TEST_F(MainWindowTest, CutoffBeyondTheSingleRangeFailsBeforeAnyRepair) {
  form->Edit1->setText("1e39");
  form->merge->trigger();
  ASSERT_EQ(services.Errors.size(), 1);
  EXPECT_EQ(services.Errors[0], "Floating point overflow.");
  EXPECT_EQ(Title(), "quorvel  - fixing bad pixels map 1...");
  EXPECT_EQ(form->map1->Bitmap().Pixel(2, 2), Tilted60);
  EXPECT_TRUE(form->combined->Bitmap().Empty());
}

// The 20 degree pixel counts as 1 only when the cutoff is read as 10 or 10.5. A leading space and
// exponent form parse, and text not valid under the current separator gives 0, like 30.
TEST_F(MainWindowTest, CutoffIsReadWithTheNumberRule) {
  SetLocaleDecimalSeparator('.');
  struct Case {
    const char* text;
    char separator;
    int fixed;
  };
  // The 20 degree pixel is kept at 30 and rewritten at 10.
  const Case cases[] = {{"10", '.', 1},  {" 10", '.', 1},  {"1e1", '.', 1},  {"30", '.', 0},
                        {"abc", '.', 0}, {"", '.', 0},     {"10,5", '.', 0}, {"10,5", ',', 1},
                        {"10.5", ',', 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case sets its own separator, because a case like "10,5" parses differently under each
    // one.
    SetLocaleDecimalSeparator(c.separator);
    form->Edit1->setText(c.text);
    form->map1->Bitmap() = FlatWith(5, 5, 2, 2, Tilted20);
    // Fixbadpixels1 repairs map one alone, so the title names "map one" with no merge steps.
    form->findChild<QAction*>("Fixbadpixels1")->trigger();
    EXPECT_TRUE(services.Errors.isEmpty());
    EXPECT_EQ(Title(), QString("quorvel  - fixing bad pixels map one...%1 pixels fixed.").arg(c.fixed));
  }
  // Rereads the system separator so the overrides above do not carry into later tests.
  RefreshLocaleDecimalSeparator();
}

// A LocaleChange event sent to the form must undo a manual separator override by rereading the
// system value.
TEST_F(MainWindowTest, LocaleChangeRereadsTheDecimalSeparator) {
  RefreshLocaleDecimalSeparator();
  const char system = LocaleDecimalSeparator();
  // The opposite of the system separator is chosen so a successful reread is visible.
  SetLocaleDecimalSeparator(system == ',' ? '.' : ',');
  QEvent change(QEvent::LocaleChange);
  QApplication::sendEvent(form.get(), &change);
  EXPECT_EQ(LocaleDecimalSeparator(), system);
}

// Each repair action works only on its own view and reports it by name. None of them moves the
// help panel.
TEST_F(MainWindowTest, RepairCommandsWorkOnTheirOwnRaster) {
  form->CheckBox1->setChecked(false);
  form->map2->Bitmap() = FlatWith(5, 5, 2, 2, Tilted60);
  struct Case {
    const char* item;
    // A pointer to member lets each case name the view field that its action should change.
    TImage32* TForm1::*view;
    const char* title;
  };
  const Case cases[] = {
      {"Fixbadpixels1", &TForm1::map1, "quorvel  - fixing bad pixels map one...1 pixels fixed."},
      {"Fixbadpixels2", &TForm1::map2, "quorvel  - fixing bad pixels map two...1 pixels fixed."},
      // Before any merge the result is empty: nothing to repair, no failure.
      {"Fixbadpixels3", &TForm1::combined, "quorvel  - fixing bad pixels combined map...0 pixels fixed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    form->findChild<QAction*>(c.item)->trigger();
    EXPECT_TRUE(services.Errors.isEmpty());
    EXPECT_EQ(Title(), c.title);
    TImage32* view = (*form).*c.view;
    // The empty combined raster has no pixel to check.
    if (!view->Bitmap().Empty()) {
      EXPECT_EQ(view->Bitmap().Pixel(2, 2), FlatNormal);
    }
  }
  EXPECT_TRUE(form->HelpPanelInFront());
}

// NullNormal cannot be measured against the cutoff, so the repair fails with an invalid operation.
// The title keeps the step text and gets no count.
TEST_F(MainWindowTest, FailedRepairKeepsTheTitleAsSetBeforeIt) {
  form->map2->Bitmap() = FlatWith(5, 5, 0, 0, NullNormal);
  form->findChild<QAction*>("Fixbadpixels2")->trigger();
  ASSERT_EQ(services.Errors.size(), 1);
  EXPECT_EQ(services.Errors[0], "Invalid floating point operation.");
  EXPECT_EQ(Title(), "quorvel  - fixing bad pixels map two...");
}

TEST_F(MainWindowTest, LoadTakesOnlyTheFirstChosenFileAndKeepsTheMapOnFailure) {
  const TBitmap32 before = form->map1->Bitmap();
  // Answers queues the names the picture dialog returns on its next use. Here one use returns
  // three names, and only the first is taken.
  services.Answers.push_back({"/nowhere/first.foo", "/nowhere/second.bar", "/nowhere/third.baz"});
  form->loadMapOne->trigger();
  ASSERT_EQ(services.Errors.size(), 1);
  // Ends in ")": no full stop is added.
  EXPECT_EQ(services.Errors[0], "Unknown picture file extension (.foo)");
  // The unknown extension fails before the map is touched, so its size and centre pixel match the
  // copy taken beforehand.
  EXPECT_EQ(form->map1->Bitmap().Width(), before.Width());
  EXPECT_EQ(form->map1->Bitmap().Pixel(2, 2), before.Pixel(2, 2));

  // A known extension with no file behind it fails at opening instead, with a full stop appended.
  services.Answers.push_back({"/nowhere/missing.tga"});
  form->findChild<QAction*>("Loadmaptwo2")->trigger();
  ASSERT_EQ(services.Errors.size(), 2);
  EXPECT_EQ(services.Errors[1], "Cannot open file /nowhere/missing.tga.");
  // Load failures leave the title at its starting text.
  EXPECT_EQ(Title(), "quorvel combines normal maps.");

  // Each use offers the name last chosen in that dialog.
  ASSERT_EQ(services.Offered.size(), 2u);
  // Offered records the kind and file name each dialog was shown with; the first open shows an
  // empty name.
  EXPECT_EQ(services.Offered[0].Kind, TPictureDialog::Open);
  EXPECT_TRUE(services.Offered[0].FileName.isEmpty());
  // The second open offers the first chosen name even though that load failed.
  EXPECT_EQ(services.Offered[1].FileName, "/nowhere/first.foo");
}

// Writes a real 3x2 PNG into a temporary folder and loads it as map two.
TEST_F(MainWindowTest, LoadReplacesTheMapAndLeavesTheRestAlone) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QImage picture(3, 2, QImage::Format_RGB32);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) picture.setPixel(x, y, qRgb(100 + x, 120 + y, 250));
  const QString name = folder.filePath("two rows.png");
  ASSERT_TRUE(picture.save(name, "PNG"));
  services.Answers.push_back({name});
  form->findChild<QAction*>("Loadmaptwo1")->trigger();
  ASSERT_TRUE(services.Errors.isEmpty()) << services.Errors.join("; ").toStdString();
  const TBitmap32& map = form->map2->Bitmap();
  ASSERT_EQ(map.Width(), 3);
  ASSERT_EQ(map.Height(), 2);
  EXPECT_EQ(map.Pixel(2, 1), Color32(102, 121, 250));
  EXPECT_EQ(form->map1->Bitmap().Width(), 5);
  EXPECT_EQ(Title(), "quorvel combines normal maps.");
  EXPECT_TRUE(form->HelpPanelInFront());
  // The open dialog keeps the chosen name for its next use.
  EXPECT_EQ(form->OpenPictureDialog1.FileName, name);
}

TEST_F(MainWindowTest, CancelledDialogsDoNothing) {
  // Five empty answers stand for five cancelled dialogs: each dialog still opens, as the Offered
  // count shows, but nothing else happens.
  services.Answers = {{}, {}, {}, {}, {}};
  for (const char* item : {"Open2", "Loadmaptwo1", "Saveoutput1", "Saveas1", "Saveas2"})
    form->findChild<QAction*>(item)->trigger();
  EXPECT_EQ(services.Offered.size(), 5u);
  EXPECT_TRUE(services.Errors.isEmpty());
  EXPECT_EQ(form->map1->Bitmap().Pixel(2, 2), Tilted60);
  EXPECT_EQ(Title(), "quorvel combines normal maps.");
}

// Both dialogs get the same filter from PictureFormatFilter. The default extensions are compared
// exactly as each dialog stores them.
TEST_F(MainWindowTest, DialogsGetTheRegistryFilterAndTheBmpExtension) {
  const QString filter = QString::fromStdString(PictureFormatFilter());
  EXPECT_EQ(form->OpenPictureDialog1.Filter, filter);
  EXPECT_EQ(form->SavePictureDialog1.Filter, filter);
  EXPECT_EQ(form->OpenPictureDialog1.Kind, TPictureDialog::Open);
  EXPECT_EQ(form->SavePictureDialog1.Kind, TPictureDialog::Save);
  EXPECT_EQ(form->OpenPictureDialog1.DefaultExt, "bmp");
  EXPECT_EQ(form->SavePictureDialog1.DefaultExt, ".bmp");
}

TEST_F(MainWindowTest, HelpPanelComesForwardAndGoesBack) {
  struct Step {
    const char* what;
    std::function<void()> run;
    bool helpInFront;
  };
  // Each step is followed by the expected help panel state. Close hides the panel and can be
  // pressed twice; a repair leaves the panel where it is.
  const Step steps[] = {
      {"Help while in front", [&] { form->About1->trigger(); }, true},
      {"Close", [&] { form->Button2->click(); }, false},
      {"Close again", [&] { form->Button2->click(); }, false},
      {"Help", [&] { form->About1->trigger(); }, true},
      {"merge", [&] { form->merge->trigger(); }, false},
      {"Help after the merge", [&] { form->About1->trigger(); }, true},
      {"a repair leaves it", [&] { form->findChild<QAction*>("Fixbadpixels1")->trigger(); }, true},
  };
  for (const Step& step : steps) {
    step.run();
    EXPECT_EQ(form->HelpPanelInFront(), step.helpInFront) << step.what;
  }
}

// Focus only sticks in a shown, active window, hence the two calls before setFocus.
TEST_F(MainWindowTest, TabMovesFromTheHelpTextToClose) {
  form->show();
  QApplication::setActiveWindow(form.get());
  form->Memo1->setFocus();
  ASSERT_TRUE(form->Memo1->hasFocus());
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QApplication::sendEvent(form->Memo1, &tab);
  EXPECT_TRUE(form->Button2->hasFocus());
}

TEST_F(MainWindowTest, SaveHandsTheDialogNameOverAndReportsAFailure) {
  // The second, empty answer cancels the dialog opened by Saveas2Click.
  services.Answers = {{"/no-such-folder/out.png"}, {}};
  form->findChild<QAction*>("Saveoutput2")->trigger();
  ASSERT_EQ(services.Errors.size(), 1);
  // Writing into a folder that does not exist fails, and the name gets a full stop appended.
  EXPECT_EQ(services.Errors[0], "Cannot create file /no-such-folder/out.png.");
  EXPECT_EQ(Title(), "quorvel combines normal maps.");
  // Calls the handler directly instead of through its action; the dialog still offers the failed
  // name.
  form->Saveas2Click();
  ASSERT_EQ(services.Offered.size(), 2u);
  EXPECT_EQ(services.Offered[1].Kind, TPictureDialog::Save);
  EXPECT_EQ(services.Offered[1].FileName, "/no-such-folder/out.png");
  // The open dialog remembers its own name, not the save dialog's.
  EXPECT_TRUE(form->OpenPictureDialog1.FileName.isEmpty());
}

TEST_F(MainWindowTest, LinksOpenTheirAddresses) {
  form->show();
  // Sends a left press and release at (3, 3) in widget coordinates, which counts as one click.
  auto click = [](QWidget* w) {
    QPointF at(3, 3);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
  };
  click(form->Label3);
  click(form->Image1);
  // Clicking the label and then the picture must request the two addresses in that order, with no
  // error.
  EXPECT_EQ(services.Urls, QStringList({WebSiteUrl, DonationUrl}));
  EXPECT_TRUE(services.Errors.isEmpty());
}

// The query keys are compared as raw text after '?', so percent escapes stay exactly as written.
TEST(DonationUrl, HasTheFixedPathAndKeysInOrder) {
  // The setting's own text, key by key (a parsed address would decode the escapes).
  const QString address = QString::fromUtf8(DonationUrl);
  // StrictMode rejects malformed percent escapes, so a valid URL here means the escapes are well
  // formed.
  QUrl url = QUrl::fromEncoded(QByteArray(DonationUrl), QUrl::StrictMode);
  ASSERT_TRUE(url.isValid());
  EXPECT_EQ(url.path(), "/cgi-bin/webscr");
  const QStringList pairs = address.mid(address.indexOf('?') + 1).split('&');
  const QStringList expected = {"cmd=_donations", "business=", "lc=NZ", "item_name=quorvel", "amount=6%2e00",
                                "currency_code=USD", "currency_code=USD",
                                "bn=PP%2dDonationsBF%3abtn_donateCC_LG%2egif%3aNonHosted"};
  ASSERT_EQ(pairs.size(), expected.size());
  for (qsizetype i = 0; i < pairs.size(); ++i) {
    // An expected entry ending in '=' accepts any non-empty value; all others must match exactly.
    if (expected[i].endsWith('='))
      EXPECT_TRUE(pairs[i].startsWith(expected[i]) && pairs[i].size() > expected[i].size()) << pairs[i].toStdString();
    else
      EXPECT_EQ(pairs[i], expected[i]);
  }

  // The site address needs a host and at most a root path.
  QUrl site = QUrl::fromEncoded(QByteArray(WebSiteUrl), QUrl::StrictMode);
  ASSERT_TRUE(site.isValid());
  EXPECT_FALSE(site.host().isEmpty());
  EXPECT_TRUE(site.path().isEmpty() || site.path() == "/");
}

// normalactionExecute puts all three views at 1:1 (smNormal, baCustom). Fit3 comes from the
// result's menu but sets smResize and baCenter on all three.
TEST_F(MainWindowTest, FitAndOneToOneSwitchAllThreeViews) {
  form->normalactionExecute();
  for (TImage32* view : {form->map1, form->map2, form->combined}) {
    EXPECT_EQ(view->ScaleMode(), smNormal);
    EXPECT_EQ(view->BitmapAlign(), baCustom);
  }
  form->findChild<QAction*>("Fit3")->trigger();
  for (TImage32* view : {form->map1, form->map2, form->combined}) {
    EXPECT_EQ(view->ScaleMode(), smResize);
    EXPECT_EQ(view->BitmapAlign(), baCenter);
  }
}

// Panning offset equals pointer minus anchor, and each press sets anchor = press point minus
// current offset. Press (100, 50) then move (130, 20) gives (30, -30). Pressing at (10, 10) then
// sets anchor (-20, 40).
TEST_F(MainWindowTest, DraggingPansAllThreeViewsTogether) {
  auto offsets = [&](TImage32* view) { return std::pair(view->OffsetHorz(), view->OffsetVert()); };
  auto expectAll = [&](float x, float y) {
    for (TImage32* view : {form->map1, form->map2, form->combined})
      EXPECT_EQ(offsets(view), std::pair(x, y)) << view->objectName().toStdString();
  };
  emit form->map1->MouseDown(form->map1, Qt::LeftButton, Qt::LeftButton, {}, 100, 50);
  emit form->map1->MouseMove(form->map1, Qt::LeftButton, {}, 130, 20);
  expectAll(30, -30);
  emit form->combined->MouseDown(form->combined, Qt::LeftButton, Qt::LeftButton, {}, 10, 10);
  EXPECT_EQ(form->PanAnchorX(), -20);
  EXPECT_EQ(form->PanAnchorY(), 40);
  // Other buttons or keys held with the left one don't matter.
  emit form->combined->MouseMove(form->combined, Qt::LeftButton | Qt::RightButton, Qt::ShiftModifier, 15, 15);
  // (15, 15) minus anchor (-20, 40) gives (35, -25).
  expectAll(35, -25);
  // Outside the view, negative coordinates included, the drag goes on.
  emit form->map2->MouseMove(form->map2, Qt::LeftButton, {}, -5, 400);
  // (-5, 400) minus anchor (-20, 40) gives (15, 360); the move may come from any of the three
  // views.
  expectAll(15, 360);

  // A right press moves the anchor; moving without the left button pans nothing.
  emit form->map2->MouseDown(form->map2, Qt::RightButton, Qt::RightButton, {}, 0, 0);
  // (0, 0) minus offset (15, 360) gives (-15, -360), even for a right press.
  EXPECT_EQ(form->PanAnchorX(), -15);
  EXPECT_EQ(form->PanAnchorY(), -360);
  emit form->map2->MouseMove(form->map2, Qt::RightButton, {}, 50, 50);
  emit form->map2->MouseMove(form->map2, Qt::MiddleButton, {}, 60, 60);
  expectAll(15, 360);
}

// A queued call runs once the merge processes pending events. By then the result is empty and the
// title shows the combining step, and loadMapOne must open no dialog.
TEST_F(MainWindowTest, CommandsQueuedDuringTheMergeDoNotRun) {
  // The merge lets pending messages run once after emptying the result; what
  // runs then sees the combining step in the title and must not start a command.
  QString titleDuringMerge;
  bool resultEmptyDuringMerge = false;
  QMetaObject::invokeMethod(
      qApp,
      [&] {
        titleDuringMerge = Title();
        resultEmptyDuringMerge = form->combined->Bitmap().Empty();
        form->loadMapOne->trigger();
      },
      Qt::QueuedConnection);
  // The result is filled first so seeing it empty during the merge proves the merge cleared it
  // before processing events.
  form->combined->Bitmap() = Filled(5, 5, FlatNormal);
  form->CheckBox1->setChecked(false);
  form->merge->trigger();
  EXPECT_EQ(titleDuringMerge, "quorvel  - combining maps...");
  EXPECT_TRUE(resultEmptyDuringMerge);
  // No dialog was offered, so the queued load never started.
  EXPECT_TRUE(services.Offered.empty());
  // The merge itself still finishes normally.
  EXPECT_EQ(Title(), "quorvel  - combining maps......Done.");
}

}  // namespace
