// Compression, transparency and colour tables end to end: records made with each setting are
// read back by palmtopnm, ImageMagick and Deark (each where it can read them), walked byte by
// byte, and the inputs that a setting cannot serve are refused without a trace in the family.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "driver.h"
#include "family_records.h"
#include "palm_readers.h"
#include "test_support.h"

namespace {

constexpr uint32_t kGreen = 0x00FF00;  // index 210 of the system palette, Palm's transparent colour
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kBlue = 0x0000FF;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;

// ---------------------------------------------------------------------------------------------
// Sources

// An indexed BMP whose pixel (x, y) is index(x, y), packed from the most significant bit.
Bytes indexed_bmp(int16_t bit_count, int width, int height, const std::vector<uint32_t>& palette,
                  const std::function<int(int x, int y)>& index, int32_t header_size = 40) {
  BmpFixture fixture;
  fixture.header_size = header_size;
  fixture.width = width;
  fixture.height = height;
  fixture.bit_count = bit_count;
  fixture.palette = palette;
  for (int y = 0; y < height; ++y) {
    Bytes row(bmp_stride(bit_count, width), 0);
    for (int x = 0; x < width; ++x) {
      const int bit = x * bit_count;
      row[bit / 8] |= static_cast<uint8_t>(index(x, y) << (8 - bit_count - bit % 8));
    }
    fixture.rows.push_back(row);
  }
  return make_bmp(fixture);
}

// An 8-bit BMP in the system palette with these indices, so that a copy holds exactly them.
Bytes system_palette_bmp(int width, int height, const std::function<int(int x, int y)>& index) {
  return indexed_bmp(8, width, height, palm_system_palette(), index);
}

// Colours that look random: no two neighbours alike in a way a compressor could use.
uint32_t noise(int x, int y) {
  uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y + 1) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h & 0xFFFFFF;
}

// A figure in red, blue, white and black on a ground of another colour, which the figure's
// colours must not share at any depth it is given for.
Painter figure_on(uint32_t ground) {
  return [ground](int x, int y) {
    if (x == 0 || y == 0 || (x + 2 * y) % 5 == 0) return ground;
    const uint32_t figure[] = {kRed, kBlue, kWhite, kBlack};
    return figure[(x + y) % 4];
  };
}

// ---------------------------------------------------------------------------------------------
// Compression

const std::vector<std::string> kMethods = {"none", "scanline", "rle", "packbits", "best"};

// A picture to compress and the depth to make its record at.
struct Source {
  std::string name;
  std::string depth;  // the --depth value
  std::string path;
};

// Pictures that each get a row wrong in their own way, at every depth, and copied indices.
std::vector<Source> compression_sources(const ScratchDir& dir) {
  struct Shape {
    const char* name;
    int width;
    int height;
    Painter paint;
  };
  const Shape shapes[] = {
      // Odd width; no row like the one above, hardly a run.
      {"noise", 13, 7, noise},
      // Every row the same: scanline keeps only the top row; runs and noise within it.
      {"same-rows", 21, 6, [](int x, int) { return x < 7 ? noise(x, 0) : noise(x / 5, 1); }},
      // One row, nothing above it for scanline; runs of 1, 2, 3, ... pixels.
      {"one-row", 37, 1, [](int x, int) { return noise(static_cast<int>(std::sqrt(2 * x)), 2); }},
      // One pixel a row: most of each record row is fill past the width.
      {"one-column", 1, 9, noise},
      // Runs longer than 128 (PackBits) and 255 (RLE): white is a run of bytes at every depth,
      // red at 16 bits a run of words (F800) and none of bytes; then runs amid noise.
      {"wide", 300, 4,
       [](int x, int y) {
         if (y == 0) return kWhite;
         if (y == 1) return kRed;
         return x % 150 < 131 - 60 * (y - 2) ? kBlack : noise(x, y);
       }},
  };
  std::vector<Source> sources;
  for (const Shape& shape : shapes) {
    const std::string path = dir.file(std::string(shape.name) + ".bmp",
                                      true_colour_bmp(shape.width, shape.height, shape.paint));
    for (const char* depth : {"1", "2", "4", "8", "16"}) {
      sources.push_back({std::string(shape.name) + " at " + depth, depth, path});
    }
  }
  // Copied indices: inverted below 8 bits where the table is a grey ramp.
  BmpFixture grey = grey_picture(4, 11, 5);
  sources.push_back({"copied 4-bit, inverted", "copy", dir.file("grey4.bmp", make_bmp(grey))});
  BmpFixture mono = grey_picture(1, 19, -3);
  std::swap(mono.palette[0], mono.palette[1]);  // white then black: not inverted
  sources.push_back({"copied 1-bit", "copy", dir.file("mono.bmp", make_bmp(mono))});
  sources.push_back(
      {"copied 8-bit", "copy", dir.file("system8.bmp", system_palette_bmp(9, 4, [](int x, int y) {
                                          return x < 5 ? 3 : y;
                                        }))});
  // RLE BMPs, whose stream is read three times: checked, compressed to count, compressed to
  // write. Runs and single pixels below; the top row a run of 5, the rest never set (index 0).
  std::vector<Bytes> rows = patterned_rows(8, 14, 4);
  for (size_t y = 0; y < rows.size(); ++y) {
    for (size_t x = 0; x < rows[y].size(); ++x) {
      rows[y][x] = static_cast<uint8_t>(x < 6 ? y + 1 : rows[y][x] % 230);
    }
  }
  auto rle_bmp = [&](int16_t bit_count) {
    BmpFixture fixture;
    fixture.width = 14;
    fixture.height = 5;
    fixture.bit_count = bit_count;
    fixture.compression = bit_count == 8 ? 1 : 2;
    fixture.palette = bit_count == 8 ? palm_system_palette() : grey_ramp(4);
    fixture.stream = rle_encode(bit_count, 14, rows);
    fixture.stream.erase(fixture.stream.end() - 2, fixture.stream.end());  // the end of bitmap
    fixture.stream.insert(fixture.stream.end(), {5, 0x12, 0, 1});
    return make_bmp(fixture);
  };
  sources.push_back({"copied RLE8", "copy", dir.file("rle8.bmp", rle_bmp(8))});
  const std::string rle4 = dir.file("rle4.bmp", rle_bmp(4));
  sources.push_back({"copied RLE4, inverted", "copy", rle4});
  sources.push_back({"RLE4 at 2", "2", rle4});
  return sources;
}

