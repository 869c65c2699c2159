// Helpers shared by the tests: a scratch folder, running the built program, expected records.
#ifndef ICONWELD_TEST_SUPPORT_H_
#define ICONWELD_TEST_SUPPORT_H_

#include <cstdio>
#include <string>
#include <vector>

#include "bmp_builder.h"

// A fresh folder, removed with everything in it when the value goes.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Writes bytes to a file of that name in the folder and returns its path.
  std::string file(const std::string& name, const Bytes& bytes) const;
  std::string path(const std::string& name) const { return dir + "/" + name; }

  std::string dir;
};

struct RunResult {
  std::string output;  // everything printed on standard output
  std::string errors;  // everything printed on standard error
  int exit_status = -1;
  int signal = 0;          // the signal that ended the program, or 0
  long max_rss_kib = 0;    // the program's peak resident memory
  bool timed_out = false;  // still running after the time allowed, and killed
};

// The program that the end-to-end tests run: the one built beside the tests, or the one named
// by ICONWELD_TEST_PROGRAM (another build, or a script that runs one: the Windows build under
// Wine).
const std::string& program_under_test();

// Whether the program under test is a Windows build (ICONWELD_TEST_TARGET=windows): its console
// ends lines with CR LF, and what only POSIX has (FIFOs, sockets, /dev/full, /dev/fd) cannot be
// given to it.
bool testing_windows_build();

// The null device as the program under test names it.
std::string null_device();

// Runs the program under test with these arguments (argv[0] first), killing it when it has not
// ended after timeout_seconds. A Windows build's CR LF line ends come back as LF.
RunResult run_program(const std::vector<std::string>& argv, int timeout_seconds = 120);

// Runs the build beside the tests, whatever the program under test is.
RunResult run_native_build(const std::vector<std::string>& argv, int timeout_seconds = 120);

// The banner that every run prints first.
extern const char kBanner[];

// An expected message with its "%s", if any, replaced by path.
std::string with_path(std::string message, const std::string& path);

// A low-density record as the bytes of its header (flags 0x0400 and the opaque direct-colour
// block at depth 16), rows and fill, each row given whole.
Bytes record_bytes(int width, int height, int row_bytes, int depth, int version, int next,
                   const std::vector<Bytes>& rows);

// The record that the converter should write: rows are the output rows, top first, each
// already row_bytes long and inverted where it should be.
Bytes expected_record(int width, int height, int row_bytes, int bit_count, bool last,
                      const std::vector<Bytes>& rows);

// Cuts each picture row to n bytes, inverting every byte when invert is set.
std::vector<Bytes> output_rows(const std::vector<Bytes>& rows, size_t n, bool invert);

Bytes concat(const std::vector<Bytes>& parts);

// Everything written to a temporary stream, which is then closed.
Bytes drain(std::FILE* stream);

// Writes the record of a BMP held in memory, as the last one when last is set, and returns it;
// *complete, when given, gets write_record's answer.
Bytes record_from_memory(const Bytes& bmp, bool last, bool* complete = nullptr);

// The value of pixel (x, y) (y = 0 is the top row) in the first record of a family, as stored:
// not undoing any inversion.
int record_pixel(const Bytes& family, int x, int y);

// The path of a bmpsuite file, or "" when the suite is not beside the project.
std::string bmpsuite_path(const std::string& name);

// The path of a PngSuite file, or "" when the suite is not beside the project.
std::string pngsuite_path(const std::string& name);

// A picture as an independent reader decoded it.
struct Rgb {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB, top row first
  std::vector<uint8_t> alpha;    // per pixel, 0 transparent to 255 opaque; empty when not read
};

// A binary PPM with a maximum value of 255.
bool parse_ppm(const Bytes& bytes, Rgb* image);

#endif  // ICONWELD_TEST_SUPPORT_H_
