// The tests' own walk of a family, apart from the program's reader: its records the way a reader
// takes them, for low-density records (versions 1 and 2), high-density records (version 3) and
// the joining header between them, and their rows decoded the strict way. Without GoogleTest, so
// that the fuzz checks use it too.
#ifndef ICONWELD_CHAIN_WALKER_H_
#define ICONWELD_CHAIN_WALKER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

int be16(const Bytes& bytes, size_t at);
uint32_t be32(const Bytes& bytes, size_t at);

// The 16 bytes between the low-density records and the high-density ones, known by their pixel
// size of 0xFF as readers know them (what the other bytes hold is for the caller to check).
bool is_joining_header(const Bytes& record);

// The records of a family in chain order, cut where each next-record offset says (in 4-byte
// units in versions 1 and 2, in bytes in version 3); the last, and a version 0 record, which has
// no such offset, run to the end. A joining header is one of them, 16 bytes long: its own offset
// is 0, and the chain goes on right after it.
std::vector<Bytes> records_of(const Bytes& family);

int flags_of(const Bytes& record);
int version_of(const Bytes& record);

// The next-record offset in bytes: 0 in a version 0 record, and in a version 3 record cut
// inside its header.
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

#endif  // ICONWELD_CHAIN_WALKER_H_
