// High-density families end to end: version 3 records after the low-density ones, the joining
// header between them, walked byte by byte and read back record by record by palmtopnm, Deark
// and (the low-density part) ImageMagick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver.h"
#include "family_records.h"
#include "palm_readers.h"
#include "test_support.h"

namespace {

constexpr uint32_t kGreen = 0x00FF00;  // Palm's transparent colour: index 210, RGB565 0x07E0

// An icon: bands of red, blue, white and black (runs to compress, and colours apart at every
// depth) inside a frame of pure green ground.
Painter icon(int width, int height) {
  return [width, height](int x, int y) -> uint32_t {
    if (x < width / 8 || y < height / 8 || x >= width - width / 8 || y >= height - height / 8) {
      return kGreen;
    }
    const uint32_t bands[] = {0xFF0000, 0x0000FF, 0xFFFFFF, 0x000000};
    return bands[(x / 3 + y / 2) % 4];
  };
}

// The density palmtopnm -verbose names for a record (1-based), or "" when it names none.
std::string palmtopnm_density(const std::string& family, int rendition) {
  const std::string said = output_of("palmtopnm -verbose -rendition " + std::to_string(rendition) +
                                     " " + family + " 2>&1 >/dev/null");
  const size_t at = said.find("Density: ");
  if (at == std::string::npos) return "";
  return said.substr(at + 9, said.find('\n', at) - at - 9);
}

struct Part {
  int density;
  std::string path;
  std::vector<std::vector<std::string>> records;  // the settings of each record made from path
};

// The inputs of a family made of these parts, each record with the method given; the density
// given before each part's first record when with_density, else every record at 72 dpi.
std::vector<Input> family_inputs(const std::vector<Part>& parts, const std::string& method,
                                 bool with_density) {
  std::vector<Input> inputs;
  for (const Part& part : parts) {
    for (const std::vector<std::string>& settings : part.records) {
      std::vector<std::string> all = plus(kNoSettings, {"--compress", method});
      if (with_density) all = plus(all, {"--density", std::to_string(part.density)});
      inputs.push_back({plus(all, settings), part.path});
    }
  }
  return inputs;
}

// Families shaped like Palm's own application icon: 1, 2 and 8 bits at 72 dpi, 4 and 8 at 108,
// 1, 2, 8 and 16 at 144, the deep ones transparent, with each compression. Each is made again
// with every record at 72 dpi (its twin). The high-density records must hold exactly what their
// twins hold (size, depth, flags, transparency, pixel rows) in their own header; the low-density
// ones are their twins byte for byte; the joining header stands between them. Every reader shows
// each record as it shows its twin; the family of the high-density part alone reads the same.
TEST(HighDensity, PalmShapedFamiliesReadBackRecordByRecord) {
  SKIP_WITHOUT_READERS;
  ScratchDir dir;
  const std::string low = dir.file("low.bmp", true_colour_bmp(25, 22, icon(25, 22)));
  const std::string mid = dir.file("mid.bmp", true_colour_bmp(37, 33, icon(37, 33)));
  const std::string high = dir.file("high.bmp", true_colour_bmp(50, 44, icon(50, 44)));
  const std::vector<std::string> clear = {"--transparent", "none"};
  const std::vector<std::string> green = {"--transparent", "#00FF00"};
  const std::vector<Part> low_part = {
      {72, low, {{"--depth", "1"}, {"--depth", "2"}, plus({"--depth", "8"}, green)}}};
  const std::vector<Part> high_parts = {
      {108, mid, {plus({"--depth", "4"}, green), plus({"--depth", "8"}, green)}},
      {144,
       high,
       {{"--depth", "1"},
        {"--depth", "2"},
        plus({"--depth", "8"}, green),
        plus({"--depth", "16"}, green)}},
  };
  std::vector<Part> parts = low_part;
  parts.insert(parts.end(), high_parts.begin(), high_parts.end());
  const size_t low_count = 3;
  const size_t count = 9;

  for (const char* method : {"none", "scanline", "rle", "packbits", "best"}) {
    SCOPED_TRACE(method);
    const std::string family = dir.path(std::string(method) + ".bin");
    const std::string twin = dir.path(std::string(method) + "-twin.bin");
    const std::string high_only = dir.path(std::string(method) + "-high.bin");
    RunResult run = make_family(family_inputs(parts, method, true), family);
    ASSERT_EQ(run.exit_status, kExitSuccess) << run.output;
    run = make_family(family_inputs(parts, method, false), twin);
    ASSERT_EQ(run.exit_status, kExitSuccess) << run.output;
    run = make_family(family_inputs(high_parts, method, true), high_only);
    ASSERT_EQ(run.exit_status, kExitSuccess) << run.output;

    const std::vector<Bytes> records = records_of(read_file(family));
    const std::vector<Bytes> twins = records_of(read_file(twin));
    ASSERT_EQ(records.size(), count + 1);
    ASSERT_EQ(twins.size(), count);
    for (size_t i = 0; i < low_count; ++i) EXPECT_EQ(records[i], twins[i]) << "record " << i;
    EXPECT_EQ(records[low_count], Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 1, 0, 0, 0, 0, 0, 0}))
        << "the joining header";
    const std::vector<Bytes> high_only_records = records_of(read_file(high_only));
    ASSERT_EQ(high_only_records.size(), count - low_count);

