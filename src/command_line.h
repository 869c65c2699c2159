// The command line:
//
//   iconweld [setting ...] <bitmap 1> [[setting ...] <bitmap 2> ...] <outfile>
//   iconweld --list <family> ...
//   iconweld --extract <dir> <family> ...
//
// A setting applies to every bitmap after it, until the same setting is given again. Settings
// are long options, "--name value" or "--name=value"; "--" ends them, and every later argument
// is a path. The last path is the output. The whole line is read and checked here, before any
// file is opened.
#ifndef ICONWELD_COMMAND_LINE_H_
#define ICONWELD_COMMAND_LINE_H_

#include <cstdio>
#include <string>
#include <vector>

#include "record_settings.h"

struct InputPath {
  const char* path = nullptr;
  RecordSettings settings;
};

enum class Request {
  kConvert,
  kHelp,        // --help
  kVersion,     // --version
  kUsage,       // fewer than two paths and no setting: the usage line, as ever
  kList,        // --list: families holds the files
  kExtract,     // --extract: extract_dir and families
  kBadSetting,  // problem says what is wrong
};

struct CommandLine {
  Request request = Request::kUsage;
  std::vector<InputPath> inputs;
  const char* output = nullptr;
  std::vector<const char*> families;
  const char* extract_dir = nullptr;
  std::string problem;
};

CommandLine parse_command_line(int argc, const char* const* argv);

// The usage line, with settings.
void print_settings_usage(std::FILE* out, const char* program);

// The usage line and every setting, one line each, for --help.
void print_help(std::FILE* out, const char* program);

#endif  // ICONWELD_COMMAND_LINE_H_
