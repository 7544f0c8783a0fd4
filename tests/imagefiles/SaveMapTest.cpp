#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "SameRaster.h"
#include "TestFiles.h"
#include "imagefiles/PictureFormats.h"
#include "imagefiles/SaveMap.h"

namespace {

TBitmap32 SmallMap() {
  TBitmap32 raster(3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) raster.SetPixel(x, y, Color32(40 * x, 100 * y, 7, 200 + x + y));
  return raster;
}

bool Throws(const std::function<void()>& f, const std::string& message) {
  try {
    f();
  } catch (const EFCreateError& e) {
    return e.what() == message;
  }
  return false;
}

std::set<std::string> NamesIn(const ScratchFolder& dir) {
  const std::vector<std::string> names = dir.Names();
  return {names.begin(), names.end()};
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The bytes a save of raster writes, taken from a plain new file.
Bytes SavedBytes(const TBitmap32& raster) {
  ScratchFolder dir;
  SaveMapToFile(raster, dir.File("plain.bmp"));
  return ReadFileBytes(dir.File("plain.bmp"));
}

// Runs body in a child process; its exit code: 0 when body returned true, 1
// when it returned false or threw, 2 when the child could not be set up.
int InChild(const std::function<bool()>& body, const std::function<bool()>& setUp = [] { return true; }) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    bool ok = false;
    if (!setUp()) ::_exit(2);
    try {
      ok = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

// Runs body in a child process as the user nobody; true when it returned
// true. Only root can become another user: callers skip otherwise.
bool AsNobody(const std::function<bool()>& body) {
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) return false;
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  return InChild(body, [&] { return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0; }) == 0;
}

// True when saving throws a "Stream write error"; says why not otherwise
// (the callers run in a child process, where no test assertion reaches).
bool SaveFailsToWrite(const TBitmap32& raster, const std::string& name) {
  try {
    SaveMapToFile(raster, name);
    std::fprintf(stderr, "saving %s did not fail\n", name.c_str());
  } catch (const EWriteError& e) {
    return std::string(e.what()) == "Stream write error";
  }
  return false;
}

// A result whose BMP takes 54 bytes and 2 KiB a row.
TBitmap32 RowsOf2KiB(int rows) { return TBitmap32(512, rows); }

#define SKIP_UNLESS_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to own files as another user and to act as one"

// A process id that is certainly gone: a child that has exited and been reaped.
pid_t GoneProcess() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

}  // namespace

TEST(SaveMapToFile, ExtensionChoosesTheFormat) {
  ScratchFolder dir;
  const TBitmap32 raster = SmallMap();
  struct Case {
    const char* Name;
    bool Tga;  // else BMP
  };
  const Case cases[] = {{"map.TGA", true}, {"map.tga", true},  {"map.jpeg", false}, {"map.bmp", false},
                        {"map.gif", false}, {"map", false}, {"map.tga.txt", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = dir.File(c.Name);
    SaveMapToFile(raster, name);
    Bytes b = ReadFileBytes(name);
    ASSERT_GE(b.size(), 18u);
    if (c.Tga) {
      EXPECT_EQ(b[2], 2);
      EXPECT_EQ(b[16], 32);
      EXPECT_EQ(b.size(), 18u + 4 * 6);
    } else {
      EXPECT_EQ(b[0], 'B');
      EXPECT_EQ(b[1], 'M');
      EXPECT_EQ(b.size(), 54u + 4 * 6);
    }
  }
}

TEST(SaveMapToFile, BmpAndTgaRoundTripEveryByte) {
  ScratchFolder dir;
  const TBitmap32 raster = SmallMap();
  for (const char* name : {"out.bmp", "out.tga"}) {
    SCOPED_TRACE(name);
    SaveMapToFile(raster, dir.File(name));
    TBitmap32 loaded;
    LoadMapFromFile(loaded, dir.File(name));
    EXPECT_TRUE(SameRaster(loaded, raster));
  }
}

TEST(SaveMapToFile, TwoByOneBmpIs62Bytes) {
  ScratchFolder dir;
  TBitmap32 raster(2, 1);
  raster.SetPixel(0, 0, 0x01020304);
  raster.SetPixel(1, 0, 0x05060708);
  SaveMapToFile(raster, dir.File("small.bmp"));
  Bytes b = ReadFileBytes(dir.File("small.bmp"));
  ASSERT_EQ(b.size(), 62u);
  EXPECT_EQ(Get32(b, 2), 62u);
  EXPECT_EQ(Get32(b, 10), 54u);
  EXPECT_EQ(Get32(b, 22), 1u);
  EXPECT_EQ(Get32(b, 34), 8u);
  EXPECT_TRUE(SameBytes(Bytes(b.begin() + 54, b.end()), Bytes{4, 3, 2, 1, 8, 7, 6, 5}));
}

TEST(SaveMapToFile, EmptyRasterFiles) {
  ScratchFolder dir;
  const Bytes tgaHeader = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0};
  struct Case {
    const char* Name;
    Bytes Expected;
  };
  const Case cases[] = {{"empty.bmp", {}}, {"empty.jpg", {}}, {"empty.JPG", {}}, {"empty.jpeg", {}}, {"empty.tga", tgaHeader}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Some content first, so that the empty file is known to replace it.
    WriteFileBytes(dir.File(c.Name), {1, 2, 3});
    SaveMapToFile(TBitmap32(5, 0), dir.File(c.Name));
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir.File(c.Name)), c.Expected));
  }
}

