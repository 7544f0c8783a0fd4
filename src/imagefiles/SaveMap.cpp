// Saving a map: the format comes from the lower-cased extension alone. A
// regular file is written next to the target under a temporary name and
// renamed over it only once complete, so a failing save never destroys an
// existing file. See the README's saving paragraph for the cases around it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string_view>
#include <vector>

#include "imagefiles/Bitmap.h"
#include "imagefiles/JpegImage.h"
#include "imagefiles/PictureFormats.h"
#include "imagefiles/png/PngImage.h"
#include "imagefiles/SaveMap.h"
#include "imagefiles/TGA.h"
#include "imagefiles/TiffImage.h"
#include "platform/Exceptions.h"

namespace {

// A write-only stream over a file descriptor it owns, buffered so that the
// writers may hand over rows, chunks or single bytes alike.
class TOutputFileStream final : public TStream {
public:
  TOutputFileStream(int handle) : FHandle(handle) { FBuffer.reserve(kBufferSize); }
  ~TOutputFileStream() override {
    if (FHandle >= 0) ::close(FHandle);
  }

  std::size_t Read(void*, std::size_t) override { return 0; }
  void Write(const void* buffer, std::size_t count) override {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // Large pieces (a block of rows) go to the file as they are, uncopied.
    if (FBuffer.size() + count > kBufferSize || count >= kDirectSize) Flush();
    if (count >= kDirectSize)
      WriteAll(bytes, count);
    else
      FBuffer.insert(FBuffer.end(), bytes, bytes + count);
    FPosition += std::int64_t(count);
    FEnd = std::max(FEnd, FPosition);
  }
  std::int64_t Size() const override { return FEnd; }
  std::int64_t Position() const override { return FPosition; }
  int Handle() const { return FHandle; }
  void Seek(std::int64_t position) override {
    Flush();
    if (::lseek(FHandle, off_t(position), SEEK_SET) < 0) throw EWriteError();
    FPosition = position;
  }

  // Everything written so far handed to the file.
  void Flush() {
    WriteAll(FBuffer.data(), FBuffer.size());
    FBuffer.clear();
  }

  // Everything on the disk, then the handle closed; EWriteError when any of it
  // fails. `truncate` cuts off what an older, longer file left behind.
  void Finish(bool truncate = false) {
    Flush();
    if (truncate && ::ftruncate(FHandle, off_t(FEnd)) != 0) throw EWriteError();
    // Pipes and character devices cannot be synced.
    if (::fsync(FHandle) != 0 && errno != EINVAL && errno != EROFS) throw EWriteError();
    int handle = FHandle;
    FHandle = -1;
    if (::close(handle) != 0) throw EWriteError();
  }

private:
  static constexpr std::size_t kBufferSize = 1 << 20, kDirectSize = 1 << 17;
  void WriteAll(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
      ssize_t n = ::write(FHandle, bytes, std::min<std::size_t>(count, 1u << 30));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw EWriteError();
      bytes += n;
      count -= std::size_t(n);
      FUnsubmitted += std::size_t(n);
    }
    StartWriteback();
  }