// Every source with each method, in that order; true when the program succeeded.
bool make_compression_family(const std::vector<Source>& sources,
                             const std::vector<std::string>& methods, const std::string& output) {
  std::vector<Input> inputs;
  for (const Source& source : sources) {
    for (const std::string& method : methods) {
      inputs.push_back({{"--depth", source.depth, "--compress", method}, source.path});
    }
  }
  return make_family(inputs, output).exit_status == kExitSuccess;
}

// Each method at each depth: the compressed rows decode (here, strictly) to the uncompressed
// record's rows, the size word counts them, and every reader shows the same pixels as for the
// uncompressed record. ImageMagick cannot read PackBits: it reads a family without.
TEST(RecordFeatures, CompressedRecordsShowWhatUncompressedOnesShow) {
  ScratchDir dir;
  const std::vector<Source> sources = compression_sources(dir);
  const std::string family = dir.path("all.bin");
  ASSERT_TRUE(make_compression_family(sources, kMethods, family));
  const std::vector<Bytes> records = records_of(read_file(family));
  ASSERT_EQ(records.size(), sources.size() * kMethods.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const size_t source = i / kMethods.size();
    const size_t method = i % kMethods.size();
    SCOPED_TRACE(sources[source].name + ", " + kMethods[method]);
    const Bytes rows = expect_well_formed(records[i], i + 1 == records.size());
    const Bytes& none = records[source * kMethods.size()];
    if (method > 0) {
      EXPECT_EQ(rows, Bytes(none.begin() + pixels_at(none),
                            none.begin() + pixels_at(none) + rows.size()));
    }
  }

  SKIP_WITHOUT_READERS;
  const std::vector<std::string> without_packbits = {"none", "scanline", "rle"};
  const std::string imagemagick_family = dir.path("without-packbits.bin");
  ASSERT_TRUE(make_compression_family(sources, without_packbits, imagemagick_family));
  for (const Reader& reader : readers()) {
    const bool imagemagick = std::string(reader.name) == "ImageMagick";
    const std::vector<std::string>& methods = imagemagick ? without_packbits : kMethods;
    const std::vector<Rgb> shown = reader.records(dir, imagemagick ? imagemagick_family : family,
                                                  sources.size() * methods.size());
    ASSERT_EQ(shown.size(), sources.size() * methods.size()) << reader.name;
    for (size_t i = 0; i < shown.size(); ++i) {
      const Rgb& none = shown[i - i % methods.size()];
      SCOPED_TRACE(sources[i / methods.size()].name + ", " + methods[i % methods.size()]);
      ASSERT_FALSE(none.pixels.empty()) << reader.name << " cannot read the uncompressed record";
      expect_same_picture(shown[i], none, reader.name);
    }
  }
  SKIP_WITHOUT_DEARK;
}

