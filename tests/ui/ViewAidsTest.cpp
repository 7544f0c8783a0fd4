// What the views offer beyond the raster: wheel zoom, the pixel readout, the
// lit preview and dropped files.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDropEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "imagefiles/SaveMap.h"
#include "normalmath/VectorGeometry.h"
#include "ui/Unit1.h"
#include "ui/ViewAids.h"
#include "SameRaster.h"
#include "WindowTestSupport.h"

namespace {

// ---- Zoom ------------------------------------------------------------------

class ViewAidsTest : public WindowTest {
protected:
  // Shows the window and runs pending events before any test reads a view's drawn rectangle or
  // grabs its pixels.
  void SetUp() override {
    WindowTest::SetUp();
    form->show();
    QCoreApplication::processEvents();
  }

  // The two map views and the result view, in that order; the tests check each of them against the
  // one that took the event.
  std::vector<TImage32*> Views() const { return {form->map1, form->map2, form->combined}; }

  // The raster point under a view position, from the view's own state.
  static QPointF RasterPointUnder(TImage32* view, QPointF at) {
    // Works the mapping out from the view's own state and not through the view's mapping methods,
    // so a zoom that moved the picture by the wrong amount shows up as a mismatch.
    const QRect drawn = view->DrawnRect();
    // In smScale the stored scale counts; in any other mode the scale comes from the drawn width
    // over the raster width, e.g. a 512-wide rectangle over a 256-wide raster gives 2.
    const double scale = view->ScaleMode() == smScale ? view->Scale() : double(drawn.width()) / view->Bitmap().Width();
    // With baCustom the picture's corner is the stored offsets; in other alignments it is the
    // drawn rectangle's top-left.
    const QPointF origin = view->BitmapAlign() == baCustom ? QPointF(view->OffsetHorz(), view->OffsetVert())
                                                           : QPointF(drawn.topLeft());
    // For example, offsets (-37, 21) at scale 1 put view point (50.5, 70.5) over raster point
    // (87.5, 49.5).
    return (at - origin) / scale;
  }
};

// Each case feeds its deltas one by one through ZoomedScale and compares the end scale. A delta of
// 120 multiplies by 2^0.25, and a delta scales in proportion, so twelve deltas of 10 multiply to
// the same 2^(120/480). The scale stops at 32 at the top. At the bottom it stops at 1/64 or at the
// fit scale, whichever is smaller: with fit 0.005 the floor is 0.005, not 1/64.
TEST(ZoomArithmetic, NotchesLimitsAndTrackpadSteps) {
  const double fit = 0.5;
  struct Case {
    const char* name;
    float scale;
    std::vector<int> deltas;
    double fitScale;
    float expected;
  };
  // The last case goes in one notch and out one notch from 0.91015625 and must land back on it.
  // This shows that steps are taken relative to the current scale and are not snapped to the grid
  // of powers of 2^0.25.
  const Case cases[] = {
      {"one notch in", 1, {120}, fit, std::exp2(0.25f)},
      {"four notches double exactly", 1, {120, 120, 120, 120}, fit, 2},
      {"eight notches out from 4", 4, std::vector<int>(8, -120), fit, 1},
      {"a trackpad's small steps add up to a notch", 1, std::vector<int>(12, 10), fit, std::exp2(0.25f)},
      {"no further than 32", 16, std::vector<int>(40, 120), fit, 32},
      {"out to 1/64 when the fit is larger", 1, std::vector<int>(60, -120), fit, 1.0f / 64},
      {"out to the fit when it is smaller", 1, std::vector<int>(60, -120), 0.005, 0.005f},
      {"from an odd fit scale by whole notches", 0.91015625f, {120, -120}, 0.91015625, 0.91015625f},
  };
  for (const Case& c : cases) {
    float scale = c.scale;
    for (int delta : c.deltas) scale = ZoomedScale(scale, delta, c.fitScale);
    EXPECT_FLOAT_EQ(scale, c.expected) << c.name;
  }
  // A single delta of 480 counts as four notches at once, and from 1 it must come out exactly 2,
  // not merely close to it.
  EXPECT_EQ(ZoomedScale(1, 480, 1), 2.0f);
  EXPECT_EQ(ZoomedScale(32, 120, 1), 32.0f);
}

// The steps run in sequence on one window, so each step starts from the zoom and offsets the step
// before it left. For each step, the raster point under the pointer must not move, and afterwards
// all three views must share the same mode, alignment, scale and offsets.
TEST_F(ViewAidsTest, WheelZoomKeepsThePointAndMovesAllViewsTogether) {
  form->merge->trigger();  // the 256 x 256 samples in all three views
  ASSERT_TRUE(services.Errors.isEmpty());
  struct Step {
    const char* name;
    std::function<void()> setUp;
    TImage32* TForm1::*view;
    int delta;
    QPoint at;
  };
  const Step steps[] = {
      {"from the opening state in map one", [] {}, &TForm1::map1, 120, {100, 60}},
      {"further in, in map two", [] {}, &TForm1::map2, 240, {10, 200}},
      {"from fit in the result", [&] { form->FitactionExecute(); }, &TForm1::combined, 120, {300, 400}},
      {"out from 1:1 with offsets", [&] {
         // The press and move drag the picture by (-37, 21) at 1:1, so the next zoom starts from
         // non-zero offsets.
         form->normalactionExecute();
         emit form->map1->MouseDown(form->map1, Qt::LeftButton, Qt::LeftButton, {}, 0, 0);
         emit form->map1->MouseMove(form->map1, Qt::LeftButton, {}, -37, 21);
       },
       &TForm1::map1, -360, {50, 70}},
      {"a trackpad's nudge", [] {}, &TForm1::combined, 7, {5, 5}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.setUp();
    // Picks, through a member pointer, the view this step turns the wheel on.
    TImage32* view = (*form).*step.view;
    // The event carries whole pixels, and the check uses the centre of that pixel. The zoom is
    // therefore expected to hold that point still, not the pixel's corner.
    const QPointF pointer(step.at.x() + 0.5, step.at.y() + 0.5);
    const QPointF before = RasterPointUnder(view, pointer);
    emit view->MouseWheel(view, step.delta, step.at.x(), step.at.y());
    const QPointF after = RasterPointUnder(view, pointer);
    EXPECT_NEAR(after.x(), before.x(), 1e-3);
    EXPECT_NEAR(after.y(), before.y(), 1e-3);
    for (TImage32* each : Views()) {
      EXPECT_EQ(each->ScaleMode(), smScale);
      EXPECT_EQ(each->BitmapAlign(), baCustom);
      EXPECT_EQ(each->Scale(), view->Scale());
      EXPECT_EQ(each->OffsetHorz(), view->OffsetHorz());
      EXPECT_EQ(each->OffsetVert(), view->OffsetVert());
    }
  }
}

// After a wheel zoom has put the views into smScale, Fit and 1:1 must still put back their own
// modes and alignments. Fit must also reproduce the fitted rectangle exactly.
TEST_F(ViewAidsTest, FitAndOneToOneStillSetTheirStatesAfterAZoom) {
  TImage32* map1 = form->map1;
  form->FitactionExecute();
  const QRect fitted = map1->DrawnRect();
  for (int i = 0; i < 6; ++i) emit map1->MouseWheel(map1, 120, 40, 40);
  // Six notches multiply the scale by 2^1.5, about 2.83. This assertion makes sure the zoom took
  // effect before the test checks that Fit undoes it.
  ASSERT_GT(map1->DrawnRect().width(), 2 * fitted.width());
  form->FitactionExecute();
  for (TImage32* view : Views()) {
    EXPECT_EQ(view->ScaleMode(), smResize);
    EXPECT_EQ(view->BitmapAlign(), baCenter);
  }
  EXPECT_EQ(map1->DrawnRect(), fitted);

  emit map1->MouseWheel(map1, 120, 40, 40);
  form->normalactionExecute();
  for (TImage32* view : Views()) {
    EXPECT_EQ(view->ScaleMode(), smNormal);
    EXPECT_EQ(view->BitmapAlign(), baCustom);
  }
  // At its own size again, where the zoom left the corner.
  EXPECT_EQ(map1->DrawnRect().size(), QSize(256, 256));
  // The offsets are floats, so they are rounded to compare them with the integer drawn rectangle.
  EXPECT_EQ(map1->DrawnRect().topLeft(), QPoint(std::lrint(map1->OffsetHorz()), std::lrint(map1->OffsetVert())));
  // The wheel starts from 1:1.
  emit map1->MouseWheel(map1, 480, 0, 0);
  EXPECT_EQ(map1->Scale(), 2.0f);
  EXPECT_EQ(map1->DrawnRect().size(), QSize(512, 512));
}

// No merge has run, so the result view has no raster. Every view must keep smOptimal, which means
// none of them was switched to a wheel zoom.
TEST_F(ViewAidsTest, AnEmptyResultIgnoresTheWheel) {
  emit form->combined->MouseWheel(form->combined, 120, 10, 10);
  for (TImage32* view : Views()) EXPECT_EQ(view->ScaleMode(), smOptimal);
}

// A 5 x 4 raster where pixel (x, y) has red 50x and green 60y is drawn at scale 4 with its corner
// at (-2, 3). Each screen pixel must show exactly one raster pixel, with no blending, and
// RasterPointAt must name that same pixel.
TEST(TImage32Zoom, TexelsAreSharpBlocksFromTwiceTheSize) {
  EnsureApplication();
  TImage32 view;
  view.resize(40, 30);
  view.Bitmap().SetSize(5, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) view.Bitmap().SetPixel(x, y, Color32(x * 50, y * 60, 9, 0));
  view.Changed();
  view.SetScaleMode(smScale);
  view.SetBitmapAlign(baCustom);
  view.SetScale(4);
  view.SetOffsetHorz(-2);
  view.SetOffsetVert(3);
  // The drawn width is 5 x 4 = 20 and the height 4 x 4 = 16, starting at the offsets.
  ASSERT_EQ(view.DrawnRect(), QRect(-2, 3, 20, 16));
  const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      // The right edge is -2 + 20 = 18 and the bottom edge is 3 + 16 = 19. Screen pixels outside
      // that area must show the mid-grey background.
      const bool inside = x < 18 && y >= 3 && y < 19;
      // Screen (5, 10) falls in raster pixel ((5 + 2) / 4, (10 - 3) / 4) = (1, 1), so it must be
      // the colour (50, 60, 9).
      const QRgb want = inside ? qRgb((x + 2) / 4 * 50, (y - 3) / 4 * 60, 9) : qRgb(128, 128, 128);
      ASSERT_EQ(shot.pixel(x, y), want) << x << "," << y;
      QPoint pixel;
      ASSERT_EQ(view.RasterPointAt({x, y}, pixel), inside);
      if (inside) {
        EXPECT_EQ(pixel, QPoint((x + 2) / 4, (y - 3) / 4));
      }
    }
}

// ---- Pixel readout -----------------------------------------------------------

TEST(PixelReadout, DecodesAsTheMapArithmetic) {
  // Each sample's reading must agree with the separate vector functions, one field at a time. The
  // samples include a pixel with alpha 9 and a pixel with a very small z.
  const TColor32 pixels[] = {Color32(127, 127, 255), Color32(191, 127, 128), Color32(255, 0, 73),
                             Color32(0, 255, 1, 9), Color32(127, 127, 1)};
  for (TColor32 pixel : pixels) {
    SCOPED_TRACE(pixel);
    const TPixelReading r = ReadPixel(pixel);
    const TVec3 v = PixelToVec3(pixel);
    EXPECT_EQ(r.a, AlphaComponent(pixel));
    EXPECT_TRUE(SameVec3(r.normal, v));
    EXPECT_FALSE(r.null);
    EXPECT_TRUE(SameVec3(r.unit, NormalizedVec3(v)));
    // This is exact equality, so the angle must come from the same float chain: the cosine to
    // UnitZ, then the arc cosine, then degrees.
    EXPECT_EQ(r.degreesFromUp, float(RadiansToDegrees(float(ArcCosine(float(CosBetween(UnitZ, v)))))));
    EXPECT_NEAR(r.length, std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z), 1e-9);
  }
  // Known values: straight up, and 63.43 degrees for (64, 0, 128).
  EXPECT_EQ(ReadPixel(Color32(127, 127, 255)).degreesFromUp, 0.0);
  // The readout below shows this pixel as n (64, 0, 128). Its angle is atan(64/128) = 26.565
  // degrees, and its unit x is 64 / 143.11 = 0.44721.
  EXPECT_NEAR(ReadPixel(Color32(191, 127, 128)).degreesFromUp, 26.565, 1e-3);
  EXPECT_NEAR(ReadPixel(Color32(191, 127, 128)).unit.x, 0.44721, 1e-5);
  // No direction to give, and no failure either.
  const TPixelReading null = ReadPixel(Color32(127, 127, 0));
  // A reading with no direction comes back flagged, with length 0.
  EXPECT_TRUE(null.null);
  EXPECT_EQ(null.length, 0.0);

