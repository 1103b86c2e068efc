// Nothing lost, whatever OUT is: the same file as IN, a symbolic link, a file with its own
// permission bits, a full or read-only disk, a tool killed while it writes.

#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace vindral {

namespace {

using namespace tooltest;
using testjpeg::Bytes;

// A file whose half is many of the tool's reads and many rows, and whose pixels are noise that no
// PNG compresses much: 512 x 256 colour, a coefficient in every block's every place.
const Bytes& NoisePhoto() {
  static const Bytes file = [] {
    testjpeg::CoefImage image(512, 256, testjpeg::YCbCrComponents(2, 2));
    std::mt19937 random(27);
    for (int ci = 0; ci < image.NumComponents(); ci++) {
      for (int by = 0; by < image.PaddedBlocksHigh(ci); by++) {
        for (int bx = 0; bx < image.PaddedBlocksWide(ci); bx++) {
          for (int& coefficient : image.At(ci, bx, by)) coefficient = int(random() % 41) - 20;
        }
      }
    }
    return testjpeg::WriteBaseline(image);
  }();
  return file;
}

// IN and OUT live in the folder "work" of the scratch folder, apart from the tool's collected
// output, so that a test sees every name the tool leaves.
struct Scene {
  ScratchDir dir;
  fs::path work = dir.Path() / "work";
  const Bytes& jpeg = NoisePhoto();
  std::string in; // the JPEG file
  Scene() {
    fs::create_directory(work);
    in = dir.Write("work/photo.jpg", jpeg);
  }
  // The BMP its decode gives.
  static const std::string& Bmp() {
    static const std::string bmp = CoreBitmap(NoisePhoto(), Core());
    return bmp;
  }
  std::string At(const std::string& name) const { return (work / name).string(); }
};

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

void WriteText(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// ---------------------------------------------------------------------------------------------
// OUT is IN

struct SameFileCase {
  const char* name;
  // Makes OUT another name of IN; gives the arguments and standard streams.
  std::function<std::vector<std::string>(const Scene&, ToolStreams&)> arrange;
  std::string message; // after "vindral-decode: ", with IN for the input's name
};

void PrintTo(const SameFileCase& c, std::ostream* out) {
  *out << c.name;
}

const std::vector<SameFileCase>& SameFileCases() {
  static const std::vector<SameFileCase> cases = {
      {"SameName",
       [](const Scene& s, ToolStreams&) {
         return std::vector{s.in, s.in};
       },
       "'IN' and 'IN' are the same file; nothing written"},
      {"DotSlash",
       [](const Scene& s, ToolStreams& streams) {
         streams.workingDir = s.work;
         return std::vector<std::string>{"photo.jpg", "./photo.jpg"};
       },
       "'photo.jpg' and './photo.jpg' are the same file; nothing written"},
      {"ThroughTheParentFolder",
       [](const Scene& s, ToolStreams&) {
         return std::vector{s.in, (s.work / ".." / "work" / "photo.jpg").string()};
       },
       "'IN' and 'WORK/../work/photo.jpg' are the same file; nothing written"},
      {"SymbolicLink",
       [](const Scene& s, ToolStreams&) {
         fs::create_symlink("photo.jpg", s.At("link.bmp"));
         return std::vector{s.in, s.At("link.bmp")};
       },
       "'IN' and 'WORK/link.bmp' are the same file; nothing written"},
      {"ChainOfLinks",
       [](const Scene& s, ToolStreams&) {
         fs::create_symlink(s.in, s.At("first.bmp"));
         fs::create_symlink("first.bmp", s.At("second.bmp"));
         return std::vector{s.in, s.At("second.bmp")};
       },
       "'IN' and 'WORK/second.bmp' are the same file; nothing written"},
      {"HardLink",
       [](const Scene& s, ToolStreams&) {
         fs::create_hard_link(s.in, s.At("hard.bmp"));
         return std::vector{s.in, s.At("hard.bmp")};
       },
       "'IN' and 'WORK/hard.bmp' are the same file; nothing written"},
      {"StandardInputIsOut",
       [](const Scene& s, ToolStreams& streams) {
         streams.input = s.in;
         return std::vector<std::string>{"-", s.in};
       },
       "standard input and 'IN' are the same file; nothing written"},
      {"StandardOutputAppendsToIn",
       [](const Scene& s, ToolStreams& streams) {
         streams.outputFd = open(s.in.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         return std::vector<std::string>{s.in, "-"};
       },
       "'IN' and standard output are the same file; nothing written"},
  };
  return cases;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Each case with the format named and without: OUT's name (IN's own .jpg, often) tells none,
// and the refusal comes first all the same.
class SameFileTest : public ::testing::TestWithParam<std::tuple<SameFileCase, bool>> {};

TEST_P(SameFileTest, IsRefusedBeforeAnythingIsWritten) {
  const auto& [c, formatNamed] = GetParam();
  Scene scene;
  ToolStreams streams;
  std::vector<std::string> args = c.arrange(scene, streams);
  if (formatNamed) args.insert(args.begin(), {"--format", "bmp"});
  const std::vector<std::string> names = NamesIn(scene.work);
  const ToolRun run = RunTool(scene.dir, args, streams);
  if (streams.outputFd >= 0) close(streams.outputFd);
  EXPECT_EQ(run.exitCode, 2);
  const std::string message =
      Replaced(Replaced(c.message, "IN", scene.in), "WORK", scene.work.string());
  EXPECT_EQ(run.err, "vindral-decode: " + message + "\n");
  EXPECT_EQ(ReadFileBytes(scene.in), scene.jpeg);
  EXPECT_EQ(NamesIn(scene.work), names);
}

INSTANTIATE_TEST_SUITE_P(Names, SameFileTest,
                         ::testing::Combine(::testing::ValuesIn(SameFileCases()),
                                            ::testing::Bool()),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) +
                                  (std::get<1>(p.param) ? "WithFormat" : "ByName");
                         });

// ---------------------------------------------------------------------------------------------
// OUT is a symbolic link

struct LinkCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> links; // name in work -> what it holds
  std::string target; // the file OUT leads to, from the scratch folder
  bool targetExists;  // it exists before (0640, "earlier"), or the link dangles
};

