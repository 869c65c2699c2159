// --list and --extract on families Iconweld makes: every depth and compression, transparency
// from alpha and by colour, copied colour tables, high density with the joining header, and a
// family made without settings. What --list says of each record is checked against the tests'
// own walk of the bytes (family_records.h); each extracted PNG, decoded with libpng, against what
// palmtopnm and Deark show for the record; the settings it prints by making the family again
// from the PNGs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "colour_map.h"
#include "driver.h"
#include "family_records.h"
#include "palm_readers.h"
#include "png_builder.h"
#include "png_samples.h"
#include "record_settings.h"
#include "test_support.h"

namespace {

constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kBlue = 0x0000FF;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;

// ---------------------------------------------------------------------------------------------
// Sources

// Colours that look random.
uint32_t noise(int x, int y) {
  uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y + 1) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h & 0xFFFFFF;
}

// Bands of red, blue, white and black, which take three of the four greys at 2 bits and leave
// one for the transparent pixels.
uint32_t bands(int x, int y) {
  const uint32_t colours[] = {kRed, kBlue, kWhite, kBlack};
  return colours[(x / 2 + y) % 4];
}

// An RGBA PNG: paint(x, y) on a ground of wholly transparent pixels (alpha 0, in magenta) two
// pixels wide, with a few transparent pixels inside too.
Bytes figure_png(int width, int height, uint32_t (*paint)(int x, int y)) {
  std::vector<uint32_t> argb;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int ring = std::min({x, y, width - 1 - x, height - 1 - y});
      const bool clear = ring < 2 || (x * 7 + y * 3) % 11 == 0;
      argb.push_back(clear ? 0x00FF00FFu : 0xFF000000u | paint(x, y));
    }
  }
  return rgba_png(static_cast<uint32_t>(width), static_cast<uint32_t>(height), argb);
}

// An indexed BMP whose pixel (x, y) is index(x, y).
Bytes indexed_bmp(int16_t bit_count, int width, int height, const std::vector<uint32_t>& palette,
                  uint32_t (*index)(int x, int y)) {
  BmpFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.bit_count = bit_count;
  fixture.palette = palette;
  fixture.rows = pixel_rows(bit_count, width, height, index);
  return make_bmp(fixture);
}

// A palette PNG of that bit depth whose pixel (x, y) is index(x, y).
Bytes palette_png(int bit_depth, int width, int height, const std::vector<uint32_t>& palette,
                  uint32_t (*index)(int x, int y)) {
  PngFixture fixture;
  fixture.width = static_cast<uint32_t>(width);
  fixture.height = static_cast<uint32_t>(height);
  fixture.colour_type = kPngPalette;
  fixture.bit_depth = bit_depth;
  fixture.palette = palette;
  fixture.rows = pixel_rows(static_cast<int16_t>(bit_depth), width, height, index);
  return make_png(fixture);
}

// n colours, no two alike (their red channels differ).
std::vector<uint32_t> distinct_colours(int n) {
  std::vector<uint32_t> colours;
  for (int i = 0; i < n; ++i)
    colours.push_back(rgb(i, (noise(i, 7) >> 8) & 0xFF, noise(i, 9) & 0xFF));
  return colours;
}

// The entries of the copied tables that the records make transparent.
constexpr int kTransparentEntry8 = 7;
constexpr int kTransparentEntryPng = 33;

std::string hex(uint32_t colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(colour));
  return text;
}

uint32_t index4_at(int x, int y) {
  return static_cast<uint32_t>((x + 3 * y) % 16);
}

uint32_t index8_at(int x, int y) {
  return x < 4 ? uint32_t{kTransparentEntry8} : noise(x, y) % 200;
}

struct Sources {
  std::string noise;     // 13 x 5, 24-bit
  std::string figure;    // 19 x 7 RGBA PNG: bands on a transparent ground
  std::string dark;      // 11 x 4 RGBA PNG: black on a transparent ground
  std::string green;     // 17 x 6, 24-bit: bands on pure green
  std::string wide;      // 300 x 3, 24-bit: runs longer than RLE's 255 and PackBits' 128
  std::string index1;    // 1-bit BMP with two colours
  std::string index4;    // 4-bit BMP with 16 colours
  std::string index8;    // 8-bit BMP with 200 colours
  std::string palette2;  // 2-bit palette PNG with 3 colours
  std::string palette8;  // 8-bit palette PNG with 40 colours
  // 4- and 8-bit BMPs 9 and 23 pixels wide, whose record rows (6 and 24 bytes) end in a byte
  // of the BMP's row padding.
  std::string padded4;
  std::string padded8;
};

