// The viewer's command line.
#include "app/CommandLine.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace vindral {

namespace {

// The name as a drop gives it: a full name, not resolved through links.
std::string FullName(const std::string& name) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(name, error);
  return error ? name : full.string();
}

} // namespace

TCommandLine ParseCommandLine(int argc, const char* const* argv) {
  TCommandLine line;
  bool options = true;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (options && argument == "--") {
      options = false;
    } else if (options && argument.size() > 1 && argument[0] == '-') {
      if (argument == "--help" || argument == "-h") {
        line.Action = TCommandLine::Help;
      } else if (argument == "--version") {
        line.Action = TCommandLine::Version;
      } else {
        line.Action = TCommandLine::Refuse;
        line.Refused = std::string(argument);
      }
      // The first option decides; what follows it is not looked at.
      line.Files.clear();
      return line;
    } else if (!argument.empty()) {
      line.Files.push_back(FullName(std::string(argument)));
    }
  }
  return line;
}

std::string UsageText() {
  return "Usage: vindral [FILE...]\n"
         "Shows 360-degree panorama JPEG files; the files named are opened one after another,\n"
         "whatever their names, and the last one loaded is shown.\n"
         "  -h, --help     show this help and end\n"
         "      --version  show the version and end\n";
}

std::string VersionText() {
  return "Vindral 1.1\n";
}

} // namespace vindral
