#include "pixel_rows.h"

#include <algorithm>
#include <vector>

#include "input_file.h"
#include "rle_decoder.h"

namespace {

// Stored rows are read this many bytes at a time (at least one row): large enough that the calls
// cost little beside the copying, small enough that memory does not follow the image and that
// the block stays in a core's cache together with the output stream's buffer (512 KiB blocks
// measured slower).
constexpr int64_t kBlockBytes = 128 * 1024;

}  // namespace

bool read_rows(std::FILE* in, const ImageHeader& header, int64_t row_length,
               const RowVisitor& take_row) {
  if (is_rle(header)) return decode_rle_rows(in, header, take_row);
  const int64_t rows = picture_height(header);
  if (rows == 0 || row_length <= 0) return true;

  const int64_t stride = source_stride(header);
  const bool top_down = header.height < 0;
  const int64_t rows_per_block = std::min(rows, std::max<int64_t>(1, kBlockBytes / stride));
  std::vector<unsigned char> block(rows_per_block * stride);

  bool complete = true;
  for (int64_t first = 0; first < rows; first += rows_per_block) {
    const int64_t count = std::min(rows_per_block, rows - first);
    // The stored rows behind rows first .. first + count - 1 are contiguous in the file; read
    // them in one go, up to the last byte needed.
    const int64_t lowest =
        std::min(row_position(header, first), row_position(header, first + count - 1));
    complete &= read_at(in, lowest, block.data(), (count - 1) * stride + row_length);
    for (int64_t k = 0; k < count; ++k) {
      take_row(block.data() + (top_down ? k : count - 1 - k) * stride);
    }
  }
  return complete;
}