Sources make_sources(const ScratchDir& dir) {
  Sources s;
  s.noise = dir.file("noise.bmp", true_colour_bmp(13, 5, noise));
  s.figure = dir.file("figure.png", figure_png(19, 7, bands));
  s.dark = dir.file("dark.png", figure_png(11, 4, [](int, int) { return kBlack; }));
  s.green = dir.file("green.bmp", true_colour_bmp(17, 6, [](int x, int y) {
                       return x == 0 || y == 0 || (x + 2 * y) % 5 == 0 ? kGreen : bands(x, y);
                     }));
  s.wide = dir.file("wide.bmp", true_colour_bmp(300, 3, [](int x, int y) {
                      if (y == 0) return kWhite;
                      if (y == 1) return x < 140 ? kRed : kBlue;
                      return x % 150 < 131 ? kBlack : noise(x, y);
                    }));
  s.index1 = dir.file("index1.bmp", indexed_bmp(1, 13, 3, {0x000080, 0xFFA500}, [](int x, int y) {
                        return static_cast<uint32_t>((x + y) % 3 == 0);
                      }));
  s.index4 = dir.file("index4.bmp", indexed_bmp(4, 12, 4, distinct_colours(16), index4_at));
  s.index8 = dir.file("index8.bmp", indexed_bmp(8, 24, 5, distinct_colours(200), index8_at));
  s.padded4 = dir.file("padded4.bmp", indexed_bmp(4, 9, 4, distinct_colours(16), index4_at));
  s.padded8 = dir.file("padded8.bmp", indexed_bmp(8, 23, 5, distinct_colours(200), index8_at));
  s.palette2 = dir.file(
      "palette2.png", palette_png(2, 7, 3, {0xC04000, 0x00C040, 0x4000C0},
                                  [](int x, int y) { return static_cast<uint32_t>((x + y) % 3); }));
  s.palette8 =
      dir.file("palette8.png", palette_png(8, 10, 4, distinct_colours(40), [](int x, int y) {
                 return static_cast<uint32_t>((x * 7 + y * 5) % 40);
               }));
  return s;
}

// ---------------------------------------------------------------------------------------------
// Families

struct Warning {
  int record;
  std::string text;  // part of the warning's text
};

struct FamilyCase {
  std::string name;  // the family's file is NAME.bin
  std::vector<Input> inputs;
  std::vector<Warning> warnings;  // none when the family follows Palm's rules
  // Made again from its PNGs with the settings --list prints, the same bytes (else the same
  // pixels).
  bool remade_exactly = true;
};

const char* const kDepths[] = {"1", "2", "4", "8", "16"};
const char* const kMethods[] = {"none", "scanline", "rle", "packbits", "best"};

