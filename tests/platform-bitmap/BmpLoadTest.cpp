// The BMP reader of TBitmap: 8-bit files with their table and 24-bit files, bottom-up and
// top-down, and the refusal of every other or broken file.
#include "BmpTestFile.h"

#include "base/Bitmap.h"
#include "base/Streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vindral {

namespace {

std::unique_ptr<TMemoryStream> StreamOf(const std::vector<uint8_t>& bytes) {
  auto stream = std::make_unique<TMemoryStream>();
  stream->Write(bytes.data(), int64_t(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

// A 3 x 2 picture at 24 bits: top row red, green, blue; bottom row white, black, grey.
// File rows are 12 bytes: 9 of pixels (blue, green, red) and 3 of padding.
std::vector<uint8_t> Rows24(bool topDown) {
  const std::vector<uint8_t> top = {0, 0, 255, 0, 255, 0, 255, 0, 0, 0xAA, 0xAA, 0xAA};
  const std::vector<uint8_t> bottom = {255, 255, 255, 0, 0, 0, 128, 128, 128, 0x55, 0x55, 0x55};
  const std::vector<uint8_t>& first = topDown ? top : bottom;
  const std::vector<uint8_t>& second = topDown ? bottom : top;
  std::vector<uint8_t> rows(first.size() + second.size());
  std::copy(second.begin(), second.end(), std::copy(first.begin(), first.end(), rows.begin()));
  return rows;
}

void ExpectPicture24(const TBitmap& bitmap) {
  ASSERT_EQ(bitmap.Width(), 3);
  ASSERT_EQ(bitmap.Height(), 2);
  EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
  EXPECT_EQ(bitmap.Pixel(0, 0), clRed);
  EXPECT_EQ(bitmap.Pixel(1, 0), clLime);
  EXPECT_EQ(bitmap.Pixel(2, 0), clBlue);
  EXPECT_EQ(bitmap.Pixel(0, 1), clWhite);
  EXPECT_EQ(bitmap.Pixel(1, 1), clBlack);
  EXPECT_EQ(bitmap.Pixel(2, 1), clGray);
}

TEST(BmpLoad, TwentyFourBitsBottomUpAndTopDownGiveTheSamePicture) {
  for (bool topDown : {false, true}) {
    SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
    TBmpFields f;
    f.width = 3;
    f.height = topDown ? -2 : 2;
    auto streamHolder = StreamOf(MakeBmp(f, {}, Rows24(topDown)));
    TMemoryStream& stream = *streamHolder;
    TBitmap bitmap;
    bitmap.LoadFromStream(stream);
    ExpectPicture24(bitmap);
    // Memory holds the file's rows bottom-up, padding zeroed.
    const uint8_t* bottom = bitmap.ScanLine(1);
    EXPECT_EQ(bottom[0], 255);
    EXPECT_EQ(bottom[9], 0);
    EXPECT_EQ(stream.Position(), stream.Size());
  }
}

TEST(BmpLoad, EightBitsTakeTheirTable) {
  // 5 x 2 grey picture with a 16-entry table: entry i = (16 i, 16 i, 16 i); rows of 8 bytes.
  TBmpFields f;
  f.width = 5;
  f.height = 2;
  f.bitCount = 8;
  f.colorsUsed = 16;
  std::vector<uint8_t> table;
  for (int i = 0; i < 16; ++i) {
    for (uint8_t b : {uint8_t(16 * i), uint8_t(16 * i), uint8_t(16 * i), uint8_t(0)})
      table.push_back(b);
  }
  const std::vector<uint8_t> rows = {5, 6, 7, 8, 9,  0, 0, 0,  // bottom row
                                     0, 1, 2, 3, 15, 0, 0, 0}; // top row
  auto streamHolder = StreamOf(MakeBmp(f, table, rows));
  TMemoryStream& stream = *streamHolder;
  TBitmap bitmap;
  bitmap.LoadFromStream(stream);
  ASSERT_EQ(bitmap.PixelFormat(), pf8bit);
  ASSERT_EQ(bitmap.Width(), 5);
  EXPECT_EQ(bitmap.Pixel(4, 0), RGB(240, 240, 240));
  EXPECT_EQ(bitmap.Pixel(0, 1), RGB(80, 80, 80));
  EXPECT_EQ(bitmap.ScanLine(0)[3], 3);
  EXPECT_EQ(bitmap.Palette()[15], (TRGBQuad{240, 240, 240, 0}));
  EXPECT_EQ(bitmap.Palette()[16], (TRGBQuad{0, 0, 0, 0})); // entries past the table are black
  // An index past the file's table reads a black entry, never memory outside the table.
  bitmap.ScanLine(0)[0] = 200;
  EXPECT_EQ(bitmap.Pixel(0, 0), clBlack);
}

TEST(BmpLoad, ReadsFromTheStreamPositionAndLeavesItAfterTheRows) {
  TBmpFields f;
  f.width = 3;
  f.height = 2;
  std::vector<uint8_t> bytes = {1, 2, 3}; // something before the file
  const std::vector<uint8_t> file = MakeBmp(f, {}, Rows24(false));
  bytes.insert(bytes.end(), file.begin(), file.end());
  bytes.push_back(99); // and after it
  auto streamHolder = StreamOf(bytes);
  TMemoryStream& stream = *streamHolder;
  stream.SetPosition(3);
  TBitmap bitmap;
  bitmap.LoadFromStream(stream);
  ExpectPicture24(bitmap);
  EXPECT_EQ(stream.Position(), int64_t(3 + file.size()));
}

TEST(BmpLoad, SavedBitmapsLoadBackUnchanged) {
  for (TPixelFormat format : {pf8bit, pf24bit, pf32bit}) {
    TBitmap original;
    original.SetPixelFormat(format);
    original.SetSize(7, 3);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 7; ++x) original.SetPixel(x, y, x % 2 ? clNavy : clYellow);
    }
    TMemoryStream stream;
    original.SaveToStream(stream);
    stream.SetPosition(0);
    TBitmap loaded;
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.PixelFormat(), format == pf8bit ? pf8bit : pf24bit);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 7; ++x) EXPECT_EQ(loaded.Pixel(x, y), original.Pixel(x, y));
    }
  }
}

