/*
 * Walks a bitmap family file along its chain of next-record offsets, checks each record header and
 * its pixel data, and reports records, joining headers and problems to a FamilyVisitor.
 * read_header parses and validates one header with its colour table and direct-colour block.
 * check_pixel_data then measures the pixel data and, on request, decodes it through
 * read_record_rows. read_record_rows pulls bytes through a ByteSource bounded by the record's end
 * and hands them to the scanline, RLE or PackBits row decoders. Problems for the record being read
 * are queued in a Walk and flushed after the visitor sees that record, so each problem follows the
 * record it concerns.
 */
#include "family_reader.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "colour_map.h"
#include "family_writer.h"
#include "input_file.h"
#include "pixel_rows.h"

namespace {

// A header whose pixel-size byte (offset 8) holds this value is taken as a joining header, not a
// record.
constexpr int kJoinPixelSize = 0xFF;
constexpr int kIndirectFlag = 0x1000;  // the pixels are elsewhere in memory: never in a file
// Caps the colour-table entry count, which also fixes the size of the stack table in read_header.
constexpr int64_t kMaxColourEntries = 256;
// Each refill reads at most this many bytes, however long the record is.
constexpr int64_t kSourceBufferBytes = 64 * 1024;

// Big-endian; the result lies in 0 to 65535.
int be16(const uint8_t* p) {
  return p[0] << 8 | p[1];
}

uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Two's complement: bytes FF FE give 65534, less 65536, so -2; negative widths and heights are
// then refused by read_header.
int signed16(const uint8_t* p) {
  const int value = be16(p);
  return value >= 0x8000 ? value - 0x10000 : value;
}

std::string number(int64_t value) {
  return std::to_string(value);
}

// The bytes of a file from a start offset up to an end offset, read through a buffer.
struct ByteSource {
  std::FILE* file = nullptr;
  int64_t buffer_at = 0;  // the file offset of buffer[0]
  int64_t end = 0;        // no byte at or past it is read
  std::vector<uint8_t> buffer;
  size_t next = 0;
  size_t filled = 0;
};

// The buffer starts empty (next == filled == 0), so the first byte asked for triggers a refill at
// start.
ByteSource byte_source(std::FILE* file, int64_t start, int64_t end) {
  ByteSource source;
  source.file = file;
  source.buffer_at = start;
  source.end = end;
  source.buffer.resize(kSourceBufferBytes);
  return source;
}

// The absolute file offset of the next unread byte; read_record_rows subtracts its start from it
// to count the bytes used.
int64_t position(const ByteSource& source) {
  return source.buffer_at + static_cast<int64_t>(source.next);
}

// Called only once the buffer is used up, so at is the end of the last fill. It reads min(buffer
// size, end - at): with 100 bytes left before end, it reads 100. At end, or if the read fails, it
// returns false and leaves the state as it was.
bool refill(ByteSource* source) {
  const int64_t at = position(*source);
  const int64_t n = std::min(kSourceBufferBytes, source->end - at);
  if (n <= 0 || !read_at(source->file, at, source->buffer.data(), n)) return false;
  source->buffer_at = at;
  source->next = 0;
  source->filled = static_cast<size_t>(n);
  return true;
}

bool get_byte(ByteSource* source, uint8_t* byte) {
  if (source->next == source->filled && !refill(source)) return false;
  *byte = source->buffer[source->next++];
  return true;
}

// A copy may span several refills; false as soon as the bounded range runs out.
bool get_bytes(ByteSource* source, uint8_t* out, size_t n) {
  while (n > 0) {
    if (source->next == source->filled && !refill(source)) return false;
    const size_t part = std::min(n, source->filled - source->next);
    std::memcpy(out, source->buffer.data() + source->next, part);
    source->next += part;
    out += part;
    n -= part;
  }
  return true;
}

// The row decoders: each decodes one row of n bytes into row and returns nullptr, or what is
// wrong. They are strict where readers differ: a top-row scanline byte left out, a flag bit past
// the row, an RLE count of 0, a PackBits control of 128 and a run across the row's end are all
// refused, like data that runs out (kRanOut).
constexpr const char* kRanOut = "";

// Each group of up to 8 row bytes is led by a flag byte, most significant bit first: a set bit
// means the byte follows in the data, a clear bit copies it from the row above.
const char* decode_scanline_row(ByteSource* source, const uint8_t* above, uint8_t* row, size_t n) {
  for (size_t group = 0; group < n; group += 8) {
    // The last group may be short: with n = 10 the groups hold 8 and 2 bytes.
    const size_t bytes = std::min<size_t>(8, n - group);
    uint8_t flag = 0;
    if (!get_byte(source, &flag)) return kRanOut;
    // The mask covers the bits of positions past the row: 2 bytes give 0x3F, so any of the six low
    // bits set is refused; a full group of 8 gives a mask of 0.
    if ((flag & (0xFF >> bytes)) != 0) return "a scanline flag marks bytes past the row's end";
    for (size_t k = 0; k < bytes; ++k) {
      if ((flag & (0x80 >> k)) != 0) {
        if (!get_byte(source, &row[group + k])) return kRanOut;
      } else if (above == nullptr) {
        return "the top row leaves out a byte, and there is no row above it";
      } else {
        row[group + k] = above[group + k];
      }
    }
  }
  return nullptr;
}

// The data is pairs of a count (1 to 255) and a byte value repeated count times.
const char* decode_rle_row(ByteSource* source, uint8_t* row, size_t n) {
  size_t filled = 0;
  while (filled < n) {
    uint8_t count = 0;
    uint8_t value = 0;
    if (!get_byte(source, &count) || !get_byte(source, &value)) return kRanOut;
    if (count == 0) return "an RLE count of 0";
    // For example, with n = 10 and 8 bytes filled, a count of 3 is refused instead of being cut to
    // 2.
    if (count > n - filled) return "an RLE run crosses the row's end";
    std::memset(row + filled, value, count);
    filled += count;
  }
  return nullptr;
}

// unit is the bytes a run repeats: 2 at 16 bits, so runs repeat whole RGB565 pixels. A control
// below 128 copies control + 1 literal units; above 128 it repeats one unit 257 - control times,
// so 254 gives 3 repetitions, 6 bytes at unit 2.
const char* decode_packbits_row(ByteSource* source, uint8_t* row, size_t n, size_t unit) {
  size_t filled = 0;
  while (filled < n) {
    uint8_t control = 0;
    if (!get_byte(source, &control)) return kRanOut;
    if (control == 128) return "a PackBits control byte of 128 (readers differ on its meaning)";
    if (control < 128) {
      const size_t bytes = (size_t{control} + 1) * unit;
      if (bytes > n - filled) return "PackBits literals cross the row's end";
      if (!get_bytes(source, row + filled, bytes)) return kRanOut;
      filled += bytes;
    } else {
      const size_t count = 257 - size_t{control};
      if (count * unit > n - filled) return "a PackBits run crosses the row's end";
      // Holds one unit, which is at most 2 bytes.
      uint8_t value[2] = {};
      if (!get_bytes(source, value, unit)) return kRanOut;
      for (size_t i = 0; i < count; ++i, filled += unit) std::memcpy(row + filled, value, unit);
    }
  }
  return nullptr;
}

// Compressed data starts with this size word: 4 bytes in version 3 records, 2 before.
int64_t size_word_bytes_of(const FamilyRecord& record) {
  return record.version == 3 ? 4 : 2;
}

bool is_known_depth(int depth) {
  return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
}

// The bytes of a header at an offset: up to 24, as many as the file holds (the rest 0).
struct HeaderBytes {
  // Sized for the longest fixed header; bytes past available stay 0.
  uint8_t h[kHighDensityHeaderSize] = {};
  int64_t available = 0;
};

// Near the end of the file fewer bytes can be available than a header needs; read_header checks
// available before it relies on the fields.
HeaderBytes header_bytes_at(std::FILE* file, int64_t at, int64_t file_bytes) {
  HeaderBytes bytes;
  bytes.available = std::min(kHighDensityHeaderSize, file_bytes - at);
  read_at(file, at, bytes.h, bytes.available);
  return bytes;
}

// Reads the record whose header bytes are at offset `at`, and the colour table and direct-colour
// block after it, into *record and *next (the next-record offset in bytes, 0 for the last).
// Returns what no reader can take, or "" when a reader can take it. Every header field is
// checked here.
std::string read_header(std::FILE* file, int64_t at, int64_t file_bytes, const HeaderBytes& header,
                        FamilyRecord* record, int64_t* next) {
  const uint8_t* h = header.h;
  const int64_t available = header.available;
  if (available < kRecordHeaderSize) {
    return "the header is cut short: " + number(available) + " of 16 bytes";
  }
  // Read signed, so sizes of 0x8000 and up come out negative and fail the positive-size check
  // below.
  record->width = signed16(h);
  record->height = signed16(h + 2);
  record->row_bytes = be16(h + 4);
  record->flags = be16(h + 6);
  record->version = h[9];
  const int pixel_size = h[8];
  int compression_type = 0;
  // Defaults for versions 0 to 2; version 3 replaces both from its own header.
  record->header_bytes = kRecordHeaderSize;
  record->density = kLowDensity;
  *next = 0;
  switch (record->version) {
    case 0:
      if (pixel_size > 1) {
        return "pixel size " + number(pixel_size) + " in a version 0 record (it has 1 bit a pixel)";
      }
      record->depth = 1;
      break;
    case 1:
    case 2:
      record->depth = pixel_size;
      *next = int64_t{be16(h + 10)} * 4;
      if (record->version == 2) {
        record->transparent_value = h[12];
        compression_type = h[13];
      }
      break;
    case 3: {
      record->depth = pixel_size;
      if (available < kHighDensityHeaderSize) {
        return "the header is cut short: " + number(available) + " of 24 bytes";
      }
      // A header size above 24 is accepted; the colour table then starts that many bytes after at,
      // skipping the extra bytes.
      record->header_bytes = h[10];
      if (record->header_bytes < kHighDensityHeaderSize) {
        return "header size " + number(record->header_bytes) + " (a version 3 header has 24 bytes)";
      }
      if (file_bytes - at < record->header_bytes) {
        return "the header is cut short: " + number(file_bytes - at) + " of " +
               number(record->header_bytes) + " bytes";
      }
      const int pixel_format = h[11];
      // Only checked for known depths; an unknown depth is refused further on with its own
      // message.
      if (is_known_depth(pixel_size) && pixel_format != (pixel_size == 16 ? 1 : 0)) {
        return "pixel format " + number(pixel_format) + " at " + number(pixel_size) +
               " bits (readers take 0, indices, up to 8 bits and 1, big-endian RGB565, at 16)";
      }
      compression_type = h[13];
      record->density = be16(h + 14);
      if (std::find(std::begin(kDensities), std::end(kDensities), record->density) ==
          std::end(kDensities)) {
        return "density " + number(record->density) + " dpi (devices know 72, 108, 144, 216, 288)";
      }
      // Read as 32 bits; at 16 bits it must fit an RGB565 value, which is checked after the flags.
      record->transparent_value = be32(h + 16);
      *next = be32(h + 20);
      break;
    }
    default:
      return "unknown version " + number(record->version);
  }
  if (!is_known_depth(record->depth)) return "unknown depth " + number(record->depth);
  if (record->width <= 0 || record->height <= 0) {
    return "width " + number(record->width) + " and height " + number(record->height) +
           " (a record has at least one pixel)";
  }
  if ((record->flags & kIndirectFlag) != 0) {
    return "the indirect flag: its pixels are not in the file";
  }
  // Bits rounded up to whole bytes: 10 pixels of 4 bits take 40 bits, 5 bytes.
  const int64_t needed = (int64_t{record->width} * record->depth + 7) / 8;
  if (record->row_bytes < needed) {
    return "row bytes " + number(record->row_bytes) + " cannot hold " + number(record->width) +
           " pixels of " + number(record->depth) + " bits (they take " + number(needed) + ")";
  }
  record->compression = Compression::kNone;
  if ((record->flags & kCompressedFlag) != 0) {
    // Version 1 knows only scanline compression; its compression-type byte is not read.
    const Compression types[] = {Compression::kScanline, Compression::kRle, Compression::kPackBits};
    if (record->version >= 2 && compression_type > 2) {
      return "unknown compression type " + number(compression_type);
    }
    record->compression = types[record->version >= 2 ? compression_type : 0];
  }
  const bool direct = (record->flags & kDirectColourFlag) != 0;
  // Version 3 records mark 16 bits through the pixel format instead, so they need no direct-colour
  // flag.
  if (record->depth == 16 && record->version < 3 && !direct) {
    return "16 bits without the direct-colour flag";
  }
  if (record->depth < 16 && direct) {
    return "the direct-colour flag at " + number(record->depth) + " bits";
  }
  // Transparency is known from version 2 on, and to 16-bit records of version 1 through the
  // direct-colour block.
  record->transparent =
      (record->flags & kTransparencyFlag) != 0 && (record->version >= 2 || record->depth == 16);
  if (record->depth == 16 && record->transparent_value > 0xFFFF) {
    return "transparent value " + number(record->transparent_value) + " is not an RGB565 value";
  }

  // p moves past the header, then the colour table, then the direct-colour block, and ends where
  // the pixel data starts.
  int64_t p = at + record->header_bytes;
  record->colour_table.clear();
  if ((record->flags & kColourTableFlag) != 0) {
    if (record->depth == 16) return "a colour table at 16 bits";
    uint8_t count_bytes[2] = {};
    if (file_bytes - p < 2) return "the colour table is cut short";
    read_at(file, p, count_bytes, 2);
    // The stored count may be up to 65535; anything over 256 is refused before any table bytes are
    // read.
    const int64_t entries = be16(count_bytes);
    if (entries > kMaxColourEntries) {
      return "a colour table of " + number(entries) + " entries (at most 256)";
    }
    if (file_bytes - p - 2 < 4 * entries) return "the colour table is cut short";
    uint8_t table[4 * kMaxColourEntries] = {};
    read_at(file, p + 2, table, 4 * entries);
    for (int64_t i = 0; i < entries; ++i) {
      // Each entry is 4 bytes; the first is skipped and the next three are red, green and blue.
      record->colour_table.push_back(rgb(table[4 * i + 1], table[4 * i + 2], table[4 * i + 3]));
    }
    p += 2 + 4 * entries;
  }
  if (record->depth == 16 && record->version < 3) {
    uint8_t block[kDirectColourBlockSize] = {};
    if (file_bytes - p < kDirectColourBlockSize) return "the direct-colour block is cut short";
    read_at(file, p, block, kDirectColourBlockSize);
    if (block[0] != 5 || block[1] != 6 || block[2] != 5) {
      return "direct colour of " + number(block[0]) + "-" + number(block[1]) + "-" +
             number(block[2]) + " bits (readers take 5-6-5)";
    }
    // Readers drop the colour's low bits.
    record->transparent_value =
        uint32_t{block[5]} >> 3 << 11 | uint32_t{block[6]} >> 2 << 5 | uint32_t{block[7]} >> 3;
    p += kDirectColourBlockSize;
  }
  // A record without transparency reports 0, whatever its header or direct-colour block held.
  if (!record->transparent) record->transparent_value = 0;
  record->pixels_at = p;
  return "";
}

// What stood before the current header in the chain; the joining-header rules in walk_family
// depend on it.
enum class Previous { kNothing, kLowDensity, kHighDensity, kJoin };

// What every device reads: Palm's rules for families.
std::string first_record_faults(const FamilyRecord& record) {
  // Returns the faults joined with commas, or an empty string when the record meets every rule.
  std::string faults;
  auto add = [&](const std::string& fault) { faults += (faults.empty() ? "" : ", ") + fault; };
  if (record.depth != 1) add(number(record.depth) + " bits");
  if (record.version > 1) add("version " + number(record.version));
  if (record.transparent) add("transparent");
  // The flag is checked too, since a table that declares 0 entries leaves colour_table empty.
  if (!record.colour_table.empty() || (record.flags & kColourTableFlag) != 0) {
    add("a colour table");
  }
  if (record.compression == Compression::kRle) add("RLE (Palm OS 3.5 and later)");
  if (record.compression == Compression::kPackBits) add("PackBits (Palm OS 4.0 and later)");
  return faults;
}

// The state of one walk. pending holds the problems of the current record until flush reports them
// after the record itself.
struct Walk {
  std::FILE* file = nullptr;
  const FamilyVisitor* visitor = nullptr;
  FamilySummary summary;
  std::vector<FamilyProblem> pending;  // problems of the record being read
};

// Only queues the problem; nothing is counted or reported until flush.
void note(Walk* walk, Severity severity, int record, int64_t offset, std::string text) {
  walk->pending.push_back(FamilyProblem{severity, record, offset, std::move(text)});
}

// Problems are counted in the summary even when the visitor has no problem callback.
void flush(Walk* walk) {
  for (const FamilyProblem& problem : walk->pending) {
    (problem.severity == Severity::kError ? walk->summary.errors : walk->summary.warnings) += 1;
    if (walk->visitor->problem) walk->visitor->problem(problem);
  }
  walk->pending.clear();
}

// Finds, row by row, the first pixel past a colour table shorter than the depth can index, as
// "row Y: ...".
struct TableIndexCheck {
  const FamilyRecord* record = nullptr;
  int y = 0;
  std::string found;

