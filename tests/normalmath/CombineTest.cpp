/*
 * Checks the 8-bit normal combination, first pixel by pixel and then over whole maps. The pixel
 * cases fix exact output colours, show that input alpha is ignored, and show that a null pixel
 * (127, 127, 0) on either side divides by zero. The map tests use MessagePassProbe to hook the
 * message pass and look at the result bitmap during the call. Failed checks must not touch the
 * result and must not run a pass. A successful call empties the result for exactly one pass and
 * then fills it at map one's size. A failing pixel leaves the pixels before it written and the
 * rest zero.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "MapTestSupport.h"
#include "normalmath/NormalMaps.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"

namespace {

// One pixel pair and the colour it must combine to, with a label that failure messages print.
struct CombineCase {
  const char* what;
  RGB color1, color2, expected;
};

// Each case runs at three alpha splits. The last two expect blue 0 because the combined vector
// points sideways or backwards.
const CombineCase kCombineCases[] = {
    {"both straight up", {127, 127, 255}, {127, 127, 255}, {127, 127, 255}},
    {"straight-up map one returns map two re-encoded", {127, 127, 255}, {191, 127, 128}, {241, 127, 228}},
    {"straight-up map two returns map one re-encoded", {191, 127, 128}, {127, 127, 255}, {241, 127, 228}},
    {"any positive blue with 127, 127 is straight up", {127, 127, 1}, {127, 127, 200}, {127, 127, 255}},
    {"sense of the rotation", {127, 191, 128}, {191, 127, 255}, {189, 238, 221}},
    {"general pixel pair", {150, 100, 200}, {100, 150, 220}, {125, 119, 255}},
    {"red at the low end", {0, 127, 255}, {127, 127, 255}, {13, 127, 228}},
    {"red saturates", {255, 127, 128}, {127, 127, 255}, {255, 127, 180}},
    {"sideways result clamps blue", {255, 127, 128}, {255, 127, 128}, {255, 127, 0}},
    {"backwards result clamps blue", {255, 127, 128}, {255, 127, 64}, {255, 127, 0}},
};

}  // namespace

TEST(CombineNormalColors, EdgeCases) {
  for (const auto& c : kCombineCases) {
    // Input alpha is ignored and the result is always opaque.
    for (unsigned alpha : {255u, 0u, 77u}) {
      // Map one gets alpha a and map two gets 255 - a, so one run pairs 77 with 178. Px with no
      // alpha gives the opaque expected colour.
      TColor32 got = CombineNormalColors(Px(c.color1, alpha), Px(c.color2, 255 - alpha));
      EXPECT_EQ(got, Px(c.expected)) << c.what << ": got " << Show(got) << " want " << Show(Px(c.expected));
    }
  }
}

TEST(CombineNormalColors, NullPixelOnEitherSideDividesByZero) {
  // The null pixel has the centre value in red and green and zero blue.
  const TColor32 null = Color32(127, 127, 0);
  const TColor32 up = Color32(127, 127, 255);
  // Both orders are tried, so either argument must raise the failure.
  for (auto [a, b] : {std::pair{null, up}, std::pair{up, null}}) {
    try {
      CombineNormalColors(a, b);
      ADD_FAILURE() << "no failure";
    } catch (const EZeroDivide& e) {
      EXPECT_STREQ(e.what(), "Floating point division by zero");
    }
  }
}

namespace {

// Records what the one pass of pending messages sees of the result.
struct MessagePassProbe {
  // These are static so that the captureless lambda passed to SetProcessMessagesHook can reach
  // them. A second probe would overwrite them.
  static inline const TBitmap32* watched = nullptr;
  static inline int calls = 0;
  static inline int widthSeen = -1, heightSeen = -1;

  // Resets the count and installs the hook. The probe is declared after the result, so it is
  // destroyed first, and its destructor clears the hook before the bitmap goes away.
  explicit MessagePassProbe(const TBitmap32& result) {
    watched = &result;
    calls = 0;
    SetProcessMessagesHook([] {
      ++calls;
      widthSeen = watched->Width();
      heightSeen = watched->Height();
    });
  }
  ~MessagePassProbe() { SetProcessMessagesHook(nullptr); }
};

const RGB kUp{127, 127, 255};
const RGB kTilted{191, 127, 128};  // combined with straight up: (241, 127, 228)

}  // namespace

TEST(CombineMaps, ChecksRunInOrderAndChangeNothing) {
  struct Case {
    const char* what;
    int w1, h1, w2, h2;
    const char* message;
  };
  // Map one is checked before map two, and presence before size. The second case has mismatched
  // sizes but still reports map one, because a map with zero rows counts as not present, and so
  // does a map with zero columns.
  const Case cases[] = {
      {"both empty", 0, 0, 0, 0, "maps can not be combined because Map one is not present."},
      {"map one without rows, map two different", 5, 0, 2, 2,
       "maps can not be combined because Map one is not present."},
      {"map two empty", 2, 2, 0, 0, "maps can not be combined because Map two is not present."},
      {"map two without columns", 2, 2, 0, 7, "maps can not be combined because Map two is not present."},
      {"widths and heights swapped", 4, 3, 3, 4,
       "Maps can not be merged because both maps must have the same size and color depth."},
      {"heights differ", 4, 3, 4, 2,
       "Maps can not be merged because both maps must have the same size and color depth."},
  };
  for (const auto& c : cases) {
    TBitmap32 map1 = FilledMap(0, 0, kUp), map2;
    map1.SetSize(c.w1, c.h1);
    map1.Clear(Px(kUp));
    map2.SetSize(c.w2, c.h2);
    map2.Clear(Px(kUp));
    // A 2x5 result in a marker colour, which must come out unchanged after the failed call.
    TBitmap32 result = FilledMap(2, 5, {1, 2, 3});
    MessagePassProbe probe(result);
    try {
      CombineMaps(map1, map2, result);
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const EMathError&) {
      ADD_FAILURE() << c.what << ": arithmetic failure instead of a check";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.what;
    }
    EXPECT_TRUE(SameRaster(result, FilledMap(2, 5, {1, 2, 3}))) << c.what;
    // Zero passes means the checks fail before the result is emptied or messages are processed.
    EXPECT_EQ(MessagePassProbe::calls, 0) << c.what;
  }
}

TEST(CombineMaps, EmptiesResultForOneMessagePassThenFillsAtMapOneSize) {
  // Paired position by position, (0,0) up with tilted gives (241, 127, 228). (2,0) up with up
  // stays up. (1,1) up with (127, 191, 128) gives (127, 241, 228). (2,1) is the general pair,
  // giving (125, 119, 255).
  const TBitmap32 map1 = MakeMap(3, 2, {kUp, kTilted, kUp, kTilted, kUp, {150, 100, 200}});
  const TBitmap32 map2 = MakeMap(3, 2, {kTilted, kUp, kUp, kUp, {127, 191, 128}, {100, 150, 220}});
  TBitmap32 result = FilledMap(7, 9, {1, 2, 3});
  MessagePassProbe probe(result);
  CombineMaps(map1, map2, result);
  // The one pass saw a 0x0 result. The call empties the result, processes messages once, and then
  // sizes it to map one's 3x2, not the old 7x9.
  EXPECT_EQ(MessagePassProbe::calls, 1);
  EXPECT_EQ(MessagePassProbe::widthSeen, 0);
  EXPECT_EQ(MessagePassProbe::heightSeen, 0);
  EXPECT_TRUE(SameRaster(result, MakeMap(3, 2,
                                         {{241, 127, 228}, {241, 127, 228}, kUp,
                                          {241, 127, 228}, {127, 241, 228}, {125, 119, 255}})));
}

TEST(CombineMaps, OnePixelMapsCombine) {
  TBitmap32 result;
  // Map one tilts toward green and map two toward red. The result matches the "sense of the
  // rotation" pixel case.
  CombineMaps(MakeMap(1, 1, {{127, 191, 128}}), MakeMap(1, 1, {{191, 127, 255}}), result);
  EXPECT_TRUE(SameRaster(result, MakeMap(1, 1, {{189, 238, 221}})));
}

TEST(CombineMaps, NullPixelStopsTheFillAndLeavesThePixelsBeforeIt) {
  // The null pixel at (1, 1) in either map: the first row and (0, 1) are
  // written, the rest keep the zeroed memory of the freshly sized raster.
  const RGB null{127, 127, 0};
  const TBitmap32 tilted = FilledMap(3, 2, kTilted);
  TBitmap32 withNull = FilledMap(3, 2, kUp);
  withNull.SetPixel(1, 1, Px(null));
  TBitmap32 expected = FilledMap(3, 2, {241, 127, 228});
  // From the null pixel onward in row order, the pixels stay 0, not the 1, 2, 3 marker, because
  // the result was sized afresh before the fill stopped.
  expected.SetPixel(1, 1, 0);
  expected.SetPixel(2, 1, 0);

  for (bool nullInMapOne : {true, false}) {
    TBitmap32 result = FilledMap(3, 2, {1, 2, 3});
    try {
      if (nullInMapOne)
        CombineMaps(withNull, tilted, result);
      else
        CombineMaps(tilted, withNull, result);
      ADD_FAILURE() << "no failure";
    } catch (const EZeroDivide& e) {
      EXPECT_STREQ(e.what(), "Floating point division by zero");
    }
    // Same result whichever map holds the null, so the pixels are visited in the same order for
    // both.
    EXPECT_TRUE(SameRaster(result, expected)) << (nullInMapOne ? "map one" : "map two");
  }
}
