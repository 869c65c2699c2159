// Writes fuzz seeds: small BMPs of every depth and header layout, bottom-up and top-down, alone
// and in pairs, without settings and with them (true colour, bit fields, short colour tables,
// every compression method, transparent colours, colour tables, densities, alpha masks); small
// PNGs of every colour type; and, given the PNG suite's folder, each of its files copied and
// converted with settings and alpha marks.
//   make_seeds <folder> [<PNG suite folder>]
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "bmp_builder.h"
#include "png_builder.h"

namespace {

const char kSeparator[] = "\nNEXT\n";

// The settings bytes of iconweld_fuzz.cc: --depth copy, 1, 2, 4, 8, 16 in bits 0-2, --compress
// in bits 3-5, --transparent (its colour in the three bytes after) and --colour-table; combined
// with |.
constexpr uint8_t kCopy = 0, kTo1 = 1, kTo2 = 2, kTo4 = 3, kTo8 = 4, kTo16 = 5;
constexpr uint8_t kScanline = 1 << 3, kRle = 2 << 3, kPackBits = 3 << 3, kBest = 4 << 3;
constexpr uint8_t kTransparent = 0x40, kColourTable = 0x80;
constexpr uint8_t kSettingsMark = 'S';
// The density bytes: 72, 108, 144, 216, 288 dpi.
constexpr uint8_t kDpi72 = 0, kDpi108 = 1, kDpi144 = 2, kDpi216 = 3, kDpi288 = 4;
constexpr uint8_t kDensityMark = 'D';
// The alpha byte, after the settings: --transparent alpha, and a --matte colour in the three bytes
// after it.
constexpr uint8_t kAlphaMark = 'A';
constexpr uint8_t kTransparentAlpha = 1, kMatte = 2;

Bytes seed(int32_t header_size, int16_t depth, int32_t width, int32_t height, uint32_t entry1) {
  BmpFixture fixture;
  fixture.header_size = header_size;
  fixture.width = width;
  fixture.height = height;
  fixture.bit_count = depth;
  fixture.palette = grey_ramp(depth > 4 ? 4 : depth);
  if (fixture.palette.size() > 1) fixture.palette[1] = entry1;
  fixture.rows = patterned_rows(depth, width, height);
  return make_bmp(fixture);
}

// An input with settings: the mark, the settings byte, the BMP.
Bytes with_settings(uint8_t settings, const Bytes& bmp) {
  Bytes out = {kSettingsMark, settings};
  out.insert(out.end(), bmp.begin(), bmp.end());
  return out;
}

// An input with a transparent colour (0xRRGGBB) and other settings.
Bytes with_colour(uint8_t settings, uint32_t colour, const Bytes& bmp) {
  Bytes out = {kSettingsMark, static_cast<uint8_t>(settings | kTransparent),
               static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8),
               static_cast<uint8_t>(colour)};
  out.insert(out.end(), bmp.begin(), bmp.end());
  return out;
}

// An input at a density: the mark and the density byte before the input's settings, if any.
Bytes with_density(uint8_t density, const Bytes& input) {
  Bytes out = {kDensityMark, density};
  out.insert(out.end(), input.begin(), input.end());
  return out;
}

// An input with settings and an alpha byte; matte (0xRRGGBB) is given when the byte has kMatte.
Bytes with_alpha(uint8_t settings, uint8_t alpha, uint32_t matte, const Bytes& picture) {
  Bytes out = {kSettingsMark, settings, kAlphaMark, alpha};
  if (alpha & kMatte) {
    out.insert(out.end(), {static_cast<uint8_t>(matte >> 16), static_cast<uint8_t>(matte >> 8),
                           static_cast<uint8_t>(matte)});
  }
  out.insert(out.end(), picture.begin(), picture.end());
  return out;
}

