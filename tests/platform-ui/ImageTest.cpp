// Image controls: automatic sizing, 1:1 drawing from the top-left corner, clipping, and
// repaints that convert only the visible part of a changed bitmap.
#include "UiTestSupport.h"

#include "ui/ExtCtrls.h"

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

TEST_F(ImageTest, RepaintsConvertOnlyTheVisiblePartAndOnlyAfterAChange) {
  form->SetBounds(0, 0, 300, 200);
  TImage* image = MakeImage(*form, Bounds(-5000, 0, 100, 100));
  image->SetAutoSize(true);
  TBitmap big;
  big.SetPixelFormat(pf32bit);
  big.SetSize(11000, 1500);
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
  image->Picture()->Bitmap().ScanLine(10)[4 * 5000] = 0;
  image->Invalidate();
  (void)Grab(*form);
  EXPECT_GT(image->ConvertedPixels(), first);
  EXPECT_LE(image->ConvertedPixels(), 2 * area);
}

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
