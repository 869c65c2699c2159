// Every file of the public BMP suite through the built program.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "colour_map.h"
#include "driver.h"
#include "test_support.h"

namespace {

std::vector<std::string> suite_files() {
  std::vector<std::string> files;
  const std::string root = bmpsuite_path("");
  if (root.empty()) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().extension() == ".bmp") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

#define SKIP_WITHOUT_SUITE()     \
  if (bmpsuite_path("").empty()) \
  GTEST_SKIP() << "../shared/bmpsuite is not beside the project: no suite files to run"

struct Converted {
  RunResult run;
  Bytes family;
};

Converted convert(const std::vector<std::string>& inputs, bool native_build = false,
                  const std::vector<std::string>& settings = {}) {
  ScratchDir dir;
  std::vector<std::string> argv = {"iconweld"};
  argv.insert(argv.end(), settings.begin(), settings.end());
  argv.insert(argv.end(), inputs.begin(), inputs.end());
  argv.push_back(dir.path("out"));
  Converted result;
  result.run = native_build ? run_native_build(argv) : run_program(argv);
  result.family = read_file(dir.path("out"));
  return result;
}

// Expects a run to print the banner and one answer, with the exit status and family that go with
// it; returns whether the input was converted.
bool expect_one_answer(const Converted& c, const std::regex& answer) {
  EXPECT_EQ(c.run.signal, 0);
  EXPECT_EQ(c.run.output.rfind(kBanner, 0), 0u)
      << "printed:\n"
      << c.run.output << "errors:\n"
      << c.run.errors << "exit status " << c.run.exit_status;
  if (c.run.signal != 0 || c.run.output.rfind(kBanner, 0) != 0) return false;
  const std::string answered = c.run.output.substr(std::string(kBanner).size());
  EXPECT_TRUE(std::regex_match(answered, answer)) << answered;
  const bool converted = answered.rfind("  Processing", 0) == 0;
  EXPECT_EQ(c.run.exit_status, converted ? kExitSuccess : kExitFailure);
  EXPECT_EQ(c.family.empty(), !converted);
  return converted;
}

// Each file converts, or gets exactly one of the messages; none crashes.
TEST(BmpSuite, EveryFileConvertsOrGetsOneMessage) {
  SKIP_WITHOUT_SUITE();
  const std::regex answer(
      "  Processing -?\\d+ x \\d+, \\d+-bit image file\n|"
      "Error:  Truncated or corrupt bitmap file .*\n|"
      "Error:  Cannot handle true color bitmaps \\(depth=\\d+\\)\n|"
      "Error:  Cannot handle compressed bitmaps \\(compression=\\d+\\)\n|"
      "Error:  Cannot handle bitmaps of depth -?\\d+\n|"
      "Error:  Cannot handle bitmap size -?\\d+ x -?\\d+\n|"
      "Invalid BMP file\n");
  const std::vector<std::string> files = suite_files();
  ASSERT_GT(files.size(), 80u);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    expect_one_answer(convert({file}), answer);
  }
}

