#include "app/BatchPipeline.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "imagefiles/Bitmap.h"
#include "imagefiles/PictureFormats.h"
#include "imagefiles/PngImage.h"
#include "normalmath/FastMaps.h"
#include "normalmath/NormalMaps.h"
#include "normalmath/NormalMapsReference.h"
#include "normalmath/VectorGeometry.h"

void LoadMapsTogether(TBitmap32& map1, const std::string& name1, TBitmap32& map2, const std::string& name2) {
  TBitmap32 second;
  std::exception_ptr secondFailure;
  std::thread loader([&] {
    try {
      LoadMapFromFile(second, name2);
    } catch (...) {
      secondFailure = std::current_exception();
    }
  });
  try {
    LoadMapFromFile(map1, name1);
  } catch (...) {
    loader.join();
    throw;
  }
  loader.join();
  if (secondFailure) std::rethrow_exception(secondFailure);
  map2.Swap(second);
}

bool HoldsNullPixel(const TBitmap32& map) {
  const TColor32* p = map.Bits();
  const std::int64_t count = map.PixelCount();
  // Branch-free blocks, so that the scan runs at memory speed.
  constexpr std::int64_t kBlock = 1024;
  for (std::int64_t start = 0; start < count; start += kBlock) {
    const std::int64_t end = std::min(count, start + kBlock);
    unsigned found = 0;
    for (std::int64_t i = start; i < end; ++i) found |= (p[i] & 0xFFFFFFu) == 0x7F7F00u;
    if (found) return true;
  }
  return false;
}

namespace {

void CombineSpan(const TColor32* a, const TColor32* b, TColor32* out, std::int64_t count) {
  if (UseFastVectorPath()) {
    CombineSpanFast(a, b, out, count);
    return;
  }
  for (std::int64_t i = 0; i < count; ++i) out[i] = CombineNormalColorsReference(a[i], b[i]);
}

}  // namespace

void CombineRowsStreamed(const TBitmap32& map1, const TBitmap32& map2, const RowBlockConsumer& consume,
                         bool fromBottom) {
  const int width = map1.Width(), height = map1.Height();
  if (width <= 0 || height <= 0) return;
  const int blockRows = std::max(1, (1 << 16) / width);
  const int blocks = (height + blockRows - 1) / blockRows;
  // The caller's thread consumes (compresses); the others combine ahead of it
  // into a ring of blocks.
  const int producers = std::max(1, FastPathWorkers() - 1);
  const int slots = 2 * producers + 2;
  std::vector<std::vector<TColor32>> ring(std::size_t(slots), std::vector<TColor32>(std::size_t(blockRows) * width));
  std::vector<char> ready(std::size_t(blocks), 0);

  std::mutex lock;
  std::condition_variable changed;
  int nextToCombine = 0, consumed = 0;
  bool stop = false;
  std::exception_ptr failure;

  auto rowsOf = [&](int block) { return std::min(blockRows, height - block * blockRows); };
  // Blocks are counted from the first row handed over; within a block the rows
  // always run from the top.
  auto firstRowOf = [&](int block) {
    return fromBottom ? height - block * blockRows - rowsOf(block) : block * blockRows;
  };
  auto producer = [&] {
    for (;;) {
      int block;
      {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return stop || nextToCombine >= blocks || nextToCombine < consumed + slots; });
        if (stop || nextToCombine >= blocks) return;
        block = nextToCombine++;
      }
      try {
        const std::int64_t start = std::int64_t(firstRowOf(block)) * width;
        CombineSpan(map1.Bits() + start, map2.Bits() + start, ring[std::size_t(block % slots)].data(),
                    std::int64_t(rowsOf(block)) * width);
      } catch (...) {
        std::lock_guard<std::mutex> guard(lock);
        if (!failure) failure = std::current_exception();
        stop = true;
        changed.notify_all();
        return;
      }
      std::lock_guard<std::mutex> guard(lock);
      ready[std::size_t(block)] = 1;
      changed.notify_all();
    }
  };

  std::vector<std::thread> threads;
  for (int i = 0; i < producers; ++i) threads.emplace_back(producer);
  auto finish = [&] {
    {
      std::lock_guard<std::mutex> guard(lock);
      stop = true;
    }
    changed.notify_all();
    for (auto& t : threads) t.join();
  };

  try {
    for (int block = 0; block < blocks; ++block) {
      {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return stop || ready[std::size_t(block)]; });
        if (!ready[std::size_t(block)]) break;
      }
      consume(ring[std::size_t(block % slots)].data(), rowsOf(block));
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

std::string LowerExt(const std::string& fileName) {
  std::string ext = ExtractFileExt(fileName);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext;
}

bool IsPngName(const std::string& fileName) {
  return LowerExt(fileName) == ".png";
}

// Every name that is not JPEG, PNG or TGA is saved as BMP.
bool IsBmpName(const std::string& fileName) {
  const std::string ext = LowerExt(fileName);
  return ext != ".jpg" && ext != ".png" && ext != ".tga";
}

}  // namespace

void CombineAndSave(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result, const std::string& fileName,
                    bool nullFree) {
  // Streaming would start the file before a null pixel stops the combine;
  // one after the other, that job fails without touching any file.
  const bool png = IsPngName(fileName), bmp = IsBmpName(fileName);
  if (!(png || bmp) || map1.PixelCount() <= 0 || map2.PixelCount() <= 0 ||
      (!nullFree && (HoldsNullPixel(map1) || HoldsNullPixel(map2)))) {
    CombineMaps(map1, map2, result);
    SaveMapToFile(result, fileName);
    return;
  }
  CheckCombinable(map1, map2);
  const int width = map1.Width(), height = map1.Height();
  if (png) {
    SaveFileSafely(fileName, [&](TStream& stream) {
      TPngRowWriter writer(stream, width, height);
      CombineRowsStreamed(map1, map2, [&](const TColor32* rows, int count) { writer.WriteRows(rows, count); });
      writer.Finish();
    });
    return;
  }
  // A BMP file holds its rows from the bottom up.
  SaveFileSafely(fileName, [&](TStream& stream) {
    TBitmap::WriteHeader(width, height, stream);
    CombineRowsStreamed(
        map1, map2,
        [&](const TColor32* rows, int count) {
          for (int r = count - 1; r >= 0; --r)
            stream.WriteBuffer(rows + std::int64_t(r) * width, std::size_t(width) * sizeof(TColor32));
        },
        true);
  });
}