    for (size_t i = low_count; i < count; ++i) {
      SCOPED_TRACE(testing::Message() << "record " << i);
      const Bytes& record = records[i + 1];
      const Bytes& twin_record = twins[i];
      const bool last = i + 1 == count;
      EXPECT_EQ(high_only_records[i - low_count], record);
      EXPECT_EQ(Bytes(record.begin(), record.begin() + 9),
                Bytes(twin_record.begin(), twin_record.begin() + 9))
          << "size, row bytes, flags, pixel size";
      EXPECT_EQ(version_of(record), 3);
      EXPECT_EQ(record[10], 24) << "header size";
      EXPECT_EQ(record[11], record[8] == 16 ? 1 : 0) << "pixel format";
      EXPECT_EQ(record[12], 0);
      const int density = i < 5 ? 108 : 144;
      EXPECT_EQ(be16(record, 14), density);
      EXPECT_EQ(palmtopnm_density(family, static_cast<int>(i + 1)), std::to_string(density));
      if (record[8] == 16) {
        EXPECT_EQ(transparent_value_of(record), 0x07E0u) << "green as RGB565";
      } else {
        EXPECT_EQ(transparent_value_of(record), transparent_value_of(twin_record));
      }
      // best may choose otherwise for the longer header and size word.
      if (std::string(method) != "best") {
        EXPECT_EQ(record[13], twin_record[13]);
      }
      EXPECT_EQ(expect_well_formed(record, last), expect_well_formed(twin_record, last))
          << "pixel rows";
    }

    std::vector<Reader> high_readers = {{"palmtopnm", palmtopnm_records, 255}};
    if (deark_built()) high_readers.push_back({"Deark", deark_records, 255});
    for (const Reader& reader : high_readers) {
      SCOPED_TRACE(reader.name);
      const std::vector<Rgb> shown = reader.records(dir, family, count);
      const std::vector<Rgb> expected = reader.records(dir, twin, count);
      const std::vector<Rgb> shown_high = reader.records(dir, high_only, count - low_count);
      ASSERT_EQ(shown.size(), count);
      ASSERT_EQ(expected.size(), count);
      ASSERT_EQ(shown_high.size(), count - low_count);
      for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(testing::Message() << "record " << i);
        EXPECT_GT(expected[i].width, 0);
        expect_same_picture(shown[i], expected[i], reader.name);
        if (i >= low_count)
          expect_same_picture(shown_high[i - low_count], expected[i], reader.name);
      }
    }
    // ImageMagick cannot read PackBits, nor version 3; it reads the records before the joining
    // header when asked for them alone.
    if (std::string(method) != "packbits") {
      const std::vector<Rgb> shown = imagemagick_first_records(dir, family, low_count);
      const std::vector<Rgb> expected = imagemagick_first_records(dir, twin, low_count);
      ASSERT_EQ(shown.size(), low_count);
      ASSERT_EQ(expected.size(), low_count);
      for (size_t i = 0; i < low_count; ++i)
        expect_same_picture(shown[i], expected[i], "ImageMagick");
    }
  }
  SKIP_WITHOUT_DEARK;
}

