/*
 * Lists the records of Palm bitmap families, or writes each readable record out as a PNG. Both
 * list_families and extract_families go through walk_families. It opens each path with
 * open_family, which walks the family once without row checks to print the file line. It then
 * walks it again with row checks, using the record and join visitors the caller installs and
 * printing every problem. record_settings turns a record's header back into the command options
 * that would make it, and record_line appends those settings to each listed record.
 */
#include "family_listing.h"

#include <filesystem>
#include <functional>
#include <set>
#include <system_error>

#include "colour_map.h"
#include "input_file.h"
#include "record_png.h"

namespace {

// Only the three real encodings have names; kNone, kBest and any value outside the enum all print
// "none".
const char* compression_name(Compression compression) {
  switch (compression) {
    case Compression::kScanline:
      return "scanline";
    case Compression::kRle:
      return "rle";
    case Compression::kPackBits:
      return "packbits";
    case Compression::kNone:
    case Compression::kBest:
      break;
  }
  return "none";
}

std::string hex_colour(uint32_t colour) {
  char text[8];
  // Eight bytes hold "#", six hex digits and the terminator; masking to 24 bits keeps the text at
  // six digits, so 0x1FF00FF prints "#FF00FF".
  std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(colour & 0xFFFFFF));
  return text;
}

// The colour a transparent pixel has where it has one: a 16-bit value, or a colour table's
// entry. Indices without a table are given as numbers.
bool transparent_colour(const FamilyRecord& record, uint32_t* colour) {
  // A 16-bit record's transparent value is an RGB565 colour, such as 0x07E0 for green, expanded to
  // 0xRRGGBB.
  if (record.depth == 16) {
    *colour = rgb565_expanded(static_cast<uint16_t>(record.transparent_value));
    return true;
  }
  // An index beyond the table gives false, so callers fall back to printing the number or to
  // "none".
  if (extracts_as_palette(record) && record.transparent_value < record.colour_table.size()) {
    *colour = record.colour_table[record.transparent_value];
    return true;
  }
  return false;
}

void print_problem(std::FILE* out, const FamilyProblem& problem) {
  const char* severity = problem.severity == Severity::kError ? "error" : "warning";
  // A negative record number marks a problem of the whole family, printed without a record or
  // offset.
  if (problem.record < 0) {
    std::fprintf(out, "%s: %s\n", severity, problem.text.c_str());
  } else {
    std::fprintf(out, "%s: record %d at %lld: %s\n", severity, problem.record,
                 static_cast<long long>(problem.offset), problem.text.c_str());
  }
}

// Opens the family and prints its file line; nullptr (with the error printed) when it cannot be
// read.
std::FILE* open_family(const char* path, std::FILE* out) {
  std::FILE* file = open_input_file(path);
  if (file == nullptr) {
    std::fprintf(out, "error: cannot read %s\n", path);
    return nullptr;
  }
  // This counting walk uses an empty visitor, so it finds no problems to print; those come from
  // the second walk in walk_families.
  const FamilySummary counted = walk_family(file, /*check_rows=*/false, FamilyVisitor{});
  std::fprintf(out, "%s: %d records, %lld bytes\n", path, counted.records,
               static_cast<long long>(counted.bytes));
  return file;
}

}  // namespace

std::string record_settings(const FamilyRecord& record) {
  const bool table = extracts_as_palette(record);
  std::string settings = "--depth " + (table ? std::string("copy") : std::to_string(record.depth)) +
                         " --density " + std::to_string(record.density) + " --compress " +
                         compression_name(record.compression);
  uint32_t colour = 0;
  // An opaque record states "none" outright, so a rebuild does not pick up transparency from the
  // input's alpha.
  if (!record.transparent) {
    settings += " --transparent none";
  } else if (table) {
    // A copied record finds its transparent index by colour.
    settings += transparent_colour(record, &colour) ? " --transparent '" + hex_colour(colour) + "'"
                                                    : " --transparent none";
  } else {
    settings += " --transparent alpha";
  }
  // The matte is always written as white, whatever the record holds.
  settings += " --matte '#FFFFFF'";
  settings += table ? " --colour-table" : " --no-colour-table";
  return settings;
}

