// Writing the bitmap family file: a chain of Palm OS bitmap records, one per image, each
// beginning where the previous one ends, nothing before the first or after the last.
//
// One record (all 16-bit fields big-endian):
//
//   offset   size                field
//   0        2                   width in pixels
//   2        2                   height in pixels
//   4        2                   row bytes: depth x width bits, rounded up to 2 bytes
//   6        2                   flags: 0x8000 compressed, 0x4000 colour table, 0x2000
//                                transparency, 0x0400 direct colour (16 bits)
//   8        1                   pixel size: bits per pixel (1, 2, 4, 8 or 16)
//   9        1                   version: see below
//   10       2                   next-record offset: this record's length in 4-byte units (0
//                                for the last record)
//   12       1                   transparent index (version 2, indexed), else 0
//   13       1                   compression type (version 2): 0 scanline (and uncompressed),
//                                1 RLE, 2 PackBits
//   14       2                   reserved: 0
//   then, each only when the record has it:
//            2 + 4 x entries     colour table: the number of entries, then per entry its index
//                                (0, 1, 2, ...), red, green, blue
//            8                   direct-colour block (16 bits): red, green and blue bits
//                                (5, 6, 5), 0, then the transparent colour as 0, red, green,
//                                blue (all 0 without transparency)
//            2                   compressed: the size word, counting itself and the rows after it
//   then     height x row bytes  pixel rows, top row first, pixels packed from the most
//            (or less, when      significant bit; 16-bit pixels are RGB565; compressed rows
//            compressed)         each on their own (row_encoders.h)
//            0 to 3              zero fill to a multiple of 4 bytes
//
// Records without settings keep the BMP's depth and palette indices, except that below 8 bits
// per pixel every bit is inverted when the BMP's colour-table entry 1 is not zero: the format
// reads index 0 as white, and a BMP whose entry 1 is non-zero (black then white, or a grey ramp)
// has its bright colours at the high indices. Their version is 2 when another record follows
// and 1 for the last. A record that carries the BMP's colour table keeps its indices uninverted,
// since the table says what each shows.
//
// Converted records (a depth given) hold the device's values for the colours the BMP shows
// (colour_map.h). A record with any setting takes the lowest version that holds it, as Palm's
// tools write them: 2 for 8 and 16 bits, RLE, PackBits and transparency, otherwise 1 (scanline
// and colour tables are version 1 features).
#ifndef ICONWELD_FAMILY_WRITER_H_
#define ICONWELD_FAMILY_WRITER_H_

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bmp_reader.h"
#include "record_settings.h"

constexpr int64_t kRecordHeaderSize = 16;
constexpr int64_t kDirectColourBlockSize = 8;
constexpr int64_t kSizeWordBytes = 2;
constexpr int kCompressedFlag = 0x8000;
constexpr int kColourTableFlag = 0x4000;
constexpr int kTransparencyFlag = 0x2000;
constexpr int kDirectColourFlag = 0x0400;
// The longest record whose next-record offset fits in 16 bits.
constexpr int64_t kMaxChainedRecordLength = 0xFFFF * 4;
// The most the 16-bit size word of compressed pixels can count.
constexpr int64_t kMaxCompressedBytes = 0xFFFF;

// What a record's header says, and its length.
struct RecordLayout {
  int64_t width = 0;
  int64_t height = 0;
  int depth = 0;
  int64_t row_bytes = 0;
  int flags = 0;
  int version = 0;                               // 0: 2 when another record follows, 1 for the last
  Compression compression = Compression::kNone;  // never kBest: the method chosen
  int transparent_index = 0;
  uint32_t transparent_colour = 0;  // 16 bits: the colour the direct-colour block names
  int64_t colour_entries = 0;       // with the colour table flag
  int64_t pixel_bytes = 0;          // the rows, or the size word and the compressed rows
  int64_t length = 0;               // header to fill
};

// A record to write: its settings, its layout, and the BMP's colour table where the record is
// converted from an indexed picture or carries the table.
struct RecordPlan {
  RecordSettings settings;
  RecordLayout layout;
  std::vector<uint32_t> colour_table;
};

// Writes the low 8 bits of value.
void put_byte(std::FILE* out, int value);

// Writes the low 16 bits of value, high byte first.
void put_be16(std::FILE* out, int value);

// The layout of an uncompressed record with these settings; the transparent value and, when
// compressed, the pixel bytes, are the caller's to fill in (finish_layout).
RecordLayout record_layout(const ImageHeader& header, const RecordSettings& settings);

// Sets the pixel bytes of a compressed record (size word and rows), its flags, compression type,
// version and length.
void set_compression(RecordLayout* layout, Compression method, int64_t compressed_row_bytes);

// The bytes between the header and the pixels.
int64_t block_bytes(const RecordLayout& layout);

// The 16 header bytes. The caller has made sure the values fit their fields.
void write_record_header(std::FILE* out, const RecordLayout& layout, bool last);

// Header, blocks, pixel rows and fill. Reads stored rows in large blocks; the caller has made
// sure that every byte read lies within the file. Returns false when the input nonetheless came
// up short (it changed while being read); the missing bytes are written as zero so that the
// record keeps its declared length.
bool write_record(std::FILE* out, std::FILE* in, const ImageHeader& header, const RecordPlan& plan,
                  bool last);

#endif  // ICONWELD_FAMILY_WRITER_H_
