// Saving from the window: each handler writes its own view's raster, in the
// format the returned name's extension chooses.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <memory>

#include "ui/Unit1.h"
#include "WindowTestSupport.h"

namespace {

// Each view gets a distinct size and colour, so a written file shows which raster it came from.
class SaveWindowTest : public WindowTest {
protected:
  void SetUp() override {
    WindowTest::SetUp();
    form->map1->Bitmap() = Filled(3, 2, Color32(10, 20, 30));
    form->map2->Bitmap() = Filled(4, 1, Color32(40, 50, 60));
    form->combined->Bitmap() = Filled(2, 2, Color32(70, 80, 90));
  }
};

// Each save action writes its own view's raster in the format chosen by the name's extension. The
// leading bytes show the format, and the size and first pixel show the source view.
TEST_F(SaveWindowTest, EachHandlerSavesItsOwnRasterByTheNamesExtension) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  struct Case {
    const char* item;
    const char* file;
    QSize size;
    QRgb colour;
    // Compared with startsWith, so a two-byte signature also works.
    const char* magic;  // first bytes of the format the extension names
  };
  const Case cases[] = {
      {"Saveas1", "one.png", {3, 2}, qRgb(10, 20, 30), "\x89PNG"},
      {"Saveas2", "two.bmp", {4, 1}, qRgb(40, 50, 60), "BM"},
      {"Saveoutput1", "result.png", {2, 2}, qRgb(70, 80, 90), "\x89PNG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const QString name = folder.filePath(c.file);
    // Answers supplies the name the save dialog returns for this case.
    services.Answers.push_back({name});
    form->findChild<QAction*>(c.item)->trigger();
    ASSERT_TRUE(services.Errors.isEmpty()) << services.Errors.join("; ").toStdString();
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(4).startsWith(c.magic));
    QImage written(name);
    ASSERT_EQ(written.size(), c.size);
    // Alpha is masked off because the written format may store no alpha.
    EXPECT_EQ(written.pixel(0, 0) & 0xFFFFFF, c.colour & 0xFFFFFF);
  }
  EXPECT_EQ(form->windowTitle(), "quorvel combines normal maps.");
}

// With no merge yet, the empty result is saved without error as a file of zero bytes.
TEST_F(SaveWindowTest, SavingTheResultBeforeAnyMergeWritesTheEmptyRaster) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  form->combined->Bitmap() = TBitmap32();
  const QString name = folder.filePath("empty.bmp");
  services.Answers.push_back({name});
  form->save->trigger();
  EXPECT_TRUE(services.Errors.isEmpty()) << services.Errors.join("; ").toStdString();
  QFile file(name);
  ASSERT_TRUE(file.exists());
  EXPECT_EQ(file.size(), 0);
}

}  // namespace
