#pragma once
// The viewer's command line: file names to open, or a request for the usage or the version.

#include <string>
#include <vector>

namespace vindral {

// What the command line asks for.
struct TCommandLine {
  enum TAction {
    Run,     // start the viewer; Files holds the files to open once the window is shown
    Help,    // print the usage and end
    Version, // print the program's name and version and end
    Refuse,  // an unknown option: print Refused and the usage on the error stream, end with 2
  };
  TAction Action = Run;
  std::vector<std::string> Files; // full names, in the order given
  std::string Refused;            // the unknown option
};

// Reads the arguments after the program's name. An argument that starts with '-' (other than "-"
// alone) is an option until "--", after which every argument is a file. Relative names are made
// full names against the working folder, as the shell's drop gives them.
TCommandLine ParseCommandLine(int argc, const char* const* argv);

// The usage text, ending in a line break.
std::string UsageText();
// The version line, ending in a line break.
std::string VersionText();

} // namespace vindral
