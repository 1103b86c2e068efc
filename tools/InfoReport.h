#pragma once
// What vindral-decode --info says about a file: one list of facts, written as a line of
// key=value pairs or as a JSON object.

#include "vindral/jpeg.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vindral {

// The facts of one file.
struct FileReport {
  std::string Name;             // as given on the command line; "-" for standard input
  std::optional<uint64_t> Size; // its size in bytes, when it is a regular file
  Info Header;                  // what its header says
};

// The facts as one line of key=value pairs (no line break); facts the file does not have are
// left out, and a value that holds a blank, a quote, a backslash or a control character is
// written in double quotes with backslash escapes.
std::string InfoLine(const FileReport& report);

// The same facts as one JSON object on one line (no line break); facts the file does not have
// are null.
std::string InfoJson(const FileReport& report);

// The JSON object of a file whose facts cannot be had: its name and the reason.
std::string ErrorJson(const std::string& name, const std::string& reason);

} // namespace vindral
