#include "image_check.h"

#include <algorithm>

#include "pixel_rows.h"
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

bool colour_table_lies_within_file(const ImageHeader& header) {
  const int64_t end =
      colour_table_offset(header) + colour_table_entries(header) * colour_entry_size(header);
  return end <= header.file_size;
}

// Whether some pixel of an indexed picture lies past the end of its colour table.
bool uses_missing_colour(std::FILE* in, const ImageHeader& header) {
  const int64_t entries = colour_table_entries(header);
  if (entries >= (int64_t{1} << header.bit_count)) return false;
  if (header.width == 0 || picture_height(header) == 0) return false;  // no pixel, no colour
  int highest = 0;
  read_rows(in, header, pixel_bytes_per_row(header), [&](unsigned char* row) {
    highest = std::max(highest, highest_index(row, header.bit_count, header.width));
  });
  return highest >= entries;
}

}  // namespace

Refusal check_image(const ImageHeader& header, bool last_path, const RecordSettings& settings) {
  const bool convert = converting(settings);
  if (header.file_size < kMinimumFileSize || header.file_size < 14 + header_bytes_read(header) ||
      (convert && has_bit_fields(header) && header.file_size < kMasksEnd)) {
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
  if (!last_path && record_layout(header, settings).length > kMaxChainedRecordLength) {
    return Refusal::kTooLargeToChain;
  }
  if (convert) {
    if (depth <= 8 && !colour_table_lies_within_file(header)) return Refusal::kTruncated;
    if (!masks_are_usable(header)) return Refusal::kTruncated;
  } else if (depth < 8 && second_palette_entry_end(header) > header.file_size) {
    return Refusal::kTruncated;
  }
  // An RLE stream has no fixed length; check_pixels reads it.
  if (!is_rle(header) && !rows_lie_within_file(header, convert)) return Refusal::kTruncated;
  return Refusal::kNone;
}

Refusal check_pixels(std::FILE* in, const ImageHeader& header, const RecordSettings& settings,
                     RecordPlan* plan) {
  if (is_rle(header) && !rle_stream_is_valid(in, header)) return Refusal::kTruncated;
  plan->settings = settings;
  plan->layout = record_layout(header, settings);
  plan->colour_table.clear();
  if (converting(settings) && header.bit_count <= 8) {
    if (!read_colour_table(in, header, &plan->colour_table)) return Refusal::kTruncated;
    if (uses_missing_colour(in, header)) return Refusal::kTruncated;
  }
  return Refusal::kNone;
}
