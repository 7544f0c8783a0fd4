// The deep path on 4096 x 4096 maps: combining with each kernel this
// processor runs, repairing, and 16-bit PNG saving and loading. With
// QUORVEL_PEER_DEEP_BASE and QUORVEL_PEER_DEEP_DETAIL set, also the combine
// alone of those files (scripts/bench-peers.sh compares it with the numpy peer's).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "BenchMaps.h"
#include "imagefiles/DeepMapFiles.h"
#include "imagefiles/png/PngImage.h"
#include "normalmath/DeepMaps.h"
#include "platform/Streams.h"

namespace {

// A bake at 16 bits: the 8-bit maps widened, with their low bits varied the
// way a 16-bit bake's are.
TBitmap64 Deepened(const TBitmap32& map) {
  // The map is widened first, then the low 7 bits of each of the three lower 16-bit lanes are
  // replaced by noise from bits 20 upward of a generator state. The top lane is kept whole. For
  // example, a lane holding 0x1234 with noise 0x25 becomes 0x1200 | 0x25 = 0x1225.
  TBitmap64 deep;
  WidenBitmap(map, deep);
  // A fixed seed gives every run and every call the same noise, so both deep maps get the same
  // low-bit pattern.
  std::uint64_t state = 12345;
  for (std::int64_t i = 0; i < deep.PixelCount(); ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const std::uint64_t noise = (state >> 20) & 0x0000007F007F007Full;
    TColor64& p = deep.Bits()[i];
    // Below 128 in each of red, green and blue, and never down to the null vector.
    p = ((p & 0xFFFFFF80FF80FF80ull) | noise) | 1;
  }
  return deep;
}

// Each is made once per process on first call and shared by every benchmark below.
const TBitmap64& DeepShape() {
  static const TBitmap64 map = Deepened(benchmaps::ShapeMap());
  return map;
}
const TBitmap64& DeepDetail() {
  static const TBitmap64 map = Deepened(benchmaps::DetailMap());
  return map;
}

// Each iteration handles all the pixels once. A 4096 x 4096 map is 16.78 megapixels, so 10
// iterations in one second report about 167.8 MP/s.
void SetRate(benchmark::State& state, std::int64_t pixels) {
  state.counters["MP/s"] =
      benchmark::Counter(double(pixels) * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DeepCombine(benchmark::State& state) {
  // The comma expression only forces both static maps to be built, so widening and noise are not
  // timed.
  DeepShape(), DeepDetail();  // made before the clock starts
  TBitmap64 result;
  for (auto _ : state) {
    CombineDeepMaps(DeepShape(), DeepDetail(), result);
    benchmark::DoNotOptimize(result.Bits());
  }
  SetRate(state, DeepShape().PixelCount());
}

// The span call writes through raw pointers, so the result must hold all its pixels before the
// loop.
void BM_DeepCombineOneThread(benchmark::State& state, TDeepKernel kernel) {
  // An unavailable kernel skips just this entry and the other entries still run.
  if (!DeepKernelAvailable(kernel)) {
    state.SkipWithError("this processor (or QUORVEL_MAX_ISA) does not run the kernel");
    return;
  }
  TBitmap64 result(benchmaps::Size, benchmaps::Size);
  DeepShape(), DeepDetail();
  for (auto _ : state) {
    CombineDeepSpanWith(kernel, DeepShape().Bits(), DeepDetail().Bits(), result.Bits(), result.PixelCount());
    benchmark::DoNotOptimize(result.Bits());
  }
  SetRate(state, result.PixelCount());
}

// The shape map is used here, not the detail map, with the same 0.1 % of bad pixels.
void BM_DeepRepair(benchmark::State& state) {
  TBitmap32 damaged = benchmaps::ShapeMap();
  benchmaps::SprinkleBadPixels(damaged);
  TBitmap64 source = Deepened(damaged), map;
  std::int32_t count = 0;
  for (auto _ : state) {
    // The repair rewrites the map in place, so each iteration restores the damaged copy with the
    // clock stopped.
    state.PauseTiming();
    map = source;
    state.ResumeTiming();
    count = FixBadPixelsDeep(map, 30.0f);
  }
  SetRate(state, source.PixelCount());
  // Only the last iteration's count is reported; each iteration starts from the same source.
  state.counters["repaired"] = double(count);
}

void BM_DeepPngSave(benchmark::State& state) {
  std::size_t bytes = 0;
  DeepShape();
  for (auto _ : state) {
    // A fresh stream each iteration keeps earlier files from piling up, so the MiB figure is one
    // file's size.
    TMemoryStream stream;
    TPNGObject::WriteDeep(DeepShape(), stream);
    bytes = stream.Bytes().size();
  }
  SetRate(state, DeepShape().PixelCount());
  state.counters["MiB"] = double(bytes) / (1 << 20);
}

void BM_DeepPngLoad(benchmark::State& state) {
  TMemoryStream file;
  // The file is written once before the loop. Each iteration opens a new read-only stream over it,
  // so every load starts at the first byte.
  TPNGObject::WriteDeep(DeepShape(), file);
  TBitmap64 map;
  for (auto _ : state) {
    TReadOnlyMemoryStream stream(file.Bytes().data(), file.Bytes().size());
    TPNGObject::LoadDeep(stream, map);
  }
  SetRate(state, map.PixelCount());
}

// Loading the two files stays outside the loop, and no rate counter is set.
void BM_PeerDeepCombine(benchmark::State& state, std::string base, std::string detail) {
  TBitmap64 map1, map2, result;
  LoadDeepMapFromFile(map1, base);
  LoadDeepMapFromFile(map2, detail);
  for (auto _ : state) CombineDeepMaps(map1, map2, result);
}

// This runs during static initialisation, before the benchmarks run. The strings are copied out of
// the environment.
const bool kPeerRegistered = [] {
  const char* base = std::getenv("QUORVEL_PEER_DEEP_BASE");
  const char* detail = std::getenv("QUORVEL_PEER_DEEP_DETAIL");
  if (base && detail)
    benchmark::RegisterBenchmark("Peer/DeepCombineMaps", BM_PeerDeepCombine, std::string(base), std::string(detail))
        ->UseRealTime();
  return true;
}();

}  // namespace

BENCHMARK(BM_DeepCombine)->Name("Deep/CombineMaps")->Unit(benchmark::kMillisecond)->UseRealTime();
// Every kernel is registered on every machine; unavailable ones report the skip error at run time.
BENCHMARK_CAPTURE(BM_DeepCombineOneThread, scalar, TDeepKernel::Scalar)->Name("Deep/CombineOneThread/scalar")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DeepCombineOneThread, sse2, TDeepKernel::Sse2)->Name("Deep/CombineOneThread/sse2")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DeepCombineOneThread, avx2, TDeepKernel::Avx2)->Name("Deep/CombineOneThread/avx2")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DeepCombineOneThread, avx512, TDeepKernel::Avx512)->Name("Deep/CombineOneThread/avx512")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeepRepair)->Name("Deep/FixBadPixels")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeepPngSave)->Name("Deep/PngSave16")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeepPngLoad)->Name("Deep/PngLoad16")->Unit(benchmark::kMillisecond)->UseRealTime();
