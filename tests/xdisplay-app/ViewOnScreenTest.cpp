// The panorama view as the screen shows it: after a load it fills the smaller of the picture and
// the window, centred, in either mode and after a smaller picture.
#include "ScreenTestSupport.h"

#include <algorithm>

namespace {

using picturefiles::ColourNear;
using picturefiles::FlatColourJpeg;
using picturefiles::WriteFile;

class ViewOnScreenTest : public ScreenTest {
protected:
  std::string Jpeg(const std::string& name, int width, int height, uint8_t red, uint8_t green,
                   uint8_t blue) {
    return WriteFile(folder / name, FlatColourJpeg(width, height, red, green, blue));
  }
  // Every screen pixel of the view's place, but its last two rows and what the tool bar covers,
  // shows the colour; the window's background lies around it. Returns the pixels that do not.
  int WrongPixels(const QImage& shown, const TRect& v, uint8_t red, uint8_t green, uint8_t blue) {
    int wrong = 0;
    for (int y = std::max(v.Top, 25); y < std::min(v.Bottom - 2, shown.height()); ++y)
      for (int x = std::max(v.Left, 0); x < std::min(v.Right, shown.width()); ++x)
        if (!ColourNear(ColourAt(shown, x, y), red, green, blue)) ++wrong;
    if (v.Left > 0 && ColourAt(shown, v.Left - 1, v.Top + 5) != clBlack) ++wrong;
    if (v.Right < shown.width() && ColourAt(shown, v.Right, v.Top + 5) != clBlack) ++wrong;
    if (v.Top > 25 && ColourAt(shown, v.Left + 5, v.Top - 1) != clBlack) ++wrong;
    if (v.Bottom < shown.height() && ColourAt(shown, v.Left + 5, v.Bottom) != clBlack) ++wrong;
    return wrong;
  }
};

TEST_F(ViewOnScreenTest, TheViewFitsTheFirstPictureAndThenASmallerOne) {
  // The first load, in strip mode, of a panorama higher than the window: the view is the window.
  form->OpenFiles({Jpeg("first.jpg", 1400, 600, 250, 200, 20)});
  ASSERT_TRUE(errors.empty()) << errors[0];
  ASSERT_TRUE(TickMove());
  form->ButtonPano->Click();
  ASSERT_EQ(form->ModeFlag, PanoramaMode);
  EXPECT_EQ(form->imgpan->BoundsRect(), Bounds(0, 0, 640, 480));
  ASSERT_TRUE(TickPano());
  EXPECT_EQ(WrongPixels(Screen(), form->imgpan->BoundsRect(), 250, 200, 20), 0);

  // A lower and narrower picture dropped in panorama mode: the view shrinks to it, centred.
  form->OpenFiles({Jpeg("second.jpg", 700, 150, 20, 90, 250)});
  ASSERT_TRUE(errors.empty()) << errors[0];
  ASSERT_TRUE(TickMove());
  ASSERT_EQ(form->ModeFlag, PanoramaMode);
  EXPECT_EQ(form->imgpan->BoundsRect(), Bounds(0, 480 / 2 - 75, 640, 150));
  ASSERT_TRUE(TickPano());
  EXPECT_EQ(WrongPixels(Screen(), form->imgpan->BoundsRect(), 20, 90, 250), 0);

  // Idle ticks leave what the screen shows as it is.
  const QImage before = Screen();
  for (int tick = 0; tick < 3; ++tick) ASSERT_TRUE(TickPano());
  EXPECT_TRUE(Screen() == before);
}

} // namespace