Bytes joined(const Bytes& first, const Bytes& second) {
  Bytes out = first;
  out.insert(out.end(), kSeparator, kSeparator + sizeof kSeparator - 1);
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

// A 7-pixel-wide true-colour picture with patterned rows; masks only with compression 3.
Bytes true_colour(int32_t header_size, int16_t depth, int32_t height, std::vector<uint32_t> masks) {
  BmpFixture fixture;
  fixture.header_size = header_size;
  fixture.width = 7;
  fixture.height = height;
  fixture.bit_count = depth;
  fixture.compression = masks.empty() ? 0 : 3;
  fixture.masks = std::move(masks);
  fixture.rows = patterned_rows(depth, 7, height);
  return make_bmp(fixture);
}

// A one-row true-colour picture whose pixel x holds, in each channel, x plus a third of the width
// per channel, wrapped to the channel's range: every value of every channel, when the width is the
// widest channel's range. Bit fields when bit_fields, else the depth's default masks.
Bytes channel_ramp(int16_t depth, int32_t width, const std::vector<uint32_t>& masks,
                   bool bit_fields) {
  BmpFixture fixture;
  fixture.width = width;
  fixture.height = 1;
  fixture.bit_count = depth;
  if (bit_fields) {
    fixture.compression = 3;
    fixture.masks = masks;
  }
  Bytes row;
  for (int32_t x = 0; x < width; ++x) {
    uint32_t pixel = 0;
    for (int c = 0; c < 3; ++c) {
      const int shift = std::countr_zero(masks[c]);
      const uint32_t range = (masks[c] >> shift) + 1;
      pixel |= (x + c * width / 3) % range << shift;
    }
    for (int i = 0; i < depth / 8; ++i) row.push_back(static_cast<uint8_t>(pixel >> (8 * i)));
  }
  fixture.rows = {row};
  return make_bmp(fixture);
}

// An 8-bit picture, 40 x 12, in a grey ramp, whose rows suit each compression method in turn:
// flat rows (RLE, PackBits), rows equal to the one above but for a byte or two (scanline), rows
// of runs of 2 to 5 (PackBits more than RLE), and noise (none).
Bytes compressible(int32_t height) {
  BmpFixture fixture;
  fixture.width = 40;
  fixture.height = height;
  fixture.bit_count = 8;
  fixture.palette = grey_ramp(8);
  uint32_t noise = 12345;
  for (int32_t y = 0; y < std::abs(height); ++y) {
    Bytes row(40);
    for (int32_t x = 0; x < 40; ++x) {
      noise = noise * 1103515245 + 12345;
      switch (y % 4) {
        case 0:
          row[x] = static_cast<uint8_t>(y * 16);
          break;
        case 1:
          row[x] = static_cast<uint8_t>(y * 16 + (x == y ? 1 : 0));
          break;
        case 2:
          row[x] = static_cast<uint8_t>(x / (2 + y % 3 + x % 2) * 40);
          break;
        default:
          row[x] = static_cast<uint8_t>(noise >> 16);
          break;
      }
    }
    fixture.rows.push_back(row);
  }
  return make_bmp(fixture);
}

// An RLE4 picture, 512 x 300 in a grey ramp, of two greys taking turns along each row and changing
// from row to row: a few bytes a row, but 307,200 bytes of rows at 16 bits that no method
// compresses to within the 16-bit size word, and a record too long to chain.
Bytes wide_rle4() {
  BmpFixture fixture;
  fixture.width = 512;
  fixture.height = 300;
  fixture.bit_count = 4;
  fixture.compression = 2;
  fixture.palette = grey_ramp(4);
  for (int y = 0; y < 300; ++y) {
    const uint8_t pair = static_cast<uint8_t>((y % 16) << 4 | (y + 5) % 16);
    fixture.stream.insert(fixture.stream.end(), {255, pair, 255, pair, 2, pair, 0, 0});
  }
  fixture.stream.insert(fixture.stream.end(), {0, 1});
  return make_bmp(fixture);
}

// A 1-bit picture in black and white: alternating pixels in the first alternating_bytes bytes of
// each row, then the rest of the row in one colour, taking turns from row to row.
Bytes alternating(int32_t width, int32_t height, int32_t alternating_bytes) {
  BmpFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.bit_count = 1;
  fixture.palette = {0x000000, 0xFFFFFF};
  for (int32_t y = 0; y < height; ++y) {
    Bytes row(bmp_stride(1, width), y % 2 ? 0xFF : 0x00);
    for (int32_t i = 0; i < alternating_bytes; ++i) row[i] = 0xAA;
    fixture.rows.push_back(row);
  }
  return make_bmp(fixture);
}

// A 24-bit picture, 9 x 4, on a pure green ground (00FF00) with a few colours drawn on it; with
// a second green (01FF00) when near, which has the same RGB565 value and system-palette index.
Bytes on_green(bool near) {
  BmpFixture fixture;
  fixture.width = 9;
  fixture.height = 4;
  fixture.bit_count = 24;
  const uint32_t colours[] = {0xFF0000, 0x0000FF, 0x808080, 0x000000, 0xFFFFFF};
  for (int y = 0; y < 4; ++y) {
    Bytes row;
    for (int x = 0; x < 9; ++x) {
      uint32_t colour = (x + y) % 3 == 0 ? colours[(x + y) % 5] : 0x00FF00;
      if (near && x == 8 && y == 3) colour = 0x01FF00;
      row.insert(row.end(), {static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                             static_cast<uint8_t>(colour >> 16)});
    }
    fixture.rows.push_back(row);
  }
  return make_bmp(fixture);
}

// An indexed picture whose colour table holds fewer entries than its depth allows: the pixels
// count 0, 1, .. up to the highest index given, across and down.
Bytes short_table(int32_t header_size, int16_t depth, int entries, int highest) {
  BmpFixture fixture;
  fixture.header_size = header_size;
  fixture.width = 9;
  fixture.height = 4;
  fixture.bit_count = depth;
  for (int i = 0; i < entries; ++i) fixture.palette.push_back(0x102030u * (i + 1) & 0xFFFFFF);
  for (int y = 0; y < 4; ++y) {
    Bytes row(bmp_stride(depth, 9), 0);
    for (int x = 0; x < 9; ++x) {
      const int bit = x * depth;
      row[bit / 8] |= ((x + y) % (highest + 1)) << (8 - depth - bit % 8);
    }
    fixture.rows.push_back(row);
  }
  return make_bmp(fixture);
}

}  // namespace

