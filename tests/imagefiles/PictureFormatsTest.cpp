/*
 * Checks the picture-format registry, the file-dialog filter text built from it, how a file name's
 * extension is found, and how LoadMapFromFile handles bad names, missing files, files that are not
 * regular and damaged data. The registry tests read FileFormats() for the shared list, while the
 * ordering and removal tests build their own TFileFormatsList so they leave the shared one alone.
 * Each load test works in a ScratchFolder so its files stay apart from other tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestFiles.h"
#include "imagefiles/Bitmap.h"
#include "imagefiles/PictureFormats.h"
#include "imagefiles/SaveMap.h"
#include "imagefiles/TGA.h"

TEST(PictureFormats, RegistryHoldsTheEightEntriesInOrderThenTiff) {
  const auto& entries = FileFormats().Entries();
  std::vector<std::string> got;
  // Each entry becomes one "extension description class" string, so a single comparison checks
  // text, class and order together.
  for (const TFileFormat& f : entries) got.push_back(f.Extension + " " + f.Description + " " + f.GraphicClass->Name);
  const std::vector<std::string> expected = {
      "wmf Metafiles TMetafile",   "emf Enhanced Metafiles TMetafile",
      "ico Icons TIcon",           "bmp Bitmaps TBitmap",
      "png Portable Network Graphics TPNGObject", "jpeg JPEG Image File TJPEGImage",
      "jpg JPEG Image File TJPEGImage",           "tga Targa TTGAImage",
      "tif TIFF Image File TTIFFImage",           "tiff TIFF Image File TTIFFImage"};
  EXPECT_EQ(got, expected);
  // FindExt ignores case, so "TgA" finds the tga entry; an extension nobody registered and the
  // empty string both give nullptr.
  EXPECT_EQ(&TTGAImage::Class, FileFormats().FindExt("TgA"));
  EXPECT_EQ(FileFormats().FindExt("gif"), nullptr);
  EXPECT_EQ(FileFormats().FindExt(""), nullptr);
}

// The eight entries keep their text and order; the TIFF entries come after
// them, in "All" and in the pairs.
TEST(PictureFormats, FilterText) {
  // The eight first entries appear newest first (tga before wmf), while the TIFF pair keeps the
  // order it was added in.
  EXPECT_EQ(PictureFormatFilter(),
            "All (*.tga;*.jpg;*.jpeg;*.png;*.bmp;*.ico;*.emf;*.wmf;*.tif;*.tiff)|"
            "*.tga;*.jpg;*.jpeg;*.png;*.bmp;*.ico;*.emf;*.wmf;*.tif;*.tiff|"
            "Targa (*.tga)|*.tga|JPEG Image File (*.jpg)|*.jpg|JPEG Image File (*.jpeg)|*.jpeg|"
            "Portable Network Graphics (*.png)|*.png|Bitmaps (*.bmp)|*.bmp|Icons (*.ico)|*.ico|"
            "Enhanced Metafiles (*.emf)|*.emf|Metafiles (*.wmf)|*.wmf|"
            "TIFF Image File (*.tif)|*.tif|TIFF Image File (*.tiff)|*.tiff");
}

TEST(PictureFormats, LaterAdditionsAreListedAfterTheFirstEntries) {
  TFileFormatsList list;
  list.Add("bmp", "Bitmaps", &TBitmap::Class);
  list.Add("tga", "Targa", &TTGAImage::Class);
  // Entries added before this call are listed newest first; those added after it follow in the
  // order they came.
  list.MarkLaterAdditions();
  list.Add("x", "X", &TBitmap::Class);
  list.Add("y", "Y", &TTGAImage::Class);
  // Two first entries give tga;bmp, reversed, and then the later x;y in order, both in "All" and
  // in the pairs.
  EXPECT_EQ(list.Filter(), "All (*.tga;*.bmp;*.x;*.y)|*.tga;*.bmp;*.x;*.y|Targa (*.tga)|*.tga|Bitmaps (*.bmp)|*.bmp|"
                           "X (*.x)|*.x|Y (*.y)|*.y");
  list.Remove(&TTGAImage::Class);  // takes "tga" and "y"; "x" stays a later addition
  list.Add("z", "Z", &TBitmap::Class);
  // z is added after the removal and lands behind x among the later additions.
  EXPECT_EQ(list.Filter(), "All (*.bmp;*.x;*.z)|*.bmp;*.x;*.z|Bitmaps (*.bmp)|*.bmp|X (*.x)|*.x|Z (*.z)|*.z");
}

TEST(PictureFormats, NewestEntryWinsAndRemovalTakesDerivedClasses) {
  TFileFormatsList list;
  list.Add("BMP", "Bitmaps", &TBitmap::Class);
  // With one entry the filter has no "All" pair, and "BMP" is stored as "bmp".
  EXPECT_EQ(list.Filter(), "Bitmaps (*.bmp)|*.bmp");  // one entry: its pair alone
  list.Add("tga", "Targa", &TTGAImage::Class);
  list.Add("bmp", "Targa too", &TTGAImage::Class);
  EXPECT_EQ(list.Entries()[0].Extension, "bmp");
  // The extension is now registered twice, and lookup gives the class of the newer entry,
  // TTGAImage.
  EXPECT_EQ(list.FindExt("Bmp"), &TTGAImage::Class);
  // Removing TBitmap also takes both TTGAImage entries, so the list ends up empty.
  list.Remove(&TBitmap::Class);
  EXPECT_TRUE(list.Entries().empty());
}

TEST(PictureFormats, ExtensionOfAFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"map.png", ".png"},     {"map.BMP", ".BMP"},      {"map", ""},          {"dir.x/map", ""},
      {"dir.x/map.tga", ".tga"}, {"a.b.c", ".c"},       {"map.", "."},        {".hidden", ".hidden"},
      {"/abs/path/file.Jpg", ".Jpg"}, {"", ""},
  };
  // The extension runs from the last dot of the final path part, dot included: "dir.x/map" has
  // none, "map." gives ".", and ".hidden" gives the whole name.
  for (auto [name, ext] : cases) EXPECT_EQ(ExtractFileExt(name), ext) << name;
}

TEST(LoadMapFromFile, FailuresNameTheExtensionOrTheFile) {
  ScratchFolder dir;
  struct Case {
    std::string Name;
    std::string Message;
  };
  const std::string missingBmp = dir.File("missing.bmp");
  // The extension is checked before any file is opened, so "missing.gif" fails on its extension; a
  // name with no extension shows "(.)", and a known extension on a missing file names the full
  // path.
  const Case cases[] = {
      {"map.gif", "Unknown picture file extension (.gif)"},
      {"MAP.GIF", "Unknown picture file extension (.GIF)"},
      {"map", "Unknown picture file extension (.)"},
      {dir.File("missing.gif"), "Unknown picture file extension (.gif)"},
      {"some.dir/map", "Unknown picture file extension (.)"},
      {missingBmp, "Cannot open file " + missingBmp},
      {"./" + std::string("missing.tga"), "Cannot open file ./missing.tga"},
      {dir.Path().string() + ".bmp", "Cannot open file " + dir.Path().string() + ".bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitmap32 raster;
    // Either exception type is accepted as long as its message matches; a load that succeeds fails
    // the case.
    try {
      LoadMapFromFile(raster, c.Name);
      ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.what(), c.Message);
    } catch (const EFOpenError& e) {
      EXPECT_EQ(e.what(), c.Message);
    }
  }
}

TEST(LoadMapFromFile, OnlyRegularFilesAreRead) {
  // A folder, a FIFO with no writer (which must not hold the open) and links
  // to them are no picture files, whatever their names say.
  ScratchFolder dir;
  std::filesystem::create_directory(dir.File("folder.bmp"));
  // The FIFO has no writer, so a plain open of it could block; the alarm below bounds that.
  ASSERT_EQ(::mkfifo(dir.File("fifo.bmp").c_str(), 0600), 0);
  std::filesystem::create_symlink("fifo.bmp", dir.File("fifolink.bmp"));
  std::filesystem::create_symlink("folder.bmp", dir.File("folderlink.bmp"));
  ::alarm(60);  // a blocking open ends the test instead of hanging it
  for (const char* name : {"folder.bmp", "fifo.bmp", "fifolink.bmp", "folderlink.bmp"}) {
    SCOPED_TRACE(name);
    TBitmap32 raster;
    EXPECT_EQ(MessageOf<EFOpenError>([&] { LoadMapFromFile(raster, dir.File(name)); }),
              "Cannot open file " + dir.File(name));
  }
  ::alarm(0);
  // A link to a regular file reads as the file.
  TBitmap32 raster(3, 2);
  // A 3x2 bitmap saved as BMP is the target of the link below; loading through the link must give
  // width 3.
  SaveMapToFile(raster, dir.File("map.bmp"));
  std::filesystem::create_symlink("map.bmp", dir.File("maplink.bmp"));
  TBitmap32 loaded;
  LoadMapFromFile(loaded, dir.File("maplink.bmp"));
  EXPECT_EQ(loaded.Width(), 3);
}

TEST(LoadMapFromFile, FailureLeavesTheRasterAsItWas) {
  ScratchFolder dir;
  // Twenty 'x' bytes are no BMP, and three bytes are too few for a TGA header.
  WriteFileBytes(dir.File("bad.bmp"), Bytes(20, 'x'));
  WriteFileBytes(dir.File("bad.tga"), {0, 1, 2});
  for (const char* name : {"bad.bmp", "bad.tga", "missing.BMP", "x.gif"}) {
    SCOPED_TRACE(name);
    TBitmap32 raster(2, 2);
    // A known colour is filled in so the loop can prove that no failed load changed a pixel or the
    // size.
    raster.Clear(0x12345678);
    EXPECT_THROW(LoadMapFromFile(raster, dir.File(name)), Exception);
    ASSERT_EQ(raster.Width(), 2);
    ASSERT_EQ(raster.Height(), 2);
    EXPECT_EQ(raster.Pixel(1, 1), 0x12345678u);
  }
}

TEST(LoadMapFromFile, UpperCaseExtensionAndEmptyBmp) {
  ScratchFolder dir;
  TBitmap32 source(2, 1);
  source.Clear(Color32(1, 2, 3));
  // An upper-case extension must still pick the BMP writer and reader.
  SaveMapToFile(source, dir.File("map.BMP"));
  TBitmap32 raster;
  LoadMapFromFile(raster, dir.File("map.BMP"));
  EXPECT_EQ(raster.Width(), 2);
  EXPECT_EQ(raster.Pixel(1, 0), Color32(1, 2, 3));

  // A 0-byte BMP empties the raster without a failure.
  WriteFileBytes(dir.File("empty.bmp"), {});
  LoadMapFromFile(raster, dir.File("empty.bmp"));
  EXPECT_TRUE(raster.Empty());
}
