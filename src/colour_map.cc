#include "colour_map.h"

#include <algorithm>
#include <array>
#include <bit>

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

namespace {

// Where each nearest level 51 x u starts, u from 0 to 5.
constexpr int kLevelStarts[] = {0, 26, 77, 128, 179, 230, 256};

// The number of cell (r, g, b), counted in cells of each channel.
constexpr uint32_t cell_number(uint32_t r, uint32_t g, uint32_t b) {
  return (r * kCellsAcross + g) * kCellsAcross + b;
}

// For each cell of one channel (2^kCellBits values) from first to last, the least value of
// (x - e)^2 - (x - p)^2 over each part of the cell with one nearest level p: linear in x, so at
// one end of the part. A cell has one part or two.
struct ChannelParts {
  int count[kCellsAcross] = {};
  int least[kCellsAcross][2] = {};
};

ChannelParts channel_parts(int e, int first, int last) {
  ChannelParts parts;
  for (int cell = first; cell <= last; ++cell) {
    const int lo = cell << kCellBits;
    const int hi = lo + (1 << kCellBits) - 1;
    for (int u = 0; u < 6; ++u) {
      const int from = std::max(lo, kLevelStarts[u]);
      const int to = std::min(hi, kLevelStarts[u + 1] - 1);
      if (from > to) continue;
      const int p = 51 * u;
      auto f = [&](int x) { return (x - e) * (x - e) - (x - p) * (x - p); };
      parts.least[cell][parts.count[cell]++] = std::min(f(from), f(to));
    }
  }
  return parts;
}

// Marks the cells where extra number k may be nearer than the nearest cube point, or as near:
// where d(c, e) - d(c, p), the sum of the channels' parts, is at most 0 over some part of the
// cell. Only cells within 43 of e in each channel can hold such a colour: every channel is
// within 25 of its nearest level, so d(c, p) is at most 3 x 25^2 = 1875 < 44^2.
void mark_extra(int k, uint32_t e, SystemPaletteMap* map) {
  const int ec[3] = {red_of(e), green_of(e), blue_of(e)};
  int first[3];
  int last[3];
  ChannelParts parts[3];
  for (int c = 0; c < 3; ++c) {
    first[c] = std::max(0, ec[c] - 43) >> kCellBits;
    last[c] = std::min(255, ec[c] + 43) >> kCellBits;
    parts[c] = channel_parts(ec[c], first[c], last[c]);
  }
  for (int cr = first[0]; cr <= last[0]; ++cr) {
    for (int cg = first[1]; cg <= last[1]; ++cg) {
      for (int cb = first[2]; cb <= last[2]; ++cb) {
        bool may_win = false;
        for (int i = 0; i < parts[0].count[cr]; ++i) {
          for (int j = 0; j < parts[1].count[cg]; ++j) {
            for (int l = 0; l < parts[2].count[cb]; ++l) {
              may_win |= parts[0].least[cr][i] + parts[1].least[cg][j] + parts[2].least[cb][l] <= 0;
            }
          }
        }
        if (may_win) map->candidates[cell_number(cr, cg, cb)] |= static_cast<uint16_t>(1 << k);
      }
    }
  }
}

SystemPaletteMap make_system_palette_map() {
  SystemPaletteMap map = {};
  for (int v = 0; v < 256; ++v) {
    const int level = nearest_level(v);
    const auto cell = static_cast<uint32_t>(v >> kCellBits);
    map.red[v] = static_cast<uint32_t>(18 * level) | cell_number(cell, 0, 0) << 8;
    map.green[v] = static_cast<uint32_t>(level) | cell_number(0, cell, 0) << 8;
    map.blue[v] = static_cast<uint32_t>(108 * (level / 3) + 6 * (level % 3)) | cell << 8;
    const int off = v - static_cast<int>(kLevels[level]);
    map.level_distance[v] = static_cast<uint16_t>(off * off);
  }
  for (int k = 0; k < kExtraCount; ++k) {
    const uint32_t e = kSystemPalette[kFirstExtra + k];
    mark_extra(k, e, &map);
    map.extra_red[k] = red_of(e);
    map.extra_green[k] = green_of(e);
    map.extra_blue[k] = blue_of(e);
  }
  // The cube's black (index 255, not the sum of the channels' parts, 215) is nearest only where
  // every channel is below 26: in the cells that start below 26 in each.
  const int black_cells = (25 >> kCellBits) + 1;
  for (int cr = 0; cr < black_cells; ++cr) {
    for (int cg = 0; cg < black_cells; ++cg) {
      for (int cb = 0; cb < black_cells; ++cb)
        map.candidates[cell_number(cr, cg, cb)] |= kBlackCell;
    }
  }
  return map;
}

}  // namespace

const SystemPaletteMap& system_palette_map() {
  static const SystemPaletteMap map = make_system_palette_map();
  return map;
}

int searched_palette_index(const SystemPaletteMap& map, uint32_t colour, uint32_t parts,
                           uint16_t candidates) {
  const int r = red_of(colour);
  const int g = green_of(colour);
  const int b = blue_of(colour);
  const int cube = static_cast<int>(parts & 0xFF);
  int best = cube == kCubeSize ? kSystemBlack : cube;  // the parts of black add up to 215
  int best_distance = map.level_distance[r] + map.level_distance[g] + map.level_distance[b];
  // The extras in index order, as system_palette_index: the lowest index wins a tie.
  for (uint32_t left = candidates & ~uint32_t{kBlackCell}; left != 0; left &= left - 1) {
    const int k = std::countr_zero(left);
    const int i = kFirstExtra + k;
    const int dr = r - map.extra_red[k];
    const int dg = g - map.extra_green[k];
    const int db = b - map.extra_blue[k];
    const int d = dr * dr + dg * dg + db * db;
    if (d < best_distance || (d == best_distance && i < best)) {
      best = i;
      best_distance = d;
    }
  }
  return best;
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
