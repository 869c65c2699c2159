// End-to-end: settings on the command line, and records converted with --depth.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "driver.h"
#include "test_support.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string processing(int width, int height, int bit_count, const std::string& written = "") {
  return "  Processing " + std::to_string(width) + " x " + std::to_string(height) + ", " +
         std::to_string(bit_count) + "-bit image file" +
         (written.empty() ? "" : ", written at " + written) + "\n";
}

BmpFixture true_colour(int16_t bit_count, const std::vector<std::vector<uint32_t>>& rows,
                       std::vector<uint32_t> masks = {}) {
  BmpFixture f;
  f.width = static_cast<int32_t>(rows[0].size());
  f.height = static_cast<int32_t>(rows.size());
  f.bit_count = bit_count;
  if (!masks.empty()) {
    f.compression = 3;
    f.masks = std::move(masks);
  }
  f.rows =
      pixel_rows(bit_count, f.width, f.height, [&](int32_t x, int32_t y) { return rows[y][x]; });
  return f;
}

// Writes a file at the output path (when given bytes) and checks, after the run, that it still
// holds them; or that no file is there when there was none.
struct OutputWatch {
  OutputWatch(const ScratchDir& dir, bool existing)
      : path(dir.path("out.bin")), existing(existing) {
    if (existing) {
      write_file(path, before);
    } else {
      std::filesystem::remove(path);
    }
  }
  void expect_untouched() const {
    if (existing) {
      EXPECT_EQ(read_file(path), before) << "the existing output was changed";
    } else {
      EXPECT_FALSE(std::filesystem::exists(path)) << "an output was created";
    }
  }
  std::string path;
  bool existing;
  Bytes before = {'k', 'e', 'e', 'p', 0, 1, 2};
};

// The whole line is checked before any file is opened: a bad setting anywhere gets the banner,
// one line naming it, the usage with settings and where they are described; exit 2; the output
// is neither created nor truncated, and no input is read.
TEST(Settings, BadSettingsExitTwoAndTouchNoFile) {
  ScratchDir dir;
  const std::string in = dir.file("a.bmp", make_bmp(grey_picture(8, 4, 2)));
  const std::string after = " (a setting applies to the bitmaps after it)";
  const std::string depths = " (allowed: copy, 1, 2, 4, 8, 16)";
  struct Case {
    std::vector<std::string> args;  // OUT stands for the output path, IN for a good input
    std::string problem;
  };
  const Case cases[] = {
      {{"--colours", "8", "IN", "OUT"},
       "Unknown setting --colours (settings: --depth, --compress, --transparent, --matte, "
       "--colour-table, "
       "--no-colour-table, --density, --list, --extract, --help, --version)"},
      {{"IN", "--depth", "3", "IN", "OUT"}, "Invalid value \"3\" for --depth" + depths},
      {{"--depth=", "IN", "OUT"}, "Invalid value \"\" for --depth" + depths},
      {{"IN", "OUT", "--depth"}, "Missing value for --depth" + depths},
      // The output path is no bitmap: settings just before it apply to nothing.
      {{"--depth", "8", "IN", "--depth", "4", "OUT"}, "No bitmap after --depth 4" + after},
      {{"IN", "OUT", "--depth=2"}, "No bitmap after --depth 2" + after},
      {{"--depth", "8", "OUT"}, "No bitmap after --depth 8" + after},
      // Devices before Palm OS 5 stop at the first high-density record.
      {{"--density", "144", "IN", "--density", "72", "IN", "OUT"},
       in + " is at 72 dpi but comes after " + in +
           " at 144 dpi (older devices read a family only up to its first high-density record: "
           "give every 72 dpi bitmap first)"},
      // Missing inputs are not looked at: the line is refused first.
      {{"--depth", "16", dir.path("missing.bmp"), "--size", "2", "OUT"},
       "Unknown setting --size (settings: --depth, --compress, --transparent, --matte, "
       "--colour-table, "
       "--no-colour-table, --density, --list, --extract, --help, --version)"},
  };
  for (const Case& c : cases) {
    for (bool existing : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.problem << (existing ? ", output exists" : ""));
      const OutputWatch out(dir, existing);
      std::vector<std::string> argv = {"iconweld"};
      for (const std::string& arg : c.args) {
        argv.push_back(arg == "OUT" ? out.path : arg == "IN" ? in : arg);
      }
      const RunResult run = run_program(argv);
      EXPECT_EQ(run.exit_status, kExitUsage);
      const std::vector<std::string> lines = lines_of(run.output);
      ASSERT_EQ(lines.size(), 4u) << run.output;
      EXPECT_EQ(lines[0] + "\n", kBanner);
      EXPECT_EQ(lines[1], "Error:  " + c.problem);
      EXPECT_TRUE(
          lines[2].starts_with("Usage ") &&
          lines[2].ends_with(" [<setting>..] <bitmap 1> [[<setting>..] <bitmap 2>..] <outfile>"))
          << lines[2];
      EXPECT_TRUE(lines[3].starts_with("Settings: ") && lines[3].ends_with(" --help")) << lines[3];
      EXPECT_EQ(run.errors, "");
      out.expect_untouched();
    }
  }
}

