// The PNG writer against the system zlib on one thread, at level 7 as the
// writer uses it, on the same filtered rows: the bytes must be the same, and
// the writer (its match search ahead on other threads) must be faster.
//
//   quorvel_bench --benchmark_filter=Speed/PngVsZlib
//
// The level is the one ProcessorFeatures() gives (QUORVEL_MAX_ISA caps it).
#include <benchmark/benchmark.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "BenchMaps.h"
#include "imagefiles/png/PngImage.h"
#include "normalmath/FastMaps.h"
#include "platform/ProcessorFeatures.h"
#include "platform/Streams.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Elapsed time, and the processor time of the calling thread and of the whole
// process (every thread) over the same run.
struct Times {
  double wall = 1e300, thread = 1e300, process = 1e300;
};

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double ProcessSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void TimeOnce(Times& best, const std::function<void()>& f) {
  const double thread = ThreadSeconds(), process = ProcessSeconds();
  const auto start = std::chrono::steady_clock::now();
  f();
  best.wall = std::min(best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  best.thread = std::min(best.thread, ThreadSeconds() - thread);
  best.process = std::min(best.process, ProcessSeconds() - process);
}

// The best of a few runs of each, taken in turns: the machine is shared, the
// best run is the one least disturbed by others, and a burst of others' work
// then weighs on both sides alike rather than on whichever ran during it.
std::pair<Times, Times> BestTimesInTurn(int runs, const std::function<void()>& ours,
                                        const std::function<void()>& zlib) {
  Times a, b;
  for (int i = 0; i < runs; ++i) {
    TimeOnce(a, ours);
    TimeOnce(b, zlib);
  }
  return {a, b};
}

// The zlib stream of a PNG file: its IDAT chunks' data, in order.
Bytes IdatData(const Bytes& png) {
  Bytes z;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t size = std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 |
                               std::uint32_t(png[at + 2]) << 8 | png[at + 3];
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) z.insert(z.end(), &png[at + 8], &png[at + 8 + size]);
    at += 12 + std::size_t(size);
  }
  return z;
}

// One row as the writer filters it: Sub, 8-bit RGB.
void FilterRow(const TColor32* row, int width, std::uint8_t* out) {
  *out++ = 1;
  unsigned pr = 0, pg = 0, pb = 0;
  for (int x = 0; x < width; ++x) {
    const unsigned r = RedComponent(row[x]), g = GreenComponent(row[x]), b = BlueComponent(row[x]);
    out[0] = std::uint8_t(r - pr), out[1] = std::uint8_t(g - pg), out[2] = std::uint8_t(b - pb);
    out += 3;
    pr = r, pg = g, pb = b;
  }
}

