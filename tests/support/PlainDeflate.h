#pragma once
// zlib 1.2.13's compressor exactly as released, without quorvel's hook: what
// the hooked copy's bytes must equal. Built from third_party/zlib with symbols
// of its own, apart from the hooked copy and from the system zlib.
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Compresses in one go with zlib's defaults at the given level (window 15,
// memory level 8, default strategy). Returns the size of the stream, or 0
// when out (of outSize bytes) cannot take it.
size_t PlainDeflate(const unsigned char* in, size_t size, int level, unsigned char* out, size_t outSize);

// The most a stream of `size` input bytes can take.
size_t PlainDeflateBound(size_t size);

#ifdef __cplusplus
}
#endif
