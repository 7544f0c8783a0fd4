// The batch job: in-process with a capturing failure box, and end to end
// against the built program in a scratch folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "SameRaster.h"
#include "TestBytes.h"
#include "app/BatchJob.h"
#include "imagefiles/PictureFormats.h"
#include "imagefiles/SaveMap.h"
#include "normalmath/NormalMaps.h"
#include "platform/Exceptions.h"
#include "platform/NumberText.h"

namespace {

// A gently tilted normal map with one stray pixel, so that repairing changes it.
TBitmap32 MakeMap(int width, int height, int tilt) {
  TBitmap32 map(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) map.SetPixel(x, y, Color32(127 + tilt * x, 127 - tilt * y, 250));
  map.SetPixel(width / 2, height / 2, Color32(250, 20, 60));
  return map;
}

TBitmap32 FilledMap(int width, int height, TColor32 colour) {
  TBitmap32 map(width, height);
  map.Clear(colour);
  return map;
}

TBitmap32 Expected(TBitmap32 map1, TBitmap32 map2, std::optional<float> cutoff) {
  if (cutoff) {
    FixBadPixels(map1, *cutoff);
    FixBadPixels(map2, *cutoff);
  }
  TBitmap32 result;
  CombineMaps(map1, map2, result);
  return result;
}

// Runs the job in-process, inside the folder, and records what the box would show.
struct InProcess {
  int ExitCode;
  std::vector<std::string> Shown;
};

InProcess RunInFolder(const std::vector<std::string>& args, const std::filesystem::path& folder) {
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  InProcess r;
  testing::internal::CaptureStderr();
  r.ExitCode = RunBatchJob(args, [&](const std::string& m) { r.Shown.push_back(m); });
  testing::internal::GetCapturedStderr();
  std::filesystem::current_path(previous);
  return r;
}

class BatchJob : public testing::Test {
protected:
  void SetUp() override {
    SetLocaleDecimalSeparator('.');
    SaveMapToFile(FMap1, F.File("a.bmp"));
    SaveMapToFile(FMap2, F.File("b.bmp"));
    SaveMapToFile(MakeMap(5, 4, 2), F.File("small.bmp"));
  }
  void TearDown() override { RefreshLocaleDecimalSeparator(); }

  TBitmap32 Load(const std::string& name) {
    TBitmap32 r;
    LoadMapFromFile(r, F.File(name));
    return r;
  }

  ScratchFolder F;
  TBitmap32 FMap1 = MakeMap(6, 5, 3);
  TBitmap32 FMap2 = MakeMap(6, 5, -4);
};

}  // namespace

TEST_F(BatchJob, PlainFormCombinesWithoutRepair) {
  Outcome o = RunProgram({"a.bmp", "b.bmp", "out.tga"}, F.Path());
  EXPECT_EQ(o.ExitCode, 0);
  EXPECT_EQ(o.Output, "");
  EXPECT_TRUE(SameRaster(Load("out.tga"), Expected(FMap1, FMap2, std::nullopt)));
  EXPECT_EQ(std::filesystem::file_size(F.File("out.tga")), 18u + 4 * 6 * 5);
}

TEST_F(BatchJob, CutoffFormRepairsBothMapsFirst) {
  Outcome o = RunProgram({"30", "a.bmp", "b.bmp", "out.bmp", "ignored"}, F.Path());
  EXPECT_EQ(o.ExitCode, 0);
  EXPECT_EQ(o.Output, "");
  const TBitmap32 repaired = Expected(FMap1, FMap2, 30.0f);
  EXPECT_TRUE(SameRaster(Load("out.bmp"), repaired));
  // The stray pixels make the difference visible.
  TBitmap32 plain = Expected(FMap1, FMap2, std::nullopt);
  EXPECT_NE(plain.Pixel(3, 2), repaired.Pixel(3, 2));
}

TEST_F(BatchJob, PngAndJpegMapsAndResults) {
  SaveMapToFile(FMap1, F.File("a.png"));
  SaveMapToFile(FMap2, F.File("b.png"));
  Outcome o = RunProgram({"30", "a.png", "b.png", "out.png"}, F.Path());
  EXPECT_EQ(o.ExitCode, 0);
  EXPECT_EQ(o.Output, "");
  // PNG keeps no alpha: the maps come back opaque, which the combined map is anyway.
  TBitmap32 opaque1 = FMap1, opaque2 = FMap2;
  for (TBitmap32* m : {&opaque1, &opaque2})
    for (std::int64_t i = 0; i < m->PixelCount(); ++i) m->Bits()[i] |= 0xFF000000;
  EXPECT_TRUE(SameRaster(Load("out.png"), Expected(opaque1, opaque2, 30.0f)));

  o = RunProgram({"a.png", "b.bmp", "out.JPG"}, F.Path());
  EXPECT_EQ(o.ExitCode, 0);
  TBitmap32 jpeg = Load("out.JPG");
  EXPECT_EQ(jpeg.Width(), 6);
  EXPECT_EQ(jpeg.Height(), 5);
}

