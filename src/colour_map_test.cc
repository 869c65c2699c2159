#include "colour_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// The nearest entry the slow way: every index a record may use, lowest first.
struct NearestSearch {
  std::vector<uint32_t> palette = palm_system_palette();
  std::vector<int> candidates;
  int ties = 0;  // colours with more than one nearest entry

  NearestSearch() {
    for (int i = 0; i < 230; ++i) candidates.push_back(i);
    candidates.push_back(255);
  }

  int nearest(uint32_t colour) {
    int best = -1;
    int best_distance = 0;
    bool tied = false;
    for (int i : candidates) {
      const int dr = red_of(colour) - red_of(palette[i]);
      const int dg = green_of(colour) - green_of(palette[i]);
      const int db = blue_of(colour) - blue_of(palette[i]);
      const int d = dr * dr + dg * dg + db * db;
      if (best < 0 || d < best_distance) {
        best = i;
        best_distance = d;
        tied = false;
      } else if (d == best_distance) {
        tied = true;
      }
    }
    ties += tied;
    return best;
  }
};

TEST(SystemPalette, IndexIsTheNearestEntryLowestOnTies) {
  NearestSearch search;
  std::vector<uint32_t> colours;
  for (int v = 0; v < 256; ++v) colours.push_back(rgb(v, v, v));  // every grey
  for (int r = 0; r < 256; r += 5) {  // a grid 5 apart: every channel level and its neighbours
    for (int g = 0; g < 256; g += 5) {
      for (int b = 0; b < 256; b += 5) colours.push_back(rgb(r, g, b));
    }
  }
  for (int r = 0; r < 40; ++r) {  // near black: the cube's missing black, the dark greys
    for (int g = 0; g < 40; ++g) {
      for (int b = 0; b < 40; ++b) colours.push_back(rgb(r, g, b));
    }
  }
  // Halfway between two entries, rounded down and up: where ties are.
  for (size_t i = 0; i < search.candidates.size(); ++i) {
    for (size_t j = i + 1; j < search.candidates.size(); ++j) {
      const uint32_t a = search.palette[search.candidates[i]];
      const uint32_t b = search.palette[search.candidates[j]];
      for (int up = 0; up < 2; ++up) {
        colours.push_back(rgb((red_of(a) + red_of(b) + up) / 2,
                              (green_of(a) + green_of(b) + up) / 2,
                              (blue_of(a) + blue_of(b) + up) / 2));
      }
    }
  }
  std::mt19937 random(20261212);
  for (int i = 0; i < 200'000; ++i) colours.push_back(random() & 0xFFFFFF);

  int wrong = 0;
  for (uint32_t colour : colours) {
    const int expected = search.nearest(colour);
    const int got = system_palette_index(colour);
    if (got != expected && ++wrong <= 10) {
      ADD_FAILURE() << std::hex << "colour " << colour << ": index " << std::dec << got
                    << ", the nearest is " << expected;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(search.ties, 1000) << "too few ties to check the lowest index wins";
}

#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kColourStride = 7;  // the sanitizers' build is many times slower
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr uint32_t kColourStride = 7;
#else
constexpr uint32_t kColourStride = 1;
#endif
#else
constexpr uint32_t kColourStride = 1;
#endif

// Every colour (every 7th under the sanitizers) through the quick map, against the nearest of
// all 231 entries that a record may use: the least of distance x 256 + place in the list, so
// that the lowest index wins a tie (255, black, is last). Distances add up from a red and green
// part, once for each red and green, and a blue part from a table.
TEST(SystemPalette, MapGivesTheNearestEntryForEveryColour) {
  const std::vector<uint32_t> palette = palm_system_palette();
  std::vector<int> index;
  for (int i = 0; i < 230; ++i) index.push_back(i);
  index.push_back(255);
  const int n = static_cast<int>(index.size());
  auto squared = [](int a, int b) { return (a - b) * (a - b); };
  std::vector<int> blue_part(256 * n);  // distance in blue x 256 + place
  for (int b = 0; b < 256; ++b) {
    for (int i = 0; i < n; ++i)
      blue_part[b * n + i] = squared(b, blue_of(palette[index[i]])) << 8 | i;
  }
  std::vector<int> red_green_part(n);
  const SystemPaletteMap& map = system_palette_map();
  int wrong = 0;
  uint32_t colour = 0;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int i = 0; i < n; ++i) {
        const uint32_t entry = palette[index[i]];
        red_green_part[i] = (squared(r, red_of(entry)) + squared(g, green_of(entry))) << 8;
      }
      for (; colour < rgb(r, g, 255) + 1; colour += kColourStride) {
        const int* blue = &blue_part[blue_of(colour) * n];
        int least = 0x7FFFFFFF;
        for (int i = 0; i < n; ++i) least = std::min(least, red_green_part[i] + blue[i]);
        const int expected = index[least & 0xFF];
        const int got = mapped_palette_index(map, colour);
        if (got != expected && ++wrong <= 10) {
          ADD_FAILURE() << std::hex << "colour " << colour << ": index " << std::dec << got
                        << ", the nearest is " << expected;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Every colour (every 7th under the sanitizers) in a cell the map searches, searched many at a
// time in batches of several lengths, against the plain search.
TEST(SystemPalette, SearchingManyColoursAtOnceGivesEachTheNearestEntry) {
  const SystemPaletteMap& map = system_palette_map();
  std::vector<uint32_t> colours;
  for (uint32_t colour = 0; colour < 0x1000000; colour += kColourStride) {
    if (is_searched(map, palette_parts(map, colour))) colours.push_back(colour);
  }
  ASSERT_GT(colours.size(), 0x1000000 / kColourStride / 25);  // about 6 %
  int wrong = 0;
  size_t start = 0;
  for (size_t batch : {1, 255, 256, 257, 1000, 4096}) {
    for (int round = 0; round < 40 && start < colours.size(); ++round) {
      const size_t n = std::min(batch, colours.size() - start);
      std::vector<unsigned char> indices(n + 1, 0xAA);
      search_palette_indices(map, colours.data() + start, static_cast<int64_t>(n), indices.data());
      EXPECT_EQ(indices[n], 0xAA) << "written past the indices";
      for (size_t k = 0; k < n; ++k) {
        const uint32_t colour = colours[start + k];
        if (indices[k] != system_palette_index(colour) && ++wrong <= 10) {
          ADD_FAILURE() << std::hex << "colour " << colour << ": index " << std::dec
                        << int{indices[k]} << ", the nearest is " << system_palette_index(colour);
        }
      }
      start += n;
    }
  }
  // The rest in one call.
  std::vector<unsigned char> indices(colours.size() - start);
  search_palette_indices(map, colours.data() + start, static_cast<int64_t>(indices.size()),
                         indices.data());
  for (size_t k = 0; k < indices.size(); ++k) {
    const uint32_t colour = colours[start + k];
    if (indices[k] != system_palette_index(colour) && ++wrong <= 10) {
      ADD_FAILURE() << std::hex << "colour " << colour << ": index " << std::dec << int{indices[k]}
                    << ", the nearest is " << system_palette_index(colour);
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(SystemPalette, KnownColours) {
  struct Case {
    uint32_t colour;
    int index;
  };
  const Case cases[] = {
      {0xFFFFFF, 0},    // white: the cube's first entry
      {0x000000, 255},  // black is 255, not 215 or 230 to 254
      {0xFF0000, 125},  // red
      {0x00FF00, 210},  // green: the transparent index of Palm's own icons
      {0x0000FF, 95},   // blue
      {0x808080, 220},  // 0x888888, nearer than the cube's 0x999999
      {0xC5C5C5, 225},  // nearer 0xC0C0C0 than the cube's 0xCCCCCC
      {0xC6C6C6, 25},   // halfway between 0xC0C0C0 (225) and 0xCCCCCC (25): the lower index
      {0x0C0C0C, 215},  // 0x111111 beats black
      {0x080808, 255},  // and loses to it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(system_palette_index(c.colour), c.index) << std::hex << c.colour;
  }
}

// The luma of a colour: 299 R + 587 G + 114 B.
int luma(uint32_t c) {
  return 299 * red_of(c) + 587 * green_of(c) + 114 * blue_of(c);
}

// Some colour of exactly that luma.
uint32_t colour_of_luma(int y) {
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      const int rest = y - 299 * r - 587 * g;
      if (rest >= 0 && rest % 114 == 0 && rest / 114 < 256) return rgb(r, g, rest / 114);
    }
  }
  ADD_FAILURE() << "no colour has luma " << y;
  return 0;
}

// Level k of 2^depth greys lies at k / (2^depth - 1) of full luma (255,000); a colour goes to the
// nearest level, halfway to the brighter one, and its index counts from white.
TEST(Greys, IndexChangesHalfwayBetweenLevels) {
  for (int depth : {1, 2, 4}) {
    SCOPED_TRACE(testing::Message() << "depth " << depth);
    const int top = (1 << depth) - 1;
    EXPECT_EQ(grey_index(0xFFFFFF, depth), 0);
    EXPECT_EQ(grey_index(0x000000, depth), top);
    for (int level = 1; level <= top; ++level) {
      // Halfway between levels level - 1 and level: Y x top = 255,000 x level - 127,500.
      const int numerator = 255'000 * level - 127'500;
      const int halfway = (numerator + top - 1) / top;  // the lowest luma at or past halfway
      const uint32_t at = colour_of_luma(halfway);
      const uint32_t below = colour_of_luma(halfway - 1);
      ASSERT_EQ(luma(at), halfway);
      EXPECT_EQ(grey_index(at, depth), top - level) << std::hex << at;
      EXPECT_EQ(grey_index(below, depth), top - level + 1) << std::hex << below;
    }
  }
}

TEST(Greys, ColoursGoByLuma) {
  struct Case {
    uint32_t colour;
    int depth;
    int index;
  };
  const Case cases[] = {
      {0x808080, 1, 0},   // luma 128,000: past halfway, white
      {0x7F7F7F, 1, 1},   // luma 127,000: black
      {0xFF0000, 1, 1},   // red, luma 76,245
      {0x00FF00, 1, 0},   // green, luma 149,685
      {0xFF0000, 4, 11},  // 76,245 x 15 / 255,000 = 4.49: level 4
      {0x00FF00, 4, 6},   // 8.81: level 9
      {0x0000FF, 4, 13},  // 1.71: level 2
      {0x0000FF, 2, 3},   // 0.34: black
      {0xFFFF00, 2, 0},   // yellow, 225,930 x 3 / 255,000 = 2.66: white
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grey_index(c.colour, c.depth), c.index)
        << std::hex << c.colour << std::dec << " at depth " << c.depth;
  }
}

// Each channel goes to its nearest level: red and blue of 31, green of 63.
TEST(Rgb565, EachChannelRoundsToTheNearestLevel) {
  auto nearest = [](int v, int levels) {
    int best = 0;
    for (int k = 1; k <= levels; ++k) {
      if (std::abs(v * levels - k * 255) < std::abs(v * levels - best * 255)) best = k;
    }
    return best;
  };
  for (int v = 0; v < 256; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(rgb565(rgb(v, 0, 0)), nearest(v, 31) << 11);
    EXPECT_EQ(rgb565(rgb(0, v, 0)), nearest(v, 63) << 5);
    EXPECT_EQ(rgb565(rgb(0, 0, v)), nearest(v, 31));
    EXPECT_EQ(rgb565(rgb(v, v, v)), nearest(v, 31) << 11 | nearest(v, 63) << 5 | nearest(v, 31));
  }
  EXPECT_EQ(rgb565(0x808080), 0x8410);
  EXPECT_EQ(rgb565(0xFFFFFF), 0xFFFF);
}

// The expansion of every RGB565 value comes back as the same value.
TEST(Rgb565, ExpansionComesBackUnchanged) {
  for (uint32_t v = 0; v < 65536; ++v) {
    ASSERT_EQ(rgb565(rgb565_expanded(static_cast<uint16_t>(v))), v) << v;
  }
}

// round(v x 255 / (2^bits - 1)), checked against the quotient and remainder.
TEST(ScaleChannel, RoundsToTheNearestEightBitValue) {
  auto expected = [](uint64_t v, int bits) {
    const uint64_t top = (uint64_t{1} << bits) - 1;
    const uint64_t q = v * 255 / top;
    const uint64_t r = v * 255 % top;
    return static_cast<uint32_t>(q + (2 * r >= top ? 1 : 0));
  };
  for (int bits : {1, 2, 5, 6, 8, 10}) {
    for (uint32_t v = 0; v < (1u << bits); ++v) {
      ASSERT_EQ(scale_channel(v, bits), expected(v, bits)) << v << " of " << bits << " bits";
    }
  }
  std::mt19937 random(7);
  for (int bits : {11, 16, 24, 31, 32}) {
    const uint64_t top = (uint64_t{1} << bits) - 1;
    for (int i = 0; i < 10'000; ++i) {
      const uint32_t v = static_cast<uint32_t>(random() & top);
      ASSERT_EQ(scale_channel(v, bits), expected(v, bits)) << v << " of " << bits << " bits";
    }
    EXPECT_EQ(scale_channel(0, bits), 0u);
    EXPECT_EQ(scale_channel(static_cast<uint32_t>(top), bits), 255u);
  }
  struct Case {
    uint32_t v;
    int bits;
    uint32_t scaled;
  };
  const Case cases[] = {
      {1, 1, 255},           {1, 2, 85}, {3, 5, 25},  // 24.68
      {16, 5, 132},                                   // 131.61
      {32, 6, 130},                                   // 129.52
      {512, 10, 128},                                 // 127.62
      {0x80000000, 32, 128},  // 127.5000000297: a float's rounding would lose the difference
      {0x7FFFFFFF, 32, 127},  // 127.4999999703
      {0x8000, 16, 128},      // 127.50195
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scale_channel(c.v, c.bits), c.scaled) << c.v << " of " << c.bits << " bits";
  }
}

}  // namespace
