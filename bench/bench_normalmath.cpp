// Megapixels per second for combining and repairing 4096 x 4096 maps. Rates are
// by wall-clock time, which is what a user waits for once paths use several cores.
#include <benchmark/benchmark.h>

#include "BenchMaps.h"
#include "normalmath/NormalMaps.h"
#include "normalmath/NormalMapsReference.h"
#include "normalmath/VectorGeometry.h"

namespace {

void SetMegapixelRate(benchmark::State& state, const TBitmap32& map) {
  state.counters["MP/s"] = benchmark::Counter(double(map.PixelCount()) * 1e-6 * double(state.iterations()),
                                              benchmark::Counter::kIsRate);
}

template <void (*Combine)(const TBitmap32&, const TBitmap32&, TBitmap32&)>
void BM_Combine(benchmark::State& state) {
  const TBitmap32& map1 = benchmaps::ShapeMap();
  const TBitmap32& map2 = benchmaps::DetailMap();
  TBitmap32 result;
  for (auto _ : state) {
    Combine(map1, map2, result);
    benchmark::DoNotOptimize(result.Bits());
  }
  SetMegapixelRate(state, map1);
}

template <std::int32_t (*Repair)(TBitmap32&, float)>
void BM_Repair(benchmark::State& state) {
  const TBitmap32& damaged = benchmaps::DamagedMap();
  TBitmap32 map;
  std::int32_t count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    map = damaged;
    state.ResumeTiming();
    count = Repair(map, 30.0f);
    benchmark::DoNotOptimize(count);
  }
  SetMegapixelRate(state, damaged);
  state.counters["repaired"] = double(count);
}

// The plain combines, without options.
void ReferenceCombine(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result) {
  CombineMapsReference(map1, map2, result);
}

void ProgramCombine(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result) {
  CombineMaps(map1, map2, result);
}

}  // namespace

// The exact reference arithmetic, whatever the processor offers.
BENCHMARK(BM_Combine<ReferenceCombine>)->Name("CombineMaps/reference")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Repair<FixBadPixelsReference>)->Name("FixBadPixels/reference")->Unit(benchmark::kMillisecond)->UseRealTime();
// What the program runs: the fast path when start-up allowed it.
BENCHMARK(BM_Combine<ProgramCombine>)->Name("CombineMaps/program")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Repair<FixBadPixels>)->Name("FixBadPixels/program")->Unit(benchmark::kMillisecond)->UseRealTime();
