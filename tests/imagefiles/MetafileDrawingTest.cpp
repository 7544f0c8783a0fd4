// Pens, brushes and fills of metafiles beyond plain solid shapes.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "MetafileFixtures.h"
#include "imagefiles/metafile/Metafile.h"
#include "imagefiles/metafile/MetafileCanvas.h"
#include "platform/Exceptions.h"

using namespace metafixtures;

namespace {

constexpr TColor32 Black = 0xFF000000, Red = 0xFFFF0000, Blue = 0xFF0000FF, White = 0xFFFFFFFF;
constexpr TColor32 Background = 0x00FFFFFF;
constexpr int NullPen = 5, NullBrush = 1, Transparent = 1;
constexpr std::uint32_t Geometric = 0x10000, FlatCap = 0x200, Dash = 1, Dot = 2, UserStyle = 7;

// 96 x 48 pixels, one logical unit to the pixel, a null pen and a null brush.
Emf Canvas() {
  Emf e;
  e.Frame[2] = 2540;
  e.Frame[3] = 1270;
  e.Device[1] = 1920;
  e.Millimeters[1] = 508;
  e.Select(0x80000008);
  e.Select(0x80000005);
  return e;
}

// Which of the pixels (x, 10) for x in [0, count) are drawn, as a string of '#' and '.'.
std::string Row(const TBitmap32& image, int y, int count) {
  std::string s;
  for (int x = 0; x < count; ++x) s += image.Pixel(x, y) == Background ? '.' : '#';
  return s;
}

TEST(MetafilePens, DashStyles) {
  struct Case {
    const char* Name;
    std::uint32_t Style;
    int Width;
    std::initializer_list<std::uint32_t> Dashes;
    const char* Expected;  // pixels 0..23 of the line's middle row
  };
  const Case cases[] = {
      // Geometric dashes scale with the width: three widths on, one off.
      {"geometric dash, width 2", Geometric | FlatCap | Dash, 2, {}, "######..######..######.."},
      {"geometric dot, width 3", Geometric | FlatCap | Dot, 3, {}, "###...###...###...###..."},
      // User dashes are logical lengths, whatever the width.
      {"user style, width 2", Geometric | FlatCap | UserStyle, 2, {5, 3}, "#####...#####...#####..."},
      {"user style, odd count", Geometric | FlatCap | UserStyle, 2, {4, 2, 1},
       "####..#....##.####..#..."},
      // One-pixel pens keep the fixed pixel patterns.
      {"cosmetic dot", Dot, 1, {}, "###...###...###...###..."},
      {"cosmetic dash", Dash, 1, {}, "##################......"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Emf e = Canvas();
    e.BkMode(Transparent);
    e.ExtPen(1, c.Style, c.Width, Rgb(0, 0, 0), c.Dashes);
    e.Select(1);
    e.MoveTo(0, 10);
    e.LineTo(60, 10);
    TMetafile m = Load(e.Build());
    EXPECT_EQ(Row(m.Image(), 10, 24), c.Expected);
    if (c.Width > 1) {
      EXPECT_EQ(m.Image().Pixel(1, 10 - c.Width / 2), Black) << "width";
    }
  }
}

TEST(MetafilePens, OpaqueGapsAndWideSolidPens) {
  // A one-pixel dashed line fills its gaps with an opaque background colour.
  Emf e = Canvas();
  e.BkColor(Rgb(255, 0, 0));
  e.ExtPen(1, Dot, 1, Rgb(0, 0, 255));
  e.Select(1);
  e.MoveTo(0, 10);
  e.LineTo(60, 10);
  // The plain pen record draws wide pens solid whatever their style.
  e.Pen(2, Dash, 4, Rgb(0, 0, 0));
  e.Select(2);
  e.MoveTo(0, 30);
  e.LineTo(60, 30);
  TMetafile m = Load(e.Build());
  EXPECT_EQ(m.Image().Pixel(1, 10), Blue);
  EXPECT_EQ(m.Image().Pixel(4, 10), Red);
  EXPECT_EQ(Row(m.Image(), 30, 24), std::string(24, '#'));
}

TEST(MetafilePens, HostileDashesDrawSolidOrNothing) {
  // Millions of dashes along a line, and lengths that overflow: the line
  // comes out solid and loading ends quickly.
  for (std::initializer_list<std::uint32_t> dashes :
       {std::initializer_list<std::uint32_t>{1, 1}, {0, 0}, {0xFFFFFFFF, 1}}) {
    Emf e = Canvas();
    e.Rec(17, {8});  // anisotropic: a huge window on the small picture
    e.Rec(9, {1000000000, 1000000000});
    e.Rec(11, {96, 96});
    e.ExtPen(1, Geometric | UserStyle, 0, Rgb(0, 0, 0), dashes);
    e.Select(1);
    e.MoveTo(0, 100000000);
    e.LineTo(1000000000, 100000000);
    TMetafile m = Load(e.Build());
    EXPECT_EQ(m.Width(), 96);
  }
}

// The share of the samples [0, count) that hold ink, and the longest run
// of samples without.
struct TInk {
  double Coverage = 0;
  int LongestGap = 0;
};
template <class Drawn>
TInk Ink(int count, Drawn drawn) {
  TInk ink;
  int inked = 0, gap = 0;
  for (int i = 0; i < count; ++i) {
    if (drawn(i)) {
      ++inked;
      gap = 0;
    } else {
      ink.LongestGap = std::max(ink.LongestGap, ++gap);
    }
  }
  ink.Coverage = double(inked) / count;
  return ink;
}

TEST(MetafilePens, FineDashesKeepTheirCoverage) {
  // 25 logical units to the pixel: a dash of 8 units is 0.32 pixels. A
  // pattern finer than a pixel is drawn solid when at least half of it is
  // on, and otherwise as single pixels at even steps that keep its share.
  enum TShape { Line, Diagonal, RoundedRectangle, FilledPath };
  struct Case {
    const char* Name;
    std::uint32_t Style;
    int Width;  // logical units
    std::initializer_list<std::uint32_t> Dashes;
    TShape Shape;
    double Coverage;
    int LongestGap;
  };
  constexpr std::uint32_t User = Geometric | UserStyle, FlatUser = User | FlatCap;
  const Case cases[] = {
      {"16-pixel bar, half on", FlatUser, 400, {8, 8}, Line, 1, 0},
      {"16-pixel bar, a third on", FlatUser, 400, {8, 16}, Line, 1.0 / 3, 2},
      {"16-pixel bar, a quarter on", FlatUser, 400, {8, 24}, Line, 0.25, 3},
      {"16-pixel bar, round caps close the gaps", User, 400, {8, 24}, Line, 1, 0},
      // A little under a pixel (0.96) is a pixel that the mapping shortened: dashes.
      {"16-pixel bar, dashes and gaps of 0.96 pixels", FlatUser, 400, {24, 24}, Line, 0.5, 2},
      {"thin pen, half on", User, 10, {8, 8}, Line, 1, 0},
      {"thin pen, a quarter on", User, 10, {4, 12}, Line, 0.25, 3},
      {"thin diagonal, a third on", User, 10, {8, 16}, Diagonal, 1.0 / 3, 2},
      {"rounded rectangle, 2-pixel pen, half on", FlatUser, 50, {12, 12}, RoundedRectangle, 1, 0},
      {"rounded rectangle, 2-pixel pen, a third on", FlatUser, 50, {12, 24}, RoundedRectangle, 1.0 / 3, 2},
      {"filled path, 4-pixel pen, half on", FlatUser, 100, {8, 8}, FilledPath, 1, 0},
      {"filled path, 4-pixel pen, a quarter on", FlatUser, 100, {8, 24}, FilledPath, 0.25, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Emf e = Canvas();
    e.BkMode(Transparent);
    e.Rec(17, {8});  // anisotropic
    e.Rec(9, {2400, 1200});
    e.Rec(11, {96, 48});
    e.ExtPen(1, c.Style, c.Width, Rgb(0, 0, 0), c.Dashes);
    e.Select(1);
    e.Brush(2, 0, Rgb(255, 0, 0));
    e.Select(2);
    switch (c.Shape) {
      case Line:  // along row 24
        e.MoveTo(0, 600);
        e.LineTo(2400, 600);
        break;
      case Diagonal:  // from the top left corner down to (48, 48)
        e.MoveTo(0, 0);
        e.LineTo(1200, 1200);
        break;
      case RoundedRectangle:  // from (4, 4) to (92, 44), corners of radius 8
        e.Rec(44, {100, 100, 2300, 1100, 400, 400});
        break;
      case FilledPath:  // the same box as a path, filled and stroked
        e.Rec(59, {});
        e.MoveTo(100, 100);
        e.LineTo(2300, 100);
        e.LineTo(2300, 1100);
        e.LineTo(100, 1100);
        e.Rec(61, {});
        e.Rec(60, {});
        e.Rec(63, {0, 0, 0, 0});
        break;
    }
    const TMetafile m = Load(e.Build());
    const TBitmap32& image = m.Image();
    TInk ink;
    switch (c.Shape) {
      case Line: ink = Ink(80, [&](int i) { return image.Pixel(8 + i, 24) == Black; }); break;
      case Diagonal:
        // Any ink beside the diagonal in each column.
        ink = Ink(40, [&](int i) {
          const int x = 4 + i;
          return image.Pixel(x, x - 1) == Black || image.Pixel(x, x) == Black || image.Pixel(x, x + 1) == Black;
        });
        break;
      case RoundedRectangle:
      case FilledPath:  // along the straight part of the top edge
        ink = Ink(64, [&](int i) { return image.Pixel(16 + i, 4) == Black; });
        break;
    }
    EXPECT_NEAR(ink.Coverage, c.Coverage, 0.1);
    EXPECT_LE(ink.LongestGap, c.LongestGap);
    if (c.Shape == FilledPath) {
      EXPECT_EQ(image.Pixel(48, 24), Red);
    }
  }
}

TEST(MetafilePens, PlainPenRecordsDashOnlyUpToWidthOne) {
  // The plain pen records keep a dashed or dotted style up to a width of one
  // logical unit; a wider pen is solid, whatever its width on the picture. A
  // width of one that the mapping widens past a pixel draws solid too.
  for (bool enhanced : {true, false}) {
    for (int style = 1; style <= 4; ++style) {
      for (int width : {0, 1, 2}) {
        for (double scale : {1.0, 0.5, 3.0}) {
          if (!enhanced && scale != 1) continue;
          SCOPED_TRACE((enhanced ? "EMF style " : "WMF style ") + std::to_string(style) + ", width " +
                       std::to_string(width) + ", " + std::to_string(scale) + " pixels to the unit");
          Bytes file;
          if (enhanced) {
            Emf e = Canvas();
            e.BkMode(Transparent);
            e.Rec(17, {8});  // anisotropic
            e.Rec(9, {960, 480});
            e.Rec(11, {int(960 * scale), int(480 * scale)});
            e.Pen(1, style, width, Rgb(0, 0, 0));
            e.Select(1);
            e.MoveTo(0, int(12 / scale));
            e.LineTo(int(84 / scale), int(12 / scale));
            file = e.Build();
          } else {
            Wmf w;
            w.WindowExt(96, 48);
            w.BkMode(Transparent);
            w.Pen(style, width, Rgb(0, 0, 0));
            w.Select(0);
            w.MoveTo(0, 12);
            w.LineTo(84, 12);
            file = w.Build();
          }
          const std::string row = Row(Load(file).Image(), 12, 60);
          const bool dashed = width == 0 || (width == 1 && scale <= 1);
          EXPECT_EQ(row.find('.') != std::string::npos, dashed) << row;
          EXPECT_NE(row.find('#'), std::string::npos) << row;
        }
      }
    }
  }
}

TEST(MetafileBrushes, MonochromePatternsTakeTextAndBackgroundColours) {
  // Bits of 0 take the text colour, bits of 1 the background colour, as they
  // are when the brush draws (not when it was made).
  for (bool colourTable : {true, false}) {
    SCOPED_TRACE(colourTable ? "with a colour table" : "without");
    Emf e = Canvas();
    e.MonoBrush(1, 2, {0x80, 0x40}, colourTable);  // a diagonal of ones
    e.Select(1);
    e.TextColor(Rgb(0, 0, 255));
    e.BkColor(Rgb(255, 0, 0));
    e.Rectangle(0, 0, 8, 8);
    TMetafile m = Load(e.Build());
    EXPECT_EQ(m.Image().Pixel(0, 0), Red);
    EXPECT_EQ(m.Image().Pixel(1, 1), Red);
    EXPECT_EQ(m.Image().Pixel(1, 0), Blue);
    EXPECT_EQ(m.Image().Pixel(2, 1), Blue);
    EXPECT_EQ(m.Image().Pixel(2, 2), Red);
  }

  Wmf w;
  w.WindowExt(8, 8);
  w.Pen(NullPen, 0, 0);
  w.Select(0);
  w.MonoPatternBrush(2, {0x40, 0x80});
  w.Select(1);
  w.TextColor(Rgb(0, 0, 0));
  w.BkColor(Rgb(0, 0, 255));
  w.Rectangle(0, 0, 8, 8);
  TMetafile wm = Load(w.Build());
  EXPECT_EQ(wm.Image().Pixel(0, 0), Black);
  EXPECT_EQ(wm.Image().Pixel(1, 0), Blue);
  EXPECT_EQ(wm.Image().Pixel(0, 1), Blue);
  EXPECT_EQ(wm.Image().Pixel(2, 2), Black);
  EXPECT_EQ(wm.Image().Pixel(3, 2), Blue);
}

TEST(MetafileBrushes, EachMonochromePatternDrawsItsOwnBits) {
  // Two patterns, one the other's mirror, in the same colours, taking turns.
  Emf e = Canvas();
  e.MonoBrush(1, 2, {0x80, 0x40});
  e.MonoBrush(2, 2, {0x40, 0x80});
  e.TextColor(Rgb(0, 0, 255));
  e.BkColor(Rgb(255, 0, 0));
  for (int i = 0; i < 3; ++i) {
    e.Select(i % 2 ? 2 : 1);
    e.Rectangle(8 * i, 0, 8 * i + 8, 8);
  }
  TMetafile m = Load(e.Build());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const TColor32 ones = Red, zeros = Blue;
    EXPECT_EQ(m.Image().Pixel(8 * i, 0), i % 2 ? zeros : ones);
    EXPECT_EQ(m.Image().Pixel(8 * i + 1, 0), i % 2 ? ones : zeros);
  }
}

TEST(MetafileFills, GradientRectangles) {
  Emf e = Canvas();
  e.GradientFill(0, {{0, 0, 0x000000}, {51, 10, 0xFF0000}}, {0, 1});   // horizontal
  e.GradientFill(1, {{60, 0, 0x0000FF}, {70, 41, 0x000000}}, {0, 1});  // vertical
  TMetafile m = Load(e.Build());
  // Red climbs from left to right, blue falls from top to bottom.
  EXPECT_LT(RedComponent(m.Image().Pixel(2, 5)), 20u);
  EXPECT_NEAR(int(RedComponent(m.Image().Pixel(25, 5))), 127, 12);
  EXPECT_GT(RedComponent(m.Image().Pixel(50, 5)), 235u);
  EXPECT_EQ(m.Image().Pixel(51, 5), Background);
  EXPECT_EQ(m.Image().Pixel(25, 10), Background);
  EXPECT_GT(BlueComponent(m.Image().Pixel(65, 0)), 235u);
  EXPECT_NEAR(int(BlueComponent(m.Image().Pixel(65, 20))), 127, 12);
  EXPECT_EQ(AlphaComponent(m.Image().Pixel(65, 40)), 255u);
  EXPECT_EQ(m.Image().Pixel(65, 41), Background);
}

TEST(MetafileFills, GradientTriangles) {
  Emf e = Canvas();
  // Two triangles sharing the diagonal of a 40 x 40 square: red, green and
  // blue corners, white opposite.
  e.GradientFill(2, {{0, 0, 0xFF0000}, {40, 0, 0x00FF00}, {0, 40, 0x0000FF}, {40, 40, 0xFFFFFF}},
                 {0, 1, 2, 1, 3, 2});
  e.GradientFill(2, {{0, 0, 0}, {1, 1, 0}}, {0, 1, 5});  // a vertex past the list: ignored
  TMetafile m = Load(e.Build());
  const TColor32 corner = m.Image().Pixel(0, 0);
  EXPECT_GT(RedComponent(corner), 240u);
  EXPECT_LT(GreenComponent(corner), 10u);
  const TColor32 middleTop = m.Image().Pixel(20, 0);
  EXPECT_NEAR(int(RedComponent(middleTop)), 127, 10);
  EXPECT_NEAR(int(GreenComponent(middleTop)), 127, 10);
  EXPECT_LT(BlueComponent(middleTop), 10u);
  const TColor32 far = m.Image().Pixel(39, 39);
  EXPECT_GT(BlueComponent(far) + GreenComponent(far) + RedComponent(far), 700u);
  EXPECT_EQ(m.Image().Pixel(40, 20), Background);
}

TEST(MetafileFills, CountlessTrianglesAreTooComplex) {
  // A hundred thousand triangles over the whole picture run out of the drawing's budget.
  Emf e = Canvas();
  Bytes tail;
  for (std::uint32_t v : {0u, 0u, 0xFF00u, 0u, 96u, 0u, 0xFF00u, 0u, 0u, 48u, 0xFF00u, 0u}) Put32(tail, v);  // red corners
  const int triangles = 100000;
  for (int i = 0; i < triangles; ++i)
    for (std::uint32_t k : {0u, 1u, 2u}) Put32(tail, k);
  e.Rec(118, {0, 0, 0, 0, 3, triangles, 2}, tail);
  try {
    Load(e.Build());
    ADD_FAILURE() << "loaded";
  } catch (const EInvalidGraphic& error) {
    EXPECT_STREQ(error.what(), TMetafileCanvas::TooComplexMessage);
  }
}

TEST(MetafileFills, MalformedGradientRecords) {
  // Counts that claim more than the record holds make the file invalid.
  Emf e = Canvas();
  e.Rec(118, {0, 0, 0, 0, 1000, 1, 2});
  TMetafile picture;
  const Bytes file = e.Build();
  TReadOnlyMemoryStream stream(file.data(), file.size());
  EXPECT_THROW(picture.LoadFromStream(stream), EInvalidGraphic);
}

}  // namespace

namespace {

// The drawn pixels of a grid of 8-pixel cells, sampled at their centres, as rows of '#' and '.'.
std::string Cells(const TBitmap32& image, int columns, int rows) {
  std::string s;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) s += image.Pixel(8 * c + 4, 8 * r + 4) == Background ? '.' : '#';
    s += '\n';
  }
  return s;
}

