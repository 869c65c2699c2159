#include "row_converter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "colour_map.h"

namespace {

// A power of two; large enough for the colours of a drawn picture, small enough to stay in a
// core's first-level cache.
constexpr size_t kCacheSize = 4096;
constexpr uint32_t kNoColour = 0xFFFFFFFF;

int index_at(const unsigned char* row, int bit_count, int64_t x) {
  if (bit_count == 8) return row[x];
  const int64_t bit = x * bit_count;
  return row[bit / 8] >> (8 - bit_count - bit % 8) & ((1 << bit_count) - 1);
}

uint32_t colour_of(const RowConverter& c, uint32_t pixel) {
  uint32_t colour = 0;
  for (const ChannelField& f : c.fields) {
    colour = colour << 8 | scale_channel((pixel & f.mask) >> f.shift, f.bits);
  }
  return colour;
}

uint16_t value_of(RowConverter* c, uint32_t colour) {
  if (c->depth != 8) return static_cast<uint16_t>(device_value(colour, c->depth));
  const size_t slot = (colour * 2654435761u) >> 20 & (kCacheSize - 1);
  if (c->cache_colours[slot] != colour) {
    c->cache_colours[slot] = colour;
    c->cache_values[slot] = static_cast<uint8_t>(system_palette_index(colour));
  }
  return c->cache_values[slot];
}

// Device values of a 24- or 32-bit row, one colour at a time; runs of one colour are mapped once.
void true_colour_values(RowConverter* c, const unsigned char* row) {
  const int bytes = c->source_depth / 8;
  uint32_t last_pixel = 0;
  uint16_t last_value = 0;
  bool have_last = false;
  for (int64_t x = 0; x < c->width; ++x) {
    const unsigned char* p = row + x * bytes;
    uint32_t pixel = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    if (bytes == 4) pixel |= uint32_t{p[3]} << 24;
    if (!have_last || pixel != last_pixel) {
      const uint32_t colour = c->eight_bit_channels ? pixel & 0xFFFFFF : colour_of(*c, pixel);
      last_value = value_of(c, colour);
      last_pixel = pixel;
      have_last = true;
    }
    c->values[x] = last_value;
  }
}

void pack_values(const RowConverter& c, unsigned char* out, int64_t out_bytes) {
  std::memset(out, 0, out_bytes);
  const uint16_t* v = c.values.data();
  if (c.depth == 16) {
    for (int64_t x = 0; x < c.width; ++x) {
      out[2 * x] = static_cast<unsigned char>(v[x] >> 8);
      out[2 * x + 1] = static_cast<unsigned char>(v[x]);
    }
  } else if (c.depth == 8) {
    for (int64_t x = 0; x < c.width; ++x) out[x] = static_cast<unsigned char>(v[x]);
  } else {
    const int per_byte = 8 / c.depth;
    for (int64_t x = 0; x < c.width; ++x) {
      const int shift = 8 - c.depth * (1 + static_cast<int>(x % per_byte));
      out[x / per_byte] |= static_cast<unsigned char>(v[x] << shift);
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

void prepare_converter(const ImageHeader& header, const std::vector<uint32_t>& colour_table,
                       int depth, RowConverter* converter) {
  RowConverter& c = *converter;
  c = RowConverter();
  c.source_depth = header.bit_count;
  c.depth = depth;
  c.width = header.width;
  c.values.assign(std::max<int64_t>(c.width, 0), 0);
  if (c.source_depth <= 8) {
    c.lookup.assign(size_t{1} << c.source_depth, 0);
    const size_t n = std::min(colour_table.size(), c.lookup.size());
    for (size_t i = 0; i < n; ++i) {
      c.lookup[i] = static_cast<uint16_t>(device_value(colour_table[i], depth));
    }
    return;
  }
  uint32_t masks[3];
  colour_masks(header, masks);
  for (int i = 0; i < 3; ++i) channel_field(masks[i], c.source_depth, &c.fields[i]);
  if (c.source_depth == 16) {
    c.lookup.resize(65536);
    for (uint32_t pixel = 0; pixel < 65536; ++pixel) {
      c.lookup[pixel] = static_cast<uint16_t>(device_value(colour_of(c, pixel), depth));
    }
    return;
  }
  c.eight_bit_channels = masks[0] == 0xFF0000 && masks[1] == 0x00FF00 && masks[2] == 0x0000FF;
  c.cache_colours.assign(kCacheSize, kNoColour);
  c.cache_values.assign(kCacheSize, 0);
}

void convert_row(RowConverter* converter, const unsigned char* row, unsigned char* out,
                 int64_t out_bytes) {
  RowConverter& c = *converter;
  if (c.source_depth <= 8) {
    for (int64_t x = 0; x < c.width; ++x) c.values[x] = c.lookup[index_at(row, c.source_depth, x)];
  } else if (c.source_depth == 16) {
    for (int64_t x = 0; x < c.width; ++x) c.values[x] = c.lookup[row[2 * x] | row[2 * x + 1] << 8];
  } else {
    true_colour_values(&c, row);
  }
  pack_values(c, out, out_bytes);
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
    uint32_t shown = 0;
    if (c.source_depth == 16) {
      shown = colour_of(c, static_cast<uint32_t>(v));
    } else if (v < colour_table.size()) {
      shown = colour_table[v];
    } else {
      continue;  // no colour: refused before this matters
    }
    c.hides[v] = shown != colour && c.lookup[v] == value;
    c.may_hide |= c.hides[v] != 0;
  }
}

bool row_hides_colours(RowConverter* converter, const unsigned char* row) {
  RowConverter& c = *converter;
  if (!c.may_hide) return false;
  if (c.source_depth <= 8) {
    for (int64_t x = 0; x < c.width; ++x) {
      if (c.hides[index_at(row, c.source_depth, x)]) return true;
    }
    return false;
  }
  if (c.source_depth == 16) {
    for (int64_t x = 0; x < c.width; ++x) {
      if (c.hides[row[2 * x] | row[2 * x + 1] << 8]) return true;
    }
    return false;
  }
  const int bytes = c.source_depth / 8;
  for (int64_t x = 0; x < c.width; ++x) {
    const unsigned char* p = row + x * bytes;
    uint32_t pixel = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    if (bytes == 4) pixel |= uint32_t{p[3]} << 24;
    const uint32_t colour = c.eight_bit_channels ? pixel & 0xFFFFFF : colour_of(c, pixel);
    if (colour != c.transparent_colour && value_of(&c, colour) == c.transparent_value) return true;
  }
  return false;
}

int highest_index(const unsigned char* row, int bit_count, int64_t width) {
  int highest = 0;
  for (int64_t x = 0; x < width; ++x) highest = std::max(highest, index_at(row, bit_count, x));
  return highest;
}
