// The fast path must give the reference's pixels, counts and failures exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "SameRaster.h"
#include "TestBytes.h"
#include "normalmath/ArithmeticPath.h"
#include "normalmath/FastCombineKernel.h"
#include "normalmath/FastMaps.h"
#include "normalmath/NormalMapsReference.h"
#include "platform/Exceptions.h"

namespace {

constexpr TColor32 kNull = Color32(127, 127, 0);
const unsigned kEdgeValues[] = {0, 1, 126, 127, 128, 254, 255};

std::string Hex(TColor32 c) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", c);
  return text;
}

// The outcome of one call: the failure's message, or none.
template <class F>
std::optional<std::string> FailureOf(F&& f) {
  try {
    f();
  } catch (const EMathError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// A smooth map with a little noise: what real normal maps look like.
TBitmap32 SmoothMap(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-2, 2);
  TBitmap32 map(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int r = 127 + int(60 * std::sin(x * 0.21 + seed)) + noise(rng);
      const int g = 127 + int(60 * std::cos(y * 0.17 - seed)) + noise(rng);
      const int b = 200 + noise(rng);
      map.SetPixel(x, y, Color32(unsigned(std::clamp(r, 0, 255)), unsigned(std::clamp(g, 0, 255)), unsigned(b)));
    }
  return map;
}

// Strong relief from twice-smoothed noise: neighbouring normals differ widely,
// so a repair rewrites a large share of the pixels and the rewrites meet.
TBitmap32 NoisyMap(int width, int height, float relief, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(0, 1);
  std::vector<float> h(std::size_t(width) * height), t(h.size());
  for (float& v : h) v = noise(rng);
  auto at = [&](const std::vector<float>& a, int x, int y) {
    return a[std::size_t(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1)];
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        t[std::size_t(y) * width + x] = (at(h, x, y) + at(h, x + 1, y) + at(h, x, y + 1) + at(h, x + 1, y + 1)) / 4;
    h.swap(t);
  }
  TBitmap32 map(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const float dx = relief * (at(h, x + 1, y) - at(h, x - 1, y)), dy = relief * (at(h, x, y + 1) - at(h, x, y - 1));
      const float len = std::sqrt(dx * dx + dy * dy + 1);
      auto channel = [](float v, float offset) { return unsigned(std::clamp(std::lround(255 * v + offset), 0L, 255L)); };
      map.SetPixel(x, y, Color32(channel(-dx / len, 127), channel(-dy / len, 127), std::max(1u, channel(1 / len, 0))));
    }
  return map;
}

// Pixels drawn from a few colours: equal and nearly equal angles everywhere,
// so the slot order decides often.
TBitmap32 PaletteMap(int width, int height, const std::vector<TColor32>& palette, unsigned seed) {
  std::mt19937 rng(seed);
  TBitmap32 map(width, height);
  for (std::int64_t i = 0; i < map.PixelCount(); ++i) map.Bits()[i] = palette[rng() % palette.size()];
  return map;
}

void ScatterBadPixels(TBitmap32& map, int count, unsigned seed) {
  std::mt19937 rng(seed);
  for (int i = 0; i < count; ++i) {
    const int x = int(rng() % unsigned(map.Width())), y = int(rng() % unsigned(map.Height()));
    map.SetPixel(x, y, Color32(rng() & 0xFF, rng() & 0xFF, 1 + rng() % 255));
  }
}

}  // namespace

