#include "command_line.h"

#include <cstring>
#include <string_view>

namespace {

struct SettingDescription {
  const char* name;
  const char* value;  // nullptr: takes no value
  const char* help;
};

constexpr SettingDescription kSettings[] = {
    {"depth", "copy|1|2|4|8|16",
     "bits per pixel of the record: copy keeps the BMP's depth and indices (default); a number "
     "maps the colours shown to the device's greys (1, 2, 4), its system palette (8) or RGB565 "
     "(16), pixel by pixel, without dithering"},
    {"help", nullptr, "print this and exit"},
    {"version", nullptr, "print the version and exit"},
};

const SettingDescription* find_setting(std::string_view name) {
  for (const SettingDescription& s : kSettings) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

std::string allowed_values(const SettingDescription& setting) {
  std::string values = setting.value;
  for (char& c : values) {
    if (c == '|') c = ',';
  }
  std::string out;
  for (char c : values) {
    out += c;
    if (c == ',') out += ' ';
  }
  return out;
}

std::string setting_names() {
  std::string names;
  for (const SettingDescription& s : kSettings) {
    if (!names.empty()) names += ", ";
    names += "--";
    names += s.name;
  }
  return names;
}

// Applies a value to the settings; false when the value is not one the setting allows.
bool apply(const SettingDescription& setting, std::string_view value, RecordSettings* settings) {
  if (std::string_view(setting.name) == "depth") {
    if (value == "copy") {
      settings->depth = kCopyDepth;
      return true;
    }
    for (int depth : {1, 2, 4, 8, 16}) {
      if (value == std::to_string(depth)) {
        settings->depth = depth;
        return true;
      }
    }
  }
  return false;
}

bool is_setting(const char* arg) {
  return std::strncmp(arg, "--", 2) == 0;
}

}  // namespace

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

  RecordSettings settings;
  std::vector<InputPath> paths;
  std::string given;          // the settings given since the last path, as written
  std::string before_output;  // those given just before the last path
  bool any_setting = false;
  bool settings_ended = false;
  auto refuse = [&](std::string problem) {
    line.request = Request::kBadSetting;
    line.problem = std::move(problem);
    return line;
  };
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (settings_ended || !is_setting(arg)) {
      paths.push_back(InputPath{arg, settings});
      before_output = std::move(given);
      given.clear();
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      settings_ended = true;
      continue;
    }
    any_setting = true;
    const std::string_view text = arg + 2;
    const size_t equals = text.find('=');
    const std::string name(text.substr(0, equals));
    const SettingDescription* setting = find_setting(name);
    if (setting == nullptr) {
      return refuse("Unknown setting --" + name + " (settings: " + setting_names() + ")");
    }
    if (setting->value == nullptr) return refuse("Setting --" + name + " takes no value");
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = text.substr(equals + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return refuse("Missing value for --" + name + " (allowed: " + allowed_values(*setting) + ")");
    }
    if (!apply(*setting, value, &settings)) {
      return refuse("Invalid value \"" + std::string(value) + "\" for --" + name +
                    " (allowed: " + allowed_values(*setting) + ")");
    }
    if (!given.empty()) given += ' ';
    given += "--" + name + " " + std::string(value);
  }

  // The last path is the output, so settings just before it have no bitmap either.
  const std::string& unused = !given.empty() ? given : before_output;
  if (!unused.empty()) {
    return refuse("No bitmap after " + unused + " (a setting applies to the bitmaps after it)");
  }
  if (paths.size() < 2) {
    if (!any_setting) return line;  // the usage line
    return refuse("No bitmap to convert");
  }
  line.output = paths.back().path;
  paths.pop_back();
  line.inputs = std::move(paths);
  line.request = Request::kConvert;
  return line;
}

void print_settings_usage(std::FILE* out, const char* program) {
  std::fprintf(out, "Usage %s [<setting>..] <bitmap 1> [[<setting>..] <bitmap 2>..] <outfile>\n",
               program);
}

void print_help(std::FILE* out, const char* program) {
  print_settings_usage(out, program);
  std::fprintf(out,
               "Converts each BMP into one Palm OS bitmap record and chains the records, in the "
               "order given, into <outfile>.\nA setting applies to every bitmap after it until "
               "it is given again; \"--name value\" or \"--name=value\".\n");
  for (const SettingDescription& s : kSettings) {
    std::string left = std::string("  --") + s.name;
    if (s.value != nullptr) left += std::string(" ") + s.value;
    std::fprintf(out, "%-26s %s\n", left.c_str(), s.help);
  }
  std::fprintf(out, "%-26s %s\n", "  --",
               "end of settings: every later argument is a path (a path beginning with -- "
               "needs it)");
  std::fprintf(out, "Manual: man iconweld (doc/iconweld.1 in the source)\n");
}
