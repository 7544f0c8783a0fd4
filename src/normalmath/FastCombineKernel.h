#pragma once
// The vector kernels of the fast combine, each compiled for its instruction set
// in a unit of its own. Call each only where CombineKernelAvailable
// (ArithmeticPath.h) says the processor runs it.
#include <cstddef>
#include <cstdint>

// out[i] = the combined pixel of map1[i] and map2[i], for i in 0..count-1, in
// order. Pixels whose result the kernel cannot prove, null pixels included,
// come from the reference, so a null pixel throws EZeroDivide with the pixels
// before it written and none after it.
// cache: CombineCacheBytes() of memory, aligned to 32 bytes, cleared by
// ClearCombineCache and used by one thread at a time; any kernel may use it.
void CombineSpanSse2(const std::uint32_t* map1, const std::uint32_t* map2, std::uint32_t* out,
                     std::int64_t count, void* cache);
void CombineSpanAvx2(const std::uint32_t* map1, const std::uint32_t* map2, std::uint32_t* out,
                     std::int64_t count, void* cache);
void CombineSpanAvx512(const std::uint32_t* map1, const std::uint32_t* map2, std::uint32_t* out,
                       std::int64_t count, void* cache);

// The combine's options as the kernels take them: plain data, which every
// unit may hold whatever its instruction set. Map one's two are part of what
// a table of its rotations holds; a table made under others is cleared first.
struct TKernelOptions {
  bool GreenDown1, GreenDown2, GreenDownResult;
  float Strength1, Strength2;
};

// The same combine under options: map one's and map two's decoded y negated
// (0 - y) where green is down, their x and y times the strength, each stored
// as a single with a zero stored as +0, and the combined y negated before it
// is encoded where the result is green-down. cache holds rotations made under
// the same map-one options.
void CombineSpanSse2With(const std::uint32_t* map1, const std::uint32_t* map2, std::uint32_t* out,
                         std::int64_t count, void* cache, const TKernelOptions& options);
void CombineSpanAvx2With(const std::uint32_t* map1, const std::uint32_t* map2, std::uint32_t* out,
                         std::int64_t count, void* cache, const TKernelOptions& options);
void CombineSpanAvx512With(const std::uint32_t* map1, const std::uint32_t* map2, std::uint32_t* out,
                           std::int64_t count, void* cache, const TKernelOptions& options);

// The reference's pixel under options, for the lanes a kernel cannot prove.
std::uint32_t CombineNormalColorsReferenceWith(std::uint32_t color1, std::uint32_t color2,
                                               const TKernelOptions& options);

std::size_t CombineCacheBytes();
void ClearCombineCache(void* cache);
