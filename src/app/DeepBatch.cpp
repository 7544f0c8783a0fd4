/*
 * Runs the deep batch job. Map two loads and is prepared on a second thread while map one does the
 * same on the calling thread; then the two are combined, given their alpha and saved. The threads
 * share the failure slots, the alpha vector and the firstFailed flag.
 */
#include "app/DeepBatch.h"

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "imagefiles/DeepMapFiles.h"
#include "imagefiles/SaveMap.h"
#include "platform/StageTimes.h"

bool DeepResult(const std::string& fileName, int depth) {
  const TSaveFormat format = SaveFormatFor(fileName);
  // A TIFF is deep at any depth, but a PNG only at depth 16: "out.png" at the default depth 8
  // gives false.
  return format == TSaveFormat::Tiff || (format == TSaveFormat::Png && depth == 16);
}

void RunDeepJob(const TDeepJob& job) {
  TBitmap64 map1, map2;
  std::exception_ptr secondFailure, repair1Failure, repair2Failure;
  std::atomic<bool> firstFailed{false};
  // The chosen map's alpha is kept aside (a quarter of a raster) before a
  // repair rewrites it.
  std::vector<std::uint16_t> alpha;
  // The alpha is copied before the repair because the repair rewrites pixels. With CutoffFailure
  // set the repair is skipped, and that failure is thrown after the join.
  auto prepare = [&](TBitmap64& map, bool alphaFromThis) {
    if (alphaFromThis) alpha = AlphaPlane(map);
    if (job.Repair && !job.CutoffFailure) FixBadPixelsDeep(map, job.Cutoff);
  };
  std::thread loader([&] {
    try {
      TStageScope stage("load-map2", "loader");
      LoadDeepMapFromFile(map2, job.Map2, job.AlphaFrom == 2);
    } catch (...) {
      secondFailure = std::current_exception();
      return;
    }
    // Once map one has failed, the loader does no further work, and map one's exception is the one
    // that propagates.
    if (firstFailed.load()) return;
    try {
      prepare(map2, job.AlphaFrom == 2);
    } catch (...) {
      repair2Failure = std::current_exception();
    }
  });
  try {
    TStageScope stage("load-map1", "job");
    LoadDeepMapFromFile(map1, job.Map1, job.AlphaFrom == 1);
  } catch (...) {
    firstFailed.store(true);
    // The loader must be joined before the rethrow: destroying a joinable std::thread calls
    // std::terminate, and the lambda refers to this frame's locals.
    loader.join();
    throw;
  }
  try {
    prepare(map1, job.AlphaFrom == 1);
  } catch (...) {
    repair1Failure = std::current_exception();
  }
  loader.join();
  // Only the first failure found is thrown, in this order: map two's load, the cutoff, map one's
  // repair, map two's repair.
  for (const std::exception_ptr& failure : {secondFailure, job.CutoffFailure, repair1Failure, repair2Failure})
    if (failure) std::rethrow_exception(failure);

  TBitmap64 result;
  {
    TStageScope stage("combine", "job");
    CombineDeepMaps(map1, map2, result, job.Options);
    // The alpha vector is filled only when a map was chosen for it, so it is applied only then.
    if (job.AlphaFrom != 0) SetAlphaPlane(result, alpha);
  }
  TStageScope stage("save", "job");
  SaveDeepMapToFile(result, job.Result, job.AlphaFrom != 0);
}
