// The speed figures, each a ratio against its partner measured side by side in
// this run, and the check that the fast path gives the reference's pixels.
//
//   quorvel_bench --benchmark_filter=Speed        the ratio table
//   quorvel_bench --benchmark_filter=Equivalence  fast against reference on
//                                                 100 million random pairs and every edge pair,
//                                                 for each vector kernel the processor runs
//                                                 (under QUORVEL_MAX_ISA)
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QString>
#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchMaps.h"
#include "imagefiles/PictureFormats.h"
#include "imagefiles/SaveMap.h"
#include "imagefiles/png/PngImage.h"
#include "imagefiles/png/PngUnfilter.h"
#include "normalmath/FastCombineKernel.h"
#include "normalmath/FastMaps.h"
#include "normalmath/NormalMaps.h"
#include "normalmath/NormalMapsReference.h"
#include "normalmath/VectorGeometry.h"
#include "platform/ProcessorFeatures.h"
#include "platform/Rounding.h"
#include "platform/Exceptions.h"

namespace {

double Seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The best of a few runs: the machine is shared, and the best run is the one
// least disturbed by others.
double BestSeconds(int runs, const std::function<void()>& setup, const std::function<void()>& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    setup();
    best = std::min(best, Seconds(f));
  }
  return best;
}

bool SameRaster(const TBitmap32& a, const TBitmap32& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() &&
         std::equal(a.Bits(), a.Bits() + a.PixelCount(), b.Bits());
}

struct Figure {
  std::string name, goal;
  double ratio;
  bool met;
  std::string note;
};

std::vector<Figure>& Figures() {
  static std::vector<Figure> figures;
  return figures;
}

// The level the kernels ran at, what the processor has, and the machine's load.
std::string Conditions() {
  char loads[64] = "?";
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    double a = 0, b = 0, c = 0;
    if (std::fscanf(f, "%lf %lf %lf", &a, &b, &c) == 3) std::snprintf(loads, sizeof loads, "%.2f %.2f %.2f", a, b, c);
    std::fclose(f);
  }
  return std::string("level ") + IsaLevelName(ProcessorFeatures().Level) + " (processor: " +
         IsaLevelName(DetectedProcessorFeatures().Level) + "), " + std::to_string(FastPathWorkers()) +
         " workers, load average " + loads;
}

void PrintTable() {
  std::printf("\n%s\n", Conditions().c_str());
  std::printf("%-66s %10s  %-18s %s\n", "figure", "ratio", "goal", "");
  for (const Figure& f : Figures())
    std::printf("%-66s %9.2fx  %-18s %s  %s\n", f.name.c_str(), f.ratio, f.goal.c_str(),
                f.goal.empty() ? "   " : f.met ? "met" : "NOT MET", f.note.c_str());
  std::printf("\n");
  std::fflush(stdout);
}

void AddFigure(benchmark::State& state, const char* counter, Figure figure) {
  state.counters[counter] = figure.ratio;
  Figures().push_back(std::move(figure));
}

// A combine figure: the reference once and the fast path at its best of five,
// side by side on the same pair.
void CombineFigure(benchmark::State& state, const std::string& name, const TBitmap32& map1, const TBitmap32& map2,
                   const std::string& about) {
  TBitmap32 reference, fast;
  const double referenceSeconds = Seconds([&] { CombineMapsReference(map1, map2, reference); });
  const double fastSeconds = BestSeconds(5, [] {}, [&] { CombineMapsFast(map1, map2, fast); });
  const bool same = SameRaster(fast, reference);
  char note[200];
  std::snprintf(note, sizeof note, "%sreference %.3f s, fast %.3f s on %d threads; pixels %s", about.c_str(),
                referenceSeconds, fastSeconds, FastPathWorkers(), same ? "identical" : "DIFFER");
  AddFigure(state, "speedup", {name, ">= 20x", referenceSeconds / fastSeconds,
                               same && referenceSeconds / fastSeconds >= 20, note});
}

void BM_SpeedCombine(benchmark::State& state) {
  for (auto _ : state)
    CombineFigure(state, "CombineMaps fast vs reference, 4096^2", benchmaps::ShapeMap(), benchmaps::DetailMap(), "");
}

void BM_SpeedRepair(benchmark::State& state) {
  const TBitmap32& damaged = benchmaps::DamagedMap();
  for (auto _ : state) {
    TBitmap32 reference = damaged, fast;
    std::int32_t referenceCount = 0, fastCount = 0;
    const double referenceSeconds = Seconds([&] { referenceCount = FixBadPixelsReference(reference, 30.0f); });
    const double fastSeconds =
        BestSeconds(5, [&] { fast = damaged; }, [&] { fastCount = FixBadPixelsFast(fast, 30.0f); });
    const bool same = SameRaster(fast, reference) && fastCount == referenceCount;
    char note[160];
    std::snprintf(note, sizeof note, "reference %.3f s, fast %.3f s; %d repaired, pixels %s", referenceSeconds,
                  fastSeconds, int(fastCount), same ? "identical" : "DIFFER");
    AddFigure(state, "speedup", {"FixBadPixels fast vs reference, 4096^2, 0.1% bad", ">= 10x",
                                 referenceSeconds / fastSeconds, same && referenceSeconds / fastSeconds >= 10, note});
  }
}


// A field of /proc/self/status in KiB, such as "VmRSS:".
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length);
  return 0;
}

// The resident memory that f adds at its peak, in bytes: free heap pages go
// back to the system and the high-water mark is reset to the current size
// first (Linux 4.0 and later), so the mark afterwards is f's own peak.
double PeakAddedBytes(const std::function<void()>& f) {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKiB("VmRSS:");
  f();
  return double(StatusKiB("VmHWM:") - before) * 1024.0;
}

