// The deep map operations against an independent numpy float64 statement of
// the same arithmetic (deep_oracle.py), at every kernel this processor runs
// under QUORVEL_MAX_ISA, and against the 8-bit path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "normalmath/ArithmeticPath.h"
#include "normalmath/DeepMaps.h"
#include "normalmath/NormalMaps.h"
#include "platform/Exceptions.h"
#include "ScratchFolder.h"

namespace {

// Path of the oracle script, found relative to the compile-time test data folder.
const std::string kOracle = std::string(QUORVEL_TESTDATA) + "/../normalmath/deep_oracle.py";

// A file that cannot be opened gives an empty vector.
std::vector<char> ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
void Append(std::vector<char>& bytes, const T& value) {
  // Raw bytes in the machine's own byte order, with no framing or padding between values.
  const char* p = reinterpret_cast<const char*>(&value);
  bytes.insert(bytes.end(), p, p + sizeof value);
}

// Runs the oracle in one mode on the bytes given; its output bytes.
std::vector<char> RunOracle(const std::string& mode, const std::vector<char>& input) {
  ScratchFolder folder;
  const std::string in = folder.File("in"), out = folder.File("out");
  {
    std::ofstream f(in, std::ios::binary);
    f.write(input.data(), std::streamsize(input.size()));
  }
  // Debian's interpreter, which has python3-numpy (a python3 earlier on the PATH may not).
  const std::string command = "/usr/bin/python3 '" + kOracle + "' " + mode + " '" + in + "' '" + out + "'";
  // A nonzero exit fails the test, but the output is still read.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadAll(out);
}

std::vector<TColor64> OracleCombine(const std::vector<TColor64>& map1, const std::vector<TColor64>& map2,
                                    const TDeepCombineOptions& o) {
  std::vector<char> input;
  // Header of five doubles: each green-down flag as -1 or 1, then the two strengths. After it come
  // the two maps, interleaved pixel by pixel.
  for (double v : {o.GreenDown1 ? -1.0 : 1.0, o.GreenDown2 ? -1.0 : 1.0, o.GreenDownResult ? -1.0 : 1.0,
                   o.Strength1, o.Strength2})
    Append(input, v);
  for (std::size_t i = 0; i < map1.size(); ++i) {
    Append(input, map1[i]);
    Append(input, map2[i]);
  }
  const std::vector<char> output = RunOracle("combine", input);
  // The integer division drops any trailing partial pixel.
  std::vector<TColor64> result(output.size() / sizeof(TColor64));
  std::memcpy(result.data(), output.data(), result.size() * sizeof(TColor64));
  return result;
}

std::vector<TDeepKernel> AvailableKernels() {
  std::vector<TDeepKernel> kernels;
  // Only kernels that DeepKernelAvailable accepts on this machine, in the order listed.
  for (TDeepKernel k : {TDeepKernel::Scalar, TDeepKernel::Sse2, TDeepKernel::Avx2, TDeepKernel::Avx512})
    if (DeepKernelAvailable(k)) kernels.push_back(k);
  return kernels;
}

// Random pixels, and the edges: every channel at 0, 1, the middle and its
// neighbours, 65534 and 65535, blue 0 with a sideways vector (c = 0), and
// 8-bit pixels widened.
std::vector<TColor64> TestPixels(std::size_t randomCount, unsigned seed) {
  const unsigned edges[] = {0, 1, 257, 32638, 32639, 32640, 65278, 65534, 65535};
  std::vector<TColor64> pixels;
  // The null (32639, 32639, 0) is left out of the grid, so 9 edge values give 9 * 9 * 9 - 1 = 728
  // pixels, all with alpha 0x1234.
  for (unsigned r : edges)
    for (unsigned g : edges)
      for (unsigned b : edges)
        if (!(r == 32639 && g == 32639 && b == 0)) pixels.push_back(Color64(r, g, b, 0x1234));
  std::mt19937 random(seed);
  std::uniform_int_distribution<unsigned> channel(0, 65535), byte(0, 255);
  for (std::size_t i = 0; i < randomCount; ++i) {
    TColor64 p;
    // The kinds repeat every four draws: i = 0, 4, 8 are widened bytes, i = 1, 5 have zero blue,
    // and the rest are random in all four channels.
    switch (i % 4) {
      case 0:  // a widened 8-bit pixel
        p = Widen32(Color32(byte(random), byte(random), byte(random)));
        break;
      case 1:  // blue 0: the base lies in the plane, c = 0
        p = Color64(channel(random), channel(random), 0);
        break;
      default:
        p = Color64(channel(random), channel(random), channel(random), channel(random));
    }
    // Masking to the low 48 bits keeps a random top 16 bits from hiding a null. Adding 1 changes
    // the low bits, so the pixel is no longer the null.
    if ((p & 0xFFFFFFFFFFFFull) == Color64(32639, 32639, 0, 0)) p += 1;  // no null vectors here
    pixels.push_back(p);
  }
  return pixels;
}

class DeepMaps : public ::testing::Test {
protected:
  void SetUp() override { InitializeArithmeticPath(); }
};

TEST_F(DeepMaps, EveryKernelEqualsTheOracle) {
  std::vector<TColor64> map1 = TestPixels(40000, 1), map2 = TestPixels(40000, 2);
  // Every edge pixel also meets every other edge pixel.
  const std::vector<TColor64> edges = TestPixels(0, 0);
  // Every seventh edge is k = 0, 7, up to 721, which is 104 partners. That adds 728 * 104 = 75712
  // pairs to each list.
  for (TColor64 a : edges)
    for (std::size_t k = 0; k < edges.size(); k += 7) {
      map1.push_back(a);
      map2.push_back(edges[k]);
    }
  map2.resize(map1.size(), Color64(32639, 32639, 65535));
  TDeepCombineOptions changed;
  changed.GreenDown1 = true;
  changed.GreenDownResult = true;
  // double(0.3f) is the float value widened, not 0.3 itself, so the oracle and the kernels get the
  // same double.
  changed.Strength1 = double(0.3f);
  changed.Strength2 = 2.5;
  for (const TDeepCombineOptions& options : {TDeepCombineOptions{}, changed}) {
    const std::vector<TColor64> expected = OracleCombine(map1, map2, options);
    ASSERT_EQ(expected.size(), map1.size());
    for (TDeepKernel kernel : AvailableKernels()) {
      // Odd lengths and offsets: the tail goes through the scalar definition.
      for (std::size_t offset : {std::size_t(0), std::size_t(3)}) {
        const std::size_t count = map1.size() - offset;
        std::vector<TColor64> out(count);
        CombineDeepSpanWith(kernel, map1.data() + offset, map2.data() + offset, out.data(),
                            std::int64_t(count), options);
        std::size_t differences = 0;
        for (std::size_t i = 0; i < count; ++i)
          if (out[i] != expected[i + offset]) ++differences;
        EXPECT_EQ(differences, 0u) << "kernel " << int(kernel) << " offset " << offset;
      }
    }
  }
}

TEST_F(DeepMaps, WholeMapsEqualTheOracleOnEveryThreadCount) {
  // With 3 threads, 217 rows cannot be split evenly.
  const int w = 301, h = 217;
  TBitmap64 map1(w, h), map2(w, h), result;
  // TestPixels returns its 728 edge pixels first and then the random ones. The first w * h copied
  // into each map therefore hold the edges and the start of the random run.
  const std::vector<TColor64> a = TestPixels(std::size_t(w) * h, 5), b = TestPixels(std::size_t(w) * h, 6);
  std::memcpy(map1.Bits(), a.data(), std::size_t(w) * h * sizeof(TColor64));
  std::memcpy(map2.Bits(), b.data(), std::size_t(w) * h * sizeof(TColor64));
  const std::vector<TColor64> expected =
      OracleCombine(std::vector<TColor64>(a.begin(), a.begin() + std::ptrdiff_t(w) * h),
                    std::vector<TColor64>(b.begin(), b.begin() + std::ptrdiff_t(w) * h), {});
  for (int threads : {1, 3}) {
    // The result starts empty and is sized by the call. The 3-thread run overwrites it in place.
    CombineDeepMaps(map1, map2, result, {}, threads);
    ASSERT_EQ(result.Width(), w);
    ASSERT_EQ(result.Height(), h);
    EXPECT_EQ(std::memcmp(result.Bits(), expected.data(), expected.size() * sizeof(TColor64)), 0);
  }
}

// The 8-bit rules' worked cases, widened: narrowed, the deep result is the
// 8-bit one or one step from it.
TEST_F(DeepMaps, WidenedEightBitCasesLandWithinOneStep) {
  struct Case {
    TColor32 a, b, expected;
  } cases[] = {
      {Color32(127, 127, 255), Color32(127, 127, 255), Color32(127, 127, 255)},
      {Color32(127, 127, 255), Color32(191, 127, 128), Color32(241, 127, 228)},
      {Color32(191, 127, 128), Color32(127, 127, 255), Color32(241, 127, 228)},
      {Color32(127, 127, 1), Color32(127, 127, 200), Color32(127, 127, 255)},
      {Color32(127, 191, 128), Color32(191, 127, 255), Color32(189, 238, 221)},
      {Color32(150, 100, 200), Color32(100, 150, 220), Color32(125, 119, 255)},
      {Color32(0, 127, 255), Color32(127, 127, 255), Color32(13, 127, 228)},
      {Color32(255, 127, 128), Color32(127, 127, 255), Color32(255, 127, 180)},
      {Color32(255, 127, 128), Color32(255, 127, 128), Color32(255, 127, 0)},
      {Color32(255, 127, 128), Color32(255, 127, 64), Color32(255, 127, 0)},
  };
  for (const Case& c : cases) {
    // Narrowed back to 8 bits. Each of red, green and blue (shifts 16, 8 and 0) may differ from
    // the 8-bit result by at most one.
    const TColor32 got = Narrow64(CombineDeepColors(Widen32(c.a), Widen32(c.b)));
    for (int shift : {16, 8, 0}) {
      const int d = int((got >> shift) & 0xFF) - int((c.expected >> shift) & 0xFF);
      EXPECT_LE(std::abs(d), 1) << std::hex << c.a << " " << c.b << " got " << got;
    }
    // Opaque, like the 8-bit path.
    EXPECT_EQ(AlphaComponent(got), 255u);
  }
  // Straight up on either side gives the other's direction exactly.
  const TColor64 up = Color64(32639, 32639, 65535);
  // (7, 0, 24) at any length is (0.28, 0, 0.96): RoundHalfEven(18349.8) and RoundHalfEven(62913.6).
  const TColor64 tilted = Color64(32639 + 14000, 32639, 48000), encoded = Color64(32639 + 18350, 32639, 62914);
  // Blue 7 alone is straight up at any length, so up comes back exactly.
  EXPECT_EQ(CombineDeepColors(up, Color64(32639, 32639, 7)), up);
  EXPECT_EQ(CombineDeepColors(up, tilted), encoded);
  EXPECT_EQ(CombineDeepColors(tilted, up), encoded);
}

TEST_F(DeepMaps, EightBitPairsThroughTheDeepPathStayWithinOneStep) {
  // Every map-one colour on a grid against a spread of map-two colours.
  std::vector<TColor32> a, b;
  std::mt19937 random(7);
  std::uniform_int_distribution<unsigned> byte(0, 255);
  // Red and green in steps of 3 give 86 values each. With six blue levels that is 86 * 86 * 6 =
  // 44376 pairs.
  for (unsigned r = 0; r < 256; r += 3)
    for (unsigned g = 0; g < 256; g += 3)
      for (unsigned z : {0u, 1u, 60u, 128u, 200u, 255u}) {
        if (r == 127 && g == 127 && z == 0) continue;
        a.push_back(Color32(r, g, z));
        TColor32 other;
        // Map two's colour is drawn again until it is not the null (127, 127, 0).
        do other = Color32(byte(random), byte(random), byte(random));
        while ((other & 0xFFFFFF) == 0x7F7F00);
        b.push_back(other);
      }
  std::size_t differByOne = 0, worse = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const TColor32 deep = Narrow64(CombineDeepColors(Widen32(a[i]), Widen32(b[i])));
    const TColor32 eight = CombineNormalColors(a[i], b[i]);
    int most = 0;
    for (int shift : {16, 8, 0})
      most = std::max(most, std::abs(int((deep >> shift) & 0xFF) - int((eight >> shift) & 0xFF)));
    // A pixel's worst channel decides: one step is counted, and more than one fails the test.
    differByOne += most == 1;
    worse += most > 1;
  }
  EXPECT_EQ(worse, 0u);
  // The count is printed and recorded as a test property. It is not compared against anything.
  std::printf("8-bit pairs through the deep path: %zu of %zu pixels differ by one step\n", differByOne, a.size());
  RecordProperty("differ_by_one", int(differByOne));
}

