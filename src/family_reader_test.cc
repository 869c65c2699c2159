// Damaged and badly ordered families, built here byte by byte: --list names each fault on a line
// of its own, an error or a warning, after the record it is about, and exits with 1 on any
// error; --extract prints the same lines, still writes every record whose rows can be read
// whole and writes none whose rows cannot.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "driver.h"
#include "test_support.h"

namespace {

// Appends value big-endian, keeping only its low 16 bits. A negative int gives its
// two's-complement bytes, so the height -1 in one case is written as FF FF.
void put16(Bytes* bytes, int value) {
  bytes->push_back(static_cast<uint8_t>(value >> 8 & 0xFF));
  bytes->push_back(static_cast<uint8_t>(value & 0xFF));
}

// Writes the high 16 bits and then the low 16, so the whole word is big-endian; e.g. 0x10000
// becomes 00 01 00 00.
void put32(Bytes* bytes, uint32_t value) {
  put16(bytes, static_cast<int>(value >> 16));
  put16(bytes, static_cast<int>(value & 0xFFFF));
}

// A header of version 0, 1 or 2: 16 bytes; next in 4-byte units.
Bytes low_header(int width, int height, int row_bytes, int flags, int depth, int version, int next,
                 int transparent = 0, int compression = 0) {
  // Byte layout: width 0-1, height 2-3, row bytes 4-5, flags 6-7, depth 8, version 9, next 10-11,
  // transparent index 12, compression type 13, reserved 14-15.
  Bytes h;
  put16(&h, width);
  put16(&h, height);
  put16(&h, row_bytes);
  put16(&h, flags);
  h.push_back(static_cast<uint8_t>(depth));
  h.push_back(static_cast<uint8_t>(version));
  // next counts 4-byte units from this header's start, so 5 reaches 20 bytes on; the cases leave
  // it 0 in the last record of a chain.
  put16(&h, next);
  h.push_back(static_cast<uint8_t>(transparent));
  h.push_back(static_cast<uint8_t>(compression));
  put16(&h, 0);
  return h;
}

// A version 3 header: 24 bytes; next in bytes; the pixel format the depth's unless given.
Bytes high_header(int width, int height, int row_bytes, int flags, int depth, int density,
                  uint32_t next, int compression = 0, int format = -1) {
  // The same first 9 bytes as low_header, then version 3 at 9, header size 24 at 10, pixel format
  // at 11, a zero byte at 12, compression at 13, density at 14-15, the transparent value at 16-19
  // and next at 20-23.
  Bytes h;
  put16(&h, width);
  put16(&h, height);
  put16(&h, row_bytes);
  put16(&h, flags);
  h.push_back(static_cast<uint8_t>(depth));
  h.push_back(3);
  h.push_back(24);
  // A negative format picks the default, 1 at 16 bits and 0 otherwise; passing 2 at 16 bits builds
  // the little-endian case's header.
  h.push_back(static_cast<uint8_t>(format >= 0 ? format : depth == 16 ? 1 : 0));
  h.push_back(0);
  h.push_back(static_cast<uint8_t>(compression));
  // Density in dpi as a 16-bit word: the helpers pass 144, and one case passes 100 to have it
  // rejected.
  put16(&h, density);
  put32(&h, 0);
  // Unlike low_header, next here counts plain bytes. high8(28) points just past its own 28-byte
  // record, while high8(20) lands inside its 24-byte header.
  put32(&h, next);
  return h;
}

// Overwrites the header-size byte that high_header sets to 24. At offset 10 a low_header holds the
// high byte of next instead, so the cases use this only on high_header output.
Bytes with_header_size(Bytes header, int size) {
  header[10] = static_cast<uint8_t>(size);
  return header;
}

Bytes with_transparent(Bytes header, uint32_t value) {
  // Rewrites bytes 16-19, high_header's 32-bit transparent field, big-endian: i = 0 takes bits
  // 24-31, so 0x10000 gives 00 01 00 00.
  for (int i = 0; i < 4; ++i) header[16 + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  return header;
}

// 16 bytes long, so a record placed after it starts 16 bytes later: after first_record that is 20
// + 16 = 36, the offset the high-density cases name. Its first ten bytes are the ten listed in
// write_joining_header's array.
const Bytes kJoin = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 1, 0, 0, 0, 0, 0, 0};

// Records that every reader takes.
// 1 bit, version 1, 16 x 2, uncompressed: 20 bytes, the first record Palm's rules ask for.
Bytes first_record(int next = 5) {
  // 16 pixels of 1 bit need 2 row bytes, and two rows give 4 bytes. 16 + 4 = 20 matches next = 5
  // units, so the record after it sits at offset 20, the offset most expected lines name.
  return concat({low_header(16, 2, 2, 0, 1, 1, next), {0xF0, 0x0F, 0x0F, 0xF0}});
}
// 4 bits, version 2, 4 x 2: 20 bytes.
Bytes grey4(int next = 0) {
  // 4 pixels of 4 bits fill 2 bytes a row, and the default next of 0 makes it last. grey4(100)
  // points 400 bytes on in a 40-byte file; grey4(2) points 8 bytes on, inside its own 16-byte
  // header.
  return concat({low_header(4, 2, 2, 0, 4, 2, next), {0x01, 0x23, 0x45, 0x67}});
}
// 8 bits, version 3, 4 x 1 at 144 dpi: 28 bytes.
Bytes high8(uint32_t next = 0) {
  // 4 pixels of 8 bits make one 4-byte row after a 24-byte header, 28 bytes in all, so high8(28)
  // chains to whatever follows it directly.
  return concat({high_header(4, 1, 4, 0, 8, 144, next), {1, 2, 3, 4}});
}
// 16 bits, version 3, 2 x 1 at 144 dpi: 28 bytes.
Bytes high16(uint32_t next = 0) {
  // 0x0400 is the direct-colour flag the cases pair with 16 bits. One row of two 16-bit pixels is
  // 4 bytes, and the pixel format takes high_header's default of 1.
  return concat({high_header(2, 1, 4, 0x0400, 16, 144, next), {0xF8, 0, 0x07, 0xE0}});
}

// An 8-bit version 2 record of 4 x height after the first record (at 20), compressed by method
// (0 scanline, 1 RLE, 2 PackBits) into data, which starts with the size word.
Bytes after_first_compressed(int height, int method, const Bytes& data) {
  // The second header sets 0x8000, the flag expect_well_formed also reads as compressed, with 4
  // row bytes at 8 bits. data is taken as given so that a case can make the size word or rows
  // wrong; e.g. {0, 8, 0xF0, 1, 2, 3, 4, 0} declares 8 bytes where the expected line counts 7.
  return concat({first_record(), low_header(4, height, 4, 0x8000, 8, 2, 0, 0, method), data});
}

// Zero bytes for trailing data, padding, placeholder direct-colour blocks, or the 4 extra bytes of
// a 28-byte version 3 header.
Bytes zeros(size_t n) {
  return Bytes(n, 0);
}

// One expected output line. The actual line must begin with prefix exactly and contain text
// somewhere after it, so a text need hold only a telling part of the message.
struct Problem {
  std::string prefix;  // exact: "error: record K at OFFSET: ", "warning: ...", "error: "
  std::string text;    // a part of the rest
};

// Record numbers count from 0, the first record being 0, and the offset is where that record's
// header lies in the file; error(1, 20, ...) expects "error: record 1 at 20: " followed by the
// text.
Problem error(int record, int offset, std::string text) {
  return {"error: record " + std::to_string(record) + " at " + std::to_string(offset) + ": ",
          std::move(text)};
}
Problem warning(int record, int offset, std::string text) {
  return {"warning: record " + std::to_string(record) + " at " + std::to_string(offset) + ": ",
          std::move(text)};
}
// For faults of the file as a whole, such as misplaced joining headers and unreadable files, which
// name no record.
Problem file_error(std::string text) {
  return {"error: ", std::move(text)};
}

// One family and everything both runs must show for it; an empty problems list means a clean run
// that exits with success.
struct Case {
  // The label SCOPED_TRACE attaches to every failure of this case.
  const char* what;
  Bytes family;
  int records;                    // the records whose header is read
  std::vector<Problem> problems;  // every problem line, in order
  std::vector<std::string> pngs;  // what --extract writes: f-K-Dbit-Sdpi.png
};

// A colour table of n entries, each index byte its position.
Bytes colour_table(int n) {
  // Starts with the entry count as a 16-bit word, then 4 bytes per entry: the index byte and three
  // fixed bytes, 2 + 4n bytes in all, e.g. 18 for n = 4.
  Bytes table;
  put16(&table, n);
  // The index is cast to a byte, so with n = 257 the last entry's index wraps to 0, while the
  // count still reads 257, which the too-large-table case needs.
  for (int i = 0; i < n; ++i)
    table.insert(table.end(), {static_cast<uint8_t>(i), 0x11, 0x22, 0x33});
  return table;
}

std::vector<Case> cases() {
  // Either two rows of 2 bytes or one row of 4, whichever the header before it declares.
  const Bytes rows4 = {0x01, 0x23, 0x45, 0x67};
  // 18 bytes; one case keeps only the first 10, the count and two entries, to cut the table short.
  const Bytes table4 = colour_table(4);
  // Record 0 in nearly every case is first_record, 1 bit at 72 dpi, so this is the PNG --extract
  // names for it; it is expected even when a later record fails.
  const std::string f0 = "f-0-1bit-72dpi.png";
  // The shared tail of the file-level joining-header errors, appended after "the joining header at
  // OFFSET ".
  const char* const not_between = "does not stand between 72 dpi records and high-density ones";
  // Offsets follow from the sizes: first_record is 20 bytes and kJoin 16, so a record after both
  // sits at 36. first_record, kJoin and high8(28) put the next header, whether a joining one or a
  // record, at 20 + 16 + 28 = 64. records also counts records whose header is read but whose rows
  // fail, so it can exceed the number of PNGs.
  return {
      // Headers no reader can take: the chain ends there.
      {"an unknown version",
       concat({first_record(), low_header(4, 2, 2, 0, 4, 4, 0), rows4}),
       1,
       {error(1, 20, "unknown version 4")},
       {f0}},
      {"an unknown depth",
       concat({first_record(), low_header(4, 2, 2, 0, 3, 2, 0), rows4}),
       1,
       {error(1, 20, "unknown depth 3")},
       {f0}},
      {"a little-endian pixel format",
       concat({first_record(), high_header(2, 1, 4, 0x0400, 16, 144, 0, 0, 2), rows4}),
       1,
       {error(1, 20, "pixel format 2 at 16 bits")},
       {f0}},
      {"an unknown density",
       concat({first_record(), high_header(4, 1, 4, 0, 8, 100, 0), rows4}),
       1,
       {error(1, 20, "density 100 dpi")},
       {f0}},
      {"row bytes too few for the width",
       concat({first_record(), low_header(17, 1, 2, 0, 1, 2, 0), {0, 0}}),
       1,
       {error(1, 20, "row bytes 2 cannot hold 17 pixels of 1 bits (they take 3)")},
       {f0}},
      {"no width",
       concat({first_record(), low_header(0, 2, 2, 0, 4, 2, 0), rows4}),
       1,
       {error(1, 20, "width 0 and height 2")},
       {f0}},
      {"a negative height",
       concat({first_record(), low_header(4, -1, 2, 0, 4, 2, 0), rows4}),
       1,
       {error(1, 20, "width 4 and height -1")},
       {f0}},
      {"a colour table of 257 entries",
       concat({first_record(), low_header(4, 1, 4, 0x4000, 8, 2, 0), colour_table(257), rows4}),
       1,
       {error(1, 20, "a colour table of 257 entries (at most 256)")},
       {f0}},
      {"a colour table cut short",
       concat({first_record(), low_header(4, 1, 4, 0x4000, 8, 2, 0),
               Bytes(table4.begin(), table4.begin() + 10)}),
       1,
       {error(1, 20, "the colour table is cut short")},
       {f0}},
      // Index 2 (the third pixel of the second byte) where the table has 2 entries.
      {"a pixel index past the colour table",
       concat(
           {first_record(), low_header(4, 1, 2, 0x4000, 4, 2, 0), colour_table(2), {0x01, 0x20}}),
       2,
       {error(1, 20, "row 0: pixel index 2 lies past its colour table of 2 entries")},
       {f0}},
      {"direct colour of 5-5-5 bits",
       concat({first_record(),
               low_header(2, 1, 4, 0x0400, 16, 2, 0),
               {5, 5, 5, 0, 0, 0, 0, 0},
               rows4}),
       1,
       {error(1, 20, "direct colour of 5-5-5 bits")},
       {f0}},
      {"the indirect flag",
       concat({first_record(), low_header(4, 2, 2, 0x1000, 4, 2, 0), rows4}),
       1,
       {error(1, 20, "the indirect flag")},
       {f0}},
      {"an unknown compression type",
       concat({first_record(), low_header(4, 1, 4, 0x8000, 8, 2, 0, 0, 3), {0, 6, 4, 7}}),
       1,
       {error(1, 20, "unknown compression type 3")},
       {f0}},
      {"16 bits without the direct-colour flag",
       concat({first_record(), low_header(2, 1, 4, 0, 16, 2, 0), zeros(8), rows4}),
       1,
       {error(1, 20, "16 bits without the direct-colour flag")},
       {f0}},
      {"the direct-colour flag at 8 bits",
       concat({first_record(), low_header(4, 1, 4, 0x0400, 8, 2, 0), rows4}),
       1,
       {error(1, 20, "the direct-colour flag at 8 bits")},
       {f0}},
      {"the direct-colour block cut short",
       concat({first_record(), low_header(2, 1, 4, 0x0400, 16, 2, 0), {5, 6, 5, 0}}),
       1,
       {error(1, 20, "the direct-colour block is cut short")},
       {f0}},
      {"a colour table at 16 bits",
       concat({first_record(), kJoin, high_header(2, 1, 4, 0x4400, 16, 144, 0), colour_table(2),
               rows4}),
       1,
       {error(1, 36, "a colour table at 16 bits")},
       {f0}},
      {"a transparent value that is no RGB565 value",
       concat({first_record(), kJoin,
               with_transparent(high_header(2, 1, 4, 0x2400, 16, 144, 0), 0x10000), rows4}),
       1,
       {error(1, 36, "transparent value 65536 is not an RGB565 value")},
       {f0}},
      {"a version 3 header of 20 bytes",
       concat({first_record(), kJoin, with_header_size(high_header(4, 1, 4, 0, 8, 144, 0), 20),
               rows4}),
       1,
       {error(1, 36, "header size 20 (a version 3 header has 24 bytes)")},
       {f0}},
      // What other writers put in families and readers take.
      {"a version 3 header of 28 bytes",
       concat({first_record(), kJoin, with_header_size(high_header(4, 1, 4, 0, 8, 144, 0), 28),
               zeros(4), rows4}),
       2,
       {},
       {f0, "f-1-8bit-144dpi.png"}},
      {"a colour table in a version 1 record",
       concat({first_record(), low_header(4, 2, 2, 0x4000, 4, 1, 0), colour_table(16), rows4}),
       2,
       {},
       {f0, "f-1-4bit-72dpi.png"}},

      // Next-record offsets that the chain cannot follow: it stops after the record, whose own
      // rows are still whole.
      {"a next-record offset past the end",
       concat({first_record(), grey4(100)}),
       2,
       {error(1, 20, "next-record offset 400 runs past the end of the file (40 bytes)")},
       {f0, "f-1-4bit-72dpi.png"}},
      {"a next-record offset inside its own header",
       concat({first_record(), grey4(2)}),
       2,
       {error(1, 20, "next-record offset 8 lies inside its own header")},
       {f0, "f-1-4bit-72dpi.png"}},
      {"a version 3 offset inside its own header",
       concat({first_record(), kJoin, high8(20)}),
       2,
       {error(1, 36, "next-record offset 20 lies inside its own header")},
       {f0, "f-1-8bit-144dpi.png"}},
      // The next record (at 40) is made of the colour table's bytes from its third on; after it
      // come the rest of the table and the rows of the record before.
      {"the next record inside the colour table",
       concat({first_record(),
               low_header(4, 1, 4, 0x4000, 8, 2, 5),
               {0, 6, 0, 0},
               grey4(),
               {0, 0, 1, 2, 3, 4, 0, 0}}),
       3,
       {error(1, 20, "the next record starts inside its header and colour table (42 bytes)"),
        warning(2, 40, "8 bytes after the last record and its fill are ignored by devices")},
       {f0, "f-2-4bit-72dpi.png"}},
      // Record 1's rows would run 4 bytes into record 2.
      {"the next record inside the pixel rows",
       concat({first_record(), low_header(8, 4, 2, 0, 2, 2, 5), {0x11, 0x22, 0x33, 0x44}, grey4()}),
       3,
       {error(1, 20,
              "the next record starts inside the pixel rows (4 rows of 2 bytes need 24 bytes "
              "from the header on, the record has 20)")},
       {f0, "f-2-4bit-72dpi.png"}},

      // Pixel data that does not fit or decode.
      {"uncompressed rows cut short",
       concat({first_record(), low_header(4, 2, 4, 0, 8, 2, 0), rows4}),
       2,
       {error(1, 20,
              "the pixel rows run past the end of the file (2 rows of 4 bytes need 24 bytes from "
              "the header on, the record has 20)")},
       {f0}},
      {"the size word cut short",
       after_first_compressed(1, 0, {0}),
       2,
       {error(1, 20, "the size word runs past the record's end")},
       {f0}},
      // Readers do not rely on the size word: rows that decode exactly are still written.
      {"a size word that disagrees with the rows",
       after_first_compressed(1, 0, {0, 8, 0xF0, 1, 2, 3, 4, 0}),
       2,
       {error(1, 20, "the size word counts 8 bytes, but it and the rows take 7")},
       {f0, "f-1-8bit-72dpi.png"}},
      {"a size word past the record's end",
       after_first_compressed(1, 0, {0, 200, 0xF0, 1, 2, 3, 4, 0}),
       2,
       {error(1, 20, "the size word counts 200 bytes, past the record's end")},
       {f0, "f-1-8bit-72dpi.png"}},
      {"scanline: the top row leaves out a byte",
       after_first_compressed(1, 0, {0, 6, 0xE0, 1, 2, 3, 0, 0}),
       2,
       {error(1, 20, "row 0: the top row leaves out a byte")},
       {f0}},
      {"scanline: a flag bit past the row's end",
       after_first_compressed(1, 0, {0, 7, 0xF8, 1, 2, 3, 4, 0}),
       2,
       {error(1, 20, "row 0: a scanline flag marks bytes past the row's end")},
       {f0}},
      {"scanline: the data runs out",
       after_first_compressed(2, 0, {0, 7, 0xF0, 1, 2, 3, 4}),
       2,
       {error(1, 20, "the pixel rows run past the record's end after 1 of 2 rows")},
       {f0}},
      {"RLE: a count of 0",
       after_first_compressed(1, 1, {0, 6, 0, 5, 4, 5}),
       2,
       {error(1, 20, "row 0: an RLE count of 0")},
       {f0}},
      {"RLE: a run across the row's end",
       after_first_compressed(2, 1, {0, 6, 6, 5, 2, 5}),
       2,
       {error(1, 20, "row 0: an RLE run crosses the row's end")},
       {f0}},
      {"PackBits: control byte 128",
       after_first_compressed(1, 2, {0, 6, 128, 7, 0xFD, 7}),
       2,
       {error(1, 20, "row 0: a PackBits control byte of 128")},
       {f0}},
      {"PackBits: a run across the row's end",
       after_first_compressed(1, 2, {0, 4, 0xFB, 7}),
       2,
       {error(1, 20, "row 0: a PackBits run crosses the row's end")},
       {f0}},
      {"PackBits: literals across the row's end",
       after_first_compressed(1, 2, {0, 8, 4, 1, 2, 3, 4, 5}),
       2,
       {error(1, 20, "row 0: PackBits literals cross the row's end")},
       {f0}},
      // Three words are 6 bytes: past a row of 4, though 3 is less than 4.
      {"PackBits at 16 bits: a run of words across the row's end",
       concat({first_record(),
               low_header(2, 1, 4, 0x8400, 16, 2, 0, 0, 2),
               {5, 6, 5, 0, 0, 0, 0, 0},
               {0, 5, 0xFE, 0x12, 0x34, 0}}),
       2,
       {error(1, 20, "row 0: a PackBits run crosses the row's end")},
       {f0}},

      // Joining headers out of place.
      {"a joining header first",
       concat({kJoin, high8()}),
       1,
       {file_error(std::string("the joining header at 0 ") + not_between),
        warning(0, 16, "this one has 8 bits, version 3")},
       {"f-0-8bit-144dpi.png"}},
      {"a joining header after a high-density record",
       concat({first_record(), kJoin, high8(28), kJoin, high16()}),
       3,
       {file_error(std::string("the joining header at 64 ") + not_between)},
       {f0, "f-1-8bit-144dpi.png", "f-2-16bit-144dpi.png"}},
      {"a joining header before a 72 dpi record",
       concat({first_record(), kJoin, grey4()}),
       2,
       {file_error(std::string("the joining header at 20 ") + not_between)},
       {f0, "f-1-4bit-72dpi.png"}},
      {"a joining header at the end",
       concat({first_record(), kJoin}),
       1,
       {file_error("no record follows the joining header at 20")},
       {f0}},
      {"a joining header cut short",
       concat({first_record(), Bytes(kJoin.begin(), kJoin.begin() + 10)}),
       1,
       {file_error("the joining header at 20 is cut short")},
       {f0}},

      // Files that are no family.
      {"an empty file", {}, 0, {file_error("the file is empty")}, {}},
      // Its bytes 8 and 9 (0, 0) read as a version 0 header, whose width (0x8950) is negative.
      {"a PNG",
       {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'},
       0,
       {file_error("not a bitmap family: width -30384 and height 20039")},
       {}},
      {"three bytes",
       {0, 1, 2},
       0,
       {file_error("not a bitmap family: the header is cut short: 3 of 16 bytes")},
       {}},

      // Families that devices read but show badly.
      {"a first record not every device shows",
       concat({low_header(4, 1, 4, 0xE000, 4, 2, 0, 3, 1), colour_table(16), {0, 4, 4, 0x11}}),
       1,
       {warning(0, 0,
                "the first record should be one every device shows (1 bit, version 0 or 1, "
                "opaque, no colour table, uncompressed or scanline); this one has 4 bits, "
                "version 2, transparent, a colour table, RLE (Palm OS 3.5 and later)")},
       {"f-0-4bit-72dpi.png"}},
      {"a first record in PackBits",
       concat({low_header(16, 1, 2, 0x8000, 1, 2, 0, 0, 2), {0, 4, 0xFF, 0xAA}}),
       1,
       {warning(0, 0, "this one has version 2, PackBits (Palm OS 4.0 and later)")},
       {f0}},
      {"a version 0 first record",
       concat({low_header(16, 1, 2, 0, 1, 0, 0), {0xAA, 0x55, 0, 0}}),
       1,
       {},
       {f0}},
      {"a scanline first record of version 1",
       concat({low_header(16, 1, 2, 0x8000, 1, 1, 0), {0, 5, 0xC0, 0xAA, 0x55, 0}}),
       1,
       {},
       {f0}},
      {"two records of one depth and density",
       concat({first_record(), low_header(16, 2, 2, 0, 1, 2, 0), rows4}),
       2,
       {warning(1, 20, "the same depth and density as record 0: devices show only one of them")},
       {f0, "f-1-1bit-72dpi.png"}},
      {"a 72 dpi record after a high-density one",
       concat({first_record(), kJoin, high8(28), grey4()}),
       3,
       {warning(2, 64, "a 72 dpi record after the high-density record 1")},
       {f0, "f-1-8bit-144dpi.png", "f-2-4bit-72dpi.png"}},
      {"a high-density record without a joining header",
       concat({first_record(), high8()}),
       2,
       {warning(1, 20, "no joining header before this first high-density record")},
       {f0, "f-1-8bit-144dpi.png"}},
      {"an 8-bit record of version 1",
       concat({first_record(), low_header(4, 1, 4, 0, 8, 1, 0), rows4}),
       2,
       {warning(1, 20, "an 8-bit record of version 1 is not standard")},
       {f0, "f-1-8bit-72dpi.png"}},
      {"a 16-bit record of version 1",
       concat({first_record(),
               low_header(2, 1, 4, 0x0400, 16, 1, 0),
               {5, 6, 5, 0, 0, 0, 0, 0},
               rows4}),
       2,
       {warning(1, 20, "a 16-bit record of version 1 is not standard")},
       {f0, "f-1-16bit-72dpi.png"}},
      {"bytes after the last record",
       concat({first_record(), grey4(), zeros(8)}),
       2,
       {warning(1, 20, "8 bytes after the last record and its fill are ignored by devices")},
       {f0, "f-1-4bit-72dpi.png"}},
      // 18 bytes of record, filled to 20, then 4 more.
      {"a fill of more than 3 bytes",
       concat({first_record(), low_header(3, 1, 2, 0, 4, 2, 0), {0x12, 0x30}, zeros(6)}),
       2,
       {warning(1, 20, "4 bytes after the last record and its fill are ignored by devices")},
       {f0, "f-1-4bit-72dpi.png"}},
      {"a fill of 2 bytes",
       concat({first_record(), low_header(3, 1, 2, 0, 4, 2, 0), {0x12, 0x30}, zeros(2)}),
       2,
       {},
       {f0, "f-1-4bit-72dpi.png"}},
  };
}

// Keeps, in output order, every line that starts with "error: " or "warning: ", dropping the
// file's summary line and the Wrote lines. A last line without a newline is still taken, and empty
// output yields none.
std::vector<std::string> problem_lines(const std::string& output) {
  std::vector<std::string> problems;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(at, end - at);
    if (line.starts_with("error: ") || line.starts_with("warning: ")) problems.push_back(line);
    // When no newline was found, end equals the size, so this steps past it and ends the loop.
    at = end + 1;
  }
  return problems;
}

// Each case: the count of records on the file's line, every problem line in order, the exit
// status (1 with any error), and the PNGs --extract writes.
TEST(FamilyReader, EachFaultIsNamedAndTheReadableRecordsExtracted) {
  // Each case runs in a ScratchDir of its own, declared inside the loop.
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string family = dir.file("f.bin", c.family);
    // The expected exit status: any line whose prefix begins with error, record-level or
    // file-level, means failure, while warnings alone leave success.
    bool any_error = false;
    for (const Problem& problem : c.problems) any_error |= problem.prefix.starts_with("error");
    const int status = any_error ? kExitFailure : kExitSuccess;

    // --list runs first. Its first line must name the path, the count of records whose header was
    // read, and the file's size in bytes.
    const RunResult list = run_program({"iconweld", "--list", family});
    EXPECT_EQ(list.exit_status, status) << list.output;
    EXPECT_TRUE(list.output.starts_with(family + ": " + std::to_string(c.records) + " records, " +
                                        std::to_string(c.family.size()) + " bytes\n"))
        << list.output;
    const std::vector<std::string> problems = problem_lines(list.output);
    // The counts are compared, and then the lines pairwise up to the shorter list, so a missing or
    // extra line still shows which of the others matched.
    EXPECT_EQ(problems.size(), c.problems.size()) << list.output;
    for (size_t i = 0; i < problems.size() && i < c.problems.size(); ++i) {
      const Problem& expected = c.problems[i];
      EXPECT_TRUE(problems[i].starts_with(expected.prefix) &&
                  problems[i].find(expected.text, expected.prefix.size()) != std::string::npos)
          << problems[i] << "\nexpected " << expected.prefix << "..." << expected.text << "...";
    }

    const std::string out = dir.path("out");
    const RunResult extract = run_program({"iconweld", "--extract", out, family});
    EXPECT_EQ(extract.exit_status, status) << extract.output;
    // This compares with what --list printed rather than with the expected problems, so the two
    // modes must print the very same problem lines.
    EXPECT_EQ(problem_lines(extract.output), problems);
    std::set<std::string> written;
    // Every file in out is collected, so a stray PNG fails the comparison below just as a missing
    // one does.
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      written.insert(entry.path().filename().string());
    }
    EXPECT_EQ(written, std::set<std::string>(c.pngs.begin(), c.pngs.end())) << extract.output;
    // Each expected PNG must also be announced by a Wrote line that names its full path.
    for (const std::string& png : c.pngs) {
      EXPECT_NE(extract.output.find("Wrote " + out + "/" + png + "\n"), std::string::npos)
          << extract.output;
    }
  }
}

}  // namespace