  // The lines are: the view name and position; RGBA with alpha 255; n with its length to two
  // places (sqrt(64² + 128²) = 143.11); the unit vector to three places; and the angle to one
  // place with a degree sign.
  const QStringList lines = ReadoutLines("map one", 3, 4, Color32(191, 127, 128));
  EXPECT_EQ(lines, QStringList({"map one  x 3  y 4", "RGBA 191 127 128 255", "n (64, 0, 128)  |n| 143.11",
                                "unit (0.447, 0.000, 0.894)", QString::fromUtf8("26.6\u00B0 from straight up")}));
}

// Map one is flat except that pixel (1, 2) is (191, 127, 128), and map two is one colour
// throughout. The merged result is shown at 1:1, and the test relies on view position and raster
// pixel matching there.
TEST_F(ViewAidsTest, ReadoutFollowsThePointerOnlyWhenAskedFor) {
  form->map1->Bitmap() = Filled(4, 4, FlatNormal);
  form->map1->Bitmap().SetPixel(1, 2, Color32(191, 127, 128));
  form->map2->Bitmap() = Filled(4, 4, Color32(100, 150, 220));
  form->CheckBox1->setChecked(false);
  form->merge->trigger();
  form->normalactionExecute();
  TImage32* combined = form->combined;
  // Off at first: nothing is shown.
  emit combined->MouseMove(combined, {}, {}, 1, 2);
  EXPECT_TRUE(combined->Readout().isEmpty());

  // Triggering one of the three readout actions checks all three, so they share a single on/off
  // state.
  form->Pixelreadout2->trigger();
  EXPECT_TRUE(form->Pixelreadout1->isChecked());
  EXPECT_TRUE(form->Pixelreadout3->isChecked());
  emit combined->MouseMove(combined, {}, {}, 1, 2);
  const QStringList lines = combined->Readout();
  // Over the result, the result and the two pixels it was made of.
  QStringList expected = ReadoutLines("combined", 1, 2, combined->Bitmap().Pixel(1, 2));
  expected << ReadoutLines("map one", 1, 2, Color32(191, 127, 128))
           << ReadoutLines("map two", 1, 2, Color32(100, 150, 220));
  EXPECT_EQ(lines, expected);

  // A map view shows its own pixel only; off the raster nothing.
  emit form->map1->MouseMove(form->map1, {}, {}, 3, 0);
  // A map view gives its lines with an empty name.
  EXPECT_EQ(form->map1->Readout(), ReadoutLines("", 3, 0, FlatNormal));
  // x = 4 is one column past the last column of the 4-wide raster, so there is nothing to read.
  emit form->map1->MouseMove(form->map1, {}, {}, 4, 0);
  EXPECT_TRUE(form->map1->Readout().isEmpty());

  // Leaving the view takes it away.
  QEvent leave(QEvent::Leave);
  // A Leave event sent straight to the view must clear its readout.
  QCoreApplication::sendEvent(combined, &leave);
  EXPECT_TRUE(combined->Readout().isEmpty());

  // The readout changes no geometry and no state of the views.
  const QRect before = combined->geometry();
  emit combined->MouseMove(combined, {}, {}, 0, 0);
  EXPECT_EQ(combined->geometry(), before);
  // Triggering the shared action again turns the readout off, and the lines already shown are
  // cleared.
  form->Pixelreadout1->trigger();
  EXPECT_TRUE(combined->Readout().isEmpty());
}