TEST_F(DeepMaps, SmoothGradientKeepsSixteenBits) {
  // A bake's smooth gradient, its normal tilting step by step from one side to
  // the other, laid on a flat map.
  const int w = 65536;
  // One row of 65536 pixels, so red runs through every 16-bit value once.
  TBitmap64 gradient(w, 1), flat(w, 1), result;
  flat.Clear(Color64(32639, 32639, 65535));
  for (int x = 0; x < w; ++x) {
    // sine is red's offset from the middle as a fraction of the full range. Blue is the matching
    // cosine times 65535, so x = 32639 gives blue 65535.
    const double sine = (x - 32639.0) / 65535.0;
    gradient.SetPixel(x, 0, Color64(unsigned(x), 32639, unsigned(std::lround(65535.0 * std::sqrt(1 - sine * sine)))));
  }
  CombineDeepMaps(flat, gradient, result);
  std::set<unsigned> reds;
  for (int x = 0; x < w; ++x) reds.insert(RedComponent64(result.Pixel(x, 0)));
  // More than 60000 distinct reds shows the deep path keeps most 16-bit steps instead of
  // collapsing to 256 levels.
  EXPECT_GT(reds.size(), 60000u);
}

TEST_F(DeepMaps, NullVectorFailsAsTheEightBitPathDoes) {
  // The null has alpha 0xFFFF, and a full alpha does not stop it from failing.
  const TColor64 null = Color64(32639, 32639, 0, 0xFFFF), up = Color64(32639, 32639, 65535);
  for (TColor64 a : {null, up}) {
    try {
      CombineDeepColors(a, a == null ? up : null);
      ADD_FAILURE() << "no failure";
    } catch (const EZeroDivide& e) {
      EXPECT_STREQ(e.what(), "Floating point division by zero");
    }
  }
  // In a map, every pixel before it is written and the rest stay zero, at
  // every kernel and with the work split or not.
  const int w = 1000, h = 300;
  TBitmap64 map1(w, h), map2(w, h), result;
  map1.Clear(Color64(40000, 30000, 50000));
  map2.Clear(up);
  // Index 123456 is row 123, column 456. The second null lies further on, so with 2 and 4 threads,
  // work past the first null must not show in the result.
  const std::int64_t at = 123456;
  map2.Bits()[at] = null;
  map2.Bits()[at + 70000] = null;
  const TColor64 expected = CombineDeepColors(map1.Pixel(0, 0), up);
  for (int threads : {1, 2, 4}) {
    // Emptied before each run, so nothing from the previous run can pass the check.
    result.SetSize(0, 0);
    EXPECT_THROW(CombineDeepMaps(map1, map2, result, {}, threads), EZeroDivide);
    std::int64_t wrong = 0;
    for (std::int64_t i = 0; i < std::int64_t(w) * h; ++i)
      wrong += result.Bits()[i] != (i < at ? expected : 0);
    EXPECT_EQ(wrong, 0) << threads;
  }
  for (TDeepKernel kernel : AvailableKernels()) {
    // Null at 17 of 40. Only the 17 entries before it are checked.
    std::vector<TColor64> out(40, 0);
    std::vector<TColor64> a(40, map1.Pixel(0, 0)), b(40, up);
    b[17] = null;
    EXPECT_THROW(CombineDeepSpanWith(kernel, a.data(), b.data(), out.data(), 40), EZeroDivide);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(out[std::size_t(i)], expected) << i;
  }
}

