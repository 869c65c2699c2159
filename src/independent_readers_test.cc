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

// The records of a family as palmtopnm shows them, one run per record (-rendition counts from
// 1): it cannot tell how many there are, so the caller says. A record it refuses is empty.
std::vector<Rgb> palmtopnm_records(const ScratchDir&, const std::string& family, size_t count) {
  std::vector<Rgb> records;
  for (size_t i = 1; i <= count; ++i) {
    records.push_back(netpbm_rgb("palmtopnm -rendition " + std::to_string(i) + " " + family));
  }
  return records;
}

// Every record of a family as ImageMagick's Palm reader shows it, in chain order.
std::vector<Rgb> imagemagick_records(const ScratchDir& dir, const std::string& family, size_t) {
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

// Deark, built from its source beside the project (../shared/readers) for the tests, if it was.
bool deark_built() {
  return std::string(ICONWELD_DEARK) != "";
}

// Every record of a family as Deark shows it, in chain order: it writes one PNG per record,
// output.000.png, output.001.png, ..., which pngtopam turns into colours and alpha. It exits
// with 0 also when it cannot read a record: the number of pictures tells.
std::vector<Rgb> deark_records(const ScratchDir& dir, const std::string& family, size_t) {
  const std::string out = dir.path("deark");
  std::filesystem::remove_all(out);
  std::filesystem::create_directory(out);
  const std::string command =
      std::string(ICONWELD_DEARK) + " -m palmbitmap -od " + out + " " + family + " >/dev/null 2>&1";
  std::vector<Rgb> records;
  if (std::system(command.c_str()) != 0) return records;
  for (int i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/output.%03d.png", i);
    const std::string png = out + name;
    if (!std::filesystem::exists(png)) break;
    Rgb image = netpbm_rgb("pngtopam " + png);
    // The alpha channel comes as a grey picture: each pixel's grey is its alpha.
    for (uint32_t grey : netpbm_rgb("pngtopam -alpha " + png).pixels) {
      image.alpha.push_back(static_cast<uint8_t>(grey));
    }
    records.push_back(image);
  }
  return records;
}

// An independent reader: every record of a family as it shows them, in chain order (count: how
// many there are), and the highest 8-bit index it shows in the system palette.
struct Reader {
  const char* name;
  std::vector<Rgb> (*records)(const ScratchDir& dir, const std::string& family, size_t count);
  int highest_index;
};

// palmtopnm refuses the indices above 230; ImageMagick and Deark show 231 to 255 black, as the
// system palette has them. Deark is there only where it was built.
std::vector<Reader> readers() {
  std::vector<Reader> all = {{"palmtopnm", palmtopnm_records, 230},
                             {"ImageMagick", imagemagick_records, 255}};
  if (deark_built()) all.push_back({"Deark", deark_records, 255});
  return all;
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
  // Where the reader gives alpha: the expected one, or every pixel opaque where none is expected.
  if (shown.alpha.empty()) return;
  if (source.alpha.empty()) {
    EXPECT_EQ(std::count(shown.alpha.begin(), shown.alpha.end(), 255), source.width * source.height)
        << reader << " shows transparent pixels";
  } else {
    EXPECT_EQ(shown.alpha, source.alpha) << reader << " shows other transparency than expected";
  }
}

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
  SKIP_WITHOUT("pngtopam");  \
  SKIP_WITHOUT(kImageMagick)

// Put last in a test: the other readers' checks have run, and Deark's did not where it was not
// built; the test then says so.
#define SKIP_WITHOUT_DEARK                                                                   \
  if (!deark_built()) {                                                                      \
    if (std::getenv("CI") != nullptr) FAIL() << "Deark was not built in CI (see configure)"; \
    GTEST_SKIP() << "Deark was not built (no ../shared/readers/deark-*.tar.gz, C compiler "  \
                    "or make): only palmtopnm and ImageMagick checked the records";          \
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
