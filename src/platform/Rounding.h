#pragma once
// Storing a value computed in extended precision as a single, the rounding the
// map arithmetic does wherever it keeps a value.
#include <cmath>

#include "platform/Exceptions.h"

// Stores an extended value as a single; EOverflow when it lies beyond the single range.
// Inline: the pixel arithmetic stores through it dozens of times per pixel.
inline float ToSingle(long double value) {
  float f = static_cast<float>(value);
  if (std::isinf(f) && !std::isinf(value)) [[unlikely]] throw EOverflow();
  return f;
}