TEST(Settings, HelpAndVersionAnswerAndTouchNoFile) {
  ScratchDir dir;
  const std::string in = dir.file("a.bmp", make_bmp(grey_picture(8, 4, 2)));
  struct Case {
    std::vector<std::string> args;
    bool help;
  };
  const Case cases[] = {
      {{"--help"}, true},
      {{"IN", "OUT", "--help"}, true},
      {{"--depth", "3", "--help", "IN", "OUT"}, true},  // whatever else is wrong
      {{"--version"}, false},
      {{"IN", "--version", "OUT"}, false},
      {{"--frobnicate", "--version", "OUT"}, false},
  };
  for (const Case& c : cases) {
    for (bool existing : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << c.args.size() << " arguments, " << (c.help ? "help" : "version")
                   << (existing ? ", output exists" : ""));
      const OutputWatch out(dir, existing);
      std::vector<std::string> argv = {"iconweld"};
      for (const std::string& arg : c.args) {
        argv.push_back(arg == "OUT" ? out.path : arg == "IN" ? in : arg);
      }
      const RunResult run = run_program(argv);
      EXPECT_EQ(run.exit_status, kExitSuccess);
      EXPECT_EQ(run.errors, "");
      out.expect_untouched();
      if (!c.help) {
        EXPECT_EQ(run.output, "iconweld 1.2.0\n");  // no banner: a script reads it
        continue;
      }
      const std::vector<std::string> lines = lines_of(run.output);
      ASSERT_GE(lines.size(), 5u) << run.output;
      EXPECT_EQ(lines[0] + "\n", kBanner);
      EXPECT_TRUE(lines[1].starts_with("Usage ") &&
                  lines[1].find("[<setting>..]") != std::string::npos)
          << lines[1];
      // One line for each setting, with its values.
      for (const char* setting : {"  --depth copy|1|2|4|8|16 ", "  --help ", "  --version "}) {
        int found = 0;
        for (const std::string& line : lines) found += line.starts_with(setting);
        EXPECT_EQ(found, 1) << setting;
      }
    }
  }
}

