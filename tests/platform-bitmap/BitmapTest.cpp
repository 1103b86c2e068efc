// TBitmap: white new pixels, row layout, resizing, format conversion and shared pixels.
#include "base/Bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace vindral {

namespace {

// A colour that differs at every position, so that a moved pixel is noticed.
TColor Probe(int x, int y) {
  // Red alone tells the column and green alone the row while x stays at most 12 and y at most 5;
  // beyond that the uint8_t casts wrap and colours could repeat. Within that range blue stays far
  // below 255, so a probe can't be mistaken for clWhite. Probe(3, 2) is RGB(70, 110, 23).
  return RGB(uint8_t(10 + 20 * x), uint8_t(30 + 40 * y), uint8_t(7 * x + y));
}

void FillProbe(TBitmap& bitmap) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) bitmap.SetPixel(x, y, Probe(x, y));
  }
}

struct TRowCase {
  TPixelFormat format; // pixel format
  int width;           // columns
  int rowBytes;        // expected distance between rows
};

class BitmapRows : public testing::TestWithParam<TRowCase> {};

TEST_P(BitmapRows, RowsAreBottomUpWithTheirPaddingAndStartWhite) {
  const TRowCase c = GetParam();
  TBitmap bitmap;
  bitmap.SetPixelFormat(c.format);
  bitmap.SetSize(c.width, 3);
  EXPECT_EQ(bitmap.RowBytes(), c.rowBytes);
  // Row 1 lies below row 0 in memory: the distance from row 0 to row 1 is negative.
  EXPECT_EQ(bitmap.ScanLine(1) - bitmap.ScanLine(0), -c.rowBytes);
  EXPECT_EQ(bitmap.ScanLine(2) - bitmap.ScanLine(1), -c.rowBytes);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < c.width; ++x) EXPECT_EQ(bitmap.Pixel(x, y), clWhite) << x << "," << y;
  }
  // Pixel gives a colour without the fourth byte, so the loop above can't tell whether white was
  // stored as FF FF FF 00 or FF FF FF FF. Only the raw bytes show it.
  if (c.format == pf32bit) {
    const uint8_t* p = bitmap.ScanLine(0);
    EXPECT_EQ(p[0], 0xFF);
    EXPECT_EQ(p[3], 0x00); // the fourth byte
  }
}

std::string RowCaseText(const TRowCase& c) {
  return std::to_string(TBitmap::BitsPerPixel(c.format)) + "bit_width" + std::to_string(c.width);
}
// Becomes the test's suffix, such as 24bit_width3. GoogleTest takes only letters, digits and
// underscores there, and each suffix must be unique, so two cases can't share both format and
// width.
std::string RowCaseName(const testing::TestParamInfo<TRowCase>& info) {
  return RowCaseText(info.param);
}
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TRowCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const TRowCase& c, std::ostream* out) {
  *out << RowCaseText(c);
}

// Rows are rounded up to a multiple of 4 bytes: 5 pixels at 8 bits take 5 and become 8, 3 pixels
// at 24 bits take 9 and become 12, 1 pixel takes 3 and becomes 4. The widths of 4 are already
// aligned and get no padding.
INSTANTIATE_TEST_SUITE_P(Formats, BitmapRows,
                         testing::Values(TRowCase{pf8bit, 5, 8}, TRowCase{pf8bit, 4, 4},
                                         TRowCase{pf24bit, 3, 12}, TRowCase{pf24bit, 4, 12},
                                         TRowCase{pf24bit, 1, 4}, TRowCase{pf32bit, 3, 12}),
                         RowCaseName);

TEST(Bitmap, NewBitmapIsEmpty) {
  TBitmap bitmap;
  EXPECT_TRUE(bitmap.Empty());
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_EQ(bitmap.Height(), 0);
  EXPECT_THROW(bitmap.ScanLine(0), Exception);
}

