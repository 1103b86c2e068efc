// Self-drawn controls: the canvas (transparent bitmaps, rectangles, focus rectangle), mouse
// events with capture, keys, focus and cursors.
#include "UiTestSupport.h"

#include <QTest>

namespace vindral {

namespace {

using CanvasTest = UiTest;

// A control whose paint step runs a given drawing, and which records its mouse and key events.
class TProbeControl : public TCustomControl {
public:
  using TCustomControl::TCustomControl;
  void Paint() override {
    if (draw) draw(Canvas());
  }
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override {
    log.push_back("down " + std::to_string(button) + " " + std::to_string(shift.Flags()) + " " +
                  std::to_string(x) + "," + std::to_string(y));
    if (captureOnDown) SetMouseCapture(true);
  }
  void MouseMove(TShiftState shift, int x, int y) override {
    if (shift.Contains(ssLeft))
      log.push_back("move " + std::to_string(x) + "," + std::to_string(y));
  }
  void MouseUp(TMouseButton button, TShiftState, int x, int y) override {
    log.push_back("up " + std::to_string(button) + " " + std::to_string(x) + "," +
                  std::to_string(y));
    SetMouseCapture(false);
  }
  void KeyDown(uint16_t& key, TShiftState shift) override {
    keys.push_back(key);
    if (!shift.HasModifier() && (key == VK_LEFT || key == VK_HOME)) key = 0; // consumed
  }
  void DoEnter() override { log.push_back("enter"); }
  std::function<void(TCanvas&)> draw; // what Paint draws
  std::vector<std::string> log;       // mouse and focus events
  std::vector<uint16_t> keys;         // keys seen
  bool captureOnDown = false;         // capture the mouse on a press
};

TProbeControl* MakeProbe(TForm& form) {
  auto* probe = new TProbeControl(&form);
  probe->SetParent(&form);
  probe->SetBounds(10, 10, 40, 30);
  probe->SetColor(clBlack);
  return probe;
}

TEST_F(CanvasTest, TransparentBitmapsLeaveTheirKeyColourUndrawn) {
  TProbeControl* probe = MakeProbe(*form);
  TBitmap thumb;
  thumb.SetSize(4, 2);
  thumb.FillRect(Rect(0, 0, 4, 2), clWhite);
  thumb.SetPixel(1, 0, clOlive);
  thumb.SetPixel(3, 1, clOlive);
  probe->draw = [&](TCanvas& canvas) {
    canvas.Brush.Color = clRed;
    canvas.FillRect(Rect(0, 0, 10, 10));
    canvas.DrawTransparent(2, 3, thumb, clOlive);
    canvas.Draw(20, 3, thumb);                                      // opaque
    canvas.DrawPart(30, 3, thumb, Rect(2, 0, 4, 2), true, clOlive); // right half only
  };
  ShowForm();
  const QImage seen = Grab(*probe);
  EXPECT_EQ(ColorAt(seen, 2, 3), clWhite);
  EXPECT_EQ(ColorAt(seen, 3, 3), clRed); // olive pixel: the red beneath shows
  EXPECT_EQ(ColorAt(seen, 5, 4), clRed);
  EXPECT_EQ(ColorAt(seen, 21, 3), clOlive);
  EXPECT_EQ(ColorAt(seen, 30, 3), clWhite);
  EXPECT_EQ(ColorAt(seen, 31, 4), clBlack); // transparent, over the control's background
  EXPECT_EQ(ColorAt(seen, 32, 3), clBlack); // past the two drawn columns
}

TEST_F(CanvasTest, RectanglesOutlineWithThePenAndFillWithTheBrush) {
  TProbeControl* probe = MakeProbe(*form);
  probe->draw = [](TCanvas& canvas) {
    canvas.Pen.Color = clYellow;
    canvas.Brush.Color = clBlue;
    canvas.Rectangle(2, 2, 8, 6);
    canvas.Rectangle(20, 2, 21, 5); // one pixel wide: a tick mark of 3 pixels
    canvas.DrawFocusRect(Rect(25, 2, 31, 8));
  };
  ShowForm();
  const QImage seen = Grab(*probe);
  EXPECT_EQ(ColorAt(seen, 2, 2), clYellow);
  EXPECT_EQ(ColorAt(seen, 7, 5), clYellow); // right and bottom edges at x2 - 1, y2 - 1
  EXPECT_EQ(ColorAt(seen, 8, 5), clBlack);
  EXPECT_EQ(ColorAt(seen, 4, 4), clBlue);
  EXPECT_EQ(ColorAt(seen, 20, 4), clYellow);
  EXPECT_EQ(ColorAt(seen, 20, 5), clBlack);
  // The focus rectangle inverts every other outline pixel of the black background.
  EXPECT_EQ(ColorAt(seen, 25, 3), clWhite);
  EXPECT_EQ(ColorAt(seen, 26, 3), clBlack);
  EXPECT_EQ(ColorAt(seen, 27, 4), clBlack); // inside stays untouched
}

TEST_F(CanvasTest, MouseEventsStayWithTheControlWhileTheButtonIsHeld) {
  TProbeControl* probe = MakeProbe(*form);
  probe->captureOnDown = true;
  ShowForm();
  QWidget* widget = probe->Widget();
  QTest::mousePress(widget, Qt::LeftButton, Qt::ShiftModifier, QPoint(5, 6));
  EXPECT_TRUE(probe->MouseCapture());
  // A move far outside the control still reaches it.
  QMouseEvent move(QEvent::MouseMove, QPointF(200, 7), widget->mapToGlobal(QPointF(200, 7)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &move);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(200, 7));
  EXPECT_FALSE(probe->MouseCapture());
  QTest::mouseDClick(widget, Qt::LeftButton, {}, QPoint(1, 1));
  ASSERT_GE(probe->log.size(), 3u);
  EXPECT_EQ(probe->log[0], "down 0 " + std::to_string(ssShift | ssLeft) + " 5,6");
  EXPECT_EQ(probe->log[1], "move 200,7");
  EXPECT_EQ(probe->log[2], "up 0 200,7");
  // The second press of a double click carries ssDouble.
  const std::string doubled = "down 0 " + std::to_string(ssLeft | ssDouble) + " 1,1";
  EXPECT_NE(std::find(probe->log.begin(), probe->log.end(), doubled), probe->log.end());
}

TEST_F(CanvasTest, KeysTheControlConsumesDoNotReachTheForm) {
  TProbeControl* probe = MakeProbe(*form);
  probe->SetTabStop(true);
  std::vector<uint16_t> formKeys;
  form->OnKeyDown = [&](TObject*, uint16_t& key, TShiftState) { formKeys.push_back(key); };
  ShowForm();
  QTest::keyClick(probe->Widget(), Qt::Key_Left);
  QTest::keyClick(probe->Widget(), Qt::Key_Home);
  QTest::keyClick(probe->Widget(), Qt::Key_A);
  QTest::keyClick(probe->Widget(), Qt::Key_Left, Qt::ShiftModifier);
  // The Shift key itself comes as a key too; with it held the arrow is passed on.
  EXPECT_EQ(probe->keys, (std::vector<uint16_t>{VK_LEFT, VK_HOME, 'A', VK_SHIFT, VK_LEFT}));
  EXPECT_EQ(formKeys, (std::vector<uint16_t>{'A', VK_SHIFT, VK_LEFT}));
}

TEST_F(CanvasTest, FocusAndCursor) {
  TProbeControl* probe = MakeProbe(*form);
  probe->SetTabStop(true);
  ShowForm();
  form->Widget()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form->Widget()));
  probe->SetFocus();
  Settle();
  EXPECT_TRUE(probe->Focused());
  EXPECT_NE(std::find(probe->log.begin(), probe->log.end(), "enter"), probe->log.end());

  TBitmap hand;
  hand.SetSize(32, 32);
  hand.FillRect(Rect(0, 0, 32, 32), clOlive);
  hand.FillRect(Rect(6, 16, 8, 32), clBlack);
  RegisterCursor(14000, hand, clOlive, TPoint{6, 16});
  EXPECT_TRUE(CursorRegistered(14000));
  probe->SetCursor(14000);
  EXPECT_EQ(probe->Widget()->cursor().shape(), Qt::BitmapCursor);
  EXPECT_EQ(probe->Widget()->cursor().hotSpot(), QPoint(6, 16));
}

} // namespace

} // namespace vindral