// best's record is, byte for byte, the first of the shortest records that none, scanline, RLE and
// PackBits make on their own. The ties are built to put the order to the test.
TEST(RecordFeatures, BestIsTheShortestRecordTheFirstOnATie) {
  ScratchDir dir;
  std::vector<Source> sources = compression_sources(dir);
  struct Tie {
    const char* name;
    int width;
    int height;
    int (*index)(int x, int y);
    const char* winner;  // the method best must take
  };
  const Tie ties[] = {
      // Two equal bytes: none 20 = RLE 20 = PackBits 20 < scanline 24.
      {"none ties RLE and PackBits", 2, 1, [](int, int) { return 5; }, "none"},
      // Eight equal bytes: RLE 20 = PackBits 20 < none 24 < scanline 28.
      {"RLE ties PackBits", 8, 1, [](int, int) { return 5; }, "rle"},
      // Three equal rows of four bytes: none 28 = scanline 28 < PackBits 36 < RLE 44.
      {"none ties scanline", 4, 3, [](int x, int) { return x + 1; }, "none"},
      // Eight equal rows of one value: scanline 36 = RLE 36 = PackBits 36 < none 80.
      {"scanline ties RLE and PackBits", 8, 8, [](int, int) { return 5; }, "scanline"},
      // Rows of four different bytes, then four alike (PackBits: 7 bytes), each row unlike the
      // one above: none 48 = PackBits 48 < scanline 56 < RLE 60.
      {"none ties PackBits", 8, 4, [](int x, int y) { return 10 * y + std::min(x, 4) + 1; },
       "none"},
  };
  const size_t first_tie = sources.size();
  for (const Tie& tie : ties) {
    sources.push_back({tie.name, "copy",
                       dir.file(std::string(tie.name) + ".bmp",
                                system_palette_bmp(tie.width, tie.height, tie.index))});
  }
  // Last, so that every record compared has its next-record offset.
  BmpFixture end = grey_picture(1, 8, 2);
  const std::string end_path = dir.file("end.bmp", make_bmp(end));

  std::vector<Input> inputs;
  for (const Source& source : sources) {
    for (const std::string& method : kMethods) {
      inputs.push_back({{"--depth", source.depth, "--compress", method}, source.path});
    }
  }
  inputs.push_back({kNoSettings, end_path});
  const std::string family = dir.path("family.bin");
  ASSERT_EQ(make_family(inputs, family).exit_status, kExitSuccess);
  const std::vector<Bytes> records = records_of(read_file(family));
  ASSERT_EQ(records.size(), sources.size() * kMethods.size() + 1);

  for (size_t s = 0; s < sources.size(); ++s) {
    SCOPED_TRACE(sources[s].name);
    const Bytes* each = &records[s * kMethods.size()];
    size_t shortest = 0;
    for (size_t m = 1; m < 4; ++m) {
      if (each[m].size() < each[shortest].size()) shortest = m;
    }
    // The version aside: a copy with --compress none has no setting, and takes its version by
    // its place in the chain rather than the lowest (HeadersSayWhatTheRecordHolds).
    auto but_version = [](Bytes record) {
      record.at(9) = 0;
      return record;
    };
    EXPECT_EQ(but_version(each[4]), but_version(each[shortest]))
        << "best is not " << kMethods[shortest];
    if (s >= first_tie) {
      const Tie& tie = ties[s - first_tie];
      EXPECT_EQ(kMethods[shortest], tie.winner);
      size_t tied = 0;
      for (size_t m = 0; m < 4; ++m) tied += each[m].size() == each[shortest].size();
      EXPECT_GE(tied, 2u) << "no tie";
    }
  }
}

