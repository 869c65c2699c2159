// Reading PNG files with libspng, row by row, into the rows the converter takes.
//
// A PNG is handed over in one of two shapes, so that the rest of the program sees rows as an
// uncompressed BMP holds them:
//   - indexed: palette pictures, and grey pictures of 1 to 8 bits, as packed indices (most
//     significant bits first, as both formats pack them). A palette picture's colours are its
//     PLTE; a grey picture's are its 2^b evenly spaced greys. A colour's alpha comes from tRNS
//     (per palette entry, 255 past its end; for grey, 0 for the key), otherwise 255.
//   - true colour: every other picture (grey of 16 bits, grey with alpha, RGB, RGB with alpha),
//     as 32-bit pixels of blue, green, red and alpha, each sample scaled to 8 bits as
//     round(v x 255 / (2^b - 1)); alpha from the alpha channel, or 0 where every sample equals
//     the tRNS key at the stored bit depth, otherwise 255.
// Colours are what the samples say as stored: gamma, sRGB, iCCP and cHRM are not applied.
//
// A picture that is not interlaced is decoded one row at a time; an interlaced one is held
// whole, in the shape it is handed over in (at most 4 bytes a pixel).
#ifndef ICONWELD_PNG_READER_H_
#define ICONWELD_PNG_READER_H_

#include <cstdint>
#include <cstdio>
#include <vector>

#include "pixel_rows.h"

// PNG colour types.
constexpr int kPngGrey = 0;
constexpr int kPngRgb = 2;
constexpr int kPngPalette = 3;
constexpr int kPngGreyAlpha = 4;
constexpr int kPngRgba = 6;

struct PngInfo {
  bool intact = false;  // the signature and every chunk before the pixel data read well
  // Every chunk's type is letters and the file holds IEND whole: found once, from the chunk
  // headers, and damage once the pixels are decoded (libspng lets both pass).
  bool chunks_sound = false;
  uint32_t width = 0;
  uint32_t height = 0;
  int colour_type = 0;
  int bit_depth = 0;
  bool interlaced = false;
  std::vector<uint32_t> palette;       // PLTE, 0xRRGGBB
  std::vector<uint8_t> palette_alpha;  // tRNS of a palette picture
  bool has_key = false;                // tRNS of a grey or RGB picture
  uint16_t key[3] = {};                // grey in key[0], or red, green, blue
};

// The most an interlaced picture may take while it is held whole.
constexpr int64_t kMaxHeldPictureBytes = int64_t{64} << 20;

// Whether the stream begins with the 8 bytes of the PNG signature. Leaves the stream anywhere.
bool has_png_signature(std::FILE* in);

// Reads the chunks before the pixel data. info->intact is false when they are damaged.
void read_png_info(std::FILE* in, PngInfo* info);

// Bits a pixel takes in the file: bit depth times channels.
int png_bits_per_pixel(const PngInfo& info);

// Whether the picture is handed over as indices (see above), and whether those indices are
// palette indices, which a record can copy.
bool png_is_indexed(const PngInfo& info);
bool png_has_palette(const PngInfo& info);

// Bits a pixel takes in the rows handed over: the bit depth when indexed, otherwise 32.
int png_row_bits_per_pixel(const PngInfo& info);

// The colours of an indexed picture and their alpha (see above).
void png_colours(const PngInfo& info, std::vector<uint32_t>* colours, std::vector<uint8_t>* alpha);

// The bytes an interlaced picture takes while held whole; 0 for others.
int64_t png_held_bytes(const PngInfo& info);

// Decodes the picture from the start of the file and hands every row to take_row, top row
// first, each at least row_length bytes long (the bytes past the pixels 0). Reads on to the end
// of the file's last chunk. Returns false when the file is damaged anywhere (a checksum, the
// compressed data, a missing or misplaced chunk, too few rows); the rows are then not all
// handed over. With an empty take_row the picture is only decoded, to find damage.
bool read_png_rows(std::FILE* in, const PngInfo& info, int64_t row_length,
                   const RowVisitor& take_row);

#endif  // ICONWELD_PNG_READER_H_