TEST(BmpSuite, ChosenFilesGetTheRightAnswer) {
  SKIP_WITHOUT_SUITE();
  const std::map<std::string, std::string> expected = {
      {"g/pal1.bmp", "  Processing 127 x 64, 1-bit image file\n"},
      {"q/pal2.bmp", "  Processing 127 x 64, 2-bit image file\n"},
      {"g/pal8topdown.bmp", "  Processing 127 x 64, 8-bit image file\n"},
      {"g/pal8os2.bmp", "  Processing 127 x 64, 8-bit image file\n"},
      {"g/rgb24.bmp", "Error:  Cannot handle true color bitmaps (depth=24)\n"},
      {"g/pal8rle.bmp", "  Processing 127 x 64, 8-bit image file\n"},
      {"g/pal4rle.bmp", "  Processing 127 x 64, 4-bit image file\n"},
      {"q/pal8rlecut.bmp", "  Processing 127 x 64, 8-bit image file\n"},
      {"q/pal4rletrns.bmp", "  Processing 127 x 64, 4-bit image file\n"},
      // badrle: runs past the end of their rows; bis: deltas past the end of their rows; ter:
      // such deltas moving up a row each, past the top.
      {"b/badrle.bmp", "Error:  Truncated or corrupt bitmap file %s\n"},
      {"b/badrle4.bmp", "Error:  Truncated or corrupt bitmap file %s\n"},
      {"b/badrlebis.bmp", "Error:  Truncated or corrupt bitmap file %s\n"},
      {"b/badrle4bis.bmp", "Error:  Truncated or corrupt bitmap file %s\n"},
      {"b/badrleter.bmp", "Error:  Truncated or corrupt bitmap file %s\n"},
      {"b/badrle4ter.bmp", "Error:  Truncated or corrupt bitmap file %s\n"},
      // RLE has no top-down form.
      {"b/rletopdown.bmp", "Error:  Cannot handle compressed bitmaps (compression=1)\n"},
      {"q/pal1huffmsb.bmp", "Error:  Cannot handle compressed bitmaps (compression=3)\n"},
      {"q/rgb24png.bmp", "Error:  Cannot handle compressed bitmaps (compression=5)\n"},
      {"b/badbitcount.bmp", "Error:  Cannot handle true color bitmaps (depth=30000)\n"},
      {"b/badwidth.bmp", "Error:  Cannot handle bitmap size -127 x 64\n"},
      {"b/reallybig.bmp", "Error:  Cannot handle true color bitmaps (depth=24)\n"},
      {"b/shortfile.bmp", "Error:  Truncated or corrupt bitmap file %s\n"},
      {"x/ba-bm.bmp", "Invalid BMP file\n"},
  };
  for (const auto& [name, message] : expected) {
    SCOPED_TRACE(name);
    const std::string path = bmpsuite_path(name);
    EXPECT_EQ(convert({path}).run.output, kBanner + with_path(message, path));
  }
}

// Files that hold the same picture in different layouts must give the same record.
TEST(BmpSuite, OnePictureInManyLayoutsGivesOneRecord) {
  SKIP_WITHOUT_SUITE();
  const std::vector<std::vector<std::string>> groups = {
      // Header sizes 40, 108, 124, 12 (core), 16 and 64 (OS/2 2.x); top-down rows; a gap
      // before the pixels; a colour table longer than the header says; RLE8.
      {"g/pal8.bmp", "g/pal8v4.bmp", "g/pal8v5.bmp", "g/pal8os2.bmp", "g/pal8topdown.bmp",
       "g/pal8-0.bmp", "q/pal8offs.bmp", "q/pal8oversizepal.bmp", "q/pal8os2v2.bmp",
       "q/pal8os2v2-16.bmp", "q/pal8os2-sz.bmp", "q/pal8os2sp.bmp", "g/pal8rle.bmp"},
      // RLE4 of an odd width: the last nibble of each row is beyond the width, 0 in the stored
      // rows and never set by the stream, and inverted in both records.
      {"g/pal4.bmp", "g/pal4rle.bmp"},
  };
  for (const std::vector<std::string>& group : groups) {
    const Bytes first = convert({bmpsuite_path(group[0])}).family;
    ASSERT_FALSE(first.empty()) << group[0];
    for (size_t i = 1; i < group.size(); ++i) {
      EXPECT_EQ(convert({bmpsuite_path(group[i])}).family, first) << group[i];
    }
  }
}

// Black then white is inverted, white then black is not; the two files store opposite indices
// for the same picture, so their records agree but for the bit beyond the 127 pixels of each
// row, which is 0 in both files and so inverted in one record only.
TEST(BmpSuite, InversionFollowsColourEntryOne) {
  SKIP_WITHOUT_SUITE();
  const Bytes black_white = convert({bmpsuite_path("g/pal1.bmp")}).family;
  Bytes white_black = convert({bmpsuite_path("g/pal1wb.bmp")}).family;
  ASSERT_EQ(black_white.size(), 16u + 64 * 16);
  ASSERT_EQ(white_black.size(), black_white.size());
  for (size_t row_end = 16 + 15; row_end < white_black.size(); row_end += 16) {
    EXPECT_EQ(white_black[row_end] & 1, 0);
    white_black[row_end] |= 1;
  }
  EXPECT_EQ(white_black, black_white);
}