// The header of each kind of record, and what comes between it and the pixels.
TEST(RecordFeatures, HeadersSayWhatTheRecordHolds) {
  ScratchDir dir;
  const std::string picture = dir.file("picture.bmp", true_colour_bmp(7, 3, figure_on(kGreen)));
  const std::string dark = dir.file("dark.bmp", true_colour_bmp(7, 3, figure_on(0x0F0F0F)));
  const std::string grey = dir.file("grey.bmp", make_bmp(grey_picture(4, 5, 3)));
  // The ground twice in the table, at 3 and 7: the first is the transparent index.
  std::vector<uint32_t> twice = {kWhite, kRed, kBlue, kGreen, kBlack, 0x123456, 0x654321, kGreen};
  const std::string doubled = dir.file(
      "doubled.bmp", indexed_bmp(8, 6, 2, twice, [](int x, int y) { return (x + y) % 8; }));
  const Bytes none;
  // The direct-colour block: bits 5, 6, 5, a zero, then 0 and the transparent colour.
  const Bytes opaque565 = {5, 6, 5, 0, 0, 0, 0, 0};
  const Bytes green565 = {5, 6, 5, 0, 0, 0x00, 0xFF, 0x00};
  // 0F0F0F is 565 (2, 4, 2), which readers take from 10 10 10, not from 0F 0F 0F (1, 3, 1).
  const Bytes dark565 = {5, 6, 5, 0, 0, 0x10, 0x10, 0x10};
  Bytes grey_table = {0, 16};
  for (int i = 0; i < 16; ++i) {
    const uint8_t level = static_cast<uint8_t>(i * 17);
    grey_table.insert(grey_table.end(), {static_cast<uint8_t>(i), level, level, level});
  }

  struct Case {
    std::vector<std::string> settings;
    std::string path;
    int flags;
    int version;
    int transparent_index;
    int compression_type;
    Bytes blocks;  // between the header and the pixels (the size word not included)
  };
  const std::string t = "--transparent";
  const std::string c = "--compress";
  const Case cases[] = {
      // Scanline is a version 1 feature.
      {{"--depth", "1", c, "scanline"}, picture, 0x8000, 1, 0, 0, none},
      {{"--depth", "4", c, "rle"}, picture, 0x8000, 2, 0, 1, none},
      {{"--depth", "2", c, "packbits"}, picture, 0x8000, 2, 0, 2, none},
      // 8 bits need version 2, whatever the compression.
      {{"--depth", "8", c, "scanline"}, picture, 0x8000, 2, 0, 0, none},
      // The direct-colour block, even uncompressed and opaque.
      {{"--depth", "16"}, picture, 0x0400, 2, 0, 0, opaque565},
      {{"--depth", "16", c, "packbits"}, picture, 0x8400, 2, 0, 2, opaque565},
      // Green is index 210 at 8 bits and grey 6 (99) at 4 bits; transparency needs version 2,
      // with scanline too.
      {{"--depth", "8", t, "#00FF00"}, picture, 0x2000, 2, 210, 0, none},
      {{"--depth", "4", t, "#00FF00", c, "scanline"}, picture, 0xA000, 2, 6, 0, none},
      // At 16 bits the block names the colour; the index byte stays 0.
      {{"--depth", "16", t, "#00FF00", c, "rle"}, picture, 0xA400, 2, 0, 1, green565},
      {{"--depth", "16", t, "#0F0F0F"}, dark, 0x2400, 2, 0, 0, dark565},
      // Copied from a grey ramp: inverted, so black (BMP index 0) is index 15.
      {{t, "#000000"}, grey, 0x2000, 2, 15, 0, none},
      // With its table nothing is inverted: black stays index 0. A table is a version 1 feature.
      {{"--colour-table", t, "#000000"}, grey, 0x6000, 2, 0, 0, grey_table},
      {{"--colour-table"}, grey, 0x4000, 1, 0, 0, grey_table},
      {{"--colour-table", c, "scanline"}, grey, 0xC000, 1, 0, 0, grey_table},
      // best left uncompressed is still a record with a setting: the lowest version, not the
      // 2 of its place in the chain.
      {{c, "best"}, grey, 0, 1, 0, 0, none},
      // Two entries of the colour: the first.
      {{t, "#00FF00"}, doubled, 0x2000, 2, 3, 0, none},
  };
  std::vector<Input> inputs;
  for (const Case& row : cases) inputs.push_back({plus(kNoSettings, row.settings), row.path});
  const std::string family = dir.path("family.bin");
  const RunResult run = make_family(inputs, family);
  ASSERT_EQ(run.exit_status, kExitSuccess) << run.output;
  const std::vector<Bytes> records = records_of(read_file(family));
  ASSERT_EQ(records.size(), std::size(cases));
  for (size_t i = 0; i < records.size(); ++i) {
    const Case& row = cases[i];
    const Bytes& record = records[i];
    std::string settings;
    for (const std::string& setting : row.settings) settings += setting + " ";
    SCOPED_TRACE(settings + row.path);
    EXPECT_EQ(flags_of(record), row.flags);
    EXPECT_EQ(record[9], row.version);
    EXPECT_EQ(record[12], row.transparent_index);
    EXPECT_EQ(record[13], row.compression_type);
    EXPECT_EQ(be16(record, 14), 0);
    EXPECT_EQ(Bytes(record.begin() + 16, record.begin() + pixels_at(record)), row.blocks);
    expect_well_formed(record, i + 1 == records.size());
  }
}

// ---------------------------------------------------------------------------------------------
// Transparency and colour tables

// The colour palmtopnm -transparent names for a record (1-based), or "" when it names none.
std::string palmtopnm_transparent(const std::string& family, size_t rendition) {
  std::string shown = output_of("palmtopnm -transparent -rendition " + std::to_string(rendition) +
                                " " + family + " 2>/dev/null");
  while (!shown.empty() && shown.back() == '\n') shown.pop_back();
  return shown;
}

