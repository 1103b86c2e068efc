// Forms on a real display with a window manager: full screen and the frame given back.
#include "xdisplay/XDisplaySupport.h"

#include <QMessageBox>
#include <QTimer>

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

namespace {

TEST_F(FrameTest, AFrameGivenBackWhileAMessageBoxIsOpenLeavesTheWindowMaximised) {
  TForm form(nullptr);
  form.SetBounds(200, 150, 640, 480);
  form.SetColor(clBlack);
  form.Show();
  ASSERT_TRUE(xdisplay::WaitUntilPainted(*form.Widget()));
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  form.SetBorderStyle(bsNone);
  form.SetWindowState(wsMaximized);
  ASSERT_TRUE(xdisplay::WaitUntil([&] { return form.Widget()->frameGeometry() == area; }));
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
