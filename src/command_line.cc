/*
 * Turns iconweld's arguments into a CommandLine of one request: help, version, a family request
 * (list or extract) or a conversion. parse_command_line first scans the whole line, up to a lone
 * "--", for --help and --version, then for a family request, which is accepted only as the first
 * argument and is handed to parse_family_request. Otherwise it reads left to right: each setting
 * is checked against kSettings and written into one RecordSettings by apply, and each path takes a
 * copy of the settings in effect at that point. The last path is the output. Any refusal sets
 * kBadSetting and a message in problem.
 */
#include "command_line.h"

#include <cstring>
#include <span>
#include <string_view>

namespace {

// How a setting takes a value: only kValue reads one, from "=value" or from the next argument; any
// other kind is refused when given "=value".
enum class Kind {
  kValue,   // --name value or --name=value
  kSwitch,  // a setting without a value
  kAction,  // answered at once: --help, --version
};

struct SettingDescription {
  const char* name;
  Kind kind;
  const char* value;  // the values allowed, for messages and help
  const char* help;
};

// One table serves lookup, messages and help. Help prints the settings in this order, and
// setting_names lists them in this order. A value field of "a|b" is shown as "a, b".
constexpr SettingDescription kSettings[] = {
    {"depth", Kind::kValue, "copy|1|2|4|8|16",
     "bits per pixel: copy keeps the picture's depth and palette indices (default); a number maps "
     "the "
     "colours shown, pixel by pixel and without dithering, to greys (1, 2, 4), the system "
     "palette (8) or RGB565 (16)"},
    {"compress", Kind::kValue, "none|scanline|rle|packbits|best",
     "compress the pixels (default none); best: whichever makes the shortest record"},
    {"transparent", Kind::kValue, "#RRGGBB|alpha|none",
     "pixels of this colour are transparent (default none; quote the # in a shell); alpha: "
     "pixels of alpha below 128 are, the record's transparent value one no other pixel has "
     "(with --depth N)"},
    {"matte", Kind::kValue, "#RRGGBB",
     "the colour that pixels of alpha below 255 are blended over (default #FFFFFF)"},
    {"colour-table", Kind::kSwitch, "",
     "copy the picture's colour table (a PNG's PLTE) into the record, indices unchanged (not with "
     "--depth N)"},
    {"no-colour-table", Kind::kSwitch, "", "no colour table (default)"},
    {"density", Kind::kValue, "72|108|144|216|288",
     "screen density in dpi (default 72); above 72 a high-density record for Palm OS 5, given "
     "after every 72 dpi bitmap"},
    {"list", Kind::kAction, "<family>..",
     "read each family, print a line for it, for each record and for each problem, and exit "
     "(no other setting)"},
    {"extract", Kind::kAction, "<dir> <family>..",
     "write every record of each family as a PNG in <dir>, made if missing, as "
     "NAME-K-Dbit-Sdpi.png, and exit (no other setting)"},
    {"help", Kind::kAction, "", "print this and exit"},
    {"version", Kind::kAction, "", "print the version and exit"},
};

// The depths a record can have.
constexpr int kRecordDepths[] = {1, 2, 4, 8, 16};

// An exact match on the text before any '='; unknown names give nullptr.
const SettingDescription* find_setting(std::string_view name) {
  for (const SettingDescription& s : kSettings) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

// "a|b|c" as "a, b, c".
std::string allowed_values(const SettingDescription& setting) {
  // Replaces each '|' with ", ": "none|scanline|rle" becomes "none, scanline, rle".
  std::string out;
  for (const char* c = setting.value; *c != '\0'; ++c) {
    out += *c == '|' ? std::string(", ") : std::string(1, *c);
  }
  return out;
}

// Every setting as "--name", joined by ", ", for the unknown-setting message.
std::string setting_names() {
  std::string names;
  for (const SettingDescription& s : kSettings) {
    if (!names.empty()) names += ", ";
    names += "--";
    names += s.name;
  }
  return names;
}

// Takes either case; -1 marks a character that is not a hex digit.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes only '#' and six hex digits: "#FF8000" gives 0xFF8000, while "#FFF" or "FF8000" is refused
// and leaves *colour as it was.
bool parse_colour(std::string_view text, uint32_t* colour) {
  if (text.size() != 7 || text[0] != '#') return false;
  uint32_t value = 0;
  for (char c : text.substr(1)) {
    const int digit = hex_digit(c);
    if (digit < 0) return false;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  *colour = value;
  return true;
}

// Sets *number to value when value is one of numbers, written in decimal.
bool set_to_one_of(std::string_view value, std::span<const int> numbers, int* number) {
  // Compares against the decimal text of each number, so "08", "+8" or " 8" match nothing, and
  // *number is left unchanged.
  for (int n : numbers) {
    if (value == std::to_string(n)) {
      *number = n;
      return true;
    }
  }
  return false;
}

// Applies a setting to the settings; false when the value is not one the setting allows.
bool apply(std::string_view name, std::string_view value, RecordSettings* settings) {
  // "copy" is the only word --depth takes; any other value must be a record depth.
  if (name == "depth") {
    if (value == "copy") {
      settings->depth = kCopyDepth;
      return true;
    }
    return set_to_one_of(value, kRecordDepths, &settings->depth);
  }
  if (name == "compress") {
    const struct {
      const char* name;
      Compression method;
    } methods[] = {{"none", Compression::kNone},
                   {"scanline", Compression::kScanline},
                   {"rle", Compression::kRle},
                   {"packbits", Compression::kPackBits},
                   {"best", Compression::kBest}};
    for (const auto& m : methods) {
      if (value == m.name) {
        settings->compression = m.method;
        return true;
      }
    }
    return false;
  }
  if (name == "transparent") {
    // Both flags are cleared first, so a later --transparent replaces an earlier one whatever it
    // was. "alpha" leaves only transparent_alpha set and "none" leaves neither. A bad colour
    // leaves both false and is refused.
    settings->transparent = false;
    settings->transparent_alpha = value == "alpha";
    if (value == "none" || value == "alpha") return true;
    settings->transparent = parse_colour(value, &settings->transparent_colour);
    return settings->transparent;
  }
  // A bad matte colour leaves the earlier matte in place, but the line is refused anyway.
  if (name == "matte") return parse_colour(value, &settings->matte);
  if (name == "density") return set_to_one_of(value, kDensities, &settings->density);
  // A single flag for the pair: the later of the two wins.
  if (name == "colour-table" || name == "no-colour-table") {
    settings->colour_table = name == "colour-table";
    return true;
  }
  // Names with no value to apply, such as the actions, are refused.
  return false;
}

// A lone "--" counts as a setting too; callers test for it themselves. A single dash does not, so
// "-x" is a path.
bool is_setting(const char* arg) {
  return std::strncmp(arg, "--", 2) == 0;
}

// iconweld --list <family>.. or --extract <dir> <family>..: request is at argv[1].
CommandLine parse_family_request(int argc, const char* const* argv) {
  // Precondition: argv[1] passes is_family_request. The request stays kBadSetting until families
  // are found.
  CommandLine line;
  const std::string_view request = argv[1];
  const bool extract = request.starts_with("--extract");
  const char* name = extract ? "--extract" : "--list";
  line.request = Request::kBadSetting;
  int i = 2;
  if (extract) {
    // "--extract=DIR" needs at least one character after '='. A bare "--extract=" has size 10,
    // fails both tests and is refused as missing a directory.
    if (request.size() > 10 && request[9] == '=') {
      line.extract_dir = argv[1] + 10;
    } else if (request.size() == 9 && i < argc) {
      line.extract_dir = argv[i++];
    } else {
      line.problem = "Missing directory for --extract (iconweld --extract <dir> <family>..)";
      return line;
    }
  } else if (request != "--list") {
    line.problem = "Setting --list takes no value";
    return line;
  }
  bool settings_ended = false;
  // Only the first "--" ends the settings, so "--list -- -- a" lists the families "--" and "a".
  for (; i < argc; ++i) {
    if (!settings_ended && std::strcmp(argv[i], "--") == 0) {
      settings_ended = true;
    } else if (!settings_ended && is_setting(argv[i])) {
      line.problem = std::string(name) + " takes families only, not " + argv[i];
      return line;
    } else {
      line.families.push_back(argv[i]);
    }
  }
  if (line.families.empty()) {
    line.problem = std::string("No family to ") + (extract ? "extract" : "list") + " after " + name;
    return line;
  }
  line.request = extract ? Request::kExtract : Request::kList;
  return line;
}

bool is_family_request(const char* arg) {
  const std::string_view text = arg;
  return text == "--list" || text.starts_with("--list=") || text == "--extract" ||
         text.starts_with("--extract=");
}

}  // namespace

// Settings apply to the paths after them, so the order of the arguments matters.
CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine line;
  // --help and --version answer whatever else the line holds.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) line.request = Request::kHelp;
    if (std::strcmp(argv[i], "--version") == 0 && line.request != Request::kHelp) {
      line.request = Request::kVersion;
    }
  }
  if (line.request != Request::kUsage) return line;
  // A family request anywhere but first is refused, even with valid settings around it.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (!is_family_request(argv[i])) continue;
    if (i == 1) return parse_family_request(argc, argv);
    line.request = Request::kBadSetting;
    line.problem = std::string(argv[i]) + " comes first, on a line of its own (iconweld --list " +
                   "<family>.., iconweld --extract <dir> <family>..)";
    return line;
  }

  RecordSettings settings;
  std::vector<InputPath> paths;
  std::string given;          // the settings given since the last path, as written
  std::string before_output;  // those given just before the last path
  bool any_setting = false;
  bool settings_ended = false;
  // Returns a copy of line, so each refusal is a single return statement.
  auto refuse = [&](std::string problem) {
    line.request = Request::kBadSetting;
    line.problem = std::move(problem);
    return line;
  };
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // The settings in effect are copied into the path here, so later settings do not change it.
    if (settings_ended || !is_setting(arg)) {
      // Conflicts are checked at every path, so a message names the first bitmap the conflict
      // would affect.
      if (settings.colour_table && settings.depth != kCopyDepth) {
        return refuse("--colour-table is in effect with --depth " + std::to_string(settings.depth) +
                      " for " + arg +
                      " (a converted record shows the device's colours: give --no-colour-table "
                      "or --depth copy first)");
      }
      if (settings.transparent_alpha && settings.depth == kCopyDepth) {
        return refuse(std::string("--transparent alpha is in effect without --depth for ") + arg +
                      " (a copied record keeps the picture's indices: give --depth N first)");
      }
      paths.push_back(InputPath{arg, settings});
      // Keeps the settings given just before this path. If it turns out to be the output, those
      // settings had no bitmap.
      before_output = std::move(given);
      given.clear();
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      settings_ended = true;
      continue;
    }
    any_setting = true;
    // Everything after "--" up to any '=' is the name; "--depth=8" gives name "depth" and value
    // "8".
    const std::string_view text = arg + 2;
    const size_t equals = text.find('=');
    const std::string name(text.substr(0, equals));
    const SettingDescription* setting = find_setting(name);
    if (setting == nullptr) {
      return refuse("Unknown setting --" + name + " (settings: " + setting_names() + ")");
    }
    std::string value;
    if (setting->kind != Kind::kValue) {  // --help and --version themselves were answered above
      if (equals != std::string_view::npos) return refuse("Setting --" + name + " takes no value");
    } else if (equals != std::string_view::npos) {
      value = text.substr(equals + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return refuse("Missing value for --" + name + " (allowed: " + allowed_values(*setting) + ")");
    }
    if (!apply(name, value, &settings)) {
      return refuse("Invalid value \"" + value + "\" for --" + name +
                    " (allowed: " + allowed_values(*setting) + ")");
    }
    // Written back in one form, "--name value", whatever form was given, for the no-bitmap
    // message.
    if (!given.empty()) given += ' ';
    given += "--" + name + (value.empty() ? "" : " " + value);
  }

  // The last path is the output, so settings just before it have no bitmap either.
  const std::string& unused = !given.empty() ? given : before_output;
  // For "a.bmp --depth 8 out.prc", given is empty at the end and before_output is "--depth 8", so
  // the line is refused. For "a.bmp out.prc --depth 8", given itself is "--depth 8".
  if (!unused.empty()) {
    return refuse("No bitmap after " + unused + " (a setting applies to the bitmaps after it)");
  }
  // A conversion needs one input and the output. A line with no setting and under two paths gets
  // the usage line.
  if (paths.size() < 2) {
    if (!any_setting) return line;  // the usage line
    return refuse("No bitmap to convert");
  }
  line.output = paths.back().path;
  paths.pop_back();
  // Devices before Palm OS 5 read a family only up to its first high-density record.
  const InputPath* first_high = nullptr;
  // Every input that is_high_density rejects must come before the first input it accepts; the
  // first one out of order is named.
  for (const InputPath& input : paths) {
    if (is_high_density(input.settings)) {
      if (first_high == nullptr) first_high = &input;
    } else if (first_high != nullptr) {
      return refuse(std::string(input.path) + " is at 72 dpi but comes after " + first_high->path +
                    " at " + std::to_string(first_high->settings.density) +
                    " dpi (older devices read a family only up to its first high-density "
                    "record: give every 72 dpi bitmap first)");
    }
  }
  line.inputs = std::move(paths);
  line.request = Request::kConvert;
  return line;
}

