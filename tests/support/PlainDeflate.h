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

// One piece of a stream cut into pieces: raw Deflate (no header, no check
// value) with zlib's run-length strategy at level 1 and memory level 9, ended
// by a sync flush, or as the end of the stream when last. Returns its size,
// or 0 as above.
size_t PlainDeflateRunsPiece(const unsigned char* in, size_t size, int last, unsigned char* out, size_t outSize);

// The most a stream of `size` input bytes can take.
size_t PlainDeflateBound(size_t size);

#ifdef __cplusplus
}
#endif