// A blue rectangle over the whole 96 x 48 canvas after the given clipping.
std::string ClippedFill(void (*clip)(Emf&)) {
  Emf e = Canvas();
  e.Brush(1, 0, Rgb(0, 0, 255));
  e.Select(1);
  clip(e);
  e.Rectangle(0, 0, 96, 48);
  return Cells(Load(e.Build()).Image(), 6, 3);
}

TEST(MetafileClipping, RegionsCombineByMode) {
  // Start from a clip of cells 0-2 in every row; the region covers columns 2-3 of rows 0-1.
  struct Case {
    const char* Name;
    void (*Clip)(Emf&);
    const char* Expected;
  };
  const Case cases[] = {
      {"and", [](Emf& e) { e.Rec(30, {0, 0, 24, 48}); e.ClipRegion(1, {{16, 0, 32, 16}}); },
       "..#...\n..#...\n......\n"},
      {"or", [](Emf& e) { e.Rec(30, {0, 0, 24, 48}); e.ClipRegion(2, {{16, 0, 32, 16}}); },
       "####..\n####..\n###...\n"},
      {"xor", [](Emf& e) { e.Rec(30, {0, 0, 24, 48}); e.ClipRegion(3, {{16, 0, 32, 16}}); },
       "##.#..\n##.#..\n###...\n"},
      {"diff", [](Emf& e) { e.Rec(30, {0, 0, 24, 48}); e.ClipRegion(4, {{16, 0, 32, 16}}); },
       "##....\n##....\n###...\n"},
      {"copy", [](Emf& e) { e.Rec(30, {0, 0, 24, 48}); e.ClipRegion(5, {{16, 0, 32, 16}, {40, 16, 48, 24}}); },
       "..##..\n..##..\n.....#\n"},
      {"copy of nothing: no clip", [](Emf& e) { e.Rec(30, {0, 0, 24, 48}); e.Rec(75, {0, 5}); },
       "######\n######\n######\n"},
      {"or without a clip keeps everything", [](Emf& e) { e.ClipRegion(2, {{0, 0, 8, 8}}); },
       "######\n######\n######\n"},
      {"exclude", [](Emf& e) { e.Rec(29, {8, 8, 40, 16}); }, "######\n#....#\n######\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ClippedFill(c.Clip), c.Expected);
  }
}

TEST(MetafileClipping, PathsStatesAndLaterTransforms) {
  // A triangle path as the clip: the fill keeps its shape.
  EXPECT_EQ(ClippedFill([](Emf& e) {
              e.Rec(59, {});  // begin path
              e.Polygon16({0, 0, 48, 0, 0, 48});
              e.Rec(60, {});  // end path
              e.Rec(67, {5});  // select clip path, copy
            }),
            "#####.\n####..\n###...\n");
  // A saved state brings its clip back; a clip set before a transform stays where it was put.
  EXPECT_EQ(ClippedFill([](Emf& e) {
              e.Rec(30, {0, 0, 16, 48});
              e.Rec(33, {});  // save
              e.Rec(30, {0, 0, 8, 8});
              e.Rec(34, {-1});  // restore
              e.Rec(17, {8});
              e.Rec(9, {1, 1});
              e.Rec(11, {2, 2});  // everything twice as large from here
            }),
            "##....\n##....\n##....\n");
  // Offsetting moves the clip by logical units.
  EXPECT_EQ(ClippedFill([](Emf& e) {
              e.Rec(30, {0, 0, 16, 16});
              e.Rec(26, {32, 16});
            }),
            "......\n......\n....##\n");
}

// A checkerboard clip holds more runs than the painter's own clip can take,
// so the drawings go through it band by band of rows. Inside the clip every
// pixel is the unclipped drawing's, and outside it nothing changes: brushes
// with patterns and ramps, wide pens, a raster operation that reads the
// picture, and shapes across the bands' seam.
TEST(MetafileClipping, CheckerboardClipsKeepEachPixelOfTheDrawing) {
  constexpr int W = 1920, H = 960;
  const auto build = [](bool clipped) {
    Emf e = Canvas();
    e.Frame[2] = 2540 * W / 96;
    e.Frame[3] = 2540 * H / 96;
    if (clipped) {
      const auto region = [&e](int mode, const std::vector<std::array<int, 4>>& rects) {
        Bytes tail;
        for (std::uint32_t v : {32u, 1u, std::uint32_t(rects.size()), std::uint32_t(16 * rects.size()), 0u, 0u, 0u, 0u})
          Put32(tail, v);
        for (const auto& r : rects)
          for (int v : r) Put32(tail, std::uint32_t(v));
        e.Rec(75, {std::int64_t(tail.size()), mode}, tail);
      };
      std::vector<std::array<int, 4>> columns, rows;
      for (int x = 0; x < W; x += 2) columns.push_back({x, 0, x + 1, H});
      for (int y = 0; y < H; y += 2) rows.push_back({0, y, W, y + 1});
      region(5, columns);  // copy
      region(3, rows);     // xor
    }
    e.BkMode(2);  // opaque: hatches fill their gaps
    e.Brush(1, 2, Rgb(0, 0, 255), 3);
    e.Select(1);
    e.Rectangle(100, 300, 900, 800);
    e.Pen(2, 0, 15, Rgb(255, 0, 0));
    e.Select(2);
    e.Ellipse(800, 100, 1800, 900);
    e.GradientFill(0, {{300, 50, 0xFF0000}, {1500, 700, 0x00FF00}}, {0, 1});
    e.Brush(3, 0, Rgb(0, 255, 0));
    e.Select(3);
    e.Rec(20, {7});  // R2_XORPEN
    e.Rectangle(50, 500, 1850, 910);
    e.Rec(15, {3, 4, Rgb(1, 2, 3)});  // SETPIXELV, inside the clip
    e.Rec(15, {3, 3, Rgb(1, 2, 3)});  // outside
    return Load(e.Build()).Image();
  };
  const TBitmap32 plain = build(false), clipped = build(true);
  ASSERT_EQ(clipped.Width(), W);
  ASSERT_EQ(clipped.Height(), H);
  int wrong = 0, drawn = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool inside = (x % 2 == 0) != (y % 2 == 0);
      const TColor32 want = inside ? plain.Pixel(x, y) : Background;
      drawn += want != Background;
      if (clipped.Pixel(x, y) != want && wrong++ == 0)
        ADD_FAILURE() << "first wrong pixel at " << x << ", " << y << ": " << std::hex << clipped.Pixel(x, y)
                      << " for " << want;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(drawn, W * H / 4);
}

TEST(MetafileClipping, WindowsMetafileRegions) {
  Wmf w;
  w.WindowExt(48, 24);
  w.Pen(NullPen, 0, 0);
  w.Select(0);
  w.Brush(0, Rgb(0, 0, 255));
  w.Select(1);
  w.Region({{8, 0, 24, 8}, {0, 16, 8, 24}});
  w.Rec(0x012C, {2});  // select clip region
  w.Rectangle(0, 0, 48, 24);
  w.Rec(0x012C, {7});  // an empty slot: no clip again
  w.Rec(0x0415, {24, 48, 0, 40});  // exclude the right-hand part
  w.Rectangle(0, 8, 48, 16);
  EXPECT_EQ(Cells(Load(w.Build()).Image(), 6, 3), ".##...\n#####.\n#.....\n");
}

}  // namespace

