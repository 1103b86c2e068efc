// The slider in the stored layout: what it stores, what loading gives back, hostile values.

#include "SliderTestSupport.h"

#include "ui/Layout.h"

#include <optional>

namespace vindral {

namespace {

// Every test gets a fresh form as the root that layout text is read into, and finds the loaded
// sliders on it by name. The tests delete no slider they put on this form; only the form itself is
// deleted, in TearDown.
class SliderLayout : public ::testing::Test {
protected:
  void SetUp() override {
    form = new TForm(nullptr);
    form->SetBounds(0, 0, 400, 300);
    // Registered before any layout is read, because OnChange in the text refers to the handler
    // only by this name.
    form->RegisterHandler("slidespeedChange", TNotifyEvent([this](TObject*) { ++speedChanges; }));
  }
  void TearDown() override { delete form; }

  // Gives null both for an unknown name and for a component that is not a TSlider, so callers
  // assert on it before using the result.
  TSlider* Slider(const char* name) { return dynamic_cast<TSlider*>(form->FindComponent(name)); }

  // The stored properties of a component, by name.
  static std::vector<std::pair<std::string, TLayoutValue>> Stored(const TComponent& component) {
    TLayoutWriter writer;
    component.WriteProperties(writer);
    return writer.Properties();
  }
  // An empty optional means the property was not stored at all, which differs from one stored with
  // empty text. EXPECT_FALSE on the result therefore tests absence.
  static std::optional<std::string> StoredText(const TComponent& component,
                                               const std::string& name) {
    for (const auto& [key, value] : Stored(component))
      if (key == name) return value.ToText();
    return std::nullopt;
  }

  TForm* form = nullptr; // root of the layouts read
  int speedChanges = 0;  // calls of the registered change handler
};

TEST_F(SliderLayout, ViewerSlidersLoadLaidOutForTheirSize) {
  ReadLayout(*form, R"(object Form1: TForm
  object slidespeed: TSlider
    Left = 346
    Top = 0
    Width = 100
    Height = 25
    Hint = 'Speed'
    Color = clBlack
    EdgeSize = 0
    NumThumbStates = 2
    Options = []
    Increment = 1
    MinValue = -100
    MaxValue = 100
    Value = 0
    OnChange = slidespeedChange
  end
  object plain: TSlider
    Width = 100
    Height = 25
    Options = [soSmooth]
    MinValue = -100
    MaxValue = 100
    Value = 0
  end
end
)");
  TSlider* speed = Slider("slidespeed");
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->Parent(), form);
  EXPECT_FALSE(speed->IsLoading());
  EXPECT_EQ(speed->EdgeSize(), 0);
  EXPECT_EQ(speed->Options(), TSliderOptions{});
  EXPECT_EQ(speed->Increment(), 1);
  // The width of 100 less 6 pixels at either end.
  EXPECT_EQ(speed->RulerBitmap().Width(), 88);
  EXPECT_EQ(speed->RulerOrigin(), (TPoint{6, 9}));
  // Value 0 is the middle of -100 ... 100: 6 + round(79 x 100 / 200) = 6 + 40, the half in 39.5
  // going to the even number. Checked before SetValue(5) below, which moves the thumb.
  EXPECT_EQ(speed->Thumb()->BoundsRect(), Bounds(46, 6, 9, 17));
  speed->SetValue(5);
  EXPECT_EQ(speed->Hint(), "Speed");
  EXPECT_EQ(speed->Color(), clBlack);
  EXPECT_EQ(speed->Thumb()->Color(), clBlack);
  // The counter is not reset after loading, so 1 also shows that loading Value = 0 raised no
  // change event.
  EXPECT_EQ(speedChanges, 1);

