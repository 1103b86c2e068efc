// TBitmap taking a BMP stream's memory over instead of copying its rows, loading from bytes in
// memory, and the conversion to 32 bits in the bitmap's own memory: each gives the picture the
// file holds and the bitmap's own row layout, exactly as the copying paths do.
#include "BmpTestFile.h"

#include "base/Bitmap.h"
#include "base/Streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace vindral {

namespace {

// A BMP file with rows of pseudo-random bytes (the padding too, which the bitmap must clear at
// 24 bits) and, at 8 bits, a table of 256 pseudo-random colours.
struct TFile {
  TBmpFields fields;          // the headers
  std::vector<uint8_t> table; // 4 bytes per entry: blue, green, red, 0
  std::vector<uint8_t> rows;  // in file order, padded
  std::vector<uint8_t> bytes; // the whole file
  int64_t rowBytes = 0;       // bytes per file row
};

TFile MakeFile(int bits, int width, int height, bool topDown) {
  TFile f;
  f.fields.width = width;
  f.fields.height = topDown ? -height : height;
  f.fields.bitCount = uint16_t(bits);
  uint32_t seed = uint32_t(width * 7919 + height * 104729 + bits);
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return uint8_t(seed >> 24);
  };
  if (bits == 8) {
    for (int i = 0; i < 256; ++i) {
      for (int c = 0; c < 3; ++c) f.table.push_back(next());
      f.table.push_back(0);
    }
  }
  f.rowBytes = (int64_t(width) * (bits / 8) + 3) & ~int64_t(3);
  f.rows.resize(size_t(f.rowBytes * height));
  for (uint8_t& b : f.rows) b = next();
  f.bytes = MakeBmp(f.fields, f.table, f.rows);
  return f;
}

// The colour the file gives pixel (x, y), y counted from the top.
TColor FileColour(const TFile& f, int bits, int x, int y) {
  const int height = f.fields.height < 0 ? -f.fields.height : f.fields.height;
  const int fileRow = f.fields.height < 0 ? y : height - 1 - y;
  const uint8_t* p = f.rows.data() + fileRow * f.rowBytes;
  if (bits == 8) {
    const uint8_t* e = f.table.data() + 4 * p[x];
    return RGB(e[2], e[1], e[0]);
  }
  return RGB(p[3 * x + 2], p[3 * x + 1], p[3 * x]);
}

// Every pixel is the file's; rows are bottom-up at the bitmap's own distance; 24-bit padding is
// zero; the table is the file's.
void ExpectFilePicture(const TBitmap& bitmap, const TFile& f, int bits, int width, int height) {
  ASSERT_EQ(bitmap.Width(), width);
  ASSERT_EQ(bitmap.Height(), height);
  ASSERT_EQ(bitmap.PixelFormat(), bits == 8 ? pf8bit : pf24bit);
  ASSERT_EQ(bitmap.RowBytes(), f.rowBytes);
  for (int y = 0; y < height; ++y) {
    if (y + 1 < height) {
      EXPECT_EQ(bitmap.ScanLine(y + 1) - bitmap.ScanLine(y), -f.rowBytes);
    }
    for (int x = 0; x < width; ++x) {
      ASSERT_EQ(bitmap.Pixel(x, y), FileColour(f, bits, x, y)) << x << "," << y;
    }
    if (bits == 24) {
      for (int64_t b = int64_t(width) * 3; b < f.rowBytes; ++b) {
        ASSERT_EQ(bitmap.ScanLine(y)[b], 0) << "padding of row " << y;
      }
    }
  }
  if (bits == 8) {
    for (int i = 0; i < 256; ++i) {
      const TRGBQuad expected{f.table[size_t(4 * i)], f.table[size_t(4 * i + 1)],
                              f.table[size_t(4 * i + 2)], 0};
      ASSERT_EQ(bitmap.Palette()[i], expected) << "entry " << i;
    }
  }
}

// The bytes of every row, padding included.
std::vector<uint8_t> RowBytesOf(const TBitmap& bitmap) {
  std::vector<uint8_t> bytes;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    bytes.insert(bytes.end(), row, row + bitmap.RowBytes());
  }
  return bytes;
}

struct TTakeCase {
  int bits;     // 8 or 24
  int width;    // columns: odd ones have row padding
  int height;   // rows
  bool topDown; // the file stores the top row first
  int lead;     // bytes before the file in the stream
};

std::string TakeCaseText(const TTakeCase& c) {
  return std::to_string(c.bits) + "bit_" + std::to_string(c.width) + "x" +
         std::to_string(c.height) + (c.topDown ? "_topdown" : "_bottomup") + "_lead" +
         std::to_string(c.lead);
}
std::string NameOf(const testing::TestParamInfo<TTakeCase>& info) {
  return TakeCaseText(info.param);
}
void PrintTo(const TTakeCase& c, std::ostream* out) {
  *out << TakeCaseText(c);
}

class BitmapTakeOver : public testing::TestWithParam<TTakeCase> {};