std::vector<FamilyCase> family_cases(const Sources& s) {
  std::vector<FamilyCase> cases;
  auto with = [](std::vector<std::string> settings) { return plus(kNoSettings, settings); };

  // Every depth with every method, each pair at its own density so that no two records share a
  // depth and density: record (depth d, density k) has method (k - d) mod 5, so the first is the
  // plain 1-bit one. The deeper records with an odd method are transparent from alpha.
  FamilyCase methods{"methods", {}, {}};
  for (int k = 0; k < 5; ++k) {
    for (int d = 0; d < 5; ++d) {
      const int m = (k - d + 5) % 5;
      const bool transparent = d > 0 && m % 2 == 1;
      methods.inputs.push_back(
          {with({"--density", std::to_string(kDensities[k]), "--depth", kDepths[d], "--compress",
                 kMethods[m], "--transparent", transparent ? "alpha" : "none"}),
           transparent ? s.figure : s.noise});
    }
  }
  cases.push_back(methods);

  // Transparency by colour (pure green) at 4, 8 and 16 bits, and from alpha at 1, 2 and 16.
  const std::vector<std::string> green = {"--transparent", hex(kGreen)};
  const std::vector<std::string> alpha = {"--transparent", "alpha"};
  cases.push_back(
      {"transparency",
       {{with({"--depth", "1"}), s.green},
        {with(plus({"--depth", "4", "--compress", "scanline"}, green)), s.green},
        {with(plus({"--depth", "8", "--compress", "rle"}, green)), s.green},
        {with(plus({"--depth", "16", "--compress", "packbits"}, green)), s.green},
        {with(plus({"--density", "108", "--depth", "1"}, alpha)), s.dark},
        {with(plus({"--density", "108", "--depth", "2", "--compress", "rle"}, alpha)), s.figure},
        {with(plus({"--density", "216", "--depth", "8", "--compress", "best"}, green)), s.green},
        {with(plus({"--density", "216", "--depth", "16", "--compress", "scanline"}, alpha)),
         s.figure}},
       {},
       // Made from the PNGs, the transparent pixels get a value chosen as for alpha, which
       // need not be the one the colour had.
       false});

  // Copied colour tables at 1, 2, 4 and 8 bits from BMPs and palette PNGs, two of them
  // transparent, two at high density.
  const std::vector<std::string> table = {"--depth", "copy", "--colour-table"};
  const uint32_t entry8 = distinct_colours(200)[kTransparentEntry8];
  const uint32_t entry_png = distinct_colours(40)[kTransparentEntryPng];
  cases.push_back(
      {"tables",
       {{with({"--depth", "1"}), s.noise},
        {with(plus(table, {"--compress", "scanline"})), s.index4},
        {with(plus(table, {"--compress", "rle", "--transparent", hex(entry8)})), s.index8},
        {with(plus(table, {"--compress", "packbits"})), s.palette2},
        {with(plus(table, {"--density", "144"})), s.index1},
        {with(plus(table,
                   {"--density", "144", "--compress", "best", "--transparent", hex(entry_png)})),
         s.palette8}},
       {}});

  // Copied rows hold the BMP's bytes up to the record's row bytes, padding too; a PNG's bits
  // past the width are 0, so that these come back with the same pixels but not the same bytes.
  cases.push_back({"padded",
                   {{with({"--depth", "1"}), s.noise},
                    {with(table), s.padded4},
                    {with(plus(table, {"--transparent", hex(entry8)})), s.padded8}},
                   {},
                   false});

  // Runs across whole long rows.
  cases.push_back({"long-rows",
                   {{with({"--depth", "1"}), s.wide},
                    {with({"--depth", "2", "--compress", "packbits"}), s.wide},
                    {with({"--depth", "4", "--compress", "scanline"}), s.wide},
                    {with({"--depth", "8", "--compress", "rle"}), s.wide},
                    {with({"--depth", "16", "--compress", "packbits"}), s.wide}},
                   {}});

  // The bundled icons copied without a setting: every record but the last is version 2, the
  // last version 1, which for the 8-bit one is not standard.
  const std::string examples = std::string(ICONWELD_SOURCE_DIR) + "/examples/";
  FamilyCase plain{
      "plain", {}, {{0, "this one has version 2"}, {3, "an 8-bit record of version 1"}}};
  for (const char* depth : {"1", "2", "4", "8"}) {
    plain.inputs.push_back({{}, examples + "icon-" + depth + ".bmp"});
  }
  plain.remade_exactly = false;
  cases.push_back(plain);
  return cases;
}

// ---------------------------------------------------------------------------------------------
// Reading the bytes and the program's lines

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// A record line's fields but settings=, which runs to the end of the line.
std::map<std::string, std::string> fields_of(const std::string& line) {
  std::map<std::string, std::string> fields;
  const size_t settings = line.find(" settings=");
  const std::string head = line.substr(0, settings);
  size_t at = 0;
  while (at < head.size()) {
    size_t end = head.find(' ', at);
    if (end == std::string::npos) end = head.size();
    const std::string field = head.substr(at, end - at);
    const size_t equals = field.find('=');
    fields[field.substr(0, equals)] = equals == std::string::npos ? "" : field.substr(equals + 1);
    at = end + 1;
  }
  return fields;
}

std::string settings_of(const std::string& line) {
  const size_t at = line.find(" settings=");
  return at == std::string::npos ? "" : line.substr(at + 10);
}

