// Writing the bitmap family file: a chain of Palm OS bitmap records, one per image, each
// beginning where the previous one ends, nothing before the first or after the last.
//
// One record (all 16-bit fields big-endian):
//
//   offset        size                 field
//   0             2                    width in pixels
//   2             2                    height in pixels
//   4             2                    row bytes: depth x width bits, rounded up to 2 bytes
//   6             2                    flags: 0x0400 (direct colour) at 16 bits, otherwise 0
//   8             1                    pixel size: bits per pixel (1, 2, 4, 8 or 16)
//   9             1                    version: see below
//   10            2                    next-record offset: this record's length in 4-byte
//                                      units (0 for the last record)
//   12            1                    transparent index (version 2): 0
//   13            1                    compression type (version 2): 0
//   14            2                    reserved: 0
//   16            8                    16 bits only, the direct-colour block: red, green and
//                                      blue bits (5, 6, 5), 0, then the transparent colour as
//                                      0, red, green, blue: all 0
//   16 (+ 8)      height x row bytes   pixel rows, top row first, pixels packed from the most
//                                      significant bit; 16-bit pixels are RGB565
//   after rows    0 or 2               zero fill to a multiple of 4 bytes
//
// Copied records (no setting) keep the BMP's depth and palette indices, except that below 8
// bits per pixel every bit is inverted when the BMP's colour-table entry 1 is not zero: the
// format reads index 0 as white, and a BMP whose entry 1 is non-zero (black then white, or a
// grey ramp) has its bright colours at the high indices. Their version is 2 when another record
// follows and 1 for the last.
//
// Converted records (a depth given) hold the device's values for the colours the BMP shows
// (colour_map.h), and take the lowest version that holds them, as Palm's tools write them:
// 1 for 1, 2 and 4 bits, 2 for 8 and 16 bits.
#ifndef ICONWELD_FAMILY_WRITER_H_
#define ICONWELD_FAMILY_WRITER_H_

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bmp_reader.h"
#include "record_settings.h"

constexpr int64_t kRecordHeaderSize = 16;
constexpr int64_t kDirectColourBlockSize = 8;
constexpr int kDirectColourFlag = 0x0400;
// The longest record whose next-record offset fits in 16 bits.
constexpr int64_t kMaxChainedRecordLength = 0xFFFF * 4;

// What a record's header says, and its length.
struct RecordLayout {
  int64_t width = 0;
  int64_t height = 0;
  int depth = 0;
  int64_t row_bytes = 0;
  int flags = 0;
  int version = 0;          // 0: 2 when another record follows, 1 for the last
  int64_t block_bytes = 0;  // what lies between the header and the pixels
  int64_t pixel_bytes = 0;
  int64_t length = 0;  // header to fill
};

// A record to write: its settings, its layout, and the BMP's colour table where the record is
// converted from an indexed picture.
struct RecordPlan {
  RecordSettings settings;
  RecordLayout layout;
  std::vector<uint32_t> colour_table;
};

// Writes the low 8 bits of value.
void put_byte(std::FILE* out, int value);

// Writes the low 16 bits of value, high byte first.
void put_be16(std::FILE* out, int value);

RecordLayout record_layout(const ImageHeader& header, const RecordSettings& settings);

// The 16 header bytes. The caller has made sure the values fit their fields.
void write_record_header(std::FILE* out, const RecordLayout& layout, bool last);

// Header, pixel rows and fill. Reads stored rows in large blocks; the caller has made sure that
// every byte read lies within the file. Returns false when the input nonetheless came up short
// (it changed while being read); the missing bytes are written as zero so that the record keeps
// its declared length.
bool write_record(std::FILE* out, std::FILE* in, const ImageHeader& header, const RecordPlan& plan,
                  bool last);

#endif  // ICONWELD_FAMILY_WRITER_H_
