#include "row_converter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "colour_map.h"
#include "pixel_rows.h"

namespace {

uint32_t colour_of(const RowConverter& c, uint32_t pixel) {
  uint32_t colour = 0;
  for (const ChannelField& f : c.fields) {
    const uint32_t v = (pixel & f.mask) >> f.shift;
    colour = colour << 8 | (f.bits == 8 ? v : scale_channel(v, f.bits));  // 8 bits: as it is
  }
  return colour;
}

uint32_t blend(uint32_t colour, uint32_t alpha, uint32_t matte) {
  uint32_t out = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    const uint32_t c = colour >> shift & 0xFF;
    const uint32_t m = matte >> shift & 0xFF;
    out |= (c * alpha + m * (255 - alpha) + 127) / 255 << shift;
  }
  return out;
}

// Pictures of fewer pixels are mapped to 8 bits without the palette map: making it would take
// longer than searching their colours.
constexpr int64_t kMapPixels = 65536;

// The index of a colour in the system palette: through the map when there is one.
uint32_t palette_value(const SystemPaletteMap* map, uint32_t colour) {
  return static_cast<uint32_t>(map != nullptr ? mapped_palette_index(*map, colour)
                                              : system_palette_index(colour));
}

uint32_t value_of(const RowConverter& c, uint32_t colour) {
  if (c.depth == 8) return palette_value(c.palette_map, colour);
  return device_value(colour, c.depth);
}

// Packs the device values of a row's pixels into out, most significant bits first, and zeroes
// the rest of its out_bytes. value_at(x) is called once for each pixel, x counting up from 0,
// so that it may keep state from one pixel to the next.
template <int kDepth, typename ValueAt>
void pack_row(int64_t width, unsigned char* out, int64_t out_bytes, ValueAt value_at) {
  if (width <= 0) {
    std::memset(out, 0, out_bytes);
    return;
  }
  int64_t written = 0;
  if constexpr (kDepth == 16) {
    for (int64_t x = 0; x < width; ++x) {
      const uint16_t v = value_at(x);
      out[2 * x] = static_cast<unsigned char>(v >> 8);
      out[2 * x + 1] = static_cast<unsigned char>(v);
    }
    written = 2 * width;
  } else if constexpr (kDepth == 8) {
    for (int64_t x = 0; x < width; ++x) out[x] = static_cast<unsigned char>(value_at(x));
    written = width;
  } else {
    constexpr int kPerByte = 8 / kDepth;
    const int64_t whole = width / kPerByte;
    int64_t x = 0;
    for (int64_t i = 0; i < whole; ++i) {
      unsigned byte = 0;
      for (int k = 0; k < kPerByte; ++k) byte = byte << kDepth | value_at(x++);
      out[i] = static_cast<unsigned char>(byte);
    }
    written = whole;
    if (x < width) {
      unsigned byte = 0;
      int filled = 0;
      for (; x < width; ++x, ++filled) byte = byte << kDepth | value_at(x);
      out[written++] = static_cast<unsigned char>(byte << (kDepth * (kPerByte - filled)));
    }
  }
  std::memset(out + written, 0, out_bytes - written);
}

template <typename ValueAt>
void pack_row_at(int depth, int64_t width, unsigned char* out, int64_t out_bytes,
                 ValueAt value_at) {
  switch (depth) {
    case 1:
      return pack_row<1>(width, out, out_bytes, value_at);
    case 2:
      return pack_row<2>(width, out, out_bytes, value_at);
    case 4:
      return pack_row<4>(width, out, out_bytes, value_at);
    case 8:
      return pack_row<8>(width, out, out_bytes, value_at);
    default:
      return pack_row<16>(width, out, out_bytes, value_at);
  }
}

// Pixel x of a 16-, 24- or 32-bit row (bytes a pixel), little-endian.
uint32_t stored_pixel(const unsigned char* row, int bytes, int64_t x) {
  const unsigned char* p = row + x * bytes;
  uint32_t pixel = uint32_t{p[0]} | uint32_t{p[1]} << 8;
  if (bytes > 2) pixel |= uint32_t{p[2]} << 16;
  return bytes == 4 ? pixel | uint32_t{p[3]} << 24 : pixel;
}