  // Hands what was written so far to the disk every few MiB, so that the
  // closing fsync of a large file waits for the last few MiB alone, not for
  // all of it. Only a hint: the fsync still makes it safe. Pipes and devices
  // refuse it, after which it is not asked again.
  void StartWriteback() {
    if (FUnsubmitted < kWritebackStep || !FWriteback) return;
    if (::sync_file_range(FHandle, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) FWriteback = false;
    FUnsubmitted = 0;
  }

  static constexpr std::size_t kWritebackStep = std::size_t(8) << 20;

  int FHandle;
  std::vector<std::uint8_t> FBuffer;
  std::int64_t FPosition = 0;
  std::int64_t FEnd = 0;
  std::size_t FUnsubmitted = 0;
  bool FWriteback = true;
};

// Temporary files are named ".<target>.quorvel-<pid>-<random>.tmp": hidden,
// and saying whose unfinished save they hold, which process made them, and
// that they are temporary (asset tools skip such names).
constexpr std::string_view kTempTag = ".quorvel-", kTempEnd = ".tmp";
constexpr std::size_t kShownNameBytes = 160;  // leaves room below NAME_MAX
constexpr std::time_t kStaleSeconds = 3600;

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The process id in a name of ours, 0 when the name is not one. The form
// ".quorvel-<pid>-<n>-<random>.tmp" of earlier versions counts too.
pid_t TempFileProcess(std::string_view name) {
  if (name.size() < 2 || name[0] != '.' || !name.ends_with(kTempEnd)) return 0;
  name.remove_suffix(kTempEnd.size());
  std::size_t tag = name.rfind(kTempTag);
  if (tag == std::string_view::npos) return 0;
  std::string_view rest = name.substr(tag + kTempTag.size());
  std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || dash + 1 == rest.size()) return 0;
  pid_t pid = 0;
  for (char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  for (char c : rest.substr(dash + 1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return 0;
  return pid;
}

// Removes, from one folder, temporary files of ours that a killed save left:
// our own regular files, untouched for an hour, whose process is gone. Links
// are never followed, and nothing else is looked at.
void RemoveStaleTempFiles(const std::string& folder) {
  int handle = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return;
  DIR* dir = ::fdopendir(handle);
  if (!dir) {
    ::close(handle);
    return;
  }
  const std::time_t cutoff = std::time(nullptr) - kStaleSeconds;
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t pid = TempFileProcess(entry->d_name);
    if (pid <= 0 || pid == ::getpid()) continue;
    struct stat st {};
    if (::fstatat(handle, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || st.st_mtime > cutoff)
      continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    ::unlinkat(handle, entry->d_name, 0);
  }
  ::closedir(dir);
}

// Temporary files being written, so that SIGINT, SIGTERM and SIGHUP (Ctrl+C,
// kill, a closed terminal) remove them before the process ends. Fixed slots:
// the handler may only read memory that nothing frees.
struct TPendingSlot {
  std::atomic<int> State{0};  // 0 free, 1 being filled, 2 holds a path
  char Path[PATH_MAX];
};
TPendingSlot PendingSlots[16];
constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemovePendingAndEnd(int signal) {
  for (TPendingSlot& slot : PendingSlots)
    if (slot.State.load() == 2) ::unlink(slot.Path);
  ::signal(signal, SIG_DFL);
  ::raise(signal);  // delivered once the handler returns: the process ends as it would have
}

// Only where the signal would end the process anyway: a handler or an
// ignored signal someone else set is left alone.
void InstallCleanupHandlers() {
  for (int signal : kCleanedSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
        current.sa_handler != SIG_DFL)
      continue;
    struct sigaction handler {};
    handler.sa_handler = RemovePendingAndEnd;
    sigemptyset(&handler.sa_mask);
    ::sigaction(signal, &handler, nullptr);
  }
}

// Holds a temporary file's name where the signal handler finds it.
class TPendingTempFile {
public:
  explicit TPendingTempFile(const std::string& path) {
    if (path.size() >= PATH_MAX) return;
    InstallCleanupHandlers();
    for (TPendingSlot& slot : PendingSlots) {
      int free = 0;
      if (!slot.State.compare_exchange_strong(free, 1)) continue;
      std::memcpy(slot.Path, path.c_str(), path.size() + 1);
      slot.State.store(2);
      FSlot = &slot;
      return;
    }
  }
  ~TPendingTempFile() {
    if (FSlot) FSlot->State.store(0);
  }
  TPendingTempFile(const TPendingTempFile&) = delete;
  TPendingTempFile& operator=(const TPendingTempFile&) = delete;

private:
  TPendingSlot* FSlot = nullptr;
};

// While alive, a reader that goes away makes this thread's writes fail with
// EPIPE (a write error, reported like any other) instead of ending the
// process by SIGPIPE. A SIGPIPE that was already pending is left as it was.
class TSigPipeAsError {
public:
  TSigPipeAsError() {
    sigemptyset(&FPipe);
    sigaddset(&FPipe, SIGPIPE);
    sigset_t pending;
    FWasPending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &FPipe, &FOld);
  }
  ~TSigPipeAsError() {
    const timespec none{};
    if (!FWasPending)
      while (::sigtimedwait(&FPipe, nullptr, &none) == SIGPIPE) {
      }
    ::pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
  }
  TSigPipeAsError(const TSigPipeAsError&) = delete;
  TSigPipeAsError& operator=(const TSigPipeAsError&) = delete;

private:
  sigset_t FPipe, FOld;
  bool FWasPending;
};

// Opens a new, uniquely named file in the target's folder. Returns -1, with
// errno set, when no such file can be made.
int CreateTempFile(const std::string& target, std::string& path) {
  static std::atomic<unsigned> counter{0};
  const std::string folder = FolderOf(target);
  const std::string base = target.substr(folder.size());
  std::size_t cut = std::min(base.size(), kShownNameBytes);
  // Whole characters only: no cut inside a UTF-8 sequence.
  while (cut > 0 && cut < base.size() && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char unique[32];
    std::snprintf(unique, sizeof unique, "%d-%x%08x", int(::getpid()), counter++ & 0xFFF, unsigned(random()));
    path = folder + "." + base.substr(0, cut) + std::string(kTempTag) + unique + std::string(kTempEnd);
    // 0666 less the umask: the same permissions a directly created file gets.
    int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (handle >= 0 || errno != EEXIST) return handle;
  }
  errno = EEXIST;
  return -1;
}

// The replacement keeps the old file's owner, group and permissions as far as
// this user may set them. Set-user-ID and set-group-ID bits stay only with the
// owner and group they were given for.
void KeepOwnerAndMode(int handle, const struct stat& old) {
  if (::fchown(handle, old.st_uid, old.st_gid) != 0) (void)!::fchown(handle, uid_t(-1), old.st_gid);
  struct stat now {};
  mode_t mode = old.st_mode & 07777;
  if (::fstat(handle, &now) != 0 || now.st_uid != old.st_uid || now.st_gid != old.st_gid)
    mode &= ~mode_t(S_ISUID | S_ISGID);
  ::fchmod(handle, mode);
}

// The largest file this process may write (RLIMIT_FSIZE), or -1 for no limit.
std::int64_t FileSizeLimit() {
  rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return std::int64_t(std::min<rlim_t>(limit.rlim_cur, rlim_t(INT64_MAX)));
}

// Makes sure an existing file can take `size` bytes before any of its bytes
// change: the file-size limit allows it, and the disk holds the blocks (they
// are allocated now, or, where the file system cannot allocate ahead, the
// growth is written as zeros after the old end). False, with the file as it
// was, when it cannot.
bool ReserveRoom(int handle, std::int64_t oldSize, std::int64_t size) {
  const std::int64_t limit = FileSizeLimit();
  // A write past the limit fails even inside a file that is already longer.
  if (limit >= 0 && size > limit) return false;
  if (size == 0) return true;
  int result;
  while ((result = ::fallocate(handle, 0, 0, off_t(size))) != 0 && errno == EINTR) {
  }
  bool reserved = result == 0;
  if (!reserved && (errno == EOPNOTSUPP || errno == ENOSYS)) {
    reserved = true;
    static const std::uint8_t zeros[1 << 16] = {};
    for (std::int64_t at = oldSize; reserved && at < size;) {
      const ssize_t n = ::pwrite(handle, zeros, std::size_t(std::min<std::int64_t>(size - at, sizeof zeros)), off_t(at));
      if (n < 0 && errno == EINTR) continue;
      reserved = n > 0;
      at += std::max<ssize_t>(n, 0);
    }
  }
  // A reservation that got part of the way may have lengthened the file.
  if (!reserved) (void)!::ftruncate(handle, off_t(oldSize));
  return reserved;
}

// Closes a file handle when it goes out of scope.
struct TFileHandle {
  int Handle;
  ~TFileHandle() {
    if (Handle >= 0) ::close(Handle);
  }
};

// Opens an existing regular file for writing in place; -1 when it cannot be.
int OpenForWritingInPlace(const std::string& target) {
  int handle = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (handle >= 0 && (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(handle);
    handle = -1;
  }
  return handle;
}

// Overwrites an existing file, opened by OpenForWritingInPlace, with the
// `size` bytes that `copy` writes, keeping the file itself (its inode, owner
// and links). Used where renaming is impossible. Room for every byte is
// reserved first, so a file-size limit or a full disk fails the save
// (EWriteError) with the old file untouched.
void WriteInPlace(TOutputFileStream& target, std::int64_t size, const std::function<void(TStream&)>& copy) {
  struct stat st {};
  if (::fstat(target.Handle(), &st) != 0 || !ReserveRoom(target.Handle(), st.st_size, size)) throw EWriteError();
  copy(target);
  target.Finish(true);
}

// Copies `size` bytes of a finished file, from its start, into the target.
void CopyFrom(int source, std::int64_t size, TStream& stream) {
  std::vector<std::uint8_t> buffer(1 << 20);
  for (std::int64_t at = 0; at < size;) {
    const std::size_t piece = std::size_t(std::min<std::int64_t>(size - at, std::int64_t(buffer.size())));
    const ssize_t n = ::pread(source, buffer.data(), piece, off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EWriteError();
    stream.Write(buffer.data(), std::size_t(n));
    at += n;
  }
}

// An unnamed file in $TMPDIR (else /tmp) that goes away with its handle:
// where an in-place save keeps its result until it is known to fit. -1 when
// none can be made.
int CreateScratchFile() {
  const char* folder = std::getenv("TMPDIR");
  if (!folder || !*folder) folder = "/tmp";
  return ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// The in-place save of a target whose folder refuses new files: the whole
// result is written apart first (to an unnamed scratch file, or to memory
// where none can be made or the one made fills up), and the target changes
// only once it has room.
void SaveInPlace(const std::string& fileName, const std::function<void(TStream&)>& write,
                 const std::function<EFCreateError()>& cannotCreate) {
  const int handle = OpenForWritingInPlace(fileName);
  if (handle < 0) throw cannotCreate();
  TOutputFileStream target(handle);
  if (const int scratch = CreateScratchFile(); scratch >= 0) {
    TOutputFileStream apart(scratch);
    bool written = false;
    try {
      write(apart);
      apart.Flush();
      written = true;
    } catch (const EWriteError&) {
      // A full $TMPDIR says nothing of the target's own room.
    }
    if (written)
      return WriteInPlace(target, apart.Size(), [&](TStream& out) { CopyFrom(apart.Handle(), apart.Size(), out); });
  }
  TMemoryStream memory;
  write(memory);
  const std::vector<std::uint8_t>& bytes = memory.Bytes();
  WriteInPlace(target, std::int64_t(bytes.size()), [&](TStream& out) { out.Write(bytes.data(), bytes.size()); });
}

// withAlpha: PNG and TIFF as RGBA; TGA and BMP write the raster's alpha bytes either way.
void WriteFormat(TSaveFormat format, const TBitmap32& raster, TStream& stream, bool withAlpha = false) {
  switch (format) {
    case TSaveFormat::Jpeg:
      if (!raster.Empty()) TJPEGImage::WriteRaster(raster, stream);
      break;
    case TSaveFormat::Png:
      TPNGObject::WriteRaster(raster, stream, withAlpha);
      break;
    case TSaveFormat::Tga:
      TTGAImage::WriteRaster(raster, stream);
      break;
    case TSaveFormat::Bmp:
      TBitmap::WriteRaster(raster, stream);
      break;
    case TSaveFormat::Tiff:
      WriteTiff(raster, stream, withAlpha);
      break;
  }
}

}  // namespace

void SaveFileSafely(const std::string& fileName, const std::function<void(TStream&)>& write) {
  const std::function<EFCreateError()> cannotCreate = [&] { return EFCreateError("Cannot create file " + fileName); };
  if (fileName.empty() || fileName.back() == '/') throw cannotCreate();

  struct stat existing {};
  const bool exists = ::stat(fileName.c_str(), &existing) == 0;
  if (!exists) {
    // Nothing there, or a link that leads nowhere: like cp, never write
    // through a dangling link (it may name a place nobody meant to create),
    // and a loop has no file to write at all.
    struct stat link {};
    if (errno != ENOENT || ::lstat(fileName.c_str(), &link) == 0) throw cannotCreate();
  } else if (S_ISDIR(existing.st_mode)) {
    throw cannotCreate();
  } else if (!S_ISREG(existing.st_mode)) {
    // A FIFO or device is written to, never replaced. A FIFO nobody reads
    // would hold the job for ever, so it fails at once.
    int handle = ::open(fileName.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0) throw cannotCreate();
    TSigPipeAsError sigPipe;
    TOutputFileStream stream(handle);
    if (::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) & ~O_NONBLOCK) != 0) throw cannotCreate();
    write(stream);
    stream.Finish();
    return;
  }

  // Saving through a link replaces the file it points to, not the link.
  std::string target = fileName;
  if (exists) {
    char* resolved = ::realpath(fileName.c_str(), nullptr);
    if (!resolved) throw cannotCreate();
    target = resolved;
    std::free(resolved);
    // A file the user may not write stays as it is.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) throw cannotCreate();
  }

  RemoveStaleTempFiles(FolderOf(target));
  std::string tempPath;
  int handle = CreateTempFile(target, tempPath);
  if (handle < 0) {
    // A folder this user may not write to: the file itself still may be.
    if (exists && (errno == EACCES || errno == EPERM)) return SaveInPlace(target, write, cannotCreate);
    throw cannotCreate();
  }
  TPendingTempFile pending(tempPath);
  try {
    TOutputFileStream stream(handle);
    if (exists) KeepOwnerAndMode(handle, existing);
    write(stream);
    const std::int64_t size = stream.Size();
    stream.Finish();
    if (::rename(tempPath.c_str(), target.c_str()) == 0) return;
    // A sticky folder keeps others' files from being replaced, not written;
    // a file mounted over (EBUSY) can only be written too.
    if (!exists || (errno != EACCES && errno != EPERM && errno != EBUSY)) throw cannotCreate();
    const TFileHandle source{::open(tempPath.c_str(), O_RDONLY | O_CLOEXEC)};
    if (source.Handle < 0) throw EWriteError();
    const int inPlace = OpenForWritingInPlace(target);
    if (inPlace < 0) throw cannotCreate();
    TOutputFileStream out(inPlace);
    WriteInPlace(out, size, [&](TStream& to) { CopyFrom(source.Handle, size, to); });
    ::unlink(tempPath.c_str());
  } catch (...) {
    ::unlink(tempPath.c_str());
    throw;
  }
}

TSaveFormat SaveFormatFor(const std::string& fileName) {
  const std::string ext = LowerAscii(ExtractFileExt(fileName));
  if (ext == ".jpg") return TSaveFormat::Jpeg;
  if (ext == ".png") return TSaveFormat::Png;
  if (ext == ".tga") return TSaveFormat::Tga;
  if (ext == ".tif" || ext == ".tiff") return TSaveFormat::Tiff;
  return TSaveFormat::Bmp;
}

void SaveMapToFile(const TBitmap32& raster, const std::string& fileName) {
  const TSaveFormat format = SaveFormatFor(fileName);
  SaveFileSafely(fileName, [&](TStream& stream) { WriteFormat(format, raster, stream); });
}

TResultHolds ResultFileHolds(const std::string& fileName, const TCombineSettings& settings) {
  TResultHolds holds;
  holds.Alpha = settings.Alpha != TAlphaSource::Opaque && SaveFormatFor(fileName) != TSaveFormat::Jpeg;
  return holds;
}

void SaveMapToFile(const TBitmap32& raster, const std::string& fileName, const TResultHolds& holds) {
  const TSaveFormat format = SaveFormatFor(fileName);
  SaveFileSafely(fileName, [&](TStream& stream) { WriteFormat(format, raster, stream, holds.Alpha); });
}
