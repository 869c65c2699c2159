// The bundled examples and the palettes to draw with: the colours defined in code are the Palm
// OS ones, and the committed files are what the code makes, so that they cannot drift apart. The
// families that the README and the documents in doc/ make from the examples work as they say.
#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "family_records.h"
#include "palm_readers.h"
#include "test_support.h"

namespace {

TEST(Palettes, ColoursAtKnownIndices) {
  const std::vector<uint32_t> system = palm_system_palette();
  ASSERT_EQ(system.size(), 256u);
  const struct {
    const char* what;
    std::vector<uint32_t> palette;
    int index;
    uint32_t colour;
  } cases[] = {
      {"system: white first", system, 0, 0xFFFFFF},
      {"system: green changes fastest", system, 1, 0xFFCCFF},
      {"system: blue steps every 6 entries", system, 6, 0xFFFFCC},
      {"system: red steps every 18 entries", system, 18, 0xCCFFFF},
      {"system: the second half of the cube holds the dark blues", system, 108, 0xFFFF66},
      {"system: last of the cube", system, 214, 0x003300},
      {"system: first of the extra greys", system, 215, 0x111111},
      {"system: light grey among the Windows colours", system, 225, 0xC0C0C0},
      {"system: last of the Windows colours", system, 229, 0x008080},
      {"system: black from here", system, 230, 0x000000},
      {"system: black to the end", system, 255, 0x000000},
      {"2-bit greys start black", grey_ramp(2), 0, 0x000000},
      {"2-bit greys step by 0x55", grey_ramp(2), 1, 0x555555},
      {"2-bit greys end white", grey_ramp(2), 3, 0xFFFFFF},
      {"4-bit greys step by 0x11", grey_ramp(4), 1, 0x111111},
      {"4-bit greys end white", grey_ramp(4), 15, 0xFFFFFF},
      {"1-bit: black then white", grey_ramp(1), 1, 0xFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.palette.at(c.index), c.colour);
  }
}

// The colours of a GIMP palette file as 0xRRGGBB, in order; *ok is cleared when a line is neither
// a header line, a comment, nor "R G B" with values up to 255 and an optional name.
std::vector<uint32_t> gimp_palette_colours(const std::string& text, bool* ok) {
  std::istringstream in(text);
  std::string line;
  *ok = std::getline(in, line) && line == "GIMP Palette";
  std::vector<uint32_t> colours;
  while (*ok && std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line.starts_with("Name:") ||
        line.starts_with("Columns:")) {
      continue;
    }
    std::istringstream entry(line);
    int r = -1, g = -1, b = -1;
    entry >> r >> g >> b;
    *ok = !entry.fail() && r >= 0 && r <= 255 && g >= 0 && g <= 255 && b >= 0 && b <= 255;
    colours.push_back(static_cast<uint32_t>(r << 16 | g << 8 | b));
  }
  return colours;
}

std::string committed(const std::string& relative) {
  return std::string(ICONWELD_SOURCE_DIR) + "/" + relative;
}

std::string text_of(const std::string& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(Palettes, CommittedFilesHoldTheColoursDefinedInCode) {
  const struct {
    const char* file;
    std::vector<uint32_t> colours;
  } cases[] = {
      {"palettes/grey-1bit.gpl", grey_ramp(1)},
      {"palettes/grey-2bit.gpl", grey_ramp(2)},
      {"palettes/grey-4bit.gpl", grey_ramp(4)},
      {"palettes/palm-os-8bit.gpl", palm_system_palette()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    bool ok = false;
    const std::vector<uint32_t> colours = gimp_palette_colours(text_of(committed(c.file)), &ok);
    EXPECT_TRUE(ok) << "not a GIMP palette";
    EXPECT_EQ(colours, c.colours);
  }
}

std::set<std::string> files_in(const std::string& folder, const std::string& extension) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == extension) names.insert(entry.path().filename().string());
  }
  return names;
}

