#include "colour_map.h"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>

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

// A cell of the map-making where the cube's black may be nearest, beside bit k for extra k.
constexpr uint16_t kBlackCell = 0x8000;

// The most cells of one channel that lie within 43 of a value (see ExtraReach).
constexpr int kReachCells = (86 >> kCellBits) + 2;

// For each cell of one channel (2^kCellBits values) from first to last, counted from first, the
// least value of (x - e)^2 - (x - p)^2 over each part of the cell with one nearest level p:
// linear in x, so at one end of the part. A cell has one part or two.
struct ChannelParts {
  int count[kReachCells] = {};
  int least[kReachCells][2] = {};
};

ChannelParts channel_parts(int e, int first, int last) {
  ChannelParts parts;
  for (int cell = first; cell <= last; ++cell) {
    const int lo = cell << kCellBits;
    const int hi = lo + (1 << kCellBits) - 1;
    const int n = cell - first;
    for (int u = 0; u < 6; ++u) {
      const int from = std::max(lo, kLevelStarts[u]);
      const int to = std::min(hi, kLevelStarts[u + 1] - 1);
      if (from > to) continue;
      const int p = 51 * u;
      auto f = [&](int x) { return (x - e) * (x - e) - (x - p) * (x - p); };
      parts.least[n][parts.count[n]++] = std::min(f(from), f(to));
    }
  }
  return parts;
}

// Where extra e may be nearer than the nearest cube point, or as near: where d(c, e) - d(c, p),
// the sum of the channels' parts, is at most 0 over some part of a cell. Only cells within 43
// of e in each channel can hold such a colour: every channel is within 25 of its nearest level,
// so d(c, p) is at most 3 x 25^2 = 1875 < 44^2.
struct ExtraReach {
  int first[3];
  int last[3];
  ChannelParts parts[3];
};

ExtraReach extra_reach(uint32_t e) {
  ExtraReach reach;
  const int ec[3] = {red_of(e), green_of(e), blue_of(e)};
  for (int c = 0; c < 3; ++c) {
    reach.first[c] = std::max(0, ec[c] - 43) >> kCellBits;
    reach.last[c] = std::min(255, ec[c] + 43) >> kCellBits;
    reach.parts[c] = channel_parts(ec[c], reach.first[c], reach.last[c]);
  }
  return reach;
}

// Marks with bit the cells of red cell cr (slab: 64 x 64, green then blue) where the extra may
// win.
void mark_extra(const ExtraReach& reach, int cr, uint16_t bit, uint16_t* slab) {
  if (cr < reach.first[0] || cr > reach.last[0]) return;
  const ChannelParts& red = reach.parts[0];
  const ChannelParts& green = reach.parts[1];
  const ChannelParts& blue = reach.parts[2];
  const int nr = cr - reach.first[0];
  for (int cg = reach.first[1]; cg <= reach.last[1]; ++cg) {
    const int ng = cg - reach.first[1];
    for (int cb = reach.first[2]; cb <= reach.last[2]; ++cb) {
      const int nb = cb - reach.first[2];
      bool may_win = false;
      for (int i = 0; i < red.count[nr]; ++i) {
        for (int j = 0; j < green.count[ng]; ++j) {
          for (int l = 0; l < blue.count[nb]; ++l) {
            may_win |= red.least[nr][i] + green.least[ng][j] + blue.least[nb][l] <= 0;
          }
        }
      }
      if (may_win) slab[cg * kCellsAcross + cb] |= bit;
    }
  }
}