TEST_F(BatchJob, EmptyArgumentsAreNotCounted) {
  Outcome o = RunProgram({"", "a.bmp", "", "b.bmp", "out.tga", ""}, F.Path());
  EXPECT_EQ(o.ExitCode, 0);
  EXPECT_TRUE(F.Has("out.tga"));
}

TEST_F(BatchJob, FailuresExitWithOneAndTheirMessage) {
  struct Case {
    std::vector<std::string> Args;
    std::string Message;
  };
  const Case cases[] = {
      {{"missing.bmp", "b.bmp", "out.bmp", "/d"}, "Cannot open file missing.bmp"},
      {{"missing.bmp", "b.bmp", "out.bmp", "/D"}, "Cannot open file missing.bmp"},
      {{"30", "missing.bmp", "b.bmp", "out.bmp"}, "Cannot open file missing.bmp"},
      {{"a.bmp", "missing2.bmp", "out.bmp"}, "Cannot open file missing2.bmp"},
      {{"a.bmp", "small.bmp", "out.bmp"}, "Maps can not be merged because both maps must have the same size and color depth."},
      {{"1e39", "a.bmp", "b.bmp", "out.bmp"}, "Floating point overflow"},
      {{"30", "a.bmp", "b.bmp"}, "Cannot create file "},
      {{"a.bmp", "b.gif", "out.bmp"}, "Unknown picture file extension (.gif)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    Outcome o = RunProgram(c.Args, F.Path());
    EXPECT_EQ(o.ExitCode, 1);
    EXPECT_EQ(o.Output, "quorvel: " + c.Message + "\n");
    EXPECT_EQ(F.Count(), 3u) << "a failed job writes nothing";
  }
}

TEST_F(BatchJob, FileSizeLimitIsAWriteErrorNotASignal) {
  // Under ulimit -f a result that does not fit fails like any other write:
  // its message, exit code 1, the old result kept and no temporary file left
  // (SIGXFSZ would end the program with its temporary file still there).
  const TBitmap32 up = FilledMap(1024, 1024, Color32(127, 127, 255));  // a 4 MiB BMP result
  SaveMapToFile(up, F.File("big1.png"));
  SaveMapToFile(up, F.File("big2.png"));
  std::ofstream(F.File("out.bmp")) << "old";
  std::vector<std::string> names = F.Names();
  std::sort(names.begin(), names.end());
  Outcome o = RunProgram({"-c", "ulimit -f 1024 && exec \"$0\" \"$@\"", QUORVEL_PROGRAM, "big1.png", "big2.png", "out.bmp"},
                         F.Path(), "C.UTF-8", {}, "/bin/sh");
  EXPECT_EQ(o.Signal, 0);
  EXPECT_EQ(o.ExitCode, 1);
  EXPECT_EQ(o.Output, "quorvel: Stream write error\n");
  std::vector<std::string> after = F.Names();
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, names);
  std::ifstream kept(F.File("out.bmp"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old");
}

// A repair that passes leaves no null pixel behind in a map of two pixels or
// more; a one-pixel null map passes its repair and still fails the combine.
// Standard error then also names the map and the pixel that failed.
TEST_F(BatchJob, NullPixelsFailWithAndWithoutRepair) {
  SaveMapToFile(FilledMap(1, 1, Color32(127, 127, 0)), F.File("null1.bmp"));
  SaveMapToFile(FilledMap(1, 1, Color32(127, 127, 255)), F.File("up1.bmp"));
  TBitmap32 withNull = FMap1;
  withNull.SetPixel(3, 2, Color32(127, 127, 0));
  withNull.SetPixel(1, 4, Color32(127, 127, 0));
  SaveMapToFile(withNull, F.File("withnull.bmp"));
  const std::string zero = "Floating point division by zero", invalid = "Invalid floating point operation";
  const std::string one00 = "map one holds the null pixel (127, 127, 0) at x = 0, y = 0 (counted from 0 at the top left)";
  const std::string two00 = "map two holds the null pixel (127, 127, 0) at x = 0, y = 0 (counted from 0 at the top left)";
  const std::string one32 = "map one holds the null pixel (127, 127, 0) at x = 3, y = 2 (counted from 0 at the top left)";
  const std::string two32 = "map two holds the null pixel (127, 127, 0) at x = 3, y = 2 (counted from 0 at the top left)";
  struct Case {
    std::vector<std::string> Args;
    std::string Message;
    std::string Where;  // the second line, or none
  };
  const Case cases[] = {
      {{"30", "null1.bmp", "up1.bmp", "out.bmp"}, zero, one00},
      {{"30", "up1.bmp", "null1.bmp", "out.png"}, zero, two00},
      {{"30", "withnull.bmp", "b.bmp", "out.bmp"}, invalid, one32},
      {{"withnull.bmp", "b.bmp", "out.bmp"}, zero, one32},
      {{"a.bmp", "withnull.bmp", "out.png"}, zero, two32},
      // Each map is repaired as soon as it is loaded, yet the job fails as the
      // steps in turn would: both loads, then the cutoff, then the repairs.
      {{"30", "withnull.bmp", "missing2.bmp", "out.bmp"}, "Cannot open file missing2.bmp", ""},
      {{"30", "missing.bmp", "withnull.bmp", "out.bmp"}, "Cannot open file missing.bmp", ""},
      {{"30", "a.bmp", "withnull.bmp", "out.bmp"}, invalid, two32},
      {{"30", "withnull.bmp", "withnull.bmp", "out.png"}, invalid, one32},
      {{"1e39", "withnull.bmp", "b.bmp", "out.bmp"}, "Floating point overflow", ""},
      {{"1e39", "a.bmp", "missing2.bmp", "out.bmp"}, "Cannot open file missing2.bmp", ""},
      {{"30", "a.bmp", "small.bmp", "out.bmp"}, "Maps can not be merged because both maps must have the same size and color depth.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    Outcome o = RunProgram(c.Args, F.Path());
    EXPECT_EQ(o.ExitCode, 1);
    EXPECT_EQ(o.Output, "quorvel: " + c.Message + "\n" + (c.Where.empty() ? "" : "quorvel: " + c.Where + "\n"));
    EXPECT_FALSE(std::filesystem::exists(F.File(c.Args.back()))) << "a failed job writes nothing";
  }
  // The box keeps the message alone.
  InProcess r = RunInFolder({"withnull.bmp", "b.bmp", "out.bmp", "/d"}, F.Path());
  EXPECT_EQ(r.Shown, std::vector<std::string>{zero});
}

// In the form with a cutoff angle the fourth argument is the result: "/d" (in
// any case) there is refused rather than written at the root of the file system.
TEST_F(BatchJob, CutoffFormRefusesAResultNamedSlashD) {
  const std::string refused =
      "The result file would be named /d: with a cutoff angle first, the fourth argument is the result file, "
      "not the switch /d. Nothing was written.";
  struct Case {
    std::vector<std::string> Args;
    std::string Shown;  // empty: nothing shown
  };
  const Case cases[] = {
      {{"30", "a.bmp", "b.bmp", "/d"}, refused},
      {{"30", "a.bmp", "b.bmp", "/D"}, ""},
      // Failures before the save keep their own message and box.
      {{"30", "missing.bmp", "b.bmp", "/d"}, "Cannot open file missing.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    InProcess r = RunInFolder(c.Args, F.Path());
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Shown, c.Shown.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Shown});
    EXPECT_EQ(F.Count(), 3u);
  }
  Outcome o = RunProgram({"30", "a.bmp", "b.bmp", "/D"}, F.Path());
  EXPECT_EQ(o.ExitCode, 1);
  std::string expected = refused;
  expected.replace(expected.find("/d"), 2, "/D");
  EXPECT_EQ(o.Output, "quorvel: " + expected + "\n");
}

// A result whose extension is not a written format is still written as BMP,
// with one note; the exit code and the bytes are as before.
TEST_F(BatchJob, ResultOfAnUnwrittenExtensionIsBmpWithANote) {
  const std::string note = ": a result is written in the format of its extension (.bmp, .jpg, .png, .tga, .tif, .tiff), and as BMP for any other\n";
  struct Case {
    std::vector<std::string> Args;
    std::string Result;
    bool Noted;
  };
  const Case cases[] = {
      {{"a.bmp", "b.bmp", "out.jpeg"}, "out.jpeg", true},
      {{"30", "a.bmp", "b.bmp", "out.webp"}, "out.webp", true},
      {{"a.bmp", "b.bmp", "noextension"}, "noextension", true},
      {{"a.bmp", "b.bmp", "out.GIF"}, "out.GIF", true},
      {{"a.bmp", "b.bmp", "out.BMP"}, "out.BMP", false},
      {{"a.bmp", "b.bmp", "out.Png"}, "out.Png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    Outcome o = RunProgram(c.Args, F.Path());
    EXPECT_EQ(o.ExitCode, 0);
    EXPECT_EQ(o.Output, c.Noted ? "quorvel: note: " + c.Result + " is written as BMP" + note : "");
    if (c.Noted) {
      std::ifstream written(F.File(c.Result), std::ios::binary);
      char magic[2] = {};
      written.read(magic, 2);
      EXPECT_EQ(std::string(magic, 2), "BM");
    }
  }
}

TEST_F(BatchJob, FailureIsShownOnlyForSlashDAsArgumentFour) {
  const std::string sizes = "Maps can not be merged because both maps must have the same size and color depth.";
  struct Case {
    std::vector<std::string> Args;
    std::string Shown;  // empty: nothing shown
  };
  const Case cases[] = {
      {{"missing.bmp", "b.bmp", "out.bmp", "/d"}, "Cannot open file missing.bmp"},
      {{"missing.bmp", "b.bmp", "out.bmp", "/D"}, ""},
      {{"missing.bmp", "b.bmp", "out.bmp"}, ""},
      {{"missing.bmp", "b.bmp", "/d", "out.bmp"}, ""},
      {{"30", "missing.bmp", "b.bmp", "out.bmp", "/d"}, ""},
      {{"30", "missing.bmp", "b.bmp", "/d"}, "Cannot open file missing.bmp"},
      {{"30", "a.bmp", "small.bmp", "/d"}, sizes},
      {{"a.bmp", "small.bmp", "out.bmp", "/d"}, sizes},
      {{"a.bmp", "small.bmp", "out.bmp", "/d", "more"}, sizes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    InProcess r = RunInFolder(c.Args, F.Path());
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Shown, c.Shown.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Shown});
  }

  // A successful job with the switch shows nothing.
  InProcess r = RunInFolder({"a.bmp", "b.bmp", "out.bmp", "/d"}, F.Path());
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_TRUE(r.Shown.empty());
  EXPECT_TRUE(F.Has("out.bmp"));
}

TEST_F(BatchJob, FirstArgumentChoosesTheForm) {
  // With no map files present, the message tells the form: the plain form
  // fails on argument 1 as a file name, the cutoff form on a.bmp.
  struct Case {
    const char* First;
    char Separator;
    bool Cutoff;
  };
  const Case cases[] = {
      {"-1", '.', false},    {"-1.0", '.', false}, {"-1e0", '.', false},  {" -1 ", '.', false},
      {"12", '.', true},     {"+7", '.', true},    {".", '.', true},      {"30e", '.', true},
      {"1e5000", '.', false}, {"30,5", '.', false}, {"30.5", ',', false}, {"30,5", ',', true},
      {",", ',', true},      {"\t30", '.', false}, {"3 0", '.', false},   {"0x10", '.', false},
      {"inf", '.', false},   {"-0", '.', true},
  };
  ScratchFolder empty;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.First << "' with separator " << c.Separator);
    SetLocaleDecimalSeparator(c.Separator);
    InProcess r = RunInFolder({c.First, "a.bmp", "b.bmp", "/d"}, empty.Path());
    ASSERT_EQ(r.Shown.size(), 1u);
    if (c.Cutoff)
      EXPECT_EQ(r.Shown[0], "Cannot open file a.bmp");
    else
      EXPECT_EQ(r.Shown[0].rfind("Unknown picture file extension", 0), 0u) << r.Shown[0];
  }
}