namespace {

// Each vector kernel, called directly with a table of its own, so that every
// kernel the processor runs is checked, not only the one chosen.
struct Kernel {
  TCombineKernel kernel;
  const char* name;
  const char* needs;  // the instruction sets it is compiled for
  void (*span)(const std::uint32_t*, const std::uint32_t*, std::uint32_t*, std::int64_t, void*);
};

// Test names show the kernel's name, not its bytes (a function pointer among them).
void PrintTo(const Kernel& kernel, std::ostream* os) {
  *os << kernel.name;
}

const Kernel kKernels[] = {
    {TCombineKernel::Sse2, "FourLanesSse2", "SSE2", CombineSpanSse2},
    {TCombineKernel::Avx2, "FourLanes", "AVX2 and FMA", CombineSpanAvx2},
    {TCombineKernel::Avx512, "EightLanes", "AVX-512 F, DQ and VL", CombineSpanAvx512},
};

struct FreeTable {
  void operator()(void* p) const { std::free(p); }
};

void RunKernel(const Kernel& kernel, const std::vector<TColor32>& a, const std::vector<TColor32>& b,
               std::vector<TColor32>& out) {
  const std::unique_ptr<void, FreeTable> table(std::aligned_alloc(64, CombineCacheBytes()));
  ClearCombineCache(table.get());
  kernel.span(a.data(), b.data(), out.data(), std::int64_t(a.size()), table.get());
}

void ExpectReferencePixels(const char* what, const std::vector<TColor32>& a, const std::vector<TColor32>& b,
                           const std::vector<TColor32>& fast) {
  int wrong = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const TColor32 want = CombineNormalColorsReference(a[i], b[i]);
    if (fast[i] != want && wrong++ < 5)
      ADD_FAILURE() << what << ": " << Hex(a[i]) << " with " << Hex(b[i]) << ": " << Hex(fast[i]) << ", want "
                    << Hex(want);
  }
  EXPECT_EQ(wrong, 0) << what;
}

// Every pair of colours whose channels come from the edge values, the null pixel aside.
void EdgeColourPairs(std::vector<TColor32>& a, std::vector<TColor32>& b) {
  std::vector<TColor32> colours;
  for (unsigned r : kEdgeValues)
    for (unsigned g : kEdgeValues)
      for (unsigned b : kEdgeValues) colours.push_back(Color32(r, g, b));
  for (TColor32 c1 : colours)
    for (TColor32 c2 : colours)
      if (c1 != kNull && c2 != kNull) {
        a.push_back(c1);
        b.push_back(c2);
      }
}

void RandomPairs(std::vector<TColor32>& a, std::vector<TColor32>& b) {
  std::mt19937 rng(20261217);
  const int count = 200000;
  a.resize(count);
  b.resize(count);
  for (int i = 0; i < count; ++i) {
    do a[i] = rng(); while ((a[i] & 0xFFFFFF) == (kNull & 0xFFFFFF));
    do b[i] = rng(); while ((b[i] & 0xFFFFFF) == (kNull & 0xFFFFFF));
  }
}

// A processor without a kernel's instruction sets, or a QUORVEL_MAX_ISA below
// them, skips its tests, and says so.
class FastCombineKernel : public testing::TestWithParam<Kernel> {
protected:
  void SetUp() override {
    if (!CombineKernelAvailable(GetParam().kernel))
      GTEST_SKIP() << "the " << GetParam().name << " kernel needs " << GetParam().needs
                   << ", which this processor lacks or QUORVEL_MAX_ISA leaves out";
  }
};

}  // namespace

// The reference's pixels for every pair of edge colours and for random pairs,
// from run(a, b, out).
static void ExpectReferencePairs(const std::string& who,
                          const std::function<void(const std::vector<TColor32>&, const std::vector<TColor32>&,
                                                   std::vector<TColor32>&)>& run) {
  using PairMaker = void (*)(std::vector<TColor32>&, std::vector<TColor32>&);
  const std::pair<const char*, PairMaker> sets[] = {{"edge colours", EdgeColourPairs}, {"random pairs", RandomPairs}};
  for (const auto& [what, make] : sets) {
    std::vector<TColor32> a, b;
    make(a, b);
    std::vector<TColor32> out(a.size());
    run(a, b, out);
    ExpectReferencePixels((who + ", " + what).c_str(), a, b, out);
  }
}

TEST(FastCombine, ChosenKernelMatchesTheReference) {
  ExpectReferencePairs("chosen kernel", [](const auto& a, const auto& b, auto& out) {
    CombineSpanFast(a.data(), b.data(), out.data(), std::int64_t(a.size()));
  });
}

TEST_P(FastCombineKernel, EdgeColoursAndRandomPairsMatchTheReference) {
  const Kernel& kernel = GetParam();
  ExpectReferencePairs(kernel.name, [&](const auto& a, const auto& b, auto& out) { RunKernel(kernel, a, b, out); });
}

