#pragma once
// Support for tests that run under a real X server with a window manager (scripts/xtest starts
// both): the program's main, waiting for the window system by its events, grabbing the screen as
// a person sees it, reading the grabbed pixels, and real pointer input from outside the program
// (xdotool), so that what the test does reaches the program as a user's action would.
//
// A test program includes this header in exactly one of its sources with
// XDISPLAY_DEFINE_MAIN defined first, or calls xdisplay::RunTests from its own main.

#include "UiTestMain.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/ShellApi.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

namespace vindral {

namespace xdisplay {

// Handles the window system's events until `done` holds, for at most `limitMs` (a bound against
// hanging, not a measure: every wait ends as soon as the awaited state is there). Returns done().
inline bool WaitUntil(const std::function<bool()>& done, int limitMs = 10000) {
  const QDeadlineTimer deadline(limitMs);
  while (!done()) {
    if (deadline.hasExpired()) return done();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// Handles events for a while: the gaps between the steps of a pointer gesture.
inline void HandleEventsFor(int ms) {
  WaitUntil([] { return false; }, ms);
}

// Handles the events waiting now, and those they post.
inline void Settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

// Runs an X client program (xdotool, xprop) to its end while this program goes on handling its
// own events, as it must when the client talks to it through the X server; returns the client's
// standard output, or a null string when it failed. The environment names the display.
inline QString
RunClient(const QString& program, const QStringList& arguments,
          const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  if (!process.waitForStarted(10000)) return QString();
  WaitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000);
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished();
    return QString();
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return QString();
  const QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
  return output.isNull() ? QString("") : output;
}

// True when a window manager runs on the display (it has published its check window).
inline bool WindowManagerRunning() {
  return RunClient("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
}

// The whole screen as the X server shows it now (the root window, with every program's windows).
inline QImage GrabScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return QImage();
  return screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// The part of the screen that a rectangle in screen coordinates covers, as shown now.
inline QImage GrabArea(const QRect& global) {
  return GrabScreen().copy(global);
}

// The rectangle a widget covers on the screen (its client area; frameGeometry for the frame).
inline QRect ScreenRect(const QWidget& widget) {
  return QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size());
}

// Saves a grabbed image as NAME.png in the folder $VINDRAL_XTEST_SHOTS, when that is set, for a
// person to look at.
inline void SaveShot(const QImage& image, const std::string& name) {
  const QByteArray folder = qgetenv("VINDRAL_XTEST_SHOTS");
  if (folder.isEmpty()) return;
  QDir().mkpath(QString::fromLocal8Bit(folder));
  image.save(QString::fromLocal8Bit(folder) + "/" + QString::fromStdString(name) + ".png");
}

// The largest difference of one colour channel between two colours.
inline int ColorDistance(QRgb a, QRgb b) {
  const int red = std::abs(qRed(a) - qRed(b));
  const int green = std::abs(qGreen(a) - qGreen(b));
  const int blue = std::abs(qBlue(a) - qBlue(b));
  return std::max(red, std::max(green, blue));
}

// What stands out from a background in a part of an image: ink of text, an icon, a frame.
struct TInk {
  int Pixels = 0; // pixels that differ from the background by more than the tolerance
  QRect Bounds;   // their bounding rectangle, in the image's coordinates (empty when none)
};

inline TInk InkIn(const QImage& image, const QRect& area, QRgb background, int tolerance = 48) {
  TInk ink;
  const QRect part = area & image.rect();
  int left = part.right() + 1, top = part.bottom() + 1, right = part.left() - 1, bottom = top;
  bottom = part.top() - 1;
  for (int y = part.top(); y <= part.bottom(); ++y) {
    for (int x = part.left(); x <= part.right(); ++x) {
      if (ColorDistance(image.pixel(x, y), background) <= tolerance) continue;
      ++ink.Pixels;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (ink.Pixels > 0) ink.Bounds = QRect(QPoint(left, top), QPoint(right, bottom));
  return ink;
}

// The colour that most pixels of the area have.
inline QRgb CommonColor(const QImage& image, const QRect& area) {
  std::map<QRgb, int> counts;
  const QRect part = area & image.rect();
  for (int y = part.top(); y <= part.bottom(); ++y) {
    for (int x = part.left(); x <= part.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
  }
  QRgb best = 0xFF000000u;
  int bestCount = -1;
  for (const auto& [color, count] : counts) {
    if (count > bestCount) {
      best = color;
      bestCount = count;
    }
  }
  return best;
}

// The share (0 to 1) of the area's pixels within `tolerance` of a colour.
inline double ShareOf(const QImage& image, const QRect& area, QRgb color, int tolerance = 8) {
  const QRect part = area & image.rect();
  if (part.isEmpty()) return 0;
  int count = 0;
  for (int y = part.top(); y <= part.bottom(); ++y) {
    for (int x = part.left(); x <= part.right(); ++x) {
      if (ColorDistance(image.pixel(x, y), color) <= tolerance) ++count;
    }
  }
  return double(count) / (double(part.width()) * part.height());
}

// The ink that lines of text leave when drawn whole in a font, one under the other, dark on white,
// with nothing to clip them: the reference that a caption on the screen is measured against.
inline TInk InkOfLines(const QStringList& lines, const QFont& font) {
  const QFontMetrics metrics(font);
  int width = 0;
  for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
  QImage image(width + 40, metrics.lineSpacing() * int(lines.size()) + 20, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  for (int i = 0; i < lines.size(); ++i)
    painter.drawText(20, 10 + metrics.ascent() + i * metrics.lineSpacing(), lines[i]);
  painter.end();
  return InkIn(image, image.rect(), qRgb(255, 255, 255));
}

inline TInk InkOfText(const QString& text, const QFont& font) {
  return InkOfLines({text}, font);
}

// Real pointer input through the X server's test extension, from another program: the window
// system delivers it as it delivers a user's, through the window manager. A move returns once
// the pointer is there.
inline bool MovePointer(const QPoint& global) {
  // (xdotool's own wait for the move never ends when the pointer is there already.)
  if (QCursor::pos() == global) return true;
  return !RunClient("xdotool", {"mousemove", "--sync", QString::number(global.x()),
                                QString::number(global.y())})
              .isNull();
}

inline bool Click(const QPoint& global) {
  return MovePointer(global) && !RunClient("xdotool", {"click", "1"}).isNull();
}

// Drags local files from another program (tests/xdisplay/DragSource.cpp) and drops them at a
// point of the screen, with the real pointer: button down on the source's window, moves in
// steps, button up at the point. The source stays until `taken` holds (the target has fetched the
// names after the drop, and done with them what the test waits for), for at most `limitMs`.
// Returns what the source saw: "dropped" when a window took the drop, "refused" when none did,
// empty when the drag could not be made.
inline QString DragFiles(const QStringList& files, const QPoint& target,
                         const std::function<bool()>& taken, int limitMs = 20000) {
  QProcess source;
  QStringList arguments{"1700", "900"};
  arguments += files;
  source.start(XDISPLAY_DRAG_SOURCE, arguments);
  QString ready;
  const bool started = source.waitForStarted(10000) && WaitUntil([&] {
                         ready += QString::fromLocal8Bit(source.readAllStandardOutput());
                         return ready.contains('\n') || source.state() == QProcess::NotRunning;
                       });
  const QStringList words = ready.split(' ', Qt::SkipEmptyParts);
  QString result;
  if (started && words.size() == 3 && words[0] == "ready") {
    const QPoint start(words[1].toInt(), words[2].trimmed().toInt());
    MovePointer(start);
    RunClient("xdotool", {"mousedown", "1"});
    // Several moves, so that the drag starts and the target sees it enter and move.
    for (int step = 1; step <= 8; ++step) {
      MovePointer(start + (target - start) * step / 8);
      HandleEventsFor(30);
    }
    RunClient("xdotool", {"mouseup", "1"});
    WaitUntil([&] {
      result += QString::fromLocal8Bit(source.readAllStandardOutput());
      return result.contains('\n') || source.state() == QProcess::NotRunning;
    });
    result = result.trimmed();
    WaitUntil(taken, limitMs);
  }
  source.closeWriteChannel();
  if (!WaitUntil([&] { return source.state() == QProcess::NotRunning; })) {
    source.kill();
    source.waitForFinished();
  }
  return result;
}

// Waits until a top-level widget is shown and exposed, the window manager has framed it (its frame
// lies round its client area; tooltips have none) and its area on the screen, frame included,
// shows more than one colour. False when it does not come to that, or the widget goes.
inline bool WaitUntilPainted(const QWidget& window, int limitMs = 10000) {
  // The window may go while events are handled (a tooltip that hides deletes itself).
  const QPointer<const QWidget> watched(&window);
  return WaitUntil(
             [&] {
               if (!watched || !watched->isVisible() || !watched->windowHandle() ||
                   !watched->windowHandle()->isExposed())
                 return false;
               if (watched->frameGeometry() == watched->geometry() &&
                   !watched->windowFlags().testFlag(Qt::ToolTip))
                 return false;
               const QImage shot = GrabArea(watched->frameGeometry());
               return !shot.isNull() &&
                      ShareOf(shot, shot.rect(), CommonColor(shot, shot.rect())) < 1.0;
             },
             limitMs) &&
         watched;
}

// Waits until a part of the screen has stopped changing (the windows on it have painted all they
// had to): two grabs, with the events of a short while handled between them, are the same.
inline bool WaitUntilStill(const QRect& global, int limitMs = 10000) {
  QImage previous = GrabArea(global);
  return WaitUntil(
      [&] {
        HandleEventsFor(60);
        QImage now = GrabArea(global);
        const bool still = now == previous;
        previous = std::move(now);
        return still;
      },
      limitMs);
}

// The tests need a real X server: without a display they are skipped (plain ctest runs, and
// listing the tests at build time, need none; scripts/xtest gives them one).
template <typename Prepare> int RunTests(int argc, char** argv, Prepare prepare) {
  // The real window system, whatever the environment says.
  qputenv("QT_QPA_PLATFORM", "xcb");
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(
      new uitest::ApplicationEnvironment<Prepare>(std::move(prepare), true));
  return RUN_ALL_TESTS();
}

// Shows form as a black 640 x 480 drop target at (left, top), with a black panel over the most of
// it to drop on (as the viewer's picture panel), and waits until the window manager has framed
// and painted it. The panel is returned; false in painted when the form never showed.
inline TPanel* ShowDropTarget(TForm& form, int left, int top, bool& painted) {
  form.SetBounds(left, top, 640, 480);
  form.SetColor(clBlack);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(0, 40, 640, 400);
  panel->SetColor(clBlack);
  form.Show();
  DragAcceptFiles(form.Handle(), true);
  painted = WaitUntilPainted(*form.Widget());
  return panel;
}

// A test on the real display: the platform is xcb and a window manager runs.
class XDisplayTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!Application) GTEST_SKIP() << "needs an X server with a window manager (scripts/xtest)";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ASSERT_TRUE(WindowManagerRunning()) << "no window manager on " << qgetenv("DISPLAY").data();
  }
  void TearDown() override { Settle(); }
};

} // namespace xdisplay

} // namespace vindral

#ifdef XDISPLAY_DEFINE_MAIN
int main(int argc, char** argv) {
  return vindral::xdisplay::RunTests(argc, argv, [](TApplication&) {});
}
#endif
