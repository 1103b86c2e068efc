#pragma once
// Running vindral-decode as a user runs it: a scratch folder, the tool started with its standard
// streams where a test wants them, and what it wrote and how it ended.

#include "JpegDecodeCore.h"
#include "JpegTestWriter.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vindral {

namespace tooltest {

namespace fs = std::filesystem;

// What one run of the tool gave.
struct ToolRun {
  int exitCode;    // the exit status; -1 when the tool did not exit normally
  int signal;      // the signal that ended it, or 0
  std::string out; // everything written to standard output
  std::string err; // everything written to standard error
};

std::string ReadWholeFile(const fs::path& path);
testjpeg::Bytes ReadFileBytes(const fs::path& path);
// The names in a folder, sorted.
std::vector<std::string> NamesIn(const fs::path& folder);

// A scratch folder of the test's own, removed with everything in it at the end.
class ScratchDir {
public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& Path() const { return path_; }

  // Writes bytes into a file of the folder (name may hold subfolders that exist); returns its
  // path.
  std::string Write(const std::string& name, const testjpeg::Bytes& bytes) const;

private:
  fs::path path_; // the folder
};

// Where the tool's standard streams come from and go, beyond the defaults: standard input empty,
// standard output and error collected in files "stdout" and "stderr" of the scratch folder.
struct ToolStreams {
  std::string input = "/dev/null"; // the file read as standard input
  int errorFd = -1;                // when set, standard error goes to this descriptor instead
  std::string workingDir = "";     // when set, the tool runs in this folder
  int outputFd = -1;               // when set, standard output goes to this descriptor instead
  int64_t fileSizeLimit = -1;      // when set, the largest file the tool may write, in bytes
  int inputFd = -1;                // when set, standard input comes from this descriptor instead
  int umask = -1;                  // when set, the tool's umask
};

// A run of the tool that has started and not yet been waited for.
struct StartedTool {
  pid_t pid;           // the tool's process
  fs::path folder;     // where its collected output goes
  ToolStreams streams; // how it was started
};

// Starts the tool with the arguments; Finish waits for it and collects what it wrote.
StartedTool StartTool(const ScratchDir& dir, const std::vector<std::string>& args,
                      const ToolStreams& streams = {});
ToolRun Finish(const StartedTool& tool);
// Runs the tool to its end.
ToolRun RunTool(const ScratchDir& dir, const std::vector<std::string>& args,
                const ToolStreams& streams = {});

// A colour or grey picture with detail in every block, so that every option changes some
// pixels; baseline.
testjpeg::Bytes Photo(int width, int height, std::vector<testjpeg::FrameComponent> components);

// The decode core's options with the tool's default colour count (true colour), changed.
JpegDecodeOptions Core(const std::function<void(JpegDecodeOptions&)>& change = {});

// The BMP the decode core makes of the file with the options: the viewer's picture.
std::string CoreBitmap(const testjpeg::Bytes& file, const JpegDecodeOptions& options,
                       uint32_t scaleDenom = 1);

} // namespace tooltest

} // namespace vindral
