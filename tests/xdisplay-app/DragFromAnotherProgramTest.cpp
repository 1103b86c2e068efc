// Files dragged from another program onto the viewer's window with the mouse, through the window
// system's drag and drop: the viewer loads them and shows the picture.
#include "ScreenTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

namespace vindral {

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

TEST_F(DragFromAnotherProgramTest, ARefusedFileDroppedInFullScreenLeavesTheWindowMaximised) {
  form->OpenFiles({FlatJpegFile("first.jpg", 900, 200, 30, 30, 230)});
  ASSERT_TRUE(TickMove());
  ASSERT_EQ(form->ModeFlag, StripMode);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget* window = form->Widget();
  const std::string bad = WriteFile(folder / "bad.jpg", {'t', 'h', 'i', 's', ' ', 'i', 's'});
  // The strip timer runs at its own pace, so that it returns to strip mode, giving the frame
  // back, while the drop's message box is coming up, as it does for a person. The moment varies
  // from run to run: a few rounds.
  form->Timermove->SetInterval(layoutIntervals[0]);
  Application->OnException = nullptr; // the real message box
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    // Full screen from strip mode: no frame, maximised over the screen's area.
    form->Buttonfullscreen->Click();
    ASSERT_EQ(form->BorderStyle(), bsNone);
    ASSERT_TRUE(xdisplay::WaitUntil([&] { return window->frameGeometry() == area; }))
        << "no full screen";

    std::string answered;
    QTimer answerer;
    QElapsedTimer boxUp;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      if (!boxUp.isValid()) boxUp.start();
      if (boxUp.elapsed() < 800) return;
      answered = box->text().toStdString();
      box->button(QMessageBox::Ok)->click();
    });
    answerer.start(5);
    const QPoint target = window->mapToGlobal(QPoint(600, 500));
    xdisplay::DragFiles({QString::fromStdString(bad)}, target, [&] { return !answered.empty(); });
    answerer.stop();
    ASSERT_EQ(answered, "Not a JPEG file: starts with $74 $68\n\n" + bad);
    xdisplay::HandleEventsFor(200);

    // Back in strip mode with the frame given back, and the window still maximised.
    EXPECT_EQ(form->ModeFlag, StripMode);
    EXPECT_EQ(form->BorderStyle(), bsSizeable);
    EXPECT_EQ(form->WindowState(), wsMaximized);
    const bool maximised = xdisplay::WaitUntil(
        [&] { return window->isMaximized() && window->frameGeometry() == area; }, 3000);
    if (!maximised) xdisplay::SaveShot(xdisplay::GrabScreen(), "refused-in-full-screen");
    ASSERT_TRUE(maximised) << window->frameGeometry().width() << "x"
                           << window->frameGeometry().height();
    EXPECT_EQ(form->Width(), area.width());
    EXPECT_EQ(form->Height(), area.height());
  }
}

} // namespace

} // namespace vindral
