// Pictures beyond panorama mode's size guard: the reduced copy that panorama mode shows of those
// too large for it (its scale, the view's size and centring, the Stretch range, the button's hint,
// what the view draws), strip mode with the full picture, the copy's memory budget, and the
// pictures that no size fits.
#include "MainFormTestSupport.h"

#include <ostream>

namespace vindral {

namespace {

using picturefiles::WriteFile;

// A colour for every block of the pattern files, so that a view drawn from another picture, or
// from the right one at another size or place, differs from the expected one.
std::array<uint8_t, 3> BlockColour(int bx, int by) {
  return {uint8_t(bx * 7), uint8_t(by * 5), uint8_t((bx + by) * 3)};
}

std::array<uint8_t, 3> OtherBlockColour(int bx, int by) {
  return {uint8_t(by * 11), uint8_t(bx * 3), uint8_t(bx ^ by)};
}

class LargePictureTest : public MainFormTest {
protected:
  std::string PatternFile(const std::string& name, int width, int height,
                          const testjpeg::BlockColour& colour = BlockColour) {
    return WriteFile(folder / name, testjpeg::FlatBlocksColour(width, height, colour));
  }

  // Loads the file as a drop does, and the next strip tick returns to strip mode.
  void LoadInStripMode(const std::string& file) {
    form->OpenFiles({file});
    ASSERT_TRUE(errors.empty()) << errors[0];
    ASSERT_TRUE(TickMove());
    ASSERT_EQ(form->ModeFlag, StripMode);
  }

  // The decoder's own output of the file with img1's options at 1/denominator, at 32 bits.
  TBitmap ScaledDecode(const std::string& file, int32_t denominator) const {
    TBitmap decoded =
        picturefiles::ScaledDecode(file, form->img1->DecodeOptions(), uint32_t(denominator));
    decoded.SetPixelFormat(pf32bit);
    return decoded;
  }

  // A panorama tick, and beside it the renderer drawing from `source` into a copy of the view as
  // it was: the two views must hold the same bytes.
  void ExpectTickDrawsFrom(const TBitmap& source) {
    TBitmap& view = form->imgpan->Picture()->Bitmap();
    ASSERT_EQ(view.Width(), source.Width());
    ASSERT_EQ(view.Height(), source.Height());
    TBitmap expected(view);
    const int width = view.Width(), height = view.Height();
    const PanoramaBitmaps bitmaps = RenderedBitmaps(source, expected);
    const PanoramaSettings settings{form->imgpan->Width(), form->imgpan->Height(),
                                    form->SlideAngle->Value(), form->SlideStretch->Value(),
                                    form->SpeedStep};
    int32_t turn = form->PanoOffset;
    RenderPanoramaTick(bitmaps, settings, turn);
    ASSERT_TRUE(TickPano());
    EXPECT_EQ(form->PanoOffset, turn);
    int rowsDiffering = 0;
    for (int y = 0; y < height; ++y)
      rowsDiffering += !std::equal(view.ScanLine(y), view.ScanLine(y) + 4 * width,
                                   std::as_const(expected).ScanLine(y));
    EXPECT_EQ(rowsDiffering, 0);
  }

  // The viewer in strip mode: the strip shown, the panorama view hidden and stopped.
  void ExpectStripMode() {
    EXPECT_EQ(form->ModeFlag, StripMode);
    EXPECT_TRUE(form->Panelbild->Visible());
    EXPECT_FALSE(form->imgpan->Visible());
    EXPECT_FALSE(form->SlideStretch->Visible());
    EXPECT_TRUE(form->Timermove->Enabled());
    EXPECT_FALSE(form->TimerPano->Enabled());
  }

