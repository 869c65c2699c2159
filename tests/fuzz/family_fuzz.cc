// Fuzz target: reading families back (walk_family, read_record_rows, --list, --extract) on any
// bytes taken as a family file, checked against the tests' own walk of the chain
// (chain_walker.h), the file's bytes and libpng.
//
// The data is the family file as it is. It is written to a scratch file, which iconweld --list
// and --extract read, and which walk_family walks twice, checking rows and not. Then:
// - the walk that does not check rows reports the same joins and records (every field the same
//   but pixel_bytes and rows_whole of compressed ones), and no problem that the checking walk
//   does not; --list's lines are a record line per record, a join line per join, an error or
//   warning line per problem, and its exit status is 1 exactly when there is an error;
// - records and joins come in file order, each within the file, and each record's fields are
//   within what a reader takes; its colour table and transparent value are the file's bytes;
// - a record whose rows are whole reads, by read_record_rows, as exactly height rows of row bytes,
//   taking the bytes its pixel_bytes says;
// - the tests' walker, cutting the chain where each next-record offset says, finds each record
//   at the same offset and with the same end, or the reader reports an error about it; in a
//   family without an error it finds the same records and joins and no others. Where it
//   finds it, the pixels start where the reader's do, and its strict decoding succeeds exactly
//   when the reader's rows are whole, with the same rows from the same bytes. A record without an
//   error decodes there and its size word counts exactly the bytes it and its rows take;
// - --extract writes a PNG for each record whose rows are whole, but for exactly those with a
//   colour table that no PNG palette at their depth can be (empty, or with more entries than
//   the depth has indices) or that a pixel index lies past; its exit status is 1 exactly when
//   there is an error or a record was not written. libpng reads each PNG strictly, as width x
//   height pixels that are the record's: with a colour table, its indices, the table as PLTE and
//   the transparent index alone transparent in tRNS; without, greys evenly spaced from white at
//   index 0 to black, the system palette at 8 bits or RGB565 widened by rounding, with alpha 0
//   exactly where the pixel is the transparent value.
// What the file says cannot make memory grow but through rows, which stand for bytes in the file.
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chain_walker.h"
#include "colour_map.h"
#include "family_listing.h"
#include "family_reader.h"
#include "input_file.h"

namespace {

// Header flags, as the format gives them.
constexpr int kCompressed = 0x8000;
constexpr int kHasColourTable = 0x4000;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

void require(bool condition, const std::string& what) {
  if (!condition) fail(what);
}

std::string at_record(const FamilyRecord& record) {
  return "record " + std::to_string(record.number) + " at " + std::to_string(record.offset) + ": ";
}

const std::string& work_dir();

void remove_work_dir() {
  std::error_code error;
  std::filesystem::remove_all(work_dir(), error);
}

// A folder of this process's own, removed when the process ends normally; a failed check leaves
// it for a look.
const std::string& work_dir() {
  static const std::string dir = [] {
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/iconweld-family-fuzz-XXXXXX"
                                                        : "/tmp/iconweld-family-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a scratch folder");
    return pattern;
  }();
  // Registered once dir is made, so that it runs before dir is destroyed.
  static const bool removed_at_exit = std::atexit(remove_work_dir) == 0;
  (void)removed_at_exit;
  return dir;
}

// What a walk reports, in its order.
struct Walked {
  std::vector<FamilyRecord> records;
  std::vector<int64_t> joins;
  std::vector<FamilyProblem> problems;
  FamilySummary summary;
};

Walked walk(const std::string& path, bool check_rows) {
  std::FILE* file = open_input_file(path.c_str());
  require(file != nullptr, "cannot open the scratch family");
  Walked walked;
  FamilyVisitor visitor;
  visitor.record = [&](const FamilyRecord& record) { walked.records.push_back(record); };
  visitor.join = [&](int64_t offset) { walked.joins.push_back(offset); };
  visitor.problem = [&](const FamilyProblem& problem) { walked.problems.push_back(problem); };
  walked.summary = walk_family(file, check_rows, visitor);
  std::fclose(file);
  return walked;
}

