// Fuzz target: the whole conversion, on one or two inputs cut from the fuzzer's data, checked
// against an independent reading of each input.
//
// The data is one BMP file, or two joined by the separator below. An input may begin with the
// mark 'S' and a settings byte; the BMP is then the rest, and the settings are given on the
// command line just before its path. An input without them has none given, so that those of the
// input before it stay in force; data in which no input has them is a run without settings, read
// as before settings existed. The settings byte:
//   bits 0-2  --depth: 0 copy, 1 to 5 the depths 1, 2, 4, 8, 16.
//   free      the values 6 and 7 of bits 0-2, and bits 3-7: data that sets any of them is not
//             run, so that a later setting given one of them changes no corpus file's meaning.
//
// The inputs are written to files and converted by run_iconweld exactly as the program would;
// then:
// - every input gets exactly one message line, in order, and the exit status agrees with them;
// - each message is the reference's answer for its input: the Processing line when the reference
//   reads the input whole, otherwise a refusal naming a reason it finds. "Truncated or corrupt"
//   means that the reading needs a byte past the input's end, a colour past its table's end,
//   masks that cannot be used, or an RLE stream the format rules out; the other refusals name a
//   depth, compression, size or record length outside what is read, with its value;
// - the output is a well-formed chain: each record's header agrees with the bytes after it,
//   versions, flags and next-record offsets are exact, and the last record ends the chain at the
//   end of the file;
// - there is one record per accepted input, with the width, height and depth it was announced
//   with, and it is byte for byte the reference's record. Copied, that is the input's stored row
//   bytes (a naive whole-picture decoder's for RLE). Converted, it is every pixel's colour, read
//   through the colour table or the masks, mapped to the device's value by brute force;
// - the output of inputs copied uncompressed is no longer than they are plus 18 bytes each.
// RLE inputs claiming more than kMaxFuzzPixels pixels are not run: a valid stream of a few bytes
// may stand for a gigabyte of index-0 pixels, which is correct but slow.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "colour_map.h"
#include "driver.h"

