#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "TestBytes.h"
#include "MapTestSupport.h"
#include "normalmath/FastMaps.h"
#include "normalmath/NormalMaps.h"
#include "normalmath/NormalMapsReference.h"
#include "platform/Exceptions.h"

namespace {

const RGB U{127, 127, 255};   // straight up
const RGB H{127, 127, 128};   // straight up at half length
const RGB E{255, 127, 128};   // 45 degrees towards +x
const RGB N{127, 255, 128};   // 45 degrees towards +y
const RGB S{127, 0, 100};     // far towards -y
const RGB E1{255, 127, 180};  // E re-encoded at unit length
const RGB N1{127, 255, 180};  // N re-encoded at unit length

struct RepairCase {
  const char* what;
  int width, height;
  std::vector<RGB> before;
  float cutoff;
  int count;
  std::vector<RGB> after;
};

const std::vector<RepairCase>& RepairCases() {
  static const std::vector<RepairCase> cases = {
      {"bad centre is rewritten", 3, 3, {U, U, U, U, E, U, U, U, U}, 30, 1,
       {U, U, U, U, U, U, U, U, U}},
      {"cutoff above the smallest angle", 3, 3, {U, U, U, U, E, U, U, U, U}, 60, 0,
       {U, U, U, U, E, U, U, U, U}},
      // The angle here is exactly the single 45.
      {"smallest angle equal to the cutoff", 3, 3, {U, U, U, U, E, U, U, U, U}, 45, 0,
       {U, U, U, U, E, U, U, U, U}},
      {"smallest angle just above the cutoff", 3, 3, {U, U, U, U, E, U, U, U, U},
       std::nextafter(45.0f, 0.0f), 1, {U, U, U, U, U, U, U, U, U}},
      {"direction re-encoded, not the neighbour's pixel", 3, 3, {H, H, H, H, E, H, H, H, H}, 30, 1,
       {H, H, H, H, U, H, H, H, H}},
      {"two equal bad pixels keep each other", 4, 3, {U, U, U, U, U, E, E, U, U, U, U, U}, 30, 0,
       {U, U, U, U, U, E, E, U, U, U, U, U}},
      {"top row: down's values sit in up and win the tie against right", 4, 3,
       {S, U, N, N, S, E, N, N, S, E, N, N}, 30, 1, {S, E1, N, N, S, E, N, N, S, E, N, N}},
      {"right column: left's values sit in right and win the tie against down", 4, 3,
       {S, S, S, S, E, E, E, U, N, N, N, N}, 30, 1, {S, S, S, S, E, E, E, E1, N, N, N, N}},
      {"negative cutoff rewrites every pixel", 2, 2, {H, H, H, H}, -1, 4, {U, U, U, U}},
      {"cutoff 180 rewrites nothing", 2, 2, {S, U, E, N}, 180, 0, {S, U, E, N}},
      // A rewrite is seen by the pixels after it: (1, 0) then sees straight up on its left.
      {"a rewritten pixel is what later pixels see", 3, 1, {E, U, E}, 30, 2, {U, U, U}},

      // One pixel tall or wide: the pair with no member stays out of the choice.
      {"one pixel: nothing to compare", 1, 1, {E}, -1, 0, {E}},
      {"one pixel null: nothing to compare", 1, 1, {{127, 127, 0}}, -1, 0, {{127, 127, 0}}},
      {"one row: right wins the tie against left", 5, 1, {E, E, U, N, N}, 30, 1, {E, E, N1, N, N}},
      {"one column: up wins the tie against down", 1, 5, {E, E, U, N, N}, 30, 1, {E, E, E1, N, N}},
      {"one row, negative cutoff", 3, 1, {H, H, H}, -1, 3, {U, U, U}},
      {"one column, negative cutoff", 1, 3, {H, H, H}, -1, 3, {U, U, U}},
  };
  return cases;
}

}  // namespace

TEST(FixBadPixels, RepairsEachCaseToItsExpectedPixels) {
  for (const auto& c : RepairCases()) {
    TBitmap32 map = MakeMap(c.width, c.height, c.before);
    const int count = FixBadPixels(map, c.cutoff);
    EXPECT_EQ(count, c.count) << c.what;
    EXPECT_TRUE(SameRaster(map, MakeMap(c.width, c.height, c.after))) << c.what;
  }
}

TEST(FixBadPixels, EmptyMapsReturnZero) {
  for (auto [w, h] : {std::pair{0, 0}, std::pair{3, 0}, std::pair{0, 3}}) {
    TBitmap32 map(w, h);
    EXPECT_EQ(FixBadPixels(map, -1), 0);
  }
}

namespace {

const RGB Z{127, 127, 0};

struct FailureCase {
  const char* what;
  int width, height;
  std::vector<RGB> before, after;
};

// (0, 0) is repaired first; the failure comes at the pixel above the null
// one, so nothing from there on is touched, bad as it is.
const std::vector<FailureCase>& FailureCases() {
  static const std::vector<FailureCase> cases = {
      {"null below", 3, 3, {E, U, U, U, E, U, U, Z, U}, {U, U, U, U, E, U, U, Z, U}},
      {"null to the right", 3, 2, {E, U, U, U, E, Z}, {U, U, U, U, E, Z}},
      {"two-pixel map", 2, 1, {U, Z}, {U, Z}},
      {"one column", 1, 2, {Z, U}, {Z, U}},
  };
  return cases;
}

}  // namespace