// Each record comes with an opaque twin (--transparent none) before it. Every reader shows the
// twin's pixels, ImageMagick and Deark alpha 0 exactly where the BMP (as bmptopnm reads it) shows
// the transparent colour, and palmtopnm names the colour.
TEST(RecordFeatures, TransparentPixelsReadBackAsAlpha) {
  SKIP_WITHOUT_READERS;
  ScratchDir dir;
  const std::string picture = dir.file("picture.bmp", true_colour_bmp(11, 6, figure_on(kGreen)));
  const std::string dark = dir.file("dark.bmp", true_colour_bmp(11, 6, figure_on(0x0F0F0F)));
  const std::string black_on_white = dir.file("mono.bmp", true_colour_bmp(9, 4, [](int x, int y) {
                                                return (x * y) % 3 == 0 ? kWhite : kBlack;
                                              }));
  const std::string system8 = dir.file("system8.bmp", system_palette_bmp(10, 5, [](int x, int y) {
                                         return x == 0 || y == 0 ? 210 : (x * 37 + y) % 230;
                                       }));
  const std::string grey4 = dir.file("grey4.bmp", make_bmp(grey_picture(4, 9, 4)));
  // Entry 1 black: not inverted.
  const std::string white_first =
      dir.file("white-first.bmp", indexed_bmp(2, 7, 3, {kWhite, kBlack, 0xAAAAAA, 0x555555},
                                              [](int x, int y) { return (x + y) % 4; }));
  // Colours of its own, 123456 at index 7.
  std::vector<uint32_t> own_colours;
  for (int i = 0; i < 12; ++i) own_colours.push_back(i == 7 ? 0x123456 : noise(i, 5));
  const std::string own8 = dir.file("own8.bmp", indexed_bmp(8, 8, 5, own_colours, [](int x, int y) {
                                      return x == y ? 7 : (x + 2 * y) % 12;
                                    }));
  struct Case {
    std::vector<std::string> settings;
    std::string path;
    const char* colour;
    const char* palmtopnm_names;
    // ImageMagick fails on a 16-bit record with transparency, and below 8 bits applies no colour
    // table, to the pixels nor to which are transparent.
    bool imagemagick;
    bool deark_alpha;  // it takes no transparency from a 1-bit record without a colour table
  };
  const Case cases[] = {
      {{"--depth", "8"}, picture, "#00FF00", "#00ff00", true, true},             // index 210
      {{"--depth", "4"}, picture, "#00FF00", "#999999", true, true},             // grey 6
      {{"--depth", "2"}, picture, "#00FF00", "#aaaaaa", true, true},             // grey 1
      {{"--depth", "1"}, black_on_white, "#FFFFFF", "#100100100", true, false},  // index 0
      {{"--depth", "16"}, picture, "#00FF00", "#00ff00", false, true},
      // 565 (2, 4, 2): the block must hold 10 10 10 for the readers to match the pixels.
      {{"--depth", "16"}, dark, "#0F0F0F", "#101010", false, true},
      {{"--depth", "8", "--compress", "rle"}, picture, "#00FF00", "#00ff00", true, true},
      {{}, system8, "#00FF00", "#00ff00", true, true},  // copied index 210
      // Copied from a grey ramp, inverted: BMP index 0 is record index 15.
      {{}, grey4, "#000000", "#000000", true, true},
      // Copied, not inverted: white at index 0 (palmtopnm names a grey index 0 so).
      {{}, white_first, "#FFFFFF", "#100100100", true, true},
      // With its colour table: index 0 as it is, whatever the table's order.
      {{"--colour-table"}, grey4, "#000000", "#000000", false, true},
      {{"--colour-table"}, own8, "#123456", "#123456", true, true},
  };
  std::vector<Input> all;
  std::vector<Input> for_imagemagick;
  for (const Case& c : cases) {
    const std::vector<std::string> settings = plus(kNoSettings, c.settings);
    for (std::vector<Input>* inputs : {&all, &for_imagemagick}) {
      if (inputs == &for_imagemagick && !c.imagemagick) continue;
      inputs->push_back({settings, c.path});
      inputs->push_back({plus(settings, {"--transparent", c.colour}), c.path});
    }
  }
  const std::string family = dir.path("family.bin");
  const std::string imagemagick_family = dir.path("imagemagick.bin");
  ASSERT_EQ(make_family(all, family).exit_status, kExitSuccess);
  ASSERT_EQ(make_family(for_imagemagick, imagemagick_family).exit_status, kExitSuccess);

  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].path + " transparent " + cases[i].colour);
    EXPECT_EQ(palmtopnm_transparent(family, 2 * i + 1), "");
    EXPECT_EQ(palmtopnm_transparent(family, 2 * i + 2), cases[i].palmtopnm_names);
  }
  for (const Reader& reader : readers()) {
    const bool imagemagick = std::string(reader.name) == "ImageMagick";
    const std::vector<Input>& inputs = imagemagick ? for_imagemagick : all;
    const std::vector<Rgb> shown =
        reader.records(dir, imagemagick ? imagemagick_family : family, inputs.size());
    ASSERT_EQ(shown.size(), inputs.size()) << reader.name;
    size_t at = 0;
    for (const Case& c : cases) {
      if (imagemagick && !c.imagemagick) continue;
      SCOPED_TRACE(c.path + " transparent " + c.colour);
      Rgb expected = shown[at];
      ASSERT_FALSE(expected.pixels.empty()) << reader.name << " cannot read the opaque twin";
      expected.alpha.clear();
      const bool alpha =
          !shown[at + 1].alpha.empty() && (c.deark_alpha || std::string(reader.name) != "Deark");
      if (alpha) {
        const Rgb source = netpbm_rgb("bmptopnm " + c.path);
        const uint32_t colour = std::stoul(std::string(c.colour + 1), nullptr, 16);
        for (uint32_t pixel : source.pixels) expected.alpha.push_back(pixel == colour ? 0 : 255);
        EXPECT_NE(std::count(expected.alpha.begin(), expected.alpha.end(), 0), 0);
      }
      Rgb transparent = shown[at + 1];
      if (!alpha) transparent.alpha.clear();
      expect_same_picture(transparent, expected, reader.name);
      at += 2;
    }
  }
  SKIP_WITHOUT_DEARK;
}