namespace {

constexpr char kSeparator[] = "\nNEXT\n";
constexpr uint8_t kSettingsMark = 'S';
constexpr int64_t kMaxFuzzPixels = int64_t{1} << 22;

// The depths a settings byte gives, by the value of its bits 0-2; kCopy keeps the BMP's.
constexpr int kCopy = 0;
constexpr int kDepths[] = {kCopy, 1, 2, 4, 8, 16};
constexpr const char* kDepthNames[] = {"copy", "1", "2", "4", "8", "16"};
constexpr int kDepthCount = 6;
constexpr uint8_t kDepthBits = 7;

constexpr int64_t kMaxDimension = 32767;
constexpr int64_t kMaxChainedLength = 0xFFFF * 4;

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

int64_t record_length(int depth, int64_t width, int64_t height) {
  const int64_t block = depth == 16 ? 8 : 0;
  return (16 + block + height * record_row_bytes(depth, width) + 3) / 4 * 4;
}

// The refusals an input's header values call for, each as its message: a depth, compression or
// size that is not read, or a record too long for a next-record offset.
std::vector<std::string> header_refusals(const Header& h, int depth, bool last_path) {
  const bool convert = depth != kCopy;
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
  const int64_t length = record_length(convert ? depth : h.depth, h.width, h.height);
  if (!last_path && length > kMaxChainedLength) {
    refusals.push_back("Error:  Bitmap of " + std::to_string(length) +
                       " bytes is too large to chain");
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

// The record's rows of a copied picture: its stored row bytes, bit-inverted below 8 bits when
// colour-table entry 1 is not zero.
Bytes copied_rows(const Bytes& bmp, const Header& h) {
  const int64_t row_bytes = record_row_bytes(h.depth, h.width);
  bool invert = false;
  if (h.depth < 8) {
    const int entry = h.core ? 3 : 4;
    invert = le(bmp, 14 + int64_t{h.header_size} + entry, entry) != 0;
  }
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

// The colour table: at 14 + header size, entries of 4 bytes (3 after a core header), blue
// first; colours used of them (2^depth when 0 or more), no more than fit before the pixels when
// they begin at or after the table.
std::vector<uint32_t> colour_table(const Bytes& bmp, const Header& h) {
  const int entry = h.core ? 3 : 4;
  const int64_t start = 14 + int64_t{h.header_size};
  int64_t entries = int64_t{1} << h.depth;
  if (h.colours_used != 0 && h.colours_used < entries) entries = h.colours_used;
  if (h.data_offset >= start) entries = std::min(entries, (h.data_offset - start) / entry);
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
// masks, as the device's value at the given depth.
Bytes converted_rows(const Bytes& bmp, const Header& h, int depth) {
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
  std::unordered_map<uint32_t, uint32_t> values;  // by colour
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
      auto found = values.find(colour);
      if (found == values.end())
        found = values.emplace(colour, reference_value(colour, depth)).first;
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

// What the reference makes of an input.
struct Answer {
  // Read whole: the Processing line, and what the record holds.
  std::string processing;
  int64_t width = 0, height = 0;
  int depth = 0;  // the record's
  bool converted = false;
  Bytes rows;
  // Otherwise: the messages that may refuse it, and, for a truncated or corrupt one, why.
  std::vector<std::string> refusals;
  std::string why;
};

Answer answer_for(const Bytes& bmp, const std::string& path, int depth, bool last_path) {
  Answer a;
  if (bmp.size() < 2 || bmp[0] != 'B' || bmp[1] != 'M') {
    a.refusals = {"Invalid BMP file"};
    return a;
  }
  const bool convert = depth != kCopy;
  try {
    const Header h = header_of(bmp, convert);
    a.refusals = header_refusals(h, depth, last_path);
    if (!a.refusals.empty()) return a;
    a.width = h.width;
    a.height = h.height;
    a.depth = convert ? depth : h.depth;
    a.converted = convert;
    a.rows = convert ? converted_rows(bmp, h, depth) : copied_rows(bmp, h);
    char line[160];
    std::snprintf(line, sizeof line, "  Processing %d x %d, %d-bit image file", int(h.width),
                  int(h.height), h.depth);
    a.processing = line;
    if (convert) {
      a.processing += ", written at " + std::to_string(depth) + (depth == 1 ? " bit" : " bits");
    }
  } catch (const Unreadable& unreadable) {
    a.refusals = {"Error:  Truncated or corrupt bitmap file " + path};
    a.why = unreadable.why;
  }
  return a;
}

// The record the reference makes of an input it reads whole.
Bytes reference_record(const Answer& a, bool last) {
  const int64_t length = record_length(a.depth, a.width, a.height);
  Bytes record(length, 0);
  auto put16 = [&](int at, int64_t value) {
    record[at] = uint8_t(value >> 8);
    record[at + 1] = uint8_t(value);
  };
  put16(0, a.width);
  put16(2, a.height);
  put16(4, record_row_bytes(a.depth, a.width));
  put16(6, a.depth == 16 ? 0x0400 : 0);
  record[8] = uint8_t(a.depth);
  record[9] = a.converted ? (a.depth < 8 ? 1 : 2) : (last ? 1 : 2);
  put16(10, last ? 0 : length / 4);
  int64_t pixels = 16;
  if (a.depth == 16) {
    // The direct-colour block: red, green and blue bits, then no transparent colour.
    record[16] = 5;
    record[17] = 6;
    record[18] = 5;
    pixels += 8;
  }
  std::copy(a.rows.begin(), a.rows.end(), record.begin() + pixels);
  return record;
}

// One input cut from the data: the BMP, the depth given before it (-1: none) and the one in force.
struct Input {
  Bytes bmp;
  int given = -1;
  int depth = kCopy;
};

// Cuts the data into inputs; false when a settings byte sets a free bit.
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
  int depth = kCopy;
  for (const Bytes& piece : pieces) {
    Input input;
    if (piece.size() >= 2 && piece[0] == kSettingsMark) {
      const uint8_t settings = piece[1];
      if ((settings & ~kDepthBits) != 0 || (settings & kDepthBits) >= kDepthCount) return false;
      input.given = settings & kDepthBits;
      depth = kDepths[input.given];
      input.bmp.assign(piece.begin() + 2, piece.end());
    } else {
      input.bmp = piece;
    }
    input.depth = depth;
    inputs->push_back(std::move(input));
  }
  return true;
}

// Whether an RLE input claims more pixels than a fuzz run should write.
bool too_big_to_fuzz(const Bytes& bmp) {
  try {
    const Header h = header_of(bmp, false);
    return h.compression != 0 && std::llabs(h.width) * h.height > kMaxFuzzPixels;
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

// A folder of this process's own for the input and output files.
const std::string& work_dir() {
  static const std::string dir = [] {
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/iconweld-fuzz-XXXXXX"
                                                        : "/tmp/iconweld-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a scratch folder");
    return pattern;
  }();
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
    if (too_big_to_fuzz(input.bmp)) return 0;
  }

  const std::string dir = work_dir();
  std::vector<std::string> paths;
  for (size_t i = 0; i < inputs.size(); ++i) {
    paths.push_back(dir + "/input" + std::to_string(i) + ".bmp");
    write_bytes(paths.back(), inputs[i].bmp);
  }
  const std::string out_path = dir + "/family.bin";
  std::vector<const char*> argv = {"iconweld"};
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].given >= 0) {
      argv.push_back("--depth");
      argv.push_back(kDepthNames[inputs[i].given]);
    }
    argv.push_back(paths[i].c_str());
  }
  argv.push_back(out_path.c_str());

  char* text = nullptr;
  size_t text_size = 0;
  std::FILE* messages = open_memstream(&text, &text_size);
  const int status = run_iconweld(static_cast<int>(argv.size()), argv.data(), messages);
  std::fclose(messages);
  const std::vector<std::string> lines = split_lines(std::string(text, text_size));
  std::free(text);
  const Bytes family = read_bytes(out_path);

  // One line per input after the banner, the reference's answer, up to an "Invalid BMP file"
  // that ends the run.
  require(!lines.empty(), "no banner");
  std::vector<size_t> accepted;
  std::vector<Answer> answers;
  size_t line = 1;
  for (size_t i = 0; i < inputs.size(); ++i, ++line) {
    require(line < lines.size(), "an input without its message");
    Answer a = answer_for(inputs[i].bmp, paths[i], inputs[i].depth, i + 1 == inputs.size());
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

  // Walk the chain.
  int64_t max_length = 0;
  for (size_t i : accepted) {
    const bool copied_uncompressed = inputs[i].depth == kCopy && !compressed(inputs[i].bmp);
    max_length += copied_uncompressed ? inputs[i].bmp.size() + 18 : INT64_MAX / 4;
  }
  require(static_cast<int64_t>(family.size()) <= max_length, "output longer than its inputs");
  size_t at = 0;
  for (size_t r = 0; r < accepted.size(); ++r) {
    require(at + 16 <= family.size(), "record header cut short");
    const uint8_t* h = family.data() + at;
    const int width = h[0] << 8 | h[1];
    const int height = h[2] << 8 | h[3];
    const int row_bytes = h[4] << 8 | h[5];
    const int flags = h[6] << 8 | h[7];
    const int depth = h[8];
    const bool last = r + 1 == accepted.size();
    const Answer& a = answers[r];
    require(width == a.width && height == a.height && depth == a.depth,
            "record differs from its Processing line");
    require(row_bytes == (depth * width + 15) / 16 * 2, "row bytes disagree with width");
    require(flags == (depth == 16 ? 0x0400 : 0), "flags disagree with the depth");
    require(h[12] == 0 && h[13] == 0 && h[14] == 0 && h[15] == 0, "reserved bytes not zero");
    const size_t block = depth == 16 ? 8 : 0;
    const size_t pixels_end = 16 + block + size_t(height) * row_bytes;
    const size_t length = (pixels_end + 3) / 4 * 4;
    require(at + length <= family.size(), "record cut short");
    require(h[9] == (a.converted ? (depth < 8 ? 1 : 2) : last ? 1 : 2), "wrong version byte");
    require((h[10] << 8 | h[11]) == (last ? 0 : int(length / 4)), "wrong next-record offset");
    const Bytes record(family.begin() + at, family.begin() + at + length);
    for (size_t k = pixels_end; k < length; ++k) require(record[k] == 0, "fill not zero");
    require(record == reference_record(a, last), "record differs from the reference's");
    at += length;
  }
  require(at == family.size(), "bytes after the last record");
  return 0;
}
