// One way in for every picture: a BMP's stored rows, a BMP's RLE stream and a PNG all become a
// source of rows of one kind, which the checks and the writer read.
//
// The source describes its rows with an ImageHeader, as an uncompressed BMP would hold them: a
// BMP's own header, or for a PNG the rows it is decoded into (png_reader.h): indices of 1 to 8
// bits with a colour table, or 32-bit pixels of 8-bit blue, green, red and alpha. Rows come top
// row first. Converting reads colours (and alpha) from them; copying reads indices.
#ifndef ICONWELD_PICTURE_SOURCE_H_
#define ICONWELD_PICTURE_SOURCE_H_

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bmp_reader.h"
#include "pixel_rows.h"
#include "png_reader.h"

enum class PictureFormat { kBmp, kPng };

struct Picture {
  std::FILE* file = nullptr;
  PictureFormat format = PictureFormat::kBmp;
  ImageHeader header;  // the rows as handed over
  PngInfo png;         // a PNG's own values
};

// Reads the header of a BMP or a PNG. Returns false, having read at most the first 8 bytes,
// when the file is neither.
bool read_picture_header(std::FILE* in, Picture* picture);

// Bits a pixel takes in the file, as the messages give it.
int file_bits_per_pixel(const Picture& picture);

// Whether the rows hold indices that a record can copy: an indexed BMP, a palette PNG.
bool has_palette_indices(const Picture& picture);

// Hands every row to take_row, top row first, at least row_length bytes each (no more than a
// record row of the picture's own depth, or the pixels' bytes). Returns false when the file
// turns out short or damaged. With an empty take_row the rows are only read, to find damage
// that only reading them shows (a PNG's).
bool read_picture_rows(const Picture& picture, int64_t row_length, const RowVisitor& take_row);

// The colour table of an indexed picture and each colour's alpha (255 throughout for a BMP).
// False when the file ends first.
bool read_picture_colours(const Picture& picture, std::vector<uint32_t>* colours,
                          std::vector<uint8_t>* alpha);

#endif  // ICONWELD_PICTURE_SOURCE_H_