TEST(SaveMapToFile, CannotCreateMessages) {
  ScratchFolder dir;
  const TBitmap32 raster = SmallMap();
  EXPECT_EQ(MessageOf<EFCreateError>([&] { SaveMapToFile(raster, ""); }), "Cannot create file ");
  const std::string missingFolder = dir.File("no/such/folder/out.bmp");
  EXPECT_EQ(MessageOf<EFCreateError>([&] { SaveMapToFile(raster, missingFolder); }),
            "Cannot create file " + missingFolder);
  std::filesystem::create_directory(dir.File("folder.bmp"));
  EXPECT_EQ(MessageOf<EFCreateError>([&] { SaveMapToFile(raster, dir.File("folder.bmp")); }),
            "Cannot create file " + dir.File("folder.bmp"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder.bmp")));
}

TEST(SaveMapToFile, FailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
  ScratchFolder dir;
  const std::string name = dir.File("keep.tga");
  WriteFileBytes(name, {9, 8, 7});
  // Too wide for the 16-bit TGA header: the writer fails after the file was begun.
  EXPECT_THROW(SaveMapToFile(TBitmap32(70000, 1), name), ETGAException);
  EXPECT_TRUE(SameBytes(ReadFileBytes(name), Bytes{9, 8, 7}));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"keep.tga"});
}

TEST(SaveMapToFile, ReplacesTheFileAndKeepsItsPermissions) {
  ScratchFolder dir;
  const std::string name = dir.File("perm.bmp");
  WriteFileBytes(name, {1});
  ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
  SaveMapToFile(SmallMap(), name);
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadFileBytes(name).size(), 54u + 24);
  EXPECT_EQ(dir.Names().size(), 1u);

  // Through a link, the file it points to is replaced and the link stays.
  const std::string link = dir.File("link.bmp");
  std::filesystem::create_symlink(name, link);
  SaveMapToFile(TBitmap32(1, 1), link);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFileBytes(name).size(), 54u + 4);
}

