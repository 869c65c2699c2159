// Fuzz target: the whole conversion, on one or two inputs cut from the fuzzer's data, checked
// against an independent reading of each input.
//
// The data is one picture file, or two joined by the separator below. An input may begin with
// the mark 'D' and a density byte, then with the mark 'S' and a settings byte, then with the mark
// 'A' and an alpha byte (each optional, in that order); the picture is then the rest: a PNG when
// it begins with the PNG signature, otherwise a BMP. Before the input's path the command line then
// gives --density, and the settings, every one of them (those at their default too), then what
// the alpha byte gives. What an input has no mark for is not given, so that what the input before
// it gave stays in force; data in which no input has a mark is a run without settings, read as
// before settings existed. The density byte: 0 to 4 give 72, 108, 144, 216 and 288 dpi; any other
// value is not run. The settings byte:
//   bits 0-2  --depth: 0 copy, 1 to 5 the depths 1, 2, 4, 8, 16.
//   bits 3-5  --compress: 0 none, 1 scanline, 2 rle, 3 packbits, 4 best.
//   bit 6     --transparent: set, the three bytes after the settings byte are the colour (red,
//             green, blue) and the rest follows them; clear, none.
//   bit 7     --colour-table; clear, --no-colour-table.
//   free      the values 6 and 7 of bits 0-2, and 5 to 7 of bits 3-5: data that sets any of them
//             is not run, so that a later setting given one of them changes no corpus file's
//             meaning.
// The alpha byte:
//   bit 0     --transparent alpha (after the settings byte's --transparent, so in its place).
//   bit 1     --matte: the three bytes after the alpha byte are its colour (red, green, blue).
//   free      bits 2-7: data that sets any of them is not run.
// Data whose settings byte gives a colour table with a depth, or that leaves --transparent alpha
// in force without a depth (usage errors), or that ends before a colour its bytes announce, is not
// run either. The corpus files written before compression, transparency and colour tables set none
// of bits 3-7, and so keep their meaning; none of those written before densities has an input
// beginning with 'D', nor any written before alpha one whose picture begins with 'A' or the PNG
// signature.
//
// Data that puts a 72 dpi input after a high-density one breaks the order rule: the run must end
// with exit status 2 and the bad-setting message naming both paths, before any file is created.
// Otherwise the inputs are written to files and converted by run_iconweld exactly as the program
// would; then:
// - every input gets exactly one message line, in order, and the exit status agrees with them;
// - each message is the reference's answer for its input: the Processing line, with what the
//   settings make of the record, when the reference reads the input whole and its settings can
//   be met; otherwise a refusal naming a reason it finds. For a BMP, "Truncated or corrupt" means
//   that the reading needs a byte past the input's end, a colour past its table's end, masks that
//   cannot be used, or an RLE stream the format rules out; the other refusals name a depth,
//   compression or size outside what is read, a low-density record too long for its next-record
//   offset or compressed pixels too long for its 16-bit size word, or a transparent colour missing
//   from the colour table or shared by another colour the pixels use, with their values;
// - a PNG is read by libpng, a decoder independent of the program's, into its samples as stored;
//   the reference applies the rules to them itself (samples scaled to 8 bits, alpha from the alpha
//   channel or tRNS, blended over the matte or transparent below 128, the transparent value
//   chosen). A PNG that libpng reads, strictly (benign errors and damaged ancillary chunks are
//   errors), must be converted exactly as the reference says, or refused for a rule's reason: its
//   pixels not palette indices when copied, a size, no value left for transparent pixels, a
//   palette index past PLTE when converted, and those above. One that libpng reads only leniently
//   may also be refused as corrupt; one it does not read at all must be refused, as corrupt or for
//   a rule's reason that its header calls for;
// - a BMP with an alpha mask (compression 6, or 3 in a header of 56 bytes or more) has alpha when
//   converted, but reads as opaque when the mask is not one run of bits within the pixel clear of
//   the colour masks, or when every pixel's alpha is 0;
// - the output is a well-formed chain: each record's header agrees with the bytes after it,
//   versions, flags, densities and next-record offsets are exact, every low-density record comes
//   before every high-density (version 3) one, the joining header stands between them exactly
//   when the file has both, and the last record ends the chain at the end of the file;
// - there is one record per accepted input, with the width, height and depth it was announced
//   with, and it is byte for byte the reference's record. Copied, its rows are the input's stored
//   row bytes (a naive whole-picture decoder's for RLE; a PNG's palette indices, zero past the
//   width). Converted, they are every pixel's colour, read through the colour table or the masks,
//   mapped to the device's value by brute force. The colour table, transparent index or colour,
//   compression type, size word and version follow from the settings; scanline and RLE rows are
//   those of plain reference encoders; PackBits rows are decoded back into the rows, and each must
//   be as short as an exhaustive search finds; best must be the shortest record of the four, the
//   first on a tie. A version 3 record has its 24-byte header, a transparent value of 32 bits (the
//   RGB565 value at 16 bits), no direct-colour block, a 32-bit size word, a next-record offset in
//   bytes, and no limit from either;
// - the output of BMPs copied uncompressed and without a colour table is no longer than they are
//   plus 18 bytes each (26 at high density), and 16 for the joining header.
// RLE and PNG inputs claiming more than kMaxFuzzPixels pixels are not run: a valid stream of a few
// bytes may stand for a gigabyte of index-0 pixels, which is correct but slow. With PackBits (or
// best) the bound is kMaxPackBitsPixels, as the exhaustive search tries 128 pieces at every unit.
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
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
constexpr uint8_t kAlphaMark = 'A';
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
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

