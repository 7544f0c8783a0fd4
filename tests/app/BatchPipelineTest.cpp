// The overlapped batch steps must give what running them one after the other gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestBytes.h"
#include "app/BatchPipeline.h"
#include "imagefiles/Bitmap.h"
#include "imagefiles/png/PngImage.h"
#include "normalmath/NormalMaps.h"
#include "normalmath/NormalMapsReference.h"
#include "platform/Exceptions.h"

namespace {

// Red and green follow a sine of x and a cosine of y around 127 (57..199 with the 0..2 noise), and
// blue is 150..249, so no pixel has a zero blue and HoldsNullPixel finds nothing. The same seed
// always gives the same map, and different seeds shift the waves.
TBitmap32 WavyMap(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  TBitmap32 map(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int r = 127 + int(70 * std::sin(x * 0.05 + seed)) + int(rng() % 3);
      const int g = 127 + int(70 * std::cos(y * 0.07 + seed)) + int(rng() % 3);
      map.SetPixel(x, y, Color32(unsigned(r), unsigned(g), 150 + rng() % 100));
    }
  return map;
}

// Appends each block in the order the callback receives it. The test compares the result with the
// combined raster read top row first, so the blocks must arrive in that order.
std::vector<TColor32> Streamed(const TBitmap32& map1, const TBitmap32& map2) {
  std::vector<TColor32> rows;
  CombineRowsStreamed(map1, map2, [&](const TColor32* block, std::int64_t count) {
    rows.insert(rows.end(), block, block + count);
  });
  return rows;
}

// The rows from the bottom up, as a BMP file holds them.
std::vector<TColor32> StreamedFromBottom(const TBitmap32& map1, const TBitmap32& map2) {
  // Passing true asks for the bottom row first. A block shorter than a row is a piece of one row
  // and is kept as it comes. A longer block is taken as whole rows and appended last row first:
  // for a width of 40 and a count of 1200, rows 29 down to 0.
  std::vector<TColor32> rows;
  const std::int64_t width = map1.Width();
  CombineRowsStreamed(
      map1, map2,
      [&](const TColor32* block, std::int64_t count) {
        if (count < width) return void(rows.insert(rows.end(), block, block + count));  // a piece of a long row
        for (std::int64_t r = count / width - 1; r >= 0; --r)
          rows.insert(rows.end(), block + r * width, block + (r + 1) * width);
      },
      true);
  return rows;
}

class BatchPipeline : public ::testing::Test {
protected:
  void SetUp() override {
    // Called before any combining, since every test in this fixture combines or loads maps.
    InitializeArithmeticPath();
    // The folder name joins gtest's random seed and the current test's name, so tests in this
    // suite never share files, and TearDown deletes the folder with all that a test wrote.
    FFolder = std::filesystem::temp_directory_path() /
              ("quorvel-pipeline-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(FFolder);
  }
  void TearDown() override { std::filesystem::remove_all(FFolder); }

  std::string SavePng(const TBitmap32& map, const std::string& name) {
    const std::string path = (FFolder / name).string();
    TFileStream stream(path, TFileStream::fmCreate);
    TPNGObject::WriteRaster(map, stream);
    return path;
  }

  std::filesystem::path FFolder;
};

}  // namespace

TEST_F(BatchPipeline, StreamedRowsAreTheCombinedMap) {
  // One block, several blocks with a short last one, one row, one column.
  // Rows longer than a block come in pieces.
  const std::pair<int, int> sizes[] = {{40, 30}, {1000, 203}, {5000, 1}, {1, 3000}, {100003, 3}};
  // {40,30} fits one block, {1000,203} needs several blocks with a short last one, {5000,1} is one
  // row and {1,3000} one column. The rows of {100003,3} are longer than a block, so they arrive in
  // pieces.
  for (auto [width, height] : sizes) {
    const TBitmap32 map1 = WavyMap(width, height, 1), map2 = WavyMap(width, height, 2);
    TBitmap32 want;
    // The reference combine gives the expected pixels.
    CombineMapsReference(map1, map2, want);
    const std::vector<TColor32> got = Streamed(map1, map2);
    // Checked before std::equal, which reads got.size() pixels from want. A larger result would
    // otherwise read past the end of want.
    ASSERT_EQ(got.size(), std::size_t(want.PixelCount())) << width << " x " << height;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.Bits())) << width << " x " << height;
    std::vector<TColor32> bottomUp;
    // Builds the expected bottom-up order from the scanlines, last row first.
    for (int y = height - 1; y >= 0; --y) bottomUp.insert(bottomUp.end(), want.ScanLine(y), want.ScanLine(y) + width);
    EXPECT_EQ(StreamedFromBottom(map1, map2), bottomUp) << width << " x " << height << " from the bottom";
  }
}

