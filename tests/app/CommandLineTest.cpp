// The viewer's command line: the files it names, the options for the usage and the version, and
// the program's answers to them.
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace vindral {

namespace {

// A command line and what it asks for.
struct LineCase {
  const char* name;                   // the case's name
  std::vector<const char*> arguments; // after the program's name
  TCommandLine::TAction action;       // what is asked
  std::vector<std::string> files;     // the files to open, full names
  std::string refused;                // the unknown option
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the struct's raw bytes.
void PrintTo(const LineCase& c, std::ostream* out) {
  *out << c.name;
}

class CommandLineTest : public testing::TestWithParam<LineCase> {};

// The name is joined to the current directory without being normalised, so "sub/../b.jpg" is
// expected with its ".." still in it. The table below calls this while the cases are generated,
// before any test runs, so the current directory must be the same then as when the parser runs.
std::string Full(const std::string& name) {
  return (std::filesystem::current_path() / name).string();
}

TEST_P(CommandLineTest, TellsWhatIsAsked) {
  const LineCase& c = GetParam();
  // The program's name fills slot 0, as in main. No null pointer closes this array, so the parser
  // has to go by the count passed to it.
  std::vector<const char*> argv = {"vindral"};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  const TCommandLine line = ParseCommandLine(int(argv.size()), argv.data());
  EXPECT_EQ(line.Action, c.action);
  EXPECT_EQ(line.Files, c.files);
  EXPECT_EQ(line.Refused, c.refused);
}

// Help, Version and Refuse expect an empty file list even when a file was named before the option.
// Of "--version --help" the first one decides. After "--" even "--help" is a file name. The case
// names become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTest,
    testing::Values(LineCase{"None", {}, TCommandLine::Run, {}, ""},
                    LineCase{"FullNamesInOrder",
                             {"/p/b.jpg", "/p/a.JPG", "/p/c.jpeg"},
                             TCommandLine::Run,
                             {"/p/b.jpg", "/p/a.JPG", "/p/c.jpeg"},
                             ""},
                    LineCase{"RelativeNamesBecomeFull",
                             {"a.jpg", "sub/../b.jpg"},
                             TCommandLine::Run,
                             {Full("a.jpg"), Full("sub/../b.jpg")},
                             ""},
                    LineCase{"Help", {"--help"}, TCommandLine::Help, {}, ""},
                    LineCase{"ShortHelp", {"/p/a.jpg", "-h"}, TCommandLine::Help, {}, ""},
                    LineCase{"Version", {"--version", "--help"}, TCommandLine::Version, {}, ""},
                    LineCase{"Unknown", {"/p/a.jpg", "--fast"}, TCommandLine::Refuse, {}, "--fast"},
                    LineCase{"UnknownShort", {"-x"}, TCommandLine::Refuse, {}, "-x"},
                    LineCase{"DashesEndTheOptions",
                             {"--", "-x.jpg", "--help"},
                             TCommandLine::Run,
                             {Full("-x.jpg"), Full("--help")},
                             ""},
                    LineCase{"ALoneDashIsAName", {"-"}, TCommandLine::Run, {Full("-")}, ""}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// What the program printed and how it ended.
struct Outcome {
  // -1 when the temporary folder could not be made or the command did not exit normally.
  int exitCode;
  std::string out; // standard output
  std::string err; // standard error
};

// The arguments go into the shell command unquoted, so the shell splits them at spaces:
// "--frobnicate photo.jpg" arrives as two.
Outcome RunViewer(const std::string& arguments) {
  // mkdtemp writes the folder's real name over the X's, so this must be a writable array.
  char folder[] = "/tmp/vindral-cli-XXXXXX";
  if (!mkdtemp(folder)) return {-1, "", ""};
  const std::string outName = std::string(folder) + "/out", errName = std::string(folder) + "/err";
  // No display: an answer that needs none must come before the window system is asked for.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb '" +
                              std::string(VINDRAL_PROGRAM) + "' " + arguments + " >" + outName +
                              " 2>" + errName;
  const int status = std::system(command.c_str());
  // A file that cannot be opened reads as empty text.
  auto slurp = [](const std::string& name) {
    std::string text;
    if (FILE* file = std::fopen(name.c_str(), "rb")) {
      std::array<char, 4096> buffer;
      size_t got;
      while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
        text.append(buffer.data(), got);
      std::fclose(file);
    }
    return text;
  };
  // Both files are read here, before the folder holding them is removed.
  Outcome outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(outName), slurp(errName)};
  std::filesystem::remove_all(folder);
  return outcome;
}

TEST(ViewerProgramTest, PrintsItsVersionAndEnds) {
  const Outcome o = RunViewer("--version");
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.out, "Vindral 1.1\n");
  EXPECT_EQ(o.err, "");
}

TEST(ViewerProgramTest, PrintsItsUsageAndEnds) {
  const Outcome o = RunViewer("--help");
  EXPECT_EQ(o.exitCode, 0);
  // rfind from position 0 can match only at the very start, so 0 means the output begins with this
  // line.
  EXPECT_EQ(o.out.rfind("Usage: vindral [FILE...]\n", 0), 0u) << o.out;
  EXPECT_NE(o.out.find("--version"), std::string::npos);
  EXPECT_EQ(o.err, "");
}

TEST(ViewerProgramTest, RefusesAnUnknownOptionWithAUsageLine) {
  const Outcome o = RunViewer("--frobnicate photo.jpg");
  EXPECT_EQ(o.exitCode, 2);
  EXPECT_EQ(o.out, "");
  // The whole text is compared, so any further message on standard error fails the test.
  EXPECT_EQ(o.err, "vindral: unknown option '--frobnicate'\nUsage: vindral [FILE...]\n");
}

} // namespace

} // namespace vindral
