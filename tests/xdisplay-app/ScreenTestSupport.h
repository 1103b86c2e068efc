#pragma once
// The viewer's main window on a real X server: shown and framed by the window manager, drawn,
// and read back from the screen as a person would see it. And the viewer program itself, run by
// a test on the test's display or on an X server of the test's own, with or without a window
// manager.

#include "MainFormTestSupport.h"
#include "xdisplay/XDisplaySupport.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>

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

namespace xdisplay {

// An X server of the test's own (Xvfb, 24 bits), with openbox as its window manager or with
// none; both end with the object.
class TOwnDisplay {
public:
  TOwnDisplay(QSize size, bool windowManager) {
    server_.start("Xvfb", {"-displayfd", "1", "-screen", "0",
                           QString("%1x%2x24").arg(size.width()).arg(size.height()), "-nolisten",
                           "tcp", "-noreset"});
    // The server writes its display's number once it takes clients.
    QString number;
    WaitUntil([&] {
      number += QString::fromLocal8Bit(server_.readAllStandardOutput());
      return number.contains('\n') || server_.state() == QProcess::NotRunning;
    });
    if (!number.contains('\n')) return;
    environment_.insert("DISPLAY", ":" + number.trimmed());
    if (windowManager) {
      manager_.setProcessEnvironment(environment_);
      manager_.start("openbox", {"--sm-disable"});
      // Up once it has published its check window.
      if (!WaitUntil([&] {
            return RunClient("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, environment_)
                .contains("window id");
          }))
        return;
    }
    ready_ = true;
  }
  ~TOwnDisplay() {
    Stop(manager_);
    Stop(server_);
  }
  TOwnDisplay(const TOwnDisplay&) = delete;
  TOwnDisplay& operator=(const TOwnDisplay&) = delete;

  bool Ready() const { return ready_; }
  // The test's environment with DISPLAY naming this server.
  const QProcessEnvironment& Environment() const { return environment_; }
  // What its screen shows now.
  QImage Grab() const {
    const QString file = folder_.filePath("screen.png");
    if (RunClient(XDISPLAY_SCREEN_GRAB, {file}, environment_).isNull()) return QImage();
    return QImage(file).convertToFormat(QImage::Format_RGB32);
  }

private:
  static void Stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
      process.kill();
      process.waitForFinished();
    }
  }

  QProcess server_;  // Xvfb
  QProcess manager_; // openbox, when asked for
  QProcessEnvironment environment_ = QProcessEnvironment::systemEnvironment(); // with DISPLAY
  QTemporaryDir folder_;                                                       // for the grabs
  bool ready_ = false; // the server, and the window manager asked for, are up
};

// The viewer program itself, started on a display with the arguments given, until the object
// goes.
class TViewerProgram {
public:
  explicit TViewerProgram(
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
      : environment_(std::move(environment)) {
    process_.setProcessEnvironment(environment_);
  }
  ~TViewerProgram() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) process_.kill();
  }
  TViewerProgram(const TViewerProgram&) = delete;
  TViewerProgram& operator=(const TViewerProgram&) = delete;

  // Starts it and waits for its main window; false when none comes.
  bool Start(const QStringList& arguments) {
    process_.start(VINDRAL_PROGRAM, arguments);
    if (!process_.waitForStarted(10000)) return false;
    window_ = Client("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Vindral 1.1 - "})
                  .section('\n', 0, 0)
                  .trimmed();
    return !window_.isEmpty();
  }
  // The main window's id.
  const QString& Window() const { return window_; }
  // Runs an X client on the program's display; its output, or a null string on failure.
  QString Client(const QString& program, const QStringList& arguments) const {
    return RunClient(program, arguments, environment_);
  }
  // The main window's client area on the screen, in the screen's pixels, as the server has it.
  QRect ClientArea() const {
    QRect area;
    for (const QString& line : Client("xwininfo", {"-id", window_}).split('\n')) {
      const int value = line.section(':', 1).trimmed().toInt();
      if (line.contains("Absolute upper-left X:")) area.moveLeft(value);
      if (line.contains("Absolute upper-left Y:")) area.moveTop(value);
      if (line.trimmed().startsWith("Width:")) area.setWidth(value);
      if (line.trimmed().startsWith("Height:")) area.setHeight(value);
    }
    return area;
  }
  // A real click at a point of the client area given in the layout's pixels, on a screen where
  // each of them is `ratio` screen pixels.
  bool Click(QPointF layoutPoint, double ratio) const {
    const QPoint at =
        ClientArea().topLeft() + QPoint(int(layoutPoint.x() * ratio), int(layoutPoint.y() * ratio));
    return !Client("xdotool",
                   {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"})
                .isNull();
  }

private:
  QProcessEnvironment environment_; // names the display
  QProcess process_;                // the program
  QString window_;                  // its main window's id, once it is shown
};

} // namespace xdisplay

} // namespace vindral
