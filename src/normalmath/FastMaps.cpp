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
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <cmath>
#include <thread>
#include <vector>

#include "normalmath/FastCombineCache.h"
#include "normalmath/FastCombineKernel.h"
#include "normalmath/NormalMapsReference.h"
#include "normalmath/RunChunks.h"
#include "normalmath/VectorGeometry.h"
#include "platform/Exceptions.h"
#include "platform/Rounding.h"

namespace {

// Below this many pixels a second thread costs more than it saves.
constexpr std::int64_t kPixelsPerChunk = 1 << 15;

int Workers(int threads) {
  return threads > 0 ? threads : FastPathWorkers();
}

bool IsNullPixel(TColor32 p) {
  return (p & 0xFFFFFFu) == 0x7F7F00u;
}

}  // namespace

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

namespace {

std::atomic<std::int64_t> ReferenceRotations{0};
std::atomic<std::int64_t> ReferencePixels{0};

}  // namespace

std::uint32_t CombinePixelByReference(std::uint32_t color1, std::uint32_t color2) {
  ReferencePixels.fetch_add(1, std::memory_order_relaxed);
  return CombineNormalColorsReference(color1, color2);
}

bool CombineRotationByReference(std::uint32_t color1, float rotation[6]) {
  ReferenceRotations.fetch_add(1, std::memory_order_relaxed);
  return CombineRotationReference(color1, rotation);
}

std::uint32_t CombinePixelByReferenceWith(std::uint32_t color1, std::uint32_t color2, const TKernelOptions& options) {
  ReferencePixels.fetch_add(1, std::memory_order_relaxed);
  return CombineNormalColorsReferenceWith(color1, color2, options);
}

bool CombineRotationByReferenceWith(std::uint32_t color1, float rotation[6], const TKernelOptions& options) {
  ReferenceRotations.fetch_add(1, std::memory_order_relaxed);
  return CombineRotationReference(color1, rotation, options);
}

TCombineReferenceCalls CombineReferenceCalls() {
  return {ReferenceRotations.load(), ReferencePixels.load()};
}

void ResetCombineReferenceCalls() {
  ReferenceRotations.store(0);
  ReferencePixels.store(0);
}

int FastPathWorkers() {
  static const int workers = std::max(1, int(std::thread::hardware_concurrency()));
  return workers;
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

  // A table whose rotations were made under map one's options `tag`: a kept
  // one made under others is cleared first.
  void* Acquire(std::uint64_t tag) {
    void* table = nullptr;
    std::uint64_t madeUnder = 0;
    {
      const std::lock_guard<std::mutex> hold(FLock);
      if (FKept > 0) {
        --FKept;
        table = FTables[FKept];
        madeUnder = FTags[FKept];
      }
    }
    if (!table) return NewCombineTable();
    if (madeUnder != tag) ClearCombineCache(table);
    return table;
  }

  void Drop() noexcept {
    const std::lock_guard<std::mutex> hold(FLock);
    for (; FKept > 0; --FKept) std::free(FTables[FKept - 1]);
  }

  void Release(void* table, std::uint64_t tag) noexcept {
    const std::lock_guard<std::mutex> hold(FLock);
    if (FKept < kMaxKept) {
      FTags[FKept] = tag;
      FTables[FKept++] = table;
    } else {
      std::free(table);
    }
  }

private:
  static constexpr int kMaxKept = 4;
  std::mutex FLock;
  void* FTables[kMaxKept] = {};
  std::uint64_t FTags[kMaxKept] = {};
  int FKept = 0;
};

// One table for the length of one call, used by this thread alone.
class LeasedTable {
public:
  explicit LeasedTable(std::uint64_t tag = kPlainTag) : FTag(tag), FTable(CombineTables::Instance().Acquire(tag)) {}
  ~LeasedTable() { CombineTables::Instance().Release(FTable, FTag); }
  LeasedTable(const LeasedTable&) = delete;
  LeasedTable& operator=(const LeasedTable&) = delete;
  void* Get() const { return FTable; }

  // The tag of the plain decoding of map one (no flip, strength 1).
  static constexpr std::uint64_t kPlainTag = 0x3F800000u;

private:
  std::uint64_t FTag;
  void* FTable;
};

// What the rotations of map one's colours depend on besides the colour.
std::uint64_t MapOneTag(const TKernelOptions& options) {
  return std::uint64_t(std::bit_cast<std::uint32_t>(options.Strength1)) | (std::uint64_t(options.GreenDown1) << 32);
}

