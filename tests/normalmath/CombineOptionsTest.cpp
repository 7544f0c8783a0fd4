// The combine under the green-convention and strength options: hand-worked
// pixels, the properties that define the options, and the fast path's
// kernels against the reference under every option.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "SameRaster.h"
#include "normalmath/ArithmeticPath.h"
#include "normalmath/FastCombineKernel.h"
#include "normalmath/FastMaps.h"
#include "normalmath/NormalMaps.h"
#include "normalmath/NormalMapsReference.h"
#include "platform/Exceptions.h"

namespace {

constexpr TColor32 kNull = Color32(127, 127, 0);

std::string Hex(TColor32 c) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", c);
  return text;
}

TCombineSettings Options(bool down1, bool down2, bool downResult, float strength1 = 1, float strength2 = 1) {
  TCombineSettings s;
  s.GreenDown1 = down1;
  s.GreenDown2 = down2;
  s.GreenDownResult = downResult;
  s.Strength1 = strength1;
  s.Strength2 = strength2;
  return s;
}

// The pixel with its green mirrored about 127: its decoded y negated (green 0..254).
TColor32 GreenMirrored(TColor32 p) {
  return Color32(RedComponent(p), 254 - GreenComponent(p), BlueComponent(p), AlphaComponent(p));
}

// Worked by hand. Where map one is straight up the result is map two's
// direction re-encoded: (191, 154, 128) decodes to (64, 27, 128), of length
// 145.63, so (0.4395, 0.1854, 0.8789), times 255 (112.1, 47.3, 224.1), which
// encodes as (239, 174, 224). The reflection y -> -y carries every step of
// the combine into itself, so a map one mirrored in green gives the result
// mirrored in green: from (127, 191, 128) with (191, 127, 255), (189, 238, 221).
struct HandCase {
  const char* Name;
  TColor32 Color1, Color2;
  TCombineSettings Settings;
  TColor32 Result;
};
void PrintTo(const HandCase& c, std::ostream* os) { *os << c.Name; }

const HandCase kHandCases[] = {
    {"DetailGreenDown", Color32(127, 127, 255), Color32(191, 100, 128), Options(false, true, false),
     Color32(239, 174, 224)},
    {"DetailGreenUpForComparison", Color32(127, 127, 255), Color32(191, 100, 128), Options(false, false, false),
     Color32(239, 80, 224)},
    {"ResultGreenDown", Color32(127, 127, 255), Color32(191, 154, 128), Options(false, false, true),
     Color32(239, 80, 224)},
    {"BaseGreenDown", Color32(127, 63, 128), Color32(191, 127, 255), Options(true, false, false),
     Color32(189, 238, 221)},
    {"BaseGreenUpMirrored", Color32(127, 191, 128), Color32(191, 127, 255), Options(false, false, false),
     Color32(189, 238, 221)},
    {"BaseAndResultGreenDown", Color32(127, 191, 128), Color32(191, 127, 255), Options(true, false, true),
     Color32(189, 238, 221)},
    {"AllGreenDown", Color32(127, 63, 128), Color32(191, 127, 255), Options(true, true, true),
     Color32(189, 16, 221)},
    // A straight-up map one stays straight up under the flip: its y is +0, not -0,
    // whose rotation axis would not be the null vector and could not be normalised.
    {"StraightUpBaseGreenDown", Color32(127, 127, 200), Color32(191, 127, 128), Options(true, false, false),
     Color32(241, 127, 228)},
    // Half strength: (64, 0, 128) becomes (32, 0, 128), of length 131.94, so
    // (0.2425, 0, 0.9701), times 255 (61.8, 0, 247.4).
    {"DetailHalfStrength", Color32(127, 127, 255), Color32(191, 127, 128), Options(false, false, false, 1, 0.5f),
     Color32(189, 127, 247)},
    // Strength 2 on (159, 127, 128) gives (64, 0, 128), map one (191, 127, 128)'s.
    {"BaseDoubleStrength", Color32(159, 127, 128), Color32(127, 127, 255), Options(false, false, false, 2, 1),
     Color32(241, 127, 228)},
    // Strength 0 flattens: map one's direction re-encoded, or map two's.
    {"DetailFlat", Color32(191, 127, 128), Color32(0, 0, 255), Options(false, false, false, 1, 0),
     Color32(241, 127, 228)},
    // (0 - 127) * 0 is -0 before it is stored as +0; a -0 would fail as above.
    {"BaseFlat", Color32(0, 0, 10), Color32(191, 127, 128), Options(false, false, false, 0, 1),
     Color32(241, 127, 228)},
    {"BaseFlatGreenDown", Color32(0, 255, 10), Color32(191, 127, 128), Options(true, false, false, 0, 1),
     Color32(241, 127, 228)},
};

