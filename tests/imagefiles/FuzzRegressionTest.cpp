// Hostile files that once crashed, hung or ran away with memory: each must
// now decode or fail with its own message. The small ones are committed
// under tests/data/fuzz-regressions; the large ones are built here.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "imagefiles/PictureFormats.h"
#include "platform/Bitmap32.h"
#include "platform/Exceptions.h"
#include "TestFiles.h"

namespace {

const std::filesystem::path kFolder = std::filesystem::path(QUORVEL_TESTDATA) / "fuzz-regressions";

// What loading gives: "decodes" or the failure's message.
std::string Outcome(const std::string& ext, const Bytes& data) {
  TBitmap32 raster;
  try {
    LoadMapFromMemory(raster, data.data(), data.size(), ext);
  } catch (const std::exception& e) {
    return e.what();
  }
  return raster.Empty() ? "empty picture" : "decodes";
}

std::string Outcome(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Outcome(file.extension().string().substr(1), data);
}

std::map<std::string, std::string> Expected() {
  std::map<std::string, std::string> expected;
  std::ifstream in(kFolder / "expected.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) expected[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return expected;
}

// The listed files not committed here are written by make-cases.py; the
// large-case test below replays them.
bool Committed(const std::string& name) { return std::filesystem::exists(kFolder / name); }

TEST(FuzzRegressions, EveryFileDecodesOrFailsWithItsMessage) {
  const auto expected = Expected();
  ASSERT_FALSE(expected.empty());
  for (const auto& [name, outcome] : expected) {
    if (!Committed(name)) continue;
    SCOPED_TRACE(name);
    EXPECT_EQ(Outcome(kFolder / name), outcome);
  }
}

TEST(FuzzRegressions, EveryFileIsListed) {
  const auto expected = Expected();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kFolder)) {
    if (!entry.is_regular_file() || entry.path().parent_path() == kFolder) continue;
    const std::string name = std::filesystem::relative(entry.path(), kFolder).generic_string();
    EXPECT_TRUE(expected.count(name)) << name << " has no line in expected.txt";
  }
}

// Files whose size is the point: millions of records, chunks or scans. The
// folder's script writes them; each must finish quickly, drawn or refused.
TEST(FuzzRegressions, LargeCasesDecodeOrFailWithTheirMessages) {
  ScratchFolder dir;
  const std::string command =
      "python3 '" + (kFolder / "make-cases.py").string() + "' '" + dir.Path().string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const auto& [name, outcome] : Expected()) {
    if (Committed(name)) continue;
    SCOPED_TRACE(name);
    ASSERT_TRUE(std::filesystem::exists(dir.Path() / name)) << "neither committed nor written by make-cases.py";
    EXPECT_EQ(Outcome(dir.Path() / name), outcome);
  }
}

}  // namespace
