// The PNG writer's compressor: its bytes against the same compressor without
// the hook (and the system zlib's, when that is 1.2.13 too) at the same
// settings, on data that exercises every way the match search ends; and the
// match search's kernels against each other.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "imagefiles/png/DeflateMatches.h"
#include "imagefiles/png/DeflateMatchesKernel.h"
#include "imagefiles/png/PngDeflate.h"
#include "HookedDeflate.h"
#include "PngTestSupport.h"

namespace {

using pngtest::SystemZlib;
using pngtest::UnhookedZlib;

Bytes Ours(const Bytes& raw, std::size_t piece, std::size_t chunk = 65535,
           TPngDeflater::Kind kind = TPngDeflater::Kind::Level7) {
  Bytes out;
  std::vector<std::size_t> pieces;
  auto keep = [&](const std::uint8_t* d, std::size_t n) {
    pieces.push_back(n);
    out.insert(out.end(), d, d + n);
  };
  TPngDeflater deflater(chunk, keep, kind);
  for (std::size_t at = 0; at < raw.size(); at += piece)
    deflater.Write(raw.data() + at, std::min(piece, raw.size() - at));
  deflater.Finish(keep);
  // Every piece but the last is exactly a chunk.
  for (std::size_t k = 0; k + 1 < pieces.size(); ++k) EXPECT_EQ(pieces[k], chunk);
  return out;
}

// Streams that end the search in every way: no match, short matches of
// every length, matches of eight bytes and more, runs that reach nice_match
// and MAX_MATCH, chains cut by distance and by the chain length.
Bytes Make(const std::string& kind, std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  if (kind == "random") {
    for (auto& v : b) v = std::uint8_t(rng());
  } else if (kind == "zeros") {
    // Long runs broken now and then.
    for (std::size_t k = 0; k < n; ++k) b[k] = rng() % 997 == 0 ? std::uint8_t(rng()) : 0;
  } else if (kind == "map") {
    // What the writer sees of a smooth map with noise: small Sub differences.
    const std::uint8_t v[] = {0, 0, 0, 0, 1, 1, 255, 255, 2, 254, 3, 253};
    for (auto& x : b) x = v[rng() % sizeof v];
  } else if (kind == "tokens") {
    // Repeats of 5 to 40 bytes from a small dictionary, some far apart.
    std::vector<Bytes> dict(64);
    for (auto& t : dict) {
      t.resize(5 + rng() % 36);
      for (auto& x : t) x = std::uint8_t(rng() % 4);
    }
    for (std::size_t k = 0; k < n;) {
      const Bytes& t = dict[rng() % dict.size()];
      for (std::size_t j = 0; j < t.size() && k < n; ++j) b[k++] = t[j];
    }
  } else if (kind == "runs") {
    // Runs of one byte, of every length up to past MAX_MATCH, few values.
    for (std::size_t k = 0; k < n;) {
      const std::size_t len = 1 + rng() % (rng() % 4 ? 40 : 700);
      const std::uint8_t v = std::uint8_t(rng() % 3);
      for (std::size_t j = 0; j < len && k < n; ++j) b[k++] = v;
    }
  } else if (kind == "rows") {
    // A smooth map's rows, each the one before with a few bytes changed.
    const std::size_t row = 1 + 3 * (1000 + rng() % 200);
    for (std::size_t k = 0; k < n; ++k)
      b[k] = k < row ? std::uint8_t(rng() % 3) : rng() % 500 == 0 ? std::uint8_t(rng() % 3) : b[k - row];
  } else if (kind == "flat") {
    // One colour as the writer filters it: each row a Sub filter byte, the
    // colour, then zeros.
    const std::size_t row = 1 + 3 * 3000;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t x = k % row;
      b[k] = x == 0 ? 1 : x == 1 || x == 2 ? 127 : x == 3 ? 255 : 0;
    }
  } else if (kind == "mixed") {
    // Dense bytes, then one colour, then dense again: the compressor's search
    // changes its way twice, each a few segments after the bytes do.
    const Bytes dense = Make("map", n, seed), flat = Make("flat", n, seed);
    for (std::size_t k = 0; k < n; ++k) b[k] = k >= n / 2 && k < n * 3 / 4 ? flat[k] : dense[k];
  } else if (kind == "collide") {
    // Multiples of 32 only: the hash keeps three bits of each of the last two
    // bytes, so every chain mixes eight strings and runs past max_chain, and
    // a walk's first candidates often share fewer than three bytes.
    for (auto& v : b) v = std::uint8_t(32 * (rng() % 8));
  } else if (kind == "sparse") {
    // Few repeats, most of them further apart than the window.
    for (auto& v : b) v = std::uint8_t(rng() % 251);
    for (std::size_t k = 40000; k + 300 < n; k += 40000 + rng() % 1000)
      std::memcpy(&b[k], &b[k - 32506 + rng() % 3], 300);
  }
  return b;
}

