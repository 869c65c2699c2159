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

// How many of the first units units of a differ from those of b. The counts go to byte lanes,
// 32 units side by side for up to 255 rounds, which compilers turn into vector compares.
template <size_t kUnit>
size_t count_differing_units(const uint8_t* a, const uint8_t* b, size_t units) {
  constexpr size_t kLanes = 32;
  constexpr size_t kMaxRounds = 255;  // before a lane could wrap
  size_t count = 0;
  size_t i = 0;
  while (i + kLanes <= units) {
    uint8_t lanes[kLanes] = {};
    const size_t rounds = std::min(kMaxRounds, (units - i) / kLanes);
    for (size_t r = 0; r < rounds; ++r, i += kLanes) {
      for (size_t k = 0; k < kLanes; ++k) {
        if constexpr (kUnit == 1) {
          lanes[k] += a[i + k] != b[i + k];
        } else {
          const size_t at = 2 * (i + k);
          lanes[k] += ((a[at] ^ b[at]) | (a[at + 1] ^ b[at + 1])) != 0;
        }
      }
    }
    for (size_t k = 0; k < kLanes; ++k) count += lanes[k];
  }
  for (; i < units; ++i) count += std::memcmp(a + i * kUnit, b + i * kUnit, kUnit) != 0;
  return count;
}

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
// Inside a stretch of equal units nothing needs comparing. With b the stretch's start, or 128,
// 256, ... units into it, cost(i) is cost(b) + 1 + kUnit for every i from b + 2 to b + 128 that
// the stretch reaches: that is the run, and no literal is cheaper (one that starts at or before b
// costs at least cost(b) + (i - b) * kUnit, as cost(b) is at most that literal cut at b; one
// that starts later at least the run, as cost never falls). The keys of those positions fall, so
// each drops the one before from the queue: the queue after the last of them is the one before
// them without the candidates out of reach or with a key not lower than the last's, then the
// last. So such a stretch is crossed in one step, its costs and control bytes (those the general
// step chooses, the run from the window's first j) filled in.
//
// control[i] records the control byte of the last piece of the best parse of the first i units;
// the pieces are then written back to front from the end of the parse. Without kWrite only the
// length is found, and control and out are not used.
template <size_t kUnit, bool kWrite>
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
    if (i - stretch >= 2 && (i - 2 - stretch) % kMaxPieceUnits == 0) {
      const size_t base = i - 2;
      const size_t reach = std::min(units, base + kMaxPieceUnits);
      size_t last = i;  // units base .. last - 1 are equal
      while (last < reach && same_unit<kUnit>(row, last, base)) ++last;
      const uint32_t run = static_cast<uint32_t>(cost[base & kRingMask] + 1 + kUnit);
      for (size_t k = i; k <= last; ++k) {
        cost[k & kRingMask] = run;
        if constexpr (kWrite) {
          control[k] = static_cast<uint8_t>(k - stretch > kMaxPieceUnits ? 257 - kMaxPieceUnits
                                                                         : 257 - (k - stretch));
        }
      }
      while (back > front && literal_starts[front & kRingMask] + kMaxPieceUnits < last) ++front;
      while (back > front) {
        const size_t k = literal_starts[(back - 1) & kRingMask];
        if (cost[k & kRingMask] + (last - k) * kUnit < run) break;
        --back;
      }
      literal_starts[back++ & kRingMask] = static_cast<uint32_t>(last);
      i = last;
      continue;
    }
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
    if constexpr (kWrite) control[i] = static_cast<uint8_t>(piece);
    // A candidate k is no better than i when cost(k) - k * kUnit >= cost(i) - i * kUnit.
    while (back > front) {
      const size_t k = literal_starts[(back - 1) & kRingMask];
      if (cost[k & kRingMask] + (i - k) * kUnit < best) break;
      --back;
    }
    literal_starts[back++ & kRingMask] = static_cast<uint32_t>(i);
  }

  const size_t length = cost[units & kRingMask];
  if constexpr (!kWrite) return length;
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

