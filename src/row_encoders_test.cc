#include "row_encoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes past the bound are filled with this and must come back untouched.
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 16;

// Encodes into a buffer of exactly bound bytes plus a guard, and checks that the encoder kept
// within the bound.
template <typename Encode>
Bytes encode_within(size_t bound, Encode encode) {
  Bytes out(bound + kGuardBytes, kGuard);
  const size_t length = encode(out.data());
  EXPECT_LE(length, bound);
  EXPECT_TRUE(std::all_of(out.begin() + bound, out.end(), [](uint8_t b) { return b == kGuard; }))
      << "written past the bound";
  out.resize(std::min(length, bound));
  return out;
}

// Each encoder below is also counted: every row any test encodes checks that the counting
// function of the same method gives the length of what the encoder wrote.

Bytes scanline(const Bytes& row, const Bytes* above) {
  const uint8_t* over = above == nullptr ? nullptr : above->data();
  const Bytes encoded = encode_within(scanline_bound(row.size()), [&](uint8_t* out) {
    return scanline_encode_row(row.data(), over, row.size(), out);
  });
  EXPECT_EQ(scanline_row_length(row.data(), over, row.size()), encoded.size()) << "counted";
  return encoded;
}

Bytes rle(const Bytes& row) {
  const Bytes encoded = encode_within(rle_bound(row.size()), [&](uint8_t* out) {
    return rle_encode_row(row.data(), row.size(), out);
  });
  EXPECT_EQ(rle_row_length(row.data(), row.size()), encoded.size()) << "counted";
  return encoded;
}

Bytes packbits(const Bytes& row, int unit, PackBitsScratch* scratch) {
  const Bytes encoded = encode_within(packbits_bound(row.size(), unit), [&](uint8_t* out) {
    return packbits_encode_row(row.data(), row.size(), unit, out, scratch);
  });
  EXPECT_EQ(packbits_row_length(row.data(), row.size(), unit), encoded.size()) << "counted";
  return encoded;
}

// The decoders below take only the one encoding the rules allow for a row, so that a round trip
// through them checks the encoder's every choice, not just that the row comes back.

// Refuses a set bit for a byte equal to the one above, a clear bit in the top row, a bit past
// the row's end, and missing or extra bytes.
std::optional<Bytes> scanline_decode(const Bytes& encoded, const Bytes* above, size_t n) {
  Bytes row;
  size_t at = 0;
  for (size_t group = 0; group < n; group += 8) {
    if (at == encoded.size()) return std::nullopt;
    const uint8_t flag = encoded[at++];
    for (size_t k = 0; k < 8; ++k) {
      const bool follows = (flag & (0x80 >> k)) != 0;
      if (group + k >= n) {
        if (follows) return std::nullopt;
        continue;
      }
      if (!follows) {
        if (above == nullptr) return std::nullopt;
        row.push_back((*above)[group + k]);
        continue;
      }
      if (at == encoded.size()) return std::nullopt;
      const uint8_t value = encoded[at++];
      if (above != nullptr && value == (*above)[group + k]) return std::nullopt;
      row.push_back(value);
    }
  }
  if (at != encoded.size()) return std::nullopt;
  return row;
}

// Refuses a count of 0, counts that do not add up to n, and a pair that repeats the value of a
// pair with a count below 255 (the runs were not the longest).
std::optional<Bytes> rle_decode(const Bytes& encoded, size_t n) {
  if (encoded.size() % 2 != 0) return std::nullopt;
  Bytes row;
  for (size_t at = 0; at < encoded.size(); at += 2) {
    const uint8_t count = encoded[at];
    const uint8_t value = encoded[at + 1];
    if (count == 0 || row.size() + count > n) return std::nullopt;
    if (at > 0 && encoded[at - 1] == value && encoded[at - 2] != 255) return std::nullopt;
    row.insert(row.end(), count, value);
  }
  if (row.size() != n) return std::nullopt;
  return row;
}

// Refuses control byte 128, a piece cut short, and a row of other than n bytes. Which of the
// shortest parses the encoder chose is free; its length is checked against packbits_optimum.
std::optional<Bytes> packbits_decode(const Bytes& encoded, int unit, size_t n) {
  Bytes row;
  size_t at = 0;
  while (at < encoded.size()) {
    const int control = encoded[at++];
    if (control == 128) return std::nullopt;
    const size_t take = control < 128 ? (control + 1) * unit : unit;
    const int times = control < 128 ? 1 : 257 - control;
    if (encoded.size() - at < take) return std::nullopt;
    for (int t = 0; t < times; ++t)
      row.insert(row.end(), encoded.begin() + at, encoded.begin() + at + take);
    at += take;
    if (row.size() > n) return std::nullopt;
  }
  if (row.size() != n) return std::nullopt;
  return row;
}

