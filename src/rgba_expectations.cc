#include "rgba_expectations.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>

#include "colour_map.h"
#include "driver.h"
#include "family_records.h"

#if ICONWELD_LIBPNG
#include <png.h>
#endif

bool have_libpng() {
  return ICONWELD_LIBPNG != 0;
}

#if ICONWELD_LIBPNG
namespace {

void on_png_error(png_structp reader, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(reader)) = message;
  png_longjmp(reader, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

}  // namespace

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
  png_set_interlace_handling(reader);
  png_read_update_info(reader, info);
  const size_t row_bytes = png_get_rowbytes(reader, info);
  pixels.resize(row_bytes * png->height);
  for (uint32_t y = 0; y < png->height; ++y) rows.push_back(pixels.data() + y * row_bytes);
  png_read_image(reader, rows.data());
  png_read_end(reader, nullptr);
  png_destroy_read_struct(&reader, &info, nullptr);
  std::fclose(file);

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
        if (s[0] < png.palette.size()) {
          colour = png.palette[s[0]];
        } else {
          picture.index_past_palette = true;
        }
        if (s[0] < png.trns_alpha.size()) alpha = png.trns_alpha[s[0]];
        break;
      case 4:
        colour = grey(s[0]);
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

uint32_t blend(uint32_t colour, uint8_t alpha, uint32_t matte) {
  const auto channel = [alpha](int c, int m) {
    return static_cast<uint32_t>((c * alpha + m * (255 - alpha) + 127) / 255);
  };
  return rgb(channel(red_of(colour), red_of(matte)), channel(green_of(colour), green_of(matte)),
             channel(blue_of(colour), blue_of(matte)));
}

namespace {

// The transparent value: at 8 bits index 210 when free, else the lowest free of 0 to 229 and
// 255; at 16 bits 0x07E0 when free, else the lowest free; below, the lowest free index.
bool choose_value(int depth, const std::vector<uint8_t>& used, uint32_t* value) {
  std::vector<uint32_t> order;
  if (depth == 8) {
    order.push_back(210);
    for (uint32_t v = 0; v < 230; ++v) order.push_back(v);
    order.push_back(255);
  } else {
    if (depth == 16) order.push_back(0x07E0);
    for (uint32_t v = 0; v < (uint32_t{1} << depth); ++v) order.push_back(v);
  }
  for (uint32_t v : order) {
    if (!used[v]) {
      *value = v;
      return true;
    }
  }
  return false;
}

}  // namespace

ExpectedRecord expected_record(const std::string& name, const RgbaPicture& picture,
                               const Conversion& conversion) {
  ExpectedRecord e;
  e.name = name;
  e.depth = conversion.depth;
  e.width = picture.width;
  e.height = picture.height;
  std::vector<uint8_t> used(65536, 0);
  bool any_transparent = false;
  for (size_t i = 0; i < picture.colours.size(); ++i) {
    const uint8_t alpha = picture.alpha[i];
    const bool transparent = conversion.transparent && alpha < 128;
    e.transparent.push_back(transparent);
    any_transparent |= transparent;
    const uint32_t value =
        transparent ? 0 : device_value(blend(picture.colours[i], alpha, conversion.matte), e.depth);
    e.values.push_back(value);
    if (!transparent) used[value] = 1;
  }
  if (!any_transparent) {
    e.transparent.clear();
    return e;
  }
  if (!choose_value(e.depth, used, &e.transparent_value)) {
    e.refused = true;
    return e;
  }
  e.transparency = true;
  for (size_t i = 0; i < e.values.size(); ++i) {
    if (e.transparent[i]) e.values[i] = e.transparent_value;
  }
  return e;
}

namespace {

std::vector<uint32_t> values_of_rows(const Bytes& rows, int width, int height, int row_bytes,
                                     int depth) {
  std::vector<uint32_t> values;
  for (int y = 0; y < height; ++y) {
    const size_t row = static_cast<size_t>(y) * row_bytes;
    for (int x = 0; x < width; ++x) {
      if (depth == 16) {
        values.push_back(rows.at(row + 2 * x) << 8 | rows.at(row + 2 * x + 1));
      } else {
        const int bit = x * depth;
        const int byte = rows.at(row + bit / 8);
        values.push_back(static_cast<uint32_t>(byte >> (8 - depth - bit % 8) & ((1 << depth) - 1)));
      }
    }
  }
  return values;
}

std::string pixel_name(size_t i, int width) {
  return "pixel (" + std::to_string(i % width) + ", " + std::to_string(i / width) + ")";
}

// Where a reader widens the 5- and 6-bit channels of a 16-bit record: palmtopnm and ImageMagick
// scale and drop the fraction, Deark rounds.
uint32_t widen(uint32_t v, int bits, const Reader& reader) {
  const uint32_t top = (1u << bits) - 1;
  return std::string(reader.name) == "Deark" ? (v * 255 + top / 2) / top : v * 255 / top;
}

uint32_t shown_colour(uint32_t value, int depth, const Reader& reader) {
  if (depth == 16) {
    return rgb(widen(value >> 11, 5, reader), widen(value >> 5 & 0x3F, 6, reader),
               widen(value & 0x1F, 5, reader));
  }
  if (depth == 8) {
    static const std::vector<uint32_t> palette = palm_system_palette();
    return palette.at(value);
  }
  // Greys from white at index 0 to black at the top index.
  const uint32_t top = (1u << depth) - 1;
  const uint32_t grey = (top - value) * (255 / top);
  return rgb(grey, grey, grey);
}

}  // namespace

void expect_record_holds(const Bytes& record, const Bytes& rows, const ExpectedRecord& expected) {
  ASSERT_EQ(be16(record, 0), expected.width);
  ASSERT_EQ(be16(record, 2), expected.height);
  ASSERT_EQ(record.at(8), expected.depth);
  EXPECT_EQ((flags_of(record) & 0x2000) != 0, expected.transparency) << "transparency flag";
  if (expected.transparency) {
    if (expected.depth == 16) {
      // The direct-colour block names the transparent colour, widened from RGB565.
      const uint32_t v = expected.transparent_value;
      const uint32_t colour = rgb(((v >> 11) * 255 + 15) / 31, ((v >> 5 & 0x3F) * 255 + 31) / 63,
                                  ((v & 0x1F) * 255 + 15) / 31);
      EXPECT_EQ(rgb(record.at(21), record.at(22), record.at(23)), colour)
          << "transparent colour in the direct-colour block";
    } else {
      EXPECT_EQ(transparent_value_of(record), expected.transparent_value) << "transparent index";
    }
  }
  const std::vector<uint32_t> values =
      values_of_rows(rows, expected.width, expected.height, be16(record, 4), expected.depth);
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] != expected.values[i]) {
      ADD_FAILURE() << pixel_name(i, expected.width) << " holds " << values[i] << ", not "
                    << expected.values[i];
      return;
    }
  }
}