// ---- Lit preview -------------------------------------------------------------

TEST(LitShading, KnownNormalsUnderKnownLights) {
  // r = sqrt(0.5) makes the 45-degree light (0, r, r) unit length, like the other two lights.
  const TLight up{0, 0, 1}, east{1, 0, 0};
  const float r = std::sqrt(0.5f);
  const TLight northEast{0, r, r};
  struct Case {
    const char* name;
    TColor32 pixel;
    TLight light;
    unsigned grey;
  };
  const Case cases[] = {
      // Albedo 0.72 all lit plus the full highlight 0.22: 0.94.
      {"flat, light overhead", FlatNormal, up, 240},
      // Only the ambient term: 0.72 x 0.14.
      {"flat, light at the horizon", FlatNormal, east, 26},
      {"facing away from the light", Color32(0, 127, 128), east, 26},
      {"no direction at all", Color32(127, 127, 0), up, 26},
      // Facing the light squarely: diffuse 1 but the highlight faint.
      {"facing a low light", Color32(255, 127, 0), east, 184},
      {"flat under a 45 degree light", FlatNormal, northEast, 153},
  };
  // LitGrey returns a whole grey level, and each case pins that level exactly, so its rounding
  // counts.
  for (const Case& c : cases) EXPECT_EQ(LitGrey(c.pixel, c.light), c.grey) << c.name;

  // A slope toward the light is brighter than one away from it.
  const TLight light = DefaultLight();
  // The two normals mirror each other's x and y, so the only difference between them is which way
  // they slope.
  EXPECT_GT(LitGrey(Color32(60, 190, 230), light), LitGrey(Color32(190, 60, 230), light));

  // ShadeLit must write, for every input pixel, the grey triple LitGrey gives for it. This
  // includes the pixel with no direction.
  QImage colours(3, 1, QImage::Format_RGB32);
  const TColor32 row[] = {FlatNormal, Color32(60, 190, 230), Color32(127, 127, 0)};
  for (int x = 0; x < 3; ++x) colours.setPixel(x, 0, row[x]);
  QImage shaded;
  ShadeLit(colours, shaded, light);
  for (int x = 0; x < 3; ++x) {
    const unsigned grey = LitGrey(row[x], light);
    EXPECT_EQ(shaded.pixel(x, 0), qRgb(grey, grey, grey));
  }
}

