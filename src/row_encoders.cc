#include "row_encoders.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kGroupBytes = 8;
constexpr size_t kMaxRleCount = 255;
// The most units one PackBits piece covers, literal or repeated.
constexpr size_t kMaxPieceUnits = 128;
// The parse looks back at most kMaxPieceUnits units, so the last kMaxPieceUnits + 1 costs and
// literal starts are all it keeps; a power of two, so that positions wrap with a mask.
constexpr size_t kRingSize = 256;
constexpr size_t kRingMask = kRingSize - 1;
static_assert(kRingSize > kMaxPieceUnits + 1);

template <size_t kUnit>
bool same_unit(const uint8_t* row, size_t a, size_t b) {
  if constexpr (kUnit == 1) {
    return row[a] == row[b];
  } else {
    return std::memcmp(row + a * kUnit, row + b * kUnit, kUnit) == 0;
  }
}

// The shortest parse of a row of units, found left to right: cost(i), the fewest bytes that
// encode the first i units, is the cheaper of
//
//   a literal of units j .. i-1:  cost(j) + 1 + (i - j) * kUnit,  j in [i - 128, i - 1]
//   a run of units j .. i-1:      cost(j) + 1 + kUnit,            j in [max(s, i - 128), i - 2]
//
// where s is where the stretch of units equal to unit i-1 begins. Both are minima over a window
// that slides right with i, so each position costs O(1) amortized:
//
// - Literals: the best j minimizes cost(j) - j * kUnit. The candidates are kept in a queue in
//   which that key increases from front to back: a new j drops every candidate behind it with a
//   key not lower (it is as good and stays in the window longer), and the front leaves once it
//   falls out of reach. The front is then the best start.
// - Runs: cost never falls as i grows (cutting the last unit off a parse of i + 1 units leaves
//   a parse of i units that is no longer: a literal loses a unit or disappears, a longer run
//   loses a unit at the same cost, a run of 2 becomes a literal of 1 at the same cost), so the
//   window's first j is its best.
//
// control[i] records the control byte of the last piece of the best parse of the first i units;
// the pieces are then written back to front from the end of the parse.
template <size_t kUnit>
size_t packbits_units(const uint8_t* row, size_t units, uint8_t* control, uint8_t* out) {
  uint32_t cost[kRingSize];
  uint32_t literal_starts[kRingSize];
  size_t front = 0;  // literal_starts[front .. back) is the queue, positions taken with the mask
  size_t back = 0;
  cost[0] = 0;
  literal_starts[back++] = 0;
  size_t stretch = 0;

  for (size_t i = 1; i <= units; ++i) {
    if (i >= 2 && !same_unit<kUnit>(row, i - 1, i - 2)) stretch = i - 1;
    // Start i - 1 went in last and is in reach, so the queue is never empty here.
    while (literal_starts[front & kRingMask] + kMaxPieceUnits < i) ++front;
    size_t j = literal_starts[front & kRingMask];
    size_t best = cost[j & kRingMask] + 1 + (i - j) * kUnit;
    size_t piece = i - j - 1;  // control byte of a literal of i - j units
    if (i - stretch >= 2) {
      j = i - stretch > kMaxPieceUnits ? i - kMaxPieceUnits : stretch;
      const size_t run = cost[j & kRingMask] + 1 + kUnit;
      if (run <= best) {
        best = run;
        piece = 257 - (i - j);
      }
    }
    cost[i & kRingMask] = static_cast<uint32_t>(best);
    control[i] = static_cast<uint8_t>(piece);
    // A candidate k is no better than i when cost(k) - k * kUnit >= cost(i) - i * kUnit.
    while (back > front) {
      const size_t k = literal_starts[(back - 1) & kRingMask];
      if (cost[k & kRingMask] + (i - k) * kUnit < best) break;
      --back;
    }
    literal_starts[back++ & kRingMask] = static_cast<uint32_t>(i);
  }

  const size_t length = cost[units & kRingMask];
  size_t at = length;
  for (size_t i = units; i > 0;) {
    const uint8_t c = control[i];
    if (c < 128) {
      const size_t n = c + 1;
      at -= 1 + n * kUnit;
      out[at] = c;
      std::memcpy(out + at + 1, row + (i - n) * kUnit, n * kUnit);
      i -= n;
    } else {
      const size_t n = 257 - c;
      at -= 1 + kUnit;
      out[at] = c;
      std::memcpy(out + at + 1, row + (i - n) * kUnit, kUnit);
      i -= n;
    }
  }
  return length;
}

}  // namespace

size_t scanline_bound(size_t n) {
  return n + (n + kGroupBytes - 1) / kGroupBytes;
}

size_t rle_bound(size_t n) {
  return 2 * n;
}

size_t packbits_bound(size_t n, int unit_bytes) {
  // The shortest parse is no longer than all literals, kMaxPieceUnits units to a control byte.
  const size_t units = n / unit_bytes;
  return n + (units + kMaxPieceUnits - 1) / kMaxPieceUnits;
}

size_t scanline_encode_row(const uint8_t* row, const uint8_t* above, size_t n, uint8_t* out) {
  size_t at = 0;
  for (size_t group = 0; group < n; group += kGroupBytes) {
    const size_t bytes = std::min(kGroupBytes, n - group);
    const uint8_t* from = row + group;
    if (above == nullptr) {
      out[at++] = static_cast<uint8_t>(0xFF00 >> bytes);
      std::memcpy(out + at, from, bytes);
      at += bytes;
      continue;
    }
    const uint8_t* over = above + group;
    uint8_t& flag = out[at++];
    flag = 0;
    for (size_t k = 0; k < bytes; ++k) {
      if (from[k] != over[k]) {
        flag |= static_cast<uint8_t>(0x80 >> k);
        out[at++] = from[k];
      }
    }
  }
  return at;
}

size_t rle_encode_row(const uint8_t* row, size_t n, uint8_t* out) {
  size_t at = 0;
  for (size_t i = 0; i < n;) {
    const uint8_t value = row[i];
    const size_t most = std::min(kMaxRleCount, n - i);
    size_t count = 1;
    while (count < most && row[i + count] == value) ++count;
    out[at++] = static_cast<uint8_t>(count);
    out[at++] = value;
    i += count;
  }
  return at;
}

size_t packbits_encode_row(const uint8_t* row, size_t n, int unit_bytes, uint8_t* out,
                           PackBitsScratch* scratch) {
  const size_t units = n / unit_bytes;
  if (units == 0) return 0;
  // Grows only: a shorter row leaves the longer array as it is.
  if (scratch->control.size() < units + 1) scratch->control.resize(units + 1);
  uint8_t* control = scratch->control.data();
  return unit_bytes == 2 ? packbits_units<2>(row, units, control, out)
                         : packbits_units<1>(row, units, control, out);
}