TEST(Bitmap, ScanLineOutsideTheRowsIsRefused) {
  TBitmap bitmap;
  bitmap.SetSize(2, 2);
  EXPECT_THROW(bitmap.ScanLine(-1), Exception);
  EXPECT_THROW(bitmap.ScanLine(2), Exception);
  // The const reference picks the const overload of ScanLine, which must check its range too.
  const TBitmap& view = bitmap;
  EXPECT_THROW(view.ScanLine(2), Exception);
}

TEST(Bitmap, ResizeKeepsTheOverlapAndWhitensTheRest) {
  for (TPixelFormat format : {pf24bit, pf32bit}) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(format);
    bitmap.SetSize(4, 3);
    FillProbe(bitmap);
    bitmap.SetSize(6, 2); // wider and lower
    bitmap.SetHeight(4);  // then higher again
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 6; ++x) {
        // Row 2 held probes before the height went from 3 to 2, so it must come back white rather
        // than with its old pixels.
        const TColor expected = (x < 4 && y < 2) ? Probe(x, y) : clWhite;
        EXPECT_EQ(bitmap.Pixel(x, y), expected) << x << "," << y;
      }
    }
  }
}

TEST(Bitmap, ResizeAt8BitsKeepsIndexesAndTable) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf8bit);
  // With entry 0 black, zero bytes in the new area would show as black, so the white expected at
  // (4, 4) can't come from merely clearing memory.
  bitmap.SetPaletteEntry(0, {0, 0, 0, 0});
  bitmap.SetPaletteEntry(7, {1, 2, 3, 0});
  bitmap.SetSize(3, 2);
  bitmap.ScanLine(0)[2] = 7;
  bitmap.SetSize(5, 5);
  EXPECT_EQ(bitmap.ScanLine(0)[2], 7);
  // Table entries are in the order blue, green, red, hence {1, 2, 3, 0} reads back as RGB(3, 2,
  // 1).
  EXPECT_EQ(bitmap.Pixel(2, 0), RGB(3, 2, 1));
  EXPECT_EQ(bitmap.Pixel(4, 4), clWhite);
}

TEST(Bitmap, BadSizesAreRefusedAndLeaveTheBitmap) {
  TBitmap bitmap;
  bitmap.SetSize(2, 2);
  EXPECT_THROW(bitmap.SetWidth(-1), Exception);
  EXPECT_THROW(bitmap.SetSize(MaxBitmapDimension + 1, 1), Exception);
  // Neither side exceeds the limit here; the two together must still be refused.
  EXPECT_THROW(bitmap.SetSize(MaxBitmapDimension, MaxBitmapDimension), Exception);
  EXPECT_EQ(bitmap.Width(), 2);
  EXPECT_EQ(bitmap.Height(), 2);
}

TEST(Bitmap, FormatConversionKeepsThePicture) {
  TBitmap bitmap;
  bitmap.SetSize(5, 3);
  FillProbe(bitmap);
  bitmap.SetPixelFormat(pf32bit);
  EXPECT_EQ(bitmap.RowBytes(), 20);
  bitmap.SetPixelFormat(pf24bit);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(bitmap.Pixel(x, y), Probe(x, y));
  }
  // 32-bit pixels are blue, green, red and a fourth byte.
  bitmap.SetPixelFormat(pf32bit);
  // Pixel 3 of row 2 starts 12 bytes in, at 4 bytes per pixel; the bytes expected there are 23,
  // 110, 70.
  const uint8_t* p = bitmap.ScanLine(2) + 4 * 3;
  EXPECT_EQ(p[0], GetBValue(Probe(3, 2)));
  EXPECT_EQ(p[1], GetGValue(Probe(3, 2)));
  EXPECT_EQ(p[2], GetRValue(Probe(3, 2)));
}

