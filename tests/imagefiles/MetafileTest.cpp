#include <gtest/gtest.h>

#include <QtGlobal>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "MetafileFixtures.h"
#include "imagefiles/metafile/Metafile.h"
#include "imagefiles/PictureFormats.h"
#include "platform/Exceptions.h"

using namespace metafixtures;

namespace {

constexpr TColor32 Blue = 0xFF0000FF, Green = 0xFF00FF00, Black = 0xFF000000;
constexpr TColor32 Background = 0x00FFFFFF;  // untouched: white, see-through
constexpr int NullPen = 5, NullBrush = 1;

void ExpectInvalid(const Bytes& file) {
  TMetafile picture;
  TReadOnlyMemoryStream stream(file.data(), file.size());
  try {
    picture.LoadFromStream(stream);
    ADD_FAILURE() << "loaded";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Metafile is not valid");
  }
  EXPECT_TRUE(picture.Empty());
}

// A 20 x 10 picture of logical units, with a null pen and a blue brush selected.
Wmf Plain() {
  Wmf w;
  w.WindowOrg(0, 0);
  w.WindowExt(20, 10);
  w.Pen(NullPen, 0, 0);
  w.Select(0);
  w.Brush(0, Rgb(0, 0, 255));
  w.Select(1);
  return w;
}

TEST(WindowsMetafile, SizeFromWindowExtentWithoutPlaceableHeader) {
  Wmf w = Plain();
  w.Rectangle(2, 2, 6, 6);
  TMetafile m = Load(w.Build());
  EXPECT_FALSE(m.Enhanced());
  ASSERT_EQ(m.Width(), 20);
  ASSERT_EQ(m.Height(), 10);
  // The filled area ends before the right and bottom edges.
  EXPECT_EQ(m.Image().Pixel(2, 2), Blue);
  EXPECT_EQ(m.Image().Pixel(5, 5), Blue);
  EXPECT_EQ(m.Image().Pixel(6, 5), Background);
  EXPECT_EQ(m.Image().Pixel(5, 6), Background);
  EXPECT_EQ(m.Image().Pixel(1, 1), Background);
}

TEST(WindowsMetafile, PlaceableBoxAtItsUnitsPerInch) {
  // 1440 units per inch: a box of 1440 x 720 units is 96 x 48 pixels; the
  // records' window maps their own units onto it.
  Wmf w;
  w.WindowOrg(100, 50);
  w.WindowExt(200, 100);
  w.Pen(NullPen, 0, 0);
  w.Select(0);
  w.Brush(0, Rgb(0, 255, 0));
  w.Select(1);
  w.Rectangle(100, 50, 200, 150);  // the left half
  TMetafile m = Load(w.Build(true, 0, 0, 1440, 720, 1440));
  ASSERT_EQ(m.Width(), 96);
  ASSERT_EQ(m.Height(), 48);
  EXPECT_EQ(m.Image().Pixel(0, 0), Green);
  EXPECT_EQ(m.Image().Pixel(47, 47), Green);
  EXPECT_EQ(m.Image().Pixel(48, 0), Background);
}

TEST(WindowsMetafile, PlaceableBoxIsTheDefaultWindow) {
  Wmf w;
  w.Pen(NullPen, 0, 0);
  w.Select(0);
  w.Brush(0, Rgb(0, 0, 255));
  w.Select(1);
  w.Rectangle(-10, -10, 0, 0);  // the top left quarter of a box from -10 to 10
  TMetafile m = Load(w.Build(true, -10, -10, 10, 10, 96));
  ASSERT_EQ(m.Width(), 20);
  EXPECT_EQ(m.Image().Pixel(9, 9), Blue);
  EXPECT_EQ(m.Image().Pixel(10, 10), Background);
}

TEST(WindowsMetafile, MappingModes) {
  struct Case {
    const char* Name;
    void (*Setup)(Wmf&);
    int X, Y;  // a pixel that the rectangle (0,0)-(4,4) must cover
  };
  const Case cases[] = {
      {"window origin moves the picture", [](Wmf& w) { w.WindowOrg(-10, -4); }, 12, 6},
      {"viewport origin moves the picture", [](Wmf& w) { w.ViewportOrg(8, 2); }, 10, 4},
      {"anisotropic extents scale each axis",
       [](Wmf& w) { w.MapMode(8); w.WindowExt(10, 10); w.ViewportExt(40, 20); }, 15, 7},
      {"a negative extent flips the axis",
       [](Wmf& w) { w.MapMode(8); w.WindowExt(20, -10); w.ViewportExt(20, 10); w.ViewportOrg(0, 10); }, 2, 8},
      {"isotropic keeps the smaller scale",
       [](Wmf& w) { w.MapMode(7); w.WindowExt(10, 10); w.ViewportExt(40, 20); }, 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Wmf w = Plain();
    c.Setup(w);
    w.Rectangle(0, 0, 4, 4);
    TMetafile m = Load(w.Build());
    ASSERT_EQ(m.Width(), 20);
    EXPECT_EQ(m.Image().Pixel(c.X, c.Y), Blue);
  }
  // Isotropic: the 40 x 20 viewport gives 2 pixels a unit both ways, so x 9 stays empty.
  Wmf w = Plain();
  w.MapMode(7);
  w.WindowExt(10, 10);
  w.ViewportExt(40, 20);
  w.Rectangle(0, 0, 4, 4);
  EXPECT_EQ(Load(w.Build()).Image().Pixel(9, 3), Background);
}

TEST(WindowsMetafile, SavedStatesAndObjectTable) {
  Wmf w = Plain();
  w.Brush(0, Rgb(0, 255, 0));  // slot 2
  w.Save();
  w.Select(2);
  w.WindowOrg(-10, 0);
  w.Restore(-1);  // back to the blue brush and the first window
  w.Rectangle(0, 0, 2, 2);
  w.Delete(1);
  w.Brush(0, Rgb(0, 0, 0));  // takes the freed slot 1
  w.Select(1);
  w.Rectangle(4, 0, 6, 2);
  w.Select(7);    // empty slot: nothing changes
  w.Select(900);  // past the table: ignored
  w.Rectangle(8, 0, 10, 2);
  TMetafile m = Load(w.Build());
  EXPECT_EQ(m.Image().Pixel(0, 0), Blue);
  EXPECT_EQ(m.Image().Pixel(10, 0), Background);
  EXPECT_EQ(m.Image().Pixel(4, 0), Black);
  EXPECT_EQ(m.Image().Pixel(8, 0), Black);
}

TEST(WindowsMetafile, FontsTakeTableSlots) {
  Wmf w;
  w.WindowExt(10, 10);
  w.Font();                   // slot 0
  w.Pen(NullPen, 0, 0);       // slot 1
  w.Brush(0, Rgb(0, 0, 255));  // slot 2
  w.Select(1);
  w.Select(2);
  w.Select(0);  // a font: pen and brush stay
  w.Rectangle(0, 0, 10, 10);
  EXPECT_EQ(Load(w.Build()).Image().Pixel(9, 9), Blue);
}

TEST(WindowsMetafile, PensAndLines) {
  Wmf w;
  w.WindowExt(20, 10);
  w.Pen(0, 0, Rgb(0, 0, 255));
  w.Select(0);
  w.Brush(NullBrush, 0);
  w.Select(1);
  w.MoveTo(1, 1);
  w.LineTo(10, 1);
  w.Polyline({1, 8, 18, 8});
  w.Rectangle(2, 3, 8, 7);  // outline only: null brush
  w.Pen(0, 5, Rgb(0, 255, 0));  // five units wide
  w.Select(2);
  w.MoveTo(15, 0);
  w.LineTo(15, 5);
  TMetafile m = Load(w.Build());
  EXPECT_EQ(m.Image().Pixel(5, 1), Blue);
  EXPECT_EQ(m.Image().Pixel(5, 2), Background);
  EXPECT_EQ(m.Image().Pixel(17, 8), Blue);
  EXPECT_EQ(m.Image().Pixel(13, 3), Green);
  EXPECT_EQ(m.Image().Pixel(17, 3), Green);
  EXPECT_EQ(m.Image().Pixel(10, 3), Background);
  EXPECT_EQ(m.Image().Pixel(5, 5), Background);  // inside the outline
  EXPECT_EQ(m.Image().Pixel(2, 5), Blue);
}

TEST(WindowsMetafile, ShapesAndFillModes) {
  // Two squares, the inner one inside the outer, both drawn the same way round:
  // alternate leaves a hole, winding fills it.
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    Wmf w = Plain();
    w.FillMode(mode);
    Bytes tail;
    for (int v : {4, 4}) Put16(tail, unsigned(v));
    for (int v : {0, 0, 10, 0, 10, 10, 0, 10, 3, 3, 7, 3, 7, 7, 3, 7}) Put16(tail, unsigned(v));
    w.Rec(0x0538, {2}, tail);
    TMetafile m = Load(w.Build());
    EXPECT_EQ(m.Image().Pixel(1, 1), Blue);
    EXPECT_EQ(m.Image().Pixel(5, 5), mode == 1 ? Background : Blue);
  }
  Wmf w = Plain();
  w.Ellipse(0, 0, 10, 10);
  w.RoundRect(10, 0, 20, 10, 8, 8);
  w.Polygon({30, 0, 40, 0, 40, 10});  // right of the picture: nothing to see, nothing to break
  TMetafile m = Load(w.Build());
  EXPECT_EQ(m.Image().Pixel(5, 5), Blue);
  EXPECT_EQ(m.Image().Pixel(0, 0), Background);
  EXPECT_EQ(m.Image().Pixel(15, 5), Blue);
  EXPECT_EQ(m.Image().Pixel(10, 0), Background);
  EXPECT_EQ(m.Image().Pixel(12, 1), Blue);
}

TEST(WindowsMetafile, BitmapRecords) {
  // A 2 x 2 DIB stretched over 4 x 4 units by each record family.
  const Bytes dib = Dib24(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0x000000});
  auto check = [](const TMetafile& m) {
    EXPECT_EQ(m.Image().Pixel(1, 1), 0xFFFF0000u);
    EXPECT_EQ(m.Image().Pixel(3, 0), 0xFF00FF00u);
    EXPECT_EQ(m.Image().Pixel(0, 3), 0xFF0000FFu);
    EXPECT_EQ(m.Image().Pixel(3, 3), 0xFF000000u);
    EXPECT_EQ(m.Image().Pixel(4, 4), Background);
  };
  const int srccopyLo = 0x0020, srccopyHi = 0x00CC;
  {
    SCOPED_TRACE("StretchDIBits");
    Wmf w;
    w.WindowExt(8, 8);
    w.Rec(0x0F43, {srccopyLo, srccopyHi, 0, 2, 2, 0, 0, 4, 4, 0, 0}, dib);
    check(Load(w.Build()));
  }
  {
    SCOPED_TRACE("DIB stretch blit");
    Wmf w;
    w.WindowExt(8, 8);
    w.Rec(0x0B41, {srccopyLo, srccopyHi, 2, 2, 0, 0, 4, 4, 0, 0}, dib);
    check(Load(w.Build()));
  }
  {
    SCOPED_TRACE("DIB blit, then a pattern blit with the brush");
    Wmf w;
    w.WindowExt(8, 8);
    w.ViewportExt(8, 8);  // anisotropic from the start: 2 pixels a unit
    w.WindowExt(4, 4);
    w.Rec(0x0940, {srccopyLo, srccopyHi, 0, 0, 2, 2, 0, 0}, dib);
    w.Brush(0, Rgb(0, 255, 0));
    w.Select(0);
    w.Rec(0x061D, {0x0021, 0x00F0, 1, 1, 3, 3});  // PATCOPY, 1 x 1 unit at (3, 3)
    TMetafile m = Load(w.Build());
    check(m);
    EXPECT_EQ(m.Image().Pixel(7, 7), Green);
  }
  {
    SCOPED_TRACE("SetDIBitsToDevice");
    Wmf w;
    w.WindowExt(8, 8);
    w.Rec(0x0D33, {0, 2, 0, 0, 0, 2, 2, 1, 1}, dib);
    TMetafile m = Load(w.Build());
    EXPECT_EQ(m.Image().Pixel(1, 1), 0xFFFF0000u);
    EXPECT_EQ(m.Image().Pixel(2, 2), 0xFF000000u);
    EXPECT_EQ(m.Image().Pixel(0, 0), Background);
  }
}

