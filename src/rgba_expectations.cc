/*
 * Works out, apart from the program, what each converted record must hold and how each reader must
 * show it, then runs the program and checks both. expected_record blends every pixel over the
 * matte, maps it to a device value and, under --transparent alpha, picks the transparent value
 * with choose_value. expect_record_holds checks a record's header and rows against that;
 * expected_shown turns values into the colours a given reader shows; expect_family_shows applies
 * both to every record of a family. expect_every_conversion runs this for each of
 * every_conversion's settings, one family per conversion.
 */
#include "rgba_expectations.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "colour_map.h"
#include "driver.h"
#include "family_records.h"

// Adding 127 before dividing rounds each channel: red 200 at alpha 128 over white gives (25600 +
// 32385 + 127) / 255 = 227. Alpha 255 gives the colour itself, alpha 0 the matte.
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
  // Candidates in order of preference: at 8 bits 210 comes first and again in its place among 0 to
  // 229, and 230 to 254 are never tried; at 16 bits 0x07E0 comes before 0 to 65535.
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
    // used has 65536 entries, so every candidate up to 0xFFFF indexes inside it.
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
  // Sized for 16-bit values, the widest depth; only opaque pixels mark their value, so the chosen
  // transparent value never equals a shown pixel's.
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
  // With no transparent pixel, which includes every conversion without --transparent, the
  // per-pixel list is emptied and transparency stays false.
  if (!any_transparent) {
    e.transparent.clear();
    return e;
  }
  // Every candidate is taken by opaque pixels: the record cannot be made, and the run is expected
  // to fail.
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

// Rows are walked at the record's row stride, so padding past the width is ignored. 16-bit values
// are big-endian; below 8 bits pixels pack from the high bit: at depth 2, x = 5 is bit 10, in byte
// 1, shifted right by 8 - 2 - 2 = 4 and masked with 3.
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
  // Row-major position: i = 7 at width 3 is (1, 2).
  return "pixel (" + std::to_string(i % width) + ", " + std::to_string(i / width) + ")";
}

// Where a reader widens the 5- and 6-bit channels of a 16-bit record: palmtopnm and ImageMagick
// scale and drop the fraction, Deark rounds.
uint32_t widen(uint32_t v, int bits, const Reader& reader) {
  const uint32_t top = (1u << bits) - 1;
  // Five-bit 16: Deark gives (4080 + 15) / 31 = 132, the others 4080 / 31 = 131.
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
  // 255 / top is exact at 1, 2 and 4 bits (255, 85, 17), so index 0 is 255 and the top index 0; at
  // 2 bits index 1 is 170.
  const uint32_t grey = (top - value) * (255 / top);
  return rgb(grey, grey, grey);
}

}  // namespace

void expect_record_holds(const Bytes& record, const Bytes& rows, const ExpectedRecord& expected) {
  // Width and height sit big-endian at bytes 0 and 2, the row stride at 4 (used below) and the
  // depth at byte 8; a mismatch there stops the check, since the rows could not be read against
  // it.
  ASSERT_EQ(be16(record, 0), expected.width);
  ASSERT_EQ(be16(record, 2), expected.height);
  ASSERT_EQ(record.at(8), expected.depth);
  EXPECT_EQ((flags_of(record) & 0x2000) != 0, expected.transparency) << "transparency flag";
  if (expected.transparency) {
    if (expected.depth == 16) {
      // The direct-colour block names the transparent colour, widened from RGB565.
      const uint32_t v = expected.transparent_value;
      // Each channel widened with rounding: 0x07E0 gives (0, 255, 0).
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
    // Only the first differing pixel is reported, not one failure per pixel.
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
  // Records not refused, in order, so held[k] and shown[k] pair with written[k].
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
    // The second argument is true only for the family's last record.
    const Bytes rows = expect_well_formed(held[k], k + 1 == held.size());
    expect_record_holds(held[k], rows, *written[k]);
  }
  for (const Reader& reader : readers()) {
    const std::string name = reader.name;
    // One 16-bit record with transparency excludes ImageMagick from the whole family.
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
      // Per record and reader, only the first differing pixel is reported, with its value and both
      // colours as #RRGGBB.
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
  // Eleven conversions: five depths over white, each without and then with transparency, then 16
  // bits over 0x3C8AD5 without it.
  std::vector<Conversion> conversions;
  for (bool transparent : {false, true}) {
    for (int depth : {1, 2, 4, 8, 16}) conversions.push_back({depth, transparent, 0xFFFFFF});
  }
  conversions.push_back({16, false, 0x3C8AD5});
  return conversions;
}

std::vector<std::string> settings_of(const Conversion& conversion) {
  // Room for "#", six hex digits and the terminator, enough for any matte up to 0xFFFFFF.
  char matte[8];
  std::snprintf(matte, sizeof matte, "#%06X", conversion.matte);
  std::vector<std::string> settings = {"--depth", std::to_string(conversion.depth), "--matte",
                                       matte};
  if (conversion.transparent) settings.insert(settings.end(), {"--transparent", "alpha"});
  return settings;
}

std::string settings_text(const Conversion& conversion) {
  std::string text;
  for (const std::string& word : settings_of(conversion)) text += " " + word;
  return text;
}

void expect_every_conversion(const std::vector<std::string>& paths,
                             const std::vector<RgbaPicture>& pictures) {
  // Each conversion writes family.bin in this one directory, replacing the last.
  ScratchDir dir;
  for (const Conversion& c : every_conversion()) {
    std::vector<std::string> argv = settings_of(c);
    SCOPED_TRACE("settings" + settings_text(c));
    argv.insert(argv.begin(), "iconweld");
    std::vector<ExpectedRecord> records;
    bool refused = false;
    for (size_t i = 0; i < paths.size(); ++i) {
      // Every picture goes into the same family, after the settings and before the family's path.
      argv.push_back(paths[i]);
      records.push_back(expected_record(paths[i], pictures[i], c));
      refused |= records.back().refused;
    }
    const std::string family = dir.path("family.bin");
    argv.push_back(family);
    const RunResult run = run_program(argv);
    // The run must fail exactly when any picture is refused; the family is checked either way,
    // expecting only the records not refused.
    ASSERT_EQ(run.exit_status, refused ? kExitFailure : kExitSuccess) << run.output;
    expect_family_shows(dir, family, records);
  }
}
