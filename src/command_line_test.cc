/*
 * Checks parse_command_line by giving it argument lists and comparing the request it picks, each
 * input's settings, the output path and the problem text against tables of cases. The parse helper
 * puts a program name in front of each list and keeps the strings alive, because the result holds
 * pointers into them. Each table row runs under SCOPED_TRACE, so a failure names its row. The rows
 * cover settings carrying forward to later bitmaps, "--" ending the settings, bad values and their
 * messages, density order, which of help and version wins, and matte and transparency carrying
 * forward.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Index 0 is "iconweld", as a real program name would be, so the parser sees only the listed words
// as arguments. The strings live in a static vector because CommandLine's path and output are
// const char* into them. The next call reassigns that vector, so a result must be read before
// parse is called again.
CommandLine parse(const std::vector<std::string>& args) {
  // The result points into these strings: they stay until the next call.
  static std::vector<std::string> kept;
  kept = args;
  kept.insert(kept.begin(), "iconweld");
  std::vector<const char*> argv;
  // The pointers are taken only after the insert above, because an insert can move the strings and
  // leave earlier c_str pointers dangling.
  for (const std::string& arg : kept) argv.push_back(arg.c_str());
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// An input as "path@depth", depth 0 standing for copy.
std::vector<std::string> inputs_of(const CommandLine& line) {
  std::vector<std::string> inputs;
  for (const InputPath& input : line.inputs) {
    // For example, path "b" under "--depth 4" becomes "b@4", and a copied input becomes "a@0".
    inputs.push_back(std::string(input.path) + "@" + std::to_string(input.settings.depth));
  }
  return inputs;
}

TEST(CommandLine, SettingsApplyToTheBitmapsAfterThem) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> inputs;  // path@depth
    std::string output;
  };
  // Depth is read back per input. The "--depth copy" row shows that copy goes back to 0. The "--"
  // rows show that a word spelt like a setting is taken as a bitmap or as the output once "--" has
  // been seen.
  const Case cases[] = {
      {"no setting: every input copied", {"a", "b", "out"}, {"a@0", "b@0"}, "out"},
      {"one setting for every bitmap after it",
       {"--depth", "8", "a", "b", "out"},
       {"a@8", "b@8"},
       "out"},
      {"given again, it changes for the bitmaps after it",
       {"a", "--depth", "4", "b", "c", "--depth=16", "d", "--depth", "copy", "e", "out"},
       {"a@0", "b@4", "c@4", "d@16", "e@0"},
       "out"},
      {"the later of two settings before one bitmap",
       {"--depth", "1", "--depth=2", "a", "out"},
       {"a@2"},
       "out"},
      {"every depth, both spellings",
       {"--depth=1", "a", "--depth", "2", "b", "--depth=4", "c", "--depth", "8", "d", "--depth=16",
        "e", "out"},
       {"a@1", "b@2", "c@4", "d@8", "e@16"},
       "out"},
      {"-- ends the settings: a bitmap and an output named like settings",
       {"--depth", "8", "--", "--depth", "--help"},
       {"--depth@8"},
       "--help"},
      {"-- then a path beginning with --", {"--", "--odd.bmp", "out"}, {"--odd.bmp@0"}, "out"},
      {"a single dash is a path", {"-", "out"}, {"-@0"}, "out"},
      {"a path beginning with one dash", {"--depth", "16", "-x.bmp", "out"}, {"-x.bmp@16"}, "out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandLine line = parse(c.args);
    // ASSERT stops before inputs and output are read when the parse did not succeed, and it prints
    // problem so the failure says why. Inside the loop it also ends the whole test, so later rows
    // do not run.
    ASSERT_EQ(line.request, Request::kConvert) << line.problem;
    EXPECT_EQ(inputs_of(line), c.inputs);
    EXPECT_EQ(std::string(line.output), c.output);
  }
}

TEST(CommandLine, BadSettingsAreNamedWithWhatIsAllowed) {
  // Every depth message ends with this list, and every "No bitmap after" message ends with the
  // after suffix.
  const std::string depths = "(allowed: copy, 1, 2, 4, 8, 16)";
  const std::string after = " (a setting applies to the bitmaps after it)";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string problem;
  };
  // Only the first fault is reported. The "a path taken as the value" row shows that the word
  // after a setting is always taken as its value, even when it looks like a path. Settings left
  // with no bitmap after them are all named, in the order given. The transparent alpha check is
  // made per input, so it still fails after "--depth copy".
  const Case cases[] = {
      {"unknown setting",
       {"--colour", "8", "a", "out"},
       "Unknown setting --colour (settings: --depth, --compress, --transparent, --matte, "
       "--colour-table, "
       "--no-colour-table, --density, --list, --extract, --help, --version)"},
      {"unknown setting with a value",
       {"--size=24", "a", "out"},
       "Unknown setting --size (settings: --depth, --compress, --transparent, --matte, "
       "--colour-table, "
       "--no-colour-table, --density, --list, --extract, --help, --version)"},
      {"a depth the device has not",
       {"--depth", "3", "a", "out"},
       "Invalid value \"3\" for --depth " + depths},
      {"32 bits is no record depth",
       {"--depth=32", "a", "out"},
       "Invalid value \"32\" for --depth " + depths},
      {"an empty value", {"--depth=", "a", "out"}, "Invalid value \"\" for --depth " + depths},
      {"a path taken as the value",
       {"--depth", "a", "out"},
       "Invalid value \"a\" for --depth " + depths},
      {"no value at the end of the line",
       {"a", "out", "--depth"},
       "Missing value for --depth " + depths},
      {"a setting after the output",
       {"a", "out", "--depth", "8"},
       "No bitmap after --depth 8" + after},
      {"a setting just before the output",
       {"--depth", "8", "a", "--depth=4", "out"},
       "No bitmap after --depth 4" + after},
      {"every setting just before the output is named",
       {"a", "--depth", "2", "--depth", "8", "out"},
       "No bitmap after --depth 2 --depth 8" + after},
      {"settings and one path, which is the output",
       {"--depth", "8", "out"},
       "No bitmap after --depth 8" + after},
      {"settings and no path", {"--depth", "8"}, "No bitmap after --depth 8" + after},
      {"settings then -- and nothing",
       {"--depth", "copy", "--"},
       "No bitmap after --depth copy" + after},
      {"the first bad setting is the one named",
       {"--depth", "5", "a", "--frobnicate", "out"},
       "Invalid value \"5\" for --depth " + depths},
      {"transparency from alpha needs a depth",
       {"--transparent", "alpha", "a", "out"},
       "--transparent alpha is in effect without --depth for a (a copied record keeps the "
       "picture's indices: give --depth N first)"},
      {"transparency from alpha is still in effect after --depth copy",
       {"--depth", "8", "--transparent=alpha", "a", "--depth", "copy", "b", "out"},
       "--transparent alpha is in effect without --depth for b (a copied record keeps the "
       "picture's indices: give --depth N first)"},
      {"a matte is a colour",
       {"--depth", "8", "--matte", "white", "a", "out"},
       "Invalid value \"white\" for --matte (allowed: #RRGGBB)"},
      {"help takes no value", {"--help=yes", "a", "out"}, "Setting --help takes no value"},
      {"version takes no value", {"--version=2", "a", "out"}, "Setting --version takes no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandLine line = parse(c.args);
    EXPECT_EQ(line.request, Request::kBadSetting);
    EXPECT_EQ(line.problem, c.problem);
    // A bad line gives no inputs at all, so a caller never has a partial list to convert.
    EXPECT_TRUE(line.inputs.empty());
  }
}

// A family holds its 72 dpi bitmaps first: devices before Palm OS 5 stop at the first
// high-density record.
TEST(CommandLine, DensityComesInOrder) {
  // Every density-order message ends with this reason.
  const std::string why =
      " (older devices read a family only up to its first high-density record: give every 72 dpi "
      "bitmap first)";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> inputs;  // path@density, or empty where problem is expected
    std::string problem;
  };
  // A high density may follow any other high density, and 72 may be given again while still low.
  // When a low bitmap follows a high one, the message names the first high bitmap (b at 108, not c
  // at 288) and the first low bitmap after it (d).
  const Case cases[] = {
      {"no density: 72 for every bitmap", {"a", "b", "out"}, {"a@72", "b@72"}, ""},
      {"low, then every density above it",
       {"a", "--density", "108", "b", "--density=144", "c", "--density", "216", "d",
        "--density=288", "e", "out"},
       {"a@72", "b@108", "c@144", "d@216", "e@288"},
       ""},
      {"high densities in any order among themselves",
       {"--density", "144", "a", "--density", "108", "b", "out"},
       {"a@144", "b@108"},
       ""},
      {"72 given again before a high one changes nothing",
       {"--density", "72", "a", "--density", "72", "--density", "144", "b", "out"},
       {"a@72", "b@144"},
       ""},
      {"low after high",
       {"--density", "144", "a", "--density", "72", "b", "out"},
       {},
       "b is at 72 dpi but comes after a at 144 dpi" + why},
      {"the first high bitmap is named",
       {"a", "--density", "108", "b", "--density", "288", "c", "--density=72", "d", "e", "out"},
       {},
       "d is at 72 dpi but comes after b at 108 dpi" + why},
      {"a density between the allowed ones",
       {"--density", "96", "a", "out"},
       {},
       "Invalid value \"96\" for --density (allowed: 72, 108, 144, 216, 288)"},
      {"densities are numbers only",
       {"--density=144dpi", "a", "out"},
       {},
       "Invalid value \"144dpi\" for --density (allowed: 72, 108, 144, 216, 288)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandLine line = parse(c.args);
    std::vector<std::string> inputs;
    // Built the same way as inputs_of but with density. A refused line gives no inputs, which
    // matches the empty expectation.
    for (const InputPath& input : line.inputs) {
      inputs.push_back(std::string(input.path) + "@" + std::to_string(input.settings.density));
    }
    EXPECT_EQ(line.problem, c.problem);
    // kConvert is expected exactly when no problem is expected, so each row checks both outcomes.
    EXPECT_EQ(line.request, c.problem.empty() ? Request::kConvert : Request::kBadSetting);
    EXPECT_EQ(inputs, c.inputs);
  }
}

TEST(CommandLine, HelpVersionAndTheOldUsage) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Request request;
  };
  // Help beats version and a bad setting, whatever the order. Version beats an unknown setting.
  // After "--", "--help" is only a path. Fewer than two paths with no setting gives kUsage, and
  // "--" on its own does not count as a setting.
  const Case cases[] = {
      {"help alone", {"--help"}, Request::kHelp},
      {"help after the paths", {"a", "out", "--help"}, Request::kHelp},
      {"help beside a bad setting", {"--depth", "3", "--help"}, Request::kHelp},
      {"help before version", {"--version", "--help"}, Request::kHelp},
      {"version alone", {"--version"}, Request::kVersion},
      {"version among the paths", {"a", "--version", "out"}, Request::kVersion},
      {"version beside an unknown setting", {"--nope", "--version"}, Request::kVersion},
      {"after --, help is a path", {"a", "--", "--help"}, Request::kConvert},
      {"no argument: the old usage", {}, Request::kUsage},
      {"one path: the old usage", {"a"}, Request::kUsage},
      {"-- and one path: no setting, the old usage", {"--", "a"}, Request::kUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse(c.args).request, c.request);
  }
}

}  // namespace

// Traced through: a takes the matte default of 0xFFFFFF. b has transparency from alpha and matte
// 0x00FF80. For c, an explicit transparent colour turns alpha transparency off while the matte
// carries forward. For d, "none" clears transparency and #000000 sets the matte to 0.
TEST(CommandLine, MatteAndTransparencyFromAlphaApplyToTheBitmapsAfterThem) {
  const CommandLine line = parse({"--depth", "8", "a", "--transparent", "alpha", "--matte",
                                  "#00ff80", "b", "--transparent", "#123456", "c", "--transparent",
                                  "none", "--matte=#000000", "d", "out"});
  ASSERT_EQ(line.request, Request::kConvert) << line.problem;
  // Checking the count first keeps inputs[i] in range in the loop below.
  ASSERT_EQ(line.inputs.size(), 4u);
  struct Expected {
    bool transparent_alpha;
    bool transparent;
    uint32_t matte;
  };
  // One row per input, in path order a, b, c, d.
  const Expected expected[] = {{false, false, 0xFFFFFF},
                               {true, false, 0x00FF80},
                               {false, true, 0x00FF80},
                               {false, false, 0}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(line.inputs[i].path);
    EXPECT_EQ(line.inputs[i].settings.transparent_alpha, expected[i].transparent_alpha);
    EXPECT_EQ(line.inputs[i].settings.transparent, expected[i].transparent);
    EXPECT_EQ(line.inputs[i].settings.matte, expected[i].matte);
  }
}
