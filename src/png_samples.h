// PNG files decoded for the tests with libpng, not with libspng, which the program reads them
// with: the raw samples at their stored bit depth, and the 8-bit colours and alpha that the
// rules of PNG input make of them. The independent readers' PNG output is read with it too.
#ifndef ICONWELD_PNG_SAMPLES_H_
#define ICONWELD_PNG_SAMPLES_H_

#include <cstdint>
#include <string>
#include <vector>

// A picture as its file holds it, decoded by libpng without any transformation but the
// unpacking of samples below 8 bits into one byte each.
struct RawPng {
  uint32_t width = 0;
  uint32_t height = 0;
  int colour_type = 0;
  int bit_depth = 0;
  bool interlaced = false;
  int channels = 0;
  std::vector<uint16_t> samples;  // channels a pixel, top row first
  std::vector<uint32_t> palette;  // PLTE, 0xRRGGBB
  std::vector<uint8_t> trns_alpha;
  bool has_key = false;
  uint16_t key[3] = {};  // grey in key[0], or red, green, blue
};

// Whether the tests were built with libpng.
bool have_libpng();

// Decodes a PNG file; false, with what libpng said in *error, when it cannot.
bool read_raw_png(const std::string& path, RawPng* png, std::string* error);

// A picture as 8-bit colours and alpha, top row first.
struct RgbaPicture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> colours;  // 0xRRGGBB
  std::vector<uint8_t> alpha;
  // A palette pixel whose index lies past the end of PLTE: the program refuses the file.
  bool index_past_palette = false;
};

// A sample of b bits as 8 bits: round(v x 255 / (2^b - 1)).
uint32_t scale_sample(uint32_t v, int bits);

// The colours and alpha of a PNG: grey as R = G = B, palette indices through PLTE; alpha from
// the alpha channel, from tRNS (per palette entry, 255 past its end; 0 for grey and RGB samples
// equal to the key at the stored depth), otherwise 255.
RgbaPicture rgba_of(const RawPng& png);

#endif  // ICONWELD_PNG_SAMPLES_H_