void PrintTo(const LinkCase& c, std::ostream* out) {
  *out << c.name;
}

const std::vector<LinkCase>& LinkCases() {
  static const std::vector<LinkCase> cases = {
      {"Relative", {{"out.bmp", "target.bmp"}}, "work/target.bmp", true},
      {"AbsoluteIntoAnotherFolder",
       {{"out.bmp", "ABSOLUTE/other/target.bmp"}},
       "other/target.bmp",
       true},
      {"RelativeIntoAnotherFolder", {{"out.bmp", "../other/target.bmp"}}, "other/target.bmp", true},
      {"ChainOfLinks",
       {{"out.bmp", "middle.bmp"}, {"middle.bmp", "../other/target.bmp"}},
       "other/target.bmp",
       true},
      {"Dangling", {{"out.bmp", "../other/new.bmp"}}, "other/new.bmp", false},
  };
  return cases;
}

class LinkedOutTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkedOutTest, TheLinkStaysAndItsTargetIsReplaced) {
  const LinkCase& c = GetParam();
  Scene scene;
  fs::create_directory(scene.dir.Path() / "other");
  const std::string target = (scene.dir.Path() / c.target).string();
  if (c.targetExists) WriteText(target, "earlier", 0640);
  for (const auto& [name, holds] : c.links) {
    fs::create_symlink(Replaced(holds, "ABSOLUTE", scene.dir.Path().string()), scene.At(name));
  }
  const fs::path targetFolder = fs::path(target).parent_path();
  std::vector<std::string> names = NamesIn(targetFolder);
  if (!c.targetExists) names.push_back(fs::path(target).filename().string());
  std::sort(names.begin(), names.end());

