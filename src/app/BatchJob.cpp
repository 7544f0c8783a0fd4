#include "app/BatchJob.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <new>

#include "app/BatchPipeline.h"
#include "app/CommandLine.h"
#include "app/DeepBatch.h"
#include "imagefiles/PictureFormats.h"
#include "normalmath/NormalMaps.h"
#include "platform/Bitmap32.h"
#include "platform/Exceptions.h"
#include "platform/NumberText.h"
#include "platform/Rounding.h"
#include "platform/StageTimes.h"

namespace {

// Argument n, counted from 1; the empty text beyond the count.
const std::string& Argument(const std::vector<std::string>& args, std::size_t n) {
  static const std::string none;
  return n >= 1 && n <= args.size() ? args[n - 1] : none;
}

bool IsCutoffForm(const std::vector<std::string>& args) { return ReadNumberOr(Argument(args, 1), -1.0L) != -1.0L; }

// In the cutoff form the fourth argument is the result: a "/d" there, written
// from habit with the plain form, would save the result as a file of that name
// at the root of the file system.
bool ResultIsTheSwitch(const std::vector<std::string>& args) {
  return IsCutoffForm(args) && LowerAscii(Argument(args, 4)) == "/d";
}

const TColor32 kNullPixel = Color32(127, 127, 0);
bool IsNull(TColor32 c) { return (c & 0xFFFFFF) == (kNullPixel & 0xFFFFFF); }

// The first null pixel of a map in visiting order, as an index; -1 when none.
std::int64_t FirstNull(const TBitmap32& map) {
  for (std::int64_t i = 0; i < map.PixelCount(); ++i)
    if (IsNull(map.Bits()[i])) return i;
  return -1;
}

std::string NullPixelAt(const char* map, const TBitmap32& m, std::int64_t i) {
  return std::string(map) + " holds the null pixel (127, 127, 0) at x = " + std::to_string(i % m.Width()) +
         ", y = " + std::to_string(i / m.Width()) + " (counted from 0 at the top left)";
}

// Which pixel a failed repair met: the map's first null pixel in visiting
// order (a map of two pixels or more fails there, or at a neighbour before it).
std::string RepairFailure(const char* map, const TBitmap32& m) {
  const std::int64_t i = FirstNull(m);
  return i < 0 ? std::string() : NullPixelAt(map, m, i);
}

// Which map and which pixel the combine met: map one's pixel before map two's
// at each place in visiting order. At strength 0 a pixel of blue 0 is null too.
std::string CombineFailure(const TBitmap32& map1, const TBitmap32& map2, const TCombineSettings& settings) {
  if (map1.Width() != map2.Width() || map1.Height() != map2.Height()) return {};
  auto at = [](const char* map, const TBitmap32& m, std::int64_t i, float strength) {
    if (strength != 0) return NullPixelAt(map, m, i);
    const TColor32 p = m.Bits()[i];
    return std::string(map) + " holds the pixel (" + std::to_string(RedComponent(p)) + ", " +
           std::to_string(GreenComponent(p)) + ", 0), null at strength 0, at x = " + std::to_string(i % m.Width()) +
           ", y = " + std::to_string(i / m.Width()) + " (counted from 0 at the top left)";
  };
  for (std::int64_t i = 0; i < map1.PixelCount(); ++i) {
    if (IsNullPixelAt(map1.Bits()[i], settings.Strength1)) return at("map one", map1, i, settings.Strength1);
    if (IsNullPixelAt(map2.Bits()[i], settings.Strength2)) return at("map two", map2, i, settings.Strength2);
  }
  return {};
}

// A result name whose extension is not a written format is saved as BMP, as
// it always was; the note says so where a user may have meant another format.
std::string ExtensionNote(const std::vector<std::string>& args) {
  const std::string& name = Argument(args, IsCutoffForm(args) ? 4 : 3);
  if (name.empty() || ResultIsTheSwitch(args)) return {};
  std::string ext = LowerAscii(ExtractFileExt(name));
  if (!ext.empty()) ext.erase(0, 1);
  const std::vector<std::string>& written = WrittenExtensions();
  if (std::find(written.begin(), written.end(), ext) != written.end() || ext == "bmp") return {};
  std::string list;
  for (const std::string& e : written) list += (list.empty() ? "." : ", .") + e;
  return "note: " + name + " is written as BMP: a result is written in the format of its extension (" + list +
         "), and as BMP for any other";
}

// Every line the batch job writes to standard error names the program first.
void Say(const std::string& line) {
  std::fprintf(stderr, "quorvel: %s\n", line.c_str());
  std::fflush(stderr);
}

// The same steps at 16 bits a channel, for a result that holds them.
void RunDeepSteps(const std::vector<std::string>& args, const TCombineSettings& settings) {
  TDeepJob job;
  job.Options = DeepCombineOptions(settings);
  job.AlphaFrom = settings.Alpha == TAlphaSource::MapOne ? 1 : settings.Alpha == TAlphaSource::MapTwo ? 2 : 0;
  job.Repair = IsCutoffForm(args);
  const std::size_t firstMap = job.Repair ? 2 : 1;
  job.Map1 = Argument(args, firstMap);
  job.Map2 = Argument(args, firstMap + 1);
  job.Result = Argument(args, firstMap + 2);
  if (job.Repair) {
    try {
      job.Cutoff = ToSingle(ReadNumberOr(Argument(args, 1), 30));
    } catch (...) {
      job.CutoffFailure = std::current_exception();
    }
  }
  RunDeepJob(job);
}

// The steps in their fixed order; the first failure ends the job.
// repairFailure: where a failed repair met a null pixel (a map that fails its
// repair is not kept, so this is told on the repair's own thread).
void RunSteps(const std::vector<std::string>& args, const TCombineSettings& settings, TBitmap32& map1,
              TBitmap32& map2, TBitmap32& result, std::string (&repairFailure)[2]) {
  if (DeepResult(Argument(args, IsCutoffForm(args) ? 4 : 3), settings.Depth)) return RunDeepSteps(args, settings);
  const std::string& first = Argument(args, 1);
  // The alpha plane of the map whose alpha the result takes.
  std::vector<std::uint8_t> alpha1, alpha2;
  std::vector<std::uint8_t>* take1 = settings.Alpha == TAlphaSource::MapOne ? &alpha1 : nullptr;
  std::vector<std::uint8_t>* take2 = settings.Alpha == TAlphaSource::MapTwo ? &alpha2 : nullptr;
  if (ReadNumberOr(first, -1.0L) == -1.0L) {
    // Each map is looked through for null pixels on its loading thread.
    std::atomic<bool> nullFree{true};
    LoadMapsTogether(
        map1, first, map2, Argument(args, 2),
        [&](TBitmap32& map) {
          const bool first = &map == &map1;
          TStageScope stage(first ? "null-check-map1" : "null-check-map2", first ? "job" : "loader");
          if (HoldsNullPixel(map)) nullFree.store(false);
        },
        take1, take2);
    CombineAndSave(map1, map2, result, Argument(args, 3), nullFree.load(), settings, &alpha1, &alpha2);
    return;
  }
  // Each map is repaired on its loading thread as soon as it is loaded, on
  // that thread alone: the two repairs and decodings keep the cores busy, and
  // a repair shared between threads spends much of its time handing rows over.
  // A cutoff that does not fit a single fails after both loads, before any repair.
  std::exception_ptr cutoffFailure;
  float cutoff = 0;
  try {
    cutoff = ToSingle(ReadNumberOr(first, 30));
  } catch (...) {
    cutoffFailure = std::current_exception();
  }
  // The alpha is the file's: taken before the repair, which writes 255.
  LoadMapsTogether(
      map1, Argument(args, 2), map2, Argument(args, 3),
      [&](TBitmap32& map) {
        if (cutoffFailure) return;
        const bool first = &map == &map1;
        TStageScope stage(first ? "repair-map1" : "repair-map2", first ? "job" : "loader");
        try {
          FixBadPixelsOnThisThread(map, cutoff);
        } catch (const EInvalidOp&) {
          repairFailure[first ? 0 : 1] = RepairFailure(first ? "map one" : "map two", map);
          throw;
        }
      },
      take1, take2);
  if (cutoffFailure) std::rethrow_exception(cutoffFailure);
  if (ResultIsTheSwitch(args)) {
    CheckCombinable(map1, map2);  // maps that cannot be combined say so first
    throw Exception("The result file would be named " + Argument(args, 4) +
                    ": with a cutoff angle first, the fourth argument is the result file, not the switch /d. "
                    "Nothing was written.");
  }
  // The repair fails on a map of two pixels or more that holds a null pixel.
  CombineAndSave(map1, map2, result, Argument(args, 4), map1.PixelCount() > 1 && map2.PixelCount() > 1, settings,
                 &alpha1, &alpha2);
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    if (argv[i] && argv[i][0]) args.emplace_back(argv[i]);
  return args;
}

namespace {

// The whole job's line and the file of stage times, when they are asked for.
class TJobStage {
public:
  TJobStage() {
    if (StageTimesOn()) StartStageClock();
  }
  ~TJobStage() {
    if (!StageTimesOn()) return;
    // The whole job's processor time is every thread's.
    const double end = StageClockMs();
    RecordStage("job", "job", 0, end, end, ProcessCpuMs());
    if (!WriteStageTimes()) Say(std::string("stage times: cannot write ") + StageTimesFile());
  }
};

}  // namespace

int RunBatchJob(const std::vector<std::string>& args, const FailureReporter& showFailure,
                const TCombineSettings& settings) {
  if (const std::string note = ExtensionNote(args); !note.empty()) Say(note);
  TJobStage stages;
  TBitmap32 map1, map2, result;
  std::string message, detail, repairFailure[2];
  try {
    RunSteps(args, settings, map1, map2, result, repairFailure);
    return 0;
  } catch (const std::bad_alloc&) {
    message = "Out of memory";
  } catch (const EInvalidOp& e) {
    // Map one's repair comes first in the job's order.
    message = e.what();
    detail = !repairFailure[0].empty() ? repairFailure[0] : repairFailure[1];
  } catch (const EZeroDivide& e) {
    message = e.what();
    detail = CombineFailure(map1, map2, settings);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown failure";
  }
  // Scripts learn of the failure from the exit code and standard error; the
  // box is for a user who asked to see it, and keeps the message alone.
  Say(message);
  if (!detail.empty()) Say(detail);
  if (Argument(args, 4) == "/d" && showFailure) showFailure(message);
  return 1;
}
