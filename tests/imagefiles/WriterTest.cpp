// What every writer shares: a stream that fails makes the write fail with the
// stream's own error and leaves no file behind, and an empty raster gives each
// format's one fixed result.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <random>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "imagefiles/Bitmap.h"
#include "imagefiles/JpegImage.h"
#include "imagefiles/png/PngImage.h"
#include "imagefiles/SaveMap.h"
#include "imagefiles/TGA.h"
#include "platform/Exceptions.h"

namespace {

struct WriterCase {
  const char* Name;
  const char* Extension;  // chooses this writer in SaveMapToFile
  void (*Write)(const TBitmap32&, TStream&);
  bool RefusesEmpty;      // an empty raster is an error, raised before a byte is written
  Bytes EmptyFile;        // otherwise what an empty raster writes
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.Name; }

const WriterCase kWriters[] = {
    {"BMP", ".bmp", TBitmap::WriteRaster, false, {}},
    {"TGA", ".tga", TTGAImage::WriteRaster, false, {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0}},
    {"PNG", ".png", TPNGObject::WriteRaster, true, {}},
    {"JPEG", ".jpg", TJPEGImage::WriteRaster, false, {}},
};

class Writer : public testing::TestWithParam<WriterCase> {};

TBitmap32 Noise(int w, int h) {
  TBitmap32 r(w, h);
  std::mt19937 rng(7);
  for (std::int64_t i = 0; i < r.PixelCount(); ++i) r.Bits()[i] = rng();
  return r;
}

// Files in this process may grow to `bytes`; a write beyond fails (EFBIG)
// instead of raising SIGXFSZ. Undone at the end of the scope.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    FOldHandler = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &FOld);
    rlimit limit = FOld;
    limit.rlim_cur = bytes;
    FSet = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FOld);
    signal(SIGXFSZ, FOldHandler);
  }
  bool Set() const { return FSet; }

private:
  rlimit FOld{};
  sighandler_t FOldHandler;
  bool FSet = false;
};

// Small pictures reach the stream only when the writer finishes; larger ones
// also while it works (a full buffer, a finished block).
TEST_P(Writer, FailingStreamPassesItsErrorThrough) {
  for (int size : {4, 300}) {
    SCOPED_TRACE(size);
    TReadOnlyMemoryStream readOnly("", 0);
    EXPECT_THROW(GetParam().Write(Noise(size, size), readOnly), EWriteError);
  }
}

TEST_P(Writer, FailingFileLeavesNoFileAndKeepsTheOldOne) {
  const WriterCase& c = GetParam();
  ScratchFolder dir;
  const std::string fresh = dir.File(std::string("fresh") + c.Extension);
  const std::string old = dir.File(std::string("old") + c.Extension);
  WriteFileBytes(old, {1, 2, 3});
  const TBitmap32 raster = Noise(64, 64);  // at least 12 KiB in every format
  {
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.Set());
    EXPECT_EQ(MessageOf<EWriteError>([&] { SaveMapToFile(raster, fresh); }), "Stream write error");
    EXPECT_EQ(MessageOf<EWriteError>([&] { SaveMapToFile(raster, old); }), "Stream write error");
  }
  EXPECT_EQ(dir.Names(), std::vector<std::string>{std::string("old") + c.Extension});
  EXPECT_TRUE(SameBytes(ReadFileBytes(old), Bytes{1, 2, 3}));
}

TEST_P(Writer, EmptyRasterGivesItsFixedResult) {
  const WriterCase& c = GetParam();
  for (auto [w, h] : {std::pair{0, 0}, {5, 0}, {0, 5}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const TBitmap32 empty(w, h);
    TMemoryStream stream;
    if (c.RefusesEmpty) {
      EXPECT_THROW(c.Write(empty, stream), EInvalidGraphic);
      EXPECT_EQ(stream.Size(), 0);
    } else {
      c.Write(empty, stream);
      EXPECT_TRUE(SameBytes(stream.Bytes(), c.EmptyFile));
    }

    // Saved over an old file, and as a new one.
    ScratchFolder dir;
    const std::string old = dir.File(std::string("old") + c.Extension);
    const std::string fresh = dir.File(std::string("fresh") + c.Extension);
    WriteFileBytes(old, {1, 2, 3});
    if (c.RefusesEmpty) {
      EXPECT_THROW(SaveMapToFile(empty, old), EInvalidGraphic);
      EXPECT_THROW(SaveMapToFile(empty, fresh), EInvalidGraphic);
      EXPECT_EQ(dir.Names(), std::vector<std::string>{std::string("old") + c.Extension});
      EXPECT_TRUE(SameBytes(ReadFileBytes(old), Bytes{1, 2, 3}));
    } else {
      SaveMapToFile(empty, old);
      SaveMapToFile(empty, fresh);
      EXPECT_EQ(dir.Count(), 2u);
      EXPECT_TRUE(SameBytes(ReadFileBytes(old), c.EmptyFile));
      EXPECT_TRUE(SameBytes(ReadFileBytes(fresh), c.EmptyFile));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, Writer, testing::ValuesIn(kWriters),
                         [](const testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.Name); });

}  // namespace