// A PNG as what it shows: its header's numbers and every pixel as 8-bit RGBA, or "" when libspng
// cannot read it. PNGs are compared so, not byte for byte, since the compressed bytes depend on
// the zlib that libspng was built with (zlib-ng makes others than zlib).
std::string png_picture(const Bytes& png) {
  spng_ctx* ctx = spng_ctx_new(0);
  if (ctx == nullptr) return "";
  spng_ihdr ihdr = {};
  size_t size = 0;
  std::string picture;
  if (spng_set_png_buffer(ctx, png.data(), png.size()) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
      spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
    picture = std::to_string(ihdr.width) + " x " + std::to_string(ihdr.height) + ", type " +
              std::to_string(ihdr.color_type) + ", depth " + std::to_string(ihdr.bit_depth) +
              ", interlace " + std::to_string(ihdr.interlace_method) + "\n";
    std::string pixels(size, '\0');
    if (spng_decode_image(ctx, pixels.data(), size, SPNG_FMT_RGBA8, 0) == 0) {
      picture += pixels;
    } else {
      picture.clear();
    }
  }
  spng_ctx_free(ctx);
  return picture;
}

// The examples and palettes are committed so that users need not build anything to have them;
// make_examples must still write exactly those files (the same pictures, for PNGs).
TEST(Examples, CommittedFilesAreWhatMakeExamplesWrites) {
  ScratchDir dir;
  const std::string examples = dir.path("examples");
  const std::string palettes = dir.path("palettes");
  std::filesystem::create_directory(examples);
  std::filesystem::create_directory(palettes);
  const std::string command = std::string(ICONWELD_MAKE_EXAMPLES) + " " + examples + " " + palettes;
  ASSERT_EQ(std::system(command.c_str()), 0);

  const struct {
    std::string written;
    std::string committed;
    const char* extension;
    size_t count;
  } folders[] = {
      {examples, committed("examples"), ".bmp", 8},
      {examples, committed("examples"), ".png", 2},
      {palettes, committed("palettes"), ".gpl", 4},
  };
  for (const auto& folder : folders) {
    const std::set<std::string> names = files_in(folder.written, folder.extension);
    EXPECT_EQ(names.size(), folder.count);
    EXPECT_EQ(files_in(folder.committed, folder.extension), names);
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      const Bytes committed_bytes = read_file(folder.committed + "/" + name);
      const Bytes written_bytes = read_file(folder.written + "/" + name);
      if (std::string(folder.extension) == ".png") {
        const std::string picture = png_picture(written_bytes);
        EXPECT_NE(picture, "") << "make_examples wrote a PNG that libspng cannot read";
        EXPECT_TRUE(png_picture(committed_bytes) == picture)
            << "committed picture differs: run make_examples examples palettes";
      } else {
        EXPECT_TRUE(committed_bytes == written_bytes)
            << "committed file differs: run make_examples examples palettes";
      }
    }
  }
}

// What a family's headers say, record by record in chain order; a joining header counts as an
// entry of depth 0xFF.
struct Header {
  int width = 0;
  int depth = 0;
  int version = 0;
  int density = 72;
  bool transparent = false;
  uint32_t transparent_value = 0;
  // At 16 bits in version 2, the transparent colour that the direct-colour block names.
  uint32_t block_colour = 0;
};

std::vector<Header> family_headers(const Bytes& family) {
  std::vector<Header> headers;
  for (const Bytes& record : records_of(family)) {
    Header h;
    h.width = be16(record, 0);
    h.depth = record[8];
    h.version = version_of(record);
    if (is_joining_header(record)) {
      EXPECT_EQ(record, Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 1, 0, 0, 0, 0, 0, 0}));
    } else {
      h.transparent = (flags_of(record) & 0x2000) != 0;
      h.transparent_value = transparent_value_of(record);
      if ((flags_of(record) & 0x0400) && h.version == 2) {
        h.block_colour =
            static_cast<uint32_t>(record.at(21) << 16 | record.at(22) << 8 | record.at(23));
      }
      if (h.version == 3) h.density = be16(record, 14);
    }
    headers.push_back(h);
  }
  return headers;
}