// The words a POSIX shell makes of the settings: split at spaces, single quotes removed.
std::vector<std::string> shell_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (char c : text) {
    if (quoted) {
      if (c == '\'') {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == '\'') {
      quoted = true;
      in_word = true;
    } else if (c == ' ') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

size_t header_bytes_of(const Bytes& record) {
  return version_of(record) == 3 ? record.at(10) : 16;
}

int density_of(const Bytes& record) {
  return version_of(record) == 3 ? be16(record, 14) : 72;
}

std::vector<uint32_t> colour_table_of(const Bytes& record) {
  std::vector<uint32_t> table;
  if ((flags_of(record) & 0x4000) == 0) return table;
  const size_t at = header_bytes_of(record);
  for (int i = 0; i < be16(record, at); ++i) {
    const size_t entry = at + 2 + 4 * static_cast<size_t>(i);
    table.push_back(rgb(record.at(entry + 1), record.at(entry + 2), record.at(entry + 3)));
  }
  return table;
}

bool is_transparent(const Bytes& record) {
  return (flags_of(record) & 0x2000) != 0;
}

// The transparent index, or RGB565 value at 16 bits (in version 2 from the 8-bit colour of the
// direct-colour block, as readers take it: its low bits dropped).
uint32_t transparent_of(const Bytes& record) {
  if (record[8] != 16 || version_of(record) == 3) return transparent_value_of(record);
  const size_t colour = pixels_at(record) - 4;
  return uint32_t{record[colour + 1]} >> 3 << 11 | uint32_t{record[colour + 2]} >> 2 << 5 |
         uint32_t{record[colour + 3]} >> 3;
}

// RGB565 as 8-bit channels, each round(v x 255 / max).
uint32_t widened(uint32_t value) {
  const uint32_t r = value >> 11 & 31;
  const uint32_t g = value >> 5 & 63;
  const uint32_t b = value & 31;
  return rgb((r * 255 + 15) / 31, (g * 255 + 31) / 63, (b * 255 + 15) / 31);
}

// The fields --list should give a record, from its bytes.
std::map<std::string, std::string> expected_fields(const Bytes& record, int number, size_t offset) {
  const int flags = flags_of(record);
  const int depth = record[8];
  const int height = be16(record, 2);
  const int row_bytes = be16(record, 4);
  std::string compression = "none";
  size_t pixel_bytes = static_cast<size_t>(height) * row_bytes;
  if (flags & 0x8000) {
    const char* names[] = {"scanline", "rle", "packbits"};
    compression = version_of(record) >= 2 ? names[record[13]] : "scanline";
    size_t used = 0;
    decode_rows(record, &used);
    pixel_bytes = size_word_bytes_of(record) + used;
  }
  std::string transparent = "none";
  if (is_transparent(record)) {
    transparent =
        depth == 16 ? hex(widened(transparent_of(record))) : std::to_string(transparent_of(record));
  }
  return {{"record", std::to_string(number)},
          {"offset", std::to_string(offset)},
          {"width", std::to_string(be16(record, 0))},
          {"height", std::to_string(height)},
          {"depth", std::to_string(depth)},
          {"density", std::to_string(density_of(record))},
          {"version", std::to_string(version_of(record))},
          {"length", std::to_string(record.size())},
          {"compression", compression},
          {"pixel-bytes", std::to_string(pixel_bytes)},
          {"transparent", transparent},
          {"colour-table", std::to_string(colour_table_of(record).size())}};
}

// Pixel (x, y) of uncompressed rows: an index, or an RGB565 value.
uint32_t value_at(const Bytes& rows, const Bytes& record, int x, int y) {
  const int depth = record[8];
  const size_t row = static_cast<size_t>(y) * be16(record, 4);
  if (depth == 16) return uint32_t{rows.at(row + 2 * x)} << 8 | rows.at(row + 2 * x + 1);
  const int bit = x * depth;
  return rows.at(row + bit / 8) >> (8 - depth - bit % 8) & ((1u << depth) - 1);
}

// A made family: its bytes cut into records (a joining header among them) and where each starts.
struct Walked {
  Bytes bytes;
  std::vector<Bytes> records;
  std::vector<size_t> offsets;
  size_t count = 0;  // records, not counting a joining header
};

Walked walked(const std::string& path) {
  Walked w;
  w.bytes = read_file(path);
  w.records = records_of(w.bytes);
  size_t offset = 0;
  for (const Bytes& record : w.records) {
    w.offsets.push_back(offset);
    offset += record.size();
    w.count += !is_joining_header(record);
  }
  return w;
}

std::string make_case(const ScratchDir& dir, const FamilyCase& c) {
  const std::string path = dir.path(c.name + ".bin");
  const RunResult run = make_family(c.inputs, path);
  EXPECT_EQ(run.exit_status, kExitSuccess) << run.output;
  return path;
}

std::string warning_prefix(const Walked& w, int number) {
  int n = 0;
  for (size_t i = 0; i < w.records.size(); ++i) {
    if (is_joining_header(w.records[i])) continue;
    if (n++ == number)
      return "warning: record " + std::to_string(number) + " at " + std::to_string(w.offsets[i]) +
             ": ";
  }
  return "warning: no record " + std::to_string(number);
}

// Expects the lines a record's warnings take, from lines[*at] on, and moves past them.
void expect_warnings(const std::vector<std::string>& lines, size_t* at, const FamilyCase& c,
                     const Walked& w, int number) {
  for (const Warning& warning : c.warnings) {
    if (warning.record != number) continue;
    ASSERT_LT(*at, lines.size()) << "no warning for record " << number;
    const std::string prefix = warning_prefix(w, number);
    EXPECT_TRUE(lines[*at].starts_with(prefix) &&
                lines[*at].find(warning.text) != std::string::npos)
        << lines[*at] << "\nexpected " << prefix << "..." << warning.text << "...";
    ++*at;
  }
}

// ---------------------------------------------------------------------------------------------
// --list

// Each family is listed as its bytes hold it: the file's line, a line per record whose every
// field is what the walk reads from its bytes, the joining header where it stands, and no
// problem but the warnings a family against Palm's rules gets.
TEST(FamilyListing, EveryRecordIsListedAsItsBytesHoldIt) {
  ScratchDir dir;
  const Sources sources = make_sources(dir);
  for (const FamilyCase& c : family_cases(sources)) {
    SCOPED_TRACE(c.name);
    const std::string path = make_case(dir, c);
    const Walked w = walked(path);
    ASSERT_EQ(w.count, c.inputs.size());
    const RunResult run = run_program({"iconweld", "--list", path});
    EXPECT_EQ(run.exit_status, kExitSuccess) << run.output;  // warnings do not fail
    const std::vector<std::string> lines = lines_of(run.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], path + ": " + std::to_string(w.count) + " records, " +
                            std::to_string(w.bytes.size()) + " bytes");
    size_t at = 1;
    int number = 0;
    for (size_t i = 0; i < w.records.size(); ++i) {
      const Bytes& record = w.records[i];
      ASSERT_LT(at, lines.size()) << "record " << number << " is not listed";
      if (is_joining_header(record)) {
        EXPECT_EQ(lines[at++], "join offset=" + std::to_string(w.offsets[i]));
        continue;
      }
      SCOPED_TRACE(testing::Message() << "record " << number);
      expect_well_formed(record, i + 1 == w.records.size());
      EXPECT_EQ(fields_of(lines[at]), expected_fields(record, number, w.offsets[i])) << lines[at];
      EXPECT_FALSE(settings_of(lines[at]).empty()) << lines[at];
      ++at;
      expect_warnings(lines, &at, c, w, number);
      ++number;
    }
    EXPECT_EQ(at, lines.size()) << "lines after the last record: " << run.output;
  }
}

// Several families in one run, each after its own file line; one that cannot be read is an
// error that leaves the others listed, and so is a directory for --extract that cannot be made.
TEST(FamilyListing, AFamilyThatCannotBeReadLeavesTheOthersListed) {
  ScratchDir dir;
  const std::string bmp = dir.file("a.bmp", make_bmp(grey_picture(4, 5, 3)));
  const std::string family = dir.path("a.bin");
  ASSERT_EQ(make_family({{{"--depth", "4"}, bmp}}, family).exit_status, kExitSuccess);
  const std::string missing = dir.path("missing.bin");

  RunResult run = run_program({"iconweld", "--list", family, missing, family});
  EXPECT_EQ(run.exit_status, kExitFailure);
  const std::string listed =
      family + ": 1 records, " + std::to_string(read_file(family).size()) + " bytes\nrecord=0 ";
  EXPECT_TRUE(run.output.starts_with(listed)) << run.output;
  EXPECT_NE(run.output.find("\nerror: cannot read " + missing + "\n" + listed), std::string::npos)
      << run.output;

  const std::string not_a_dir = dir.file("file", Bytes{1});
  run = run_program({"iconweld", "--extract", not_a_dir, family});
  EXPECT_EQ(run.exit_status, kExitFailure);
  EXPECT_EQ(run.output, "error: cannot make the directory " + not_a_dir + "\n");
  EXPECT_EQ(read_file(not_a_dir), Bytes{1});
}

// Families of one file name in different folders would get the same PNG names: the first
// family's PNGs are kept, and each of the second's is an error.
TEST(FamilyListing, ExtractKeepsThePngsOfTheFirstFamilyOfAName) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path("a"));
  std::filesystem::create_directory(dir.path("b"));
  const std::string first = dir.path("a/f.bin");
  const std::string second = dir.path("b/f.bin");
  const std::string bmp = dir.file("a.bmp", make_bmp(grey_picture(4, 5, 3)));
  const std::string other = dir.file("b.bmp", make_bmp(grey_picture(4, 7, 2)));
  ASSERT_EQ(make_family({{{"--depth", "1"}, bmp}}, first).exit_status, kExitSuccess);
  ASSERT_EQ(make_family({{{"--depth", "1"}, other}}, second).exit_status, kExitSuccess);
  const std::string alone = dir.path("alone");
  ASSERT_EQ(run_program({"iconweld", "--extract", alone, first}).exit_status, kExitSuccess);

  const std::string out = dir.path("out");
  const RunResult run = run_program({"iconweld", "--extract", out, first, second});
  EXPECT_EQ(run.exit_status, kExitFailure);
  const std::string png = out + "/f-0-1bit-72dpi.png";
  EXPECT_EQ(run.output, first + ": 1 records, " + std::to_string(read_file(first).size()) +
                            " bytes\nWrote " + png + "\n" + second + ": 1 records, " +
                            std::to_string(read_file(second).size()) +
                            " bytes\nerror: record 0 at 0: " + png +
                            " was written for a family before this one\n");
  EXPECT_EQ(read_file(png), read_file(alone + "/f-0-1bit-72dpi.png"));
}

