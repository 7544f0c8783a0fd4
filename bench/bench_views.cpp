// Painting a view after a pan, with an 8192 x 8192 raster: a pan must cost a
// copy of what the view shows, never a new resample of the whole raster.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <memory>

#include "ui/Image32.h"

namespace {

constexpr int RasterSize = 8192;
constexpr int ViewWidth = 614, ViewHeight = 627;  // about the result view at the opening window size

struct ViewFixture {
  std::unique_ptr<QApplication> app;
  std::unique_ptr<TImage32> view;
  QImage target;
};

ViewFixture& Fixture() {
  static ViewFixture f = [] {
    ViewFixture v;
    // No display is needed to measure painting.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "quorvel_bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) v.app = std::make_unique<QApplication>(argc, argv);
    v.view = std::make_unique<TImage32>();
    v.view->resize(ViewWidth, ViewHeight);
    TBitmap32& b = v.view->Bitmap();
    b.SetSize(RasterSize, RasterSize);
    for (int y = 0; y < RasterSize; ++y) {
      TColor32* row = b.ScanLine(y);
      for (int x = 0; x < RasterSize; ++x) row[x] = Color32(x & 255, y & 255, (x ^ y) & 255);
    }
    v.view->Changed();
    v.target = QImage(ViewWidth, ViewHeight, QImage::Format_RGB32);
    return v;
  }();
  return f;
}

void SetState(TImage32& view, bool fit) {
  view.SetScaleMode(fit ? smResize : smNormal);
  view.SetBitmapAlign(fit ? baCenter : baCustom);
}

// One pointer movement: both offsets change, then the view paints.
void BM_ViewPaintAfterPan(benchmark::State& state) {
  ViewFixture& f = Fixture();
  const bool fit = state.range(0) != 0;
  SetState(*f.view, fit);
  f.view->render(&f.target);  // the one resample a change of mode costs
  int step = 0;
  for (auto _ : state) {
    ++step;
    f.view->SetOffsetHorz(float(-(step % 64)));
    f.view->SetOffsetVert(float(-(step % 48)));
    f.view->render(&f.target);
    benchmark::DoNotOptimize(f.target.constBits());
  }
  state.SetLabel(fit ? "fit" : "1:1");
  state.counters["view_pixels"] = ViewWidth * ViewHeight;
}
BENCHMARK(BM_ViewPaintAfterPan)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What a change of the raster costs in fit mode: one resample and one paint.
void BM_ViewPaintAfterChangeFit(benchmark::State& state) {
  ViewFixture& f = Fixture();
  SetState(*f.view, true);
  for (auto _ : state) {
    f.view->Changed();
    f.view->render(&f.target);
    benchmark::DoNotOptimize(f.target.constBits());
  }
  state.counters["raster_MP/s"] =
      benchmark::Counter(double(RasterSize) * RasterSize / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
// The resample shares its rows out over the cores: wall time is the figure.
BENCHMARK(BM_ViewPaintAfterChangeFit)->Unit(benchmark::kMillisecond)->UseRealTime();

// Dragging the splitter: the view's size changes by a pixel, then it paints.
void BM_ViewPaintAfterResizeFit(benchmark::State& state) {
  ViewFixture& f = Fixture();
  SetState(*f.view, true);
  f.view->render(&f.target);
  int step = 0;
  for (auto _ : state) {
    ++step;
    f.view->resize(ViewWidth - (step % 2), ViewHeight);
    f.view->render(&f.target);
    benchmark::DoNotOptimize(f.target.constBits());
  }
  f.view->resize(ViewWidth, ViewHeight);
}
BENCHMARK(BM_ViewPaintAfterResizeFit)->Unit(benchmark::kMillisecond)->UseRealTime();

// The lit preview while the middle button moves the light: the kept
// resample is shaded again and painted; nothing is resampled. CPU time is the
// figure (the shading runs on the calling thread); it must stay under 16 ms.
void BM_ViewLitLightMove(benchmark::State& state) {
  ViewFixture& f = Fixture();
  SetState(*f.view, true);
  f.view->SetLit(true);
  f.view->render(&f.target);  // the resample the light then reuses
  int step = 0;
  for (auto _ : state) {
    ++step;
    f.view->SetLight(LightFromPointer(step % ViewWidth, (step * 7) % ViewHeight, ViewWidth, ViewHeight));
    f.view->render(&f.target);
    benchmark::DoNotOptimize(f.target.constBits());
  }
  f.view->SetLit(false);
  state.counters["view_pixels"] = ViewWidth * ViewHeight;
}
BENCHMARK(BM_ViewLitLightMove)->Unit(benchmark::kMillisecond);

}  // namespace
