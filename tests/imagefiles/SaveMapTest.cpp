#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TestFiles.h"
#include "imagefiles/PictureFormats.h"

namespace {

TBitmap32 SmallMap() {
  TBitmap32 raster(3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) raster.SetPixel(x, y, Color32(40 * x, 100 * y, 7, 200 + x + y));
  return raster;
}

bool SamePixels(const TBitmap32& a, const TBitmap32& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.Pixel(x, y) != b.Pixel(x, y)) return false;
  return true;
}

}  // namespace

TEST(SaveMapToFile, ExtensionChoosesTheFormat) {
  TempDir dir;
  const TBitmap32 raster = SmallMap();
  struct Case {
    const char* Name;
    bool Tga;  // else BMP
  };
  const Case cases[] = {{"map.TGA", true}, {"map.tga", true},  {"map.jpeg", false}, {"map.bmp", false},
                        {"map.gif", false}, {"map", false}, {"map.tga.txt", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = dir.File(c.Name);
    SaveMapToFile(raster, name);
    Bytes b = ReadFileBytes(name);
    ASSERT_GE(b.size(), 18u);
    if (c.Tga) {
      EXPECT_EQ(b[2], 2);
      EXPECT_EQ(b[16], 32);
      EXPECT_EQ(b.size(), 18u + 4 * 6);
    } else {
      EXPECT_EQ(b[0], 'B');
      EXPECT_EQ(b[1], 'M');
      EXPECT_EQ(b.size(), 54u + 4 * 6);
    }
  }
}

TEST(SaveMapToFile, BmpAndTgaRoundTripEveryByte) {
  TempDir dir;
  const TBitmap32 raster = SmallMap();
  for (const char* name : {"out.bmp", "out.tga"}) {
    SCOPED_TRACE(name);
    SaveMapToFile(raster, dir.File(name));
    TBitmap32 loaded;
    LoadMapFromFile(loaded, dir.File(name));
    EXPECT_TRUE(SamePixels(loaded, raster));
  }
}

TEST(SaveMapToFile, TwoByOneBmpIs62Bytes) {
  TempDir dir;
  TBitmap32 raster(2, 1);
  raster.SetPixel(0, 0, 0x01020304);
  raster.SetPixel(1, 0, 0x05060708);
  SaveMapToFile(raster, dir.File("small.bmp"));
  Bytes b = ReadFileBytes(dir.File("small.bmp"));
  ASSERT_EQ(b.size(), 62u);
  EXPECT_EQ(Get32(b, 2), 62u);
  EXPECT_EQ(Get32(b, 10), 54u);
  EXPECT_EQ(Get32(b, 22), 1u);
  EXPECT_EQ(Get32(b, 34), 8u);
  EXPECT_EQ(Bytes(b.begin() + 54, b.end()), (Bytes{4, 3, 2, 1, 8, 7, 6, 5}));
}

TEST(SaveMapToFile, EmptyRasterFiles) {
  TempDir dir;
  const Bytes tgaHeader = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0};
  struct Case {
    const char* Name;
    Bytes Expected;
  };
  const Case cases[] = {{"empty.bmp", {}}, {"empty.jpg", {}}, {"empty.JPG", {}}, {"empty.jpeg", {}}, {"empty.tga", tgaHeader}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Some content first, so that the empty file is known to replace it.
    WriteFileBytes(dir.File(c.Name), {1, 2, 3});
    SaveMapToFile(TBitmap32(5, 0), dir.File(c.Name));
    EXPECT_EQ(ReadFileBytes(dir.File(c.Name)), c.Expected);
  }
}

TEST(SaveMapToFile, CannotCreateMessages) {
  TempDir dir;
  const TBitmap32 raster = SmallMap();
  EXPECT_EQ(MessageOf<EFCreateError>([&] { SaveMapToFile(raster, ""); }), "Cannot create file ");
  const std::string missingFolder = dir.File("no/such/folder/out.bmp");
  EXPECT_EQ(MessageOf<EFCreateError>([&] { SaveMapToFile(raster, missingFolder); }),
            "Cannot create file " + missingFolder);
  std::filesystem::create_directory(dir.File("folder.bmp"));
  EXPECT_EQ(MessageOf<EFCreateError>([&] { SaveMapToFile(raster, dir.File("folder.bmp")); }),
            "Cannot create file " + dir.File("folder.bmp"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder.bmp")));
}

TEST(SaveMapToFile, FailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string name = dir.File("keep.tga");
  WriteFileBytes(name, {9, 8, 7});
  // Too wide for the 16-bit TGA header: the writer fails after the file was begun.
  EXPECT_THROW(SaveMapToFile(TBitmap32(70000, 1), name), ETGAException);
  EXPECT_EQ(ReadFileBytes(name), (Bytes{9, 8, 7}));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"keep.tga"});
}

