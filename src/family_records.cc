/*
 * Helpers for whole-family tests. One builds a family by running iconweld with each input's
 * settings before its path and the output path last. The other checks a finished record's header
 * against its own bytes and returns its decoded rows.
 */
#include "family_records.h"

#include <gtest/gtest.h>

#include <algorithm>

RunResult make_family(const std::vector<Input>& inputs, const std::string& output) {
  std::vector<std::string> argv = {"iconweld"};
  for (const Input& input : inputs) {
    argv.insert(argv.end(), input.settings.begin(), input.settings.end());
    argv.push_back(input.path);
  }
  argv.push_back(output);
  return run_program(argv);
}

const std::vector<std::string> kNoSettings = {"--depth",       "copy", "--compress",       "none",
                                              "--transparent", "none", "--no-colour-table"};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes true_colour_bmp(int width, int height, const Painter& paint) {
  BmpFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.bit_count = 24;
  fixture.rows = pixel_rows(24, width, height, paint);
  return make_bmp(fixture);
}

// The record must be a whole number of 4-byte units. The size word must count itself plus the
// bytes decode_rows used, e.g. 2 + 5 = 7. After the rows at most 3 zero bytes may remain, e.g. 2
// after 18 bytes of header and rows in a 20-byte record.
Bytes expect_well_formed(const Bytes& record, bool last) {
  EXPECT_EQ(record.size() % 4, 0u);
  EXPECT_EQ(next_record_offset(record), last ? 0 : record.size()) << "next-record offset";
  const size_t row_bytes = be16(record, 4);
  const size_t height = be16(record, 2);
  const size_t at = pixels_at(record);
  const size_t size_word = size_word_bytes_of(record);
  Bytes rows;
  size_t end = at + row_bytes * height;
  if (flags_of(record) & 0x8000) {
    size_t used = 0;
    rows = decode_rows(record, &used);
    EXPECT_EQ(rows.size(), row_bytes * height) << "the compressed rows do not decode";
    const size_t counted = size_word == 4 ? be32(record, at) : be16(record, at);
    EXPECT_EQ(counted, used + size_word) << "size word";
    end = at + size_word + used;
  } else {
    EXPECT_EQ(record.at(13), 0) << "compression type of an uncompressed record";
    if (end <= record.size()) rows.assign(record.begin() + at, record.begin() + end);
  }
  EXPECT_LE(end, record.size());
  if (end <= record.size()) {
    EXPECT_LT(record.size() - end, 4u) << "bytes after the rows";
    EXPECT_TRUE(std::all_of(record.begin() + end, record.end(), [](uint8_t b) { return b == 0; }))
        << "fill";
  }
  return rows;
}
