// Files dragged from another program onto the viewer's window with the mouse, through the window
// system's drag and drop: the viewer loads them and shows the picture.
#include "ScreenTestSupport.h"

#include <QProcess>

namespace {

using picturefiles::ColourNear;
using picturefiles::FlatColourJpeg;
using picturefiles::WriteFile;

class DragFromAnotherProgramTest : public ScreenTest {
protected:
  void TearDown() override {
    if (source.state() != QProcess::NotRunning) {
      source.kill();
      source.waitForFinished(5000);
    }
    ScreenTest::TearDown();
  }
  // Runs xdotool with the arguments and returns what it printed.
  static QString Xdotool(const QStringList& arguments) {
    QProcess tool;
    tool.start("xdotool", arguments);
    tool.waitForFinished(20000);
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
  }
  QProcess source; // the drag-source program
};

TEST_F(DragFromAnotherProgramTest, AFileDraggedOntoTheWindowIsLoadedAndShown) {
  const std::string refused = WriteFile(folder / "notes.txt", {'h', 'i'});
  const std::string file = WriteFile(folder / "dragged.jpg", FlatColourJpeg(900, 200, 230, 30, 30));
  source.start(VINDRAL_DRAG_SOURCE,
               {QString::fromStdString(refused), QString::fromStdString(file)});
  ASSERT_TRUE(source.waitForStarted(10000));
  const QString id = Xdotool({"search", "--sync", "--onlyvisible", "--name", "vindral-drag-source"})
                         .section('\n', 0, 0);
  ASSERT_FALSE(id.isEmpty()) << "the drag source's window did not come";
  SettleFor(300);
  // The middle of the drag source's window and a point of the viewer's strip panel.
  const QStringList place = Xdotool({"getwindowgeometry", "--shell", id}).split('\n');
  int sx = 0, sy = 0, sw = 0, sh = 0;
  for (const QString& line : place) {
    if (line.startsWith("X=")) sx = line.mid(2).toInt();
    if (line.startsWith("Y=")) sy = line.mid(2).toInt();
    if (line.startsWith("WIDTH=")) sw = line.mid(6).toInt();
    if (line.startsWith("HEIGHT=")) sh = line.mid(7).toInt();
  }
  ASSERT_GT(sw, 0);
  const QPoint from(sx + sw / 2, sy + sh / 2);
  const QPoint to = form->Widget()->mapToGlobal(QPoint(320, 300));
  ASSERT_FALSE(QRect(sx, sy, sw, sh).contains(to)) << "the two windows overlap";

  // The mouse presses in the source, moves in steps onto the viewer and lets go there; the viewer
  // keeps handling its events meanwhile.
  QProcess mouse;
  auto at = [](QPoint p) { return QStringList{QString::number(p.x()), QString::number(p.y())}; };
  QStringList moves = QStringList{"mousemove"} + at(from) +
                      QStringList{"sleep", "0.3", "mousedown", "1", "sleep", "0.3"};
  for (int step = 1; step <= 8; ++step) {
    const QPoint p = from + (to - from) * step / 8;
    moves += QStringList{"mousemove"} + at(p) + QStringList{"sleep", "0.15"};
  }
  moves += QStringList{"mousemove"} + at(to + QPoint(3, 3)) +
           QStringList{"sleep", "0.5", "mouseup", "1"};
  mouse.start("xdotool", moves);
  ASSERT_TRUE(mouse.waitForStarted(10000));
  ASSERT_TRUE(WaitUntil([&] { return form->img1->FileName() == file; }, 30))
      << "the drop did not arrive";
  WaitUntil([&] { return mouse.state() == QProcess::NotRunning; }, 10);

  // The drop came as one from the shell: the refused name passed over, the picture loaded.
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(OpenDropHandles(), 0);
  EXPECT_EQ(form->ModeFlag, PendingStrip);
  ASSERT_TRUE(TickMove());
  EXPECT_EQ(form->img1->Width(), 900);
  const QImage shown = Screen();
  const int top = form->Panelbild->Top();
  EXPECT_TRUE(ColourNear(ColourAt(shown, 320, top + 100), 230, 30, 30));
  EXPECT_TRUE(ColourNear(ColourAt(shown, 10, top + 5), 230, 30, 30));
  EXPECT_EQ(ColourAt(shown, 320, top - 2), clBlack);
}

} // namespace
