#include "image_check.h"

#include <algorithm>

#include "colour_map.h"
#include "pixel_rows.h"
#include "record_rows.h"
#include "rle_decoder.h"
#include "row_converter.h"

namespace {

constexpr int32_t kMaxDimension = 32767;
// The signature, file size, reserved fields, data offset and information header size.
constexpr int64_t kMinimumFileSize = 18;

// The bytes of the information header that the conversion reads.
int64_t header_bytes_read(const ImageHeader& header) {
  if (header.header_size == kCoreHeaderSize) return kCoreHeaderSize;
  return std::clamp<int64_t>(header.header_size, 0, 40);
}

bool converting(const RecordSettings& settings) {
  return settings.depth != kCopyDepth;
}

bool depth_is_readable(int16_t depth, bool convert) {
  if (depth == 1 || depth == 2 || depth == 4 || depth == 8) return true;
  return convert && (depth == 16 || depth == 24 || depth == 32);
}

// The stored bytes of each row that the record is made from: a copy takes whole record rows.
int64_t bytes_read_per_row(const ImageHeader& header, bool convert) {
  return convert ? pixel_bytes_per_row(header) : row_bytes(header);
}

bool rows_lie_within_file(const ImageHeader& header, bool convert) {
  const int64_t rows = picture_height(header);
  const int64_t read = bytes_read_per_row(header, convert);
  if (rows == 0 || read == 0) return true;
  if (header.data_offset < 0) return false;
  const int64_t end = header.data_offset + (rows - 1) * source_stride(header) + read;
  return end <= header.file_size;
}

// Whether the record needs the BMP's colour table: to convert an indexed picture's colours, to
// carry the table, or to find a transparent colour among copied indices.
bool reads_colour_table(const ImageHeader& header, const RecordSettings& settings) {
  if (converting(settings)) return header.bit_count <= 8;
  return settings.colour_table || settings.transparent;
}

bool colour_table_lies_within_file(const ImageHeader& header) {
  const int64_t entries = colour_table_entries(header);
  // An empty table reads nothing, wherever it would begin.
  return entries == 0 ||
         colour_table_offset(header) + entries * colour_entry_size(header) <= header.file_size;
}

// What a pass finds of the values a record's pixels take (see pass_over_pixels).
struct PixelValues {
  std::vector<uint8_t> used;  // a flag for each device value
  bool any_transparent = false;
};

// Whether a picture with an alpha mask has a pixel whose alpha is not 0. False too when the file
// comes up short (the pass after this one finds that).
bool has_visible_alpha(const Picture& picture) {
  bool found = false;
  read_picture_rows(picture, pixel_bytes_per_row(picture.header), [&](unsigned char* row) {
    found = found || row_has_visible_alpha(picture.header, row);
  });
  return found;
}

// check_pixels' one pass over the pixels (see image_check.h), made only when something depends
// on them; each method's compressed length is counted into *compressed. For the shortest, a method
// whose count has passed what the size word holds can no longer be chosen, so it is counted no
// further; once none is left (any picture of more than a few megabytes at 72 dpi) the rows are only
// read, for the other checks and to find a short file. A method asked for on its own is counted to
// the end: the refusal gives its length.
//
// With collect, the pass instead finds the values the shown pixels of a record with transparency
// from alpha take, and whether any pixel is transparent (the rows cannot be compressed before the
// transparent value is chosen). must_read: the whole picture is read whatever else is done, to
// find damage (a PNG's).
Refusal pass_over_pixels(const Picture& picture, const RecordPlan& plan, bool must_read,
                         const std::vector<Compression>& methods, std::vector<int64_t>* compressed,
                         PixelValues* collect = nullptr) {
  const ImageHeader& header = picture.header;
  const RecordSettings& settings = plan.settings;
  const RecordLayout& layout = plan.layout;
  const bool convert = converting(settings);
  const bool short_table =
      convert && header.bit_count <= 8 &&
      static_cast<int64_t>(plan.colour_table.size()) < (int64_t{1} << header.bit_count);
  const bool checks_hiding = convert && settings.transparent;
  if (!must_read && !short_table && !checks_hiding && methods.empty() && collect == nullptr) {
    return Refusal::kNone;
  }

  RecordRowMaker maker;
  prepare_row_maker(header, plan, &maker);
  bool hiding_check = false;
  if (checks_hiding) {
    prepare_hiding_check(&maker.converter, plan.colour_table, settings.transparent_colour,
                         layout.transparent_value);
    hiding_check = maker.converter.may_hide;
  }
  if (!must_read && !short_table && !hiding_check && methods.empty() && collect == nullptr) {
    return Refusal::kNone;
  }

  std::vector<RowCompressor> counters(methods.size());
  for (size_t m = 0; m < methods.size(); ++m) {
    prepare_compressor(methods[m], layout.row_bytes, layout.depth, /*writes=*/false, &counters[m]);
  }
  const bool shortest = settings.compression == Compression::kBest;
  const int64_t size_word = size_word_bytes(layout);
  const int64_t max_compressed = max_compressed_bytes(layout);
  std::vector<bool> counted(methods.size(), true);
  size_t still_counted = methods.size();
  int highest = -1;  // a picture without pixels uses no colour
  bool hides = false;
  if (collect != nullptr) collect->used.assign(size_t{1} << 16, 0);
  const bool looks_at_rows = short_table || hiding_check || collect != nullptr || !methods.empty();
  const auto look_at_row = [&](unsigned char* row) {
    if (short_table) {
      highest = std::max(highest, highest_index(row, header.bit_count, header.width));
    }
    if (hiding_check && !hides) hides = row_hides_colours(&maker.converter, row);
    if (collect != nullptr) {
      collect_row_values(&maker.converter, row, &collect->used, &collect->any_transparent);
    }
    if (still_counted == 0) return;
    const unsigned char* record_row = make_record_row(&maker, row);
    for (size_t m = 0; m < methods.size(); ++m) {
      if (!counted[m]) continue;
      (*compressed)[m] += static_cast<int64_t>(count_row(&counters[m], record_row));
      if (shortest && size_word + (*compressed)[m] > max_compressed) {
        counted[m] = false;
        --still_counted;
      }
    }
  };
  const bool complete = read_picture_rows(picture, stored_bytes_per_row(header, settings),
                                          looks_at_rows ? RowVisitor(look_at_row) : RowVisitor());
  if (!complete) return Refusal::kTruncated;
  if (short_table && highest >= static_cast<int64_t>(plan.colour_table.size())) {
    return Refusal::kTruncated;
  }
  if (hides) return Refusal::kTransparentHidesColours;
  return Refusal::kNone;
}

}  // namespace