// The alpha byte's bits.
constexpr uint8_t kTransparentAlphaBit = 0x01;
constexpr uint8_t kMatteBit = 0x02;
constexpr uint8_t kAlphaBits = kTransparentAlphaBit | kMatteBit;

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
  bool transparent_alpha = false;  // alpha below 128: transparent
  uint32_t matte = 0xFFFFFF;       // what alpha below 255 is blended over
};

bool is_high(const Settings& s) {
  return s.density != kLowDensity;
}

// Whether any setting is off its default: a record without one is written as before settings.
// (The matte changes converted records only, and transparency from alpha needs a depth.)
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
  bool alpha = false;       // an alpha mask after them
};

// The headers as far as a conversion reads them: the file header, the information header up to
// its first 40 bytes (fields beyond its declared size read as zero), and, when converting, the
// bit-field masks, the alpha mask among them.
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
  h.bit_fields = (h.compression == 3 || h.compression == 6) && windows_header &&
                 (h.depth == 16 || h.depth == 32);
  h.alpha = h.bit_fields && (h.compression == 6 || s >= 56);
  if (convert && h.bit_fields) byte_at(bmp, 54 + (h.alpha ? 16 : 12) - 1);  // the masks' last byte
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

// A picture as the colours its pixels show: 0xRRGGBB and an alpha of 0 to 255 each, top row
// first.
struct Shown {
  std::vector<uint32_t> colours;
  std::vector<uint8_t> alpha;
};

// A BMP's pixels as the colours they show, through the colour table or the masks. An alpha mask
// that is not one run of ones within the pixel, or that overlaps a colour's, gives no alpha; nor
// does one under which every pixel is 0.
Shown bmp_shown(const Bytes& bmp, const Header& h) {
  std::vector<uint32_t> table;
  Channel channels[3];
  Channel alpha;
  bool has_alpha = false;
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
    if (h.alpha) {
      const uint32_t mask = le(bmp, 54 + 12, 4);
      try {
        alpha = channel_of(mask, h.depth);
        has_alpha = (mask & (masks[0] | masks[1] | masks[2])) == 0;
      } catch (const Unreadable&) {
        // Unusable: opaque.
      }
    }
  }
  const std::vector<uint8_t> rle_pixels =
      is_rle(h) ? naive_rle_pixels(bmp, h) : std::vector<uint8_t>();
  const int64_t row_pixels = is_rle(h) ? h.stride * 8 / h.depth : 0;
  Shown shown;
  bool any_alpha = false;
  for (int64_t j = 0; j < h.height; ++j) {
    const int64_t stored = h.stored_height < 0 ? j : h.height - 1 - j;
    const int64_t row_start = h.data_offset + stored * h.stride;
    for (int64_t x = 0; x < h.width; ++x) {
      uint32_t colour;
      uint32_t a = 255;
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
        if (has_alpha) a = channel_value(pixel, alpha);
      }
      any_alpha |= a != 0;
      shown.colours.push_back(colour);
      shown.alpha.push_back(uint8_t(a));
    }
  }
  // Many writers leave every pixel's alpha 0: such a picture is opaque.
  if (!any_alpha) std::fill(shown.alpha.begin(), shown.alpha.end(), 255);
  return shown;
}

// A value no device value has: a pixel transparent by its alpha.
constexpr uint32_t kTransparentPixel = 0xFFFFFFFF;