  ToolStreams streams;
  streams.umask = 022;
  const ToolRun run = RunTool(scene.dir, {scene.in, scene.At("out.bmp")}, streams);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(fs::is_symlink(scene.At("out.bmp")));
  EXPECT_EQ(fs::read_symlink(scene.At("out.bmp")).string(),
            Replaced(c.links[0].second, "ABSOLUTE", scene.dir.Path().string()));
  EXPECT_EQ(ReadWholeFile(target), Scene::Bmp());
  EXPECT_EQ(ModeOf(target), c.targetExists ? 0640u : 0644u);
  EXPECT_EQ(NamesIn(targetFolder), names) << "nothing else is left in the target's folder";
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedOutTest, ::testing::ValuesIn(LinkCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// OUT's permission bits

TEST(OutModeTest, AnOldOutKeepsItsPermissionBitsAndANewOneFollowsTheUmask) {
  struct Case {
    const char* name;
    mode_t before; // 0: no OUT before
    mode_t after;
  };
  const Case cases[] = {
      {"New", 0, 0640},           // 0666 under the umask 027
      {"Private", 0600, 0600},    //
      {"Shared", 0664, 0664},     // wider than the umask would make it
      {"SetIdBits", 06755, 0755}, // a picture is no program to run as another user
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    const std::string out = scene.At("out.bmp");
    if (c.before != 0) WriteText(out, "earlier", c.before);
    ToolStreams streams;
    streams.umask = 027;
    const ToolRun run = RunTool(scene.dir, {scene.in, out}, streams);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadWholeFile(out), Scene::Bmp());
    EXPECT_EQ(ModeOf(out), c.after);
  }
}

// A read-only OUT is treated as the shell's redirection treats it: a user who may not write it
// is refused before anything is decoded; root, who may, replaces it and it stays read-only.
TEST(OutModeTest, AReadOnlyOutStaysReadOnly) {
  Scene scene;
  const std::string out = scene.At("out.bmp");
  WriteText(out, "earlier", 0444);
  const ToolRun run = RunTool(scene.dir, {scene.in, out});
  if (geteuid() == 0) {
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadWholeFile(out), Scene::Bmp());
  } else {
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "vindral-decode: " + out + ": Cannot write: Permission denied\n");
    EXPECT_EQ(ReadWholeFile(out), "earlier");
  }
  EXPECT_EQ(ModeOf(out), 0444u);
  EXPECT_EQ(NamesIn(scene.work), (std::vector<std::string>{"out.bmp", "photo.jpg"}));
}

// ---------------------------------------------------------------------------------------------
// Failures and crashes leave the old OUT, and nothing beside it

// A file system of its own at a folder, for what a real disk cannot show on demand: a full one
// or a read-only one. Mounting needs the right to (root in most containers); without it the
// cases that need one are skipped.
class SmallDisk {
public:
  SmallDisk(const fs::path& at, const char* size)
      : at_(at), options_(std::string("size=") + size),
        mounted_(mount("tmpfs", at.c_str(), "tmpfs", 0, options_.c_str()) == 0) {}
  ~SmallDisk() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  bool MakeReadOnly() {
    return mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, options_.c_str()) == 0;
  }

private:
  fs::path at_;         // the mount point
  std::string options_; // its size
  bool mounted_;        // mounted here, so unmounted here
};