  // Clicks Panorama as a person does: what the click raises goes to the application's handler.
  void ClickPanorama() {
    Dispatch([&] { form->ButtonPano->Click(); });
  }
};

// ------------------------------------------------------------------------------ sizes

struct SizeCase {
  int width, height;           // the picture
  int denominator;             // the scale panorama mode shows it at
  int shownWidth, shownHeight; // the size it is shown at
  const char* hint;            // ButtonPano's hint
};

void PrintTo(const SizeCase& c, std::ostream* out) {
  *out << c.width << "x" << c.height;
}

class PanoramaSizeTest : public LargePictureTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(PanoramaSizeTest, PanoramaModeShowsThePictureAtTheScaleThatFits) {
  const SizeCase c = GetParam();
  const std::string file = PatternFile("picture.jpg", c.width, c.height);
  LoadInStripMode(file);
  // Strip mode shows the full picture; the button tells the size panorama mode will show.
  EXPECT_EQ(form->img1->Width(), c.width);
  EXPECT_EQ(form->Panelbild->Height(), c.height);
  EXPECT_TRUE(form->ButtonPano->Enabled());
  EXPECT_EQ(form->ButtonPano->Hint(), c.hint);
  EXPECT_EQ(form->ButtonPano->EffectiveShowHint(), *c.hint != 0);

  form->ButtonPano->Click();
  ASSERT_EQ(form->ModeFlag, PanoramaMode);
  EXPECT_TRUE(form->TimerPano->Enabled());
  EXPECT_EQ(form->SlideStretch->MaxValue(), c.shownWidth / 3);
  EXPECT_EQ(form->SlideStretch->MinValue(), -c.shownWidth);
  EXPECT_EQ(form->PanoPixels.Width, c.shownWidth);
  EXPECT_EQ(form->PanoPixels.Height, c.shownHeight);
  // The load laid the view out for the size shown, centred in the window.
  const int viewWidth = std::min(c.shownWidth, 640), viewHeight = std::min(c.shownHeight, 480);
  EXPECT_EQ(form->imgpan->BoundsRect(),
            Bounds(320 - viewWidth / 2, 240 - viewHeight / 2, viewWidth, viewHeight));
  // A reduced copy leaves the picture itself as the load made it.
  EXPECT_EQ(form->img1->Picture()->Bitmap().PixelFormat(), c.denominator == 1 ? pf32bit : pf24bit);
  const TBitmap expected = ScaledDecode(file, c.denominator);
  form->slidespeed->SetValue(37);
  ExpectTickDrawsFrom(expected);

  // A full-HD window: the view fits the size shown and the window again.
  form->SetBounds(0, 0, 1920, 1080);
  Settle();
  const int hdWidth = std::min(c.shownWidth, 1920), hdHeight = std::min(c.shownHeight, 1080);
  EXPECT_EQ(form->imgpan->BoundsRect(),
            Bounds(960 - hdWidth / 2, 540 - hdHeight / 2, hdWidth, hdHeight));
  ExpectTickDrawsFrom(expected);

