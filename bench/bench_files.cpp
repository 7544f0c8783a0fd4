// Loading and saving BMP, TGA and TIFF maps, and one whole batch job on two
// 4096 x 4096 TGA maps. Files go to a scratch folder under the system's
// temporary folder; saving includes the flush to disk that a save waits for.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "BenchMaps.h"
#include "app/BatchJob.h"
#include "imagefiles/PictureFormats.h"
#include "imagefiles/SaveMap.h"

namespace {

// Made on first use and removed when the program ends.
const std::filesystem::path& Scratch() {
  struct Folder {
    std::filesystem::path Path;
    Folder() {
      std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-bench-XXXXXX").string();
      if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
      Path = pattern;
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(Path, ignored);
    }
  };
  static const Folder folder;
  return folder.Path;
}

std::string File(const std::string& name) { return (Scratch() / name).string(); }

void SetMegapixelRate(benchmark::State& state, std::int64_t pixels) {
  state.counters["MP/s"] =
      benchmark::Counter(double(pixels) * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Save(benchmark::State& state, const char* name) {
  const TBitmap32& map = benchmaps::DetailMap();
  for (auto _ : state) SaveMapToFile(map, File(name));
  SetMegapixelRate(state, map.PixelCount());
}

void BM_Load(benchmark::State& state, const char* name) {
  SaveMapToFile(benchmaps::DetailMap(), File(name));
  TBitmap32 raster;
  for (auto _ : state) {
    // A fresh raster each time, as a load into a new view gets.
    TBitmap32 fresh;
    raster.Swap(fresh);
    LoadMapFromFile(raster, File(name));
    benchmark::DoNotOptimize(raster.Bits());
  }
  SetMegapixelRate(state, raster.PixelCount());
}

void BM_BatchJob(benchmark::State& state, bool repair) {
  SaveMapToFile(benchmaps::ShapeMap(), File("map1.tga"));
  SaveMapToFile(benchmaps::DamagedMap(), File("map2.tga"));
  std::vector<std::string> args = {File("map1.tga"), File("map2.tga"), File("combined.tga")};
  if (repair) args.insert(args.begin(), "30");
  for (auto _ : state) {
    int code = RunBatchJob(args, {});
    if (code != 0) state.SkipWithError("the batch job failed");
  }
  SetMegapixelRate(state, benchmaps::ShapeMap().PixelCount());
}

}  // namespace

BENCHMARK_CAPTURE(BM_Save, bmp, "save.bmp")->Name("SaveMapToFile/bmp")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Save, tga, "save.tga")->Name("SaveMapToFile/tga")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Save, tif, "save.tif")->Name("SaveMapToFile/tif")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Load, bmp, "load.bmp")->Name("LoadMapFromFile/bmp")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Load, tga, "load.tga")->Name("LoadMapFromFile/tga")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Load, tif, "load.tif")->Name("LoadMapFromFile/tif")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BatchJob, plain, false)
    ->Name("BatchJob/tga/plain")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_BatchJob, cutoff, true)
    ->Name("BatchJob/tga/cutoff30")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
