// The strip and the panorama view at the screen's device pixels: laid out in the window's size in
// device pixels and drawn one picture pixel (and one view pixel) per device pixel, while the tool
// bar keeps the size Qt scales it to. The program runs these tests at the pixel ratios 1, 1.5
// and 2 (QT_SCALE_FACTOR).
#include "MainFormTestSupport.h"

#include <cmath>

namespace vindral {

namespace {

class ViewerDevicePixelsTest : public MainFormTest {
protected:
  void SetUp() override {
    MainFormTest::SetUp();
    ratio = form->PixelRatio();
  }
  // The window's client area as the screen shows it, in device pixels.
  QImage DeviceGrab() {
    const QImage shown = Grab();
    EXPECT_EQ(shown.width(), std::lround(form->ClientWidth() * ratio));
    return shown;
  }
  // The first device row below the tool bar.
  int BelowToolBar() const { return int(std::ceil(form->Panel1->Height() * ratio)); }
  // Pixels of a bitmap shown at (left, top) of the grab that differ from it, below the tool bar
  // and within the grab; `rows` limits the bitmap rows looked at.
  int PixelsNotShowing(const QImage& shown, const TBitmap& bitmap, int left, int top, int rows) {
    int wrong = 0;
    for (int y = std::max(top, BelowToolBar()); y < std::min(top + rows, shown.height()); ++y)
      for (int x = std::max(left, 0); x < std::min(left + bitmap.Width(), shown.width()); ++x)
        if (ColourAt(shown, x, y) != (bitmap.Pixel(x - left, y - top) & 0xFFFFFF)) ++wrong;
    return wrong;
  }

  double ratio = 1; // device pixels per layout pixel
};

TEST_F(ViewerDevicePixelsTest, ANarrowPictureStandsInTheMiddleOfTheWindowsDevicePixels) {
  LoadedInStripMode(501, 301);
  ASSERT_TRUE(TickMove());
  const int windowWidth = std::lround(640 * ratio), windowHeight = std::lround(480 * ratio);
  EXPECT_EQ(form->DeviceWidth(), windowWidth);
  EXPECT_EQ(form->img1->BoundsRect(), Bounds(windowWidth / 2 - 501 / 2, 0, 501, 301));
  EXPECT_EQ(form->Panelbild->BoundsRect(), Bounds(0, windowHeight / 2 - 301 / 2, windowWidth, 301));
  EXPECT_EQ(PixelsNotShowing(DeviceGrab(), PatternBitmap(501, 301), form->img1->Left(),
                             form->Panelbild->Top(), 301),
            0)
      << "at the ratio " << ratio;
}

TEST_F(ViewerDevicePixelsTest, AWidePictureMovesAsOneBandBySpeedStepDevicePixels) {
  const int width = 1931;
  LoadedInStripMode(width, 200);
  form->slidespeed->SetValue(97);
  const int row = 150; // below the tool bar once the strip is centred
  int previous = -1;
  for (int tick = 0; tick < 30; ++tick) {
    ASSERT_TRUE(TickMove());
    const QImage shown = DeviceGrab();
    const int y = form->Panelbild->Top() + row;
    const int first = qRed(shown.pixel(0, y)) + 256 * qGreen(shown.pixel(0, y));
    int wrong = 0;
    for (int x = 0; x < shown.width(); ++x)
      if (ColourAt(shown, x, y) != PatternColour((first + x) % width, row)) ++wrong;
    ASSERT_EQ(wrong, 0) << "tick " << tick << " at the ratio " << ratio;
    if (previous >= 0) {
      EXPECT_EQ(first, (previous + 97) % width) << "tick " << tick;
    }
    previous = first;
  }
}

TEST_F(ViewerDevicePixelsTest, TheViewFillsTheWindowsDevicePixelsOneViewPixelEach) {
  LoadedInStripMode(2400, 900);
  form->FormResize(form.get()); // the view fits the picture and the window
  form->ButtonPanoClick(form->ButtonPano);
  ASSERT_EQ(form->ModeFlag, PanoramaMode);
  const int windowWidth = std::lround(640 * ratio), windowHeight = std::lround(480 * ratio);
  const int viewHeight = std::min(windowHeight, 900);
  EXPECT_EQ(form->imgpan->BoundsRect(),
            Bounds(0, windowHeight / 2 - viewHeight / 2, windowWidth, viewHeight));
  ASSERT_TRUE(TickPano());
  const TImage& view = *form->imgpan;
  EXPECT_EQ(PixelsNotShowing(DeviceGrab(), view.Picture()->Bitmap(), view.Left(), view.Top(),
                             view.Height()),
            0)
      << "at the ratio " << ratio;
}

TEST_F(ViewerDevicePixelsTest, TheToolBarGrowsAsQtScalesIt) {
  LoadedInStripMode(2400, 900);
  EXPECT_EQ(form->Panel1->BoundsRect(), Bounds(0, 0, 640, 25));
  const QImage shown = DeviceGrab();
  // The menu button's light face reaches down to the tool bar's scaled bottom edge and over to
  // the Full Screen button's scaled left edge; the strip starts below it.
  auto face = [&](double x, double y) {
    const TColor c = ColourAt(shown, int(x * ratio), int(y * ratio));
    return GetRValue(c) > 200 && GetGValue(c) > 200 && GetBValue(c) > 200;
  };
  EXPECT_TRUE(face(37, 4));
  EXPECT_TRUE(face(37, 21));
  EXPECT_TRUE(face(71, 4));
  EXPECT_FALSE(face(37, 26));
}

} // namespace

} // namespace vindral
