#include "colour_map.h"

#include <array>

namespace {

// The cube's channel levels in the device's order, brightest first.
constexpr uint32_t kLevels[] = {0xFF, 0xCC, 0x99, 0x66, 0x33, 0x00};
constexpr int kCubeSize = 215;
constexpr int kFirstExtra = 215;
constexpr int kExtraCount = 15;

constexpr std::array<uint32_t, 256> make_system_palette() {
  // Green changes fastest, then blue within each group of 18, then red; the first 108 entries
  // hold the light blues, the next the dark ones. Then the greys and Windows colours the cube
  // lacks, then black.
  constexpr uint32_t extras[kExtraCount] = {0x111111, 0x222222, 0x444444, 0x555555, 0x777777,
                                            0x888888, 0xAAAAAA, 0xBBBBBB, 0xDDDDDD, 0xEEEEEE,
                                            0xC0C0C0, 0x800000, 0x800080, 0x008000, 0x008080};
  std::array<uint32_t, 256> palette = {};
  for (int k = 0; k < kCubeSize; ++k) {
    const uint32_t red = kLevels[k % 108 / 18];
    const uint32_t green = kLevels[k % 6];
    const uint32_t blue = kLevels[3 * (k / 108) + k % 18 / 6];
    palette[k] = rgb(red, green, blue);
  }
  for (int i = 0; i < kExtraCount; ++i) palette[kFirstExtra + i] = extras[i];
  return palette;  // the rest stay 0: black
}

constexpr std::array<uint32_t, 256> kSystemPalette = make_system_palette();

int distance(uint32_t a, uint32_t b) {
  const int dr = red_of(a) - red_of(b);
  const int dg = green_of(a) - green_of(b);
  const int db = blue_of(a) - blue_of(b);
  return dr * dr + dg * dg + db * db;
}

// The position in kLevels of the level nearest to v. Levels are 51 apart, an odd step, so no
// 8-bit value lies halfway between two.
int nearest_level(int v) {
  return 5 - (v + 25) / 51;
}

}  // namespace

std::vector<uint32_t> palm_system_palette() {
  return std::vector<uint32_t>(kSystemPalette.begin(), kSystemPalette.end());
}

int grey_index(uint32_t colour, int depth) {
  const int64_t luma = 299 * red_of(colour) + 587 * green_of(colour) + 114 * blue_of(colour);
  const int64_t top = (int64_t{1} << depth) - 1;
  const int64_t level = (luma * top + 127500) / 255000;
  return static_cast<int>(top - level);
}

int system_palette_index(uint32_t colour) {
  // Distances add up channel by channel, so the nearest point of the whole cube is the nearest
  // level in each channel; the cube's black is missing, and index 255 stands in for it.
  const int r = nearest_level(red_of(colour));
  const int g = nearest_level(green_of(colour));
  const int b = nearest_level(blue_of(colour));
  int best = (r == 5 && g == 5 && b == 5) ? kSystemBlack : 108 * (b / 3) + 18 * r + 6 * (b % 3) + g;
  int best_distance = distance(colour, kSystemPalette[best]);
  // The extras lie between the cube's index and black's.
  for (int i = kFirstExtra; i < kFirstExtra + kExtraCount; ++i) {
    const int d = distance(colour, kSystemPalette[i]);
    if (d < best_distance || (d == best_distance && i < best)) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

uint16_t rgb565(uint32_t colour) {
  const uint32_t r = (31 * red_of(colour) + 127) / 255;
  const uint32_t g = (63 * green_of(colour) + 127) / 255;
  const uint32_t b = (31 * blue_of(colour) + 127) / 255;
  return static_cast<uint16_t>(r << 11 | g << 5 | b);
}

uint32_t rgb565_expanded(uint16_t value) {
  const uint32_t r = ((value >> 11 & 0x1F) * 255 + 15) / 31;
  const uint32_t g = ((value >> 5 & 0x3F) * 255 + 31) / 63;
  const uint32_t b = ((value & 0x1F) * 255 + 15) / 31;
  return r << 16 | g << 8 | b;
}

uint32_t device_value(uint32_t colour, int depth) {
  if (depth == 16) return rgb565(colour);
  if (depth == 8) return static_cast<uint32_t>(system_palette_index(colour));
  return static_cast<uint32_t>(grey_index(colour, depth));
}

uint32_t scale_channel(uint32_t v, int bits) {
  const uint64_t top = (uint64_t{1} << bits) - 1;
  return static_cast<uint32_t>((uint64_t{v} * 255 * 2 + top) / (2 * top));
}