TEST(WindowsMetafile, TwoBackgroundAlpha) {
  // Drawing with XOR gives different colours over white and over red: those
  // pixels count as see-through but keep the colour drawn over white.
  Wmf w = Plain();
  w.Rectangle(0, 0, 5, 5);
  w.Rop2(7);  // R2_XORPEN
  w.Rectangle(10, 0, 15, 5);
  w.Rop2(11);  // R2_NOP
  w.Rectangle(15, 0, 20, 5);
  TMetafile m = Load(w.Build());
  EXPECT_EQ(m.Image().Pixel(2, 2), Blue);
  EXPECT_EQ(m.Image().Pixel(12, 2), 0x00FFFF00u);  // white XOR blue, alpha 0
  EXPECT_EQ(m.Image().Pixel(17, 2), Background);
  EXPECT_EQ(m.Image().Pixel(7, 7), Background);
}

TEST(WindowsMetafile, SkipsRecordsItDoesNotDraw) {
  Wmf w = Plain();
  w.Rec(0x0521, {3, 'a' | 'b' << 8, 'c', 1, 1});  // TextOut
  w.Rec(0x0626, {15, 0});                        // an escape
  w.Rec(0x7777, {1, 2, 3});                      // unknown
  w.Rectangle(0, 0, 20, 10);
  EXPECT_EQ(Load(w.Build()).Image().Pixel(10, 5), Blue);
}