// The families the drawing guide and the reference make of the colour BMPs work as they say:
// every record made from icon.bmp (the guide's picture of the records), and the deeper ones of
// the green icon transparent.
TEST(Examples, TheReadmeFamiliesConvert) {
  ScratchDir dir;
  const std::string icon = committed("examples/icon.bmp");
  const std::string green = committed("examples/icon-green.bmp");
  const struct {
    std::vector<std::string> argv;
    std::vector<int> depths;
    std::vector<bool> transparent;
  } cases[] = {
      {{"iconweld", "--depth", "1", icon, "--depth", "2", icon, "--depth", "4", icon, "--depth",
        "8", icon, "--depth", "16", icon, dir.path("family.bin")},
       {1, 2, 4, 8, 16},
       {false, false, false, false, false}},
      {{"iconweld", "--depth", "1",  green, "--compress",          "best",    "--depth", "2",
        green,      "--depth", "4",  green, "--transparent",       "#00FF00", "--depth", "8",
        green,      "--depth", "16", green, dir.path("family.bin")},
       {1, 2, 4, 8, 16},
       {false, false, false, true, true}},
  };
  for (const auto& c : cases) {
    const RunResult run = run_program(c.argv);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    const std::vector<Header> headers = family_headers(read_file(dir.path("family.bin")));
    for (size_t r = 0; r < c.depths.size() && r < headers.size(); ++r) {
      EXPECT_EQ(headers[r].depth, c.depths[r]);
      EXPECT_EQ(headers[r].transparent, c.transparent[r]);
      if (c.depths[r] == 8 && c.transparent[r]) {
        EXPECT_EQ(headers[r].transparent_value, 210u);  // pure green in the system palette
      }
    }
    EXPECT_EQ(headers.size(), c.depths.size());
  }
}

// A section of the documents: the committed file that holds it and its heading.
struct DocSection {
  const char* file;
  const char* heading;
};
// The reference's command for a family with high-density records, and what it says the command
// prints: the first two code blocks after the heading.
constexpr DocSection kHighDensitySection = {"doc/reference.md", "### High density (Palm OS 5)"};
// The set-up command ends in the README's first family; the README's first commands show that
// run again and what it prints, and the guide's transparency section shows what it prints in its
// first code block.
constexpr DocSection kSetUpSection = {"README.md", "## Set up on a fresh machine"};
constexpr DocSection kFirstCommandsSection = {"README.md", "## First commands"};
constexpr DocSection kTransparencySection = {"doc/drawing-icons.md",
                                             "## Drawing with transparency"};

// The first count code blocks after a section's heading, each with its last newline; fewer when
// the section has fewer.
std::vector<std::string> doc_blocks(const DocSection& section, size_t count) {
  const std::string text = text_of(committed(section.file));
  std::vector<std::string> blocks;
  size_t at = text.find("\n" + std::string(section.heading) + "\n");
  while (at != std::string::npos && blocks.size() < count) {
    const size_t begin = text.find("\n```\n", at);
    if (begin == std::string::npos) break;
    const size_t end = text.find("\n```\n", begin + 5);
    if (end == std::string::npos) break;
    blocks.push_back(text.substr(begin + 5, end + 1 - (begin + 5)));
    at = end + 5;
  }
  return blocks;
}

// The words of the command in a code block: its lines joined where they end in a backslash, what
// follows the last "&&" (the set-up command installs and builds first), split into words, quotes
// removed (the documents quote only whole words).
std::vector<std::string> command_words(std::string line) {
  for (size_t join; (join = line.find("\\\n")) != std::string::npos;) line.replace(join, 2, 1, ' ');
  if (const size_t last = line.rfind("&&"); last != std::string::npos) line.erase(0, last + 2);
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) {
    if (word.size() >= 2 && word.front() == '\'' && word.back() == '\'') {
      word = word.substr(1, word.size() - 2);
    }
    words.push_back(word);
  }
  return words;
}