// A request that cannot be carried out as given is a usage error: the banner, the problem and
// exit status 2, and no file or directory made.
TEST(FamilyListing, UsageErrorsTouchNoFile) {
  ScratchDir dir;
  const std::string family = dir.file("a.bin", Bytes{});
  const std::string out = dir.path("out");
  const std::string only_one =
      "comes first, on a line of its own (iconweld --list <family>.., "
      "iconweld --extract <dir> <family>..)";
  struct Case {
    std::vector<std::string> args;  // after the program's name
    std::string problem;
  };
  const Case cases[] = {
      {{"--list"}, "No family to list after --list"},
      {{"--list", "--"}, "No family to list after --list"},
      {{"--list=" + family}, "Setting --list takes no value"},
      {{"--list", "--depth", "8", family}, "--list takes families only, not --depth"},
      {{"--list", family, "--compress=rle"}, "--list takes families only, not --compress=rle"},
      {{"--depth", "8", "--list", family}, "--list " + only_one},
      {{family, "--list"}, "--list " + only_one},
      {{"--extract"}, "Missing directory for --extract (iconweld --extract <dir> <family>..)"},
      {{"--extract", out}, "No family to extract after --extract"},
      {{"--extract=" + out}, "No family to extract after --extract"},
      {{"--extract", out, "--density", "144", family},
       "--extract takes families only, not --density"},
      {{family, out, "--extract", out, family}, "--extract " + only_one},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"iconweld"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string line;
    for (const std::string& arg : argv) line += " " + arg;
    SCOPED_TRACE(line);
    const RunResult run = run_program(argv);
    EXPECT_EQ(run.exit_status, kExitUsage);
    EXPECT_TRUE(run.output.starts_with(kBanner + std::string("Error:  ") + c.problem + "\n"))
        << run.output;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.dir)) {
      files.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{"a.bin"});
    EXPECT_EQ(read_file(family), Bytes{});
  }
}