  // Called once per row, top first, so y is the row number. Once a pixel is found, later rows are
  // still counted but no longer scanned.
  void operator()(const uint8_t* row) {
    const size_t entries = record->colour_table.size();
    for (int64_t x = 0; x < record->width && found.empty(); ++x) {
      const int index = packed_index(row, record->depth, x);
      if (static_cast<size_t>(index) >= entries) {
        found = "row " + number(y) + ": pixel index " + number(index) +
                " lies past its colour table of " + number(static_cast<int64_t>(entries)) +
                " entries";
      }
    }
    ++y;
  }
};

// Only such a table can be indexed past its end: at depth 4 a table of 10 entries is short of 16,
// so index 12 would fall outside it.
bool has_short_table(const FamilyRecord& record) {
  return (record.flags & kColourTableFlag) != 0 && record.depth <= 8 &&
         record.colour_table.size() < (size_t{1} << record.depth);
}

// Checks the pixel data of a record whose header was read and whose end is known: sets its
// pixel bytes, whether its rows are whole and, with check_rows, whether its indices lie in its
// colour table (*past_table: the first that does not); notes what else is wrong. The rows are
// read once, and only where a check needs them. Returns where its data ends.
int64_t check_pixel_data(Walk* walk, FamilyRecord* record, bool check_rows,
                         std::string* past_table) {
  TableIndexCheck index_check;
  index_check.record = record;
  const bool check_indices = check_rows && has_short_table(*record);
  std::function<void(const uint8_t*)> visit_row;
  // std::ref keeps the row callback working on index_check itself, so found and y are read back
  // from it afterwards, not from a copy inside the std::function.
  if (check_indices) visit_row = std::ref(index_check);
  const int64_t end = record->offset + record->length;
  const int n = record->number;
  const int64_t at = record->offset;
  // The next record's offset falls before the pixel data; the returned end then lies past the
  // record's end.
  if (record->pixels_at > end) {
    note(walk, Severity::kError, n, at,
         "the next record starts inside its header and colour table (" +
             number(record->pixels_at - at) + " bytes)");
    return record->pixels_at;
  }
  if (record->compression == Compression::kNone) {
    // For example, 20 rows of 4 bytes take 80 bytes.
    record->pixel_bytes = int64_t{record->height} * record->row_bytes;
    const int64_t data_end = record->pixels_at + record->pixel_bytes;
    // Known from sizes alone; uncompressed rows are read only for the index check.
    record->rows_whole = data_end <= end;
    if (!record->rows_whole) {
      note(walk, Severity::kError, n, at,
           std::string(record->last ? "the pixel rows run past the end of the file"
                                    : "the next record starts inside the pixel rows") +
               " (" + number(record->height) + " rows of " + number(record->row_bytes) +
               " bytes need " + number(data_end - at) +
               " bytes from the header on, the record has " + number(record->length) + ")");
    }
    if (check_indices && record->rows_whole) {
      std::string problem;
      int64_t used = 0;
      // The rows are known to lie inside the record, so the problem text and the byte count are
      // not needed.
      read_record_rows(walk->file, *record, visit_row, &problem, &used);
      *past_table = index_check.found;
    }
    return data_end;
  }
  const int64_t word_bytes = size_word_bytes_of(*record);
  if (end - record->pixels_at < word_bytes) {
    note(walk, Severity::kError, n, at, "the size word runs past the record's end");
    return record->pixels_at + word_bytes;
  }
  uint8_t word[4] = {};
  read_at(walk->file, record->pixels_at, word, word_bytes);
  const int64_t counted = word_bytes == 4 ? be32(word) : be16(word);
  // The size word is taken as it stands, and rows_whole stays false because nothing was decoded.
  if (!check_rows) {
    record->pixel_bytes = counted;
    return record->pixels_at + counted;
  }
  std::string problem;
  int64_t used = 0;
  // One pass both decodes every row and feeds the index check.
  record->rows_whole = read_record_rows(walk->file, *record, visit_row, &problem, &used);
  if (record->rows_whole) *past_table = index_check.found;
  // Counts the size word itself as well as the bytes the rows took.
  record->pixel_bytes = word_bytes + used;
  if (!record->rows_whole) note(walk, Severity::kError, n, at, problem);
  if (counted > end - record->pixels_at) {
    note(walk, Severity::kError, n, at,
         "the size word counts " + number(counted) + " bytes, past the record's end");
  } else if (record->rows_whole && counted != record->pixel_bytes) {
    note(walk, Severity::kError, n, at,
         "the size word counts " + number(counted) + " bytes, but it and the rows take " +
             number(record->pixel_bytes));
  }
  // Ends where decoding ended, which on a failed decode is where it stopped.
  return record->pixels_at + record->pixel_bytes;
}

}  // namespace

