// Fuzz target: the whole conversion, on one or two inputs cut from the fuzzer's data, checked
// against an independent reading of each input.
//
// The data is one BMP file, or two joined by the separator below. An input may begin with the
// mark 'D' and a density byte, then with the mark 'S' and a settings byte (each optional, in that
// order); the BMP is then the rest. Before the input's path the command line then gives
// --density, and the settings, every one of them (those at their default too). What an input has
// no mark for is not given, so that what the input before it gave stays in force; data in which no
// input has a mark is a run without settings, read as before settings existed. The density byte:
// 0 to 4 give 72, 108, 144, 216 and 288 dpi; any other value is not run. The settings byte:
//   bits 0-2  --depth: 0 copy, 1 to 5 the depths 1, 2, 4, 8, 16.
//   bits 3-5  --compress: 0 none, 1 scanline, 2 rle, 3 packbits, 4 best.
//   bit 6     --transparent: set, the three bytes after the settings byte are the colour (red,
//             green, blue) and the BMP follows them; clear, none.
//   bit 7     --colour-table; clear, --no-colour-table.
//   free      the values 6 and 7 of bits 0-2, and 5 to 7 of bits 3-5: data that sets any of them
//             is not run, so that a later setting given one of them changes no corpus file's
//             meaning.
// Data whose settings byte gives a colour table with a depth (a usage error), or that ends before
// its transparent colour, is not run either. The corpus files written before compression,
// transparency and colour tables set none of bits 3-7, and so keep their meaning; none of those
// written before densities has an input beginning with 'D'.
//
// Data that puts a 72 dpi input after a high-density one breaks the order rule: the run must end
// with exit status 2 and the bad-setting message naming both paths, before any file is created.
// Otherwise the inputs are written to files and converted by run_iconweld exactly as the program
// would; then:
// - every input gets exactly one message line, in order, and the exit status agrees with them;
// - each message is the reference's answer for its input: the Processing line, with what the
//   settings make of the record, when the reference reads the input whole and its settings can
//   be met; otherwise a refusal naming a reason it finds. "Truncated or corrupt" means that the
//   reading needs a byte past the input's end, a colour past its table's end, masks that cannot
//   be used, or an RLE stream the format rules out; the other refusals name a depth, compression
//   or size outside what is read, a low-density record too long for its next-record offset or
//   compressed pixels too long for its 16-bit size word, or a transparent colour missing from the
//   colour table or shared by another colour the pixels use, with their values;
// - the output is a well-formed chain: each record's header agrees with the bytes after it,
//   versions, flags, densities and next-record offsets are exact, every low-density record comes
//   before every high-density (version 3) one, the joining header stands between them exactly
//   when the file has both, and the last record ends the chain at the end of the file;
// - there is one record per accepted input, with the width, height and depth it was announced
//   with, and it is byte for byte the reference's record. Copied, its rows are the input's stored
//   row bytes (a naive whole-picture decoder's for RLE). Converted, they are every pixel's colour,
//   read through the colour table or the masks, mapped to the device's value by brute force. The
//   colour table, transparent index or colour, compression type, size word and version follow
//   from the settings; scanline and RLE rows are those of plain reference encoders; PackBits rows
//   are decoded back into the rows, and each must be as short as an exhaustive search finds;
//   best must be the shortest record of the four, the first on a tie. A version 3 record has its
//   24-byte header, a transparent value of 32 bits (the RGB565 value at 16 bits), no
//   direct-colour block, a 32-bit size word, a next-record offset in bytes, and no limit from
//   either;
// - the output of inputs copied uncompressed and without a colour table is no longer than they
//   are plus 18 bytes each (26 at high density), and 16 for the joining header.
// RLE inputs claiming more than kMaxFuzzPixels pixels are not run: a valid stream of a few bytes
// may stand for a gigabyte of index-0 pixels, which is correct but slow. With PackBits (or best)
// the bound is kMaxPackBitsPixels, as the exhaustive search tries 128 pieces at every unit.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "colour_map.h"
#include "driver.h"

