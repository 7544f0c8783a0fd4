// Text records of metafiles, drawn from the machine's faces without a display.
#include <gtest/gtest.h>

#include <QRect>

#include "MetafileFixtures.h"
#include "imagefiles/metafile/Metafile.h"
#include "imagefiles/metafile/MetafileCanvas.h"
#include "imagefiles/metafile/MetafileFonts.h"
#include "imagefiles/metafile/MetafileTextLayout.h"
#include "platform/Exceptions.h"

using namespace metafixtures;

namespace {

constexpr TColor32 Background = 0x00FFFFFF, Blue = 0xFF0000FF, Red = 0xFFFF0000;
constexpr int Transparent = 1;
constexpr int TA_UPDATECP = 1, TA_RIGHT = 2, TA_CENTER = 6, TA_BOTTOM = 8, TA_BASELINE = 24;
constexpr unsigned ETO_OPAQUE = 2, ETO_CLIPPED = 4, ETO_GLYPH_INDEX = 0x10, ETO_RTLREADING = 0x80;
constexpr int TA_RTLREADING = 256;

// 200 x 100 pixels, one logical unit to the pixel, blue text on a transparent
// background, the font selected.
Emf TextCanvas(const Emf::LogFont& font = {}) {
  Emf e;
  e.Frame[2] = 5292;  // 200 pixels at 96 per inch
  e.Frame[3] = 2646;
  e.Device[1] = 1920;
  e.Millimeters[1] = 508;
  e.BkMode(Transparent);
  e.TextColor(Rgb(0, 0, 255));
  e.Font(1, font);
  e.Select(1);
  return e;
}

// The box of the pixels that differ from the background; their colours are
// counted by kind.
struct Ink {
  QRect Box;
  int Text = 0, Other = 0;
};
Ink InkOf(const TBitmap32& image, TColor32 text = Blue) {
  Ink ink;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const TColor32 p = image.Pixel(x, y);
      if (p == Background) continue;
      ink.Box |= QRect(x, y, 1, 1);
      (p == text ? ink.Text : ink.Other)++;
    }
  return ink;
}

TEST(MetafileText, DrawsAliasedTextInTheTextColour) {
  Emf e = TextCanvas();
  e.Text(10, 10, u"Hello");
  const Ink ink = InkOf(Load(e.Build()).Image());
  EXPECT_GT(ink.Text, 60);
  EXPECT_EQ(ink.Other, 0) << "no blended edge pixels";
  // Arial at a 20-pixel em: "Hello" is about 47 pixels wide, its capitals
  // about 14 tall, below the reference point (top alignment).
  EXPECT_NEAR(ink.Box.left(), 11, 2);
  EXPECT_NEAR(ink.Box.width(), 47, 4);
  EXPECT_NEAR(ink.Box.top(), 14, 2);
  EXPECT_NEAR(ink.Box.height(), 15, 2);
}