struct Case {
  const char* kind;
  std::size_t size;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.kind << " " << c.size;
}

class DeflateBytes : public ::testing::TestWithParam<Case> {};

TEST_P(DeflateBytes, EqualTheCompressorWithoutTheHook) {
  const Case c = GetParam();
  const Bytes raw = Make(c.kind, c.size, 7);
  const Bytes expected = UnhookedZlib(raw);
  EXPECT_TRUE(SameBytes(Ours(raw, 12289), expected));
  EXPECT_TRUE(SameBytes(Ours(raw, raw.size() + 1), expected));
}

// Another zlib version may choose other matches and still be right, so only
// 1.2.13 is held to the same bytes.
TEST_P(DeflateBytes, EqualTheSystemZlibWhenItIs1213) {
  if (std::string(zlibVersion()) != "1.2.13")
    GTEST_SKIP() << "the system zlib is " << zlibVersion() << ", not 1.2.13: its bytes are not expected to match";
  const Bytes raw = Make(GetParam().kind, GetParam().size, 7);
  EXPECT_TRUE(SameBytes(Ours(raw, raw.size() + 1), SystemZlib(raw)));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DeflateBytes,
    ::testing::Values(Case{"random", 0}, Case{"random", 1}, Case{"map", 3}, Case{"map", 300}, Case{"map", 65536 + 5},
                      Case{"zeros", 300000}, Case{"random", 200000}, Case{"tokens", 3 * (1 << 20) + 17},
                      Case{"map", 2 * (1 << 20) + 266}, Case{"sparse", (1 << 20) + 300000},
                      Case{"zeros", TPngDeflater::kSegment - 1}, Case{"map", TPngDeflater::kSegment},
                      Case{"runs", (1 << 20) + 70000}, Case{"rows", 400000}, Case{"flat", 2 * (1 << 20) + 5},
                      Case{"mixed", 8 * TPngDeflater::kSegment + 12345}),
    [](const auto& info) { return std::string(info.param.kind) + "_" + std::to_string(info.param.size); });

TEST(Deflate, PiecesOfAnySizeGiveTheSameBytes) {
  const Bytes raw = Make("tokens", 100000, 3);
  const Bytes expected = UnhookedZlib(raw);
  for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(65536)})
    EXPECT_TRUE(SameBytes(Ours(raw, piece, 1000), expected)) << piece;
}

// A sink that fails part-way (a write error, a full disk) ends the stream with
// its exception while searches still run ahead on other threads: each must be
// stopped and waited for before its segment is freed. The sanitizer builds see
// any search that outlives its segment.
TEST(Deflate, SinkFailingMidStreamEndsEverySearchFirst) {
  struct SinkFailed {};
  const Bytes noise = Make("random", 5 * (std::size_t(1) << 20), 21);
  for (TPngDeflater::Kind kind : {TPngDeflater::Kind::Level7, TPngDeflater::Kind::Runs}) {
    for (int failOn : {1, 2, 5, 40}) {
      int calls = 0;
      auto sink = [&](const std::uint8_t*, std::size_t) {
        if (++calls == failOn) throw SinkFailed{};
      };
      bool failed = false;
      try {
        TPngDeflater deflater(65536, sink, kind);
        for (std::size_t at = 0; at < noise.size(); at += 300000)
          deflater.Write(noise.data() + at, std::min<std::size_t>(300000, noise.size() - at));
        deflater.Finish(sink);
      } catch (const SinkFailed&) {
        failed = true;
      }
      EXPECT_TRUE(failed) << failOn;
      EXPECT_EQ(calls, failOn);
    }
  }
}

