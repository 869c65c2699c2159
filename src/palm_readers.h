// The independent Palm bitmap readers the tests check records with: netpbm's palmtopnm,
// ImageMagick's Palm reader and Deark (built from ../shared/readers where it is there), each
// run as a program on a family file.
#ifndef ICONWELD_PALM_READERS_H_
#define ICONWELD_PALM_READERS_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

// ImageMagick by its full path: a stand-in named convert may come first on PATH.
constexpr char kImageMagick[] = "/usr/bin/convert";

// Whether a program is on PATH.
bool have(const std::string& program);

// Runs a shell command and returns what it printed on standard output.
std::string output_of(const std::string& command);

// What a netpbm decoder shows, as 8-bit RGB whatever kind of picture it wrote; empty when it
// failed.
Rgb netpbm_rgb(const std::string& decode_command);

// The records of a family as each reader shows them, in chain order; ImageMagick and Deark give
// alpha too (palmtopnm only names the transparent colour: -transparent).
std::vector<Rgb> palmtopnm_records(const ScratchDir& dir, const std::string& family, size_t count);
std::vector<Rgb> imagemagick_records(const ScratchDir& dir, const std::string& family,
                                     size_t count);
std::vector<Rgb> deark_records(const ScratchDir& dir, const std::string& family, size_t count);

// The first count records as ImageMagick shows them (PALM:family[0-N]): it reads the records
// before a joining header, though it fails on the whole family.
std::vector<Rgb> imagemagick_first_records(const ScratchDir& dir, const std::string& family,
                                           size_t count);

// Whether Deark was built for the tests, and whether its source is beside the project (a clone
// used elsewhere has no ../shared).
bool deark_built();
bool deark_source_present();

// An independent reader: every record of a family as it shows them, in chain order (count: how
// many there are), and the highest 8-bit index it shows in the system palette.
struct Reader {
  const char* name;
  std::vector<Rgb> (*records)(const ScratchDir& dir, const std::string& family, size_t count);
  int highest_index;
};

// palmtopnm, ImageMagick, and Deark where it was built.
std::vector<Reader> readers();

// The pixels where two pictures of one size differ.
int mismatches(const Rgb& a, const Rgb& b);

// Expects a reader to show the expected picture: its size, its colours, and its alpha where the
// reader gives alpha (every pixel opaque where none is expected).
void expect_same_picture(const Rgb& shown, const Rgb& expected, const char* reader);

#define SKIP_WITHOUT(program)                                                              \
  if (!have(program)) {                                                                    \
    if (std::getenv("CI") != nullptr) FAIL() << program << " is missing in CI";            \
    GTEST_SKIP() << program << " is not installed: the independent readers cannot be run"; \
  }

#define SKIP_WITHOUT_READERS \
  SKIP_WITHOUT("palmtopnm"); \
  SKIP_WITHOUT("bmptopnm");  \
  SKIP_WITHOUT("ppmtoppm");  \
  SKIP_WITHOUT("pamdepth");  \
  SKIP_WITHOUT("pngtopam");  \
  SKIP_WITHOUT(kImageMagick)

// Put last in a test: the other readers' checks have run, and Deark's did not where it was not
// built; the test then says so. In CI its source beside the project must have been built.
#define SKIP_WITHOUT_DEARK                                                                      \
  if (!deark_built()) {                                                                         \
    if (std::getenv("CI") != nullptr && deark_source_present()) {                               \
      FAIL() << "Deark's source is beside the project but Deark was not built (see configure)"; \
    }                                                                                           \
    GTEST_SKIP() << "Deark was not built (no ../shared/readers/deark-*.tar.gz, C compiler "     \
                    "or make): only palmtopnm and ImageMagick checked the records";             \
  }

#endif  // ICONWELD_PALM_READERS_H_
