// Deep maps in the window: a 16-bit file stays deep (shown narrowed, read out
// at 16 bits), merges and saves deep where the file holds it, and the window
// is as before without them.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QTemporaryDir>
#include <functional>
#include <random>

#include "WindowTestSupport.h"
#include "imagefiles/DeepMapFiles.h"
#include "imagefiles/PictureFormats.h"
#include "imagefiles/SaveMap.h"
#include "normalmath/DeepMaps.h"
#include "ui/Unit1.h"

namespace {

// Fills a deep raster from a seeded generator, so each seed gives the same pixels on every run and
// different seeds give different maps. Red and green are drawn from 20000..45000 and blue from
// 30000..65535, keeping every vector pointing outward.
TBitmap64 Bumpy(int w, int h, unsigned seed) {
  TBitmap64 r(w, h);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<unsigned> side(20000, 45000), up(30000, 65535);
  for (std::int64_t i = 0; i < r.PixelCount(); ++i) r.Bits()[i] = Color64(side(rng), side(rng), up(rng));
  return r;
}

// Returns the 8-bit narrowing of a deep raster as a value, so it can initialise a const or a local
// in one line.
TBitmap32 Narrowed(const TBitmap64& deep) {
  TBitmap32 r;
  NarrowBitmap(deep, r);
  return r;
}

class DeepWindowTest : public WindowTest {
protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(folder.isValid());
    form->findChild<QCheckBox*>("CheckBox1")->setChecked(false);
  }
  std::string File(const char* name) const { return folder.filePath(name).toStdString(); }
  void Load(QAction* action, const std::string& name) {
    services.Answers.push_back({QString::fromStdString(name)});
    action->trigger();
    ASSERT_TRUE(services.Errors.isEmpty()) << services.Errors.join("; ").toStdString();
  }
  void Save(const char* item, const std::string& name) {
    services.Answers.push_back({QString::fromStdString(name)});
    form->findChild<QAction*>(item)->trigger();
    ASSERT_TRUE(services.Errors.isEmpty()) << services.Errors.join("; ").toStdString();
  }
  QTemporaryDir folder;
};

TEST_F(DeepWindowTest, SixteenBitPngStaysDeepUnderTheOptionAndMergesDeep) {
  const TBitmap64 a = Bumpy(40, 30, 1), b = Bumpy(40, 30, 2);
  SaveDeepMapToFile(a, File("a.png"));
  SaveDeepMapToFile(b, File("b.png"));
  form->SetDepth16(true);
  Load(form->loadMapOne, File("a.png"));
  Load(form->loadMapTwo, File("b.png"));
  ASSERT_TRUE(form->map1->IsDeep());
  // The shown 8-bit map is map one's pixel with its alpha forced to 65535 before narrowing, so the
  // view is opaque whatever the file's alpha holds.
  EXPECT_EQ(form->map1->Bitmap().Pixel(3, 4), Narrow64(a.Pixel(3, 4) | 0xFFFF000000000000ull));
  form->merge->trigger();
  ASSERT_TRUE(services.Errors.isEmpty()) << services.Errors.join("; ").toStdString();
  ASSERT_TRUE(form->combined->IsDeep());
  // With default settings, the deep result must equal CombineDeepColors of the two source pixels,
  // and the 8-bit view of the result is its narrowing.
  EXPECT_EQ(form->combined->Deep().Pixel(7, 9), CombineDeepColors(a.Pixel(7, 9), b.Pixel(7, 9)));
  EXPECT_EQ(form->combined->Bitmap().Pixel(7, 9), Narrow64(form->combined->Deep().Pixel(7, 9)));

  // Saved deep as PNG under the option; narrowed anywhere else.
  Save("Saveoutput1", File("out.png"));
  // Under the option a PNG save round-trips all 16 bits exactly.
  TBitmap64 back;
  EXPECT_TRUE(LoadDeepMapFromFile(back, File("out.png")));
  EXPECT_EQ(back.Pixel(7, 9), form->combined->Deep().Pixel(7, 9));
  Save("Saveoutput1", File("out.bmp"));
  TBitmap32 narrow;
  LoadMapFromFile(narrow, File("out.bmp"));
  // Only the low 24 bits are compared, so the alpha byte of the BMP plays no part.
  EXPECT_EQ(narrow.Pixel(7, 9) & 0xFFFFFF, form->combined->Bitmap().Pixel(7, 9) & 0xFFFFFF);

  // The readout shows the 16-bit values, of the result and of both maps.
  form->normalactionExecute();
  form->Pixelreadout3->trigger();
  emit form->combined->MouseMove(form->combined, {}, {}, 2, 1);
  QStringList expected = ReadoutLines64("combined", 2, 1, form->combined->Deep().Pixel(2, 1));
  expected << ReadoutLines64("map one", 2, 1, form->map1->Deep().Pixel(2, 1))
           << ReadoutLines64("map two", 2, 1, form->map2->Deep().Pixel(2, 1));
  EXPECT_EQ(form->combined->Readout(), expected);
  const TColor64 p = a.Pixel(2, 1);
  // Index 6 must fall among map one's lines and carry a's raw 16-bit channels, with the alpha
  // shown as 65535.
  EXPECT_EQ(expected[6], QString("RGBA16 %1 %2 %3 65535")
                             .arg(RedComponent64(p))
                             .arg(GreenComponent64(p))
                             .arg(BlueComponent64(p)));
}

