#pragma once
// The viewer's main window on a real X server: shown and framed by the window manager, drawn,
// and read back from the screen as a person would see it.

#include "MainFormTestSupport.h"
#include "xdisplay/XDisplaySupport.h"

namespace vindral {

class ScreenTest : public MainFormTest {
protected:
  void SetUp() override {
    if (!Application) GTEST_SKIP() << "needs an X server with a window manager (scripts/xtest)";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ASSERT_TRUE(xdisplay::WindowManagerRunning());
    MainFormTest::SetUp();
    QWidget* window = form->Widget();
    ASSERT_TRUE(xdisplay::WaitUntilPainted(*window)) << "the window manager did not show it";
    window->raise();
    window->activateWindow();
    xdisplay::Settle();
  }
  void TearDown() override {
    if (Application) MainFormTest::TearDown(); // (skipped without one)
  }

  // Draws the whole window now and reads its client area back from the screen.
  QImage Screen() {
    QWidget* window = form->Widget();
    window->repaint();
    QCoreApplication::processEvents();
    return xdisplay::GrabArea(xdisplay::ScreenRect(*window)).convertToFormat(QImage::Format_RGB32);
  }

  // The picture column and row that a pattern pixel on the screen came from.
  static std::pair<int, int> PatternPlace(const QImage& image, int x, int y) {
    const QRgb rgb = image.pixel(x, y);
    return {qRed(rgb) + 256 * qGreen(rgb), qBlue(rgb)};
  }
};

} // namespace vindral