// A repair figure: the reference once and the fast path at its best of three,
// side by side on the same map; the rewritten share in the note.
void RepairFigure(benchmark::State& state, const std::string& name, double goal, const TBitmap32& map, float cutoff) {
  TBitmap32 reference = map, fast;
  std::int32_t referenceCount = 0, fastCount = 0;
  const double referenceSeconds = Seconds([&] { referenceCount = FixBadPixelsReference(reference, cutoff); });
  const double fastSeconds = BestSeconds(3, [&] { fast = map; }, [&] { fastCount = FixBadPixelsFast(fast, cutoff); });
  const bool same = SameRaster(fast, reference) && fastCount == referenceCount;
  const double ratio = referenceSeconds / fastSeconds;
  char note[200], goalText[32];
  std::snprintf(note, sizeof note, "reference %.3f s, fast %.3f s; %.1f%% rewritten, pixels %s", referenceSeconds,
                fastSeconds, 100.0 * fastCount / double(map.PixelCount()), same ? "identical" : "DIFFER");
  std::snprintf(goalText, sizeof goalText, ">= %.0fx", goal);
  AddFigure(state, "speedup", {name, goalText, ratio, same && ratio >= goal, note});
}

void BM_SpeedRepairNoisy(benchmark::State& state) {
  const TBitmap32 map = benchmaps::MakeNoisyMap(benchmaps::Size, benchmaps::Size, 20.0);
  for (auto _ : state) RepairFigure(state, "FixBadPixels fast vs reference, 4096^2 noisy, cutoff 30", 10, map, 30.0f);
}

void BM_SpeedRepairEvery(benchmark::State& state) {
  const TBitmap32 map = benchmaps::MakeNormalMap(2048, 2048, true);
  for (auto _ : state) RepairFigure(state, "FixBadPixels fast vs reference, 2048^2, cutoff -0.5", 5, map, -0.5f);
}

// The checkerboard rewrites every pixel at cutoff 1. Its peak memory beyond
// the map is set against one raster of the map's size.
void BM_SpeedRepairCheckerboard(benchmark::State& state) {
  for (auto _ : state) {
    {
      const TBitmap32 map = benchmaps::MakeCheckerboard(benchmaps::Size, benchmaps::Size);
      RepairFigure(state, "FixBadPixels fast vs reference, 4096^2 checkerboard, cutoff 1", 5, map, 1.0f);
    }
    for (int size : {benchmaps::Size, 2 * benchmaps::Size}) {
      TBitmap32 map = benchmaps::MakeCheckerboard(size, size);
      double seconds = 0;
      std::int32_t count = 0;
      const double bytes = PeakAddedBytes([&] { seconds = Seconds([&] { count = FixBadPixelsFast(map, 1.0f); }); });
      const double raster = double(map.PixelCount()) * sizeof(TColor32);
      char name[96], note[160];
      std::snprintf(name, sizeof name, "FixBadPixels peak memory beyond the map, %d^2 checkerboard", size);
      std::snprintf(note, sizeof note, "%.1f MiB beyond the map, one raster %.0f MiB; fast %.3f s, %d rewritten",
                    bytes / 1048576.0, raster / 1048576.0, seconds, int(count));
      Figures().push_back({name, "<= 1 raster", bytes / raster, bytes <= raster, note});
    }
  }
}

// A noisy pair, every table entry met cold: the combine on two workers
// against one, each the best of three, each run with fresh tables.
void BM_SpeedCombineWorkers(benchmark::State& state) {
  const TBitmap32 map1 = benchmaps::MakeNoisyMap(benchmaps::Size, benchmaps::Size, 20.0, 1);
  const TBitmap32 map2 = benchmaps::MakeNoisyMap(benchmaps::Size, benchmaps::Size, 20.0, 2);
  for (auto _ : state) {
    TBitmap32 one, two;
    // The process's processor time beside the wall time: on a loaded machine
    // it shows whether two workers do more work in all than one.
    double oneCpu = 1e300, twoCpu = 1e300;
    auto timed = [](double& cpu, const std::function<void()>& f) {
      const double start = ProcessCpuSeconds();
      f();
      cpu = std::min(cpu, ProcessCpuSeconds() - start);
    };
    const double oneSeconds =
        BestSeconds(3, DropCombineTables, [&] { timed(oneCpu, [&] { CombineMapsFast(map1, map2, one, 1); }); });
    const double twoSeconds =
        BestSeconds(3, DropCombineTables, [&] { timed(twoCpu, [&] { CombineMapsFast(map1, map2, two, 2); }); });
    TBitmap32 reference;
    CombineMapsReference(map1, map2, reference);
    const bool same = SameRaster(one, reference) && SameRaster(two, reference);
    char note[200];
    std::snprintf(note, sizeof note, "one worker %.3f s (CPU %.3f s), two %.3f s (CPU %.3f s); pixels %s",
                  oneSeconds, oneCpu, twoSeconds, twoCpu, same ? "identical" : "DIFFER");
    const double ratio = oneSeconds / twoSeconds;
    AddFigure(state, "speedup", {"CombineMaps 4096^2 noisy pair, two workers vs one", ">= 1.8x", ratio,
                                 same && ratio >= 1.8, note});
  }
}