// These RLE files hold the full picture less the pixels their deltas and early ends pass over.
// Their colour tables repeat pal4's and pal8's one entry later, after a marker colour at index 0,
// so every pixel must be the full picture's index plus one, or 0 where the stream sets nothing.
TEST(BmpSuite, PixelsAnRleStreamPassesOverAreIndexZero) {
  SKIP_WITHOUT_SUITE();
  struct Case {
    const char* file;
    const char* full_picture;
    bool full_picture_inverted;  // pal4's colour entry 1 is blue, the RLE files' is black
    int unset_top_rows;          // rows above the stream's end of bitmap
  };
  const Case cases[] = {
      {"q/pal8rletrns.bmp", "g/pal8.bmp", false, 0},
      {"q/pal4rletrns.bmp", "g/pal4.bmp", true, 0},
      // The end of bitmap comes after 59 of the 64 rows.
      {"q/pal8rlecut.bmp", "g/pal8.bmp", false, 5},
      {"q/pal4rlecut.bmp", "g/pal4.bmp", true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes rle = convert({bmpsuite_path(c.file)}).family;
    const Bytes full = convert({bmpsuite_path(c.full_picture)}).family;
    ASSERT_EQ(rle.size(), full.size());
    ASSERT_EQ(Bytes(rle.begin(), rle.begin() + 16), Bytes(full.begin(), full.begin() + 16));
    const int mask = (1 << full[8]) - 1;
    int unset = 0;
    int mismatched = 0;
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 127; ++x) {
        const int pixel = record_pixel(rle, x, y);
        const int full_pixel = record_pixel(full, x, y) ^ (c.full_picture_inverted ? mask : 0);
        if (pixel == 0) {
          ++unset;
        } else if (pixel != full_pixel + 1 || y < c.unset_top_rows) {
          ++mismatched;
        }
      }
    }
    EXPECT_EQ(mismatched, 0);
    EXPECT_GT(unset, c.unset_top_rows * 127);
  }
}

constexpr const char* kDepths[] = {"1", "2", "4", "8", "16"};

// Under --depth too, each file converts or gets exactly one of the messages; none crashes.
TEST(BmpSuite, EveryFileConvertsOrGetsOneMessageAtEveryDepth) {
  SKIP_WITHOUT_SUITE();
  const std::regex answer(
      "  Processing -?\\d+ x \\d+, \\d+-bit image file, written at (1 bit|\\d+ bits)\n|"
      "Error:  Truncated or corrupt bitmap file .*\n|"
      "Error:  Cannot handle compressed bitmaps \\(compression=\\d+\\)\n|"
      "Error:  Cannot handle bitmaps of depth -?\\d+\n|"
      "Error:  Cannot handle bitmap size -?\\d+ x -?\\d+\n|"
      "Invalid BMP file\n");
  const std::vector<std::string> files = suite_files();
  int true_colour_converted = 0;
  for (const char* depth : kDepths) {
    for (const std::string& file : files) {
      SCOPED_TRACE(testing::Message() << file << " at " << depth);
      const Converted c = convert({file}, false, {"--depth", depth});
      if (expect_one_answer(c, answer)) {
        ASSERT_GE(c.family.size(), 16u);
        EXPECT_EQ(c.family[8], std::stoi(depth)) << "the record's depth";
        true_colour_converted += std::regex_search(c.run.output, std::regex(", (16|24|32)-bit "));
      }
    }
  }
  EXPECT_GE(true_colour_converted, 5 * 25) << "too few true-colour files converted";
}