bool same_fields(const FamilyRecord& a, const FamilyRecord& b) {
  return a.number == b.number && a.offset == b.offset && a.length == b.length && a.last == b.last &&
         a.width == b.width && a.height == b.height && a.depth == b.depth &&
         a.version == b.version && a.density == b.density && a.flags == b.flags &&
         a.row_bytes == b.row_bytes && a.header_bytes == b.header_bytes &&
         a.compression == b.compression && a.transparent == b.transparent &&
         a.transparent_value == b.transparent_value && a.colour_table == b.colour_table &&
         a.pixels_at == b.pixels_at;
}

bool has_error(const Walked& walked, int record) {
  return std::any_of(walked.problems.begin(), walked.problems.end(), [&](const FamilyProblem& p) {
    return p.severity == Severity::kError && p.record == record;
  });
}

std::string run_request(const std::function<int(std::FILE*)>& request, int* status) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  *status = request(out);
  std::fclose(out);
  std::string printed(text, size);
  std::free(text);
  return printed;
}

size_t lines_starting(const std::string& text, const std::string& start) {
  size_t count = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, start.size(), start) == 0) ++count;
    at = end + 1;
  }
  return count;
}

uint32_t byte_at(const Bytes& file, int64_t at) {
  require(at >= 0 && at < static_cast<int64_t>(file.size()), "a read past the file's end");
  return file[static_cast<size_t>(at)];
}

uint32_t word_at(const Bytes& file, int64_t at) {
  return byte_at(file, at) << 8 | byte_at(file, at + 1);
}

// The pixel at x of a row of 1 to 8 bits, packed from the high bits, or of 16-bit words.
uint32_t pixel_of(const uint8_t* row, int64_t x, int depth) {
  if (depth == 16) return uint32_t{row[2 * x]} << 8 | row[2 * x + 1];
  const int64_t per_byte = 8 / depth;
  const int64_t shift = 8 - depth * (x % per_byte + 1);
  return (row[x / per_byte] >> shift) & ((1u << depth) - 1);
}

// The record's transparent value as its bytes hold it: version 3's 32-bit value, the 16-bit
// colour of the direct-colour block after a 16-byte header (its low bits dropped), or the
// version 2 index.
uint32_t stored_transparent_value(const Bytes& file, const FamilyRecord& record) {
  const int64_t at = record.offset;
  if (record.version == 3) return word_at(file, at + 16) << 16 | word_at(file, at + 18);
  if (record.depth == 16) {
    const int64_t block = at + 16;
    return byte_at(file, block + 5) >> 3 << 11 | byte_at(file, block + 6) >> 2 << 5 |
           byte_at(file, block + 7) >> 3;
  }
  return byte_at(file, at + 12);
}

std::vector<uint32_t> stored_colour_table(const Bytes& file, const FamilyRecord& record) {
  const int64_t at = record.offset + record.header_bytes;
  std::vector<uint32_t> table;
  const uint32_t entries = word_at(file, at);
  for (uint32_t i = 0; i < entries; ++i) {
    const int64_t entry = at + 2 + 4 * int64_t{i};
    table.push_back(byte_at(file, entry + 1) << 16 | byte_at(file, entry + 2) << 8 |
                    byte_at(file, entry + 3));
  }
  return table;
}