TEST_F(BatchPipeline, StreamedPngHasTheBytesOfTheWholeRaster) {
  const TBitmap32 map1 = WavyMap(700, 300, 3), map2 = WavyMap(700, 300, 4);
  TBitmap32 combined;
  CombineMapsReference(map1, map2, combined);
  TMemoryStream whole, streamed;
  TPNGObject::WriteRaster(combined, whole);
  // The writer is told the full size before any pixel arrives. Finish comes after the last block
  // and before the bytes are compared.
  TPngRowWriter writer(streamed, 700, 300);
  CombineRowsStreamed(map1, map2, [&](const TColor32* pixels, std::int64_t count) { writer.WritePixels(pixels, count); });
  writer.Finish();
  EXPECT_TRUE(SameBytes(streamed.Bytes(), whole.Bytes()));
}

// Rows longer than the writer's pieces (16384 pixels) read back as the
// combined map; rows longer than the ring's blocks (65536) give the bytes of
// the whole raster.
TEST_F(BatchPipeline, StreamedPngOfLongRows) {
  for (int width : {40001, 70001}) {
    SCOPED_TRACE(width);
    const TBitmap32 map1 = WavyMap(width, 2, 7), map2 = WavyMap(width, 2, 8);
    TBitmap32 combined;
    CombineMapsReference(map1, map2, combined);
    TMemoryStream whole, streamed;
    TPNGObject::WriteRaster(combined, whole);
    TPngRowWriter writer(streamed, width, 2);
    CombineRowsStreamed(map1, map2,
                        [&](const TColor32* pixels, std::int64_t count) { writer.WritePixels(pixels, count); });
    writer.Finish();
    EXPECT_TRUE(SameBytes(streamed.Bytes(), whole.Bytes()));
    if (width > 65535) continue;  // past what the reader takes
    TPNGObject png;
    // Writing left the stream at its end, so it is rewound before reading.
    streamed.Seek(0);
    png.LoadFromStream(streamed);
    ASSERT_EQ(png.Image().PixelCount(), combined.PixelCount());
    for (std::int64_t i = 0; i < combined.PixelCount(); ++i)
      ASSERT_EQ(png.Image().Bits()[i] & 0xFFFFFF, combined.Bits()[i] & 0xFFFFFF) << i;
  }
}

// A writer that fails stops the combining threads and its failure arrives.
TEST_F(BatchPipeline, AFailingConsumerStopsTheStream) {
  const TBitmap32 map1 = WavyMap(512, 1024, 5), map2 = WavyMap(512, 1024, 6);
  int calls = 0;
  try {
    CombineRowsStreamed(map1, map2, [&](const TColor32*, std::int64_t) {
      // The first block is consumed normally and the second throws. The exception must come out of
      // CombineRowsStreamed itself, not be swallowed by a worker thread.
      if (++calls == 2) throw EWriteError();
    });
    ADD_FAILURE() << "no failure";
  } catch (const EWriteError& e) {
    EXPECT_STREQ(e.what(), "Stream write error");
  }
  // Exactly two calls shows that no block was handed over after the failure.
  EXPECT_EQ(calls, 2);
}

