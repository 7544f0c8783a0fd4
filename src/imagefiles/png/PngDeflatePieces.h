#pragma once
// The PNG writer's Runs compressor (TPngDeflater::Kind::Runs): the stream is
// cut into pieces of kPiece bytes, whatever the rows; each piece is compressed
// on its own, on every core, as raw Deflate with run-length matches only
// (zlib's Z_RLE strategy, level 1, window 15, memLevel 9: blocks of twice the
// symbols of memLevel 8, so fewer trees to build) and no dictionary, ended by
// a sync flush (an empty stored block, which leaves the stream byte-aligned
// and unfinished); the last piece, possibly empty, ends the stream instead.
// The pieces follow a zlib header (78 01) in order, and the Adler-32 of the
// whole stream follows them. Nothing depends on the number of cores or on how
// the bytes were handed over, so the bytes are fixed by the input alone.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <vector>

#include "imagefiles/png/PngDeflate.h"
#include "platform/StageTimes.h"

struct TPngDeflater::Pieces {
  Pieces(std::size_t chunkSize, Sink sink);
  ~Pieces();

  std::uint8_t* Room(std::size_t& room);
  void Commit(std::size_t n);
  void Finish(const std::function<void(const std::uint8_t* data, std::size_t size)>& rest);

private:
  struct Piece;
  void Launch(bool last);
  void EmitOldest();
  void Put(const std::uint8_t* data, std::size_t size);

  std::size_t ChunkSize;
  std::vector<std::uint8_t> Out;  // the chunk being filled
  std::size_t Filled = 0;
  Sink Emit;
  std::uint32_t Adler = 1;  // of the pieces emitted so far
  std::unique_ptr<Piece> Current;
  std::deque<std::unique_ptr<Piece>> InFlight;  // in stream order
  std::vector<std::unique_ptr<Piece>> Spare;
  // Stage times: the pieces' compression (on whichever thread) and the
  // writer's waits for them; recorded once every piece has ended.
  TStageTally Work{"deflate-pieces", "pieces"}, Waiting{"deflate-wait", "job"};
};
