// A record's pixel rows: made from the picture's rows (copied, inverted where the rule says, or
// converted), then compressed one row at a time when the record is compressed.
#ifndef ICONWELD_RECORD_ROWS_H_
#define ICONWELD_RECORD_ROWS_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "bmp_reader.h"
#include "family_writer.h"
#include "picture_source.h"
#include "row_converter.h"
#include "row_encoders.h"

struct RecordRowMaker {
  bool convert = false;
  bool invert = false;
  int64_t row_bytes = 0;
  RowConverter converter;
  std::vector<unsigned char> row;
};

// Whether a copied record's bits are inverted: below 8 bits, when colour-table entry 1 is not
// zero, unless the record carries the table.
bool inverts_pixels(const ImageHeader& header, const RecordSettings& settings);

// The bytes of each stored row that the record is made from.
int64_t stored_bytes_per_row(const ImageHeader& header, const RecordSettings& settings);

void prepare_row_maker(const ImageHeader& header, const RecordPlan& plan, RecordRowMaker* maker);

// The record row made from a stored row (which may be changed in place): row_bytes long.
const unsigned char* make_record_row(RecordRowMaker* maker, unsigned char* stored_row);

// What alpha does in the record.
AlphaRule alpha_rule(const RecordPlan& plan);

// Hands every uncompressed record row, top first, to take_row. Returns read_picture_rows'
// answer.
bool for_each_record_row(const Picture& picture, const RecordPlan& plan,
                         const std::function<void(const unsigned char* row)>& take_row);

// Compresses rows one after another with one method, or counts what it would write without
// writing it (the counting pass before a compressed record); scanline remembers the row above.
struct RowCompressor {
  Compression method = Compression::kNone;
  size_t row_bytes = 0;
  int unit_bytes = 1;
  std::vector<uint8_t> above;  // scanline only
  bool has_above = false;
  std::vector<uint8_t> out;  // when writing
  PackBitsScratch scratch;
};

// method is scanline, RLE or PackBits; depth decides PackBits' unit (a word at 16 bits). Only a
// compressor that writes gets an output buffer.
void prepare_compressor(Compression method, int64_t row_bytes, int depth, bool writes,
                        RowCompressor* compressor);

// Compresses the next row into compressor->out; returns its length.
size_t compress_row(RowCompressor* compressor, const unsigned char* row);

// The length compress_row would return for the next row, found without writing it.
size_t count_row(RowCompressor* compressor, const unsigned char* row);

#endif  // ICONWELD_RECORD_ROWS_H_
