// Alpha in BMP files, end to end: where a BMP holds alpha (an alpha mask in a header of 56 bytes
// or more, or alpha bit fields after a 40-byte one) and where it holds none; pixels blended over
// the matte; the transparent value that --transparent alpha chooses, the refusal when none is
// left, and --transparent alpha without a depth. The pictures are drawn here, so what each pixel
// is meant to be is known without decoding anything.
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>

#include "colour_map.h"
#include "driver.h"
#include "family_records.h"
#include "rgba_expectations.h"
#include "test_support.h"

namespace {

// A pixel as meant: its colour and alpha.
struct Pixel {
  uint32_t colour;
  uint8_t alpha;
};

RgbaPicture picture_of(int width, int height, const std::vector<Pixel>& pixels) {
  RgbaPicture p;
  p.width = width;
  p.height = height;
  for (const Pixel& pixel : pixels) {
    p.colours.push_back(pixel.colour);
    p.alpha.push_back(pixel.alpha);
  }
  return p;
}

// An 8-bit value under a mask: scaled to the mask's bits, rounded, and shifted into place.
uint32_t place(uint32_t v, uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const uint32_t top = mask >> shift;
  return (v * top * 2 + 255) / 510 << shift;
}

// A 16- or 32-bit BMP of the pixels (top row first), each value under the masks (red, green,
// blue, alpha). extra is ORed into every pixel: bits that no mask of the file covers.
Bytes bmp_of(int32_t header_size, int32_t compression, int16_t bits, const uint32_t masks[4],
             bool masks_written, int width, int height, const std::vector<Pixel>& pixels,
             uint32_t extra = 0) {
  BmpFixture f;
  f.header_size = header_size;
  f.compression = compression;
  f.bit_count = bits;
  f.width = width;
  f.height = height;
  if (masks_written) f.masks.assign(masks, masks + (compression == 3 && header_size < 56 ? 3 : 4));
  f.rows = pixel_rows(bits, width, height, [&](int32_t x, int32_t y) {
    const Pixel& p = pixels[static_cast<size_t>(y) * width + x];
    return place(red_of(p.colour), masks[0]) | place(green_of(p.colour), masks[1]) |
           place(blue_of(p.colour), masks[2]) | place(p.alpha, masks[3]) | extra;
  });
  return make_bmp(f);
}

// Every layout that holds alpha, and those that do not, with pixels of every kind of alpha:
// transparent (0 and 127), blended (1, 128, 200, 254) and opaque. Where a file holds no alpha,
// or an alpha of 0 in every pixel, every pixel is opaque.
TEST(AlphaBmp, AlphaIsReadWhereTheFileHoldsIt) {
  SKIP_WITHOUT_READERS;
  const std::vector<Pixel> pixels = {{0xFF0000, 255}, {0x00FF00, 0},   {0x0000FF, 128},
                                     {0x123456, 127}, {0xFFFFFF, 1},   {0x808080, 254},
                                     {0x000000, 200}, {0xC0FFEE, 64},  {0x3C8AD5, 255},
                                     {0xFF00FF, 130}, {0x00FFFF, 126}, {0x101010, 255}};
  // 4-bit channels: values that 4 bits hold exactly (multiples of 17).
  const std::vector<Pixel> pixels_4bit = {{0xFF0000, 255}, {0x00FF00, 0},   {0x0000FF, 136},
                                          {0x112233, 119}, {0xFFFFFF, 17},  {0x889988, 238},
                                          {0x000000, 204}, {0xCCFFEE, 68},  {0x3388DD, 255},
                                          {0xFF00FF, 153}, {0x00FFFF, 102}, {0x111111, 255}};
  std::vector<Pixel> zero_alpha = pixels;
  for (Pixel& p : zero_alpha) p.alpha = 0;
  std::vector<Pixel> opaque = pixels;
  for (Pixel& p : opaque) p.alpha = 255;
  const uint32_t argb[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  const uint32_t rgba[4] = {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF};
  const uint32_t argb4444[4] = {0x0F00, 0x00F0, 0x000F, 0xF000};
  const uint32_t no_alpha[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  struct Case {
    const char* name;
    Bytes bmp;
    const std::vector<Pixel>& meant;
  };
  const Case cases[] = {
      {"124-byte header, alpha mask on top", bmp_of(124, 3, 32, argb, true, 4, 3, pixels), pixels},
      {"108-byte header, alpha in the low byte, top-down",
       bmp_of(108, 3, 32, rgba, true, 4, -3, pixels), pixels},
      {"56-byte header", bmp_of(56, 3, 32, argb, true, 3, 4, pixels), pixels},
      {"alpha bit fields after a 40-byte header", bmp_of(40, 6, 32, argb, true, 6, 2, pixels),
       pixels},
      {"4-4-4-4 in a 124-byte header", bmp_of(124, 3, 16, argb4444, true, 4, 3, pixels_4bit),
       pixels_4bit},
      {"alpha 0 in every pixel", bmp_of(124, 3, 32, argb, true, 4, 3, zero_alpha), opaque},
      // No alpha mask: the top byte, which a writer may fill with alpha, is not alpha.
      {"bit fields after a 40-byte header", bmp_of(40, 3, 32, argb, true, 4, 3, pixels), opaque},
      {"32 bits without bit fields", bmp_of(40, 0, 32, argb, false, 4, 3, pixels), opaque},
      {"124-byte header, alpha mask 0",
       bmp_of(124, 3, 32, no_alpha, true, 4, 3, pixels, 0x7F000000), opaque},
  };
  ScratchDir dir;
  std::vector<std::string> paths;
  std::vector<RgbaPicture> pictures;
  for (const Case& c : cases) {
    paths.push_back(dir.file(std::to_string(paths.size()) + ".bmp", c.bmp));
    const int32_t width = static_cast<int32_t>(c.bmp[18] | c.bmp[19] << 8);
    pictures.push_back(picture_of(width, static_cast<int>(c.meant.size()) / width, c.meant));
  }
  expect_every_conversion(paths, pictures);
  SKIP_WITHOUT_DEARK;
}

// c' = (c x a + m x (255 - a) + 127) / 255 per channel, worked out by hand. Most rows are
// picked so that a sum rounded down, not to the nearest, lands on another RGB565 value.
TEST(AlphaBmp, PixelsBlendOverTheMatte) {
  SKIP_WITHOUT_READERS;
  struct Case {
    uint32_t colour;
    uint8_t alpha;
    uint32_t matte;
    uint32_t blended;
  };
  const Case cases[] = {
      {0x060606, 64, 0xFFFFFF, 0xC1C1C1},  // 49216 / 255 = 193.0; 192.5 without the 127
      {0x0A0A0A, 64, 0x000000, 0x030303},  // 767 / 255 = 3.0
      {0x080808, 127, 0xFFFFFF, 0x848484},
      {0x010101, 128, 0xFFFFFF, 0x808080},  // 32640 / 255 = 128 exactly
      {0x060606, 200, 0x000000, 0x050505},
      {0x000000, 200, 0x3C8AD5, 0x0D1E2E},
      {0x0E0E0E, 200, 0xFF00FF, 0x420B42},
      {0x030303, 254, 0x3C8AD5, 0x030404},
      {0x123456, 255, 0x000000, 0x123456},  // opaque: as it is
      {0xFF0000, 0, 0x3C8AD5, 0x3C8AD5},    // alpha 0: the matte
      {0x00FF00, 1, 0xFF00FF, 0xFE01FE},
  };
  const uint32_t argb[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  ScratchDir dir;
  for (int depth : {8, 16}) {
    SCOPED_TRACE("--depth " + std::to_string(depth));
    std::vector<std::string> argv = {"iconweld", "--depth", std::to_string(depth)};
    std::vector<ExpectedRecord> records;
    for (const Case& c : cases) {
      char matte[8];
      std::snprintf(matte, sizeof matte, "#%06X", c.matte);
      // An opaque black pixel beside it: a picture whose alpha is 0 throughout is opaque.
      const std::string path =
          dir.file(std::to_string(records.size()) + ".bmp",
                   bmp_of(124, 3, 32, argb, true, 2, 1, {{c.colour, c.alpha}, {0, 255}}));
      argv.insert(argv.end(), {"--matte", matte, path});
      ExpectedRecord e;
      e.name = path + " over " + matte;
      e.depth = depth;
      e.width = 2;
      e.height = 1;
      e.values = {device_value(c.blended, depth), device_value(0, depth)};
      records.push_back(e);
    }
    const std::string family = dir.path("family.bin");
    argv.push_back(family);
    ASSERT_EQ(run_program(argv).exit_status, kExitSuccess);
    expect_family_shows(dir, family, records);
  }
  SKIP_WITHOUT_DEARK;
}

// The transparent value is one that no shown pixel has: 210 (#00FF00) at 8 bits and 0x07E0 at
// 16 when free, else the lowest free; below 8 bits the lowest free index. The Processing line
// names it.
TEST(AlphaBmp, TransparentValueIsOneNoShownPixelHas) {
  SKIP_WITHOUT_READERS;
  struct Case {
    int depth;
    std::vector<uint32_t> shown;  // the opaque pixels' colours; one transparent pixel follows
    uint32_t value;
    const char* named;
  };
  const Case cases[] = {
      {8, {0xFFFFFF, 0x000000}, 210, "index 210"},
      {8, {0x00FF00, 0xFF0000}, 0, "index 0"},            // white, index 0, is free
      {8, {0x00FF00, 0xFFFFFF, 0xFFCCFF}, 2, "index 2"},  // 0 and 1 taken
      {16, {0xFFFFFF, 0x000000}, 0x07E0, "#00FF00"},
      {16, {0x00FF00, 0x000000}, 0x0001, "#000008"},  // RGB565 1: blue 1 of 31
      {4, {0xFFFFFF, 0x000000}, 1, "index 1"},
      {4, {0x000000, 0x111111}, 0, "index 0"},  // white free
      {2, {0xFFFFFF, 0xAAAAAA}, 2, "index 2"},
      {1, {0x000000}, 0, "index 0"},
  };
  const uint32_t argb[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  ScratchDir dir;
  for (const Case& c : cases) {
    std::vector<Pixel> pixels;
    for (uint32_t colour : c.shown) pixels.push_back({colour, 255});
    pixels.push_back({0x00FF00, 0});
    const int width = static_cast<int>(pixels.size());
    const std::string path =
        dir.file("picture.bmp", bmp_of(124, 3, 32, argb, true, width, 1, pixels));
    const std::string family = dir.path("family.bin");
    const std::string depth = std::to_string(c.depth);
    SCOPED_TRACE("--depth " + depth + " " + c.named);
    const RunResult run =
        run_program({"iconweld", "--depth", depth, "--transparent", "alpha", path, family});
    EXPECT_EQ(run.output, kBanner + std::string("  Processing ") + std::to_string(width) +
                              " x 1, 32-bit image file, written at " + depth +
                              (c.depth == 1 ? " bit" : " bits") +
                              ", transparent from its alpha as " + c.named + "\n");
    const ExpectedRecord e = expected_record(path, picture_of(width, 1, pixels), {c.depth, true});
    ASSERT_TRUE(e.transparency);
    EXPECT_EQ(e.transparent_value, c.value) << "the rule as the test works it out";
    expect_family_shows(dir, family, {e});
  }
  SKIP_WITHOUT_DEARK;
}

// When the shown pixels take every value, the record is refused, and the run goes on: the
// record after it is written, and the run fails.
TEST(AlphaBmp, NoValueLeftRefusesTheRecordAlone) {
  const uint32_t argb[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  struct Case {
    int depth;
    std::vector<uint32_t> shown;
  };
  const Case cases[] = {
      {1, {0xFFFFFF, 0x000000}},
      {2, {0xFFFFFF, 0xAAAAAA, 0x555555, 0x000000}},
  };
  ScratchDir dir;
  const std::string after =
      dir.file("after.bmp", bmp_of(124, 3, 32, argb, true, 2, 1, {{0, 255}, {0, 0}}));
  for (const Case& c : cases) {
    std::vector<Pixel> pixels;
    for (uint32_t colour : c.shown) pixels.push_back({colour, 255});
    pixels.push_back({0xFF0000, 127});
    const std::string path = dir.file(
        "full.bmp", bmp_of(124, 3, 32, argb, true, static_cast<int>(pixels.size()), 1, pixels));
    const std::string family = dir.path("family.bin");
    const std::string depth = std::to_string(c.depth);
    const std::string bits = c.depth == 1 ? "bit" : "bits";
    const RunResult run =
        run_program({"iconweld", "--depth", depth, "--transparent", "alpha", path, after, family});
    EXPECT_EQ(run.output, kBanner + std::string("Error:  No value is left for the transparent ") +
                              "pixels of " + path + " at " + depth + " " + bits +
                              " (give --transparent alpha only for the deeper records)\n" +
                              "  Processing 2 x 1, 32-bit image file, written at " + depth + " " +
                              bits + ", transparent from its alpha as index 0\n");
    EXPECT_EQ(run.exit_status, kExitFailure);
    const std::vector<Bytes> records = records_of(read_file(family));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(be16(records[0], 0), 2) << "the record after it";
  }
}

// --transparent alpha in effect for an input copied (no --depth, or --depth copy after it) is
// a usage error: nothing is converted and the output file is left as it was.
TEST(AlphaBmp, TransparentAlphaWithoutDepthIsAUsageError) {
  ScratchDir dir;
  const std::string picture = dir.file("picture.bmp", make_bmp(grey_picture(4, 5, 3)));
  const std::string family = dir.file("family.bin", Bytes{'k', 'e', 'e', 'p'});
  const std::vector<std::vector<std::string>> lines = {
      {"iconweld", "--transparent", "alpha", picture, family},
      {"iconweld", "--depth", "8", "--transparent", "alpha", picture, "--depth", "copy", picture,
       family},
  };
  for (const std::vector<std::string>& argv : lines) {
    const RunResult run = run_program(argv);
    EXPECT_EQ(run.exit_status, kExitUsage);
    EXPECT_NE(run.output.find("Error:  --transparent alpha is in effect without --depth for " +
                              picture + " "),
              std::string::npos)
        << run.output;
    EXPECT_EQ(read_file(family), (Bytes{'k', 'e', 'e', 'p'}));
  }
}

}  // namespace