TEST_P(BitmapTakeOver, TakenRowsGiveTheFilesPictureAsTheCopiedOnesDo) {
  const TTakeCase c = GetParam();
  const TFile f = MakeFile(c.bits, c.width, c.height, c.topDown);
  TMemoryStream stream;
  const std::vector<uint8_t> lead(size_t(c.lead), 0x77);
  stream.WriteBuffer(lead.data(), c.lead);
  stream.WriteBuffer(f.bytes.data(), int64_t(f.bytes.size()));

  TBitmap copied;
  stream.SetPosition(c.lead);
  copied.LoadFromStream(stream);
  TBitmap fromBytes;
  fromBytes.LoadFromBytes(f.bytes);

  const uint8_t* block = stream.Memory();
  const int64_t pixelOffset = int64_t(f.bytes.size()) - int64_t(f.rows.size());
  stream.SetPosition(c.lead);
  TBitmap taken;
  int changes = 0;
  taken.OnChange = [&] { ++changes; };
  taken.TakeFromStream(stream);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.Memory(), nullptr);
  // The rows stayed where the file had them: the bottom row first.
  if (!c.topDown) {
    EXPECT_EQ(static_cast<const TBitmap&>(taken).ScanLine(c.height - 1),
              block + c.lead + pixelOffset);
  }

  ExpectFilePicture(copied, f, c.bits, c.width, c.height);
  ExpectFilePicture(fromBytes, f, c.bits, c.width, c.height);
  ExpectFilePicture(taken, f, c.bits, c.width, c.height);
  EXPECT_EQ(RowBytesOf(taken), RowBytesOf(copied));
}

INSTANTIATE_TEST_SUITE_P(
    Files, BitmapTakeOver,
    testing::Values(TTakeCase{24, 3, 2, false, 0}, TTakeCase{24, 5, 4, false, 0},
                    TTakeCase{24, 1, 1, false, 0}, TTakeCase{24, 4, 3, false, 0},
                    TTakeCase{24, 7, 1, true, 0}, TTakeCase{24, 61, 5, true, 3},
                    TTakeCase{24, 9, 3, false, 5}, TTakeCase{8, 5, 3, false, 0},
                    TTakeCase{8, 1, 1, false, 0}, TTakeCase{8, 8, 2, false, 0},
                    TTakeCase{8, 13, 1, true, 0}, TTakeCase{8, 6, 4, true, 2}),
    NameOf);

TEST(BitmapTakeOver, ABrokenFileLeavesTheBitmapAndTheStream) {
  TFile f = MakeFile(24, 3, 2, false);
  f.bytes.pop_back(); // the rows are cut short
  TMemoryStream stream;
  stream.WriteBuffer(f.bytes.data(), int64_t(f.bytes.size()));
  stream.SetPosition(0);
  TBitmap bitmap;
  bitmap.SetSize(2, 1);
  bitmap.SetPixel(1, 0, clTeal);
  EXPECT_THROW(bitmap.TakeFromStream(stream), Exception);
  EXPECT_EQ(bitmap.Width(), 2);
  EXPECT_EQ(bitmap.Pixel(1, 0), clTeal);
  ASSERT_EQ(stream.Size(), int64_t(f.bytes.size()));
  EXPECT_EQ(std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size()), f.bytes);
}

// Taken rows are shared and copied on write like any others.
TEST(BitmapTakeOver, TakenPixelsAreSharedUntilOneSideChanges) {
  const TFile f = MakeFile(24, 5, 3, false);
  TMemoryStream stream;
  stream.WriteBuffer(f.bytes.data(), int64_t(f.bytes.size()));
  stream.SetPosition(0);
  TBitmap a;
  a.TakeFromStream(stream);
  TBitmap b;
  b.Assign(a);
  EXPECT_TRUE(b.SharesPixelsWith(a));

  b.ScanLine(1)[0] ^= 0xFF; // b's own copy
  EXPECT_FALSE(b.SharesPixelsWith(a));
  ExpectFilePicture(a, f, 24, 5, 3);
  EXPECT_NE(b.Pixel(0, 1), FileColour(f, 24, 0, 1));

  // Converting one side of a shared picture to 32 bits leaves the other as it was.
  TBitmap c(a);
  a.SetPixelFormat(pf32bit);
  EXPECT_EQ(a.PixelFormat(), pf32bit);
  ExpectFilePicture(c, f, 24, 5, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(a.Pixel(x, y), FileColour(f, 24, x, y));
  }
}

// How the bitmap to convert came to be.
enum class TOrigin {
  Taken,  // took a BMP stream over: its rows start behind the file's headers
  Copied, // loaded by copying: its rows start its memory
  Shared, // copied and shared with another bitmap, so converted into new memory
};

struct TWidenCase {
  int bits;       // 8 or 24
  int width;      // columns
  int height;     // rows
  TOrigin origin; // how the bitmap came to be
};

std::string WidenCaseText(const TWidenCase& c) {
  const char* origin = c.origin == TOrigin::Taken    ? "taken"
                       : c.origin == TOrigin::Copied ? "copied"
                                                     : "shared";
  return std::to_string(c.bits) + "bit_" + std::to_string(c.width) + "x" +
         std::to_string(c.height) + "_" + origin;
}
std::string WidenName(const testing::TestParamInfo<TWidenCase>& info) {
  return WidenCaseText(info.param);
}
void PrintTo(const TWidenCase& c, std::ostream* out) {
  *out << WidenCaseText(c);
}

