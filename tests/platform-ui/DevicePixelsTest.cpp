// Controls that count device pixels: placed, drawn and given mouse positions in the screen's
// device pixels, one bitmap pixel per device pixel at any pixel ratio, while their text keeps the
// size Qt gives it. The program runs these tests at the ratios 1, 1.5 and 2 (QT_SCALE_FACTOR),
// and once on two screens of different ratios.
#include "UiTestSupport.h"

#include "ui/ExtCtrls.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <cmath>

namespace vindral {

namespace {

// The colour of bitmap pixel (x, y) of test picture 0 or 1 (x and y below 256): a pixel on the
// screen tells where it came from, and none is black or navy.
TColor PatternColor(int picture, int x, int y) {
  return RGB(uint8_t(x), uint8_t(64 + 64 * picture), uint8_t(y));
}

TBitmap PatternBitmap(int picture, int width, int height, TPixelFormat format) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(format);
  bitmap.SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) bitmap.SetPixel(x, y, PatternColor(picture, x, y));
  }
  return bitmap;
}

class DevicePixelsTest : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    ratio = form->PixelRatio();
  }

  // A panel that counts device pixels, a child of the form.
  TPanel* DevicePanel(TRect bounds, TColor color) {
    auto* panel = new TPanel(form.get());
    panel->SetParent(form.get());
    panel->SetDevicePixels(true);
    panel->SetColor(color);
    panel->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
    return panel;
  }
  static TImage* Picture(TPanel* panel, TRect bounds, const TBitmap& bitmap) {
    auto* image = new TImage(panel);
    image->SetParent(panel);
    image->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
    image->Picture()->Assign(bitmap);
    return image;
  }

  double ratio = 1; // the screen's device pixels per layout pixel
};

TEST_F(DevicePixelsTest, PicturesLieEdgeToEdgeWithOneBitmapPixelPerDevicePixel) {
  // Odd places, which fall between layout pixels at the ratios 1.5 and 2.
  TPanel* panel = DevicePanel(Bounds(0, 37, form->DeviceWidth(), 101), clNavy);
  Picture(panel, Bounds(13, 0, 97, 61), PatternBitmap(0, 97, 61, TPixelFormat::pf32bit));
  Picture(panel, Bounds(110, 0, 97, 61), PatternBitmap(1, 97, 61, TPixelFormat::pf24bit));
  ShowForm();
  const QImage seen = Grab(*form);
  // The grab holds the client area's device pixels.
  ASSERT_EQ(seen.width(), std::lround(form->ClientWidth() * ratio));
  ASSERT_EQ(seen.height(), std::lround(form->ClientHeight() * ratio));
  int wrong = 0;
  for (int y = 0; y < 61; ++y) {
    for (int x = 0; x < 2 * 97; ++x) {
      if (ColorAt(seen, 13 + x, 37 + y) != PatternColor(x / 97, x % 97, y)) ++wrong;
    }
    // The panel, up to the pictures' edges.
    if (ColorAt(seen, 12, 37 + y) != clNavy || ColorAt(seen, 13 + 2 * 97, 37 + y) != clNavy)
      ++wrong;
  }
  for (int x = 0; x < 300; ++x) {
    if (ColorAt(seen, x, 36) != clBlack || ColorAt(seen, x, 37) == clBlack) ++wrong;
    if (ColorAt(seen, x, 37 + 61) != clNavy || ColorAt(seen, x, 37 + 101) != clBlack) ++wrong;
  }
  EXPECT_EQ(wrong, 0) << "at the ratio " << ratio;
}

