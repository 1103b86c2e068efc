// Forms on a real display with a window manager: full screen and the frame given back.
#include "xdisplay/XDisplaySupport.h"

#include <QMessageBox>
#include <QTimer>

namespace vindral {

namespace {

using FrameTest = xdisplay::XDisplayTest;

// Shows form black at 640 x 480, then puts it to full screen (no frame, maximised); true once it
// covers the screen's area, which area is given.
bool ShowFullScreen(TForm& form, QRect& area) {
  area = QGuiApplication::primaryScreen()->availableGeometry();
  form.SetBounds(200, 150, 640, 480);
  form.SetColor(clBlack);
  form.Show();
  if (!xdisplay::WaitUntilPainted(*form.Widget())) return false;
  form.SetBorderStyle(bsNone);
  form.SetWindowState(wsMaximized);
  return xdisplay::WaitUntil([&] { return form.Widget()->frameGeometry() == area; });
}

TEST_F(FrameTest, AFrameGivenBackToAMaximisedWindowLeavesItMaximised) {
  TForm form(nullptr);
  QRect area;
  EXPECT_TRUE(ShowFullScreen(form, area))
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

TEST_F(FrameTest, AFrameGivenBackWhileAMessageBoxIsOpenLeavesTheWindowMaximised) {
  TForm form(nullptr);
  QRect area;
  ASSERT_TRUE(ShowFullScreen(form, area));
  bool maximised = false;
  QImage seenBox;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_TRUE(xdisplay::WaitUntil([&] {
      box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      return box && xdisplay::WaitUntilPainted(*box, 200);
    }));
    form.SetBorderStyle(bsSizeable);
    maximised = xdisplay::WaitUntil(
        [&] { return form.Widget()->isMaximized() && form.Widget()->frameGeometry() == area; });
    xdisplay::WaitUntilStill(box->frameGeometry());
    seenBox = xdisplay::GrabArea(box->frameGeometry());
    xdisplay::SaveShot(xdisplay::GrabScreen(), "frame-with-box");
    box->done(QMessageBox::Ok);
  });
  Dispatch([] { throw Exception("Premature end of JPEG file"); });
  EXPECT_TRUE(maximised) << form.Widget()->frameGeometry().width() << "x"
                         << form.Widget()->frameGeometry().height();
  ASSERT_FALSE(seenBox.isNull());
  EXPECT_LT(xdisplay::ShareOf(seenBox, seenBox.rect(), qRgb(0, 0, 0)), 0.5);
}

} // namespace

} // namespace vindral
