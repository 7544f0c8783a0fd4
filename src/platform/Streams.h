#pragma once
// Byte streams for the picture codecs: a file stream and a memory stream.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TStream {
public:
  virtual ~TStream() = default;
  // Reads up to count bytes; returns how many were read (0 at the end).
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Writes all count bytes or throws EWriteError.
  virtual void Write(const void* buffer, std::size_t count) = 0;
  virtual std::int64_t Size() const = 0;
  virtual std::int64_t Position() const = 0;
  virtual void Seek(std::int64_t position) = 0;

  // Reads exactly count bytes or throws EReadError ("Stream read error").
  void ReadBuffer(void* buffer, std::size_t count);
  void WriteBuffer(const void* buffer, std::size_t count) { Write(buffer, count); }
  std::int64_t Remaining() const { return Size() - Position(); }
};

class TFileStream final : public TStream {
public:
  enum Mode { fmOpenRead, fmCreate };
  // fmOpenRead opens regular files only, never waits, and otherwise throws
  // EFOpenError("Cannot open file <name>");
  // fmCreate creates or truncates, and throws EFCreateError("Cannot create file <name>").
  TFileStream(const std::string& fileName, Mode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::size_t Read(void* buffer, std::size_t count) override;
  void Write(const void* buffer, std::size_t count) override;
  std::int64_t Size() const override;
  std::int64_t Position() const override { return FPosition; }
  void Seek(std::int64_t position) override;
  // Flushes written data to the disk; throws EWriteError when that fails.
  void Sync();
  const std::string& FileName() const { return FFileName; }

private:
  int FHandle = -1;
  std::string FFileName;
  std::int64_t FPosition = 0;
};

// Reads from a block of memory that it does not own.
class TReadOnlyMemoryStream final : public TStream {
public:
  TReadOnlyMemoryStream(const void* data, std::size_t size)
      : FData(static_cast<const std::uint8_t*>(data)), FSize(size) {}
  std::size_t Read(void* buffer, std::size_t count) override;
  void Write(const void*, std::size_t) override;
  std::int64_t Size() const override { return std::int64_t(FSize); }
  std::int64_t Position() const override { return std::int64_t(FPosition); }
  void Seek(std::int64_t position) override;

private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FPosition = 0;
};

// Reads another stream through a buffer of its own, for readers that take a
// file in many small pieces (a PNG of millions of chunks would otherwise cost
// several system calls each). The size is read once. When done (destroyed),
// the stream underneath is left where this one's reading got to.
class TBufferedReadStream final : public TStream {
public:
  explicit TBufferedReadStream(TStream& stream, std::size_t bufferSize = 1 << 16);
  ~TBufferedReadStream() override;
  TBufferedReadStream(const TBufferedReadStream&) = delete;
  TBufferedReadStream& operator=(const TBufferedReadStream&) = delete;

  std::size_t Read(void* buffer, std::size_t count) override;
  void Write(const void*, std::size_t) override;
  std::int64_t Size() const override { return FSize; }
  std::int64_t Position() const override { return FBufferStart + std::int64_t(FUsed); }
  void Seek(std::int64_t position) override;

private:
  TStream& FStream;
  std::vector<std::uint8_t> FBuffer;
  std::int64_t FSize;
  std::int64_t FBufferStart;         // stream position of FBuffer[0]
  std::size_t FFilled = 0, FUsed = 0;  // bytes in the buffer, and read from it
};

// A growable stream that owns its bytes.
class TMemoryStream final : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> bytes) : FBytes(std::move(bytes)) {}
  std::size_t Read(void* buffer, std::size_t count) override;
  void Write(const void* buffer, std::size_t count) override;
  std::int64_t Size() const override { return std::int64_t(FBytes.size()); }
  std::int64_t Position() const override { return std::int64_t(FPosition); }
  void Seek(std::int64_t position) override;
  const std::vector<std::uint8_t>& Bytes() const { return FBytes; }

private:
  std::vector<std::uint8_t> FBytes;
  std::size_t FPosition = 0;
};