TEST(FixBadPixels, NullPixelFailsAtTheFirstPixelThatSeesItAndKeepsEarlierRepairs) {
  for (const auto& c : FailureCases()) {
    TBitmap32 map = MakeMap(c.width, c.height, c.before);
    try {
      FixBadPixels(map, 30);
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const EInvalidOp& e) {
      EXPECT_STREQ(e.what(), "Invalid floating point operation") << c.what;
    }
    EXPECT_TRUE(SameRaster(map, MakeMap(c.width, c.height, c.after))) << c.what;
  }
}

namespace {

using MarkingRepair = std::int32_t (*)(TBitmap32&, float, std::vector<std::uint8_t>*);

struct Path {
  const char* name;
  MarkingRepair repair;
};

// Each path the switch can choose, and the public entry, which takes whichever it chose.
const std::vector<Path>& Paths() {
  static const std::vector<Path> paths = {
      {"reference", [](TBitmap32& m, float c, std::vector<std::uint8_t>* r) { return FixBadPixelsReference(m, c, r); }},
      {"fast, one thread", [](TBitmap32& m, float c, std::vector<std::uint8_t>* r) { return FixBadPixelsFast(m, c, 1, r); }},
      {"fast, three threads", [](TBitmap32& m, float c, std::vector<std::uint8_t>* r) { return FixBadPixelsFast(m, c, 3, r); }},
      {"public", [](TBitmap32& m, float c, std::vector<std::uint8_t>* r) { return FixBadPixels(m, c, r); }},
  };
  return paths;
}

// The marks a repair must leave: one byte per pixel, as many ones as
// rewrites, and a one wherever a pixel changed.
void ExpectMarks(const std::vector<std::uint8_t>& marks, const TBitmap32& before, const TBitmap32& after,
                 std::int64_t count, const std::string& what) {
  ASSERT_EQ(std::int64_t(marks.size()), before.PixelCount()) << what;
  std::int64_t ones = 0;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    EXPECT_LE(marks[i], 1) << what << ", byte " << i;
    ones += marks[i];
    if (before.Bits()[i] != after.Bits()[i]) {
      EXPECT_EQ(marks[i], 1) << what << ", changed pixel " << i;
    }
  }
  EXPECT_EQ(ones, count) << what;
}

}  // namespace

TEST(FixBadPixels, MarksTheRewrittenPixelsOnEveryPath) {
  for (const auto& c : RepairCases())
    for (const Path& path : Paths()) {
      const std::string what = std::string(c.what) + ", " + path.name;
      const TBitmap32 before = MakeMap(c.width, c.height, c.before);
      TBitmap32 map = before;
      // Stale content is replaced, whatever its size.
      std::vector<std::uint8_t> marks(7, 9);
      const std::int32_t count = path.repair(map, c.cutoff, &marks);
      EXPECT_EQ(count, c.count) << what;
      EXPECT_TRUE(SameRaster(map, MakeMap(c.width, c.height, c.after))) << what;
      ExpectMarks(marks, before, map, count, what);

      // Without marks: the same pixels and count.
      TBitmap32 plain = before;
      EXPECT_EQ(path.repair(plain, c.cutoff, nullptr), count) << what;
      EXPECT_TRUE(SameRaster(plain, map)) << what;
    }
}

TEST(FixBadPixels, MarksNameTheSamePixelsOnEveryPath) {
  // Marks are compared between paths where a pixel is rewritten to its own value too.
  for (const auto& c : RepairCases()) {
    std::vector<std::uint8_t> want;
    TBitmap32 reference = MakeMap(c.width, c.height, c.before);
    FixBadPixelsReference(reference, c.cutoff, &want);
    for (const Path& path : Paths()) {
      TBitmap32 map = MakeMap(c.width, c.height, c.before);
      std::vector<std::uint8_t> marks;
      path.repair(map, c.cutoff, &marks);
      EXPECT_TRUE(SameBytes(marks, want)) << c.what << ", " << path.name;
    }
  }
}

TEST(FixBadPixels, MarksOfAnEmptyMapAreEmpty) {
  for (const Path& path : Paths())
    for (auto [w, h] : {std::pair{0, 0}, std::pair{3, 0}, std::pair{0, 3}}) {
      TBitmap32 map(w, h);
      std::vector<std::uint8_t> marks(5, 1);
      EXPECT_EQ(path.repair(map, -1, &marks), 0) << path.name;
      EXPECT_TRUE(marks.empty()) << path.name;
    }
}

// A failure part-way leaves marked exactly the pixels rewritten before it.
TEST(FixBadPixels, MarksSurviveAFailurePartWay) {
  for (const auto& c : FailureCases())
    for (const Path& path : Paths()) {
      const std::string what = std::string(c.what) + ", " + path.name;
      const TBitmap32 before = MakeMap(c.width, c.height, c.before);
      TBitmap32 map = before;
      std::vector<std::uint8_t> marks;
      EXPECT_THROW(path.repair(map, 30, &marks), EInvalidOp) << what;
      EXPECT_TRUE(SameRaster(map, MakeMap(c.width, c.height, c.after))) << what;
      // (0, 0) is the one repair before the failure where the case has one.
      const std::int64_t repaired = before.Bits()[0] != map.Bits()[0] ? 1 : 0;
      ExpectMarks(marks, before, map, repaired, what);
    }
}
