// The viewer program itself on the real display: it opens the files named on its command line
// once its window is shown, and its window carries the program's icon.
#include "ScreenTestSupport.h"

#include <QProcess>

namespace vindral {

namespace {

// No window of the test's own: the program's window is the only one in the middle of the screen.
class ViewerProgramTest : public xdisplay::XDisplayTest {
protected:
  void TearDown() override {
    if (viewer.state() != QProcess::NotRunning) {
      viewer.terminate();
      if (!viewer.waitForFinished(10000)) viewer.kill();
    }
    xdisplay::XDisplayTest::TearDown();
  }
  QProcess viewer;                 // the program under test
  picturefiles::TempFolder folder; // the test's files
};

TEST_F(ViewerProgramTest, OpensTheNamedFileInAWindowThatCarriesTheIcon) {
  const std::string file = picturefiles::WriteFile(
      folder / "named.jpg", picturefiles::FlatColourJpeg(900, 200, 20, 220, 120));
  viewer.start(VINDRAL_PROGRAM, {QString::fromStdString(file)});
  ASSERT_TRUE(viewer.waitForStarted(10000));
  const QString id = xdisplay::RunClient("xdotool", {"search", "--sync", "--onlyvisible", "--name",
                                                     "^Vindral 1.1 - "})
                         .section('\n', 0, 0)
                         .trimmed();
  ASSERT_FALSE(id.isEmpty()) << "the viewer's window did not come";

  // The icon, as the window manager reads it from the window. (A window without one gets the
  // window manager's own, a single 48 x 48 picture; the program's scalable icon is given in
  // several sizes, 32 x 32 among them.)
  QString icon;
  xdisplay::WaitUntil([&] {
    icon = xdisplay::RunClient("xprop", {"-id", id, "_NET_WM_ICON"});
    return icon.contains("Icon (32 x 32)");
  });
  EXPECT_TRUE(icon.contains("Icon (32 x 32)")) << icon.left(300).toStdString();

  // The client area's place on the screen.
  const QString info = xdisplay::RunClient("xwininfo", {"-id", id});
  QPoint origin;
  for (const QString& line : info.split('\n')) {
    if (line.contains("Absolute upper-left X:")) origin.setX(line.section(':', 1).toInt());
    if (line.contains("Absolute upper-left Y:")) origin.setY(line.section(':', 1).toInt());
  }
  // The file is loaded and, on the next strip tick, shown in the middle of the window.
  const QRect probe(origin + QPoint(300, 230), QSize(40, 20));
  EXPECT_TRUE(xdisplay::WaitUntil([&] {
    const QImage shown = xdisplay::GrabArea(probe);
    return !shown.isNull() && xdisplay::ShareOf(shown, shown.rect(), qRgb(20, 220, 120), 8) > 0.99;
  })) << "the named file is not shown";
}

} // namespace

} // namespace vindral
