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

// Every neighbourhood a predictor can meet: for each (left a, above b, above
// left c) of bytes, a pixel whose neighbours are exactly those, in each byte
// of 4-byte pixels. The rows are filtered here with the standard's predictors
// and must come back as they were from every form.
TEST(PngUnfilter, EveryNeighbourhoodOfAverageAndPaeth) {
  auto paeth = [](int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  };
  constexpr int kBpp = 4;
  constexpr std::size_t kPixels = 4096, n = kPixels * kBpp;  // pairs of pixels: a and c, then b
  constexpr std::uint32_t kRows = (1u << 24) / (kPixels / 2 * kBpp);
  for (const int filter : {3, 4}) {
    Row prev(kBpp, n), want(kBpp, n), got(kBpp, n), plain(kBpp, n);
    std::vector<std::uint8_t> in(n);
    for (std::uint32_t row = 0; row < kRows; ++row) {
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t triple = std::uint32_t((row * (kPixels / 2) + i / (2 * kBpp)) * kBpp + i % kBpp);
        const bool second = i / kBpp % 2 == 1;
        prev.data()[i] = std::uint8_t(second ? triple >> 8 : triple >> 16);       // b, or c before it
        want.data()[i] = std::uint8_t(second ? triple * 7 + 1 : triple & 0xFF);  // a before the second
      }
      for (std::size_t i = 0; i < n; ++i) {
        const int a = want.data()[std::ptrdiff_t(i) - kBpp], b = prev.data()[i], c = prev.data()[std::ptrdiff_t(i) - kBpp];
        in[i] = std::uint8_t(want.data()[i] - (filter == 3 ? (a + b) / 2 : paeth(a, b, c)));
      }
      const std::vector<std::uint8_t> expected(want.data(), want.data() + n);
      ASSERT_TRUE(UnfilterRowPortable(filter, kBpp, in.data(), prev.data(), plain.data(), n));
      ASSERT_EQ(std::vector<std::uint8_t>(plain.data(), plain.data() + n), expected) << "plain, filter " << filter;
      for (const Form& form : Forms()) {
        if (!form.available) continue;
        ASSERT_TRUE(form.unfilter(filter, kBpp, in.data(), prev.data(), got.data(), n));
        ASSERT_EQ(std::vector<std::uint8_t>(got.data(), got.data() + n), expected)
            << form.name << ", filter " << filter << ", row " << row;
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
      std::vector<TColor32> want(n), chosen(n), avx2(n);
      SamplesToPixelsPortable(step, samples.data(), want.data(), n);
      SamplesToPixels(step, samples.data(), chosen.data(), n);
      EXPECT_EQ(chosen, want) << "step " << step << ", " << n << " pixels";
      if (ProcessorFeatures().avx2) {
        SamplesToPixelsAvx2(step, samples.data(), avx2.data(), n);
        EXPECT_EQ(avx2, want) << "AVX2, step " << step << ", " << n << " pixels";
      }
    }
}
