// What the command line says of one record: the settings in force for its bitmap.
#ifndef ICONWELD_RECORD_SETTINGS_H_
#define ICONWELD_RECORD_SETTINGS_H_

// The depth that keeps the BMP's own depth and palette indices.
constexpr int kCopyDepth = 0;

struct RecordSettings {
  int depth = kCopyDepth;  // or 1, 2, 4, 8, 16: the record's, made from the colours shown
};

// Whether any setting differs from its default: a record without one is written exactly as
// before settings existed.
inline bool has_settings(const RecordSettings& settings) {
  return settings.depth != kCopyDepth;
}

#endif  // ICONWELD_RECORD_SETTINGS_H_