// A PNG of width x height pixels whose samples (channels a pixel, bits each) are value(x, y, c).
Bytes png_of(int colour_type, int bits, uint32_t width, uint32_t height, bool interlaced,
             const std::function<uint32_t(uint32_t x, uint32_t y, int c)>& value,
             std::vector<uint32_t> palette = {}, std::vector<uint8_t> trns_alpha = {},
             std::vector<uint16_t> key = {}) {
  const int channels[] = {1, 0, 3, 1, 2, 0, 4};
  const int n = channels[colour_type];
  PngFixture f;
  f.width = width;
  f.height = height;
  f.colour_type = colour_type;
  f.bit_depth = bits;
  f.interlaced = interlaced;
  f.palette = std::move(palette);
  f.trns_alpha = std::move(trns_alpha);
  f.has_trns_key = !key.empty();
  std::copy(key.begin(), key.end(), f.trns_key);
  for (uint32_t y = 0; y < height; ++y) {
    Bytes row((int64_t{width} * n * bits + 7) / 8, 0);
    for (uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < n; ++c) {
        const uint32_t v = value(x, y, c);
        const int64_t bit = (int64_t{x} * n + c) * bits;
        if (bits == 16) {
          row[bit / 8] = static_cast<uint8_t>(v >> 8);
          row[bit / 8 + 1] = static_cast<uint8_t>(v);
        } else {
          row[bit / 8] |= static_cast<uint8_t>(v << (8 - bits - bit % 8));
        }
      }
    }
    f.rows.push_back(row);
  }
  return make_png(f);
}