// A null pixel anywhere in a vector or in the spare lanes of the last one:
// the pixels before it are written, the ones after it are not touched.
TEST_P(FastCombineKernel, StopsAtTheNullPixel) {
  const Kernel& kernel = GetParam();
  const int count = 21;  // two whole vectors of eight and a part of one
  for (bool inMap1 : {true, false})
    for (int at : {0, 3, 7, 8, 12, 16, 19, 20}) {
      std::vector<TColor32> a(count), b(count);
      for (int i = 0; i < count; ++i) {
        a[i] = Color32(100 + i, 150 - i, 200);
        b[i] = Color32(127 + i, 120, 180 + i);
      }
      (inMap1 ? a : b)[std::size_t(at)] = kNull;
      std::vector<TColor32> out(count, 0x12345678u);
      EXPECT_EQ(FailureOf([&] { RunKernel(kernel, a, b, out); }), "Floating point division by zero");
      const std::string what = std::string(kernel.name) + (inMap1 ? ", map one" : ", map two") + ", null at " +
                               std::to_string(at);
      for (int i = 0; i < count; ++i)
        EXPECT_EQ(Hex(out[i]), Hex(i < at ? CombineNormalColorsReference(a[i], b[i]) : 0x12345678u))
            << what << ", pixel " << i;
    }
}

// Straight-up map one takes a shortcut where a whole vector of it is straight
// up: map two re-encoded, or straight up again where map two is straight up too.
TEST_P(FastCombineKernel, StraightUpMapOneMatchesTheReference) {
  const Kernel& kernel = GetParam();
  std::mt19937 rng(77);
  const int count = 4096;
  std::vector<TColor32> a(count), b(count), fast(count);
  for (int i = 0; i < count; ++i) {
    a[i] = Color32(127, 127, 1 + rng() % 255, rng() & 0xFF);
    // Runs of straight-up detail, of any colour, and of both mixed.
    const int run = (i / 16) % 3;
    const bool upright = run == 0 || (run == 2 && rng() % 2);
    do b[i] = upright ? Color32(127, 127, 1 + rng() % 255) : rng(); while ((b[i] & 0xFFFFFF) == (kNull & 0xFFFFFF));
  }
  // A pixel of map one that is not straight up in an otherwise straight-up vector.
  a[100] = Color32(128, 127, 255);
  a[205] = Color32(127, 126, 255);
  RunKernel(kernel, a, b, fast);
  ExpectReferencePixels(kernel.name, a, b, fast);
  for (int at : {3, 17, 40}) {
    std::vector<TColor32> nulled = b, out(count, 0x12345678u);
    nulled[std::size_t(at)] = kNull;
    EXPECT_EQ(FailureOf([&] { RunKernel(kernel, a, nulled, out); }), "Floating point division by zero");
    for (int i = 0; i < at; ++i)
      EXPECT_EQ(Hex(out[i]), Hex(CombineNormalColorsReference(a[i], nulled[i]))) << kernel.name << ", pixel " << i;
    EXPECT_EQ(Hex(out[std::size_t(at)]), Hex(0x12345678u)) << kernel.name << ", null at " << at;
  }
}

