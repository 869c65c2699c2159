// A picture's rows, top row first, as an uncompressed BMP stores them, whether the file holds
// them stored (bottom-up or top-down) or as an RLE stream.
#ifndef ICONWELD_PIXEL_ROWS_H_
#define ICONWELD_PIXEL_ROWS_H_

#include <cstdint>
#include <cstdio>
#include <functional>

#include "bmp_reader.h"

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