// The pointer's place in a w x h area picks a light on the upper hemisphere. The centre points
// straight up. The right edge tips the light almost fully along +x, while z stays above zero. The
// top edge gives +y, so screen y is flipped. A point far outside the area still gives a unit
// vector.
TEST(LitShading, ThePointerPlacesTheLightOnTheHemisphere) {
  const TLight centre = LightFromPointer(50, 50, 101, 101);
  EXPECT_NEAR(centre.z, 1, 1e-6);
  const TLight right = LightFromPointer(100, 50, 101, 101);
  EXPECT_GT(right.x, 0.99f);
  EXPECT_GT(right.z, 0);
  const TLight top = LightFromPointer(50, 0, 101, 101);
  EXPECT_GT(top.y, 0.99f);  // up the picture
  for (const TLight& l : {centre, right, top, LightFromPointer(-500, 900, 101, 101)})
    EXPECT_NEAR(l.x * l.x + l.y * l.y + l.z * l.z, 1, 1e-5);
}

// The views are at 1:1 with zero offsets, so view pixel (x, y) shows raster pixel (x, y). A kept
// copy of the raster proves that shading changes only what is drawn, not the map.
TEST_F(ViewAidsTest, LitPreviewShadesEveryViewAndTheMiddleButtonMovesTheLight) {
  form->merge->trigger();
  form->normalactionExecute();
  TImage32* map1 = form->map1;
  const TBitmap32 raster = map1->Bitmap();
  auto shot = [&] { return map1->grab().toImage().convertToFormat(QImage::Format_RGB32); };
  const QImage coloured = shot();

  // Triggering one of the three lit actions checks all three and turns shading on in every view.
  form->Litpreview3->trigger();
  for (QAction* item : {form->Litpreview1, form->Litpreview2, form->Litpreview3}) EXPECT_TRUE(item->isChecked());
  for (TImage32* view : Views()) EXPECT_TRUE(view->Lit());
  const QImage lit = shot();
  for (QPoint at : {QPoint(10, 10), QPoint(100, 37), QPoint(200, 250)}) {
    const unsigned grey = LitGrey(raster.Pixel(at.x(), at.y()), DefaultLight());
    EXPECT_EQ(lit.pixel(at), qRgb(grey, grey, grey)) << at.x() << "," << at.y();
  }

  // The middle button moves the light and never the offsets; the raster stays.
  emit map1->MouseDown(map1, Qt::MiddleButton, Qt::MiddleButton, {}, 200, 20);
  emit map1->MouseMove(map1, Qt::MiddleButton, {}, 220, 240);
  for (TImage32* view : Views()) {
    EXPECT_EQ(view->OffsetHorz(), 0.0f);
    EXPECT_EQ(view->OffsetVert(), 0.0f);
  }
  const QImage moved = shot();
  EXPECT_NE(moved, lit);
  // The light comes from where the pointer was moved to, not where it was pressed, and is measured
  // against map one's widget size.
  const TLight light = LightFromPointer(220, 240, map1->width(), map1->height());
  const unsigned grey = LitGrey(raster.Pixel(100, 37), light);
  EXPECT_EQ(moved.pixel(100, 37), qRgb(grey, grey, grey));
  EXPECT_TRUE(SameRaster(map1->Bitmap(), raster));

  // A left drag still pans, with the middle button held too.
  emit map1->MouseDown(map1, Qt::LeftButton, Qt::LeftButton | Qt::MiddleButton, {}, 10, 10);
  emit map1->MouseMove(map1, Qt::LeftButton | Qt::MiddleButton, {}, 15, 12);
  EXPECT_EQ(form->combined->OffsetHorz(), 5.0f);

  form->Litpreview1->trigger();
  EXPECT_FALSE(form->combined->Lit());
  // Takes back the (5, 2) pan. Without this, the unlit shot would be shifted and could not match
  // the first one.
  form->map1->SetOffsetHorz(0);
  form->map1->SetOffsetVert(0);
  EXPECT_EQ(shot(), coloured);
}