// A true-colour BMP with an alpha mask: 32 bits, compression 6 after a 40-byte header or 3 inside
// a larger one; pixels 0xAARRGGBB under the masks 0xFF000000 (or alpha_mask) and 8-8-8.
Bytes alpha_bmp(int32_t header_size, uint32_t alpha_mask, const std::vector<uint32_t>& argb,
                int32_t width) {
  BmpFixture f;
  f.header_size = header_size;
  f.width = width;
  f.height = static_cast<int32_t>(argb.size()) / width;
  f.bit_count = 32;
  f.compression = header_size == 40 ? 6 : 3;
  f.masks = {0xFF0000, 0x00FF00, 0x0000FF, alpha_mask};
  f.rows = pixel_rows(32, width, f.height,
                      [&](int32_t x, int32_t y) { return argb[size_t(y) * width + x]; });
  return make_bmp(f);
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  const std::string dir = argv[1];
  int n = 0;
  const int32_t header_sizes[] = {12, 16, 40, 52, 64, 108, 124};
  const int16_t depths[] = {1, 2, 4, 8};
  Bytes previous;
  for (int32_t header_size : header_sizes) {
    for (int16_t depth : depths) {
      for (int32_t height : {5, -3}) {
        if (header_size == 12 && height < 0) continue;  // core heights are unsigned
        const Bytes bmp = seed(header_size, depth, 13 + depth, height, depth == 2 ? 0 : 0x808080);
        write_file(dir + "/seed-" + std::to_string(n++), bmp);
        if (!previous.empty()) {
          Bytes pair = previous;
          pair.insert(pair.end(), kSeparator, kSeparator + sizeof kSeparator - 1);
          pair.insert(pair.end(), bmp.begin(), bmp.end());
          write_file(dir + "/seed-" + std::to_string(n++), pair);
        }
        previous = bmp;
      }
    }
  }
  // RLE8 and RLE4 pictures, with runs of equal pixels as well as mixed stretches.
  for (int16_t depth : {4, 8}) {
    BmpFixture fixture;
    fixture.width = 11;
    fixture.height = 4;
    fixture.bit_count = depth;
    fixture.compression = depth == 8 ? 1 : 2;
    fixture.palette = grey_ramp(4);
    std::vector<Bytes> rows = patterned_rows(depth, 11, 4);
    rows[1].assign(rows[1].size(), 0x33);
    fixture.stream = rle_encode(depth, 11, rows);
    write_file(dir + "/seed-" + std::to_string(n++), make_bmp(fixture));
    // Converted, with a colour for every index.
    fixture.palette = grey_ramp(depth);
    const Bytes rle = make_bmp(fixture);
    write_file(dir + "/seed-" + std::to_string(n++), with_settings(kTo16, rle));
    write_file(dir + "/seed-" + std::to_string(n++), with_settings(kTo2, rle));
  }

  // Indexed pictures with a grey ramp for a table converted, alone and in pairs whose second
  // input gives another depth, or none and keeps the first's.
  const uint8_t to_depths[] = {kTo1, kTo2, kTo4, kTo8, kTo16};
  int k = 0;
  for (int32_t header_size : {12, 40, 124}) {
    for (int16_t depth : depths) {
      BmpFixture fixture = grey_picture(depth, 11, 3);
      fixture.header_size = header_size;
      const Bytes first = with_settings(to_depths[k++ % 5], make_bmp(fixture));
      fixture = grey_picture(depth, 6, header_size == 12 ? 2 : -2);
      fixture.header_size = header_size;
      const Bytes second = make_bmp(fixture);
      write_file(dir + "/seed-" + std::to_string(n++), first);
      write_file(dir + "/seed-" + std::to_string(n++), joined(first, second));
      write_file(dir + "/seed-" + std::to_string(n++),
                 joined(first, with_settings(k % 2 ? kCopy : kTo8, second)));
    }
  }

  // True colour: 5-5-5; bit fields after a 40-byte header and inside 52- and 124-byte ones
  // (5-6-5, 4-4-4, 10-10-10, and masks in odd places); 8-8-8 at 24 and 32 bits.
  const Bytes true_colours[] = {
      true_colour(40, 16, 5, {}),
      true_colour(40, 16, 4, {0xF800, 0x07E0, 0x001F}),
      true_colour(124, 16, -3, {0x0F00, 0x00F0, 0x000F}),
      true_colour(40, 24, 5, {}),
      true_colour(108, 24, -4, {}),
      true_colour(40, 32, 3, {}),
      true_colour(52, 32, -2, {0x3FF00000, 0x000FFC00, 0x000003FF}),
      true_colour(124, 32, 4, {0x000007FE, 0x003FF800, 0xFFC00000}),
      true_colour(40, 32, 2, {0x00FF0000, 0x0000F0F0, 0x000000FF}),  // not one run: refused
  };
  for (const Bytes& bmp : true_colours) {
    write_file(dir + "/seed-" + std::to_string(n++), bmp);  // refused: true colour copied
    for (uint8_t settings : to_depths) {
      write_file(dir + "/seed-" + std::to_string(n++), with_settings(settings, bmp));
    }
    write_file(dir + "/seed-" + std::to_string(n++),
               joined(with_settings(kTo16, bmp), with_settings(kCopy, seed(40, 4, 5, 2, 1))));
  }

  // Short colour tables: colours used 6 of 16, pixels within it and one past it; 3 entries
  // bounded by the pixels' offset only (colours used 0); a core header's 3-byte entries.
  Bytes bounded = short_table(40, 8, 3, 2);
  bounded[46] = 0;  // colours used
  const Bytes short_tables[] = {short_table(40, 4, 6, 5), short_table(40, 4, 6, 6), bounded,
                                short_table(12, 8, 5, 4), short_table(108, 2, 3, 2)};
  for (const Bytes& bmp : short_tables) {
    write_file(dir + "/seed-" + std::to_string(n++), bmp);
    write_file(dir + "/seed-" + std::to_string(n++), with_settings(to_depths[k++ % 5], bmp));
  }

  // Every channel value: 8-8-8 at 24 bits to each depth; 10-10-10 and 5-6-5 bit fields to 16
  // and 8 bits and to 16 and 1.
  const Bytes ramp24 = channel_ramp(24, 256, {0xFF0000, 0x00FF00, 0x0000FF}, false);
  const Bytes ramp32 = channel_ramp(32, 1024, {0x3FF00000, 0x000FFC00, 0x000003FF}, true);
  const Bytes ramp16 = channel_ramp(16, 64, {0xF800, 0x07E0, 0x001F}, true);
  const Bytes ramps[] = {joined(with_settings(kTo16, ramp24), with_settings(kTo8, ramp24)),
                         joined(with_settings(kTo4, ramp24), with_settings(kTo2, ramp24)),
                         with_settings(kTo1, ramp24),
                         joined(with_settings(kTo16, ramp32), with_settings(kTo8, ramp32)),
                         joined(with_settings(kTo16, ramp16), with_settings(kTo1, ramp16))};
  for (const Bytes& ramp : ramps) write_file(dir + "/seed-" + std::to_string(n++), ramp);

  // Colours whose luma (299 R + 587 G + 114 B) lies halfway between two greys at 4 bits, and so
  // at 2 and 1 too where it does there: the odd multiples of 8,500.
  BmpFixture halfway;
  halfway.width = 15;
  halfway.height = 1;
  halfway.bit_count = 24;
  halfway.rows = {Bytes()};
  for (int32_t luma = 8500; luma < 255000; luma += 17000) {
    bool found = false;
    for (int32_t r = 0; r < 256 && !found; ++r) {
      for (int32_t g = 0; g < 256 && !found; ++g) {
        const int32_t rest = luma - 299 * r - 587 * g;
        if (rest >= 0 && rest % 114 == 0 && rest / 114 < 256) {
          halfway.rows[0].insert(halfway.rows[0].end(),
                                 {uint8_t(rest / 114), uint8_t(g), uint8_t(r)});
          found = true;
        }
      }
    }
  }
  const Bytes halves = make_bmp(halfway);
  write_file(dir + "/seed-" + std::to_string(n++),
             joined(with_settings(kTo4, halves), with_settings(kTo2, halves)));
  write_file(dir + "/seed-" + std::to_string(n++), with_settings(kTo1, halves));

  // 16-bit masks that cannot be used: past the pixel's 16 bits, overlapping, empty.
  const Bytes unusable[] = {true_colour(40, 16, 2, {0x0001F000, 0x07E0, 0x001F}),
                            true_colour(40, 16, 2, {0xF800, 0x0FE0, 0x001F}),
                            true_colour(40, 16, 2, {0xF800, 0, 0x001F})};
  for (const Bytes& bmp : unusable) {
    write_file(dir + "/seed-" + std::to_string(n++), with_settings(kTo16, bmp));
  }

  // Every compression method on copied pictures of every depth (inverted below 8 bits), on RLE
  // pictures, and converted to 16 bits (units of two bytes), 4 and 1; then best alone and for a
  // second input that keeps it.
  const uint8_t methods[] = {kScanline, kRle, kPackBits, kBest};
  const Bytes rle8 = [] {
    BmpFixture fixture = grey_picture(8, 11, 4);
    fixture.compression = 1;
    fixture.rows[1].assign(fixture.rows[1].size(), 0x33);
    fixture.stream = rle_encode(8, 11, fixture.rows);
    return make_bmp(fixture);
  }();
  for (uint8_t method : methods) {
    for (int16_t depth : depths) {
      const Bytes bmp = seed(40, depth, 21 + depth, depth == 4 ? -6 : 6, 0x808080);
      write_file(dir + "/seed-" + std::to_string(n++), with_settings(method, bmp));
    }
    write_file(dir + "/seed-" + std::to_string(n++), with_settings(method, rle8));
    write_file(dir + "/seed-" + std::to_string(n++),
               joined(with_settings(method | kTo16, compressible(8)),
                      with_settings(method | kTo4, compressible(-5))));
    write_file(dir + "/seed-" + std::to_string(n++),
               with_settings(method | kTo1, compressible(12)));
  }
  write_file(dir + "/seed-" + std::to_string(n++), with_settings(kBest, compressible(12)));
  // Flat rows longer than a PackBits run, each unlike the one above: RLE is the shortest.
  BmpFixture flat = grey_picture(8, 300, 3);
  for (size_t y = 0; y < flat.rows.size(); ++y) flat.rows[y].assign(flat.rows[y].size(), 40 * y);
  write_file(dir + "/seed-" + std::to_string(n++), with_settings(kBest, make_bmp(flat)));
  write_file(dir + "/seed-" + std::to_string(n++),
             joined(with_settings(kBest | kTo8, compressible(12)), compressible(-7)));
  // Compressed past the size word: refused with each method; best leaves it uncompressed, too
  // long to chain before another input, and written when last.
  const Bytes wide = wide_rle4();
  for (uint8_t method : methods) {
    write_file(dir + "/seed-" + std::to_string(n++), with_settings(method | kTo16, wide));
  }
  write_file(
      dir + "/seed-" + std::to_string(n++),
      joined(with_settings(kBest | kTo16, wide), with_settings(kCopy, seed(40, 1, 9, 3, 1))));
  // PackBits rows of 71 bytes: 923 of them fill the size word exactly, 924 are one row too many.
  write_file(dir + "/seed-" + std::to_string(n++),
             with_settings(kPackBits | kTo8, alternating(70, 923, 12)));
  write_file(dir + "/seed-" + std::to_string(n++),
             with_settings(kPackBits | kTo8, alternating(70, 924, 12)));
  // RLE and PackBits would halve the record but pass the size word: best leaves it uncompressed.
  write_file(dir + "/seed-" + std::to_string(n++),
             with_settings(kBest | kTo16, alternating(256, 300, 16)));

  // Transparent colours: copied indices, the colour in the table (an inverted 2-bit ramp, a 1-bit
  // table of white then black, 8 bits) or not; converted, the ground of a drawing, alone in its
  // value or sharing it with another colour (at 16 and 8 bits) or with many (at 1 bit).
  const Bytes ramp2 = make_bmp(grey_picture(2, 10, 3));
  BmpFixture white_black = grey_picture(1, 17, 2);
  white_black.palette = {0xFFFFFF, 0x000000};
  const Bytes ramp8 = make_bmp(grey_picture(8, 6, -3));
  const Bytes green = on_green(false), near_green = on_green(true);
  const Bytes transparent[] = {
      with_colour(kCopy, 0x555555, ramp2),
      with_colour(kRle, 0xAAAAAA, ramp2),
      with_colour(kCopy, 0x000000, make_bmp(white_black)),
      with_colour(kPackBits, 0x070707, ramp8),
      with_colour(kCopy, 0x123456, ramp8),  // not in the table
      with_colour(kTo8, 0x00FF00, green),
      with_colour(kTo16 | kBest, 0x00FF00, green),
      with_colour(kTo4, 0x00FF00, green),
      with_colour(kTo1, 0x00FF00, green),  // hides the light colours
      with_colour(kTo16, 0x00FF00, near_green),
      with_colour(kTo16, 0x808080, green),
      with_colour(kTo8 | kScanline, 0x00FF00, near_green),
      joined(with_colour(kTo16 | kRle, 0xFF0000, green), with_settings(kTo8, near_green)),
      joined(with_colour(kTo8, 0x000000, green), with_colour(kTo2, 0x0000FF, ramp8)),
  };
  for (const Bytes& input : transparent) write_file(dir + "/seed-" + std::to_string(n++), input);

  // Colour tables: copied at every depth and header layout, short (colours used, bounded by the
  // pixels' offset), with compression and a transparent colour; then a second input that keeps
  // them or converts.
  const uint8_t all_methods[] = {kCopy, kScanline, kRle, kPackBits, kBest};
  for (int32_t header_size : {12, 40, 124}) {
    for (int16_t depth : depths) {
      const Bytes bmp = seed(header_size, depth, 9 + depth, 4, 0xFFFFFF);
      write_file(dir + "/seed-" + std::to_string(n++),
                 with_settings(kColourTable | all_methods[k++ % 5], bmp));
    }
  }
  const Bytes tables[] = {
      with_settings(kColourTable, short_tables[0]),
      with_settings(kColourTable | kBest, bounded),
      with_colour(kColourTable, 0x306090, short_table(40, 4, 6, 5)),
      with_colour(kColourTable | kScanline, 0x555555, ramp2),
      joined(with_settings(kColourTable, ramp2), ramp8),
      joined(with_colour(kColourTable | kPackBits, 0x000000, ramp8),
             with_settings(kTo8 | kRle, ramp2)),
  };
  for (const Bytes& input : tables) write_file(dir + "/seed-" + std::to_string(n++), input);

  // Densities: a 72 dpi record and a high-density one joined by the joining header, with each of
  // them or neither given settings; high density alone, copied and converted, compressed, with a
  // colour table, transparent (16 bits: the RGB565 value in the header); the 32-bit size word and
  // offset where the 16-bit ones refuse; a refused input on either side of the joining header;
  // --density 72 alone; and 72 dpi after high density, a bad setting.
  const Bytes icon4 = seed(40, 4, 13, 5, 0x808080);
  const Bytes densities[] = {
      joined(with_density(kDpi72, icon4), with_density(kDpi144, icon4)),
      joined(icon4, with_density(kDpi144, with_settings(kTo8 | kBest, icon4))),
      joined(with_settings(kTo1, green), with_density(kDpi216, with_settings(kTo16, green))),
      joined(with_density(kDpi108, with_settings(kRle, rle8)),
             with_settings(kColourTable | kPackBits, ramp8)),  // keeps 108 dpi
      with_density(kDpi144, icon4),
      with_density(kDpi288, with_settings(kColourTable | kScanline, icon4)),
      with_density(kDpi144, with_settings(kColourTable | kRle, short_tables[0])),
      with_density(kDpi144, with_colour(kTo16 | kPackBits, 0x00FF00, green)),
      with_density(kDpi216, with_colour(kTo8 | kBest, 0x00FF00, green)),
      with_density(kDpi144, with_colour(kCopy, 0x555555, ramp2)),        // inverted index
      with_density(kDpi108, with_settings(kTo16 | kRle, wide)),          // RLE past 16 bits
      joined(with_density(kDpi144, with_settings(kTo16, wide)), icon4),  // past 16-bit offsets
      with_density(kDpi216,
                   with_settings(kBest | kTo16, alternating(256, 300, 16))),  // RLE the shortest
      with_density(kDpi144,
                   with_settings(kPackBits | kTo8, alternating(70, 924, 12))),  // past 16 bits
      joined(with_colour(kCopy, 0x123456, ramp8),
             with_density(kDpi144, with_settings(kCopy, icon4))),
      joined(icon4, with_density(kDpi144, with_colour(kTo1, 0x00FF00, green))),
      with_density(kDpi72, icon4),
      joined(with_density(kDpi144, icon4), with_density(kDpi72, icon4)),
      joined(with_density(kDpi288, with_settings(kTo4, green)),
             with_density(kDpi72, with_settings(kTo4, green))),
  };
  for (const Bytes& input : densities) write_file(dir + "/seed-" + std::to_string(n++), input);

  // Rows of 8,200 pixels in which no pixel repeats the one before, at 8 and 16 bits: longer than
  // the encoders' byte counters take in one pass (255 rounds of 32 units), and PackBits rows of
  // literals only. Found by fuzzing in pictures far slower to check.
  const Bytes wide_alternating = alternating(8200, 2, 1025);
  write_file(dir + "/seed-" + std::to_string(n++),
             with_settings(kScanline | kTo8, wide_alternating));
  write_file(dir + "/seed-" + std::to_string(n++),
             with_density(kDpi144, with_settings(kPackBits | kTo16, wide_alternating)));

  // Alpha in BMPs: alpha bit fields after a 40-byte header and an alpha mask inside a 124-byte
  // one, blended over the matte or transparent below 128; every alpha 0 (opaque); alpha masks
  // that cannot be used (overlapping red, not one run of ones): opaque too.
  std::vector<uint32_t> argb;
  for (uint32_t i = 0; i < 18; ++i) argb.push_back((i * 15) << 24 | (i * 0x0E0A07 & 0xFFFFFF));
  const std::vector<uint32_t> clear(argb.size(), 0x00336699);
  const Bytes alphas[] = {
      with_settings(kTo8, alpha_bmp(40, 0xFF000000, argb, 6)),
      with_alpha(kTo16, kTransparentAlpha, 0, alpha_bmp(124, 0xFF000000, argb, 3)),
      with_alpha(kTo4 | kRle, kMatte, 0x00FF00, alpha_bmp(56, 0xFF000000, argb, 6)),
      with_alpha(kTo1, kTransparentAlpha | kMatte, 0x000000, alpha_bmp(40, 0xFF000000, argb, 9)),
      with_alpha(kTo8, kTransparentAlpha, 0, alpha_bmp(40, 0xFF000000, clear, 6)),
      with_settings(kTo16, alpha_bmp(124, 0xFFFF0000, argb, 6)),
      with_settings(kTo16, alpha_bmp(108, 0xC3000000, argb, 6)),
      joined(with_alpha(kTo2, kMatte, 0xFF00FF, alpha_bmp(40, 0xFF000000, argb, 6)),
             with_settings(kTo8, alpha_bmp(40, 0xFF000000, argb, 6))),
  };
  for (const Bytes& input : alphas) write_file(dir + "/seed-" + std::to_string(n++), input);

  // PNGs of every colour type: palette with tRNS, copied (inverted, with its table, transparent)
  // and converted, and one using an index past PLTE; grey of 1 to 16 bits with a tRNS key; grey
  // with alpha; RGB with a key; RGBA of 8 and 16 bits, interlaced too; every value taken at 1 bit,
  // so that none is left for the transparent pixels.
  const auto pattern = [](uint32_t x, uint32_t y, int c) {
    return (x * 37 + y * 11 + uint32_t(c) * 71) * 0x9E3779B9u >> 13;
  };
  const auto bits_of = [&](int bits) {
    return [=](uint32_t x, uint32_t y, int c) { return pattern(x, y, c) & ((1u << bits) - 1); };
  };
  const std::vector<uint32_t> palette4 = {0xFFFFFF, 0x00FF00, 0x123456, 0x000000};
  const Bytes palette2 = png_of(3, 2, 9, 4, false, bits_of(2), palette4, {0, 100, 200});
  const Bytes past_plte = png_of(3, 2, 5, 2, false, bits_of(2), {0xFF0000, 0x0000FF, 0x808080});
  const Bytes grey4 = png_of(0, 4, 7, 3, false, bits_of(4), {}, {}, {5});
  const Bytes grey16 = png_of(0, 16, 5, 3, true, bits_of(16), {}, {}, {0x1234});
  const Bytes grey_alpha = png_of(4, 8, 6, 3, false, bits_of(8));
  const Bytes rgb8 = png_of(2, 8, 5, 4, true, bits_of(3), {}, {}, {1, 2, 3});
  const Bytes rgba8 = png_of(6, 8, 7, 5, false, bits_of(8));
  const Bytes rgba16 = png_of(6, 16, 5, 3, true, bits_of(16));
  const Bytes full = png_of(6, 8, 3, 1, false, [](uint32_t x, uint32_t, int c) {
    return c == 3 ? (x == 2 ? 0u : 255u) : (x == 0 ? 0u : 255u);
  });
  const Bytes pngs[] = {
      palette2,
      with_settings(kColourTable | kScanline, palette2),
      with_colour(kPackBits, 0x123456, palette2),
      with_colour(kCopy, 0x654321, palette2),  // not in PLTE
      with_alpha(kTo8, kTransparentAlpha, 0, palette2),
      with_alpha(kTo16 | kBest, kMatte, 0x0000FF, palette2),
      past_plte,                       // copied: its indices as they are
      with_settings(kTo4, past_plte),  // converted: refused
      with_settings(kCopy, grey4),     // not palette indices: refused
      with_alpha(kTo2, kTransparentAlpha, 0, grey4),
      with_settings(kTo8 | kRle, grey16),
      with_alpha(kTo16, kTransparentAlpha | kMatte, 0xFF0000, grey_alpha),
      with_alpha(kTo4, kMatte, 0x000000, rgb8),
      with_alpha(kTo8 | kPackBits, kTransparentAlpha, 0, rgba8),
      with_density(kDpi144, with_alpha(kTo16, kTransparentAlpha, 0, rgba16)),
      with_alpha(kTo1, kTransparentAlpha, 0, full),  // no value left
      with_alpha(kTo2, kTransparentAlpha, 0, full),
      joined(with_alpha(kTo8, kMatte, 0x00FF00, rgba16), palette2),  // the matte stays
      joined(with_settings(kTo1, grey16), with_density(kDpi144, with_settings(kTo16, rgba8))),
  };
  for (const Bytes& input : pngs) write_file(dir + "/seed-" + std::to_string(n++), input);

  // The PNG suite, by its folder: each file copied, and converted with settings and alpha marks
  // that take turns.
  if (argc == 3) {
    std::vector<std::string> suite;
    for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
      if (entry.path().extension() == ".png") suite.push_back(entry.path().string());
    }
    std::sort(suite.begin(), suite.end());
    const uint8_t settings[] = {kTo8, kTo16 | kBest, kTo1 | kRle, kTo4 | kPackBits, kTo2};
    const uint8_t alpha[] = {kTransparentAlpha, kMatte, kTransparentAlpha | kMatte};
    const uint32_t mattes[] = {0x000000, 0x00FF00, 0x7F7F7F};
    for (size_t i = 0; i < suite.size(); ++i) {
      const Bytes png = read_file(suite[i]);
      write_file(dir + "/png-" + std::to_string(i), png);
      write_file(dir + "/png-" + std::to_string(i) + "-settings",
                 with_settings(settings[i % 5], png));
      write_file(dir + "/png-" + std::to_string(i) + "-alpha",
                 with_alpha(settings[(i + 2) % 5], alpha[i % 3], mattes[i % 3], png));
    }
  }
  return 0;
}