// Files that hold one picture in different layouts give one record at every depth: indexed
// ones through colour tables of every kind, true-colour ones through masks of every kind.
TEST(BmpSuite, OnePictureInManyLayoutsGivesOneConvertedRecord) {
  SKIP_WITHOUT_SUITE();
  const std::vector<std::vector<std::string>> groups = {
      // Header sizes 40, 108, 124, 12, 16 and 64; 3-byte entries; colours used 0, or more than
      // fit before the pixels, or more than the depth has; a gap; top-down; RLE8.
      {"g/pal8.bmp", "g/pal8v4.bmp", "g/pal8v5.bmp", "g/pal8os2.bmp", "g/pal8topdown.bmp",
       "g/pal8-0.bmp", "q/pal8offs.bmp", "q/pal8oversizepal.bmp", "q/pal8os2v2.bmp",
       "q/pal8os2v2-16.bmp", "q/pal8os2-sz.bmp", "q/pal8os2sp.bmp", "q/pal8os2-hs.bmp",
       "q/pal8os2v2-sz.bmp", "q/pal8os2v2-40sz.bmp", "g/pal8rle.bmp"},
      // 8-8-8 at 24 and 32 bits; masks in 52-byte and larger headers, in every byte order; an
      // alpha byte that no mask names; a colour table that is ignored. (The 11-11-10 file's
      // colours are a shade off in some pixels.)
      {"g/rgb24.bmp", "g/rgb24pal.bmp", "g/rgb32.bmp", "g/rgb32bf.bmp", "g/rgb32bfdef.bmp",
       "q/rgb24largepal.bmp", "q/rgb24lprof.bmp", "q/rgb24prof.bmp", "q/rgb32-xbgr.bmp",
       "q/rgb32fakealpha.bmp", "q/rgb32h52.bmp"},
      // Another picture, with 8 bits of alpha blended over the matte: its mask in a 124-byte
      // header, in a 56-byte one, and as the fourth of alpha bit fields after a 40-byte one.
      // (With 2 and 4 bits of alpha, rgba32-1010102 and rgba32-81284 blend to other colours.)
      {"q/rgba32-1.bmp", "q/rgba32-2.bmp", "q/rgba32h56.bmp", "q/rgba32abf.bmp"},
      // 5-5-5 without masks, with default masks, and with a 16th bit that no mask names.
      {"g/rgb16.bmp", "g/rgb16bfdef.bmp", "q/rgb16faketrns.bmp"},
      // 5-6-5, with and without a colour table.
      {"g/rgb16-565.bmp", "g/rgb16-565pal.bmp"},
  };
  for (const char* depth : kDepths) {
    for (const std::vector<std::string>& group : groups) {
      SCOPED_TRACE(testing::Message() << group[0] << " at " << depth);
      const Bytes first = convert({bmpsuite_path(group[0])}, false, {"--depth", depth}).family;
      ASSERT_FALSE(first.empty());
      for (size_t i = 1; i < group.size(); ++i) {
        EXPECT_EQ(convert({bmpsuite_path(group[i])}, false, {"--depth", depth}).family, first)
            << group[i];
      }
    }
  }
}

