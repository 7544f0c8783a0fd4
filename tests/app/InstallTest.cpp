// The installed tree, as `cmake --install` (and so `make install` and the
// Debian package) lays it out under a DESTDIR, and the installed program at work.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ProgramRun.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The width and height in a PNG's header.
std::pair<int, int> PngSize(const fs::path& p) {
  const std::string f = ReadText(p);
  if (f.size() < 24 || f.compare(12, 4, "IHDR") != 0) return {0, 0};
  auto be = [&](std::size_t i) {
    return int(std::uint8_t(f[i])) << 24 | int(std::uint8_t(f[i + 1])) << 16 | int(std::uint8_t(f[i + 2])) << 8 |
           int(std::uint8_t(f[i + 3]));
  };
  return {be(16), be(20)};
}

TEST(Install, LaysOutProgramEntryIconsManualCompletionAndCopyright) {
  ScratchFolder root;
  const std::string command = "DESTDIR='" + root.Path().string() + "' '" CMAKE_COMMAND "' --install '" +
                              QUORVEL_BUILD_DIR + "' --prefix /usr >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const fs::path usr = root.Path() / "usr";

  const fs::path program = usr / "bin/quorvel";
  ASSERT_TRUE(fs::is_regular_file(program));
  EXPECT_NE(fs::status(program).permissions() & fs::perms::others_exec, fs::perms::none);
  for (const char* file :
       {"share/man/man1/quorvel.1.gz", "share/doc/quorvel/copyright", "share/bash-completion/completions/quorvel"})
    EXPECT_GT(fs::file_size(usr / file), 0u) << file;
  for (int size : {48, 256}) {
    const std::string sized = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_EQ(PngSize(usr / "share/icons/hicolor" / sized / "apps/quorvel.png"), std::make_pair(size, size));
  }

  // One file per launch (%f): several selected files must never become a
  // batch job that writes over the third.
  const std::string entry = ReadText(usr / "share/applications/quorvel.desktop");
  for (const char* line : {"\nExec=quorvel %f\n", "\nIcon=quorvel\n", "\nCategories=Graphics;2DGraphics;\n",
                           "\nType=Application\n", "\nName=quorvel\n"})
    EXPECT_NE(entry.find(line), std::string::npos) << line;
  EXPECT_EQ(entry.find('%'), entry.rfind('%'));
  const std::size_t mime = entry.find("\nMimeType=");
  ASSERT_NE(mime, std::string::npos);
  // ";type;type;...;", so that each type is found whole.
  const std::string types = ";" + entry.substr(mime + 10, entry.find('\n', mime + 1) - mime - 10);
  for (const char* type : {"image/png", "image/bmp", "image/jpeg", "image/x-tga", "image/vnd.microsoft.icon",
                           "image/wmf", "image/emf", "image/tiff"})
    EXPECT_NE(types.find(std::string(";") + type + ";"), std::string::npos) << type;

  // The installed program does a batch job: an unreadable map fails with its message.
  Outcome o = RunProgram({"missing.bmp", "b.bmp", "out.bmp"}, root.Path(), "C.UTF-8", {}, program.string());
  EXPECT_EQ(o.ExitCode, 1);
  EXPECT_EQ(o.Output, "quorvel: Cannot open file missing.bmp\n");
}

}  // namespace
