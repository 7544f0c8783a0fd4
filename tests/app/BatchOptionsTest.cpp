// The batch job under the options: the flips equal maps mirrored by hand,
// strength 0 a flat map, and the result's alpha kept in every format that
// holds it, through each way the job writes a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SameRaster.h"
#include "ScratchFolder.h"
#include "app/BatchJob.h"
#include "imagefiles/DeepMapFiles.h"
#include "imagefiles/PictureFormats.h"
#include "imagefiles/SaveMap.h"
#include "normalmath/DeepMaps.h"
#include "normalmath/NormalMaps.h"

namespace {

// Gentle relief, every green within 1..254, with a stray pixel that a repair
// at 30 degrees rewrites; alpha varies where asked.
TBitmap32 Relief(int width, int height, int seed, bool alpha) {
  TBitmap32 map(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      map.SetPixel(x, y,
                   Color32(127 + (x * seed) % 40 - 20, 127 + (y * (seed + 1)) % 40 - 20, 230,
                           alpha ? unsigned(x * 7 + y * 3 + seed) & 0xFF : 255));
  map.SetPixel(width / 2, height / 2, Color32(250, 20, 60, alpha ? 9 : 255));
  return map;
}

TBitmap32 GreenMirrored(const TBitmap32& map) {
  TBitmap32 mirrored = map;
  for (std::int64_t i = 0; i < mirrored.PixelCount(); ++i) {
    const TColor32 p = mirrored.Bits()[i];
    mirrored.Bits()[i] = Color32(RedComponent(p), 254 - GreenComponent(p), BlueComponent(p), AlphaComponent(p));
  }
  return mirrored;
}

TBitmap32 Loaded(const std::string& name) {
  TBitmap32 map;
  LoadMapFromFile(map, name);
  return map;
}

// The colours alone, alpha 255.
TBitmap32 Opaque(TBitmap32 map) {
  for (std::int64_t i = 0; i < map.PixelCount(); ++i) map.Bits()[i] |= 0xFF000000u;
  return map;
}

int RunJob(const std::vector<std::string>& args, const TCombineSettings& settings) {
  testing::internal::CaptureStderr();
  const int code = RunBatchJob(args, {}, settings);
  testing::internal::GetCapturedStderr();
  return code;
}

TCombineSettings DirectX(bool one, bool two, bool result) {
  TCombineSettings s;
  s.GreenDown1 = one;
  s.GreenDown2 = two;
  s.GreenDownResult = result;
  return s;
}

// PNG and BMP results are written while they are combined, TGA after.
const char* const kResults[] = {"out.png", "out.bmp", "out.tga"};

TEST(BatchOptions, GreenDownMapsEqualMapsMirroredByHand) {
  ScratchFolder f;
  const TBitmap32 base = Relief(67, 41, 3, false), detail = Relief(67, 41, 5, false);
  SaveMapToFile(base, f.File("base.png"));
  SaveMapToFile(detail, f.File("detail.png"));
  SaveMapToFile(GreenMirrored(base), f.File("base_dx.png"));
  SaveMapToFile(GreenMirrored(detail), f.File("detail_dx.png"));
  for (const char* result : kResults) {
    for (const char* cutoff : {"", "30"}) {
      auto args = [&](const char* one, const char* two, const std::string& out) {
        std::vector<std::string> a;
        if (*cutoff) a.push_back(cutoff);
        for (const std::string& s : {f.File(one), f.File(two), f.File(out)}) a.push_back(s);
        return a;
      };
      const std::string what = std::string(result) + (*cutoff ? ", repaired" : "");
      ASSERT_EQ(RunJob(args("base.png", "detail.png", std::string("plain_") + result), {}), 0);
      const TBitmap32 plain = Loaded(f.File(std::string("plain_") + result));
      // A green-down detail read as green-down is the green-up detail.
      ASSERT_EQ(RunJob(args("base.png", "detail_dx.png", result), DirectX(false, true, false)), 0);
      EXPECT_TRUE(SameRaster(Loaded(f.File(result)), plain)) << what;
      ASSERT_EQ(RunJob(args("base_dx.png", "detail.png", result), DirectX(true, false, false)), 0);
      EXPECT_TRUE(SameRaster(Loaded(f.File(result)), plain)) << what;
      // All three: the green-up result mirrored.
      ASSERT_EQ(RunJob(args("base_dx.png", "detail_dx.png", result), DirectX(true, true, true)), 0);
      EXPECT_TRUE(SameRaster(Loaded(f.File(result)), GreenMirrored(plain))) << what;
    }
  }
}

TEST(BatchOptions, DetailAtStrengthZeroGivesMapOneNormalised) {
  ScratchFolder f;
  const TBitmap32 base = Relief(50, 30, 3, false);
  SaveMapToFile(base, f.File("base.png"));
  SaveMapToFile(Relief(50, 30, 9, false), f.File("detail.png"));
  TBitmap32 flat(50, 30), want;
  flat.Clear(Color32(127, 127, 255));
  CombineMaps(base, flat, want);
  TCombineSettings s;
  s.Strength2 = 0;
  for (const char* result : kResults) {
    ASSERT_EQ(RunJob({f.File("base.png"), f.File("detail.png"), f.File(result)}, s), 0);
    EXPECT_TRUE(SameRaster(Loaded(f.File(result)), want)) << result;
  }
}

// The chosen map's alpha from its file, also where a repair rewrote a pixel;
// 255 where the file has none; a JPEG result has none.
TEST(BatchOptions, AlphaComesFromTheChosenMapsFile) {
  ScratchFolder f;
  const TBitmap32 withAlpha = Relief(33, 21, 3, true);
  TResultHolds rgba;
  rgba.Alpha = true;
  SaveMapToFile(withAlpha, f.File("alpha.png"), rgba);
  SaveMapToFile(Relief(33, 21, 5, false), f.File("opaque.png"));
  std::vector<std::uint8_t> fileAlpha;
  for (std::int64_t i = 0; i < withAlpha.PixelCount(); ++i) fileAlpha.push_back(withAlpha.Bits()[i] >> 24);

  struct Case {
    TAlphaSource Source;
    std::vector<std::string> Args;  // before the result
    bool FromFile;                  // else 255
  };
  const Case cases[] = {
      {TAlphaSource::MapOne, {f.File("alpha.png"), f.File("opaque.png")}, true},
      {TAlphaSource::MapTwo, {f.File("opaque.png"), f.File("alpha.png")}, true},
      {TAlphaSource::MapTwo, {"30", f.File("opaque.png"), f.File("alpha.png")}, true},
      {TAlphaSource::MapOne, {f.File("opaque.png"), f.File("alpha.png")}, false},
  };
  for (const Case& c : cases)
    for (const char* result : kResults) {
      TCombineSettings s;
      s.Alpha = c.Source;
      std::vector<std::string> args = c.Args;
      args.push_back(f.File(result));
      ASSERT_EQ(RunJob(args, s), 0);
      // The colours are those of the job without the option.
      std::vector<std::string> plainArgs = c.Args;
      plainArgs.push_back(f.File(std::string("plain_") + result));
      ASSERT_EQ(RunJob(plainArgs, {}), 0);
      TBitmap32 got;
      std::vector<std::uint8_t> plane;
      LoadMapFromFile(got, f.File(result), plane);
      const std::string what = std::string(result) + (c.FromFile ? ", from the file" : ", opaque") + ", " + c.Args[0];
      if (c.FromFile) {
        EXPECT_EQ(plane, fileAlpha) << what;
      } else {
        // A file whose alpha is all 255 holds alpha; none but 255 is there.
        for (std::uint8_t a : plane) ASSERT_EQ(a, 255) << what;
      }
      EXPECT_TRUE(SameRaster(Opaque(got), Opaque(Loaded(f.File(std::string("plain_") + result))))) << what;
    }
  TCombineSettings s;
  s.Alpha = TAlphaSource::MapOne;
  ASSERT_EQ(RunJob({f.File("alpha.png"), f.File("opaque.png"), f.File("out.jpg")}, s), 0);
  ASSERT_EQ(RunJob({f.File("alpha.png"), f.File("opaque.png"), f.File("plain.jpg")}, {}), 0);
  EXPECT_TRUE(SameRaster(Loaded(f.File("out.jpg")), Loaded(f.File("plain.jpg"))));
}

TEST(BatchOptions, ResultFileHoldsAlphaWhereItsFormatHasOne) {
  TCombineSettings none, one;
  one.Alpha = TAlphaSource::MapOne;
  for (const char* name : {"r.png", "r.PNG", "r.tga", "r.bmp", "r.tif", "r.tiff", "r", "r.xyz"}) {
    EXPECT_TRUE(ResultFileHolds(name, one).Alpha) << name;
    EXPECT_FALSE(ResultFileHolds(name, none).Alpha) << name;
  }
  EXPECT_FALSE(ResultFileHolds("r.jpg", one).Alpha);
  EXPECT_EQ(ResultFileHolds("r.png", one).Depth, 8);
}

// A 16-bit result takes the deep arithmetic with the same options: green
// conventions, strengths and the alpha source.
TEST(BatchOptions, DeepResultAppliesTheOptions) {
  ScratchFolder f;
  const TBitmap32 a = Relief(20, 10, 3, false), b = Relief(20, 10, 5, false);
  SaveMapToFile(a, f.File("a.png"));
  SaveMapToFile(b, f.File("b.png"));
  TBitmap64 a16, b16;
  WidenBitmap(a, a16);
  WidenBitmap(b, b16);
  TCombineSettings down;
  down.GreenDown2 = true;
  down.GreenDownResult = true;
  down.Strength1 = 0.5f;
  ASSERT_EQ(RunJob({f.File("a.png"), f.File("b.png"), f.File("out.tif")}, down), 0);
  TBitmap64 out;
  LoadDeepMapFromFile(out, f.File("out.tif"));
  std::int64_t differ = 0;
  for (std::int64_t i = 0; i < out.PixelCount(); ++i)
    differ += out.Bits()[i] != CombineDeepColors(a16.Bits()[i], b16.Bits()[i], DeepCombineOptions(down));
  EXPECT_EQ(differ, 0);
  EXPECT_NE(out.Bits()[3], CombineDeepColors(a16.Bits()[3], b16.Bits()[3]));
  // Map one's alpha, in a 16-bit RGBA PNG.
  TBitmap32 seeThrough = a;
  for (std::int64_t i = 0; i < seeThrough.PixelCount(); ++i)
    seeThrough.Bits()[i] = (seeThrough.Bits()[i] & 0xFFFFFF) | (TColor32(i % 200) << 24);
  SaveMapToFile(seeThrough, f.File("alpha.png"), TResultHolds{true, 8});
  TCombineSettings deepAlpha;
  deepAlpha.Alpha = TAlphaSource::MapOne;
  deepAlpha.Depth = 16;
  ASSERT_EQ(RunJob({f.File("alpha.png"), f.File("b.png"), f.File("out.png")}, deepAlpha), 0);
  LoadDeepMapFromFile(out, f.File("out.png"), true);
  EXPECT_EQ(AlphaComponent64(out.Bits()[150]), Widen8(150));
  EXPECT_EQ(out.Bits()[150] & 0xFFFFFFFFFFFFull, CombineDeepColors(a16.Bits()[150], b16.Bits()[150]) & 0xFFFFFFFFFFFFull);
}

}  // namespace
