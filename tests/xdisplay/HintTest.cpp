// Hints on a real display: while the pointer rests on a slider of the tool bar its hint shows as
// a tooltip with readable text: first the slider's name, after a change of value the value.
#include "xdisplay/ToolBar.h"

#include <QPointer>
#include <QToolTip>

#include <string>

namespace vindral {

namespace {

using xdisplay::TBarControl;

// The tooltip window shown now, or nullptr.
QWidget* ShownToolTip() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->inherits("QTipLabel") && widget->isVisible()) return widget;
  }
  return nullptr;
}

// What the screen shows of the tooltip.
struct TTipSeen {
  QString text;          // the tooltip's text
  double blackShare = 1; // share of its area that is black
  int inkWidth = 0;      // width of the ink on its background
  int wholeWidth = 0;    // width of the ink of its text drawn whole in its font
};

// Rests the pointer on a point of the screen until a tooltip shows, and looks at it.
std::optional<TTipSeen> RestOn(const QPoint& point, const std::string& shotName) {
  // Two steps, as a hand moves: onto the slider, then a little on it.
  xdisplay::MovePointer(point - QPoint(4, 0));
  xdisplay::HandleEventsFor(50);
  xdisplay::MovePointer(point);
  QPointer<QWidget> tip;
  if (!xdisplay::WaitUntil([&] { return (tip = ShownToolTip()) != nullptr; })) return {};
  if (!xdisplay::WaitUntilPainted(*tip) || !tip) return {};
  const QImage shot = xdisplay::GrabArea(tip->frameGeometry());
  xdisplay::SaveShot(shot, shotName);
  TTipSeen seen;
  seen.text = QToolTip::text();
  seen.blackShare = xdisplay::ShareOf(shot, shot.rect(), qRgb(0, 0, 0));
  // Inside the tooltip's one-pixel border.
  const QRect inside = shot.rect().adjusted(1, 1, -1, -1);
  seen.inkWidth = xdisplay::InkIn(shot, inside, xdisplay::CommonColor(shot, inside)).Bounds.width();
  if (!tip) return {};
  seen.wholeWidth = xdisplay::InkOfText(seen.text, tip->font()).Bounds.width();
  return seen;
}

// Moves the pointer off the window and waits until the tooltip has gone.
bool PointerAway(const TForm& form) {
  xdisplay::MovePointer(form.Widget()->frameGeometry().bottomRight() + QPoint(40, 40));
  return xdisplay::WaitUntil([] { return ShownToolTip() == nullptr; });
}

struct THintCase {
  TBarControl slider; // the slider as the tool bar has it
  int newValue;       // a value the user moves it to
};

void PrintTo(const THintCase& hintCase, std::ostream* out) {
  *out << hintCase.slider.name;
}

class HintTest : public xdisplay::XDisplayTest, public testing::WithParamInterface<THintCase> {};

TEST_P(HintTest, TheHintShowsAsAReadableTooltipBeforeAndAfterAChangeOfValue) {
  xdisplay::TToolBarWindow window;
  const TBarControl& control = GetParam().slider;
  TSlider* slider = nullptr;
  for (TSlider* candidate : window.sliders) {
    if (candidate->Hint() == control.caption) slider = candidate;
  }
  ASSERT_NE(slider, nullptr);
  ASSERT_TRUE(window.Show());
  // On the ruler left of the thumb, where nothing else lies over the slider.
  const QPoint onRuler = xdisplay::ScreenRect(*slider->Widget()).topLeft() + QPoint(80, 20);

  const std::optional<TTipSeen> before = RestOn(onRuler, std::string("hint-") + control.name);
  ASSERT_TRUE(before) << "no tooltip";
  EXPECT_EQ(before->text.toStdString(), control.caption);
  EXPECT_LT(before->blackShare, 0.5) << "the tooltip is black";
  EXPECT_GT(before->wholeWidth, 10);
  EXPECT_NEAR(before->inkWidth, before->wholeWidth, 2) << "the tooltip's text cannot be read";

  // What the viewer's change handlers do: the value becomes the hint.
  ASSERT_TRUE(PointerAway(*window.form));
  slider->SetValue(GetParam().newValue);
  slider->SetHint(std::to_string(slider->Value()));
  const std::optional<TTipSeen> after =
      RestOn(onRuler, std::string("hint-") + control.name + "-changed");
  ASSERT_TRUE(after) << "no tooltip after the change";
  EXPECT_EQ(after->text.toStdString(), std::to_string(GetParam().newValue));
  EXPECT_LT(after->blackShare, 0.5) << "the tooltip is black";
  EXPECT_NEAR(after->inkWidth, after->wholeWidth, 2) << "the tooltip's text cannot be read";
  PointerAway(*window.form);
}

INSTANTIATE_TEST_SUITE_P(ToolBar, HintTest,
                         testing::Values(THintCase{xdisplay::BarSliders[0], -42},
                                         THintCase{xdisplay::BarSliders[1], 2999},
                                         THintCase{xdisplay::BarSliders[2], -1234}),
                         [](const testing::TestParamInfo<THintCase>& info) {
                           return std::string(info.param.slider.name);
                         });

} // namespace

} // namespace vindral
