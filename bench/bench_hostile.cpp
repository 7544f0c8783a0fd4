// Hostile files: every file of tests/data/fuzz-regressions (the committed
// ones and those make-cases.py writes, as expected.txt lists them) as map
// one of a batch job with a 64 x 64 map two, each job in a child process of
// its own. Per file: the exit code, the seconds, the peak memory and the
// goal it is held to: exit 0 or 1 within 3 seconds, and a peak within the
// rasters the job needs plus 64 MB. The rasters are the picture's size as
// its header gives it (a metafile is drawn twice, over two backgrounds) on
// top of the peak of a job on two 64 x 64 maps. A figure, not a test: the
// seconds depend on the machine and its load.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "imagefiles/PictureFormats.h"
#include "imagefiles/SaveMap.h"
#include "imagefiles/metafile/MetafilePlayers.h"
#include "platform/Bitmap32.h"

namespace {

namespace fs = std::filesystem;

const fs::path kCases = fs::path(QUORVEL_TESTDATA) / "fuzz-regressions";
constexpr double kGoalSeconds = 3, kGoalSlackMB = 64, kTimeoutSeconds = 60;

const fs::path& Scratch() {
  struct Folder {
    fs::path Path;
    Folder() {
      std::string pattern = (fs::temp_directory_path() / "quorvel-hostile-XXXXXX").string();
      if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
      Path = pattern;
    }
    ~Folder() {
      std::error_code ignored;
      fs::remove_all(Path, ignored);
    }
  };
  static const Folder folder;
  return folder.Path;
}

// The 64 x 64 map two: straight up everywhere.
const std::string& MapTwo() {
  static const std::string name = [] {
    TBitmap32 map(64, 64);
    map.Clear(Color32(128, 128, 255));
    const std::string file = (Scratch() / "map2.png").string();
    SaveMapToFile(map, file);
    return file;
  }();
  return name;
}

struct TJob {
  int Exit = -1;  // the exit code, or minus the signal that ended it
  double Seconds = 0, PeakMB = 0;
  std::string Message;  // the first line of standard error
};

// This program again, as the batch job alone (see main.cpp).
TJob RunJob(const std::string& map1) {
  TJob job;
  const std::string errors = (Scratch() / "stderr.txt").string(), result = (Scratch() / "result.png").string();
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (!freopen(errors.c_str(), "w", stderr)) _exit(127);
    execl("/proc/self/exe", "quorvel_bench", "--batch-job", map1.c_str(), MapTwo().c_str(), result.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child < 0) return job;
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(kTimeoutSeconds)) {
      kill(child, SIGKILL);
      wait4(child, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  job.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  job.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  job.PeakMB = double(usage.ru_maxrss) / 1024;
  std::ifstream in(errors);
  std::getline(in, job.Message);
  return job;
}

double BaselineMB() {
  static const double peak = RunJob(MapTwo()).PeakMB;
  return peak;
}

std::vector<std::uint8_t> ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint32_t Big32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Pixels of the rasters loading the file makes, from its header: width x
// height, twice for a metafile; 0 when the header says nothing usable.
double RasterPixels(const fs::path& file) {
  const std::vector<std::uint8_t> d = ReadAll(file);
  const std::string ext = LowerAscii(file.extension().string());
  const std::size_t n = d.size();
  try {
    if (ext == ".emf" || ext == ".wmf") {
      const TMetafileLayout l = LooksLikeEmf(d.data(), n) ? ReadEmfLayout(d.data(), n) : ReadWmfLayout(d.data(), n);
      return 2 * double(l.Width) * l.Height;
    }
  } catch (const std::exception&) {
    return 0;
  }
  auto le = [&](std::size_t at, int bytes) {
    std::int64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | (at + std::size_t(i) < n ? d[at + std::size_t(i)] : 0);
    return v;
  };
  if (ext == ".bmp" && n >= 26) return double(std::abs(std::int32_t(le(18, 4)))) * std::abs(std::int32_t(le(22, 4)));
  if (ext == ".tga" && n >= 16) return double(le(12, 2)) * double(le(14, 2));
  if ((ext == ".tif" || ext == ".tiff") && n >= 8 && d[0] == 'I' && d[2] == 42) {
    // Classic little-endian TIFF: ImageWidth and ImageLength of the first directory.
    const std::size_t ifd = std::size_t(le(4, 4));
    double width = 0, height = 0;
    for (std::int64_t i = 0, count = le(ifd, 2); i < count && ifd + 2 + 12 * std::size_t(i) + 12 <= n; ++i) {
      const std::size_t e = ifd + 2 + 12 * std::size_t(i);
      const double value = double(le(e + 2, 2) == 3 ? le(e + 8, 2) : le(e + 8, 4));
      if (le(e, 2) == 256) width = value;
      if (le(e, 2) == 257) height = value;
    }
    return width * height;
  }
  if (ext == ".png" && n >= 24) return double(Big32(&d[16])) * Big32(&d[20]);
  if (ext == ".jpg" || ext == ".jpeg") {
    for (std::size_t p = 2; p + 9 < n;) {
      if (d[p] != 0xFF) break;
      const unsigned marker = d[p + 1], length = unsigned(d[p + 2]) << 8 | d[p + 3];
      if (marker >= 0xC0 && marker <= 0xC3) return double(unsigned(d[p + 5]) << 8 | d[p + 6]) * (unsigned(d[p + 7]) << 8 | d[p + 8]);
      p += 2 + length;
    }
  }
  if (ext == ".ico" && n >= 22) {
    const std::size_t at = std::size_t(le(18, 4));  // the first image
    if (at + 24 <= n && d[at] == 0x89) return double(Big32(&d[at + 16])) * Big32(&d[at + 20]);
    return double(d[6] ? d[6] : 256) * (d[7] ? d[7] : 256);
  }
  return 0;
}

// Committed, or written now by the folder's script.
fs::path CaseFile(const std::string& name) {
  if (fs::exists(kCases / name)) return kCases / name;
  const fs::path made = Scratch() / "generated" / name;
  if (!fs::exists(made)) {
    const std::string command = "python3 '" + (kCases / "make-cases.py").string() + "' '" +
                                (Scratch() / "generated").string() + "' '" + name + "'";
    if (std::system(command.c_str()) != 0) return {};
  }
  return made;
}

void BM_Hostile(benchmark::State& state, const std::string& name) {
  const fs::path file = CaseFile(name);
  if (file.empty() || !fs::exists(file)) {
    state.SkipWithError("make-cases.py wrote no such file");
    return;
  }
  const double baseline = BaselineMB();
  TJob job;
  for (auto _ : state) {
    job = RunJob(file.string());
    state.SetIterationTime(job.Seconds);
  }
  const double budget = baseline + RasterPixels(file) * 4 / (1024 * 1024) + kGoalSlackMB;
  const bool met = (job.Exit == 0 || job.Exit == 1) && job.Seconds <= kGoalSeconds && job.PeakMB <= budget;
  state.counters["exit"] = job.Exit;
  state.counters["peak_MB"] = job.PeakMB;
  state.counters["budget_MB"] = budget;
  state.counters["goal_met"] = met;
  state.SetLabel(job.Message.empty() ? "drawn and combined" : job.Message.substr(0, 60));
}

// One figure per line of expected.txt.
const bool kRegistered = [] {
  std::ifstream in(kCases / "expected.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    benchmark::RegisterBenchmark(("Hostile/" + name).c_str(), BM_Hostile, name)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
  }
  return true;
}();

}  // namespace
