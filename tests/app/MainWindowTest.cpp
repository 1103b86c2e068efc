// The main window: its layout and start state, the mode state with every transition, the tool
// bar's shrinking, full screen, pause and the sliders' hints.
#include "MainFormTestSupport.h"

#include <QGuiApplication>
#include <QScreen>

#include <functional>
#include <ostream>

namespace vindral {

namespace {

// Where a control of the layout lies at start.
struct ControlPlace {
  const char* name;   // the control
  const char* parent; // its parent's name
  // Measured from the parent's top left corner, not the window's: img1's left of 120 is (640 -
  // 400) / 2 within the 640 wide Panelbild.
  int left, top, width, height;
};

// The control table of the layout. imgpan, Panelbild and img1 stand where the first layout of
// the window puts them (img1 still empty at 400 x 400): the view 400 x 400 in the middle of the
// 640 x 480 window, the strip panel at 480 / 2 - 400 / 2 = 40, img1 at its top and centred.
const ControlPlace StartPlaces[] = {
    {"imgpan", "MainForm", 120, 40, 400, 400},      {"Panelbild", "MainForm", 0, 40, 640, 400},
    {"img1", "Panelbild", 120, 0, 400, 400},        {"img2", "Panelbild", 304, 160, 105, 105},
    {"Panel1", "MainForm", 0, 0, 640, 25},          {"SlideStretch", "Panel1", 532, 0, 100, 25},
    {"ButtonPano", "Panel1", 175, 0, 94, 25},       {"Buttonstop", "Panel1", 269, 0, 77, 25},
    {"Buttonfullscreen", "Panel1", 75, 0, 100, 25}, {"SlideAngle", "Panel1", 446, 0, 86, 25},
    {"slidespeed", "Panel1", 346, 0, 100, 25},      {"Panel3", "Panel1", 351, -2, 31, 13},
    {"Panel4", "Panel1", 451, -2, 31, 13},          {"Panel5", "Panel1", 537, -2, 33, 13},
    {"Panel2", "Panel1", 346, 0, 289, 25},          {"Label1", "Panel2", 3, -1, 193, 13},
    {"Label2", "Panel2", 3, 12, 253, 13},           {"Buttonmenu", "Panel1", 0, 0, 75, 25},
};

// Checks the window as SetUp leaves it, shown and settled with no picture loaded, because a load
// or a resize lays several of these controls out anew.
TEST_F(MainFormTest, TheLayoutPlacesEveryControlOfTheTable) {
  for (const ControlPlace& place : StartPlaces) {
    // The cast gives null both for a name the form does not know and for a component that is not a
    // control, so one check covers both. It must end the test, as the next lines use the pointer.
    auto* control = dynamic_cast<TControl*>(form->FindComponent(place.name));
    ASSERT_NE(control, nullptr) << place.name;
    ASSERT_NE(control->Parent(), nullptr) << place.name;
    EXPECT_EQ(control->Parent()->Name(), place.parent) << place.name;
    EXPECT_EQ(control->BoundsRect(), Bounds(place.left, place.top, place.width, place.height))
        << place.name;
  }
  // Creation order is stacking order: the tool bar over the strip over the view, Panel2 over
  // the sliders, img2 over img1.
  auto indexIn = [](const TWinControl* parent, const TControl* child) {
    for (int i = 0; i < parent->ControlCount(); ++i)
      if (parent->Controls(i) == child) return i;
    // A control that is not a child of that parent gets -1. The table loop above has already
    // compared the parent of every control that is looked up below.
    return -1;
  };
  EXPECT_LT(indexIn(form.get(), form->imgpan), indexIn(form.get(), form->Panelbild));
  EXPECT_LT(indexIn(form.get(), form->Panelbild), indexIn(form.get(), form->Panel1));
  EXPECT_LT(indexIn(form->Panelbild, form->img1), indexIn(form->Panelbild, form->img2));
  // Panel2 spans 346 to 635 in Panel1 and so lies across all three sliders, which run from 346 to
  // 632. Only its higher index puts its text in front of them.
  for (const TControl* covered : std::initializer_list<const TControl*>{
           form->slidespeed, form->SlideAngle, form->SlideStretch, form->Panel3}) {
    EXPECT_LT(indexIn(form->Panel1, covered), indexIn(form->Panel1, form->Panel2));
  }
}

TEST_F(MainFormTest, StartsWithOnlyTheMenuButtonUsableAndNoTimerRunning) {
  // rfind with position 0 can match only at the very start, so this is a prefix test: whatever
  // follows the version in the caption is free to change.
  EXPECT_EQ(form->Caption().rfind("Vindral 1.1", 0), 0u);
  EXPECT_EQ(form->Width(), 640);
  EXPECT_EQ(form->Height(), 480);
  EXPECT_EQ(form->Color(), clBlack);
  EXPECT_EQ(form->BorderStyle(), bsSizeable);
  EXPECT_EQ(form->WindowState(), wsNormal);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The window is centred in the available area, which need not begin at 0: on an area 800 wide
  // that starts at x = 0 the left edge is (800 - 640) / 2 = 80.
  EXPECT_EQ(form->Left(), screen.x() + (screen.width() - 640) / 2);
  EXPECT_EQ(form->ModeFlag, StripMode);
  EXPECT_EQ(form->SpeedStep, 0);
  EXPECT_TRUE(form->AcceptsFiles());

  EXPECT_TRUE(form->Buttonmenu->Enabled());
  for (const TButton* button : {form->ButtonPano, form->Buttonstop, form->Buttonfullscreen})
    EXPECT_FALSE(button->Enabled()) << button->Caption();
  EXPECT_EQ(form->Buttonmenu->Caption(), "Menu (On/Off)");
  EXPECT_EQ(form->Buttonfullscreen->Caption(), "Full Screen (On/Off)");
  EXPECT_EQ(form->ButtonPano->Caption(), "Panorama (On/Off)");
  EXPECT_EQ(form->Buttonstop->Caption(), "Pause (On/Off)");
  // These are the values SetUp saved, in the order Timermove, TimerPano, Timermenu, before it
  // raised every interval to an hour. Asking the timers themselves here would give 3600000.
  EXPECT_EQ(layoutIntervals, (std::vector<unsigned>{50, 50, 50}));
  for (TTimer* timer : {form->Timermove, form->TimerPano, form->Timermenu})
    EXPECT_FALSE(timer->Enabled()) << timer->Name();

  EXPECT_TRUE(form->Panel2->Showing());
  EXPECT_EQ(form->Label1->Caption().rfind("Vindral 1.1", 0), 0u);
  EXPECT_FALSE(form->Label2->Caption().empty());
  EXPECT_EQ(form->Panelbild->Caption(),
            "Drag and Drop 360 Degree/Panorama JPG Image. Change Speed etc. With the Slide Bars.");
  EXPECT_EQ(form->Panel3->Caption(), "Speed");
  EXPECT_EQ(form->Panel4->Caption(), "Angle");
  EXPECT_EQ(form->Panel5->Caption(), "Stretch");
  for (const TPanel* panel :
       {form->Panelbild, form->Panel1, form->Panel2, form->Panel3, form->Panel4, form->Panel5}) {
    EXPECT_EQ(panel->Color(), clBlack) << panel->Name();
    EXPECT_EQ(panel->Font().Color, clWhite) << panel->Name();
    EXPECT_EQ(panel->Font().Size, 8) << panel->Name();
  }
  EXPECT_TRUE(form->imgpan->Picture()->Empty());
  EXPECT_FALSE(form->imgpan->AutoSize());
}

TEST_F(MainFormTest, TheSlidersAndPictureControlsHaveTheirLayoutSettings) {
  struct SliderSettings {
    TSlider* slider;
    const char* hint;
    int minValue, maxValue, value;
  };
  // These are the ranges before any picture is shown. Entering panorama mode sets the Stretch
  // range anew from the width shown: a picture 1000 wide gives -1000 to 333, so the -3000 to 3000
  // here holds only at start.
  for (const SliderSettings& s : {SliderSettings{form->SlideStretch, "Stretch", -3000, 3000, 0},
                                  SliderSettings{form->SlideAngle, "Angle", 1, 3000, 2000},
                                  SliderSettings{form->slidespeed, "Speed", -100, 100, 0}}) {
    EXPECT_EQ(s.slider->Hint(), s.hint);
    EXPECT_EQ(s.slider->MinValue(), s.minValue) << s.hint;
    EXPECT_EQ(s.slider->MaxValue(), s.maxValue) << s.hint;
    EXPECT_EQ(s.slider->Value(), s.value) << s.hint;
    EXPECT_EQ(s.slider->Increment(), 1) << s.hint;
    EXPECT_EQ(s.slider->EdgeSize(), 0) << s.hint;
    EXPECT_EQ(s.slider->NumThumbStates(), 2) << s.hint;
    EXPECT_EQ(s.slider->Options(), TSliderOptions{}) << s.hint;
    EXPECT_EQ(s.slider->Color(), clBlack) << s.hint;
    EXPECT_TRUE(s.slider->ShowHint()) << s.hint;
    // The hint setting is the slider's own and not taken over from the tool bar, so a change of
    // the parent's setting leaves the sliders' value hints on.
    EXPECT_FALSE(s.slider->ParentShowHint()) << s.hint;
  }
  const TJPEGImage& img1 = *form->img1;
  EXPECT_TRUE(img1.AutoSize());
  EXPECT_EQ(img1.NumOfColors(), TNumOfColors::TrueColor);
  EXPECT_EQ(img1.DCTMethod(), TDCTMethod::Integ);
  EXPECT_EQ(img1.Dither(), TDither::FS);
  EXPECT_TRUE(img1.FastProcessing());
  // The flags are joined with "or" inside one negative check, so it passes only when every one of
  // them is off.
  EXPECT_FALSE(img1.GrayScale() || img1.NoSmooth() || img1.OnePass());
  EXPECT_EQ(img1.ProgressStep(), 10);
  EXPECT_EQ(img1.Quality(), 75);
  // img1 receives the loads, and its progress handler is what unlocks the controls. img2 only
  // shows the pixels of img1's picture in strip mode, hence no handler on it further down.
  EXPECT_TRUE(img1.OnProgress);
  const TJPEGImage& img2 = *form->img2;
  EXPECT_FALSE(img2.AutoSize());
  EXPECT_EQ(img2.NumOfColors(), TNumOfColors::_256);
  EXPECT_EQ(img2.Dither(), TDither::FS);
  EXPECT_FALSE(img2.FastProcessing() || img2.GrayScale() || img2.NoSmooth() || img2.OnePass());
  EXPECT_FALSE(img2.OnProgress);
  EXPECT_TRUE(img2.Picture()->Empty());
  for (const TControl* control :
       std::initializer_list<const TControl*>{form->img1, form->img2, form->imgpan})
    EXPECT_TRUE(control->OnMouseMove) << control->Name();
}

// No event handling is needed between setting a value and reading the hint: SetValue runs the
// slider's change handler before it returns. The values must lie within the start ranges, and
// -3000 is the lowest that Stretch takes.
TEST_F(MainFormTest, SlidersShowTheirValueAsHintOnceMoved) {
  form->slidespeed->SetValue(-37);
  EXPECT_EQ(form->SpeedStep, -37);
  EXPECT_EQ(form->slidespeed->Hint(), "-37");
  form->SlideAngle->SetValue(12);
  EXPECT_EQ(form->SlideAngle->Hint(), "12");
  form->SlideStretch->SetValue(-3000);
  EXPECT_EQ(form->SlideStretch->Hint(), "-3000");
  // Moving the other two sliders must leave the speed alone, so the -37 from the first step is
  // still there.
  EXPECT_EQ(form->SpeedStep, -37);
}

// ------------------------------------------------------------------------------- ModeFlag

enum class Event { Drop, MoveTick, PanoClick };

// One row of the table of ModeFlag transitions.
struct Transition {
  int32_t from; // the mode before the event
  Event event;  // what happens
  bool fits;    // the picture passes the size guard when the event happens
  int32_t to;   // the mode after it
};

// The result becomes part of a test name, where GoogleTest accepts letters, digits and underscores
// only, so a new mode needs a name without spaces or dashes. The last return is needed because the
// mode is a plain integer.
const char* ModeName(int32_t mode) {
  switch (mode) {
  case StripMode: return "Strip";
  case PanoramaMode: return "Panorama";
  case PendingPanorama: return "PendingPanorama";
  case PendingStrip: return "PendingStrip";
  }
  return "Unknown";
}

// GoogleTest finds this by its signature, and the suite below takes its test names from it, for
// example FromStripPanoClickUnfitToStrip. Without the Unfit part, rows that differ only in the
// guard and have the same result would share a name, which GoogleTest rejects.
void PrintTo(const Transition& t, std::ostream* out) {
  // Indexed by the Event value, so the order must match the enum's.
  static const char* const events[] = {"Drop", "MoveTick", "PanoClick"};
  *out << "From" << ModeName(t.from) << events[int(t.event)] << (t.fits ? "" : "Unfit") << "To"
       << ModeName(t.to);
}

// Each row runs in a fresh window. Enter reaches the starting mode through the same clicks and
// drops a person would use, so that timers and visible controls match the mode, which setting
// ModeFlag alone would not give.
class ModeTransitionTest : public MainFormTest, public testing::WithParamInterface<Transition> {
protected:
  // Brings the window into a mode with a picture that passes the guard.
  void Enter(int32_t mode) {
    LoadedInStripMode(800, 120);
    // PendingPanorama can only be reached by a drop in panorama mode, so it needs the click as
    // well. The same drop in strip mode gives PendingStrip.
    if (mode == PanoramaMode || mode == PendingPanorama) form->ButtonPanoClick(form->ButtonPano);
    // The file is never written. The drop alone moves the mode on, and the 800 x 120 picture stays
    // in place for the guard to judge.
    if (mode == PendingPanorama || mode == PendingStrip) Drop({folder / "refused.png"});
    ASSERT_EQ(form->ModeFlag, mode);
  }
};

TEST_P(ModeTransitionTest, FollowsTheTable) {
  const Transition t = GetParam();
  Enter(t.from);
  // 639 is one pixel below the narrowest width panorama mode takes, while the height is fine. The
  // swap comes after Enter, so the mode was reached with a fitting picture and only the event
  // meets the unfit one.
  if (!t.fits) SetPicture(639, 120);
  form->Buttonstop->Click(); // a pause that the event must undo (or that does nothing)
  switch (t.event) {
  case Event::Drop:
    EXPECT_TRUE(Drop({folder / "refused.png"}));
    // A pending mode is ended by the next strip tick, so the strip timer has to run after a drop,
    // even one made in panorama mode or during a pause.
    EXPECT_TRUE(form->Timermove->Enabled());
    EXPECT_FALSE(form->TimerPano->Enabled());
    break;
  // A tick is refused when its timer is stopped. This one succeeds after the pause click above
  // because both modes that have a MoveTick row are pending, where pause does nothing.
  case Event::MoveTick: ASSERT_TRUE(TickMove()); break;
  case Event::PanoClick: form->ButtonPano->Click(); break;
  }
  EXPECT_EQ(form->ModeFlag, t.to);
  if (t.to == StripMode) {
    EXPECT_TRUE(form->Timermove->Enabled());
    EXPECT_FALSE(form->TimerPano->Enabled());
    EXPECT_TRUE(form->Panelbild->Visible());
    EXPECT_FALSE(form->imgpan->Visible());
    EXPECT_FALSE(form->SlideAngle->Visible() || form->SlideStretch->Visible() ||
                 form->Panel4->Visible() || form->Panel5->Visible());
    EXPECT_TRUE(form->slidespeed->Visible());
    // The button follows the guard as judged at the event, not at the load: a click with the 639
    // wide picture ends in strip mode with the button off.
    EXPECT_EQ(form->ButtonPano->Enabled(), t.fits);
    EXPECT_TRUE(form->Buttonfullscreen->Enabled());
  } else if (t.to == PanoramaMode) {
    EXPECT_FALSE(form->Timermove->Enabled());
    EXPECT_TRUE(form->TimerPano->Enabled());
    EXPECT_FALSE(form->Panelbild->Visible());
    EXPECT_TRUE(form->imgpan->Visible());
    EXPECT_TRUE(form->SlideAngle->Visible() && form->SlideStretch->Visible() &&
                form->Panel4->Visible() && form->Panel5->Visible() && form->slidespeed->Visible());
  }
  EXPECT_TRUE(form->AcceptsFiles());
  // Even the rows that drop a refused file must raise nothing that reaches the application's error
  // handler.
  EXPECT_TRUE(errors.empty());
}

// A drop remembers panorama mode only when it is made there: a second drop, in PendingPanorama,
// gives PendingStrip and the return is lost. A click on Panorama leaves either pending mode for
// strip mode, whatever the guard says. On a tick the guard decides only for PendingPanorama.
INSTANTIATE_TEST_SUITE_P(
    Table, ModeTransitionTest,
    testing::Values(Transition{PanoramaMode, Event::Drop, true, PendingPanorama},
                    Transition{StripMode, Event::Drop, true, PendingStrip},
                    Transition{PendingPanorama, Event::Drop, true, PendingStrip},
                    Transition{PendingStrip, Event::Drop, true, PendingStrip},
                    Transition{PendingPanorama, Event::MoveTick, true, PanoramaMode},
                    Transition{PendingPanorama, Event::MoveTick, false, StripMode},
                    Transition{PendingStrip, Event::MoveTick, true, StripMode},
                    Transition{StripMode, Event::PanoClick, true, PanoramaMode},
                    Transition{PanoramaMode, Event::PanoClick, true, StripMode},
                    Transition{PendingPanorama, Event::PanoClick, true, StripMode},
                    Transition{PendingStrip, Event::PanoClick, true, StripMode},
                    Transition{StripMode, Event::PanoClick, false, StripMode},
                    Transition{PanoramaMode, Event::PanoClick, false, StripMode},
                    Transition{PendingPanorama, Event::PanoClick, false, StripMode},
                    Transition{PendingStrip, Event::PanoClick, false, StripMode}),
    [](const testing::TestParamInfo<Transition>& info) {
      return testing::PrintToString(info.param);
    });

// ------------------------------------------------------------------------------- pause

TEST_F(MainFormTest, PauseTogglesTheRunningTimerOfEachModeAndNothingWhilePending) {
  LoadedInStripMode(800, 120);
  form->Buttonstop->Click();
  EXPECT_FALSE(form->Timermove->Enabled());
  form->Buttonstop->Click();
  EXPECT_TRUE(form->Timermove->Enabled());
  EXPECT_FALSE(form->TimerPano->Enabled());

  form->ButtonPano->Click();
  form->Buttonstop->Click();
  EXPECT_FALSE(form->TimerPano->Enabled());
  // Trigger reports false for a stopped timer, which shows that the pause holds back the ticks
  // themselves.
  EXPECT_FALSE(TickPano());
  form->Buttonstop->Click();
  EXPECT_TRUE(form->TimerPano->Enabled());
  EXPECT_FALSE(form->Timermove->Enabled());

  // The mode is set by hand here, so the timers stay as panorama mode left them, with TimerPano
  // running and Timermove stopped. A pause handler that went by the running timer instead of the
  // mode would stop TimerPano and fail.
  for (int32_t pending : {PendingPanorama, PendingStrip}) {
    form->ModeFlag = pending;
    const bool move = form->Timermove->Enabled(), pano = form->TimerPano->Enabled();
    form->Buttonstop->Click();
    EXPECT_EQ(form->Timermove->Enabled(), move);
    EXPECT_EQ(form->TimerPano->Enabled(), pano);
    EXPECT_EQ(form->ModeFlag, pending);
  }
  EXPECT_EQ(form->Buttonstop->Caption(), "Pause (On/Off)");
}

TEST_F(MainFormTest, ADropLosesThePauseOfEitherMode) {
  LoadedInStripMode(800, 120);
  form->Buttonstop->Click();
  ASSERT_FALSE(form->Timermove->Enabled());
  Drop({folder / "a.png"});
  EXPECT_TRUE(form->Timermove->Enabled());
  // The drop left a pending mode, and this tick completes it. Only afterwards does the timer check
  // show that the pause has not come back with strip mode.
  ASSERT_TRUE(TickMove());
  EXPECT_EQ(form->ModeFlag, StripMode);
  EXPECT_TRUE(form->Timermove->Enabled());

  form->ButtonPano->Click();
  form->Buttonstop->Click();
  ASSERT_FALSE(form->TimerPano->Enabled());
  Drop({folder / "a.png"});
  // The strip timer serves the pending mode for this one tick, which then hands over to TimerPano
  // and stops Timermove.
  ASSERT_TRUE(TickMove());
  EXPECT_EQ(form->ModeFlag, PanoramaMode);
  EXPECT_TRUE(form->TimerPano->Enabled());
  EXPECT_FALSE(form->Timermove->Enabled());
}

// ------------------------------------------------------------------------------- tool bar

TEST_F(MainFormTest, TheToolBarShrinksTo4By4In22TicksAndAClickRestoresIt) {
  form->Buttonmenu->Click();
  ASSERT_TRUE(form->Timermenu->Enabled());
  // Each tick takes 30 off the width and 1 off the height, neither going below 4. The height gets
  // there first: after 21 ticks it is 25 - 21 = 4 while the width is 640 - 630 = 10, so one more
  // tick is needed before the timer stops.
  for (int tick = 1; tick <= 21; ++tick) {
    ASSERT_TRUE(TickMenu()) << tick;
    EXPECT_EQ(form->Panel1->Width(), std::max(640 - 30 * tick, 4)) << tick;
    EXPECT_EQ(form->Panel1->Height(), std::max(25 - tick, 4)) << tick;
  }
  EXPECT_TRUE(form->Timermenu->Enabled()); // 10 x 4 after 21 ticks
  ASSERT_TRUE(TickMenu());
  EXPECT_EQ(form->Panel1->BoundsRect(), Bounds(0, 0, 4, 4));
  EXPECT_FALSE(form->Timermenu->Enabled());
  // The corner left over is the corner of the menu button.
  EXPECT_EQ(form->Buttonmenu->Left(), 0);
  EXPECT_EQ(form->Buttonmenu->Top(), 0);
  // The same button both starts the shrinking and undoes it. On a shrunken bar it restores the
  // full size and must not start the timer again.
  form->Buttonmenu->Click();
  EXPECT_EQ(form->Panel1->BoundsRect(), Bounds(0, 0, 640, 25));
  EXPECT_FALSE(form->Timermenu->Enabled());
}

TEST_F(MainFormTest, AClickWhileTheBarShrinksRestoresItAndTheShrinkingGoesOn) {
  form->Buttonmenu->Click();
  for (int tick = 0; tick < 5; ++tick) ASSERT_TRUE(TickMenu());
  // 640 - 5 x 30 = 490: the bar is part way, neither full nor at its smallest, when the second
  // click comes.
  EXPECT_EQ(form->Panel1->Width(), 490);
  form->Buttonmenu->Click();
  EXPECT_EQ(form->Panel1->BoundsRect(), Bounds(0, 0, 640, 25));
  // The click restores the size but leaves the timer running, so the next tick shrinks from the
  // full bar: 640 - 30 = 610 and 25 - 1 = 24.
  ASSERT_TRUE(form->Timermenu->Enabled());
  ASSERT_TRUE(TickMenu());
  EXPECT_EQ(form->Panel1->BoundsRect(), Bounds(0, 0, 610, 24));
}

// The bar keeps its width both in a wider window, where it does not stretch, and in a narrower
// one, where it reaches past the edge.
TEST_F(MainFormTest, TheToolBarStays640WideWhateverTheWindowsWidth) {
  form->SetWidth(900);
  Settle();
  EXPECT_EQ(form->Panel1->Width(), 640);
  form->SetWidth(300);
  Settle();
  EXPECT_EQ(form->Panel1->Width(), 640);
}

// ------------------------------------------------------------------------------- full screen

TEST_F(MainFormTest, FullScreenIsBorderlessAndMaximisedAndLeavingItGives640By480) {
  LoadedInStripMode(800, 120);
  // A size other than 640 x 480, so that the end of the test can tell the fixed size from a return
  // to the earlier bounds.
  form->SetBounds(10, 10, 900, 700);
  Settle();
  form->Buttonfullscreen->Click();
  Settle();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(form->BorderStyle(), bsNone);
  EXPECT_EQ(form->WindowState(), wsMaximized);
  EXPECT_EQ(form->Width(), screen.width());
  // The resize of the maximised window laid out the strip for its width.
  EXPECT_EQ(form->Panelbild->Width(), screen.width());
  EXPECT_TRUE(form->AcceptsFiles());

  form->Buttonfullscreen->Click();
  // Checked before and again after the waiting events are handled: the click sets the size at
  // once, and resize events still queued from the maximised state must not change it back.
  EXPECT_EQ(form->Width(), 640);
  EXPECT_EQ(form->Height(), 480);
  Settle();
  EXPECT_EQ(form->Width(), 640);
  EXPECT_EQ(form->Height(), 480);
  EXPECT_EQ(form->BorderStyle(), bsSizeable);
  EXPECT_EQ(form->WindowState(), wsNormal);
  EXPECT_EQ(form->Panelbild->Width(), 640);
  // The picture is 800 wide, so the panorama view is cut to the window's 640, although strip mode
  // keeps it hidden.
  EXPECT_EQ(form->imgpan->Width(), 640);
  EXPECT_TRUE(form->AcceptsFiles());
  // Changing the frame changes the native window's flags, so the widget's own drop setting is
  // checked as well as the form's, and then a whole drop is sent through it.
  EXPECT_TRUE(form->Widget()->acceptDrops());
  EXPECT_TRUE(Drop({folder / "after.png"}));
}

TEST_F(MainFormTest, SwitchingPanoramaOffRestoresTheFrameButStaysMaximised) {
  LoadedInStripMode(800, 120);
  form->Buttonfullscreen->Click();
  Settle();
  // Two clicks end in strip mode again. Switching panorama off sets the frame but not the window
  // state, so the two no longer agree, and the full screen button must go by the frame alone.
  form->ButtonPano->Click(); // on
  form->ButtonPano->Click(); // off: sizeable frame, still maximised
  Settle();
  EXPECT_EQ(form->BorderStyle(), bsSizeable);
  EXPECT_EQ(form->WindowState(), wsMaximized);
  // The button sees the sizeable frame and goes to full screen again.
  form->Buttonfullscreen->Click();
  Settle();
  EXPECT_EQ(form->BorderStyle(), bsNone);
  EXPECT_EQ(form->WindowState(), wsMaximized);
  EXPECT_TRUE(form->AcceptsFiles());
}

TEST_F(MainFormTest, KeysAndMouseMovesChangeNothing) {
  LoadedInStripMode(800, 120);
  const TRect before = form->img1->BoundsRect();
  uint16_t key = VK_SPACE;
  // The handlers are called directly. The key goes in by reference, and in VCL style a handler
  // swallows a key by setting it to 0, so the unchanged value below shows that the key is passed
  // on.
  form->FormKeyDown(form.get(), key, TShiftState());
  form->FormMouseMove(form->img1, TShiftState(), 10, 10);
  EXPECT_EQ(key, VK_SPACE);
  EXPECT_EQ(form->img1->BoundsRect(), before);
  EXPECT_EQ(form->ModeFlag, StripMode);
}

} // namespace

} // namespace vindral
