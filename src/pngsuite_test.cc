// Every file of PngSuite through the built program. The files it should take become records at
// every depth, with and without --transparent alpha, and must hold and show (through palmtopnm,
// ImageMagick and Deark) what the file's samples give, as libpng decodes them, by the rules of
// PNG input: scaling, tRNS, blending over the matte, the device's values and the transparent
// value. The damaged files are refused without harm to the records around them. Palette files
// copied without --depth give the records of the same picture as an indexed BMP.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "colour_map.h"
#include "driver.h"
#include "family_records.h"
#include "palm_readers.h"
#include "png_builder.h"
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
  ScratchDir dir;
  for (const Conversion& c : every_conversion()) {
    std::vector<std::string> argv = settings_of(c);
    SCOPED_TRACE("settings" + settings_text(c));
    argv.insert(argv.begin(), "iconweld");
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

// A wrong checksum is damage in every chunk, the ancillary ones too: a tRNS dropped for its
// checksum would make a transparent picture opaque without a word.
TEST(PngSuite, AWrongChecksumInAnyChunkIsRefused) {
  SKIP_WITHOUT_PNGSUITE;
  struct Case {
    const char* file;
    const char* chunk;
  };
  const Case cases[] = {
      {"tbrn2c08.png", "tRNS"}, {"tbrn2c08.png", "gAMA"}, {"basn3p04.png", "PLTE"},
      {"basn3p04.png", "IHDR"}, {"basn6a08.png", "IDAT"}, {"basn6a08.png", "IEND"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.chunk);
    Bytes bytes = read_file(pngsuite_path(c.file));
    const auto type = std::search(bytes.begin(), bytes.end(), c.chunk, c.chunk + 4);
    ASSERT_NE(type, bytes.end());
    const size_t at = static_cast<size_t>(type - bytes.begin());
    const size_t length = size_t{bytes[at - 4]} << 24 | size_t{bytes[at - 3]} << 16 |
                          size_t{bytes[at - 2]} << 8 | bytes[at - 1];
    bytes[at + 4 + length] ^= 0x01;  // the checksum's first byte
    const std::string path = dir.file("damaged.png", bytes);
    const RunResult run = run_program({"iconweld", "--depth", "8", path, dir.path("out.bin")});
    EXPECT_EQ(run.exit_status, kExitFailure);
    EXPECT_EQ(run.output,
              std::string(kBanner) + "Error:  Truncated or corrupt bitmap file " + path + "\n");
  }
}

// Text and other chunks that the pictures do not need are not held without bound: a picture with
// a megabyte of text converts, one with twenty is refused, and neither takes that memory.
TEST(PngSuite, MemoryDoesNotFollowTheChunksBesideThePixels) {
  SKIP_WITHOUT_PNGSUITE;
  // basn6a08.png with one more chunk after IHDR: its type, and its data as a keyword then n
  // bytes of text, plain or compressed.
  auto with_chunk = [](const char* type, size_t n) {
    const Bytes png_bytes = read_file(pngsuite_path("basn6a08.png"));
    const std::string png(png_bytes.begin(), png_bytes.end());
    std::string data("Comment\0", 8);
    if (std::string(type) == "zTXt") {
      const std::string text(n, 'x');
      uLongf length = compressBound(static_cast<uLong>(n));
      std::string packed(length, '\0');
      compress(reinterpret_cast<Bytef*>(packed.data()), &length,
               reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(n));
      data += '\0';  // deflate
      data += packed.substr(0, length);
    } else {
      data.append(n, 'x');
    }
    std::string chunk;
    auto put_be32 = [&](uint32_t v) {
      for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(v >> shift & 0xFF);
    };
    put_be32(static_cast<uint32_t>(data.size()));
    chunk += std::string(type, 4) + data;
    put_be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4),
                                         static_cast<uInt>(chunk.size() - 4))));
    const size_t after_ihdr = 8 + 25;
    const std::string file = png.substr(0, after_ihdr) + chunk + png.substr(after_ihdr);
    return Bytes(file.begin(), file.end());
  };
  ScratchDir dir;
  // A child's peak memory includes the test process's own, carried across fork and exec: a run
  // on a small input measures that part. The files are written before it, and not held.
  struct Case {
    const char* what;
    const char* type;
    size_t bytes;
    bool converts;
  };
  const Case cases[] = {
      {"a megabyte of text", "tEXt", size_t{1} << 20, true},
      {"twenty megabytes of text", "tEXt", size_t{20} << 20, false},
      {"twenty megabytes of compressed text", "zTXt", size_t{20} << 20, false},
      {"twenty megabytes of an unknown chunk", "abCd", size_t{20} << 20, true},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    paths.push_back(dir.file(std::string(c.type) + std::to_string(c.bytes) + ".png",
                             with_chunk(c.type, c.bytes)));
  }
  const RunResult small =
      run_program({"iconweld", "--depth", "8", pngsuite_path("basn6a08.png"), null_device()});
  ASSERT_EQ(small.exit_status, kExitSuccess);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const RunResult run = run_program({"iconweld", "--depth", "8", paths[i], null_device()});
    EXPECT_EQ(run.exit_status, c.converts ? kExitSuccess : kExitFailure) << run.output;
    if (!c.converts) {
      EXPECT_NE(run.output.find("Error:  Truncated or corrupt bitmap file " + paths[i]),
                std::string::npos);
    }
    EXPECT_LT(run.max_rss_kib - small.max_rss_kib, 6 * 1024);
  }
}

