/*
 * Reads a PNG through libpng into one 16-bit value per sample, then turns those samples into a
 * colour and an alpha for each pixel. read_raw_png fills RawPng with the header, PLTE, tRNS and
 * samples in row order, and rgba_of walks that sample array a pixel at a time, using the palette,
 * tRNS key and bit depth kept beside it. Without libpng, read_raw_png only reports an error.
 */
#include "png_samples.h"

#include <csetjmp>
#include <cstdio>

#include "colour_map.h"

#if ICONWELD_LIBPNG
#include <png.h>
#endif

bool have_libpng() {
  return ICONWELD_LIBPNG != 0;
}

#if ICONWELD_LIBPNG
namespace {

// The error pointer is the caller's error string, so the message lands there before the jump back
// to the setjmp in read_raw_png, which then returns false.
void on_png_error(png_structp reader, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(reader)) = message;
  png_longjmp(reader, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

}  // namespace

// png is reset first, so a failed read leaves an empty RawPng with only error set.
bool read_raw_png(const std::string& path, RawPng* png, std::string* error) {
  *png = RawPng();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot open " + path;
    return false;
  }
  png_structp reader =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, error, on_png_error, on_png_warning);
  png_infop info = png_create_info_struct(reader);
  // Everything that lives across libpng's calls is made before setjmp, so that an error's
  // longjmp skips no destructor.
  std::vector<png_byte> pixels;
  std::vector<png_bytep> rows;
  // setjmp returns nonzero only when on_png_error jumps back; the reader and file are released
  // there.
  if (setjmp(png_jmpbuf(reader))) {
    png_destroy_read_struct(&reader, &info, nullptr);
    std::fclose(file);
    return false;
  }
  png_init_io(reader, file);
  png_read_info(reader, info);
  png->width = png_get_image_width(reader, info);
  png->height = png_get_image_height(reader, info);
  png->colour_type = png_get_color_type(reader, info);
  png->bit_depth = png_get_bit_depth(reader, info);
  png->interlaced = png_get_interlace_type(reader, info) != PNG_INTERLACE_NONE;
  png->channels = png_get_channels(reader, info);
  png_colorp plte = nullptr;
  int entries = 0;
  if (png_get_PLTE(reader, info, &plte, &entries) & PNG_INFO_PLTE) {
    for (int i = 0; i < entries; ++i) {
      png->palette.push_back(rgb(plte[i].red, plte[i].green, plte[i].blue));
    }
  }
  png_bytep trns_alpha = nullptr;
  int trns_count = 0;
  png_color_16p key = nullptr;
  if (png_get_tRNS(reader, info, &trns_alpha, &trns_count, &key) & PNG_INFO_tRNS) {
    if (png->colour_type == PNG_COLOR_TYPE_PALETTE) {
      png->trns_alpha.assign(trns_alpha, trns_alpha + trns_count);
    } else {
      png->has_key = true;
      png->key[0] = png->colour_type == PNG_COLOR_TYPE_GRAY ? key->gray : key->red;
      png->key[1] = key->green;
      png->key[2] = key->blue;
    }
  }
  // Samples below 8 bits one a byte, their values unchanged; 16-bit ones stay big-endian.
  png_set_packing(reader);
  // With this, png_read_image fills every row whole, whichever Adam7 pass its pixels come from.
  png_set_interlace_handling(reader);
  png_read_update_info(reader, info);
  const size_t row_bytes = png_get_rowbytes(reader, info);
  pixels.resize(row_bytes * png->height);
  for (uint32_t y = 0; y < png->height; ++y) rows.push_back(pixels.data() + y * row_bytes);
  png_read_image(reader, rows.data());
  png_read_end(reader, nullptr);
  png_destroy_read_struct(&reader, &info, nullptr);
  std::fclose(file);

  // After packing, a row holds one byte per sample below 16 bits, or two big-endian bytes at 16
  // bits: bytes 0x12 0x34 become 0x1234.
  const size_t per_row = size_t{png->width} * png->channels;
  for (uint32_t y = 0; y < png->height; ++y) {
    const png_byte* row = rows[y];
    for (size_t s = 0; s < per_row; ++s) {
      png->samples.push_back(
          png->bit_depth == 16 ? static_cast<uint16_t>(row[2 * s] << 8 | row[2 * s + 1]) : row[s]);
    }
  }
  return true;
}
#else
bool read_raw_png(const std::string&, RawPng* png, std::string* error) {
  *png = RawPng();
  *error = "the tests were built without libpng";
  return false;
}
#endif

// Rounds v x 255 / top to nearest in integers by doubling both sides and adding top before
// dividing: 3 bits, v = 2 gives (1020 + 7) / 14 = 73, from 72.86.
uint32_t scale_sample(uint32_t v, int bits) {
  const uint64_t top = (uint64_t{1} << bits) - 1;
  return static_cast<uint32_t>((uint64_t{v} * 255 * 2 + top) / (2 * top));
}

RgbaPicture rgba_of(const RawPng& png) {
  RgbaPicture picture;
  picture.width = static_cast<int>(png.width);
  picture.height = static_cast<int>(png.height);
  const int b = png.bit_depth;
  const auto grey = [b](uint16_t v) {
    const uint32_t g = scale_sample(v, b);
    return rgb(g, g, g);
  };
  // The step is the channel count, so a sample array that does not fill a last pixel leaves that
  // pixel out.
  for (size_t at = 0; at + png.channels <= png.samples.size(); at += png.channels) {
    const uint16_t* s = &png.samples[at];
    uint32_t colour = 0;
    uint32_t alpha = 255;
    switch (png.colour_type) {
      case 0:
        colour = grey(s[0]);
        if (png.has_key && s[0] == png.key[0]) alpha = 0;
        break;
      case 2:
        colour = rgb(scale_sample(s[0], b), scale_sample(s[1], b), scale_sample(s[2], b));
        if (png.has_key && s[0] == png.key[0] && s[1] == png.key[1] && s[2] == png.key[2]) {
          alpha = 0;
        }
        break;
      case 3:
        // An index past the palette keeps black (0) and only sets the flag; an index past tRNS
        // keeps alpha 255.
        if (s[0] < png.palette.size()) {
          colour = png.palette[s[0]];
        } else {
          picture.index_past_palette = true;
        }
        if (s[0] < png.trns_alpha.size()) alpha = png.trns_alpha[s[0]];
        break;
      case 4:
        colour = grey(s[0]);
        // Alpha is scaled like the colour samples, so a 16-bit alpha of 0xFFFF gives 255.
        alpha = scale_sample(s[1], b);
        break;
      case 6:
        colour = rgb(scale_sample(s[0], b), scale_sample(s[1], b), scale_sample(s[2], b));
        alpha = scale_sample(s[3], b);
        break;
    }
    picture.colours.push_back(colour);
    picture.alpha.push_back(static_cast<uint8_t>(alpha));
  }
  return picture;
}
