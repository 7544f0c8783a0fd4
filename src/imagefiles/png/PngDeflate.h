#pragma once
// The PNG writer's compressors. Level7: zlib at level 7 (window 15, memLevel 8,
// the default strategy), fed in segments whose matches are found ahead on
// other threads; the bytes equal the system zlib's at the same settings.
// Runs: the stream cut into pieces of kPiece bytes, each compressed on its own
// on every core with run-length matches only and joined (see PngDeflatePieces.cpp);
// the bytes are the same whatever the number of cores.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class TPngDeflater {
public:
  using Sink = std::function<void(const std::uint8_t* data, std::size_t size)>;

  // sink receives the compressed stream in pieces of exactly chunkSize bytes;
  // Finish hands over the rest, possibly empty. Throws EOutOfMemory.
  enum class Kind { Level7, Runs };

  TPngDeflater(std::size_t chunkSize, Sink sink, Kind kind = Kind::Level7);
  ~TPngDeflater();
  TPngDeflater(const TPngDeflater&) = delete;
  TPngDeflater& operator=(const TPngDeflater&) = delete;

  void Write(const std::uint8_t* data, std::size_t size);
  // Where the next stream bytes may be written in place, and how many fit
  // there (at least one); Commit(n) takes the first n of them, n <= room.
  // Saves the copy that Write makes.
  std::uint8_t* Room(std::size_t& room);
  void Commit(std::size_t n);
  // Ends the stream; returns the last, partial piece.
  void Finish(const std::function<void(const std::uint8_t* data, std::size_t size)>& rest);

  // Stream bytes gathered before their matches are looked for.
  static constexpr std::size_t kSegment = std::size_t(1) << 20;
  // Stream bytes a piece of the Runs kind holds.
  static constexpr std::size_t kPiece = std::size_t(1) << 20;

private:
  struct State;
  struct Pieces;
  std::unique_ptr<State> F;  // one of these two
  std::unique_ptr<Pieces> P;
};