// The length of the shortest PackBits encoding, by trying every piece that can end at every
// unit: O(n * 128), too slow to write rows with, plain enough to trust.
size_t packbits_optimum(const Bytes& row, int unit) {
  const size_t units = row.size() / unit;
  auto same = [&](size_t a, size_t b) {
    return std::equal(row.begin() + a * unit, row.begin() + (a + 1) * unit, row.begin() + b * unit);
  };
  std::vector<size_t> best(units + 1, std::numeric_limits<size_t>::max());
  best[0] = 0;
  for (size_t i = 1; i <= units; ++i) {
    bool all_equal = true;  // units i - length .. i - 1 are all equal
    for (size_t length = 1; length <= std::min<size_t>(128, i); ++length) {
      all_equal = all_equal && same(i - length, i - 1);
      best[i] = std::min(best[i], best[i - length] + 1 + length * unit);
      if (length >= 2 && all_equal) best[i] = std::min(best[i], best[i - length] + 1 + unit);
    }
  }
  return best[units];
}

Bytes repeated(size_t n, uint8_t value) {
  return Bytes(n, value);
}

// first, first + 1, ... (mod 256): no two neighbouring bytes are equal.
Bytes counting(size_t n, uint8_t first = 0) {
  Bytes row(n);
  for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(first + i);
  return row;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A row of units drawn from alphabet, each repeated 1 to max_run times.
Bytes random_row(std::mt19937& rng, size_t units, const std::vector<Bytes>& alphabet,
                 size_t max_run) {
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<size_t> run(1, max_run);
  Bytes row;
  for (size_t done = 0; done < units;) {
    const Bytes& unit = alphabet[pick(rng)];
    const size_t times = std::min(run(rng), units - done);
    for (size_t t = 0; t < times; ++t) row.insert(row.end(), unit.begin(), unit.end());
    done += times;
  }
  return row;
}

// Every byte value, as units of one byte.
std::vector<Bytes> all_bytes() {
  std::vector<Bytes> alphabet;
  for (int b = 0; b < 256; ++b) alphabet.push_back({static_cast<uint8_t>(b)});
  return alphabet;
}

TEST(RowEncodersScanline, WritesTheExpectedBytes) {
  struct Case {
    const char* what;
    std::optional<Bytes> above;  // none: the top row
    Bytes row;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"empty top row", std::nullopt, {}, {}},
      {"empty later row", Bytes{}, {}, {}},
      {"top row of 1 byte", std::nullopt, {7}, {0x80, 7}},
      {"top row of 2 bytes: the unused bits are 0", std::nullopt, {1, 2}, {0xC0, 1, 2}},
      {"top row of 8 bytes: one full group", std::nullopt, counting(8, 1),
       join({{0xFF}, counting(8, 1)})},
      {"top row of 9 bytes: a group of 1 follows", std::nullopt, counting(9, 1),
       join({{0xFF}, counting(8, 1), {0x80, 9}})},
      // Zeros, and bytes equal to their left neighbour, are written all the same.
      {"top row of 17 zeros", std::nullopt, repeated(17, 0),
       join({{0xFF}, repeated(8, 0), {0xFF}, repeated(8, 0), {0x80, 0}})},
      {"16 bytes equal to the row above: flags only", repeated(16, 3), repeated(16, 3), {0, 0}},
      {"17 bytes equal to the row above: flags only", counting(17), counting(17), {0, 0, 0}},
      {"9 bytes, none equal to the one above", repeated(9, 0), counting(9, 1),
       join({{0xFF}, counting(8, 1), {0x80, 9}})},
      {"8 bytes, the first and the last differ",
       repeated(8, 0),
       {5, 0, 0, 0, 0, 0, 0, 6},
       {0x81, 5, 6}},
      {"3 bytes, only the middle one differs", Bytes{1, 2, 3}, {1, 9, 3}, {0x40, 9}},
      {"9 bytes, only the last differs: a group with nothing, then a group of 1",
       repeated(9, 0),
       join({repeated(8, 0), {4}}),
       {0x00, 0x80, 4}},
      {"a zero under a non-zero byte is written", Bytes{5, 0}, {0, 0}, {0x80, 0}},
      {"16 bytes, every other one differs",
       repeated(16, 0xAA),
       {0xAA, 1, 0xAA, 2, 0xAA, 3, 0xAA, 4, 0xAA, 5, 0xAA, 6, 0xAA, 7, 0xAA, 8},
       {0x55, 1, 2, 3, 4, 0x55, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes* above = c.above ? &*c.above : nullptr;
    EXPECT_EQ(scanline(c.row, above), c.expected);
  }
}

TEST(RowEncodersScanline, RoundTripsEveryRowOfAPicture) {
  // Pictures whose rows change a little, a lot or entirely from one to the next, at lengths
  // that end inside a group and at the longest row.
  std::mt19937 rng(1234);
  for (size_t n : std::initializer_list<size_t>{1, 7, 8, 9, 15, 16, 17, 1001, 8000, kMaxRowBytes}) {
    for (double changed : {0.0, 0.01, 0.3, 1.0}) {
      SCOPED_TRACE(testing::Message() << n << " bytes, " << changed << " changed");
      std::bernoulli_distribution change(changed);
      Bytes above;
      Bytes row = random_row(rng, n, all_bytes(), 4);
      for (int y = 0; y < 4; ++y) {
        const Bytes* previous = y == 0 ? nullptr : &above;
        const std::optional<Bytes> decoded = scanline_decode(scanline(row, previous), previous, n);
        ASSERT_TRUE(decoded.has_value());
        ASSERT_EQ(*decoded, row);
        above = row;
        for (uint8_t& b : row) {
          if (change(rng)) b = static_cast<uint8_t>(b + 1 + rng() % 255);
        }
      }
    }
  }
}

TEST(RowEncodersRle, WritesTheExpectedBytes) {
  struct Case {
    const char* what;
    Bytes row;
    Bytes expected;
  };
  Bytes most_runs;  // 65534 = 256 x 255 + 254
  for (int i = 0; i < 256; ++i) most_runs.insert(most_runs.end(), {255, 0});
  most_runs.insert(most_runs.end(), {254, 0});
  const std::vector<Case> cases = {
      {"empty row", {}, {}},
      {"1 byte", {9}, {1, 9}},
      {"2 different bytes", {1, 2}, {1, 1, 1, 2}},
      {"2 equal bytes", {4, 4}, {2, 4}},
      {"runs between single bytes, odd length", {3, 3, 3, 1, 2, 2, 0}, {3, 3, 1, 1, 2, 2, 1, 0}},
      {"no byte repeats its neighbour", {1, 2, 1, 2, 1}, {1, 1, 1, 2, 1, 1, 1, 2, 1, 1}},
      {"a run of 255 is one pair", repeated(255, 7), {255, 7}},
      {"a run of 256: a full pair, then 1", repeated(256, 7), {255, 7, 1, 7}},
      {"a run of 300: 255, then 45", repeated(300, 7), {255, 7, 45, 7}},
      {"a run of 510: two full pairs", repeated(510, 7), {255, 7, 255, 7}},
      {"a run of 300 after a single byte", join({{1}, repeated(300, 0)}), {1, 1, 255, 0, 45, 0}},
      {"the longest row, all one value", repeated(kMaxRowBytes, 0), most_runs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rle(c.row), c.expected);
  }
}

TEST(RowEncodersRle, RoundTripsRandomRows) {
  std::mt19937 rng(5678);
  for (size_t n : std::initializer_list<size_t>{1, 2, 3, 254, 255, 256, 8000, kMaxRowBytes}) {
    // Every byte value, then runs from short to longer than a pair holds.
    for (size_t max_run : {1, 3, 300, 1000}) {
      SCOPED_TRACE(testing::Message() << n << " bytes, runs up to " << max_run);
      const Bytes row = random_row(
          rng, n, max_run == 1 ? all_bytes() : std::vector<Bytes>{{0}, {1}, {2}}, max_run);
      const std::optional<Bytes> decoded = rle_decode(rle(row), n);
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(*decoded, row);
    }
  }
}

TEST(RowEncodersBounds, TheWorstRowsFillTheBoundExactly) {
  PackBitsScratch scratch;
  for (size_t n : std::initializer_list<size_t>{0, 1, 2, 8, 9, 16, 17, 256, 258, kMaxRowBytes}) {
    SCOPED_TRACE(n);
    // A top row writes every byte; no byte repeating its neighbour gives RLE pairs of 1 and
    // PackBits nothing but literals.
    const Bytes row = counting(n);
    EXPECT_EQ(scanline(row, nullptr).size(), scanline_bound(n));
    EXPECT_EQ(rle(row).size(), rle_bound(n));
    EXPECT_EQ(packbits(row, 1, &scratch).size(), packbits_bound(n, 1));
    if (n % 2 == 0) {
      EXPECT_EQ(packbits(row, 2, &scratch).size(), packbits_bound(n, 2));
    }
  }
}

TEST(RowEncodersPackBits, WritesTheShortestEncoding) {
  struct Case {
    const char* what;
    int unit;
    Bytes row;
    size_t length;   // of the shortest encoding
    Bytes expected;  // when only one parse is that short; empty otherwise
  };
  const std::vector<Case> cases = {
      {"empty row", 1, {}, 0, {}},
      {"1 byte", 1, {5}, 2, {0, 5}},
      {"1 word", 2, {5, 6}, 3, {0, 5, 6}},
      {"2 equal bytes: a run", 1, {7, 7}, 2, {255, 7}},
      {"equal bytes in a word are no run", 2, {0x55, 0x55}, 3, {0, 0x55, 0x55}},
      // A comparison of the first byte alone would take these words for a run.
      {"words that share their first byte", 2, {0, 1, 0, 2}, 5, {1, 0, 1, 0, 2}},
      {"a run of 3 words", 2, {0x11, 0x22, 0x11, 0x22, 0x11, 0x22}, 3, {254, 0x11, 0x22}},
      {"a run of 128 bytes: one piece", 1, repeated(128, 9), 2, {129, 9}},
      {"a run of 128 words: one piece", 2, repeated(256, 9), 3, {129, 9, 9}},
      {"a run of 129 bytes: two pieces", 1, repeated(129, 9), 4, {}},
      // Of the shortest parses, the one earlier versions wrote: long runs and long literals cut
      // where their search cut them.
      {"a run of 300 bytes: the short piece first",
       1,
       repeated(300, 9),
       6,
       {213, 9, 129, 9, 129, 9}},
      {"a literal of 300 bytes: the short piece last", 1, counting(300), 303,
       join({{127}, counting(128), {127}, counting(128, 128), {43}, counting(44)})},
      {"a literal of 300 words: the short piece last", 2, counting(600), 603,
       join({{127}, counting(256), {127}, counting(256), {43}, counting(88)})},
      {"a run of 130 bytes: two pieces", 1, repeated(130, 9), 4, {}},
      {"a run of 129 words: two pieces", 2, repeated(258, 9), 6, {}},
      {"a literal of 128 bytes: one piece", 1, counting(128), 129, join({{127}, counting(128)})},
      {"a literal of 129 bytes: two pieces", 1, counting(129), 131, {}},
      {"a literal of 128 words: one piece", 2, counting(256), 257, join({{127}, counting(256)})},
      {"a literal of 129 words: two pieces", 2, counting(258), 260, {}},
      // Cutting the literal for the pair costs a control byte more than the pair saves.
      {"a pair of equal bytes inside a literal stays in it", 1, {1, 2, 2, 3}, 5, {3, 1, 2, 2, 3}},
      {"three equal bytes inside a literal: as long either way", 1, {1, 2, 2, 2, 3}, 6, {}},
      {"a literal of 127, then a pair: the pair is a run", 1, join({counting(127, 1), {0, 0}}), 130,
       join({{126}, counting(127, 1), {255, 0}})},
      // The literal takes the run's first unit, and what is left is a run of 128.
      {"a run of 129 after a literal",
       1,
       join({{1, 2}, repeated(129, 0)}),
       6,
       {2, 1, 2, 0, 129, 0}},
  };
  PackBitsScratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes encoded = packbits(c.row, c.unit, &scratch);
    EXPECT_EQ(encoded.size(), c.length);
    EXPECT_EQ(encoded.size(), packbits_optimum(c.row, c.unit));
    if (!c.expected.empty()) {
      EXPECT_EQ(encoded, c.expected);
    }
    EXPECT_EQ(packbits_decode(encoded, c.unit, c.row.size()), c.row);
  }
}

TEST(RowEncodersPackBits, MatchesTheOptimumOnRandomRows) {
  // The word alphabets share bytes, so that a unit compared in part is caught.
  const std::vector<Bytes> two_bytes = {{0}, {1}};
  const std::vector<Bytes> three_bytes = {{0}, {1}, {2}};
  const std::vector<Bytes> two_words = {{0, 0}, {0, 1}};
  const std::vector<Bytes> three_words = {{0, 0}, {0, 1}, {1, 0}};
  const std::vector<Bytes> any_byte = all_bytes();
  struct Case {
    const char* what;
    int unit;
    const std::vector<Bytes>& alphabet;
    size_t max_units;
    size_t max_run;
    int rows;
  };
  const Case cases[] = {
      // Short runs and literals in every order.
      {"short rows of 2 bytes", 1, two_bytes, 40, 1, 2000},
      {"short rows of 3 bytes", 1, three_bytes, 40, 1, 2000},
      {"short rows of 2 words", 2, two_words, 40, 1, 2000},
      {"short rows of 3 words", 2, three_words, 40, 1, 2000},
      // Runs and literals around 128 units, where a piece must be cut.
      {"runs up to 300 bytes", 1, three_bytes, 3000, 300, 100},
      {"runs up to 300 words", 2, three_words, 3000, 300, 100},
      {"any byte, runs up to 3", 1, any_byte, 3000, 3, 100},
      // The longest rows.
      {"longest rows, any byte", 1, any_byte, kMaxRowBytes, 1, 2},
      {"longest rows, runs up to 200 bytes", 1, three_bytes, kMaxRowBytes, 200, 2},
      {"longest rows, runs up to 200 words", 2, three_words, kMaxRowBytes / 2, 200, 2},
  };
  std::mt19937 rng(42);
  // One scratch for all rows, long and short mixed, as a caller keeps it.
  PackBitsScratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uniform_int_distribution<size_t> units(0, c.max_units);
    for (int r = 0; r < c.rows; ++r) {
      const size_t n = c.max_units > 1000 && r == 0 ? c.max_units : units(rng);
      const Bytes row = random_row(rng, n, c.alphabet, c.max_run);
      const Bytes encoded = packbits(row, c.unit, &scratch);
      ASSERT_EQ(packbits_decode(encoded, c.unit, row.size()), row) << "row " << r;
      ASSERT_EQ(encoded.size(), packbits_optimum(row, c.unit)) << "row " << r;
    }
  }
}

