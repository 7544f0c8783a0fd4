#include "app/BatchPipeline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imagefiles/Bitmap.h"
#include "imagefiles/PictureFormats.h"
#include "imagefiles/png/PngImage.h"
#include "imagefiles/SaveMap.h"
#include "normalmath/NormalMaps.h"
#include "platform/StageTimes.h"

void LoadMapsTogether(TBitmap32& map1, const std::string& name1, TBitmap32& map2, const std::string& name2,
                      const std::function<void(TBitmap32&)>& prepare, std::vector<std::uint8_t>* alpha1,
                      std::vector<std::uint8_t>* alpha2) {
  TBitmap32 second;
  std::exception_ptr secondFailure, prepare1Failure, prepare2Failure;
  std::atomic<bool> firstFailed{false};
  std::thread loader([&] {
    try {
      TStageScope stage("load-map2", "loader");
      if (alpha2)
        LoadMapFromFile(second, name2, *alpha2);
      else
        LoadMapFromFile(second, name2);
    } catch (...) {
      secondFailure = std::current_exception();
      return;
    }
    if (!prepare || firstFailed.load()) return;
    try {
      prepare(second);
    } catch (...) {
      prepare2Failure = std::current_exception();
    }
  });
  try {
    TStageScope stage("load-map1", "job");
    if (alpha1)
      LoadMapFromFile(map1, name1, *alpha1);
    else
      LoadMapFromFile(map1, name1);
  } catch (...) {
    firstFailed.store(true);
    loader.join();
    throw;
  }
  if (prepare) {
    try {
      prepare(map1);
    } catch (...) {
      prepare1Failure = std::current_exception();
    }
  }
  loader.join();
  for (const std::exception_ptr& failure : {secondFailure, prepare1Failure, prepare2Failure})
    if (failure) std::rethrow_exception(failure);
  map2.Swap(second);
}

bool HoldsNullPixel(const TBitmap32& map) {
  return FirstNullPixel(map.Bits(), map.PixelCount()) >= 0;
}

bool HoldsNullPixel(const TBitmap32& map, float strength) {
  return FirstNullPixel(map.Bits(), map.PixelCount(), strength) >= 0;
}

