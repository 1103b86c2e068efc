// Forms on a real display with a window manager: full screen and the frame given back.
#include "xdisplay/XDisplaySupport.h"

namespace {

using FrameTest = xdisplay::XDisplayTest;

TEST_F(FrameTest, AFrameGivenBackToAMaximisedWindowLeavesItMaximised) {
  TForm form(nullptr);
  form.SetBounds(200, 150, 640, 480);
  form.SetColor(clBlack);
  form.Show();
  ASSERT_TRUE(xdisplay::WaitUntilPainted(*form.Widget()));
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // Full screen: no frame, maximised.
  form.SetBorderStyle(bsNone);
  form.SetWindowState(wsMaximized);
  EXPECT_TRUE(xdisplay::WaitUntil([&] { return form.Widget()->frameGeometry() == area; }))
      << form.Widget()->frameGeometry().width() << "x" << form.Widget()->frameGeometry().height();
  // The frame comes back; the window stays maximised: it still covers the screen's area.
  form.SetBorderStyle(bsSizeable);
  EXPECT_EQ(form.WindowState(), wsMaximized);
  EXPECT_TRUE(xdisplay::WaitUntil([&] {
    return form.Widget()->isMaximized() && form.Widget()->frameGeometry() == area;
  })) << form.Widget()->frameGeometry().width()
      << "x" << form.Widget()->frameGeometry().height();
  EXPECT_EQ(form.Width(), area.width());
  EXPECT_EQ(form.Height(), area.height());
}

} // namespace
