// Every valid layout cut at every length: a cut file converts exactly when nothing that the
// conversion reads is missing, and then gives the whole file's record; otherwise it gets one
// message and no record.
#include <gtest/gtest.h>

#include <cstdlib>

#include "driver.h"
#include "test_support.h"

namespace {

struct Outcome {
  std::string messages;
  int status = -1;
  Bytes family;
};

// Runs the conversion in this process, so that a sanitizer build watches every cut.
Outcome convert(const ScratchDir& dir, const Bytes& bmp,
                const std::vector<std::string>& settings = {}) {
  const std::string in = dir.file("cut.bmp", bmp);
  const std::string out = dir.path("out");
  std::vector<const char*> argv = {"iconweld"};
  for (const std::string& setting : settings) argv.push_back(setting.c_str());
  argv.push_back(in.c_str());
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

// Converts the whole file, then every cut of it: a cut converts, to the whole file's record,
// exactly when it keeps the first needed bytes; otherwise it gets one message and no record.
// Returns the whole file's outcome.
Outcome expect_converts_only_when_whole(const ScratchDir& dir, const Bytes& whole, int64_t needed,
                                        const std::vector<std::string>& settings = {}) {
  const Outcome full = convert(dir, whole, settings);
  EXPECT_EQ(full.status, kExitSuccess) << full.messages;
  const std::string truncated = std::string(kBanner) + "Error:  Truncated or corrupt bitmap file " +
                                dir.path("cut.bmp") + "\n";
  for (int64_t length = 0; length < static_cast<int64_t>(whole.size()); ++length) {
    const Outcome cut = convert(dir, Bytes(whole.begin(), whole.begin() + length), settings);
    if (length >= needed) {
      EXPECT_EQ(cut.messages, full.messages) << "cut at " << length;
      EXPECT_EQ(cut.family, full.family) << "cut at " << length;
      EXPECT_EQ(cut.status, kExitSuccess);
    } else {
      const std::string expected =
          length < 2 ? std::string(kBanner) + "Invalid BMP file\n" : truncated;
      EXPECT_EQ(cut.messages, expected) << "cut at " << length;
      EXPECT_TRUE(cut.family.empty()) << "cut at " << length;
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
    std::vector<uint32_t> masks;  // given: compression 3
    const char* depth;            // the record's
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
      const std::vector<std::string> settings = {"--depth", layout.depth};
      const Bytes whole = make_bmp(fixture);
      const int64_t stride = bmp_stride(layout.bit_count, layout.width);
      const int64_t pixel_bytes = (int64_t{layout.bit_count} * layout.width + 7) / 8;
      const int64_t needed = static_cast<int64_t>(whole.size()) - stride + pixel_bytes;
      const Outcome full = expect_converts_only_when_whole(dir, whole, needed, settings);
      EXPECT_NE(full.messages.find(", written at "), std::string::npos) << full.messages;
    }
  }
}

}  // namespace