// Pixel x of a 24- or 32-bit row (kBytes a pixel) of last_x + 1 pixels, little-endian.
template <int kBytes>
uint32_t row_pixel(const unsigned char* row, int64_t x, int64_t last_x) {
  if (std::endian::native == std::endian::little && (kBytes == 4 || x < last_x)) {
    // A 24-bit pixel other than the row's last one is followed by at least one byte of the
    // row: read four bytes and drop the next pixel's.
    uint32_t pixel;
    std::memcpy(&pixel, row + x * kBytes, 4);
    return kBytes == 3 ? pixel & 0xFFFFFF : pixel;
  }
  return stored_pixel(row, kBytes, x);
}

// The system palette index of each pixel of a 24- or 32-bit row of 8-bit channels at the low 24
// bits and no alpha, for a picture too small for the palette map. Runs of one colour are mapped
// once.
template <int kBytes>
class PlainPaletteIndices {
 public:
  PlainPaletteIndices(const RowConverter& c, const unsigned char* row)
      : row_(row), last_x_(c.width - 1) {
    // Unlike the first colour, so that it is mapped.
    if (c.width > 0) last_colour_ = ~colour_at(0);
  }

  uint32_t operator()(int64_t x) {
    const uint32_t colour = colour_at(x);
    if (colour != last_colour_) {
      last_colour_ = colour;
      last_value_ = static_cast<uint32_t>(system_palette_index(colour));
    }
    return last_value_;
  }

 private:
  uint32_t colour_at(int64_t x) const { return row_pixel<kBytes>(row_, x, last_x_) & 0xFFFFFF; }

  const unsigned char* row_;
  int64_t last_x_;
  uint32_t last_colour_ = 0;
  uint32_t last_value_ = 0;
};

// The grey index at depth kDepth of each pixel of such a row (blue, green, red from a pixel's
// first byte), from table look-ups alone, without a branch: unless the row is mostly runs (see
// pack_plain_row), looking for a repeated colour costs more than it saves.
template <int kBytes, int kDepth>
class PlainGreys {
 public:
  explicit PlainGreys(const unsigned char* row) : row_(row) {}

  uint32_t operator()(int64_t x) const {
    const unsigned char* p = row_ + x * kBytes;
    const uint32_t luma = kLumaTerms.blue[p[0]] + kLumaTerms.green[p[1]] + kLumaTerms.red[p[2]];
    return static_cast<uint32_t>(grey_of_luma(luma, kDepth));
  }

 private:
  const unsigned char* row_;
};

// The RGB565 value of each pixel of such a row, the same way.
template <int kBytes>
class PlainRgb565 {
 public:
  explicit PlainRgb565(const unsigned char* row) : row_(row) {}

  uint32_t operator()(int64_t x) const {
    const unsigned char* p = row_ + x * kBytes;
    return kRgb565Bits.blue[p[0]] | kRgb565Bits.green[p[1]] | kRgb565Bits.red[p[2]];
  }

 private:
  const unsigned char* row_;
};

// The values of another of these, a run of one colour taking the value of its first pixel: for
// rows that are mostly runs (a drawing's areas, a gradient's steps).
template <int kBytes, typename Values>
class RunValues {
 public:
  RunValues(const RowConverter& c, const unsigned char* row, Values values)
      : values_(values), row_(row), last_x_(c.width - 1) {}

  uint32_t operator()(int64_t x) {
    const uint32_t colour = row_pixel<kBytes>(row_, x, last_x_) & 0xFFFFFF;
    if (x == 0 || colour != last_colour_) {
      last_colour_ = colour;
      last_value_ = values_(x);
    }
    return last_value_;
  }

 private:
  Values values_;
  const unsigned char* row_;
  int64_t last_x_;
  uint32_t last_colour_ = 0;
  uint32_t last_value_ = 0;
};

// Whether most pixels of count pixels of a 24- or 32-bit row repeat the one before, judged by 16
// pixels spread over them.
template <int kBytes>
bool has_runs(const unsigned char* in, int64_t count) {
  constexpr int kProbes = 16;
  if (count < 2 * kProbes) return false;
  const int64_t step = (count - 1) / kProbes;
  int repeats = 0;
  for (int k = 0; k < kProbes; ++k) {
    const unsigned char* p = in + k * step * kBytes;
    repeats += p[0] == p[kBytes] && p[1] == p[kBytes + 1] && p[2] == p[kBytes + 2];
  }
  return repeats >= kProbes / 2;
}