class HandWorked : public testing::TestWithParam<HandCase> {};

TEST_P(HandWorked, ReferenceAndFastPathGiveTheWorkedPixel) {
  const HandCase& c = GetParam();
  EXPECT_EQ(Hex(CombineNormalColorsReference(c.Color1, c.Color2, c.Settings)), Hex(c.Result));
  EXPECT_EQ(Hex(CombineNormalColorsFast(c.Color1, c.Color2, c.Settings)), Hex(c.Result));
}

INSTANTIATE_TEST_SUITE_P(Cases, HandWorked, testing::ValuesIn(kHandCases),
                         [](const testing::TestParamInfo<HandCase>& i) { return i.param.Name; });

std::vector<TColor32> RandomColours(unsigned seed, int count) {
  std::mt19937 rng(seed);
  std::vector<TColor32> colours(static_cast<std::size_t>(count));
  for (TColor32& c : colours) c = rng();
  return colours;
}

// What defines the flips: the same as mirroring the map's green by hand, where
// a mirrored green exists (0..254), and for the result where its green was not clamped.
TEST(CombineOptions, GreenDownIsTheMapMirroredInGreen) {
  const std::vector<TColor32> a = RandomColours(1, 20000), b = RandomColours(2, 20000);
  int compared = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] & 0xFFFFFF) == kNull || (b[i] & 0xFFFFFF) == kNull || GreenComponent(a[i]) == 255 ||
        GreenComponent(b[i]) == 255)
      continue;
    const TColor32 plain = CombineNormalColors(a[i], b[i]);
    EXPECT_EQ(CombineNormalColors(a[i], b[i], Options(false, true, false)), CombineNormalColors(a[i], GreenMirrored(b[i])));
    EXPECT_EQ(CombineNormalColors(a[i], b[i], Options(true, false, false)), CombineNormalColors(GreenMirrored(a[i]), b[i]));
    const TColor32 all = CombineNormalColors(a[i], b[i], Options(true, true, true));
    const TColor32 byHand = CombineNormalColors(GreenMirrored(a[i]), GreenMirrored(b[i]));
    if (GreenComponent(byHand) > 0 && GreenComponent(byHand) < 255) {
      EXPECT_EQ(Hex(all), Hex(GreenMirrored(byHand)));
    }
    if (GreenComponent(plain) > 0 && GreenComponent(plain) < 255) {
      EXPECT_EQ(Hex(CombineNormalColors(a[i], b[i], Options(false, false, true))), Hex(GreenMirrored(plain)));
      ++compared;
    }
  }
  EXPECT_GT(compared, 10000);
}

TEST(CombineOptions, StrengthOneIsThePlainCombineAndZeroAFlatMap) {
  const std::vector<TColor32> a = RandomColours(3, 20000), b = RandomColours(4, 20000);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] & 0xFFFFFF) == kNull || (b[i] & 0xFFFFFF) == kNull) continue;
    const TColor32 plain = CombineNormalColorsReference(a[i], b[i]);
    // Through the reference's option arithmetic itself, not its plain shortcut.
    TCombineSettings one = Options(false, false, false, 1, 1);
    EXPECT_EQ(CombineNormalColorsReference(a[i], b[i], one), plain);
    if ((b[i] & 0xFF) != 0) {
      EXPECT_EQ(Hex(CombineNormalColors(a[i], b[i], Options(false, false, false, 1, 0))),
                Hex(CombineNormalColors(a[i], Color32(127, 127, 255))));
    }
    if ((a[i] & 0xFF) != 0) {
      EXPECT_EQ(Hex(CombineNormalColors(a[i], b[i], Options(false, false, false, 0, 1))),
                Hex(CombineNormalColors(Color32(127, 127, 255), b[i])));
    }
  }
}

// At strength 0 a pixel of blue 0 decodes to the null normal and fails as (127, 127, 0) does.
TEST(CombineOptions, FlatSidewaysPixelIsNull) {
  for (const TCombineSettings& s : {Options(false, false, false, 0, 1), Options(false, false, false, 1, 0)}) {
    const TColor32 sideways = Color32(255, 40, 0);
    const TColor32 a = s.Strength1 == 0 ? sideways : Color32(150, 100, 200);
    const TColor32 b = s.Strength2 == 0 ? sideways : Color32(150, 100, 200);
    EXPECT_THROW(CombineNormalColorsReference(a, b, s), EZeroDivide);
    EXPECT_THROW(CombineNormalColorsFast(a, b, s), EZeroDivide);
    EXPECT_TRUE(IsNullPixelAt(sideways, 0));
    EXPECT_FALSE(IsNullPixelAt(sideways, kLeastStrength));
  }
}

