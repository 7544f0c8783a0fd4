#pragma once
// Small helpers the picture-file tests share: failure messages, decoding
// from memory, and hand-made BMP files.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "TestBytes.h"

#include "platform/Bitmap32.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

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