// Packs a row at depth kDepth from the values of values, through RunValues where the row is
// mostly runs.
template <int kDepth, int kBytes, typename Values>
void pack_plain_row(const RowConverter& c, const unsigned char* row, unsigned char* out,
                    int64_t out_bytes, Values values) {
  if (has_runs<kBytes>(row, c.width)) {
    return pack_row<kDepth>(c.width, out, out_bytes, RunValues<kBytes, Values>(c, row, values));
  }
  pack_row<kDepth>(c.width, out, out_bytes, values);
}

// A 24- or 32-bit pixel's colour from its first byte, when at least four bytes lie there.
template <int kBytes>
uint32_t loaded_colour(const unsigned char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t pixel;
    std::memcpy(&pixel, p, 4);
    return pixel & 0xFFFFFF;
  }
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}

// The sum of the palette map's parts of a 24- or 32-bit pixel's channels (blue, green, red from
// its first byte). The channels are read as bytes: taking them apart from one 4-byte load
// measured slower.
inline uint32_t pixel_parts(const SystemPaletteMap& map, const unsigned char* p) {
  return map.blue[p[0]] + map.green[p[1]] + map.red[p[2]];
}

// The first pass over a stretch of count pixels (see map_plain_row): each pixel's cube index
// into to, and the places of the pixels to search into searched; returns how many there are.
template <int kBytes>
int64_t map_stretch(const SystemPaletteMap& map, const unsigned char* in, int64_t count,
                    unsigned char* to, uint16_t* searched) {
  int64_t n = 0;
  // Two pixels a turn of the loop: its own instructions weigh on a loop this short.
#pragma GCC unroll 2
  for (int64_t i = 0; i < count; ++i) {
    const uint32_t parts = pixel_parts(map, in + i * kBytes);
    to[i] = static_cast<unsigned char>(parts);
    searched[n] = static_cast<uint16_t>(i);
    n += is_searched(map, parts);
  }
  return n;
}

// The indices of a stretch whose pixels mostly repeat the one before (a drawing's areas, a
// gradient's steps), pixel by pixel: a repeated pixel takes the one before's index. Every pixel
// but a 24-bit row's last is followed by a byte of the row, so that four bytes may be read.
template <int kBytes>
void map_stretch_of_runs(const SystemPaletteMap& map, const unsigned char* in, int64_t count,
                         unsigned char* to) {
  uint32_t last_colour = loaded_colour<kBytes>(in);
  auto index = static_cast<unsigned char>(mapped_palette_index(map, last_colour));
  for (int64_t i = 0; i < count; ++i) {
    const uint32_t colour = loaded_colour<kBytes>(in + i * kBytes);
    if (colour != last_colour) {
      last_colour = colour;
      index = static_cast<unsigned char>(mapped_palette_index(map, colour));
    }
    to[i] = index;
  }
}

// The system palette indices of a 24- or 32-bit row of 8-bit channels without alpha, through the
// palette map, a stretch of the row at a time. A stretch of runs is mapped pixel by pixel.
// Otherwise in two passes: the first takes every pixel's cube index from the channels' parts
// and notes the pixels in searched cells, without a branch that depends on the colours (on a
// picture of scattered colours it could not be foreseen); the second searches those (about 6 %
// of random colours) all together.
template <int kBytes>
void map_plain_row(const SystemPaletteMap& map, const unsigned char* row, int64_t width,
                   unsigned char* out) {
  constexpr int64_t kStretch = 1024;
  uint16_t searched[kStretch];
  uint16_t colour_number[kStretch];  // of each searched pixel, in colours
  uint32_t colours[kStretch];
  unsigned char indices[kStretch];
  // A 24-bit row's last pixel may end the stored row: it is mapped on its own, below.
  const int64_t loaded = kBytes == 4 ? width : width - 1;
  for (int64_t start = 0; start < loaded; start += kStretch) {
    const int64_t count = std::min(kStretch, loaded - start);
    const unsigned char* in = row + start * kBytes;
    unsigned char* to = out + start;
    if (has_runs<kBytes>(in, count)) {
      map_stretch_of_runs<kBytes>(map, in, count, to);
      continue;
    }
    const int64_t n = map_stretch<kBytes>(map, in, count, to, searched);
    // Colours repeated one after another are searched once.
    int64_t m = 0;
    uint32_t last_colour = 0xFFFFFFFF;  // no colour
    for (int64_t k = 0; k < n; ++k) {
      const uint32_t colour = loaded_colour<kBytes>(in + searched[k] * kBytes);
      colours[m] = colour;
      m += colour != last_colour;
      colour_number[k] = static_cast<uint16_t>(m - 1);
      last_colour = colour;
    }
    search_palette_indices(map, colours, m, indices);
    for (int64_t k = 0; k < n; ++k) to[searched[k]] = indices[colour_number[k]];
  }
  if (loaded < width) {
    out[loaded] =
        static_cast<unsigned char>(mapped_palette_index(map, stored_pixel(row, kBytes, loaded)));
  }
}