namespace {

// An 8-bit DIB's info: the header and a table of entries (colours, or palette indices).
Bytes Info8(int width, int height, const Bytes& table, int entries, std::uint32_t compression = 0) {
  Bytes b;
  for (std::uint32_t v : {40u, std::uint32_t(width), std::uint32_t(height)}) Put32(b, v);
  Put16(b, 1);
  Put16(b, 8);
  for (std::uint32_t v : {compression, 0u, 0u, 0u, std::uint32_t(entries), 0u}) Put32(b, v);
  b.insert(b.end(), table.begin(), table.end());
  while (b.size() % 4) b.push_back(0);
  return b;
}

// Bottom-up 8-bit rows, each padded to four bytes.
Bytes Rows8(int width, std::initializer_list<std::initializer_list<int>> bottomFirst) {
  Bytes b;
  for (const auto& row : bottomFirst) {
    for (int v : row) b.push_back(std::uint8_t(v));
    for (int pad = width; pad % 4; ++pad) b.push_back(0);
  }
  return b;
}

Bytes Indices(std::initializer_list<int> indices) {
  Bytes b;
  for (int i : indices) Put16(b, unsigned(i));
  return b;
}

// STRETCHDIBITS onto (x, y), stretched to w x h, of the whole picture.
void StretchDib(Emf& e, int x, int y, int w, int h, int width, int height, const Bytes& info, const Bytes& bits,
                int usage) {
  Bytes tail = info;
  tail.insert(tail.end(), bits.begin(), bits.end());
  e.Rec(81, {0, 0, 0, 0, x, y, 0, 0, width, height, 80, std::int64_t(info.size()), 80 + std::int64_t(info.size()),
             std::int64_t(bits.size()), usage, 0x00CC0020, w, h},
        tail);
}

// SETDIBITSTODEVICE of the whole picture, of which the bits hold rows start .. start + scans.
void SetDibBand(Emf& e, int x, int y, int width, int height, const Bytes& info, const Bytes& bits, int start,
                int scans) {
  Bytes tail = info;
  tail.insert(tail.end(), bits.begin(), bits.end());
  e.Rec(80, {0, 0, 0, 0, x, y, 0, 0, width, height, 76, std::int64_t(info.size()), 76 + std::int64_t(info.size()),
             std::int64_t(bits.size()), 0, start, scans},
        tail);
}

constexpr TColor32 Yellow = 0xFFFFFF00, Green = 0xFF00FF00;

TEST(MetafileBitmaps, PaletteIndicesRunLengthAndBands) {
  Emf e = Canvas();
  // Palette indices: the default palette first (13 red, 16 blue), then one of the file's own.
  StretchDib(e, 0, 0, 8, 8, 2, 1, Info8(2, 1, Indices({13, 16}), 2), Rows8(2, {{0, 1}}), 1);
  Bytes entries;
  Put16(entries, 0x300);
  Put16(entries, 2);
  for (std::uint32_t c : {0x0000FF00u, 0x0000FFFFu}) Put32(entries, c);  // green, yellow as red-green-blue-flags
  e.Rec(49, {2}, entries);
  e.Rec(48, {2});
  StretchDib(e, 16, 0, 8, 8, 2, 1, Info8(2, 1, Indices({0, 1}), 2), Rows8(2, {{0, 1}}), 1);
  // Run-length: two rows of 4, bottom row "3 x 0, 1 x 1", top row "4 x 1".
  Bytes table;
  for (std::uint32_t c : {0x00FF0000u, 0x000000FFu}) Put32(table, c);  // red, blue as blue-green-red quads
  const Bytes rle = {3, 0, 1, 1, 0, 0, 4, 1, 0, 1};
  StretchDib(e, 32, 0, 16, 8, 4, 2, Info8(4, 2, table, 2, 1), rle, 0);
  // A picture of four rows sent as two bands of two, top band first.
  const Bytes info = Info8(1, 4, table, 2);
  SetDibBand(e, 56, 0, 1, 4, info, Rows8(1, {{1}, {0}}), 2, 2);  // rows 2 and 3 from the bottom
  SetDibBand(e, 56, 0, 1, 4, info, Rows8(1, {{0}, {1}}), 0, 2);  // rows 0 and 1
  const TBitmap32 image = Load(e.Build()).Image();
  EXPECT_EQ(image.Pixel(2, 2), Red);
  EXPECT_EQ(image.Pixel(6, 6), Blue);
  EXPECT_EQ(image.Pixel(18, 2), Green);
  EXPECT_EQ(image.Pixel(22, 6), Yellow);
  EXPECT_EQ(image.Pixel(33, 2), Blue);  // top row
  EXPECT_EQ(image.Pixel(33, 6), Red);   // bottom row
  EXPECT_EQ(image.Pixel(46, 6), Blue);
  // The bands' rows from the top: 3, 2, 1, 0.
  EXPECT_EQ(image.Pixel(56, 0), Red);
  EXPECT_EQ(image.Pixel(56, 1), Blue);
  EXPECT_EQ(image.Pixel(56, 2), Blue);
  EXPECT_EQ(image.Pixel(56, 3), Red);
  EXPECT_EQ(image.Pixel(56, 4), Background);
}

// A source far larger than the pixels it covers is sampled pixel by pixel
// instead of decoded whole: each covered pixel takes the source under its centre.
TEST(MetafileBitmaps, ShrunkFarEachPixelTakesTheSourceUnderItsCentre) {
  Emf e = Canvas();
  Bytes table;
  for (std::uint32_t c : {0x00FF0000u, 0x000000FFu}) Put32(table, c);  // red, blue
  const int width = 2048, height = 1024;
  Bytes bits;
  for (int row = 0; row < height; ++row)
    for (int x = 0; x < width; ++x) bits.push_back(x < width / 2 ? 0 : 1);  // left red, right blue
  StretchDib(e, 8, 16, 16, 8, width, height, Info8(width, height, table, 2), bits, 0);
  const TBitmap32 image = Load(e.Build()).Image();
  for (int y = 16; y < 24; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(Row(image, y, 26).substr(6), "..################..");
    EXPECT_EQ(image.Pixel(8, y), Red);
    EXPECT_EQ(image.Pixel(15, y), Red);
    EXPECT_EQ(image.Pixel(16, y), Blue);
    EXPECT_EQ(image.Pixel(23, y), Blue);
  }
  EXPECT_EQ(image.Pixel(10, 15), Background);
  EXPECT_EQ(image.Pixel(10, 24), Background);
}

TEST(MetafileBitmaps, WindowsMetafilePaletteIndicesAndBands) {
  Wmf w;
  w.WindowExt(16, 8);
  Bytes dib = Info8(2, 1, Indices({13, 16}), 2);
  const Bytes rows = Rows8(2, {{0, 1}});
  dib.insert(dib.end(), rows.begin(), rows.end());
  w.Rec(0x0F43, {0, 0x00CC, 1, 1, 2, 0, 0, 8, 8, 0, 0}, dib);  // StretchDIB of palette indices onto 8 x 8
  Bytes table;
  for (std::uint32_t c : {0x00FF0000u, 0x000000FFu}) Put32(table, c);
  Bytes band = Info8(1, 4, table, 2);
  const Bytes bits = Rows8(1, {{1}, {0}});
  band.insert(band.end(), bits.begin(), bits.end());
  w.Rec(0x0D33, {0, 2, 2, 0, 0, 4, 1, 0, 10}, band);  // rows 2 and 3 of a 1 x 4 picture at (10, 0)
  const TBitmap32 image = Load(w.Build()).Image();
  EXPECT_EQ(image.Pixel(2, 4), Red);
  EXPECT_EQ(image.Pixel(6, 4), Blue);
  EXPECT_EQ(image.Pixel(10, 0), Red);
  EXPECT_EQ(image.Pixel(10, 1), Blue);
  EXPECT_EQ(image.Pixel(10, 2), Background);
}

}  // namespace

