// Image controls: automatic sizing, 1:1 drawing from the top-left corner, clipping, and
// repaints that convert nothing for 32-bit rows and, for other bitmaps, only around the visible
// part of a changed bitmap.
#include "UiTestSupport.h"

#include "ui/ExtCtrls.h"

namespace vindral {

namespace {

using ImageTest = UiTest;

TImage* MakeImage(TForm& form, TRect bounds) {
  auto* image = new TImage(&form);
  image->SetParent(&form);
  image->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  return image;
}

TColor Quadrant(int x, int y) {
  return x < 40 ? (y < 30 ? clRed : clBlue) : (y < 30 ? clLime : clYellow);
}

TBitmap QuadrantBitmap() {
  TBitmap bitmap;
  bitmap.SetSize(80, 60);
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 80; ++x) bitmap.SetPixel(x, y, Quadrant(x, y));
  }
  return bitmap;
}

TEST_F(ImageTest, AutoSizeTakesThePicturesSizeOnlyWhenItIsNotEmpty) {
  TImage* image = MakeImage(*form, Bounds(33, 1, 400, 400));
  image->SetAutoSize(true);
  image->Picture()->Clear();
  EXPECT_EQ(image->Width(), 400); // an empty picture keeps the design size
  EXPECT_EQ(image->Height(), 400);
  image->Picture()->Bitmap().SetSize(30, 20);
  EXPECT_EQ(image->Width(), 30);
  EXPECT_EQ(image->Height(), 20);
  EXPECT_EQ(image->Left(), 33);
  TBitmap other;
  other.SetSize(70, 10);
  image->Picture()->Assign(other);
  EXPECT_EQ(image->Width(), 70);
  image->Picture()->Clear();
  EXPECT_EQ(image->Width(), 70);

  TImage* fixed = MakeImage(*form, Bounds(0, 0, 105, 105));
  fixed->Picture()->Assign(other);
  EXPECT_EQ(fixed->Width(), 105);
}

TEST_F(ImageTest, DrawsOneToOneFromTheTopLeftCornerClipped) {
  TImage* image = MakeImage(*form, Bounds(0, 0, 50, 40));
  image->Picture()->Assign(QuadrantBitmap());
  ShowForm();
  const QImage seen = Grab(*image);
  ASSERT_EQ(seen.size(), QSize(50, 40));
  for (auto [x, y] : {std::pair{0, 0}, {39, 29}, {40, 29}, {39, 30}, {49, 39}}) {
    EXPECT_EQ(ColorAt(seen, x, y), Quadrant(x, y)) << x << "," << y;
  }
  // A smaller picture leaves the rest of the control to what lies beneath (the black form).
  TBitmap small;
  small.SetSize(10, 10);
  small.FillRect(Rect(0, 0, 10, 10), clAqua);
  image->Picture()->Assign(small);
  Settle();
  const QImage form2 = Grab(*form);
  EXPECT_EQ(ColorAt(form2, 5, 5), clAqua);
  EXPECT_EQ(ColorAt(form2, 20, 20), clBlack);
}

TEST_F(ImageTest, RepaintsConvertOnlyAroundTheVisiblePartAndOnlyAfterAChange) {
  form->SetBounds(0, 0, 300, 200);
  TImage* image = MakeImage(*form, Bounds(-5000, 0, 100, 100));
  image->SetAutoSize(true);
  TBitmap big;
  big.SetSize(11000, 1500); // 24 bits per pixel
  image->Picture()->Assign(big);
  ASSERT_EQ(image->Width(), 11000);
  ShowForm();
  const int64_t area = int64_t(form->ClientWidth()) * form->ClientHeight();
  (void)Grab(*form);
  const int64_t first = image->ConvertedPixels();
  EXPECT_GT(first, 0);
  EXPECT_LE(first, area);

  // Painting again without a change converts nothing; a shared copy of the same pixels neither.
  (void)Grab(*form);
  TBitmap same = image->Picture()->Bitmap();
  image->Picture()->Assign(same);
  (void)Grab(*form);
  EXPECT_EQ(image->ConvertedPixels(), first);

  // Writing into the rows and marking the control converts the visible part again.
  image->Picture()->Bitmap().ScanLine(10)[3 * 5000] = 0;
  image->Invalidate();
  (void)Grab(*form);
  const int64_t second = image->ConvertedPixels();
  EXPECT_GT(second, first);
  EXPECT_LE(second, first + area);

  // Sliding sideways, as the strip does: one conversion with room on both sides serves many
  // steps, and never more than twice the visible area is converted at once.
  for (int step = 1; step <= 20; ++step) {
    image->SetLeft(-5000 - 7 * step);
    (void)Grab(*form);
  }
  EXPECT_LE(image->ConvertedPixels(), second + 2 * area);
}

