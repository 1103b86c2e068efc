/*
 * Checks the memory and file streams through their public calls: bytes are written, the position
 * is moved, and what comes back is compared with literal text. Reads past the end, positions out
 * of range and loads that fail are covered beside the plain cases. The file tests share a fixture
 * that makes a ten-byte temporary file before each test and removes it afterwards.
 */
#include "base/Streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace vindral {

namespace {

TEST(MemoryStream, WriteReadAndPosition) {
  TMemoryStream s;
  EXPECT_EQ(s.Size(), 0);
  s.WriteBuffer("abcdef", 6);
  EXPECT_EQ(s.Size(), 6);
  EXPECT_EQ(s.Position(), 6);
  s.SetPosition(2);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 4); // only what is left
  EXPECT_EQ(std::string(buf, 4), "cdef");
  EXPECT_EQ(s.Read(buf, 8), 0);
  s.SetPosition(1);
  // Six bytes from position 1 end at 1 + 6 = 7, one past the old size of 6, so only the leading
  // "a" survives.
  s.WriteBuffer("XYZWVU", 6); // overwrites and grows
  EXPECT_EQ(s.Size(), 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 7), "aXYZWVU");
  // Position and size are both 7 here: Read reports the end by returning 0, while ReadBuffer must
  // throw when it cannot deliver the full count.
  EXPECT_THROW(s.ReadBuffer(buf, 1), Exception); // at the end
}

TEST(MemoryStream, SizeClipsPositionAndClearEmpties) {
  TMemoryStream s;
  s.WriteBuffer("0123456789", 10);
  s.SetSize(4);
  EXPECT_EQ(s.Size(), 4);
  EXPECT_EQ(s.Position(), 4);
  // Positions are clamped to 0..Size() rather than refused: 100 becomes 4 and -5 becomes 0.
  s.SetPosition(100);
  EXPECT_EQ(s.Position(), 4);
  s.SetPosition(-5);
  EXPECT_EQ(s.Position(), 0);
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Memory(), nullptr);
}

TEST(MemoryStream, LoadFromStreamCopiesAllFromTheStart) {
  TMemoryStream a;
  a.WriteBuffer("hello", 5); // position at the end: the load must still take everything
  TMemoryStream b;
  b.WriteBuffer("old contents", 12);
  b.LoadFromStream(a);
  EXPECT_EQ(b.Size(), 5);
  EXPECT_EQ(b.Position(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.Memory()), 5), "hello");
}

class FileStreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    char name[] = "/tmp/vindral-streams-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "file bytes", 10), 10);
    close(fd);
    // Taken only now because mkstemp replaces the X's inside the array, which must therefore be
    // writable.
    path_ = name;
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

TEST_F(FileStreamTest, ReadsTheWholeFileAndRefusesWrites) {
  TFileStream f(path_);
  EXPECT_EQ(f.Size(), 10);
  char buf[16] = {};
  f.SetPosition(5);
  EXPECT_EQ(f.Read(buf, 16), 5);
  EXPECT_EQ(std::string(buf, 5), "bytes");
  EXPECT_THROW(f.Write("x", 1), Exception);

  TMemoryStream m;
  m.LoadFromFile(path_);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 10), "file bytes");
}

// A stream that claims more bytes than it gives.
class ShortStream : public TStream {
public:
  // Gives at most 3 bytes per call but does not run dry: repeated calls for the 10 claimed bytes
  // would get 3, 3, 3 and 1. The exception expected from the load thus relies on one short read
  // counting as failure.
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::min<int64_t>(count, 3);
    std::memset(buffer, 'z', size_t(n));
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Size() const override { return 10; }
  int64_t Position() const override { return 0; }
  void SetPosition(int64_t) override {}
};

TEST(MemoryStream, AFailedLoadLeavesTheContents) {
  TMemoryStream m;
  m.WriteBuffer("kept", 4);
  ShortStream source;
  EXPECT_THROW(m.LoadFromStream(source), Exception);
  ASSERT_EQ(m.Size(), 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 4), "kept");
}

TEST(MemoryStream, ReleasedMemoryIsTheBlockAndTheStreamIsLeftEmpty) {
  TMemoryStream m;
  m.WriteBuffer("block", 5);
  // Noted before the release, since Memory() is null afterwards; the equal address shows that the
  // block is handed over, not copied.
  const uint8_t* memory = m.Memory();
  TMemoryBlock block = m.ReleaseMemory();
  EXPECT_EQ(block.get(), memory);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.get()), 5), "block");
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(m.Position(), 0);
  EXPECT_EQ(m.Memory(), nullptr);
  // The stream goes on as a new one.
  m.WriteBuffer("new", 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 3), "new");
}

TEST(FileStream, MissingFileNamesTheFileAndTheReason) {
  const std::string name = "/nonexistent-dir/picture.jpg";
  try {
    TFileStream f(name);
    // FAIL records the failure and returns without throwing, so the handler below cannot swallow
    // it.
    FAIL() << "opened a missing file";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find(name), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("No such file or directory"), std::string::npos) << e.Message();
  }
}

// On Linux a folder can be opened for reading and fails only when read, so the constructor itself
// has to report it.
TEST(FileStream, FolderIsRefusedLikeAFileThatCannotBeOpened) {
  try {
    TFileStream f("/tmp");
    FAIL() << "opened a folder";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("\"/tmp\""), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("Is a directory"), std::string::npos) << e.Message();
  }
}

} // namespace

} // namespace vindral