// Checks the fields of a record as the reader reports it: within what a reader takes, and what
// the file's bytes hold.
void check_fields(const Bytes& file, const FamilyRecord& record) {
  const std::string where = at_record(record);
  const int64_t size = static_cast<int64_t>(file.size());
  require(record.offset >= 0 && record.length >= record.header_bytes &&
              record.offset + record.length <= size,
          where + "not within the file");
  require(!record.last || record.offset + record.length == size,
          where + "the last record does not run to the end of the file");
  require(record.width > 0 && record.height > 0, where + "no pixel");
  const int depths[] = {1, 2, 4, 8, 16};
  require(std::find(std::begin(depths), std::end(depths), record.depth) != std::end(depths),
          where + "depth " + std::to_string(record.depth));
  require(record.version >= 0 && record.version <= 3, where + "version");
  require(record.row_bytes >= (int64_t{record.width} * record.depth + 7) / 8 &&
              record.row_bytes <= 0xFFFF,
          where + "row bytes cannot hold the row");
  require(record.compression != Compression::kBest, where + "compression best");
  require((record.compression != Compression::kNone) == ((record.flags & kCompressed) != 0),
          where + "compression without the flag, or the flag without it");
  require(record.version == 3 ? record.header_bytes >= 24 : record.header_bytes == 16,
          where + "header bytes");
  require(record.version == 3 || record.density == 72, where + "density of a version 1 or 2");
  const int densities[] = {72, 108, 144, 216, 288};
  require(
      std::find(std::begin(densities), std::end(densities), record.density) != std::end(densities),
      where + "density");
  require(record.colour_table.size() <= 256, where + "a colour table of more than 256 entries");
  if (record.flags & kHasColourTable) {
    require(record.colour_table == stored_colour_table(file, record),
            where + "the colour table is not the file's");
  } else {
    require(record.colour_table.empty(), where + "a colour table without the flag");
  }
  if (record.transparent) {
    require(record.transparent_value == stored_transparent_value(file, record),
            where + "the transparent value is not the file's");
  }
  require(record.pixels_at >= record.offset + record.header_bytes && record.pixels_at <= size,
          where + "pixels before the header's end or past the file's");
}

// A record's rows as read_record_rows gives them, or false with nothing when they do not read.
bool product_rows(const std::string& path, const FamilyRecord& record, Bytes* rows) {
  std::FILE* file = open_input_file(path.c_str());
  require(file != nullptr, "cannot open the scratch family");
  std::string problem;
  int64_t used = -1;
  int64_t count = 0;
  const size_t n = static_cast<size_t>(record.row_bytes);
  const bool read = read_record_rows(
      file, record,
      [&](const uint8_t* row) {
        ++count;
        rows->insert(rows->end(), row, row + n);
      },
      &problem, &used);
  std::fclose(file);
  const std::string where = at_record(record);
  require(read == record.rows_whole, where + "read_record_rows and rows_whole disagree");
  if (!read) {
    require(!problem.empty(), where + "rows that do not read, without a problem");
    return false;
  }
  require(count == record.height, where + "not height rows");
  const int64_t word = record.compression == Compression::kNone ? 0 : record.version == 3 ? 4 : 2;
  require(used + word == record.pixel_bytes, where + "pixel_bytes is not what the rows take");
  require(record.pixels_at + record.pixel_bytes <= record.offset + record.length,
          where + "rows past the record's end");
  return true;
}

// The tests' walker on the record's bytes (the same extent as the reader's): its rows, or false
// when its strict decoding fails; *counted_right tells whether a size word counts exactly.
bool walker_rows(const Bytes& bytes, const FamilyRecord& record, Bytes* rows, bool* counted_right) {
  const std::string where = at_record(record);
  const size_t at = pixels_at(bytes);
  require(static_cast<int64_t>(at) == record.pixels_at - record.offset,
          where + "the walker's pixels start elsewhere");
  const size_t row_bytes = static_cast<size_t>(be16(bytes, 4));
  const size_t height = static_cast<size_t>(be16(bytes, 2));
  *counted_right = true;
  if ((flags_of(bytes) & kCompressed) == 0) {
    if (at + row_bytes * height > bytes.size()) return false;
    rows->assign(bytes.begin() + at, bytes.begin() + at + row_bytes * height);
    return true;
  }
  const size_t word = size_word_bytes_of(bytes);
  if (at + word > bytes.size()) return false;
  size_t used = 0;
  *rows = decode_rows(bytes, &used);
  if (rows->size() != row_bytes * height) return false;
  const size_t counted = word == 4 ? be32(bytes, at) : static_cast<size_t>(be16(bytes, at));
  *counted_right = counted == used + word;
  require(static_cast<int64_t>(used + word) == record.pixel_bytes,
          where + "the walker's rows take other bytes");
  return true;
}

// A PNG read by libpng, its rows handed on one at a time with a sample a byte (indices unpacked).
struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  int colour_type = -1;
  int bit_depth = 0;
  std::vector<uint32_t> palette;  // 0xRRGGBB
  std::vector<uint8_t> trns;      // alpha by palette index
};

