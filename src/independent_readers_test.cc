// The family as other programs read it: netpbm's palmtopnm and ImageMagick's Palm reader must
// show every record, pixel for pixel, in the colours that bmptopnm shows for its source BMP,
// given a BMP drawn in the colours a record shows (a grey ramp below 8 bits, the system palette
// at 8 bits).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "driver.h"
#include "test_support.h"

namespace {

// ImageMagick by its full path: a stand-in named convert may come first on PATH.
constexpr char kImageMagick[] = "/usr/bin/convert";

bool have(const std::string& program) {
  const std::string command = "command -v " + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Runs a shell command and returns what it printed on standard output.
std::string output_of(const std::string& command) {
  std::string text;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

// What a netpbm decoder shows, as 8-bit RGB whatever kind of picture it wrote; empty when it
// failed.
Rgb netpbm_rgb(const std::string& decode_command) {
  const std::string ppm =
      output_of(decode_command + " 2>/dev/null | ppmtoppm 2>/dev/null | pamdepth 255 2>/dev/null");
  Rgb image;
  if (!parse_ppm(Bytes(ppm.begin(), ppm.end()), &image)) return Rgb{};
  return image;
}

// Every record of a family as ImageMagick's Palm reader shows it, in chain order.
std::vector<Rgb> imagemagick_records(const ScratchDir& dir, const std::string& family) {
  const std::string command = std::string(kImageMagick) + " PALM:" + family +
                              " +adjoin -depth 8 ppm:" + dir.path("im-%d.ppm") + " 2>/dev/null";
  std::vector<Rgb> records;
  if (std::system(command.c_str()) != 0) return records;
  for (int i = 0;; ++i) {
    const std::string path = dir.path("im-" + std::to_string(i) + ".ppm");
    if (!std::filesystem::exists(path)) break;
    Rgb image;
    parse_ppm(read_file(path), &image);
    records.push_back(image);
  }
  return records;
}

// The pixels where two pictures of one size differ.
int mismatches(const Rgb& a, const Rgb& b) {
  int n = 0;
  for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
    n += a.pixels[i] != b.pixels[i];
  return n;
}

void expect_same_picture(const Rgb& shown, const Rgb& source, const char* reader) {
  ASSERT_EQ(shown.width, source.width) << reader;
  ASSERT_EQ(shown.height, source.height) << reader;
  EXPECT_EQ(mismatches(shown, source), 0) << reader << " shows other colours than the BMP";
}

// Converts the BMPs into one family, dir/family.bin; false when the program did not succeed.
bool convert_into_family(const ScratchDir& dir, const std::vector<std::string>& sources) {
  std::vector<std::string> argv = {"iconweld"};
  argv.insert(argv.end(), sources.begin(), sources.end());
  argv.push_back(dir.path("family.bin"));
  return run_program(argv).exit_status == kExitSuccess;
}

// Converts the BMPs into one family, then expects each record to show, through both readers,
// what bmptopnm shows for its source.
void expect_records_show_their_sources(const ScratchDir& dir,
                                       const std::vector<std::string>& sources) {
  ASSERT_TRUE(convert_into_family(dir, sources));
  const std::string family = dir.path("family.bin");

  const std::vector<Rgb> imagemagick = imagemagick_records(dir, family);
  // ImageMagick follows the next-record offsets and stops at the record marked last.
  ASSERT_EQ(imagemagick.size(), sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(sources[i]);
    const Rgb source = netpbm_rgb("bmptopnm " + sources[i]);
    ASSERT_FALSE(source.pixels.empty()) << "bmptopnm cannot read the source";
    expect_same_picture(netpbm_rgb("palmtopnm -rendition " + std::to_string(i + 1) + " " + family),
                        source, "palmtopnm");
    expect_same_picture(imagemagick[i], source, "ImageMagick");
  }
}

#define SKIP_WITHOUT(program)                                                              \
  if (!have(program)) {                                                                    \
    if (std::getenv("CI") != nullptr) FAIL() << program << " is missing in CI";            \
    GTEST_SKIP() << program << " is not installed: the independent readers cannot be run"; \
  }

#define SKIP_WITHOUT_READERS \
  SKIP_WITHOUT("palmtopnm"); \
  SKIP_WITHOUT("bmptopnm");  \
  SKIP_WITHOUT("ppmtoppm");  \
  SKIP_WITHOUT("pamdepth");  \
  SKIP_WITHOUT(kImageMagick)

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
}

// Records converted with --depth show, through both readers, the device's colours for the BMP's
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
  const std::vector<Rgb> imagemagick = imagemagick_records(dir, family);
  ASSERT_EQ(imagemagick.size(), std::size(depths));
  for (size_t i = 0; i < std::size(depths); ++i) {
    const int depth = depths[i];
    SCOPED_TRACE(testing::Message() << "depth " << depth);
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
    Rgb palmtopnm = netpbm_rgb("palmtopnm -rendition " + std::to_string(i + 1) + " " + family);
    Rgb magick = imagemagick[i];
    if (depth == 16) {
      palmtopnm = as_rgb565(palmtopnm);
      magick = as_rgb565(magick);
    }
    expect_same_picture(palmtopnm, expected, "palmtopnm");
    expect_same_picture(magick, expected, "ImageMagick");
  }
}

// The system palette defined in code is the one both readers use for 8-bit records, at every
// index each of them knows.
TEST(IndependentReaders, EightBitIndicesShowAsTheSystemPalette) {
  SKIP_WITHOUT_READERS;
  const std::vector<uint32_t> palette = palm_system_palette();
  // palmtopnm refuses indices above 230, ImageMagick takes all 256: one record for each.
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

  Rgb expected{256, 1, palette};
  const std::vector<Rgb> imagemagick = imagemagick_records(dir, family);
  ASSERT_EQ(imagemagick.size(), 2u);
  expect_same_picture(imagemagick[0], expected, "ImageMagick");
  expected = Rgb{231, 1, std::vector<uint32_t>(palette.begin(), palette.begin() + 231)};
  expect_same_picture(netpbm_rgb("palmtopnm -rendition 2 " + family), expected, "palmtopnm");
}

}  // namespace