// A record with its colour table shows the BMP's own colours (as bmptopnm reads them) through
// palmtopnm and Deark, and through ImageMagick at 8 bits (it applies no table below). The table
// holds the BMP's entries, as many as it has, each with its position as index.
TEST(RecordFeatures, ColourTablesShowTheBmpsOwnColours) {
  SKIP_WITHOUT_READERS;
  ScratchDir dir;
  auto own_colours = [](int n) {
    std::vector<uint32_t> colours;
    for (int i = 0; i < n; ++i) colours.push_back(noise(i, 77));
    return colours;
  };
  struct Case {
    const char* name;
    int16_t depth;
    int width;
    int height;
    std::vector<uint32_t> palette;
    int32_t header_size;
    const char* compress;
  };
  const Case cases[] = {
      // Inverted without its table; with it, indices as they are.
      {"black then white", 1, 13, 3, {kBlack, kWhite}, 40, "none"},
      {"white then black", 1, 13, 3, {kWhite, kBlack}, 40, "none"},
      {"two colours", 1, 17, 2, own_colours(2), 40, "none"},
      // More entries than the depth has indices: the table holds 2.
      {"three colours at 1 bit", 1, 17, 2, own_colours(3), 40, "none"},
      {"four colours", 2, 7, 4, {kRed, kGreen, kBlue, 0xFFFF00}, 40, "none"},
      // Fewer entries than the depth allows: the table holds those.
      {"five of sixteen", 4, 9, 3, own_colours(5), 40, "none"},
      {"sixteen", 4, 11, 4, own_colours(16), 40, "none"},
      // 3-byte entries in the BMP.
      {"OS/2 core header", 4, 7, 3, own_colours(16), 12, "none"},
      // The table, then the size word.
      {"compressed", 4, 9, 3, own_colours(16), 40, "rle"},
      {"twenty of 256", 8, 10, 3, own_colours(20), 40, "none"},
      {"256 greys", 8, 16, 16, grey_ramp(8), 40, "scanline"},
  };
  std::vector<Input> inputs;
  // As bmptopnm reads each BMP, its table cut to the indices the depth has (it refuses more).
  std::vector<Rgb> expected;
  for (const Case& c : cases) {
    const int entries = std::min(static_cast<int>(c.palette.size()), 1 << c.depth);
    auto bmp = [&](const std::vector<uint32_t>& palette) {
      return indexed_bmp(
          c.depth, c.width, c.height, palette,
          [entries](int x, int y) { return (x * 3 + y * 5 + x * y) % entries; }, c.header_size);
    };
    const std::string name = "table-" + std::to_string(inputs.size());
    inputs.push_back(
        {{"--colour-table", "--compress", c.compress}, dir.file(name + ".bmp", bmp(c.palette))});
    const std::vector<uint32_t> shown(c.palette.begin(), c.palette.begin() + entries);
    expected.push_back(netpbm_rgb("bmptopnm " + dir.file(name + "-shown.bmp", bmp(shown))));
  }
  const std::string family = dir.path("family.bin");
  ASSERT_EQ(make_family(inputs, family).exit_status, kExitSuccess);
  const std::vector<Bytes> records = records_of(read_file(family));
  ASSERT_EQ(records.size(), std::size(cases));
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Bytes& record = records[i];
    ASSERT_TRUE(flags_of(record) & 0x4000);
    const size_t entries = std::min(cases[i].palette.size(), size_t{1} << cases[i].depth);
    ASSERT_EQ(be16(record, 16), static_cast<int>(entries));
    for (size_t n = 0; n < entries; ++n) {
      const uint32_t colour = cases[i].palette[n];
      EXPECT_EQ(Bytes(record.begin() + 18 + 4 * n, record.begin() + 22 + 4 * n),
                Bytes({static_cast<uint8_t>(n), static_cast<uint8_t>(colour >> 16),
                       static_cast<uint8_t>(colour >> 8), static_cast<uint8_t>(colour)}));
    }
    expect_well_formed(record, i + 1 == records.size());
  }

  for (const Reader& reader : readers()) {
    const std::vector<Rgb> shown = reader.records(dir, family, std::size(cases));
    ASSERT_EQ(shown.size(), std::size(cases)) << reader.name;
    for (size_t i = 0; i < shown.size(); ++i) {
      if (std::string(reader.name) == "ImageMagick" && cases[i].depth < 8) continue;
      SCOPED_TRACE(cases[i].name);
      expect_same_picture(shown[i], expected[i], reader.name);
    }
  }
  SKIP_WITHOUT_DEARK;
}