Refusal check_image(const ImageHeader& header, bool last_path, const RecordSettings& settings) {
  const bool convert = converting(settings);
  if (header.file_size < kMinimumFileSize || header.file_size < 14 + header_bytes_read(header) ||
      (convert && has_bit_fields(header) && header.file_size < masks_end(header))) {
    return Refusal::kTruncated;
  }
  if (!convert && header.bit_count > 8) return Refusal::kTrueColour;
  const bool readable_compression =
      header.compression == 0 || is_rle(header) || (convert && has_bit_fields(header));
  if (!readable_compression) return Refusal::kCompressed;
  const int16_t depth = header.bit_count;
  if (!depth_is_readable(depth, convert)) return Refusal::kDepth;
  if (header.width < 0 || header.width > kMaxDimension || picture_height(header) > kMaxDimension) {
    return Refusal::kSize;
  }
  // A compressed record's length is known once its rows are compressed (check_pixels).
  if (!last_path && settings.compression == Compression::kNone) {
    const RecordLayout layout = record_layout(header, settings);
    if (layout.length > max_chained_length(layout)) return Refusal::kTooLargeToChain;
  }
  if (reads_colour_table(header, settings) && !colour_table_lies_within_file(header)) {
    return Refusal::kTruncated;
  }
  if (convert) {
    if (!masks_are_usable(header)) return Refusal::kTruncated;
  } else if (depth < 8 && second_palette_entry_end(header) > header.file_size) {
    return Refusal::kTruncated;
  }
  // An RLE stream has no fixed length; check_pixels reads it.
  if (!is_rle(header) && !rows_lie_within_file(header, convert)) return Refusal::kTruncated;
  return Refusal::kNone;
}

Refusal check_picture(const Picture& picture, bool last_path, const RecordSettings& settings) {
  if (picture.format == PictureFormat::kBmp)
    return check_image(picture.header, last_path, settings);
  const ImageHeader& header = picture.header;
  if (!picture.png.intact) return Refusal::kTruncated;
  if (!converting(settings) && !has_palette_indices(picture)) return Refusal::kNotIndices;
  if (picture.png.width > kMaxDimension || picture.png.height > kMaxDimension ||
      png_held_bytes(picture.png) > kMaxHeldPictureBytes) {
    return Refusal::kSize;
  }
  if (!last_path && settings.compression == Compression::kNone) {
    const RecordLayout layout = record_layout(header, settings);
    if (layout.length > max_chained_length(layout)) return Refusal::kTooLargeToChain;
  }
  return Refusal::kNone;
}

