// The PNG reader's vector row work against its plain form: every filter type
// at every pixel size, rows of many lengths, and the sample conversions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "imagefiles/png/PngUnfilter.h"
#include "platform/ProcessorFeatures.h"

namespace {

using Unfilter = bool (*)(int, int, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t);

struct Form {
  const char* name;
  Unfilter unfilter;
  bool available;
};

std::vector<Form> Forms() {
  return {{"SSE2", UnfilterRowSse2, true}, {"AVX2", UnfilterRowAvx2, ProcessorFeatures().avx2},
          {"chosen", UnfilterRow, true}};
}

// An unfiltered row of n bytes behind bpp zero bytes, with slack after it.
// The filtered bytes have none: a read past them leaves their allocation.
struct Row {
  std::vector<std::uint8_t> bytes;
  int bpp;
  Row(int bpp, std::size_t n) : bytes(std::size_t(bpp) + n + kUnfilterSlack, 0), bpp(bpp) {}
  std::uint8_t* data() { return bytes.data() + bpp; }
};

}  // namespace

TEST(PngUnfilter, EveryFormMatchesThePlainOne) {
  std::mt19937 rng(5);
  for (const Form& form : Forms()) {
    if (!form.available) continue;
    for (const int bpp : {1, 2, 3, 4, 6, 8})
      for (const std::size_t pixels : {1, 2, 5, 6, 16, 17, 33, 100, 1001})
        for (int filter = 0; filter <= 5; ++filter) {
          const std::size_t n = pixels * std::size_t(bpp);
          std::vector<std::uint8_t> in(n);
          Row prev(bpp, n), want(bpp, n), got(bpp, n);
          for (auto& b : in) b = std::uint8_t(rng());
          for (std::size_t i = 0; i < n; ++i) prev.data()[i] = std::uint8_t(rng());
          const bool plain = UnfilterRowPortable(filter, bpp, in.data(), prev.data(), want.data(), n);
          const bool vector = form.unfilter(filter, bpp, in.data(), prev.data(), got.data(), n);
          SCOPED_TRACE(testing::Message() << form.name << ", bpp " << bpp << ", " << pixels << " pixels, filter "
                                          << filter);
          ASSERT_EQ(vector, plain);
          EXPECT_EQ(plain, filter <= 4);
          if (plain) {
            EXPECT_EQ(std::vector<std::uint8_t>(got.data(), got.data() + n),
                      std::vector<std::uint8_t>(want.data(), want.data() + n));
          }
        }
  }
}

// Rows of a few extreme byte values: Paeth's predictor ties often and its
// differences reach the ends of their range, which random rows rarely meet.
TEST(PngUnfilter, TiesAndExtremesMatchThePlainOne) {
  const std::uint8_t values[] = {0, 1, 127, 128, 254, 255};
  std::mt19937 rng(11);
  for (const Form& form : Forms()) {
    if (!form.available) continue;
    for (const int bpp : {3, 4})
      for (int filter = 1; filter <= 4; ++filter) {
        const std::size_t n = 4000 * std::size_t(bpp);
        std::vector<std::uint8_t> in(n);
        Row prev(bpp, n), want(bpp, n), got(bpp, n);
        for (auto& b : in) b = values[rng() % 6];
        for (std::size_t i = 0; i < n; ++i) prev.data()[i] = values[rng() % 6];
        ASSERT_TRUE(UnfilterRowPortable(filter, bpp, in.data(), prev.data(), want.data(), n));
        ASSERT_TRUE(form.unfilter(filter, bpp, in.data(), prev.data(), got.data(), n));
        EXPECT_EQ(std::vector<std::uint8_t>(got.data(), got.data() + n),
                  std::vector<std::uint8_t>(want.data(), want.data() + n))
            << form.name << ", bpp " << bpp << ", filter " << filter;
      }
  }
}

