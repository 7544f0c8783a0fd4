// The batch job's deep path: 16-bit files in, the combined 16-bit file out,
// with the 8-bit job's failures in its order.
#include <gtest/gtest.h>

#include <random>

#include "ScratchFolder.h"
#include "app/BatchJob.h"
#include "app/DeepBatch.h"
#include "imagefiles/DeepMapFiles.h"
#include "imagefiles/PictureFormats.h"
#include "imagefiles/SaveMap.h"
#include "normalmath/ArithmeticPath.h"
#include "platform/Exceptions.h"

namespace {

// The seed makes the map repeatable. The first two channels lie between 20000 and 45000, the third
// between 30000 and 65535, and the fourth is fixed at 1000.
TBitmap64 Bumpy(int w, int h, unsigned seed) {
  TBitmap64 r(w, h);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<unsigned> side(20000, 45000), up(30000, 65535);
  for (std::int64_t i = 0; i < r.PixelCount(); ++i) r.Bits()[i] = Color64(side(rng), side(rng), up(rng), 1000);
  return r;
}

// Only these four fields are set; Cutoff and AlphaFrom keep TDeepJob's defaults.
TDeepJob Job(const std::string& map1, const std::string& map2, const std::string& result, bool repair = false) {
  TDeepJob job;
  job.Map1 = map1;
  job.Map2 = map2;
  job.Result = result;
  job.Repair = repair;
  return job;
}

class DeepBatch : public ::testing::Test {
protected:
  // This runs before every test, so the job and the expected values are computed after the same
  // initialisation.
  void SetUp() override { InitializeArithmeticPath(); }
  ScratchFolder Folder;
};

TEST_F(DeepBatch, SixteenBitPngPairToSixteenBitPng) {
  const TBitmap64 a = Bumpy(130, 70, 1), b = Bumpy(130, 70, 2);
  SaveDeepMapToFile(a, Folder.File("a.png"));
  SaveDeepMapToFile(b, Folder.File("b.png"), true);  // with its alpha, 1000
  TDeepJob job = Job(Folder.File("a.png"), Folder.File("b.png"), Folder.File("out.png"));
  RunDeepJob(job);
  TBitmap64 out;
  EXPECT_TRUE(LoadDeepMapFromFile(out, job.Result));
  ASSERT_EQ(out.Width(), 130);
  std::int64_t differ = 0;
  for (std::int64_t i = 0; i < out.PixelCount(); ++i)
    differ += out.Bits()[i] != CombineDeepColors(a.Bits()[i], b.Bits()[i]);
  EXPECT_EQ(differ, 0);

  // Repaired first, each map on its own, and with map two's alpha kept.
  job.Repair = true;
  job.Cutoff = 10;
  job.AlphaFrom = 2;
  RunDeepJob(job);
  TBitmap64 a2 = a, b2 = b;
  // The expected maps are repaired copies using the same cutoff. A count above zero shows the
  // repair changed something the comparison can detect.
  const std::int32_t fixed = FixBadPixelsDeep(a2, 10) + FixBadPixelsDeep(b2, 10);
  EXPECT_GT(fixed, 0);
  LoadDeepMapFromFile(out, job.Result, true);
  differ = 0;
  for (std::int64_t i = 0; i < out.PixelCount(); ++i)
    differ += out.Bits()[i] != ((CombineDeepColors(a2.Bits()[i], b2.Bits()[i]) & 0xFFFFFFFFFFFFull) |
                                (TColor64(1000) << 48));
  EXPECT_EQ(differ, 0);
}

TEST_F(DeepBatch, SixteenBitTiffPairToTiff) {
  // b is saved under the upper-case ".TIFF" and the result goes to ".tiff", so both spellings and
  // both letter cases are exercised.
  const TBitmap64 a = Bumpy(300, 41, 5), b = Bumpy(300, 41, 6);
  SaveDeepMapToFile(a, Folder.File("a.tif"));
  SaveDeepMapToFile(b, Folder.File("b.TIFF"));
  RunDeepJob(Job(Folder.File("a.tif"), Folder.File("b.TIFF"), Folder.File("out.tiff")));
  TBitmap64 out;
  EXPECT_TRUE(LoadDeepMapFromFile(out, Folder.File("out.tiff")));
  ASSERT_EQ(out.PixelCount(), a.PixelCount());
  std::int64_t differ = 0;
  for (std::int64_t i = 0; i < out.PixelCount(); ++i)
    differ += out.Bits()[i] != CombineDeepColors(a.Bits()[i], b.Bits()[i]);
  EXPECT_EQ(differ, 0);
}

TEST_F(DeepBatch, EightBitInputsAreWidened) {
  TBitmap64 a = Bumpy(9, 5, 3), b = Bumpy(9, 5, 4);
  TBitmap32 a8, b8;
  NarrowBitmap(a, a8);
  NarrowBitmap(b, b8);
  SaveMapToFile(a8, Folder.File("a.bmp"));
  SaveMapToFile(b8, Folder.File("b.tga"));
  const TDeepJob job = Job(Folder.File("a.bmp"), Folder.File("b.tga"), Folder.File("out.png"));
  RunDeepJob(job);
  TBitmap64 out;
  LoadDeepMapFromFile(out, job.Result);
  // The inputs are stored at 8 bits, so the expected pixel at (4,2) combines the widened 8-bit
  // pixels, not the originals.
  EXPECT_EQ(out.Pixel(4, 2), CombineDeepColors(Widen32(a8.Pixel(4, 2)), Widen32(b8.Pixel(4, 2))));
}

TEST_F(DeepBatch, ATiffResultTakesTheDeepPathFromTheCommandLine) {
  TBitmap64 a = Bumpy(21, 13, 7), b = Bumpy(21, 13, 8);
  TBitmap32 b8;
  NarrowBitmap(b, b8);
  SaveDeepMapToFile(a, Folder.File("a.tif"));
  SaveMapToFile(b8, Folder.File("b.png"));
  for (bool repair : {false, true}) {
    std::vector<std::string> args = {Folder.File("a.tif"), Folder.File("b.png"), Folder.File("out.TIF")};
    // A leading "12" selects the cutoff form, and each pass writes out.TIF again.
    if (repair) args.insert(args.begin(), "12");
    ASSERT_EQ(RunBatchJob(args, {}), 0);
    TBitmap64 one = a, two;
    // Map two was stored at 8 bits, so its expected value is the widened copy.
    WidenBitmap(b8, two);
    if (repair) {
      FixBadPixelsDeep(one, 12);
      FixBadPixelsDeep(two, 12);
    }
    TBitmap64 out;
    EXPECT_TRUE(LoadDeepMapFromFile(out, Folder.File("out.TIF")));
    std::int64_t differ = 0;
    for (std::int64_t i = 0; i < out.PixelCount(); ++i)
      differ += out.Bits()[i] != CombineDeepColors(one.Bits()[i], two.Bits()[i]);
    EXPECT_EQ(differ, 0) << repair;
  }
  // Any other result is the 8-bit job's, as before.
  EXPECT_FALSE(DeepResult(Folder.File("out.png")));
  // A .png result takes the deep path only when 16 is asked for, and a .bmp result does not take
  // it even then.
  EXPECT_TRUE(DeepResult(Folder.File("out.png"), 16));
  EXPECT_FALSE(DeepResult(Folder.File("out.bmp"), 16));
}

TEST_F(DeepBatch, FailuresComeInTheEightBitJobsOrder) {
  SaveDeepMapToFile(Bumpy(4, 4, 1), Folder.File("good.png"));
  // This map is 4 by 3, so its size differs from good.png's 4 by 4.
  SaveDeepMapToFile(Bumpy(4, 3, 1), Folder.File("other.png"));
  TBitmap64 nullMap = Bumpy(4, 4, 2);
  // This pixel has a zero third channel, which feeds the arithmetic failures in the last two
  // cases.
  nullMap.SetPixel(2, 2, Color64(32639, 32639, 0));
  SaveDeepMapToFile(nullMap, Folder.File("null.png"));
  const std::string missing1 = Folder.File("missing1.png"), missing2 = Folder.File("missing2.png");
  struct Case {
    std::string map1, map2;
    bool repair;
    std::string message;
  } cases[] = {
      {missing1, missing2, false, "Cannot open file " + missing1},
      {Folder.File("good.png"), missing2, true, "Cannot open file " + missing2},
      {Folder.File("good.png"), Folder.File("other.png"), false,
       "Maps can not be merged because both maps must have the same size and color depth."},
      {Folder.File("good.png"), Folder.File("null.png"), false, "Floating point division by zero"},
      {Folder.File("null.png"), Folder.File("good.png"), true, "Invalid floating point operation"},
  };
  for (const Case& c : cases) {
    try {
      RunDeepJob(Job(c.map1, c.map2, Folder.File("out.png"), c.repair));
      // This is reached only if the job did not throw.
      ADD_FAILURE() << c.message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // Whichever failure occurs, no result file may be left behind.
    EXPECT_FALSE(Folder.Has("out.png")) << c.message;
  }
}

}  // namespace