TEST(WindowsMetafile, MalformedFiles) {
  const Bytes good = [] {
    Wmf w = Plain();
    w.Rectangle(0, 0, 4, 4);
    return w.Build();
  }();
  auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + std::ptrdiff_t(n)); };
  auto patched = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + std::ptrdiff_t(at));
    return b;
  };
  const std::size_t firstRecord = 18;
  struct Case {
    const char* Name;
    Bytes File;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"cut inside the header", cut(10)},
      {"cut inside a record", cut(good.size() - 9)},
      {"wrong header size", patched(2, {8})},
      {"wrong type", patched(0, {3})},
      {"record size 0", patched(firstRecord, {0, 0, 0, 0})},
      {"record size past the end", patched(firstRecord, {0xFF, 0xFF, 0xFF, 0x7F})},
      {"no window extent", [] { Wmf w; w.Rectangle(0, 0, 1, 1); return w.Build(); }()},
      {"zero window extent", [] { Wmf w; w.WindowExt(0, 5); return w.Build(); }()},
      {"placeable box of no width", Plain().Build(true, 5, 0, 5, 10, 1440)},
      {"placeable header with 0 units per inch", Plain().Build(true, 0, 0, 10, 10, 0)},
      {"polygon with more points than its record", [] {
         Wmf w = Plain();
         w.Rec(0x0324, {30000, 1, 1});
         return w.Build();
       }()},
      {"poly-polygon counts past the record", [] {
         Wmf w = Plain();
         w.Rec(0x0538, {2, 4, 60000, 0, 0, 1, 1});
         return w.Build();
       }()},
      {"rectangle with missing parameters", [] {
         Wmf w = Plain();
         w.Rec(0x041B, {1});
         return w.Build();
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ExpectInvalid(c.File);
  }
}