namespace {

using PaethPair = void (*)(int, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                           std::uint8_t*, std::size_t);

std::vector<std::pair<const char*, PaethPair>> PairForms() {
  std::vector<std::pair<const char*, PaethPair>> forms = {{"SSE2", UnfilterPaethPairSse2}, {"chosen", UnfilterPaethPair}};
  if (ProcessorFeatures().avx2) forms.push_back({"AVX2", UnfilterPaethPairAvx2});
  return forms;
}

// The standard's predictors, byte by byte.
int Predict(int filter, int a, int b, int c) {
  if (filter == 3) return (a + b) / 2;
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The filtered bytes that give `row` below `above`.
std::vector<std::uint8_t> Filtered(int filter, Row& above, Row& row, std::size_t n) {
  std::vector<std::uint8_t> in(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::ptrdiff_t left = std::ptrdiff_t(i) - row.bpp;
    in[i] = std::uint8_t(row.data()[i] - Predict(filter, row.data()[left], above.data()[i], above.data()[left]));
  }
  return in;
}

}  // namespace

TEST(PngUnfilter, PaethPairsMatchTwoPlainRows) {
  std::mt19937 rng(13);
  for (const auto& [name, pair] : PairForms())
    for (const int bpp : {1, 2, 3, 4, 6, 8})
      for (const std::size_t pixels : {1, 2, 5, 6, 16, 17, 33, 100}) {
        const std::size_t n = pixels * std::size_t(bpp);
        // Each row's filtered bytes in an allocation of its own, so that a read past them is seen.
        std::vector<std::uint8_t> in0(n), in1(n);
        Row prev(bpp, n), want0(bpp, n), want1(bpp, n), got0(bpp, n), got1(bpp, n);
        for (auto& b : in0) b = std::uint8_t(rng());
        for (auto& b : in1) b = std::uint8_t(rng());
        for (std::size_t i = 0; i < n; ++i) prev.data()[i] = std::uint8_t(rng());
        UnfilterRowPortable(4, bpp, in0.data(), prev.data(), want0.data(), n);
        UnfilterRowPortable(4, bpp, in1.data(), want0.data(), want1.data(), n);
        pair(bpp, in0.data(), in1.data(), prev.data(), got0.data(), got1.data(), n);
        SCOPED_TRACE(testing::Message() << name << ", bpp " << bpp << ", " << pixels << " pixels");
        EXPECT_EQ(std::vector<std::uint8_t>(got0.data(), got0.data() + n),
                  std::vector<std::uint8_t>(want0.data(), want0.data() + n));
        EXPECT_EQ(std::vector<std::uint8_t>(got1.data(), got1.data() + n),
                  std::vector<std::uint8_t>(want1.data(), want1.data() + n));
      }
}

// Every neighbourhood a predictor can meet: for each (left a, above b, above
// left c) of bytes, a pixel whose neighbours are exactly those, in each byte
// of 4-byte pixels. The rows are filtered here with the standard's predictors
// and must come back as they were from every form; Paeth's also as either
// row of a pair, below or above a random row.
TEST(PngUnfilter, EveryNeighbourhoodOfAverageAndPaeth) {
  constexpr int kBpp = 4;
  constexpr std::size_t kPixels = 4096, n = kPixels * kBpp;  // pairs of pixels: a and c, then b
  constexpr std::uint32_t kRows = (1u << 24) / (kPixels / 2 * kBpp);
  auto same = [n](Row& row, Row& want) {
    return std::equal(row.data(), row.data() + n, want.data());
  };
  for (const int filter : {3, 4}) {
    Row prev(kBpp, n), want(kBpp, n), got(kBpp, n), plain(kBpp, n), above(kBpp, n), below(kBpp, n), got2(kBpp, n);
    for (std::uint32_t row = 0; row < kRows; ++row) {
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t triple = std::uint32_t((row * (kPixels / 2) + i / (2 * kBpp)) * kBpp + i % kBpp);
        const bool second = i / kBpp % 2 == 1;
        prev.data()[i] = std::uint8_t(second ? triple >> 8 : triple >> 16);       // b, or c before it
        want.data()[i] = std::uint8_t(second ? triple * 7 + 1 : triple & 0xFF);  // a before the second
        above.data()[i] = std::uint8_t((i * 2654435761u + row * 40503u) >> 11);  // any rows will do
        below.data()[i] = std::uint8_t((i * 40503u + row * 2654435761u) >> 9);
      }
      const std::vector<std::uint8_t> in = Filtered(filter, prev, want, n);
      ASSERT_TRUE(UnfilterRowPortable(filter, kBpp, in.data(), prev.data(), plain.data(), n));
      ASSERT_TRUE(same(plain, want)) << "plain, filter " << filter;
      for (const Form& form : Forms()) {
        if (!form.available) continue;
        ASSERT_TRUE(form.unfilter(filter, kBpp, in.data(), prev.data(), got.data(), n));
        ASSERT_TRUE(same(got, want)) << form.name << ", filter " << filter << ", row " << row;
      }
      if (filter != 4) continue;
      const std::vector<std::uint8_t> inPrev = Filtered(4, above, prev, n), inBelow = Filtered(4, want, below, n);
      for (const auto& [name, pair] : PairForms()) {
        pair(kBpp, in.data(), inBelow.data(), prev.data(), got.data(), got2.data(), n);
        ASSERT_TRUE(same(got, want) && same(got2, below)) << name << ", first of a pair, row " << row;
        pair(kBpp, inPrev.data(), in.data(), above.data(), got2.data(), got.data(), n);
        ASSERT_TRUE(same(got2, prev) && same(got, want)) << name << ", second of a pair, row " << row;
      }
    }
  }
}

TEST(PngUnfilter, SamplesToPixelsMatchesThePlainForm) {
  std::mt19937 rng(9);
  for (const int step : {3, 4})
    for (std::uint32_t n = 0; n <= 40; ++n) {
      std::vector<std::uint8_t> samples(std::size_t(step) * n + kUnfilterSlack);
      for (auto& b : samples) b = std::uint8_t(rng());
      std::vector<TColor32> want(n), chosen(n), sse2(n), avx2(n);
      SamplesToPixelsPortable(step, samples.data(), want.data(), n);
      SamplesToPixels(step, samples.data(), chosen.data(), n);
      EXPECT_EQ(chosen, want) << "step " << step << ", " << n << " pixels";
      SamplesToPixelsSse2(step, samples.data(), sse2.data(), n);
      EXPECT_EQ(sse2, want) << "SSE2, step " << step << ", " << n << " pixels";
      if (ProcessorFeatures().avx2) {
        SamplesToPixelsAvx2(step, samples.data(), avx2.data(), n);
        EXPECT_EQ(avx2, want) << "AVX2, step " << step << ", " << n << " pixels";
      }
    }
}
