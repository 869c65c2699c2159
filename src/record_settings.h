// What the command line says of one record: the settings in force for its bitmap.
#ifndef ICONWELD_RECORD_SETTINGS_H_
#define ICONWELD_RECORD_SETTINGS_H_

#include <cstdint>

// The depth that keeps the BMP's own depth and palette indices.
constexpr int kCopyDepth = 0;

// Screen densities in dots per inch: every device shows 72; Palm OS 5 also reads records made
// for its high-density screens.
constexpr int kLowDensity = 72;
constexpr int kDensities[] = {72, 108, 144, 216, 288};

enum class Compression {
  kNone,
  kScanline,
  kRle,
  kPackBits,
  kBest,  // whichever of the above makes the shortest record, the first of them on a tie
};

struct RecordSettings {
  int depth = kCopyDepth;  // or 1, 2, 4, 8, 16: the record's, made from the colours shown
  Compression compression = Compression::kNone;
  bool transparent = false;
  uint32_t transparent_colour = 0;  // 0xRRGGBB, when transparent
  bool transparent_alpha = false;   // pixels of alpha below 128 are transparent
  uint32_t matte = 0xFFFFFF;        // what pixels of alpha below 255 are blended over
  bool colour_table = false;        // copy the BMP's colour table into the record
  int density = kLowDensity;        // above kLowDensity: a high-density (version 3) record
};

inline bool is_high_density(const RecordSettings& settings) {
  return settings.density != kLowDensity;
}

// Whether any setting differs from its default: a record without one is written exactly as
// before settings existed.
// (The matte changes only converted records, and transparency from alpha needs a depth.)
inline bool has_settings(const RecordSettings& settings) {
  return settings.depth != kCopyDepth || settings.compression != Compression::kNone ||
         settings.transparent || settings.colour_table || is_high_density(settings);
}

#endif  // ICONWELD_RECORD_SETTINGS_H_
