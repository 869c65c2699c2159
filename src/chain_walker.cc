/*
 * Splits a family's bytes into records and decodes a compressed record's rows, reading every
 * multi-byte field big-endian. records_of walks the chain: a 16-byte head whose pixel size is 0xFF
 * is kept as a joining header and stepped over, and any other record's length comes from
 * next_record_offset. decode_rows finds where compressed data begins through pixels_at and
 * size_word_bytes_of, then rebuilds each row by the record's compression type.
 */
#include "chain_walker.h"

#include <algorithm>

namespace {

constexpr size_t kJoiningHeaderBytes = 16;

size_t header_bytes(const Bytes& record) {
  // Version 3 stores its own header length in byte 10; other versions have a fixed 16-byte header.
  return version_of(record) == 3 ? record.at(10) : 16;
}

}  // namespace

int be16(const Bytes& bytes, size_t at) {
  return bytes.at(at) << 8 | bytes.at(at + 1);
}

uint32_t be32(const Bytes& bytes, size_t at) {
  return static_cast<uint32_t>(be16(bytes, at)) << 16 | static_cast<uint32_t>(be16(bytes, at + 2));
}

bool is_joining_header(const Bytes& record) {
  // Readers take any pixel size of 0xFF for one, whatever its other bytes.
  return record.size() >= kJoiningHeaderBytes && record[8] == 0xFF;
}

std::vector<Bytes> records_of(const Bytes& family) {
  std::vector<Bytes> records;
  // Fewer than 16 bytes left can hold no record, so such a tail is dropped.
  for (size_t at = 0; at + 16 <= family.size();) {
    const Bytes head(family.begin() + at, family.begin() + at + 16);
    if (is_joining_header(head)) {
      records.push_back(head);
      at += kJoiningHeaderBytes;
      continue;
    }
    // At most 24 bytes are passed, enough for version 3's offset at bytes 20 to 23; a shorter
    // slice yields 0, so that record runs to the end.
    const size_t length = next_record_offset(
        Bytes(family.begin() + at, family.begin() + std::min(family.size(), at + 24)));
    // A version 1 or 2 offset field of 0x0020 gives 32 x 4 = 128 bytes; any length is clipped to
    // the family's end.
    const size_t end = length == 0 ? family.size() : std::min(family.size(), at + length);
    records.emplace_back(family.begin() + at, family.begin() + end);
    if (length == 0) break;
    at = end;
  }
  return records;
}

int flags_of(const Bytes& record) {
  return be16(record, 6);
}

int version_of(const Bytes& record) {
  return record.at(9);
}

size_t next_record_offset(const Bytes& record) {
  switch (version_of(record)) {
    case 0:  // no such field: bytes 10 on are reserved
      return 0;
    case 3:
      return record.size() >= 24 ? be32(record, 20) : 0;
    default:
      return static_cast<size_t>(be16(record, 10)) * 4;
  }
}

uint32_t transparent_value_of(const Bytes& record) {
  return version_of(record) == 3 ? be32(record, 16) : record.at(12);
}

size_t pixels_at(const Bytes& record) {
  size_t at = header_bytes(record);
  // Flag 0x4000 adds a 2-byte entry count and 4 bytes per entry: a count of 2 after a 16-byte
  // header moves the start to 26.
  if (flags_of(record) & 0x4000) at += 2 + 4 * be16(record, at);
  if ((flags_of(record) & 0x0400) && version_of(record) != 3) at += 8;
  return at;
}

size_t size_word_bytes_of(const Bytes& record) {
  return version_of(record) == 3 ? 4 : 2;
}

Bytes decode_rows(const Bytes& record, size_t* used) {
  const size_t row_bytes = be16(record, 4);
  const int height = be16(record, 2);
  // Versions 0 and 1 have no compression-type byte: scanline is their only method.
  const int type = version_of(record) >= 2 ? record[13] : 0;
  // At 16 bits PackBits counts 2-byte units, so literal and repeated runs move two bytes per unit.
  const size_t unit = record[8] == 16 ? 2 : 1;
  const size_t first = pixels_at(record) + size_word_bytes_of(record);
  size_t at = first;
  bool ok = true;
  auto next_byte = [&]() -> uint8_t {
    if (at >= record.size()) {
      ok = false;
      return 0;
    }
    return record[at++];
  };
  Bytes rows;
  for (int y = 0; y < height && ok; ++y) {
    const size_t start = rows.size();
    auto room = [&]() { return row_bytes - (rows.size() - start); };
    if (type == 0) {  // scanline
      // Each group of up to 8 row bytes starts with a flag byte: a set bit means a new byte
      // follows, a clear bit copies the byte above. The top row has nothing above, so a clear bit
      // fails, and bits past the row's end must be clear.
      for (size_t group = 0; group < row_bytes && ok; group += 8) {
        const uint8_t flag = next_byte();
        for (size_t k = 0; k < 8 && ok; ++k) {
          const bool follows = flag & (0x80 >> k);
          if (group + k >= row_bytes) {
            ok = !follows;
          } else if (follows) {
            rows.push_back(next_byte());
          } else if (y == 0) {
            ok = false;
          } else {
            rows.push_back(rows[start - row_bytes + group + k]);
          }
        }
      }
    } else if (type == 1) {  // RLE
      while (room() > 0 && ok) {
        const uint8_t count = next_byte();
        const uint8_t value = next_byte();
        // Each pair is a count then a value; the count must be 1 up to the bytes left in the row.
        ok = ok && count != 0 && count <= room();
        if (ok) rows.insert(rows.end(), count, value);
      }
    } else if (type == 2) {  // PackBits
      while (room() > 0 && ok) {
        const uint8_t control = next_byte();
        // Control 0 to 127 copies control + 1 units as they stand; 129 to 255 repeats the next
        // unit, for instance 0xFE gives 257 - 254 = 3 copies.
        const size_t units = control < 128 ? control + 1 : 257 - control;
        ok = ok && control != 128 && units * unit <= room();
        if (!ok) break;
        if (control < 128) {
          for (size_t i = 0; i < units * unit; ++i) rows.push_back(next_byte());
        } else {
          Bytes repeated;
          for (size_t i = 0; i < unit; ++i) repeated.push_back(next_byte());
          for (size_t i = 0; i < units; ++i)
            rows.insert(rows.end(), repeated.begin(), repeated.end());
        }
      }
    } else {
      ok = false;
    }
  }
  // On any failure the result is empty and *used is left as it was.
  if (!ok) return {};
  *used = at - first;
  return rows;
}