// Every option and a few of their combinations, with strengths at their ends
// and between (the least strength above 0 too).
const TCombineSettings kOptionSets[] = {
    Options(true, false, false),
    Options(false, true, false),
    Options(false, false, true),
    Options(true, true, true),
    Options(false, false, false, 1, 0.5f),
    Options(false, false, false, 2.5f, 0.3f),
    Options(false, false, false, 0, 1),
    Options(false, false, false, 1, 0),
    Options(false, false, false, 16, 16),
    Options(false, false, false, 0.0001f, 0.1f),
    Options(true, true, true, 0.7f, 3),
    Options(true, false, true, 1, 0.01f),
    // Tiny strengths on either side of 2^-60, where a kernel may change how it
    // normalises, and a subnormal single.
    Options(false, true, false, 1e-18f, 1e-18f),
    Options(false, false, false, 1e-30f, 1e-30f),
    Options(false, false, true, 1e-45f, 1e-45f),
};

const unsigned kEdgeValues[] = {0, 1, 126, 127, 128, 254, 255};

// Edge colours paired with each other, then random pairs; none decodes to the
// null normal under s or otherwise fails.
void PairsFor(const TCombineSettings& s, std::vector<TColor32>& a, std::vector<TColor32>& b) {
  std::vector<TColor32> edges;
  for (unsigned r : kEdgeValues)
    for (unsigned g : kEdgeValues)
      for (unsigned bl : kEdgeValues) edges.push_back(Color32(r, g, bl));
  for (TColor32 c1 : edges)
    for (TColor32 c2 : edges) {
      a.push_back(c1);
      b.push_back(c2);
    }
  const std::vector<TColor32> ra = RandomColours(5, 60000), rb = RandomColours(6, 60000);
  a.insert(a.end(), ra.begin(), ra.end());
  b.insert(b.end(), rb.begin(), rb.end());
  // A strength so small that a product underflows can fail where no pixel is
  // null; such pairs fail alike on every path and are left out here too.
  auto combines = [&](std::size_t i) {
    try {
      CombineNormalColorsReference(a[i], b[i], s);
      return true;
    } catch (const EZeroDivide&) {
      return false;
    } catch (const EInvalidOp&) {
      return false;
    }
  };
  std::size_t kept = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!IsNullPixelAt(a[i], s.Strength1) && !IsNullPixelAt(b[i], s.Strength2) && combines(i)) {
      a[kept] = a[i];
      b[kept] = b[i];
      ++kept;
    }
  a.resize(kept);
  b.resize(kept);
}

std::string Describe(const TCombineSettings& s) {
  char text[96];
  std::snprintf(text, sizeof text, "down %d%d%d, strengths %.9g %.9g", s.GreenDown1, s.GreenDown2, s.GreenDownResult,
                double(s.Strength1), double(s.Strength2));
  return text;
}

struct OptionKernel {
  TCombineKernel Kernel;
  const char* Name;
  void (*Span)(const std::uint32_t*, const std::uint32_t*, std::uint32_t*, std::int64_t, void*,
               const TKernelOptions&);
};
void PrintTo(const OptionKernel& k, std::ostream* os) { *os << k.Name; }

const OptionKernel kOptionKernels[] = {
    {TCombineKernel::Sse2, "FourLanesSse2", CombineSpanSse2With},
    {TCombineKernel::Avx2, "FourLanes", CombineSpanAvx2With},
    {TCombineKernel::Avx512, "EightLanes", CombineSpanAvx512With},
};

class OptionKernels : public testing::TestWithParam<OptionKernel> {
protected:
  void SetUp() override {
    if (!CombineKernelAvailable(GetParam().Kernel))
      GTEST_SKIP() << GetParam().Name << " does not run here (processor or QUORVEL_MAX_ISA)";
  }
};

struct FreeTable {
  void operator()(void* p) const { std::free(p); }
};