  // No setter rebuilds this one while it loads: the loaded step lays it out for 100 x 25.
  TSlider* plain = Slider("plain");
  ASSERT_NE(plain, nullptr);
  // The text gives no EdgeSize, so this is the default.
  EXPECT_EQ(plain->EdgeSize(), 2);
  EXPECT_EQ(plain->RulerBitmap().Width(), 88);
  EXPECT_EQ(plain->Thumb()->Left(), 46);
}

TEST_F(SliderLayout, StoresOnlyWhatDiffersFromTheDefaultsWhereTheRulesSaySo) {
  TSlider* slider = new TSlider(form);
  slider->SetParent(form);
  // These six are stored even at their default values; the names in the loop below appear only
  // once they differ.
  EXPECT_EQ(StoredText(*slider, "NumThumbStates"), "2");
  EXPECT_EQ(StoredText(*slider, "Options"), "[soShowFocus, soShowPoints, soSmooth]");
  EXPECT_EQ(StoredText(*slider, "Increment"), "10");
  EXPECT_EQ(StoredText(*slider, "MinValue"), "0");
  EXPECT_EQ(StoredText(*slider, "MaxValue"), "100");
  EXPECT_EQ(StoredText(*slider, "Value"), "0");
  for (const char* absent : {"EdgeSize", "Orientation", "ImageHThumb", "ImageHRuler", "ImageVThumb",
                             "ImageVRuler", "UserImages"})
    EXPECT_FALSE(StoredText(*slider, absent)) << absent;

  slider->SetEdgeSize(0);
  slider->SetOrientation(soVertical);
  slider->SetOptions({});
  TBitmap ruler = BitmapOfLetters(std::vector<std::string>(12, "..GKLH.."));
  slider->SetImageVRuler(&ruler);
  EXPECT_EQ(StoredText(*slider, "EdgeSize"), "0");
  EXPECT_EQ(StoredText(*slider, "Orientation"), "soVertical");
  // The empty set has to be written out, since the default is three options and not none.
  EXPECT_EQ(StoredText(*slider, "Options"), "[]");
  // One hexadecimal byte with a bit for each image that is not built in; the vertical ruler is bit
  // 3, 1 << 3 = 08.
  EXPECT_EQ(StoredText(*slider, "UserImages"), "{08}");
  EXPECT_TRUE(StoredText(*slider, "ImageVRuler"));
  EXPECT_FALSE(StoredText(*slider, "ImageHRuler"));

  // Restoring the built-in image takes it out of the stored data.
  slider->SetImageVRuler(nullptr);
  EXPECT_FALSE(StoredText(*slider, "ImageVRuler"));
  EXPECT_FALSE(StoredText(*slider, "UserImages"));
}

TEST_F(SliderLayout, UserImagesComeBackAfterLoading) {
  TForm* source = new TForm(nullptr);
  TSlider* original = new TSlider(source);
  original->SetName("custom");
  original->SetParent(source);
  original->SetBounds(0, 0, 120, 40);
  TBitmap thumb = BitmapOfLetters({"KKKKHHHH", "KLLKHLLH", "KKKKHHHH"}); // 4 x 3, two states
  TBitmap ruler = BitmapOfLetters({"......", "GGGGGG", "KKKKKK", "HHHHHH", "......"});
  original->SetImageHThumb(&thumb);
  original->SetImageHRuler(&ruler);
  const std::string text = WriteLayout(*source);
  // The source goes before the text is read, so the loaded images can come only from the text.
  delete source;

  // Replaces the source form's header and own properties with a plain header, keeping all from the
  // first nested object on, including the closing end. If no object had been written, find would
  // give npos and substr would throw.
  ReadLayout(*form, "object Form1: TForm\n" + text.substr(text.find("  object")));
  TSlider* slider = Slider("custom");
  ASSERT_NE(slider, nullptr);
  // The two horizontal images set the low two bits: 01 + 02 = 03.
  EXPECT_EQ(slider->UserImages(), 0x03);
  EXPECT_EQ(slider->Thumb()->Width(), 4);
  EXPECT_EQ(slider->Thumb()->Height(), 3);
  // Ruler 5 high over a 3-high thumb: thumb centred at 6 + 1.
  EXPECT_EQ(slider->RulerBitmap().Height(), 5);
  // 120 - 2 x 6, filled by repeating the 6-pixel pattern.
  EXPECT_EQ(slider->RulerBitmap().Width(), 108);
  EXPECT_EQ(slider->Thumb()->Top(), 7);
  // Each pattern row has a single letter, so the column does not matter: row 2 is K, black, and
  // row 0 is dots, kept in the bitmap as olive.
  EXPECT_EQ(slider->RulerBitmap().Pixel(50, 2), clBlack);
  EXPECT_EQ(slider->RulerBitmap().Pixel(50, 0), clOlive);
  // All 8 columns are compared, so both thumb states must survive, not just the one shown.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(slider->ImageHThumb().Pixel(x, y), thumb.Pixel(x, y));
}

TEST_F(SliderLayout, HostileValuesAreRefused) {
  const char* broken[] = {
      "UserImages = {0102}",      // one byte only
      "UserImages = 3",           // not bytes
      "ImageHThumb = {424D0000}", // not a bitmap
      "NumThumbStates = 3",       // only 1 or 2
      "NumThumbStates = 0",       "Orientation = soDiagonal", "Options = [soShowFocus, soBlink]",
      "Value = 99999999999", // not 32 bits
  };
  for (const char* line : broken) {
    // The line under test is the slider's only property, so nothing else in the text can cause the
    // exception.
    const std::string text =
        std::string("object Form1: TForm\n  object s: TSlider\n    ") + line + "\n  end\nend\n";
    EXPECT_THROW(ReadLayout(*form, text), Exception) << line;
    // A refused layout must not leave a half-loaded slider behind: the same form takes the next
    // text, which uses the name s again.
    EXPECT_EQ(form->FindComponent("s"), nullptr) << line;
  }
  // Slots beyond the four images are ignored.
  ReadLayout(*form,
             "object Form1: TForm\n  object s: TSlider\n    UserImages = {F0}\n  end\nend\n");
  ASSERT_NE(Slider("s"), nullptr);
  // 9 is the width of the built-in thumb, so the high bits of F0 replaced no image.
  EXPECT_EQ(Slider("s")->Thumb()->Width(), 9);
}

} // namespace

} // namespace vindral
