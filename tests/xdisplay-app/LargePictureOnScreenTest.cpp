// A camera-sized 360-degree picture on the real display: dragged from another program onto the
// window and switched into panorama mode with a real click, its reduced copy fills the window and
// turns.
#include "ScreenTestSupport.h"

#include <QToolTip>

namespace vindral {

namespace {

// Colours never near the window's black: every pixel the view covers can be told from the
// background.
std::array<uint8_t, 3> BrightBlockColour(int bx, int by) {
  return {uint8_t(64 + bx * 7 % 192), uint8_t(64 + by * 5 % 192), uint8_t(64 + (bx + by) % 192)};
}

using LargePictureOnScreenTest = ScreenTest;

TEST_F(LargePictureOnScreenTest, ADroppedCameraPictureFillsTheWindowInPanoramaModeAndTurns) {
  const std::string file = picturefiles::WriteFile(
      folder / "camera.jpg", testjpeg::FlatBlocksColour(8192, 4096, BrightBlockColour));
  QWidget* window = form->Widget();
  const QString seen =
      xdisplay::DragFiles({QString::fromStdString(file)}, window->mapToGlobal(QPoint(320, 300)),
                          [&] { return form->img1->FileName() == file; });
  ASSERT_EQ(seen, "dropped");
  ASSERT_TRUE(errors.empty()) << errors[0];
  ASSERT_TRUE(TickMove());
  ASSERT_EQ(form->ModeFlag, StripMode);

  const TRect button = form->ButtonPano->BoundsRect();
  const QPoint onButton = window->mapToGlobal(
      QPoint((button.Left + button.Right) / 2, (button.Top + button.Bottom) / 2));
  ASSERT_TRUE(xdisplay::Click(onButton));
  ASSERT_TRUE(xdisplay::WaitUntil([&] { return form->ModeFlag == PanoramaMode; }));

  form->slidespeed->SetValue(40);
  ASSERT_TRUE(TickPano());
  const QImage first = Screen();
  ASSERT_TRUE(TickPano());
  const QImage second = Screen();
  xdisplay::SaveShot(first, "large-picture-panorama-1");
  xdisplay::SaveShot(second, "large-picture-panorama-2");

  // Below the tool bar the view covers the whole client area: nothing of the black background.
  const QRect below(0, 25, first.width(), first.height() - 25);
  EXPECT_EQ(xdisplay::ShareOf(first, below, qRgb(0, 0, 0), 32), 0.0);
  // And it turned between the two ticks: most of what it shows has moved.
  int moved = 0;
  for (int y = below.top(); y <= below.bottom(); ++y)
    for (int x = below.left(); x <= below.right(); ++x)
      moved += first.pixel(x, y) != second.pixel(x, y);
  EXPECT_GT(moved, below.width() * below.height() / 2);

  // The pointer resting on the button: its tooltip tells the size shown.
  xdisplay::MovePointer(onButton + QPoint(3, 0));
  EXPECT_TRUE(xdisplay::WaitUntil([] {
    return QToolTip::isVisible() && QToolTip::text() == "Panorama at 1/4 size: 2048 x 1024";
  })) << QToolTip::text().toStdString();
}

} // namespace

} // namespace vindral