// Where the joining header goes when inputs are refused: only between a low-density record and
// a high-density one that were both written. The last record written ends the chain, whatever
// came after it; the walk from the first byte reaches every record and ends at the file's end.
// Each input gets its line, the high-density ones with their density.
TEST(HighDensity, TheJoiningHeaderStandsOnlyBetweenRecordsWritten) {
  ScratchDir dir;
  const std::string good = dir.file("good.bmp", make_bmp(grey_picture(4, 6, 5)));
  const std::string missing = dir.path("missing.bmp");
  const std::string not_bmp = dir.file("not.bmp", Bytes{'M', 'B', 0, 0});
  struct Case {
    const char* what;
    std::string inputs;  // L, H: a good bitmap at 72 or 144 dpi; l, h: one that cannot be read;
                         // x: a file that is no BMP at 144 dpi, which ends the run
    std::string chain;   // L, H: the records written, J: the joining header
    int exit_status;
  };
  const Case cases[] = {
      {"both sides", "LLHH", "LLJHH", kExitSuccess},
      {"one of each", "LH", "LJH", kExitSuccess},
      {"the first low one refused", "lLH", "LJH", kExitFailure},
      {"the last low one refused: the one before it points at the join", "LlH", "LJH",
       kExitFailure},
      {"every low one refused: no join", "llHH", "HH", kExitFailure},
      {"the first high one refused", "LhH", "LJH", kExitFailure},
      {"the last high one refused: the one before it ends the chain", "LHh", "LJH", kExitFailure},
      {"every high one refused: the last low one ends the chain", "LLhh", "LL", kExitFailure},
      {"a high input that is no BMP ends the run before any high record", "LxH", "L", kExitFailure},
      {"a high input that is no BMP after a high record", "LHxH", "LJH", kExitFailure},
      {"high ones only", "HH", "HH", kExitSuccess},
      {"low ones only", "LL", "LL", kExitSuccess},
      {"everything refused", "lh", "", kExitFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Input> inputs;
    for (char kind : std::string(c.inputs)) {
      const bool high = kind == 'H' || kind == 'h' || kind == 'x';
      const std::string path = kind == 'L' || kind == 'H' ? good : kind == 'x' ? not_bmp : missing;
      inputs.push_back({{"--density", high ? "144" : "72"}, path});
    }
    const std::string family = dir.path("family.bin");
    const RunResult run = make_family(inputs, family);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.output;
    std::string messages = kBanner;
    for (char kind : std::string(c.inputs)) {
      if (kind == 'x') {
        messages += "Invalid BMP file\n";
        break;
      }
      if (kind == 'l' || kind == 'h') messages += "Cannot read file " + missing + "\n";
      if (kind == 'L') messages += "  Processing 6 x 5, 4-bit image file\n";
      if (kind == 'H') messages += "  Processing 6 x 5, 4-bit image file, at 144 dpi\n";
    }
    EXPECT_EQ(run.output, messages);
    const Bytes bytes = read_file(family);
    const std::vector<Bytes> records = records_of(bytes);
    std::string chain;
    size_t walked = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      const Bytes& record = records[i];
      walked += record.size();
      if (is_joining_header(record)) {
        chain += 'J';
        EXPECT_EQ(record, Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 1, 0, 0, 0, 0, 0, 0}));
        continue;
      }
      chain += version_of(record) == 3 ? 'H' : 'L';
      const bool last = i + 1 == records.size();
      expect_well_formed(record, last);
      // Copied without a setting, a low-density record keeps the version of its place.
      if (version_of(record) != 3) {
        EXPECT_EQ(version_of(record), last ? 1 : 2);
      }
    }
    EXPECT_EQ(chain, c.chain);
    EXPECT_EQ(walked, bytes.size());
  }
}

}  // namespace
