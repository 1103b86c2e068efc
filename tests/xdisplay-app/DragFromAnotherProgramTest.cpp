// Files dragged from another program onto the viewer's window with the mouse, through the window
// system's drag and drop: the viewer loads them and shows the picture.
#include "ScreenTestSupport.h"

namespace {

using picturefiles::ColourNear;
using picturefiles::FlatColourJpeg;
using picturefiles::WriteFile;

using DragFromAnotherProgramTest = ScreenTest;

TEST_F(DragFromAnotherProgramTest, AFileDraggedOntoTheWindowIsLoadedAndShown) {
  const std::string refused = WriteFile(folder / "notes.txt", {'h', 'i'});
  const std::string file = WriteFile(folder / "dragged.jpg", FlatColourJpeg(900, 200, 230, 30, 30));
  const QPoint target = form->Widget()->mapToGlobal(QPoint(320, 300));
  const QString seen =
      xdisplay::DragFiles({QString::fromStdString(refused), QString::fromStdString(file)}, target,
                          [&] { return form->img1->FileName() == file; });
  ASSERT_EQ(seen, "dropped");
  ASSERT_EQ(form->img1->FileName(), file) << "the drop did not arrive";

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
