// Every file of PngSuite through the built program. The files it should take become records at
// every depth, with and without --transparent alpha, and must hold and show (through palmtopnm,
// ImageMagick and Deark) what the file's samples give, as libpng decodes them, by the rules of
// PNG input: scaling, tRNS, blending over the matte, the device's values and the transparent
// value. The damaged files are refused without harm to the records around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "driver.h"
#include "family_records.h"
#include "palm_readers.h"
#include "rgba_expectations.h"
#include "test_support.h"

namespace {

#define SKIP_WITHOUT_PNGSUITE    \
  if (pngsuite_path("").empty()) \
  GTEST_SKIP() << "../shared/pngsuite is not beside the project: no suite files to run"

// The suite's files, sorted: the damaged ones (names beginning with x) or the others.
std::vector<std::string> suite_files(bool damaged) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(pngsuite_path(""))) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".png" && (name[0] == 'x') == damaged) {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct SuiteFile {
  std::string path;
  RawPng png;
  RgbaPicture picture;
};

// Every file that is not damaged, decoded with libpng.
std::vector<SuiteFile> decoded_suite() {
  std::vector<SuiteFile> files;
  for (const std::string& path : suite_files(false)) {
    SuiteFile file{path, {}, {}};
    std::string error;
    EXPECT_TRUE(read_raw_png(path, &file.png, &error)) << path << ": " << error;
    file.picture = rgba_of(file.png);
    files.push_back(file);
  }
  return files;
}

std::string bits_word(int depth) {
  return depth == 1 ? "bit" : "bits";
}

// The line the program prints for a file it converts or refuses.
std::string expected_line(const SuiteFile& file, const ExpectedRecord& record) {
  if (file.picture.index_past_palette) {
    return "Error:  Truncated or corrupt bitmap file " + file.path + "\n";
  }
  const std::string depth = std::to_string(record.depth);
  if (record.refused) {
    return "Error:  No value is left for the transparent pixels of " + file.path + " at " + depth +
           " " + bits_word(record.depth) +
           " (give --transparent alpha only for the deeper records)\n";
  }
  char line[200];
  std::snprintf(line, sizeof line, "  Processing %u x %u, %d-bit image file, written at %s %s",
                file.png.width, file.png.height, file.png.bit_depth * file.png.channels,
                depth.c_str(), bits_word(record.depth).c_str());
  std::string text = line;
  if (record.transparency) {
    const uint32_t v = record.transparent_value;
    if (record.depth == 16) {
      // The RGB565 value widened to 8 bits a channel.
      std::snprintf(line, sizeof line, ", transparent from its alpha as #%02X%02X%02X",
                    ((v >> 11) * 255 + 15) / 31, ((v >> 5 & 0x3F) * 255 + 31) / 63,
                    ((v & 0x1F) * 255 + 15) / 31);
    } else {
      std::snprintf(line, sizeof line, ", transparent from its alpha as index %u", v);
    }
    text += line;
  }
  return text + "\n";
}

// One family a conversion: every file converted alike in one run. Each file gets its line, the
// run fails exactly when a file is refused, and the family holds and shows what the rules give.
TEST(PngSuite, EveryFileShowsItsColoursAndAlphaAtEveryDepth) {
  SKIP_WITHOUT_READERS;
  SKIP_WITHOUT_LIBPNG;
  SKIP_WITHOUT_PNGSUITE;
  const std::vector<SuiteFile> files = decoded_suite();
  ASSERT_GT(files.size(), 100u) << "the suite is not all there";
  std::vector<Conversion> conversions;
  for (bool transparent : {false, true}) {
    for (int depth : {1, 2, 4, 8, 16}) conversions.push_back({depth, transparent, 0xFFFFFF});
  }
  // Blending over a matte of another colour, where RGB565 keeps most of the difference.
  conversions.push_back({16, false, 0x3C8AD5});
  ScratchDir dir;
  for (const Conversion& c : conversions) {
    char matte[8];
    std::snprintf(matte, sizeof matte, "#%06X", c.matte);
    const std::string settings = "--depth " + std::to_string(c.depth) +
                                 (c.transparent ? " --transparent alpha" : "") + " --matte " +
                                 matte;
    SCOPED_TRACE(settings);
    std::vector<std::string> argv = {"iconweld", "--depth", std::to_string(c.depth), "--matte",
                                     matte};
    if (c.transparent) argv.insert(argv.end(), {"--transparent", "alpha"});
    std::vector<ExpectedRecord> records;
    std::string lines = kBanner;
    bool all_converted = true;
    for (const SuiteFile& file : files) {
      argv.push_back(file.path);
      records.push_back(expected_record(file.path, file.picture, c));
      lines += expected_line(file, records.back());
      if (file.picture.index_past_palette) records.back().refused = true;
      all_converted &= !records.back().refused;
    }
    const std::string family = dir.path("family.bin");
    argv.push_back(family);
    const RunResult run = run_program(argv);
    EXPECT_EQ(run.output, lines);
    EXPECT_EQ(run.exit_status, all_converted ? kExitSuccess : kExitFailure);
    expect_family_shows(dir, family, records);
  }
  SKIP_WITHOUT_DEARK;
}

// A PNG that is not one (a damaged signature) ends the run as a BMP that is not one does: the
// record before it is written, as the last. Any other damage refuses the file alone: the family
// holds the records before and after it, byte for byte as without it.
TEST(PngSuite, DamagedFilesAreRefusedAndTheFamilyAroundThemHolds) {
  SKIP_WITHOUT_PNGSUITE;
  const std::string before = pngsuite_path("basn3p04.png");
  const std::string after = pngsuite_path("basn6a08.png");
  ScratchDir dir;
  const std::string out = dir.path("family.bin");
  const std::vector<std::string> depth = {"iconweld", "--depth", "8"};
  ASSERT_EQ(run_program(plus(depth, {before, after, out})).exit_status, kExitSuccess);
  const Bytes both = read_file(out);
  ASSERT_EQ(records_of(both).size(), 2u);
  ASSERT_EQ(run_program(plus(depth, {before, out})).exit_status, kExitSuccess);
  const Bytes first_alone = read_file(out);

  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const std::vector<std::string> damaged = suite_files(true);
  ASSERT_FALSE(damaged.empty());
  for (const std::string& path : damaged) {
    SCOPED_TRACE(path);
    const Bytes bytes = read_file(path);
    const bool not_png = bytes.size() < 8 || !std::equal(signature, signature + 8, bytes.begin());
    const std::string name = std::filesystem::path(path).filename().string();
    EXPECT_EQ(not_png, name.starts_with("xs") || name.starts_with("xcr") || name.starts_with("xlf"))
        << "the suite's broken signatures";
    std::filesystem::remove(out);
    const RunResult run = run_program(plus(depth, {before, path, after, out}));
    EXPECT_EQ(run.exit_status, kExitFailure);
    const Bytes family = read_file(out);
    const std::string processing = "  Processing 32 x 32, 4-bit image file, written at 8 bits\n";
    if (not_png) {
      EXPECT_EQ(run.output, kBanner + processing + "Invalid BMP file\n");
      EXPECT_EQ(family, first_alone);
    } else {
      EXPECT_EQ(run.output, kBanner + processing + "Error:  Truncated or corrupt bitmap file " +
                                path + "\n" +
                                "  Processing 32 x 32, 32-bit image file, written at 8 bits\n");
      EXPECT_EQ(family, both);
    }
    const std::vector<Bytes> records = records_of(family);
    for (size_t k = 0; k < records.size(); ++k) {
      expect_well_formed(records[k], k + 1 == records.size());
    }
  }
}

}  // namespace