// Each pixel's device value at depth: kTransparentPixel for alpha below 128 when transparent from
// alpha; otherwise its colour, blended over the matte where alpha is below 255, mapped. values
// gets every colour the pixels show, with its value.
std::vector<uint32_t> pixel_values(const Shown& shown, const Settings& s, int depth,
                                   std::unordered_map<uint32_t, uint32_t>* values) {
  std::vector<uint32_t> out;
  out.reserve(shown.colours.size());
  for (size_t i = 0; i < shown.colours.size(); ++i) {
    const uint32_t a = shown.alpha[i];
    if (s.transparent_alpha && a < 128) {
      out.push_back(kTransparentPixel);
      continue;
    }
    uint32_t colour = shown.colours[i];
    if (a < 255) {
      uint32_t blended = 0;
      for (int shift = 16; shift >= 0; shift -= 8) {
        const uint32_t c = colour >> shift & 255, m = s.matte >> shift & 255;
        blended |= (c * a + m * (255 - a) + 127) / 255 << shift;
      }
      colour = blended;
    }
    auto found = values->find(colour);
    if (found == values->end()) {
      found = values->emplace(colour, reference_value(colour, depth)).first;
    }
    out.push_back(found->second);
  }
  return out;
}

// The record's rows of device values, width to a row.
Bytes packed_rows(const std::vector<uint32_t>& values, int64_t width, int64_t height, int depth) {
  const int64_t row_bytes = record_row_bytes(depth, width);
  Bytes rows(height * row_bytes, 0);
  for (int64_t y = 0; y < height; ++y) {
    uint8_t* row = rows.data() + y * row_bytes;
    for (int64_t x = 0; x < width; ++x) {
      const uint32_t v = values[y * width + x];
      if (depth == 16) {
        row[2 * x] = uint8_t(v >> 8);
        row[2 * x + 1] = uint8_t(v);
      } else {
        const int64_t bit = x * depth;
        row[bit / 8] |= uint8_t(v << (8 - depth - bit % 8));
      }
    }
  }
  return rows;
}

