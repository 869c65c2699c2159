#include "row_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <random>

#include "bmp_builder.h"
#include "colour_map.h"

namespace {

constexpr int kDepths[] = {1, 2, 4, 8, 16};

// A one-row picture behind a 40-byte header; masks given make it bit fields.
ImageHeader header_of(int16_t bit_count, int32_t width, std::vector<uint32_t> masks = {}) {
  ImageHeader header;
  header.header_size = 40;
  header.bit_count = bit_count;
  header.width = width;
  header.height = 1;
  if (!masks.empty()) {
    header.compression = kBitFields;
    for (int i = 0; i < 3; ++i) header.masks[i] = masks[i];
  }
  return header;
}

TEST(ChannelField, TakesOneRunOfBitsWithinThePixel) {
  struct Case {
    uint32_t mask;
    int pixel_bits;
    bool usable;
    int shift;
    int bits;
  };
  const Case cases[] = {
      {0x7C00, 16, true, 10, 5},       // 5-5-5 red
      {0x07E0, 16, true, 5, 6},        // 5-6-5 green
      {0x0001, 16, true, 0, 1},        // one bit at the bottom
      {0x8000, 16, true, 15, 1},       // the pixel's top bit
      {0xFFFF, 16, true, 0, 16},       // the whole pixel
      {0xFF000000, 32, true, 24, 8},   // the top byte of a 32-bit pixel
      {0xFFFFFFFF, 32, true, 0, 32},   // the whole 32-bit pixel
      {0xFFE00000, 32, true, 21, 11},  // 11-11-10 red
      {0x00FF0000, 24, true, 16, 8},   // 24-bit red
      {0, 16, false, 0, 0},            // empty
      {0x7C01, 16, false, 0, 0},       // two runs
      {0x0505, 16, false, 0, 0},       // four runs
      {0x80000001, 32, false, 0, 0},   // runs at both ends
      {0x10000, 16, false, 0, 0},      // just past a 16-bit pixel
      {0x1F800, 16, false, 0, 0},      // reaching past it
      {0xFF000000, 24, false, 0, 0},   // past a 24-bit pixel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.mask << " in " << std::dec << c.pixel_bits << " bits");
    ChannelField field;
    ASSERT_EQ(channel_field(c.mask, c.pixel_bits, &field), c.usable);
    if (!c.usable) continue;
    EXPECT_EQ(field.mask, c.mask);
    EXPECT_EQ(field.shift, c.shift);
    EXPECT_EQ(field.bits, c.bits);
  }
}

TEST(MasksAreUsable, AllThreeUsableAndApart) {
  struct Case {
    const char* what;
    ImageHeader header;
    bool usable;
  };
  ImageHeader os2 = header_of(16, 4, {0x7C00, 0x7C00, 0x7C00});
  os2.header_size = 64;  // compression 3 is Huffman coding here: no masks to read
  ImageHeader plain32 = header_of(32, 4, {0, 0, 0});
  plain32.compression = 0;  // masks stored but not in force: 8-8-8
  const Case cases[] = {
      {"5-6-5", header_of(16, 4, {0xF800, 0x07E0, 0x001F}), true},
      {"blue highest, alpha between", header_of(32, 4, {0xFF, 0xFF00, 0xFF000000}), true},
      {"1-bit channels touching", header_of(16, 4, {0x4, 0x2, 0x1}), true},
      {"red and green overlap", header_of(16, 4, {0xF800, 0x0FE0, 0x001F}), false},
      {"blue the same as red", header_of(32, 4, {0xFF0000, 0xFF00, 0xFF0000}), false},
      {"green empty", header_of(16, 4, {0xF800, 0, 0x001F}), false},
      {"blue in two runs", header_of(16, 4, {0xF800, 0x07E0, 0x0019}), false},
      {"red past 16 bits", header_of(16, 4, {0x1F0000, 0x07E0, 0x001F}), false},
      {"masks of a header that has none", os2, true},
      {"masks without compression 3", plain32, true},
      {"24 bits: always 8-8-8", header_of(24, 4), true},
      {"indexed: no masks", header_of(8, 4), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(masks_are_usable(c.header), c.usable) << c.what;
  }
}

// A source layout, and pixels in it with the colours they show.
struct Layout {
  const char* what;
  ImageHeader header;
  std::vector<uint32_t> table;  // indexed layouts: pixels are indices into it
  std::vector<uint32_t> pixels;
  std::vector<uint32_t> colours;  // true colour: what each pixel shows
};

// A stored row of the pixels, the bytes past them 0xFF.
Bytes stored_row(int bit_count, const std::vector<uint32_t>& pixels) {
  const int width = static_cast<int>(pixels.size());
  Bytes row(bmp_stride(static_cast<int16_t>(bit_count), width), 0);
  if (bit_count >= 8) {
    const int bytes = bit_count / 8;
    for (int x = 0; x < width; ++x) {
      for (int i = 0; i < bytes; ++i) row[x * bytes + i] = static_cast<uint8_t>(pixels[x] >> 8 * i);
    }
    std::fill(row.begin() + width * bytes, row.end(), 0xFF);
    return row;
  }
  for (int x = 0; x < width; ++x) {
    const int bit = x * bit_count;
    row[bit / 8] |= static_cast<uint8_t>(pixels[x] << (8 - bit_count - bit % 8));
  }
  for (int bit = width * bit_count; bit < static_cast<int>(row.size()) * 8; ++bit) {
    row[bit / 8] |= static_cast<uint8_t>(0x80 >> bit % 8);
  }
  return row;
}

// Device values packed from the most significant bit, big-endian at 16 bits, in rows of
// ((depth x width + 15) / 16) x 2 bytes.
Bytes packed(const std::vector<uint32_t>& values, int depth) {
  const int width = static_cast<int>(values.size());
  Bytes out((depth * width + 15) / 16 * 2, 0);
  for (int x = 0; x < width; ++x) {
    if (depth == 16) {
      out[2 * x] = static_cast<uint8_t>(values[x] >> 8);
      out[2 * x + 1] = static_cast<uint8_t>(values[x]);
    } else {
      const int bit = x * depth;
      out[bit / 8] |= static_cast<uint8_t>(values[x] << (8 - depth - bit % 8));
    }
  }
  return out;
}

// Converts one row, checking that nothing is written past the record row.
Bytes convert(const ImageHeader& header, const std::vector<uint32_t>& table, int depth,
              const Bytes& row) {
  RowConverter converter;
  prepare_converter(header, table, depth, &converter);
  const int64_t out_bytes = (int64_t{depth} * header.width + 15) / 16 * 2;
  Bytes out(out_bytes + 4, 0xAA);
  convert_row(&converter, row.data(), out.data(), out_bytes);
  EXPECT_EQ(Bytes(out.end() - 4, out.end()), Bytes(4, 0xAA)) << "written past the row";
  out.resize(out_bytes);
  return out;
}

std::vector<Layout> layouts() {
  std::vector<uint32_t> table256;
  std::mt19937 random(1);
  for (int i = 0; i < 256; ++i) table256.push_back(random() & 0xFFFFFF);
  return {
      {"1-bit", header_of(1, 11), {0x000000, 0xFFFFFF}, {1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1}, {}},
      {"2-bit",
       header_of(2, 7),
       {0xFF0000, 0x00FF00, 0x0000FF, 0x808080},
       {0, 1, 2, 3, 3, 2, 1},
       {}},
      {"4-bit",
       header_of(4, 7),
       {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
        0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF},
       {15, 0, 7, 8, 1, 14, 9},
       {}},
      {"8-bit", header_of(8, 7), table256, {0, 255, 128, 1, 77, 200, 3}, {}},
      {"16-bit without masks: 5-5-5, the top bit unused",
       header_of(16, 7),
       {},
       {0x7C00, 0x03E0, 0x001F, 0x8000, 0x0C63, 0x4210, 0xFFFF},
       // 3 of 31 is 24.68, 16 of 31 is 131.61
       {0xFF0000, 0x00FF00, 0x0000FF, 0x000000, 0x191919, 0x848484, 0xFFFFFF}},
      {"16-bit 5-6-5",
       header_of(16, 7, {0xF800, 0x07E0, 0x001F}),
       {},
       {0xF800, 0x07E0, 0x001F, 0x0020, 0x8410, 0x0841, 0xFFFF},
       // green 1 of 63 is 4.05, 32 of 63 is 129.52; 1 of 31 is 8.23, 2 of 63 is 8.10
       {0xFF0000, 0x00FF00, 0x0000FF, 0x000400, 0x848284, 0x080808, 0xFFFFFF}},
      {"16-bit 2-3-1, the high bits unused",
       header_of(16, 7, {0x0030, 0x000E, 0x0001}),
       {},
       {0xFFC0, 0x0030, 0x0010, 0x0002, 0x0008, 0x0001, 0xFFFF},
       // 1 of 3 is 85, 1 of 7 is 36.43, 4 of 7 is 145.71
       {0x000000, 0xFF0000, 0x550000, 0x002400, 0x009200, 0x0000FF, 0xFFFFFF}},
      {"16-bit 4-4-4 with blue highest and alpha on top",
       header_of(16, 7, {0x000F, 0x00F0, 0x0F00}),
       {},
       {0xF000, 0x000F, 0x00F0, 0x0F00, 0x0088, 0x0123, 0xFFFF},
       {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x888800, 0x332211, 0xFFFFFF}},
      {"24-bit",
       header_of(24, 7),
       {},
       {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xFFFFFF, 0x000000, 0x808080},
       {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xFFFFFF, 0x000000, 0x808080}},
      {"32-bit without masks: 8-8-8, alpha ignored",
       header_of(32, 5),
       {},
       {0xFFFF0000, 0x0000FF00, 0x800000FF, 0xFF123456, 0x7F000000},
       {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0x000000}},
      {"32-bit 10-10-10, the top two bits unused",
       header_of(32, 9, {0x3FF00000, 0x000FFC00, 0x000003FF}),
       {},
       {0xC0000000, 0x3FF00000, 0x000FFC00, 0x000003FF, 0x20000000, 0x00000C00, 0x000001FF,
        0x00000800, 0xFFFFFFFF},
       // 512 of 1023 is 127.62, 3 of 1023 is 0.75, 511 of 1023 is 127.38, 2 of 1023 is 0.50 less
       // a little
       {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x800000, 0x000100, 0x00007F, 0x000000, 0xFFFFFF}},
      {"32-bit 11-11-10",
       header_of(32, 7, {0xFFE00000, 0x001FFC00, 0x000003FF}),
       {},
       {0xFFE00000, 0x001FFC00, 0x000003FF, 0x80000000, 0x000FFC00, 0x00000200, 0x00000000},
       // 1024 of 2047 is 127.56, 1023 of 2047 is 127.44, 512 of 1023 is 127.62
       {0xFF0000, 0x00FF00, 0x0000FF, 0x800000, 0x007F00, 0x000080, 0x000000}},
      {"32-bit with red where 8-8-8 has it, green and blue swapped",
       header_of(32, 3, {0xFF0000, 0x0000FF, 0x00FF00}),
       {},
       {0x00FF0000, 0x000000FF, 0x00123456},
       {0xFF0000, 0x00FF00, 0x125634}},
      {"32-bit with blue in the top byte",
       header_of(32, 3, {0x000000FF, 0x0000FF00, 0xFF000000}),
       {},
       {0x00FF0000, 0x12345678, 0xFF0000FF},
       {0x000000, 0x785612, 0xFF00FF}},
  };
}

// Every source layout at every depth: the record row holds the device value of each pixel's
// colour, packed from the most significant bit, and zeros past the width.
TEST(ConvertRow, EverySourceLayoutAtEveryDepth) {
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(layout.what);
    ASSERT_EQ(static_cast<size_t>(layout.header.width), layout.pixels.size());
    std::vector<uint32_t> colours = layout.colours;
    if (!layout.table.empty()) {
      for (uint32_t index : layout.pixels) colours.push_back(layout.table[index]);
    }
    const Bytes row = stored_row(layout.header.bit_count, layout.pixels);
    ASSERT_TRUE(masks_are_usable(layout.header));
    for (int depth : kDepths) {
      SCOPED_TRACE(testing::Message() << "depth " << depth);
      std::vector<uint32_t> values;
      for (uint32_t colour : colours) values.push_back(device_value(colour, depth));
      EXPECT_EQ(convert(layout.header, layout.table, depth, row), packed(values, depth));
    }
  }
}

// The packing spelled out, for odd widths.
TEST(ConvertRow, PacksFromTheMostSignificantBitWithZerosPastTheWidth) {
  const uint32_t k = 0x000000;
  const uint32_t w = 0xFFFFFF;
  struct Case {
    const char* what;
    std::vector<uint32_t> colours;  // 24-bit pixels
    int depth;
    Bytes record_row;
  };
  const Case cases[] = {
      {"7 pixels at 1 bit: black is 1", {k, w, k, k, w, w, k}, 1, {0xB2, 0x00}},
      // 0x555555 and 0xAAAAAA are levels 1 and 2 of 3
      {"5 pixels at 2 bits", {k, w, 0x555555, 0xAAAAAA, k}, 2, {0xC9, 0xC0}},
      // 0x888888 is level 8 of 15
      {"3 pixels at 4 bits", {k, w, 0x888888}, 4, {0xF0, 0x70}},
      {"3 pixels at 8 bits: red, green, blue",
       {0xFF0000, 0x00FF00, 0x0000FF},
       8,
       {125, 210, 95, 0}},
      {"1 pixel at 16 bits, big-endian", {0x808080}, 16, {0x84, 0x10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ImageHeader header = header_of(24, static_cast<int32_t>(c.colours.size()));
    EXPECT_EQ(convert(header, {}, c.depth, stored_row(24, c.colours)), c.record_row);
  }
}

// A 5-6-5 picture written at 16 bits keeps every pixel value.
TEST(ConvertRow, Rgb565SourceKeepsEveryValueAt16Bits) {
  const ImageHeader header = header_of(16, 65536, {0xF800, 0x07E0, 0x001F});
  std::vector<uint32_t> pixels;
  for (uint32_t v = 0; v < 65536; ++v) pixels.push_back(v);
  EXPECT_TRUE(convert(header, {}, 16, stored_row(16, pixels)) == packed(pixels, 16));
}

// Many colours, in runs and repeated, through the 8-bit mapping of a true-colour picture: every
// pixel gets its own colour's index however the colours before it went.
TEST(ConvertRow, TrueColourAtEightBitsMapsEveryPixelOnItsOwn) {
  std::mt19937 random(99);
  std::vector<uint32_t> pixels;
  while (pixels.size() < 30'000) {
    const uint32_t colour = random() & 0xFFFFFF;
    const int run = random() % 4 == 0 ? 1 + random() % 5 : 1;
    for (int i = 0; i < run; ++i) pixels.push_back(colour);
    if (random() % 8 == 0) pixels.push_back(pixels[random() % pixels.size()]);  // seen before
  }
  std::vector<uint32_t> indices;
  for (uint32_t colour : pixels) {
    indices.push_back(static_cast<uint32_t>(system_palette_index(colour)));
  }
  for (int16_t bit_count : {24, 32}) {
    SCOPED_TRACE(bit_count);
    const ImageHeader header = header_of(bit_count, static_cast<int32_t>(pixels.size()));
    RowConverter converter;
    prepare_converter(header, {}, 8, &converter);
    const Bytes row = stored_row(bit_count, pixels);
    // Twice through one converter: the second time every colour has been seen.
    for (int pass = 0; pass < 2; ++pass) {
      Bytes out((pixels.size() + 1) / 2 * 2);
      convert_row(&converter, row.data(), out.data(), static_cast<int64_t>(out.size()));
      EXPECT_TRUE(out == packed(indices, 8)) << "pass " << pass;
    }
  }
}

// Rows of a large 24- or 32-bit picture (mapped to 8 bits through the palette map), of widths
// about the stretches the converter works in, in the kinds of colours its paths are chosen by:
// scattered, in runs (rows that are mostly runs are mapped pixel by pixel), and near the greys,
// Windows colours and black, where the palette's extras are searched, some repeated (a colour
// repeated is searched once). Every pixel gets its
// colour's value, at every depth.
TEST(ConvertRow, LargePictureRowsGiveEveryPixelItsColoursValue) {
  std::mt19937 random(2026);
  auto near = [&](uint32_t colour) {
    const auto jitter = [&](int c) {
      return static_cast<uint32_t>(std::clamp(c - 6 + static_cast<int>(random() % 13), 0, 255));
    };
    return rgb(jitter(red_of(colour)), jitter(green_of(colour)), jitter(blue_of(colour)));
  };
  const uint32_t extras[] = {0x000000, 0x111111, 0x444444, 0x888888, 0xC0C0C0,
                             0xEEEEEE, 0x800000, 0x800080, 0x008000, 0x008080};
  struct Kind {
    const char* what;
    std::function<uint32_t(int x)> colour;
  };
  uint32_t last = 0;
  const Kind kinds[] = {
      {"scattered", [&](int) { return static_cast<uint32_t>(random() & 0xFFFFFF); }},
      {"runs of 40",
       [&](int x) {
         if (x % 40 == 0) last = near(extras[random() % std::size(extras)]);
         return last;
       }},
      {"near the extras, a quarter repeating the one before",
       [&](int x) {
         if (x == 0 || random() % 4 != 0) last = near(extras[random() % std::size(extras)]);
         return last;
       }},
  };
  for (const Kind& kind : kinds) {
    for (int width : {1, 2, 33, 1023, 1025, 2100}) {
      std::vector<uint32_t> colours;
      for (int x = 0; x < width; ++x) colours.push_back(kind.colour(x));
      for (int16_t bit_count : {24, 32}) {
        SCOPED_TRACE(testing::Message()
                     << kind.what << ", " << width << " pixels of " << bit_count << " bits");
        std::vector<uint32_t> pixels = colours;
        // A 32-bit pixel's top byte is not read without an alpha mask.
        if (bit_count == 32) {
          for (uint32_t& pixel : pixels) pixel |= (random() & 0xFF) << 24;
        }
        ImageHeader header = header_of(bit_count, width);
        header.height = 65536 / width + 1;
        const Bytes row = stored_row(bit_count, pixels);
        for (int depth : kDepths) {
          SCOPED_TRACE(testing::Message() << "depth " << depth);
          std::vector<uint32_t> values;
          for (uint32_t colour : colours) values.push_back(device_value(colour, depth));
          EXPECT_TRUE(convert(header, {}, depth, row) == packed(values, depth));
        }
      }
    }
  }
}

TEST(HighestIndex, LooksOnlyWithinTheWidth) {
  struct Case {
    int bit_count;
    std::vector<uint32_t> pixels;
    int highest;
  };
  const Case cases[] = {
      {1, {0, 0, 0}, 0},                     // the five bits past the width are 1
      {1, {0, 1, 0}, 1}, {2, {2, 1, 0}, 2},  // 2 bits past the width, both 1
      {4, {1, 2, 3}, 3},                     // the nibble past the width is 15
      {8, {5, 9, 7}, 9},                     // the byte past the width is 255
      {8, {255}, 255},   {4, {}, 0},
  };
  for (const Case& c : cases) {
    const Bytes row = stored_row(c.bit_count, c.pixels);
    EXPECT_EQ(highest_index(row.data(), c.bit_count, static_cast<int64_t>(c.pixels.size())),
              c.highest)
        << c.bit_count << " bits, " << c.pixels.size() << " pixels";
  }
}

}  // namespace
