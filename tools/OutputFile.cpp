// The command-line tool's streams: standard input read as it comes, and an output file that
// takes its final name only when complete.

#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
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

} // namespace

int64_t TStandardInput::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const size_t n = std::fread(buffer, 1, static_cast<size_t>(count), stdin);
  if (n < static_cast<size_t>(count) && std::ferror(stdin)) {
    throw Exception(std::string("Cannot read standard input. ") + std::strerror(errno));
  }
  position_ += static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

int64_t TStandardInput::Write(const void*, int64_t) {
  throw Exception("Standard input cannot be written");
}

void TStandardInput::SetPosition(int64_t position) {
  if (position != position_) throw Exception("Standard input cannot be moved");
}

TOutputFile::TOutputFile(const std::string& finalName) : finalName_(finalName) {
  NewFileMode();
  struct stat status {};
  if (stat(finalName.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    Fail("create", EISDIR);
  }
  std::string pattern = FolderOf(finalName) + ".vindral-decode-XXXXXX";
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) Fail("create", errno);
  tempName_ = pattern;
  if (tempName_.size() < sizeof signalTempName) {
    std::memcpy(signalTempName, tempName_.c_str(), tempName_.size() + 1);
    signalTempNameSet = 1;
  }
  if (fchmod(fd_, NewFileMode()) != 0) Fail("create", errno);
}

TOutputFile::~TOutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!tempName_.empty()) {
    signalTempNameSet = 0;
    unlink(tempName_.c_str());
  }
}

void TOutputFile::Fail(const char* what, int error) const {
  throw Exception(std::string("Cannot ") + what + " file \"" + finalName_ + "\". " +
                  std::strerror(error));
}

int64_t TOutputFile::Read(void*, int64_t) {
  return 0;
}

int64_t TOutputFile::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (!WriteAll(fd_, static_cast<const uint8_t*>(buffer), static_cast<size_t>(count), position_)) {
    Fail("write", errno);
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
    if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) Fail("write", errno);
    if (ftruncate(fd_, size) != 0) Fail("write", errno);
  }
  size_ = size;
  if (position_ > size_) position_ = size_;
}

void TOutputFile::Commit() {
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) Fail("write", errno);
  if (rename(tempName_.c_str(), finalName_.c_str()) != 0) Fail("write", errno);
  signalTempNameSet = 0;
  tempName_.clear();
}

bool IsExistingNonRegularFile(const std::string& name) {
  struct stat status {};
  return stat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

std::string StandardOutputProblem(int error) {
  return std::string("Cannot write to standard output. ") + std::strerror(error);
}

void WriteToStandardOutput(const uint8_t* bytes, size_t count) {
  if (std::fflush(stdout) != 0 || !WriteAll(STDOUT_FILENO, bytes, count, -1)) {
    throw Exception(StandardOutputProblem(errno));
  }
}

void WriteToExistingNonRegularFile(const std::string& name, const uint8_t* bytes, size_t count) {
  const int fd = open(name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    throw Exception("Cannot create file \"" + name + "\". " + std::strerror(errno));
  }
  const bool written = WriteAll(fd, bytes, count, -1);
  const int error = errno;
  if (close(fd) != 0 && written) {
    throw Exception("Cannot write file \"" + name + "\". " + std::strerror(errno));
  }
  if (!written) throw Exception("Cannot write file \"" + name + "\". " + std::strerror(error));
}

void RemoveTemporaryFileOnSignals() {
  // A signal that the program was started to ignore stays ignored.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (std::signal(signal, RemoveTempAndDie) == SIG_IGN) std::signal(signal, SIG_IGN);
  }
}

} // namespace vindral