TKernelOptions KernelOptionsOf(const TCombineSettings& s) {
  return TKernelOptions{s.GreenDown1, s.GreenDown2, s.GreenDownResult, s.Strength1, s.Strength2};
}

}  // namespace

void DropCombineTables() {
  CombineTables::Instance().Drop();
}

void CombineSpanWith(TCombineKernel kernel, const TColor32* map1, const TColor32* map2, TColor32* out,
                     std::int64_t count, const TCombineSettings& settings) {
  if (settings.ChangesArithmetic()) {
    const TKernelOptions options = KernelOptionsOf(settings);
    switch (kernel) {
      case TCombineKernel::Avx512: {
        const LeasedTable table(MapOneTag(options));
        CombineSpanAvx512With(map1, map2, out, count, table.Get(), options);
        return;
      }
      case TCombineKernel::Avx2: {
        const LeasedTable table(MapOneTag(options));
        CombineSpanAvx2With(map1, map2, out, count, table.Get(), options);
        return;
      }
      case TCombineKernel::Sse2: {
        const LeasedTable table(MapOneTag(options));
        CombineSpanSse2With(map1, map2, out, count, table.Get(), options);
        return;
      }
      case TCombineKernel::Reference:
        break;
    }
    for (std::int64_t i = 0; i < count; ++i) out[i] = CombineNormalColorsReference(map1[i], map2[i], settings);
    return;
  }
  switch (kernel) {
    case TCombineKernel::Avx512: {
      const LeasedTable table;
      CombineSpanAvx512(map1, map2, out, count, table.Get());
      return;
    }
    case TCombineKernel::Avx2: {
      const LeasedTable table;
      CombineSpanAvx2(map1, map2, out, count, table.Get());
      return;
    }
    case TCombineKernel::Sse2: {
      const LeasedTable table;
      CombineSpanSse2(map1, map2, out, count, table.Get());
      return;
    }
    case TCombineKernel::Reference:
      break;
  }
  for (std::int64_t i = 0; i < count; ++i) out[i] = CombineNormalColorsReference(map1[i], map2[i]);
}

void CombineSpanFast(const TColor32* map1, const TColor32* map2, TColor32* out, std::int64_t count,
                     const TCombineSettings& settings) {
  CombineSpanWith(FastestCombineKernel(), map1, map2, out, count, settings);
}

TColor32 CombineNormalColorsFast(TColor32 color1, TColor32 color2, const TCombineSettings& settings) {
  TColor32 out;
  CombineSpanFast(&color1, &color2, &out, 1, settings);
  return out;
}