TEST_F(DeepMaps, CombineChecksComeInTheirOrder) {
  // a is 4x3 and b is 3x4: the same pixel count in a different shape, which must still fail the
  // size check.
  TBitmap64 empty, a(4, 3), b(3, 4), result(2, 2);
  result.Clear(Color64(1, 2, 3));
  struct Case {
    const TBitmap64 *one, *two;
    const char* message;
  } cases[] = {
      {&empty, &empty, "maps can not be combined because Map one is not present."},
      {&a, &empty, "maps can not be combined because Map two is not present."},
      {&a, &b, "Maps can not be merged because both maps must have the same size and color depth."},
  };
  for (const Case& c : cases) {
    try {
      CombineDeepMaps(*c.one, *c.two, result);
      ADD_FAILURE() << c.message;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // Each failed check leaves the 2x2 marker result as it was.
    EXPECT_EQ(result.Width(), 2);
    EXPECT_EQ(result.Pixel(1, 1), Color64(1, 2, 3));
  }
}

TEST(DeepCutoff, CosineIsTheCorrectlyRoundedOne) {
  std::vector<float> cutoffs = {0.0f,    -0.0f,   1e-30f,  0.5f,    1.0f,    29.999998f, 30.0f,  44.999996f,
                                45.0f,   45.000004f, 60.0f, 89.99999f, 90.0f, 90.00001f, 120.0f, 135.0f,
                                150.0f,  179.99998f, 180.0f, 1e9f,  -1.0f,   -1e-40f,
                                std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN()};
  std::mt19937 random(11);
  std::uniform_real_distribution<float> angle(0.0f, 180.0f);
  for (int i = 0; i < 3000; ++i) cutoffs.push_back(angle(random));
  // ldexp(i + 1, -(i % 40)) scales small integers by powers of two down to 2^-39. For example, i =
  // 39 gives 40 * 2^-39.
  for (int i = 0; i < 2000; ++i) cutoffs.push_back(std::ldexp(float(i + 1), -(i % 40)));
  std::vector<char> input;
  for (float c : cutoffs) Append(input, c);
  const std::vector<char> output = RunOracle("cosine", input);
  ASSERT_EQ(output.size(), cutoffs.size() * sizeof(double));
  int differences = 0;
  for (std::size_t i = 0; i < cutoffs.size(); ++i) {
    double expected;
    std::memcpy(&expected, output.data() + i * sizeof(double), sizeof expected);
    const double got = DeepCutoffCosine(cutoffs[i]);
    // Bitwise comparison, except that +0 and -0 count as equal.
    if (std::memcmp(&got, &expected, sizeof got) != 0 && !(got == 0.0 && expected == 0.0)) {
      if (++differences < 10) ADD_FAILURE() << cutoffs[i] << ": " << got << " vs " << expected;
    }
  }
  EXPECT_EQ(differences, 0);
  // The four angles whose cosines are exact in a double must come out exactly.
  EXPECT_EQ(DeepCutoffCosine(0.0f), 1.0);
  EXPECT_EQ(DeepCutoffCosine(90.0f), 0.0);
  EXPECT_EQ(DeepCutoffCosine(60.0f), 0.5);
  EXPECT_EQ(DeepCutoffCosine(120.0f), -0.5);
}

// Repairs a map with the oracle: the count (-1 on failure) and the pixels.
std::pair<int, std::vector<TColor64>> OracleRepair(const TBitmap64& map, float cutoff) {
  std::vector<char> input;
  // The input is width and height as 32-bit ints, the cutoff as a float, then the pixels. The
  // output is a 32-bit count followed by the repaired pixels.
  Append(input, std::int32_t(map.Width()));
  Append(input, std::int32_t(map.Height()));
  Append(input, cutoff);
  for (std::int64_t i = 0; i < map.PixelCount(); ++i) Append(input, map.Bits()[i]);
  const std::vector<char> output = RunOracle("repair", input);
  std::int32_t count;
  std::memcpy(&count, output.data(), sizeof count);
  std::vector<TColor64> pixels((output.size() - 4) / sizeof(TColor64));
  std::memcpy(pixels.data(), output.data() + 4, pixels.size() * sizeof(TColor64));
  return {count, pixels};
}

TEST(DeepRepair, EqualsTheOracle) {
  std::mt19937 random(3);
  std::uniform_int_distribution<unsigned> channel(0, 65535), small(0, 3000);
  struct Case {
    int w, h;
    float cutoff;
  } cases[] = {{17, 13, 30.0f}, {16, 16, 5.0f}, {1, 9, 20.0f}, {9, 1, 20.0f}, {1, 1, -1.0f},
               {5, 4, -1.0f},   {6, 6, 180.0f}, {8, 7, 0.0f},  {12, 9, 45.0f}};
  for (const Case& c : cases) {
    TBitmap64 map(c.w, c.h);
    // A smooth surface with scattered bad pixels, runs of them and ties.
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        map.SetPixel(x, y, Color64(32639 + 300 * unsigned(x) + small(random), 32639 + 200 * unsigned(y), 60000));
    // A fifth of the count, such as 17 * 13 / 5 = 44, is overwritten with random colours.
    // Positions can repeat or touch, which gives runs and ties.
    for (int k = 0; k < c.w * c.h / 5; ++k)
      map.SetPixel(int(random() % unsigned(c.w)), int(random() % unsigned(c.h)),
                   Color64(channel(random), channel(random), channel(random)));
    const auto [count, pixels] = OracleRepair(map, c.cutoff);
    // got stays -1 if EInvalidOp is thrown, matching the oracle's failure count.
    std::int32_t got = -1;
    try {
      got = FixBadPixelsDeep(map, c.cutoff);
    } catch (const EInvalidOp&) {
    }
    EXPECT_EQ(got, count) << c.w << "x" << c.h;
    EXPECT_EQ(std::memcmp(map.Bits(), pixels.data(), pixels.size() * sizeof(TColor64)), 0) << c.w << "x" << c.h;
  }
}

TEST(DeepRepair, WorkedCasesWidened) {
  const TColor64 up = Widen32(Color32(127, 127, 255)), bad = Widen32(Color32(255, 127, 128));
  struct Case {
    float cutoff;
    TColor64 around;
    int count;
    TColor64 centre;
  } cases[] = {
      {30.0f, up, 1, Color64(32639, 32639, 65535)},
      {60.0f, up, 0, bad},
      // The neighbour's direction at unit length, not its pixel.
      {30.0f, Widen32(Color32(127, 127, 128)), 1, Color64(32639, 32639, 65535)},
  };
  // The centre is replaced at a 30 degree cutoff and kept at 60, so its deviation from its
  // neighbours lies between the two.
  for (const Case& c : cases) {
    TBitmap64 map(3, 3);
    map.Clear(c.around);
    map.SetPixel(1, 1, bad);
    EXPECT_EQ(FixBadPixelsDeep(map, c.cutoff), c.count);
    EXPECT_EQ(map.Pixel(1, 1), c.centre);
  }
  // A pair of equal bad pixels keeps itself.
  TBitmap64 pair(4, 3);
  pair.Clear(up);
  pair.SetPixel(1, 1, bad);
  pair.SetPixel(2, 1, bad);
  EXPECT_EQ(FixBadPixelsDeep(pair, 30.0f), 0);
  // A null pixel fails with the 8-bit path's message.
  TBitmap64 withNull(2, 1);
  withNull.Clear(up);
  // Blue 0 with centred red and green is the null, as in the 8-bit tests.
  withNull.SetPixel(1, 0, Color64(32639, 32639, 0));
  try {
    FixBadPixelsDeep(withNull, 30.0f);
    ADD_FAILURE() << "no failure";
  } catch (const EInvalidOp& e) {
    EXPECT_STREQ(e.what(), "Invalid floating point operation");
  }
}

}  // namespace