TEST(SaveMapToFile, TgaKeepsAlphaAsItsFourthByte) {
  ScratchFolder dir;
  // A 24-bit TGA loads opaque and saves as 32 bits with fourth byte 255; a
  // 32-bit one with fourth bytes 0 keeps them.
  Bytes tga24 = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 10, 20, 30};
  Bytes tga32 = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 0, 10, 20, 30, 0};
  WriteFileBytes(dir.File("a.tga"), tga24);
  WriteFileBytes(dir.File("b.tga"), tga32);
  TBitmap32 raster;
  LoadMapFromFile(raster, dir.File("a.tga"));
  EXPECT_EQ(raster.Pixel(0, 0), Color32(30, 20, 10, 255));
  SaveMapToFile(raster, dir.File("a2.tga"));
  Bytes expect = tga32;
  expect[21] = 255;
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir.File("a2.tga")), expect));

  LoadMapFromFile(raster, dir.File("b.tga"));
  EXPECT_EQ(raster.Pixel(0, 0), Color32(30, 20, 10, 0));
  SaveMapToFile(raster, dir.File("b2.tga"));
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir.File("b2.tga")), tga32));
}

TEST(SaveMapToFile, PngAndJpegByTheirExactExtensions) {
  ScratchFolder dir;
  const TBitmap32 raster = SmallMap();
  struct Case {
    const char* Name;
    Bytes Signature;
  };
  const Case cases[] = {
      {"map.Png", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}},
      {"map.png", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}},
      {"map.JPG", {0xFF, 0xD8, 0xFF}},
      {"map.jpeg", {'B', 'M'}},
      {"map.png.bak", {'B', 'M'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SaveMapToFile(raster, dir.File(c.Name));
    Bytes b = ReadFileBytes(dir.File(c.Name));
    ASSERT_GE(b.size(), c.Signature.size());
    EXPECT_TRUE(SameBytes(Bytes(b.begin(), b.begin() + std::ptrdiff_t(c.Signature.size())), c.Signature));
  }
  // The name map.jpeg chose the BMP writer, and chooses the JPEG reader.
  TBitmap32 loaded;
  EXPECT_THROW(LoadMapFromFile(loaded, dir.File("map.jpeg")), EJPEG);
  LoadMapFromFile(loaded, dir.File("map.Png"));
  EXPECT_EQ(loaded.Width(), 3);
  EXPECT_EQ(loaded.Pixel(2, 1), raster.Pixel(2, 1) | 0xFF000000);
}

TEST(SaveMapToFile, SpecialTargetsAreWrittenToNeverReplaced) {
  // FIFOs stand in for devices: both are written to directly. A FIFO that
  // nobody reads would block the job for ever, so that save fails at once.
  const TBitmap32 raster = SmallMap();
  const Bytes expected = SavedBytes(raster);
  struct Case {
    const char* Name;
    const char* LinkTo;  // out.bmp is a symbolic link to this, else the FIFO itself
    bool Reader;
    bool Saves;          // else "Cannot create file …" and nothing changes
  };
  const Case cases[] = {
      {"FIFO being read", nullptr, true, true},
      {"FIFO nobody reads", nullptr, false, false},
      {"link to a FIFO being read", "pipe", true, true},
      {"dangling link", "missing.bmp", false, false},
      {"link to a dangling link", "dangling", false, false},
      {"link loop", "loop.bmp", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchFolder dir;
    const std::string out = dir.File("out.bmp");
    const std::string pipe = c.LinkTo ? dir.File("pipe") : out;
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    if (c.LinkTo) std::filesystem::create_symlink(c.LinkTo, out);
    std::filesystem::create_symlink("nowhere", dir.File("dangling"));
    std::filesystem::create_symlink("out.bmp", dir.File("loop.bmp"));
    const std::set<std::string> before = NamesIn(dir);
    // Small enough for the pipe's buffer: read once the save is done.
    const int reader = c.Reader ? ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    ::alarm(60);  // a save that blocks ends the test instead of hanging it
    if (c.Saves)
      SaveMapToFile(raster, out);
    else
      EXPECT_TRUE(Throws([&] { SaveMapToFile(raster, out); }, "Cannot create file " + out));
    ::alarm(0);
    if (reader >= 0) {
      Bytes got(4096);
      const ssize_t n = ::read(reader, got.data(), got.size());
      got.resize(std::size_t(std::max<ssize_t>(n, 0)));
      ::close(reader);
      EXPECT_EQ(got, expected);
    }
    EXPECT_EQ(NamesIn(dir), before);  // no temporary file, nothing created
    EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(pipe)));
    if (c.LinkTo) {
      EXPECT_TRUE(std::filesystem::is_symlink(out));
    }
  }
}

