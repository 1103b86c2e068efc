#pragma once
// The command-line tool's own streams: its input read as the decode goes, and the output file,
// made unnamed (or under a temporary name) in its folder and put in place only once complete and
// on the disk, so that neither a failure nor a crash costs the user an earlier file of that name.

#include "base/Exception.h"
#include "base/Streams.h"
#include "wrbmp.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace vindral {

// A failure of a file the tool reads or writes; its text is "NAME: What: reason", the name as
// the user gave it.
class FileError : public Exception {
public:
  // what is "Cannot open", "Cannot write", ...; error an errno value.
  FileError(const std::string& name, const char* what, int error);

  // The text without the name: "What: reason".
  const std::string& Reason() const { return reason_; }

private:
  std::string reason_; // "What: reason"
};

// The name that stands for standard input or output on the command line.
inline constexpr const char* kStandardStream = "-";

// What tells one file from every other: its device and its inode.
struct FileIdentity {
  dev_t Device; // the file system
  ino_t Inode;  // the file in it
};

// Whether name, its links followed, is the file of identity.
bool NamesFile(const std::string& name, const FileIdentity& identity);
// Whether standard output is the file of identity.
bool StandardOutputIs(const FileIdentity& identity);

// A file read from front to back: a named file, or standard input. Its size is what has been read
// so far, and it cannot be moved. A read error raises a FileError.
class TInputFile : public TStream {
public:
  // Standard input.
  TInputFile();
  // The file of that name; a FileError when it cannot be opened or is a folder.
  explicit TInputFile(const std::string& name);
  ~TInputFile() override;
  TInputFile(const TInputFile&) = delete;
  TInputFile& operator=(const TInputFile&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Size() const override { return position_; }
  int64_t Position() const override { return position_; }
  // Only the current position can be had.
  void SetPosition(int64_t position) override;

  // The file's identity and size when it is a regular file (not a pipe or a device).
  std::optional<FileIdentity> RegularIdentity() const;
  std::optional<uint64_t> RegularSize() const;

private:
  std::string name_;          // for messages: the name given, or "standard input"
  std::FILE* file_ = nullptr; // the open file
  bool owned_ = false;        // opened here, so closed here
  int64_t position_ = 0;      // bytes read so far
};

// A new file that takes the place of outName once Commit succeeds. When outName is a symbolic
// link, the file it leads to is replaced and the link kept. The new file is made in the folder
// where it goes: unnamed where the file system can (nothing of it is left after a crash), else
// under a name no other program can guess, removed again when the object goes without Commit.
// It has the permission bits of the file it replaces, or those of any new file under the umask.
// An existing file that may not be written (read-only to this user) is refused at once. Every
// failure raises a FileError naming outName.
class TOutputFile : public BmpSizedTarget {
public:
  // How the file is made until it is complete.
  enum class TMaking {
    Unnamed, // unnamed, falling back to Named where the file system cannot
    Named,   // under a temporary name
  };

  explicit TOutputFile(const std::string& outName, TMaking making = TMaking::Unnamed);
  ~TOutputFile() override;
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  // Writes count bytes at the position; a failure raises a FileError with the reason.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Size() const override { return size_; }
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t position) override;
  // Reserves the file's whole size on the disk, so that a disk too full fails at once.
  void SetSize(int64_t size) override;

  // Puts the file on the disk, then in place of the one it replaces, and the folder's new entry
  // on the disk too: after a crash the name holds either the old file or the whole new one.
  void Commit();

  // Whether the file is being made unnamed.
  bool Unnamed() const { return tempName_.empty(); }

private:
  [[noreturn]] void Fail(const char* what, int error) const;
  void MakeNamed();
  void LinkUnnamed();
  void SyncFolder() const;

  std::string name_;     // the name given, for messages
  std::string target_;   // the file replaced: name_ with its links followed
  std::string folder_;   // target_'s folder, with its final slash ("" for the working folder)
  mode_t mode_ = 0;      // the permission bits the new file gets
  std::string tempName_; // the file's temporary name while it is named; empty when unnamed
  int fd_ = -1;          // the open file
  int64_t size_ = 0;     // bytes the file holds
  int64_t position_ = 0; // where the next write goes
};

// Whether name is something that exists and is neither a regular file nor a folder (a device
// such as /dev/null, a pipe): it is written in place rather than replaced.
bool IsExistingNonRegularFile(const std::string& name);

// Writes the whole of bytes to standard output, or raises a FileError with the reason.
void WriteToStandardOutput(const uint8_t* bytes, size_t count);
// Writes text to standard output through its buffer and flushes it, or raises a FileError.
void PrintToStandardOutput(const std::string& text);

// Opens name for writing and writes the whole of bytes to it, or raises a FileError.
void WriteToExistingNonRegularFile(const std::string& name, const uint8_t* bytes, size_t count);

// Makes an interrupt, a hang-up or a termination remove the temporary file of a TOutputFile
// that is being written under a name, before the program ends by that signal.
void RemoveTemporaryFileOnSignals();

} // namespace vindral