TEST_F(BatchJob, DecimalSeparatorComesFromTheLocale) {
  // The C locale's separator is the full stop: 30,5 is then a file name.
  Outcome o = RunProgram({"30,5", "a.bmp", "b.bmp", "out.bmp"}, F.Path(), "C");
  EXPECT_EQ(o.ExitCode, 1);
  EXPECT_EQ(o.Output, "quorvel: Unknown picture file extension (.)\n");
  o = RunProgram({"30.5", "a.bmp", "b.bmp", "out.bmp"}, F.Path(), "C");
  EXPECT_EQ(o.ExitCode, 0);
  EXPECT_TRUE(SameRaster(Load("out.bmp"), Expected(FMap1, FMap2, 30.5f)));
}

TEST_F(BatchJob, InstructionSetCapGivesTheSameResultAndNamesAnUnknownValue) {
  const TBitmap32 expected = Expected(FMap1, FMap2, 30.0f);
  for (const char* level : {"avx512", "avx2", "baseline"}) {
    SCOPED_TRACE(level);
    Outcome o = RunProgram({"30", "a.bmp", "b.bmp", "out.bmp"}, F.Path(), "C.UTF-8",
                           {std::string("QUORVEL_MAX_ISA=") + level});
    EXPECT_EQ(o.ExitCode, 0);
    EXPECT_EQ(o.Output, "");
    EXPECT_TRUE(SameRaster(Load("out.bmp"), expected));
  }
  Outcome o = RunProgram({"30", "a.bmp", "b.bmp", "out.bmp"}, F.Path(), "C.UTF-8", {"QUORVEL_MAX_ISA=sse9"});
  EXPECT_EQ(o.ExitCode, 0);
  EXPECT_TRUE(o.Output.starts_with("quorvel: QUORVEL_MAX_ISA=sse9 is not one of avx512, avx2, baseline; using "));
  EXPECT_EQ(std::count(o.Output.begin(), o.Output.end(), '\n'), 1);
  EXPECT_TRUE(SameRaster(Load("out.bmp"), expected));
}

