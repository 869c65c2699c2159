/*
 * Checks write_png_file against make_png. For each of several colour types, bit depths and tRNS
 * contents, the file written row by row must match byte for byte the file make_png builds from the
 * same fixture, and an interlaced fixture must be refused.
 */
#include "png_builder.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// A fixture of rows holding a pattern, each as long as the header makes it.
PngFixture fixture(uint32_t width, uint32_t height, int colour_type, int bit_depth,
                   size_t row_bytes) {
  PngFixture f;
  f.width = width;
  f.height = height;
  f.colour_type = colour_type;
  f.bit_depth = bit_depth;
  for (uint32_t y = 0; y < height; ++y) {
    Bytes row(row_bytes);
    // The fill wraps at 256, so neighbouring rows and bytes differ; row_bytes is given by each
    // caller to match the header, for example 5 pixels of 8-bit RGBA take 20 bytes.
    for (size_t i = 0; i < row_bytes; ++i) row[i] = static_cast<uint8_t>(y * 31 + i * 7);
    f.rows.push_back(row);
  }
  return f;
}

TEST(WritePngFile, WritesTheFileMakePngMakes) {
  struct Case {
    const char* what;
    PngFixture f;
  };
  PngFixture palette = fixture(9, 4, kPngPalette, 4, 5);
  palette.palette.assign(16, 0x336699);
  palette.trns_alpha = {0, 128};
  for (Bytes& row : palette.rows) row.back() &= 0xF0;  // no index past the palette's last
  const Case cases[] = {
      {"8-bit RGBA", fixture(5, 3, kPngRgba, 8, 20)},
      {"1-bit grey, the last byte not filled", fixture(9, 4, kPngGrey, 1, 2)},
      {"4-bit palette with tRNS", palette},
      {"16-bit RGB", fixture(3, 2, kPngRgb, 16, 18)},
      {"8-bit grey and alpha, one row", fixture(7, 1, kPngGreyAlpha, 8, 14)},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const Bytes expected = make_png(c.f);
    ASSERT_FALSE(expected.empty()) << c.what;
    // Each case writes the same path again, replacing the file the previous case left.
    const std::string path = dir.path("out.png");
    ASSERT_TRUE(write_png_file(path, c.f, [&](uint32_t y, uint8_t* row) {
      std::copy(c.f.rows[y].begin(), c.f.rows[y].end(), row);
    })) << c.what;
    EXPECT_EQ(read_file(path), expected) << c.what;
  }
}

TEST(WritePngFile, RefusesInterlacedPictures) {
  ScratchDir dir;
  // The row length of 16 is not 0, so the refusal can only come from the interlace flag; the
  // callback is never expected to fill a row.
  PngFixture f = fixture(4, 4, kPngRgba, 8, 16);
  f.interlaced = true;
  EXPECT_FALSE(write_png_file(dir.path("out.png"), f, [](uint32_t, uint8_t*) {}));
}

}  // namespace