struct DocCommand {
  std::vector<std::string> words;
  std::string output;
};

DocCommand doc_command(const DocSection& section) {
  const std::vector<std::string> blocks = doc_blocks(section, 2);
  if (blocks.size() < 2) return {};
  return {command_words(blocks[0]), blocks[1]};
}

// The documents' words run here: the built program, the committed examples, the output in dir.
std::vector<std::string> runnable(std::vector<std::string> words, const ScratchDir& dir,
                                  const std::string& output) {
  if (words.empty()) return words;
  words.front() = "iconweld";
  for (std::string& word : words) {
    if (word.starts_with("examples/")) word = committed(word);
  }
  words.back() = dir.path(output);
  return words;
}

// The reference's family like Palm's own, run exactly as written: it prints what the reference
// shows, and its headers are what the reference describes, the joining header where the density
// changes.
TEST(Examples, TheReadmeHighDensityFamilyIsAsShown) {
  const DocCommand doc = doc_command(kHighDensitySection);
  ASSERT_FALSE(doc.words.empty()) << "no command and output in the reference's section";
  EXPECT_EQ(doc.words.front(), "build/default/iconweld");
  ScratchDir dir;
  const RunResult run = run_program(runnable(doc.words, dir, "family.bin"));
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(run.output, doc.output);

  const struct {
    int width, depth, version, density;
    bool transparent;
    uint32_t transparent_value;
  } expected[] = {
      {24, 1, 1, 72, false, 0},   {24, 2, 1, 72, false, 0},       {24, 8, 2, 72, true, 210},
      {0, 0xFF, 1, 72, false, 0}, {48, 1, 3, 144, false, 0},      {48, 2, 3, 144, false, 0},
      {48, 8, 3, 144, true, 210}, {48, 16, 3, 144, true, 0x07E0},  // green in RGB565
  };
  const std::vector<Header> headers = family_headers(read_file(dir.path("family.bin")));
  ASSERT_EQ(headers.size(), std::size(expected));
  for (size_t i = 0; i < headers.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(headers[i].width, expected[i].width);
    EXPECT_EQ(headers[i].depth, expected[i].depth);
    EXPECT_EQ(headers[i].version, expected[i].version);
    EXPECT_EQ(headers[i].density, expected[i].density);
    EXPECT_EQ(headers[i].transparent, expected[i].transparent);
    EXPECT_EQ(headers[i].transparent_value, expected[i].transparent_value);
  }
}