struct TBrokenCase {
  const char* name;                                 // what is wrong
  std::function<void(std::vector<uint8_t>&)> spoil; // turns a good file into the broken one
};

void SetU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}
void SetU16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes[at] = uint8_t(value);
  bytes[at + 1] = uint8_t(value >> 8);
}

const TBrokenCase brokenCases[] = {
    {"no signature", [](auto& b) { b[0] = 'X'; }},
    {"shorter than the headers", [](auto& b) { b.resize(40); }},
    {"32 bits per pixel", [](auto& b) { SetU16(b, 28, 32); }},
    {"1 bit per pixel", [](auto& b) { SetU16(b, 28, 1); }},
    {"run-length compression", [](auto& b) { SetU32(b, 30, 1); }},
    {"two planes", [](auto& b) { SetU16(b, 26, 2); }},
    {"core header", [](auto& b) { SetU32(b, 14, 12); }},
    {"header longer than the file", [](auto& b) { SetU32(b, 14, 0xFFFFFFF0u); }},
    {"width 0", [](auto& b) { SetU32(b, 18, 0); }},
    {"negative width", [](auto& b) { SetU32(b, 18, 0xFFFFFFFDu); }},
    {"height 0", [](auto& b) { SetU32(b, 22, 0); }},
    {"most negative height", [](auto& b) { SetU32(b, 22, 0x80000000u); }},
    {"huge width", [](auto& b) { SetU32(b, 18, 0x7FFFFFFFu); }},
    {"rows larger than the file", [](auto& b) { SetU32(b, 22, 60000); }},
    {"rows cut short by one byte", [](auto& b) { b.pop_back(); }},
    {"row offset past the end", [](auto& b) { SetU32(b, 10, 0xFFFFFFFFu); }},
    {"row offset inside the headers", [](auto& b) { SetU32(b, 10, 20); }},
    {"too many table entries",
     [](auto& b) {
       SetU16(b, 28, 8);
       SetU32(b, 46, 257);
     }},
    {"table past the end",
     [](auto& b) {
       SetU16(b, 28, 8);
       SetU32(b, 46, 0);
     }},
};

TEST(BmpLoad, BrokenFilesAreRefusedAndLeaveTheBitmap) {
  TBmpFields f;
  f.width = 3;
  f.height = 2;
  const std::vector<uint8_t> good = MakeBmp(f, {}, Rows24(false));
  // The three readers: from a stream, from bytes in memory, taking a memory stream over.
  const std::vector<std::pair<const char*, std::function<void(TBitmap&, TMemoryStream&)>>> readers =
      {
          {"LoadFromStream", [](TBitmap& b, TMemoryStream& s) { b.LoadFromStream(s); }},
          {"LoadFromBytes",
           [](TBitmap& b, TMemoryStream& s) {
             b.LoadFromBytes({s.Memory(), size_t(s.Size())});
           }},
          {"TakeFromStream", [](TBitmap& b, TMemoryStream& s) { b.TakeFromStream(s); }},
      };
  for (const auto& [reader, read] : readers) {
    for (const TBrokenCase& c : brokenCases) {
      SCOPED_TRACE(std::string(reader) + ": " + c.name);
      std::vector<uint8_t> bytes = good;
      c.spoil(bytes);
      // The broken file lies alone in its own heap block, so a read past it is caught.
      auto streamHolder = StreamOf(bytes);
      TMemoryStream& stream = *streamHolder;
      TBitmap bitmap;
      bitmap.SetSize(2, 1);
      bitmap.SetPixel(1, 0, clTeal);
      try {
        read(bitmap, stream);
        ADD_FAILURE() << "accepted";
      } catch (const Exception& error) {
        EXPECT_EQ(std::string(error.Message()).rfind("Bitmap image is not valid", 0), 0u)
            << error.Message();
      }
      EXPECT_EQ(bitmap.Width(), 2);
      EXPECT_EQ(bitmap.Pixel(1, 0), clTeal);
      EXPECT_EQ(stream.Size(), int64_t(bytes.size()));
    }
  }
}

} // namespace

} // namespace vindral