// The Runs kind: pieces cut every kPiece stream bytes whatever the writes
// (an empty last piece where the stream fills its pieces exactly), each
// compressed on its own, on whichever core; a stream that zlib reads back.
TEST(DeflateRuns, BytesArePiecesCompressedOnTheirOwn) {
  const std::size_t piece = TPngDeflater::kPiece;
  const Case cases[] = {{"random", 0},          {"map", 3},          {"zeros", piece - 1},
                        {"map", piece},         {"flat", 2 * piece}, {"random", 2 * piece + 5},
                        {"runs", 3 * piece + 17}, {"mixed", 5 * piece + 12345}};
  for (const Case& c : cases) {
    const Bytes raw = Make(c.kind, c.size, 11);
    const Bytes expected = pngtest::RunsZlib(raw, piece);
    for (std::size_t write : {std::size_t(12289), raw.size() + 1})
      EXPECT_TRUE(SameBytes(Ours(raw, write, 65535, TPngDeflater::Kind::Runs), expected)) << c.kind << " " << c.size;
    Bytes back(raw.size() + 1);
    uLongf size = uLongf(back.size());
    ASSERT_EQ(uncompress(back.data(), &size, expected.data(), uLong(expected.size())), Z_OK) << c.kind;
    back.resize(size);
    EXPECT_TRUE(back == raw) << c.kind << " " << c.size;
  }
  // Small chunks and one-byte writes: the chunking, not the pieces.
  const Bytes raw = Make("map", piece + 999, 5);
  EXPECT_TRUE(SameBytes(Ours(raw, 1, 1000, TPngDeflater::Kind::Runs), pngtest::RunsZlib(raw, piece)));
}

// Every way of searching against the plain walk, over segments with a window
// in front, as the compressor uses them. The parse-led search leaves positions
// unknown, and at each position it asks about knows only the chain its parse
// walks there; what it gives must equal the walk's.
TEST(DeflateMatches, EverySearchEqualsTheWalk) {
  using Search = TDeflateMatchFinder::Search;
  for (const char* kind : {"map", "tokens", "zeros", "sparse", "random", "runs", "rows", "flat", "collide"}) {
    const Bytes raw = Make(kind, 400000, 11);
    for (std::uint64_t first : {std::uint64_t(0), std::uint64_t(40000), std::uint64_t(300000)}) {
      const std::uint64_t start = first > kDeflateWindow ? first - kDeflateWindow : 0;
      const std::uint64_t end = std::min<std::uint64_t>(raw.size(), first + 90000);
      // overtaken: the compressor is already past this position, so the
      // search goes on ahead of it with chains only for the window there.
      // foundOnly: the entries found one after the other, spread back out.
      auto find = [&](Search search, std::uint64_t overtaken = 0, bool foundOnly = false) {
        std::vector<match_entry> entries(end - first), found(end - first);
        std::vector<unsigned long long> bits((end - first + 63) / 64, ~0ull), empty(bits.size(), ~0ull);
        std::vector<std::uint32_t> rank(bits.size());
        TDeflateMatchFinder finder(256, 128);
        finder.UseSearch(search);
        if (foundOnly) finder.WriteFoundOnly(bits.data(), rank.data(), empty.data());
        TDeflateMatchProgress progress;
        progress.compressor = overtaken;
        finder.Find(raw.data() + start, start, raw.size(), first, end, foundOnly ? found.data() : entries.data(),
                    &progress);
        EXPECT_EQ(progress.done, end);
        for (std::size_t k = 0; foundOnly && k < entries.size(); ++k) {
          const unsigned long long word = bits[k / 64], below = word & ((1ull << (k % 64)) - 1);
          entries[k] = word >> (k % 64) & 1                 ? found[rank[k / 64] + unsigned(__builtin_popcountll(below))]
                       : empty[k / 64] >> (k % 64) & 1 ? DeflateMatchEntry(0, 0, 0, 0)
                                                       : kUnknownMatch;
        }
        return entries;
      };
      const std::vector<match_entry> walk = find(Search::Walk);
      const struct {
        Search search;
        std::uint64_t overtaken;
        bool foundOnly;
      } ways[] = {{Search::Scan, 0, false},
                  {Search::Tables, 0, false},
                  {Search::Parse, 0, false},
                  {Search::Parse, first + 5000, false},
                  {Search::Parse, 0, true}};
      for (const auto& [search, overtaken, foundOnly] : ways) {
        const std::vector<match_entry> found = find(search, overtaken, foundOnly);
        std::size_t differ = 0, unknown = 0, known = 0;
        for (std::size_t k = 0; k < walk.size(); ++k) {
          const match_entry &w = walk[k], &f = found[k];
          if (f.full_len != MATCH_UNKNOWN) {
            ++known;
            differ += f.full_len != w.full_len || f.full_dist != w.full_dist;
          }
          if (f.reduced_len != MATCH_UNKNOWN) {
            ++known;
            differ += f.reduced_len != w.reduced_len || f.reduced_dist != w.reduced_dist;
          }
          unknown += f.full_len == MATCH_UNKNOWN || f.reduced_len == MATCH_UNKNOWN;
        }
        EXPECT_EQ(differ, 0u) << kind << " from " << first << ", search " << int(search) << ", overtaken at "
                              << overtaken << (foundOnly ? ", found only" : "");
        if (search != Search::Parse) {
          EXPECT_EQ(unknown, 0u);
        } else {
          EXPECT_GT(known, 0u) << kind << " from " << first;
        }
      }
    }
  }
}