// Plain encoders, written the most direct way, for comparing bytes and lengths.

Bytes plain_scanline(const Bytes& row, const Bytes* above) {
  Bytes out;
  for (size_t group = 0; group < row.size(); group += 8) {
    uint8_t flag = 0;
    Bytes kept;
    for (size_t k = 0; k < 8 && group + k < row.size(); ++k) {
      if (above == nullptr || (*above)[group + k] != row[group + k]) {
        flag |= static_cast<uint8_t>(0x80 >> k);
        kept.push_back(row[group + k]);
      }
    }
    out.push_back(flag);
    out.insert(out.end(), kept.begin(), kept.end());
  }
  return out;
}

Bytes plain_rle(const Bytes& row) {
  Bytes out;
  for (size_t x = 0; x < row.size();) {
    size_t n = 1;
    while (x + n < row.size() && n < 255 && row[x + n] == row[x]) ++n;
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(row[x]);
    x += n;
  }
  return out;
}

// The usual greedy PackBits: a run wherever two or more units repeat, literals between.
size_t greedy_packbits_length(const Bytes& row, int unit) {
  const size_t units = row.size() / unit;
  auto same = [&](size_t a, size_t b) {
    return std::equal(row.begin() + a * unit, row.begin() + (a + 1) * unit, row.begin() + b * unit);
  };
  size_t length = 0;
  for (size_t x = 0; x < units;) {
    size_t run = 1;
    while (x + run < units && run < 128 && same(x, x + run)) ++run;
    if (run >= 2) {
      length += 1 + unit;
      x += run;
      continue;
    }
    size_t literal = 1;
    while (x + literal < units && literal < 128 &&
           !(x + literal + 1 < units && same(x + literal, x + literal + 1))) {
      ++literal;
    }
    length += 1 + literal * unit;
    x += literal;
  }
  return length;
}

