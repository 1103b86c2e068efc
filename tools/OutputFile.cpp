// The command-line tool's streams: its input read as it comes, and an output file that takes its
// final name only when complete.

#include "OutputFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace vindral {

namespace {

// The temporary file being written, for the signal handler: a fixed buffer, since the handler
// may only read memory that is always valid.
char signalTempName[4096];
volatile std::sig_atomic_t signalTempNameSet = 0;

void RemoveTempAndDie(int signal) {
  if (signalTempNameSet) unlink(signalTempName);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void NoteTempNameForSignals(const std::string& name) {
  if (name.size() >= sizeof signalTempName) return;
  signalTempNameSet = 0;
  std::memcpy(signalTempName, name.c_str(), name.size() + 1);
  signalTempNameSet = 1;
}

// The folder part of a path, with its final slash ("" for a bare name).
std::string FolderOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Writes all count bytes to fd (at offset when it is not negative); false with errno set when
// that cannot be done.
bool WriteAll(int fd, const uint8_t* bytes, size_t count, int64_t offset) {
  while (count > 0) {
    const ssize_t n = offset < 0 ? write(fd, bytes, count) : pwrite(fd, bytes, count, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    bytes += n;
    count -= static_cast<size_t>(n);
    if (offset >= 0) offset += n;
  }
  return true;
}

// The permission bits of a new file: everything the umask allows. Read once, before any file
// is made (the umask can only be read by setting it).
mode_t NewFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// The file a name leads to once symbolic links are followed (the name itself when it is no
// link, or when the link leads nowhere yet: then the file is made where it points). ELOOP after
// as many links as the system follows itself.
bool FollowLinks(std::string& name) {
  constexpr int kMostLinks = 40;
  for (int hops = 0; hops < kMostLinks; hops++) {
    struct stat status {};
    if (lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
    std::string target(4096, '\0');
    const ssize_t length = readlink(name.c_str(), target.data(), target.size());
    if (length < 0) return false;
    if (static_cast<size_t>(length) == target.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    target.resize(static_cast<size_t>(length));
    name = target.front() == '/' ? target : FolderOf(name) + target;
  }
  errno = ELOOP;
  return false;
}

// A name in folder that no file has yet, for a link or a new file: ".vindral-decode-" and six
// random letters.
std::string RandomTempName(const std::string& folder) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t random[6] = {};
  // Should the kernel give no random bytes, any will do: a name taken is tried again.
  if (getrandom(random, sizeof random, 0) != sizeof random) {
    for (uint8_t& r : random) r = static_cast<uint8_t>(std::rand());
  }
  std::string name = folder + ".vindral-decode-";
  for (uint8_t r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

bool IdentityIs(const struct stat& status, const FileIdentity& identity) {
  return status.st_dev == identity.Device && status.st_ino == identity.Inode;
}

} // namespace

FileError::FileError(const std::string& name, const char* what, int error)
    : Exception(name + ": " + what + ": " + std::strerror(error)),
      reason_(std::string(what) + ": " + std::strerror(error)) {}

bool NamesFile(const std::string& name, const FileIdentity& identity) {
  struct stat status {};
  return stat(name.c_str(), &status) == 0 && IdentityIs(status, identity);
}

bool StandardOutputIs(const FileIdentity& identity) {
  struct stat status {};
  return fstat(STDOUT_FILENO, &status) == 0 && IdentityIs(status, identity);
}

// ---------------------------------------------------------------------------------------------
// Input

TInputFile::TInputFile() : name_("standard input"), file_(stdin) {}

TInputFile::TInputFile(const std::string& name) : name_(name) {
  file_ = std::fopen(name.c_str(), "rbe");
  if (!file_) throw FileError(name, "Cannot open", errno);
  owned_ = true;
  // A folder opens for reading on this system, but it has no bytes to give.
  struct stat status {};
  if (fstat(fileno(file_), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(file_);
    throw FileError(name, "Cannot open", EISDIR);
  }
}

TInputFile::~TInputFile() {
  if (owned_) std::fclose(file_);
}

int64_t TInputFile::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const size_t n = std::fread(buffer, 1, static_cast<size_t>(count), file_);
  if (n < static_cast<size_t>(count) && std::ferror(file_)) {
    throw FileError(name_, "Cannot read", errno);
  }
  position_ += static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

int64_t TInputFile::Write(const void*, int64_t) {
  throw Exception(name_ + " cannot be written");
}

void TInputFile::SetPosition(int64_t position) {
  if (position != position_) throw Exception(name_ + " cannot be moved");
}

std::optional<FileIdentity> TInputFile::RegularIdentity() const {
  struct stat status {};
  if (fstat(fileno(file_), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

std::optional<uint64_t> TInputFile::RegularSize() const {
  struct stat status {};
  if (fstat(fileno(file_), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(status.st_size);
}

// ---------------------------------------------------------------------------------------------
// Output

TOutputFile::TOutputFile(const std::string& outName, TMaking making)
    : name_(outName), target_(outName) {
  if (!FollowLinks(target_)) Fail("Cannot create", errno);
  folder_ = FolderOf(target_);
  struct stat status {};
  if (stat(target_.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) Fail("Cannot create", EISDIR);
    // As the shell's redirection would: a file this user may not write is left alone.
    if (faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) Fail("Cannot write", errno);
    mode_ = status.st_mode & 0777;
  } else if (errno == ENOENT) {
    mode_ = NewFileMode();
  } else {
    Fail("Cannot create", errno);
  }

  if (making == TMaking::Unnamed) {
    fd_ = open(folder_.empty() ? "." : folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    // Where the file system or the kernel cannot make unnamed files, a named one will do.
    if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR) Fail("Cannot create", errno);
  }
  if (fd_ < 0) MakeNamed();
  if (fchmod(fd_, mode_) != 0) Fail("Cannot create", errno);
}

void TOutputFile::MakeNamed() {
  std::string pattern = folder_ + ".vindral-decode-XXXXXX";
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) Fail("Cannot create", errno);
  tempName_ = pattern;
  NoteTempNameForSignals(tempName_);
}

TOutputFile::~TOutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!tempName_.empty()) {
    signalTempNameSet = 0;
    unlink(tempName_.c_str());
  }
}

void TOutputFile::Fail(const char* what, int error) const {
  throw FileError(name_, what, error);
}

int64_t TOutputFile::Read(void*, int64_t) {
  return 0;
}

int64_t TOutputFile::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (!WriteAll(fd_, static_cast<const uint8_t*>(buffer), static_cast<size_t>(count), position_)) {
    Fail("Cannot write", errno);
  }
  position_ += count;
  if (position_ > size_) size_ = position_;
  return count;
}

void TOutputFile::SetPosition(int64_t position) {
  position_ = position < 0 ? 0 : position > size_ ? size_ : position;
}

void TOutputFile::SetSize(int64_t size) {
  // Blocks reserved now cannot run out later; where the file system cannot reserve them, the
  // file is only given its length and a full disk shows at the write that meets it.
  if (fallocate(fd_, 0, 0, size) != 0) {
    if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) Fail("Cannot write", errno);
    if (ftruncate(fd_, size) != 0) Fail("Cannot write", errno);
  }
  size_ = size;
  if (position_ > size_) position_ = size_;
}

// Gives the unnamed file its name. A link cannot replace a file, so where the target exists the
// file is linked under a temporary name first and renamed over it.
void TOutputFile::LinkUnnamed() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
  if (errno != EEXIST) Fail("Cannot write", errno);
  for (;;) {
    const std::string temp = RandomTempName(folder_);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      tempName_ = temp;
      NoteTempNameForSignals(tempName_);
      break;
    }
    if (errno != EEXIST) Fail("Cannot write", errno);
  }
  if (rename(tempName_.c_str(), target_.c_str()) != 0) Fail("Cannot write", errno);
}

// The folder's entries on the disk; a file system that cannot sync a folder says EINVAL.
void TOutputFile::SyncFolder() const {
  const int folder =
      open(folder_.empty() ? "." : folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) Fail("Cannot write", errno);
  const bool synced = fsync(folder) == 0 || errno == EINVAL;
  const int error = errno;
  close(folder);
  if (!synced) Fail("Cannot write", error);
}

void TOutputFile::Commit() {
  if (fsync(fd_) != 0) Fail("Cannot write", errno);
  if (tempName_.empty()) {
    LinkUnnamed();
  } else if (rename(tempName_.c_str(), target_.c_str()) != 0) {
    Fail("Cannot write", errno);
  }
  signalTempNameSet = 0;
  tempName_.clear();
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) Fail("Cannot write", errno);
  SyncFolder();
}

bool IsExistingNonRegularFile(const std::string& name) {
  struct stat status {};
  return stat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

void WriteToStandardOutput(const uint8_t* bytes, size_t count) {
  if (std::fflush(stdout) != 0 || !WriteAll(STDOUT_FILENO, bytes, count, -1)) {
    throw FileError("standard output", "Cannot write", errno);
  }
}

void PrintToStandardOutput(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
    throw FileError("standard output", "Cannot write", errno);
  }
}

void WriteToExistingNonRegularFile(const std::string& name, const uint8_t* bytes, size_t count) {
  const int fd = open(name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) throw FileError(name, "Cannot create", errno);
  const bool written = WriteAll(fd, bytes, count, -1);
  const int error = errno;
  if (close(fd) != 0 && written) throw FileError(name, "Cannot write", errno);
  if (!written) throw FileError(name, "Cannot write", error);
}

void RemoveTemporaryFileOnSignals() {
  // A signal that the program was started to ignore stays ignored.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (std::signal(signal, RemoveTempAndDie) == SIG_IGN) std::signal(signal, SIG_IGN);
  }
}

} // namespace vindral
