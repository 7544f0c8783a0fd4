/*
 * Implements byte streams over a POSIX file descriptor, over borrowed or owned memory, and a
 * buffered reader stacked on any other stream. Read may return fewer bytes than asked, and
 * ReadBuffer turns a short read into an exception. The buffered reader keeps the stream beneath it
 * standing at the end of what it has buffered. Its destructor seeks that stream back to the point
 * the reader has reached.
 */
#include "platform/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Exceptions.h"

void TStream::ReadBuffer(void* buffer, std::size_t count) {
  // For example, asking for 10 bytes with 4 left reads those 4 and then throws.
  if (Read(buffer, count) != count) throw EReadError();
}

TFileStream::TFileStream(const std::string& fileName, Mode mode) : FFileName(fileName) {
  if (mode == fmOpenRead) {
    // Without O_NONBLOCK a FIFO with no writer would hold the open for ever.
    FHandle = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    // Pictures are read from regular files only: a folder, FIFO, socket or
    // device has no size to check and no position to return to.
    if (FHandle >= 0 && (::fstat(FHandle, &st) != 0 || !S_ISREG(st.st_mode) ||
                         ::fcntl(FHandle, F_SETFL, ::fcntl(FHandle, F_GETFL) & ~O_NONBLOCK) != 0)) {
      ::close(FHandle);
      // Resetting the handle lets the single test below throw both for a failed open and for a
      // file that was rejected.
      FHandle = -1;
    }
    if (FHandle < 0) throw EFOpenError("Cannot open file " + fileName);
  } else {
    // The 0666 permissions are reduced by the process umask.
    FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FHandle < 0) throw EFCreateError("Cannot create file " + fileName);
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    // Each call asks for at most 2^30 bytes, and the loop goes on until count is reached; a call
    // interrupted by a signal is retried.
    ssize_t n = ::read(FHandle, out + done, std::min<std::size_t>(count - done, 1u << 30));
    if (n < 0 && errno == EINTR) continue;
    // Zero means end of file; any other error also ends the loop, so the caller only sees a short
    // count.
    if (n <= 0) break;
    done += std::size_t(n);
  }
  FPosition += std::int64_t(done);
  return done;
}

void TFileStream::Write(const void* buffer, std::size_t count) {
  auto* in = static_cast<const std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(FHandle, in + done, std::min<std::size_t>(count - done, 1u << 30));
    if (n < 0 && errno == EINTR) continue;
    // When this throws, FPosition is not advanced, not even by the bytes already written.
    if (n <= 0) throw EWriteError();
    done += std::size_t(n);
  }
  FPosition += std::int64_t(done);
}

std::int64_t TFileStream::Size() const {
  struct stat st {};
  // Reports 0 when fstat fails.
  if (::fstat(FHandle, &st) != 0) return 0;
  return std::int64_t(st.st_size);
}

void TFileStream::Seek(std::int64_t position) {
  off_t r = ::lseek(FHandle, off_t(position), SEEK_SET);
  // A failed seek leaves FPosition unchanged.
  if (r < 0) throw EReadError();
  FPosition = position;
}

void TFileStream::Sync() {
  // EINVAL and EROFS mean the file cannot be synced at all, so they are not treated as write
  // failures.
  if (::fsync(FHandle) != 0 && errno != EINVAL && errno != EROFS) throw EWriteError();
}

std::size_t TReadOnlyMemoryStream::Read(void* buffer, std::size_t count) {
  // Seek keeps FPosition at most FSize, so the subtraction cannot wrap.
  std::size_t n = std::min(count, FSize - FPosition);
  if (n) std::memcpy(buffer, FData + FPosition, n);
  FPosition += n;
  return n;
}

void TReadOnlyMemoryStream::Write(const void*, std::size_t) {
  throw EWriteError();
}

void TReadOnlyMemoryStream::Seek(std::int64_t position) {
  // For example, Seek(-5) gives 0 and Seek(FSize + 10) gives FSize.
  FPosition = std::size_t(std::clamp<std::int64_t>(position, 0, std::int64_t(FSize)));
}

TBufferedReadStream::TBufferedReadStream(TStream& stream, std::size_t bufferSize)
    : FStream(stream), FBuffer(bufferSize), FSize(stream.Size()), FBufferStart(stream.Position()) {}

TBufferedReadStream::~TBufferedReadStream() {
  try {
    // Position() is FBufferStart + FUsed, which is earlier than where reading ahead has left the
    // underlying stream.
    FStream.Seek(Position());
  } catch (...) {
    // The caller is already failing or done; where the stream stands is all that is lost.
  }
}

std::size_t TBufferedReadStream::Read(void* buffer, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    if (FUsed == FFilled) {
      // Moves past the consumed buffer; the underlying stream stands exactly at the new
      // FBufferStart.
      FBufferStart += std::int64_t(FFilled);
      FFilled = FUsed = 0;
      // Large reads go straight to their destination; the stream underneath
      // stands at FBufferStart whenever the buffer is used up.
      if (count - done >= FBuffer.size()) {
        // For example, with a 65536-byte buffer, a request for 100000 more bytes goes directly
        // into the caller's memory.
        const std::size_t n = FStream.Read(out + done, count - done);
        FBufferStart += std::int64_t(n);
        return done + n;
      }
      FFilled = FStream.Read(FBuffer.data(), FBuffer.size());
      // End of the underlying stream: the bytes copied so far are returned.
      if (FFilled == 0) break;
    }
    const std::size_t n = std::min(count - done, FFilled - FUsed);
    std::memcpy(out + done, FBuffer.data() + FUsed, n);
    FUsed += n;
    done += n;
  }
  return done;
}

void TBufferedReadStream::Write(const void*, std::size_t) { throw EWriteError(); }

void TBufferedReadStream::Seek(std::int64_t position) {
  // A target inside the buffered bytes, or at their end, only moves FUsed; for example,
  // FBufferStart 1000, FFilled 500 and position 1200 give FUsed 200.
  if (position >= FBufferStart && position <= FBufferStart + std::int64_t(FFilled)) {
    FUsed = std::size_t(position - FBufferStart);
    return;
  }
  FStream.Seek(position);
  // Takes the position from the underlying stream, so the invariant holds again with an empty
  // buffer.
  FBufferStart = FStream.Position();
  FFilled = FUsed = 0;
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
  std::size_t n = std::min(count, FBytes.size() - FPosition);
  if (n) std::memcpy(buffer, FBytes.data() + FPosition, n);
  FPosition += n;
  return n;
}

void TMemoryStream::Write(const void* buffer, std::size_t count) {
  // Writing past the end grows the vector; Seek's clamp means a write always starts within the
  // bytes or at their end.
  if (FPosition + count > FBytes.size()) FBytes.resize(FPosition + count);
  if (count) std::memcpy(FBytes.data() + FPosition, buffer, count);
  FPosition += count;
}

void TMemoryStream::Seek(std::int64_t position) {
  // Clamped to 0 through Size(), in the same way as TReadOnlyMemoryStream::Seek.
  FPosition = std::size_t(std::clamp<std::int64_t>(position, 0, std::int64_t(FBytes.size())));
}