// What each combine option costs on the benchmark pair: the fast combine under
// it against the plain one, run in turns (seven each) so that both meet the
// same load, each figure the least processor time (both workers' together):
// on a shared machine the wall time of a two-worker run says more about the
// neighbours than about the option. The pixels are checked against the
// reference under the same option. Alpha is the plain combine and the pass
// that takes a map's alpha.
void BM_SpeedCombineOptions(benchmark::State& state) {
  const TBitmap32& map1 = benchmaps::ShapeMap();
  const TBitmap32& map2 = benchmaps::DetailMap();
  auto with = [](void (*change)(TCombineSettings&)) {
    TCombineSettings s;
    change(s);
    return s;
  };
  const std::pair<const char*, TCombineSettings> options[] = {
      {"--directx1", with([](TCombineSettings& s) { s.GreenDown1 = true; })},
      {"--directx2", with([](TCombineSettings& s) { s.GreenDown2 = true; })},
      {"--directx-result", with([](TCombineSettings& s) { s.GreenDownResult = true; })},
      {"--directx", with([](TCombineSettings& s) { s.GreenDown1 = s.GreenDown2 = s.GreenDownResult = true; })},
      {"--strength1=0.5", with([](TCombineSettings& s) { s.Strength1 = 0.5f; })},
      {"--strength2=0.5", with([](TCombineSettings& s) { s.Strength2 = 0.5f; })},
      {"--alpha=1", with([](TCombineSettings& s) { s.Alpha = TAlphaSource::MapOne; })},
  };
  std::vector<std::uint8_t> alpha(std::size_t(map1.PixelCount()));
  for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = std::uint8_t(i * 7);
  auto cpuSeconds = [](const std::function<void()>& f) {
    const double start = ProcessCpuSeconds();
    f();
    return ProcessCpuSeconds() - start;
  };
  for (auto _ : state) {
    for (const auto& [name, settings] : options) {
      TBitmap32 plain, fast, reference;
      double plainSeconds = 1e300, seconds = 1e300;
      for (int turn = 0; turn < 7; ++turn) {
        plainSeconds = std::min(plainSeconds, cpuSeconds([&] { CombineMapsFast(map1, map2, plain); }));
        seconds = std::min(seconds, cpuSeconds([&] {
                             CombineMapsFast(map1, map2, fast, 0, settings);
                             if (settings.Alpha == TAlphaSource::MapOne) SetResultAlpha(fast, alpha);
                           }));
      }
      // One more run, counting the pixels its proof left to the reference.
      ResetCombineReferenceCalls();
      CombineMapsFast(map1, map2, fast, 0, settings);
      if (settings.Alpha == TAlphaSource::MapOne) SetResultAlpha(fast, alpha);
      const std::int64_t byReference = CombineReferenceCalls().Pixels;
      CombineMapsReference(map1, map2, reference, settings);
      if (settings.Alpha == TAlphaSource::MapOne) SetResultAlpha(reference, alpha);
      const bool same = SameRaster(fast, reference);
      char note[200];
      std::snprintf(note, sizeof note, "processor time: plain %.3f s, %s %.3f s; %lld pixels by the reference; pixels %s",
                    plainSeconds, name, seconds, static_cast<long long>(byReference), same ? "identical" : "DIFFER");
      const double ratio = seconds / plainSeconds;
      AddFigure(state, name, {std::string("CombineMaps 4096^2 ") + name + " vs plain (time)", "<= 1.10x", ratio,
                              same && ratio <= 1.10, note});
    }
  }
}

// Map one as most of a real texture is: 97 % flat (127, 127, 255).
void BM_SpeedCombineFlat(benchmark::State& state) {
  const TBitmap32 map1 = benchmaps::MakePanelMap(benchmaps::Size, benchmaps::Size, 1);
  std::int64_t flat = 0;
  for (std::int64_t i = 0; i < map1.PixelCount(); ++i) flat += (map1.Bits()[i] & 0xFFFFFF) == 0x7F7FFF;
  char about[64];
  std::snprintf(about, sizeof about, "map one %.1f%% flat; ", 100.0 * flat / double(map1.PixelCount()));
  for (auto _ : state)
    CombineFigure(state, "CombineMaps fast vs reference, 4096^2, map one mostly flat", map1, benchmaps::DetailMap(),
                  about);
}


// Map one of steep slopes, whose rotations the proof often cannot pin down:
// each such colour's rotation comes from the reference once (per table; a
// worker keeps its own), and only pixels whose channels the proof cannot
// decide go to the whole reference. The calls are counted on one worker with
// fresh tables, for three maps two; the time per pixel is set against a map
// one of random normals (nearly every pixel its own colour), same map two.
void BM_SpeedCombineSteep(benchmark::State& state) {
  constexpr int n = 2048;
  const TBitmap32 steep = benchmaps::MakeSteepMap(n, n);
  const TBitmap32 random = benchmaps::MakeRandomNormalMap(n, n, 5);
  TBitmap32 flat(n, n);
  flat.Clear(Color32(127, 127, 255));
  const TBitmap32 detail = benchmaps::MakeNormalMap(n, n, true);
  const TBitmap32 noisy = benchmaps::MakeNoisyMap(n, n, 20.0, 2);
  std::vector<bool> seen(std::size_t(1) << 24);
  std::int64_t colours = 0;
  for (std::int64_t i = 0; i < steep.PixelCount(); ++i) {
    const std::size_t c = steep.Bits()[i] & 0xFFFFFF;
    if (!seen[c]) ++colours, seen[c] = true;
  }
  for (auto _ : state) {
    const std::pair<const char*, const TBitmap32*> twos[] = {{"flat", &flat}, {"smooth detail", &detail}, {"noisy", &noisy}};
    for (const auto& [name, two] : twos) {
      TBitmap32 out, reference;
      DropCombineTables();
      ResetCombineReferenceCalls();
      CombineMapsFast(steep, *two, out, 1);
      const TCombineReferenceCalls calls = CombineReferenceCalls();
      CombineMapsReference(steep, *two, reference);
      const bool same = SameRaster(out, reference);
      const double share = double(calls.Pixels) / double(steep.PixelCount());
      char label[120], note[200];
      std::snprintf(label, sizeof label, "steep 2048^2 map one, map two %s: whole-reference pixels", name);
      std::snprintf(note, sizeof note, "%.4f %% of pixels (%lld); %lld reference rotations for %lld colours of map one; pixels %s",
                    100 * share, (long long)calls.Pixels, (long long)calls.Rotations, (long long)colours,
                    same ? "identical" : "DIFFER");
      Figures().push_back({label, "< 0.001x", share, same && share < 0.001 && calls.Rotations <= colours, note});
    }
    TBitmap32 out, reference;
    const double steepSeconds = BestSeconds(3, DropCombineTables, [&] { CombineMapsFast(steep, detail, out); });
    const double randomSeconds = BestSeconds(3, DropCombineTables, [&] { CombineMapsFast(random, detail, out); });
    const double referenceSeconds = Seconds([&] { CombineMapsReference(steep, detail, reference); });
    char note[200];
    std::snprintf(note, sizeof note, "steep %.3f s, random normals %.3f s, fresh tables; reference on steep %.3f s (%.1fx)",
                  steepSeconds, randomSeconds, referenceSeconds, referenceSeconds / steepSeconds);
    AddFigure(state, "ratio", {"CombineMaps 2048^2 steep map one vs random-normal map one", "<= 1.0x",
                               steepSeconds / randomSeconds, steepSeconds <= randomSeconds, note});
  }
}

