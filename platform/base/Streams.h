#pragma once
// Byte streams: an abstract stream with a position, an in-memory stream that can grow, and a
// read-only file stream.

#include "base/Blocks.h"
#include "base/Exception.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace vindral {

// Gives a block of AllocateBlock back.
struct TMemoryBlockDeleter {
  void operator()(uint8_t* block) const noexcept { ReleaseBlock(block); }
};
// A block of AllocateBlock owned alone, as a memory stream hands it over.
using TMemoryBlock = std::unique_ptr<uint8_t[], TMemoryBlockDeleter>;

class TStream {
public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads up to count bytes at the position; returns how many were read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes count bytes at the position; returns how many were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Size() const = 0;
  virtual int64_t Position() const = 0;
  // Moves the position, clipped to 0 .. Size().
  virtual void SetPosition(int64_t position) = 0;
  // The stream's Size() bytes where they lie in memory, unchanging while nothing is written, or
  // null for a stream that must be read.
  virtual const uint8_t* BytesInMemory() const { return nullptr; }

  // Reads exactly count bytes or raises an Exception.
  void ReadBuffer(void* buffer, int64_t count);
  // Writes exactly count bytes or raises an Exception.
  void WriteBuffer(const void* buffer, int64_t count);
};

// A stream held in one growing block of memory.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  ~TMemoryStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Size() const override { return size_; }
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t position) override;

  // Sets the size; the position is clipped to it. New bytes are undefined.
  void SetSize(int64_t size);
  // Empties the stream and releases its memory.
  void Clear();
  // Replaces the contents with everything of source from its start; the position ends at 0.
  void LoadFromStream(TStream& source);
  // Replaces the contents with the whole file; raises an Exception naming the file on failure.
  void LoadFromFile(const std::string& fileName);

  const uint8_t* Memory() const { return data_; }
  uint8_t* Memory() { return data_; }
  const uint8_t* BytesInMemory() const override { return data_; }
  // Hands the block over to the caller, who may grow it with GrowBlock; its first Size() bytes
  // are the contents. The stream is left empty, as Clear leaves it.
  TMemoryBlock ReleaseMemory();

private:
  void Reserve(int64_t capacity);

  uint8_t* data_ = nullptr; // the block, capacity_ bytes long
  int64_t size_ = 0;        // bytes in use
  int64_t capacity_ = 0;    // bytes allocated
  int64_t position_ = 0;    // next byte to read or write
};

// A file opened read-only. Writing is refused.
class TFileStream : public TStream {
public:
  // Opens fileName for reading; raises an Exception naming the file and the reason on failure.
  explicit TFileStream(const std::string& fileName);
  ~TFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Size() const override { return size_; }
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t position) override;

private:
  std::FILE* file_ = nullptr; // the open file
  std::string fileName_;      // for messages
  int64_t size_ = 0;          // file size at opening
  int64_t position_ = 0;      // next byte to read
};

} // namespace vindral
