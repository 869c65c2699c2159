// Test helpers for whole families: making one with the built program, and walking its records
// the way a reader does, for low-density records (versions 1 and 2), high-density records
// (version 3) and the joining header between them.
#ifndef ICONWELD_FAMILY_RECORDS_H_
#define ICONWELD_FAMILY_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

int be16(const Bytes& bytes, size_t at);
uint32_t be32(const Bytes& bytes, size_t at);

// A 24-bit BMP painted pixel by pixel (0xRRGGBB), top row first.
using Painter = std::function<uint32_t(int x, int y)>;
Bytes true_colour_bmp(int width, int height, const Painter& paint);

// The 16 bytes between the low-density records and the high-density ones.
bool is_joining_header(const Bytes& record);

// The records of a family in chain order, cut where each next-record offset says (in 4-byte
// units in versions 1 and 2, in bytes in version 3); the last runs to the end. A joining header
// is one of them, 16 bytes long: its own offset is 0, and the chain goes on right after it.
std::vector<Bytes> records_of(const Bytes& family);

int flags_of(const Bytes& record);
int version_of(const Bytes& record);

// The next-record offset in bytes.
size_t next_record_offset(const Bytes& record);

// The transparent index (version 2) or value (version 3).
uint32_t transparent_value_of(const Bytes& record);

// Where the pixels (or the size word) start: after the header, the colour table and, in
// version 2 at 16 bits, the direct-colour block.
size_t pixels_at(const Bytes& record);

// The bytes of a compressed record's size word: 4 in version 3, else 2.
size_t size_word_bytes_of(const Bytes& record);

// A compressed record's rows, decoded here the strict way: a top-row scanline byte left out, a
// flag bit past the row's end, an RLE count of 0, a PackBits control of 128, a run across the
// end of a row or data that runs out make it fail (empty). *used gets the bytes the rows took.
Bytes decode_rows(const Bytes& record, size_t* used);

// Expects a record's header to agree with the bytes after it: the next-record offset with its
// length (0 in the last record), the size word with the compressed rows it counts, and a fill of
// fewer than 4 zero bytes after them. Returns the record's rows, uncompressed.
Bytes expect_well_formed(const Bytes& record, bool last);

#endif  // ICONWELD_FAMILY_RECORDS_H_