// Copied and converted records in one chain. A converted record has the version its depth
// needs wherever it stands; a copied one keeps the old rule, 2 unless it is the last.
TEST(Settings, FamilyMixesCopiedAndConvertedRecords) {
  ScratchDir dir;
  const uint32_t red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF, white = 0xFFFFFF, black = 0;
  const BmpFixture copied4 = grey_picture(4, 6, 3);
  const BmpFixture rgb24 = true_colour(24, {{red, green, blue}, {white, black, 0x808080}});
  BmpFixture indexed8;
  indexed8.width = 3;
  indexed8.height = 2;
  indexed8.palette = {black, white, 0x808080, red};
  indexed8.rows = {{0, 1, 2}, {3, 3, 0}};
  const BmpFixture copied8 = grey_picture(8, 5, 3);
  // Blue in the top byte, red in the lowest.
  const BmpFixture bits32 =
      true_colour(32, {{0x000000FF, 0x0000FF00, 0xFF000000}}, {0x000000FF, 0x0000FF00, 0xFF000000});

  const std::string out = dir.path("family.bin");
  const RunResult run = run_program({"iconweld", dir.file("a.bmp", make_bmp(copied4)), "--depth",
                                     "16", dir.file("b.bmp", make_bmp(rgb24)), "--depth=1",
                                     dir.file("c.bmp", make_bmp(indexed8)), "--depth", "copy",
                                     dir.file("d.bmp", make_bmp(copied8)), "--depth", "8",
                                     dir.file("e.bmp", make_bmp(bits32)), out});
  EXPECT_EQ(run.output, kBanner + processing(6, 3, 4) + processing(3, 2, 24, "16 bits") +
                            processing(3, 2, 8, "1 bit") + processing(5, 3, 8) +
                            processing(3, 1, 32, "8 bits"));
  EXPECT_EQ(run.exit_status, kExitSuccess);

  const Bytes family = read_file(out);
  const Bytes expected = concat({
      // Copied 4-bit: the grey ramp's indices inverted; 28 bytes, version 2.
      record_bytes(6, 3, 4, 4, 2, 7, output_rows(copied4.rows, 4, true)),
      // RGB565 after the direct-colour block: 36 bytes, version 2.
      record_bytes(3, 2, 6, 16, 2, 9,
                   {{0xF8, 0x00, 0x07, 0xE0, 0x00, 0x1F}, {0xFF, 0xFF, 0x00, 0x00, 0x84, 0x10}}),
      // Greys, index 0 white: black, white, grey (luma 128,000: white) / red (luma 76,245:
      // black), red, black; version 1 although another record follows.
      record_bytes(3, 2, 2, 1, 1, 5, {{0x80, 0x00}, {0xE0, 0x00}}),
      // --depth copy is no setting: copied as before, version 2.
      record_bytes(5, 3, 6, 8, 2, 9, output_rows(copied8.rows, 6, false)),
      // System palette: red 125, green 210, blue 95, a fill byte; last, still version 2.
      record_bytes(3, 1, 4, 8, 2, 0, {{125, 210, 95, 0}}),
  });
  EXPECT_EQ(family, expected);
  ASSERT_EQ(family.size(), 28u + 36 + 20 + 36 + 20);
}

// Without --depth, or with --depth copy, a true-colour BMP gets the message it always got.
TEST(Settings, TrueColourIsRefusedAsBeforeWithoutDepth) {
  ScratchDir dir;
  const BmpFixture good = grey_picture(8, 4, 2);
  const std::string next = dir.file("next.bmp", make_bmp(good));
  const BmpFixture pictures[] = {
      true_colour(16, {{0x7C00, 0x001F}}),
      true_colour(16, {{0xF800, 0x001F}}, {0xF800, 0x07E0, 0x001F}),
      true_colour(24, {{0xFF0000, 0x00FF00}}),
      true_colour(32, {{0xFF0000, 0x00FF00}}, {0xFF0000, 0xFF00, 0xFF}),
  };
  for (const BmpFixture& picture : pictures) {
    for (bool copy_given : {false, true}) {
      SCOPED_TRACE(testing::Message() << picture.bit_count << " bits, compression "
                                      << picture.compression << (copy_given ? ", copy" : ""));
      const std::string path = dir.file("rgb.bmp", make_bmp(picture));
      std::vector<std::string> argv = {"iconweld", path, next, dir.path("out")};
      if (copy_given) argv.insert(argv.begin() + 1, {"--depth", "copy"});
      const RunResult run = run_program(argv);
      EXPECT_EQ(run.output, kBanner +
                                ("Error:  Cannot handle true color bitmaps (depth=" +
                                 std::to_string(picture.bit_count) + ")\n") +
                                processing(4, 2, 8));
      EXPECT_EQ(run.exit_status, kExitFailure);
      EXPECT_EQ(read_file(dir.path("out")),
                record_bytes(4, 2, 4, 8, 1, 0, output_rows(good.rows, 4, false)));
    }
  }
}

