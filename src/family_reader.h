// Reading a bitmap family back: walking its chain of records, checking each against the layout
// that family_writer.h documents, and reading a record's pixel rows.
//
// Besides what Iconweld writes, the reader takes what other writers put in families:
// - version 0 records: the 16-byte header with the pixel size and everything after the flags 0,
//   one bit per pixel; a version 0 record ends the chain (it has no next-record offset);
// - version 1 records of 8 bits, and of 16 bits with the direct-colour flag and block;
// - colour tables at any depth up to 8 bits, and in version 1 records;
// - version 3 headers longer than 24 bytes (the header-size byte says where the table starts).
//
// What a reader cannot take is an error, and the walk reports it and goes on where it still can:
// a record whose header cannot be read ends the chain, and so does a next-record offset past the
// end of the file or inside the record's own header; rows that do not decode, a size word that
// disagrees with them, or an offset inside the pixel data are reported and the chain followed.
// What devices read but would show badly is a warning (family_rules in family_reader.cc).
//
// Nothing a file says can make the reader allocate more than a colour table of 256 entries and
// two rows (at most 65,534 bytes each), and every step moves forward in the file.
#ifndef ICONWELD_FAMILY_READER_H_
#define ICONWELD_FAMILY_READER_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "record_settings.h"

// A record as its header and the bytes after it describe it.
struct FamilyRecord {
  int number = 0;      // in chain order, from 0; a joining header is not counted
  int64_t offset = 0;  // of its first header byte in the file
  int64_t length = 0;  // bytes up to the next record, or to the end of the file for the last
  bool last = false;   // its next-record offset is 0
  int width = 0;
  int height = 0;
  int depth = 0;
  int version = 0;
  int density = kLowDensity;
  int flags = 0;
  int64_t row_bytes = 0;
  int64_t header_bytes = 0;                      // 16, or the version 3 header size
  Compression compression = Compression::kNone;  // never kBest
  bool transparent = false;
  uint32_t transparent_value = 0;      // the index, or the RGB565 value at 16 bits
  std::vector<uint32_t> colour_table;  // 0xRRGGBB by index, with the colour-table flag
  int64_t pixels_at = 0;               // the size word, or the rows when uncompressed
  // The stored pixel data, size word included: height x row bytes, or the size word and the
  // compressed rows as far as they decode.
  int64_t pixel_bytes = 0;
  bool rows_whole = false;  // every row is in the record and, compressed, decodes exactly
  // No pixel holds an index past the colour table (found when the rows are checked).
  bool indices_in_table = true;
};

enum class Severity { kError, kWarning };

struct FamilyProblem {
  Severity severity = Severity::kError;
  int record = -1;  // -1: about the whole file
  int64_t offset = 0;
  std::string text;  // what is wrong, in words
};

// What walk_family reports, in file order: each record (after its rows are checked), each
// joining header, and each problem right after the record it is about.
struct FamilyVisitor {
  std::function<void(const FamilyRecord&)> record;
  std::function<void(int64_t offset)> join;
  std::function<void(const FamilyProblem&)> problem;
};

struct FamilySummary {
  int records = 0;    // records whose header could be read
  int64_t bytes = 0;  // the file's length
  int errors = 0;
  int warnings = 0;
};

// Walks the family in file. With check_rows, compressed rows are decoded to check them (rows
// stored uncompressed need only be in the file); without, problems found only by decoding are
// not looked for, and the records and joins are the same.
FamilySummary walk_family(std::FILE* file, bool check_rows, const FamilyVisitor& visitor);

// Reads the record's rows, top first, each passed to row as row_bytes bytes. Returns false with
// *problem set when they do not decode to exactly height rows within the record; *used gets the
// bytes the rows took (after the size word), as far as they decode.
bool read_record_rows(std::FILE* file, const FamilyRecord& record,
                      const std::function<void(const uint8_t* row)>& row, std::string* problem,
                      int64_t* used);

#endif  // ICONWELD_FAMILY_READER_H_
