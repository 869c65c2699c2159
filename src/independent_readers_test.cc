// The family as other programs read it: netpbm's palmtopnm, ImageMagick's Palm reader and Deark
// must show every record, pixel for pixel, in the colours that bmptopnm shows for its source BMP,
// given a BMP drawn in the colours a record shows (a grey ramp below 8 bits, the system palette
// at 8 bits).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "driver.h"
#include "palm_readers.h"
#include "test_support.h"

namespace {

// Converts the BMPs into one family, dir/family.bin; false when the program did not succeed.
bool convert_into_family(const ScratchDir& dir, const std::vector<std::string>& sources) {
  std::vector<std::string> argv = {"iconweld"};
  argv.insert(argv.end(), sources.begin(), sources.end());
  argv.push_back(dir.path("family.bin"));
  return run_program(argv).exit_status == kExitSuccess;
}

// Converts the BMPs into one family, then expects each record to show, through every reader,
// what bmptopnm shows for its source.
void expect_records_show_their_sources(const ScratchDir& dir,
                                       const std::vector<std::string>& sources) {
  ASSERT_TRUE(convert_into_family(dir, sources));
  const std::string family = dir.path("family.bin");
  std::vector<Rgb> pictures;
  for (const std::string& source : sources) {
    pictures.push_back(netpbm_rgb("bmptopnm " + source));
    ASSERT_FALSE(pictures.back().pixels.empty()) << "bmptopnm cannot read " << source;
  }

  for (const Reader& reader : readers()) {
    const std::vector<Rgb> shown = reader.records(dir, family, sources.size());
    // ImageMagick and Deark follow the next-record offsets and stop at the record marked last.
    ASSERT_EQ(shown.size(), sources.size()) << reader.name;
    for (size_t i = 0; i < sources.size(); ++i) {
      SCOPED_TRACE(sources[i]);
      expect_same_picture(shown[i], pictures[i], reader.name);
    }
  }
}

TEST(IndependentReaders, EveryRecordShowsTheColoursOfItsBmp) {
  SKIP_WITHOUT_READERS;

  enum Table { kGreyRamp, kWhiteThenBlack, kSystemPalette };
  struct Case {
    int32_t header_size;
    int16_t depth;
    int32_t width;
    int32_t height;
    Table table;
  };
  const Case cases[] = {
      {40, 1, 13, 7, kGreyRamp},        // black then white: inverted
      {40, 1, 21, 5, kWhiteThenBlack},  // the device's own order: not inverted
      {40, 1, 35, -6, kGreyRamp},       // top-down, a row of 5 bytes
      {12, 1, 17, 4, kGreyRamp},        // OS/2 core header, 3-byte colour entries
      {40, 2, 9, 6, kGreyRamp},         // bits past the width in the last byte
      {124, 2, 23, -4, kGreyRamp},      // top-down behind the largest header
      {40, 4, 7, 5, kGreyRamp},         // odd width: half a byte left over
      {124, 4, 19, 8, kGreyRamp},       // odd width behind the largest header
      {40, 4, 31, -3, kGreyRamp},       // top-down
      {12, 4, 11, 9, kGreyRamp},        // core header
      {40, 8, 15, 6, kSystemPalette},   // odd width: the record row gets a fill byte
      {40, 8, 33, -5, kSystemPalette},  // top-down
      {124, 8, 8, 4, kSystemPalette},   // even width, no fill
      {12, 8, 9, 7, kSystemPalette},    // core header: 256 entries of 3 bytes
  };
  ScratchDir dir;
  std::vector<std::string> sources;
  for (const Case& c : cases) {
    BmpFixture fixture;
    fixture.header_size = c.header_size;
    fixture.width = c.width;
    fixture.height = c.height;
    fixture.bit_count = c.depth;
    fixture.rows = patterned_rows(c.depth, c.width, c.height);
    fixture.palette = c.table == kSystemPalette ? palm_system_palette() : grey_ramp(c.depth);
    if (c.table == kWhiteThenBlack) std::swap(fixture.palette[0], fixture.palette[1]);
    if (c.table == kSystemPalette) {
      // palmtopnm knows the indices up to 230 only; above 229 all are black anyway.
      for (Bytes& row : fixture.rows) {
        for (uint8_t& index : row) index %= 230;
      }
    }
    const std::string name = std::to_string(c.depth) + "-bit-" + std::to_string(c.header_size) +
                             "-" + std::to_string(c.width) + "x" + std::to_string(c.height);
    sources.push_back(dir.file(name + ".bmp", make_bmp(fixture)));
  }
  expect_records_show_their_sources(dir, sources);
  SKIP_WITHOUT_DEARK;
}

// The examples are what users see first: each must look on a Palm reader as it does in a BMP
// viewer.
TEST(IndependentReaders, BundledExamplesShowTheColoursOfTheirBmps) {
  SKIP_WITHOUT_READERS;
  ScratchDir dir;
  std::vector<std::string> sources;
  for (const char* depth : {"1", "2", "4", "8"}) {
    sources.push_back(std::string(ICONWELD_SOURCE_DIR) + "/examples/icon-" + depth + ".bmp");
  }
  expect_records_show_their_sources(dir, sources);
  SKIP_WITHOUT_DEARK;
}

// Records converted with --depth show, through every reader, the device's colours for the BMP's
// colours: the system palette entry at 8 bits, the grey level below, the same RGB565 value at 16
// bits (the readers widen it to 8 bits each their own way, so it is compared as RGB565).
TEST(IndependentReaders, ConvertedRecordsShowTheDeviceColoursOfTheirBmps) {
  SKIP_WITHOUT_READERS;
  ScratchDir dir;
  BmpFixture fixture;
  fixture.width = 37;  // odd: fill bytes and bits past the width at every depth
  fixture.height = 9;
  fixture.bit_count = 24;
  for (int y = 0; y < fixture.height; ++y) {
    Bytes row;
    for (int x = 0; x < fixture.width; ++x) {  // blue, green, red
      row.insert(row.end(), {static_cast<uint8_t>(x * y * 13), static_cast<uint8_t>(y * 29 + x),
                             static_cast<uint8_t>(x * 7)});
    }
    fixture.rows.push_back(row);
  }
  const std::string source = dir.file("rgb.bmp", make_bmp(fixture));
  const int depths[] = {16, 8, 4, 2, 1};
  std::vector<std::string> argv = {"iconweld"};
  for (int depth : depths) argv.insert(argv.end(), {"--depth", std::to_string(depth), source});
  argv.push_back(dir.path("family.bin"));
  ASSERT_EQ(run_program(argv).exit_status, kExitSuccess);
  const std::string family = dir.path("family.bin");

  const Rgb colours = netpbm_rgb("bmptopnm " + source);
  ASSERT_EQ(colours.pixels.size(), 37u * 9);
  auto as_rgb565 = [](Rgb picture) {
    for (uint32_t& p : picture.pixels) {
      p = (p >> 19 & 0x1F) << 11 | (p >> 10 & 0x3F) << 5 | (p >> 3 & 0x1F);
    }
    return picture;
  };
  const std::vector<uint32_t> palette = palm_system_palette();
  std::vector<Rgb> expected_records;
  for (int depth : depths) {
    Rgb expected = colours;
    for (uint32_t& p : expected.pixels) {
      if (depth == 16) {
        p = rgb565(p);
      } else if (depth == 8) {
        p = palette[system_palette_index(p)];
      } else {
        const int top = (1 << depth) - 1;
        const uint32_t level = static_cast<uint32_t>((top - grey_index(p, depth)) * (255 / top));
        p = level << 16 | level << 8 | level;
      }
    }
    expected_records.push_back(expected);
  }
  for (const Reader& reader : readers()) {
    const std::vector<Rgb> shown = reader.records(dir, family, std::size(depths));
    ASSERT_EQ(shown.size(), std::size(depths)) << reader.name;
    for (size_t i = 0; i < std::size(depths); ++i) {
      SCOPED_TRACE(testing::Message() << "depth " << depths[i]);
      expect_same_picture(depths[i] == 16 ? as_rgb565(shown[i]) : shown[i], expected_records[i],
                          reader.name);
    }
  }
  SKIP_WITHOUT_DEARK;
}

// The system palette defined in code is the one every reader uses for 8-bit records, at every
// index it knows.
TEST(IndependentReaders, EightBitIndicesShowAsTheSystemPalette) {
  SKIP_WITHOUT_READERS;
  const std::vector<uint32_t> palette = palm_system_palette();
  // Every index, and those up to 230 (all that palmtopnm takes): one record for each.
  const int widths[] = {256, 231};
  ScratchDir dir;
  std::vector<std::string> sources;
  for (int width : widths) {
    BmpFixture fixture;
    fixture.width = width;
    fixture.height = 1;
    fixture.palette = palette;
    fixture.rows = {Bytes()};
    for (int i = 0; i < width; ++i) fixture.rows[0].push_back(static_cast<uint8_t>(i));
    sources.push_back(dir.file(std::to_string(width) + "-indices.bmp", make_bmp(fixture)));
  }
  ASSERT_TRUE(convert_into_family(dir, sources));
  const std::string family = dir.path("family.bin");

  for (const Reader& reader : readers()) {
    const std::vector<Rgb> shown = reader.records(dir, family, 2);
    ASSERT_EQ(shown.size(), 2u) << reader.name;
    for (size_t i = 0; i < 2; ++i) {
      if (widths[i] - 1 > reader.highest_index) continue;
      Rgb expected;
      expected.width = widths[i];
      expected.height = 1;
      expected.pixels.assign(palette.begin(), palette.begin() + widths[i]);
      expect_same_picture(shown[i], expected, reader.name);
    }
  }
  SKIP_WITHOUT_DEARK;
}

}  // namespace
