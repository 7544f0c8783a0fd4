#pragma once
// Small helpers the picture-file tests share: a scratch folder, whole-file
// reads and writes, and byte builders for hand-made picture files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Bitmap32.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

using Bytes = std::vector<std::uint8_t>;

class TempDir {
public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const { return (FPath / name).string(); }
  const std::filesystem::path& Path() const { return FPath; }
  // Names in the folder, so tests can see that no temporary file stayed behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(FPath)) names.push_back(e.path().filename().string());
    return names;
  }

private:
  std::filesystem::path FPath;
};

inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void Put8(Bytes& b, std::initializer_list<unsigned> values) {
  for (unsigned v : values) b.push_back(std::uint8_t(v));
}
inline void Put16(Bytes& b, std::uint32_t v) { Put8(b, {v & 0xFF, (v >> 8) & 0xFF}); }
inline void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

// The message of the Exception that f throws; fails the test when it throws
// none or another kind.
template <class E>
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected exception: " << e.what();
    return {};
  }
  ADD_FAILURE() << "no exception";
  return {};
}

// A picture of class T decoded from bytes in memory.
template <class T>
T LoadPicture(const Bytes& bytes) {
  T picture;
  TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
  picture.LoadFromStream(stream);
  return picture;
}

// A BMP with the 40-byte info header, laid out as the fields say.
struct BmpLayout {
  std::int32_t Width = 2, Height = 2;
  std::uint16_t Planes = 1, BitCount = 24;
  std::uint32_t Compression = 0;
  std::vector<std::uint32_t> Masks;       // written after the 40-byte header
  std::vector<TColor32> Palette;          // 4-byte entries
  std::uint32_t ColorsUsed = 0;
  Bytes Pixels;
};

inline Bytes MakeBmp(const BmpLayout& s) {
  Bytes tables;
  for (std::uint32_t m : s.Masks) Put32(tables, m);
  for (TColor32 c : s.Palette) Put8(tables, {BlueComponent(c), GreenComponent(c), RedComponent(c), 0});
  const std::uint32_t offset = 14 + 40 + std::uint32_t(tables.size());
  Bytes b = {'B', 'M'};
  Put32(b, offset + std::uint32_t(s.Pixels.size()));
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, 40);
  Put32(b, std::uint32_t(s.Width));
  Put32(b, std::uint32_t(s.Height));
  Put16(b, s.Planes);
  Put16(b, s.BitCount);
  Put32(b, s.Compression);
  Put32(b, std::uint32_t(s.Pixels.size()));
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, s.ColorsUsed);
  Put32(b, 0);
  b.insert(b.end(), tables.begin(), tables.end());
  b.insert(b.end(), s.Pixels.begin(), s.Pixels.end());
  return b;
}