// The shortest PackBits length by trying every way to cut the row into pieces (short rows only).
size_t exhaustive_packbits_length(const Bytes& row, int unit, size_t from = 0) {
  const size_t units = row.size() / unit;
  if (from == units) return 0;
  size_t best = std::numeric_limits<size_t>::max();
  for (size_t n = 1; n <= 128 && from + n <= units; ++n) {
    best = std::min(best, 1 + n * unit + exhaustive_packbits_length(row, unit, from + n));
    bool run = n >= 2;
    for (size_t k = 1; k < n && run; ++k) {
      run = std::equal(row.begin() + from * unit, row.begin() + (from + 1) * unit,
                       row.begin() + (from + k) * unit);
    }
    if (run) best = std::min(best, 1 + unit + exhaustive_packbits_length(row, unit, from + n));
  }
  return best;
}

// The encoders against the plain ones above, over random pictures whose rows repeat in part.
TEST(RowEncoders, AgreeWithPlainEncoders) {
  std::mt19937 rng(99);
  const std::vector<Bytes> few = {{0}, {1}, {2}};
  PackBitsScratch scratch;
  for (size_t n : std::initializer_list<size_t>{1, 2, 7, 8, 9, 17, 64, 301, 4000}) {
    SCOPED_TRACE(n);
    Bytes above;
    for (int r = 0; r < 20; ++r) {
      Bytes row = random_row(rng, n, r % 2 == 0 ? few : all_bytes(), r % 3 == 0 ? 300 : 4);
      if (r % 4 == 1 && !above.empty()) {
        // Most of the row above again, a few bytes changed.
        row = above;
        for (int k = 0; k < 3; ++k) row[rng() % n] ^= 0x10;
      }
      EXPECT_EQ(scanline(row, above.empty() ? nullptr : &above),
                plain_scanline(row, above.empty() ? nullptr : &above));
      EXPECT_EQ(rle(row), plain_rle(row));
      for (int unit : {1, 2}) {
        if (row.size() % unit != 0) continue;
        EXPECT_LE(packbits(row, unit, &scratch).size(), greedy_packbits_length(row, unit));
      }
      above = row;
    }
  }
}