TEST(SaveMapToFile, HardLinksAreBrokenSoTheOtherNameKeepsItsData) {
  // Like every write-then-rename save: the saved name gets a new file and the
  // other name keeps the old one, which also keeps snapshots made of hard
  // links (cp -al, rsync --link-dest) as they were.
  ScratchFolder dir;
  WriteFileBytes(dir.File("map.bmp"), {1, 2, 3});
  ASSERT_EQ(::link(dir.File("map.bmp").c_str(), dir.File("snapshot.bmp").c_str()), 0);
  SaveMapToFile(SmallMap(), dir.File("map.bmp"));
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir.File("map.bmp")), SavedBytes(SmallMap())));
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir.File("snapshot.bmp")), Bytes{1, 2, 3}));
  EXPECT_EQ(dir.Names().size(), 2u);
}

TEST(SaveMapToFile, SetIdBitsStayOnlyWithTheirOwnerAndGroup) {
  SKIP_UNLESS_ROOT();
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const TBitmap32 raster = SmallMap();
  struct Case {
    const char* Name;
    bool OwnedByNobody;  // else by root
    bool SavedAsNobody;  // else as root
    mode_t Mode, Expected;
  };
  const Case cases[] = {
      // Root can give the new file the old owner and group: everything stays.
      {"root over nobody's set-user-ID file", true, false, 04750, 04750},
      {"root over nobody's set-group-ID file", true, false, 02770, 02770},
      // Nobody cannot: the new file is nobody's, and loses both bits.
      {"nobody over root's set-ID file", false, true, 06666, 0666},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchFolder dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    const std::string name = dir.File("map.bmp");
    WriteFileBytes(name, {1});
    if (c.OwnedByNobody) {
      ASSERT_EQ(::chown(name.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    ASSERT_EQ(::chmod(name.c_str(), c.Mode), 0);
    if (c.SavedAsNobody)
      EXPECT_TRUE(AsNobody([&] {
        SaveMapToFile(raster, name);
        return true;
      }));
    else
      SaveMapToFile(raster, name);
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.Expected);
    const bool nobodysFile = c.OwnedByNobody || c.SavedAsNobody;
    EXPECT_EQ(st.st_uid, nobodysFile ? nobody->pw_uid : 0u);
    EXPECT_TRUE(SameBytes(ReadFileBytes(name), SavedBytes(raster)));
  }
}

TEST(SaveMapToFile, WritableFileWhereRenamingIsRefusedIsWrittenInPlace) {
  SKIP_UNLESS_ROOT();
  const TBitmap32 raster = SmallMap();
  const Bytes old(1000, 7);  // longer than the new file: the rest is cut off
  struct Case {
    const char* Name;
    mode_t FolderMode, FileMode;
    bool Saves;  // else "Cannot create file …" and the old file stays
  };
  const Case cases[] = {
      {"folder nobody may write to", 0555, 0666, true},
      {"sticky folder, root's file", 01777, 0666, true},
      {"read-only file in a sticky folder", 01777, 0644, false},
      {"read-only file and folder", 0555, 0644, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchFolder dir;
    const std::string name = dir.File("map.bmp");
    WriteFileBytes(name, old);
    ASSERT_EQ(::chmod(name.c_str(), c.FileMode), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), c.FolderMode), 0);
    const ino_t inode = InodeOf(name);
    EXPECT_TRUE(AsNobody([&] {
      if (!c.Saves) return Throws([&] { SaveMapToFile(raster, name); }, "Cannot create file " + name);
      SaveMapToFile(raster, name);
      return true;
    }));
    EXPECT_TRUE(SameBytes(ReadFileBytes(name), c.Saves ? SavedBytes(raster) : old));
    EXPECT_EQ(InodeOf(name), inode);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"map.bmp"});
  }
}

