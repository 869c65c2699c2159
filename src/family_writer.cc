/*
 * Turns a source image's header and record settings into a RecordLayout, then writes that record.
 * record_layout sets the depth, row bytes, flags and pixel bytes; set_transparency and
 * set_compression may change them afterwards, and each of the three recomputes the 4-byte-rounded
 * length. write_record emits the header, then the colour table, direct-colour block and size word,
 * then the rows, raw or compressed, then zero fill up to that length. The layout must be final
 * before writing, since the header stores its length as the next-record offset.
 */
#include "family_writer.h"

#include <algorithm>

#include "colour_map.h"
#include "record_rows.h"

namespace {

int compression_type(Compression method) {
  switch (method) {
    case Compression::kRle:
      return 1;
    case Compression::kPackBits:
      return 2;
    default:
      return 0;  // scanline, and uncompressed records as Palm's files have them
  }
}

// The lowest version that holds what the record uses; 0 (the positional rule) without settings.
int lowest_version(const RecordLayout& layout) {
  // E.g. a 4-bit opaque scanline record needs version 1, a 1-bit RLE one version 2, and any
  // high-density one version 3.
  if (is_high_density(layout)) return 3;
  const bool needs_two = layout.depth >= 8 || (layout.flags & kTransparencyFlag) != 0 ||
                         layout.compression == Compression::kRle ||
                         layout.compression == Compression::kPackBits;
  return needs_two ? 2 : 1;
}

int64_t record_header_size(const RecordLayout& layout) {
  return is_high_density(layout) ? kHighDensityHeaderSize : kRecordHeaderSize;
}

bool has_direct_colour_block(const RecordLayout& layout) {
  // High-density headers hold the transparent value themselves, so only low-density direct-colour
  // records get the separate block.
  return (layout.flags & kDirectColourFlag) != 0 && !is_high_density(layout);
}

void set_length(RecordLayout* layout) {
  // Rounds header, blocks and pixel bytes up to a multiple of 4: a 16-byte header with 2 bytes of
  // rows gives 18, stored as 20, so write_record adds 2 zero bytes.
  layout->length =
      (record_header_size(*layout) + block_bytes(*layout) + layout->pixel_bytes + 3) / 4 * 4;
}

void put_be32(std::FILE* out, uint32_t value) {
  put_be16(out, static_cast<int>(value >> 16));
  put_be16(out, static_cast<int>(value & 0xFFFF));
}

void write_blocks(std::FILE* out, const RecordLayout& layout,
                  const std::vector<uint32_t>& colour_table) {
  if (layout.flags & kColourTableFlag) {
    put_be16(out, static_cast<int>(layout.colour_entries));
    for (int64_t i = 0; i < layout.colour_entries; ++i) {
      // Each entry is its index byte, then the red, green and blue bytes of a 0xRRGGBB colour;
      // colour_table must hold at least colour_entries values.
      const uint32_t colour = colour_table[i];
      put_byte(out, static_cast<int>(i));
      put_byte(out, static_cast<int>(colour >> 16));
      put_byte(out, static_cast<int>(colour >> 8));
      put_byte(out, static_cast<int>(colour));
    }
  }
  if (has_direct_colour_block(layout)) {
    // The colour whose 8-bit channels a reader turns back into the pixels' RGB565 value.
    const uint32_t transparent = rgb565_expanded(static_cast<uint16_t>(layout.transparent_value));
    const unsigned char block[kDirectColourBlockSize] = {
        5,
        6,
        5,
        0,
        0,
        static_cast<unsigned char>(transparent >> 16),
        static_cast<unsigned char>(transparent >> 8),
        static_cast<unsigned char>(transparent)};
    std::fwrite(block, 1, sizeof block, out);
  }
  // The size word holds pixel_bytes, which set_compression made the word's own 2 or 4 bytes plus
  // the compressed rows.
  if (layout.flags & kCompressedFlag) {
    if (size_word_bytes(layout) == 4) {
      put_be32(out, static_cast<uint32_t>(layout.pixel_bytes));
    } else {
      put_be16(out, static_cast<int>(layout.pixel_bytes));
    }
  }
}

}  // namespace

void put_byte(std::FILE* out, int value) {
  std::putc(value & 0xFF, out);
}

void put_be16(std::FILE* out, int value) {
  put_byte(out, value >> 8);
  put_byte(out, value & 0xFF);
}

RecordLayout record_layout(const ImageHeader& header, const RecordSettings& settings) {
  RecordLayout layout;
  layout.width = header.width;
  layout.height = picture_height(header);
  layout.density = settings.density;
  if (settings.depth == kCopyDepth) {
    layout.depth = header.bit_count;
    layout.row_bytes = row_bytes(header);
  } else {
    layout.depth = settings.depth;
    // Rounds the bits per row up to whole 16-bit words: width 3 at 4 bits is 12 bits, giving 2
    // bytes, and width 5 at 4 bits is 20 bits, giving 4.
    layout.row_bytes = (int64_t{settings.depth} * header.width + 15) / 16 * 2;
  }
  if (layout.depth == 16) layout.flags |= kDirectColourFlag;
  if (settings.transparent) layout.flags |= kTransparencyFlag;
  if (settings.colour_table) {
    layout.flags |= kColourTableFlag;
    layout.colour_entries = colour_table_entries(header);
  }
  layout.pixel_bytes = layout.height * layout.row_bytes;
  // Without settings the version stays as RecordLayout leaves it, and write_record_header turns a
  // 0 into 1 for the last record and 2 for the others.
  if (has_settings(settings)) layout.version = lowest_version(layout);
  set_length(&layout);
  return layout;
}

