// Full screen as a user meets it, on X servers of the test's own: the viewer program's window
// covers the whole screen after a click on "Full Screen (On/Off)" and comes back to 640 x 480
// after another, with a window manager that maximises it and without any, and the screen looks
// the same in both.
#include "ScreenTestSupport.h"

namespace vindral {

namespace {

using FullScreenTest = xdisplay::XDisplayTest;

// What the screen showed in full screen, and where the window was in and after it.
struct TFullScreenSeen {
  QImage screen; // the whole screen in full screen
  QRect full;    // the window's client area in full screen
  QRect after;   // its client area after the second click
};

// The colour of the test's flat picture at a point of a grab.
bool ShowsThePicture(const QImage& screen, QPoint at) {
  if (screen.isNull() || !screen.rect().contains(at)) return false;
  const QRgb rgb = screen.pixel(at);
  return picturefiles::ColourNear(RGB(qRed(rgb), qGreen(rgb), qBlue(rgb)), 200, 120, 40);
}

TFullScreenSeen RunFullScreen(bool windowManager, const std::string& file, const QSize& size) {
  TFullScreenSeen seen;
  xdisplay::TOwnDisplay display(size, windowManager);
  if (!display.Ready()) return seen;
  xdisplay::TViewerProgram viewer(display.Environment());
  if (!viewer.Start({QString::fromStdString(file)})) return seen;
  // Once the picture is shown, its load has unlocked the button.
  if (!xdisplay::WaitUntil(
          [&] { return ShowsThePicture(display.Grab(), viewer.ClientArea().center()); }, 20000))
    return seen;
  viewer.Click({125, 12}, 1);
  xdisplay::WaitUntil([&] { return viewer.ClientArea() == QRect(QPoint(0, 0), size); });
  seen.full = viewer.ClientArea();
  // The strip has been laid out for the screen once nothing changes any more.
  QImage previous;
  xdisplay::WaitUntil([&] {
    xdisplay::HandleEventsFor(200);
    QImage now = display.Grab();
    const bool still = !now.isNull() && now == previous;
    previous = std::move(now);
    return still;
  });
  seen.screen = previous;
  viewer.Click({125, 12}, 1);
  xdisplay::WaitUntil([&] { return viewer.ClientArea().width() < size.width(); });
  seen.after = viewer.ClientArea();
  return seen;
}

TEST_F(FullScreenTest, TheWindowCoversTheScreenWithAWindowManagerOrWithout) {
  picturefiles::TempFolder folder;
  const std::string file = picturefiles::WriteFile(
      folder / "flat.jpg", picturefiles::FlatColourJpeg(900, 300, 200, 120, 40));
  const QSize size(1280, 720);
  const TFullScreenSeen managed = RunFullScreen(true, file, size);
  const TFullScreenSeen bare = RunFullScreen(false, file, size);
  xdisplay::SaveShot(managed.screen, "fullscreen-openbox");
  xdisplay::SaveShot(bare.screen, "fullscreen-no-window-manager");
  for (const TFullScreenSeen* seen : {&managed, &bare}) {
    const char* which = seen == &managed ? "with openbox" : "without a window manager";
    EXPECT_EQ(seen->full, QRect(QPoint(0, 0), size)) << which;
    ASSERT_FALSE(seen->screen.isNull()) << which;
    // The tool bar in the top-left corner and the strip across the middle of the screen.
    EXPECT_NE(seen->screen.pixel(37, 5), qRgb(0, 0, 0)) << which;
    EXPECT_EQ(seen->screen.pixel(10, 360) & 0xFFFFFF, 0u) << which; // left of the centred strip
    EXPECT_TRUE(ShowsThePicture(seen->screen, {640, 360})) << which;
    // Back to a 640 x 480 window (frame included, where there is one).
    EXPECT_LT(seen->after.width(), size.width()) << which;
    EXPECT_LE(seen->after.width(), 640) << which;
  }
  EXPECT_EQ(bare.after.size(), QSize(640, 480));
  // Full screen looks the same either way.
  EXPECT_TRUE(managed.screen == bare.screen);
}

} // namespace

} // namespace vindral
