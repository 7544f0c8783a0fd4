#pragma once
// Bytes for the files the tests build by hand: builders in file order, whole-
// file reads and writes, and a comparison that says where two runs part.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline void Put8(Bytes& b, std::initializer_list<unsigned> values) {
  for (unsigned v : values) b.push_back(std::uint8_t(v));
}
// Little-endian, as BMP, TGA, icons and metafiles store numbers.
inline void Put16(Bytes& b, std::uint32_t v) { Put8(b, {v & 0xFF, (v >> 8) & 0xFF}); }
inline void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Big-endian, as PNG stores them.
inline void PutBE32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
}
inline std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Success when got and want hold the same bytes; otherwise a failure that
// names both sizes and the offset of the first byte in which they differ, so
// that a file which is wrong at byte 40000 says so instead of printing both.
inline ::testing::AssertionResult SameBytes(std::span<const std::uint8_t> got, std::span<const std::uint8_t> want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  if (at == got.size() && at == want.size()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << "got " << got.size() << " bytes, want " << want.size() << "; ";
  auto hex = [](std::uint8_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", unsigned(v));
    return std::string(text);
  };
  if (at < got.size() && at < want.size())
    failure << "first difference at offset " << at << ": " << hex(got[at]) << ", want " << hex(want[at]);
  else
    failure << "the first " << at << " agree, then " << (at == got.size() ? "got" : "want") << " ends";
  return failure;
}