TEST(WindowsMetafile, HostileValuesRenderSafely) {
  Wmf w = Plain();
  w.Objects = 2;
  w.Brush(0, Rgb(0, 255, 0));   // no free slot: dropped
  w.Select(2);
  w.Delete(40000);
  w.Restore(-30000);            // more than was saved
  w.Restore(5);
  w.MapMode(8);
  w.Rec(0x0410, {0, 1, 0, 1});  // scaling by 1/0
  w.WindowExt(1, 1);
  w.ViewportExt(32767, 32767);  // one unit is far beyond the picture
  w.Rectangle(-32768, -32768, 32767, 32767);
  w.Rec(0x0940, {0x0020, 0x00CC, 0, 0, 2, 2, 0, 0}, Dib24(2, 2, {0, 0, 0, 0}));  // with a 2 x 2 DIB...
  w.Rec(0x0F43, {0x0020, 0x00CC, 0, 2, 2, 0, 0, 4, 4, 0, 0}, Bytes(40, 0));      // ...and a broken one
  TMetafile m = Load(w.Build());
  EXPECT_EQ(m.Width(), 20);
}

TEST(WindowsMetafile, HugePlaceableBoxFailsBeforeAllocating) {
  Wmf w = Plain();
  EXPECT_THROW(Load(w.Build(true, -32768, -32768, 32767, 32767, 1)), EOutOfMemory);
}

