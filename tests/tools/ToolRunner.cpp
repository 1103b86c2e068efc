// Running vindral-decode from a test.

#include "ToolRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

// Starts the tool as a child process, gathers what it wrote, and makes the JPEG files and
// reference BMPs that tests compare with. StartTool wires descriptors 0, 1 and 2 and spawns;
// Finish waits and only then reads the files "stdout" and "stderr" of the scratch folder, so a
// later run in the same folder replaces what an earlier one collected. The ScratchDir must outlive
// Finish, because its destructor removes those files.
extern char** environ;

namespace vindral {

namespace tooltest {

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

testjpeg::Bytes ReadFileBytes(const fs::path& path) {
  const std::string bytes = ReadWholeFile(path);
  return testjpeg::Bytes(bytes.begin(), bytes.end());
}

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "vindral-decode-test-XXXXXX").string();
  // mkdtemp writes over the six X in place, so it needs a writable buffer, and pattern holds the
  // folder's real name only after the call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // With an error_code, remove_all reports a filesystem failure instead of throwing; an exception
  // leaving a destructor would end the whole test program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string ScratchDir::Write(const std::string& name, const testjpeg::Bytes& bytes) const {
  const fs::path path = path_ / name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

StartedTool StartTool(const ScratchDir& dir, const std::vector<std::string>& args,
                      const ToolStreams& streams) {
  const std::string outPath = (dir.Path() / "stdout").string();
  const std::string errPath = (dir.Path() / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (streams.inputFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, streams.inputFd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, streams.input.c_str(), O_RDONLY, 0);
  }
  if (streams.outputFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, streams.outputFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  // File actions run in the order they were added. A relative streams.input has therefore been
  // opened from the test's own folder, while relative names in args are resolved by the tool in
  // workingDir.
  if (!streams.workingDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, streams.workingDir.c_str());
  }
  if (streams.errorFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, streams.errorFd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }

  std::string tool = VINDRAL_DECODE_PATH;
  std::vector<std::string> argStrings = {tool};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into argStrings, which must not change or go away until posix_spawn has returned.
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The limit and the umask are inherited: set for the spawn alone, then the test's own are back.
  rlimit ownLimit{};
  getrlimit(RLIMIT_FSIZE, &ownLimit);
  if (streams.fileSizeLimit >= 0) {
    // Only the soft limit changes; the hard one is kept, so the test process can raise its limit
    // back without privileges.
    rlimit limit = ownLimit;
    limit.rlim_cur = static_cast<rlim_t>(streams.fileSizeLimit);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // A umask can be read only by setting one, so it goes to 0 for a moment and the next call sets
  // the wanted mask or the old one again.
  const mode_t ownMask = umask(0);
  umask(streams.umask >= 0 ? static_cast<mode_t>(streams.umask) : ownMask);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  umask(ownMask);
  if (streams.fileSizeLimit >= 0) setrlimit(RLIMIT_FSIZE, &ownLimit);
  posix_spawn_file_actions_destroy(&actions);
  // Checked last, so that a throw leaves the limit, the umask and the file actions already put
  // back.
  if (spawned != 0) throw std::runtime_error("cannot start " + tool);
  return {pid, dir.Path(), streams};
}

ToolRun Finish(const StartedTool& tool) {
  int status = 0;
  waitpid(tool.pid, &status, 0);
  // A redirected stream gives an empty string: a file of that name in the folder could only come
  // from an earlier run.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0,
          tool.streams.outputFd >= 0 ? std::string() : ReadWholeFile(tool.folder / "stdout"),
          tool.streams.errorFd >= 0 ? std::string() : ReadWholeFile(tool.folder / "stderr")};
}

ToolRun RunTool(const ScratchDir& dir, const std::vector<std::string>& args,
                const ToolStreams& streams) {
  return Finish(StartTool(dir, args, streams));
}

testjpeg::Bytes Photo(int width, int height, std::vector<testjpeg::FrameComponent> components) {
  // One component makes a grey picture without a colour transform; any other count is drawn with
  // three channels and stored as YCbCr.
  const testjpeg::Picture picture =
      testjpeg::GradientPicture(width, height, components.size() == 1 ? 1 : 3);
  return testjpeg::WriteBaseline(testjpeg::CoefImageFromPicture(
      picture, components, testjpeg::TypicalQuantSlots(),
      components.size() == 1 ? testjpeg::ColorTransform::None : testjpeg::ColorTransform::YCbCr));
}

JpegDecodeOptions Core(const std::function<void(JpegDecodeOptions&)>& change) {
  JpegDecodeOptions options;
  options.NumOfColors = TNumOfColors::TrueColor; // the tool's default
  if (change) change(options);
  return options;
}

std::string CoreBitmap(const testjpeg::Bytes& file, const JpegDecodeOptions& options,
                       uint32_t scaleDenom) {
  TMemoryStream jpeg, bmp;
  jpeg.WriteBuffer(file.data(), int64_t(file.size()));
  JpegDecodeExtras extras;
  extras.ScaleDenom = scaleDenom;
  DecodeJpegToBmpWithExtras(jpeg, options, bmp, extras);
  return std::string(reinterpret_cast<const char*>(bmp.Memory()), size_t(bmp.Size()));
}

} // namespace tooltest

} // namespace vindral