// Steep slopes along an axis give map-one colours whose rotation the proof
// cannot pin down. Such a colour's rotation comes from the reference once, and
// its pixels then go through the same proof as any other: only a pixel whose
// channels the proof cannot decide costs a whole reference call.
TEST_P(FastCombineKernel, UndecidedRotationsAreAskedOncePerColour) {
  const Kernel& kernel = GetParam();
  const std::unique_ptr<void, FreeTable> table(std::aligned_alloc(64, CombineCacheBytes()));
  ClearCombineCache(table.get());
  // Each steep colour on its own, against one table: the colours whose entry
  // needed the reference.
  std::vector<TColor32> undecided;
  for (unsigned channel = 0; channel < 256; ++channel)
    for (unsigned blue = 1; blue <= 40; ++blue)
      for (const TColor32 colour : {Color32(channel, 127, blue), Color32(127, channel, blue)}) {
        const TColor32 flat = Color32(127, 127, 255);
        TColor32 out;
        ResetCombineReferenceCalls();
        kernel.span(&colour, &flat, &out, 1, table.get());
        if (CombineReferenceCalls().Rotations > 0) undecided.push_back(colour);
        ASSERT_LE(CombineReferenceCalls().Rotations, 1) << kernel.name << ", " << Hex(colour);
        ASSERT_EQ(Hex(out), Hex(CombineNormalColorsReference(colour, flat))) << kernel.name << ", " << Hex(colour);
      }
  ASSERT_FALSE(undecided.empty()) << kernel.name << ": no steep colour left undecided; the test needs one";
  if (undecided.size() > 24) undecided.resize(24);

  // Those colours many times over, among proven ones, against random map-two
  // pixels, with a fresh table: one reference rotation each.
  std::mt19937 rng(31);
  const int count = 24 * 1024;
  std::vector<TColor32> a(count), b(count), fast(count);
  for (int i = 0; i < count; ++i) {
    a[i] = rng() % 4 ? undecided[rng() % undecided.size()] : Color32(100 + rng() % 50, 90 + rng() % 70, 200);
    do b[i] = rng(); while ((b[i] & 0xFFFFFF) == (kNull & 0xFFFFFF));
  }
  ResetCombineReferenceCalls();
  RunKernel(kernel, a, b, fast);
  const TCombineReferenceCalls calls = CombineReferenceCalls();
  ExpectReferencePixels(kernel.name, a, b, fast);
  EXPECT_EQ(calls.Rotations, std::int64_t(undecided.size())) << kernel.name;
  EXPECT_LT(calls.Pixels, count / 100) << kernel.name;
}

INSTANTIATE_TEST_SUITE_P(EachKernel, FastCombineKernel, testing::ValuesIn(kKernels),
                         [](const testing::TestParamInfo<Kernel>& info) { return std::string(info.param.name); });

TEST(FastCombine, SinglePixelsAndTheirFailure) {
  EXPECT_EQ(CombineNormalColorsFast(Color32(127, 191, 128), Color32(191, 127, 255)), Color32(189, 238, 221));
  EXPECT_EQ(FailureOf([] { CombineNormalColorsFast(kNull, Color32(127, 127, 255)); }),
            "Floating point division by zero");
  EXPECT_EQ(FailureOf([] { CombineNormalColorsFast(Color32(1, 2, 3), kNull); }), "Floating point division by zero");
}

// With a null pixel, every pixel before it is written and every one after it
// stays as the freshly sized raster had it, however the rows are split.
TEST(FastCombine, MapsMatchTheReferenceIncludingTheFailurePoint) {
  struct Case {
    const char* what;
    int width, height;
    std::vector<std::pair<int, int>> nullsInMap1, nullsInMap2;
  };
  const Case cases[] = {
      {"no null pixel", 301, 257, {}, {}},
      {"one row", 1000, 1, {}, {}},
      {"one column", 1, 700, {}, {}},
      {"null in the middle of map one", 301, 257, {{150, 128}}, {}},
      {"null in map two, late", 301, 257, {}, {{3, 250}}},
      {"nulls in both; the earlier decides", 301, 257, {{200, 200}}, {{10, 40}}},
      {"null at the very first pixel", 64, 64, {{0, 0}}, {}},
      {"null at the very last pixel", 64, 64, {}, {{63, 63}}},
  };
  for (const Case& c : cases) {
    TBitmap32 map1 = SmoothMap(c.width, c.height, 1);
    TBitmap32 map2 = SmoothMap(c.width, c.height, 2);
    ScatterBadPixels(map2, c.width * c.height / 50, 3);
    for (auto [x, y] : c.nullsInMap1) map1.SetPixel(x, y, kNull);
    for (auto [x, y] : c.nullsInMap2) map2.SetPixel(x, y, kNull);

    TBitmap32 want(5, 5);
    const auto wantFailure = FailureOf([&] { CombineMapsReference(map1, map2, want); });
    for (int threads : {1, 2, 3, 7}) {
      TBitmap32 got(3, 3);
      got.Clear(0x12345678);
      const auto gotFailure = FailureOf([&] { CombineMapsFast(map1, map2, got, threads); });
      const std::string what = std::string(c.what) + ", " + std::to_string(threads) + " threads";
      EXPECT_EQ(gotFailure, wantFailure) << what;
      EXPECT_TRUE(SameRaster(got, want)) << what;
    }
  }
}