// The readers that know version 3 read every record of that family, and each 144 dpi record
// shows exactly what the same bitmap with the same settings shows at 72 dpi: the density changes
// the header, never the picture or which pixels are transparent.
TEST(Examples, TheReadmeHighDensityFamilyReadsAsAtLowDensity) {
  SKIP_WITHOUT_READERS;
  const DocCommand doc = doc_command(kHighDensitySection);
  ASSERT_FALSE(doc.words.empty()) << "no command in the reference's section";
  ScratchDir dir;
  const std::vector<std::string> high = runnable(doc.words, dir, "high.bin");
  std::vector<std::string> low = runnable(doc.words, dir, "low.bin");
  const auto density = std::find(low.begin(), low.end(), "--density");
  ASSERT_NE(density, low.end());
  low.erase(density, density + 2);
  for (const auto& argv : {high, low}) {
    const RunResult run = run_program(argv);
    ASSERT_EQ(run.exit_status, 0) << run.output;
  }
  constexpr size_t kRecords = 7;

  std::vector<std::pair<const char*, decltype(&palmtopnm_records)>> readers = {
      {"palmtopnm", palmtopnm_records}};
  if (deark_built()) readers.push_back({"Deark", deark_records});
  for (const auto& [name, records] : readers) {
    SCOPED_TRACE(name);
    const std::vector<Rgb> shown_high = records(dir, dir.path("high.bin"), kRecords);
    const std::vector<Rgb> shown_low = records(dir, dir.path("low.bin"), kRecords);
    ASSERT_EQ(shown_high.size(), kRecords);
    ASSERT_EQ(shown_low.size(), kRecords);
    for (size_t i = 0; i < kRecords; ++i) {
      SCOPED_TRACE("record " + std::to_string(i + 1));
      EXPECT_EQ(shown_high[i].width, i < 3 ? 24 : 48);
      EXPECT_EQ(shown_high[i].height, shown_high[i].width);
      EXPECT_EQ(shown_high[i].pixels.size(), size_t(shown_high[i].width * shown_high[i].height));
      EXPECT_TRUE(shown_high[i].pixels == shown_low[i].pixels);
      EXPECT_TRUE(shown_high[i].alpha == shown_low[i].alpha);
    }
  }
  // palmtopnm shows no alpha: it names the transparent colour.
  for (size_t i = 1; i <= kRecords; ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const auto named = [&](const std::string& family) {
      return output_of("palmtopnm -transparent -rendition " + std::to_string(i) + " " + family +
                       " 2>/dev/null");
    };
    const std::string colour = named(dir.path("high.bin"));
    EXPECT_EQ(colour, named(dir.path("low.bin")));
    EXPECT_EQ(colour, i == 3 || i >= 6 ? "#00ff00\n" : "");
  }
  SKIP_WITHOUT_DEARK;
}

// The README's first command, run exactly as written after the build: it prints what the
// README's first commands and the guide's transparency section show, the 1- and 2-bit records
// are opaque, and the deeper ones take their transparency from the icon's alpha, each with the
// value the guide names.
TEST(Examples, TheReadmeFirstFamilyIsAsShown) {
  const std::vector<std::string> setup = doc_blocks(kSetUpSection, 1);
  ASSERT_EQ(setup.size(), 1u) << "no set-up command in the README";
  const std::vector<std::string> words = command_words(setup[0]);
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.front(), "build/default/iconweld");
  const DocCommand first = doc_command(kFirstCommandsSection);
  EXPECT_EQ(first.words, words) << "the README's first commands run another command";
  const std::vector<std::string> shown = doc_blocks(kTransparencySection, 1);
  ASSERT_EQ(shown.size(), 1u) << "no output in the guide's transparency section";
  ScratchDir dir;
  const RunResult run = run_program(runnable(words, dir, "family.bin"));
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(run.output, shown[0]);
  EXPECT_EQ(run.output, first.output);

  const struct {
    int depth, version;
    bool transparent;
    uint32_t transparent_value;
    uint32_t block_colour;
  } expected[] = {
      {1, 1, false, 0, 0},         // opaque, the ground in the white matte
      {2, 1, false, 0, 0},         // the same
      {4, 2, true, 0, 0},          // white: no other pixel is as light
      {8, 2, true, 210, 0},        // Palm's green, which no other pixel maps to
      {16, 2, true, 0, 0x00FF00},  // the same green, 0x07E0 in RGB565, named in the block
  };
  const std::vector<Header> headers = family_headers(read_file(dir.path("family.bin")));
  ASSERT_EQ(headers.size(), std::size(expected));
  for (size_t i = 0; i < headers.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    EXPECT_EQ(headers[i].width, 24);
    EXPECT_EQ(headers[i].depth, expected[i].depth);
    EXPECT_EQ(headers[i].version, expected[i].version);
    EXPECT_EQ(headers[i].transparent, expected[i].transparent);
    EXPECT_EQ(headers[i].transparent_value, expected[i].transparent_value);
    EXPECT_EQ(headers[i].block_colour, expected[i].block_colour);
  }
}