// ---- Dropped files -------------------------------------------------------------

class DropTest : public ViewAidsTest {
protected:
  // Writes two single-colour pictures into a fresh temporary folder: a 3 x 3 PNG and a 5 x 5
  // Targa.
  void SetUp() override {
    ViewAidsTest::SetUp();
    ASSERT_TRUE(folder.isValid());
    first = Write("first.png", qRgb(10, 20, 255), 3);
    second = Write("second.tga", qRgb(30, 40, 250), 5);
  }

  // Targa files go through the program's own saver, with the alpha byte of the QRgb forced to
  // full. Other names are saved by Qt as PNG. Returns the full path either way.
  QString Write(const char* name, QRgb colour, int size) {
    QImage picture(size, size, QImage::Format_RGB32);
    picture.fill(colour);
    const QString path = folder.filePath(name);
    if (QString(name).endsWith(".tga")) {
      TBitmap32 raster = Filled(size, size, colour | 0xFF000000u);
      SaveMapToFile(raster, path.toStdString());
    } else {
      EXPECT_TRUE(picture.save(path, "PNG"));
    }
    return path;
  }

  // A real drop: the events the toolkit delivers when files are dragged over
  // the view and let go (a drop reaches only the widget that took the enter).
  bool Drop(TImage32* view, const QStringList& files) {
    // The mime data lives on the stack. That works because both events are sent synchronously and
    // finish before it goes out of scope.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& file : files) urls << QUrl::fromLocalFile(file);
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &enter);
    // A view that refuses the enter event never gets the drop, so the helper reports false without
    // sending one.
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &drop);
    return drop.isAccepted();
  }

  QTemporaryDir folder;
  QString first, second;
};