namespace {

// A 1-bit mask DIB, rows top first, each up to 8 bits (bit 7 leftmost); its info and bits apart.
std::pair<Bytes, Bytes> MaskDib(int width, std::initializer_list<unsigned> topFirst) {
  Bytes info;
  for (std::uint32_t v : {40u, std::uint32_t(width), std::uint32_t(-int(topFirst.size()))}) Put32(info, v);
  Put16(info, 1);
  Put16(info, 1);
  for (int i = 0; i < 6; ++i) Put32(info, 0);
  Put32(info, 0);
  Put32(info, 0xFFFFFF);
  Bytes bits;
  for (unsigned row : topFirst) Put32(bits, row & 0xFF);
  return {info, bits};
}

// The fields of a masked transfer after its destination: source (info, bits
// of a 24-bit DIB), then the mask, offsets counted from fixedBytes on.
Bytes TransferTail(std::vector<std::int64_t>& fields, std::int64_t fixedBytes, const Bytes& source,
                   const std::pair<Bytes, Bytes>& mask) {
  for (int i = 0; i < 6; ++i) fields.push_back(0);  // the source's transform: unused
  const std::int64_t info = 40, bits = std::int64_t(source.size()) - 40;
  fields.insert(fields.end(), {0, 0, fixedBytes, info, fixedBytes + info, bits, 0, 0, 0, fixedBytes + info + bits,
                               std::int64_t(mask.first.size()), fixedBytes + info + bits + std::int64_t(mask.first.size()),
                               std::int64_t(mask.second.size())});
  Bytes tail = source;
  tail.insert(tail.end(), mask.first.begin(), mask.first.end());
  tail.insert(tail.end(), mask.second.begin(), mask.second.end());
  return tail;
}

void Record(Emf& e, std::uint32_t type, const std::vector<std::int64_t>& fields, const Bytes& tail) {
  Put32(e.Records, type);
  Put32(e.Records, std::uint32_t(8 + 4 * fields.size() + tail.size()));
  for (std::int64_t f : fields) Put32(e.Records, std::uint32_t(f));
  e.Records.insert(e.Records.end(), tail.begin(), tail.end());
}

TEST(MetafileBitmaps, MaskedAndParallelogramTransfers) {
  Emf e = Canvas();
  const Bytes source = Dib24(2, 2, {0xFF0000, 0x0000FF, 0x0000FF, 0xFF0000});
  // MaskBlt, 2 x 2 onto (0, 0): the mask keeps the diagonal.
  std::vector<std::int64_t> mask = {0, 0, 0, 0, 0, 0, 2, 2, 0xAACC0020, 0, 0};
  const Bytes maskTail = TransferTail(mask, 128, source, MaskDib(2, {0x80, 0x40}));
  Record(e, 98, mask, maskTail);
  // PlgBlt onto a parallelogram mirrored left to right, 16 x 8 at (20, 0), no mask.
  std::vector<std::int64_t> plg = {0, 0, 0, 0, 36, 0, 20, 0, 36, 8, 0, 0, 2, 2};
  const Bytes plgTail = TransferTail(plg, 140, source, {});  // an empty mask: none
  Record(e, 79, plg, plgTail);
  const TBitmap32 image = Load(e.Build()).Image();
  EXPECT_EQ(image.Pixel(0, 0), Red);
  EXPECT_EQ(image.Pixel(1, 1), Red);
  EXPECT_EQ(image.Pixel(1, 0), Background);
  EXPECT_EQ(image.Pixel(0, 1), Background);
  EXPECT_EQ(image.Pixel(34, 2), Red);   // the top left pixel, now at the right
  EXPECT_EQ(image.Pixel(22, 2), Blue);
  EXPECT_EQ(image.Pixel(22, 6), Red);
  EXPECT_EQ(image.Pixel(37, 2), Background);
}

}  // namespace
