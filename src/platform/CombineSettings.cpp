#include "platform/CombineSettings.h"

#include <charconv>
#include <system_error>

std::optional<float> ReadStrength(const std::string& text) {
  std::size_t digits = 0, points = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c == '.')
      ++points;
    else
      return std::nullopt;
  }
  if (digits == 0 || points > 1) return std::nullopt;
  // Above 16 by the text itself, so that 16.0000000001 (whose single is 16) is refused too.
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::size_t firstDigit = whole.find_first_not_of('0');
  const std::string significant = firstDigit == std::string::npos ? "" : whole.substr(firstDigit);
  const bool fractionZero =
      point == std::string::npos || text.find_first_not_of('0', point + 1) == std::string::npos;
  if (significant.size() > 2 || (significant.size() == 2 && (significant > "16" || (significant == "16" && !fractionZero))))
    return std::nullopt;
  float value = 0;
  // from_chars rounds to nearest, whatever the locale.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Below this a relief is invisible, and a normalised component of a map
  // scaled by it could underflow to -0, which would fail as a null rotation axis.
  if (value != 0 && value < kLeastStrength) return std::nullopt;
  return value;
}