// --colour-table where --depth N is in effect, however the two were given, is a bad setting:
// exit status 2, and the output is not touched.
TEST(RecordFeatures, ColourTableWithADepthIsAUsageError) {
  ScratchDir dir;
  const std::string a = dir.file("a.bmp", make_bmp(grey_picture(4, 5, 2)));
  const std::string b = dir.file("b.bmp", make_bmp(grey_picture(8, 5, 2)));
  const std::string output = dir.file("out.bin", Bytes{'k', 'e', 'e', 'p'});
  struct Case {
    std::vector<std::string> arguments;
    int exit_status;
  };
  const Case cases[] = {
      {{"--colour-table", "--depth", "8", a}, kExitUsage},
      {{"--depth", "4", "--colour-table", a}, kExitUsage},
      // Both last until given again.
      {{"--colour-table", a, "--depth", "16", b}, kExitUsage},
      {{"--depth", "2", a, "--colour-table", b}, kExitUsage},
      // Each taken back before the other comes.
      {{"--colour-table", a, "--no-colour-table", "--depth", "8", b}, kExitSuccess},
      {{"--depth", "8", a, "--depth", "copy", "--colour-table", b}, kExitSuccess},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"iconweld"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    argv.push_back(output);
    std::string line;
    for (const std::string& argument : c.arguments) line += argument + " ";
    SCOPED_TRACE(line);
    const RunResult run = run_program(argv);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.output;
    if (c.exit_status == kExitUsage) {
      EXPECT_EQ(run.output.rfind(std::string(kBanner) + "Error:  --colour-table is in effect", 0),
                0u)
          << run.output;
      EXPECT_EQ(read_file(output), Bytes({'k', 'e', 'e', 'p'}));
    } else {
      write_file(output, Bytes{'k', 'e', 'e', 'p'});
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Refusals

// An input that a setting cannot serve gets its message and no record; the inputs before and
// after it are converted and the exit status is 1. The limits are exact: the row after each
// refusal of a size is accepted.
TEST(RecordFeatures, RefusedInputsLeaveNoTraceAndTheRunGoesOn) {
  ScratchDir dir;
  // Plain 1-bit pictures before and after the one under test.
  const std::string before = dir.file("before.bmp", make_bmp(grey_picture(1, 8, 2)));
  const std::string after = dir.file("after.bmp", make_bmp(grey_picture(1, 9, 3)));

  const std::string picture = dir.file("picture.bmp", true_colour_bmp(7, 3, figure_on(kGreen)));
  const std::string system8 = dir.file(
      "system8.bmp", system_palette_bmp(6, 2, [](int x, int y) { return (x + y) % 2 ? 210 : 5; }));
  const std::string grey4 = dir.file("grey4.bmp", make_bmp(grey_picture(4, 5, 2)));
  // 01FF00 is 565 green as 00FF00 is.
  const std::string greens = dir.file(
      "greens.bmp", true_colour_bmp(5, 2, [](int x, int) { return x == 3 ? 0x01FF00 : kGreen; }));
  // 00FE00 is index 210 as 00FF00 is: used by the pixels, or only in the table.
  const std::vector<uint32_t> with_near_green = {kGreen, kRed, 0x00FE00};
  const std::string near_green_used = dir.file(
      "near-used.bmp", indexed_bmp(8, 4, 2, with_near_green, [](int x, int) { return x % 3; }));
  const std::string near_green_unused = dir.file(
      "near-unused.bmp", indexed_bmp(8, 4, 2, with_near_green, [](int x, int) { return x % 2; }));
  // 16-bit (5-5-5) BMPs of green and 00F700 (its green channel 30 of 31), index 210 too; of
  // green and red.
  BmpFixture sixteen;
  sixteen.width = 3;
  sixteen.height = 1;
  sixteen.bit_count = 16;
  sixteen.rows = {{0xE0, 0x03, 0xC0, 0x03, 0xE0, 0x03}};
  const std::string greens16 = dir.file("greens16.bmp", make_bmp(sixteen));
  sixteen.rows = {{0xE0, 0x03, 0x00, 0x7C, 0xE0, 0x03}};
  const std::string green_red16 = dir.file("green-red16.bmp", make_bmp(sixteen));
  // 8-bit indices never alike side by side nor one above the other, copied: RLE doubles them,
  // PackBits adds a byte to every 128.
  auto never_alike = [](int x, int y) { return (x * 7 + y * 13) % 251; };
  const std::string rle_too_long =
      dir.file("noise-200.bmp", system_palette_bmp(200, 200, never_alike));
  const std::string packbits_too_long =
      dir.file("noise-256.bmp", system_palette_bmp(256, 256, never_alike));
  const std::string too_long_to_chain =
      dir.file("noise-520.bmp", system_palette_bmp(520, 520, never_alike));
  // Rows of 2 bytes, each unlike the row above but for row 1000: scanline takes 3 bytes a row,
  // 65,535 in all, less 1 for each byte of row 1000 like the one above it.
  auto scanline_rows = [&](const char* name, int alike) {
    return dir.file(name, system_palette_bmp(2, 21845, [alike](int x, int y) {
                      if (y == 1000 && x < alike) --y;
                      return (y + x) % 251;
                    }));
  };
  const std::string scanline_65536 = scanline_rows("scanline-65536.bmp", 1);
  const std::string scanline_65535 = scanline_rows("scanline-65535.bmp", 2);
  // Runs of 4 in 352 x 400 at 8 bits: RLE and PackBits halve its 140,800 bytes, to 70,402 with
  // the size word.
  const std::string halved = dir.file(
      "runs-of-4.bmp",
      system_palette_bmp(352, 400, [](int x, int y) { return (x / 4 * 7 + y * 13) % 251; }));
  // 510 x 512 at 8 bits: 261,136 bytes uncompressed, 1,026 more with a colour table.
  const std::string almost_too_long =
      dir.file("noise-510.bmp", system_palette_bmp(510, 512, never_alike));
  // 600 x 600 of one index: 360,016 bytes uncompressed, 3,620 with RLE.
  const std::string flat =
      dir.file("flat.bmp", system_palette_bmp(600, 600, [](int, int) { return 5; }));

  // The messages, with %s for the path.
  auto not_in_table = [](const std::string& colour) {
    return "Error:  Transparent colour " + colour + " is not in the colour table of %s";
  };
  auto hides_green = [](const std::string& depth) {
    return "Error:  Transparent colour #00FF00 would hide other colours of %s at " + depth +
           " too (give it only for the deeper records)";
  };
  auto size_word = [](const std::string& bytes) {
    return "Error:  Compressed pixels of " + bytes + " bytes do not fit the 16-bit size word of %s";
  };
  auto chain = [](const std::string& bytes) {
    return "Error:  Bitmap of " + bytes + " bytes is too large to chain";
  };
  const std::string accepted;
  const std::vector<std::string> green = {"--transparent", "#00FF00"};

  struct Case {
    std::vector<std::string> settings;
    std::string path;
    std::string message;  // empty: accepted
    size_t length;        // of the accepted record; 0: not checked
    bool last;            // the last path: no record follows
  };
  const Case cases[] = {
      {{"--transparent", "#123456"}, system8, not_in_table("#123456"), 0, false},
      // Exactly the colour: FEFEFE is not FFFFFF.
      {{"--transparent", "#FEFEFE"}, grey4, not_in_table("#FEFEFE"), 0, false},
      // Green and white are both white at 1 bit.
      {plus({"--depth", "1"}, green), picture, hides_green("1 bit"), 0, false},
      {plus({"--depth", "16"}, green), greens, hides_green("16 bits"), 0, false},
      {plus({"--depth", "8"}, green), near_green_used, hides_green("8 bits"), 0, false},
      // The pixels decide, not the table.
      {plus({"--depth", "8"}, green), near_green_unused, accepted, 0, false},
      {plus({"--depth", "8"}, green), greens16, hides_green("8 bits"), 0, false},
      {plus({"--depth", "8"}, green), green_red16, accepted, 0, false},
      {{"--compress", "rle"}, rle_too_long, size_word("80002"), 0, false},
      {{"--compress", "packbits"}, packbits_too_long, size_word("66050"), 0, false},
      // The size word counts itself: 65,535 is the most.
      {{"--compress", "scanline"}, scanline_65536, size_word("65536"), 0, false},
      {{"--compress", "scanline"}, scanline_65535, accepted, 16 + 65535 + 1, false},
      // Every method's size word overflows: best is uncompressed, too long to chain...
      {{"--compress", "best"}, too_long_to_chain, chain("270416"), 0, false},
      // ... but fine last.
      {{"--compress", "best"}, too_long_to_chain, accepted, 270416, true},
      // RLE and PackBits are shorter, but their size word overflows: best is uncompressed.
      {{"--compress", "best"}, halved, accepted, 16 + 140800, false},
      // The colour table counts.
      {{"--colour-table"}, almost_too_long, chain("262164"), 0, false},
      {{}, almost_too_long, accepted, 261136, false},
      // Too long to chain uncompressed, not when compressed.
      {{"--compress", "rle"}, flat, accepted, 3620, false},
      // A high-density record's size word and next-record offset have 32 bits: the same
      // pictures are accepted, each in a 24-byte header with a 4-byte size word (the next
      // bitmap stays at 144 dpi, after the joining header).
      {{"--density", "144", "--compress", "rle"}, rle_too_long, accepted, 24 + 4 + 80000, false},
      {{"--density", "144", "--compress", "packbits"},
       packbits_too_long,
       accepted,
       24 + 4 + 66048,
       false},
      {{"--density", "144", "--compress", "best"}, too_long_to_chain, accepted, 24 + 270400, false},
      {{"--density", "144", "--colour-table"}, almost_too_long, accepted, 262172, false},
      // RLE and PackBits tie; RLE comes first.
      {{"--density", "144", "--compress", "best"}, halved, accepted, 24 + 4 + 70400, false},
  };
  for (const Case& c : cases) {
    std::string settings;
    for (const std::string& s : c.settings) settings += s + " ";
    SCOPED_TRACE(settings + c.path);
    std::vector<Input> inputs = {{{}, before}, {c.settings, c.path}};
    if (!c.last) inputs.push_back({kNoSettings, after});
    const std::string family = dir.path("family.bin");
    const RunResult run = make_family(inputs, family);
    const std::vector<Bytes> records = records_of(read_file(family));
    if (c.message.empty()) {
      EXPECT_EQ(run.exit_status, kExitSuccess) << run.output;
      // After the joining header, where the record is a high-density one.
      const size_t joined =
          std::find(c.settings.begin(), c.settings.end(), "--density") != c.settings.end();
      ASSERT_EQ(records.size(), inputs.size() + joined);
      const Bytes& record = records[1 + joined];
      if (joined) {
        EXPECT_EQ(version_of(record), 3);
      }
      if (c.length != 0) {
        EXPECT_EQ(record.size(), c.length);
      }
      expect_well_formed(record, c.last);
      continue;
    }
    EXPECT_EQ(run.exit_status, kExitFailure);
    const std::string processing_before = "  Processing 8 x 2, 1-bit image file\n";
    const std::string processing_after = "  Processing 9 x 3, 1-bit image file\n";
    EXPECT_EQ(run.output,
              kBanner + processing_before + with_path(c.message, c.path) + "\n" + processing_after);
    // The family is what the inputs around it make on their own.
    const std::string without = dir.path("without.bin");
    ASSERT_EQ(make_family({{{}, before}, {{}, after}}, without).exit_status, kExitSuccess);
    EXPECT_EQ(read_file(family), read_file(without));
  }
}

}  // namespace