// Inputs refused under --depth: one message each, no record, and the chain goes on.
TEST(Settings, ConvertedInputsRefused) {
  ScratchDir dir;
  const std::string truncated = "Error:  Truncated or corrupt bitmap file %s\n";
  struct Case {
    const char* what;
    Bytes bmp;
    std::string depth;
    std::string message;  // %s stands for the input's path
  };
  std::vector<Case> cases;
  {
    BmpFixture f;  // colours used 2: index 2 has no colour
    f.width = 3;
    f.height = 1;
    f.palette = {0x000000, 0xFFFFFF};
    f.rows = {{0, 1, 2}};
    cases.push_back({"an index past a table of the colours used", make_bmp(f), "8", truncated});
  }
  {
    BmpFixture f;  // colours used 0: 16 entries, but only 3 fit before the pixels
    f.width = 2;
    f.height = 1;
    f.bit_count = 4;
    f.palette = {0x000000, 0x808080, 0xFFFFFF};
    f.rows = {{0x23}};
    Bytes bmp = make_bmp(f);
    bmp[14 + 32] = 0;
    cases.push_back({"an index past the entries before the pixels", bmp, "2", truncated});
  }
  {
    BmpFixture f;  // one 3-byte entry before the pixels
    f.header_size = 12;
    f.width = 8;
    f.height = 1;
    f.bit_count = 1;
    f.palette = {0x000000};
    f.rows = {{0x01}};
    cases.push_back({"a core header's table of one entry", make_bmp(f), "16", truncated});
  }
  {
    BmpFixture f;
    f.width = 4;
    f.height = 2;
    f.palette = {0x000000, 0xFFFFFF};
    f.compression = 1;
    f.stream = {4, 1, 0, 0, 3, 0, 1, 2, 0, 0, 0, 1};  // index 2 in the top row
    cases.push_back({"an RLE8 index past the table", make_bmp(f), "4", truncated});
  }
  {
    BmpFixture f;  // colour entries 2 to 255 cut off
    f.width = 2;
    f.height = 1;
    f.palette = grey_ramp(8);
    f.rows = {{0, 255}};
    Bytes bmp = make_bmp(f);
    bmp.resize(14 + 40 + 8);
    cases.push_back({"the file ends inside the colour table", bmp, "8", truncated});
  }
  const std::pair<const char*, std::vector<uint32_t>> unusable_masks[] = {
      {"overlapping masks", {0xF800, 0x0FE0, 0x001F}},
      {"an empty mask", {0xF800, 0x0000, 0x001F}},
      {"a mask of two runs", {0xF800, 0x07E0, 0x0011}},
      {"a mask past 16 bits", {0x1F0000, 0x07E0, 0x001F}},
  };
  for (const auto& [what, masks] : unusable_masks) {
    cases.push_back({what, make_bmp(true_colour(16, {{0x1234, 0x5678}}, masks)), "16", truncated});
  }
  {
    Bytes bmp = make_bmp(true_colour(32, {{0x1234}}, {0xFF0000, 0xFF00, 0xFF}));
    bmp.resize(14 + 40 + 8);  // the blue mask cut off
    cases.push_back({"the file ends inside the masks", bmp, "8", truncated});
  }
  {
    // The pixels start inside the masks, at file offset 54, and the file ends after the low
    // byte of the blue mask: the missing bytes are zeros in the masks, but missing all the same.
    Bytes bmp = make_bmp(true_colour(32, {{0, 0}}, {0xFF0000, 0xFF00, 0xFF}));
    bmp[10] = 54;
    bmp.resize(14 + 40 + 9);
    cases.push_back({"the file ends inside masks that the pixels overlap", bmp, "8", truncated});
  }
  {
    Bytes bmp = make_bmp(true_colour(24, {{0x123456, 0x123456, 0x123456}}));
    bmp.resize(bmp.size() - 4);  // 3 bytes of padding, 1 of the last pixel
    cases.push_back({"the last pixel one byte short", bmp, "1", truncated});
  }
  {
    BmpFixture f = true_colour(16, {{0x1234}}, {0xF800, 0x07E0, 0x001F});
    f.header_size = 64;  // OS/2 2.x: compression 3 is Huffman coding
    cases.push_back({"OS/2 compression 3", make_bmp(f), "16",
                     "Error:  Cannot handle compressed bitmaps (compression=3)\n"});
  }
  {
    BmpFixture f = true_colour(32, {{0, 0}});
    f.bit_count = 64;
    cases.push_back({"64 bits", make_bmp(f), "8", "Error:  Cannot handle bitmaps of depth 64\n"});
  }
  {
    BmpFixture f = grey_picture(8, 1024, 150);  // copied: 153,616 bytes, which chain
    cases.push_back({"too large to chain at the depth written", make_bmp(f), "16",
                     "Error:  Bitmap of 307224 bytes is too large to chain\n"});
  }
  const std::string next = dir.file("next.bmp", make_bmp(true_colour(24, {{0xFFFFFF, 0}})));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("refused.bmp", c.bmp);
    const RunResult run =
        run_program({"iconweld", "--depth", c.depth, path, "--depth", "1", next, dir.path("out")});
    EXPECT_EQ(run.output, kBanner + with_path(c.message, path) + processing(2, 1, 24, "1 bit"));
    EXPECT_EQ(run.exit_status, kExitFailure);
    EXPECT_EQ(read_file(dir.path("out")), record_bytes(2, 1, 2, 1, 1, 0, {{0x40, 0x00}}));
  }
}