// The system zlib at the writer's settings over rows handed in one at a time
// (the same stream as in one go); rows(y, buffer) fills row y.
Bytes SystemZlib(int height, std::size_t rowBytes, const std::function<void(int, std::uint8_t*)>& rows) {
  z_stream z{};
  deflateInit2(&z, 7, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  Bytes out, row(rowBytes), buffer(1 << 20);
  for (int y = 0; y <= height; ++y) {
    if (y < height) rows(y, row.data());
    z.next_in = row.data();
    z.avail_in = y < height ? uInt(rowBytes) : 0;
    const int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
    do {
      z.next_out = buffer.data();
      z.avail_out = uInt(buffer.size());
      deflate(&z, flush);
      out.insert(out.end(), buffer.data(), z.next_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// The ratio is of elapsed times. The processor times tell what a loaded
// machine does to it: the writer's own thread (the compressor) against zlib's,
// and every thread of the writer's (its searches too).
void Report(benchmark::State& state, const std::string& name, const Times& zlib, const Times& ours, bool same) {
  const double ratio = zlib.wall / ours.wall;
  state.counters["speedup"] = ratio;
  std::printf("%-36s %-8s zlib %7.3f s, PNG save %7.3f s: %5.2fx (goal >= 1.7x: %s), bytes %s; "
              "processor time: zlib %.3f s, writer's thread %.3f s, all its threads %.3f s\n",
              name.c_str(), IsaLevelName(ProcessorFeatures().Level), zlib.wall, ours.wall, ratio,
              ratio >= 1.7 ? "met" : "NOT MET", same ? "identical" : "DIFFER", zlib.thread, ours.thread,
              ours.process);
  std::fflush(stdout);
}

// A 4096^2 result, saved as PNG and its filtered rows compressed by zlib.
void ResultFigure(benchmark::State& state, const std::string& name, const TBitmap32& result) {
  const int width = result.Width(), height = result.Height();
  const std::size_t rowBytes = 1 + 3 * std::size_t(width);
  Bytes ours, theirs;
  const auto [ourTimes, zlibTimes] = BestTimesInTurn(
      3,
      [&] {
        TMemoryStream stream;
        TPNGObject::WriteRaster(result, stream);
        ours = stream.Bytes();
      },
      [&] {
        theirs =
            SystemZlib(height, rowBytes, [&](int y, std::uint8_t* row) { FilterRow(result.ScanLine(y), width, row); });
      });
  Report(state, name, zlibTimes, ourTimes, IdatData(ours) == theirs);
}

TBitmap32 Combined(const TBitmap32& map1, const TBitmap32& map2) {
  TBitmap32 result;
  CombineMapsFast(map1, map2, result);
  return result;
}

// Adds -1, 0 or +1 to each channel, as the generated pairs of the peer
// comparison have it: smooth waves with a little noise.
TBitmap32 WithNoise(TBitmap32 map, std::uint64_t seed) {
  std::uint64_t state = seed * 0x9E3779B97F4A7C15u + 3;
  for (std::int64_t i = 0; i < map.PixelCount(); ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const TColor32 c = map.Bits()[i];
    auto channel = [&](unsigned v, int shift) {
      const int d = int((state >> shift) % 3) - 1;
      return unsigned(std::clamp(int(v) + d, 0, 255));
    };
    map.Bits()[i] = Color32(channel(RedComponent(c), 20), channel(GreenComponent(c), 30),
                            std::max(1u, channel(BlueComponent(c), 40)));
  }
  return map;
}

void BM_PngVsZlibFlat(benchmark::State& state) {
  const TBitmap32 result = Combined(benchmaps::MakePanelMap(benchmaps::Size, benchmaps::Size, 1),
                                    benchmaps::MakePanelMap(benchmaps::Size, benchmaps::Size, 2));
  for (auto _ : state) ResultFigure(state, "4096^2 mostly-flat result", result);
}

void BM_PngVsZlibSmooth(benchmark::State& state) {
  const TBitmap32 result = Combined(benchmaps::ShapeMap(), benchmaps::DetailMap());
  for (auto _ : state) ResultFigure(state, "4096^2 smooth result", result);
}

void BM_PngVsZlibSmoothNoise(benchmark::State& state) {
  const TBitmap32 result = Combined(WithNoise(benchmaps::ShapeMap(), 1), WithNoise(benchmaps::DetailMap(), 2));
  for (auto _ : state) ResultFigure(state, "4096^2 smooth result with +-1 noise", result);
}

void BM_PngVsZlibNoisy(benchmark::State& state) {
  const TBitmap32 result = Combined(benchmaps::MakeNoisyMap(benchmaps::Size, benchmaps::Size), benchmaps::DetailMap());
  for (auto _ : state) ResultFigure(state, "4096^2 noisy result", result);
}

// One colour at 16384^2, handed to the writer row by row (the raster would
// take a gigabyte): the case where zlib's own search is quickest.
void BM_PngVsZlibOneColour(benchmark::State& state) {
  constexpr int kSide = 16384;
  const std::vector<TColor32> row(kSide, Color32(127, 127, 255));
  const std::size_t rowBytes = 1 + 3 * std::size_t(kSide);
  for (auto _ : state) {
    Bytes ours, theirs;
    // Each row filtered as the writer filters it, so that both pay for that.
    const auto [ourTimes, zlibTimes] = BestTimesInTurn(
        3,
        [&] {
          TMemoryStream stream;
          TPngRowWriter writer(stream, kSide, kSide);
          for (int y = 0; y < kSide; ++y) writer.WriteRows(row.data(), 1);
          writer.Finish();
          ours = stream.Bytes();
        },
        [&] {
          theirs = SystemZlib(kSide, rowBytes, [&](int, std::uint8_t* out) { FilterRow(row.data(), kSide, out); });
        });
    Report(state, "16384^2 one-colour result", zlibTimes, ourTimes, IdatData(ours) == theirs);
  }
}

}  // namespace

BENCHMARK(BM_PngVsZlibFlat)->Name("Speed/PngVsZlibFlat")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PngVsZlibSmooth)->Name("Speed/PngVsZlibSmooth")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PngVsZlibSmoothNoise)
    ->Name("Speed/PngVsZlibSmoothNoise")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_PngVsZlibNoisy)->Name("Speed/PngVsZlibNoisy")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PngVsZlibOneColour)
    ->Name("Speed/PngVsZlibOneColour")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
