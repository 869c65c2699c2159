// Making PNG files in memory, for tests, fuzz seeds, benchmarks and the bundled examples. The
// encoding is libspng's; the samples are given exactly as the file is to hold them.
#ifndef ICONWELD_PNG_BUILDER_H_
#define ICONWELD_PNG_BUILDER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "png_reader.h"

struct PngFixture {
  uint32_t width = 0;
  uint32_t height = 0;
  int colour_type = kPngRgba;
  int bit_depth = 8;
  bool interlaced = false;
  // Rows top first, each exactly as the PNG holds it unfiltered: samples packed from the most
  // significant bit below 8 bits, 16-bit samples big-endian.
  std::vector<Bytes> rows;
  std::vector<uint32_t> palette;  // PLTE, 0xRRGGBB
  // tRNS: the alpha of the first palette entries, or for grey and RGB a key (grey in
  // trns_key[0]; red, green, blue in trns_key[0..2]) at the stored bit depth.
  std::vector<uint8_t> trns_alpha;
  bool has_trns_key = false;
  uint16_t trns_key[3] = {};
};

// The PNG file, or an empty vector when libspng refuses the fixture.
Bytes make_png(const PngFixture& fixture);

// Writes a PNG file row by row without holding the picture, for pictures too large to build in
// memory: the fixture gives the header (its rows are not used), fill_row(y, row) the samples of
// row y (top first), as make_png takes them. False when the file cannot be written or libspng
// refuses the header; interlaced pictures are refused, their rows coming pass by pass.
bool write_png_file(const std::string& path, const PngFixture& header,
                    const std::function<void(uint32_t y, uint8_t* row)>& fill_row);

// An 8-bit RGBA PNG of pixels given as 0xAARRGGBB, row by row, top first.
Bytes rgba_png(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb,
               bool interlaced = false);

// Rows of 8-bit RGBA samples from pixels given as 0xAARRGGBB.
std::vector<Bytes> rgba_rows(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb);

#endif  // ICONWELD_PNG_BUILDER_H_
