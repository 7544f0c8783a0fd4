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

std::size_t CombineCacheBytes();
void ClearCombineCache(void* cache);
