/*
 * Runs zlib's compressor on one buffer per call. Each call initializes a fresh stream, uses it
 * once and ends it, so no state carries between calls.
 */
#include "PlainDeflate.h"

#include "zlib.h"

size_t PlainDeflate(const unsigned char* in, size_t size, int level, unsigned char* out, size_t outSize) {
  z_stream z = {0};
  size_t written = 0;
  /* Window bits 15 give a zlib-wrapped stream; a failed init returns 0 with nothing to end. */
  if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  z.next_in = (Bytef*)in;
  z.avail_in = (uInt)size;
  z.next_out = out;
  z.avail_out = (uInt)outSize;
  /* Only a complete stream counts: if out fills before Z_STREAM_END, written stays 0. */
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

size_t PlainDeflateRunsPiece(const unsigned char* in, size_t size, int last, unsigned char* out, size_t outSize) {
  z_stream z = {0};
  size_t written = 0;
  int rc;
  /* Negative window bits give raw Deflate with no header or check value. */
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 9, Z_RLE) != Z_OK) return 0;
  z.next_in = (Bytef*)in;
  z.avail_in = (uInt)size;
  z.next_out = out;
  z.avail_out = (uInt)outSize;
  rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  /* A piece that is not last needs room left after the sync flush, since with avail_out at 0 zlib
     may still hold output back. */
  if (last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_out > 0) written = z.total_out;
  deflateEnd(&z);
  return written;
}