SystemPaletteMap make_system_palette_map() {
  SystemPaletteMap made = {};
  SystemPaletteMap* map = &made;
  for (int v = 0; v < 256; ++v) {
    const int level = nearest_level(v);
    const auto cell = static_cast<uint32_t>(v >> kCellBits);
    map->red[v] = static_cast<uint32_t>(18 * level) | cell_number(cell, 0, 0) << 8;
    map->green[v] = static_cast<uint32_t>(level) | cell_number(0, cell, 0) << 8;
    map->blue[v] = static_cast<uint32_t>(108 * (level / 3) + 6 * (level % 3)) | cell << 8;
    const int off = v - static_cast<int>(kLevels[level]);
    map->level_distance[v] = static_cast<uint16_t>(off * off);
  }
  ExtraReach reach[kExtraCount];
  for (int k = 0; k < kExtraCount; ++k) {
    const uint32_t e = kSystemPalette[kFirstExtra + k];
    reach[k] = extra_reach(e);
    map->extra_red[k] = red_of(e);
    map->extra_green[k] = green_of(e);
    map->extra_blue[k] = blue_of(e);
  }
  // Farther from every colour than any entry is.
  map->extra_red[kNoExtra] = map->extra_green[kNoExtra] = map->extra_blue[kNoExtra] = 1024;
  // The cube's black (index 255, not the sum of the channels' parts, 215) is nearest only where
  // every channel is below 26: in the cells that start below 26 in each.
  const int black_cells = (25 >> kCellBits) + 1;
  // One red cell at a time, so that the candidates of every cell are never all held at once.
  uint16_t slab[kCellsAcross * kCellsAcross];
  for (int cr = 0; cr < kCellsAcross; ++cr) {
    std::fill(std::begin(slab), std::end(slab), 0);
    for (int k = 0; k < kExtraCount; ++k) {
      mark_extra(reach[k], cr, static_cast<uint16_t>(1 << k), slab);
    }
    if (cr < black_cells) {
      for (int cg = 0; cg < black_cells; ++cg) {
        for (int cb = 0; cb < black_cells; ++cb) slab[cg * kCellsAcross + cb] |= kBlackCell;
      }
    }
    // Each word of searched is 64 cells of one red and green cell: its cells from the first
    // searched one to the last get a list.
    for (int cg = 0; cg < kCellsAcross; ++cg) {
      const uint16_t* cells = slab + cg * kCellsAcross;
      const uint32_t word =
          cell_number(static_cast<uint32_t>(cr), static_cast<uint32_t>(cg), 0) / 64;
      int first = 0;
      while (first < kCellsAcross && cells[first] == 0) ++first;
      int last = kCellsAcross - 1;
      while (last >= first && cells[last] == 0) --last;
      map->list_start[word] = static_cast<int32_t>(map->extras.size()) - first;
      for (int cb = first; cb <= last; ++cb) {
        if (cells[cb] != 0) map->searched[word] |= uint64_t{1} << cb;
        // The extras in slots from the lowest, the rest kNoExtra. No cell lists more than three
        // (every colour's index is checked against a plain search in colour_map_test.cc).
        uint32_t list = 0;
        int slot = 0;
        for (uint32_t left = cells[cb] & ~uint32_t{kBlackCell}; left != 0; left &= left - 1) {
          list |= static_cast<uint32_t>(std::countr_zero(left)) << 4 * slot++;
        }
        for (; slot < kExtraSlots; ++slot) list |= uint32_t{kNoExtra} << 4 * slot;
        map->extras.push_back(static_cast<uint16_t>(list));
      }
    }
  }
  return made;
}

}  // namespace

const SystemPaletteMap& system_palette_map() {
  static const SystemPaletteMap map = make_system_palette_map();
  return map;
}

