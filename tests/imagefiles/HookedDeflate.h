#pragma once
// The PNG writer's bundled compressor driven directly, with a table of match
// results of the test's choosing (this header keeps the bundled zlib.h out of
// units that use the system one).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zlib/quorvel/match_table.h"

// Level 7 over raw, handed in pieces of `piece` bytes, with the table set
// before the first; returns the stream.
std::vector<std::uint8_t> HookedDeflate(const std::vector<std::uint8_t>& raw, const match_table& table,
                                        std::size_t piece);
