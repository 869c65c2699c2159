#include "family_writer.h"

#include <cstring>

#include "pixel_rows.h"
#include "row_converter.h"

namespace {

void invert_bytes(unsigned char* p, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    word = ~word;
    std::memcpy(p + i, &word, 8);
  }
  for (; i < n; ++i) p[i] = static_cast<unsigned char>(~p[i]);
}

bool copy_rows(std::FILE* in, std::FILE* out, const ImageHeader& header) {
  const int64_t n = row_bytes(header);
  const bool invert_pixels = header.bit_count < 8 && header.second_palette_entry != 0;
  return read_rows(in, header, n, [&](unsigned char* row) {
    if (invert_pixels) invert_bytes(row, n);
    std::fwrite(row, 1, n, out);
  });
}

bool convert_rows(std::FILE* in, std::FILE* out, const ImageHeader& header,
                  const RecordPlan& plan) {
  RowConverter converter;
  prepare_converter(header, plan.colour_table, plan.layout.depth, &converter);
  std::vector<unsigned char> converted(plan.layout.row_bytes);
  return read_rows(in, header, pixel_bytes_per_row(header), [&](unsigned char* row) {
    convert_row(&converter, row, converted.data(), plan.layout.row_bytes);
    std::fwrite(converted.data(), 1, converted.size(), out);
  });
}

}  // namespace

void put_byte(std::FILE* out, int value) {
  std::putc(value & 0xFF, out);
}

void put_be16(std::FILE* out, int value) {
  put_byte(out, value >> 8);
  put_byte(out, value & 0xFF);
}

RecordLayout record_layout(const ImageHeader& header, const RecordSettings& settings) {
  RecordLayout layout;
  layout.width = header.width;
  layout.height = picture_height(header);
  if (settings.depth == kCopyDepth) {
    layout.depth = header.bit_count;
    layout.row_bytes = row_bytes(header);
  } else {
    layout.depth = settings.depth;
    layout.row_bytes = (int64_t{settings.depth} * header.width + 15) / 16 * 2;
    layout.version = settings.depth < 8 ? 1 : 2;
    if (settings.depth == 16) {
      layout.flags = kDirectColourFlag;
      layout.block_bytes = kDirectColourBlockSize;
    }
  }
  layout.pixel_bytes = layout.height * layout.row_bytes;
  layout.length = (kRecordHeaderSize + layout.block_bytes + layout.pixel_bytes + 3) / 4 * 4;
  return layout;
}

void write_record_header(std::FILE* out, const RecordLayout& layout, bool last) {
  put_be16(out, static_cast<int>(layout.width));
  put_be16(out, static_cast<int>(layout.height));
  put_be16(out, static_cast<int>(layout.row_bytes));
  put_be16(out, layout.flags);
  put_byte(out, layout.depth);
  put_byte(out, layout.version != 0 ? layout.version : last ? 1 : 2);
  put_be16(out, last ? 0 : static_cast<int>(layout.length / 4));
  for (int i = 0; i < 4; ++i) put_byte(out, 0);  // transparent index, compression, reserved
}

bool write_record(std::FILE* out, std::FILE* in, const ImageHeader& header, const RecordPlan& plan,
                  bool last) {
  const RecordLayout& layout = plan.layout;
  write_record_header(out, layout, last);
  if (layout.flags & kDirectColourFlag) {
    const unsigned char block[kDirectColourBlockSize] = {5, 6, 5, 0, 0, 0, 0, 0};
    std::fwrite(block, 1, sizeof block, out);
  }
  const bool complete = plan.settings.depth == kCopyDepth ? copy_rows(in, out, header)
                                                          : convert_rows(in, out, header, plan);
  const int64_t fill = layout.length - kRecordHeaderSize - layout.block_bytes - layout.pixel_bytes;
  for (int64_t i = 0; i < fill; ++i) put_byte(out, 0);
  return complete;
}