namespace {

constexpr char kSeparator[] = "\nNEXT\n";
constexpr uint8_t kSettingsMark = 'S';
constexpr uint8_t kDensityMark = 'D';
constexpr int64_t kMaxFuzzPixels = int64_t{1} << 22;
constexpr int64_t kMaxPackBitsPixels = int64_t{1} << 20;

// The depths a settings byte gives, by the value of its bits 0-2; kCopy keeps the BMP's.
constexpr int kCopy = 0;
constexpr int kDepths[] = {kCopy, 1, 2, 4, 8, 16};
constexpr const char* kDepthNames[] = {"copy", "1", "2", "4", "8", "16"};
constexpr int kDepthCount = 6;
constexpr uint8_t kDepthBits = 7;

// The compression methods, by the value of bits 3-5.
enum Method { kNone, kScanline, kRle, kPackBits, kBest };
constexpr const char* kMethodNames[] = {"none", "scanline", "rle", "packbits", "best"};
constexpr const char* kMethodShown[] = {"uncompressed", "scanline", "RLE", "PackBits"};
constexpr int kMethodCount = 5;
constexpr int kMethodShift = 3;
constexpr uint8_t kTransparentBit = 0x40;
constexpr uint8_t kColourTableBit = 0x80;

// The densities, by the value of the density byte.
constexpr int kLowDensity = 72;
constexpr int kDensities[] = {kLowDensity, 108, 144, 216, 288};
constexpr int kDensityCount = 5;

constexpr int64_t kMaxDimension = 32767;
// A low-density record's next-record offset counts 4-byte units in 16 bits, its size word bytes
// in 16 bits; a high-density record's both count bytes in 32 bits.
constexpr int64_t kMaxChainedLength = 0xFFFF * 4;
constexpr int64_t kMaxHighChainedLength = 0xFFFFFFFF;
constexpr int64_t kJoiningHeaderSize = 16;

// The settings in force for an input.
struct Settings {
  int depth = kCopy;
  Method method = kNone;
  bool transparent = false;
  uint32_t colour = 0;  // 0xRRGGBB, when transparent
  bool colour_table = false;
  int density = kLowDensity;
};

bool is_high(const Settings& s) {
  return s.density != kLowDensity;
}

// Whether any setting is off its default: a record without one is written as before settings.
bool has_settings(const Settings& s) {
  return s.depth != kCopy || s.method != kNone || s.transparent || s.colour_table || is_high(s);
}

int64_t header_bytes(const Settings& s) {
  return is_high(s) ? 24 : 16;
}

int64_t size_word_bytes(const Settings& s) {
  return is_high(s) ? 4 : 2;
}

int64_t max_chained_length(const Settings& s) {
  return is_high(s) ? kMaxHighChainedLength : kMaxChainedLength;
}

// The most a size word counts.
int64_t max_size_word(const Settings& s) {
  return is_high(s) ? int64_t{0xFFFFFFFF} : 0xFFFF;
}

std::string hex_colour(uint32_t colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", colour);
  return text;
}

using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

void require(bool condition, const char* what) {
  if (!condition) fail(what);
}

// Why the reference cannot read an input whole; it completes "an accepted input ...".
struct Unreadable {
  const char* why;
};

// A byte of an input, read the plain way: failing, not guessing, past the end.
uint8_t byte_at(const Bytes& file, int64_t offset) {
  if (offset < 0 || offset >= static_cast<int64_t>(file.size())) {
    throw Unreadable{"needs a byte past its end"};
  }
  return file[offset];
}

uint32_t le(const Bytes& file, int64_t offset, int size) {
  uint32_t value = 0;
  for (int i = 0; i < size; ++i) value |= uint32_t{byte_at(file, offset + i)} << (8 * i);
  return value;
}

struct Header {
  int32_t header_size = 0;
  bool core = false;
  int64_t width = 0, stored_height = 0, height = 0, data_offset = 0, stride = 0;
  int depth = 0;  // as stored: a signed 16-bit value
  int32_t compression = 0;
  uint32_t colours_used = 0;
  bool bit_fields = false;  // masks at file offset 54
};

// The headers as far as a conversion reads them: the file header, the information header up to
// its first 40 bytes (fields beyond its declared size read as zero), and, when converting, the
// bit-field masks.
Header header_of(const Bytes& bmp, bool convert) {
  Header h;
  h.data_offset = static_cast<int32_t>(le(bmp, 10, 4));
  h.header_size = static_cast<int32_t>(le(bmp, 14, 4));
  h.core = h.header_size == 12;
  const int64_t read = h.core ? 12 : std::clamp<int64_t>(h.header_size, 0, 40);
  byte_at(bmp, 14 + std::max<int64_t>(read, 4) - 1);  // the last byte read
  auto field = [&](int offset, int size) {
    return offset + size <= h.header_size ? le(bmp, 14 + offset, size) : 0;
  };
  if (h.core) {
    h.width = le(bmp, 18, 2);
    h.stored_height = le(bmp, 20, 2);
    h.depth = static_cast<int16_t>(le(bmp, 24, 2));
  } else {
    h.width = static_cast<int32_t>(field(4, 4));
    h.stored_height = static_cast<int32_t>(field(8, 4));
    h.depth = static_cast<int16_t>(field(14, 2));
    h.compression = static_cast<int32_t>(field(16, 4));
    h.colours_used = field(32, 4);
  }
  h.height = std::llabs(h.stored_height);
  h.stride = (h.depth * h.width + 31) / 32 * 4;
  const int32_t s = h.header_size;
  const bool windows_header = s == 40 || s == 52 || s == 56 || s >= 108;
  h.bit_fields = h.compression == 3 && windows_header && (h.depth == 16 || h.depth == 32);
  if (convert && h.bit_fields) byte_at(bmp, 54 + 12 - 1);  // the masks' last byte
  return h;
}

bool is_rle(const Header& h) {
  return h.stored_height >= 0 &&
         ((h.compression == 1 && h.depth == 8) || (h.compression == 2 && h.depth == 4));
}

int64_t record_row_bytes(int depth, int64_t width) {
  return (depth * width + 15) / 16 * 2;
}

// A record's length, header to fill, with blocks bytes between the header and the pixels.
int64_t record_length(const Settings& s, int64_t blocks, int64_t pixel_bytes) {
  return (header_bytes(s) + blocks + pixel_bytes + 3) / 4 * 4;
}

// How many entries the colour table has: colours used of them (2^depth when 0 or more), no more
// than fit before the pixels when they begin at or after the table; none beyond 8 bits.
int64_t table_entries(const Header& h) {
  if (h.depth < 1 || h.depth > 8) return 0;
  const int entry = h.core ? 3 : 4;
  const int64_t start = 14 + int64_t{h.header_size};
  int64_t entries = int64_t{1} << h.depth;
  if (h.colours_used != 0 && h.colours_used < entries) entries = h.colours_used;
  if (h.data_offset >= start) entries = std::min(entries, (h.data_offset - start) / entry);
  return entries;
}

// The bytes between a record's header and its pixels: the colour table, the direct-colour block
// (16 bits, low density only).
int64_t block_bytes(const Header& h, const Settings& s, int depth) {
  return (s.colour_table ? 2 + 4 * table_entries(h) : 0) + (depth == 16 && !is_high(s) ? 8 : 0);
}

std::string chain_refusal(int64_t length) {
  return "Error:  Bitmap of " + std::to_string(length) + " bytes is too large to chain";
}

// The refusals an input's header values call for, each as its message: a depth, compression or
// size that is not read, or an uncompressed record too long for a next-record offset (the length
// of a compressed one is known once its rows are; a high-density record's offset holds any).
std::vector<std::string> header_refusals(const Header& h, const Settings& s, bool last_path) {
  const bool convert = s.depth != kCopy;
  std::vector<std::string> refusals;
  if (!convert && h.depth > 8) {
    refusals.push_back(
        "Error:  Cannot handle true color bitmaps (depth=" + std::to_string(h.depth) + ")");
  }
  if (h.compression != 0 && !is_rle(h) && !(convert && h.bit_fields)) {
    refusals.push_back("Error:  Cannot handle compressed bitmaps (compression=" +
                       std::to_string(h.compression) + ")");
  }
  const int d = h.depth;
  const bool readable =
      d == 1 || d == 2 || d == 4 || d == 8 || (convert && (d == 16 || d == 24 || d == 32));
  if (!readable) {
    refusals.push_back("Error:  Cannot handle bitmaps of depth " + std::to_string(h.depth));
  }
  if (h.width < 0 || h.width > kMaxDimension || h.height > kMaxDimension) {
    refusals.push_back("Error:  Cannot handle bitmap size " + std::to_string(h.width) + " x " +
                       std::to_string(h.stored_height));
    return refusals;  // and no record length to speak of
  }
  const int depth = convert ? s.depth : h.depth;
  const int64_t length =
      record_length(s, block_bytes(h, s, depth), h.height * record_row_bytes(depth, h.width));
  if (!last_path && s.method == kNone && length > max_chained_length(s)) {
    refusals.push_back(chain_refusal(length));
  }
  return refusals;
}

// The stored rows of an RLE picture as palette indices, bottom row first, each as many pixels as
// its stored row holds (padding included), decoded naively into the whole picture. A stream the
// format rules out is unreadable: a run past its stored row, a delta leaving the picture, a code
// other than the end of bitmap above the top row, or an end of the file inside a code or before
// the end of bitmap, unless right after the end of line that closes the top row.
std::vector<uint8_t> naive_rle_pixels(const Bytes& bmp, const Header& h) {
  const bool rle4 = h.compression == 2;
  const int64_t row_pixels = h.stride * 8 / h.depth;
  std::vector<uint8_t> pixels(h.height * row_pixels, 0);
  auto set = [&](int64_t x, int64_t y, uint8_t v) { pixels[y * row_pixels + x] = v; };
  const int64_t size = static_cast<int64_t>(bmp.size());
  int64_t x = 0, y = 0;
  // A data offset before the file leaves no stream at all.
  for (int64_t at = h.data_offset < 0 ? size : h.data_offset;;) {
    if (at >= size) {
      // Every row has been ended: nothing more could be set.
      if (y == h.height) break;
      throw Unreadable{"has an RLE stream that ends before its end of bitmap"};
    }
    const uint8_t first = byte_at(bmp, at), second = byte_at(bmp, at + 1);
    at += 2;
    if (first == 0 && second == 1) break;
    if (y >= h.height) throw Unreadable{"has an RLE code above its top row"};
    if (first > 0) {
      if (x + first > row_pixels) throw Unreadable{"has an RLE run past its stored row"};
      for (int i = 0; i < first; ++i) {
        set(x + i, y, rle4 ? (i % 2 ? second & 15 : second >> 4) : second);
      }
      x += first;
    } else if (second == 0) {
      x = 0;
      ++y;
    } else if (second == 2) {
      x += byte_at(bmp, at);
      y += byte_at(bmp, at + 1);
      at += 2;
      if (x > row_pixels || y >= h.height) throw Unreadable{"has an RLE delta leaving the picture"};
    } else {
      if (x + second > row_pixels) throw Unreadable{"has an RLE run past its stored row"};
      for (int i = 0; i < second; ++i) {
        const uint8_t b = byte_at(bmp, at + (rle4 ? i / 2 : i));
        set(x + i, y, rle4 ? (i % 2 ? b & 15 : b >> 4) : b);
      }
      x += second;
      const int64_t bytes = rle4 ? (second + 1) / 2 : second;
      at += bytes + bytes % 2;
    }
  }
  return pixels;
}

// Whether a copied picture's indices are inverted: below 8 bits, when colour-table entry 1 (read
// whole, and needed whatever the settings) is not zero and the record carries no colour table.
bool inverted(const Bytes& bmp, const Header& h, const Settings& s) {
  if (h.depth >= 8) return false;
  const int entry = h.core ? 3 : 4;
  return le(bmp, 14 + int64_t{h.header_size} + entry, entry) != 0 && !s.colour_table;
}

// The record's rows of a copied picture: its stored row bytes, bit-inverted when invert.
Bytes copied_rows(const Bytes& bmp, const Header& h, bool invert) {
  const int64_t row_bytes = record_row_bytes(h.depth, h.width);
  Bytes rle_rows;
  if (is_rle(h)) {
    // Each row's pixels within the width, packed; those beyond it stay 0.
    const std::vector<uint8_t> pixels = naive_rle_pixels(bmp, h);
    const int64_t row_pixels = h.stride * 8 / h.depth;
    rle_rows.assign(h.height * h.stride, 0);
    for (int64_t r = 0; r < h.height; ++r) {
      for (int64_t px = 0; px < h.width; ++px) {
        const uint8_t v = pixels[r * row_pixels + px];
        if (h.depth == 4) {
          rle_rows[r * h.stride + px / 2] |= px % 2 ? v : v << 4;
        } else {
          rle_rows[r * h.stride + px] = v;
        }
      }
    }
  }
  Bytes rows;
  for (int64_t j = 0; j < h.height; ++j) {
    const int64_t stored = h.stored_height < 0 ? j : h.height - 1 - j;
    for (int64_t k = 0; k < row_bytes; ++k) {
      const uint8_t b = is_rle(h) ? rle_rows[stored * h.stride + k]
                                  : byte_at(bmp, h.data_offset + stored * h.stride + k);
      rows.push_back(invert ? uint8_t(~b) : b);
    }
  }
  return rows;
}

// The colour table: at 14 + header size, table_entries entries of 4 bytes (3 after a core
// header), blue first.
std::vector<uint32_t> colour_table(const Bytes& bmp, const Header& h) {
  const int entry = h.core ? 3 : 4;
  const int64_t start = 14 + int64_t{h.header_size};
  const int64_t entries = table_entries(h);
  std::vector<uint32_t> table;
  // Entries are read whole, the reserved byte too.
  for (int64_t i = 0; i < entries; ++i) {
    table.push_back(le(bmp, start + i * entry, entry) & 0xFFFFFF);
  }
  return table;
}

// Where a channel lies in a true-colour pixel.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
};

