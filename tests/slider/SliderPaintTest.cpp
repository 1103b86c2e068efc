// What the slider shows: grabs of the window compared with pictures composed from the letter
// patterns, the pressed thumb, the tick marks, the focus rectangle and the thumb's cursor.

#include "SliderTestSupport.h"

#include <QBitmap>
#include <QCursor>

#include <cmath>
#include <string>

namespace vindral {

namespace {

constexpr TColor Background = RGB(0, 0, 128); // slider colour, unlike any pattern colour

// The picture of a slider composed independently of the control: the background, the ruler
// pattern tiled without edges (whole 10-pixel tiles, then the last positions of the pattern),
// and the thumb state over it; dots are undrawn.
struct ExpectedPicture {
  bool vertical = false; // along y instead of x
  TPoint rulerOrigin;    // where the ruler lies
  int rulerLength = 0;   // its length along the slider
  TPoint thumb;          // the thumb's top-left corner
  bool pressed = false;  // the thumb's right (pressed) half is shown

  TColor At(int x, int y) const {
    const std::vector<std::string>& thumbRows = vertical ? ExpectedVThumb : ExpectedHThumb;
    const int thumbWidth = int(thumbRows[0].size()) / 2;
    const int thumbHeight = int(thumbRows.size());
    if (x >= thumb.X && x < thumb.X + thumbWidth && y >= thumb.Y && y < thumb.Y + thumbHeight) {
      const char letter = thumbRows[y - thumb.Y][x - thumb.X + (pressed ? thumbWidth : 0)];
      if (letter != '.') return LetterColor(letter);
    }
    const std::vector<std::string>& rulerRows = vertical ? ExpectedVRuler : ExpectedHRuler;
    const int across = vertical ? int(rulerRows[0].size()) : int(rulerRows.size());
    const int along = vertical ? y - rulerOrigin.Y : x - rulerOrigin.X;
    const int side = vertical ? x - rulerOrigin.X : y - rulerOrigin.Y;
    if (along >= 0 && along < rulerLength && side >= 0 && side < across) {
      const int wholeTiles = rulerLength / 10 * 10;
      const int source = along < wholeTiles ? along % 10 : along - (rulerLength - 10);
      const char letter = vertical ? rulerRows[source][side] : rulerRows[side][source];
      if (letter != '.') return LetterColor(letter);
    }
    return Background;
  }
};

void ExpectPicture(const QImage& image, const ExpectedPicture& expected) {
  int wrong = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (PixelOf(image, x, y) != expected.At(x, y) && ++wrong <= 10)
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << PixelOf(image, x, y)
                      << " not " << expected.At(x, y);
  EXPECT_EQ(wrong, 0);
}

class SliderPaint : public SliderFixture {
protected:
  void SetUp() override {
    SliderFixture::SetUp();
    slider->SetColor(Background);
  }

