#include "app/BatchJob.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <new>

#include "app/BatchPipeline.h"
#include "imagefiles/PictureFormats.h"
#include "normalmath/NormalMaps.h"
#include "platform/Bitmap32.h"
#include "platform/NumberText.h"
#include "platform/Rounding.h"

namespace {

// Argument n, counted from 1; the empty text beyond the count.
const std::string& Argument(const std::vector<std::string>& args, std::size_t n) {
  static const std::string none;
  return n >= 1 && n <= args.size() ? args[n - 1] : none;
}

// The steps in their fixed order; the first failure ends the job.
void RunSteps(const std::vector<std::string>& args, TBitmap32& map1, TBitmap32& map2, TBitmap32& result) {
  const std::string& first = Argument(args, 1);
  if (ReadNumberOr(first, -1.0L) == -1.0L) {
    // Each map is looked through for null pixels on its loading thread.
    std::atomic<bool> nullFree{true};
    LoadMapsTogether(map1, first, map2, Argument(args, 2), [&](TBitmap32& map) {
      if (HoldsNullPixel(map)) nullFree.store(false);
    });
    CombineAndSave(map1, map2, result, Argument(args, 3), nullFree.load());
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
  LoadMapsTogether(map1, Argument(args, 2), map2, Argument(args, 3), [&](TBitmap32& map) {
    if (!cutoffFailure) FixBadPixelsOnThisThread(map, cutoff);
  });
  if (cutoffFailure) std::rethrow_exception(cutoffFailure);
  // The repair fails on a map of two pixels or more that holds a null pixel.
  CombineAndSave(map1, map2, result, Argument(args, 4), map1.PixelCount() > 1 && map2.PixelCount() > 1);
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    if (argv[i] && argv[i][0]) args.emplace_back(argv[i]);
  return args;
}

int RunBatchJob(const std::vector<std::string>& args, const FailureReporter& showFailure) {
  TBitmap32 map1, map2, result;
  std::string message;
  try {
    RunSteps(args, map1, map2, result);
    return 0;
  } catch (const std::bad_alloc&) {
    message = "Out of memory";
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown failure";
  }
  // Scripts learn of the failure from the exit code and standard error; the
  // box is for a user who asked to see it.
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  if (Argument(args, 4) == "/d" && showFailure) showFailure(message);
  return 1;
}
