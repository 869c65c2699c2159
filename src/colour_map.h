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

// The device's grey index at depth 1, 2 or 4 for a colour of luma 299 R + 587 G + 114 B: the
// nearest of 2^depth evenly spaced greys, halves up, counted from white at index 0.
inline int grey_of_luma(uint32_t luma, int depth) {
  const uint32_t top = (1u << depth) - 1;
  const uint32_t level = (luma * top + 127500) / 255000;
  return static_cast<int>(top - level);
}

inline int grey_index(uint32_t colour, int depth) {
  const auto luma =
      static_cast<uint32_t>(299 * red_of(colour) + 587 * green_of(colour) + 114 * blue_of(colour));
  return grey_of_luma(luma, depth);
}

// Each channel's term of the luma, for mapping many colours with table look-ups in place of
// multiplications: the luma is red[r] + green[g] + blue[b].
struct LumaTerms {
  uint32_t red[256];
  uint32_t green[256];
  uint32_t blue[256];
};

extern const LumaTerms kLumaTerms;

// The nearest system-palette entry by squared distance in red, green and blue, among indices 0
// to 229 and 255, the lowest index on a tie.
int system_palette_index(uint32_t colour);

// The same index as system_palette_index, found quicker for mapping many colours, at a cost
// that does not depend on the colours: each channel's nearest cube level from a table, and a
// grid of 64 x 64 x 64 cells of 4 x 4 x 4 colours that lists in each cell the extras (215 to
// 229) that may be nearer than the nearest cube point, or as near, somewhere in the cell; only
// those are searched. An extra e is left out of a cell when, over each part of the cell with
// one nearest cube point p, it is farther than p: d(c, e) - d(c, p) is linear in c, so its
// least value over such a box is at a corner, found channel by channel.
//
// A cell is 2^kCellBits values of each channel. Cells of 4 x 4 x 4 leave 5.6 % of the colours
// to search (4.1 % map to an extra or black), cells of 8 x 8 x 8 7.9 % (with the map as it was
// first made, a run on random colours then took 45 % more user time).
//
// Which cells are searched is one bit a cell (32 KB, within a core's first-level cache). The
// extras are listed for the cells of each word of those bits from its first searched cell to its
// last (17,650 cells of the 262,144). A search takes the same steps whatever the cell lists, so
// that a picture of scattered colours costs no branch the processor cannot foresee.
constexpr int kCellBits = 2;
constexpr int kCellsAcross = 256 >> kCellBits;
constexpr int kCells = kCellsAcross * kCellsAcross * kCellsAcross;

// The extras a searched cell can list: three numbers of 4 bits, k for extra 215 + k, kNoExtra
// for none. The system palette's cells list at most three.
constexpr int kExtraSlots = 3;
constexpr uint16_t kNoExtra = 15;

struct SystemPaletteMap {
  // Each channel's part of the cube index of its nearest level, in the low 8 bits, and of its
  // cell's number from bit 8 on: red, green and blue add up to both. Cell n is
  // (r / 4) x 4096 + (g / 4) x 64 + b / 4.
  uint32_t red[256];
  uint32_t green[256];
  uint32_t blue[256];
  uint16_t level_distance[256];  // a channel's squared distance to its nearest level
  // Bit n % 64 of word n / 64: cell n is searched, for it lists extras or the cube's black may
  // be nearest there.
  uint64_t searched[kCells / 64];
  // The list of searched cell n is extras[list_start[n / 64] + n % 64].
  int32_t list_start[kCells / 64];
  std::vector<uint16_t> extras;
  // The extras' channels, and far from every colour for kNoExtra.
  int extra_red[16];
  int extra_green[16];
  int extra_blue[16];
};

// The map, made on the first call: about 90 KB, in under a millisecond.
const SystemPaletteMap& system_palette_map();

// Whether the colour whose channels' parts add up to parts lies in a searched cell.
inline bool is_searched(const SystemPaletteMap& map, uint32_t parts) {
  const uint32_t cell = parts >> 8;
  return (map.searched[cell / 64] & uint64_t{1} << (cell % 64)) != 0;
}

// The index of a colour in a searched cell; parts is the sum of its channels' parts.
int searched_palette_index(const SystemPaletteMap& map, uint32_t colour, uint32_t parts);

// The indices of n colours in searched cells, as searched_palette_index gives them, into
// indices. Each step is taken for all of the colours before the next, so that the processor
// works on many colours at once and foresees every branch: much quicker per colour when the
// colours are scattered.
void search_palette_indices(const SystemPaletteMap& map, const uint32_t* colours, int64_t n,
                            unsigned char* indices);

inline uint32_t palette_parts(const SystemPaletteMap& map, uint32_t colour) {
  return map.red[colour >> 16 & 0xFF] + map.green[colour >> 8 & 0xFF] + map.blue[colour & 0xFF];
}

inline int mapped_palette_index(const SystemPaletteMap& map, uint32_t colour) {
  const uint32_t parts = palette_parts(map, colour);
  if (is_searched(map, parts)) return searched_palette_index(map, colour, parts);
  return static_cast<int>(parts & 0xFF);  // never the cube's black: its cells are searched
}

// The colour as RGB565, each channel rounded to the nearest.
constexpr uint16_t rgb565(uint32_t colour) {
  const uint32_t r = (31 * red_of(colour) + 127) / 255;
  const uint32_t g = (63 * green_of(colour) + 127) / 255;
  const uint32_t b = (31 * blue_of(colour) + 127) / 255;
  return static_cast<uint16_t>(r << 11 | g << 5 | b);
}

// Each channel's bits of its RGB565 value, for mapping many colours with table look-ups: the
// value is red[r] | green[g] | blue[b].
struct Rgb565Bits {
  uint16_t red[256];
  uint16_t green[256];
  uint16_t blue[256];
};

extern const Rgb565Bits kRgb565Bits;

// The 8-bit expansion of an RGB565 value (c8 = (c5 x 255 + 15) / 31, (c6 x 255 + 31) / 63):
// the colour a reader turns back into the same RGB565 by dropping low bits.
uint32_t rgb565_expanded(uint16_t value);

// The value a pixel of that colour has in a record of depth 1, 2, 4, 8 (an index) or 16 (RGB565).
uint32_t device_value(uint32_t colour, int depth);

// A colour channel of b bits (1 to 32) scaled to 8 bits: round(v x 255 / (2^b - 1)).
uint32_t scale_channel(uint32_t v, int bits);

#endif  // ICONWELD_COLOUR_MAP_H_