void set_transparency(RecordLayout* layout, uint32_t value) {
  layout->flags |= kTransparencyFlag;
  layout->transparent_value = value;
  // Recomputed because transparency needs at least version 2; this also replaces a version
  // record_layout left unset.
  layout->version = lowest_version(*layout);
  set_length(layout);
}

void set_compression(RecordLayout* layout, Compression method, int64_t compressed_row_bytes) {
  layout->compression = method;
  if (method != Compression::kNone) {
    layout->flags |= kCompressedFlag;
    // pixel_bytes now includes the size word. kNone leaves the flag and the uncompressed byte
    // count as they were.
    layout->pixel_bytes = size_word_bytes(*layout) + compressed_row_bytes;
  }
  layout->version = lowest_version(*layout);
  set_length(layout);
}

bool is_high_density(const RecordLayout& layout) {
  return layout.density != kLowDensity;
}

int64_t size_word_bytes(const RecordLayout& layout) {
  return is_high_density(layout) ? 4 : 2;
}

int64_t max_compressed_bytes(const RecordLayout& layout) {
  return is_high_density(layout) ? int64_t{0xFFFFFFFF} : 0xFFFF;
}

int64_t max_chained_length(const RecordLayout& layout) {
  // A low-density next offset is a 16-bit count of 4-byte units, so 65535 × 4 = 262140 bytes is
  // the longest record another can follow; high density counts bytes in 32 bits.
  return is_high_density(layout) ? int64_t{0xFFFFFFFF} : 0xFFFF * 4;
}

int64_t block_bytes(const RecordLayout& layout) {
  int64_t bytes = 0;
  if (layout.flags & kColourTableFlag) bytes += 2 + 4 * layout.colour_entries;
  if (has_direct_colour_block(layout)) bytes += kDirectColourBlockSize;
  return bytes;
}

void write_record_header(std::FILE* out, const RecordLayout& layout, bool last) {
  put_be16(out, static_cast<int>(layout.width));
  put_be16(out, static_cast<int>(layout.height));
  put_be16(out, static_cast<int>(layout.row_bytes));
  put_be16(out, layout.flags);
  put_byte(out, layout.depth);
  if (is_high_density(layout)) {
    put_byte(out, 3);
    put_byte(out, static_cast<int>(kHighDensityHeaderSize));
    put_byte(out, layout.depth == 16 ? 1 : 0);  // pixel format: RGB565, or indexed
    put_byte(out, 0);
    put_byte(out, compression_type(layout.compression));
    put_be16(out, layout.density);
    put_be32(out, layout.transparent_value);
    put_be32(out, last ? 0 : static_cast<uint32_t>(layout.length));
    return;
  }
  put_byte(out, layout.version != 0 ? layout.version : last ? 1 : 2);
  // length is a multiple of 4 by set_length, so the division loses nothing; e.g. 20 bytes become
  // 5.
  put_be16(out, last ? 0 : static_cast<int>(layout.length / 4));
  // 16-bit records carry their transparent colour in the direct-colour block, so their transparent
  // index byte is 0.
  put_byte(out, layout.depth == 16 ? 0 : static_cast<int>(layout.transparent_value));
  put_byte(out, compression_type(layout.compression));
  put_be16(out, 0);  // reserved
}

void write_joining_header(std::FILE* out) {
  const unsigned char joining[kJoiningHeaderSize] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 1};
  std::fwrite(joining, 1, sizeof joining, out);
}

bool write_record(std::FILE* out, const Picture& picture, const RecordPlan& plan, bool last) {
  const RecordLayout& layout = plan.layout;
  write_record_header(out, layout, last);
  write_blocks(out, layout, plan.colour_table);
  bool complete;
  if (layout.compression == Compression::kNone) {
    complete = for_each_record_row(picture, plan, [&](const unsigned char* row) {
      std::fwrite(row, 1, layout.row_bytes, out);
    });
  } else {
    // The rows were counted before. Should they come out otherwise now (the file changed in
    // between), the record still takes exactly the length its header declares.
    RowCompressor compressor;
    prepare_compressor(layout.compression, layout.row_bytes, layout.depth, /*writes=*/true,
                       &compressor);
    // room is the compressed byte count that the header and size word declare; each row writes no
    // more than what is left of it.
    int64_t room = layout.pixel_bytes - size_word_bytes(layout);
    complete = for_each_record_row(picture, plan, [&](const unsigned char* row) {
      const int64_t n = static_cast<int64_t>(compress_row(&compressor, row));
      std::fwrite(compressor.out.data(), 1, std::clamp<int64_t>(n, 0, room), out);
      room -= n;
    });
    // Complete only if the rows filled room exactly. Longer rows drive room below 0; shorter ones
    // are padded with zeros so the record keeps its declared length. E.g. with room 10 and two
    // rows of 6, 6 and then 4 bytes are written, room ends at -2, and the result is false.
    complete &= room == 0;
    for (; room > 0; --room) put_byte(out, 0);
  }
  // The zero fill that set_length added to reach a multiple of 4, from 0 to 3 bytes.
  const int64_t fill =
      layout.length - record_header_size(layout) - block_bytes(layout) - layout.pixel_bytes;
  for (int64_t i = 0; i < fill; ++i) put_byte(out, 0);
  return complete;
}
