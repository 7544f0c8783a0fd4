#pragma once
// The PNG writer's compressor: zlib at level 7 (window 15, memLevel 8, the
// default strategy), fed in segments whose matches are found ahead on other
// threads. The bytes equal the system zlib's at the same settings.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class TPngDeflater {
public:
  using Sink = std::function<void(const std::uint8_t* data, std::size_t size)>;

  // sink receives the compressed stream in pieces of exactly chunkSize bytes;
  // Finish hands over the rest, possibly empty. Throws EOutOfMemory.
  TPngDeflater(std::size_t chunkSize, Sink sink);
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

private:
  struct State;
  std::unique_ptr<State> F;
};