// ---- Enhanced metafiles ----------------------------------------------------

Emf PlainEmf() {
  Emf e;
  e.Frame[0] = 0;
  e.Frame[1] = 0;
  e.Frame[2] = 2540;  // one inch by half an inch: 96 x 48 pixels
  e.Frame[3] = 1270;
  e.Device[1] = 1920;
  e.Millimeters[1] = 508;
  e.Select(0x80000008);  // null pen
  e.Brush(1, 0, Rgb(0, 0, 255));
  e.Select(1);
  return e;
}

TEST(EnhancedMetafile, FrameAtNinetySixPixelsPerInch) {
  Emf e = PlainEmf();
  e.Rectangle(0, 0, 48, 48);
  TMetafile m = Load(e.Build());
  EXPECT_TRUE(m.Enhanced());
  ASSERT_EQ(m.Width(), 96);
  ASSERT_EQ(m.Height(), 48);
  EXPECT_EQ(m.Image().Pixel(47, 47), Blue);
  EXPECT_EQ(m.Image().Pixel(48, 0), Background);
}

TEST(EnhancedMetafile, FrameScalesTheReferenceDevice) {
  // A reference device of 192 pixels per inch: its pixels are half size here,
  // and a frame starting at 1 cm moves the picture.
  Emf e = PlainEmf();
  e.Device[0] = e.Device[1] = 3840;
  e.Frame[0] = 1000;
  e.Frame[2] = 3540;
  e.Rectangle(76, 0, 100, 20);  // 76 device pixels is 1 cm
  TMetafile m = Load(e.Build());
  ASSERT_EQ(m.Width(), 96);
  EXPECT_EQ(m.Image().Pixel(0, 0), Blue);
  EXPECT_EQ(m.Image().Pixel(11, 9), Blue);
  EXPECT_EQ(m.Image().Pixel(13, 0), Background);
  EXPECT_EQ(m.Image().Pixel(0, 11), Background);
}

TEST(EnhancedMetafile, BoundsWithoutAFrame) {
  Emf e = PlainEmf();
  e.Frame[2] = -1;
  e.Bounds[0] = 10;
  e.Bounds[1] = 20;
  e.Bounds[2] = 29;  // inclusive: 20 x 10 pixels
  e.Bounds[3] = 29;
  e.Rectangle(10, 20, 15, 25);
  TMetafile m = Load(e.Build());
  ASSERT_EQ(m.Width(), 20);
  ASSERT_EQ(m.Height(), 10);
  EXPECT_EQ(m.Image().Pixel(0, 0), Blue);
  EXPECT_EQ(m.Image().Pixel(4, 4), Blue);
  EXPECT_EQ(m.Image().Pixel(5, 5), Background);
}