template <int kBytes>
void convert_plain_row(const RowConverter& c, const unsigned char* row, unsigned char* out,
                       int64_t out_bytes) {
  switch (c.depth) {
    case 1:
      return pack_plain_row<1, kBytes>(c, row, out, out_bytes, PlainGreys<kBytes, 1>(row));
    case 2:
      return pack_plain_row<2, kBytes>(c, row, out, out_bytes, PlainGreys<kBytes, 2>(row));
    case 4:
      return pack_plain_row<4, kBytes>(c, row, out, out_bytes, PlainGreys<kBytes, 4>(row));
    case 8:
      if (c.palette_map != nullptr && c.width > 0) {
        map_plain_row<kBytes>(*c.palette_map, row, c.width, out);
        std::memset(out + c.width, 0, out_bytes - c.width);
        return;
      }
      return pack_row<8>(c.width, out, out_bytes, PlainPaletteIndices<kBytes>(c, row));
    default:  // three look-ups cost less than noting runs
      return pack_row<16>(c.width, out, out_bytes, PlainRgb565<kBytes>(row));
  }
}

// The device value of a 16-, 24- or 32-bit pixel: transparent, or its colour blended over the
// matte and mapped.
template <bool kEightBitChannels>
uint32_t true_colour_value(RowConverter* c, uint32_t pixel) {
  const uint32_t alpha = c->alpha.bits == 0 ? 255 : pixel_alpha(*c, pixel);
  if (alpha < 128 && c->alpha_transparent) return c->alpha_value;
  uint32_t colour = kEightBitChannels ? pixel & 0xFFFFFF : colour_of(*c, pixel);
  if (alpha < 255) colour = blend(colour, alpha, c->matte);
  return value_of(*c, colour);
}

// The device value of each pixel of a 24- or 32-bit row in turn; runs of one pixel value are
// mapped once.
template <int kBytes, bool kEightBitChannels>
class TrueColourValues {
 public:
  TrueColourValues(RowConverter* c, const unsigned char* row)
      : c_(c), row_(row), last_x_(c->width - 1) {
    // Unlike the first pixel, so that it is mapped.
    if (c->width > 0) last_pixel_ = ~pixel_at(0);
  }

  uint32_t operator()(int64_t x) {
    const uint32_t pixel = pixel_at(x);
    if (pixel != last_pixel_) {
      last_pixel_ = pixel;
      last_value_ = true_colour_value<kEightBitChannels>(c_, pixel);
    }
    return last_value_;
  }

 private:
  uint32_t pixel_at(int64_t x) const { return row_pixel<kBytes>(row_, x, last_x_); }

  RowConverter* c_;
  const unsigned char* row_;
  int64_t last_x_;
  uint32_t last_pixel_ = 0;
  uint32_t last_value_ = 0;
};

// Calls use(value_at) with the function that gives the device value of each pixel of the row in
// turn (see pack_row).
template <typename Use>
void with_row_values(RowConverter* converter, const unsigned char* row, Use use) {
  RowConverter& c = *converter;
  const uint32_t* lookup = c.lookup.data();
  switch (c.source_depth) {
    case 8:
      return use([=](int64_t x) { return lookup[row[x]]; });
    case 16:
      return use([=](int64_t x) { return lookup[row[2 * x] | row[2 * x + 1] << 8]; });
    case 24:
      return c.eight_bit_channels ? use(TrueColourValues<3, true>(&c, row))
                                  : use(TrueColourValues<3, false>(&c, row));
    case 32:
      return c.eight_bit_channels ? use(TrueColourValues<4, true>(&c, row))
                                  : use(TrueColourValues<4, false>(&c, row));
    default: {  // 1, 2 or 4 bits
      const int bits = c.source_depth;
      return use([=](int64_t x) { return lookup[packed_index(row, bits, x)]; });
    }
  }
}

}  // namespace