TEST(MetafileText, Alignment) {
  struct Case {
    const char* Name;
    int Align;
    int Left, Right, Top, Bottom;  // where the ink lies around the reference point (100, 50); -1: don't care
  };
  // Arial at 20 pixels: ascent 18.1, descent 4.2, capitals 14.3, H 14.4 wide.
  const Case cases[] = {
      {"top left", 0, 100, -1, 54, -1},
      {"baseline", TA_BASELINE, 100, -1, 36, 49},
      {"bottom", TA_BOTTOM, 100, -1, 32, 45},
      {"right", TA_RIGHT | TA_BASELINE, -1, 99, -1, -1},
      {"centre", TA_CENTER | TA_BASELINE, 73, 126, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Emf e = TextCanvas();
    e.TextAlign(c.Align);
    e.Text(100, 50, u"HHHH");
    const Ink ink = InkOf(Load(e.Build()).Image());
    if (c.Left >= 0) {
      EXPECT_NEAR(ink.Box.left(), c.Left, 2);
    }
    if (c.Right >= 0) {
      EXPECT_NEAR(ink.Box.right(), c.Right, 2);
    }
    if (c.Top >= 0) {
      EXPECT_NEAR(ink.Box.top(), c.Top, 2);
    }
    if (c.Bottom >= 0) {
      EXPECT_NEAR(ink.Box.bottom(), c.Bottom, 2);
    }
  }
}

TEST(MetafileText, HeightThroughTheMappingAndEscapement) {
  // The font height is logical: doubled by the viewport, the letters double.
  Emf small = TextCanvas();
  small.Text(10, 10, u"H");
  Emf big = TextCanvas();
  big.Rec(17, {8});
  big.Rec(9, {100, 100});
  big.Rec(11, {200, 200});
  big.Text(5, 5, u"H");
  const QRect a = InkOf(Load(small.Build()).Image()).Box, b = InkOf(Load(big.Build()).Image()).Box;
  EXPECT_NEAR(b.height(), 2 * a.height(), 2);
  EXPECT_NEAR(b.width(), 2 * a.width(), 2);

  // A y axis running up (MM_LOMETRIC-like, through a negative extent) still shows upright text.
  Emf flipped = TextCanvas();
  flipped.Rec(17, {8});
  flipped.Rec(9, {200, -100});
  flipped.Rec(11, {200, 100});
  flipped.Text(10, -10, u"T");
  const Ink t = InkOf(Load(flipped.Build()).Image());
  // The bar of the T is on top: its top row is wider than its bottom row.
  const TBitmap32 image = Load(flipped.Build()).Image();
  int top = 0, bottom = 0;
  for (int x = 0; x < 200; ++x) {
    top += image.Pixel(x, t.Box.top()) != Background;
    bottom += image.Pixel(x, t.Box.bottom()) != Background;
  }
  EXPECT_GT(top, 2 * bottom);

  // Escapement 90 degrees: the line of text runs up the picture.
  Emf::LogFont turned;
  turned.Escapement = 900;
  Emf up = TextCanvas(turned);
  up.TextAlign(TA_BASELINE);
  up.Text(50, 90, u"HHHH");
  const QRect u = InkOf(Load(up.Build()).Image()).Box;
  EXPECT_GT(u.height(), 2 * u.width());
  EXPECT_NEAR(u.bottom(), 89, 2);
  EXPECT_LE(u.right(), 50);
}

TEST(MetafileText, AdvancesAndCurrentPosition) {
  // Advances from the record place each character.
  Emf spaced = TextCanvas();
  spaced.Text(10, 10, u"II", 0, {}, {60, 0});
  const Ink ink = InkOf(Load(spaced.Build()).Image());
  EXPECT_NEAR(ink.Box.width(), 60 + 2, 2);

  // TA_UPDATECP: the second string starts where the first ended, whatever its own point.
  Emf cp = TextCanvas();
  cp.MoveTo(10, 10);
  cp.TextAlign(TA_UPDATECP);
  cp.Text(0, 0, u"HH");
  cp.Text(0, 0, u"HH");
  Emf once = TextCanvas();
  once.Text(10, 10, u"HHHH");
  EXPECT_EQ(InkOf(Load(cp.Build()).Image()).Box, InkOf(Load(once.Build()).Image()).Box);
}

TEST(MetafileText, BackgroundsAndClipping) {
  // An opaque background fills the text's cell; ETO_OPAQUE fills the rectangle.
  Emf opaque = TextCanvas();
  opaque.BkMode(2);
  opaque.BkColor(Rgb(255, 0, 0));
  opaque.Text(10, 10, u"H");
  opaque.Text(100, 10, u"H", ETO_OPAQUE, {100, 60, 150, 90});
  const TBitmap32 a = Load(opaque.Build()).Image();
  EXPECT_EQ(a.Pixel(11, 11), Red);   // the cell above the letter
  EXPECT_EQ(a.Pixel(11, 33), Background);
  EXPECT_EQ(a.Pixel(120, 80), Red);  // the record's rectangle
  EXPECT_EQ(a.Pixel(151, 80), Background);

  // ETO_CLIPPED keeps the ink inside the rectangle.
  Emf clipped = TextCanvas();
  clipped.Text(10, 10, u"HHHH", ETO_CLIPPED, {0, 0, 25, 100});
  const QRect box = InkOf(Load(clipped.Build()).Image()).Box;
  EXPECT_LE(box.right(), 24);
  EXPECT_GT(box.width(), 10);
}

TEST(MetafileText, UnderlineAndStrikeOut) {
  Emf::LogFont lined;
  lined.Underline = true;
  lined.StrikeOut = true;
  Emf e = TextCanvas(lined);
  e.TextAlign(TA_BASELINE);
  e.Text(10, 50, u"i i");
  const TBitmap32 image = Load(e.Build()).Image();
  // Between the letters, only the two lines: one below the baseline, one through the middle.
  std::vector<int> rows;
  for (int y = 0; y < 100; ++y)
    if (image.Pixel(17, y) == Blue) rows.push_back(y);
  ASSERT_FALSE(rows.empty());
  EXPECT_GE(rows.back(), 50);
  EXPECT_LE(rows.back(), 54);
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](int y) { return y >= 42 && y <= 47; }));
}