TEST_F(DeepWindowTest, SixteenBitTiffStaysDeepWithoutTheOption) {
  const TBitmap64 a = Bumpy(12, 7, 5), b = Bumpy(12, 7, 6);
  SaveDeepMapToFile(a, File("a.tif"));
  SaveDeepMapToFile(b, File("b.png"));
  Load(form->loadMapOne, File("a.tif"));
  Load(form->loadMapTwo, File("b.png"));
  ASSERT_TRUE(form->map1->IsDeep());
  EXPECT_FALSE(form->map2->IsDeep());  // a 16-bit PNG keeps its high byte without the option
  form->merge->trigger();
  ASSERT_TRUE(form->combined->IsDeep());
  TBitmap32 b8;
  LoadMapFromFile(b8, File("b.png"));
  // One deep input is enough to make the merge deep. Map two's 8-bit pixel enters the merge
  // widened through Widen32.
  EXPECT_EQ(form->combined->Deep().Pixel(3, 2), CombineDeepColors(a.Pixel(3, 2), Widen32(b8.Pixel(3, 2))));
  // A TIFF save keeps the 16 bits; a PNG save without the option narrows.
  Save("Saveoutput1", File("out.tif"));
  TBitmap64 back;
  EXPECT_TRUE(LoadDeepMapFromFile(back, File("out.tif")));
  EXPECT_EQ(back.Pixel(3, 2), form->combined->Deep().Pixel(3, 2));
  Save("Saveoutput1", File("out.png"));
  // The 8-bit PNG fails the deep load, yet the next check shows that back still holds that file's
  // picture widened to 16 bits.
  EXPECT_FALSE(LoadDeepMapFromFile(back, File("out.png")));
  EXPECT_EQ(back.Pixel(3, 2), Widen32(form->combined->Bitmap().Pixel(3, 2)));
}

TEST_F(DeepWindowTest, TheDeepMergeTakesTheGreenConventionsAndStrengths) {
  const TBitmap64 a = Bumpy(10, 6, 7), b = Bumpy(10, 6, 8);
  SaveDeepMapToFile(a, File("a.tif"));
  SaveDeepMapToFile(b, File("b.tif"));
  Load(form->loadMapOne, File("a.tif"));
  Load(form->loadMapTwo, File("b.tif"));
  TCombineSettings settings;
  settings.GreenDown2 = true;
  settings.Strength1 = 2.5f;
  form->SetCombineSettings(settings);
  form->merge->trigger();
  ASSERT_TRUE(services.Errors.isEmpty()) << services.Errors.join("; ").toStdString();
  // The window must turn its settings into deep options exactly as DeepCombineOptions does,
  // including green-down on map two and a strength of 2.5 on map one.
  EXPECT_EQ(form->combined->Deep().Pixel(4, 3),
            CombineDeepColors(a.Pixel(4, 3), b.Pixel(4, 3), DeepCombineOptions(settings)));
}