TEST(SaveMapToFile, FileSizeLimitFailsTheSaveAndKeepsTheOldFile) {
  // Under a file-size limit (ulimit -f) the program ignores SIGXFSZ, so a
  // result that does not fit is a write error and the old file stays whole on
  // every path. In place it is not even touched: the result is written apart
  // first (to a scratch file in $TMPDIR, or to memory where none can be
  // made), and the target changes only once it has room.
  constexpr rlim_t kLimit = 1 << 20;
  struct Case {
    const char* Name;
    bool InPlace;        // as nobody, in a folder nobody may write to; else replaced by renaming
    bool NoScratchFile;  // $TMPDIR unusable: the result is held in memory
    std::size_t OldSize;
    int Rows;  // of the result, 2 KiB each
    bool Saves;
  };
  const Case cases[] = {
      {"renamed", false, false, 1000, 1024, false},
      {"in place, written apart in $TMPDIR", true, false, 1000, 1024, false},
      {"in place, held in memory", true, true, 1000, 1024, false},
      // The limit refuses writes past it even where the file is longer already.
      {"in place over a file already past the limit", true, true, kLimit * 3 / 2, 600, false},
      {"in place, held in memory, within the limit", true, true, 1000, 256, true},
  };
  const passwd* nobody = ::getpwnam("nobody");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.InPlace && (::geteuid() != 0 || !nobody)) continue;  // only root can act as nobody
    ScratchFolder dir;
    const std::string name = dir.File("map.bmp");
    const Bytes old(c.OldSize, 7);
    WriteFileBytes(name, old);
    ASSERT_EQ(::chmod(name.c_str(), 0666), 0);
    if (c.InPlace) {
      ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
    }
    const ino_t inode = InodeOf(name);
    const TBitmap32 raster = RowsOf2KiB(c.Rows);
    const int outcome = InChild(
        [&] {
          if (!c.Saves) return SaveFailsToWrite(raster, name);
          SaveMapToFile(raster, name);
          return true;
        },
        [&] {
          const rlimit limit{kLimit, kLimit};
          if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
          if (c.NoScratchFile && ::setenv("TMPDIR", dir.File("missing").c_str(), 1) != 0) return false;
          return !c.InPlace ||
                 (::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0);
        });
    EXPECT_EQ(outcome, 0);
    EXPECT_TRUE(SameBytes(ReadFileBytes(name), c.Saves ? SavedBytes(raster) : old));
    if (c.InPlace) {
      EXPECT_EQ(InodeOf(name), inode);
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"map.bmp"});
  }
}

