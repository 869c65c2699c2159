// Writing the bitmap family file: a chain of Palm OS bitmap records, one per image, each
// beginning where the previous one ends, nothing before the first or after the last.
//
// A low-density record, version 1 or 2 (all multi-byte fields big-endian):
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
//
// A high-density record, version 3, has a longer header; what follows it is the same, but for
// the direct-colour block, which it has not, and the size word, which has 4 bytes:
//
//   0        8                   width, height, row bytes and flags, as above
//   8        1                   pixel size
//   9        1                   version: 3
//   10       1                   header size: 24
//   11       1                   pixel format: 0 indexed, 1 RGB565
//   12       1                   unused: 0
//   13       1                   compression type, as above
//   14       2                   density in dots per inch: 108, 144, 216 or 288
//   16       4                   transparent value: the index, or the RGB565 value at 16 bits
//                                (0 without transparency)
//   20       4                   next-record offset: this record's length in bytes (0 for the
//                                last record)
//
// After either header, each only when the record has it:
//            2 + 4 x entries     colour table: the number of entries, then per entry its index
//                                (0, 1, 2, ...), red, green, blue
//            8                   direct-colour block (16 bits, version 2): red, green and blue
//                                bits (5, 6, 5), 0, then the transparent colour as 0, red,
//                                green, blue (all 0 without transparency)
//            2 or 4              compressed: the size word, counting itself and the rows after it
//   then     height x row bytes  pixel rows, top row first, pixels packed from the most
//            (or less, when      significant bit; 16-bit pixels are RGB565; compressed rows
//            compressed)         each on their own (row_encoders.h)
//            0 to 3              zero fill to a multiple of 4 bytes
//
// Every low-density record comes before every high-density one, since devices before Palm OS 5
// stop at the first record they cannot read. Where a family holds both, a joining header stands
// between them: 16 bytes, all 0 but the pixel size 0xFF and the version 1 (its next-record offset
// is 0). The last low-density record points at it, and the first high-density record follows it:
// an older device takes it for a record it cannot show and stops, a newer one steps over it.
//
// Records without settings keep the BMP's depth and palette indices, except that below 8 bits
// per pixel every bit is inverted when the BMP's colour-table entry 1 is not zero: the format
// reads index 0 as white, and a BMP whose entry 1 is non-zero (black then white, or a grey ramp)
// has its bright colours at the high indices. Their version is 2 when another record follows
// and 1 for the last. A record that carries the BMP's colour table keeps its indices uninverted,
// since the table says what each shows.
//
// Converted records (a depth given) hold the device's values for the colours the BMP shows
// (colour_map.h). A low-density record with any setting takes the lowest version that holds it,
// as Palm's tools write them: 2 for 8 and 16 bits, RLE, PackBits and transparency, otherwise 1
// (scanline and colour tables are version 1 features).
#ifndef ICONWELD_FAMILY_WRITER_H_
#define ICONWELD_FAMILY_WRITER_H_

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bmp_reader.h"
#include "picture_source.h"
#include "record_settings.h"

constexpr int64_t kRecordHeaderSize = 16;
constexpr int64_t kHighDensityHeaderSize = 24;
constexpr int64_t kJoiningHeaderSize = 16;
constexpr int64_t kDirectColourBlockSize = 8;
constexpr int kCompressedFlag = 0x8000;
constexpr int kColourTableFlag = 0x4000;
constexpr int kTransparencyFlag = 0x2000;
constexpr int kDirectColourFlag = 0x0400;

// What a record's header says, and its length.
struct RecordLayout {
  int64_t width = 0;
  int64_t height = 0;
  int depth = 0;
  int64_t row_bytes = 0;
  int flags = 0;
  int version = 0;                               // 0: 2 when another record follows, 1 for the last
  int density = kLowDensity;                     // above it: version 3
  Compression compression = Compression::kNone;  // never kBest: the method chosen
  uint32_t transparent_value = 0;                // the index, or at 16 bits the RGB565 value
  int64_t colour_entries = 0;                    // with the colour table flag
  int64_t pixel_bytes = 0;  // the rows, or the size word and the compressed rows
  int64_t length = 0;       // header to fill
};

// A record to write: its settings, its layout, and the picture's colour table (and each
// colour's alpha) where the record is converted from an indexed picture or carries the table.
struct RecordPlan {
  RecordSettings settings;
  RecordLayout layout;
  std::vector<uint32_t> colour_table;
  std::vector<uint8_t> colour_alpha;
};

// Writes the low 8 bits of value.
void put_byte(std::FILE* out, int value);

// Writes the low 16 bits of value, high byte first.
void put_be16(std::FILE* out, int value);

// The layout of an uncompressed record with these settings; the transparent value and, when
// compressed, the pixel bytes, are the caller's to fill in (set_compression).
RecordLayout record_layout(const ImageHeader& header, const RecordSettings& settings);

bool is_high_density(const RecordLayout& layout);

// The bytes of a compressed record's size word, and the most it can count.
int64_t size_word_bytes(const RecordLayout& layout);
int64_t max_compressed_bytes(const RecordLayout& layout);

// The longest record that another can follow: the most its next-record offset can express.
int64_t max_chained_length(const RecordLayout& layout);

// Marks the record transparent, its transparent pixels holding value.
void set_transparency(RecordLayout* layout, uint32_t value);

// Sets the pixel bytes of a compressed record (size word and rows), its flags, compression type,
// version and length.
void set_compression(RecordLayout* layout, Compression method, int64_t compressed_row_bytes);

// The bytes between the header and the pixels.
int64_t block_bytes(const RecordLayout& layout);

// The header bytes. The caller has made sure the values fit their fields.
void write_record_header(std::FILE* out, const RecordLayout& layout, bool last);

// The 16 bytes between the last low-density record and the first high-density one.
void write_joining_header(std::FILE* out);

// Header, blocks, pixel rows and fill. Reads stored rows in large blocks; the caller has made
// sure that every byte read lies within the file. Returns false when the input nonetheless came
// up short (it changed while being read); the missing bytes are written as zero so that the
// record keeps its declared length.
bool write_record(std::FILE* out, const Picture& picture, const RecordPlan& plan, bool last);

#endif  // ICONWELD_FAMILY_WRITER_H_
