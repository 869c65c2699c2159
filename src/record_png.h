// Writing a family record as a PNG of the colours a device shows for it:
// - without a colour table, greys at 1, 2 and 4 bits (evenly spaced, index 0 white), the 8-bit
//   system palette, RGB565 widened to round(v x 255 / 31) and round(v x 255 / 63): an 8-bit RGB
//   PNG, RGBA when the record is transparent (its transparent pixels alpha 0, the others 255);
// - with a colour table, a palette PNG at the record's depth whose PLTE is that table and whose
//   indices are the record's, with a tRNS giving the transparent index alpha 0: copied back with
//   the table, it makes the same record.
// Rows are encoded one at a time, so memory does not grow with the picture.
#ifndef ICONWELD_RECORD_PNG_H_
#define ICONWELD_RECORD_PNG_H_

#include <cstdio>
#include <string>

#include "family_reader.h"

// Whether the record becomes a palette PNG carrying its colour table.
bool extracts_as_palette(const FamilyRecord& record);

// Writes the record, whose rows are whole (walk_family says so), from family to a PNG at path.
// Returns "" or what went wrong, having removed what it wrote.
std::string write_record_png(std::FILE* family, const FamilyRecord& record,
                             const std::string& path);

#endif  // ICONWELD_RECORD_PNG_H_
