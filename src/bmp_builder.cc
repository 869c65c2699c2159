/*
 * Assembles BMP files byte by byte from a BmpFixture, and supplies helpers that fill a fixture:
 * patterned or computed pixel rows, RLE8 and RLE4 streams, and grey colour tables. make_bmp writes
 * the file header, then the information header cut or zero-padded to its declared size, then the
 * masks, the colour table and a filler gap. Last come either the RLE stream as given or the rows
 * in stored order, each forced to the stride. bmp_stride sets that row length for both make_bmp
 * and patterned_rows, and grey_picture combines a ramp with patterned rows into a ready fixture.
 */
#include "bmp_builder.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

// Writes the low size bytes, least significant first; a negative int32 arrives as its
// two's-complement value, so a 2-byte height of -9 is written as 0xF7 0xFF.
void put_le(Bytes* out, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

int64_t bmp_stride(int16_t bit_count, int32_t width) {
  // Example: 4 bits by 15 pixels is 60 bits, and (60 + 31) / 32 = 2 words, which is 8 bytes. The
  // product is formed in 64 bits so that a wide row cannot overflow.
  return (int64_t{bit_count} * width + 31) / 32 * 4;
}

Bytes make_bmp(const BmpFixture& fixture) {
  // A 12-byte header selects the core layout, with 2-byte width and height and 3-byte colour
  // entries.
  const bool core = fixture.header_size == 12;
  const int entry_size = core ? 3 : 4;
  const bool rle = fixture.compression == 1 || fixture.compression == 2;
  const int64_t stride = bmp_stride(fixture.bit_count, fixture.width);
  const int64_t rows = std::llabs(static_cast<int64_t>(fixture.height));
  const int64_t pixel_bytes = rle ? static_cast<int64_t>(fixture.stream.size()) : rows * stride;
  Bytes masks;
  for (uint32_t mask : fixture.masks) put_le(&masks, mask, 4);
  // Masks go inside the header only when it is longer than 40 bytes and has room for all of them
  // at offset 40. A 52-byte header holds three masks but not four; masks that do not fit follow
  // the header, as they do after a 40-byte or core header.
  const bool masks_inside =
      fixture.header_size >= 40 + static_cast<int64_t>(masks.size()) && fixture.header_size > 40;
  // Masks placed after the header push the colour table back: a 40-byte header with three masks
  // puts the table at 14 + 40 + 12 = 66.
  const int64_t table_offset =
      14 + fixture.header_size + (masks_inside ? 0 : static_cast<int64_t>(masks.size()));
  const int64_t data_offset =
      table_offset + entry_size * static_cast<int64_t>(fixture.palette.size()) + fixture.gap;

  Bytes out;
  out.push_back('B');
  out.push_back('M');
  put_le(&out, static_cast<uint32_t>(data_offset + pixel_bytes), 4);
  put_le(&out, 0, 4);
  put_le(&out, static_cast<uint32_t>(data_offset), 4);

  Bytes info;
  put_le(&info, fixture.header_size, 4);
  if (core) {
    put_le(&info, fixture.width, 2);
    put_le(&info, fixture.height, 2);
    put_le(&info, 1, 2);
    put_le(&info, fixture.bit_count, 2);
  } else {
    put_le(&info, fixture.width, 4);
    put_le(&info, fixture.height, 4);
    put_le(&info, 1, 2);
    put_le(&info, fixture.bit_count, 2);
    put_le(&info, fixture.compression, 4);
    put_le(&info, static_cast<uint32_t>(pixel_bytes), 4);
    put_le(&info, 2835, 4);
    put_le(&info, 2835, 4);
    // Colours used is the palette length, so an empty palette writes 0.
    put_le(&info, static_cast<uint32_t>(fixture.palette.size()), 4);
    put_le(&info, 0, 4);
  }
  // Resizing drops the fields that a short header lacks (16 bytes keep only width, height, planes
  // and bit count) and zero-fills a long header.
  info.resize(fixture.header_size, 0);
  if (masks_inside) {
    // masks_inside guarantees that info holds at least 40 + masks.size() bytes, so this copy stays
    // inside it.
    std::copy(masks.begin(), masks.end(), info.begin() + 40);
  } else {
    info.insert(info.end(), masks.begin(), masks.end());
  }
  out.insert(out.end(), info.begin(), info.end());

  // Little-endian 0x00RRGGBB gives blue, green, red, reserved; with 3-byte core entries the top
  // byte is not written.
  for (uint32_t entry : fixture.palette) put_le(&out, entry, entry_size);
  out.insert(out.end(), fixture.gap, 0x55);

  if (rle) {
    out.insert(out.end(), fixture.stream.begin(), fixture.stream.end());
    return out;
  }
  const bool top_down = fixture.height < 0;
  for (int64_t stored = 0; stored < rows; ++stored) {
    // A bottom-up file stores the last picture row first: with 3 rows, stored row 0 is picture row
    // 2.
    const int64_t picture_row = top_down ? stored : rows - 1 - stored;
    // A row missing from the fixture is written as padding only.
    Bytes row = picture_row < static_cast<int64_t>(fixture.rows.size()) ? fixture.rows[picture_row]
                                                                        : Bytes();
    row.resize(stride, 0xEE);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

std::vector<Bytes> patterned_rows(int16_t bit_count, int32_t width, int32_t height) {
  const int64_t stride = bmp_stride(bit_count, width);
  const int64_t rows = std::llabs(static_cast<int64_t>(height));
  std::vector<Bytes> picture(rows, Bytes(stride));
  for (int64_t r = 0; r < rows; ++r) {
    // Every byte of the stride, padding included, is r*7 + i*13 + 1 modulo 256; for example, row
    // 1, byte 2 is 7 + 26 + 1 = 34.
    for (int64_t i = 0; i < stride; ++i) picture[r][i] = static_cast<uint8_t>(r * 7 + i * 13 + 1);
  }
  return picture;
}

std::vector<Bytes> pixel_rows(int16_t bit_count, int32_t width, int32_t height,
                              const std::function<uint32_t(int32_t x, int32_t y)>& value) {
  std::vector<Bytes> rows;
  for (int32_t y = 0; y < std::abs(height); ++y) {
    // A row is as long as its pixels rounded up to a byte: 4 bits by 5 pixels gives 3 bytes.
    Bytes row((int64_t{bit_count} * width + 7) / 8, 0);
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t v = value(x, y);
      const int64_t bit = int64_t{x} * bit_count;
      if (bit_count < 8) {
        // Sub-byte indices fill each byte from its top bit: at 4 bits, pixel 0 shifts by 4 into
        // the high nibble and pixel 1 by 0 into the low nibble.
        row[bit / 8] |= static_cast<uint8_t>(v << (8 - bit_count - bit % 8));
      } else {
        for (int b = 0; b < bit_count / 8; ++b) row[bit / 8 + b] = static_cast<uint8_t>(v >> 8 * b);
      }
    }
    rows.push_back(row);
  }
  return rows;
}

namespace {

int pixel_at(const Bytes& row, int16_t bit_count, int64_t x) {
  // Any depth other than 8 is read as 4-bit nibbles, with the even pixel in the high nibble.
  if (bit_count == 8) return row[x];
  return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
}

void put_absolute_run(Bytes* out, int16_t bit_count, const std::vector<int>& pixels, int64_t from,
                      int64_t n) {
  // An escape of 0 followed by a count of 3 or more is an absolute run; after the escape, the
  // counts 0 to 2 mean end of line, end of bitmap and delta.
  out->push_back(0);
  out->push_back(static_cast<uint8_t>(n));
  const size_t start = out->size();
  for (int64_t i = 0; i < n; ++i) {
    const int pixel = pixels[from + i];
    if (bit_count == 8) {
      out->push_back(static_cast<uint8_t>(pixel));
    } else if (i % 2 == 0) {
      out->push_back(static_cast<uint8_t>(pixel << 4));
    } else {
      out->back() |= static_cast<uint8_t>(pixel);
    }
  }
  // Absolute data is padded to an even byte count: at 8 bits, n = 3 gives 3 bytes plus a zero; at
  // 4 bits, n = 5 gives 3 bytes plus a zero.
  if ((out->size() - start) % 2 == 1) out->push_back(0);
}

}  // namespace

Bytes rle_encode(int16_t bit_count, int32_t width, const std::vector<Bytes>& rows) {
  Bytes out;
  for (size_t k = rows.size(); k-- > 0;) {  // bottom row first
    std::vector<int> pixels(width);
    for (int64_t x = 0; x < width; ++x) pixels[x] = pixel_at(rows[k], bit_count, x);
    // Counts the pixels equal to pixels[x] from x on, from 1 up to 255, the most that a count byte
    // holds.
    auto run_length = [&](int64_t x) {
      int64_t n = 1;
      while (x + n < width && n < 255 && pixels[x + n] == pixels[x]) ++n;
      return n;
    };
    int64_t x = 0;
    while (x < width) {
      const int64_t same = run_length(x);
      // Three or more equal pixels make an encoded run of count then pixel; at 4 bits the pixel
      // fills both nibbles so every decoded pixel matches.
      if (same >= 3) {
        const int pixel = pixels[x];
        out.push_back(static_cast<uint8_t>(same));
        out.push_back(static_cast<uint8_t>(bit_count == 8 ? pixel : pixel << 4 | pixel));
        x += same;
        continue;
      }
      int64_t n = 0;  // pixels up to the next run of three equal ones
      while (x + n < width && n < 255 && run_length(x + n) < 3) ++n;
      // n is at least 1 because run_length(x) < 3 here. Example at 8 bits, pixels 5 5 5 7 8: the
      // run gives 3, 5; then n = 2 is too short for an absolute run, so 1, 7 and 1, 8 follow.
      if (n >= 3) {
        put_absolute_run(&out, bit_count, pixels, x, n);
      } else if (bit_count == 4 && n == 2) {
        out.push_back(2);
        out.push_back(static_cast<uint8_t>(pixels[x] << 4 | pixels[x + 1]));
      } else {
        for (int64_t i = 0; i < n; ++i) {
          out.push_back(1);
          out.push_back(static_cast<uint8_t>(bit_count == 8 ? pixels[x + i] : pixels[x + i] << 4));
        }
      }
      x += n;
    }
    out.push_back(0);
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(1);
  return out;
}

std::vector<uint32_t> grey_ramp(int16_t bit_count) {
  const int entries = 1 << bit_count;
  std::vector<uint32_t> ramp;
  for (int i = 0; i < entries; ++i) {
    // Levels are spread evenly from 0 to 255, so 2 bits give 0, 85, 170 and 255. The single-entry
    // case (bit_count 0) avoids dividing by zero.
    const uint32_t level = entries == 1 ? 0 : static_cast<uint32_t>(i * 255 / (entries - 1));
    ramp.push_back(level << 16 | level << 8 | level);
  }
  return ramp;
}

BmpFixture grey_picture(int16_t bit_count, int32_t width, int32_t height) {
  // All other fields keep their defaults: a 40-byte header, no compression, no masks and no gap.
  BmpFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.bit_count = bit_count;
  fixture.palette = grey_ramp(bit_count);
  fixture.rows = patterned_rows(bit_count, width, height);
  return fixture;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // True only when the stream is still good after both the write and the flush.
  return static_cast<bool>(out.flush());
}
