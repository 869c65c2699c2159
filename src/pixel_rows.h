// A picture's rows, top row first, as an uncompressed BMP stores them, whether the file holds
// them stored (bottom-up or top-down) or as an RLE stream.
#ifndef ICONWELD_PIXEL_ROWS_H_
#define ICONWELD_PIXEL_ROWS_H_

#include <cstdint>
#include <cstdio>
#include <functional>

#include "bmp_reader.h"

// The value of pixel x of a row of 1 to 8 bits a pixel, packed from the most significant bit, as
// BMP rows and record rows both are.
inline int packed_index(const unsigned char* row, int bit_count, int64_t x) {
  if (bit_count == 8) return row[x];
  const int64_t bit = x * bit_count;
  return row[bit / 8] >> (8 - bit_count - bit % 8) & ((1 << bit_count) - 1);
}

// Takes one row; it may change the row's bytes in place.
using RowVisitor = std::function<void(unsigned char* row)>;

// Hands every row of the picture to take_row, top row first. A row holds at least row_length
// bytes from its start (at most row_bytes(header): what a record copies); an RLE row holds
// row_bytes(header). Stored rows are read in large blocks; the caller has made sure that every
// byte read lies within the file. Returns false when the input nonetheless came up short (it
// changed while being read): the missing bytes are zero, and every row is still handed over.
bool read_rows(std::FILE* in, const ImageHeader& header, int64_t row_length,
               const RowVisitor& take_row);

#endif  // ICONWELD_PIXEL_ROWS_H_
