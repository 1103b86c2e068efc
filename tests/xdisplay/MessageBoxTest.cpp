// The default exception handler's message box on a real display: a failure in the drop handler
// of files dragged from another program shows a box titled with the application's title, with
// the message's text and the lines beneath it, an icon and an OK button, and a real click on OK
// closes it.
#include "xdisplay/XDisplaySupport.h"

#include "ui/ExtCtrls.h"
#include "ui/ShellApi.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>
#include <optional>
#include <vector>

namespace vindral {

namespace {

// A black window like the viewer's, whose drop handler fails with the text and the lines beneath
// it given.
class TFailingDropForm : public TForm {
public:
  explicit TFailingDropForm(Exception failure) : TForm(nullptr), failure_(std::move(failure)) {}

  void FilesDropped(TWMDropFiles& message) override {
    DragFinish(message.Drop);
    throw failure_;
  }

private:
  Exception failure_; // what the handler raises
};

// What the screen showed of the box, and what a click on its OK button did.
struct TBoxSeen {
  QString title;              // the box's title
  double blackShare = 1;      // share of the client area that is black
  int textWidth = 0;          // width of the ink in the text's place
  int textHeight = 0;         // height of that ink
  int textLines = 0;          // lines of the text
  QRect wholeText;            // the ink of the text's lines drawn whole in the label's font
  int okTextWidth = 0;        // width of the ink of "OK" drawn whole in the button's font
  int iconPixels = 0;         // pixels of the icon that stand out from the background
  int okInkWidth = 0;         // width of the ink inside the OK button
  bool okFramed = false;      // the button's edge stands out from the box's background
  bool closedByClick = false; // a real click on OK closed the box
};

// Looks at the message box on the screen, then clicks its OK button with the real pointer.
TBoxSeen InspectBox(QMessageBox& box, const std::string& shotName) {
  TBoxSeen seen;
  seen.title = box.windowTitle();
  if (!xdisplay::WaitUntilPainted(box)) return seen;
  const QImage shot = xdisplay::GrabArea(box.frameGeometry());
  xdisplay::SaveShot(shot, shotName);
  const QPoint origin = box.frameGeometry().topLeft();
  auto inShot = [&](const QWidget& widget) {
    return xdisplay::ScreenRect(widget).translated(-origin);
  };
  const QRect client = inShot(box);
  seen.blackShare = xdisplay::ShareOf(shot, client, qRgb(0, 0, 0));
  const QRgb background = xdisplay::CommonColor(shot, client);

  if (const auto* text = box.findChild<QLabel*>("qt_msgbox_label")) {
    const xdisplay::TInk ink = xdisplay::InkIn(shot, inShot(*text), background);
    seen.textWidth = ink.Bounds.width();
    seen.textHeight = ink.Bounds.height();
    const QStringList lines = text->text().split('\n');
    seen.textLines = int(lines.size());
    seen.wholeText = xdisplay::InkOfLines(lines, text->font()).Bounds;
  }
  if (const auto* icon = box.findChild<QLabel*>("qt_msgboxex_icon_label"))
    seen.iconPixels = xdisplay::InkIn(shot, inShot(*icon), background).Pixels;
  if (QAbstractButton* ok = box.button(QMessageBox::Ok)) {
    const QRect area = inShot(*ok);
    seen.okInkWidth = xdisplay::InkIn(shot, area.adjusted(3, 3, -3, -3), background).Bounds.width();
    seen.okFramed = xdisplay::InkIn(shot, area, background).Pixels > area.width();
    seen.okTextWidth = xdisplay::InkOfText("OK", ok->font()).Bounds.width();
    xdisplay::Click(xdisplay::ScreenRect(*ok).center());
    seen.closedByClick = xdisplay::WaitUntil([&] { return !box.isVisible(); });
  }
  // A box that did not close is closed here, so that the test goes on.
  if (box.isVisible()) box.done(QMessageBox::Ok);
  return seen;
}

struct TBoxCase {
  const char* name;                // the case's name
  const char* message;             // the text the drop handler raises
  std::vector<const char*> detail; // the lines beneath it
};

void PrintTo(const TBoxCase& boxCase, std::ostream* out) {
  *out << boxCase.name;
}

class MessageBoxTest : public xdisplay::XDisplayTest, public testing::WithParamInterface<TBoxCase> {
protected:
  void SetUp() override {
    XDisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    savedTitle_ = Application->Title();
    Application->SetTitle("Vindral 1.1");
  }
  void TearDown() override {
    if (savedTitle_) Application->SetTitle(*savedTitle_);
    XDisplayTest::TearDown();
  }

private:
  std::optional<std::string> savedTitle_; // the application's title before the test
};

TEST_P(MessageBoxTest, AFailedDropShowsTheTextTheIconAndAnOkButtonThatAClickCloses) {
  QTemporaryDir folder;
  const std::string name = folder.filePath("bad.jpg").toStdString();
  std::ofstream(name) << "this is text\n";
  Exception failure(GetParam().message);
  for (const char* line : GetParam().detail) failure.AddDetail(line);
  TFailingDropForm form(failure);
  bool painted = false;
  TPanel* panel = xdisplay::ShowDropTarget(form, 200, 150, painted);
  ASSERT_TRUE(painted);

  // The box runs its own event loop inside the drop handler: it is looked at from a timer.
  std::optional<TBoxSeen> seen;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    watch.stop();
    seen = InspectBox(*box, std::string("messagebox-") + GetParam().name);
  });
  watch.start(20);
  const QString dropped = xdisplay::DragFiles({QString::fromStdString(name)},
                                              xdisplay::ScreenRect(*panel->Widget()).center(),
                                              [&] { return seen.has_value(); });
  watch.stop();
  EXPECT_EQ(dropped, "dropped");
  ASSERT_TRUE(seen) << "no message box appeared";

  EXPECT_EQ(seen->title, "Vindral 1.1");
  EXPECT_LT(seen->blackShare, 0.5) << "the box is black";
  // The whole text is drawn, the lines beneath the message each whole on a line of its own: its
  // ink is as wide and as high as the lines set in the label's font.
  EXPECT_GT(seen->wholeText.width(), 50);
  EXPECT_NEAR(seen->textWidth, seen->wholeText.width(), 2);
  // (The label's lines may lie a pixel further apart than the font's.)
  EXPECT_NEAR(seen->textHeight, seen->wholeText.height(), 1 + seen->textLines);
  EXPECT_GT(seen->iconPixels, 200) << "no icon";
  // The button's caption (beside a small icon of its own, in some styles) is there.
  EXPECT_GE(seen->okInkWidth, seen->okTextWidth) << "no caption on the OK button";
  EXPECT_TRUE(seen->okFramed) << "the OK button cannot be seen";
  EXPECT_TRUE(seen->closedByClick) << "a click on OK did not close the box";
  // The program goes on: the window is still there and shown.
  EXPECT_TRUE(form.Widget()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, MessageBoxTest,
    testing::Values(TBoxCase{"NotAJpegFile", "Not a JPEG file: starts with $74 $68", {}},
                    TBoxCase{"TruncatedFile", "Premature end of JPEG file", {"/photos/cut.jpg"}},
                    TBoxCase{"FourComponents",
                             "BMP output must be grayscale or RGB",
                             {"CMYK and YCCK pictures are not supported", "/photos/print.jpg"}}),
    [](const testing::TestParamInfo<TBoxCase>& info) { return std::string(info.param.name); });

} // namespace

} // namespace vindral
