// What records made from pictures with alpha must hold and show, worked out apart from the
// program: a picture's colours and alpha (png_samples.h decodes PNG files so) blended over the
// matte, mapped to the device's values and, with --transparent alpha, given the transparent
// value as the rules choose it.
#ifndef ICONWELD_RGBA_EXPECTATIONS_H_
#define ICONWELD_RGBA_EXPECTATIONS_H_

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "palm_readers.h"
#include "png_samples.h"
#include "test_support.h"

// c' = (c x a + m x (255 - a) + 127) / 255, channel by channel.
uint32_t blend(uint32_t colour, uint8_t alpha, uint32_t matte);

// How a record is made: --depth, --transparent alpha or not, --matte.
struct Conversion {
  int depth = 8;
  bool transparent = false;
  uint32_t matte = 0xFFFFFF;
};

// The record a picture should become.
struct ExpectedRecord {
  std::string name;  // of its picture, for the messages
  int depth = 8;
  bool refused = false;  // --transparent alpha and no value left for the transparent pixels
  int width = 0;
  int height = 0;
  std::vector<uint32_t> values;  // each pixel's value in the record, top row first
  bool transparency = false;     // the record has transparent pixels, and the flag
  uint32_t transparent_value = 0;
  std::vector<uint8_t> transparent;  // per pixel, 1 where transparent
};

ExpectedRecord expected_record(const std::string& name, const RgbaPicture& picture,
                               const Conversion& conversion);

// Expects the record's header and its rows (uncompressed) to be the expected ones, naming the
// first pixel that differs.
void expect_record_holds(const Bytes& record, const Bytes& rows, const ExpectedRecord& expected);

// The picture a reader should show for the record: each value's device colour (the grey level,
// the system palette's entry, the RGB565 value widened as that reader widens it) and, where the
// record is transparent, alpha 0 on the transparent pixels, 255 elsewhere.
Rgb expected_shown(const ExpectedRecord& expected, const Reader& reader);

// Expects the family to hold the expected records in order, those refused left out, each
// well-formed and holding its values, and every reader to show each as expected_shown gives.
// Readers that cannot read a kind of record are left out or not asked for alpha: ImageMagick
// reads no family with a 16-bit record with transparency, Deark gives no alpha for a 1-bit one.
void expect_family_shows(const ScratchDir& dir, const std::string& family,
                         const std::vector<ExpectedRecord>& records);

// Every conversion a picture with alpha is checked at: 1, 2, 4, 8 and 16 bits, each without and
// with --transparent alpha, and 16 bits over a matte of another colour (RGB565 keeps most of a
// blend's difference).
std::vector<Conversion> every_conversion();

// The arguments that make a record so.
std::vector<std::string> settings_of(const Conversion& conversion);

// The settings as they read on a command line, for the traces of a test.
std::string settings_text(const Conversion& conversion);

// Converts the pictures alike, one family a conversion, and expects each family to hold and show
// the records the rules give, and the run to fail exactly when one is refused.
void expect_every_conversion(const std::vector<std::string>& paths,
                             const std::vector<RgbaPicture>& pictures);

#define SKIP_WITHOUT_LIBPNG                                                                  \
  if (!have_libpng()) {                                                                      \
    if (std::getenv("CI") != nullptr) FAIL() << "the tests were built without libpng in CI"; \
    GTEST_SKIP() << "the tests were built without libpng: no PNG to decode";                 \
  }

#endif  // ICONWELD_RGBA_EXPECTATIONS_H_
