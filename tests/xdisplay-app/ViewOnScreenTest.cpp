// The panorama view as the screen shows it: after a load it fills the smaller of the picture and
// the window, centred, in either mode and after a smaller picture.
#include "ScreenTestSupport.h"

namespace vindral {

namespace {

using ViewOnScreenTest = ScreenTest;

TEST_F(ViewOnScreenTest, TheViewFitsTheFirstPictureAndThenASmallerOne) {
  // The first load, in strip mode, of a panorama higher than the window: the view is the window.
  form->OpenFiles({FlatJpegFile("first.jpg", 1400, 600, 250, 200, 20)});
  ASSERT_TRUE(errors.empty()) << errors[0];
  ASSERT_TRUE(TickMove());
  form->ButtonPano->Click();
  ASSERT_EQ(form->ModeFlag, PanoramaMode);
  EXPECT_EQ(form->imgpan->BoundsRect(), Bounds(0, 0, 640, 480));
  ASSERT_TRUE(TickPano());
  EXPECT_EQ(PixelsNotShowingTheView(Screen(), form->imgpan->BoundsRect(), 250, 200, 20), 0);

  // A lower and narrower picture dropped in panorama mode: the view shrinks to it, centred.
  form->OpenFiles({FlatJpegFile("second.jpg", 700, 150, 20, 90, 250)});
  ASSERT_TRUE(errors.empty()) << errors[0];
  ASSERT_TRUE(TickMove());
  ASSERT_EQ(form->ModeFlag, PanoramaMode);
  EXPECT_EQ(form->imgpan->BoundsRect(), Bounds(0, 480 / 2 - 75, 640, 150));
  ASSERT_TRUE(TickPano());
  EXPECT_EQ(PixelsNotShowingTheView(Screen(), form->imgpan->BoundsRect(), 20, 90, 250), 0);

  // Idle ticks leave what the screen shows as it is.
  const QImage before = Screen();
  for (int tick = 0; tick < 3; ++tick) ASSERT_TRUE(TickPano());
  EXPECT_TRUE(Screen() == before);
}

} // namespace

} // namespace vindral
