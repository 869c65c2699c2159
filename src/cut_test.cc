// Every valid layout cut at every length: a cut file converts exactly when nothing that the
// conversion reads is missing, and then gives the whole file's record; otherwise it gets one
// message and no record. Families cut at every length read back with an error exactly when a
// record's data is cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "driver.h"
#include "family_records.h"
#include "png_builder.h"
#include "test_support.h"

namespace {

struct Outcome {
  std::string messages;
  int status = -1;
  Bytes family;
};

// Runs the conversion of these arguments into dir's "out", in this process, so that a sanitizer
// build watches every cut.
Outcome run(const ScratchDir& dir, const std::vector<std::string>& args) {
  const std::string out = dir.path("out");
  std::vector<const char*> argv = {"iconweld"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(out.c_str());
  char* text = nullptr;
  size_t size = 0;
  std::FILE* messages = open_memstream(&text, &size);
  Outcome outcome;
  outcome.status = run_iconweld(static_cast<int>(argv.size()), argv.data(), messages);
  std::fclose(messages);
  outcome.messages.assign(text, size);
  std::free(text);
  outcome.family = read_file(out);
  return outcome;
}

// Converts bmp with these settings, after the bitmaps and settings of before and before those of
// after.
Outcome convert(const ScratchDir& dir, const Bytes& bmp, const std::vector<std::string>& settings,
                const std::vector<std::string>& before,
                const std::vector<std::string>& after = {}) {
  std::vector<std::string> args = before;
  args.insert(args.end(), settings.begin(), settings.end());
  args.push_back(dir.file("cut.bmp", bmp));
  args.insert(args.end(), after.begin(), after.end());
  return run(dir, args);
}

// Converts the whole file, then every cut of it, after the bitmaps of before and before those of
// after (which must convert): a cut converts, to the whole file's record, exactly when it keeps
// the first needed bytes; otherwise it gets one message and no record, and the family is what
// before and after make without it. A cut shorter than the signature (signature bytes: 2 for a
// BMP, 8 for a PNG) is no picture at all, and ends the run. Returns the whole file's outcome.
Outcome expect_converts_only_when_whole(const ScratchDir& dir, const Bytes& whole, int64_t needed,
                                        const std::vector<std::string>& settings = {},
                                        const std::vector<std::string>& before = {},
                                        const std::vector<std::string>& after = {},
                                        int64_t signature = 2) {
  const Outcome full = convert(dir, whole, settings, before, after);
  EXPECT_EQ(full.status, kExitSuccess) << full.messages;
  Outcome alone{kBanner, kExitSuccess, {}};
  if (!before.empty()) alone = run(dir, before);
  EXPECT_EQ(alone.status, kExitSuccess) << alone.messages;
  // The settings stay in force for after's bitmaps.
  std::vector<std::string> around = before;
  if (!after.empty()) around.insert(around.end(), settings.begin(), settings.end());
  around.insert(around.end(), after.begin(), after.end());
  const Outcome without = around.empty() ? alone : run(dir, around);
  EXPECT_EQ(without.status, kExitSuccess) << without.messages;
  for (int64_t length = 0; length < static_cast<int64_t>(whole.size()); ++length) {
    const Outcome cut =
        convert(dir, Bytes(whole.begin(), whole.begin() + length), settings, before, after);
    if (length >= needed) {
      EXPECT_EQ(cut.messages, full.messages) << "cut at " << length;
      EXPECT_EQ(cut.family, full.family) << "cut at " << length;
      EXPECT_EQ(cut.status, kExitSuccess);
    } else if (length < signature) {
      EXPECT_EQ(cut.messages, alone.messages + "Invalid BMP file\n") << "cut at " << length;
      EXPECT_EQ(cut.family, alone.family) << "cut at " << length;
      EXPECT_EQ(cut.status, kExitFailure);
    } else {
      // The refusal stands where the cut file's line would, between before's and after's.
      const std::string refusal =
          "Error:  Truncated or corrupt bitmap file " + dir.path("cut.bmp") + "\n";
      std::string messages = without.messages;
      messages.insert(alone.messages.size(), refusal);
      EXPECT_EQ(cut.messages, messages) << "cut at " << length;
      EXPECT_EQ(cut.family, without.family) << "cut at " << length;
      EXPECT_EQ(cut.status, kExitFailure);
    }
  }
  return full;
}

TEST(Cut, ConvertsOnlyWhenNothingReadIsMissing) {
  ScratchDir dir;
  const int32_t header_sizes[] = {12, 16, 40, 64, 108, 124};
  const int16_t depths[] = {1, 2, 4, 8};
  int layouts = 0;
  for (int32_t header_size : header_sizes) {
    for (int16_t depth : depths) {
      for (int32_t height : {3, -3}) {
        if (header_size == 12 && height < 0) continue;  // core heights are unsigned
        SCOPED_TRACE(testing::Message()
                     << "header " << header_size << ", depth " << depth << ", height " << height);
        ++layouts;
        BmpFixture fixture;
        fixture.header_size = header_size;
        fixture.width = 15;  // row bytes below the stored stride for depths 1 and 2
        fixture.height = height;
        fixture.bit_count = depth;
        fixture.palette = grey_ramp(depth < 8 ? depth : 1);
        fixture.rows = patterned_rows(depth, 15, height);
        const Bytes whole = make_bmp(fixture);
        const int64_t stride = bmp_stride(depth, 15);
        const int64_t row_bytes = (int64_t{depth} * 15 + 15) / 16 * 2;
        // The last byte read is the end of the picture's last stored row's copied bytes.
        const int64_t needed = static_cast<int64_t>(whole.size()) - stride + row_bytes;
        expect_converts_only_when_whole(dir, whole, needed);
        // As a version 3 record, compressed and with the colour table, which is read whole.
        const Outcome high = expect_converts_only_when_whole(
            dir, whole, needed, {"--density", "144", "--colour-table", "--compress", "packbits"});
        EXPECT_NE(high.messages.find(", at 144 dpi, with its colour table"), std::string::npos)
            << high.messages;
      }
    }
  }
  EXPECT_EQ(layouts, 44);
}

// Converting reads more than copying: the whole colour table, or the masks; and of the last row
// only the bytes that hold its pixels, (depth x width + 7) / 8.
TEST(Cut, ConvertedLayoutsConvertOnlyWhenNothingReadIsMissing) {
  ScratchDir dir;
  struct Layout {
    const char* what;
    int32_t header_size;
    int16_t bit_count;
    int32_t width;
    std::vector<uint32_t> masks;         // given: compression 3
    const char* depth;                   // the record's
    std::vector<std::string> more = {};  // further settings
    bool after_low = false;              // after a 72 dpi record, the joining header between them
  };
  const Layout layouts[] = {
      {"16-bit 5-6-5, masks after a 40-byte header", 40, 16, 5, {0xF800, 0x07E0, 0x001F}, "8"},
      {"16-bit 5-6-5, masks inside a 124-byte header", 124, 16, 5, {0xF800, 0x07E0, 0x001F}, "16"},
      {"16-bit 5-5-5 without masks", 40, 16, 3, {}, "2"},
      {"24-bit", 40, 24, 5, {}, "1"},
      {"32-bit without masks: no padding", 40, 32, 3, {}, "4"},
      {"32-bit, masks after a 40-byte header", 40, 32, 2, {0xFF, 0xFF00, 0xFF0000}, "16"},
      {"1-bit, both entries read", 40, 1, 15, {}, "8"},
      {"2-bit, four entries", 108, 2, 9, {}, "4"},
      {"4-bit, sixteen entries", 40, 4, 5, {}, "16"},
      {"8-bit, 256 3-byte entries after a core header", 12, 8, 5, {}, "2"},
      {"24-bit at 216 dpi, RLE, after a 72 dpi record",
       40,
       24,
       5,
       {},
       "16",
       {"--density", "216", "--compress", "rle"},
       true},
      {"4-bit at 288 dpi, best", 40, 4, 5, {}, "2", {"--density", "288", "--compress", "best"}},
  };
  for (const Layout& layout : layouts) {
    for (int32_t height : {3, -3}) {
      if (layout.header_size == 12 && height < 0) continue;  // core heights are unsigned
      SCOPED_TRACE(testing::Message() << layout.what << ", height " << height);
      BmpFixture fixture;
      fixture.header_size = layout.header_size;
      fixture.width = layout.width;
      fixture.height = height;
      fixture.bit_count = layout.bit_count;
      fixture.masks = layout.masks;
      fixture.compression = layout.masks.empty() ? 0 : 3;
      if (layout.bit_count <= 8) {
        // Every index has a colour: every entry is read.
        fixture.palette = palm_system_palette();
        fixture.palette.resize(1 << layout.bit_count);
      }
      fixture.rows = patterned_rows(layout.bit_count, layout.width, height);
      std::vector<std::string> settings = {"--depth", layout.depth};
      settings.insert(settings.end(), layout.more.begin(), layout.more.end());
      const Bytes whole = make_bmp(fixture);
      std::vector<std::string> before;
      if (layout.after_low) before = {"--depth", "1", dir.file("low.bmp", whole)};
      const int64_t stride = bmp_stride(layout.bit_count, layout.width);
      const int64_t pixel_bytes = (int64_t{layout.bit_count} * layout.width + 7) / 8;
      const int64_t needed = static_cast<int64_t>(whole.size()) - stride + pixel_bytes;
      const Outcome full = expect_converts_only_when_whole(dir, whole, needed, settings, before);
      EXPECT_NE(full.messages.find(", written at "), std::string::npos) << full.messages;
      if (layout.after_low) {
        const size_t low = run(dir, before).family.size();
        const Bytes joining = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 1, 0, 0, 0, 0, 0, 0};
        ASSERT_GE(full.family.size(), low + joining.size());
        EXPECT_EQ(Bytes(full.family.begin() + low, full.family.begin() + low + joining.size()),
                  joining);
      }
    }
  }
}

// A PNG whose samples are all different from their neighbours'.
Bytes patterned_png(PngFixture fixture) {
  const int channels[] = {1, 0, 3, 1, 2, 0, 4};
  const int bits = channels[fixture.colour_type] * fixture.bit_depth;
  for (uint32_t y = 0; y < fixture.height; ++y) {
    Bytes row((int64_t{fixture.width} * bits + 7) / 8);
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(y * 29 + i * 53 + 7);
    fixture.rows.push_back(row);
  }
  return make_png(fixture);
}

// A PNG is decoded through to its IEND chunk before its record is written: every cut is refused,
// and the records before and after it are written as without it.
TEST(Cut, PngsConvertOnlyWhole) {
  ScratchDir dir;
  PngFixture palette;
  palette.width = 9;
  palette.height = 4;
  palette.colour_type = kPngPalette;
  palette.bit_depth = 2;
  palette.palette = {0xFFFFFF, 0x00FF00, 0x123456, 0x000000};
  palette.trns_alpha = {0, 100};
  PngFixture rgba16;
  rgba16.width = 5;
  rgba16.height = 3;
  rgba16.bit_depth = 16;
  PngFixture interlaced;
  interlaced.width = 11;
  interlaced.height = 9;
  interlaced.colour_type = kPngRgb;
  interlaced.interlaced = true;
  PngFixture grey;
  grey.width = 7;
  grey.height = 5;
  grey.colour_type = kPngGrey;
  grey.bit_depth = 4;
  grey.has_trns_key = true;
  grey.trns_key[0] = 7;
  const Bytes bmp = make_bmp(grey_picture(4, 6, 3));
  const std::string low = dir.file("low.bmp", bmp);
  struct Case {
    const char* what;
    PngFixture fixture;
    std::vector<std::string> settings;
    std::vector<std::string> before;
    std::vector<std::string> after;
    const char* shown;  // in the whole file's Processing line
  };
  const Case cases[] = {
      {"palette, copied between BMPs", palette, {}, {low}, {low}, "9 x 4, 2-bit image file\n"},
      {"palette with its table, at 144 dpi",
       palette,
       {"--density", "144", "--colour-table", "--compress", "scanline"},
       {low},
       {},
       "with its colour table"},
      {"16-bit RGBA, transparent from its alpha",
       rgba16,
       {"--depth", "16", "--transparent", "alpha"},
       {},
       {"--depth", "8", low},
       "transparent from its alpha"},
      {"interlaced RGB, PackBits",
       interlaced,
       {"--depth", "8", "--compress", "packbits"},
       {"--depth", "2", low},
       {low},
       "compressed with PackBits"},
      {"grey with a tRNS key over a matte",
       grey,
       {"--depth", "2", "--matte", "#00FF00"},
       {},
       {},
       "7 x 5, 4-bit image file, written at 2 bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes whole = patterned_png(c.fixture);
    ASSERT_FALSE(whole.empty());
    const int64_t size = static_cast<int64_t>(whole.size());
    const Outcome full = expect_converts_only_when_whole(dir, whole, size, c.settings, c.before,
                                                         c.after, /*signature=*/8);
    EXPECT_NE(full.messages.find(c.shown), std::string::npos) << full.messages;
  }
}

// Runs a request that reads families (--list, --extract) in this process.
Outcome request(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"iconweld"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  char* text = nullptr;
  size_t size = 0;
  std::FILE* messages = open_memstream(&text, &size);
  Outcome outcome;
  outcome.status = run_iconweld(static_cast<int>(argv.size()), argv.data(), messages);
  std::fclose(messages);
  outcome.messages.assign(text, size);
  std::free(text);
  return outcome;
}

bool has_error_line(const std::string& messages) {
  return messages.starts_with("error: ") || messages.find("\nerror: ") != std::string::npos;
}

// Every file in dir by name, or none when there is no dir.
std::map<std::string, Bytes> files_in(const std::string& dir) {
  std::map<std::string, Bytes> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    files[entry.path().filename().string()] = read_file(entry.path().string());
  }
  return files;
}

// Where the data of each record (not a joining header) of a well-formed family ends, its fill
// left out: after its header, colour table, direct-colour block and rows, as the tests' walker
// finds them.
std::vector<size_t> data_ends(const Bytes& family) {
  const std::vector<Bytes> records = records_of(family);
  std::vector<size_t> ends;
  size_t at = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const Bytes& record = records[i];
    if (!is_joining_header(record)) {
      expect_well_formed(record, i + 1 == records.size());
      size_t end = pixels_at(record) + size_t{static_cast<unsigned>(be16(record, 2))} *
                                           static_cast<unsigned>(be16(record, 4));
      if (flags_of(record) & 0x8000) {
        size_t used = 0;
        decode_rows(record, &used);
        end = pixels_at(record) + size_word_bytes_of(record) + used;
      }
      ends.push_back(at + end);
    }
    at += record.size();
  }
  EXPECT_EQ(at, family.size());
  return ends;
}