// The groups above agree with a plain reading of their first files: each pixel of the record is
// the device value of the colour that the BMP's bytes give.
TEST(BmpSuite, ConvertedPixelsAreTheColoursThePlainFilesShow) {
  SKIP_WITHOUT_SUITE();
  for (const char* name : {"g/pal8.bmp", "g/rgb24.bmp"}) {
    const Bytes bmp = read_file(bmpsuite_path(name));
    auto le32 = [&](size_t at) {
      return static_cast<uint32_t>(bmp.at(at) | bmp.at(at + 1) << 8 | bmp.at(at + 2) << 16 |
                                   bmp.at(at + 3) << 24);
    };
    const uint32_t data = le32(10);
    const int width = static_cast<int>(le32(18));
    const int height = static_cast<int>(le32(22));
    const int bits = bmp.at(28);
    ASSERT_EQ(le32(14), 40u);
    ASSERT_TRUE(height > 0 && (bits == 8 || bits == 24) && le32(30) == 0) << name;
    const size_t stride = (bits * width + 31) / 32 * 4;
    auto colour = [&](int x, int y) {  // y = 0 is the top row
      const size_t row = data + (height - 1 - y) * stride;
      const size_t at = bits == 8 ? 54 + 4 * size_t{bmp.at(row + x)} : row + 3 * x;
      return static_cast<uint32_t>(bmp.at(at + 2) << 16 | bmp.at(at + 1) << 8 | bmp.at(at));
    };
    for (const char* depth : kDepths) {
      SCOPED_TRACE(testing::Message() << name << " at " << depth);
      const int d = std::stoi(depth);
      const Bytes family = convert({bmpsuite_path(name)}, false, {"--depth", depth}).family;
      const int row_bytes = (d * width + 15) / 16 * 2;
      ASSERT_EQ(family.size(), (16 + (d == 16 ? 8 : 0) + height * row_bytes + 3) / 4 * 4);
      int wrong = 0;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const uint32_t expected = device_value(colour(x, y), d);
          const int got = d == 16 ? family[24 + y * row_bytes + 2 * x] << 8 |
                                        family[24 + y * row_bytes + 2 * x + 1]
                                  : record_pixel(family, x, y);
          wrong += static_cast<uint32_t>(got) != expected;
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// Another build of the tool (ICONWELD_TEST_PROGRAM: the Windows build under Wine) gives, byte for
// byte, the family, messages and exit status of the build beside the tests: for every suite file
// alone, for all the files that convert chained into one family, and for the whole suite chained
// under a few settings.
TEST(BmpSuite, AnotherBuildGivesWhatTheNativeBuildGives) {
  SKIP_WITHOUT_SUITE();
  if (program_under_test() == ICONWELD_PROGRAM) {
    GTEST_SKIP() << "the program under test is the build beside the tests; set "
                    "ICONWELD_TEST_PROGRAM to compare another build with it";
  }
  std::vector<std::string> converting;
  for (const std::string& file : suite_files()) {
    SCOPED_TRACE(file);
    const Converted native = convert({file}, /*native_build=*/true);
    const Converted other = convert({file});
    EXPECT_EQ(other.run.output, native.run.output);
    EXPECT_EQ(other.run.errors, native.run.errors);
    EXPECT_EQ(other.run.exit_status, native.run.exit_status);
    EXPECT_TRUE(other.family == native.family) << "the families differ";
    if (native.run.exit_status == kExitSuccess) converting.push_back(file);
  }
  ASSERT_GT(converting.size(), 40u);
  const Converted native = convert(converting, /*native_build=*/true);
  const Converted other = convert(converting);
  EXPECT_EQ(other.run.output, native.run.output);
  EXPECT_EQ(other.run.exit_status, native.run.exit_status);
  EXPECT_TRUE(other.family == native.family) << "the chained families differ";

  // Every BMP file of the suite in one chain under settings, refusals included.
  std::vector<std::string> bmps;
  for (const std::string& file : suite_files()) {
    if (file.find("/x/") == std::string::npos) bmps.push_back(file);  // x/: no BMP, ends the run
  }
  const std::vector<std::vector<std::string>> settings = {
      {"--depth", "8", "--compress", "best"},
      {"--depth", "16", "--compress", "packbits", "--transparent", "#FF0000"},
      {"--depth", "2", "--compress", "rle"},
      {"--colour-table", "--compress", "scanline"},
  };
  for (const std::vector<std::string>& given : settings) {
    SCOPED_TRACE(testing::PrintToString(given));
    const Converted native_run = convert(bmps, /*native_build=*/true, given);
    const Converted other_run = convert(bmps, /*native_build=*/false, given);
    EXPECT_EQ(other_run.run.output, native_run.run.output);
    EXPECT_EQ(other_run.run.exit_status, native_run.run.exit_status);
    EXPECT_GT(native_run.family.size(), 10'000u);
    EXPECT_TRUE(other_run.family == native_run.family) << "the chained families differ";
  }
}

}  // namespace
