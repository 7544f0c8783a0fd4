#pragma once
// The table of map one's proven rotations, shared by the vector kernels so that
// a thread may use either on the same table.
//
// Only data and internal-linkage helpers live here: this header is compiled
// into units built for different instruction sets, and a shared inline
// function could be linked from a unit whose instructions the processor lacks.
#include <cstdint>

// A rotation is determined by six singles (see the kernels). 32 bytes, so an
// entry never straddles a cache line.
struct CombineCacheEntry {
  std::uint32_t key;  // the colour (red, green, blue), or kCombineCacheEmpty
  float m[6];
  std::uint32_t spare;
};
static_assert(sizeof(CombineCacheEntry) == 32);

namespace {

constexpr std::uint32_t kCombineCacheEmpty = 0xFFFFFFFFu;
// A noisy 4096 x 4096 base map holds about 50 000 colours, and a colour comes
// back a row later at the earliest: smaller tables miss far more often. On
// such a map 1.4 % of the lookups miss at 2^18 entries (8 MiB), 2.2 % at 2^17.
// A map of strong relief holds far more: the benchmark's noisy one (relief 20)
// has 275 000 colours, and 30.6 % of its lookups miss at 2^18 entries, 16.1 %
// at 2^19 (16 MiB), which makes its combine a seventh to a quarter cheaper
// (CPU time, one thread, AVX-512 and AVX2) and leaves the smooth pair's alone.
constexpr int kCombineCacheBits = 19;

// A colour's slot: the top bits of its product with the hash (Fibonacci
// hashing). The kernels compute it a vector at a time from the same two numbers.
constexpr std::uint32_t kCombineCacheHash = 0x9E3779B1u;
constexpr int kCombineCacheShift = 32 - kCombineCacheBits;

[[maybe_unused]] inline std::uint32_t CombineCacheSlot(std::uint32_t key) {
  return (key * kCombineCacheHash) >> kCombineCacheShift;
}

}  // namespace
