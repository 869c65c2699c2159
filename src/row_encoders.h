// The three ways a Palm OS bitmap record may compress its pixel rows. Each row is encoded on its
// own into a run of bytes; the decoder knows the row length, so no scheme marks where a row ends.
//
// Scanline: the row in groups of 8 bytes (the last group may be shorter), each written as
//
//   1 byte          flag: bit 0x80 >> k is set when byte k of the group follows
//   0 to 8 bytes    the group's bytes whose bit is set, in order
//
// A byte whose bit is clear equals the byte above it (same column, previous row). The top row
// has no row above: there every bit of the group's bytes is set. Bits past the row's end are 0.
// A byte equal to the one above is always left out.
//
// RLE: the row as pairs
//
//   1 byte          count, 1 to 255
//   1 byte          value, repeated count times
//
// with the longest runs taken from the left: a run of 300 equal bytes is 255, then 45.
//
// PackBits: the row as units of 1 byte, or of 2 bytes (one 16-bit word, in file order) in
// 16-bit records, in pieces of
//
//   1 byte          control c, 0 to 127
//   (c + 1) units   literal units
// or
//   1 byte          control c, 129 to 255
//   1 unit          repeated 257 - c times (2 to 128)
//
// Control 128 is never written. Of all the ways to cut a row into pieces, the encoder writes one
// of the shortest.
//
// Rows are at most kMaxRowBytes long: the record's row bytes field is 16 bits and even. Every
// size below then fits in 32 bits with room to spare.
#ifndef ICONWELD_ROW_ENCODERS_H_
#define ICONWELD_ROW_ENCODERS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kMaxRowBytes = 65534;

// Working memory for packbits_encode_row, kept by the caller from row to row: it grows to the
// longest row once, and encoding allocates nothing after that.
struct PackBitsScratch {
  std::vector<uint8_t> control;  // per unit: the control byte of the best piece ending there
};

// The most bytes an encoded row of n bytes can take. out must hold at least that much.
size_t scanline_bound(size_t n);
size_t rle_bound(size_t n);
size_t packbits_bound(size_t n, int unit_bytes);

// Each writes the encoded row of n bytes (n <= kMaxRowBytes) to out and returns the number of
// bytes written. above is the previous row, n bytes, or null for the top row.
size_t scanline_encode_row(const uint8_t* row, const uint8_t* above, size_t n, uint8_t* out);
size_t rle_encode_row(const uint8_t* row, size_t n, uint8_t* out);
// unit_bytes is 1 or 2, and n a multiple of it.
size_t packbits_encode_row(const uint8_t* row, size_t n, int unit_bytes, uint8_t* out,
                           PackBitsScratch* scratch);

// The number of bytes the encoder of the same name writes for the row, found without writing
// them. The counting pass runs one of these, or all three for the shortest, over every row of a
// picture before the record is written; comparisons whole rows at a time make them several times
// faster than encoding (PackBits' search runs only on rows where two neighbouring units repeat).
size_t scanline_row_length(const uint8_t* row, const uint8_t* above, size_t n);
size_t rle_row_length(const uint8_t* row, size_t n);
size_t packbits_row_length(const uint8_t* row, size_t n, int unit_bytes);

#endif  // ICONWELD_ROW_ENCODERS_H_
