#include "picture_source.h"

#include <algorithm>

namespace {

// The header of the rows a PNG is handed over in.
ImageHeader png_rows_header(const PngInfo& info) {
  ImageHeader h;
  h.header_size = 40;
  if (!info.intact) return h;  // refused as it is
  h.width = static_cast<int32_t>(std::min<uint32_t>(info.width, 0x7FFFFFFF));
  h.height = static_cast<int32_t>(std::min<uint32_t>(info.height, 0x7FFFFFFF));
  h.bit_count = static_cast<int16_t>(png_row_bits_per_pixel(info));
  if (png_is_indexed(info)) {
    std::vector<uint32_t> colours;
    std::vector<uint8_t> alpha;
    png_colours(info, &colours, &alpha);
    h.colours_used = static_cast<uint32_t>(colours.size());
    // As a BMP stores it, reserved byte 0: only whether it is zero matters.
    if (colours.size() > 1) h.second_palette_entry = colours[1];
  } else {
    h.alpha_mask = 0xFF000000;
  }
  return h;
}

}  // namespace

bool read_picture_header(std::FILE* in, Picture* picture) {
  picture->file = in;
  if (read_image_header(in, &picture->header)) {
    picture->format = PictureFormat::kBmp;
    return true;
  }
  if (!has_png_signature(in)) return false;
  picture->format = PictureFormat::kPng;
  read_png_info(in, &picture->png);
  picture->header = png_rows_header(picture->png);
  return true;
}

int file_bits_per_pixel(const Picture& picture) {
  if (picture.format == PictureFormat::kPng) return png_bits_per_pixel(picture.png);
  return picture.header.bit_count;
}

bool has_palette_indices(const Picture& picture) {
  if (picture.format == PictureFormat::kPng) return png_has_palette(picture.png);
  return picture.header.bit_count <= 8;
}

bool read_picture_rows(const Picture& picture, int64_t row_length, const RowVisitor& take_row) {
  if (picture.format == PictureFormat::kPng) {
    return read_png_rows(picture.file, picture.png, row_length, take_row);
  }
  // A BMP's damage is found from its header; stored rows need no reading to find it.
  if (!take_row) return true;
  return read_rows(picture.file, picture.header, row_length, take_row);
}

bool read_picture_colours(const Picture& picture, std::vector<uint32_t>* colours,
                          std::vector<uint8_t>* alpha) {
  if (picture.format == PictureFormat::kPng) {
    png_colours(picture.png, colours, alpha);
    return true;
  }
  const bool read = read_colour_table(picture.file, picture.header, colours);
  alpha->assign(colours->size(), 255);
  return read;
}