TEST(SaveMapToFile, ReplacesTheFileAndKeepsItsPermissions) {
  TempDir dir;
  const std::string name = dir.File("perm.bmp");
  WriteFileBytes(name, {1});
  ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
  SaveMapToFile(SmallMap(), name);
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadFileBytes(name).size(), 54u + 24);
  EXPECT_EQ(dir.Names().size(), 1u);

  // Through a link, the file it points to is replaced and the link stays.
  const std::string link = dir.File("link.bmp");
  std::filesystem::create_symlink(name, link);
  SaveMapToFile(TBitmap32(1, 1), link);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFileBytes(name).size(), 54u + 4);
}

TEST(SaveMapToFile, TgaKeepsAlphaAsItsFourthByte) {
  TempDir dir;
  // A 24-bit TGA loads opaque and saves as 32 bits with fourth byte 255; a
  // 32-bit one with fourth bytes 0 keeps them.
  Bytes tga24 = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 10, 20, 30};
  Bytes tga32 = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 0, 10, 20, 30, 0};
  WriteFileBytes(dir.File("a.tga"), tga24);
  WriteFileBytes(dir.File("b.tga"), tga32);
  TBitmap32 raster;
  LoadMapFromFile(raster, dir.File("a.tga"));
  EXPECT_EQ(raster.Pixel(0, 0), Color32(30, 20, 10, 255));
  SaveMapToFile(raster, dir.File("a2.tga"));
  Bytes expect = tga32;
  expect[21] = 255;
  EXPECT_EQ(ReadFileBytes(dir.File("a2.tga")), expect);

  LoadMapFromFile(raster, dir.File("b.tga"));
  EXPECT_EQ(raster.Pixel(0, 0), Color32(30, 20, 10, 0));
  SaveMapToFile(raster, dir.File("b2.tga"));
  EXPECT_EQ(ReadFileBytes(dir.File("b2.tga")), tga32);
}

TEST(SaveMapToFile, PngAndJpegByTheirExactExtensions) {
  TempDir dir;
  const TBitmap32 raster = SmallMap();
  struct Case {
    const char* Name;
    Bytes Signature;
  };
  const Case cases[] = {
      {"map.Png", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}},
      {"map.png", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}},
      {"map.JPG", {0xFF, 0xD8, 0xFF}},
      {"map.jpeg", {'B', 'M'}},
      {"map.png.bak", {'B', 'M'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SaveMapToFile(raster, dir.File(c.Name));
    Bytes b = ReadFileBytes(dir.File(c.Name));
    ASSERT_GE(b.size(), c.Signature.size());
    EXPECT_EQ(Bytes(b.begin(), b.begin() + std::ptrdiff_t(c.Signature.size())), c.Signature);
  }
  // The name map.jpeg chose the BMP writer, and chooses the JPEG reader.
  TBitmap32 loaded;
  EXPECT_THROW(LoadMapFromFile(loaded, dir.File("map.jpeg")), EJPEG);
  LoadMapFromFile(loaded, dir.File("map.Png"));
  EXPECT_EQ(loaded.Width(), 3);
  EXPECT_EQ(loaded.Pixel(2, 1), raster.Pixel(2, 1) | 0xFF000000);
}

TEST(SaveMapToFile, RefusedEmptyPngLeavesNoFile) {
  TempDir dir;
  EXPECT_THROW(SaveMapToFile(TBitmap32(), dir.File("empty.png")), Exception);
  WriteFileBytes(dir.File("kept.png"), {5});
  EXPECT_THROW(SaveMapToFile(TBitmap32(), dir.File("kept.png")), Exception);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"kept.png"});
  EXPECT_EQ(ReadFileBytes(dir.File("kept.png")), Bytes{5});
}