// The program next to this benchmark program, for figures of a whole batch job.
std::string ProgramPath() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string self(path, std::size_t(n));
  return self.substr(0, self.find_last_of('/') + 1) + "quorvel";
}

struct RunResult {
  double seconds = 0;
  long peakKiB = 0;
  int status = -1;
};

// Runs the program with the arguments; its peak resident memory comes from wait4.
// extraEnv ("NAME=value") is added to this program's environment.
RunResult RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
  std::vector<char*> argv;
  std::string program = ProgramPath();
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> extra = extraEnv;
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (auto& e : extra) envp.push_back(e.data());
  envp.push_back(nullptr);
  RunResult result;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return result;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peakKiB = usage.ru_maxrss;
  result.status = status;
  return result;
}

// A folder of its own for the files of one figure, removed afterwards.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    path = std::filesystem::temp_directory_path() / ("quorvel-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::string operator/(const char* name) const { return (path / name).string(); }
};

// The whole batch job, run as the program, against saving its finished result
// as PNG alone in this process (the floor: the PNG bytes are fixed by zlib at level 7).
void BM_SpeedBatch(benchmark::State& state) {
  for (auto _ : state) {
    if (!std::filesystem::exists(ProgramPath())) {
      state.SkipWithError("the program was not built");
      continue;
    }
    TempFolder folder;
    const std::string base = folder / "base.png", detail = folder / "detail.png", out = folder / "out.png",
                      alone = folder / "alone.png";
    SaveMapToFile(benchmaps::ShapeMap(), base);
    SaveMapToFile(benchmaps::DetailMap(), detail);
    TBitmap32 finished;
    CombineMaps(benchmaps::ShapeMap(), benchmaps::DetailMap(), finished);
    double batch = 1e300, save = 1e300;
    for (int i = 0; i < 2; ++i) {
      const RunResult run = RunProgram({base, detail, out});
      if (run.status != 0) state.SkipWithError("the batch job failed");
      batch = std::min(batch, run.seconds);
      save = std::min(save, Seconds([&] { SaveMapToFile(finished, alone); }));
    }
    TBitmap32 a, b;
    LoadMapFromFile(a, out);
    LoadMapFromFile(b, alone);
    const bool same = SameRaster(a, b) && std::filesystem::file_size(out) == std::filesystem::file_size(alone);
    char note[160];
    std::snprintf(note, sizeof note, "batch %.3f s, save alone %.3f s; result %s", batch, save,
                  same ? "identical" : "DIFFERS");
    AddFigure(state, "ratio", {"batch job two 4096^2 PNG -> PNG vs saving the result alone", "<= 1.3x", batch / save,
                               same && batch / save <= 1.3, note});
  }
}

// Our PNG reader against Qt's, on the same file, best of three each.
void BM_SpeedPngLoad(benchmark::State& state) {
  for (auto _ : state) {
    TempFolder folder;
    const std::string file = folder / "map.png";
    SaveMapToFile(benchmaps::ShapeMap(), file);
    double ours = 1e300, qt = 1e300;
    TBitmap32 raster;
    QImage image;
    for (int i = 0; i < 3; ++i) {
      ours = std::min(ours, Seconds([&] {
                        TBitmap32 r;
                        LoadMapFromFile(r, file);
                        raster.Swap(r);
                      }));
      qt = std::min(qt, Seconds([&] { image = QImage(QString::fromStdString(file), "PNG"); }));
    }
    bool same = image.width() == raster.Width() && image.height() == raster.Height();
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; same && y < raster.Height(); ++y)
      same = std::equal(raster.ScanLine(y), raster.ScanLine(y) + raster.Width(),
                        reinterpret_cast<const TColor32*>(rgb.constScanLine(y)));
    char note[160];
    std::snprintf(note, sizeof note, "ours %.3f s, Qt %.3f s; pixels %s", ours, qt, same ? "identical" : "DIFFER");
    AddFigure(state, "ratio", {"PNG load vs Qt's PNG reader, same 4096^2 file", "<= 1.0x", ours / qt,
                               same && ours / qt <= 1.0, note});
  }
}