TEST(MetafileText, AnsiTextInTheCharacterSetsCodePage) {
  // Cyrillic capital A from code page 1251 and the same letter in UTF-16
  // give the same pixels; so do the symbol font's alpha and Greek alpha.
  struct Case {
    const char* Name;
    int CharSet;
    std::u16string Face;
    std::string Bytes;
    std::u16string Wide;
  };
  const Case cases[] = {
      {"Russian", 204, u"Arial", "\xC0\xC1", u"\u0410\u0411"},
      {"Western", 0, u"Arial", "\xE9\x80", u"\u00E9\u20AC"},
      {"Greek", 161, u"Arial", "\xE1", u"\u03B1"},
      {"symbol", 2, u"Symbol", "a", u"\u03B1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Emf::LogFont font;
    font.CharSet = c.CharSet;
    font.Face = c.Face;
    Emf ansi = TextCanvas(font);
    ansi.TextA(10, 10, c.Bytes);
    Emf::LogFont wideFont;
    wideFont.Face = c.Face == u"Symbol" ? u"DejaVu Sans" : c.Face;
    Emf wide = TextCanvas(wideFont);
    wide.Text(10, 10, c.Wide);
    const TBitmap32 a = Load(ansi.Build()).Image(), b = Load(wide.Build()).Image();
    EXPECT_GT(InkOf(a).Text, 20);
    EXPECT_TRUE(std::equal(a.Bits(), a.Bits() + a.PixelCount(), b.Bits()));
  }
}

TEST(MetafileText, WindowsMetafileTextRecords) {
  Wmf w;
  w.WindowExt(200, 100);
  w.Font(-20);
  w.Select(0);
  w.BkMode(Transparent);
  w.TextColor(Rgb(0, 0, 255));
  w.TextOut(10, 10, "Hello");
  w.TextAlign(TA_BASELINE | TA_RIGHT);
  w.ExtTextOut(190, 90, "HH", ETO_CLIPPED, {170, 0, 200, 100}, {20, 20});
  const TBitmap32 image = Load(w.Build()).Image();
  int left = 0, right = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x)
      if (image.Pixel(x, y) == Blue) (x < 100 ? left : right)++;
  EXPECT_GT(left, 60);
  EXPECT_GT(right, 20);
  // The right-aligned pair ends at 190 and is cut at 170.
  for (int y = 0; y < 100; ++y) {
    EXPECT_EQ(image.Pixel(169, y), Background);
    EXPECT_EQ(image.Pixel(192, y), Background);
  }
}

TEST(MetafileFonts, WindowsFamiliesAndCodePages) {
  EXPECT_EQ(SubstituteFamily("Arial"), "Liberation Sans");
  EXPECT_EQ(SubstituteFamily("times new roman"), "Liberation Serif");
  EXPECT_EQ(SubstituteFamily("Courier New"), "Liberation Mono");
  EXPECT_EQ(SubstituteFamily("Tahoma"), "DejaVu Sans");
  EXPECT_EQ(SubstituteFamily("Verdana"), "DejaVu Sans");
  EXPECT_EQ(SubstituteFamily("Symbol"), "DejaVu Sans");
  EXPECT_EQ(SubstituteFamily("Gentium"), "Gentium");
  EXPECT_EQ(DecodeAnsiText("\x81" "A", 0), U"\u0081A");  // a byte the code page lacks shows as itself
  EXPECT_EQ(DecodeAnsiText("\x82\xA0", 128), U"\u3042");  // Shift JIS
  EXPECT_EQ(SymbolToUnicode(0xF061), U'\u03B1');
  EXPECT_EQ(SymbolToUnicode('1'), U'1');
}

// ---- Layout: order, shaping, other faces ------------------------------------------

// Arial at a 20-unit em, laid out with the work it reports.
struct LaidOut {
  TTextLayout Layout;
  double Work = 0;
};
LaidOut LayOut(const std::u32string& text, bool rightToLeft, const std::vector<QPointF>& advances = {},
               bool glyphIndices = false) {
  TTextLayoutRequest request;
  request.Text = &text;
  request.Advances = &advances;
  request.RightToLeft = rightToLeft;
  request.GlyphIndices = glyphIndices;
  request.Font.Family = "Arial";
  request.Face = FindMetafileFace(request.Font);
  request.Em = 20;
  request.ScaleX = 20 / request.Face->UnitsPerEm;
  LaidOut out;
  out.Layout = LayOutText(request, [&](double units) { out.Work += units; });
  return out;
}