void CombineRowsFast(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result, int firstRow,
                     int endRow, int threads, const TCombineSettings& settings) {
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
      CombineSpanFast(a, b, result.Bits() + start, count, settings);
    } catch (...) {
      // Only a null pixel fails, and the first one in the span is where it stopped.
      std::int64_t at = 0;
      while (at < count && !IsNullPixelAt(a[at], settings.Strength1) && !IsNullPixelAt(b[at], settings.Strength2)) ++at;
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

void CombineMapsFast(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result, int threads,
                     const TCombineSettings& settings) {
  PrepareCombineResult(map1, map2, result);
  CombineRowsFast(map1, map2, result, 0, result.Height(), threads, settings);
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

// Whether a neighbour at a given stored cosine keeps the pixel, decided by
// cosine alone: the stored angle never grows as the stored cosine grows, so
// the neighbours that keep it are those at or above one cosine, found once.
class StayTest {
public:
  explicit StayTest(float cutoff) : FCutoff(cutoff) {
    FParallelStays = StaysAt(1.0f);
    FAnyStays = FParallelStays;
    if (!FParallelStays) return;
    std::int32_t lo = OrderKey(-1.0f), hi = OrderKey(1.0f);
    if (!StaysAt(-1.0f)) {
      // StaysAt(lo) is false and StaysAt(hi) true: find the first key that stays.
      while (hi - lo > 1) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        (StaysAt(FromOrderKey(mid)) ? hi : lo) = mid;
      }
    } else {
      hi = lo;
    }
    FStayKey = hi;
    // The integer test below moves the threshold up by 2^-20 so that the
    // ordering of angles it relies on holds by a wide margin.
    const double threshold = double(FromOrderKey(hi)) + 0x1p-20 + 0x1p-40;
    FPositive = threshold > 0;
    // dot^2 and P are exact integers; the product with the square carries a
    // relative error below 2^-52, covered by the 2^-45 factors.
    const double square = threshold * threshold;
    FSquare = FPositive ? square * (1 + 0x1p-45) : square * (1 - 0x1p-45);
  }

  // Whether a pixel can stay at all; false for a negative cutoff.
  bool AnyStays() const { return FAnyStays; }

  // Whether a neighbour equal to the pixel keeps it (an angle of 0 does).
  bool EqualStays() const { return FParallelStays; }

  // Certain that the neighbour keeps the pixel, from dot = v . n and
  // p = |v|^2 |n|^2 as integers alone. Only asked when AnyStays().
  bool Certain(std::int64_t dot, std::int64_t p) const {
    const double d2 = double(dot) * double(dot);
    if (FParallelStays && dot > 0 && dot * dot == p) return true;  // cosine exactly 1
    if (FPositive) return dot > 0 && d2 >= FSquare * double(p);
    return dot >= 0 || d2 <= FSquare * double(p);
  }

  // Whether a neighbour at stored cosine c keeps the pixel. Right at the
  // threshold the angle itself is compared, so that the answer never leans
  // on the ordering alone.
  bool Stays(float c) const {
    if (!FAnyStays) return false;
    const std::int32_t key = OrderKey(c);
    if (key > FStayKey + 4) return true;
    if (key < FStayKey - 4) return false;
    return StaysAt(c);
  }

private:
  bool StaysAt(float c) const { return !(AngleOfCosine(c) > FCutoff); }

  float FCutoff;
  bool FParallelStays = false;
  bool FAnyStays = false;
  bool FPositive = true;
  double FSquare = 0;
  std::int32_t FStayKey = 0;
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

// The single that t rounds to, when the double t is within a relative 2^-50
// of a value and every number that close rounds to the same single; false
// when t is too near a rounding boundary to tell.
inline bool ProvenSingle(double t, float& out) {
  const float f = float(t);
  if (float(t * (1 - 0x1p-45)) != f || float(t * (1 + 0x1p-45)) != f) return false;
  out = f;
  return true;
}

// The stored cosine between two pixels' normals, as the reference stores it.
// dot and p = |a|^2 |b|^2 are exact integers below 2^53; one root and one
// division in double stay within 2^-51 of the true quotient, and so does the
// reference's extended quotient, so a proven single is the reference's.
float StoredCosine(TColor32 a, TColor32 b, std::int64_t dot, std::int64_t p) {
  float c;
  if (ProvenSingle(double(dot) / std::sqrt(double(p)), c)) return c;
  return ToSingle(CosBetween(PixelToVec3(a), PixelToVec3(b)));
}

// The stored angle in degrees for a stored cosine. The arc cosine of a single
// is within 2^-52 in double and far closer in extended; the product with the
// single degrees-per-radian has 48 bits, exact in both.
float StoredAngle(float c) {
  if (c == 1.0f) return 0.0f;
  float radians;
  if (!ProvenSingle(std::acos(double(c)), radians)) return AngleOfCosine(c);
  return float(double(radians) * double(DegreesPerRadian));
}

// Vec3ToPixel(NormalizedVec3(PixelToVec3(p))): a pixel's direction re-encoded
// at unit length. The squared length is an exact integer; the reciprocal root
// times a component is within 2^-51 in double, so a proven single is the
// reference's, and its product with 255 is exact in double.
TColor32 UnitPixel(TColor32 p) {
  const Vec u = Decode(p);
  const double r = 1.0 / std::sqrt(double(Dot(u, u)));
  float x, y, z;
  if (!ProvenSingle(r * u.x, x) || !ProvenSingle(r * u.y, y) || !ProvenSingle(r * u.z, z))
    return Vec3ToPixel(NormalizedVec3(PixelToVec3(p)));
  auto channel = [](float c, std::int64_t offset) {
    const std::int64_t v = std::int64_t(RoundHalfEven(float(double(c) * 255.0))) + offset;
    return TColor32(std::clamp<std::int64_t>(v, 0, 255));
  };
  return 0xFF000000u + channel(x, 127) * 0x10000u + channel(y, 127) * 0x100u + channel(z, 0);
}

// What a judge says of a pixel: it stays, it takes the direction of the
// neighbour named, or it sees a null pixel (the repair fails there). The walk
// in order also notes its own rewrites in the same bytes.
enum Verdict : std::uint8_t {
  kStays = 0,
  kFromUp = 1,
  kFromDown = 2,
  kFromRight = 3,
  kFromLeft = 4,
  kSeesNull = 0x40,
};

// The reference's judgement of one pixel, reached through exact integer dot
// products, proven double-precision cosines and angles, and the reference
// arithmetic only for a value too near a rounding boundary to prove.
class FastJudge {
public:
  FastJudge(int width, int height, float cutoff) : FWidth(width), FHeight(height), FTest(cutoff) {}

  bool AnyStays() const { return FTest.AnyStays(); }
  bool EqualStays() const { return FTest.EqualStays(); }

  // Judges pixel (x, y) against its four edge neighbours as bits holds them now.
  Verdict Judge(const TColor32* bits, int x, int y) const {
    const std::int64_t at = std::int64_t(y) * FWidth + x;
    const TColor32 p = bits[at];
    enum { Up, Down, Right, Left, Slots };
    // In the reference's order of measuring: up, down, right, left.
    const bool present[Slots] = {y > 0, y < FHeight - 1, x < FWidth - 1, x > 0};
    const std::int64_t offset[Slots] = {-std::int64_t(FWidth), FWidth, 1, -1};
    TColor32 n[Slots] = {};
    bool any = false;
    for (int s = 0; s < Slots; ++s)
      if (present[s]) {
        n[s] = bits[at + offset[s]];
        if (IsNull(n[s])) return kSeesNull;
        any = true;
      }
    if (!any) return kStays;  // a one-pixel map: nothing to compare
    if (IsNull(p)) return kSeesNull;

    const Vec v = Decode(p);
    const std::int64_t la = Dot(v, v);
    std::int64_t dot[Slots] = {}, prod[Slots] = {};
    for (int s = 0; s < Slots; ++s)
      if (present[s]) {
        const Vec u = Decode(n[s]);
        dot[s] = Dot(v, u);
        prod[s] = la * Dot(u, u);
        if (FTest.AnyStays() && FTest.Certain(dot[s], prod[s])) return kStays;
      }
    float cosine[Slots] = {};
    for (int s = 0; s < Slots; ++s)
      if (present[s]) {
        cosine[s] = StoredCosine(p, n[s], dot[s], prod[s]);
        if (FTest.Stays(cosine[s])) return kStays;
      }

    // Every neighbour is beyond the cutoff: the closest replaces the pixel.
    // The largest cosine has the smallest angle. Another cosine more than
    // 1e-6 below it is more than 1e-6 radians wider, which outlasts rounding
    // the radians and then the degrees to singles (5.1e-7 radians at most);
    // only cosines closer than that may store the same angle and are measured.
    // Equal cosines store equal angles, so when no cosine is that close
    // without being equal, the cosines themselves stand in for the angles.
    float largest = -2.0f;
    for (int s = 0; s < Slots; ++s)
      if (present[s]) largest = std::max(largest, cosine[s]);
    bool measure = false;
    for (int s = 0; s < Slots; ++s)
      measure |= present[s] && cosine[s] != largest && double(largest) - double(cosine[s]) <= 1e-6;
    float angle[Slots];
    for (int s = 0; s < Slots; ++s) {
      if (!present[s] || double(largest) - double(cosine[s]) > 1e-6)
        angle[s] = std::numeric_limits<float>::infinity();
      else
        angle[s] = measure ? StoredAngle(cosine[s]) : 0.0f;
    }
    // An absent slot holds its opposite's values; ties keep the earlier slot
    // in the order up, right, down, left.
    int source[Slots] = {Up, Down, Right, Left};
    if (!present[Up]) source[Up] = Down;
    if (!present[Down]) source[Down] = source[Up];
    if (!present[Right]) source[Right] = Left;
    if (!present[Left]) source[Left] = source[Right];
    const bool vertical = FHeight > 1, horizontal = FWidth > 1;
    int chosen = -1;
    for (int s : {Up, Right, Down, Left}) {
      const bool inPlay = (s == Up || s == Down) ? vertical : horizontal;
      if (inPlay && (chosen < 0 || angle[source[s]] < angle[source[chosen]])) chosen = s;
    }
    static constexpr Verdict kFrom[Slots] = {kFromUp, kFromDown, kFromRight, kFromLeft};
    return kFrom[source[chosen]];
  }

  // The replacement for pixel `at` from the neighbour its verdict names.
  TColor32 Replacement(const TColor32* bits, std::int64_t at, Verdict from) const {
    const std::int64_t offset = from == kFromUp ? -std::int64_t(FWidth) : from == kFromDown ? FWidth
                                : from == kFromRight                    ? 1
                                                                        : -1;
    return UnitPixel(bits[at + offset]);
  }

private:
  static bool IsNull(TColor32 p) { return (p & 0xFFFFFFu) == 0x7F7F00u; }

  int FWidth, FHeight;
  StayTest FTest;
};

// Four pixels at a time, in the processor's vector registers.
typedef std::uint32_t Pixels4 __attribute__((vector_size(16)));

inline Pixels4 Load4(const TColor32* p) {
  Pixels4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline bool AnyBitSet(Pixels4 v) {
  std::uint64_t halves[2];
  std::memcpy(halves, &v, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// Whether each of the n pixels from p on (n a multiple of 4) has the colour
// of the pixel before it (alpha aside).
template <int n>
inline bool SameAsBefore(const TColor32* p) {
  const Pixels4 colour = {0xFFFFFFu, 0xFFFFFFu, 0xFFFFFFu, 0xFFFFFFu};
  Pixels4 differ = {};
  for (int k = 0; k < n; k += 4) differ |= (Load4(p + k) ^ Load4(p + k - 1)) & colour;
  return !AnyBitSet(differ);
}

inline bool SameColour(TColor32 a, TColor32 b) {
  return ((a ^ b) & 0xFFFFFFu) == 0;
}

// How far a band of the repair has got, in columns, for the band below to
// wait on. On a flat map the two meet thousands of times; only the publish
// that reaches what a sleeping band waits for wakes it. A cache line each, as
// neighbouring bands belong to different threads.
struct alignas(64) BandProgress {
  std::atomic<int> Done{0};
  std::atomic<int> WakeAt{INT_MAX};  // what the band below sleeps until

  void Publish(int columns) {
    Done.store(columns, std::memory_order_seq_cst);
    if (columns >= WakeAt.load(std::memory_order_seq_cst)) Done.notify_all();
  }

  // Returns once Done reaches `needed`; when it has to wait, it waits until
  // Done reaches `lead` (at least needed), so that the two rarely meet again:
  // a short spin, then sleep.
  void WaitFor(int needed, int lead) {
    int seen = Done.load(std::memory_order_acquire);
    if (seen >= needed) return;
    for (int spins = 0; seen < lead && spins < 200; ++spins) seen = Done.load(std::memory_order_acquire);
    while (seen < lead) {
      // Asks to be woken before looking once more: Publish stores and then
      // looks at WakeAt, so one of the two sees the other.
      WakeAt.store(lead, std::memory_order_seq_cst);
      seen = Done.load(std::memory_order_seq_cst);
      if (seen < lead) Done.wait(seen, std::memory_order_acquire);
      seen = Done.load(std::memory_order_acquire);
    }
    WakeAt.store(INT_MAX, std::memory_order_relaxed);
  }
};

// Where the repair fails: the first pixel in visiting order that is a null
// pixel or has one as a neighbour, in a map of at least two pixels.
std::int64_t FirstVisitorOfNull(std::int64_t at, std::int64_t width) {
  const std::int64_t x = at % width;
  return at >= width ? at - width : x > 0 ? at - 1 : at;
}

}  // namespace

std::int64_t FirstNullPixel(const TColor32* p, std::int64_t count, float strength) {
  if (strength != 0) return FirstNullPixel(p, count);
  for (std::int64_t i = 0; i < count; ++i)
    if (IsNullPixelAt(p[i], strength)) return i;
  return -1;
}

std::int64_t FirstNullPixel(const TColor32* p, std::int64_t count) {
  const Pixels4 colour = {0xFFFFFFu, 0xFFFFFFu, 0xFFFFFFu, 0xFFFFFFu};
  const Pixels4 null = {0x7F7F00u, 0x7F7F00u, 0x7F7F00u, 0x7F7F00u};
  std::int64_t start = 0;
  for (; start + 16 <= count; start += 16) {
    Pixels4 found = {};
    for (int k = 0; k < 16; k += 4) found |= (Pixels4)((Load4(p + start + k) & colour) == null);
    if (AnyBitSet(found)) break;
  }
  for (std::int64_t i = start; i < count; ++i)
    if (IsNullPixel(p[i])) return i;
  return -1;
}

TColor32 UnitPixelFast(TColor32 p) {
  return UnitPixel(p);
}

float StoredAngleFast(float cosine) {
  return StoredAngle(cosine);
}

std::int32_t FixBadPixelsFast(TBitmap32& map, float cutoff, int threads, std::vector<std::uint8_t>* marks) {
  const int width = map.Width();
  const int height = map.Height();
  if (width <= 0 || height <= 0) {
    if (marks) marks->clear();
    return 0;
  }
  const std::int64_t w = width;
  const std::int64_t pixels = w * height;
  if (marks) marks->assign(std::size_t(pixels), 0);
  TColor32* bits = map.Bits();

  // Where the repair fails: the first visitor of the first null pixel. No
  // pixel before it sees a null one, so the walk goes no further. Each band
  // below looks for null pixels in the rows whose first visitors it holds
  // (its own but the first, and the one below it) before it walks any: the
  // rows are then in cache for the walk, and every band above has looked
  // before this one may start (it waits for them), so the failure point is
  // known wherever a band walks.
  std::atomic<std::int64_t> failAt{INT64_MAX};

  // A pixel sees its upper and left neighbours as already judged and its right
  // and lower ones as they were; any order that keeps that gives the one-pixel-
  // at-a-time walk's result. The rows are cut into bands of a few rows that go
  // round the workers; a band is walked in tiles, each a span of columns done
  // for every row of the band in turn, and a tile waits until the band above
  // has passed its columns. Nothing else orders the work.
  const FastJudge judge(width, height, cutoff);
  const bool equalStays = judge.EqualStays();
  constexpr int kBandRows = 16, kTile = 256, kLead = 4 * kTile;
  const int bands = (height + kBandRows - 1) / kBandRows;
  const int workers = std::max(1, std::min(Workers(threads), bands));
  const std::unique_ptr<BandProgress[]> progress(new BandProgress[std::size_t(bands)]);
  std::atomic<std::int32_t> count{0};

  RunChunks(workers, workers, [&](int worker) {
    std::int32_t rewritten = 0;
    for (int band = worker; band < bands; band += workers) {
      const int y0 = band * kBandRows, y1 = std::min(height, y0 + kBandRows);
      if (pixels > 1 && y0 * w <= failAt.load(std::memory_order_relaxed)) {
        const std::int64_t from = (band > 0 ? y0 + 1 : 0) * w, to = std::min(height, y1 + 1) * w;
        const std::int64_t null = FirstNullPixel(bits + from, to - from);
        if (null >= 0) {
          const std::int64_t visitor = FirstVisitorOfNull(from + null, w);
          std::int64_t seen = failAt.load();
          while (visitor < seen && !failAt.compare_exchange_weak(seen, visitor)) {
          }
        }
      }
      for (int x0 = 0; x0 < width; x0 += kTile) {
        const int x1 = std::min(width, x0 + kTile);
        if (band > 0) progress[std::size_t(band - 1)].WaitFor(x1, std::min(width, x1 + kLead));
        const std::int64_t end = std::min(pixels, failAt.load(std::memory_order_acquire));
        for (int y = y0; y < y1; ++y) {
          // The walk stops at the failure, part-way along its row.
          const int xe = int(std::clamp<std::int64_t>(end - y * w, 0, x1));
          TColor32* row = bits + y * w;
          for (int x = x0; x < xe; ++x) {
            // A pixel equal to a neighbour stays: most of a real map is one
            // flat colour, and most of the rest runs along edges and seams.
            if (equalStays) {
              if (x > 0) {
                while (x + 16 <= xe && SameAsBefore<16>(row + x)) x += 16;
                while (x + 4 <= xe && SameAsBefore<4>(row + x)) x += 4;
                if (x >= xe) break;
                if (SameColour(row[x], row[x - 1])) continue;
              }
              if (y > 0 && SameColour(row[x], row[x - w])) continue;
              if (x + 1 < width && SameColour(row[x], row[x + 1])) continue;
            }
            const Verdict verdict = judge.Judge(bits, x, y);
            // No pixel before the failure sees a null one.
            if (verdict == kStays || verdict == kSeesNull) continue;
            const std::int64_t at = y * w + x;
            bits[at] = judge.Replacement(bits, at, verdict);
            ++rewritten;
            if (marks) (*marks)[std::size_t(at)] = 1;
          }
        }
        progress[std::size_t(band)].Publish(x1);
      }
    }
    count.fetch_add(rewritten);
  });
  if (failAt.load() != INT64_MAX) throw EInvalidOp();
  return count.load();
}