  // Back in strip mode the strip shows the full picture; panorama mode again shows the same.
  form->ButtonPano->Click();
  ASSERT_TRUE(TickMove());
  EXPECT_EQ(form->img2->Picture()->Width(), c.width);
  EXPECT_TRUE(form->img2->Picture()->Bitmap().SharesPixelsWith(form->img1->Picture()->Bitmap()));
  form->ButtonPano->Click();
  ASSERT_EQ(form->ModeFlag, PanoramaMode);
  ExpectTickDrawsFrom(expected);
}

// The sizes of today's 360-degree cameras and of a wide phone panorama, the first width past the
// guard, and a picture within it, which is shown as it is.
INSTANTIATE_TEST_SUITE_P(
    Pictures, PanoramaSizeTest,
    testing::Values(SizeCase{8192, 4096, 4, 2048, 1024, "Panorama at 1/4 size: 2048 x 1024"},
                    SizeCase{5376, 2688, 2, 2688, 1344, "Panorama at 1/2 size: 2688 x 1344"},
                    SizeCase{12000, 1000, 2, 6000, 500, "Panorama at 1/2 size: 6000 x 500"},
                    SizeCase{11968, 5984, 4, 2992, 1496, "Panorama at 1/4 size: 2992 x 1496"},
                    SizeCase{11001, 100, 2, 5501, 50, "Panorama at 1/2 size: 5501 x 50"},
                    SizeCase{1000, 200, 1, 1000, 200, ""}),
    [](const testing::TestParamInfo<SizeCase>& info) {
      return testing::PrintToString(info.param);
    });

// Too narrow; too high, with every reduction that fits the height narrower than 640.
TEST_F(LargePictureTest, APictureNoSizeFitsTurnsTheButtonOffAndSaysWhy) {
  for (const auto& [width, height] : {std::pair{600, 300}, std::pair{1000, 3100}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    LoadInStripMode(PatternFile("picture.jpg", width, height));
    EXPECT_FALSE(form->ButtonPano->Enabled());
    EXPECT_EQ(form->ButtonPano->Hint(),
              "Panorama mode takes pictures 640 to 11000 pixels wide and at most 1500 high");
    EXPECT_TRUE(form->ButtonPano->EffectiveShowHint());
    ExpectStripMode();
  }
  EXPECT_TRUE(errors.empty());
}

// ------------------------------------------------------------------------------ the copy

TEST_F(LargePictureTest, TheNextLoadDropsTheCopy) {
  LoadInStripMode(PatternFile("first.jpg", 12000, 1000));
  form->ButtonPano->Click();
  ASSERT_EQ(form->ModeFlag, PanoramaMode);
  ASSERT_TRUE(TickPano());
  // A picture of the same size dropped in panorama mode: the view shows the new one.
  const std::string second = PatternFile("second.jpg", 12000, 1000, OtherBlockColour);
  form->OpenFiles({second});
  ASSERT_TRUE(TickMove());
  ASSERT_EQ(form->ModeFlag, PanoramaMode);
  ExpectTickDrawsFrom(ScaledDecode(second, 2));
  EXPECT_TRUE(errors.empty());
}

// The budget of 4 MB holds the 12000 x 1000 picture's file and strip, not the 33 MB that its copy
// of 6000 x 500 with the viewer's bitmaps needs.
TEST_F(LargePictureTest, ACopyTheBudgetRefusesLeavesStripModeWithTheFullPicture) {
  constexpr uint64_t kSmallBudget = uint64_t{4} << 20;
  const std::string file = PatternFile("large.jpg", 12000, 1000);
  LoadInStripMode(file);
  const uint64_t picture = form->img1->Picture()->Bitmap().Stamp();
  // The load decoded no copy: under the small budget the first switch must decode it, and cannot.
  form->img1->SetMemoryBudget(kSmallBudget);
  ClickPanorama();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Image of 12000 x 1000 pixels needs ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("more than the budget of 4 MB"), std::string::npos) << errors[0];
  ExpectStripMode();
  EXPECT_TRUE(form->ButtonPano->Enabled());
  EXPECT_EQ(form->img1->Picture()->Bitmap().Stamp(), picture);
  ASSERT_TRUE(TickMove());
  EXPECT_EQ(form->img2->Picture()->Width(), 12000);

  // Nothing is lost: under the viewer's budget the same click shows the copy, which is then held,
  // so that leaving and re-entering decodes nothing, whatever the budget.
  form->img1->SetMemoryBudget(kDefaultMemoryBudget);
  ClickPanorama();
  ASSERT_EQ(form->ModeFlag, PanoramaMode);
  form->img1->SetMemoryBudget(kSmallBudget);
  ClickPanorama();
  ClickPanorama();
  EXPECT_EQ(form->ModeFlag, PanoramaMode);
  EXPECT_EQ(errors.size(), 1u);

  // The return to panorama mode after a drop, refused: strip mode, not a half-made view.
  form->img1->SetMemoryBudget(kDefaultMemoryBudget);
  form->OpenFiles({PatternFile("other.jpg", 12000, 1000, OtherBlockColour)});
  form->img1->SetMemoryBudget(kSmallBudget);
  ASSERT_TRUE(TickMove());
  EXPECT_EQ(errors.size(), 2u);
  ExpectStripMode();
  EXPECT_FALSE(form->SlideAngle->Visible());
}

} // namespace

} // namespace vindral