TEST_F(ImageTest, ThirtyTwoBitRowsArePaintedWithoutConversion) {
  form->SetBounds(0, 0, 300, 200);
  TImage* image = MakeImage(*form, Bounds(-5000, 0, 100, 100));
  image->SetAutoSize(true);
  TBitmap big;
  big.SetPixelFormat(pf32bit);
  big.SetSize(11000, 1500);
  image->Picture()->Assign(big);
  ShowForm();
  for (int step = 0; step < 5; ++step) {
    image->Picture()->Bitmap().ScanLine(10)[4 * 5000] = uint8_t(step);
    image->Invalidate();
    image->SetLeft(-5000 - 7 * step);
    (void)Grab(*form);
  }
  EXPECT_EQ(image->ConvertedPixels(), 0);
}

// A bitmap of the format whose pixels all differ, the fourth byte of 32-bit pixels included.
TBitmap NoiseBitmap(TPixelFormat format, int width, int height) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(format);
  bitmap.SetSize(width, height);
  uint32_t seed = 2024;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int i = 0; i < bitmap.RowBytes(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      row[i] = uint8_t(seed >> 24);
    }
  }
  return bitmap;
}

struct TPaintCase {
  const char* name;    // the case's name
  TPixelFormat format; // the bitmap's pixel format
};

void PrintTo(const TPaintCase& paintCase, std::ostream* out) {
  *out << paintCase.name;
}

class ImagePixelsTest : public UiTest, public testing::WithParamInterface<TPaintCase> {};

TEST_P(ImagePixelsTest, EveryShownPixelIsTheBitmapsPixelAtEveryPosition) {
  form->SetBounds(0, 0, 320, 240);
  const TBitmap bitmap = NoiseBitmap(GetParam().format, 900, 150);
  TImage* image = MakeImage(*form, Bounds(0, 20, 100, 100));
  image->SetAutoSize(true);
  image->Picture()->Assign(bitmap);
  ShowForm();
  // Sliding left by steps past the form's edge, as the strip does, then changed rows.
  const int lefts[] = {30, 0, -7, -14, -300, -307, -611};
  for (int left : lefts) {
    image->SetLeft(left);
    const QImage seen = Grab(*form);
    int wrong = 0;
    for (int y = 0; y < seen.height() && wrong < 5; ++y) {
      for (int x = 0; x < seen.width() && wrong < 5; ++x) {
        const int bx = x - left, by = y - 20;
        const bool inside = bx >= 0 && bx < bitmap.Width() && by >= 0 && by < bitmap.Height();
        const TColor expected = inside ? bitmap.Pixel(bx, by) : clBlack;
        if (ColorAt(seen, x, y) != expected) {
          ++wrong;
          ADD_FAILURE() << "left " << left << ": pixel " << x << "," << y;
        }
      }
    }
  }
  // Rows written by the program and marked show at once.
  TBitmap& shown = image->Picture()->Bitmap();
  uint8_t* row = shown.ScanLine(50);
  for (int i = 0; i < shown.RowBytes(); ++i) row[i] = uint8_t(255 - row[i]);
  image->Invalidate();
  const QImage seen = Grab(*form);
  ASSERT_GT(seen.width(), 200);
  for (int x = 0; x < seen.width(); ++x) {
    ASSERT_EQ(ColorAt(seen, x, 70), shown.Pixel(x + 611, 50)) << x;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ImagePixelsTest,
                         testing::Values(TPaintCase{"EightBits", pf8bit},
                                         TPaintCase{"TwentyFourBits", pf24bit},
                                         TPaintCase{"ThirtyTwoBits", pf32bit}),
                         [](const testing::TestParamInfo<TPaintCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ImageTest, AssigningAPictureSharesItsPixels) {
  TImage* a = MakeImage(*form, Bounds(0, 0, 10, 10));
  TImage* b = MakeImage(*form, Bounds(0, 0, 10, 10));
  a->Picture()->Assign(QuadrantBitmap());
  b->Picture()->Assign(*a->Picture());
  EXPECT_TRUE(b->Picture()->Bitmap().SharesPixelsWith(a->Picture()->Bitmap()));
  a->Picture()->Bitmap().SetPixelFormat(pf32bit); // one side changes: the other keeps its picture
  EXPECT_EQ(b->Picture()->Bitmap().PixelFormat(), pf24bit);
  EXPECT_EQ(b->Picture()->Bitmap().Pixel(79, 59), clYellow);
}

} // namespace

} // namespace vindral