// The counting functions look at rows in pieces (RLE's chunks of 256 bytes, the byte lanes of
// the comparisons, PackBits' rows with and without a repeated unit): rows whose runs begin and
// end on every side of those pieces' edges, each counted against what its encoder writes.
TEST(RowLengths, EqualTheEncodersOnRowsCutEverywhere) {
  std::mt19937 rng(2024);
  PackBitsScratch scratch;
  // Runs around the lengths a pair or a piece holds, and one of any length, at every offset in
  // a chunk and past it.
  for (size_t lead = 0; lead < 600; ++lead) {
    for (size_t run : {size_t{1}, size_t{2}, size_t{127}, size_t{128}, size_t{129}, size_t{254},
                       size_t{255}, size_t{256}, size_t{257}, size_t{509}, size_t{510}, size_t{511},
                       size_t{766}, 1 + rng() % 2000}) {
      const Bytes row = join({counting(lead, 1), repeated(run, 0), counting(rng() % 300, 1)});
      SCOPED_TRACE(testing::Message() << lead << " bytes, then a run of " << run);
      EXPECT_EQ(rle(row), plain_rle(row));
      packbits(row, 1, &scratch);
    }
  }
  // One repeated unit in rows of none: PackBits' search against its shortcut, both at every
  // place; words whose first bytes repeat but not the words.
  for (size_t at = 1; at < 300; ++at) {
    Bytes bytes = counting(300, 1);
    bytes[at] = bytes[at - 1];
    packbits(bytes, 1, &scratch);
    Bytes words = counting(600, 1);
    for (size_t k = 0; k < words.size(); k += 2) words[k] = 0;
    packbits(words, 2, &scratch);
    words[2 * at] = words[2 * at - 2];
    words[2 * at + 1] = words[2 * at - 1];
    packbits(words, 2, &scratch);
  }
  // Rows that differ from the one above in one byte, at every place.
  for (size_t at = 0; at < 100; ++at) {
    const Bytes above = counting(100);
    Bytes row = above;
    row[at] ^= 1;
    scanline(row, &above);
  }
}

TEST(RowEncodersPackBits, EqualsAnExhaustiveSearchOnShortRows) {
  std::mt19937 rng(7);
  const std::vector<Bytes> two = {{0}, {1}};
  const std::vector<Bytes> two_words = {{0, 0}, {0, 1}};
  PackBitsScratch scratch;
  for (int r = 0; r < 600; ++r) {
    const int unit = r % 2 == 0 ? 1 : 2;
    const Bytes row = random_row(rng, 1 + rng() % 12, unit == 1 ? two : two_words, 1 + r % 5);
    ASSERT_EQ(packbits(row, unit, &scratch).size(), exhaustive_packbits_length(row, unit))
        << "row " << r;
  }
}

}  // namespace
