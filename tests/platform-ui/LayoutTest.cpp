// The stored layout: the reader builds components in order in their loading state and then runs
// their loaded steps; the writer stores what each component's rules say.
#include "UiTestSupport.h"

#include "ui/ExtCtrls.h"
#include "ui/Layout.h"
#include "ui/StdCtrls.h"

#include <QTest>

namespace vindral {

namespace {

// A component that notes what it saw while loading, with one property stored only when set.
class TProbeComponent : public TCustomControl {
public:
  using TCustomControl::TCustomControl;
  std::string ClassName() const override { return "TProbeComponent"; }
  // Takes the three names this class adds and hands every other name to the base class. Returning
  // true tells the reader that the property was consumed.
  bool ReadProperty(const std::string& name, const TLayoutValue& value,
                    TLayoutReader& reader) override {
    if (name == "Extra") {
      extra = value.AsBinary();
      // Captured here because the state is gone by the time the test can look: after the load
      // IsLoading() is false again.
      loadingWhenSet = IsLoading();
      return true;
    }
    if (name == "Options") {
      options = value.AsSet();
      return true;
    }
    if (name == "OnChange") {
      // The layout holds only a handler's name. The reader turns it into a callable of the
      // requested event type, so the name must have been registered with that type.
      OnChange = reader.Handler<TNotifyEvent>(*this, name, value);
      return true;
    }
    // Without this call the inherited properties in kLayout, such as Left, Hint and ShowHint,
    // would not be read.
    return TCustomControl::ReadProperty(name, value, reader);
  }
  void WriteProperties(TLayoutWriter& writer) const override {
    TCustomControl::WriteProperties(writer);
    // An empty set is written too, as "Options = []", which the write test looks for.
    writer.WriteSet("Options", options);                    // always stored
    if (!extra.empty()) writer.WriteBinary("Extra", extra); // stored only when set
  }
  void Loaded() override {
    TCustomControl::Loaded();
    loadedOrder().push_back(Name());
    // The loaded step runs after the whole layout is read: later siblings exist.
    sawLaterSibling = Owner()->FindComponent("Last") != nullptr;
  }
  // One list serves all probes and outlives each test, so SetUp has to clear it.
  static std::vector<std::string>& loadedOrder() {
    static std::vector<std::string> order;
    return order;
  }
  TNotifyEvent OnChange;
  std::vector<uint8_t> extra;       // raw bytes of the layout
  std::vector<std::string> options; // a set
  // Assigned only when Extra is read, so it stays false for Last, which has none.
  bool loadingWhenSet = false;      // the loading state was set while properties were read
  bool sawLaterSibling = false;     // Loaded ran after every component was made
};

// The class name must equal the one in the layout's first line; a layout for TOtherForm is
// refused.
class TLayoutForm : public TForm {
public:
  using TForm::TForm;
  std::string ClassName() const override { return "TLayoutForm"; }
};

// First and ButtonPano are nested in Panel1, while Last and Timermove sit directly in the form.
// First precedes Last, so a loaded step that ran too early would not find Last. A doubled quote
// inside a string stands for one quote.
const char* const kLayout = R"(object MainForm: TLayoutForm
  Left = 0
  Top = 0
  Width = 640
  Height = 480
  Caption = 'Vindral 1.1 - it''s here'
  Color = clBlack
  OnCreate = FormCreate
  // the tool bar
  object Panel1: TPanel
    Left = 0
    Top = 0
    Width = 640
    Height = 25
    Color = clBlack
    Font.Color = clWhite
    object First: TProbeComponent
      Left = 532
      Top = 0
      Width = 100
      Height = 25
      Hint = 'Stretch'
      ShowHint = True
      Options = []
      Extra = {0F A0}
      OnChange = SlideStretchChange
    end
    object ButtonPano: TButton
      Left = 175
      Top = 0
      Width = 94
      Height = 25
      Caption = 'Panorama (On/Off)'
      Enabled = False
      OnClick = ButtonPanoClick
    end
  end
  object Last: TProbeComponent
    DevicePixels = True
    Left = 0
    Top = -2
    Width = 31
    Height = 13
    Options = [soShowFocus, soSmooth]
  end
  object Timermove: TTimer
    Enabled = False
    Interval = 50
    OnTimer = TimermoveTimer
  end
end
)";

class LayoutTest : public UiTest {
protected:
  // Replaces the plain form made by the base class with a TLayoutForm. The probe class and the
  // handlers have to be registered before a test loads kLayout, which refers to both by name.
  void SetUp() override {
    UiTest::SetUp();
    RegisterComponentClass("TProbeComponent",
                           [](TComponent* owner) { return new TProbeComponent(owner); });
    TProbeComponent::loadedOrder().clear();
    // Destroys the base fixture's form before its replacement is created.
    form.reset();
    layoutForm = new TLayoutForm(nullptr);
    form.reset(layoutForm);
    Register(*layoutForm);
  }
  // The counting handlers capture the fixture, not the form, so a second form registered here adds
  // to the same counters.
  void Register(TForm& target) {
    target.RegisterHandler("FormCreate", TNotifyEvent([this](TObject*) { ++creates; }));
    target.RegisterHandler("ButtonPanoClick", TNotifyEvent([this](TObject*) { ++clicks; }));
    target.RegisterHandler("SlideStretchChange", TNotifyEvent([this](TObject*) { ++changes; }));
    target.RegisterHandler("TimermoveTimer", TNotifyEvent([this](TObject*) { ++ticks; }));
    // Has a different signature from the others on purpose: a broken layout binds it to OnClick to
    // provoke the wrong-type error.
    target.RegisterHandler("FormKeyDown", TKeyEvent([](TObject*, uint16_t&, TShiftState) {}));
  }
  // Typed alias of the pointer in `form`; it dangles once TearDown resets that.
  TLayoutForm* layoutForm = nullptr; // the form of the test (owned by `form`)
  int creates = 0, clicks = 0, changes = 0, ticks = 0;
};

TEST_F(LayoutTest, BuildsTheComponentsInOrderWithTheirParentsAndProperties) {
  layoutForm->LoadLayout(kLayout);
  // Loading alone runs the OnCreate handler, exactly once; the form has not been shown yet.
  EXPECT_EQ(creates, 1);
  EXPECT_EQ(layoutForm->Caption(), "Vindral 1.1 - it's here");
  EXPECT_EQ(layoutForm->Width(), 640);
  // Nested controls count as well, because the form owns them all. Panel1 is only the parent of
  // First and ButtonPano.
  ASSERT_EQ(layoutForm->ComponentCount(), 5);
  const char* names[] = {"Panel1", "First", "ButtonPano", "Last", "Timermove"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(layoutForm->Components(i)->Name(), names[i]);

  auto* panel = dynamic_cast<TPanel*>(layoutForm->FindComponent("Panel1"));
  auto* first = dynamic_cast<TProbeComponent*>(layoutForm->FindComponent("First"));
  auto* button = dynamic_cast<TButton*>(layoutForm->FindComponent("ButtonPano"));
  auto* last = dynamic_cast<TProbeComponent*>(layoutForm->FindComponent("Last"));
  auto* timer = dynamic_cast<TTimer*>(layoutForm->FindComponent("Timermove"));
  // A cast yields null for a missing component as well as for one of the wrong class, so this one
  // check covers both before the pointers are used.
  ASSERT_TRUE(panel && first && button && last && timer);
  EXPECT_EQ(panel->Parent(), layoutForm);
  EXPECT_EQ(first->Parent(), panel);
  EXPECT_EQ(button->Parent(), panel);
  EXPECT_EQ(last->Parent(), layoutForm);
  EXPECT_EQ(last->Top(), -2);
  EXPECT_EQ(panel->Font().Color, clWhite);
  EXPECT_EQ(first->Hint(), "Stretch");
  EXPECT_TRUE(first->EffectiveShowHint());
  EXPECT_EQ(first->extra, (std::vector<uint8_t>{0x0F, 0xA0}));
  EXPECT_EQ(last->options, (std::vector<std::string>{"soShowFocus", "soSmooth"}));
  EXPECT_FALSE(button->Enabled());
  EXPECT_EQ(button->Caption(), "Panorama (On/Off)");
  EXPECT_FALSE(timer->Enabled());
  EXPECT_EQ(timer->Interval(), 50u);

  // Loading state while reading, loaded steps afterwards in creation order.
  EXPECT_TRUE(first->loadingWhenSet);
  EXPECT_FALSE(first->IsLoading());
  EXPECT_TRUE(first->sawLaterSibling);
  // ButtonPano is created between the two but is no probe, so it leaves no entry.
  EXPECT_EQ(TProbeComponent::loadedOrder(), (std::vector<std::string>{"First", "Last"}));

  // The named handlers are bound.
  button->SetEnabled(true);
  ShowForm();
  QTest::mouseClick(button->Widget(), Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  first->OnChange(first);
  EXPECT_EQ(changes, 1);
  // The layout stores the timer disabled, and Trigger reports a tick only for an enabled one.
  timer->SetEnabled(true);
  EXPECT_TRUE(timer->Trigger());
  EXPECT_EQ(ticks, 1);
  timer->SetEnabled(false);
}

TEST_F(LayoutTest, WritesWhatTheStoredRulesSayAndReadsItBack) {
  layoutForm->LoadLayout(kLayout);
  auto* last = dynamic_cast<TProbeComponent*>(layoutForm->FindComponent("Last"));
  const std::string written = WriteLayout(*layoutForm);
  // Defaults are not stored; the set is always stored; the bytes only when set.
  EXPECT_EQ(written.find("Visible"), std::string::npos);
  EXPECT_NE(written.find("Enabled = False"), std::string::npos);
  EXPECT_NE(written.find("Options = []"), std::string::npos);
  EXPECT_NE(written.find("Extra = {0FA0}"), std::string::npos);
  // Only First has Extra, so a second brace would mean that Last's empty bytes were stored.
  EXPECT_EQ(std::count(written.begin(), written.end(), '{'), 1);
  EXPECT_NE(written.find("OnClick = ButtonPanoClick"), std::string::npos);
  EXPECT_NE(written.find("Caption = 'Vindral 1.1 - it''s here'"), std::string::npos);
  EXPECT_EQ(last->Top(), -2);
  EXPECT_TRUE(last->DevicePixels());
  EXPECT_NE(written.find("DevicePixels = True"), std::string::npos);

  TLayoutForm copy(nullptr);
  // Must come before the load, since the written text names the handlers again.
  Register(copy);
  copy.LoadLayout(written);
  // Compares text with text, so whatever the writer stores has to survive reading unchanged.
  EXPECT_EQ(WriteLayout(copy), written);
}

struct TBadLayout {
  const char* text;    // the layout
  // Matched as a substring, so the full error text may say more.
  const char* message; // part of the error text
};

TEST_F(LayoutTest, BrokenLayoutsAreRefusedWithTheLineAndLeaveNothingBehind) {
  const TBadLayout cases[] = {
      {"object F: TLayoutForm\n  Nonsense = 1\nend\n", "line 2: Property Nonsense does not exist"},
      {"object F: TLayoutForm\n  object P: TNoSuchClass\n  end\nend\n",
       "line 2: Class TNoSuchClass not found"},
      {"object F: TLayoutForm\n  object P: TPanel\n    OnClick = Missing\n  end\nend\n",
       "line 3: Handler Missing is not known"},
      {"object F: TLayoutForm\n  object P: TPanel\n    OnClick = FormKeyDown\n  end\nend\n",
       "line 3: Handler FormKeyDown has the wrong type"},
      {"object F: TLayoutForm\n  object P: TPanel\n    Left = 'x'\n  end\nend\n",
       "line 3: Invalid property value"},
      {"object F: TLayoutForm\n  Caption = 'open\nend\n", "line 2: Unterminated string"},
      {"object F: TLayoutForm\n  object P: TPanel\n  end\n", "The layout ends inside an object"},
      {"object F: TOtherForm\nend\n", "line 1: The layout is for TOtherForm"},
      {"object F: TLayoutForm\nend\nend\n", "line 3: Text after the end"},
  };
  // All cases run on the same form, so anything left by one would show in the checks after it.
  for (const TBadLayout& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ReadLayout(*layoutForm, c.text);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& error) {
      EXPECT_NE(error.Message().find(c.message), std::string::npos) << error.Message();
    }
    // Several layouts fail only after object P has been opened; zero means that no P stays behind.
    EXPECT_EQ(layoutForm->ComponentCount(), 0);
    // A failed read must also end the loading state, or the form would be stuck in it.
    EXPECT_FALSE(layoutForm->IsLoading());
  }
}

TEST(LayoutValue, StringsWithQuotesAndControlCharactersRoundTrip) {
  const std::string text = "a'b\ncd";
  const std::string written = TLayoutValue::String(text).ToText();
  // The inner quote is doubled, and the line feed, character 10, stands outside the quotes as #10
  // between two quoted pieces.
  EXPECT_EQ(written, "'a''b'#10'cd'");
  EXPECT_EQ(TLayoutValue::Integer(-7).ToText(), "-7");
  // 2^40 is 1099511627776, far above the 32-bit maximum of 2147483647; it must throw rather than
  // be cut off.
  EXPECT_THROW(TLayoutValue::Integer(int64_t(1) << 40).AsInt32(), Exception);
  EXPECT_EQ(TLayoutValue::Ident("clOlive").AsColor(), clOlive);
  // Red is the lowest byte of a colour number, so 0x0000FF is red and not blue.
  EXPECT_EQ(TLayoutValue::Integer(0x0000FF).AsColor(), clRed);
  EXPECT_THROW(TLayoutValue::Ident("clNoColour").AsColor(), Exception);
}

} // namespace

} // namespace vindral