// Whether no unit of a row (of at least one) equals the one before it. There is then no run to
// take, and the shortest parse is literals of kMaxPieceUnits units, each a control byte and its
// units: nothing to search.
bool no_unit_repeats(const uint8_t* row, size_t units, int unit_bytes) {
  const size_t differing = unit_bytes == 2 ? count_differing_units<2>(row + 2, row, units - 1)
                                           : count_differing_units<1>(row + 1, row, units - 1);
  return differing == units - 1;
}

// Writes such a row as the search would: literals of kMaxPieceUnits units from the left, the
// last one shorter. (Every literal start a multiple of kMaxPieceUnits has the lowest key in its
// window, and the queue keeps the latest of equal keys.)
size_t packbits_literals(const uint8_t* row, size_t units, int unit_bytes, uint8_t* out) {
  size_t at = 0;
  for (size_t first = 0; first < units; first += kMaxPieceUnits) {
    const size_t count = std::min(kMaxPieceUnits, units - first);
    out[at++] = static_cast<uint8_t>(count - 1);
    std::memcpy(out + at, row + first * unit_bytes, count * unit_bytes);
    at += count * unit_bytes;
  }
  return at;
}

}  // namespace

size_t scanline_bound(size_t n) {
  return n + (n + kGroupBytes - 1) / kGroupBytes;
}

size_t rle_bound(size_t n) {
  return 2 * n;
}

size_t packbits_bound(size_t n, int unit_bytes) {
  // The shortest parse is no longer than all literals, kMaxPieceUnits units to a control byte:
  // exactly that long when no unit repeats the one before it.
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
  if (no_unit_repeats(row, units, unit_bytes))
    return packbits_literals(row, units, unit_bytes, out);
  // Grows only: a shorter row leaves the longer array as it is.
  if (scratch->control.size() < units + 1) scratch->control.resize(units + 1);
  uint8_t* control = scratch->control.data();
  return unit_bytes == 2 ? packbits_units<2, true>(row, units, control, out)
                         : packbits_units<1, true>(row, units, control, out);
}

size_t scanline_row_length(const uint8_t* row, const uint8_t* above, size_t n) {
  const size_t flags = (n + kGroupBytes - 1) / kGroupBytes;
  return flags + (above == nullptr ? n : count_differing_units<1>(row, above, n));
}

size_t rle_row_length(const uint8_t* row, size_t n) {
  if (n == 0) return 0;
  // A pair for every run, and one more for every kMaxRleCount bytes a run has past its first
  // kMaxRleCount. A run starts at 0 and wherever a byte differs from the one before; those
  // starts are counted a chunk at a time, and the chunks with any are looked at only at their
  // ends: the runs between a chunk's first and last start are shorter than the chunk, so only
  // the run reaching into a chunk from before can be long.
  constexpr size_t kChunk = kMaxRleCount + 1;
  size_t pairs = 1;
  size_t run_start = 0;
  for (size_t i = 1; i < n; i += kChunk) {
    const size_t end = std::min(n, i + kChunk);
    const size_t starts = count_differing_units<1>(row + i, row + i - 1, end - i);
    if (starts == 0) continue;
    pairs += starts;
    size_t first = i;
    while (row[first] == row[first - 1]) ++first;
    pairs += (first - run_start - 1) / kMaxRleCount;
    size_t last = end - 1;
    while (row[last] == row[last - 1]) --last;
    run_start = last;
  }
  pairs += (n - run_start - 1) / kMaxRleCount;
  return 2 * pairs;
}

size_t packbits_row_length(const uint8_t* row, size_t n, int unit_bytes) {
  const size_t units = n / unit_bytes;
  if (units == 0) return 0;
  if (no_unit_repeats(row, units, unit_bytes)) return packbits_bound(n, unit_bytes);
  return unit_bytes == 2 ? packbits_units<2, false>(row, units, nullptr, nullptr)
                         : packbits_units<1, false>(row, units, nullptr, nullptr);
}
