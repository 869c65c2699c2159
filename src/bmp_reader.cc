/*
 * Reads the signature and header values of a BMP from a stdio stream into an ImageHeader, and
 * works out from them the row geometry, the colour table extent and the colour masks.
 * read_image_header takes the data offset from the file header, reads one 56-byte block from
 * offset 14 and picks fields out of it by layout. It also fetches colour entry 1 when the file
 * holds all of it. Every other function is a calculation on a filled ImageHeader, except
 * read_colour_table, which reads the whole table.
 */
#include "bmp_reader.h"

#include <algorithm>
#include <cstdlib>

#include "input_file.h"

namespace {

constexpr int64_t kFileHeaderSize = 14;
// Everything the conversion needs lies within the first 56 bytes from the information header's
// start: the bit-field masks end there whether they are in the header or follow a 40-byte one.
constexpr int kInfoBlockSize = 56;

uint32_t le32_at(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t le16_at(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// A field of the information header, or zero when it lies beyond the header's declared size.
uint32_t info_field(const unsigned char* block, int32_t header_size, int offset, int size) {
  if (offset + size > header_size) return 0;
  return size == 4 ? le32_at(block + offset) : le16_at(block + offset);
}

}  // namespace

uint32_t read_le32(std::FILE* in) {
  uint32_t value = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    // getc returns EOF as -1, and the low byte of -1 is 0xFF.
    value |= static_cast<uint32_t>(std::getc(in) & 0xFF) << shift;
  }
  return value;
}

int16_t read_be16(std::FILE* in) {
  const int high = std::getc(in);
  const int low = std::getc(in);
  return static_cast<int16_t>(((high << 8) | low) & 0xFFFF);
}

bool read_image_header(std::FILE* in, ImageHeader* header) {
  // 0x424D is 'B' followed by 'M', read most significant first.
  if (read_be16(in) != 0x424D) return false;

  ImageHeader h;
  read_le32(in);  // file size, often wrong in the wild
  read_le32(in);  // reserved
  h.data_offset = static_cast<int32_t>(read_le32(in));

  // A negative stream length is stored as zero.
  h.file_size = std::max<int64_t>(stream_length(in), 0);

  // Bytes beyond the end of the file stay zero; the checks refuse files cut that short.
  unsigned char block[kInfoBlockSize] = {};
  if (seek_to(in, kFileHeaderSize)) {
    (void)std::fread(block, 1, sizeof block, in);
  }
  // When nothing could be read, the zeroed block gives header size 0, so every field read through
  // info_field comes out zero.
  h.header_size = static_cast<int32_t>(le32_at(block));
  if (h.header_size == kCoreHeaderSize) {
    // Core width and height are unsigned 16-bit values, from 0 to 65535, and are never negative.
    h.width = le16_at(block + 4);
    h.height = le16_at(block + 6);
    h.bit_count = static_cast<int16_t>(le16_at(block + 10));
  } else {
    h.width = static_cast<int32_t>(info_field(block, h.header_size, 4, 4));
    h.height = static_cast<int32_t>(info_field(block, h.header_size, 8, 4));
    h.bit_count = static_cast<int16_t>(info_field(block, h.header_size, 14, 2));
    h.compression = static_cast<int32_t>(info_field(block, h.header_size, 16, 4));
    h.colours_used = info_field(block, h.header_size, 32, 4);
    // Masks bypass info_field because after a 40-byte header they lie past the declared size.
    for (int i = 0; i < 3; ++i) h.masks[i] = le32_at(block + 40 + 4 * i);
    if (has_bit_fields(h) && (h.compression == kAlphaBitFields || h.header_size >= 56)) {
      h.alpha_mask = le32_at(block + 52);
    }
  }

  const int entry_size = colour_entry_size(h);
  const int64_t entry_end = second_palette_entry_end(h);
  // Entry 1 is read only when all of it lies within the file: a 40-byte header gives an end of 62
  // and a read at 58. A 3-byte core entry leaves the fourth byte zero.
  if (entry_end <= h.file_size && seek_to(in, entry_end - entry_size)) {
    unsigned char entry[4] = {};
    if (std::fread(entry, 1, entry_size, in) == static_cast<size_t>(entry_size)) {
      h.second_palette_entry = le32_at(entry);
    }
  }

  *header = h;
  return true;
}

int64_t picture_height(const ImageHeader& header) {
  // Widening before llabs stops a height of INT32_MIN from overflowing.
  return std::llabs(static_cast<int64_t>(header.height));
}

int64_t source_stride(const ImageHeader& header) {
  // Example: 1 bit by 15 pixels gives (15 + 31) / 32 = 1 word, 4 bytes; 8 bits by 34 pixels gives
  // 9 words, 36 bytes.
  return (int64_t{header.bit_count} * header.width + 31) / 32 * 4;
}

int64_t row_bytes(const ImageHeader& header) {
  // For 1 bit by 15 pixels this gives 2 bytes; for 8 bits by 34 pixels, 34 bytes.
  return (int64_t{header.bit_count} * header.width + 15) / 16 * 2;
}

int64_t pixel_bytes_per_row(const ImageHeader& header) {
  return (int64_t{header.bit_count} * header.width + 7) / 8;
}

int64_t row_position(const ImageHeader& header, int64_t j) {
  const bool top_down = header.height < 0;
  // Example with stride 4 and data offset 100: at height 9, output row 0 is stored row 8, at 132;
  // at height -9 it is stored row 0, at 100.
  const int64_t stored_row = top_down ? j : picture_height(header) - 1 - j;
  return header.data_offset + stored_row * source_stride(header);
}

int64_t second_palette_entry_end(const ImageHeader& header) {
  return kFileHeaderSize + header.header_size + 2 * colour_entry_size(header);
}

int colour_entry_size(const ImageHeader& header) {
  return header.header_size == kCoreHeaderSize ? 3 : 4;
}

int64_t colour_table_offset(const ImageHeader& header) {
  return kFileHeaderSize + header.header_size;
}

int64_t colour_table_entries(const ImageHeader& header) {
  // Only depths from 1 to 8 have a table; true colour and any other depth give 0.
  if (header.bit_count < 1 || header.bit_count > 8) return 0;
  const int64_t most = int64_t{1} << header.bit_count;
  // Colours used is capped at 2^bit_count: 300 at 2 bits gives 4.
  int64_t entries = header.colours_used == 0 ? most : std::min<int64_t>(header.colours_used, most);
  const int64_t offset = colour_table_offset(header);
  // Only a data offset at or after the table start limits it, and only by whole entries: 43 bytes
  // hold ten 4-byte entries.
  if (header.data_offset >= offset) {
    entries = std::min<int64_t>(entries, (header.data_offset - offset) / colour_entry_size(header));
  }
  return entries;
}

bool read_colour_table(std::FILE* in, const ImageHeader& header, std::vector<uint32_t>* colours) {
  const int entry_size = colour_entry_size(header);
  const int64_t entries = colour_table_entries(header);
  std::vector<unsigned char> bytes(entries * entry_size);
  // Cleared first, so a failed read leaves the table empty.
  colours->clear();
  if (!read_at(in, colour_table_offset(header), bytes.data(), static_cast<int64_t>(bytes.size()))) {
    return false;
  }
  for (int64_t i = 0; i < entries; ++i) {
    const unsigned char* entry = bytes.data() + i * entry_size;  // blue, green, red
    // The reserved byte of a 4-byte entry is dropped.
    colours->push_back(uint32_t{entry[2]} << 16 | uint32_t{entry[1]} << 8 | entry[0]);
  }
  return true;
}

bool has_bit_fields(const ImageHeader& header) {
  // Any other size, such as 12, 16 or 64, counts as OS/2 and so has no bit fields.
  const bool windows_header = header.header_size == 40 || header.header_size == 52 ||
                              header.header_size == 56 || header.header_size >= 108;
  return (header.compression == kBitFields || header.compression == kAlphaBitFields) &&
         windows_header && (header.bit_count == 16 || header.bit_count == 32);
}

void colour_masks(const ImageHeader& header, uint32_t masks[3]) {
  if (has_bit_fields(header)) {
    for (int i = 0; i < 3; ++i) masks[i] = header.masks[i];
  } else if (header.bit_count == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  } else {
    // Any depth other than 16 without bit fields gets 8-8-8, including 24 and 32.
    masks[0] = 0xFF0000;
    masks[1] = 0x00FF00;
    masks[2] = 0x0000FF;
  }
}

int64_t masks_end(const ImageHeader& header) {
  // The alpha mask is read with compression 6, and with 3 inside a header of 56 bytes or more.
  const bool alpha = header.compression == kAlphaBitFields || header.header_size >= 56;
  // After a 40-byte header this gives 66 with compression 3 and 70 with compression 6.
  return alpha ? kAlphaMasksEnd : kMasksEnd;
}
