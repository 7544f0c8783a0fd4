// Saving a map: the format comes from the lower-cased extension alone, and the
// file is written next to the target under a temporary name and renamed over
// it only once complete, so a failing save never destroys an existing file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "imagefiles/Bitmap.h"
#include "imagefiles/JpegImage.h"
#include "imagefiles/PictureFormats.h"
#include "imagefiles/PngImage.h"
#include "imagefiles/TGA.h"
#include "platform/Exceptions.h"

namespace {

// A write-only stream over a file descriptor it owns, buffered so that the
// writers may hand over rows, chunks or single bytes alike.
class TTempFileStream final : public TStream {
public:
  TTempFileStream(int handle) : FHandle(handle) { FBuffer.reserve(kBufferSize); }
  ~TTempFileStream() override {
    if (FHandle >= 0) ::close(FHandle);
  }

  std::size_t Read(void*, std::size_t) override { return 0; }
  void Write(const void* buffer, std::size_t count) override {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (FBuffer.size() + count > kBufferSize) Flush();
    if (count >= kBufferSize)
      WriteAll(bytes, count);
    else
      FBuffer.insert(FBuffer.end(), bytes, bytes + count);
    FPosition += std::int64_t(count);
  }
  std::int64_t Size() const override { return FPosition; }
  std::int64_t Position() const override { return FPosition; }
  void Seek(std::int64_t position) override {
    Flush();
    if (::lseek(FHandle, off_t(position), SEEK_SET) < 0) throw EWriteError();
    FPosition = position;
  }

  // Everything on the disk, then the handle closed; EWriteError when any of it fails.
  void Finish() {
    Flush();
    if (::fsync(FHandle) != 0 && errno != EINVAL && errno != EROFS) throw EWriteError();
    int handle = FHandle;
    FHandle = -1;
    if (::close(handle) != 0) throw EWriteError();
  }

  int Handle() const { return FHandle; }

private:
  static constexpr std::size_t kBufferSize = 1 << 20;

  void Flush() {
    WriteAll(FBuffer.data(), FBuffer.size());
    FBuffer.clear();
  }
  void WriteAll(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
      ssize_t n = ::write(FHandle, bytes, std::min<std::size_t>(count, 1u << 30));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw EWriteError();
      bytes += n;
      count -= std::size_t(n);
    }
  }

  int FHandle;
  std::vector<std::uint8_t> FBuffer;
  std::int64_t FPosition = 0;
};

enum class Format { Bmp, Jpeg, Png, Tga };

Format FormatFor(const std::string& fileName) {
  std::string ext = ExtractFileExt(fileName);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (ext == ".jpg") return Format::Jpeg;
  if (ext == ".png") return Format::Png;
  if (ext == ".tga") return Format::Tga;
  return Format::Bmp;
}

// Saving through a link replaces the file it points to, not the link.
std::string ResolveTarget(const std::string& fileName) {
  struct stat st {};
  if (::lstat(fileName.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* resolved = ::realpath(fileName.c_str(), nullptr)) {
      std::string target(resolved);
      std::free(resolved);
      return target;
    }
  }
  return fileName;
}

// Opens a new, uniquely named file in the target's folder. Returns -1 and
// leaves `path` unspecified when no such file can be made.
int CreateTempFile(const std::string& target, std::string& path) {
  static std::atomic<unsigned> counter{0};
  std::size_t slash = target.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = folder + ".quorvel-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(random()) + ".tmp";
    // 0666 less the umask: the same permissions a directly created file gets.
    int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (handle >= 0 || errno != EEXIST) return handle;
  }
  return -1;
}

void WriteFormat(Format format, const TBitmap32& raster, TStream& stream) {
  switch (format) {
    case Format::Jpeg:
      if (!raster.Empty()) TJPEGImage::WriteRaster(raster, stream);
      break;
    case Format::Png:
      TPNGObject::WriteRaster(raster, stream);
      break;
    case Format::Tga:
      TTGAImage::WriteRaster(raster, stream);
      break;
    case Format::Bmp:
      TBitmap::WriteRaster(raster, stream);
      break;
  }
}

}  // namespace

void SaveFileSafely(const std::string& fileName, const std::function<void(TStream&)>& write) {
  auto cannotCreate = [&] { return EFCreateError("Cannot create file " + fileName); };

  const std::string target = ResolveTarget(fileName);
  if (target.empty() || target.back() == '/') throw cannotCreate();
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  // A folder can't be replaced, and a file the user may not write stays as it is.
  if (exists && (S_ISDIR(existing.st_mode) || ::access(target.c_str(), W_OK) != 0)) throw cannotCreate();

  std::string tempPath;
  int handle = CreateTempFile(target, tempPath);
  if (handle < 0) throw cannotCreate();
  TTempFileStream stream(handle);
  try {
    if (exists) ::fchmod(handle, existing.st_mode & 07777);
    write(stream);
    stream.Finish();
    if (::rename(tempPath.c_str(), target.c_str()) != 0) throw cannotCreate();
  } catch (...) {
    ::unlink(tempPath.c_str());
    throw;
  }
}

void SaveMapToFile(const TBitmap32& raster, const std::string& fileName) {
  const Format format = FormatFor(fileName);
  SaveFileSafely(fileName, [&](TStream& stream) { WriteFormat(format, raster, stream); });
}