// A single file goes into the map it was dropped on. Map one keeps its 256-wide samples.
TEST_F(DropTest, OneFileLoadsIntoTheMapItWasDroppedOn) {
  const QString title = form->windowTitle();
  EXPECT_TRUE(Drop(form->map2, {first}));
  EXPECT_TRUE(services.Errors.isEmpty()) << services.Errors.join("; ").toStdString();
  EXPECT_EQ(form->map2->Bitmap().Width(), 3);
  EXPECT_EQ(form->map2->Bitmap().Pixel(1, 1), Color32(10, 20, 255));
  EXPECT_EQ(form->map1->Bitmap().Width(), 256);
  // Like a load: no status text, no dialog, the help panel left alone.
  EXPECT_EQ(form->windowTitle(), title);
  EXPECT_TRUE(services.Offered.empty());
  EXPECT_TRUE(form->HelpPanelInFront());
}

// With two files, the first listed goes into map one and the second into map two, even though both
// were dropped on map two.
TEST_F(DropTest, TwoFilesFillMapOneThenMapTwo) {
  EXPECT_TRUE(Drop(form->map2, {second, first}));
  EXPECT_TRUE(services.Errors.isEmpty()) << services.Errors.join("; ").toStdString();
  EXPECT_EQ(form->map1->Bitmap().Width(), 5);
  EXPECT_EQ(form->map1->Bitmap().Pixel(0, 0), Color32(30, 40, 250));
  EXPECT_EQ(form->map2->Bitmap().Width(), 3);
}