bool channel_field(uint32_t mask, int pixel_bits, ChannelField* field) {
  if (mask == 0) return false;
  if (pixel_bits < 32 && (mask >> pixel_bits) != 0) return false;
  const int shift = std::countr_zero(mask);
  const uint32_t bits = mask >> shift;
  if ((bits & (bits + 1)) != 0) return false;  // not one run of ones
  *field = ChannelField{mask, shift, std::popcount(bits)};
  return true;
}

bool masks_are_usable(const ImageHeader& header) {
  if (header.bit_count <= 8) return true;
  uint32_t masks[3];
  colour_masks(header, masks);
  uint32_t seen = 0;
  for (uint32_t mask : masks) {
    ChannelField field;
    if (!channel_field(mask, header.bit_count, &field) || (seen & mask) != 0) return false;
    seen |= mask;
  }
  return true;
}

bool alpha_mask_is_usable(const ImageHeader& header) {
  if (header.alpha_mask == 0 || header.bit_count <= 8) return false;
  uint32_t masks[3];
  colour_masks(header, masks);
  ChannelField alpha;
  return channel_field(header.alpha_mask, header.bit_count, &alpha) &&
         (header.alpha_mask & (masks[0] | masks[1] | masks[2])) == 0;
}

bool row_has_visible_alpha(const ImageHeader& header, const unsigned char* row) {
  if (!alpha_mask_is_usable(header)) return false;
  const int bytes = header.bit_count / 8;
  for (int64_t x = 0; x < header.width; ++x) {
    if ((stored_pixel(row, bytes, x) & header.alpha_mask) != 0) return true;
  }
  return false;
}

uint32_t pixel_alpha(const RowConverter& converter, uint32_t pixel) {
  const ChannelField& f = converter.alpha;
  if (f.bits == 0) return 255;
  if (f.bits == 8) return (pixel & f.mask) >> f.shift;  // already 8 bits: no scaling
  return scale_channel((pixel & f.mask) >> f.shift, f.bits);
}

uint32_t shown_colour(const RowConverter& c, const std::vector<uint32_t>& colour_table,
                      uint32_t pixel) {
  if (c.source_depth <= 8) {
    if (pixel >= colour_table.size()) return 0;
    const uint32_t alpha = pixel < c.table_alpha.size() ? c.table_alpha[pixel] : 255;
    return alpha < 255 ? blend(colour_table[pixel], alpha, c.matte) : colour_table[pixel];
  }
  const uint32_t alpha = pixel_alpha(c, pixel);
  const uint32_t colour = colour_of(c, pixel);
  return alpha < 255 ? blend(colour, alpha, c.matte) : colour;
}

void prepare_converter(const ImageHeader& header, const std::vector<uint32_t>& colour_table,
                       int depth, RowConverter* converter, const AlphaRule& alpha) {
  RowConverter& c = *converter;
  c = RowConverter();
  c.source_depth = header.bit_count;
  c.depth = depth;
  c.width = header.width;
  c.matte = alpha.matte;
  c.alpha_transparent = alpha.transparent;
  if (c.source_depth <= 8) {
    c.table_alpha = alpha.table_alpha;
    c.lookup.assign(size_t{1} << c.source_depth, 0);
    const size_t n = std::min(colour_table.size(), c.lookup.size());
    for (size_t i = 0; i < n; ++i) {
      const uint32_t a = i < c.table_alpha.size() ? c.table_alpha[i] : 255;
      c.lookup[i] =
          a < 128 && c.alpha_transparent
              ? kUnchosenValue
              : device_value(shown_colour(c, colour_table, static_cast<uint32_t>(i)), depth);
    }
    return;
  }
  uint32_t masks[3];
  colour_masks(header, masks);
  for (int i = 0; i < 3; ++i) channel_field(masks[i], c.source_depth, &c.fields[i]);
  if (alpha_mask_is_usable(header)) channel_field(header.alpha_mask, c.source_depth, &c.alpha);
  if (depth == 8 && (c.source_depth == 16 || header.width * picture_height(header) >= kMapPixels)) {
    c.palette_map = &system_palette_map();  // the 16-bit table maps 65,536 colours
  }
  if (c.source_depth == 16) {
    c.lookup.resize(65536);
    for (uint32_t pixel = 0; pixel < 65536; ++pixel) {
      c.lookup[pixel] = true_colour_value<false>(&c, pixel);
    }
    return;
  }
  c.eight_bit_channels = masks[0] == 0xFF0000 && masks[1] == 0x00FF00 && masks[2] == 0x0000FF;
  c.plain = c.eight_bit_channels && c.alpha.bits == 0;
}