// The transparent value for pixels transparent by their alpha: at 8 bits index 210 unless a shown
// pixel has it, then the lowest free index of 0 to 229 and 255; at 16 bits 0x07E0, then the
// lowest free value; below 8 bits the lowest free index. False when none is free.
bool free_value(int depth, const std::vector<uint32_t>& values, uint32_t* value) {
  std::vector<bool> taken(size_t{1} << depth, false);
  for (uint32_t v : values) {
    if (v != kTransparentPixel) taken[v] = true;
  }
  std::vector<uint32_t> order;
  if (depth == 8) order.push_back(210);
  if (depth == 16) order.push_back(0x07E0);
  for (uint32_t v = 0; v < taken.size(); ++v) {
    if (depth != 8 || v < 230 || v == 255) order.push_back(v);
  }
  for (uint32_t v : order) {
    if (!taken[v]) {
      *value = v;
      return true;
    }
  }
  return false;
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
  // Otherwise (or, for a PNG that libpng reads only leniently, as well): the messages that may
  // refuse it, and, for a truncated or corrupt one, why.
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

// What the reference reads of a picture before the settings make a record of it.
struct Picture {
  int64_t width = 0, height = 0;
  int file_bits = 0;   // bits a pixel takes in the file, as the Processing line gives it
  int index_bits = 0;  // copied: the bits of an index, the record's depth
  bool invert = false;
  Bytes copied;                             // copied: the record's rows
  Shown shown;                              // converted: the colours
  std::vector<uint32_t> table;              // copied: the colour table a record carries
  std::vector<uint32_t> transparent_table;  // copied: where a transparent colour is looked for
};

std::string truncated(const std::string& path) {
  return "Error:  Truncated or corrupt bitmap file " + path;
}

std::string no_transparent_value(const std::string& path, int depth) {
  return "Error:  No value is left for the transparent pixels of " + path + " at " +
         std::to_string(depth) + (depth == 1 ? " bit" : " bits") +
         " (give --transparent alpha only for the deeper records)";
}

std::string not_in_table(const std::string& path, uint32_t colour) {
  return "Error:  Transparent colour " + hex_colour(colour) + " is not in the colour table of " +
         path;
}

// The record of a picture read whole, with these settings, into a: or the refusal its settings
// call for.
void make_record(const Picture& p, const Settings& s, const std::string& path, bool last_path,
                 Answer* answer) {
  Answer& a = *answer;
  const bool convert = s.depth != kCopy;
  a.width = p.width;
  a.height = p.height;
  a.depth = convert ? s.depth : p.index_bits;
  a.row_bytes = record_row_bytes(a.depth, a.width);
  std::unordered_map<uint32_t, uint32_t> values;  // converted: the colours shown
  if (convert) {
    std::vector<uint32_t> pixels = pixel_values(p.shown, s, s.depth, &values);
    if (std::find(pixels.begin(), pixels.end(), kTransparentPixel) != pixels.end()) {
      uint32_t value = 0;
      if (!free_value(s.depth, pixels, &value)) {
        a.refusals = {no_transparent_value(path, s.depth)};
        return;
      }
      std::replace(pixels.begin(), pixels.end(), kTransparentPixel, value);
      a.flags |= 0x2000;
      a.transparent_value = value;
    }
    a.rows = packed_rows(pixels, a.width, a.height, s.depth);
  } else {
    a.rows = p.copied;
  }

  if (s.colour_table) {
    a.flags |= 0x4000;
    a.blocks = {uint8_t(p.table.size() >> 8), uint8_t(p.table.size())};
    for (size_t i = 0; i < p.table.size(); ++i) {
      a.blocks.insert(a.blocks.end(), {uint8_t(i), uint8_t(p.table[i] >> 16),
                                       uint8_t(p.table[i] >> 8), uint8_t(p.table[i])});
    }
  }
  if (s.transparent) {
    a.flags |= 0x2000;
    if (!convert) {
      const auto& table = p.transparent_table;
      const auto entry = std::find(table.begin(), table.end(), s.colour);
      if (entry == table.end()) {
        a.refusals = {not_in_table(path, s.colour)};
        return;
      }
      a.transparent_value = uint32_t(entry - table.begin());
      if (p.invert) a.transparent_value = (1u << p.index_bits) - 1 - a.transparent_value;
    } else {
      const uint32_t value = reference_value(s.colour, s.depth);
      for (const auto& [colour, shown] : values) {
        if (colour != s.colour && shown == value) {
          a.refusals = {"Error:  Transparent colour " + hex_colour(s.colour) +
                        " would hide other colours of " + path + " at " + std::to_string(s.depth) +
                        (s.depth == 1 ? " bit" : " bits") +
                        " too (give it only for the deeper records)"};
          return;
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
    if (a.flags & 0x2000) {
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
      return;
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
    return;
  }
  a.density = s.density;
  if (is_high(s)) {
    a.version = 3;
  } else if (has_settings(s)) {
    const bool two =
        a.depth >= 8 || (a.flags & 0x2000) != 0 || a.method == kRle || a.method == kPackBits;
    a.version = two ? 2 : 1;
  }

  char line[160];
  std::snprintf(line, sizeof line, "  Processing %d x %d, %d-bit image file", int(p.width),
                int(p.height), p.file_bits);
  a.processing = line;
  if (is_high(s)) a.processing += ", at " + std::to_string(s.density) + " dpi";
  if (convert) {
    a.processing += ", written at " + std::to_string(s.depth) + (s.depth == 1 ? " bit" : " bits");
  }
  if (s.colour_table) a.processing += ", with its colour table";
  if (s.transparent) a.processing += ", transparent " + hex_colour(s.colour);
  if (s.transparent_alpha && (a.flags & 0x2000) != 0) {
    a.processing += ", transparent from its alpha as ";
    if (s.depth == 16) {
      const uint32_t v = a.transparent_value;
      a.processing += hex_colour(((v >> 11) * 255 + 15) / 31 << 16 |
                                 ((v >> 5 & 63) * 255 + 31) / 63 << 8 | ((v & 31) * 255 + 15) / 31);
    } else {
      a.processing += "index " + std::to_string(a.transparent_value);
    }
  }
  if (s.method == kBest && a.method == kNone) a.processing += ", uncompressed (the shortest)";
  if (a.method != kNone) {
    a.processing += std::string(", compressed with ") + kMethodShown[a.method] +
                    (s.method == kBest ? " (the shortest)" : "");
  }
}

Answer bmp_answer(const Bytes& bmp, const std::string& path, const Settings& s, bool last_path) {
  Answer a;
  const bool convert = s.depth != kCopy;
  try {
    const Header h = header_of(bmp, convert);
    a.refusals = header_refusals(h, s, last_path);
    if (!a.refusals.empty()) return a;
    Picture p;
    p.width = h.width;
    p.height = h.height;
    p.file_bits = h.depth;
    p.index_bits = h.depth;
    if (convert) {
      p.shown = bmp_shown(bmp, h);
    } else {
      p.invert = inverted(bmp, h, s);
      p.copied = copied_rows(bmp, h, p.invert);
      if (s.colour_table || s.transparent) p.table = p.transparent_table = colour_table(bmp, h);
    }
    make_record(p, s, path, last_path, &a);
  } catch (const Unreadable& unreadable) {
    a.refusals = {truncated(path)};
    a.why = unreadable.why;
  }
  return a;
}

// What libpng reads of a PNG: the header chunks, then the samples as stored (rows top first, the
// interlacing undone; packed from the most significant bit below 8 bits, 16-bit ones big-endian)
// and every chunk through IEND.
struct PngRead {
  bool ihdr = false;    // IHDR (and PLTE and tRNS where they were read)
  bool header = false;  // IHDR and every chunk before the pixel data
  bool whole = false;   // and the rest
  std::string error;
  uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = 0;
  bool interlaced = false;
  std::vector<uint32_t> palette;
  std::vector<uint8_t> palette_alpha;
  bool has_key = false;
  uint16_t key[3] = {};  // grey, or red, green, blue
  size_t row_bytes = 0;
  Bytes rows;
  // libpng's state while reading.
  bool failed = false;
  std::vector<png_bytep> row_pointers;
  const Bytes* file = nullptr;
  size_t at = 0;
};

void png_read_bytes(png_structp png, png_bytep out, size_t n) {
  PngRead* r = static_cast<PngRead*>(png_get_io_ptr(png));
  if (n > r->file->size() - r->at) png_error(png, "needs a byte past its end");
  std::memcpy(out, r->file->data() + r->at, n);
  r->at += n;
}

[[noreturn]] void png_failed(png_structp png, png_const_charp message) {
  static_cast<PngRead*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

void png_warned(png_structp, png_const_charp) {}

// Whether a PNG claims more pixels than a fuzz run should convert.
int64_t png_claimed_pixels(const Bytes& png) {
  if (png.size() < 24) return 0;
  auto be32 = [&](size_t at) {
    return int64_t{png[at]} << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
  };
  const int64_t width = be32(16), height = be32(20);
  return width == 0 || height <= INT64_MAX / width ? width * height : INT64_MAX;
}

// The values of IHDR, PLTE and tRNS that libpng has read into info, into *r.
void png_header_values(png_structp png, png_infop info, PngRead* r) {
  png_uint_32 width, height;
  int bit_depth, colour_type, interlace;
  if (png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, &interlace, nullptr,
                   nullptr) == 0) {
    return;
  }
  r->ihdr = true;
  r->width = width;
  r->height = height;
  r->bit_depth = bit_depth;
  r->colour_type = colour_type;
  r->interlaced = interlace != PNG_INTERLACE_NONE;
  png_colorp palette;
  int entries;
  if (png_get_PLTE(png, info, &palette, &entries) != 0) {
    for (int i = 0; i < entries; ++i) {
      r->palette.push_back(uint32_t{palette[i].red} << 16 | palette[i].green << 8 |
                           palette[i].blue);
    }
  }
  png_bytep alpha;
  int alpha_entries;
  png_color_16p key;
  if (png_get_tRNS(png, info, &alpha, &alpha_entries, &key) != 0) {
    if (colour_type == PNG_COLOR_TYPE_PALETTE) {
      r->palette_alpha.assign(alpha, alpha + alpha_entries);
    } else {
      r->has_key = true;
      r->key[0] = colour_type == PNG_COLOR_TYPE_GRAY ? key->gray : key->red;
      r->key[1] = key->green;
      r->key[2] = key->blue;
    }
  }
}

// Reads a PNG with libpng into *r. strict: benign errors, damaged ancillary chunks and palette
// indices past PLTE are errors; otherwise libpng's defaults (a damaged ancillary chunk is
// dropped), but for indices past PLTE, which the rules judge. Between setjmp and longjmp only *r
// changes.
void libpng_read(const Bytes& file, bool strict, PngRead* r) {
  *r = PngRead();
  r->file = &file;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r, png_failed, png_warned);
  require(png != nullptr, "libpng cannot start");
  png_infop info = png_create_info_struct(png);
  require(info != nullptr, "libpng cannot start");
  if (setjmp(png_jmpbuf(png))) {
    // What was read before the error, when the header chunks were not all read: once, as
    // png_get_IHDR checks the values and fails again (coming back here) when they are wrong.
    if (!r->header && !r->failed) {
      r->failed = true;
      png_header_values(png, info, r);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  png_set_read_fn(png, r, png_read_bytes);
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_chunk_malloc_max(png, 0);
  png_set_chunk_cache_max(png, 0);
  png_set_check_for_invalid_index(png, 0);
  if (strict) {
    png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
    png_set_benign_errors(png, 0);
  }
  png_read_info(png, info);
  png_header_values(png, info, r);
  r->header = true;
  if (int64_t{r->width} * r->height <= kMaxFuzzPixels) {
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    r->row_bytes = png_get_rowbytes(png, info);
    r->rows.assign(r->row_bytes * r->height, 0);
    for (uint32_t y = 0; y < r->height; ++y) r->row_pointers.push_back(&r->rows[y * r->row_bytes]);
    png_read_image(png, r->row_pointers.data());
    png_read_end(png, info);
    r->whole = true;
  }
  png_destroy_read_struct(&png, &info, nullptr);
}

// Sample i of a row as stored.
uint32_t sample_at(const uint8_t* row, int bits, int64_t i) {
  if (bits == 16) return uint32_t{row[2 * i]} << 8 | row[2 * i + 1];
  if (bits == 8) return row[i];
  const int64_t bit = i * bits;
  return row[bit / 8] >> (8 - bits - bit % 8) & ((1u << bits) - 1);
}

// A sample of bits scaled to 8 bits, rounded to the nearest (halves up).
uint32_t scaled_sample(uint32_t v, int bits) {
  const uint32_t top = (1u << bits) - 1;
  const uint32_t whole = v * 255 / top, rest = v * 255 % top;
  return 2 * rest >= top ? whole + 1 : whole;
}

// A PNG's pixels as the colours they show: palette entries and their tRNS alpha (255 past its
// end); greys and colours scaled, their alpha from the alpha sample, or 0 where every sample
// equals the tRNS key as stored.
Shown png_shown(const PngRead& r) {
  Shown shown;
  const int bits = r.bit_depth;
  for (uint32_t y = 0; y < r.height; ++y) {
    const uint8_t* row = r.rows.data() + y * r.row_bytes;
    for (uint32_t x = 0; x < r.width; ++x) {
      uint32_t colour = 0, a = 255;
      switch (r.colour_type) {
        case PNG_COLOR_TYPE_PALETTE: {
          const uint32_t index = sample_at(row, bits, x);
          if (index >= r.palette.size()) throw Unreadable{"uses a palette index past PLTE"};
          colour = r.palette[index];
          if (index < r.palette_alpha.size()) a = r.palette_alpha[index];
          break;
        }
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_GRAY_ALPHA: {
          const bool with_alpha = r.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA;
          const uint32_t v = sample_at(row, bits, with_alpha ? 2 * x : x);
          colour = scaled_sample(v, bits) * 0x010101;
          if (with_alpha) a = scaled_sample(sample_at(row, bits, 2 * x + 1), bits);
          if (r.has_key && v == r.key[0]) a = 0;
          break;
        }
        default: {
          const bool with_alpha = r.colour_type == PNG_COLOR_TYPE_RGB_ALPHA;
          const int64_t first = (with_alpha ? 4 : 3) * int64_t{x};
          uint32_t v[3];
          for (int c = 0; c < 3; ++c) {
            v[c] = sample_at(row, bits, first + c);
            colour = colour << 8 | scaled_sample(v[c], bits);
          }
          if (with_alpha) a = scaled_sample(sample_at(row, bits, first + 3), bits);
          if (r.has_key && v[0] == r.key[0] && v[1] == r.key[1] && v[2] == r.key[2]) a = 0;
          break;
        }
      }
      shown.colours.push_back(colour);
      shown.alpha.push_back(uint8_t(a));
    }
  }
  return shown;
}

// The refusals a PNG's header calls for: pixels not palette indices to copy, a size that does not
// fit (or an interlaced picture too large to hold), a record too long for a next-record offset,
// a transparent colour missing from the palette.
std::vector<std::string> png_header_refusals(const PngRead& r, const Settings& s, bool last_path,
                                             const std::string& path) {
  const bool convert = s.depth != kCopy;
  const bool palette = r.colour_type == PNG_COLOR_TYPE_PALETTE;
  std::vector<std::string> refusals;
  if (!convert && !palette) {
    refusals.push_back("Error:  Cannot copy the pixels of " + path +
                       ": they are not palette indices (give --depth)");
  }
  const bool indexed = palette || (r.colour_type == PNG_COLOR_TYPE_GRAY && r.bit_depth <= 8);
  const int64_t held =
      r.interlaced ? (int64_t{r.width} * (indexed ? r.bit_depth : 32) + 7) / 8 * r.height : 0;
  if (r.width > kMaxDimension || r.height > kMaxDimension || held > (int64_t{64} << 20)) {
    refusals.push_back("Error:  Cannot handle bitmap size " + std::to_string(r.width) + " x " +
                       std::to_string(r.height));
    return refusals;
  }
  const int depth = convert ? s.depth : r.bit_depth;
  const int64_t entries = std::min<int64_t>(r.palette.size(), int64_t{1} << r.bit_depth);
  const int64_t blocks =
      (s.colour_table ? 2 + 4 * entries : 0) + (depth == 16 && !is_high(s) ? 8 : 0);
  const int64_t length = record_length(s, blocks, r.height * record_row_bytes(depth, r.width));
  if (!last_path && s.method == kNone && length > max_chained_length(s)) {
    refusals.push_back(chain_refusal(length));
  }
  if (!convert && s.transparent &&
      std::find(r.palette.begin(), r.palette.end(), s.colour) == r.palette.end()) {
    refusals.push_back(not_in_table(path, s.colour));
  }
  return refusals;
}

// The answer for a PNG libpng has read whole.
Answer png_read_answer(const PngRead& r, const std::string& path, const Settings& s,
                       bool last_path) {
  Answer a;
  a.refusals = png_header_refusals(r, s, last_path, path);
  if (!a.refusals.empty()) return a;
  Picture p;
  p.width = r.width;
  p.height = r.height;
  const int channels[] = {1, 0, 3, 1, 2, 0, 4};
  p.file_bits = r.bit_depth * channels[r.colour_type];
  p.index_bits = r.bit_depth;
  try {
    if (s.depth != kCopy) {
      p.shown = png_shown(r);
    } else {
      // The indices, zero past the width; inverted below 8 bits when palette entry 1 is not black,
      // unless the record carries the table.
      p.invert = r.bit_depth < 8 && r.palette.size() > 1 && r.palette[1] != 0 && !s.colour_table;
      const int64_t row_bytes = record_row_bytes(r.bit_depth, r.width);
      p.copied.assign(r.height * row_bytes, 0);
      for (uint32_t y = 0; y < r.height; ++y) {
        uint8_t* out = p.copied.data() + y * row_bytes;
        for (uint32_t x = 0; x < r.width; ++x) {
          const int64_t bit = int64_t{x} * r.bit_depth;
          out[bit / 8] |= uint8_t(sample_at(r.rows.data() + y * r.row_bytes, r.bit_depth, x)
                                  << (8 - r.bit_depth - bit % 8));
        }
        if (p.invert) {
          for (int64_t k = 0; k < row_bytes; ++k) out[k] = uint8_t(~out[k]);
        }
      }
      p.transparent_table = r.palette;
      p.table = r.palette;
      p.table.resize(std::min<size_t>(r.palette.size(), size_t{1} << r.bit_depth));
    }
    make_record(p, s, path, last_path, &a);
  } catch (const Unreadable& unreadable) {
    a.refusals = {truncated(path)};
    a.why = unreadable.why;
  }
  return a;
}

// A PNG's answer: libpng's strict reading decides it. What libpng reads only leniently may also
// be refused as corrupt; what it does not read at all must be refused, as corrupt or for a reason
// that its header, when read, calls for.
Answer png_answer(const Bytes& png, const std::string& path, const Settings& s, bool last_path) {
  PngRead r;
  libpng_read(png, /*strict=*/true, &r);
  if (r.whole) return png_read_answer(r, path, s, last_path);
  const std::string strict_error = r.error;
  libpng_read(png, /*strict=*/false, &r);
  Answer a;
  if (r.whole) {
    a = png_read_answer(r, path, s, last_path);
  } else if (r.ihdr) {
    // As far as libpng read the header: the program may not have found what broke it there.
    a.refusals = png_header_refusals(r, s, last_path, path);
  }
  a.refusals.push_back(truncated(path));
  a.why = "libpng rejects: " + strict_error;
  return a;
}

Answer answer_for(const Bytes& input, const std::string& path, const Settings& s, bool last_path) {
  if (input.size() >= 8 && std::equal(kPngSignature, kPngSignature + 8, input.begin())) {
    return png_answer(input, path, s, last_path);
  }
  if (input.size() < 2 || input[0] != 'B' || input[1] != 'M') {
    Answer a;
    a.refusals = {"Invalid BMP file"};
    return a;
  }
  return bmp_answer(input, path, s, last_path);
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

// One input cut from the data: the picture, its density, settings and alpha bytes (-1: none
// given) and the settings in force.
struct Input {
  Bytes bmp;
  int density_given = -1;
  int given = -1;
  int alpha_given = -1;
  Settings settings;
};

// Cuts the data into inputs; false when a density byte is not one of the densities, a settings
// or alpha byte sets a free bit, a colour table or transparency from alpha is in force where the
// depth does not allow it, or a colour is cut short.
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
      settings.transparent_alpha = false;  // --transparent is given
      size_t bmp_start = 2;
      if (settings.transparent) {
        if (piece.size() < 5) return false;
        settings.colour = uint32_t{piece[2]} << 16 | uint32_t{piece[3]} << 8 | piece[4];
        bmp_start = 5;
      }
      input.given = byte;
      piece.erase(piece.begin(), piece.begin() + bmp_start);
    }
    if (piece.size() >= 2 && piece[0] == kAlphaMark) {
      const uint8_t byte = piece[1];
      if ((byte & ~kAlphaBits) != 0) return false;
      size_t bmp_start = 2;
      if (byte & kTransparentAlphaBit) {
        settings.transparent = false;
        settings.transparent_alpha = true;
      }
      if (byte & kMatteBit) {
        if (piece.size() < 5) return false;
        settings.matte = uint32_t{piece[2]} << 16 | uint32_t{piece[3]} << 8 | piece[4];
        bmp_start = 5;
      }
      input.alpha_given = byte;
      piece.erase(piece.begin(), piece.begin() + bmp_start);
    }
    if (settings.colour_table && settings.depth != kCopy) return false;
    if (settings.transparent_alpha && settings.depth == kCopy) return false;
    input.bmp = piece;
    input.settings = settings;
    inputs->push_back(std::move(input));
  }
  return true;
}

// Whether an RLE or PNG input claims more pixels than a fuzz run should write.
bool too_big_to_fuzz(const Input& input) {
  const Method method = input.settings.method;
  const int64_t most = method == kPackBits || method == kBest ? kMaxPackBitsPixels : kMaxFuzzPixels;
  if (input.bmp.size() >= 8 && std::equal(kPngSignature, kPngSignature + 8, input.bmp.begin())) {
    return png_claimed_pixels(input.bmp) > most;
  }
  try {
    const Header h = header_of(input.bmp, false);
    return h.compression != 0 && std::llabs(h.width) * h.height > most;
  } catch (const Unreadable&) {
    return false;
  }
}

// Whether the compression field is present and set (a PNG's is); the header size counts as
// signed.
bool compressed(const Bytes& bmp) {
  if (bmp.size() >= 2 && bmp[0] == kPngSignature[0]) return true;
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

bool is_processing(const std::string& line) {
  return line.rfind("  Processing", 0) == 0;
}

// Fails, saying what the reference expected, when an input's message is not its answer.
void require_answer(const std::string& line, const Answer& a) {
  const bool processing = is_processing(line);
  if (processing && line == a.processing) return;
  if (!processing && std::find(a.refusals.begin(), a.refusals.end(), line) != a.refusals.end()) {
    return;
  }
  std::fprintf(stderr, "message: %s\nreference: %s\n", line.c_str(),
               a.processing.empty() ? a.refusals[0].c_str() : a.processing.c_str());
  if (processing && a.processing.empty() && !a.why.empty()) fail("an accepted input " + a.why);
  if (processing && a.processing.empty()) fail("an accepted input that the reference refuses");
  if (processing) fail("Processing line differs from the reference's");
  if (a.refusals.empty()) fail("a refused input that the reference reads whole");
  if (!a.why.empty()) std::fprintf(stderr, "reference: it %s\n", a.why.c_str());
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
      const bool transparent = (inputs[i].given & kTransparentBit) != 0;
      char colour[8];
      std::snprintf(colour, sizeof colour, "#%06x", s.colour);  // shown in capitals
      args.insert(args.end(), {"--depth", kDepthNames[depth], "--compress", kMethodNames[s.method],
                               "--transparent", transparent ? colour : "none",
                               s.colour_table ? "--colour-table" : "--no-colour-table"});
    }
    if (inputs[i].alpha_given >= 0) {
      const Settings& s = inputs[i].settings;
      if (s.transparent_alpha) args.insert(args.end(), {"--transparent", "alpha"});
      if (inputs[i].alpha_given & kMatteBit)
        args.insert(args.end(), {"--matte", hex_colour(s.matte)});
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
    if (is_processing(lines[line])) {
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