TEST(Bitmap, EightBitsConvertThroughTheirTable) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf8bit);
  bitmap.SetSize(2, 1);
  bitmap.SetPaletteEntry(3, {200, 100, 50, 0});
  bitmap.ScanLine(0)[0] = 3;
  bitmap.SetPixelFormat(pf24bit);
  EXPECT_EQ(bitmap.Pixel(0, 0), RGB(50, 100, 200));
  // Back to 8 bits: colours of the table map back to their entries.
  bitmap.SetPixelFormat(pf8bit);
  EXPECT_EQ(bitmap.Pixel(0, 0), RGB(50, 100, 200));
  // The index has to return as well as the colour, so entry 3 must still be found after the trip
  // through 24 bits.
  EXPECT_EQ(bitmap.ScanLine(0)[0], 3);
}

TEST(Bitmap, CopiesSharePixelsUntilOneSideWrites) {
  TBitmap a;
  a.SetSize(3, 2);
  FillProbe(a);
  TBitmap b;
  b.Assign(a);
  EXPECT_TRUE(b.SharesPixelsWith(a));
  EXPECT_EQ(b.Stamp(), a.Stamp());
  // Reading goes through const references because the non-const ScanLine counts as a write and
  // would end the sharing being checked.
  const TBitmap& readOnly = b;
  EXPECT_EQ(readOnly.ScanLine(0), static_cast<const TBitmap&>(a).ScanLine(0));

  // Red of Probe(0, 0) is 10, so storing 0 really changes the colour.
  b.ScanLine(0)[2] = 0; // red of pixel (0, 0); writing through b makes its own copy
  EXPECT_FALSE(b.SharesPixelsWith(a));
  EXPECT_NE(b.Stamp(), a.Stamp());
  EXPECT_EQ(a.Pixel(0, 0), Probe(0, 0));
  EXPECT_NE(b.Pixel(0, 0), Probe(0, 0));

  TBitmap c(a);
  c.SetSize(1, 1); // a resize does not touch the other side either
  EXPECT_EQ(a.Width(), 3);
  EXPECT_EQ(a.Pixel(2, 1), Probe(2, 1));
}

TEST(Bitmap, AssigningAgainKeepsSharingAndNotifies) {
  TBitmap a;
  a.SetSize(2, 2);
  TBitmap b;
  int changes = 0;
  b.OnChange = [&] { ++changes; };
  // Every Assign must notify, even the second and third, which bring pixels that b already shares.
  for (int i = 0; i < 3; ++i) b.Assign(a);
  EXPECT_TRUE(b.SharesPixelsWith(a));
  EXPECT_EQ(changes, 3);
  TBitmap c = b; // the handler is not copied
  EXPECT_FALSE(c.OnChange);
}

TEST(Bitmap, CopyRectClipsToBothBitmaps) {
  TBitmap source;
  source.SetSize(4, 4);
  FillProbe(source);
  TBitmap target;
  target.SetPixelFormat(pf32bit);
  target.SetSize(3, 3);
  // Source column s lands at x = s + 2 and row r at y = r + 1. Clipping the left edge must
  // therefore move the target start along with it; column 1 would land at x 3, outside the target.
  target.CopyRect(1, 1, source, Rect(-1, 0, 3, 4)); // starts left of the source
  EXPECT_EQ(target.Pixel(0, 0), clWhite);
  EXPECT_EQ(target.Pixel(2, 1), Probe(0, 0)); // source column -1 is cut, so column 0 lands at x 2
  EXPECT_EQ(target.Pixel(2, 2), Probe(0, 1));
  EXPECT_EQ(target.Pixel(1, 1), clWhite);
}

TEST(Bitmap, FillRectClips) {
  TBitmap bitmap;
  bitmap.SetSize(3, 3);
  // Right and bottom are exclusive: the rectangle is cut to column 2, rows 0 and 1, which leaves
  // (2, 2) white.
  bitmap.FillRect(Rect(2, -5, 10, 2), clOlive);
  EXPECT_EQ(bitmap.Pixel(2, 0), clOlive);
  EXPECT_EQ(bitmap.Pixel(2, 1), clOlive);
  EXPECT_EQ(bitmap.Pixel(2, 2), clWhite);
  EXPECT_EQ(bitmap.Pixel(1, 0), clWhite);
}

} // namespace

} // namespace vindral