// The characters the glyphs show, left to right (one glyph per character).
std::u32string Seen(const TTextLayout& layout) {
  std::vector<TPlacedGlyph> glyphs = layout.Glyphs;
  std::stable_sort(glyphs.begin(), glyphs.end(),
                   [](const TPlacedGlyph& a, const TPlacedGlyph& b) { return a.Origin.x() < b.Origin.x(); });
  std::u32string seen;
  for (const TPlacedGlyph& g : glyphs) {
    char32_t shown = U'?';
    for (char32_t c : std::u32string(U"abc!12 .\u05D0\u05D1\u05D2\u05E9\u05DC\u05D5\u05DD"))
      if (g.Face && g.Face->GlyphIndex(c) == g.Index) shown = c;
    seen += shown;
  }
  return seen;
}

TEST(MetafileTextLayout, BidirectionalOrder) {
  struct Case {
    const char* Name;
    std::u32string Text;
    bool RightToLeft;
    std::u32string Seen;
  };
  const Case cases[] = {
      {"Hebrew in a left-to-right line", U"\u05D0\u05D1\u05D2", false, U"\u05D2\u05D1\u05D0"},
      {"Hebrew in a right-to-left line", U"\u05D0\u05D1\u05D2", true, U"\u05D2\u05D1\u05D0"},
      {"Latin keeps its order", U"abc", true, U"abc"},
      {"the full stop ends the right-to-left line", U"abc!", true, U"!abc"},
      {"Latin inside Hebrew", U"\u05E9\u05DC\u05D5\u05DD abc", true, U"abc \u05DD\u05D5\u05DC\u05E9"},
      {"digits read left to right", U"\u05D0\u05D1 12.", true, U".12 \u05D1\u05D0"},
      {"Hebrew inside a left-to-right line", U"abc \u05D0\u05D1 12", false, U"abc 12 \u05D1\u05D0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const LaidOut out = LayOut(c.Text, c.RightToLeft);
    EXPECT_EQ(Seen(out.Layout), c.Seen);
    EXPECT_GT(out.Layout.End.x(), 0);
  }
}

TEST(MetafileTextLayout, ArabicJoins) {
  // Three behs: initial, medial and final forms, each narrower than the
  // letter alone, none of them the isolated form.
  const std::u32string beh = U"\u0628";
  const LaidOut alone = LayOut(beh, true), joined = LayOut(beh + beh + beh, true);
  ASSERT_EQ(alone.Layout.Glyphs.size(), 1u);
  if (!alone.Layout.Glyphs[0].Face) GTEST_SKIP() << "no installed face has Arabic (fonts-dejavu-core)";
  ASSERT_EQ(joined.Layout.Glyphs.size(), 3u);
  for (const TPlacedGlyph& g : joined.Layout.Glyphs) EXPECT_NE(g.Index, alone.Layout.Glyphs[0].Index);
  EXPECT_LT(joined.Layout.End.x(), 3 * alone.Layout.End.x());
  EXPECT_GE(joined.Work, 3 * (ShapingWork + FallbackWork)) << "shaping and other faces are priced by the character";

  // Lam and alef make one glyph, which takes the advances of both.
  const LaidOut lamAlef = LayOut(U"\u0644\u0627", true, {{7, 0}, {9, 0}});
  EXPECT_EQ(lamAlef.Layout.Glyphs.size(), 1u);
  EXPECT_DOUBLE_EQ(lamAlef.Layout.End.x(), 16);
}

TEST(MetafileTextLayout, AdvancesStayWithTheirCharacters) {
  // Alef's 30 units and bet's 50: bet, seen first, fills the cell from 0 to
  // 50 and alef the one from 50 to 80, each glyph at its cell's right end.
  const LaidOut out = LayOut(U"\u05D0\u05D1", true, {{30, 0}, {50, 0}});
  ASSERT_EQ(out.Layout.Glyphs.size(), 2u);
  EXPECT_DOUBLE_EQ(out.Layout.End.x(), 80);
  const double rightEnds[2] = {50, 80};
  for (int i = 0; i < 2; ++i) {
    const TPlacedGlyph& g = out.Layout.Glyphs[std::size_t(i)];
    EXPECT_NEAR(g.Origin.x() + g.Face->Advance(g.Index) * g.ScaleX, rightEnds[i], 1e-9);
  }

  // Glyph indices are drawn as they stand, in stored order, whatever the direction.
  const LaidOut indices = LayOut(U"\x24\x25", true, {}, true);
  ASSERT_EQ(indices.Layout.Glyphs.size(), 2u);
  EXPECT_EQ(indices.Layout.Glyphs[0].Index, 0x24u);
  EXPECT_EQ(indices.Layout.Glyphs[1].Index, 0x25u);
  EXPECT_LT(indices.Layout.Glyphs[0].Origin.x(), indices.Layout.Glyphs[1].Origin.x());
}

TEST(MetafileTextLayout, OtherFacesAndBoxes) {
  // A character Arial lacks comes from a face that has it.
  const char32_t ka = U'\u0915';  // Devanagari
  const LaidOut hindi = LayOut(std::u32string(1, ka), false);
  ASSERT_EQ(hindi.Layout.Glyphs.size(), 1u);
  const TPlacedGlyph& g = hindi.Layout.Glyphs[0];
  if (!g.Face) GTEST_SKIP() << "no installed face has Devanagari (scripts/install-deps.sh installs fonts-noto-core)";
  EXPECT_NE(g.Face, FindMetafileFace(TFontRequest{"Arial"}).get());
  EXPECT_NE(g.Index, 0u);
  EXPECT_DOUBLE_EQ(g.ScaleY, 20 / g.Face->UnitsPerEm);

  // One no face has shows as a box of the average character's width; a
  // control character shows nothing.
  const char32_t unassigned = U'\U0010FFFD';
  if (FindFallbackFace(TFontRequest{"Arial"}, unassigned)) GTEST_SKIP() << "a face has U+10FFFD";
  const LaidOut box = LayOut(std::u32string(1, unassigned) + U"\x01", false);
  ASSERT_EQ(box.Layout.Glyphs.size(), 2u);
  EXPECT_EQ(box.Layout.Glyphs[0].Face, nullptr);
  const std::shared_ptr<TMetafileFace> arial = FindMetafileFace(TFontRequest{"Arial"});
  EXPECT_DOUBLE_EQ(box.Layout.Glyphs[0].BoxWidth, arial->AverageWidth * 20 / arial->UnitsPerEm);
  EXPECT_NE(box.Layout.Glyphs[1].Face, nullptr);
}

TEST(MetafileText, RightToLeftFlagsAndGlyphIndices) {
  auto draw = [](int align, unsigned options, const std::u16string& text) {
    Emf e = TextCanvas();
    e.TextAlign(align);
    e.Text(10, 10, text, options);
    return Load(e.Build()).Image();
  };
  auto same = [](const TBitmap32& a, const TBitmap32& b) {
    return std::equal(a.Bits(), a.Bits() + a.PixelCount(), b.Bits());
  };
  // Either flag makes the line read from right to left: the full stop moves to its left end.
  const TBitmap32 plain = draw(0, 0, u"abc."), byRecord = draw(0, ETO_RTLREADING, u"abc."),
                  byAlign = draw(TA_RTLREADING, 0, u"abc.");
  EXPECT_FALSE(same(plain, byRecord));
  EXPECT_TRUE(same(byRecord, byAlign));
  EXPECT_TRUE(same(byRecord, draw(0, 0, u".abc")));

  // ETO_GLYPH_INDEX: the face's glyph numbers, drawn as the characters they are.
  const std::shared_ptr<TMetafileFace> arial = FindMetafileFace(TFontRequest{"Arial"});
  const std::u16string indices = {char16_t(arial->GlyphIndex(U'H')), char16_t(arial->GlyphIndex(U'i'))};
  EXPECT_TRUE(same(draw(0, ETO_GLYPH_INDEX, indices), draw(0, 0, u"Hi")));
}

TEST(MetafileText, CharactersThatDrawNothingStillCost) {
  // Three million spaces draw nothing but take their time: past the
  // allowance of a picture and file this small, the text is too complex.
  TBitmap32 target(16, 16);
  TMetafileCanvas canvas(target, QTransform(), QPointF(3.78, 3.78));
  canvas.AllowWorkFor(1000);
  TTextRun run;
  run.Text.assign(3'000'000, U' ');
  try {
    canvas.TextOut(run);
    FAIL() << "drawn";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), TMetafileCanvas::TooComplexMessage);
  }
}

}  // namespace