// Each kernel with a fresh table, then again with the table it filled (its
// rotations now come from the table), against the reference: 0 differences.
TEST_P(OptionKernels, MatchTheReferenceUnderEveryOption) {
  const std::unique_ptr<void, FreeTable> table(std::aligned_alloc(64, CombineCacheBytes()));
  for (const TCombineSettings& s : kOptionSets) {
    std::vector<TColor32> a, b;
    PairsFor(s, a, b);
    const TKernelOptions options{s.GreenDown1, s.GreenDown2, s.GreenDownResult, s.Strength1, s.Strength2};
    ClearCombineCache(table.get());
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<TColor32> out(a.size());
      GetParam().Span(a.data(), b.data(), out.data(), std::int64_t(a.size()), table.get(), options);
      int wrong = 0;
      for (std::size_t i = 0; i < a.size(); ++i) {
        const TColor32 want = CombineNormalColorsReference(a[i], b[i], s);
        if (out[i] != want && wrong++ < 5)
          ADD_FAILURE() << Describe(s) << ", pass " << pass << ": " << Hex(a[i]) << " with " << Hex(b[i]) << ": "
                        << Hex(out[i]) << ", want " << Hex(want);
      }
      EXPECT_EQ(wrong, 0) << Describe(s);
    }
  }
}

// A pixel that is null under the options stops the kernel there, the pixels
// before it written and those after it untouched.
TEST_P(OptionKernels, StopAtAPixelNullUnderTheOptions) {
  const std::unique_ptr<void, FreeTable> table(std::aligned_alloc(64, CombineCacheBytes()));
  for (const TCombineSettings& s : {Options(false, false, false, 0, 1), Options(false, false, true, 1, 0)}) {
    const TKernelOptions options{s.GreenDown1, s.GreenDown2, s.GreenDownResult, s.Strength1, s.Strength2};
    for (int at : {0, 5, 8, 19}) {
      std::vector<TColor32> a(21), b(21), out(21, 0x12345678u);
      for (int i = 0; i < 21; ++i) {
        a[std::size_t(i)] = Color32(100 + i, 150 - i, 200);
        b[std::size_t(i)] = Color32(127 + i, 120, 180 + i);
      }
      (s.Strength1 == 0 ? a : b)[std::size_t(at)] = Color32(30, 200, 0);
      ClearCombineCache(table.get());
      EXPECT_THROW(GetParam().Span(a.data(), b.data(), out.data(), 21, table.get(), options), EZeroDivide);
      for (int i = 0; i < 21; ++i)
        EXPECT_EQ(Hex(out[std::size_t(i)]), Hex(i < at ? CombineNormalColorsReference(a[i], b[i], s) : 0x12345678u))
            << Describe(s) << ", null at " << at << ", pixel " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachKernel, OptionKernels, testing::ValuesIn(kOptionKernels),
                         [](const testing::TestParamInfo<OptionKernel>& i) { return std::string(i.param.Name); });

// Whole maps through the chosen path, split over threads, with the failure
// point of a pixel null at strength 0; and a table kept from a plain combine
// is not reused under map one's options, nor the other way round.
TEST(CombineOptions, MapsMatchTheReferenceAcrossCallsAndThreads) {
  TBitmap32 map1(257, 129), map2(257, 129);
  const std::vector<TColor32> ra = RandomColours(7, 257 * 129), rb = RandomColours(8, 257 * 129);
  for (std::int64_t i = 0; i < map1.PixelCount(); ++i) {
    map1.Bits()[i] = (ra[std::size_t(i)] & 0xFFFFFF) == kNull ? 0xFF7F7FFFu : ra[std::size_t(i)] | 1;
    map2.Bits()[i] = (rb[std::size_t(i)] & 0xFFFFFF) == kNull ? 0xFF7F7FFFu : rb[std::size_t(i)] | 1;
  }
  const TCombineSettings sets[] = {TCombineSettings{}, Options(true, false, false, 0.5f, 1), TCombineSettings{},
                                   Options(false, true, true, 2, 0), Options(true, false, false, 0.5f, 1)};
  for (const TCombineSettings& s : sets)
    for (int threads : {1, 3}) {
      TBitmap32 want, got;
      CombineMapsReference(map1, map2, want, s);
      CombineMapsFast(map1, map2, got, threads, s);
      EXPECT_TRUE(SameRaster(got, want)) << Describe(s) << ", " << threads << " threads";
    }
  // Blue 0 in map two at strength 0: the fill stops there.
  TBitmap32 nulled = map2;
  nulled.SetPixel(100, 60, Color32(10, 20, 0));
  const TCombineSettings flat = Options(false, false, false, 1, 0);
  TBitmap32 want(3, 3), got(3, 3);
  EXPECT_THROW(CombineMapsReference(map1, nulled, want, flat), EZeroDivide);
  EXPECT_THROW(CombineMapsFast(map1, nulled, got, 3, flat), EZeroDivide);
  EXPECT_TRUE(SameRaster(got, want));
}

}  // namespace
