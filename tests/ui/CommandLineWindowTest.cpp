// Pictures named on the command line, as a file manager launches the desktop
// entry: they load into the window once it shows, as "Load map" would.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "SameRaster.h"
#include "ScratchFolder.h"
#include "WindowTestSupport.h"
#include "app/BatchJob.h"
#include "app/CommandLine.h"
#include "imagefiles/PictureFormats.h"
#include "imagefiles/SaveMap.h"
#include "ui/WindowMode.h"

namespace {

// The desktop entry's Exec line as a file manager runs it for `file`: its
// words, the field code %f replaced by the file.
std::vector<std::string> DesktopLaunch(const std::string& file) {
  std::ifstream in(QUORVEL_TESTDATA "/../../packaging/quorvel.desktop");
  std::string entry{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::size_t at = entry.find("\nExec=");
  if (at == std::string::npos) return {};
  std::istringstream exec(entry.substr(at + 6, entry.find('\n', at + 1) - at - 6));
  std::vector<std::string> words;
  for (std::string word; exec >> word;) words.push_back(word == "%f" ? file : word);
  return words;
}

class CommandLineWindowTest : public WindowTest {
protected:
  // What main() hands the window for this command line, once the loop runs.
  void Start(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    OpenMapsWhenShown(*form, MapsToOpen(CommandLineArguments(int(argv.size()), argv.data())));
    form->show();
    QCoreApplication::processEvents();
  }
  std::string Saved(const char* name, TColor32 colour) {
    const std::string file = F.File(name);
    SaveMapToFile(Filled(3, 2, colour), file);
    return file;
  }
  TBitmap32 Loaded(const std::string& file) {
    TBitmap32 raster;
    LoadMapFromFile(raster, file);
    return raster;
  }

  ScratchFolder F;
};

TEST_F(CommandLineWindowTest, DesktopLaunchWithOneFileLoadsItIntoMapOne) {
  const std::string base = Saved("base.png", Color32(200, 127, 255));
  const TBitmap32 sample2 = form->map2->Bitmap();
  const std::vector<std::string> words = DesktopLaunch(base);
  ASSERT_EQ(words, (std::vector<std::string>{"quorvel", base}));
  Start(words);
  EXPECT_TRUE(services.Errors.isEmpty()) << services.Errors.join("; ").toStdString();
  EXPECT_TRUE(SameRaster(form->map1->Bitmap(), Loaded(base)));
  EXPECT_TRUE(SameRaster(form->map2->Bitmap(), sample2));
  // As after "Load map": the status line is untouched.
  EXPECT_EQ(form->windowTitle(), "quorvel combines normal maps.");
}

TEST_F(CommandLineWindowTest, TwoFilesFillBothMaps) {
  const std::string base = Saved("base.tga", Color32(200, 127, 255));
  const std::string detail = Saved("detail.bmp", Color32(127, 60, 255));
  Start({"quorvel", base, detail});
  EXPECT_TRUE(services.Errors.isEmpty()) << services.Errors.join("; ").toStdString();
  EXPECT_TRUE(SameRaster(form->map1->Bitmap(), Loaded(base)));
  EXPECT_TRUE(SameRaster(form->map2->Bitmap(), Loaded(detail)));
}

TEST_F(CommandLineWindowTest, AFailureShowsItsBoxOverTheWindowAndKeepsTheMap) {
  std::ofstream(F.File("broken.png")) << "not a picture";
  const TBitmap32 sample1 = form->map1->Bitmap();
  Start({"quorvel", F.File("broken.png")});
  ASSERT_EQ(services.Errors.size(), 1);
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(SameRaster(form->map1->Bitmap(), sample1));
}

TEST_F(CommandLineWindowTest, OtherArgumentsAreIgnored) {
  const std::string base = Saved("base.png", Color32(200, 127, 255));
  const TBitmap32 sample1 = form->map1->Bitmap();
  Start({"quorvel", base, F.File("notes.txt")});
  EXPECT_TRUE(services.Errors.isEmpty());
  EXPECT_TRUE(SameRaster(form->map1->Bitmap(), sample1));
}

}  // namespace