// The same picture as an indexed BMP: PLTE as its colour table (a table of one entry gets a
// black second one, which a BMP reader takes as the table's entry 1 either way), the indices in
// rows padded with zeros.
Bytes indexed_bmp_of(const RawPng& png) {
  BmpFixture f;
  f.width = static_cast<int32_t>(png.width);
  f.height = static_cast<int32_t>(png.height);
  f.bit_count = static_cast<int16_t>(png.bit_depth);
  f.palette = png.palette;
  if (f.palette.size() < 2) f.palette.resize(2, 0);
  f.rows = pixel_rows(f.bit_count, f.width, f.height, [&png](int32_t x, int32_t y) {
    return png.samples[static_cast<size_t>(y) * png.width + x];
  });
  for (Bytes& row : f.rows) row.resize(bmp_stride(f.bit_count, f.width), 0);
  return make_bmp(f);
}

// Palette PNGs of each depth, with entry 1 black (not inverted below 8 bits) or not (inverted),
// bits past the width and a table shorter than the depth allows.
std::vector<PngFixture> palette_fixtures() {
  struct Case {
    int bits;
    std::vector<uint32_t> palette;
    uint32_t width;
    bool interlaced;
  };
  const Case cases[] = {
      {1, {0x000000, 0xFFFFFF}, 13, false},                               // inverted
      {1, {0xFFFFFF, 0x000000}, 9, true},                                 // the device's order
      {2, {0xFFFFFF, 0x000000, 0xAAAAAA, 0x555555}, 7, false},            // entry 1 black
      {2, {0x000000, 0x555555, 0xAAAAAA}, 11, true},                      // a grey ramp, one short
      {4, {0x123456, 0x010000, 0xFF8000, 0x00FF00, 0x0000FF}, 5, false},  // entry 1 barely not
      {8, {0x000000, 0xFFFFFF, 0x808080, 0xFF0000}, 3, false},  // never inverted at 8 bits
  };
  std::vector<PngFixture> fixtures;
  for (const Case& c : cases) {
    PngFixture f;
    f.width = c.width;
    f.height = 6;
    f.colour_type = kPngPalette;
    f.bit_depth = c.bits;
    f.interlaced = c.interlaced;
    f.palette = c.palette;
    f.rows = pixel_rows(static_cast<int16_t>(c.bits), static_cast<int32_t>(c.width), 6,
                        [&c](int32_t x, int32_t y) {
                          return static_cast<uint32_t>(x * 3 + y * 5) % c.palette.size();
                        });
    fixtures.push_back(f);
  }
  return fixtures;
}

