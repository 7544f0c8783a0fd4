// The combine's options in the window: each view's "Green down (DirectX)",
// the strength and alpha dialog, and what the lit preview and readout make
// of a green-down map. Through the real widgets.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

#include "SameRaster.h"
#include "WindowTestSupport.h"
#include "imagefiles/PictureFormats.h"
#include "imagefiles/SaveMap.h"
#include "normalmath/NormalMaps.h"
#include "ui/CombineOptionsDialog.h"
#include "ui/ViewAids.h"

namespace {

class CombineOptionsWindow : public WindowTest {
protected:
  void SetUp() override {
    WindowTest::SetUp();
    form->CheckBox1->setChecked(false);
  }

  TBitmap32 Merged() {
    form->merge->trigger();
    return form->combined->Bitmap();
  }

  static TCombineSettings DirectX(bool one, bool two, bool result) {
    TCombineSettings s;
    s.GreenDown1 = one;
    s.GreenDown2 = two;
    s.GreenDownResult = result;
    return s;
  }
};

// Each item comes last in its view's menu, after a separator, unchecked at start.
TEST_F(CombineOptionsWindow, ItemsFollowEverythingInEachMenu) {
  const std::pair<QMenu*, const char*> menus[] = {
      {form->PopupMenu1, "Greendown1"}, {form->PopupMenu2, "Greendown2"}, {form->PopupMenu3, "Greendown3"}};
  for (auto [menu, green] : menus) {
    const QList<QAction*> items = menu->actions();
    ASSERT_GE(items.size(), 3);
    EXPECT_TRUE(items[items.size() - 3]->isSeparator());
    EXPECT_EQ(items[items.size() - 2]->objectName(), green);
    EXPECT_EQ(items[items.size() - 2]->text(), "Green down (DirectX)");
    EXPECT_FALSE(items[items.size() - 2]->isChecked());
    EXPECT_EQ(items.back()->text(), "Strength and alpha...");
  }
  EXPECT_TRUE(form->CombineSettings() == TCombineSettings{});
}

// The three items, one at a time: each changes the next merge as the option does.
TEST_F(CombineOptionsWindow, GreenDownItemsChangeTheNextMerge) {
  form->map1->Bitmap() = Filled(6, 4, Color32(150, 90, 230));
  form->map2->Bitmap() = Filled(6, 4, Color32(100, 170, 220));
  const struct {
    QAction* TForm1::*Item;
    TCombineSettings Settings;
  } cases[] = {{&TForm1::Greendown1, DirectX(true, false, false)},
               {&TForm1::Greendown2, DirectX(false, true, false)},
               {&TForm1::Greendown3, DirectX(false, false, true)}};
  for (const auto& c : cases) {
    const TBitmap32 before = Merged();
    QAction* item = form.get()->*c.Item;
    item->trigger();
    EXPECT_TRUE(item->isChecked());
    EXPECT_TRUE(form->CombineSettings() == c.Settings);
    // Nothing changes until the next merge.
    EXPECT_TRUE(SameRaster(form->combined->Bitmap(), before));
    TBitmap32 want;
    CombineMaps(form->map1->Bitmap(), form->map2->Bitmap(), want, c.Settings);
    EXPECT_TRUE(SameRaster(Merged(), want));
    EXPECT_FALSE(SameRaster(want, before));
    item->trigger();
    EXPECT_TRUE(form->CombineSettings() == TCombineSettings{});
  }
}

// The dialog sets both strengths and the alpha source; a bad strength keeps OK
// disabled; Cancel changes nothing.
TEST_F(CombineOptionsWindow, DialogSetsStrengthsAndAlphaSource) {
  form->Strengthandalpha2->trigger();
  TCombineOptionsDialog* dialog = form->CombineOptionsDialog;
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->Strength1->text(), "1");
  EXPECT_EQ(dialog->Strength2->text(), "1");
  EXPECT_EQ(dialog->AlphaSource->currentIndex(), 0);
  QPushButton* ok = dialog->Buttons->button(QDialogButtonBox::Ok);

  dialog->Strength2->setText("17");
  EXPECT_FALSE(ok->isEnabled());
  EXPECT_FALSE(dialog->Problem->text().isEmpty());
  dialog->Strength1->setText("0.5");
  dialog->Strength2->setText("2.25");
  dialog->AlphaSource->setCurrentIndex(2);
  EXPECT_TRUE(ok->isEnabled());
  ok->click();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(form->CombineSettings().Strength1, 0.5f);
  EXPECT_EQ(form->CombineSettings().Strength2, 2.25f);
  EXPECT_EQ(form->CombineSettings().Alpha, TAlphaSource::MapTwo);

