// The bundled examples and the palettes to draw with: the colours defined in code are the Palm
// OS ones, and the committed files are what the code makes, so that they cannot drift apart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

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

// The examples and palettes are committed so that users need not build anything to have them;
// make_examples must still write exactly those files.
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
      {palettes, committed("palettes"), ".gpl", 4},
  };
  for (const auto& folder : folders) {
    const std::set<std::string> names = files_in(folder.written, folder.extension);
    EXPECT_EQ(names.size(), folder.count);
    EXPECT_EQ(files_in(folder.committed, folder.extension), names);
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(read_file(folder.committed + "/" + name) ==
                  read_file(folder.written + "/" + name))
          << "committed file differs: run make_examples examples palettes";
    }
  }
}

// The commands the README shows for the colour examples work as it says: every record made, the
// deeper ones of the green icon transparent.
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
    const Bytes family = read_file(dir.path("family.bin"));
    size_t at = 0;
    size_t records = 0;
    for (size_t r = 0; r < c.depths.size() && at + 16 <= family.size(); ++r) {
      ++records;
      EXPECT_EQ(family[at + 8], c.depths[r]);
      EXPECT_EQ((family[at + 6] & 0x20) != 0, c.transparent[r]);
      if (c.depths[r] == 8 && c.transparent[r]) {
        EXPECT_EQ(family[at + 12], 210);  // pure green in the system palette
      }
      at += (family[at + 10] << 8 | family[at + 11]) * 4;
    }
    EXPECT_EQ(records, c.depths.size());
  }
}

}  // namespace
