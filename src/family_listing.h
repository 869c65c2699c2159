// The requests that read families back:
//
//   iconweld --list <family>..            a line per file, per record and per problem
//   iconweld --extract <dir> <family>..   every record as a PNG in dir
//
// A file's line is "FILE: N records, B bytes". A record's line is key=value fields separated by
// spaces, the same for every record, so that scripts can split it; its last field, settings=,
// runs to the end of the line: the settings that make the same record from its extracted PNG,
// every one given, so that the lines can be pasted one after another into one command. A
// joining header's line is "join offset=N". Problems follow what they are about:
// "error: record K at OFFSET: ..." or "warning: ...", without the record when about the file.
#ifndef ICONWELD_FAMILY_LISTING_H_
#define ICONWELD_FAMILY_LISTING_H_

#include <cstdio>
#include <string>
#include <vector>

#include "family_reader.h"

// The record's line, without its end of line.
std::string record_line(const FamilyRecord& record);

// The settings that remake the record from its extracted PNG.
std::string record_settings(const FamilyRecord& record);

// Each returns the exit status: 1 when any family could not be read, has an error or (extract)
// a record could not be written, else 0.
int list_families(const std::vector<const char*>& paths, std::FILE* out);
int extract_families(const char* dir, const std::vector<const char*>& paths, std::FILE* out);

// Where --extract writes a record: dir/NAME-K-Dbit-Sdpi.png, NAME the family's file name
// without its extension.
std::string extracted_path(const std::string& dir, const char* family, const FamilyRecord& record);

#endif  // ICONWELD_FAMILY_LISTING_H_
