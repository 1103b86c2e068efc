// The viewer program itself on the real display: it opens the files named on its command line
// once its window is shown, whatever their names, and its window carries the program's icon; a
// file named that is no JPEG file brings up the decoder's message.
#include "ScreenTestSupport.h"

namespace vindral {

namespace {

// No window of the test's own: the program's window is the only one in the middle of the screen.
class ViewerProgramTest : public xdisplay::XDisplayTest {
protected:
  xdisplay::TViewerProgram viewer; // the program under test
  picturefiles::TempFolder folder; // the test's files
};

TEST_F(ViewerProgramTest, OpensTheNamedFileWhateverItsNameInAWindowThatCarriesTheIcon) {
  // "Open with" of a file manager names .jpeg and .jfif files as readily as .jpg ones.
  const std::string file = picturefiles::WriteFile(
      folder / "named.jpeg", picturefiles::FlatColourJpeg(900, 200, 20, 220, 120));
  ASSERT_TRUE(viewer.Start({QString::fromStdString(file)})) << "the viewer's window did not come";

  // The icon, as the window manager reads it from the window. (A window without one gets the
  // window manager's own, a single 48 x 48 picture; the program's scalable icon is given in
  // several sizes, 32 x 32 among them.)
  QString icon;
  xdisplay::WaitUntil([&] {
    icon = viewer.Client("xprop", {"-id", viewer.Window(), "_NET_WM_ICON"});
    return icon.contains("Icon (32 x 32)");
  });
  EXPECT_TRUE(icon.contains("Icon (32 x 32)")) << icon.left(300).toStdString();

  // The file is loaded and, on the next strip tick, shown in the middle of the window.
  const QRect probe(viewer.ClientArea().topLeft() + QPoint(300, 230), QSize(40, 20));
  EXPECT_TRUE(xdisplay::WaitUntil([&] {
    const QImage shown = xdisplay::GrabArea(probe);
    return !shown.isNull() && xdisplay::ShareOf(shown, shown.rect(), qRgb(20, 220, 120), 8) > 0.99;
  })) << "the named file is not shown";
}

TEST_F(ViewerProgramTest, ANamedFileThatIsNoJpegFileBringsUpAMessage) {
  const std::string file = picturefiles::WriteFile(folder / "notes.txt", {'h', 'e', 'l', 'l', 'o'});
  ASSERT_TRUE(viewer.Start({QString::fromStdString(file)})) << "the viewer's window did not come";
  // The message box, titled with the program's title alone.
  const QString box =
      viewer.Client("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Vindral 1.1$"})
          .section('\n', 0, 0)
          .trimmed();
  ASSERT_FALSE(box.isEmpty()) << "no message came";
  xdisplay::SaveShot(xdisplay::GrabScreen(), "named-file-no-jpeg");
}

} // namespace

} // namespace vindral