// BMP and TGA against their floors: loading against copying the raster into
// a fresh one (and reading the file), saving against writing and flushing the
// same number of bytes. Informative: no goal but "close".
void BM_SpeedCodecs(benchmark::State& state) {
  for (auto _ : state) {
    TempFolder folder;
    const TBitmap32& map = benchmaps::DetailMap();
    const std::size_t bytes = std::size_t(map.PixelCount()) * sizeof(TColor32);
    const double copy = BestSeconds(3, [] {}, [&] {
      TBitmap32 fresh(map.Width(), map.Height());
      std::memcpy(fresh.Bits(), map.Bits(), bytes);
      benchmark::DoNotOptimize(fresh.Bits());
    });
    for (const char* name : {"map.bmp", "map.tga"}) {
      const std::string file = folder / name;
      const double save = BestSeconds(3, [] {}, [&] { SaveMapToFile(map, file); });
      const std::size_t size = std::filesystem::file_size(file);
      const double read = BestSeconds(3, [] {}, [&] {
        std::unique_ptr<char[]> buffer(new char[size]);
        const int fd = ::open(file.c_str(), O_RDONLY);
        for (std::size_t at = 0; at < size;) {
          const ssize_t n = ::read(fd, buffer.get() + at, size - at);
          if (n <= 0) break;
          at += std::size_t(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(buffer.get());
      });
      const std::string raw = folder / "raw.bin";
      const std::vector<char> zeros(size);
      const double write = BestSeconds(3, [] {}, [&] {
        const int fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (std::size_t at = 0; at < size;) {
          const ssize_t n = ::write(fd, zeros.data() + at, size - at);
          if (n <= 0) break;
          at += std::size_t(n);
        }
        ::fsync(fd);
        ::close(fd);
      });
      TBitmap32 loaded;
      const double load = BestSeconds(3, [&] { TBitmap32 fresh; loaded.Swap(fresh); }, [&] { LoadMapFromFile(loaded, file); });
      const bool same = SameRaster(loaded, map);
      const std::string format = std::string(name).substr(4);
      char note[200];
      std::snprintf(note, sizeof note, "load %.3f s, copy %.3f s, read the file %.3f s; pixels %s", load, copy, read,
                    same ? "identical" : "DIFFER");
      Figures().push_back({format + " load vs copying the raster, 4096^2", "", load / copy, same, note});
      std::snprintf(note, sizeof note, "save %.3f s, write and flush as many bytes %.3f s", save, write);
      Figures().push_back({format + " save vs writing as many bytes, 4096^2", "", save / write, true, note});
    }
  }
}

// Written by Qt at a low compression level: only the job's own save is at level 7.
void SaveQuickPng(const TBitmap32& map, const std::string& name) {
  QImage(reinterpret_cast<const uchar*>(map.Bits()), map.Width(), map.Height(), QImage::Format_RGB32)
      .save(QString::fromStdString(name), "PNG", 90);
}

// The PNG reader on maps as painting and baking tools save them (libpng's
// adaptive filters and zlib's default level, through Qt) and on the noisy map
// both as tools and as this program save it, against the reader before it
// was made fast: chunk by chunk with zlib and the plain row code, which is
// that reader but for its chunk CRCs (zlib's then, 0.02 s more on a noisy
// 4096^2 file). Also timed: chunk by chunk with today's row code (the way
// damaged streams are read), and Qt's reader. Best of five each in turns;
// processor time is the figure, the machine being shared.
void BM_SpeedPngRead(benchmark::State& state) {
  for (auto _ : state) {
    TempFolder folder;
    struct File {
      const char* name;
      std::string path;
      bool goal;  // the 2x goal is set on the mostly flat and the noisy maps
    };
    std::vector<File> files;
    auto add = [&](const char* name, const char* file, bool goal) {
      files.push_back({name, folder / file, goal});
      return files.back().path;
    };
    auto saveAsTools = [](const TBitmap32& map, const std::string& name) {
      QImage(reinterpret_cast<const uchar*>(map.Bits()), map.Width(), map.Height(), QImage::Format_RGB32)
          .save(QString::fromStdString(name), "PNG");
    };
    saveAsTools(benchmaps::MakePanelMap(2048, 2048, 1), add("mostly flat 2048^2, tools' PNG", "panel2k.png", true));
    saveAsTools(benchmaps::MakePanelMap(4096, 4096, 1), add("mostly flat 4096^2, tools' PNG", "panel4k.png", true));
    saveAsTools(benchmaps::DetailMap(), add("smooth detail 4096^2, tools' PNG", "detail4k.png", false));
    const TBitmap32 noisy = benchmaps::MakeNoisyMap(benchmaps::Size, benchmaps::Size, 20.0, 1);
    saveAsTools(noisy, add("noisy 4096^2, tools' PNG", "noisyqt.png", true));
    SaveMapToFile(noisy, add("noisy 4096^2, this program's Sub filter", "noisy.png", true));
    enum Way { kNow, kZlib, kBefore, kWays };
    for (const File& f : files) {
      double wall[kWays], cpu[kWays], qt = 1e300;
      std::fill(wall, wall + kWays, 1e300);
      std::fill(cpu, cpu + kWays, 1e300);
      TBitmap32 loaded[kWays];
      QImage image;
      for (int i = 0; i < 5; ++i) {
        for (int way = 0; way < kWays; ++way) {
          AllowPngWholeBuffers(way == kNow);
          AllowPngVectorRows(way != kBefore);
          const double start = ProcessCpuSeconds();
          wall[way] = std::min(wall[way], Seconds([&] {
                                 TBitmap32 r;
                                 LoadMapFromFile(r, f.path);
                                 loaded[way].Swap(r);
                               }));
          cpu[way] = std::min(cpu[way], ProcessCpuSeconds() - start);
        }
        qt = std::min(qt, Seconds([&] { image = QImage(QString::fromStdString(f.path), "PNG"); }));
      }
      AllowPngWholeBuffers(true);
      AllowPngVectorRows(true);
      const TBitmap32& a = loaded[kNow];
      bool same = SameRaster(a, loaded[kZlib]) && SameRaster(a, loaded[kBefore]) && image.width() == a.Width() &&
                  image.height() == a.Height();
      const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
      for (int y = 0; same && y < a.Height(); ++y)
        same = std::equal(a.ScanLine(y), a.ScanLine(y) + a.Width(), reinterpret_cast<const TColor32*>(rgb.constScanLine(y)));
      const double ratio = cpu[kBefore] / cpu[kNow];
      char label[120], note[240];
      std::snprintf(label, sizeof label, "PNG read now vs before, %s", f.name);
      std::snprintf(note, sizeof note,
                    "CPU now %.3f s, before %.3f s, zlib with today's rows %.3f s; wall now %.3f, before %.3f, Qt %.3f s; "
                    "pixels %s",
                    cpu[kNow], cpu[kBefore], cpu[kZlib], wall[kNow], wall[kBefore], qt, same ? "identical" : "DIFFER");
      AddFigure(state, "speedup", {label, f.goal ? ">= 2.0x" : "", ratio, same && (!f.goal || ratio >= 2.0), note});
    }
  }
}

// One line of the batch job's stage times (QUORVEL_STAGE_TIMES).
struct StageLine {
  std::string stage, thread;
  double start = 0, end = 0, busy = 0, cpu = 0;
};

std::vector<StageLine> ReadStageLines(const std::string& file) {
  std::vector<StageLine> lines;
  std::ifstream in(file);
  for (std::string text; std::getline(in, text);) {
    char stage[64], thread[64];
    StageLine l;
    if (std::sscanf(text.c_str(), "stage=%63s thread=%63s start=%lf end=%lf busy=%lf cpu=%lf", stage, thread, &l.start,
                    &l.end, &l.busy, &l.cpu) == 6) {
      l.stage = stage;
      l.thread = thread;
      lines.push_back(l);
    }
  }
  return lines;
}

// The threads' time line: each stage's span, busy and processor time, and
// its share of the whole job's time.
void PrintStageLines(const char* title, const std::vector<StageLine>& lines) {
  double job = 0;
  for (const StageLine& l : lines)
    if (l.stage == "job") job = l.end;
  std::printf("\n%s (job %.0f ms)\n%-16s %-8s %10s %10s %10s %10s %7s\n", title, job, "stage", "thread", "start ms",
              "end ms", "busy ms", "cpu ms", "share");
  for (const StageLine& l : lines)
    std::printf("%-16s %-8s %10.1f %10.1f %10.1f %10.1f %6.1f%%\n", l.stage.c_str(), l.thread.c_str(), l.start, l.end,
                l.busy, l.cpu, job > 0 ? 100.0 * l.busy / job : 0.0);
  std::fflush(stdout);
}

// The program's batch job on two size^2 PNG maps made by makeMap(size, which):
// its peak resident memory against one raster, and its time. With stages, the
// job's stage times go there; without memoryGoal its memory is shown, not judged.
void JobPeakFigure(benchmark::State& state, const char* name, int size, const std::vector<std::string>& leading,
                   const std::function<TBitmap32(int, int)>& makeMap, std::vector<StageLine>* stages = nullptr,
                   bool memoryGoal = true) {
  if (!std::filesystem::exists(ProgramPath())) {
    state.SkipWithError("the program was not built");
    return;
  }
  TempFolder folder;
  const std::string base = folder / "base.png", detail = folder / "detail.png", out = folder / "out.png",
                    times = folder / "stages.txt";
  SaveQuickPng(makeMap(size, 1), base);
  SaveQuickPng(makeMap(size, 2), detail);
  std::vector<std::string> args = leading;
  args.insert(args.end(), {base, detail, out});
  std::vector<std::string> env;
  if (stages) env.push_back("QUORVEL_STAGE_TIMES=" + times);
  const RunResult run = RunProgram(args, env);
  if (run.status != 0) state.SkipWithError("the batch job failed");
  if (stages) *stages = ReadStageLines(times);
  const double raster = double(size) * size * 4.0;
  const double ratio = double(run.peakKiB) * 1024.0 / raster;
  char note[160];
  std::snprintf(note, sizeof note, "peak %.0f MiB, one raster %.0f MiB; job %.1f s", double(run.peakKiB) / 1024.0,
                raster / 1048576.0, run.seconds);
  AddFigure(state, "ratio",
            {name, memoryGoal ? "<= 3.5x" : "", ratio, run.status == 0 && (!memoryGoal || ratio <= 3.5), note});
}

// Peak resident memory of the program's batch job on two 8192^2 PNG maps.
void BM_SpeedPeakMemory(benchmark::State& state) {
  for (auto _ : state)
    JobPeakFigure(state, "peak memory of a batch job on two 8192^2 PNG maps", 8192, {},
                  [](int size, int which) { return benchmaps::MakeNormalMap(size, size, which == 2); });
}

// The largest maps the size gate lets in, repaired at cutoff 30: the peak
// memory, and each stage's busy time on each thread against the same job on
// 4096^2 maps scaled by the pixel count (16x).
void BM_SpeedBatchLargest(benchmark::State& state) {
  auto panels = [](int size, int which) { return benchmaps::MakePanelMap(size, size, std::uint64_t(which)); };
  for (auto _ : state) {
    std::vector<StageLine> small, large;
    JobPeakFigure(state, "batch job two 4096^2 PNG, cutoff 30 -> PNG: peak memory", 4096, {"30"}, panels, &small,
                  false);
    JobPeakFigure(state, "batch job two 16384^2 PNG, cutoff 30 -> PNG: peak memory", 16384, {"30"}, panels, &large);
    PrintStageLines("batch job two 4096^2 PNG, cutoff 30 -> PNG: stages", small);
    PrintStageLines("batch job two 16384^2 PNG, cutoff 30 -> PNG: stages", large);
    for (const StageLine& l : large) {
      const auto same = std::find_if(small.begin(), small.end(), [&](const StageLine& s) {
        return s.stage == l.stage && s.thread == l.thread;
      });
      if (same == small.end()) continue;
      const double scaled = 16.0 * same->busy, ratio = l.busy / std::max(scaled, 1e-3);
      char name[120], note[160];
      std::snprintf(name, sizeof name, "16384^2 job, stage %s on %s vs 4096^2 x 16 (busy time)", l.stage.c_str(),
                    l.thread.c_str());
      std::snprintf(note, sizeof note, "16384^2 %.0f ms (cpu %.0f), 4096^2 %.1f ms x 16 = %.0f ms (cpu %.0f)", l.busy,
                    l.cpu, same->busy, scaled, 16.0 * same->cpu);
      // Stages of a millisecond or less at 4096^2 are shown, not judged.
      const bool judged = same->busy >= 1.0;
      Figures().push_back({name, judged ? "<= 2.0x" : "", ratio, !judged || ratio <= 2.0, note});
    }
  }
}

void BM_SpeedTable(benchmark::State& state) {
  for (auto _ : state) PrintTable();
}

// Pixel pairs from a fixed generator; the null pixel is left out (it fails on
// both paths, which the tests check).
struct PairSource {
  std::uint64_t state;
  TColor32 Next() {
    for (;;) {
      state += 0x9E3779B97F4A7C15u;
      std::uint64_t z = state;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
      const TColor32 p = TColor32(z ^ (z >> 31));
      if ((p & 0xFFFFFF) != 0x7F7F00) return p;
    }
  }
};

// Runs blocks 0..blocks-1 over every core; returns the summed differences.
std::int64_t CountDifferences(int blocks, const std::function<std::int64_t(int)>& block) {
  std::atomic<int> next{0};
  std::atomic<std::int64_t> differences{0};
  auto worker = [&] {
    for (int k; (k = next.fetch_add(1)) < blocks;) differences += block(k);
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < FastPathWorkers(); ++i) threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();
  return differences.load();
}

// Every vector kernel the processor runs (under QUORVEL_MAX_ISA), against one
// reference pass.
std::int64_t Compare(const std::vector<TColor32>& a, const std::vector<TColor32>& b) {
  std::vector<std::vector<TColor32>> outputs;
  for (TCombineKernel kernel : {TCombineKernel::Sse2, TCombineKernel::Avx2, TCombineKernel::Avx512})
    if (CombineKernelAvailable(kernel)) {
      outputs.emplace_back(a.size());
      CombineSpanWith(kernel, a.data(), b.data(), outputs.back().data(), std::int64_t(a.size()));
    }
  std::int64_t differences = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const TColor32 want = CombineNormalColorsReference(a[i], b[i]);
    for (const auto& out : outputs) differences += out[i] != want;
  }
  return differences;
}

void BM_Equivalence(benchmark::State& state) {
  const std::int64_t randomPairs = state.range(0);
  constexpr int kBlock = 1 << 20;
  for (auto _ : state) {
    // Every pair of colours whose channels come from the edge values.
    const unsigned edges[] = {0, 1, 126, 127, 128, 254, 255};
    std::vector<TColor32> colours;
    for (unsigned r : edges)
      for (unsigned g : edges)
        for (unsigned b : edges)
          if (!(r == 127 && g == 127 && b == 0)) colours.push_back(Color32(r, g, b));
    std::vector<TColor32> a, b;
    for (TColor32 c1 : colours)
      for (TColor32 c2 : colours) {
        a.push_back(c1);
        b.push_back(c2);
      }
    const std::int64_t edgePairs = std::int64_t(a.size());
    std::int64_t differences = Compare(a, b);

    const int blocks = int((randomPairs + kBlock - 1) / kBlock);
    differences += CountDifferences(blocks, [&](int k) {
      const std::int64_t count = std::min<std::int64_t>(kBlock, randomPairs - std::int64_t(k) * kBlock);
      PairSource source{std::uint64_t(k) * 0xD1B54A32D192ED03u};
      std::vector<TColor32> x(static_cast<std::size_t>(count)), y(static_cast<std::size_t>(count));
      for (std::int64_t i = 0; i < count; ++i) {
        x[std::size_t(i)] = source.Next();
        y[std::size_t(i)] = source.Next();
      }
      return Compare(x, y);
    });
    std::printf("\nequivalence: %lld random pairs and %lld edge pairs, %lld differences\n\n",
                static_cast<long long>(randomPairs), static_cast<long long>(edgePairs),
                static_cast<long long>(differences));
    std::fflush(stdout);
    state.counters["pairs"] = double(randomPairs + edgePairs);
    state.counters["differences"] = double(differences);
  }
}

// The repair's proven steps against the reference: every colour re-encoded
// at unit length, stored angles for cosines spread over -1..1 by value and
// by bit pattern, and whole repairs of maps where most pixels are rewritten,
// pixel for pixel, count and marks.
void BM_RepairEquivalence(benchmark::State& state) {
  const std::int64_t randomCosines = state.range(0);
  constexpr int kBlock = 1 << 20;
  for (auto _ : state) {
    const std::int64_t colourDifferences = CountDifferences(1 << 4, [](int k) {
      std::int64_t differences = 0;
      for (TColor32 c = TColor32(k) << 20; c < TColor32(k + 1) << 20; ++c)
        if ((c & 0xFFFFFF) != 0x7F7F00)
          differences += UnitPixelFast(c) != Vec3ToPixel(NormalizedVec3(PixelToVec3(c)));
      return differences;
    });

    const int blocks = int((randomCosines + kBlock - 1) / kBlock);
    const std::int64_t angleDifferences = CountDifferences(blocks, [&](int k) {
      const std::int64_t count = std::min<std::int64_t>(kBlock, randomCosines - std::int64_t(k) * kBlock);
      PairSource source{std::uint64_t(k) * 0xD1B54A32D192ED03u + 17};
      std::int64_t differences = 0;
      for (std::int64_t i = 0; i < count; ++i) {
        const std::uint32_t bits = source.Next();
        // Half by value, half by bit pattern (which crowds near 0 and 1).
        const float c = i % 2 ? float(std::int32_t(bits)) * 0x1p-31f
                              : std::bit_cast<float>((bits & 0x80000000u) | (bits % 0x3F800001u));
        const float want = ToSingle(RadiansToDegrees(ToSingle(ArcCosine(c))));
        differences += std::bit_cast<std::uint32_t>(StoredAngleFast(c)) != std::bit_cast<std::uint32_t>(want);
      }
      return differences;
    });

    struct HeavyMap {
      TBitmap32 map;
      float cutoff;
    };
    const HeavyMap maps[] = {
        {benchmaps::MakeNoisyMap(1024, 1024, 20.0, 3), 30.0f},
        {benchmaps::MakeNoisyMap(1024, 1024, 20.0, 4), 12.0f},
        {benchmaps::MakeNoisyMap(1024, 1024, 20.0, 5), -0.5f},
        {benchmaps::MakeCheckerboard(1024, 1024), 1.0f},
        {benchmaps::MakePanelMap(1024, 1024, 6), 30.0f},
    };
    std::int64_t repairDifferences = 0, rewritten = 0, pixels = 0;
    for (const HeavyMap& m : maps) {
      TBitmap32 reference = m.map, fast = m.map;
      std::vector<std::uint8_t> referenceMarks, fastMarks;
      const std::int32_t referenceCount = FixBadPixelsReference(reference, m.cutoff, &referenceMarks);
      const std::int32_t fastCount = FixBadPixelsFast(fast, m.cutoff, 0, &fastMarks);
      for (std::int64_t i = 0; i < m.map.PixelCount(); ++i)
        repairDifferences += reference.Bits()[i] != fast.Bits()[i] || referenceMarks[std::size_t(i)] != fastMarks[std::size_t(i)];
      repairDifferences += referenceCount != fastCount;
      rewritten += referenceCount;
      pixels += m.map.PixelCount();
    }
    std::printf("\nrepair equivalence: 16777215 colours, %lld differences; %lld cosines, %lld differences; "
                "%lld pixels of heavy repairs (%lld rewritten), %lld differences\n\n",
                static_cast<long long>(colourDifferences), static_cast<long long>(randomCosines),
                static_cast<long long>(angleDifferences), static_cast<long long>(pixels),
                static_cast<long long>(rewritten), static_cast<long long>(repairDifferences));
    std::fflush(stdout);
    state.counters["differences"] = double(colourDifferences + angleDifferences + repairDifferences);
  }
}

// The combine alone on the pair that scripts/bench-peers.sh made, by the
// program's path; registered only when that script names the files.
void BM_PeerCombine(benchmark::State& state, std::string base, std::string detail) {
  TBitmap32 map1, map2, result;
  LoadMapFromFile(map1, base);
  LoadMapFromFile(map2, detail);
  for (auto _ : state) CombineMaps(map1, map2, result);
}

const bool kPeerRegistered = [] {
  const char* base = std::getenv("QUORVEL_PEER_BASE");
  const char* detail = std::getenv("QUORVEL_PEER_DETAIL");
  if (base && detail)
    benchmark::RegisterBenchmark("Peer/CombineMaps", BM_PeerCombine, std::string(base), std::string(detail))
        ->UseRealTime();
  return true;
}();

}  // namespace

