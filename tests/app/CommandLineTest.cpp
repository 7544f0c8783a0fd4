// The command line besides batch jobs: --help and --version answer without a
// display, and the picture files that the window opens from a file manager.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "app/CommandLine.h"
#include "imagefiles/PictureFormats.h"
#include "imagefiles/SaveMap.h"

namespace {

// Each case pairs the arguments with the exact text the program prints when it answers without
// starting the window.
struct InformationCase {
  const char* Name;
  std::vector<std::string> Args;
  std::optional<std::string> Printed;  // nothing: the window starts, and there is no display
};
// gtest calls this to describe a parameter, so a failing case is shown by its name alone.
void PrintTo(const InformationCase& c, std::ostream* os) { *os << c.Name; }

class Information : public testing::TestWithParam<InformationCase> {};

const InformationCase kInformationCases[] = {
    {"Help", {"--help"}, UsageText()},
    {"Version", {"--version"}, VersionText()},
    // Empty arguments are not counted, as everywhere on the command line.
    {"VersionAmongEmptyArguments", {"", "--version", ""}, VersionText()},
    {"BothTogether", {"--help", "--version"}, std::nullopt},
    {"WithAFile", {"--version", "base.png"}, std::nullopt},
};

// With Printed set, the program must exit 0 with exactly that text. Without it, the arguments fall
// through to the window, and that run must exit 1 with the no-display refusal as the start of its
// output.
TEST_P(Information, AloneItIsPrintedWithoutADisplay) {
  ScratchFolder f;
  const Outcome o = RunProgram(GetParam().Args, f.Path());
  if (GetParam().Printed) {
    EXPECT_EQ(o.ExitCode, 0);
    EXPECT_EQ(o.Output, *GetParam().Printed);
  } else {
    EXPECT_EQ(o.ExitCode, 1);
    // rfind at position 0 matches only at the very start, so this is a prefix check on the output.
    EXPECT_EQ(o.Output.rfind("quorvel: no display to open the window on", 0), 0u) << o.Output;
  }
}

// The lambda names each instance after its case, so the Help case is reported as
// Cases/Information.AloneItIsPrintedWithoutADisplay/Help.
INSTANTIATE_TEST_SUITE_P(Cases, Information, testing::ValuesIn(kInformationCases),
                         [](const testing::TestParamInfo<InformationCase>& i) { return i.param.Name; });

TEST(Information, FailedWriteIsAFailure) {
  // Every write to /dev/full fails, so --version cannot print its text, and the program must then
  // exit 1. QUORVEL_PROGRAM is a string literal joined to the ones beside it, and the single
  // quotes keep a path with spaces as one word.
  const std::string command = "'" QUORVEL_PROGRAM "' --version >/dev/full 2>/dev/null";
  const int status = std::system(command.c_str());
  // std::system returns a wait status, so a normal exit is checked before its code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(Information, UsageNamesFormsFormatsAndEnvironment) {
  const std::string usage = UsageText();
  std::vector<std::string> wanted{"\n  quorvel map1 map2 result [/d]\n",
                                  "\n  quorvel cutoff map1 map2 result\n",
                                  "/d as the fourth argument",
                                  "by more than the cutoff angle",
                                  "QUORVEL_REFERENCE_MATH",
                                  "QUORVEL_MAX_ISA",
                                  "QUORVEL_STAGE_TIMES",
                                  "DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM",
                                  "man quorvel"};
  // Every extension that is read must appear with its dot. The written ones need a trailing space
  // too, so ".tif " is not satisfied by ".tiff".
  for (const TFileFormat& format : FileFormats().Entries()) wanted.push_back("." + format.Extension);
  for (const std::string& ext : WrittenExtensions()) wanted.push_back("." + ext + " ");
  for (const std::string& text : wanted) EXPECT_NE(usage.find(text), std::string::npos) << text;

  std::istringstream lines(usage);
  // No line of the usage text may exceed 80 characters.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST(Information, VersionNamesTheProjectVersionAndLicence) {
  // The first line must be "quorvel", a major.minor pair and an optional "+git" count with at
  // least seven hex digits, as in "quorvel 1.4+git12.abc1234\n".
  EXPECT_TRUE(std::regex_search(VersionText(), std::regex("^quorvel [0-9]+\\.[0-9]+(\\+git[0-9]+\\.[0-9a-f]{7,})?\n"))) << VersionText();
  EXPECT_NE(VersionText().find("MIT"), std::string::npos);
}

TEST(WrittenExtensions, EachSavesInItsOwnFormat) {
  // Only "x.bmp" may give the Bmp save format; every other written extension, such as "x.png",
  // must give a different format.
  for (const std::string& ext : WrittenExtensions())
    EXPECT_EQ(SaveFormatFor("x." + ext) == TSaveFormat::Bmp, ext == "bmp") << ext;
}

struct OpenCase {
  const char* Name;
  std::vector<std::string> Args;
  // When true, MapsToOpen must return Args unchanged; when false, it must return an empty list.
  bool Opened;  // all of Args, or nothing
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.Name; }

class MapsToOpenTest : public testing::TestWithParam<OpenCase> {};

const OpenCase kOpenCases[] = {
    {"OnePicture", {"base.png"}, true},
    {"TwoPictures", {"base.png", "detail.TGA"}, true},
    {"EveryReadFormat", {"icon.ico", "drawing.Emf"}, true},
    {"LinkToAPicture", {"link.png"}, true},
    {"PictureAndText", {"base.png", "notes.txt"}, false},
    {"TextAndPicture", {"notes.txt", "base.png"}, false},
    {"NoExtension", {"base"}, false},
    {"Missing", {"missing.png"}, false},
    {"FolderNamedLikeAPicture", {"folder.png"}, false},
    {"DanglingLink", {"dangling.png"}, false},
    {"Cutoff", {"30", "base.png"}, false},
    {"None", {}, false},
    {"Three", {"base.png", "base.png", "base.png"}, false},
};

TEST_P(MapsToOpenTest, OnlyReadablePictureFilesOpen) {
  ScratchFolder f;
  // Each file holds a single "x", so no file is a real picture. The outcome turns on the name, the
  // extension's letters in any case, and whether the path is a regular file or a link to one.
  for (const char* name : {"base.png", "detail.TGA", "icon.ico", "drawing.Emf", "notes.txt", "base", "30"})
    std::ofstream(f.File(name)) << "x";
  std::filesystem::create_directory(f.File("folder.png"));
  // The link targets are relative, so they resolve inside the scratch folder. "missing.png" is
  // never created, which leaves dangling.png pointing nowhere.
  std::filesystem::create_symlink("base.png", f.File("link.png"));
  std::filesystem::create_symlink("missing.png", f.File("dangling.png"));
  std::vector<std::string> args;
  // Each name becomes a full path in the scratch folder, and the expected list is built from those
  // same paths.
  for (const std::string& a : GetParam().Args) args.push_back(f.File(a));
  EXPECT_EQ(MapsToOpen(args), GetParam().Opened ? args : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, MapsToOpenTest, testing::ValuesIn(kOpenCases),
                         [](const testing::TestParamInfo<OpenCase>& i) { return i.param.Name; });

}  // namespace