  // Gives the form and the slider the keyboard focus, as a click would.
  void FocusSlider() {
    form->Widget()->activateWindow();
    QApplication::setActiveWindow(form->Widget());
    slider->SetFocus();
    QApplication::processEvents();
  }
};

TEST_F(SliderPaint, SpeedSliderShowsGrooveAndThumbInBothStates) {
  MakeSpeedSlider();
  QImage image = Grab(*slider);
  ASSERT_EQ(image.width(), 100);
  ASSERT_EQ(image.height(), 25);
  // The groove: grey top line, black line from the second pixel of each tile, light grey and
  // white below it; olive rows are not drawn.
  EXPECT_EQ(PixelOf(image, 20, 9), Background);
  EXPECT_EQ(PixelOf(image, 20, 11), clGray);
  EXPECT_EQ(PixelOf(image, 16, 12), clGray); // first pixel of the second tile
  EXPECT_EQ(PixelOf(image, 17, 12), clBlack);
  EXPECT_EQ(PixelOf(image, 85, 12), clSilver); // end of the eighth tile
  EXPECT_EQ(PixelOf(image, 86, 12), clBlack);  // the last piece starts at pattern column 2
  EXPECT_EQ(PixelOf(image, 20, 13), clSilver);
  EXPECT_EQ(PixelOf(image, 20, 14), clWhite);
  EXPECT_EQ(PixelOf(image, 94, 12), Background); // margin
  // The thumb at 46: white top, light grey face, grey and black right edge, a point below.
  EXPECT_EQ(PixelOf(image, 46, 6), clWhite);
  EXPECT_EQ(PixelOf(image, 48, 8), clSilver);
  EXPECT_EQ(PixelOf(image, 53, 8), clGray);
  EXPECT_EQ(PixelOf(image, 54, 8), clBlack);
  EXPECT_EQ(PixelOf(image, 50, 22), clBlack);
  EXPECT_EQ(PixelOf(image, 46, 22), Background);
  ExpectPicture(image, {false, {6, 9}, 88, {46, 6}, false});

  // Pressed: the chequered right half of the thumb image.
  Press(*slider->Thumb(), 4, 8);
  image = Grab(*slider);
  EXPECT_EQ(PixelOf(image, 48, 8), clWhite);
  EXPECT_EQ(PixelOf(image, 48, 9), clSilver);
  ExpectPicture(image, {false, {6, 9}, 88, {46, 6}, true});
  Release(*slider->Thumb(), 4, 8);
  ExpectPicture(Grab(*slider), {false, {6, 9}, 88, {46, 6}, false});

  // Elsewhere along the ruler.
  slider->SetValue(-100);
  ExpectPicture(Grab(*slider), {false, {6, 9}, 88, {6, 6}, false});
}

TEST_F(SliderPaint, VerticalSliderShowsItsOwnImages) {
  slider->SetBounds(10, 10, 25, 100);
  slider->SetEdgeSize(0);
  slider->SetOptions({});
  slider->SetMinValue(-100);
  slider->SetOrientation(soVertical);
  slider->SetValue(0); // top edge 100 - 40 - 6 - 9 = 45
  ExpectPicture(Grab(*slider), {true, {10, 6}, 88, {6, 45}, false});
  Press(*slider->Thumb(), 8, 4);
  ExpectPicture(Grab(*slider), {true, {10, 6}, 88, {6, 45}, true});
  Release(*slider->Thumb(), 8, 4);
}

// Tick x positions for 0 ... 100 on the 140-wide slider: 6 + round(119 v / 100) + 9 / 2.
int TickX(int v) {
  return 6 + int(std::nearbyint(119.0 * v / 100)) + 4;
}

TEST_F(SliderPaint, TickPointsAreSpacedAtLeastThreePixelsApart) {
  slider->SetOptions({soShowPoints});
  // Increment 10: 11 ticks 10 pixels apart; the end ones 4 long, the others 3, from y = 24.
  QImage image = Grab(*slider);
  for (int v = 0; v <= 100; v += 10) {
    const int length = (v == 0 || v == 100) ? 4 : 3;
    for (int y = 24; y < 24 + length; ++y) EXPECT_EQ(PixelOf(image, TickX(v), y), clBlack) << v;
    EXPECT_EQ(PixelOf(image, TickX(v), 24 + length), Background) << v;
    EXPECT_EQ(PixelOf(image, TickX(v) + 1, 24), Background) << v;
  }
  // Increment 1: 101 ticks would be 0 apart, every 2nd 1, every 3rd 2; every 4th is 3 apart.
  slider->SetIncrement(1);
  image = Grab(*slider);
  for (int v = 0; v <= 100; ++v) {
    // x grows by 1.19 per value, so no two values share a column.
    EXPECT_EQ(PixelOf(image, TickX(v), 25), v % 4 == 0 ? clBlack : Background) << v;
  }
  EXPECT_EQ(PixelOf(image, TickX(100), 27), clBlack); // the end tick is long
  EXPECT_EQ(PixelOf(image, TickX(96), 27), Background);

  // A handler of its own replaces the built-in ticks.
  int drawn = 0;
  slider->OnDrawPoints = [&](TObject* sender) {
    EXPECT_EQ(sender, slider);
    ++drawn;
  };
  image = Grab(*slider);
  EXPECT_GE(drawn, 1);
  EXPECT_EQ(PixelOf(image, TickX(0), 25), Background);
}

TEST_F(SliderPaint, FocusRectangleOnlyWithShowFocusAndFocus) {
  slider->SetOptions({soShowFocus});
  TCustomControl* other = new TCustomControl(form);
  other->SetParent(form);
  other->SetBounds(200, 10, 20, 20);
  other->SetTabStop(true);
  FocusSlider();
  ASSERT_TRUE(slider->Focused());
  // A dotted rectangle inset by 2 pixels: every other pixel inverted.
  const TColor inverted = RGB(255, 255, 127);
  QImage image = Grab(*slider);
  EXPECT_EQ(PixelOf(image, 2, 2), inverted);
  EXPECT_EQ(PixelOf(image, 3, 2), Background);
  EXPECT_EQ(PixelOf(image, 137, 37), inverted);
  EXPECT_EQ(PixelOf(image, 2, 4), inverted);
  EXPECT_EQ(PixelOf(image, 1, 1), Background);
  // Not without the option.
  slider->SetOptions({});
  EXPECT_EQ(PixelOf(Grab(*slider), 2, 2), Background);
  // Not without the focus.
  slider->SetOptions({soShowFocus});
  other->SetFocus();
  QApplication::processEvents();
  ASSERT_FALSE(slider->Focused());
  EXPECT_EQ(PixelOf(Grab(*slider), 2, 2), Background);
}

TEST_F(SliderPaint, ThumbShowsAPointingHandWithItsHotSpotAtTheFingertip) {
  const QCursor cursor = slider->Thumb()->Widget()->cursor();
  EXPECT_EQ(cursor.hotSpot(), QPoint(6, 16));
  const QImage hand = cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(hand.size(), QSize(32, 32));
  // Nothing in the upper half; the fingertip at the hot spot is drawn; only black and white.
  int drawn = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const QRgb p = hand.pixel(x, y);
      if (qAlpha(p) == 0) continue;
      EXPECT_GE(y, 16) << x << "," << y;
      EXPECT_TRUE(p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255)) << x << "," << y;
      ++drawn;
    }
  EXPECT_GT(drawn, 60);
  EXPECT_EQ(hand.pixel(6, 16), qRgb(0, 0, 0));
  for (int y = 0; y < 16; ++y) EXPECT_EQ(qAlpha(hand.pixel(6, y)), 0);
}

} // namespace

} // namespace vindral