TEST(FastRepair, MatchesTheReference) {
  struct Case {
    const char* what;
    int width, height, badPixels;
    float cutoff;
  };
  const Case cases[] = {
      {"scattered bad pixels", 211, 173, 300, 30.0f},
      {"many bad pixels, so repairs meet", 97, 89, 4000, 30.0f},
      {"small cutoff", 97, 89, 100, 0.5f},
      {"zero cutoff", 97, 89, 100, 0.0f},
      {"negative cutoff rewrites every pixel", 61, 47, 0, -1.0f},
      {"right angle cutoff", 97, 89, 2000, 90.0f},
      {"cutoff beyond every angle", 97, 89, 2000, 180.0f},
      {"one row", 500, 1, 40, 30.0f},
      {"one column", 1, 500, 40, 30.0f},
      {"one pixel", 1, 1, 1, -1.0f},
      {"two by two", 2, 2, 2, 30.0f},
  };
  for (const Case& c : cases) {
    TBitmap32 map = SmoothMap(c.width, c.height, 5);
    ScatterBadPixels(map, c.badPixels, 6);
    TBitmap32 want = map;
    std::vector<std::uint8_t> wantMarks;
    const std::int32_t wantCount = FixBadPixelsReference(want, c.cutoff, &wantMarks);
    for (int threads : {1, 2, 5}) {
      TBitmap32 got = map, marked = map;
      const std::string what = std::string(c.what) + ", " + std::to_string(threads) + " threads";
      EXPECT_EQ(FixBadPixelsFast(got, c.cutoff, threads), wantCount) << what;
      EXPECT_TRUE(SameRaster(got, want)) << what;
      std::vector<std::uint8_t> marks;
      EXPECT_EQ(FixBadPixelsFast(marked, c.cutoff, threads, &marks), wantCount) << what;
      EXPECT_TRUE(SameRaster(marked, want)) << what + ", marking";
      EXPECT_TRUE(SameBytes(marks, wantMarks)) << what;
    }
  }
}

// Rows from the top; the tie cases decide by slot order, which only the exact
// angles get right.
TEST(FastRepair, TiesAndPairsMatchTheReference) {
  const TColor32 up = Color32(127, 127, 255), side = Color32(255, 127, 128), north = Color32(127, 0, 100),
                 south = Color32(127, 255, 128);
  const std::vector<std::vector<TColor32>> maps[] = {
      {{north, up, south, south}, {north, side, south, south}, {north, side, south, south}},
      {{north, north, north, north}, {side, side, side, up}, {south, south, south, south}},
      {{up, up, up, up}, {up, side, side, up}, {up, up, up, up}},
  };
  for (const auto& rows : maps) {
    TBitmap32 map(int(rows[0].size()), int(rows.size()));
    for (int y = 0; y < map.Height(); ++y)
      for (int x = 0; x < map.Width(); ++x) map.SetPixel(x, y, rows[std::size_t(y)][std::size_t(x)]);
    for (float cutoff : {30.0f, 45.0f, -1.0f}) {
      TBitmap32 want = map, got = map;
      EXPECT_EQ(FixBadPixelsFast(got, cutoff, 2), FixBadPixelsReference(want, cutoff));
      EXPECT_TRUE(SameRaster(got, want)) << "cutoff " + std::to_string(cutoff);
    }
  }
}

