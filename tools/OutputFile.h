#pragma once
// The command-line tool's own streams: standard input read as the decode goes, and the BMP
// file written under a temporary name beside its final one, which it replaces only once
// complete, so that a failure never costs the user an earlier file of that name.

#include "base/Streams.h"
#include "wrbmp.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vindral {

// Standard input as a stream that is read from front to back: its size is what has been read
// so far, and it cannot be moved. A read error raises an Exception.
class TStandardInput : public TStream {
public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Size() const override { return position_; }
  int64_t Position() const override { return position_; }
  // Only the current position can be had.
  void SetPosition(int64_t position) override;

private:
  int64_t position_ = 0; // bytes read so far
};

// A new file that becomes finalName once Commit succeeds. It is created in finalName's folder
// under a name no other program can guess (mode as any new file under the umask) and removed
// again when the object goes without Commit. Every failure raises an Exception naming finalName.
class TOutputFile : public BmpSizedTarget {
public:
  explicit TOutputFile(const std::string& finalName);
  ~TOutputFile() override;

  int64_t Read(void* buffer, int64_t count) override;
  // Writes count bytes at the position; a failure raises an Exception with the reason.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Size() const override { return size_; }
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t position) override;
  // Reserves the file's whole size on the disk, so that a disk too full fails at once.
  void SetSize(int64_t size) override;

  // Closes the file, with everything written, and renames it over finalName.
  void Commit();

private:
  [[noreturn]] void Fail(const char* what, int error) const;

  std::string finalName_; // the name the file takes at Commit
  std::string tempName_;  // its name until then; empty once committed
  int fd_ = -1;           // the open file
  int64_t size_ = 0;      // bytes the file holds
  int64_t position_ = 0;  // where the next write goes
};

// Whether name is something that exists and is neither a regular file nor a folder (a device
// such as /dev/null, a pipe): it is written in place rather than replaced.
bool IsExistingNonRegularFile(const std::string& name);

// Writes the whole of bytes to standard output, or raises an Exception with the reason.
void WriteToStandardOutput(const uint8_t* bytes, size_t count);

// Opens name for writing and writes the whole of bytes to it, or raises an Exception.
void WriteToExistingNonRegularFile(const std::string& name, const uint8_t* bytes, size_t count);

// The one line for a failure to write standard output, with the reason of error.
std::string StandardOutputProblem(int error);

// Makes an interrupt, a hang-up or a termination remove the temporary file of a TOutputFile
// that is being written, before the program ends by that signal.
void RemoveTemporaryFileOnSignals();

} // namespace vindral
