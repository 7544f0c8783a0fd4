#pragma once
// What the parts of TMetafileCanvas share: the platform's constants that
// several of them test, and a finiteness check.
#include <cmath>

constexpr int PS_NULL = 5;
constexpr int BS_NULL = 1, BS_HATCHED = 2;
constexpr int OPAQUE = 2;

inline bool Finite(double v) { return std::isfinite(v); }