// The first pixel that sees a null one fails; repairs before it stay.
TEST(FastRepair, FailsWhereTheReferenceFails) {
  const std::pair<int, int> nulls[] = {{50, 40}, {0, 40}, {50, 0}, {0, 0}, {99, 79}};
  for (auto [x, y] : nulls) {
    TBitmap32 map = SmoothMap(100, 80, 7);
    ScatterBadPixels(map, 400, 8);
    map.SetPixel(x, y, kNull);
    TBitmap32 want = map;
    std::vector<std::uint8_t> wantMarks;
    const auto wantFailure = FailureOf([&] { FixBadPixelsReference(want, 30.0f, &wantMarks); });
    ASSERT_EQ(wantFailure, "Invalid floating point operation");
    for (int threads : {1, 3}) {
      TBitmap32 got = map;
      const std::string what = "null at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
      std::vector<std::uint8_t> marks;
      EXPECT_EQ(FailureOf([&] { FixBadPixelsFast(got, 30.0f, threads, &marks); }), wantFailure) << what;
      EXPECT_TRUE(SameRaster(got, want)) << what;
      EXPECT_TRUE(SameBytes(marks, wantMarks)) << what;
    }
  }
}

// Mostly flat maps, where most pixels equal a neighbour: seams, pairs of equal
// stray pixels, and null pixels on and next to the rows where the work is
// split between threads (every 16th), alone and with a later one found first.
TEST(FastRepair, FlatMapsMatchTheReferenceAroundNullPixels) {
  TBitmap32 flat(70, 75);
  flat.Clear(Color32(127, 127, 255));
  for (int y = 0; y < flat.Height(); ++y) flat.SetPixel(23, y, Color32(140, 127, 250));
  for (int x = 0; x < flat.Width(); ++x) flat.SetPixel(x, 40, Color32(127, 110, 250));
  ScatterBadPixels(flat, 60, 11);
  for (int i = 0; i < 12; ++i) {  // pairs, each pixel the other's equal
    const int x = 3 + 5 * i, y = 5 + 6 * i;
    flat.SetPixel(x, y, Color32(250, 20, 60));
    flat.SetPixel(x + (i % 2), y + 1 - (i % 2), Color32(250, 20, 60));
  }
  const std::vector<std::pair<int, int>> none, nulls[] = {
      {{30, 15}}, {{30, 16}}, {{0, 16}}, {{69, 17}}, {{30, 32}}, {{5, 0}}, {{69, 74}}, {{40, 64}, {10, 20}}, {{9, 48}, {60, 47}},
  };
  std::vector<std::vector<std::pair<int, int>>> cases = {none};
  cases.insert(cases.end(), std::begin(nulls), std::end(nulls));
  for (const auto& placed : cases)
    for (float cutoff : {30.0f, 0.0f}) {
      TBitmap32 map = flat;
      std::string what = "cutoff " + std::to_string(cutoff) + ", nulls at";
      for (auto [x, y] : placed) {
        map.SetPixel(x, y, kNull);
        what += " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
      }
      TBitmap32 want = map;
      std::vector<std::uint8_t> wantMarks;
      std::int32_t wantCount = -1;
      const auto wantFailure = FailureOf([&] { wantCount = FixBadPixelsReference(want, cutoff, &wantMarks); });
      ASSERT_EQ(wantFailure.has_value(), !placed.empty()) << what;
      for (int threads : {1, 2, 3}) {
        TBitmap32 got = map;
        std::vector<std::uint8_t> marks;
        std::int32_t count = -1;
        EXPECT_EQ(FailureOf([&] { count = FixBadPixelsFast(got, cutoff, threads, &marks); }), wantFailure) << what;
        EXPECT_EQ(count, wantCount) << what;
        EXPECT_TRUE(SameRaster(got, want)) << what + ", " + std::to_string(threads) + " threads";
        EXPECT_TRUE(SameBytes(marks, wantMarks)) << what;
      }
    }
}