  // Shown again it holds the settings; Cancel leaves them.
  form->Strengthandalpha1->trigger();
  EXPECT_EQ(dialog->Strength1->text(), "0.5");
  EXPECT_EQ(dialog->AlphaSource->currentIndex(), 2);
  dialog->Strength1->setText("3");
  dialog->Buttons->button(QDialogButtonBox::Cancel)->click();
  EXPECT_EQ(form->CombineSettings().Strength1, 0.5f);

  // The merge uses the strengths.
  form->map1->Bitmap() = Filled(5, 3, Color32(150, 90, 230));
  form->map2->Bitmap() = Filled(5, 3, Color32(100, 170, 220));
  TBitmap32 want;
  CombineMaps(form->map1->Bitmap(), form->map2->Bitmap(), want, form->CombineSettings());
  EXPECT_TRUE(SameRaster(Merged(), want));
}

// Alpha from map two's file into the result, kept by a PNG save of the result.
TEST_F(CombineOptionsWindow, ResultTakesTheChosenMapsAlphaAndSavesIt) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  TBitmap32 withAlpha = Filled(4, 3, Color32(120, 140, 230));
  for (std::int64_t i = 0; i < withAlpha.PixelCount(); ++i)
    withAlpha.Bits()[i] = (withAlpha.Bits()[i] & 0xFFFFFF) | TColor32(20 * i) << 24;
  TResultHolds rgba;
  rgba.Alpha = true;
  const std::string source = folder.filePath("detail.png").toStdString();
  SaveMapToFile(withAlpha, source, rgba);
  form->map1->Bitmap() = Filled(4, 3, FlatNormal);
  services.Answers.push_back({QString::fromStdString(source)});
  form->loadMapTwo->trigger();

  TCombineSettings s = form->CombineSettings();
  s.Alpha = TAlphaSource::MapTwo;
  form->SetCombineSettings(s);
  const TBitmap32 result = Merged();
  for (std::int64_t i = 0; i < result.PixelCount(); ++i) EXPECT_EQ(result.Bits()[i] >> 24, TColor32(20 * i));

  const QString saved = folder.filePath("result.png");
  services.Answers.push_back({saved});
  form->save->trigger();
  TBitmap32 back;
  std::vector<std::uint8_t> plane;
  LoadMapFromFile(back, saved.toStdString(), plane);
  ASSERT_EQ(plane.size(), 12u);
  for (std::size_t i = 0; i < plane.size(); ++i) EXPECT_EQ(plane[i], 20 * i);
}

// A green-down map is lit and read out with its y negated.
TEST_F(CombineOptionsWindow, LitPreviewAndReadoutHonourTheConvention) {
  form->show();
  form->map1->Bitmap() = Filled(400, 400, Color32(127, 191, 200));
  form->map1->Changed();
  form->normalactionExecute();
  form->Litpreview1->trigger();
  form->Pixelreadout1->trigger();
  auto shot = [&] { return form->map1->grab().toImage().convertToFormat(QImage::Format_RGB32); };
  const unsigned up = LitGrey(Color32(127, 191, 200), DefaultLight());
  const unsigned down = LitGrey(Color32(127, 63, 200), DefaultLight());
  ASSERT_NE(up, down);
  EXPECT_EQ(shot().pixel(2, 2), qRgb(up, up, up));
  form->Greendown1->trigger();
  EXPECT_TRUE(form->map1->GreenDown());
  EXPECT_EQ(shot().pixel(2, 2), qRgb(down, down, down));
  emit form->map1->MouseMove(form->map1, {}, {}, 2, 2);
  EXPECT_TRUE(form->map1->Readout().contains("n (0, -64, 200)  |n| 209.99")) << form->map1->Readout().join("|").toStdString();
}

// The command line's options reach the window's items.
TEST_F(CombineOptionsWindow, StartsWithTheCommandLinesSettings) {
  form->SetCombineSettings(DirectX(false, true, true));
  EXPECT_FALSE(form->Greendown1->isChecked());
  EXPECT_TRUE(form->Greendown2->isChecked());
  EXPECT_TRUE(form->Greendown3->isChecked());
  EXPECT_TRUE(form->map2->GreenDown());
  EXPECT_TRUE(form->CombineSettings() == DirectX(false, true, true));
}

}  // namespace
