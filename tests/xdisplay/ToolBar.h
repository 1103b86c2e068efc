#pragma once
// A black window with the viewer's tool bar, built with the sizes and captions of its layout:
// four push buttons, the three sliders with their hints and the three label panels.

#include "xdisplay/XDisplaySupport.h"

#include "slider/slider.h"
#include "ui/ExtCtrls.h"
#include "ui/StdCtrls.h"

#include <memory>
#include <ostream>

namespace vindral {

namespace xdisplay {

// A control of the tool bar: where it lies in the bar and what it says.
struct TBarControl {
  const char* name;    // the control's name in the viewer's layout
  int left, top;       // position in the tool bar
  int width, height;   // size
  const char* caption; // caption or hint
};

inline void PrintTo(const TBarControl& control, std::ostream* out) {
  *out << control.name;
}

inline constexpr TBarControl BarButtons[] = {
    {"Buttonmenu", 0, 0, 75, 25, "Menu (On/Off)"},
    {"Buttonfullscreen", 75, 0, 100, 25, "Full Screen (On/Off)"},
    {"ButtonPano", 175, 0, 94, 25, "Panorama (On/Off)"},
    {"Buttonstop", 269, 0, 77, 25, "Pause (On/Off)"},
};
inline constexpr TBarControl BarLabels[] = {
    {"Panel3", 351, -2, 31, 13, "Speed"},
    {"Panel4", 451, -2, 31, 13, "Angle"},
    {"Panel5", 537, -2, 33, 13, "Stretch"},
};
inline constexpr TBarControl BarSliders[] = {
    {"slidespeed", 346, 0, 100, 25, "Speed"},
    {"SlideAngle", 446, 0, 86, 25, "Angle"},
    {"SlideStretch", 532, 0, 100, 25, "Stretch"},
};

class TToolBarWindow {
public:
  TToolBarWindow() : form(std::make_unique<TForm>(nullptr)) {
    form->SetBounds(300, 200, 640, 480);
    form->SetColor(clBlack);
    bar = new TPanel(form.get());
    bar->SetParent(form.get());
    bar->SetBounds(0, 0, 640, 25);
    bar->SetColor(clBlack);
    bar->SetFontColor(clWhite);
    // In the layout's order: sliders and buttons, then the label panels above the sliders.
    const int ranges[3][3] = {{-100, 100, 0}, {1, 3000, 2000}, {-3000, 3000, 0}};
    for (int i = 0; i < 3; ++i) {
      const TBarControl& c = BarSliders[i];
      auto* slider = new TSlider(form.get());
      slider->SetParent(bar);
      slider->SetBounds(c.left, c.top, c.width, c.height);
      slider->SetHint(c.caption);
      slider->SetShowHint(true);
      slider->SetColor(clBlack);
      slider->SetEdgeSize(0);
      slider->SetOptions({});
      slider->SetIncrement(1);
      slider->SetMinValue(ranges[i][0]);
      slider->SetMaxValue(ranges[i][1]);
      slider->SetValue(ranges[i][2]);
      sliders[i] = slider;
    }
    for (int i = 0; i < 4; ++i) {
      const TBarControl& c = BarButtons[i];
      auto* button = new TButton(form.get());
      button->SetParent(bar);
      button->SetBounds(c.left, c.top, c.width, c.height);
      button->SetCaption(c.caption);
      buttons[i] = button;
    }
    for (int i = 0; i < 3; ++i) {
      const TBarControl& c = BarLabels[i];
      auto* label = new TPanel(form.get());
      label->SetParent(bar);
      label->SetBounds(c.left, c.top, c.width, c.height);
      label->SetCaption(c.caption);
      label->SetColor(clBlack);
      label->SetFontColor(clWhite);
      labels[i] = label;
    }
  }

  // Shows the window and waits until the window manager has framed it, it is the active window
  // (tooltips show on the active window) and it has painted all its controls.
  bool Show() {
    form->Show();
    if (!WaitUntilPainted(*form->Widget())) return false;
    form->Widget()->activateWindow();
    return WaitUntil([&] { return form->Widget()->isActiveWindow(); }) &&
           WaitUntilStill(form->Widget()->frameGeometry());
  }

  std::unique_ptr<TForm> form; // the window
  TPanel* bar = nullptr;       // the tool bar
  TButton* buttons[4] = {};    // as BarButtons
  TPanel* labels[3] = {};      // as BarLabels
  TSlider* sliders[3] = {};    // as BarSliders
};

} // namespace xdisplay

} // namespace vindral
