// Controls: positions relative to the parent, creation-order stacking with graphic controls
// beneath windowed ones, visibility, enabled state and hints.
#include "UiTestSupport.h"

#include "ui/ExtCtrls.h"
#include "ui/StdCtrls.h"

#include <QHelpEvent>
#include <QTest>
#include <QToolTip>

namespace vindral {

namespace {

using GeometryTest = UiTest;

TPanel* MakePanel(TForm& form, TWinControl* parent, TRect bounds, TColor color) {
  auto* panel = new TPanel(&form);
  panel->SetParent(parent);
  panel->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  panel->SetColor(color);
  return panel;
}

TEST_F(GeometryTest, PositionsAreRelativeToTheParentClientArea) {
  TPanel* outer = MakePanel(*form, form.get(), Bounds(10, 20, 200, 100), clRed);
  auto* button = new TButton(form.get());
  button->SetParent(outer);
  button->SetBounds(5, -2, 50, 25); // a negative top is clipped by the parent
  ShowForm();
  EXPECT_EQ(button->Widget()->mapTo(form->Widget(), QPoint(0, 0)), QPoint(15, 18));
  EXPECT_EQ(button->Left(), 5);
  EXPECT_EQ(button->Top(), -2);
  EXPECT_EQ(outer->ControlCount(), 1);
  EXPECT_EQ(outer->Controls(0), button);
  button->SetWidth(-4);
  EXPECT_EQ(button->Width(), 0);
}

TEST_F(GeometryTest, LaterSiblingsLieAboveAndGraphicControlsBeneathWindowedOnes) {
  TPanel* first = MakePanel(*form, form.get(), Bounds(0, 0, 100, 100), clRed);
  TPanel* second = MakePanel(*form, form.get(), Bounds(50, 0, 100, 100), clBlue);
  // An image created after both panels is still drawn beneath them.
  auto* image = new TImage(form.get());
  image->SetParent(form.get());
  image->SetBounds(0, 50, 200, 100);
  image->Picture()->Bitmap().SetSize(200, 100);
  image->Picture()->Bitmap().FillRect(Rect(0, 0, 200, 100), clLime);
  ShowForm();
  const QImage seen = Grab(*form);
  EXPECT_EQ(ColorAt(seen, 25, 25), clRed);
  EXPECT_EQ(ColorAt(seen, 75, 25), clBlue);   // second over first
  EXPECT_EQ(ColorAt(seen, 75, 75), clBlue);   // panels over the later image
  EXPECT_EQ(ColorAt(seen, 175, 75), clLime);  // the image where no panel is
  EXPECT_EQ(ColorAt(seen, 175, 25), clBlack); // the form's own colour
  (void)first;
  (void)second;
}

TEST_F(GeometryTest, VisibleIsTheControlsOwnFlag) {
  TPanel* outer = MakePanel(*form, form.get(), Bounds(0, 0, 100, 100), clRed);
  TPanel* inner = MakePanel(*form, outer, Bounds(0, 0, 10, 10), clBlue);
  ShowForm();
  EXPECT_TRUE(inner->Showing());
  outer->Hide();
  EXPECT_TRUE(inner->Visible());
  EXPECT_FALSE(inner->Showing());
  EXPECT_FALSE(inner->Widget()->isVisible());
  outer->Show();
  EXPECT_TRUE(inner->Widget()->isVisible());
  inner->SetEnabled(false);
  EXPECT_FALSE(inner->Widget()->isEnabled());
  EXPECT_FALSE(inner->Enabled());
}

// Asks the control's widget for its tooltip as the window system does, and returns what shows.
std::string ToolTipOf(TControl& control) {
  QToolTip::hideText();
  QWidget* widget = control.Widget();
  QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), widget->mapToGlobal(QPoint(2, 2)));
  QCoreApplication::sendEvent(widget, &help);
  // A control that shows no hint leaves the event unaccepted.
  return help.isAccepted() ? QToolTip::text().toStdString() : std::string();
}

TEST_F(GeometryTest, HintsShowAsTooltipsByTheirOwnOrTheParentsSetting) {
  TPanel* bar = MakePanel(*form, form.get(), Bounds(0, 0, 200, 30), clRed);
  TPanel* own = MakePanel(*form, bar, Bounds(0, 0, 50, 30), clBlue);
  TPanel* inherits = MakePanel(*form, bar, Bounds(60, 0, 50, 30), clBlue);
  own->SetHint("Speed");
  inherits->SetHint("Angle");
  own->SetShowHint(true); // its own setting, while the bar shows no hints
  ShowForm();
  EXPECT_EQ(ToolTipOf(*own), "Speed");
  EXPECT_EQ(ToolTipOf(*inherits), "");
  bar->SetShowHint(true);
  EXPECT_EQ(ToolTipOf(*inherits), "Angle");
  own->SetShowHint(false);
  bar->SetShowHint(true);
  EXPECT_FALSE(own->EffectiveShowHint());
  EXPECT_EQ(ToolTipOf(*own), "");
}

} // namespace

} // namespace vindral
