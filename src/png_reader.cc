#include "png_reader.h"

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "colour_map.h"
#include "input_file.h"

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Ancillary chunks that libspng keeps (text, Exif, colour profiles, decompressed where they are
// compressed) may take this much in all, so that memory does not follow what a file claims; a
// file whose chunks would take more is refused. An icon's take a few kilobytes.
constexpr size_t kChunkCacheBytes = size_t{2} << 20;

struct ContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

// A decoder reading the file from its start.
Context open_decoder(std::FILE* in) {
  if (!seek_to(in, 0)) return nullptr;
  Context ctx(spng_ctx_new(0));
  if (!ctx) return nullptr;
  // (libspng refuses, and ignores, a chunk size limit above the cache limit.)
  spng_set_chunk_limits(ctx.get(), kChunkCacheBytes, kChunkCacheBytes);
  // A chunk with a wrong checksum is damage, whatever the chunk: libspng would drop an ancillary
  // one (tRNS among them) and read the picture without it.
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  if (spng_set_png_file(ctx.get(), in) != 0) return nullptr;
  return ctx;
}

int channels(int colour_type) {
  switch (colour_type) {
    case kPngRgb:
      return 3;
    case kPngGreyAlpha:
      return 2;
    case kPngRgba:
      return 4;
    default:
      return 1;
  }
}

int64_t file_row_bytes(const PngInfo& info) {
  return (int64_t{info.width} * png_bits_per_pixel(info) + 7) / 8;
}

int64_t handed_row_bytes(const PngInfo& info) {
  return (int64_t{info.width} * png_row_bits_per_pixel(info) + 7) / 8;
}

// Adam7: where each pass's pixels begin along a row, and how far apart they are.
constexpr int kPassStart[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr int kPassStep[7] = {8, 8, 4, 4, 2, 2, 1};

// Turns the pixels of a decoded row (libspng's SPNG_FMT_PNG: samples as stored, 16-bit ones in
// host order) into those of the row handed over.
struct RowShaper {
  const PngInfo& info;
  int samples = 0;
  bool sixteen = false;

  uint16_t sample(const unsigned char* p, int64_t i) const {
    if (!sixteen) return p[i];
    uint16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
  }
  uint8_t eight_bits(uint16_t v) const {
    return static_cast<uint8_t>(sixteen ? scale_channel(v, 16) : v);
  }

  // Pixel x, from decoded into out.
  void shape_pixel(const unsigned char* decoded, int64_t x, unsigned char* out) const {
    if (png_is_indexed(info)) {
      const int bits = info.bit_depth;
      if (bits == 8) {
        out[x] = decoded[x];
        return;
      }
      const int64_t bit = x * bits;
      const int shift = 8 - bits - static_cast<int>(bit % 8);
      const unsigned mask = ((1u << bits) - 1) << shift;
      out[bit / 8] = static_cast<unsigned char>((out[bit / 8] & ~mask) | (decoded[bit / 8] & mask));
      return;
    }
    const int64_t s = x * samples;
    const uint16_t top = sixteen ? 0xFFFF : 0xFF;
    uint16_t r, g, b, a = top;
    if (info.colour_type == kPngGrey || info.colour_type == kPngGreyAlpha) {
      r = g = b = sample(decoded, s);
      if (info.colour_type == kPngGreyAlpha) a = sample(decoded, s + 1);
      if (info.has_key && r == info.key[0]) a = 0;
    } else {
      r = sample(decoded, s);
      g = sample(decoded, s + 1);
      b = sample(decoded, s + 2);
      if (info.colour_type == kPngRgba) a = sample(decoded, s + 3);
      if (info.has_key && r == info.key[0] && g == info.key[1] && b == info.key[2]) a = 0;
    }
    unsigned char* p = out + 4 * x;
    p[0] = eight_bits(b);
    p[1] = eight_bits(g);
    p[2] = eight_bits(r);
    p[3] = eight_bits(a);
  }

  // The pixels of one Adam7 pass (pass 7: every pixel).
  void shape(const unsigned char* decoded, unsigned char* out, int pass = 6) const {
    if (pass == 6 && png_is_indexed(info)) {
      std::memcpy(out, decoded, static_cast<size_t>(file_row_bytes(info)));
      return;
    }
    // The layouts drawing programs write most, on a straight path.
    if (pass == 6 && info.bit_depth == 8 && info.colour_type == kPngRgba) {
      for (int64_t x = 0; x < info.width; ++x, decoded += 4, out += 4) {
        out[0] = decoded[2];
        out[1] = decoded[1];
        out[2] = decoded[0];
        out[3] = decoded[3];
      }
      return;
    }
    if (pass == 6 && info.bit_depth == 8 && info.colour_type == kPngRgb && !info.has_key) {
      for (int64_t x = 0; x < info.width; ++x, decoded += 3, out += 4) {
        out[0] = decoded[2];
        out[1] = decoded[1];
        out[2] = decoded[0];
        out[3] = 0xFF;
      }
      return;
    }
    for (int64_t x = kPassStart[pass]; x < info.width; x += kPassStep[pass]) {
      shape_pixel(decoded, x, out);
    }
  }
};

// Zeroes what lies past the pixels of a row handed over (length bytes): the bits of its last
// byte past the width, which a PNG may fill with anything, and the bytes after that byte, which a
// copied record row inverts in place.
void clear_past_pixels(const PngInfo& info, unsigned char* row, int64_t length) {
  const int64_t bits = int64_t{info.width} * png_row_bits_per_pixel(info);
  const int64_t bytes = (bits + 7) / 8;
  if (bits % 8 != 0) row[bytes - 1] &= static_cast<unsigned char>(0xFF << (8 - bits % 8));
  std::fill(row + bytes, row + length, 0);
}

// Whether every chunk's type is four letters, and the IEND chunk is whole, checksum included:
// libspng accepts other bytes in the type of an ancillary chunk it skips, and a file that ends
// inside IEND's checksum. The walk stops at the end of the file when it never meets IEND.
bool chunks_are_sound(std::FILE* in) {
  int64_t at = sizeof kSignature;
  for (;;) {
    unsigned char head[8];
    if (!read_at(in, at, head, sizeof head)) return false;
    const int64_t length = int64_t{head[0]} << 24 | head[1] << 16 | head[2] << 8 | head[3];
    for (int i = 4; i < 8; ++i) {
      if ((head[i] | 0x20) < 'a' || (head[i] | 0x20) > 'z') return false;
    }
    if (std::memcmp(head + 4, "IEND", 4) == 0) {
      unsigned char checksum[4];
      return read_at(in, at + 8 + length, checksum, sizeof checksum);
    }
    at += 12 + length;
  }
}

}  // namespace

bool has_png_signature(std::FILE* in) {
  unsigned char bytes[sizeof kSignature] = {};
  return seek_to(in, 0) && std::fread(bytes, 1, sizeof bytes, in) == sizeof bytes &&
         std::memcmp(bytes, kSignature, sizeof bytes) == 0;
}

void read_png_info(std::FILE* in, PngInfo* info) {
  *info = PngInfo();
  Context ctx = open_decoder(in);
  if (!ctx) return;
  spng_ihdr ihdr;
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return;
  info->width = ihdr.width;
  info->height = ihdr.height;
  info->colour_type = ihdr.color_type;
  info->bit_depth = ihdr.bit_depth;
  info->interlaced = ihdr.interlace_method != 0;
  // PLTE and tRNS come before the pixel data; asking for one reads every chunk up to it.
  spng_plte plte;
  const int plte_status = spng_get_plte(ctx.get(), &plte);
  if (plte_status == 0) {
    for (uint32_t i = 0; i < plte.n_entries; ++i) {
      const spng_plte_entry& e = plte.entries[i];
      info->palette.push_back(rgb(e.red, e.green, e.blue));
    }
  } else if (plte_status != SPNG_ECHUNKAVAIL) {
    return;
  }
  if (info->colour_type == kPngPalette && info->palette.empty()) return;
  spng_trns trns;
  const int trns_status = spng_get_trns(ctx.get(), &trns);
  if (trns_status == 0) {
    if (info->colour_type == kPngPalette) {
      info->palette_alpha.assign(trns.type3_alpha, trns.type3_alpha + trns.n_type3_entries);
    } else {
      info->has_key = true;
      info->key[0] = info->colour_type == kPngGrey ? trns.gray : trns.red;
      info->key[1] = trns.green;
      info->key[2] = trns.blue;
    }
  } else if (trns_status != SPNG_ECHUNKAVAIL) {
    return;
  }
  info->intact = true;
  info->chunks_sound = chunks_are_sound(in);
}

int png_bits_per_pixel(const PngInfo& info) {
  return info.bit_depth * channels(info.colour_type);
}

bool png_has_palette(const PngInfo& info) {
  return info.colour_type == kPngPalette;
}

bool png_is_indexed(const PngInfo& info) {
  if (!info.intact) return false;
  return info.colour_type == kPngPalette || (info.colour_type == kPngGrey && info.bit_depth <= 8);
}

int png_row_bits_per_pixel(const PngInfo& info) {
  return png_is_indexed(info) ? info.bit_depth : 32;
}

void png_colours(const PngInfo& info, std::vector<uint32_t>* colours, std::vector<uint8_t>* alpha) {
  colours->clear();
  alpha->clear();
  if (info.colour_type == kPngPalette) {
    *colours = info.palette;
    alpha->assign(colours->size(), 255);
    std::copy_n(info.palette_alpha.begin(), std::min(info.palette_alpha.size(), alpha->size()),
                alpha->begin());
    return;
  }
  if (!png_is_indexed(info)) return;
  const uint32_t levels = uint32_t{1} << info.bit_depth;
  for (uint32_t v = 0; v < levels; ++v) {
    const uint32_t grey = scale_channel(v, info.bit_depth);
    colours->push_back(rgb(grey, grey, grey));
    alpha->push_back(info.has_key && v == info.key[0] ? 0 : 255);
  }
}

int64_t png_held_bytes(const PngInfo& info) {
  return info.interlaced ? handed_row_bytes(info) * info.height : 0;
}

bool read_png_rows(std::FILE* in, const PngInfo& info, int64_t row_length,
                   const RowVisitor& take_row) {
  Context ctx = open_decoder(in);
  if (!ctx || !info.intact) return false;
  if (spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE) != 0) {
    return false;
  }
  const int64_t decoded_bytes = file_row_bytes(info);
  const int64_t handed_bytes = std::max(handed_row_bytes(info), row_length);
  RowShaper shaper{info, channels(info.colour_type), info.bit_depth == 16};
  // libspng wants a buffer of at least width bytes, and ORs packed samples of interlaced rows
  // into it.
  std::vector<unsigned char> decoded(std::max<int64_t>(decoded_bytes, info.width) + 1, 0);
  std::vector<unsigned char> handed(handed_bytes, 0);
  // Without take_row the rows are only decoded, to find damage: they need no shaping.
  const bool hands_over = static_cast<bool>(take_row);
  std::vector<unsigned char> held;
  const int64_t held_row_bytes = handed_row_bytes(info);
  if (info.interlaced && hands_over) {
    held.assign(static_cast<size_t>(held_row_bytes) * info.height, 0);
  }
  // The taker may change the row in place (a copy below 8 bits is inverted there): the bits
  // past the pixels are made 0 again for every row.
  const auto hand_over = [&]() {
    clear_past_pixels(info, handed.data(), handed_bytes);
    take_row(handed.data());
  };

  uint32_t rows_done = 0;
  for (;;) {
    spng_row_info row_info;
    int status = spng_get_row_info(ctx.get(), &row_info);
    if (status == SPNG_EOI) break;
    if (status != 0) return false;
    if (info.interlaced) std::fill(decoded.begin(), decoded.end(), 0);
    status = spng_decode_row(ctx.get(), decoded.data(), decoded.size());
    if (status != 0 && status != SPNG_EOI) return false;
    if (info.interlaced) {
      if (row_info.row_num >= info.height || row_info.pass < 0 || row_info.pass > 6) return false;
      if (hands_over) {
        shaper.shape(decoded.data(), held.data() + int64_t{row_info.row_num} * held_row_bytes,
                     row_info.pass);
      }
    } else {
      if (hands_over) {
        shaper.shape(decoded.data(), handed.data());
        hand_over();
      }
      ++rows_done;
    }
    if (status == SPNG_EOI) break;
  }
  // The checksum of the last compressed block, and the chunks after the pixels.
  if (spng_decode_chunks(ctx.get()) != 0 || !info.chunks_sound) return false;
  if (info.interlaced && hands_over) {
    for (uint32_t y = 0; y < info.height; ++y) {
      std::memcpy(handed.data(), held.data() + int64_t{y} * held_row_bytes,
                  static_cast<size_t>(held_row_bytes));
      hand_over();
    }
  }
  if (info.interlaced) rows_done = info.height;
  return rows_done == info.height;
}