std::string record_line(const FamilyRecord& record) {
  std::string transparent = "none";
  uint32_t colour = 0;
  if (record.transparent) {
    // Only 16-bit records print a colour; an indexed record prints its index even when its table
    // names the colour, so index 210 prints "transparent=210".
    transparent = record.depth == 16 && transparent_colour(record, &colour)
                      ? hex_colour(colour)
                      : std::to_string(record.transparent_value);
  }
  return "record=" + std::to_string(record.number) + " offset=" + std::to_string(record.offset) +
         " width=" + std::to_string(record.width) + " height=" + std::to_string(record.height) +
         " depth=" + std::to_string(record.depth) + " density=" + std::to_string(record.density) +
         " version=" + std::to_string(record.version) + " length=" + std::to_string(record.length) +
         " compression=" + compression_name(record.compression) +
         " pixel-bytes=" + std::to_string(record.pixel_bytes) + " transparent=" + transparent +
         " colour-table=" + std::to_string(record.colour_table.size()) +
         " settings=" + record_settings(record);
}

std::string extracted_path(const std::string& dir, const char* family, const FamilyRecord& record) {
  std::string path = dir;
  // With dir "out", family "a/icon.bin", record 3, depth 8 and density 144, the name is
  // "out/icon-3-8bit-144dpi.png"; an empty dir gives a path relative to the current directory.
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  return path + std::filesystem::path(family).stem().string() + "-" +
         std::to_string(record.number) + "-" + std::to_string(record.depth) + "bit-" +
         std::to_string(record.density) + "dpi.png";
}

namespace {

// Walks each family in turn, its problems printed, with the record and join visitors that
// visit_records sets for it (given the family's path and open file). Returns false when a family
// could not be read or has an error.
bool walk_families(const std::vector<const char*>& paths, std::FILE* out,
                   const std::function<void(const char* path, std::FILE* file,
                                            FamilyVisitor* visitor)>& visit_records) {
  bool all_sound = true;
  for (const char* path : paths) {
    std::FILE* file = open_family(path, out);
    if (file == nullptr) {
      all_sound = false;
      continue;
    }
    FamilyVisitor visitor;
    visit_records(path, file, &visitor);
    // This is set after the callback runs, so it replaces any problem handler the callback might
    // install.
    visitor.problem = [&](const FamilyProblem& problem) { print_problem(out, problem); };
    // The &= keeps the loop going, so one broken family does not stop the rest from being walked.
    all_sound &= walk_family(file, /*check_rows=*/true, visitor).errors == 0;
    std::fclose(file);
  }
  return all_sound;
}

}  // namespace

int list_families(const std::vector<const char*>& paths, std::FILE* out) {
  const bool all_sound =
      walk_families(paths, out, [&](const char*, std::FILE*, FamilyVisitor* visitor) {
        visitor->record = [&](const FamilyRecord& record) {
          std::fprintf(out, "%s\n", record_line(record).c_str());
        };
        visitor->join = [&](int64_t offset) {
          std::fprintf(out, "join offset=%lld\n", static_cast<long long>(offset));
        };
      });
  return all_sound ? 0 : 1;
}

int extract_families(const char* dir, const std::vector<const char*>& paths, std::FILE* out) {
  std::error_code error;
  // An existing directory is no error here; is_directory catches a path that exists but is a file.
  std::filesystem::create_directory(dir, error);
  if (error || !std::filesystem::is_directory(dir, error)) {
    std::fprintf(out, "error: cannot make the directory %s\n", dir);
    return 1;
  }
  bool all_written = true;
  // Families of one file name in different folders would be given the same PNG names: the
  // first keeps them, rather than be overwritten unseen.
  std::set<std::string> written;
  const bool all_sound =
      walk_families(paths, out, [&](const char* path, std::FILE* file, FamilyVisitor* visitor) {
        // The path and file are copied into the visitor, because the outer lambda's parameters are
        // gone by the time walk_family calls it.
        visitor->record = [&, path, file](const FamilyRecord& record) {
          // Records with broken rows or with indices outside their table are skipped; the walk
          // reports their problem itself.
          if (!record.rows_whole || !record.indices_in_table) return;  // its problem follows
          const std::string png = extracted_path(dir, path, record);
          // insert fails when an earlier family already wrote this name, and the record is then
          // reported instead of written.
          const std::string problem = written.insert(png).second
                                          ? write_record_png(file, record, png)
                                          : png + " was written for a family before this one";
          if (problem.empty()) {
            std::fprintf(out, "Wrote %s\n", png.c_str());
          } else {
            print_problem(out,
                          FamilyProblem{Severity::kError, record.number, record.offset, problem});
            all_written = false;
          }
        };
      });
  // The exit status is 1 when any family had an error or any PNG failed to be written.
  return all_sound && all_written ? 0 : 1;
}