BENCHMARK(BM_SpeedCombine)->Name("Speed/CombineMaps")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SpeedRepair)->Name("Speed/FixBadPixels")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SpeedRepairNoisy)->Name("Speed/FixBadPixelsNoisy")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SpeedRepairEvery)->Name("Speed/FixBadPixelsEvery")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SpeedRepairCheckerboard)->Name("Speed/FixBadPixelsCheckerboard")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SpeedCombineWorkers)->Name("Speed/CombineMapsWorkers")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SpeedCombineFlat)->Name("Speed/CombineMapsFlat")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SpeedCombineSteep)->Name("Speed/CombineMapsSteep")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SpeedPngRead)->Name("Speed/PngRead")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SpeedCombineOptions)->Name("Speed/CombineMapsOptions")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SpeedBatch)->Name("Speed/BatchJob")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SpeedPngLoad)->Name("Speed/PngLoad")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SpeedCodecs)->Name("Speed/BmpTga")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SpeedPeakMemory)->Name("Speed/PeakMemory")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SpeedBatchLargest)->Name("Speed/BatchJobLargest")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SpeedTable)->Name("Speed/table")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Equivalence)->Name("Equivalence")->Arg(100'000'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RepairEquivalence)->Name("Equivalence/FixBadPixels")->Arg(20'000'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
