// Forms: outer geometry with the frame, borderless and maximised windows, resize events.
#include "UiTestSupport.h"

#include "ui/ShellApi.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

using FormTest = UiTest;

TEST_F(FormTest, WidthAndHeightAreTheOuterSizeWithTheFrame) {
  form->SetBounds(20, 30, 640, 480);
  ShowForm();
  EXPECT_EQ(form->Width(), 640);
  EXPECT_EQ(form->Height(), 480);
  // The window system agrees: its frame geometry is the outer size.
  EXPECT_EQ(form->Widget()->frameGeometry().size(), QSize(640, 480));
  EXPECT_EQ(form->ClientWidth(), 640 - form->FrameLeft() - form->FrameRight());
  EXPECT_EQ(form->ClientHeight(), 480 - form->FrameTop() - form->FrameBottom());
}

TEST_F(FormTest, SettingTheSizeRunsOnResize) {
  int resizes = 0;
  form->OnResize = [&](TObject* sender) {
    EXPECT_EQ(sender, form.get());
    ++resizes;
  };
  ShowForm();
  resizes = 0;
  form->SetWidth(500);
  EXPECT_EQ(resizes, 1);
  form->SetLeft(3); // a move alone is no resize
  Settle();
  EXPECT_EQ(resizes, 1);
  EXPECT_EQ(form->Width(), 500);
}

TEST_F(FormTest, FullScreenAndBackToAWindowOf640By480) {
  form->SetBounds(0, 0, 700, 500);
  ShowForm();
  DragAcceptFiles(form->Handle(), true);
  std::vector<int> widths;
  form->OnResize = [&](TObject*) { widths.push_back(form->Width()); };

  form->SetBorderStyle(bsNone);
  form->SetWindowState(wsMaximized);
  Settle();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(form->Width(), screen.width());
  EXPECT_EQ(form->Height(), screen.height());
  EXPECT_EQ(form->FrameLeft(), 0);
  EXPECT_EQ(form->ClientWidth(), screen.width());
  ASSERT_FALSE(widths.empty());
  EXPECT_EQ(widths.back(), screen.width());

  form->SetHeight(480);
  form->SetWidth(640);
  form->SetBorderStyle(bsSizeable);
  form->SetWindowState(wsNormal);
  EXPECT_EQ(form->Width(), 640);
  EXPECT_EQ(form->Height(), 480);
  Settle();
  EXPECT_EQ(form->Width(), 640);
  EXPECT_EQ(form->Height(), 480);
  EXPECT_EQ(form->Widget()->frameGeometry().size(), QSize(640, 480));
  EXPECT_TRUE(form->Widget()->isVisible());
  // The new native window is still a drop target.
  EXPECT_TRUE(form->AcceptsFiles());
  EXPECT_TRUE(form->Widget()->acceptDrops());
}

TEST_F(FormTest, CentredOnTheScreenAtTheFirstShowing) {
  form->SetPosition(poScreenCenter);
  form->SetBounds(0, 0, 640, 480);
  ShowForm();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(form->Left(), screen.x() + (screen.width() - 640) / 2);
  EXPECT_EQ(form->Top(), screen.y() + (screen.height() - 480) / 2);
}

} // namespace