TEST(EnhancedMetafile, TransformsStatesAndStockObjects) {
  Emf e = PlainEmf();
  e.Rec(33, {});  // save
  e.Rec(17, {8});  // anisotropic
  e.Rec(9, {10, 10});
  e.Rec(11, {20, 20});
  e.Select(0x80000004);  // black brush
  e.Rectangle(0, 0, 2, 2);  // 4 x 4 pixels
  e.Rec(34, {-1});  // restore: text mapping and the blue brush
  // World transform: move by (50, 10).
  const float xform[6] = {1, 0, 0, 1, 50, 10};
  Bytes t;
  for (float f : xform) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    Put32(t, v);
  }
  Put32(t, 4);  // MWT_SET
  e.Rec(36, {}, t);
  e.Rectangle(0, 0, 4, 4);
  TMetafile m = Load(e.Build());
  EXPECT_EQ(m.Image().Pixel(3, 3), Black);
  EXPECT_EQ(m.Image().Pixel(4, 4), Background);
  EXPECT_EQ(m.Image().Pixel(52, 12), Blue);
  EXPECT_EQ(m.Image().Pixel(49, 12), Background);
}

TEST(EnhancedMetafile, PolygonsPathsAndBitmaps) {
  Emf e = PlainEmf();
  e.Polygon16({0, 0, 10, 0, 10, 10, 0, 10});
  // A path: a triangle filled through the path bracket.
  e.Rec(59, {});
  e.Rec(27, {20, 0});
  e.Rec(54, {30, 0});
  e.Rec(54, {20, 10});
  e.Rec(61, {});
  e.Rec(60, {});
  e.Rec(62, {0, 0, 0, 0});
  // StretchDIBits of a 2 x 2 DIB over 4 x 4 pixels at (40, 0).
  const Bytes dib = Dib24(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0x000000}, true);
  Bytes tail;
  tail.insert(tail.end(), dib.begin(), dib.end());
  e.Rec(81, {0, 0, 0, 0, 40, 0, 0, 0, 2, 2, 80, 40, 80 + 40, std::int64_t(dib.size() - 40), 0, 0x00CC0020, 4, 4},
        tail);
  // BitBlt of the same DIB at (50, 0), one to one.
  e.Rec(76, {0, 0, 0, 0, 50, 0, 2, 2, 0x00CC0020, 0, 0, 0x3F800000, 0, 0, 0x3F800000, 0, 0, 0, 0, 100, 40,
             140, std::int64_t(dib.size() - 40)},
        tail);
  TMetafile m = Load(e.Build());
  EXPECT_EQ(m.Image().Pixel(5, 5), Blue);
  EXPECT_EQ(m.Image().Pixel(22, 2), Blue);
  EXPECT_EQ(m.Image().Pixel(28, 8), Background);
  EXPECT_EQ(m.Image().Pixel(41, 1), 0xFFFF0000u);
  EXPECT_EQ(m.Image().Pixel(43, 3), 0xFF000000u);
  EXPECT_EQ(m.Image().Pixel(50, 0), 0xFFFF0000u);
  EXPECT_EQ(m.Image().Pixel(51, 1), 0xFF000000u);
  EXPECT_EQ(m.Image().Pixel(52, 0), Background);
}