// Only two row buffers are held: each row is decoded into current, passed on, then kept as the row
// above for scanline decoding.
bool read_record_rows(std::FILE* file, const FamilyRecord& record,
                      const std::function<void(const uint8_t* row)>& row, std::string* problem,
                      int64_t* used) {
  const size_t n = static_cast<size_t>(record.row_bytes);
  const int64_t start = record.pixels_at +
                        (record.compression == Compression::kNone ? 0 : size_word_bytes_of(record));
  ByteSource source = byte_source(file, start, record.offset + record.length);
  std::vector<uint8_t> current(n);
  std::vector<uint8_t> above(n);
  const size_t unit = record.depth == 16 ? 2 : 1;
  for (int y = 0; y < record.height; ++y) {
    const char* fault = nullptr;
    switch (record.compression) {
      case Compression::kNone:
        fault = get_bytes(&source, current.data(), n) ? nullptr : kRanOut;
        break;
      case Compression::kScanline:
        // The top row has no row above it, so scanline decoding refuses any byte it leaves out.
        fault = decode_scanline_row(&source, y == 0 ? nullptr : above.data(), current.data(), n);
        break;
      case Compression::kRle:
        fault = decode_rle_row(&source, current.data(), n);
        break;
      case Compression::kPackBits:
      // kBest also goes through the PackBits decoder.
      case Compression::kBest:
        fault = decode_packbits_row(&source, current.data(), n, unit);
        break;
    }
    *used = position(source) - start;
    if (fault != nullptr) {
      // A fault with no text means the data ran out; it is reported with the count of rows that
      // did decode.
      if (*fault == '\0') {
        *problem = "the pixel rows run past the record's end after " + number(y) + " of " +
                   number(record.height) + " rows";
      } else {
        *problem = "row " + number(y) + ": " + fault;
      }
      return false;
    }
    if (row) row(current.data());
    // Swapping the buffers makes this row the row above the next one without copying it.
    std::swap(current, above);
  }
  return true;
}