// The compressor keeps no chains where the table answers every search, and
// rebuilds them where it must walk them itself: at a hole, past the table's
// end, where it holds only the searches one parse asks about. Whatever the
// table holds, the bytes are the compressor's own.
TEST(DeflateTable, AnyHolesGiveTheSameBytes) {
  for (const char* kind : {"map", "runs", "rows", "tokens", "zeros", "random"}) {
    const Bytes raw = Make(kind, 300000, 13);
    const Bytes expected = UnhookedZlib(raw);
    std::vector<match_entry> all(raw.size());
    TDeflateMatchFinder walk(256, 128);
    walk.UseSearch(TDeflateMatchFinder::Search::Walk);
    walk.Find(raw.data(), 0, raw.size(), 0, raw.size(), all.data());
    std::mt19937 rng(5);
    // empties: results of no match held by their bit alone, without an entry.
    const struct {
      const char* name;
      std::function<bool(std::size_t)> holds;
      bool empties;
    } forms[] = {{"every", [](std::size_t) { return true; }, false},
                 {"every, empties apart", [](std::size_t) { return true; }, true},
                 {"nine in ten", [&](std::size_t) { return rng() % 10 != 0; }, true},
                 {"one in ten", [&](std::size_t) { return rng() % 10 == 0; }, false},
                 {"stretches", [](std::size_t k) { return k % 40000 < 30000; }, true}};
    for (const auto& form : forms) {
      std::vector<unsigned long long> known((raw.size() + 63) / 64), empty(known.size());
      std::vector<unsigned> rank(known.size());
      std::vector<match_entry> held;
      for (std::size_t k = 0; k < raw.size(); ++k) {
        if (k % 64 == 0) rank[k / 64] = unsigned(held.size());
        if (all[k].full_len == MATCH_UNKNOWN || !form.holds(k)) continue;
        if (form.empties && all[k].full_len == 0 && all[k].reduced_len == 0) {
          empty[k / 64] |= 1ull << (k % 64);
          continue;
        }
        known[k / 64] |= 1ull << (k % 64);
        held.push_back(all[k]);
      }
      const match_table table{0, raw.size(), 256, 128, held.data(), known.data(), rank.data(), empty.data()};
      EXPECT_TRUE(SameBytes(HookedDeflate(raw, table, 65536), expected)) << kind << ", " << form.name;
    }
    // Every entry in place, for a stretch in the middle only, fed in pieces
    // that do not divide the window.
    const match_table middle{100000, 100000, 256, 128, all.data() + 100000, nullptr, nullptr, nullptr};
    EXPECT_TRUE(SameBytes(HookedDeflate(raw, middle, 12289), expected)) << kind << ", middle";
  }
}

}  // namespace