bool choose_transparent_value(int depth, const std::vector<uint8_t>& used, uint32_t* value) {
  auto free = [&](uint32_t v) { return v >= used.size() || used[v] == 0; };
  const uint32_t preferred = depth == 16 ? 0x07E0 : depth == 8 ? 210 : 0;
  if (free(preferred)) {
    *value = preferred;
    return true;
  }
  const uint32_t values = depth == 8 ? 256 : uint32_t{1} << depth;
  for (uint32_t v = 0; v < values; ++v) {
    // The system palette's black from 230 to 254 stands for no colour of its own.
    if (depth == 8 && v >= 230 && v < 255) continue;
    if (free(v)) {
      *value = v;
      return true;
    }
  }
  return false;
}

Refusal check_pixels(Picture* picture, const RecordSettings& settings, bool last_path,
                     RecordPlan* plan) {
  ImageHeader& header = picture->header;
  if (is_rle(header) && !rle_stream_is_valid(picture->file, header)) return Refusal::kTruncated;
  const bool convert = converting(settings);
  plan->settings = settings;
  plan->layout = record_layout(header, settings);
  plan->colour_table.clear();
  plan->colour_alpha.clear();
  RecordLayout& layout = plan->layout;
  if (reads_colour_table(header, settings) &&
      !read_picture_colours(*picture, &plan->colour_table, &plan->colour_alpha)) {
    return Refusal::kTruncated;
  }
  // Many writers leave the alpha of every pixel 0; such a picture is meant to be opaque.
  if (convert && picture->format == PictureFormat::kBmp && header.alpha_mask != 0 &&
      !has_visible_alpha(*picture)) {
    header.alpha_mask = 0;
  }
  bool must_read = picture->format == PictureFormat::kPng;

  if (settings.transparent && !convert) {
    const auto& table = plan->colour_table;
    const auto entry = std::find(table.begin(), table.end(), settings.transparent_colour);
    if (entry == table.end()) return Refusal::kTransparentNotInTable;
    int index = static_cast<int>(entry - table.begin());
    if (inverts_pixels(header, settings)) index = (1 << header.bit_count) - 1 - index;
    layout.transparent_value = static_cast<uint32_t>(index);
  } else if (settings.transparent) {
    layout.transparent_value = device_value(settings.transparent_colour, settings.depth);
  }

  std::vector<Compression> methods;
  if (settings.compression == Compression::kBest) {
    methods = {Compression::kScanline, Compression::kRle, Compression::kPackBits};
  } else if (settings.compression != Compression::kNone) {
    methods = {settings.compression};
  }
  std::vector<int64_t> compressed(methods.size(), 0);
  if (convert && settings.transparent_alpha) {
    PixelValues values;
    const Refusal refusal = pass_over_pixels(*picture, *plan, must_read, {}, nullptr, &values);
    if (refusal != Refusal::kNone) return refusal;
    must_read = false;
    if (values.any_transparent) {
      uint32_t value = 0;
      if (!choose_transparent_value(settings.depth, values.used, &value)) {
        return Refusal::kNoTransparentValue;
      }
      set_transparency(&layout, value);
    }
  }
  const Refusal refusal = pass_over_pixels(*picture, *plan, must_read, methods, &compressed);
  if (refusal != Refusal::kNone) return refusal;

  const int64_t size_word = size_word_bytes(layout);
  const int64_t max_compressed = max_compressed_bytes(layout);
  if (settings.compression == Compression::kBest) {
    // The shortest record, the first in the order none, scanline, RLE, PackBits on a tie; a
    // method whose size word cannot count its bytes is no candidate.
    RecordLayout best = layout;
    for (size_t m = 0; m < methods.size(); ++m) {
      if (size_word + compressed[m] > max_compressed) continue;
      RecordLayout candidate = layout;
      set_compression(&candidate, methods[m], compressed[m]);
      if (candidate.length < best.length) best = candidate;
    }
    layout = best;
  } else if (!methods.empty()) {
    set_compression(&layout, methods[0], compressed[0]);
    if (layout.pixel_bytes > max_compressed) return Refusal::kCompressedTooLarge;
  }
  if (!last_path && layout.length > max_chained_length(layout)) return Refusal::kTooLargeToChain;
  return Refusal::kNone;
}