void CombineRowsStreamed(const TBitmap32& map1, const TBitmap32& map2, const RowBlockConsumer& consume,
                         bool fromBottom, bool rowsFromBottom, const TCombineSettings& settings,
                         const std::uint8_t* alpha) {
  const int width = map1.Width(), height = map1.Height();
  if (width <= 0 || height <= 0) return;
  // The ring's memory is the same for any picture: a row longer than a block
  // comes in pieces.
  constexpr std::int64_t kBlockPixels = 1 << 16;
  const bool pieces = width > kBlockPixels;
  const std::int64_t blockRows = pieces ? 1 : kBlockPixels / width;
  const std::int64_t piecesPerRow = pieces ? (width + kBlockPixels - 1) / kBlockPixels : 1;
  const std::int64_t blockPixels = pieces ? kBlockPixels : blockRows * width;
  const std::int64_t blocks = pieces ? height * piecesPerRow : (height + blockRows - 1) / blockRows;
  // The caller's thread consumes (compresses or writes); the others combine
  // ahead of it into a ring of blocks, and so does the caller's thread while
  // the block it needs next is not ready.
  const int producers = std::max(1, FastPathWorkers() - 1);
  const int slots = 2 * producers + 2;
  std::vector<std::vector<TColor32>> ring(std::size_t(slots), std::vector<TColor32>(static_cast<std::size_t>(blockPixels)));
  std::vector<char> ready(std::size_t(blocks), 0);

  std::mutex lock;
  std::condition_variable changed;
  std::int64_t nextToCombine = 0, consumed = 0;
  bool stop = false;
  std::exception_ptr failure;

  // Blocks are counted from the first row handed over; within a block the rows
  // always run from the top, and the pieces of a row from the left.
  auto spanOf = [&](std::int64_t block, std::int64_t& start, std::int64_t& count) {
    if (pieces) {
      const std::int64_t row = block / piecesPerRow, piece = block % piecesPerRow;
      start = (fromBottom ? height - 1 - row : row) * width + piece * kBlockPixels;
      count = std::min(kBlockPixels, width - piece * kBlockPixels);
      return;
    }
    const std::int64_t rows = std::min(blockRows, height - block * blockRows);
    start = (fromBottom ? height - block * blockRows - rows : block * blockRows) * width;
    count = rows * width;
  };
  // Combines one block into its slot of the ring; false when that failed,
  // which stops the others. tally: the stage times of the thread.
  auto combineBlock = [&](std::int64_t block, TStageTally& tally) {
    tally.Begin();
    struct Ended {
      TStageTally& tally;
      ~Ended() { tally.End(); }
    } ended{tally};
    try {
      std::int64_t start, count;
      spanOf(block, start, count);
      TColor32* out = ring[std::size_t(block % slots)].data();
      if (rowsFromBottom && !pieces) {
        const std::int64_t rows = count / width;
        for (std::int64_t r = 0; r < rows; ++r) {
          CombineSpan(map1.Bits() + start + r * width, map2.Bits() + start + r * width,
                      out + (rows - 1 - r) * width, width, settings);
          if (alpha) SetResultAlpha(out + (rows - 1 - r) * width, alpha + start + r * width, width);
        }
      } else {
        CombineSpan(map1.Bits() + start, map2.Bits() + start, out, count, settings);
        if (alpha) SetResultAlpha(out, alpha + start, count);
      }
    } catch (...) {
      std::lock_guard<std::mutex> guard(lock);
      if (!failure) failure = std::current_exception();
      stop = true;
      changed.notify_all();
      return false;
    }
    std::lock_guard<std::mutex> guard(lock);
    ready[std::size_t(block)] = 1;
    changed.notify_all();
    return true;
  };
  // Whether a block may be taken now: one is left, and its slot of the ring
  // has been consumed. Called under the lock.
  auto canTake = [&] { return !stop && nextToCombine < blocks && nextToCombine < consumed + slots; };
  auto producer = [&](int index) {
    TStageTally tally("combine", "worker" + std::to_string(index));
    for (;;) {
      std::int64_t block;
      {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return stop || nextToCombine >= blocks || nextToCombine < consumed + slots; });
        if (!canTake()) return;
        block = nextToCombine++;
      }
      if (!combineBlock(block, tally)) return;
    }
  };

  std::vector<std::thread> threads;
  for (int i = 0; i < producers; ++i) threads.emplace_back(producer, i + 1);
  auto finish = [&] {
    {
      std::lock_guard<std::mutex> guard(lock);
      stop = true;
    }
    changed.notify_all();
    for (auto& t : threads) t.join();
  };

  TStageTally ownBlocks("combine", "job"), waits("wait-combine", "job");
  try {
    for (std::int64_t block = 0; block < blocks; ++block) {
      {
        // While its block is not ready, the consuming thread combines too
        // (writing a BMP file leaves it idle otherwise): every core works on
        // the combine, and on the rotations of map one's colours within it.
        std::unique_lock<std::mutex> guard(lock);
        while (!stop && !ready[std::size_t(block)]) {
          if (!canTake()) {
            waits.Begin();
            changed.wait(guard, [&] { return stop || ready[std::size_t(block)] || canTake(); });
            waits.End();
            continue;
          }
          const std::int64_t mine = nextToCombine++;
          guard.unlock();
          combineBlock(mine, ownBlocks);
          guard.lock();
        }
        if (!ready[std::size_t(block)]) break;
      }
      std::int64_t start, count;
      spanOf(block, start, count);
      consume(ring[std::size_t(block % slots)].data(), count);
      std::lock_guard<std::mutex> guard(lock);
      consumed = block + 1;
      changed.notify_all();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  if (failure) std::rethrow_exception(failure);
}

namespace {

bool IsPngName(const std::string& fileName) { return SaveFormatFor(fileName) == TSaveFormat::Png; }

bool IsBmpName(const std::string& fileName) { return SaveFormatFor(fileName) == TSaveFormat::Bmp; }

}  // namespace

void CombineAndSave(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result, const std::string& fileName,
                    bool nullFree, const TCombineSettings& settings, const std::vector<std::uint8_t>* alpha1,
                    const std::vector<std::uint8_t>* alpha2) {
  const TResultHolds holds = ResultFileHolds(fileName, settings);
  // The chosen map's plane, when the file can hold it and the map's file had one.
  const std::vector<std::uint8_t>* plane = !holds.Alpha                             ? nullptr
                                           : settings.Alpha == TAlphaSource::MapOne ? alpha1
                                                                                    : alpha2;
  if (plane && plane->size() != std::size_t(map1.PixelCount())) plane = nullptr;
  const std::uint8_t* alpha = plane && map1.PixelCount() == map2.PixelCount() ? plane->data() : nullptr;
  // A repair that did not fail has shown that no pixel is (127, 127, 0); at
  // strength 0 a pixel of blue 0 is null too.
  if (settings.Strength1 == 0 || settings.Strength2 == 0) nullFree = false;
  // Streaming would start the file before a null pixel stops the combine;
  // one after the other, that job fails without touching any file.
  const bool png = IsPngName(fileName), bmp = IsBmpName(fileName);
  const bool holdsNull = [&] {
    if (nullFree || !(png || bmp) || map1.PixelCount() <= 0 || map2.PixelCount() <= 0) return false;
    TStageScope stage("null-check", "job");
    return HoldsNullPixel(map1, settings.Strength1) || HoldsNullPixel(map2, settings.Strength2);
  }();
  if (!(png || bmp) || map1.PixelCount() <= 0 || map2.PixelCount() <= 0 || holdsNull) {
    {
      TStageScope stage("combine", "job");
      CombineMaps(map1, map2, result, settings);
      if (plane) SetResultAlpha(result, *plane);
    }
    TStageScope stage("save", "job");
    if (holds.Alpha)
      SaveMapToFile(result, fileName, holds);
    else
      SaveMapToFile(result, fileName);
    return;
  }
  CheckCombinable(map1, map2);
  const int width = map1.Width(), height = map1.Height();
  // The save's own work on this thread: the file's start, each block written
  // (filtered and compressed, or copied) and the end, up to the file's close.
  TStageTally save("save", "job");
  if (png) {
    save.Begin();
    SaveFileSafely(fileName, [&](TStream& stream) {
      TPngRowWriter writer(stream, width, height, holds.Alpha);
      save.End();
      CombineRowsStreamed(
          map1, map2,
          [&](const TColor32* pixels, std::int64_t count) {
            save.Begin();
            writer.WritePixels(pixels, count);
            save.End();
          },
          false, false, settings, alpha);
      save.Begin();
      writer.Finish();
    });
    save.End();
    return;
  }
  // A BMP file holds its rows from the bottom up: each block comes whole in
  // the file's order, rows or the pieces of a long row.
  save.Begin();
  SaveFileSafely(fileName, [&](TStream& stream) {
    TBitmap::WriteHeader(width, height, stream);
    save.End();
    CombineRowsStreamed(
        map1, map2,
        [&](const TColor32* pixels, std::int64_t count) {
          save.Begin();
          stream.WriteBuffer(pixels, std::size_t(count) * sizeof(TColor32));
          save.End();
        },
        true, true, settings, alpha);
    save.Begin();
  });
  save.End();
}
