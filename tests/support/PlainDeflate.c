#include "PlainDeflate.h"

#include "zlib.h"

size_t PlainDeflate(const unsigned char* in, size_t size, int level, unsigned char* out, size_t outSize) {
  z_stream z = {0};
  size_t written = 0;
  if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  z.next_in = (Bytef*)in;
  z.avail_in = (uInt)size;
  z.next_out = out;
  z.avail_out = (uInt)outSize;
  if (deflate(&z, Z_FINISH) == Z_STREAM_END) written = z.total_out;
  deflateEnd(&z);
  return written;
}

size_t PlainDeflateBound(size_t size) {
  z_stream z = {0};
  size_t bound = 0;
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  bound = deflateBound(&z, (uLong)size);
  deflateEnd(&z);
  return bound;
}