// Without --depth a palette PNG's record is the one its indexed BMP gives, byte for byte:
// inverted below 8 bits when PLTE's entry 1 is not black, and with --colour-table carrying PLTE
// as the table, uninverted.
TEST(PngCopy, PalettePngsGiveTheRecordsOfTheSameIndexedBmp) {
  SKIP_WITHOUT_LIBPNG;
  ScratchDir dir;
  std::vector<std::string> pngs;
  if (!pngsuite_path("").empty()) {
    for (const std::string& path : suite_files(false)) {
      RawPng png;
      std::string error;
      ASSERT_TRUE(read_raw_png(path, &png, &error)) << path << ": " << error;
      if (png.colour_type == kPngPalette) pngs.push_back(path);
    }
  }
  for (const PngFixture& f : palette_fixtures()) {
    const Bytes png = make_png(f);
    ASSERT_FALSE(png.empty());
    pngs.push_back(dir.file("fixture-" + std::to_string(pngs.size()) + ".png", png));
  }
  std::vector<RawPng> decoded(pngs.size());
  std::vector<std::string> pairs;
  for (size_t i = 0; i < pngs.size(); ++i) {
    std::string error;
    ASSERT_TRUE(read_raw_png(pngs[i], &decoded[i], &error)) << pngs[i] << ": " << error;
    pairs.push_back(pngs[i]);
    pairs.push_back(dir.file("twin-" + std::to_string(i) + ".bmp", indexed_bmp_of(decoded[i])));
  }
  // Every pair plain, then every pair with its table, then one more so that none is the last.
  std::vector<std::string> argv = plus({"iconweld"}, pairs);
  argv.push_back("--colour-table");
  argv = plus(argv, pairs);
  const std::string family = dir.path("family.bin");
  argv.insert(argv.end(), {pngs[0], family});
  const RunResult run = run_program(argv);
  ASSERT_EQ(run.exit_status, kExitSuccess) << run.output;
  const std::vector<Bytes> records = records_of(read_file(family));
  ASSERT_EQ(records.size(), 4 * pngs.size() + 1);

  for (size_t i = 0; i < pngs.size(); ++i) {
    SCOPED_TRACE(pngs[i]);
    const RawPng& png = decoded[i];
    const Bytes& plain = records[2 * i];
    const Bytes& with_table = records[2 * pngs.size() + 2 * i];
    EXPECT_EQ(plain, records[2 * i + 1]) << "the plain record differs from the BMP's";
    // A table of one entry has two in the BMP.
    if (png.palette.size() > 1) {
      EXPECT_EQ(with_table, records[2 * pngs.size() + 2 * i + 1])
          << "the record with its table differs from the BMP's";
    }
    // The indices, inverted or not.
    const bool inverted = png.bit_depth < 8 && png.palette.size() > 1 && png.palette[1] != 0;
    const uint32_t top = (1u << png.bit_depth) - 1;
    for (uint32_t y = 0; y < png.height; ++y) {
      for (uint32_t x = 0; x < png.width; ++x) {
        const uint32_t index = png.samples[size_t{y} * png.width + x];
        ASSERT_EQ(record_pixel(plain, static_cast<int>(x), static_cast<int>(y)),
                  static_cast<int>(inverted ? top - index : index))
            << "pixel (" << x << ", " << y << ")";
      }
    }
    // The table: PLTE, entry by entry, each with its index.
    ASSERT_TRUE(flags_of(with_table) & 0x4000);
    ASSERT_EQ(be16(with_table, 16), static_cast<int>(png.palette.size()));
    for (size_t k = 0; k < png.palette.size(); ++k) {
      const size_t at = 18 + 4 * k;
      EXPECT_EQ(with_table.at(at), k);
      EXPECT_EQ(rgb(with_table.at(at + 1), with_table.at(at + 2), with_table.at(at + 3)),
                png.palette[k])
          << "table entry " << k;
    }
  }
}

// Without --depth a PNG whose pixels are not palette indices is refused, grey ones of 1 to 8
// bits too (they are read as indices, but into no palette), and the run goes on.
TEST(PngCopy, OtherPngsAreRefusedWithoutDepth) {
  struct Case {
    int colour_type;
    int bits;
    int channels;
  };
  const Case cases[] = {{kPngGrey, 1, 1}, {kPngGrey, 8, 1},      {kPngGrey, 16, 1},
                        {kPngRgb, 8, 3},  {kPngGreyAlpha, 8, 2}, {kPngRgba, 16, 4}};
  ScratchDir dir;
  std::vector<std::string> argv = {"iconweld"};
  std::string lines = kBanner;
  for (const Case& c : cases) {
    PngFixture f;
    f.width = 3;
    f.height = 2;
    f.colour_type = c.colour_type;
    f.bit_depth = c.bits;
    f.rows.assign(2, Bytes((3 * c.bits * c.channels + 7) / 8, 0x5A));
    const std::string path =
        dir.file("type-" + std::to_string(c.colour_type) + "-" + std::to_string(c.bits) + ".png",
                 make_png(f));
    argv.push_back(path);
    lines += "Error:  Cannot copy the pixels of " + path +
             ": they are not palette indices (give --depth)\n";
  }
  PngFixture palette = palette_fixtures()[0];
  argv.push_back(dir.file("palette.png", make_png(palette)));
  lines += "  Processing 13 x 6, 1-bit image file\n";
  const std::string family = dir.path("family.bin");
  argv.push_back(family);
  const RunResult run = run_program(argv);
  EXPECT_EQ(run.output, lines);
  EXPECT_EQ(run.exit_status, kExitFailure);
  EXPECT_EQ(records_of(read_file(family)).size(), 1u);
}

}  // namespace