TEST_F(DevicePixelsTest, AParentClipsThePictureAtItsDevicePixels) {
  TPanel* panel = DevicePanel(Bounds(0, 37, 151, 41), clNavy);
  Picture(panel, Bounds(-9, -5, 200, 61), PatternBitmap(0, 200, 61, TPixelFormat::pf32bit));
  ShowForm();
  const QImage seen = Grab(*form);
  int wrong = 0;
  for (int y = 30; y < 90; ++y) {
    for (int x = 0; x < 170; ++x) {
      const bool inside = x < 151 && y >= 37 && y < 37 + 41;
      const TColor expected = inside ? PatternColor(0, x + 9, y - 37 + 5) : clBlack;
      if (ColorAt(seen, x, y) != expected) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << "at the ratio " << ratio;
}

TEST_F(DevicePixelsTest, MousePositionsCountDevicePixels) {
  TPanel* panel = DevicePanel(Bounds(0, 37, 300, 101), clNavy);
  TImage* image = Picture(panel, Bounds(13, 3, 97, 61), TBitmap());
  TPoint pressed{-1, -1};
  image->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int x, int y) { pressed = {x, y}; };
  ShowForm();
  const QPoint at(20, 11); // in the image's widget
  QTest::mousePress(image->Widget(), Qt::LeftButton, Qt::NoModifier, at);
  // The device pixel under the point, counted from the image's corner at (13, 37 + 3).
  const QPoint inWindow = image->Widget()->mapTo(form->Widget(), at);
  EXPECT_EQ(pressed.X, int(std::floor(inWindow.x() * ratio)) - 13);
  EXPECT_EQ(pressed.Y, int(std::floor(inWindow.y() * ratio)) - 40);
}

TEST_F(DevicePixelsTest, TextGrowsAsQtScalesIt) {
  // The same caption on a panel of layout pixels and on one of device pixels of the same size.
  auto* plain = new TPanel(form.get());
  plain->SetParent(form.get());
  plain->SetBounds(0, 0, 200, 40);
  TPanel* device = DevicePanel(Bounds(0, int(std::lround(100 * ratio)),
                                      int(std::lround(200 * ratio)), int(std::lround(40 * ratio))),
                               clBtnFace);
  for (TPanel* panel : {plain, device}) panel->SetCaption("Drag and Drop 360 Degree");
  ShowForm();
  const QImage seen = Grab(*form);
  auto ink = [&](int top) {
    QRect bounds;
    for (int y = top; y < top + int(40 * ratio); ++y) {
      for (int x = 0; x < int(200 * ratio); ++x) {
        if (ColorAt(seen, x, y) != clBtnFace) bounds |= QRect(x, y - top, 1, 1);
      }
    }
    return bounds;
  };
  const QRect plainInk = ink(0), deviceInk = ink(int(std::lround(100 * ratio)));
  ASSERT_GT(plainInk.width(), 60 * ratio);
  EXPECT_NEAR(deviceInk.width(), plainInk.width(), 2);
  EXPECT_NEAR(deviceInk.height(), plainInk.height(), 2);
  EXPECT_NEAR(deviceInk.center().x(), plainInk.center().x(), 2);
  EXPECT_NEAR(deviceInk.center().y(), plainInk.center().y(), 2);
}

TEST_F(DevicePixelsTest, ARepaintConvertsOnlyTheDevicePixelsThatCanBeSeen) {
  TPanel* panel = DevicePanel(Bounds(0, 20, 3000, 50), clNavy);
  TImage* image =
      Picture(panel, Bounds(-100, 0, 3000, 50), PatternBitmap(0, 3000, 50, TPixelFormat::pf24bit));
  ShowForm();
  const int64_t before = image->ConvertedPixels();
  image->Picture()->Bitmap().SetPixel(0, 0, clRed); // a change: the next repaint converts
  image->Repaint();
  EXPECT_EQ(image->ConvertedPixels() - before, std::lround(form->ClientWidth() * ratio) * 50);
}

// On a screen of another pixel ratio, the window's controls that count device pixels are placed
// again and the window runs its resize handler for its new size in device pixels.
TEST_F(DevicePixelsTest, AMoveToAScreenOfAnotherRatioPlacesThePicturesAgain) {
  QScreen* other = nullptr;
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen->devicePixelRatio() != ratio) other = screen;
  }
  if (!other) GTEST_SKIP() << "needs two screens of different pixel ratios";
  TPanel* panel = DevicePanel(Bounds(0, 37, 300, 101), clNavy);
  Picture(panel, Bounds(13, 0, 97, 61), PatternBitmap(0, 97, 61, TPixelFormat::pf32bit));
  ShowForm();
  std::vector<int> resizedTo;
  form->OnResize = [&](TObject*) { resizedTo.push_back(form->DeviceWidth()); };
  const QRect area = other->geometry();
  form->SetBounds(area.x() + 20, area.y() + 20, 400, 300);
  Settle();
  ratio = form->PixelRatio();
  ASSERT_EQ(ratio, other->devicePixelRatio());
  EXPECT_EQ(resizedTo, std::vector<int>{int(std::lround(400 * ratio))});
  const QImage seen = Grab(*form);
  int wrong = 0;
  for (int y = 0; y < 61; ++y) {
    for (int x = 0; x < 97; ++x) {
      if (ColorAt(seen, 13 + x, 37 + y) != PatternColor(0, x, y)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

} // namespace

} // namespace vindral
