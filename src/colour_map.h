// The colours a Palm OS device shows for a record's pixels, and the nearest of them to any
// colour: greys at 1, 2 and 4 bits, the 8-bit system palette, RGB565 at 16 bits. Mapping is per
// pixel, without dithering: icons are drawn for their palette, and a dithered icon is noise.
#ifndef ICONWELD_COLOUR_MAP_H_
#define ICONWELD_COLOUR_MAP_H_

#include <cstdint>
#include <vector>

// Colours are 0xRRGGBB throughout.
constexpr int red_of(uint32_t colour) {
  return static_cast<int>(colour >> 16 & 0xFF);
}
constexpr int green_of(uint32_t colour) {
  return static_cast<int>(colour >> 8 & 0xFF);
}
constexpr int blue_of(uint32_t colour) {
  return static_cast<int>(colour & 0xFF);
}
constexpr uint32_t rgb(uint32_t red, uint32_t green, uint32_t blue) {
  return red << 16 | green << 8 | blue;
}

// The Palm OS 8-bit system palette, 256 entries: what an 8-bit record without a colour table
// shows. A 6 x 6 x 6 colour cube less black at 0 to 214, greys and Windows colours at 215 to
// 229, black from 230 to 255.
std::vector<uint32_t> palm_system_palette();

// The index Palm's own files and the readers use for black.
constexpr int kSystemBlack = 255;

// The device's grey index for a colour at depth 1, 2 or 4: the nearest of 2^depth evenly spaced
// greys by luma (299 R + 587 G + 114 B), halves up, counted from white at index 0.
int grey_index(uint32_t colour, int depth);

// The nearest system-palette entry by squared distance in red, green and blue, among indices 0
// to 229 and 255, the lowest index on a tie.
int system_palette_index(uint32_t colour);

// The colour as RGB565, each channel rounded to the nearest.
uint16_t rgb565(uint32_t colour);

// The 8-bit expansion of an RGB565 value (c8 = (c5 x 255 + 15) / 31, (c6 x 255 + 31) / 63):
// the colour a reader turns back into the same RGB565 by dropping low bits.
uint32_t rgb565_expanded(uint16_t value);

// The value a pixel of that colour has in a record of depth 1, 2, 4, 8 (an index) or 16 (RGB565).
uint32_t device_value(uint32_t colour, int depth);

// A colour channel of b bits (1 to 32) scaled to 8 bits: round(v x 255 / (2^b - 1)).
uint32_t scale_channel(uint32_t v, int bits);

#endif  // ICONWELD_COLOUR_MAP_H_