// Families of several kinds cut at every length: --list and --extract end with status 0 or 1,
// and --list reports an error exactly when the cut falls before the end of the last record's
// data. Before it, the cut loses bytes of a record or leaves a next-record offset pointing past
// the end of the file, or at its end where no record is. A cut inside the last record's 0 to 3
// fill bytes loses nothing that a reader reads: the fill only brings a next record to a multiple
// of 4, and there is none. --extract writes a PNG for each record whose data the cut keeps,
// byte for byte the uncut family's, and no other.
TEST(Cut, FamiliesReadBackWithAnErrorExactlyWhenRecordDataIsCut) {
  ScratchDir dir;
  auto icon = [](int width, int height) {
    return [width, height](int x, int y) -> uint32_t {
      if (x == 0 || y == 0 || x == width - 1 || y == height - 1) return 0x00FF00;
      const uint32_t bands[] = {0xFF0000, 0x0000FF, 0xFFFFFF, 0x000000};
      return bands[(x / 2 + y) % 4];
    };
  };
  const std::string small = dir.file("small.bmp", true_colour_bmp(9, 7, icon(9, 7)));
  const std::string large = dir.file("large.bmp", true_colour_bmp(13, 11, icon(13, 11)));
  const std::string grey4 = dir.file("grey4.bmp", make_bmp(grey_picture(4, 11, 5)));
  const std::string grey8 = dir.file("grey8.bmp", make_bmp(grey_picture(8, 6, 3)));
  const std::vector<std::string> green = {"--transparent", "#00FF00"};
  struct Kind {
    const char* what;
    std::vector<std::string> args;
  };
  const Kind kinds[] = {
      {"72 dpi, each method, transparent at 8 and 16 bits, the last uncompressed",
       {"--depth",    "1",        small,           "--depth", "2",
        "--compress", "scanline", small,           "--depth", "4",
        "--compress", "rle",      small,           "--depth", "8",
        "--compress", "packbits", "--transparent", "#00FF00", small,
        "--depth",    "16",       "--compress",    "none",    small}},
      {"the joining header, then 144 dpi records, the last with PackBits at 16 bits",
       {"--depth",    "1",        small,        "--depth",   "2",
        "--compress", "scanline", small,        "--density", "144",
        "--depth",    "4",        "--compress", "rle",       large,
        "--depth",    "8",        "--compress", "scanline",  "--transparent",
        "#00FF00",    large,      "--depth",    "16",        "--compress",
        "packbits",   large}},
      {"colour tables copied, transparent at 108 dpi",
       {"--depth", "1", small, "--depth", "copy", "--colour-table", "--compress", "rle", grey4,
        "--density", "108", "--compress", "packbits", "--transparent", "#000000", grey8}},
      {"one record, best", {"--depth", "4", "--compress", "best", large}},
  };
  bool fill_cut = false;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    const Outcome made = run(dir, kind.args);
    ASSERT_EQ(made.status, kExitSuccess) << made.messages;
    const Bytes& family = made.family;
    const std::vector<size_t> ends = data_ends(family);
    ASSERT_FALSE(ends.empty());
    const size_t complete = ends.back();
    fill_cut |= complete < family.size();

    const std::string cut = dir.path("cut.prc");
    const std::string pngs = dir.path("png");
    ASSERT_TRUE(write_file(cut, family));
    std::filesystem::remove_all(pngs);
    const Outcome whole = request({"--extract", pngs, cut});
    ASSERT_EQ(whole.status, kExitSuccess) << whole.messages;
    const std::map<std::string, Bytes> whole_pngs = files_in(pngs);
    ASSERT_EQ(whole_pngs.size(), ends.size()) << whole.messages;

    for (size_t length = 0; length <= family.size(); ++length) {
      SCOPED_TRACE(testing::Message() << "cut at " << length << " of " << family.size());
      ASSERT_TRUE(write_file(cut, Bytes(family.begin(), family.begin() + length)));
      const Outcome listed = request({"--list", cut});
      const bool data_cut = length < complete;
      EXPECT_EQ(listed.status, data_cut ? kExitFailure : kExitSuccess) << listed.messages;
      EXPECT_EQ(has_error_line(listed.messages), data_cut) << listed.messages;

      std::filesystem::remove_all(pngs);
      const Outcome extracted = request({"--extract", pngs, cut});
      EXPECT_EQ(extracted.status, listed.status) << extracted.messages;
      std::map<std::string, Bytes> kept;
      for (size_t k = 0; k < ends.size() && ends[k] <= length; ++k) {
        const std::string name = "cut-" + std::to_string(k) + "-";
        const auto png = std::find_if(whole_pngs.begin(), whole_pngs.end(), [&](const auto& file) {
          return file.first.starts_with(name);
        });
        ASSERT_NE(png, whole_pngs.end()) << name;
        kept.insert(*png);
      }
      EXPECT_EQ(files_in(pngs), kept) << extracted.messages;
      if (HasFailure()) return;
    }
  }
  EXPECT_TRUE(fill_cut) << "no family whose last record has fill to cut into";
}

}  // namespace