[[noreturn]] void png_failed(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

void png_warned(png_structp png, png_const_charp) {
  *static_cast<bool*>(png_get_error_ptr(png)) = true;
}

// Reads the PNG strictly (a warning is a failure); false when libpng cannot read it.
bool read_png(std::FILE* file, PngHeader* header,
              const std::function<void(uint32_t y, const uint8_t* row)>& take_row, Bytes* row) {
  bool warned = false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &warned, png_failed, png_warned);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->colour_type = png_get_color_type(png, info);
  header->bit_depth = png_get_bit_depth(png, info);
  png_colorp plte = nullptr;
  int entries = 0;
  if (png_get_PLTE(png, info, &plte, &entries) != 0) {
    for (int i = 0; i < entries; ++i) {
      header->palette.push_back(uint32_t{plte[i].red} << 16 | uint32_t{plte[i].green} << 8 |
                                plte[i].blue);
    }
  }
  png_bytep alpha = nullptr;
  int alphas = 0;
  if (png_get_tRNS(png, info, &alpha, &alphas, nullptr) != 0 && alpha != nullptr) {
    header->trns.assign(alpha, alpha + alphas);
  }
  if (header->bit_depth < 8) png_set_packing(png);
  png_read_update_info(png, info);
  row->resize(png_get_rowbytes(png, info));
  for (uint32_t y = 0; y < header->height; ++y) {
    png_read_row(png, row->data(), nullptr);
    take_row(y, row->data());
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return !warned;
}

// The 8-bit value that RGB565's 5- or 6-bit channel is widened to, by rounding.
uint32_t widened(uint32_t value, uint32_t top) {
  return (value * 255 + top / 2) / top;
}

// Checks the PNG that --extract wrote for the record, whose rows are given.
void check_png(const std::string& path, const FamilyRecord& record, const Bytes& rows,
               bool palette) {
  const std::string where = at_record(record);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  require(file != nullptr, where + "no PNG written");
  PngHeader header;
  Bytes line;
  const int depth = record.depth;
  const size_t n = static_cast<size_t>(record.row_bytes);
  const std::vector<uint32_t> system = palm_system_palette();
  auto check_row = [&](uint32_t y, const uint8_t* png_row) {
    if (y == 0) {
      require(header.width == static_cast<uint32_t>(record.width) &&
                  header.height == static_cast<uint32_t>(record.height),
              where + "the PNG's size is not the record's");
      if (palette) {
        require(header.colour_type == PNG_COLOR_TYPE_PALETTE && header.bit_depth == depth,
                where + "not a palette PNG at the record's depth");
        require(header.palette == record.colour_table, where + "PLTE is not the colour table");
        const uint32_t tv = record.transparent_value;
        if (record.transparent && tv < record.colour_table.size()) {
          require(header.trns.size() == tv + 1,
                  where + "tRNS does not end at the transparent index");
          for (uint32_t i = 0; i <= tv; ++i) {
            require(header.trns[i] == (i == tv ? 0 : 255), where + "tRNS alpha");
          }
        } else {
          require(header.trns.empty(), where + "tRNS in an opaque record");
        }
      } else {
        const int type = record.transparent ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
        require(header.colour_type == type && header.bit_depth == 8,
                where + "not an 8-bit RGB (RGBA when transparent) PNG");
      }
    }
    const uint8_t* record_row = rows.data() + size_t{y} * n;
    const int channels = record.transparent ? 4 : 3;
    for (int64_t x = 0; x < record.width; ++x) {
      const uint32_t value = pixel_of(record_row, x, depth);
      if (palette) {
        require(png_row[x] == value, where + "a PNG index is not the record's");
        continue;
      }
      const uint8_t* p = png_row + x * channels;
      const uint32_t colour = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
      uint32_t expected = 0;
      if (depth == 16) {
        expected = widened(value >> 11, 31) << 16 | widened(value >> 5 & 63, 63) << 8 |
                   widened(value & 31, 31);
      } else if (depth == 8) {
        expected = system.at(value);
      } else {
        const uint32_t top = (1u << depth) - 1;
        const uint32_t level = 255 - value * (255 / top);
        expected = level << 16 | level << 8 | level;
      }
      require(colour == expected, where + "a PNG colour is not the one shown for the pixel");
      if (channels == 4) {
        require(p[3] == (value == record.transparent_value ? 0 : 255),
                where + "alpha is not 0 exactly at the transparent value");
      }
    }
  };
  const bool read = read_png(file, &header, check_row, &line);
  std::fclose(file);
  require(read, where + "libpng does not read the PNG strictly");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes file(data, data + size);
  const std::string dir = work_dir();
  const std::string path = dir + "/family.prc";
  const std::string out_dir = dir + "/extracted";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    require(f != nullptr, "cannot write the scratch family");
    if (size > 0) std::fwrite(data, 1, size, f);
    require(std::fclose(f) == 0, "cannot write the scratch family");
  }
  std::error_code ignored;
  std::filesystem::remove_all(out_dir, ignored);

  const Walked checked = walk(path, true);
  const Walked quick = walk(path, false);

  // The two walks, and the summary.
  require(checked.summary.bytes == static_cast<int64_t>(size), "the file's length");
  require(checked.summary.records == static_cast<int>(checked.records.size()) &&
              quick.summary.records == checked.summary.records,
          "the record counts disagree");
  require(quick.joins == checked.joins, "the walks find other joins");
  require(quick.records.size() == checked.records.size(), "the walks find other records");
  for (size_t i = 0; i < checked.records.size(); ++i) {
    const FamilyRecord& a = checked.records[i];
    const FamilyRecord& b = quick.records[i];
    require(same_fields(a, b), at_record(a) + "the walks read the header differently");
    if (a.compression == Compression::kNone) {
      require(a.rows_whole == b.rows_whole && a.pixel_bytes == b.pixel_bytes,
              at_record(a) + "uncompressed rows judged differently");
    }
  }
  for (const FamilyProblem& problem : quick.problems) {
    const bool also =
        std::any_of(checked.problems.begin(), checked.problems.end(), [&](const FamilyProblem& p) {
          return p.severity == problem.severity && p.record == problem.record &&
                 p.offset == problem.offset && p.text == problem.text;
        });
    require(also, "a problem found only without checking rows: " + problem.text);
  }
  int errors = 0;
  int warnings = 0;
  for (const FamilyProblem& problem : checked.problems) {
    (problem.severity == Severity::kError ? errors : warnings) += 1;
    // A record whose header cannot be read is not counted, but has its number.
    require(problem.record >= -1 && problem.record <= checked.summary.records,
            "a problem about no record: " + problem.text);
    require(problem.offset >= 0 && problem.offset <= static_cast<int64_t>(size),
            "a problem outside the file: " + problem.text);
    require(!problem.text.empty(), "a problem without words");
  }
  require(errors == checked.summary.errors && warnings == checked.summary.warnings,
          "the summary's counts of problems");
  require(size > 0 || errors > 0, "an empty file without an error");

  // File order: each join and record after what comes before it.
  std::vector<std::pair<int64_t, int64_t>> extents;  // of joins and records
  for (const int64_t join : checked.joins) extents.emplace_back(join, join + 16);
  for (const FamilyRecord& record : checked.records) {
    require(record.number == &record - checked.records.data(), "records numbered out of order");
    check_fields(file, record);
    extents.emplace_back(record.offset, record.offset + record.length);
  }
  std::sort(extents.begin(), extents.end());
  for (size_t i = 1; i < extents.size(); ++i) {
    require(extents[i].first >= extents[i - 1].second, "a join or record overlaps the one before");
  }
  for (size_t i = 1; i < checked.records.size(); ++i) {
    require(checked.records[i].offset > checked.records[i - 1].offset, "records out of order");
  }

  // Rows, against the tests' walker.
  std::map<int64_t, Bytes> walker;
  int64_t walker_at = 0;
  for (Bytes& record : records_of(file)) {
    const int64_t length = static_cast<int64_t>(record.size());
    walker.emplace(walker_at, std::move(record));
    walker_at += length;
  }
  if (errors == 0) {
    // Where the reader finds nothing wrong, the two walks go the same way.
    std::vector<int64_t> walker_joins;
    std::vector<int64_t> walker_records;
    for (const auto& [offset, record] : walker) {
      (is_joining_header(record) ? walker_joins : walker_records).push_back(offset);
    }
    std::vector<int64_t> records;
    for (const FamilyRecord& record : checked.records) records.push_back(record.offset);
    require(walker_joins == checked.joins && walker_records == records,
            "a family without an error whose chain the tests' walker follows elsewhere");
  }
  std::vector<Bytes> rows(checked.records.size());
  int unwritable = 0;
  for (const FamilyRecord& record : checked.records) {
    const std::string where = at_record(record);
    const bool faulty = has_error(checked, record.number);
    Bytes& read = rows[record.number];
    const bool whole = product_rows(path, record, &read);
    const auto found = walker.find(record.offset);
    const bool same_extent =
        found != walker.end() && static_cast<int64_t>(found->second.size()) == record.length &&
        !is_joining_header(found->second) && record.pixels_at <= record.offset + record.length;
    if (!same_extent) {
      require(faulty, where + "reported without an error, but the tests' walker does not find it");
      continue;
    }
    Bytes walked;
    bool counted_right = false;
    const bool decoded = walker_rows(found->second, record, &walked, &counted_right);
    require(decoded == whole, where + (whole ? "the reader's rows are whole, the walker's not"
                                             : "the walker's rows are whole, the reader's not"));
    if (whole) require(walked == read, where + "the reader and the walker decode other rows");
    if (!faulty) {
      require(decoded && counted_right, where + "without an error, but the walker refuses it");
    }
  }

  // --list.
  int list_status = -1;
  const std::string listed =
      run_request([&](std::FILE* out) { return list_families({path.c_str()}, out); }, &list_status);
  require(listed.starts_with(path + ": " + std::to_string(checked.summary.records) + " records, " +
                             std::to_string(size) + " bytes\n"),
          "--list's file line");
  require(lines_starting(listed, "record=") == checked.records.size() &&
              lines_starting(listed, "join offset=") == checked.joins.size() &&
              lines_starting(listed, "error: ") == static_cast<size_t>(errors) &&
              lines_starting(listed, "warning: ") == static_cast<size_t>(warnings),
          "--list's lines");
  require(list_status == (errors > 0 ? 1 : 0), "--list's exit status");

  // --extract, and the PNGs.
  int extract_status = -1;
  const std::string extracted = run_request(
      [&](std::FILE* out) { return extract_families(out_dir.c_str(), {path.c_str()}, out); },
      &extract_status);
  size_t written = 0;
  for (const FamilyRecord& record : checked.records) {
    const std::string png = extracted_path(out_dir, path.c_str(), record);
    const bool exists = std::filesystem::exists(png);
    if (!record.rows_whole) {
      require(!exists, at_record(record) + "a PNG of rows that are not whole");
      continue;
    }
    const bool palette = (record.flags & kHasColourTable) != 0 && record.depth <= 8;
    const std::vector<uint32_t>& table = record.colour_table;
    const bool table_fits =
        !palette || (!table.empty() && table.size() <= (size_t{1} << record.depth));
    bool indices_fit = true;
    const Bytes& record_rows = rows[record.number];
    const size_t n = static_cast<size_t>(record.row_bytes);
    for (size_t y = 0; indices_fit && palette && y < static_cast<size_t>(record.height); ++y) {
      for (int64_t x = 0; indices_fit && x < record.width; ++x) {
        indices_fit = pixel_of(record_rows.data() + y * n, x, record.depth) < table.size();
      }
    }
    // An index past the table is an error of the walk (and of --list); a table that cannot be
    // a PNG palette is one of --extract's alone.
    require(record.indices_in_table == indices_fit,
            at_record(record) + "an index past the colour table judged otherwise");
    require(indices_fit || has_error(checked, record.number),
            at_record(record) + "an index past the colour table without an error");
    const bool fits = table_fits && indices_fit;
    require(exists == fits, at_record(record) + (fits ? "no PNG written" : "a PNG written"));
    if (!fits) {
      if (indices_fit) ++unwritable;
      continue;
    }
    ++written;
    check_png(png, record, record_rows, palette);
  }
  require(lines_starting(extracted, "Wrote ") == written &&
              lines_starting(extracted, "error: ") == static_cast<size_t>(errors + unwritable),
          "--extract's lines");
  require(extract_status == (errors > 0 || unwritable > 0 ? 1 : 0), "--extract's exit status");
  return 0;
}