// ---------------------------------------------------------------------------------------------
// --extract

// What a reader shows, at 565 precision for 16-bit records: readers widen RGB565 each their own
// way.
uint32_t comparable(uint32_t colour, int depth) {
  if (depth != 16) return colour;
  return rgb(static_cast<uint32_t>(red_of(colour)) >> 3,
             static_cast<uint32_t>(green_of(colour)) >> 2,
             static_cast<uint32_t>(blue_of(colour)) >> 3);
}

// Each record becomes one PNG, named for the family, the record's place, depth and density.
// Decoded with libpng, it shows what palmtopnm and Deark show for the record; its alpha is 0
// exactly on the pixels that hold the transparent value; a record with a colour table is a
// palette PNG of the record's depth holding its indices, with the table as PLTE and tRNS
// marking the transparent index.
TEST(FamilyExtract, EachRecordShowsWhatTheReadersShow) {
  if (!have_libpng()) GTEST_SKIP() << "the tests were built without libpng: no PNG to decode";
  SKIP_WITHOUT("palmtopnm");
  SKIP_WITHOUT("ppmtoppm");
  SKIP_WITHOUT("pamdepth");
  ScratchDir dir;
  const Sources sources = make_sources(dir);
  for (const FamilyCase& c : family_cases(sources)) {
    SCOPED_TRACE(c.name);
    const std::string path = make_case(dir, c);
    const Walked w = walked(path);
    const std::string out = dir.path(c.name + "-pngs");
    const RunResult run = run_program({"iconweld", "--extract", out, path});
    EXPECT_EQ(run.exit_status, kExitSuccess) << run.output;
    const std::vector<std::string> lines = lines_of(run.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], path + ": " + std::to_string(w.count) + " records, " +
                            std::to_string(w.bytes.size()) + " bytes");

    std::vector<std::vector<Rgb>> shown = {palmtopnm_records(dir, path, w.count)};
    std::vector<std::string> reader_names = {"palmtopnm"};
    if (deark_built()) {
      shown.push_back(deark_records(dir, path, w.count));
      reader_names.push_back("Deark");
    }
    for (size_t r = 0; r < shown.size(); ++r) {
      ASSERT_EQ(shown[r].size(), w.count) << reader_names[r];
    }

    std::set<std::string> expected_files;
    size_t at = 1;
    int number = 0;
    for (size_t i = 0; i < w.records.size(); ++i) {
      const Bytes& record = w.records[i];
      if (is_joining_header(record)) continue;
      SCOPED_TRACE(testing::Message() << "record " << number);
      const int depth = record[8];
      const std::string name = c.name + "-" + std::to_string(number) + "-" + std::to_string(depth) +
                               "bit-" + std::to_string(density_of(record)) + "dpi.png";
      expected_files.insert(name);
      const std::string png = out + "/" + name;
      ASSERT_LT(at, lines.size());
      EXPECT_EQ(lines[at++], "Wrote " + png);
      expect_warnings(lines, &at, c, w, number);

      RawPng raw;
      std::string error;
      ASSERT_TRUE(read_raw_png(png, &raw, &error)) << error;
      const int width = be16(record, 0);
      const int height = be16(record, 2);
      ASSERT_EQ(raw.width, static_cast<uint32_t>(width));
      ASSERT_EQ(raw.height, static_cast<uint32_t>(height));
      const Bytes rows = expect_well_formed(record, i + 1 == w.records.size());
      const std::vector<uint32_t> table = colour_table_of(record);
      const bool transparent = is_transparent(record);
      if (!table.empty()) {
        EXPECT_EQ(raw.colour_type, kPngPalette);
        EXPECT_EQ(raw.bit_depth, depth);
        EXPECT_EQ(raw.palette, table);
        std::vector<uint8_t> trns;
        if (transparent) {
          trns.assign(transparent_of(record) + 1, 255);
          trns.back() = 0;
        }
        EXPECT_EQ(raw.trns_alpha, trns);
      } else {
        EXPECT_EQ(raw.colour_type, transparent ? kPngRgba : kPngRgb);
        EXPECT_EQ(raw.bit_depth, 8);
      }
      const RgbaPicture picture = rgba_of(raw);
      int wrong_indices = 0;
      int wrong_alpha = 0;
      int wrong_widening = 0;
      std::vector<int> wrong_colours(shown.size(), 0);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const size_t p = static_cast<size_t>(y) * width + x;
          const uint32_t value = value_at(rows, record, x, y);
          if (!table.empty()) wrong_indices += raw.samples[p] != value;
          const bool clear = transparent && value == transparent_of(record);
          wrong_alpha += picture.alpha[p] != (clear ? 0 : 255);
          if (depth == 16) wrong_widening += picture.colours[p] != widened(value);
          for (size_t r = 0; r < shown.size(); ++r) {
            const Rgb& seen = shown[r][static_cast<size_t>(number)];
            if (seen.width != width || seen.height != height) continue;
            wrong_colours[r] +=
                comparable(picture.colours[p], depth) != comparable(seen.pixels[p], depth);
          }
        }
      }
      EXPECT_EQ(wrong_indices, 0) << "palette indices other than the record's";
      EXPECT_EQ(wrong_alpha, 0) << "alpha other than 0 exactly on the transparent value";
      EXPECT_EQ(wrong_widening, 0) << "RGB565 not widened to round(v x 255 / max)";
      for (size_t r = 0; r < shown.size(); ++r) {
        const Rgb& seen = shown[r][static_cast<size_t>(number)];
        EXPECT_EQ(seen.width, width) << reader_names[r];
        EXPECT_EQ(seen.height, height) << reader_names[r];
        EXPECT_EQ(wrong_colours[r], 0) << reader_names[r] << " shows other colours";
      }
      ++number;
    }
    EXPECT_EQ(at, lines.size()) << run.output;
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      files.insert(entry.path().filename().string());
    }
    EXPECT_EQ(files, expected_files);
  }
  SKIP_WITHOUT_DEARK;
}