// The errors are the load's own texts and are collected across both drops on the same window. An
// unknown extension leaves the map as it was.
TEST_F(DropTest, FailuresAreTheLoadsOwn) {
  const QString unknown = folder.filePath("notes.foo");
  EXPECT_TRUE(Drop(form->map1, {unknown}));
  ASSERT_EQ(services.Errors.size(), 1);
  EXPECT_EQ(services.Errors[0], "Unknown picture file extension (.foo)");
  EXPECT_EQ(form->map1->Bitmap().Width(), 256);

  const QString missing = folder.filePath("missing.png");
  // The result is not checked. What matters is that the file before the missing one stays loaded.
  Drop(form->map1, {first, missing});
  ASSERT_EQ(services.Errors.size(), 2);
  EXPECT_EQ(services.Errors[1], QString("Cannot open file %1.").arg(missing));
  EXPECT_EQ(form->map1->Bitmap().Width(), 3);  // the first of the pair stays loaded
}

// The result view does not accept drops at all.
TEST_F(DropTest, OnlyTheMapsTakeFilesAndNotDuringACommand) {
  EXPECT_FALSE(form->combined->acceptDrops());
  EXPECT_TRUE(form->map1->acceptDrops());
  EXPECT_FALSE(Drop(form->combined, {first}));
  EXPECT_TRUE(form->combined->Bitmap().Empty());

  // The variable starts true, so the final check passes only if the queued drop actually ran and
  // was refused. The test expects it to be dispatched while the merge is still running.
  bool accepted = true;
  QMetaObject::invokeMethod(
      qApp, [&] { accepted = Drop(form->map1, {first}); }, Qt::QueuedConnection);
  form->CheckBox1->setChecked(false);
  form->merge->trigger();
  EXPECT_FALSE(accepted);
  EXPECT_EQ(form->map1->Bitmap().Width(), 256);
  EXPECT_TRUE(services.Errors.isEmpty());
}

}  // namespace