FamilySummary walk_family(std::FILE* file, bool check_rows, const FamilyVisitor& visitor) {
  Walk walk;
  walk.file = file;
  walk.visitor = &visitor;
  const int64_t bytes = stream_length(file);
  // A failed length lookup gives a negative value, so the summary reports 0 bytes for it.
  walk.summary.bytes = std::max<int64_t>(bytes, 0);
  if (bytes <= 0) {
    note(&walk, Severity::kError, -1, 0,
         bytes == 0 ? "the file is empty" : "the file's length cannot be found");
    flush(&walk);
    return walk.summary;
  }

  Previous previous = Previous::kNothing;
  // The offset of the latest joining header, used when a record after it breaks the joining rules.
  int64_t join_at = -1;
  // The number of the first version 3 record, or -1 until one has been seen.
  int first_high = -1;
  std::map<std::pair<int, int>, int> seen;  // depth and density: the first record of them
  int64_t at = 0;
  while (true) {
    const HeaderBytes header = header_bytes_at(file, at, bytes);
    // More than 8 bytes must be available so that byte 8, the pixel size, exists.
    if (header.available > 8 && header.h[8] == kJoinPixelSize) {
      if (previous != Previous::kLowDensity) {
        note(&walk, Severity::kError, -1, at,
             "the joining header at " + number(at) +
                 " does not stand between 72 dpi records and high-density ones");
      }
      if (bytes - at < kJoiningHeaderSize) {
        note(&walk, Severity::kError, -1, at,
             "the joining header at " + number(at) + " is cut short");
        break;
      }
      // The join is reported before the queued problems are flushed, so a problem about the join
      // follows it.
      if (visitor.join) visitor.join(at);
      flush(&walk);
      join_at = at;
      previous = Previous::kJoin;
      at += kJoiningHeaderSize;
      if (at == bytes) {
        note(&walk, Severity::kError, -1, join_at,
             "no record follows the joining header at " + number(join_at));
        break;
      }
      continue;
    }

    FamilyRecord record;
    // The count of records read so far, so joining headers take no number.
    record.number = walk.summary.records;
    record.offset = at;
    int64_t next = 0;
    const std::string fault = read_header(file, at, bytes, header, &record, &next);
    if (!fault.empty()) {
      // A header that fails at offset 0 means the file is no family, so the problem is about the
      // whole file.
      if (at == 0) {
        note(&walk, Severity::kError, -1, 0, "not a bitmap family: " + fault);
      } else {
        note(&walk, Severity::kError, record.number, at, fault);
      }
      // A header fault ends the walk; the record is not counted and the visitor never sees it.
      break;
    }
    ++walk.summary.records;
    const int n = record.number;

    // Where the record ends, and where the chain goes on.
    int64_t next_at = -1;
    // With no usable next offset, the record runs to the end of the file and next_at stays -1, so
    // the chain stops after it.
    if (next == 0) {
      record.last = true;
      record.length = bytes - at;
    } else if (next < record.header_bytes) {
      note(&walk, Severity::kError, n, at,
           "next-record offset " + number(next) + " lies inside its own header");
      record.length = bytes - at;
    } else if (next > bytes - at) {
      note(&walk, Severity::kError, n, at,
           "next-record offset " + number(next) + " runs past the end of the file (" +
               number(bytes) + " bytes)");
      record.length = bytes - at;
    } else {
      record.length = next;
      next_at = at + next;
    }
    std::string past_table;
    // data_end can lie past the record's end when its data overruns.
    const int64_t data_end = check_pixel_data(&walk, &record, check_rows, &past_table);

    // The rules for families that every device reads.
    const bool high = record.version == 3;
    if (n == 0) {
      const std::string faults = first_record_faults(record);
      if (!faults.empty()) {
        note(&walk, Severity::kWarning, n, at,
             "the first record should be one every device shows (1 bit, version 0 or 1, "
             "opaque, no colour table, uncompressed or scanline); this one has " +
                 faults);
      }
    }
    if (record.version == 1 && record.depth >= 8) {
      note(&walk, Severity::kWarning, n, at,
           std::string(record.depth == 8 ? "an " : "a ") + number(record.depth) +
               "-bit record of version 1 is not standard (Palm's tools write version 2)");
    }
    // A join must be followed by a high-density record, as well as preceded by a 72 dpi one.
    if (previous == Previous::kJoin && !high) {
      note(&walk, Severity::kError, -1, join_at,
           "the joining header at " + number(join_at) +
               " does not stand between 72 dpi records and high-density ones");
    }
    if (high && previous == Previous::kLowDensity) {
      note(&walk, Severity::kWarning, n, at,
           "no joining header before this first high-density record (devices before Palm OS 5 "
           "need one to stop before it)");
    }
    if (high && first_high < 0) first_high = n;
    if (!high && first_high >= 0) {
      note(&walk, Severity::kWarning, n, at,
           "a 72 dpi record after the high-density record " + number(first_high) +
               ": devices before Palm OS 5 never reach it");
    }
    // Keeps the first record number for each depth and density: if records 0 and 3 are both 1 bit
    // at 72 dpi, record 3 is warned about, naming record 0.
    const auto [first, fresh] = seen.try_emplace({record.depth, record.density}, n);
    if (!fresh) {
      note(&walk, Severity::kWarning, n, at,
           "the same depth and density as record " + number(first->second) +
               ": devices show only one of them");
    }
    // Where rows do not decode, their end is not known: the bytes after the point where
    // decoding stopped are the damaged rows, not bytes after the record.
    if (record.last && check_rows && record.rows_whole && data_end <= bytes) {
      // The data length from the header on is rounded up to a multiple of 4: a length of 37 gives
      // 40, so up to 3 fill bytes are allowed.
      const int64_t fill_end = at + (data_end - at + 3) / 4 * 4;
      if (bytes > fill_end) {
        note(&walk, Severity::kWarning, n, at,
             number(bytes - fill_end) +
                 " bytes after the last record and its fill are ignored "
                 "by devices");
      }
    }

    // Stays true when indices were not checked, without check_rows or without a short table.
    record.indices_in_table = past_table.empty();
    if (!past_table.empty()) note(&walk, Severity::kError, n, at, past_table);
    // The record is reported before flush, so its problems follow it.
    if (visitor.record) visitor.record(record);
    flush(&walk);
    previous = high ? Previous::kHighDensity : Previous::kLowDensity;
    if (next_at < 0) break;
    at = next_at;
  }
  // Reports problems still queued when the loop broke off, such as a header fault or a cut-short
  // joining header.
  flush(&walk);
  return walk.summary;
}