// The readers show the README's first family as drawn. icon.png is icon.bmp's drawing on a
// transparent ground, so where the PNG is opaque each record shows what the same depth made from
// icon.bmp shows; where it is wholly transparent the opaque 1- and 2-bit records show the white
// matte; and the readers that give alpha show the deeper records transparent exactly where the
// PNG's alpha (as netpbm reads it) is below 128.
TEST(Examples, TheReadmeFirstFamilyReadsAsDrawn) {
  SKIP_WITHOUT_READERS;
  const std::vector<std::string> setup = doc_blocks(kSetUpSection, 1);
  ASSERT_EQ(setup.size(), 1u) << "no set-up command in the README";
  ScratchDir dir;
  const std::vector<std::string> from_png = runnable(command_words(setup[0]), dir, "png.bin");
  // The same depths from the BMP, opaque.
  std::vector<std::string> from_bmp;
  for (size_t i = 0; i < from_png.size(); ++i) {
    if (from_png[i] == "--transparent") {
      ++i;
    } else {
      from_bmp.push_back(from_png[i]);
      if (from_bmp.back() == committed("examples/icon.png")) {
        from_bmp.back() = committed("examples/icon.bmp");
      }
    }
  }
  from_bmp.back() = dir.path("bmp.bin");
  for (const auto& argv : {from_png, from_bmp}) {
    const RunResult run = run_program(argv);
    ASSERT_EQ(run.exit_status, 0) << run.output;
  }

  std::vector<int> alpha;
  for (uint32_t grey : netpbm_rgb("pngtopam -alpha " + committed("examples/icon.png")).pixels) {
    alpha.push_back(static_cast<int>(grey & 0xFF));
  }
  ASSERT_EQ(alpha.size(), 24u * 24u);
  // The edge is anti-aliased on both sides of the threshold, so both the blending and the
  // threshold are seen.
  EXPECT_TRUE(std::any_of(alpha.begin(), alpha.end(), [](int a) { return a > 0 && a < 128; }));
  EXPECT_TRUE(std::any_of(alpha.begin(), alpha.end(), [](int a) { return a >= 128 && a < 255; }));

  const int depths[] = {1, 2, 4, 8, 16};
  for (const Reader& reader : readers()) {
    SCOPED_TRACE(reader.name);
    // ImageMagick fails on a family with a transparent 16-bit record, but reads those before it.
    const bool imagemagick = std::string(reader.name) == "ImageMagick";
    const size_t count = imagemagick ? 4 : std::size(depths);
    const std::vector<Rgb> png = imagemagick
                                     ? imagemagick_first_records(dir, dir.path("png.bin"), count)
                                     : reader.records(dir, dir.path("png.bin"), count);
    const std::vector<Rgb> bmp = reader.records(dir, dir.path("bmp.bin"), std::size(depths));
    ASSERT_GE(png.size(), count);
    ASSERT_EQ(bmp.size(), std::size(depths));
    for (size_t r = 0; r < count; ++r) {
      SCOPED_TRACE(std::to_string(depths[r]) + " bits");
      ASSERT_EQ(png[r].pixels.size(), alpha.size());
      ASSERT_EQ(bmp[r].pixels.size(), alpha.size());
      const bool opaque_record = depths[r] <= 2;
      int wrong_opaque = 0;
      int wrong_matte = 0;
      std::vector<uint8_t> expected_alpha;
      for (size_t p = 0; p < alpha.size(); ++p) {
        if (alpha[p] == 255) wrong_opaque += png[r].pixels[p] != bmp[r].pixels[p];
        if (alpha[p] == 0 && opaque_record) wrong_matte += png[r].pixels[p] != 0xFFFFFF;
        expected_alpha.push_back(opaque_record || alpha[p] >= 128 ? 255 : 0);
      }
      EXPECT_EQ(wrong_opaque, 0) << "opaque pixels unlike the BMP's";
      EXPECT_EQ(wrong_matte, 0) << "transparent pixels not white";
      if (!png[r].alpha.empty()) {
        EXPECT_EQ(png[r].alpha, expected_alpha);
      }
    }
  }
  SKIP_WITHOUT_DEARK;
}

}  // namespace