namespace {

// ---- Repaired pixels -------------------------------------------------------

// The count the title reports after the last " - fixing bad pixels ..." text.
std::vector<int> CountsIn(const QString& title) {
  // Collects every "...N pixels fixed" count in the title, in order. For example, "...3 pixels
  // fixed." gives {3}.
  std::vector<int> counts;
  static const QRegularExpression number(R"(\.\.\.(\d+) pixels fixed)");
  for (auto it = number.globalMatch(title); it.hasNext();) counts.push_back(it.next().captured(1).toInt());
  return counts;
}

// The mask has one byte per raster pixel, row by row. In a 6-wide raster, index 15 is (15 % 6, 15
// / 6) = (3, 2), so the points come out in row order.
std::vector<QPoint> Marked(const TImage32* view) {
  std::vector<QPoint> points;
  const int w = view->Bitmap().Width();
  const auto& mask = view->RepairedMask();
  for (std::size_t i = 0; i < mask.size(); ++i)
    if (mask[i]) points.emplace_back(int(i % std::size_t(w)), int(i / std::size_t(w)));
  return points;
}

// After the merge, the title holds one count for map one and then one for map two. Each map's
// repaired set must hold exactly that many pixels.
TEST_F(ViewAidsTest, TheRepairedSetAgreesWithTheCountInTheTitle) {
  // The samples: the merge's repair of map one rewrites its three stray pixels.
  form->merge->trigger();
  ASSERT_TRUE(services.Errors.isEmpty());
  const std::vector<int> counts = CountsIn(form->windowTitle());
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(form->map1->RepairedCount(), counts[0]);
  EXPECT_EQ(form->map2->RepairedCount(), counts[1]);
  EXPECT_EQ(std::int64_t(Marked(form->map1).size()), form->map1->RepairedCount());
  const std::vector<QPoint> strays = Marked(form->map1);
  for (QPoint stray : {QPoint(0, 0), QPoint(1, 0), QPoint(2, 0)})
    EXPECT_NE(std::find(strays.begin(), strays.end(), stray), strays.end()) << stray.x();
  EXPECT_EQ(form->combined->RepairedCount(), 0);

  // The command on one view: the set is exactly the pixels that changed.
  TBitmap32 map = Filled(6, 5, FlatNormal);
  for (QPoint at : {QPoint(0, 0), QPoint(3, 2), QPoint(5, 4)}) map.SetPixel(at.x(), at.y(), Color32(255, 127, 73));
  form->combined->Bitmap() = map;
  form->findChild<QAction*>("Fixbadpixels3")->trigger();
  EXPECT_EQ(form->windowTitle(), "quorvel  - fixing bad pixels combined map...3 pixels fixed.");
  // The expected points are listed in row order because that is the order Marked returns them in.
  EXPECT_EQ(Marked(form->combined), (std::vector<QPoint>{{0, 0}, {3, 2}, {5, 4}}));

  // A repair stopped by a failure keeps what it rewrote, and shows it.
  map.SetPixel(2, 3, Color32(127, 127, 0));
  form->combined->Bitmap() = map;
  form->findChild<QAction*>("Fixbadpixels3")->trigger();
  ASSERT_EQ(services.Errors.size(), 1);
  EXPECT_EQ(Marked(form->combined), (std::vector<QPoint>{{0, 0}}));
  // The one pixel that stays marked has been rewritten to the flat normal.
  EXPECT_EQ(form->combined->Bitmap().Pixel(0, 0), FlatNormal);

  // A new picture has no repaired pixels.
  services.Errors.clear();
  form->CheckBox1->setChecked(false);
  form->map1->Bitmap() = Filled(6, 5, FlatNormal);
  form->map2->Bitmap() = Filled(6, 5, FlatNormal);
  form->merge->trigger();
  EXPECT_EQ(form->combined->RepairedCount(), 0);
  EXPECT_EQ(form->map1->RepairedCount(), 3);  // no repair this time: the last one's set stays
}

// Counts pixels of the outline colour inside a rectangle, skipping positions that fall off the
// shot.
TEST(TImage32Repaired, OutlinedAtEveryZoom) {
  EnsureApplication();
  const QRgb outline = qRgb(255, 230, 0);
  auto count = [&](const QImage& shot, QRect within) {
    int n = 0;
    for (int y = within.top(); y <= within.bottom(); ++y)
      for (int x = within.left(); x <= within.right(); ++x)
        if (shot.rect().contains(x, y) && shot.pixel(x, y) == outline) ++n;
    return n;
  };
  auto grab = [](TImage32& view) { return view.grab().toImage().convertToFormat(QImage::Format_RGB32); };

  TImage32 view;
  view.resize(100, 100);
  view.Bitmap() = Filled(400, 400, FlatNormal);
  std::vector<std::uint8_t> mask(400 * 400, 0);
  // Row-major index y x 400 + x.
  mask[std::size_t(10) * 400 + 20] = 1;  // pixel (20, 10)
  view.SetRepaired(mask);
  view.Changed();
  // Hidden until asked for.
  EXPECT_EQ(count(grab(view), view.rect()), 0);
  view.SetShowRepaired(true);

  // Shrunk to a quarter: a marker around (5, 2.5), though the pixel is a fraction of one.
  view.SetScaleMode(smResize);
  QImage shot = grab(view);
  EXPECT_GT(count(shot, QRect(0, 0, 12, 10)), 0);
  EXPECT_EQ(count(shot, view.rect()), count(shot, QRect(0, 0, 12, 10)));

  // At 8x the pixel's own 8 x 8 block is outlined inside, its colour kept within.
  view.SetScaleMode(smScale);
  view.SetBitmapAlign(baCustom);
  view.SetScale(8);
  view.SetOffsetHorz(-120);
  view.SetOffsetVert(-40);
  shot = grab(view);
  // At scale 8 with offsets (-120, -40), pixel (20, 10) starts at (160 - 120, 80 - 40) = (40, 40).
  const QRect block(20 * 8 - 120, 10 * 8 - 40, 8, 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(shot.pixel(block.left() + i, block.top()), outline);
    EXPECT_EQ(shot.pixel(block.right(), block.top() + i), outline);
  }
  EXPECT_EQ(shot.pixel(block.center()), qRgb(127, 127, 255));
  EXPECT_EQ(shot.pixel(block.left() - 1, block.top() + 3), qRgb(0, 0, 0));

  // A set of another size than the raster (a stale one) outlines nothing.
  view.Bitmap() = Filled(300, 300, FlatNormal);
  view.Changed();
  EXPECT_EQ(count(grab(view), view.rect()), 0);
}

}  // namespace