// The conversion form only, without the list and extract forms.
void print_settings_usage(std::FILE* out, const char* program) {
  std::fprintf(out, "Usage %s [<setting>..] <bitmap 1> [[<setting>..] <bitmap 2>..] <outfile>\n",
               program);
}

void print_help(std::FILE* out, const char* program) {
  print_settings_usage(out, program);
  std::fprintf(out, "      %s --list <family>..\n      %s --extract <dir> <family>..\n", program,
               program);
  std::fprintf(
      out,
      "Converts each BMP or PNG into one Palm OS bitmap record and chains the records, in the "
      "order given, into <outfile>.\nA setting applies to every bitmap after it until "
      "it is given again; \"--name value\" or \"--name=value\".\n");
  // The left column is padded to 44 characters. An action's value text, such as "<family>..", is
  // shown although the action takes no "=value".
  for (const SettingDescription& s : kSettings) {
    std::string left = std::string("  --") + s.name;
    if (s.kind == Kind::kValue || *s.value != '\0') left += std::string(" ") + s.value;
    std::fprintf(out, "%-44s %s\n", left.c_str(), s.help);
  }
  std::fprintf(out, "%-44s %s\n", "  --",
               "end of settings: every later argument is a path (a path beginning with -- "
               "needs it)");
  std::fprintf(out, "Manual: man iconweld (doc/iconweld.1 in the source)\n");
}
