#pragma once
// The fixed-size integers of picture files, read and written a byte at a time
// so that neither alignment nor the machine's byte order matters. Every reader
// and writer of the picture files uses these; the caller checks the bytes are there.
#include <cstdint>

constexpr std::uint16_t GetU16LE(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
constexpr std::int16_t GetI16LE(const std::uint8_t* p) { return std::int16_t(GetU16LE(p)); }
constexpr std::uint32_t GetU32LE(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
constexpr std::int32_t GetI32LE(const std::uint8_t* p) { return std::int32_t(GetU32LE(p)); }
constexpr std::uint16_t GetU16BE(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
constexpr std::uint32_t GetU32BE(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

constexpr void PutU16LE(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
constexpr void PutU32LE(std::uint8_t* p, std::uint32_t v) {
  PutU16LE(p, v);
  PutU16LE(p + 2, v >> 16);
}
constexpr void PutU32BE(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}
