#pragma once
// What the user chose for one combine beyond the two maps: each map's green
// convention and strength, the result's convention, where its alpha comes
// from, and the depth it is written at. The default value is the plain
// combine, whose every pixel and byte is as without any of these.
#include <bit>
#include <cstdint>
#include <optional>
#include <string>

enum class TAlphaSource : std::uint8_t {
  Opaque,  // alpha 255
  MapOne,  // map one's alpha from its file, 255 where the file has none
  MapTwo,
};

struct TCombineSettings {
  // Green down (DirectX): the decoded y of a map is negated before anything
  // else; for the result, the combined y just before it is encoded.
  bool GreenDown1 = false;
  bool GreenDown2 = false;
  bool GreenDownResult = false;
  // The decoded x and y of a map are each multiplied by it and rounded to
  // single before the normalisation; 0 to 16.
  float Strength1 = 1.0f;
  float Strength2 = 1.0f;
  TAlphaSource Alpha = TAlphaSource::Opaque;
  // Bits a channel of the result file: 8 or 16.
  int Depth = 8;

  // Whether map one's decoding differs from the plain one: its rotations then differ too.
  bool ChangesMapOne() const { return GreenDown1 || std::bit_cast<std::uint32_t>(Strength1) != kOneBits; }
  bool ChangesMapTwo() const { return GreenDown2 || std::bit_cast<std::uint32_t>(Strength2) != kOneBits; }
  // Whether any combined pixel's colour can differ from the plain combine's.
  bool ChangesArithmetic() const { return ChangesMapOne() || ChangesMapTwo() || GreenDownResult; }

  friend bool operator==(const TCombineSettings&, const TCombineSettings&) = default;

private:
  static constexpr std::uint32_t kOneBits = 0x3F800000u;
};

// The least strength above 0 (the single nearest 0.0001).
inline constexpr float kLeastStrength = 0.0001f;

// Reads a strength as the command line and the window take it: digits with at
// most one point ("."), at least one digit, 0 or from 0.0001 to 16; the single
// nearest to that decimal (halfway cases to even). Nothing when it is not such a text.
std::optional<float> ReadStrength(const std::string& text);
