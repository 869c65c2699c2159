// Writes fuzz seeds: small BMPs of every depth and header layout, bottom-up and top-down, alone
// and in pairs, without settings and with them (true colour, bit fields, short colour tables).
//   make_seeds <folder>
#include <bit>
#include <string>

#include "bmp_builder.h"

namespace {

const char kSeparator[] = "\nNEXT\n";

// The settings bytes of iconweld_fuzz.cc: --depth copy, 1, 2, 4, 8, 16.
constexpr uint8_t kCopy = 0, kTo1 = 1, kTo2 = 2, kTo4 = 3, kTo8 = 4, kTo16 = 5;
constexpr uint8_t kSettingsMark = 'S';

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

int main(int argc, char** argv) {
  if (argc != 2) return 2;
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
  return 0;
}
