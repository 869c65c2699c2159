// Test helpers for whole families: making one with the built program, and expecting its records
// well formed. The walk itself is in chain_walker.h.
#ifndef ICONWELD_FAMILY_RECORDS_H_
#define ICONWELD_FAMILY_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chain_walker.h"
#include "test_support.h"

// One input of a family: every setting it takes (they last until given again), and its path.
struct Input {
  std::vector<std::string> settings;
  std::string path;
};

RunResult make_family(const std::vector<Input>& inputs, const std::string& output);

// The settings that a record made without any setting has, so that the next input starts afresh.
extern const std::vector<std::string> kNoSettings;

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b);

// A 24-bit BMP painted pixel by pixel (0xRRGGBB), top row first.
using Painter = std::function<uint32_t(int x, int y)>;
Bytes true_colour_bmp(int width, int height, const Painter& paint);

// Expects a record's header to agree with the bytes after it: the next-record offset with its
// length (0 in the last record), the size word with the compressed rows it counts, and a fill of
// fewer than 4 zero bytes after them. Returns the record's rows, uncompressed.
Bytes expect_well_formed(const Bytes& record, bool last);

#endif  // ICONWELD_FAMILY_RECORDS_H_