namespace {

// The key of the nearest cube point: its distance x 256 + its index, so that the least key is
// the nearest entry, the lowest index on a tie. The parts of the cube's black add up to 215;
// its index is 255.
int cube_key(const SystemPaletteMap& map, uint32_t colour, uint32_t parts) {
  const int cube = static_cast<int>(parts & 0xFF);
  const int d = map.level_distance[red_of(colour)] + map.level_distance[green_of(colour)] +
                map.level_distance[blue_of(colour)];
  return d << 8 | (cube == kCubeSize ? kSystemBlack : cube);
}

// The list of the extras of a colour's cell.
uint32_t extras_of(const SystemPaletteMap& map, uint32_t parts) {
  const uint32_t cell = parts >> 8;
  return map.extras[map.list_start[cell / 64] + static_cast<int32_t>(cell % 64)];
}

// The key of extra k (kNoExtra: farther than any cube point).
int extra_key(const SystemPaletteMap& map, uint32_t colour, int k) {
  const int dr = red_of(colour) - map.extra_red[k];
  const int dg = green_of(colour) - map.extra_green[k];
  const int db = blue_of(colour) - map.extra_blue[k];
  return (dr * dr + dg * dg + db * db) << 8 | (kFirstExtra + k);
}

int extra_in_slot(uint32_t list, int slot) {
  return static_cast<int>(list >> 4 * slot & 0xF);
}

}  // namespace

int searched_palette_index(const SystemPaletteMap& map, uint32_t colour, uint32_t parts) {
  const uint32_t list = extras_of(map, parts);
  int best = cube_key(map, colour, parts);
  for (int slot = 0; slot < kExtraSlots; ++slot) {
    best = std::min(best, extra_key(map, colour, extra_in_slot(list, slot)));
  }
  return best & 0xFF;
}

void search_palette_indices(const SystemPaletteMap& map, const uint32_t* colours, int64_t n,
                            unsigned char* indices) {
  constexpr int kBatch = 256;
  uint32_t lists[kBatch];
  int keys[kBatch];
  uint16_t listing[kBatch];  // the colours whose list goes on past the slot at hand
  for (int64_t start = 0; start < n; start += kBatch) {
    const int count = static_cast<int>(std::min<int64_t>(kBatch, n - start));
    const uint32_t* batch = colours + start;
    for (int k = 0; k < count; ++k) {
      const uint32_t parts = palette_parts(map, batch[k]);
      lists[k] = extras_of(map, parts);
      keys[k] = cube_key(map, batch[k], parts);
    }
    // Every cell lists its extras from the first slot: the colours that have something in a
    // slot are among those that had something in the one before. A third of the colours go on
    // past the first slot, a few past the second.
    int listed = 0;
    for (int k = 0; k < count; ++k) {
      keys[k] = std::min(keys[k], extra_key(map, batch[k], extra_in_slot(lists[k], 0)));
      listing[listed] = static_cast<uint16_t>(k);
      listed += extra_in_slot(lists[k], 1) != kNoExtra;
    }
    for (int slot = 1; slot < kExtraSlots && listed > 0; ++slot) {
      int next = 0;
      for (int j = 0; j < listed; ++j) {
        const int k = listing[j];
        keys[k] = std::min(keys[k], extra_key(map, batch[k], extra_in_slot(lists[k], slot)));
        listing[next] = static_cast<uint16_t>(k);
        next += slot + 1 < kExtraSlots && extra_in_slot(lists[k], slot + 1) != kNoExtra;
      }
      listed = next;
    }
    for (int k = 0; k < count; ++k) indices[start + k] = static_cast<unsigned char>(keys[k]);
  }
}

namespace {

constexpr LumaTerms make_luma_terms() {
  LumaTerms terms = {};
  for (uint32_t v = 0; v < 256; ++v) {
    terms.red[v] = 299 * v;
    terms.green[v] = 587 * v;
    terms.blue[v] = 114 * v;
  }
  return terms;
}

constexpr Rgb565Bits make_rgb565_bits() {
  Rgb565Bits bits = {};
  for (uint32_t v = 0; v < 256; ++v) {
    bits.red[v] = rgb565(rgb(v, 0, 0));
    bits.green[v] = rgb565(rgb(0, v, 0));
    bits.blue[v] = rgb565(rgb(0, 0, v));
  }
  return bits;
}

}  // namespace

constexpr LumaTerms kLumaTerms = make_luma_terms();
constexpr Rgb565Bits kRgb565Bits = make_rgb565_bits();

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