Channel channel_of(uint32_t mask, int pixel_bits) {
  if (mask == 0) throw Unreadable{"has an empty mask"};
  if (pixel_bits < 32 && mask >> pixel_bits != 0) throw Unreadable{"has a mask past its pixels"};
  Channel c{mask, 0, 0};
  while ((mask >> c.shift & 1) == 0) ++c.shift;
  while (c.shift + c.bits < 32 && (mask >> (c.shift + c.bits) & 1) != 0) ++c.bits;
  if (uint64_t{mask} >> c.shift != (uint64_t{1} << c.bits) - 1) {
    throw Unreadable{"has a mask that is not one run of ones"};
  }
  return c;
}

// The channel's value scaled to 8 bits, rounded to the nearest.
uint32_t channel_value(uint32_t pixel, const Channel& c) {
  const uint64_t v = (pixel & c.mask) >> c.shift;
  const uint64_t top = (uint64_t{1} << c.bits) - 1;
  const uint64_t whole = v * 255 / top, rest = v * 255 % top;
  return static_cast<uint32_t>(2 * rest >= top ? whole + 1 : whole);
}

// The value a colour (0xRRGGBB) takes in a record of the given depth.
uint32_t reference_value(uint32_t colour, int depth) {
  const int64_t r = colour >> 16 & 255, g = colour >> 8 & 255, b = colour & 255;
  if (depth == 16) {
    return uint32_t((31 * r + 127) / 255) << 11 | uint32_t((63 * g + 127) / 255) << 5 |
           uint32_t((31 * b + 127) / 255);
  }
  if (depth == 8) {
    static const std::vector<uint32_t> palette = palm_system_palette();
    int best = -1;
    int64_t best_distance = 0;
    for (int i = 0; i < 256; ++i) {
      if (i > 229 && i < 255) continue;
      const int64_t dr = r - (palette[i] >> 16 & 255), dg = g - (palette[i] >> 8 & 255),
                    db = b - (palette[i] & 255);
      const int64_t distance = dr * dr + dg * dg + db * db;
      if (best < 0 || distance < best_distance) {
        best = i;
        best_distance = distance;
      }
    }
    return static_cast<uint32_t>(best);
  }
  const int64_t top = (int64_t{1} << depth) - 1;
  const int64_t luma = 299 * r + 587 * g + 114 * b;
  return static_cast<uint32_t>(top - (luma * top + 127500) / 255000);
}