// Starts the tool on the first half of the scene's JPEG file through a pipe, waits on a terminal
// for the progress to show that rows are being written, and sends it the signal while it waits for
// the rest of its input. Meanwhile the new file has no name: OUT's folder holds what it held.
ToolRun SignalMidWrite(const Scene& scene, const std::string& out, int signal) {
  int input[2];
  int master = -1, terminal = -1;
  if (pipe(input) != 0 || openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "no pipe or pseudo-terminal";
    return {};
  }
  const fs::path folder = fs::path(out).parent_path();
  const std::vector<std::string> names = NamesIn(folder);
  ToolStreams streams;
  streams.inputFd = input[0];
  streams.errorFd = terminal;
  const StartedTool tool = StartTool(scene.dir, {"-", out}, streams);
  close(input[0]);
  close(terminal);
  const size_t half = scene.jpeg.size() / 2;
  EXPECT_GT(half, 40000u);
  EXPECT_EQ(write(input[1], scene.jpeg.data(), half), static_cast<ssize_t>(half));
  std::string shown;
  pollfd wait{master, POLLIN, 0};
  while (shown.find('%') == std::string::npos && poll(&wait, 1, 30000) == 1) {
    char buffer[256];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_NE(shown.find('%'), std::string::npos) << "no progress: " << shown;
  EXPECT_EQ(NamesIn(folder), names);
  kill(tool.pid, signal);
  const ToolRun run = Finish(tool);
  close(input[1]);
  close(master);
  return run;
}

// The disk OUT's folder lies on.
enum class Disk {
  Scratch,  // the scratch folder's own
  Full,     // a file system too small for the BMP
  ReadOnly, // a file system mounted read-only
};

struct FailureCase {
  const char* name;
  const char* out; // OUT's name: its format
  Disk disk;
  // Runs the tool on a decode of scene.in into out, and makes it fail or ends it.
  std::function<ToolRun(const Scene&, const std::string& out)> act;
  int signal;               // the signal that ends it, or 0 for exit status 1
  std::string overAnOldOut; // standard error after "vindral-decode: OUT: "; empty for none
  std::string withoutOne;   // the same when there is no OUT before
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

ToolRun Decode(const Scene& scene, const std::string& out) {
  return RunTool(scene.dir, {scene.in, out});
}

const std::vector<FailureCase>& FailureCases() {
  const auto midWrite = [](int signal) {
    return [signal](const Scene& scene, const std::string& out) {
      return SignalMidWrite(scene, out, signal);
    };
  };
  // Every file the tool would write holds far more than 16 KB.
  const auto limited = [](const Scene& scene, const std::string& out) {
    ToolStreams streams;
    streams.fileSizeLimit = 4096;
    return RunTool(scene.dir, {scene.in, out}, streams);
  };
  static const std::vector<FailureCase> cases = {
      {"FileSizeLimit", "out.bmp", Disk::Scratch, limited, 0, "Cannot write: File too large",
       "Cannot write: File too large"},
      // A PNG's size is not known before its rows are written.
      {"FileSizeLimitOfAPng", "out.png", Disk::Scratch, limited, 0, "Cannot write: File too large",
       "Cannot write: File too large"},
      {"FullDisk", "out.bmp", Disk::Full, Decode, 0, "Cannot write: No space left on device",
       "Cannot write: No space left on device"},
      {"FullDiskForAPng", "out.png", Disk::Full, Decode, 0, "Cannot write: No space left on device",
       "Cannot write: No space left on device"},
      {"ReadOnlyDisk", "out.bmp", Disk::ReadOnly, Decode, 0, "Cannot write: Read-only file system",
       "Cannot create: Read-only file system"},
      {"KilledMidWrite", "out.bmp", Disk::Scratch, midWrite(SIGKILL), SIGKILL, "", ""},
      {"InterruptedMidWrite", "out.bmp", Disk::Scratch, midWrite(SIGINT), SIGINT, "", ""},
      {"KilledMidPngWrite", "out.png", Disk::Scratch, midWrite(SIGKILL), SIGKILL, "", ""},
      {"InterruptedMidPngWrite", "out.png", Disk::Scratch, midWrite(SIGINT), SIGINT, "", ""},
  };
  return cases;
}

class FailureKeepsOutTest : public ::testing::TestWithParam<std::tuple<FailureCase, bool>> {};

TEST_P(FailureKeepsOutTest, TheOldOutOrNothingIsLeft) {
  const auto& [c, outBefore] = GetParam();
  Scene scene;
  const fs::path folder = scene.dir.Path() / "out";
  const std::string out = (folder / c.out).string();
  fs::create_directory(folder);
  std::optional<SmallDisk> disk;
  if (c.disk != Disk::Scratch) {
    disk.emplace(folder, c.disk == Disk::Full ? "16k" : "1m");
    if (!disk->Mounted()) GTEST_SKIP() << "no right to mount a disk";
  }
  if (outBefore) WriteText(out, "earlier", 0644);
  if (c.disk == Disk::ReadOnly && !disk->MakeReadOnly()) GTEST_SKIP() << "no read-only disk";

  const ToolRun run = c.act(scene, out);
  EXPECT_EQ(run.exitCode, c.signal == 0 ? 1 : -1);
  EXPECT_EQ(run.signal, c.signal);
  const std::string& message = outBefore ? c.overAnOldOut : c.withoutOne;
  if (!message.empty()) {
    EXPECT_EQ(run.err, "vindral-decode: " + out + ": " + message + "\n");
  }
  if (outBefore) {
    EXPECT_EQ(ReadWholeFile(out), "earlier");
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{c.out});
  } else {
    EXPECT_TRUE(NamesIn(folder).empty());
  }
  EXPECT_EQ(ReadFileBytes(scene.in), scene.jpeg);
}

INSTANTIATE_TEST_SUITE_P(Failures, FailureKeepsOutTest,
                         ::testing::Combine(::testing::ValuesIn(FailureCases()), ::testing::Bool()),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) +
                                  (std::get<1>(p.param) ? "OverAnOldOut" : "WithoutOne");
                         });

} // namespace

} // namespace vindral