// Maps where a large share of the pixels is rewritten: nearly every pixel is
// judged again against its rewritten neighbours, and ties are common.
TEST(FastRepair, HeavyRepairsMatchTheReference) {
  const std::vector<TColor32> compass = {Color32(127, 127, 255), Color32(255, 127, 128), Color32(0, 127, 128),
                                         Color32(127, 255, 128), Color32(127, 0, 128)};
  const std::vector<TColor32> close = {Color32(127, 127, 255), Color32(128, 127, 255), Color32(127, 128, 254),
                                       Color32(126, 127, 250), Color32(130, 131, 200), Color32(127, 126, 1),
                                       Color32(255, 255, 1), Color32(0, 0, 1)};
  TBitmap32 checker(160, 120);
  for (int y = 0; y < checker.Height(); ++y)
    for (int x = 0; x < checker.Width(); ++x)
      checker.SetPixel(x, y, (x + y) % 2 ? Color32(255, 127, 128) : Color32(127, 127, 255));
  struct Case {
    const char* what;
    TBitmap32 map;
    float cutoff;
    double minShare, maxShare;  // of the pixels rewritten
  };
  const Case cases[] = {
      {"noisy relief, about 15 %", NoisyMap(203, 157, 20, 1), 30.0f, 0.12, 0.25},
      {"noisy relief, about half", NoisyMap(203, 157, 20, 2), 12.0f, 0.4, 0.6},
      {"noisy relief, negative cutoff", NoisyMap(203, 157, 20, 3), -0.5f, 1.0, 1.0},
      {"checkerboard, cutoff 1", checker, 1.0f, 0.99, 1.0},
      {"checkerboard, negative cutoff", checker, -1.0f, 1.0, 1.0},
      {"compass palette", PaletteMap(150, 110, compass, 4), 30.0f, 0.2, 1.0},
      {"compass palette, cutoff 45", PaletteMap(150, 110, compass, 5), 45.0f, 0.0, 1.0},
      {"compass palette, negative cutoff", PaletteMap(150, 110, compass, 6), -1.0f, 1.0, 1.0},
      {"close colours", PaletteMap(150, 110, close, 7), 0.5f, 0.2, 1.0},
      {"close colours, negative cutoff", PaletteMap(150, 110, close, 8), -1.0f, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    TBitmap32 want = c.map;
    std::vector<std::uint8_t> wantMarks;
    const std::int32_t wantCount = FixBadPixelsReference(want, c.cutoff, &wantMarks);
    const double share = double(wantCount) / double(c.map.PixelCount());
    EXPECT_GE(share, c.minShare) << c.what;
    EXPECT_LE(share, c.maxShare) << c.what;
    for (int threads : {1, 2, 3}) {
      TBitmap32 got = c.map;
      std::vector<std::uint8_t> marks;
      const std::string what = std::string(c.what) + ", " + std::to_string(threads) + " threads";
      EXPECT_EQ(FixBadPixelsFast(got, c.cutoff, threads, &marks), wantCount) << what;
      EXPECT_TRUE(SameRaster(got, want)) << what;
      EXPECT_TRUE(SameBytes(marks, wantMarks)) << what;
    }
  }
}

// A heavy repair that fails part-way: the same pixels are rewritten up to the
// failure, on any number of threads.
TEST(FastRepair, HeavyRepairFailsWhereTheReferenceFails) {
  for (float cutoff : {30.0f, -1.0f})
    for (auto [x, y] : {std::pair{70, 60}, std::pair{0, 1}, std::pair{139, 99}}) {
      TBitmap32 map = NoisyMap(140, 100, 20, 9);
      map.SetPixel(x, y, kNull);
      TBitmap32 want = map;
      std::vector<std::uint8_t> wantMarks;
      const auto wantFailure = FailureOf([&] { FixBadPixelsReference(want, cutoff, &wantMarks); });
      ASSERT_EQ(wantFailure, "Invalid floating point operation");
      for (int threads : {1, 2, 3}) {
        TBitmap32 got = map;
        std::vector<std::uint8_t> marks;
        const std::string what = "cutoff " + std::to_string(cutoff) + ", null at (" + std::to_string(x) + ", " +
                                 std::to_string(y) + "), " + std::to_string(threads) + " threads";
        EXPECT_EQ(FailureOf([&] { FixBadPixelsFast(got, cutoff, threads, &marks); }), wantFailure) << what;
        EXPECT_TRUE(SameRaster(got, want)) << what;
        EXPECT_TRUE(SameBytes(marks, wantMarks)) << what;
      }
    }
}