void set_alpha_value(RowConverter* converter, uint32_t value) {
  RowConverter& c = *converter;
  for (uint32_t& v : c.lookup) {
    if (v == c.alpha_value) v = value;
  }
  c.alpha_value = value;
}

void collect_row_values(RowConverter* converter, const unsigned char* row,
                        std::vector<uint8_t>* used, bool* any_transparent) {
  const int64_t width = converter->width;
  uint8_t* flags = used->data();
  bool transparent = false;
  with_row_values(converter, row, [&](auto value_at) {
    for (int64_t x = 0; x < width; ++x) {
      const uint32_t v = value_at(x);
      if (v == kUnchosenValue) {
        transparent = true;
      } else {
        flags[v] = 1;
      }
    }
  });
  *any_transparent |= transparent;
}

void convert_row(RowConverter* converter, const unsigned char* row, unsigned char* out,
                 int64_t out_bytes) {
  const int depth = converter->depth;
  const int64_t width = converter->width;
  if (converter->plain) {
    return converter->source_depth == 24 ? convert_plain_row<3>(*converter, row, out, out_bytes)
                                         : convert_plain_row<4>(*converter, row, out, out_bytes);
  }
  with_row_values(converter, row,
                  [&](auto value_at) { pack_row_at(depth, width, out, out_bytes, value_at); });
}

void prepare_hiding_check(RowConverter* converter, const std::vector<uint32_t>& colour_table,
                          uint32_t colour, uint32_t value) {
  RowConverter& c = *converter;
  c.transparent_colour = colour;
  c.transparent_value = value;
  c.may_hide = false;
  if (c.source_depth > 16) {
    c.may_hide = true;  // each pixel is looked at
    return;
  }
  c.hides.assign(c.lookup.size(), 0);
  for (size_t v = 0; v < c.lookup.size(); ++v) {
    if (c.source_depth <= 8 && v >= colour_table.size()) continue;  // refused before this matters
    const uint32_t shown = shown_colour(c, colour_table, static_cast<uint32_t>(v));
    c.hides[v] = shown != colour && c.lookup[v] == value;
    c.may_hide |= c.hides[v] != 0;
  }
}

bool row_hides_colours(RowConverter* converter, const unsigned char* row) {
  RowConverter& c = *converter;
  if (!c.may_hide) return false;
  if (c.source_depth <= 8) {
    for (int64_t x = 0; x < c.width; ++x) {
      if (c.hides[packed_index(row, c.source_depth, x)]) return true;
    }
    return false;
  }
  if (c.source_depth == 16) {
    for (int64_t x = 0; x < c.width; ++x) {
      if (c.hides[row[2 * x] | row[2 * x + 1] << 8]) return true;
    }
    return false;
  }
  // Runs of one pixel value are looked at once.
  const int bytes = c.source_depth / 8;
  uint32_t previous = 0;
  for (int64_t x = 0; x < c.width; ++x) {
    const uint32_t pixel = stored_pixel(row, bytes, x);
    if (x > 0 && pixel == previous) continue;
    previous = pixel;
    const uint32_t colour = shown_colour(c, {}, pixel);
    if (colour != c.transparent_colour && value_of(c, colour) == c.transparent_value) return true;
  }
  return false;
}

int highest_index(const unsigned char* row, int bit_count, int64_t width) {
  int highest = 0;
  for (int64_t x = 0; x < width; ++x) highest = std::max(highest, packed_index(row, bit_count, x));
  return highest;
}