Rgb expected_shown(const ExpectedRecord& expected, const Reader& reader) {
  Rgb shown;
  shown.width = expected.width;
  shown.height = expected.height;
  for (uint32_t v : expected.values)
    shown.pixels.push_back(shown_colour(v, expected.depth, reader));
  if (expected.transparency) {
    for (uint8_t t : expected.transparent) shown.alpha.push_back(t ? 0 : 255);
  }
  return shown;
}

void expect_family_shows(const ScratchDir& dir, const std::string& family,
                         const std::vector<ExpectedRecord>& records) {
  std::vector<const ExpectedRecord*> written;
  bool sixteen_bit_transparency = false;
  for (const ExpectedRecord& e : records) {
    if (e.refused) continue;
    written.push_back(&e);
    sixteen_bit_transparency |= e.depth == 16 && e.transparency;
  }
  const std::vector<Bytes> held = records_of(read_file(family));
  ASSERT_EQ(held.size(), written.size()) << "records in " << family;
  for (size_t k = 0; k < held.size(); ++k) {
    SCOPED_TRACE(written[k]->name + " at " + std::to_string(written[k]->depth) + " bits");
    const Bytes rows = expect_well_formed(held[k], k + 1 == held.size());
    expect_record_holds(held[k], rows, *written[k]);
  }
  for (const Reader& reader : readers()) {
    const std::string name = reader.name;
    if (name == "ImageMagick" && sixteen_bit_transparency) continue;
    const std::vector<Rgb> shown = reader.records(dir, family, written.size());
    ASSERT_EQ(shown.size(), written.size()) << name << " reads another number of records";
    for (size_t k = 0; k < shown.size(); ++k) {
      const ExpectedRecord& e = *written[k];
      SCOPED_TRACE(e.name + " at " + std::to_string(e.depth) + " bits");
      Rgb picture = shown[k];
      if (name == "Deark" && e.depth == 1 && e.transparency) picture.alpha.clear();
      const Rgb expected = expected_shown(e, reader);
      expect_same_picture(picture, expected, reader.name);
      for (size_t i = 0; i < picture.pixels.size() && i < expected.pixels.size(); ++i) {
        if (picture.pixels[i] != expected.pixels[i]) {
          char colours[64];
          std::snprintf(colours, sizeof colours, " shows #%06X, not #%06X", picture.pixels[i],
                        expected.pixels[i]);
          ADD_FAILURE() << name << ", " << pixel_name(i, e.width) << " (value " << e.values[i]
                        << ")" << colours;
          break;
        }
      }
    }
  }
}

std::vector<Conversion> every_conversion() {
  std::vector<Conversion> conversions;
  for (bool transparent : {false, true}) {
    for (int depth : {1, 2, 4, 8, 16}) conversions.push_back({depth, transparent, 0xFFFFFF});
  }
  conversions.push_back({16, false, 0x3C8AD5});
  return conversions;
}

std::vector<std::string> settings_of(const Conversion& conversion) {
  char matte[8];
  std::snprintf(matte, sizeof matte, "#%06X", conversion.matte);
  std::vector<std::string> settings = {"--depth", std::to_string(conversion.depth), "--matte",
                                       matte};
  if (conversion.transparent) settings.insert(settings.end(), {"--transparent", "alpha"});
  return settings;
}

void expect_every_conversion(const std::vector<std::string>& paths,
                             const std::vector<RgbaPicture>& pictures) {
  ScratchDir dir;
  for (const Conversion& c : every_conversion()) {
    std::vector<std::string> argv = settings_of(c);
    std::string settings;
    for (const std::string& word : argv) settings += " " + word;
    SCOPED_TRACE("settings" + settings);
    argv.insert(argv.begin(), "iconweld");
    std::vector<ExpectedRecord> records;
    bool refused = false;
    for (size_t i = 0; i < paths.size(); ++i) {
      argv.push_back(paths[i]);
      records.push_back(expected_record(paths[i], pictures[i], c));
      refused |= records.back().refused;
    }
    const std::string family = dir.path("family.bin");
    argv.push_back(family);
    const RunResult run = run_program(argv);
    ASSERT_EQ(run.exit_status, refused ? kExitFailure : kExitSuccess) << run.output;
    expect_family_shows(dir, family, records);
  }
}
