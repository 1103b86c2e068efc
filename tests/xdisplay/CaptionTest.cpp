// Captions at the 8-point font on a real display: every button caption and label of the tool bar
// is whole inside the part of its control that can be seen, at the controls' own sizes.
#include "xdisplay/ToolBar.h"

#include <QFontInfo>

namespace vindral {

namespace {

using xdisplay::TBarControl;

std::string CaseName(const testing::TestParamInfo<TBarControl>& info) {
  return info.param.name;
}

class CaptionTest : public xdisplay::XDisplayTest, public testing::WithParamInterface<TBarControl> {
protected:
  // The part of a control that its parent shows, in screen coordinates.
  static QRect SeenPart(const TControl& control) {
    const QRect own = xdisplay::ScreenRect(*control.Widget());
    return own & xdisplay::ScreenRect(*control.Parent()->Widget());
  }
};

using ButtonCaptionTest = CaptionTest;
using LabelCaptionTest = CaptionTest;

TEST(CaptionFontTest, TheDefaultFaceIsTheNarrowSansSerif) {
  if (!Application) GTEST_SKIP() << "needs an X server with a window manager (scripts/xtest)";
  // Without the face (fonts-urw-base35) another one stands in, and the captions do not fit.
  TForm form(nullptr);
  TButton button(&form);
  const QFontInfo face(button.Widget()->font());
  EXPECT_TRUE(face.family().startsWith(DefaultFontName)) << face.family().toStdString();
  EXPECT_EQ(face.pointSize(), 8);
}

TEST_P(ButtonCaptionTest, TheCaptionIsWholeInsideTheButton) {
  xdisplay::TToolBarWindow window;
  const TBarControl& control = GetParam();
  TButton* button = nullptr;
  for (TButton* candidate : window.buttons) {
    if (candidate->Caption() == control.caption) button = candidate;
  }
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(window.Show());
  const QRect seen = SeenPart(*button);
  EXPECT_EQ(seen.size(), QSize(control.width, control.height));
  const QImage shot = xdisplay::GrabArea(seen);
  xdisplay::SaveShot(shot, std::string("caption-") + control.name);
  // Inside the button's frame: the face and the caption's ink.
  const QRect inside = shot.rect().adjusted(2, 2, -2, -2);
  const xdisplay::TInk ink = xdisplay::InkIn(shot, inside, xdisplay::CommonColor(shot, inside));
  const xdisplay::TInk whole = xdisplay::InkOfText(control.caption, button->Widget()->font());
  EXPECT_NEAR(ink.Bounds.width(), whole.Bounds.width(), 1) << "the caption is cut";
  EXPECT_NEAR(ink.Bounds.height(), whole.Bounds.height(), 1) << "the caption is cut";
  // It does not touch the button's frame.
  EXPECT_GT(ink.Bounds.left(), inside.left());
  EXPECT_LT(ink.Bounds.right(), inside.right());
}

TEST_P(LabelCaptionTest, TheCaptionIsWholeInTheVisiblePartOfThePanel) {
  xdisplay::TToolBarWindow window;
  const TBarControl& control = GetParam();
  TPanel* label = nullptr;
  for (TPanel* candidate : window.labels) {
    if (candidate->Caption() == control.caption) label = candidate;
  }
  ASSERT_NE(label, nullptr);
  ASSERT_TRUE(window.Show());
  // The panel lies partly above the tool bar's top edge: its upper rows cannot be seen.
  const QRect seen = SeenPart(*label);
  EXPECT_EQ(seen.size(), QSize(control.width, control.height + control.top));
  const QImage shot = xdisplay::GrabArea(seen);
  xdisplay::SaveShot(shot, std::string("caption-") + control.name);
  const xdisplay::TInk ink = xdisplay::InkIn(shot, shot.rect(), qRgb(0, 0, 0));
  const xdisplay::TInk whole = xdisplay::InkOfText(control.caption, label->Widget()->font());
  EXPECT_GT(whole.Bounds.width(), 10);
  EXPECT_NEAR(ink.Bounds.width(), whole.Bounds.width(), 1) << "the caption is cut";
  EXPECT_NEAR(ink.Bounds.height(), whole.Bounds.height(), 1) << "the caption is cut";
  EXPECT_NEAR(ink.Pixels, whole.Pixels, whole.Pixels / 10) << "the caption is cut";
}

INSTANTIATE_TEST_SUITE_P(ToolBar, ButtonCaptionTest, testing::ValuesIn(xdisplay::BarButtons),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(ToolBar, LabelCaptionTest, testing::ValuesIn(xdisplay::BarLabels),
                         CaseName);

} // namespace

} // namespace vindral