// Pictures at the edges of what converts.
TEST(Settings, EdgePicturesConvert) {
  ScratchDir dir;
  struct Case {
    const char* what;
    Bytes bmp;
    std::string depth;
    std::string message;
    Bytes family;
  };
  std::vector<Case> cases;
  {
    BmpFixture f;  // no colour table at all, and no pixel that would need one
    f.width = 0;
    f.height = 3;
    cases.push_back({"no pixels, no colour table", make_bmp(f), "8", processing(0, 3, 8, "8 bits"),
                     record_bytes(0, 3, 0, 8, 2, 0, {})});
    f.width = 5;
    f.height = 0;
    cases.push_back({"no rows, no colour table", make_bmp(f), "4", processing(5, 0, 8, "4 bits"),
                     record_bytes(5, 0, 4, 4, 1, 0, {})});
  }
  {
    BmpFixture f;  // a short table that every pixel finds its colour in
    f.width = 3;
    f.height = 1;
    f.palette = {0x000000, 0xFFFFFF};
    f.rows = {{1, 0, 1}};
    cases.push_back({"a short table, indices within it", make_bmp(f), "1",
                     processing(3, 1, 8, "1 bit"), record_bytes(3, 1, 2, 1, 1, 0, {{0x40, 0x00}})});
  }
  {
    // The masks inside the largest header; top-down rows.
    BmpFixture f = true_colour(16, {{0xF800}, {0x001F}}, {0xF800, 0x07E0, 0x001F});
    f.header_size = 124;
    f.height = -2;
    cases.push_back({"5-6-5 in a 124-byte header, top-down", make_bmp(f), "16",
                     processing(1, 2, 16, "16 bits"),
                     record_bytes(1, 2, 2, 16, 2, 0, {{0xF8, 0x00}, {0x00, 0x1F}})});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult run =
        run_program({"iconweld", "--depth", c.depth, dir.file("in.bmp", c.bmp), dir.path("out")});
    EXPECT_EQ(run.output, kBanner + c.message);
    EXPECT_EQ(run.exit_status, kExitSuccess);
    EXPECT_EQ(read_file(dir.path("out")), c.family);
  }
}

// An RLE picture converts to the record of the same picture stored plainly.
TEST(Settings, RlePicturesConvertLikeStoredOnes) {
  ScratchDir dir;
  for (int16_t bit_count : {4, 8}) {
    SCOPED_TRACE(bit_count);
    BmpFixture plain = grey_picture(bit_count, 13, 5);
    plain.palette = palm_system_palette();
    plain.palette.resize(1 << bit_count);
    BmpFixture rle = plain;
    rle.compression = bit_count == 8 ? 1 : 2;
    rle.stream = rle_encode(bit_count, 13, plain.rows);
    for (const char* depth : {"2", "8", "16"}) {
      SCOPED_TRACE(depth);
      const std::string plain_out = dir.path("plain.bin");
      const std::string rle_out = dir.path("rle.bin");
      ASSERT_EQ(run_program({"iconweld", "--depth", depth, dir.file("plain.bmp", make_bmp(plain)),
                             plain_out})
                    .exit_status,
                kExitSuccess);
      ASSERT_EQ(
          run_program({"iconweld", "--depth", depth, dir.file("rle.bmp", make_bmp(rle)), rle_out})
              .exit_status,
          kExitSuccess);
      EXPECT_EQ(read_file(rle_out), read_file(plain_out));
    }
  }
}

}  // namespace