// ---------------------------------------------------------------------------------------------
// Making a family again

// What a device shows for each pixel of a record: its index through the colour table, the greys
// or the system palette, its RGB565 value, or kClear where it is transparent.
constexpr uint32_t kClear = 0xFF000000;

std::vector<uint32_t> shown_pixels(const Bytes& record) {
  const int depth = record[8];
  std::vector<uint32_t> colours = colour_table_of(record);
  if (colours.empty() && depth == 8) colours = palm_system_palette();
  if (colours.empty() && depth < 8) {
    const uint32_t top = (1u << depth) - 1;
    for (uint32_t i = 0; i <= top; ++i) colours.push_back(0x010101u * (255 - 255 * i / top));
  }
  const Bytes rows = expect_well_formed(record, next_record_offset(record) == 0);
  std::vector<uint32_t> pixels;
  for (int y = 0; y < be16(record, 2); ++y) {
    for (int x = 0; x < be16(record, 0); ++x) {
      const uint32_t value = value_at(rows, record, x, y);
      const bool clear = is_transparent(record) && value == transparent_of(record);
      pixels.push_back(clear ? kClear : depth == 16 ? value : colours.at(value));
    }
  }
  return pixels;
}

// Extracted, then made again in one run from the PNGs, each after the settings --list prints
// for its record (as a shell reads them), a family made with settings comes back byte for byte.
// Others come back with the same pixels: one made without settings (settings choose versions
// otherwise), one transparent by colour (the value is chosen again), one whose copied rows held
// BMP padding.
TEST(FamilyListing, ItsSettingsMakeTheFamilyAgainFromTheExtractedPngs) {
  ScratchDir dir;
  const Sources sources = make_sources(dir);
  for (const FamilyCase& c : family_cases(sources)) {
    SCOPED_TRACE(c.name);
    const std::string path = make_case(dir, c);
    const std::string out = dir.path(c.name + "-pngs");
    RunResult run = run_program({"iconweld", "--extract", out, path});
    ASSERT_EQ(run.exit_status, kExitSuccess) << run.output;
    std::vector<std::string> pngs;
    for (const std::string& line : lines_of(run.output)) {
      if (line.starts_with("Wrote ")) pngs.push_back(line.substr(6));
    }
    run = run_program({"iconweld", "--list", path});
    ASSERT_EQ(run.exit_status, kExitSuccess) << run.output;
    std::vector<std::string> argv = {"iconweld"};
    size_t n = 0;
    for (const std::string& line : lines_of(run.output)) {
      if (!line.starts_with("record=")) continue;
      ASSERT_LT(n, pngs.size());
      argv = plus(argv, shell_words(settings_of(line)));
      argv.push_back(pngs[n++]);
    }
    ASSERT_EQ(n, pngs.size());
    const std::string remade = dir.path(c.name + "-remade.bin");
    argv.push_back(remade);
    run = run_program(argv);
    ASSERT_EQ(run.exit_status, kExitSuccess) << run.output;

    const Walked original = walked(path);
    const Walked again = walked(remade);
    ASSERT_EQ(again.records.size(), original.records.size());
    if (c.remade_exactly) {
      for (size_t i = 0; i < original.records.size(); ++i) {
        const Bytes& a = original.records[i];
        const Bytes& b = again.records[i];
        const size_t differ = static_cast<size_t>(
            std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
        EXPECT_EQ(a, b) << "record " << i << " differs from its byte " << differ;
      }
      continue;
    }
    for (size_t i = 0; i < original.records.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "record " << i);
      const Bytes& a = original.records[i];
      const Bytes& b = again.records[i];
      if (is_joining_header(a)) {
        EXPECT_EQ(a, b);
        continue;
      }
      EXPECT_EQ(Bytes(a.begin(), a.begin() + 9), Bytes(b.begin(), b.begin() + 9))
          << "size, row bytes, flags, depth";
      EXPECT_EQ(density_of(a), density_of(b));
      EXPECT_EQ(colour_table_of(a), colour_table_of(b));
      EXPECT_EQ(shown_pixels(a), shown_pixels(b));
    }
  }
}

}  // namespace
