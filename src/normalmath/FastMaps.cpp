#include "normalmath/FastMaps.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <queue>
#include <thread>
#include <vector>

#include "normalmath/FastCombineCache.h"
#include "normalmath/FastCombineKernel.h"
#include "normalmath/NormalMapsReference.h"
#include "normalmath/VectorGeometry.h"
#include "platform/Exceptions.h"
#include "platform/NumberText.h"

namespace {

// Below this many pixels a second thread costs more than it saves.
constexpr std::int64_t kPixelsPerChunk = 1 << 15;

int Workers(int threads) {
  return threads > 0 ? threads : FastPathWorkers();
}

// Runs body(chunk) for every chunk in 0..chunks-1 on up to `workers` threads,
// the calling thread among them. Chunks are handed out in increasing order, so
// when a chunk stops the work, every earlier chunk has been taken already.
void RunChunks(int chunks, int workers, const std::function<void(int)>& body) {
  workers = std::max(1, std::min(workers, chunks));
  std::atomic<int> next{0};
  auto loop = [&] {
    for (int k; (k = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) body(k);
  };
  std::vector<std::thread> helpers;
  helpers.reserve(std::size_t(workers - 1));
  for (int i = 1; i < workers; ++i) helpers.emplace_back(loop);
  loop();
  for (auto& t : helpers) t.join();
}

bool IsNullPixel(TColor32 p) {
  return (p & 0xFFFFFFu) == 0x7F7F00u;
}

}  // namespace

int FastPathWorkers() {
  static const int workers = std::max(1, int(std::thread::hardware_concurrency()));
  return workers;
}

bool FastKernelAvailable() {
  static const bool available = [] {
    __builtin_cpu_init();
    // The vector sine, cosine and arc tangent use fused multiply-add inside.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return available;
}

bool WideKernelAvailable() {
  static const bool available = [] {
    __builtin_cpu_init();
    return FastKernelAvailable() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl");
  }();
  return available;
}

std::size_t CombineCacheBytes() {
  return sizeof(CombineCacheEntry) << kCombineCacheBits;
}

void ClearCombineCache(void* cache) {
  CombineCacheEntry* entries = static_cast<CombineCacheEntry*>(cache);
  for (std::size_t i = 0; i < (std::size_t(1) << kCombineCacheBits); ++i) entries[i].key = kCombineCacheEmpty;
}

namespace {

// A table of map one's rotations, which the kernels fill. It is read at
// random, so it sits in 2 MiB pages where the system offers them: in 4 KiB
// pages nearly every lookup would also miss the TLB.
void* NewCombineTable() {
  constexpr std::size_t kHugePage = std::size_t(2) << 20;
  const std::size_t bytes = (CombineCacheBytes() + kHugePage - 1) / kHugePage * kHugePage;
  void* table = std::aligned_alloc(kHugePage, bytes);
  if (!table) throw std::bad_alloc();
  madvise(table, bytes, MADV_HUGEPAGE);
  ClearCombineCache(table);
  return table;
}

// Tables outlive the calls and threads that used them, so that the next
// combine, whose helper threads are new, starts with the colours the last one
// met instead of an empty table. A few are kept; more are freed.
class CombineTables {
public:
  static CombineTables& Instance() {
    static CombineTables tables;
    return tables;
  }

  ~CombineTables() {
    for (int i = 0; i < FKept; ++i) std::free(FTables[i]);
  }

  void* Acquire() {
    {
      const std::lock_guard<std::mutex> hold(FLock);
      if (FKept > 0) return FTables[--FKept];
    }
    return NewCombineTable();
  }

  void Release(void* table) noexcept {
    const std::lock_guard<std::mutex> hold(FLock);
    if (FKept < kMaxKept)
      FTables[FKept++] = table;
    else
      std::free(table);
  }

private:
  static constexpr int kMaxKept = 4;
  std::mutex FLock;
  void* FTables[kMaxKept] = {};
  int FKept = 0;
};

// One table for the length of one call, used by this thread alone.
class LeasedTable {
public:
  LeasedTable() : FTable(CombineTables::Instance().Acquire()) {}
  ~LeasedTable() { CombineTables::Instance().Release(FTable); }
  LeasedTable(const LeasedTable&) = delete;
  LeasedTable& operator=(const LeasedTable&) = delete;
  void* Get() const { return FTable; }

private:
  void* FTable;
};

}  // namespace

void CombineSpanFast(const TColor32* map1, const TColor32* map2, TColor32* out, std::int64_t count) {
  if (WideKernelAvailable()) {
    const LeasedTable table;
    CombineSpanAvx512(map1, map2, out, count, table.Get());
    return;
  }
  if (FastKernelAvailable()) {
    const LeasedTable table;
    CombineSpanAvx2(map1, map2, out, count, table.Get());
    return;
  }
  for (std::int64_t i = 0; i < count; ++i) out[i] = CombineNormalColorsReference(map1[i], map2[i]);
}

TColor32 CombineNormalColorsFast(TColor32 color1, TColor32 color2) {
  TColor32 out;
  CombineSpanFast(&color1, &color2, &out, 1);
  return out;
}

void CombineRowsFast(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result, int firstRow,
                     int endRow, int threads) {
  const std::int64_t width = result.Width();
  if (endRow <= firstRow || width <= 0) return;
  const int rowsPerChunk = int(std::max<std::int64_t>(1, kPixelsPerChunk / width));
  const int chunks = (endRow - firstRow + rowsPerChunk - 1) / rowsPerChunk;

  // The failure that comes first in visiting order decides; chunks after it
  // are not started.
  std::atomic<std::int64_t> failedAt{INT64_MAX};
  std::exception_ptr failure;
  std::atomic_flag failureLock = ATOMIC_FLAG_INIT;

  RunChunks(chunks, Workers(threads), [&](int chunk) {
    const int y0 = firstRow + chunk * rowsPerChunk;
    const int y1 = std::min(endRow, y0 + rowsPerChunk);
    const std::int64_t start = y0 * width;
    if (start > failedAt.load(std::memory_order_relaxed)) return;
    const std::int64_t count = (y1 - y0) * width;
    const TColor32* a = map1.Bits() + start;
    const TColor32* b = map2.Bits() + start;
    try {
      CombineSpanFast(a, b, result.Bits() + start, count);
    } catch (...) {
      // Only a null pixel fails, and the first one in the span is where it stopped.
      std::int64_t at = 0;
      while (at < count && !IsNullPixel(a[at]) && !IsNullPixel(b[at])) ++at;
      const std::int64_t position = start + std::min(at, count - 1);
      while (failureLock.test_and_set(std::memory_order_acquire)) {
      }
      if (position < failedAt.load()) {
        failedAt.store(position);
        failure = std::current_exception();
      }
      failureLock.clear(std::memory_order_release);
    }
  });

  if (failure) {
    // Everything after the failing pixel is as the freshly sized raster had it.
    const std::int64_t position = failedAt.load();
    const std::int64_t end = endRow * width;
    std::memset(result.Bits() + position, 0, std::size_t(end - position) * sizeof(TColor32));
    std::rethrow_exception(failure);
  }
}

void CombineMapsFast(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result, int threads) {
  PrepareCombineResult(map1, map2, result);
  CombineRowsFast(map1, map2, result, 0, result.Height(), threads);
}

namespace {

float AngleOfCosine(float c) {
  return ToSingle(RadiansToDegrees(ToSingle(ArcCosine(c))));
}

// Floats in -1..1 as integers in the same order.
std::int32_t OrderKey(float f) {
  const auto bits = std::bit_cast<std::int32_t>(f);
  return bits >= 0 ? bits : -(bits & 0x7FFFFFFF);
}

float FromOrderKey(std::int32_t key) {
  return key >= 0 ? std::bit_cast<float>(key) : std::bit_cast<float>(std::int32_t(0x80000000u | std::uint32_t(-key)));
}

// Decides "this pixel stays" from integer dot products alone, for the pixels
// where that is certain: a neighbour whose stored cosine is at least a
// threshold has an angle no greater than the cutoff. The threshold is the
// smallest cosine the reference angle lets stay, moved up by 2^-20 so that the
// ordering of angles it relies on holds by a wide margin.
class StayTest {
public:
  explicit StayTest(float cutoff) {
    auto stays = [cutoff](float c) { return !(AngleOfCosine(c) > cutoff); };
    FParallelStays = stays(1.0f);
    FAnyStays = FParallelStays;
    if (!FParallelStays) return;
    std::int32_t lo = OrderKey(-1.0f), hi = OrderKey(1.0f);
    if (!stays(-1.0f)) {
      // stays(lo) is false and stays(hi) true: find the first key that stays.
      while (hi - lo > 1) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        (stays(FromOrderKey(mid)) ? hi : lo) = mid;
      }
    } else {
      hi = lo;
    }
    const double threshold = double(FromOrderKey(hi)) + 0x1p-20 + 0x1p-40;
    FPositive = threshold > 0;
    // dot^2 and P are exact integers; the product with the square carries a
    // relative error below 2^-52, covered by the 2^-45 factors.
    const double square = threshold * threshold;
    FSquare = FPositive ? square * (1 + 0x1p-45) : square * (1 - 0x1p-45);
  }

  // Whether a pixel can stay at all; false for a negative cutoff.
  bool AnyStays() const { return FAnyStays; }

  // dot = v . n and p = |v|^2 |n|^2 as integers.
  bool Certain(std::int64_t dot, std::int64_t p) const {
    const double d2 = double(dot) * double(dot);
    if (FParallelStays && dot > 0 && dot * dot == p) return true;  // cosine exactly 1
    if (FPositive) return dot > 0 && d2 >= FSquare * double(p);
    return dot >= 0 || d2 <= FSquare * double(p);
  }

private:
  bool FParallelStays = false;
  bool FAnyStays = false;
  bool FPositive = true;
  double FSquare = 0;
};

struct Candidate {
  std::int64_t position;
  TColor32 replacement;
};

struct Vec {
  std::int32_t x, y, z;
};

inline Vec Decode(TColor32 p) {
  return Vec{std::int32_t((p >> 16) & 0xFF) - 127, std::int32_t((p >> 8) & 0xFF) - 127, std::int32_t(p & 0xFF)};
}

inline std::int64_t Dot(Vec a, Vec b) {
  return std::int64_t(a.x) * b.x + std::int64_t(a.y) * b.y + std::int64_t(a.z) * b.z;
}

}  // namespace

std::int32_t FixBadPixelsFast(TBitmap32& map, float cutoff, int threads, std::vector<std::uint8_t>* marks) {
  const int width = map.Width();
  const int height = map.Height();
  if (width <= 0 || height <= 0) {
    if (marks) marks->clear();
    return 0;
  }

  const StayTest test(cutoff);
  // A negative cutoff rewrites every pixel and every rewrite changes what the
  // next pixel sees: nothing is left to do side by side.
  if (!test.AnyStays()) return FixBadPixelsReference(map, cutoff, marks);
  if (marks) marks->assign(std::size_t(width) * std::size_t(height), 0);

  // Pass 1, side by side: judge every pixel against the original map. Most are
  // settled by the integer test; the rest by the reference judge. A null pixel
  // is noted: the first pixel that sees one is where the repair fails.
  const std::int64_t w = width;
  const int rowsPerChunk = int(std::max<std::int64_t>(1, kPixelsPerChunk / w));
  const int chunks = (height + rowsPerChunk - 1) / rowsPerChunk;
  std::vector<std::vector<Candidate>> found(std::size_t(chunks), std::vector<Candidate>{});
  std::atomic<std::int64_t> failAt{INT64_MAX};
  const TBitmap32& original = map;

  RunChunks(chunks, Workers(threads), [&](int chunk) {
    const int y0 = chunk * rowsPerChunk;
    const int y1 = std::min(height, y0 + rowsPerChunk);
    std::vector<Candidate>& out = found[std::size_t(chunk)];
    std::int64_t firstFail = INT64_MAX;
    for (int y = y0; y < y1; ++y) {
      const TColor32* row = original.ScanLine(y);
      const TColor32* up = y > 0 ? row - w : nullptr;
      const TColor32* down = y < height - 1 ? row + w : nullptr;
      for (int x = 0; x < width; ++x) {
        const TColor32 p = row[x];
        if (IsNullPixel(p)) {
          // Its first visitor: the pixel above it, else the one to its left, else itself.
          const std::int64_t at = y > 0 ? (y - 1) * w + x : (x > 0 ? y * w + x - 1 : y * w + x);
          firstFail = std::min(firstFail, at);
          continue;
        }
        const Vec v = Decode(p);
        const std::int64_t la = Dot(v, v);
        auto certain = [&](TColor32 n) {
          const Vec u = Decode(n);
          return test.Certain(Dot(v, u), la * Dot(u, u));
        };
        if ((up && certain(up[x])) || (x > 0 && certain(row[x - 1])) ||
            (x < width - 1 && certain(row[x + 1])) || (down && certain(down[x])))
          continue;
        TColor32 replacement;
        try {
          if (JudgePixelReference(original, x, y, cutoff, replacement))
            out.push_back(Candidate{y * w + x, replacement});
        } catch (const EInvalidOp&) {
          // A null neighbour: noted when that pixel itself is reached.
        }
      }
    }
    std::int64_t seen = failAt.load();
    while (firstFail < seen && !failAt.compare_exchange_weak(seen, firstFail)) {
    }
  });

  // Pass 2, in visiting order: a candidate is rewritten as judged unless its
  // upper or left neighbour was rewritten in this call; such a pixel, and a
  // pixel whose upper or left neighbour was rewritten, is judged again against
  // the map as it is now, exactly as the one-pixel-at-a-time walk would.
  const std::int64_t failAtPosition = failAt.load();
  std::vector<Candidate> candidates;
  for (auto& list : found) candidates.insert(candidates.end(), list.begin(), list.end());
  std::int32_t count = 0;
  std::vector<bool> rewritten;
  std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<>> pending;
  std::size_t next = 0;
  for (;;) {
    const std::int64_t candidateAt = next < candidates.size() ? candidates[next].position : INT64_MAX;
    const std::int64_t q = std::min(candidateAt, pending.empty() ? INT64_MAX : pending.top());
    // The walk stops where the first pixel sees a null one; that pixel fails.
    if (q >= failAtPosition) break;
    while (!pending.empty() && pending.top() == q) pending.pop();
    const int x = int(q % w), y = int(q / w);
    const bool seesRewrite =
        !rewritten.empty() && ((y > 0 && rewritten[std::size_t(q - w)]) || (x > 0 && rewritten[std::size_t(q - 1)]));
    TColor32 replacement = 0;
    bool rewrite = false;
    if (candidateAt == q) {
      rewrite = true;
      replacement = candidates[next++].replacement;
    }
    if (seesRewrite) rewrite = JudgePixelReference(map, x, y, cutoff, replacement);
    if (!rewrite) continue;
    map.SetPixel(x, y, replacement);
    ++count;
    if (rewritten.empty()) rewritten.resize(std::size_t(w * height));
    rewritten[std::size_t(q)] = true;
    if (marks) (*marks)[std::size_t(q)] = 1;
    if (x + 1 < width) pending.push(q + 1);
    if (y + 1 < height) pending.push(q + w);
  }
  if (failAtPosition != INT64_MAX) throw EInvalidOp();
  return count;
}