TEST_F(BatchPipeline, NullPixelsAreFound) {
  TBitmap32 map = WavyMap(3000, 7, 7);
  EXPECT_FALSE(HoldsNullPixel(map));
  // The last pixel of the last row, so the search must reach the end of the raster. Blue and alpha
  // are both 0 here.
  map.SetPixel(2999, 6, Color32(127, 127, 0, 0));
  EXPECT_TRUE(HoldsNullPixel(map));
}

// Loading side by side keeps the order of failures of loading one after the other.
TEST_F(BatchPipeline, LoadingTogetherFailsAsLoadingInTurn) {
  const TBitmap32 one = WavyMap(31, 17, 8), two = WavyMap(19, 23, 9);
  const std::string good1 = SavePng(one, "one.png"), good2 = SavePng(two, "two.png");
  const std::string missing1 = (FFolder / "missing1.png").string(), missing2 = (FFolder / "missing2.png").string();
  struct Case {
    std::string name1, name2;
    std::optional<std::string> failure;
    bool map1Loaded, map2Loaded;
  };
  // A missing map one leaves map two unloaded, as a load in turn would never reach it. With both
  // missing, map one's failure is the one reported.
  const Case cases[] = {
      {good1, good2, std::nullopt, true, true},
      {missing1, good2, "Cannot open file " + missing1, false, false},
      {good1, missing2, "Cannot open file " + missing2, true, false},
      {missing1, missing2, "Cannot open file " + missing1, false, false},
  };
  for (const Case& c : cases) {
    // The 2x2 and 3x3 sizes mark an untouched map, so the width tells whether a load replaced it.
    TBitmap32 map1(2, 2), map2(3, 3);
    std::optional<std::string> failure;
    try {
      LoadMapsTogether(map1, c.name1, map2, c.name2);
    } catch (const Exception& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, c.failure) << c.name1 << ", " << c.name2;
    EXPECT_EQ(map1.Width(), c.map1Loaded ? 31 : 2) << c.name1 << ", " << c.name2;
    EXPECT_EQ(map2.Width(), c.map2Loaded ? 19 : 3) << c.name1 << ", " << c.name2;
    if (c.map2Loaded) {
      // A successful load gives exactly the saved pixels, alpha included.
      EXPECT_TRUE(std::equal(two.Bits(), two.Bits() + two.PixelCount(), map2.Bits()));
    }
  }
}

// A step run on each map as it is loaded fails as loading both and then
// running the step on map one and then map two would: loads first, then map
// one's step; map2 stays as it was on any failure.
TEST_F(BatchPipeline, LoadingAndPreparingTogetherFailsAsInTurn) {
  const std::string good1 = SavePng(WavyMap(31, 17, 8), "one.png"), good2 = SavePng(WavyMap(19, 23, 9), "two.png");
  const std::string missing1 = (FFolder / "missing1.png").string(), missing2 = (FFolder / "missing2.png").string();
  struct Case {
    std::string name1, name2;
    bool fail1, fail2;  // the step fails on map one, map two
    std::optional<std::string> failure;
  };
  // When the step fails on both maps, map one's failure wins. With a missing file the load failure
  // is reported even though the step would fail too, so every load is checked before any step's
  // failure.
  const Case cases[] = {
      {good1, good2, false, false, std::nullopt},
      {good1, good2, true, true, "step on 31"},
      {good1, good2, false, true, "step on 19"},
      {good1, good2, true, false, "step on 31"},
      {good1, missing2, true, true, "Cannot open file " + missing2},
      {missing1, good2, true, true, "Cannot open file " + missing1},
  };
  for (const Case& c : cases) {
    TBitmap32 map1(2, 2), map2(3, 3);
    std::optional<std::string> failure;
    // Atomic because the step may run on both maps at once on different threads.
    std::atomic<int> prepared{0};
    try {
      LoadMapsTogether(map1, c.name1, map2, c.name2, [&](TBitmap32& map) {
        ++prepared;
        // The step tells the maps apart by width: 31 is map one, 19 map two.
        if (map.Width() == 31 ? c.fail1 : c.fail2) throw Exception("step on " + std::to_string(map.Width()));
        map.SetPixel(0, 0, Color32(1, 2, 3));
      });
    } catch (const Exception& e) {
      failure = e.what();
    }
    const std::string what = c.name1 + ", " + c.name2 + ", " + std::to_string(c.fail1) + std::to_string(c.fail2);
    EXPECT_EQ(failure, c.failure) << what;
    if (!failure) {
      EXPECT_EQ(prepared.load(), 2) << what;
      EXPECT_EQ(map1.Pixel(0, 0), Color32(1, 2, 3)) << what;
      EXPECT_EQ(map2.Width(), 19) << what;
      EXPECT_EQ(map2.Pixel(0, 0), Color32(1, 2, 3)) << what;
    } else {
      // On every failure map two keeps its 3x3 placeholder, even when only its own step failed.
      EXPECT_EQ(map2.Width(), 3) << what;
    }
  }
}