// The alpha source on a deep merge: a 16-bit TIFF's own alpha (the map itself
// shown opaque, as before), or an 8-bit map's file alpha widened; a TIFF save
// of the result keeps it, a TGA save narrows it; without a source, 65535.
TEST_F(DeepWindowTest, TheDeepMergeTakesTheChosenMapsFileAlpha) {
  TBitmap64 a = Bumpy(10, 6, 9);
  // This keeps the low 48 bits (the colour) and sets alpha to 1000 * i + 7. Over the 60 pixels the
  // largest is 59007, which still fits in 16 bits.
  for (std::int64_t i = 0; i < a.PixelCount(); ++i)
    a.Bits()[i] = (a.Bits()[i] & 0xFFFFFFFFFFFFull) | TColor64(1000 * i + 7) << 48;
  SaveDeepMapToFile(a, File("a.tif"), true);
  TBitmap32 b = Narrowed(Bumpy(10, 6, 10));
  // The 8-bit alpha is 3 * i, at most 177 over the 60 pixels, so it fits in one byte.
  for (std::int64_t i = 0; i < b.PixelCount(); ++i) b.Bits()[i] = (b.Bits()[i] & 0xFFFFFF) | TColor32(3 * i) << 24;
  TResultHolds rgba;
  rgba.Alpha = true;
  SaveMapToFile(b, File("b.png"), rgba);
  Load(form->loadMapOne, File("a.tif"));
  Load(form->loadMapTwo, File("b.png"));
  ASSERT_TRUE(form->map1->IsDeep());
  // The map loaded from a.tif itself shows opaque; its file alpha is used only as the result's
  // alpha source.
  EXPECT_EQ(form->map1->Deep().Pixel(2, 1) >> 48, 0xFFFFu);
  const struct {
    TAlphaSource Source;
    std::function<TColor64(std::int64_t)> Want;
  } cases[] = {{TAlphaSource::Opaque, [](std::int64_t) { return TColor64(0xFFFF); }},
               {TAlphaSource::MapOne, [](std::int64_t i) { return TColor64(1000 * i + 7); }},
               {TAlphaSource::MapTwo, [](std::int64_t i) { return TColor64(3 * i * 257); }}};
  for (const auto& c : cases) {
    TCombineSettings settings;
    settings.Alpha = c.Source;
    form->SetCombineSettings(settings);
    form->merge->trigger();
    ASSERT_TRUE(services.Errors.isEmpty()) << services.Errors.join("; ").toStdString();
    ASSERT_TRUE(form->combined->IsDeep());
    // Every case checks the alpha both in memory and after a TIFF round trip.
    Save("Saveoutput1", File("out.tif"));
    TBitmap64 back;
    ASSERT_TRUE(LoadDeepMapFromFile(back, File("out.tif"), true));
    for (std::int64_t i = 0; i < back.PixelCount(); ++i) {
      EXPECT_EQ(form->combined->Deep().Bits()[i] >> 48, c.Want(i)) << int(c.Source) << ", pixel " << i;
      EXPECT_EQ(back.Bits()[i] >> 48, c.Want(i)) << int(c.Source) << ", pixel " << i;
    }
  }
  // The loop ends on the map-two case, so the TGA holds that alpha narrowed back to 3 * i.
  Save("Saveoutput1", File("out.tga"));
  std::vector<std::uint8_t> alpha;
  TBitmap32 tga;
  LoadMapFromFile(tga, File("out.tga"), alpha);
  ASSERT_EQ(alpha.size(), std::size_t(b.PixelCount()));
  for (std::size_t i = 0; i < alpha.size(); ++i) EXPECT_EQ(alpha[i], std::uint8_t(3 * i)) << i;
}

TEST_F(DeepWindowTest, RepairOfADeepMapWorksOnItsSixteenBits) {
  TBitmap64 a(3, 3);
  // The flat value 32639 is 127 × 257, so it narrows to exactly 127. The centre pixel points far
  // to the side, so the repair should replace it.
  a.Clear(Color64(32639, 32639, 65535));
  a.SetPixel(1, 1, Color64(65535, 32639, 32896));
  SaveDeepMapToFile(a, File("a.png"));
  form->SetDepth16(true);
  Load(form->loadMapOne, File("a.png"));
  form->findChild<QAction*>("Fixbadpixels1")->trigger();
  ASSERT_TRUE(services.Errors.isEmpty());
  // The repair writes the 16-bit neighbour value, and the 8-bit view follows it; only one pixel is
  // counted as repaired.
  EXPECT_EQ(form->map1->Deep().Pixel(1, 1), Color64(32639, 32639, 65535));
  EXPECT_EQ(form->map1->Bitmap().Pixel(1, 1), Color32(127, 127, 255));
  EXPECT_EQ(form->map1->RepairedCount(), 1);
}

TEST_F(DeepWindowTest, WithoutTheOptionA16BitPngIsAnEightBitMap) {
  const TBitmap64 a = Bumpy(20, 10, 3), b = Bumpy(20, 10, 4);
  SaveDeepMapToFile(a, File("a.png"));
  SaveDeepMapToFile(b, File("b.png"));
  Load(form->loadMapOne, File("a.png"));
  Load(form->loadMapTwo, File("b.png"));
  EXPECT_FALSE(form->map1->IsDeep());
  TBitmap32 eight;
  LoadMapFromFile(eight, File("a.png"));
  // Without the option, the map equals what the 8-bit loader makes of the same file.
  EXPECT_EQ(form->map1->Bitmap().Pixel(5, 5), eight.Pixel(5, 5));
  form->merge->trigger();
  EXPECT_FALSE(form->combined->IsDeep());
  // Under the option, an 8-bit file is an 8-bit map, but the merge is deep.
  form->SetDepth16(true);
  SaveMapToFile(eight, File("a8.png"));
  Load(form->loadMapOne, File("a8.png"));
  EXPECT_FALSE(form->map1->IsDeep());
  EXPECT_EQ(form->map1->Bitmap().Pixel(5, 5), eight.Pixel(5, 5));
  form->merge->trigger();
  ASSERT_TRUE(form->combined->IsDeep());
}

}  // namespace
