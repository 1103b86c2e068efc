/*
 * Reads and writes bytes through one interface, over a memory block that can grow and over a file
 * opened for reading. ReadBuffer and WriteBuffer turn a short count from the virtual Read or Write
 * into an exception. The memory stream keeps position_ <= size_ <= capacity_ and grows its block
 * only in Reserve. Loading a file opens a TFileStream and passes it to LoadFromStream, so both
 * ways of loading replace the contents alike.
 */
#include "base/Streams.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <utility>

namespace vindral {

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw Exception("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw Exception("Stream write error");
}

TMemoryStream::~TMemoryStream() {
  ReleaseBlock(data_);
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= size_) return 0;
  const int64_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = position_ + count;
  // Growing by at least half spares a run of small writes from growing the block each time: at
  // capacity 100, a write ending at 110 reserves 150, and one ending at 400 reserves 400.
  if (end > capacity_) Reserve(std::max(end, capacity_ + capacity_ / 2));
  std::memcpy(data_ + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  size_ = std::max(size_, end);
  return count;
}

void TMemoryStream::SetPosition(int64_t position) {
  position_ = std::clamp<int64_t>(position, 0, size_);
}

void TMemoryStream::SetSize(int64_t size) {
  size = std::max<int64_t>(size, 0);
  if (size > capacity_) Reserve(size);
  size_ = size;
  position_ = std::min(position_, size_);
}

void TMemoryStream::Clear() {
  ReleaseBlock(data_);
  data_ = nullptr;
  size_ = capacity_ = position_ = 0;
}

TMemoryBlock TMemoryStream::ReleaseMemory() {
  TMemoryBlock block(data_);
  data_ = nullptr;
  // With the capacity at 0, the next Write reserves a fresh block and leaves the one handed over
  // alone.
  size_ = capacity_ = position_ = 0;
  return block;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const int64_t count = source.Size();
  // A block of exactly the source's size, filled once; the old contents go only when the new
  // ones are complete, so a failed read leaves the stream as it was.
  TMemoryStream loaded;
  if (count > 0) {
    loaded.Reserve(count);
    loaded.size_ = count;
    source.ReadBuffer(loaded.data_, count);
  }
  // After the swap the local stream holds the old block, and its destructor releases it. An empty
  // source swaps in a null block with capacity 0.
  std::swap(data_, loaded.data_);
  std::swap(capacity_, loaded.capacity_);
  size_ = count;
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName);
  LoadFromStream(file);
}

void TMemoryStream::Reserve(int64_t capacity) {
  // A reused block may hold more than was asked for: all of it is the stream's.
  data_ = GrowBlock(data_, static_cast<size_t>(size_), static_cast<size_t>(capacity));
  capacity_ = static_cast<int64_t>(BlockCapacity(data_));
}

TFileStream::TFileStream(const std::string& fileName) : fileName_(fileName) {
  file_ = std::fopen(fileName.c_str(), "rb");
  if (!file_) {
    throw Exception("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
  }
  // A folder opens for reading on this system, but it has no bytes to give.
  struct stat status {};
  if (fstat(fileno(file_), &status) == 0 && S_ISDIR(status.st_mode)) {
    // The destructor does not run for a constructor that throws, so the file is closed here by
    // hand.
    std::fclose(file_);
    throw Exception("Cannot open file \"" + fileName + "\". " + std::strerror(EISDIR));
  }
  if (std::fseek(file_, 0, SEEK_END) == 0) size_ = std::ftell(file_);
  if (size_ < 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
    // fclose may change errno, so the reason is kept before the file is closed.
    const int error = errno;
    std::fclose(file_);
    throw Exception("Cannot open file \"" + fileName + "\". " + std::strerror(error));
  }
}

TFileStream::~TFileStream() {
  if (file_) std::fclose(file_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const size_t n = std::fread(buffer, 1, static_cast<size_t>(count), file_);
  // A short count at the end of the file is an ordinary result; only a stream error raises.
  if (n < static_cast<size_t>(count) && std::ferror(file_)) {
    throw Exception("Cannot read file \"" + fileName_ + "\". " + std::strerror(errno));
  }
  position_ += static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

int64_t TFileStream::Write(const void*, int64_t) {
  throw Exception("Cannot write file \"" + fileName_ + "\": opened for reading only");
}

void TFileStream::SetPosition(int64_t position) {
  position = std::clamp<int64_t>(position, 0, size_);
  if (std::fseek(file_, position, SEEK_SET) == 0) position_ = position;
}

} // namespace vindral