TEST(EnhancedMetafile, MalformedFiles) {
  const Bytes good = [] {
    Emf e = PlainEmf();
    e.Rectangle(0, 0, 4, 4);
    return e.Build();
  }();
  auto patched = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + std::ptrdiff_t(at));
    return b;
  };
  const std::size_t firstRecord = 88;
  struct Case {
    const char* Name;
    Bytes File;
  };
  const std::vector<Case> cases = {
      {"header record too short", patched(4, {40})},
      {"header record past the end", patched(4, {0xFF, 0xFF, 0, 0})},
      {"record size 0", patched(firstRecord + 4, {0, 0, 0, 0})},
      {"record size past the end", patched(firstRecord + 4, {0xF0, 0xFF, 0xFF, 0xFF})},
      {"neither frame nor bounds", [] {
         Emf e;
         return e.Build();
       }()},
      {"polygon count past the record", [] {
         Emf e = PlainEmf();
         e.Rec(86, {0, 0, 0, 0, 0x40000000});
         return e.Build();
       }()},
      {"poly-polygon counts past the total", [] {
         Emf e = PlainEmf();
         e.Rec(91, {0, 0, 0, 0, 1, 1, 5, 0, 0});
         return e.Build();
       }()},
      {"bitmap offsets past the record", [] {
         Emf e = PlainEmf();
         e.Rec(81, {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0x7FFFFFF0, 40, 80, 16, 0, 0x00CC0020, 4, 4});
         return e.Build();
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ExpectInvalid(c.File);
  }
  // A huge frame is refused as too large before anything is allocated.
  Emf e = PlainEmf();
  e.Frame[2] = 0x7FFFFFFF;
  EXPECT_THROW(Load(e.Build()), EOutOfMemory);
}

TEST(EnhancedMetafile, HostileValuesRenderSafely) {
  Emf e = PlainEmf();
  e.Handles = 3;
  e.Brush(0, 0, Rgb(1, 2, 3));      // index 0 is the picture's own: ignored
  e.Brush(50000, 0, Rgb(1, 2, 3));  // past the table
  e.Select(2);                       // empty
  e.Select(0x80000000 | 77);         // no such stock object
  e.Rec(40, {0xFFFFFFFF});
  e.Rec(34, {5});
  e.Rec(9, {0, 0});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Bytes t;
  for (float f : {nan, 0.f, 0.f, 1e38f, 0.f, 0.f}) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    Put32(t, v);
  }
  e.Rec(35, {}, t);
  e.Rec(36, {}, [&] { Bytes u = t; Put32(u, 2); return u; }());
  e.Rec(17, {8});
  e.Rec(11, {0x7FFFFFFF, 0x7FFFFFFF});
  e.Rectangle(-0x7FFFFFFF, -0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF);
  e.Ellipse(0, 0, 0x7FFFFFFF, 5);
  e.Rec(62, {0, 0, 0, 0});  // fill a path that was never begun
  TMetafile m = Load(e.Build());
  EXPECT_EQ(m.Width(), 96);
}

TEST(Metafile, LoadsThroughTheRegistry) {
  const std::string dir = QUORVEL_BUILD_DIR;
  Wmf w = Plain();
  w.Rectangle(0, 0, 20, 10);
  Emf e = PlainEmf();
  e.Rectangle(0, 0, 96, 48);
  for (const auto& [name, bytes] : {std::pair{dir + "/metafile-test.WMF", w.Build()},
                                    std::pair{dir + "/metafile-test.emf", e.Build()}}) {
    SCOPED_TRACE(name);
    {
      TFileStream f(name, TFileStream::fmCreate);
      f.WriteBuffer(bytes.data(), bytes.size());
    }
    TBitmap32 raster;
    LoadMapFromFile(raster, name);
    EXPECT_FALSE(raster.Empty());
    EXPECT_EQ(raster.Pixel(raster.Width() - 1, raster.Height() - 1), Blue);
    std::remove(name.c_str());
  }
}

}  // namespace

TEST(EnhancedMetafile, PensWiderThanQtAllows) {
  // A vertical edge at x = -20000: only a pen over 40000 pixels wide reaches
  // into the picture, and Qt's pens stop short of 32768.
  static int messages = 0;
  QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) { ++messages; });
  const struct {
    int width;
    int lastGreen;  // -1: the stroke stays outside
  } cases[] = {{32000, -1}, {33000, -1}, {40100, 49}, {40200, 95}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    Emf e = PlainEmf();
    e.Select(0x80000005);  // null brush
    e.Pen(2, 0x2200, c.width, Rgb(0, 255, 0));  // flat caps, mitred joins
    e.Select(2);
    e.Rectangle(-30000, -30000, -20000, 30000);
    TMetafile m = Load(e.Build());
    for (int x : {0, 49, 50, 95}) EXPECT_EQ(m.Image().Pixel(x, 20), x <= c.lastGreen ? Green : Background) << x;
  }
  qInstallMessageHandler(previous);
  EXPECT_EQ(messages, 0);
}
