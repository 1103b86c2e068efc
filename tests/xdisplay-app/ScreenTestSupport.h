#pragma once
// The viewer's main window on a real X server: shown and framed by the window manager, drawn,
// and read back from the screen as a person would see it.

#include "MainFormTestSupport.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <functional>

// Handles events until `done` holds or `seconds` have passed; whether it holds.
inline bool WaitUntil(const std::function<bool()>& done, double seconds = 15) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > qint64(seconds * 1000)) return false;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// Handles events for a while, so that the window manager's answers arrive.
inline void SettleFor(int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < milliseconds) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

class ScreenTest : public MainFormTest {
protected:
  void SetUp() override {
    MainFormTest::SetUp();
    QWidget* window = form->Widget();
    ASSERT_TRUE(WaitUntil([&] {
      return window->windowHandle() && window->windowHandle()->isExposed();
    })) << "the window manager did not show the window";
    window->raise();
    window->activateWindow();
    SettleFor(300);
  }

  // Draws the whole window now and reads its client area back from the screen.
  QImage Screen() {
    QWidget* window = form->Widget();
    window->repaint();
    QCoreApplication::processEvents();
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, origin.x(), origin.y(), window->width(), window->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }

  // The picture column and row that a pattern pixel on the screen came from.
  static std::pair<int, int> PatternPlace(const QImage& image, int x, int y) {
    const QRgb rgb = image.pixel(x, y);
    return {qRed(rgb) + 256 * qGreen(rgb), qBlue(rgb)};
  }
};
