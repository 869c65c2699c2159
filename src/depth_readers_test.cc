// Records made with --depth N, read back by palmtopnm, ImageMagick and Deark: every pixel must show
// the colour that the depth mapping (doc/reference.md, Settings) gives for the colour its source
// BMP shows, for BMPs written the ways drawing programs write them and for every file of the BMP
// suite that iconweld accepts. What is expected is worked out here from the source alone: its
// colours decoded from its colour table or masks (and read by bmptopnm too, where bmptopnm is
// right), the mapping applied from its rules, the 8-bit one by trying every palette entry. Nothing
// comes from the converter's output or its short cuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <unordered_map>

#include "colour_map.h"
#include "driver.h"
#include "palm_readers.h"
#include "test_support.h"

namespace {

constexpr int kDepths[] = {1, 2, 4, 8, 16};

// What a reader shows for a source colour.

// How a reader turns the 5- and 6-bit channels of a 16-bit record into 8 bits, as read off a
// record holding all 65,536 values: palmtopnm and ImageMagick scale and drop the fraction
// (v x 255 / 31 or 63: red 3 shows as 24), Deark scales and rounds (red 3 shows as 25).
enum class Expansion { kTruncated, kRounded };

Expansion expansion_of(const Reader& reader) {
  return std::string(reader.name) == "Deark" ? Expansion::kRounded : Expansion::kTruncated;
}

uint32_t expand(uint32_t v, int bits, Expansion expansion) {
  const uint32_t top = (1u << bits) - 1;
  return expansion == Expansion::kTruncated ? v * 255 / top : (v * 255 + top / 2) / top;
}

// At 1, 2 and 4 bits: grey level L = floor((luma x (2^N - 1) + 127500) / 255000), luma = 299 R +
// 587 G + 114 B, shown as grey L x 255 / (2^N - 1): 0x55 and 0x11 steps at 2 and 4 bits, exact.
uint32_t grey_shown(uint32_t c, int depth) {
  const int64_t top = (int64_t{1} << depth) - 1;
  const int64_t luma = 299 * red_of(c) + 587 * green_of(c) + 114 * blue_of(c);
  const auto grey = static_cast<uint32_t>((luma * top + 127500) / 255000 * 255 / top);
  return rgb(grey, grey, grey);
}

int squared_distance(uint32_t a, uint32_t b) {
  const int dr = red_of(a) - red_of(b);
  const int dg = green_of(a) - green_of(b);
  const int db = blue_of(a) - blue_of(b);
  return dr * dr + dg * dg + db * db;
}

// At 8 bits: the system palette's entry nearest in red, green and blue among 0 to 229 and 255
// (black), the lowest index on a tie: every entry tried, and the answers kept.
uint32_t palette_shown(uint32_t c) {
  static const std::vector<uint32_t> palette = palm_system_palette();
  static std::unordered_map<uint32_t, uint32_t> known;
  const auto found = known.find(c);
  if (found != known.end()) return found->second;
  int best = kSystemBlack;
  for (int i = 229; i >= 0; --i) {  // downwards, so that a tie goes to the lower index
    if (squared_distance(c, palette[i]) <= squared_distance(c, palette[best])) best = i;
  }
  return known[c] = palette[best];
}

// At 16 bits: each channel rounded to 5, 6 and 5 bits (no 8-bit value lies halfway between two
// steps of 31 or 63), then expanded as the reader does.
uint32_t rgb565_shown(uint32_t c, Expansion expansion) {
  const auto to = [](int v, int bits) {
    return static_cast<uint32_t>(std::lround(v * ((1 << bits) - 1) / 255.0));
  };
  return rgb(expand(to(red_of(c), 5), 5, expansion), expand(to(green_of(c), 6), 6, expansion),
             expand(to(blue_of(c), 5), 5, expansion));
}

uint32_t shown(uint32_t c, int depth, Expansion expansion) {
  if (depth == 16) return rgb565_shown(c, expansion);
  if (depth == 8) return palette_shown(c);
  return grey_shown(c, depth);
}

Rgb mapped(const Rgb& source, int depth, Expansion expansion) {
  Rgb picture = source;
  for (uint32_t& c : picture.pixels) c = shown(c, depth, expansion);
  return picture;
}

// What a source BMP shows.

uint32_t le(const Bytes& bytes, size_t at, int n) {
  uint32_t value = 0;
  for (int i = n - 1; i >= 0; --i) {
    value = value << 8 | (at + i < bytes.size() ? bytes[at + i] : 0);
  }
  return value;
}

// The channel under a mask (one run of bits), scaled to 8 bits: round(v x 255 / (2^b - 1)). No
// value lies halfway: 510 v / (2^b - 1) is even whenever it is a whole number.
uint32_t channel(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  return static_cast<uint32_t>(std::lround(((pixel & mask) >> shift) * 255.0 / (mask >> shift)));
}

// Whether a mask is one run of bits.
bool one_run(uint32_t mask) {
  if (mask == 0) return false;
  const uint32_t bits = mask >> std::countr_zero(mask);
  return (bits & (bits + 1)) == 0;
}

// A BMP's picture as a viewer shows it: uncompressed or bit fields only (else empty), indexed
// pixels through the colour table, true colour through the masks (without bit fields 5-5-5 at 16
// bits, 8-8-8 at 24 and 32). Alpha, where an alpha mask is given (bit fields in a header of 56
// bytes or more, or alpha bit fields) and some pixel's alpha is not 0, blends each colour over
// white.
Rgb decode_bmp(const Bytes& bmp) {
  const uint32_t header_size = le(bmp, 14, 4);
  const bool core = header_size == 12;
  // Core: unsigned 16-bit width and height; otherwise signed 32-bit, a negative height top-down.
  const int64_t width = core ? int64_t{le(bmp, 18, 2)} : static_cast<int32_t>(le(bmp, 18, 4));
  const int64_t stored_height =
      core ? int64_t{le(bmp, 20, 2)} : static_cast<int32_t>(le(bmp, 22, 4));
  const int bits = static_cast<int>(core ? le(bmp, 24, 2) : le(bmp, 28, 2));
  const uint32_t compression = core || header_size < 20 ? 0 : le(bmp, 30, 4);
  const bool bit_fields = (compression == 3 || compression == 6) && (bits == 16 || bits == 32);
  if (compression != 0 && !bit_fields) return Rgb{};
  uint32_t masks[3] = {0xFF0000, 0x00FF00, 0x0000FF};
  if (bits == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  }
  // The masks lie at offset 40 of the information header: inside it, or right after 40 bytes.
  if (bit_fields) {
    for (int i = 0; i < 3; ++i) masks[i] = le(bmp, 14 + 40 + 4 * i, 4);
  }
  uint32_t alpha_mask = 0;
  if (bit_fields && (compression == 6 || header_size >= 56)) alpha_mask = le(bmp, 14 + 52, 4);
  if (!one_run(alpha_mask) || (alpha_mask & (masks[0] | masks[1] | masks[2])) != 0) alpha_mask = 0;
  std::vector<uint32_t> alphas;
  const size_t table = 14 + header_size;
  const int entry_size = core ? 3 : 4;
  const int64_t height = std::llabs(stored_height);
  const int64_t stride = (bits * width + 31) / 32 * 4;

  Rgb picture;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  for (int64_t y = 0; y < height; ++y) {
    const size_t row = le(bmp, 10, 4) + (stored_height < 0 ? y : height - 1 - y) * stride;
    for (int64_t x = 0; x < width; ++x) {
      if (bits <= 8) {
        const int64_t bit = x * bits;
        const uint32_t byte = le(bmp, row + bit / 8, 1);
        const int index = static_cast<int>(byte >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
        picture.pixels.push_back(le(bmp, table + index * entry_size, 3));  // blue, green, red
      } else {
        const uint32_t pixel = le(bmp, row + x * bits / 8, bits / 8);
        picture.pixels.push_back(
            rgb(channel(pixel, masks[0]), channel(pixel, masks[1]), channel(pixel, masks[2])));
        alphas.push_back(alpha_mask == 0 ? 255 : channel(pixel, alpha_mask));
      }
    }
  }
  if (std::any_of(alphas.begin(), alphas.end(), [](uint32_t a) { return a != 0; })) {
    for (size_t i = 0; i < alphas.size(); ++i) {
      const uint32_t a = alphas[i];
      uint32_t blended = 0;
      for (int shift : {16, 8, 0}) {
        const uint32_t c = picture.pixels[i] >> shift & 0xFF;
        blended |= (c * a + 255 * (255 - a) + 127) / 255 << shift;
      }
      picture.pixels[i] = blended;
    }
  }
  return picture;
}

// A source BMP's picture: decoded above when uncompressed, and then for indexed and 24-bit ones
// also read by bmptopnm, which must agree wherever it reads the file (it refuses some of the
// suite's odd files); an RLE one by bmptopnm alone. bmptopnm is no judge of 16 and 32 bits: it
// truncates 5- and 6-bit channels and ignores the masks after a 40-byte header. Empty when neither
// reads it.
Rgb source_picture(const std::string& path) {
  const Bytes bmp = read_file(path);
  const Rgb decoded = decode_bmp(bmp);
  const int bits = static_cast<int>(le(bmp, 14, 4) == 12 ? le(bmp, 24, 2) : le(bmp, 28, 2));
  if (bits > 8 && bits != 24) return decoded;
  const Rgb read = netpbm_rgb("bmptopnm " + path);
  if (!decoded.pixels.empty() && !read.pixels.empty()) {
    EXPECT_EQ(read.width, decoded.width) << path;
    EXPECT_EQ(read.height, decoded.height) << path;
    EXPECT_EQ(mismatches(read, decoded), 0) << path << ": bmptopnm shows other colours";
  }
  return decoded.pixels.empty() ? read : decoded;
}

// Expects a reader to show a record as mapped from its source, naming the first pixel that
// differs, its source colour and what was expected.
void expect_shows(const Rgb& record, const Rgb& expected, const Rgb& source, const char* reader) {
  expect_same_picture(record, expected, reader);
  if (record.pixels.size() != expected.pixels.size()) return;
  for (size_t i = 0; i < record.pixels.size(); ++i) {
    if (record.pixels[i] == expected.pixels[i]) continue;
    char text[160];
    std::snprintf(text, sizeof text, "pixel (%zu, %zu): source #%06X shows as #%06X, not #%06X",
                  i % expected.width, i / expected.width, source.pixels[i], record.pixels[i],
                  expected.pixels[i]);
    ADD_FAILURE() << reader << ", " << text;
    return;
  }
}

struct Source {
  std::string path;
  Rgb picture;
};

// Converts every source at every depth into one family, sources in order and depths ascending
// within each, and expects each record, through every reader, to show its source's colours as
// the mapping gives them.
void expect_records_show_mapped_colours(const ScratchDir& dir, const std::vector<Source>& sources) {
  std::vector<std::string> argv = {"iconweld"};
  for (const Source& source : sources) {
    for (int depth : kDepths)
      argv.insert(argv.end(), {"--depth", std::to_string(depth), source.path});
  }
  const std::string family = dir.path("family.bin");
  argv.push_back(family);
  const RunResult run = run_program(argv);
  ASSERT_EQ(run.exit_status, kExitSuccess) << run.output;

  const size_t count = sources.size() * std::size(kDepths);
  for (const Reader& reader : readers()) {
    const std::vector<Rgb> records = reader.records(dir, family, count);
    ASSERT_EQ(records.size(), count) << reader.name;
    for (size_t k = 0; k < count; ++k) {
      const Source& source = sources[k / std::size(kDepths)];
      const int depth = kDepths[k % std::size(kDepths)];
      SCOPED_TRACE(source.path + " at " + std::to_string(depth) + " bits");
      expect_shows(records[k], mapped(source.picture, depth, expansion_of(reader)), source.picture,
                   reader.name);
    }
  }
}

// Source pictures drawn here.

std::vector<uint32_t> without_repeats(const std::vector<uint32_t>& colours) {
  std::vector<uint32_t> once;
  for (uint32_t c : colours) {
    if (std::find(once.begin(), once.end(), c) == once.end()) once.push_back(c);
  }
  return once;
}

// For each grey edge at 1, then 2, then 4 bits (4, 12 and 60 colours): two colours of the luma
// halfway between the two greys, which go to the lighter one, then two of the luma one below,
// which go to the darker one; of each luma the least red colour and the reddest.
std::vector<uint32_t> grey_edge_colours() {
  std::vector<uint32_t> colours;
  for (int depth : {1, 2, 4}) {
    const int top = (1 << depth) - 1;
    for (int level = 1; level <= top; ++level) {
      const int halfway = (255000 * level - 127500) / top;  // a whole number for 1, 3 and 15
      for (int luma : {halfway, halfway - 1}) {
        std::vector<uint32_t> found;
        for (int r = 0; r < 256; ++r) {
          for (int g = 0; g < 256; ++g) {
            const int rest = luma - 299 * r - 587 * g;
            if (rest >= 0 && rest % 114 == 0 && rest / 114 < 256) {
              found.push_back(rgb(r, g, rest / 114));
            }
          }
        }
        colours.push_back(found.front());
        colours.push_back(found.back());
      }
    }
  }
  return colours;
}

// The entries an 8-bit record's pixels take: 0 to 229 and black at 255.
std::vector<uint32_t> used_palette_entries() {
  const std::vector<uint32_t> palette = palm_system_palette();
  std::vector<uint32_t> entries(palette.begin(), palette.begin() + 230);
  entries.push_back(palette[kSystemBlack]);
  return entries;
}

// Colours as near to two system-palette entries as to any other, where the lower index wins:
// those near the middle of each pair, e.g. 0x730000 between 0x660000 (index 179) and 0x800000
// (index 226). Ties within the colour cube, black included, cannot happen (its levels are 51
// apart, an odd step): each involves one of the greys and Windows colours at 215 to 229.
std::vector<uint32_t> palette_tie_colours() {
  const std::vector<uint32_t> entries = used_palette_entries();
  std::vector<uint32_t> colours;
  for (size_t a = 0; a < entries.size(); ++a) {
    for (size_t b = a + 1; b < entries.size(); ++b) {
      const uint32_t x = entries[a];
      const uint32_t y = entries[b];
      for (int dr = -2; dr <= 2; ++dr) {
        for (int dg = -2; dg <= 2; ++dg) {
          for (int db = -2; db <= 2; ++db) {
            const int r = (red_of(x) + red_of(y)) / 2 + dr;
            const int g = (green_of(x) + green_of(y)) / 2 + dg;
            const int bl = (blue_of(x) + blue_of(y)) / 2 + db;
            if (std::min({r, g, bl}) < 0 || std::max({r, g, bl}) > 255) continue;
            const uint32_t c = rgb(r, g, bl);
            const int d = squared_distance(c, x);
            if (squared_distance(c, y) != d) continue;
            if (std::none_of(entries.begin(), entries.end(),
                             [&](uint32_t e) { return squared_distance(c, e) < d; })) {
              colours.push_back(c);
            }
          }
        }
      }
    }
  }
  return without_repeats(colours);
}

struct ColourSets {
  std::vector<uint32_t> grey_edges = grey_edge_colours();
  std::vector<uint32_t> palette_ties = palette_tie_colours();
  // The above; every palette entry used; colours whose channels lie beside the midpoints between
  // the cube's levels; every value of each channel alone (crossing every RGB565 step) and every
  // grey; colours at random. Shuffled, so that any stretch of them mixes all kinds.
  std::vector<uint32_t> everything;
};

const ColourSets& colour_sets() {
  static const ColourSets sets = [] {
    ColourSets s;
    std::vector<uint32_t> all = s.grey_edges;
    all.insert(all.end(), s.palette_ties.begin(), s.palette_ties.end());
    const std::vector<uint32_t> entries = used_palette_entries();
    all.insert(all.end(), entries.begin(), entries.end());
    const int beside_midpoints[] = {25, 26, 76, 77, 127, 128, 178, 179, 229, 230};
    for (int r : beside_midpoints) {
      for (int g : beside_midpoints) {
        for (int b : beside_midpoints) all.push_back(rgb(r, g, b));
      }
    }
    for (uint32_t v = 0; v < 256; ++v) {
      all.insert(all.end(), {rgb(v, 0, 0), rgb(0, v, 0), rgb(0, 0, v), rgb(v, v, v)});
    }
    std::mt19937 random(20240601);
    for (int i = 0; i < 600; ++i) all.push_back(random() & 0xFFFFFF);
    s.everything = without_repeats(all);
    std::shuffle(s.everything.begin(), s.everything.end(), random);
    return s;
  }();
  return sets;
}

std::vector<uint32_t> slice(const std::vector<uint32_t>& colours, size_t first, size_t count) {
  return std::vector<uint32_t>(colours.begin() + first, colours.begin() + first + count);
}

// A picture's rows, top row first, from values given pixel by pixel, row by row (repeated to
// fill it).
std::vector<Bytes> rows_of(const std::vector<uint32_t>& values, int bits, int32_t width,
                           int32_t height) {
  return pixel_rows(static_cast<int16_t>(bits), width, height, [&](int32_t x, int32_t y) {
    return values[(static_cast<size_t>(y) * width + x) % values.size()];
  });
}

std::string name_of(const BmpFixture& f, size_t i) {
  return std::to_string(i) + "-" + std::to_string(f.bit_count) + "-bit-" +
         std::to_string(f.header_size) + "-" + std::to_string(f.width) + "x" +
         std::to_string(f.height) + ".bmp";
}

// The colour tables drawing programs write.
enum class Table {
  kFirstUse,  // the colours in the order the picture first uses them (GIMP removing unused ones)
  kSorted,    // sorted by value (ImageMagick)
  kPadded,    // first use, then black entries up to 2^bits (Pillow's 256-entry tables)
};

TEST(DepthReaders, IndexedBmpsShowTheirColoursMappedAtEveryDepth) {
  SKIP_WITHOUT_READERS;
  const ColourSets& sets = colour_sets();
  const std::vector<uint32_t>& edges = sets.grey_edges;
  struct Case {
    int16_t bit_count;
    std::vector<uint32_t> colours;
    Table table;
    int32_t header_size;
    int32_t width;
    int32_t height;
  };
  const Case cases[] = {
      // Both sides of the 1-bit grey edge.
      {1, {edges[0], edges[2]}, Table::kFirstUse, 40, 13, 5},
      // The other colours of those lumas, behind a core header (3-byte entries).
      {1, {edges[3], edges[1]}, Table::kSorted, 12, 9, 4},
      // A 2-bit BMP: both sides of the first two 2-bit grey edges.
      {2, {edges[4], edges[6], edges[8], edges[10]}, Table::kFirstUse, 40, 11, 6},
      // A 4-colour picture in a 4-bit BMP with a 4-entry table (GIMP): the 2-bit greys exactly,
      // as drawn in palettes/grey-2bit.gpl, wanted as a 2-bit record.
      {4, {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF}, Table::kFirstUse, 40, 7, 5},
      // A 4-colour picture in a 4-bit BMP: both sides of the last 2-bit grey edge and of the
      // first 4-bit one.
      {4, {edges[12], edges[14], edges[16], edges[18]}, Table::kFirstUse, 40, 11, 5},
      // Sixteen colours on 4-bit grey edges, sorted, top-down with half a byte left over.
      {4, slice(edges, 20, 16), Table::kSorted, 108, 7, -6},
      // A short 4-bit table: eleven of the rest, behind the largest header.
      {4, slice(sets.everything, 0, 11), Table::kFirstUse, 124, 5, 5},
      // An 8-bit picture in 256 colours of its own.
      {8, slice(sets.everything, 11, 256), Table::kFirstUse, 40, 17, 16},
      // The palette's ties, sorted, top-down, in a short table.
      {8, slice(sets.palette_ties, 0, std::min<size_t>(sets.palette_ties.size(), 256)),
       Table::kSorted, 124, 33, -9},
      // The remaining 4-bit grey edges in GIMP's short table.
      {8, slice(edges, 36, 40), Table::kFirstUse, 108, 15, 4},
      // Five colours in a 256-entry table (Pillow), most entries unused.
      {8, slice(sets.everything, 300, 5), Table::kPadded, 40, 3, 3},
  };
  ScratchDir dir;
  std::vector<Source> sources;
  std::mt19937 random(7);
  for (const Case& c : cases) {
    // Every colour at least once, in an order of their own.
    std::vector<uint32_t> pixels;
    for (int32_t k = 0; k < c.width * std::abs(c.height); ++k) {
      pixels.push_back(c.colours[k % c.colours.size()]);
    }
    ASSERT_GE(pixels.size(), c.colours.size());
    std::shuffle(pixels.begin(), pixels.end(), random);
    BmpFixture f;
    f.header_size = c.header_size;
    f.width = c.width;
    f.height = c.height;
    f.bit_count = c.bit_count;
    for (uint32_t p : pixels) {
      if (std::find(f.palette.begin(), f.palette.end(), p) == f.palette.end())
        f.palette.push_back(p);
    }
    if (c.table == Table::kSorted) std::sort(f.palette.begin(), f.palette.end());
    if (c.table == Table::kPadded) f.palette.resize(size_t{1} << c.bit_count, 0);
    std::vector<uint32_t> indices;
    for (uint32_t p : pixels) {
      indices.push_back(static_cast<uint32_t>(std::find(f.palette.begin(), f.palette.end(), p) -
                                              f.palette.begin()));
    }
    f.rows = rows_of(indices, c.bit_count, c.width, c.height);
    const std::string path = dir.file(name_of(f, sources.size()), make_bmp(f));
    sources.push_back({path, source_picture(path)});
    ASSERT_TRUE(sources.back().picture.pixels == pixels) << path << " shows other colours";
  }
  expect_records_show_mapped_colours(dir, sources);
  SKIP_WITHOUT_DEARK;
}

TEST(DepthReaders, TrueColourBmpsShowTheirColoursMappedAtEveryDepth) {
  SKIP_WITHOUT_READERS;
  const std::vector<uint32_t>& colours = colour_sets().everything;
  std::mt19937 random(11);
  // Pixel values: 16 bits, all of them or many; 24 and 32 bits, the colours above, with junk
  // where 32-bit pixels leave bits unused or give alpha.
  std::vector<uint32_t> all_555, some_565, all_444, rgb24, xrgb, xbgr, rgb_101010;
  for (uint32_t v = 0; v < 0x8000; ++v) all_555.push_back(v | (v & 1) << 15);
  for (uint32_t k = 0; k < 0x4000; ++k) some_565.push_back(k << 2 | k >> 12);
  for (uint32_t v = 0; v < 0x1000; ++v) all_444.push_back(v | (v * 7 % 16) << 12);
  for (uint32_t c : colours) {
    const uint32_t junk = random() & 0xFF;
    rgb24.push_back(c);
    xrgb.push_back(c | junk << 24);
    xbgr.push_back(blue_of(c) << 16 | green_of(c) << 8 | red_of(c) | junk << 24);
    // 10 bits a channel, near 4 times the 8-bit value.
    const auto ten = [&](int v) { return static_cast<uint32_t>(v) << 2 | (junk & 3); };
    rgb_101010.push_back(ten(red_of(c)) << 20 | ten(green_of(c)) << 10 | ten(blue_of(c)) |
                         junk << 30);
  }
  struct Case {
    int16_t bit_count;
    int32_t header_size;
    std::vector<uint32_t> masks;  // bit fields; none: the depth's default
    int32_t width;
    int32_t height;
    const std::vector<uint32_t>& pixels;
  };
  const Case cases[] = {
      // 5-5-5 without masks: every value, the unused top bit set in half of them.
      {16, 40, {}, 256, 128, all_555},
      // 5-6-5 bit fields after a 40-byte header, every red, green and blue value; odd width.
      {16, 40, {0xF800, 0x07E0, 0x001F}, 127, 129, some_565},
      // 4-4-4 bit fields inside the largest header, with an alpha mask; top-down.
      {16, 124, {0x0F00, 0x00F0, 0x000F, 0xF000}, 64, -64, all_444},
      // 24 bits, odd width: three bytes a pixel and a padded row.
      {24, 40, {}, 61, 67, rgb24},
      // 24 bits top-down behind a 108-byte header.
      {24, 108, {}, 45, -91, rgb24},
      // 32 bits without masks: 8-8-8 and an unused byte.
      {32, 40, {}, 37, 111, xrgb},
      // 8-8-8 bit fields after a 40-byte header.
      {32, 40, {0xFF0000, 0x00FF00, 0x0000FF}, 53, 77, xrgb},
      // 8-8-8 bit fields in the other order: red in the low byte.
      {32, 40, {0x0000FF, 0x00FF00, 0xFF0000}, 29, 141, xbgr},
      // 10-10-10 bit fields and 2 bits of alpha inside the largest header; top-down.
      {32, 124, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, 71, -57, rgb_101010},
  };
  ScratchDir dir;
  std::vector<Source> sources;
  for (const Case& c : cases) {
    BmpFixture f;
    f.header_size = c.header_size;
    f.width = c.width;
    f.height = c.height;
    f.bit_count = c.bit_count;
    f.compression = c.masks.empty() ? 0 : 3;
    f.masks = c.masks;
    f.rows = rows_of(c.pixels, c.bit_count, c.width, c.height);
    const std::string path = dir.file(name_of(f, sources.size()), make_bmp(f));
    sources.push_back({path, source_picture(path)});
    ASSERT_EQ(sources.back().picture.pixels.size(), size_t(c.width) * std::abs(c.height)) << path;
  }
  expect_records_show_mapped_colours(dir, sources);
  SKIP_WITHOUT_DEARK;
}

// Every file of the BMP suite that iconweld accepts with --depth N, at every depth.
TEST(DepthReaders, SuiteFilesShowTheirColoursMappedAtEveryDepth) {
  SKIP_WITHOUT_READERS;
  if (bmpsuite_path("").empty()) {
    GTEST_SKIP() << "../shared/bmpsuite is not beside the project: no suite files to read";
  }
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(bmpsuite_path(""))) {
    if (entry.path().extension() == ".bmp") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());

  ScratchDir dir;
  std::vector<Source> sources;
  std::vector<std::string> unread;
  for (const std::string& file : files) {
    std::vector<std::string> argv = {"iconweld"};
    for (int depth : kDepths) argv.insert(argv.end(), {"--depth", std::to_string(depth), file});
    argv.push_back(dir.path("one.bin"));
    const RunResult run = run_program(argv);
    size_t converted = 0;
    for (size_t at = 0; (at = run.output.find("  Processing", at)) != std::string::npos; ++at) {
      ++converted;
    }
    if (converted == 0) continue;
    // Taken at one depth, taken at all.
    ASSERT_EQ(converted, std::size(kDepths)) << file << "\n" << run.output;
    ASSERT_EQ(run.exit_status, kExitSuccess) << file;
    Rgb picture = source_picture(file);
    if (picture.pixels.empty()) {
      unread.push_back(std::filesystem::path(file).filename().string());
    } else {
      sources.push_back({file, picture});
    }
  }
  // RLE files whose deltas or early end pass over pixels: those have no colour in the file, and
  // bmptopnm refuses them (BmpSuite.PixelsAnRleStreamPassesOverAreIndexZero checks their indices).
  EXPECT_EQ(unread, (std::vector<std::string>{"pal4rlecut.bmp", "pal4rletrns.bmp", "pal8rlecut.bmp",
                                              "pal8rletrns.bmp"}));
  // 67 files today, of every kind: a mass skip (a reader of the sources gone wrong) fails here.
  ASSERT_GE(sources.size(), 65u);
  expect_records_show_mapped_colours(dir, sources);
  SKIP_WITHOUT_DEARK;
}

}  // namespace