// QUORVEL_STAGE_TIMES: one well-formed line for each stage the job ran, times
// inside the job's; the result and what is shown the same as without it.
TEST_F(BatchJob, StageTimesAreLinesPerStageAndChangeNothingElse) {
  SaveMapToFile(FMap1, F.File("a.png"));
  SaveMapToFile(FMap2, F.File("b.png"));
  struct Case {
    std::vector<std::string> Args;
    std::vector<std::string> Stages;  // each with its thread
  };
  const Case cases[] = {
      {{"a.png", "b.png", "out.png"},
       {"job job", "load-map1 job", "load-map2 loader", "null-check-map1 job", "null-check-map2 loader", "save job"}},
      {{"30", "a.png", "b.png", "out.png"},
       {"job job", "load-map1 job", "load-map2 loader", "repair-map1 job", "repair-map2 loader", "save job"}},
      {{"30", "a.bmp", "b.bmp", "out.bmp"}, {"job job", "repair-map1 job", "repair-map2 loader", "save job"}},
      // Not streamed: the combine whole, then the save.
      {{"a.bmp", "b.bmp", "out.tga"}, {"job job", "combine job", "save job"}},
      // A failure writes what ran before it.
      {{"a.bmp", "missing.bmp", "out.png"}, {"job job", "load-map1 job"}},
  };
  const std::regex line("stage=([a-z0-9-]+) thread=([a-z0-9]+) start=([0-9]+\\.[0-9]{3}) end=([0-9]+\\.[0-9]{3}) "
                        "busy=([0-9]+\\.[0-9]{3}) cpu=([0-9]+\\.[0-9]{3})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args[c.Args.size() - 1] + " from " + c.Args[c.Args.size() - 2]);
    const std::string result = F.File(c.Args.back());
    const Outcome without = RunProgram(c.Args, F.Path());
    const Bytes plain = std::filesystem::exists(result) ? ReadFileBytes(result) : Bytes{};
    std::filesystem::remove(result);
    const Outcome with = RunProgram(c.Args, F.Path(), "C.UTF-8", {"QUORVEL_STAGE_TIMES=" + F.File("stages.txt")});
    EXPECT_EQ(with.ExitCode, without.ExitCode);
    EXPECT_EQ(with.Output, without.Output);
    EXPECT_EQ(std::filesystem::exists(result) ? ReadFileBytes(result) : Bytes{}, plain);
    std::filesystem::remove(result);

    std::ifstream file(F.File("stages.txt"));
    std::vector<std::string> seen;
    double jobEnd = -1;
    for (std::string text; std::getline(file, text);) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(text, m, line)) << text;
      const double start = std::stod(m[3]), end = std::stod(m[4]), busy = std::stod(m[5]), cpu = std::stod(m[6]);
      EXPECT_LE(start, end) << text;
      // The match searches are a pool of threads: their times are summed. The
      // job's processor time is every thread's.
      if (m[2] != "search") {
        EXPECT_LE(busy, end - start + 0.0015) << text;
        // The processor clock and the wall clock are read a system call
        // apart, and need not agree to the microsecond.
        if (m[1] != "job") {
          EXPECT_LE(cpu, busy * 1.01 + 0.05) << text;
        }
      }
      if (m[1] == "job") jobEnd = end;
      seen.push_back(m[1].str() + " " + m[2].str());
      if (jobEnd >= 0) {
        EXPECT_LE(end, jobEnd + 0.0015) << text;
      }
    }
    for (const std::string& stage : c.Stages)
      EXPECT_NE(std::find(seen.begin(), seen.end(), stage), seen.end()) << stage;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "job job"), 1);
    std::filesystem::remove(F.File("stages.txt"));
  }
}
