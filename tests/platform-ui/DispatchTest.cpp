// The dispatch: an exception that leaves any handler reaches the default handler and the program
// goes on; without a replacement the handler shows a modal message box with the text.
#include "UiTestSupport.h"

#include "ui/ExtCtrls.h"
#include "ui/StdCtrls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <stdexcept>

namespace vindral {

namespace {

using DispatchTest = UiTest;

TEST_F(DispatchTest, ExceptionsFromEveryKindOfHandlerReachTheDefaultHandler) {
  auto* button = new TButton(form.get());
  button->SetParent(form.get());
  int clicks = 0;
  button->OnClick = [&](TObject*) {
    ++clicks;
    throw Exception("click failed");
  };
  // A self-drawn control whose paint step fails.
  class TFailingPaint : public TCustomControl {
  public:
    using TCustomControl::TCustomControl;
    void Paint() override { throw std::runtime_error("paint failed"); }
  };
  auto* painted = new TFailingPaint(form.get());
  painted->SetParent(form.get());
  painted->SetBounds(100, 0, 20, 20);
  painted->OnMouseDown = [](TObject*, TMouseButton, TShiftState, int, int) {
    throw Exception("mouse failed");
  };
  auto* timer = new TTimer(form.get());
  timer->SetEnabled(false);
  timer->OnTimer = [](TObject*) { throw 42; };
  ShowForm();
  errors.clear();

  QTest::mouseClick(button->Widget(), Qt::LeftButton);
  QTest::mouseClick(button->Widget(), Qt::LeftButton); // the program went on
  EXPECT_EQ(clicks, 2);
  painted->Repaint();
  QTest::mousePress(painted->Widget(), Qt::LeftButton, {}, QPoint(3, 3));
  QTest::mouseRelease(painted->Widget(), Qt::LeftButton, {}, QPoint(3, 3));
  timer->SetEnabled(true);
  timer->Trigger();
  timer->SetEnabled(false);

  EXPECT_EQ(std::count(errors.begin(), errors.end(), "click failed"), 2);
  EXPECT_GE(std::count(errors.begin(), errors.end(), "paint failed"), 1);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "mouse failed"), 1);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "Unknown exception"), 1);
}

// The box the default handler shows, read once it is up, and closed with its button.
struct TShownBox {
  bool modal = false; // the box blocks the window
  std::string title;  // its title
  std::string text;   // its text
  bool plain = false; // shown as plain text, never as markup
};

TShownBox ShowAndReadBox(const Exception& error) {
  TShownBox shown;
  QTimer::singleShot(0, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (!box) return;
    shown.modal = box->isModal();
    shown.title = box->windowTitle().toStdString();
    if (auto* message = qobject_cast<QMessageBox*>(box)) {
      shown.text = message->text().toStdString();
      shown.plain = message->textFormat() == Qt::PlainText;
      message->button(QMessageBox::Ok)->click();
    }
  });
  Dispatch([&] { throw error; });
  return shown;
}

TEST_F(DispatchTest, TheDefaultHandlerShowsAModalMessageBoxWithTheTextAndTheLinesBeneathIt) {
  Application->OnException = nullptr;
  Application->SetTitle("Vindral 1.1");
  const TShownBox plain = ShowAndReadBox(Exception("Not a JPEG file: starts with 0x42 0x4d"));
  EXPECT_TRUE(plain.modal);
  EXPECT_EQ(plain.title, "Vindral 1.1");
  EXPECT_EQ(plain.text, "Not a JPEG file: starts with 0x42 0x4d");

  Exception detailed("BMP output must be grayscale or RGB");
  detailed.AddDetail("CMYK and YCCK pictures are not supported");
  detailed.AddDetail("/p/<b>print</b>.jpg");
  const TShownBox box = ShowAndReadBox(detailed);
  EXPECT_EQ(box.text, "BMP output must be grayscale or RGB\n\nCMYK and YCCK pictures are not "
                      "supported\n/p/<b>print</b>.jpg");
  EXPECT_TRUE(box.plain);
}

} // namespace

} // namespace vindral