// The streamed save writes the bytes of combining first and saving after, and
// fails as that order fails.
TEST_F(BatchPipeline, CombineAndSaveMatchesCombineThenSave) {
  const TBitmap32 map1 = WavyMap(600, 170, 10), map2 = WavyMap(600, 170, 11);
  TBitmap32 combined;
  CombineMapsReference(map1, map2, combined);
  TMemoryStream want;
  TPNGObject::WriteRaster(combined, want);

  TMemoryStream wantBmp;
  TBitmap::WriteRaster(combined, wantBmp);

  // Every name that is not JPEG, PNG or TGA is a BMP file.
  for (const char* name : {"out.PNG", "out.bmp", "out.Bmp", "out", "out.jpeg"}) {
    TBitmap32 result;
    const std::string out = (FFolder / name).string();
    CombineAndSave(map1, map2, result, out);
    TFileStream written(out, TFileStream::fmOpenRead);
    // Reads the whole written file, so its bytes can be compared with the in-memory writes.
    std::vector<std::uint8_t> bytes(std::size_t(written.Size()));
    written.ReadBuffer(bytes.data(), bytes.size());
    EXPECT_TRUE(SameBytes(bytes, std::string(name) == "out.PNG" ? want.Bytes() : wantBmp.Bytes())) << name;
  }

  struct Case {
    const char* what;
    TBitmap32 map1, map2;
    std::string name, failure;
  };
  TBitmap32 withNull = map2;
  // Blue 0 at one pixel, which the combine reports as a division by zero.
  withNull.SetPixel(300, 100, Color32(127, 127, 0));
  const std::string fresh = (FFolder / "fresh.png").string(), freshBmp = (FFolder / "fresh.bmp").string();
  // Each case must fail with its message before leaving any file. A null pixel or a size mismatch
  // is found before the output is created, and a path under a folder that does not exist fails to
  // be created.
  const Case cases[] = {
      {"a null pixel fails the combine before any BMP file", map1, withNull, freshBmp, "Floating point division by zero"},
      {"the BMP file can't be made", map1, map2, (FFolder / "no-such-folder" / "x.bmp").string(),
       "Cannot create file " + (FFolder / "no-such-folder" / "x.bmp").string()},
      {"a null pixel fails the combine before any file", map1, withNull, fresh, "Floating point division by zero"},
      {"sizes differ", map1, WavyMap(10, 10, 1), fresh, "Maps can not be merged because both maps must have the same size and color depth."},
      {"the file can't be made", map1, map2, (FFolder / "no-such-folder" / "x.png").string(),
       "Cannot create file " + (FFolder / "no-such-folder" / "x.png").string()},
  };
  for (const Case& c : cases) {
    std::string failure;
    try {
      TBitmap32 r;
      CombineAndSave(c.map1, c.map2, r, c.name);
    } catch (const Exception& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, c.failure) << c.what;
    // Checked after every case, so a failure that left a partly written fresh.png or fresh.bmp
    // would show up.
    EXPECT_FALSE(std::filesystem::exists(fresh)) << c.what;
    EXPECT_FALSE(std::filesystem::exists(freshBmp)) << c.what;
  }
}