// The record's rows of a converted picture: each pixel's colour, through the colour table or the
// masks, as the device's value at the given depth. values gets every colour the pixels show, with
// its value.
Bytes converted_rows(const Bytes& bmp, const Header& h, int depth,
                     std::unordered_map<uint32_t, uint32_t>* values) {
  std::vector<uint32_t> table;
  Channel channels[3];
  if (h.depth <= 8) {
    table = colour_table(bmp, h);
  } else {
    uint32_t masks[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    if (h.bit_fields) {
      for (int i = 0; i < 3; ++i) masks[i] = le(bmp, 54 + 4 * i, 4);
    } else if (h.depth == 16) {
      masks[0] = 0x7C00;
      masks[1] = 0x03E0;
      masks[2] = 0x001F;
    }
    for (int i = 0; i < 3; ++i) {
      channels[i] = channel_of(masks[i], h.depth);
      for (int k = 0; k < i; ++k) {
        if ((masks[i] & masks[k]) != 0) throw Unreadable{"has overlapping masks"};
      }
    }
  }
  const std::vector<uint8_t> rle_pixels =
      is_rle(h) ? naive_rle_pixels(bmp, h) : std::vector<uint8_t>();
  const int64_t row_pixels = is_rle(h) ? h.stride * 8 / h.depth : 0;
  const int64_t row_bytes = record_row_bytes(depth, h.width);
  Bytes rows;
  for (int64_t j = 0; j < h.height; ++j) {
    const int64_t stored = h.stored_height < 0 ? j : h.height - 1 - j;
    const int64_t row_start = h.data_offset + stored * h.stride;
    Bytes row(row_bytes, 0);
    for (int64_t x = 0; x < h.width; ++x) {
      uint32_t colour;
      if (h.depth <= 8) {
        uint32_t index;
        if (is_rle(h)) {
          index = rle_pixels[stored * row_pixels + x];
        } else {
          const int64_t bit = x * h.depth;
          index =
              byte_at(bmp, row_start + bit / 8) >> (8 - h.depth - bit % 8) & ((1 << h.depth) - 1);
        }
        if (index >= table.size()) throw Unreadable{"uses a colour past its table's end"};
        colour = table[index];
      } else {
        const uint32_t pixel = le(bmp, row_start + x * (h.depth / 8), h.depth / 8);
        colour = channel_value(pixel, channels[0]) << 16 | channel_value(pixel, channels[1]) << 8 |
                 channel_value(pixel, channels[2]);
      }
      auto found = values->find(colour);
      if (found == values->end()) {
        found = values->emplace(colour, reference_value(colour, depth)).first;
      }
      const uint32_t v = found->second;
      if (depth == 16) {
        row[2 * x] = uint8_t(v >> 8);
        row[2 * x + 1] = uint8_t(v);
      } else {
        const int64_t bit = x * depth;
        row[bit / 8] |= uint8_t(v << (8 - depth - bit % 8));
      }
    }
    rows.insert(rows.end(), row.begin(), row.end());
  }
  return rows;
}

// Scanline, plainly: per row, groups of up to 8 bytes, each a flag byte with bit 0x80 >> k set
// when byte k of the group differs from the byte above it (always in the top row), then those
// bytes.
Bytes scanline_reference(const Bytes& rows, int64_t row_bytes) {
  Bytes out;
  const int64_t height = row_bytes == 0 ? 0 : int64_t(rows.size()) / row_bytes;
  for (int64_t r = 0; r < height; ++r) {
    for (int64_t group = 0; group < row_bytes; group += 8) {
      uint8_t flag = 0;
      Bytes kept;
      for (int64_t k = 0; k < 8 && group + k < row_bytes; ++k) {
        const int64_t at = r * row_bytes + group + k;
        if (r == 0 || rows[at] != rows[at - row_bytes]) {
          flag |= uint8_t(0x80 >> k);
          kept.push_back(rows[at]);
        }
      }
      out.push_back(flag);
      out.insert(out.end(), kept.begin(), kept.end());
    }
  }
  return out;
}

// RLE, plainly: per row, (count, value) pairs, each run as long as it can be (up to 255).
Bytes rle_reference(const Bytes& rows, int64_t row_bytes) {
  Bytes out;
  const int64_t height = row_bytes == 0 ? 0 : int64_t(rows.size()) / row_bytes;
  for (int64_t r = 0; r < height; ++r) {
    const uint8_t* row = rows.data() + r * row_bytes;
    for (int64_t i = 0; i < row_bytes;) {
      int64_t count = 1;
      while (count < 255 && i + count < row_bytes && row[i + count] == row[i]) ++count;
      out.push_back(uint8_t(count));
      out.push_back(row[i]);
      i += count;
    }
  }
  return out;
}

// The fewest bytes in which PackBits writes a row of units (unit bytes each), by trying, for
// every prefix of the row, every piece that may end it: a literal of 1 to 128 units, or a run of
// 2 to 128 equal units.
int64_t shortest_packbits(const uint8_t* row, int64_t units, int unit) {
  // equal[i]: how many units up to unit i - 1 equal it, itself included.
  std::vector<int64_t> equal(units + 1, 0);
  for (int64_t i = 1; i <= units; ++i) {
    const bool same = i >= 2 && std::memcmp(row + (i - 1) * unit, row + (i - 2) * unit, unit) == 0;
    equal[i] = same ? equal[i - 1] + 1 : 1;
  }
  std::vector<int64_t> cost(units + 1, INT64_MAX);
  cost[0] = 0;
  for (int64_t i = 1; i <= units; ++i) {
    for (int64_t k = 1; k <= 128 && k <= i; ++k) {
      cost[i] = std::min(cost[i], cost[i - k] + 1 + k * unit);
      if (k >= 2 && k <= equal[i]) cost[i] = std::min(cost[i], cost[i - k] + 1 + unit);
    }
  }
  return cost[units];
}

// What the reference makes of an input.
struct Answer {
  // Read whole: the Processing line, and what the record holds.
  std::string processing;
  int64_t width = 0, height = 0;
  int depth = 0;  // the record's
  int64_t row_bytes = 0;
  Bytes rows;  // uncompressed
  int flags = 0;
  int version = 0;  // 0: 2 when another record follows, 1 for the last
  int density = kLowDensity;
  uint32_t transparent_value = 0;  // the index, or at 16 bits the RGB565 value
  Method method = kNone;           // the one used, never kBest
  Bytes blocks;                    // colour table, direct-colour block
  Bytes pixels;  // the rows, or the size word and compressed rows (zeros in place of PackBits')
  std::vector<int64_t> packbits_lengths;  // per row, the shortest
  // Otherwise: the messages that may refuse it, and, for a truncated or corrupt one, why.
  std::vector<std::string> refusals;
  std::string why;
};

// The compressed rows of a method, or for PackBits as many zeros as the shortest rows take.
Bytes compressed_rows(Method method, const Answer& a, std::vector<int64_t>* packbits_lengths) {
  if (method == kScanline) return scanline_reference(a.rows, a.row_bytes);
  if (method == kRle) return rle_reference(a.rows, a.row_bytes);
  const int unit = a.depth == 16 ? 2 : 1;
  int64_t total = 0;
  packbits_lengths->clear();
  for (int64_t r = 0; r < a.height && a.row_bytes > 0; ++r) {
    const int64_t n = shortest_packbits(a.rows.data() + r * a.row_bytes, a.row_bytes / unit, unit);
    packbits_lengths->push_back(n);
    total += n;
  }
  return Bytes(total, 0);
}

Answer answer_for(const Bytes& bmp, const std::string& path, const Settings& s, bool last_path) {
  Answer a;
  if (bmp.size() < 2 || bmp[0] != 'B' || bmp[1] != 'M') {
    a.refusals = {"Invalid BMP file"};
    return a;
  }
  const bool convert = s.depth != kCopy;
  try {
    const Header h = header_of(bmp, convert);
    a.refusals = header_refusals(h, s, last_path);
    if (!a.refusals.empty()) return a;
    a.width = h.width;
    a.height = h.height;
    a.depth = convert ? s.depth : h.depth;
    a.row_bytes = record_row_bytes(a.depth, a.width);
    std::unordered_map<uint32_t, uint32_t> values;  // converted: the colours shown
    bool invert = false;
    if (convert) {
      a.rows = converted_rows(bmp, h, s.depth, &values);
    } else {
      invert = inverted(bmp, h, s);
      a.rows = copied_rows(bmp, h, invert);
    }
    std::vector<uint32_t> table;
    if (!convert && (s.colour_table || s.transparent)) table = colour_table(bmp, h);

    if (s.colour_table) {
      a.flags |= 0x4000;
      a.blocks = {uint8_t(table.size() >> 8), uint8_t(table.size())};
      for (size_t i = 0; i < table.size(); ++i) {
        a.blocks.insert(a.blocks.end(), {uint8_t(i), uint8_t(table[i] >> 16),
                                         uint8_t(table[i] >> 8), uint8_t(table[i])});
      }
    }
    if (s.transparent) {
      a.flags |= 0x2000;
      if (!convert) {
        const auto entry = std::find(table.begin(), table.end(), s.colour);
        if (entry == table.end()) {
          a.refusals = {"Error:  Transparent colour " + hex_colour(s.colour) +
                        " is not in the colour table of " + path};
          return a;
        }
        a.transparent_value = uint32_t(entry - table.begin());
        if (invert) a.transparent_value = (1u << h.depth) - 1 - a.transparent_value;
      } else {
        const uint32_t value = reference_value(s.colour, s.depth);
        for (const auto& [colour, shown] : values) {
          if (colour != s.colour && shown == value) {
            a.refusals = {"Error:  Transparent colour " + hex_colour(s.colour) +
                          " would hide other colours of " + path + " at " +
                          std::to_string(s.depth) + (s.depth == 1 ? " bit" : " bits") +
                          " too (give it only for the deeper records)"};
            return a;
          }
        }
        a.transparent_value = value;
      }
    }
    if (a.depth == 16) a.flags |= 0x0400;
    if (a.depth == 16 && !is_high(s)) {
      // The direct-colour block: red, green and blue bits, then the transparent colour as the
      // 8-bit expansion of its RGB565 value (all 0 when opaque).
      const uint32_t r = a.transparent_value >> 11, g = a.transparent_value >> 5 & 63,
                     b = a.transparent_value & 31;
      a.blocks.insert(a.blocks.end(), {5, 6, 5, 0, 0, 0, 0, 0});
      if (s.transparent) {
        a.blocks[a.blocks.size() - 3] = uint8_t((r * 255 + 15) / 31);
        a.blocks[a.blocks.size() - 2] = uint8_t((g * 255 + 31) / 63);
        a.blocks[a.blocks.size() - 1] = uint8_t((b * 255 + 15) / 31);
      }
    }

    // The method used: the one given, or of none, scanline, RLE and PackBits the one making the
    // shortest record (the first on a tie) whose size word counts its bytes.
    a.pixels = a.rows;
    const int64_t blocks = static_cast<int64_t>(a.blocks.size());
    int64_t length = record_length(s, blocks, static_cast<int64_t>(a.pixels.size()));
    const int64_t word_bytes = size_word_bytes(s);
    for (Method m : {kScanline, kRle, kPackBits}) {
      if (s.method != m && s.method != kBest) continue;
      std::vector<int64_t> packbits_lengths;
      const Bytes rows = compressed_rows(m, a, &packbits_lengths);
      const int64_t size_word = word_bytes + static_cast<int64_t>(rows.size());
      if (size_word > max_size_word(s)) {
        if (s.method == kBest) continue;
        a.refusals = {"Error:  Compressed pixels of " + std::to_string(size_word) +
                      " bytes do not fit the " + std::to_string(8 * word_bytes) +
                      "-bit size word of " + path};
        return a;
      }
      if (s.method == kBest && record_length(s, blocks, size_word) >= length) continue;
      a.method = m;
      a.pixels.clear();
      for (int64_t k = word_bytes - 1; k >= 0; --k) a.pixels.push_back(uint8_t(size_word >> 8 * k));
      a.pixels.insert(a.pixels.end(), rows.begin(), rows.end());
      a.packbits_lengths = std::move(packbits_lengths);
      length = record_length(s, blocks, size_word);
    }
    if (a.method != kNone) a.flags |= 0x8000;
    if (!last_path && length > max_chained_length(s)) {
      a.refusals = {chain_refusal(length)};
      return a;
    }
    a.density = s.density;
    if (is_high(s)) {
      a.version = 3;
    } else if (has_settings(s)) {
      const bool two = a.depth >= 8 || s.transparent || a.method == kRle || a.method == kPackBits;
      a.version = two ? 2 : 1;
    }

    char line[160];
    std::snprintf(line, sizeof line, "  Processing %d x %d, %d-bit image file", int(h.width),
                  int(h.height), h.depth);
    a.processing = line;
    if (is_high(s)) a.processing += ", at " + std::to_string(s.density) + " dpi";
    if (convert) {
      a.processing += ", written at " + std::to_string(s.depth) + (s.depth == 1 ? " bit" : " bits");
    }
    if (s.colour_table) a.processing += ", with its colour table";
    if (s.transparent) a.processing += ", transparent " + hex_colour(s.colour);
    if (s.method == kBest && a.method == kNone) a.processing += ", uncompressed (the shortest)";
    if (a.method != kNone) {
      a.processing += std::string(", compressed with ") + kMethodShown[a.method] +
                      (s.method == kBest ? " (the shortest)" : "");
    }
  } catch (const Unreadable& unreadable) {
    a.refusals = {"Error:  Truncated or corrupt bitmap file " + path};
    a.why = unreadable.why;
  }
  return a;
}

// The record the reference makes of an input it reads whole.
Bytes reference_record(const Answer& a, bool last) {
  const bool high = a.density != kLowDensity;
  Bytes record(high ? 24 : 16, 0);
  auto put16 = [&](int at, int64_t value) {
    record[at] = uint8_t(value >> 8);
    record[at + 1] = uint8_t(value);
  };
  auto put32 = [&](int at, int64_t value) {
    put16(at, value >> 16);
    put16(at + 2, value);
  };
  put16(0, a.width);
  put16(2, a.height);
  put16(4, a.row_bytes);
  put16(6, a.flags);
  record[8] = uint8_t(a.depth);
  record[9] = uint8_t(a.version != 0 ? a.version : last ? 1 : 2);
  const int types[] = {0, 0, 1, 2};  // by method: none, scanline, RLE, PackBits
  record[13] = uint8_t(types[a.method]);
  if (high) {
    record[10] = 24;
    record[11] = a.depth == 16 ? 1 : 0;
    put16(14, a.density);
    put32(16, a.transparent_value);
  } else {
    // At 16 bits the direct-colour block names the transparent colour.
    record[12] = uint8_t(a.depth == 16 ? 0 : a.transparent_value);
  }
  record.insert(record.end(), a.blocks.begin(), a.blocks.end());
  record.insert(record.end(), a.pixels.begin(), a.pixels.end());
  record.resize((record.size() + 3) / 4 * 4, 0);
  if (high) {
    put32(20, last ? 0 : record.size());
  } else {
    put16(10, last ? 0 : record.size() / 4);
  }
  return record;
}

// Checks a record's PackBits rows, at data (size bytes): decoded, each gives its row of the
// reference's, ends where its row does, and is as short as a row can be.
void check_packbits(const uint8_t* data, size_t size, const Answer& a) {
  const size_t unit = a.depth == 16 ? 2 : 1;
  const size_t row_bytes = static_cast<size_t>(a.row_bytes);
  size_t at = 0;
  for (size_t r = 0; r < a.packbits_lengths.size(); ++r) {
    const size_t start = at;
    Bytes row;
    while (row.size() < row_bytes) {
      require(at < size, "PackBits rows end early");
      const uint8_t control = data[at++];
      require(control != 128, "PackBits control byte 128");
      if (control < 128) {
        const size_t n = (control + size_t{1}) * unit;
        require(at + n <= size, "a PackBits literal past the rows' end");
        row.insert(row.end(), data + at, data + at + n);
        at += n;
      } else {
        require(at + unit <= size, "a PackBits run past the rows' end");
        for (int k = 0; k < 257 - control; ++k) row.insert(row.end(), data + at, data + at + unit);
        at += unit;
      }
      require(row.size() <= row_bytes, "a PackBits piece past its row's end");
    }
    require(std::equal(row.begin(), row.end(), a.rows.begin() + r * row_bytes),
            "PackBits row decodes to other pixels than the reference's");
    require(int64_t(at - start) == a.packbits_lengths[r], "PackBits row not the shortest");
  }
  require(at == size, "bytes after the PackBits rows");
}

// One input cut from the data: the BMP, its density and settings bytes (-1: none given) and the
// settings in force.
struct Input {
  Bytes bmp;
  int density_given = -1;
  int given = -1;
  Settings settings;
};

// Cuts the data into inputs; false when a density byte is not one of the densities, a settings
// byte sets a free bit, gives a colour table with a depth, or has its transparent colour cut
// short.
bool cut_inputs(const uint8_t* data, size_t size, std::vector<Input>* inputs) {
  std::vector<Bytes> pieces;
  const uint8_t* end = data + size;
  const uint8_t* cut =
      static_cast<const uint8_t*>(memmem(data, size, kSeparator, sizeof kSeparator - 1));
  if (cut == nullptr) {
    pieces.emplace_back(data, end);
  } else {
    pieces.emplace_back(data, cut);
    pieces.emplace_back(cut + sizeof kSeparator - 1, end);
  }
  Settings settings;
  for (const Bytes& whole : pieces) {
    Input input;
    Bytes piece = whole;
    if (piece.size() >= 2 && piece[0] == kDensityMark) {
      if (piece[1] >= kDensityCount) return false;
      settings.density = kDensities[piece[1]];
      input.density_given = piece[1];
      piece.erase(piece.begin(), piece.begin() + 2);
    }
    if (piece.size() >= 2 && piece[0] == kSettingsMark) {
      const uint8_t byte = piece[1];
      const int depth = byte & kDepthBits, method = byte >> kMethodShift & 7;
      if (depth >= kDepthCount || method >= kMethodCount) return false;
      settings.depth = kDepths[depth];
      settings.method = static_cast<Method>(method);
      settings.transparent = (byte & kTransparentBit) != 0;
      settings.colour_table = (byte & kColourTableBit) != 0;
      if (settings.colour_table && settings.depth != kCopy) return false;
      size_t bmp_start = 2;
      if (settings.transparent) {
        if (piece.size() < 5) return false;
        settings.colour = uint32_t{piece[2]} << 16 | uint32_t{piece[3]} << 8 | piece[4];
        bmp_start = 5;
      }
      input.given = byte;
      input.bmp.assign(piece.begin() + bmp_start, piece.end());
    } else {
      input.bmp = piece;
    }
    input.settings = settings;
    inputs->push_back(std::move(input));
  }
  return true;
}

// Whether an RLE input claims more pixels than a fuzz run should write.
bool too_big_to_fuzz(const Input& input) {
  try {
    const Header h = header_of(input.bmp, false);
    const Method method = input.settings.method;
    const int64_t most =
        method == kPackBits || method == kBest ? kMaxPackBitsPixels : kMaxFuzzPixels;
    return h.compression != 0 && std::llabs(h.width) * h.height > most;
  } catch (const Unreadable&) {
    return false;
  }
}

// Whether the compression field is present and set; the header size counts as signed.
bool compressed(const Bytes& bmp) {
  if (bmp.size() < 34) return false;
  const int32_t header_size = static_cast<int32_t>(le(bmp, 14, 4));
  return header_size >= 20 && le(bmp, 30, 4) != 0;
}

const std::string& work_dir();

void remove_work_dir() {
  std::error_code error;
  std::filesystem::remove_all(work_dir(), error);
}

// A folder of this process's own for the input and output files, removed when the process ends
// normally (every replay and fuzzing process would otherwise leave one, in memory under
// /dev/shm); a failed check leaves it for a look.
const std::string& work_dir() {
  static const std::string dir = [] {
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/iconweld-fuzz-XXXXXX"
                                                        : "/tmp/iconweld-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a scratch folder");
    return pattern;
  }();
  // Registered once dir is made, so that it runs before dir is destroyed.
  static const bool removed_at_exit = std::atexit(remove_work_dir) == 0;
  (void)removed_at_exit;
  return dir;
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  require(f != nullptr, "cannot write a scratch file");
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

Bytes read_bytes(const std::string& path) {
  Bytes bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  require(start == text.size(), "a message without its newline");
  return lines;
}

// Fails, saying what the reference expected, when an input's message is not its answer.
void require_answer(const std::string& line, const Answer& a) {
  const bool processing = line.rfind("  Processing", 0) == 0;
  if (processing && line == a.processing) return;
  if (!processing && std::find(a.refusals.begin(), a.refusals.end(), line) != a.refusals.end()) {
    return;
  }
  std::fprintf(stderr, "message: %s\nreference: %s\n", line.c_str(),
               a.refusals.empty() ? a.processing.c_str() : a.refusals[0].c_str());
  if (processing && !a.why.empty()) fail("an accepted input " + a.why);
  if (processing && !a.refusals.empty()) fail("an accepted input that the reference refuses");
  if (processing) fail("Processing line differs from the reference's");
  if (a.refusals.empty()) fail("a refused input that the reference reads whole");
  fail("a refusal for a reason that the reference does not find");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Input> inputs;
  if (!cut_inputs(data, size, &inputs)) return 0;
  for (const Input& input : inputs) {
    if (too_big_to_fuzz(input)) return 0;
  }

  const std::string dir = work_dir();
  std::vector<std::string> paths;
  for (size_t i = 0; i < inputs.size(); ++i) {
    paths.push_back(dir + "/input" + std::to_string(i) + ".bmp");
    write_bytes(paths.back(), inputs[i].bmp);
  }
  // The previous run's output goes, so that a run that must create no file can be checked.
  const std::string out_path = dir + "/family.bin";
  unlink(out_path.c_str());
  std::vector<std::string> args = {"iconweld"};
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].density_given >= 0) {
      args.insert(args.end(), {"--density", std::to_string(inputs[i].settings.density)});
    }
    if (inputs[i].given >= 0) {
      const Settings& s = inputs[i].settings;
      const int depth = inputs[i].given & kDepthBits;
      char colour[8];
      std::snprintf(colour, sizeof colour, "#%06x", s.colour);  // shown in capitals
      args.insert(args.end(), {"--depth", kDepthNames[depth], "--compress", kMethodNames[s.method],
                               "--transparent", s.transparent ? colour : "none",
                               s.colour_table ? "--colour-table" : "--no-colour-table"});
    }
    args.push_back(paths[i]);
  }
  args.push_back(out_path);
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());

  char* text = nullptr;
  size_t text_size = 0;
  std::FILE* messages = open_memstream(&text, &text_size);
  const int status = run_iconweld(static_cast<int>(argv.size()), argv.data(), messages);
  std::fclose(messages);
  const std::vector<std::string> lines = split_lines(std::string(text, text_size));
  std::free(text);
  const bool output_exists = access(out_path.c_str(), F_OK) == 0;
  const Bytes family = read_bytes(out_path);

  // A 72 dpi input after a high-density one: a bad setting, found before any file is opened.
  require(!lines.empty(), "no banner");
  for (size_t i = 0; i < inputs.size(); ++i) {
    const auto first_high = std::find_if(inputs.begin(), inputs.begin() + i,
                                         [](const Input& in) { return is_high(in.settings); });
    if (is_high(inputs[i].settings) || first_high == inputs.begin() + i) continue;
    const std::string& high_path = paths[first_high - inputs.begin()];
    const std::vector<std::string> expected = {
        "Error:  " + paths[i] + " is at 72 dpi but comes after " + high_path + " at " +
            std::to_string(first_high->settings.density) +
            " dpi (older devices read a family only up to its first high-density record: give "
            "every 72 dpi bitmap first)",
        "Usage iconweld [<setting>..] <bitmap 1> [[<setting>..] <bitmap 2>..] <outfile>",
        "Settings: iconweld --help"};
    require(std::equal(lines.begin() + 1, lines.end(), expected.begin(), expected.end()),
            "a 72 dpi input after a high-density one without the bad-setting messages");
    require(status == 2, "a 72 dpi input after a high-density one without exit status 2");
    require(!output_exists, "an output file despite a bad setting");
    return 0;
  }
  require(output_exists, "no output file");

  // One line per input after the banner, the reference's answer, up to an "Invalid BMP file"
  // that ends the run.
  std::vector<size_t> accepted;
  std::vector<Answer> answers;
  size_t line = 1;
  for (size_t i = 0; i < inputs.size(); ++i, ++line) {
    require(line < lines.size(), "an input without its message");
    Answer a = answer_for(inputs[i].bmp, paths[i], inputs[i].settings, i + 1 == inputs.size());
    require_answer(lines[line], a);
    if (a.refusals.empty()) {
      accepted.push_back(i);
      answers.push_back(std::move(a));
    }
    if (lines[line] == "Invalid BMP file") {
      ++line;
      break;
    }
  }
  require(line == lines.size(), "more message lines than inputs");
  require(status == (accepted.size() == inputs.size() ? 0 : 1), "exit status disagrees");

  // Walk the chain. The joining header comes where the file has both low- and high-density
  // records.
  bool any_low = false, any_high = false;
  for (size_t i : accepted) (is_high(inputs[i].settings) ? any_high : any_low) = true;
  const bool joins = any_low && any_high;
  int64_t max_length = joins ? kJoiningHeaderSize : 0;
  for (size_t i : accepted) {
    const Settings& s = inputs[i].settings;
    const bool copied_uncompressed = s.depth == kCopy && !compressed(inputs[i].bmp) &&
                                     (s.method == kNone || s.method == kBest) && !s.colour_table;
    // The header, and at most 2 bytes of fill after rows of whole words.
    const int64_t more = header_bytes(s) + 2;
    max_length += copied_uncompressed ? inputs[i].bmp.size() + more : INT64_MAX / 4;
  }
  require(static_cast<int64_t>(family.size()) <= max_length, "output longer than its inputs");
  size_t at = 0;
  bool seen_low = false, seen_high = false;
  for (size_t r = 0; r < accepted.size(); ++r) {
    const Answer& a = answers[r];
    const bool high = a.density != kLowDensity;
    if (high && seen_low && !seen_high) {
      // The record before has pointed here: its next-record offset is its length.
      const uint8_t joining[kJoiningHeaderSize] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 1};
      require(at + kJoiningHeaderSize <= family.size(), "joining header cut short");
      require(std::memcmp(family.data() + at, joining, kJoiningHeaderSize) == 0,
              "no joining header between the low- and high-density records");
      at += kJoiningHeaderSize;
    }
    (high ? seen_high : seen_low) = true;
    require(at + 16 <= family.size(), "record header cut short");
    const uint8_t* h = family.data() + at;
    auto be16 = [&](size_t offset) { return h[offset] << 8 | h[offset + 1]; };
    auto be32 = [&](size_t offset) { return uint32_t(be16(offset)) << 16 | be16(offset + 2); };
    const int width = be16(0);
    const int height = be16(2);
    const int row_bytes = be16(4);
    const int flags = be16(6);
    const int depth = h[8];
    const int version = h[9];
    const bool v3 = version == 3;
    const size_t header = v3 ? 24 : 16;
    const bool last = r + 1 == accepted.size();
    require(width == a.width && height == a.height && depth == a.depth,
            "record differs from its Processing line");
    require(row_bytes == (depth * width + 15) / 16 * 2, "row bytes disagree with width");
    require((flags & ~0xE400) == 0, "flags a file does not have");
    require(((flags & 0x0400) != 0) == (depth == 16), "direct-colour flag disagrees with depth");
    require(version == (a.version != 0 ? a.version : last ? 1 : 2), "wrong version byte");
    require(v3 == high, "version 3 for other than a high-density record");
    require(version >= 2 || (flags & 0x2000) == 0, "transparency in version 1");
    require(h[13] <= 2, "unknown compression");
    require(((flags & 0x8000) != 0 && version >= 2) || h[13] == 0,
            "a compression type where none is read");
    require(at + header <= family.size(), "version 3 header cut short");
    if (v3) {
      require(h[10] == 24, "version 3 header size not 24");
      require(h[11] == (depth == 16 ? 1 : 0), "pixel format disagrees with depth");
      require(h[12] == 0, "unused byte not zero");
      require(be16(14) == a.density, "density not the one given");
      require((flags & 0x2000) != 0 || be32(16) == 0, "a transparent value without transparency");
    } else {
      require((flags & 0x2000) != 0 || h[12] == 0, "a transparent index without transparency");
      require(h[14] == 0 && h[15] == 0, "reserved not zero");
    }
    // The colour table, the direct-colour block (version 2) and the size word come before the
    // pixels.
    size_t pixels = at + header;
    if (flags & 0x4000) {
      require(pixels + 2 <= family.size(), "colour table cut short");
      pixels += 2 + 4 * size_t(family[pixels] << 8 | family[pixels + 1]);
    }
    if (depth == 16 && !v3) pixels += 8;
    const size_t word = v3 ? 4 : 2;
    size_t pixel_bytes = size_t(height) * row_bytes;
    if (flags & 0x8000) {
      require(pixels + word <= family.size(), "size word cut short");
      pixel_bytes = 0;
      for (size_t k = 0; k < word; ++k) pixel_bytes = pixel_bytes << 8 | family[pixels + k];
      require(pixel_bytes >= word, "size word not counting itself");
    }
    const size_t length = (pixels + pixel_bytes - at + 3) / 4 * 4;
    require(at + length <= family.size(), "record cut short");
    const size_t next = v3 ? be32(20) : size_t(be16(10)) * 4;
    require(next == (last ? 0 : length), "wrong next-record offset");
    Bytes record(family.begin() + at, family.begin() + at + length);
    for (size_t k = pixels + pixel_bytes - at; k < length; ++k) {
      require(record[k] == 0, "fill not zero");
    }
    require(((flags & 0x8000) != 0) == (a.method != kNone),
            "compressed flag disagrees with the reference's method");
    if (a.method == kPackBits) {
      // Compared as rows, and in place as zeros.
      const size_t rows_at = pixels + word - at;
      check_packbits(record.data() + rows_at, pixel_bytes - word, a);
      std::fill(record.begin() + rows_at, record.begin() + rows_at + pixel_bytes - word, 0);
    }
    require(record == reference_record(a, last), "record differs from the reference's");
    at += length;
  }
  require(at == family.size(), "bytes after the last record");
  return 0;
}