class BitmapTo32Bits : public testing::TestWithParam<TWidenCase> {};

// Every 32-bit pixel is blue, green, red of the colour the pixel had, and a 0 byte; rows are 4 x
// width bytes apart, bottom-up; the colour table is kept.
TEST_P(BitmapTo32Bits, EveryPixelKeepsItsColourWithAZeroFourthByte) {
  const TWidenCase c = GetParam();
  const TFile f = MakeFile(c.bits, c.width, c.height, false);
  TMemoryStream stream;
  stream.WriteBuffer(f.bytes.data(), int64_t(f.bytes.size()));
  stream.SetPosition(0);
  TBitmap bitmap;
  if (c.origin == TOrigin::Taken)
    bitmap.TakeFromStream(stream);
  else
    bitmap.LoadFromStream(stream);
  TBitmap other;
  if (c.origin == TOrigin::Shared) other.Assign(bitmap);
  const std::vector<TRGBQuad> table(bitmap.Palette(), bitmap.Palette() + 256);
  const uint64_t stamp = bitmap.Stamp();

  bitmap.SetPixelFormat(pf32bit);
  ASSERT_EQ(bitmap.PixelFormat(), pf32bit);
  ASSERT_EQ(bitmap.Width(), c.width);
  ASSERT_EQ(bitmap.Height(), c.height);
  ASSERT_EQ(bitmap.RowBytes(), 4 * c.width);
  EXPECT_NE(bitmap.Stamp(), stamp);
  EXPECT_EQ(std::vector<TRGBQuad>(bitmap.Palette(), bitmap.Palette() + 256), table);
  for (int y = 0; y < c.height; ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    if (y + 1 < c.height) {
      EXPECT_EQ(bitmap.ScanLine(y + 1) - row, -4 * c.width);
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(row) % 4, 0u) << "row " << y;
    for (int x = 0; x < c.width; ++x) {
      const TColor colour = FileColour(f, c.bits, x, y);
      const uint8_t expected[4] = {GetBValue(colour), GetGValue(colour), GetRValue(colour), 0};
      ASSERT_EQ(std::memcmp(row + 4 * x, expected, 4), 0) << x << "," << y;
    }
  }
  if (c.origin == TOrigin::Shared) ExpectFilePicture(other, f, c.bits, c.width, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, BitmapTo32Bits,
    testing::Values(
        // Narrow rows whose 32-bit length is no longer than the 24-bit one.
        TWidenCase{24, 1, 1, TOrigin::Taken}, TWidenCase{24, 2, 5, TOrigin::Taken},
        TWidenCase{24, 3, 4, TOrigin::Taken}, TWidenCase{24, 4, 3, TOrigin::Taken},
        // About where a row's new place stops overlapping the next rows' old places.
        TWidenCase{24, 53, 3, TOrigin::Taken}, TWidenCase{24, 56, 3, TOrigin::Taken},
        TWidenCase{24, 57, 2, TOrigin::Taken}, TWidenCase{24, 131, 7, TOrigin::Taken},
        TWidenCase{24, 131, 1, TOrigin::Taken}, TWidenCase{24, 5, 3, TOrigin::Copied},
        TWidenCase{24, 67, 4, TOrigin::Copied}, TWidenCase{24, 7, 3, TOrigin::Shared},
        TWidenCase{24, 70, 2, TOrigin::Shared}, TWidenCase{8, 1, 1, TOrigin::Taken},
        TWidenCase{8, 5, 3, TOrigin::Taken}, TWidenCase{8, 359, 2, TOrigin::Taken},
        TWidenCase{8, 361, 3, TOrigin::Taken}, TWidenCase{8, 1000, 2, TOrigin::Taken},
        TWidenCase{8, 9, 2, TOrigin::Copied}, TWidenCase{8, 6, 2, TOrigin::Shared}),
    WidenName);

// A resize keeps the overlapping pixels and makes the rest white, whatever the padding bytes
// of the old rows held.
TEST(BitmapResize, NewColumnsAreWhiteWhateverTheOldPaddingHeld) {
  for (int bits : {8, 24}) {
    SCOPED_TRACE(bits);
    TFile f = MakeFile(bits, 5, 2, false);
    if (bits == 8) {
      // Entry 255 white, so that white has an exact entry.
      f.table[4 * 255] = f.table[4 * 255 + 1] = f.table[4 * 255 + 2] = 255;
      f.bytes = MakeBmp(f.fields, f.table, f.rows);
    }
    TBitmap bitmap;
    bitmap.LoadFromBytes(f.bytes);
    bitmap.SetWidth(9);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 5; ++x) EXPECT_EQ(bitmap.Pixel(x, y), FileColour(f, bits, x, y));
      for (int x = 5; x < 9; ++x) EXPECT_EQ(bitmap.Pixel(x, y), clWhite) << x << "," << y;
    }
  }
}

} // namespace

} // namespace vindral