TEST(SaveMapToFile, FullDiskFailsTheSaveAndKeepsTheOldFile) {
  SKIP_UNLESS_ROOT();
  // A 1 MiB file system of its own (tmpfs, mounted in a child process's own
  // mount namespace) holds a 256 KiB file. In place, the new file's room is
  // reserved before the old file changes; a scratch file in $TMPDIR is
  // elsewhere, the temporary file beside the target takes room here too.
  struct Case {
    const char* Name;
    mode_t FolderMode;
    bool AsNobody;
    int Rows;  // of the result, 2 KiB each
    bool Saves;
    bool FullTmpdir = false;  // $TMPDIR a 64 KiB file system of its own: the scratch file fills it
  };
  const Case cases[] = {
      {"renamed: no room for the new file", 0755, false, 640, false},
      {"in place: no room to grow", 0555, true, 640, false},
      {"in place: room to grow", 0555, true, 300, true},
      // A sticky folder lets nobody write the new file beside root's, not rename it.
      {"in place after writing it beside: no room to grow", 01777, true, 300, false},
      {"in place after writing it beside: room to grow", 01777, true, 150, true},
      // The result is then held in memory, and the target's own room decides.
      {"in place, $TMPDIR full: room to grow", 0555, true, 300, true, true},
      {"in place, $TMPDIR full: no room to grow", 0555, true, 640, false, true},
  };
  ScratchFolder mountPoint;
  const std::string folder = mountPoint.File("d"), name = folder + "/map.bmp";
  const Bytes old(256 << 10, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBitmap32 raster = RowsOf2KiB(c.Rows);
    const Bytes expected = c.Saves ? SavedBytes(raster) : old;
    const int outcome = InChild(
        [&] {
          ::mkdir(folder.c_str(), 0755);
          WriteFileBytes(name, old);
          if (::chmod(name.c_str(), 0666) != 0 || ::chmod(folder.c_str(), c.FolderMode) != 0) return false;
          const ino_t inode = InodeOf(name);
          const auto save = [&] {
            if (!c.Saves) return SaveFailsToWrite(raster, name);
            SaveMapToFile(raster, name);
            return true;
          };
          const auto holds = [](bool condition, const char* what) {
            if (!condition) std::fprintf(stderr, "not so: %s\n", what);
            return condition;
          };
          return holds(c.AsNobody ? AsNobody(save) : save(), "the save ends as expected") &&
                 holds(ReadFileBytes(name) == expected, "the file holds the expected bytes") &&
                 holds(!c.AsNobody || InodeOf(name) == inode, "the file is the same file") &&
                 holds(std::distance(std::filesystem::directory_iterator(folder), {}) == 1, "no other file");
        },
        [&] {
          const std::string scratch = mountPoint.File("t");
          return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 ::mount("tmpfs", mountPoint.Path().c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0 &&
                 (!c.FullTmpdir ||
                  (::mkdir(scratch.c_str(), 0755) == 0 &&
                   ::mount("tmpfs", scratch.c_str(), "tmpfs", 0, "size=64k,mode=01777") == 0 &&
                   ::setenv("TMPDIR", scratch.c_str(), 1) == 0));
        });
    if (outcome == 2) GTEST_SKIP() << "no tmpfs could be mounted";
    EXPECT_EQ(outcome, 0);
  }
}

TEST(SaveMapToFile, TemporaryNamesSayWhatTheyAre) {
  // Hidden, named after the target, this program and process, ending in .tmp;
  // a long target name is shortened by whole characters.
  std::string accents;
  for (int i = 0; i < 120; ++i) accents += "\xC3\xA9";  // é, two bytes each
  const std::string pid = std::to_string(::getpid());
  for (const std::string& base : {std::string("out.bmp"), accents + ".bmp", "a" + accents + ".bmp"}) {
    SCOPED_TRACE(base.size());
    ScratchFolder dir;
    std::vector<std::string> during;
    SaveFileSafely(dir.File(base), [&](TStream& stream) {
      during = dir.Names();
      stream.Write("x", 1);
    });
    ASSERT_EQ(during.size(), 1u);
    const std::string& temp = during[0];
    const std::size_t tag = temp.rfind(".quorvel-" + pid + "-");
    ASSERT_NE(tag, std::string::npos) << temp;
    EXPECT_EQ(temp.substr(temp.size() - 4), ".tmp");
    EXPECT_LE(temp.size(), std::size_t(NAME_MAX));
    const std::string shown = temp.substr(1, tag - 1);
    EXPECT_EQ(shown, base.substr(0, shown.size()));
    if (shown.size() < base.size()) {
      EXPECT_NE(base[shown.size()] & 0xC0, 0x80);  // no é cut in half
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{base});
  }
}

TEST(SaveMapToFile, StaleTemporaryFilesOfGoneProcessesAreRemoved) {
  ScratchFolder dir;
  const std::string gone = std::to_string(GoneProcess());
  const std::string alive = std::to_string(::getpid());
  struct Case {
    std::string Name;
    char Kind;  // 'f' file, 'l' link to "victim", 'd' folder
    bool Old;   // untouched for two hours
    bool Removed;
  };
  const Case cases[] = {
      {".x.bmp.quorvel-" + gone + "-0123abcd.tmp", 'f', true, true},
      {".quorvel-" + gone + "-7-1234567.tmp", 'f', true, true},  // the earlier form
      {".x.bmp.quorvel-" + gone + "-0123abce.tmp", 'f', false, false},  // recent
      {".x.bmp.quorvel-" + alive + "-0123abcf.tmp", 'f', true, false},  // its process runs
      {".x.bmp.quorvel-" + gone + "-0123abd0.tmp", 'l', true, false},   // never followed
      {".x.bmp.quorvel-" + gone + "-0123abd1.tmp", 'd', true, false},
      {"x.bmp.quorvel-" + gone + "-0123abd2.tmp", 'f', true, false},  // not hidden: not ours
      {".x.bmp.quorvel-" + gone + "-0123abzz.tmp", 'f', true, false},
      {".x.bmp.quorvel-" + gone + "-0123abd3.tmp.bak", 'f', true, false},
  };
  WriteFileBytes(dir.File("victim"), {1});
  std::filesystem::create_directory(dir.File("sub"));
  WriteFileBytes(dir.File("sub/" + cases[0].Name), {1});  // another folder: left alone
  const timespec twoHoursAgo[2] = {{std::time(nullptr) - 7200, 0}, {std::time(nullptr) - 7200, 0}};
  for (const Case& c : cases) {
    const std::string path = dir.File(c.Name);
    if (c.Kind == 'f') WriteFileBytes(path, {1});
    if (c.Kind == 'l') std::filesystem::create_symlink(dir.File("victim"), path);
    if (c.Kind == 'd') std::filesystem::create_directory(path);
    if (c.Old) {
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), twoHoursAgo, AT_SYMLINK_NOFOLLOW), 0);
    }
  }
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.File("sub/" + cases[0].Name).c_str(), twoHoursAgo, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.File("victim").c_str(), twoHoursAgo, 0), 0);

  SaveMapToFile(SmallMap(), dir.File("x.bmp"));
  const std::set<std::string> names = NamesIn(dir);
  for (const Case& c : cases) EXPECT_EQ(names.count(c.Name), c.Removed ? 0u : 1u) << c.Name;
  EXPECT_EQ(names.size(), 3u + std::size(cases) - 2);  // x.bmp, victim, sub and the kept ones
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir.File("victim")), Bytes{1}));
  EXPECT_TRUE(std::filesystem::exists(dir.File("sub/" + cases[0].Name)));
}

TEST(SaveMapToFile, InterruptedSaveRemovesItsTemporaryFile) {
  // Ctrl+C, kill and a closed terminal end the process as before, but the
  // unfinished file goes first; the old file stays.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    ScratchFolder dir;
    const std::string name = dir.File("map.png");
    WriteFileBytes(name, {1, 2, 3});
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(signal, SIG_DFL);  // as a job started from a terminal has it
      SaveFileSafely(name, [&](TStream& stream) {
        stream.Write("partial", 7);
        ::raise(signal);
      });
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"map.png"});
    EXPECT_TRUE(SameBytes(ReadFileBytes(name), Bytes{1, 2, 3}));
  }
}

TEST(SaveMapToFile, ReaderLeavingAFifoIsAWriteErrorNotASignal) {
  ScratchFolder dir;
  const std::string pipe = dir.File("out.bmp");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_THROW(SaveFileSafely(pipe,
                              [&](TStream& stream) {
                                ::close(reader);  // the reader goes away
                                stream.Write("data", 4);
                              }),
               EWriteError);
  // The SIGPIPE of the failed write was taken, not left pending for later.
  sigset_t pending;
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}
