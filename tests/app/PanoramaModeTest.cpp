// Panorama mode in the window: the size guard, the switch with its Stretch range and its two
// 32-bit bitmaps, the turn of the view, and what the view shows after a tick.
#include "MainFormTestSupport.h"

#include <functional>
#include <ostream>

namespace vindral {

namespace {

class PanoramaModeTest : public MainFormTest {
protected:
  // A picture in strip mode with the window laid out for it, then panorama switched on.
  void Panorama(int width, int height) {
    LoadedInStripMode(width, height);
    form->FormResize(form.get());
    form->ButtonPano->Click();
    ASSERT_EQ(form->ModeFlag, PanoramaMode);
  }
  TColor ViewPixel(int column, int row) const {
    return form->imgpan->Picture()->Bitmap().Pixel(column, row);
  }
};

// ------------------------------------------------------------------------------- size guard

struct GuardCase {
  int width, height; // the picture
  bool passes;       // panorama mode shows it
};

void PrintTo(const GuardCase& c, std::ostream* out) {
  *out << c.width << "x" << c.height << (c.passes ? "Passes" : "Fails");
}

class SizeGuardTest : public PanoramaModeTest, public testing::WithParamInterface<GuardCase> {};

TEST_P(SizeGuardTest, DecidesWhetherPanoramaModeComes) {
  const GuardCase c = GetParam();
  Unlocked(c.width, c.height);
  ASSERT_TRUE(form->ButtonPano->Enabled());
  form->ButtonPano->Click();
  if (c.passes) {
    EXPECT_EQ(form->ModeFlag, PanoramaMode);
    EXPECT_TRUE(form->TimerPano->Enabled());
    EXPECT_TRUE(form->ButtonPano->Enabled());
    EXPECT_EQ(form->SlideStretch->MaxValue(), c.width / 3);
    EXPECT_EQ(form->SlideStretch->MinValue(), -c.width);
  } else {
    EXPECT_EQ(form->ModeFlag, StripMode);
    EXPECT_FALSE(form->TimerPano->Enabled());
    EXPECT_TRUE(form->Timermove->Enabled());
    EXPECT_FALSE(form->ButtonPano->Enabled());
    EXPECT_TRUE(form->Buttonfullscreen->Enabled());
    EXPECT_TRUE(form->Panelbild->Visible());
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SizeGuardTest,
                         testing::Values(GuardCase{639, 100, false}, GuardCase{640, 100, true},
                                         GuardCase{11000, 100, true}, GuardCase{640, 1500, true},
                                         GuardCase{640, 1501, false}, GuardCase{11000, 1, true}),
                         [](const testing::TestParamInfo<GuardCase>& info) {
                           return testing::PrintToString(info.param);
                         });

TEST_F(PanoramaModeTest, PanoramaButtonStaysDisabledUntilTheNextLoadAfterAFailedGuard) {
  Unlocked(639, 100);
  form->ButtonPano->Click();
  ASSERT_FALSE(form->ButtonPano->Enabled());
  SetPicture(800, 100);
  form->img1Progress(form->img1); // the next load's first progress report
  EXPECT_TRUE(form->ButtonPano->Enabled());
}

// ------------------------------------------------------------------------------- the switch

TEST_F(PanoramaModeTest, TheStretchRangeFollowsThePictureAndTheValueIsKept) {
  Unlocked(1200, 100);
  form->SlideStretch->SetValue(2500);
  form->ButtonPano->Click();
  EXPECT_EQ(form->SlideStretch->MaxValue(), 400);
  EXPECT_EQ(form->SlideStretch->MinValue(), -1200);
  EXPECT_EQ(form->SlideStretch->Value(), 2500); // outside the new range, yet unchanged
  form->ButtonPano->Click();
  SetPicture(3000, 100);
  form->ButtonPano->Click();
  EXPECT_EQ(form->SlideStretch->MaxValue(), 1000);
  EXPECT_EQ(form->SlideStretch->MinValue(), -3000);
}

TEST_F(PanoramaModeTest, TheSwitchMakesBothBitmaps32BitsAndRecordsTheirRows) {
  Panorama(900, 150);
  TBitmap& view = form->imgpan->Picture()->Bitmap();
  TBitmap& picture = form->img1->Picture()->Bitmap();
  for (TBitmap* bitmap : {&view, &picture}) {
    EXPECT_EQ(bitmap->PixelFormat(), pf32bit);
    EXPECT_EQ(bitmap->Width(), 900);
    EXPECT_EQ(bitmap->Height(), 150);
  }
  // The conversion keeps the picture; the new view is white.
  EXPECT_EQ(picture.Pixel(456, 78), PatternColour(456, 78));
  EXPECT_EQ(view.Pixel(456, 78), clWhite);
  const PanoramaBitmaps& pixels = form->PanoPixels;
  EXPECT_EQ(static_cast<const void*>(pixels.SourcePixels),
            static_cast<const void*>(std::as_const(picture).ScanLine(0)));
  EXPECT_EQ(static_cast<const void*>(pixels.ViewPixels),
            static_cast<const void*>(std::as_const(view).ScanLine(0)));
  // Rows are stored bottom-up: row 1 lies one row of 900 pixels below row 0 in memory.
  EXPECT_EQ(pixels.SourceStride, -900);
  EXPECT_EQ(pixels.ViewStride, -900);
  EXPECT_EQ(pixels.Width, 900);
  EXPECT_EQ(pixels.Height, 150);
  EXPECT_FALSE(form->Timermove->Enabled());
  EXPECT_TRUE(form->TimerPano->Enabled());
}

// ------------------------------------------------------------------------------- the turn

TEST_F(PanoramaModeTest, TheTurnStaysAtWAndThenStartsAgainAtZero) {
  Panorama(4000, 20);
  form->slidespeed->SetValue(100);
  form->PanoOffset = 3800;
  std::vector<int32_t> offsets;
  for (int tick = 0; tick < 4; ++tick) {
    ASSERT_TRUE(TickPano());
    offsets.push_back(form->PanoOffset);
  }
  EXPECT_EQ(offsets, (std::vector<int32_t>{3900, 4000, 0, 100}));

  form->slidespeed->SetValue(-100);
  form->PanoOffset = 200;
  offsets.clear();
  for (int tick = 0; tick < 4; ++tick) {
    ASSERT_TRUE(TickPano());
    offsets.push_back(form->PanoOffset);
  }
  EXPECT_EQ(offsets, (std::vector<int32_t>{100, 0, 4000, 3900}));
}

TEST_F(PanoramaModeTest, TheTurnGoesOnAcrossSwitchesAndNewPictures) {
  Panorama(4000, 20);
  form->slidespeed->SetValue(70);
  ASSERT_TRUE(TickPano());
  ASSERT_TRUE(TickPano());
  form->ButtonPano->Click();
  SetPicture(3000, 20);
  form->ButtonPano->Click();
  EXPECT_EQ(form->PanoOffset, 140);
  ASSERT_TRUE(TickPano());
  EXPECT_EQ(form->PanoOffset, 210);
}

// ------------------------------------------------------------------------------- the view

// With H = Hv = 200 and Wv = 640: ColumnSpan = ((200 / 200) x 640) x 2 - S = 1280 - S, and view
// row r at the middle column shows picture row r + 2.
TEST_F(PanoramaModeTest, TheMiddleColumnShowsColumnSpanAndEveryRowTwoRowsDown) {
  Panorama(1000, 200);
  ASSERT_EQ(form->imgpan->BoundsRect(), Bounds(0, 480 / 2 - 100, 640, 200));
  ASSERT_TRUE(TickPano());
  // 1280 lies past the picture's right end: the view turns on through its left end.
  EXPECT_EQ(ViewPixel(320, 0), PatternColour(280, 2));
  EXPECT_EQ(ViewPixel(320, 50), PatternColour(280, 52));
  EXPECT_EQ(ViewPixel(320, 197), PatternColour(280, 199));
  // One column out: left 1280 - 1280 / 400 = 1276.8, right 1280 + 3.2 = 1283.2.
  EXPECT_EQ(ViewPixel(319, 0), PatternColour(277, 2));
  EXPECT_EQ(ViewPixel(321, 0), PatternColour(283, 2));
  // Row 198 would sample picture row 200 and keeps its pixels; row 199 is never drawn: white.
  for (int column : {0, 100, 320, 639}) {
    EXPECT_EQ(ViewPixel(column, 198), clWhite) << column;
    EXPECT_EQ(ViewPixel(column, 199), clWhite) << column;
  }
}

TEST_F(PanoramaModeTest, StretchAndSpeedActAtOnceAndTiesGoToTheEvenColumn) {
  Panorama(1000, 200);
  form->SlideStretch->SetValue(280); // ColumnSpan 1000
  ASSERT_TRUE(TickPano());
  EXPECT_EQ(ViewPixel(320, 0), PatternColour(0, 2));
  // 1000 - 1000 / 400 = 997.5 goes to 998.
  EXPECT_EQ(ViewPixel(319, 0), PatternColour(998, 2));
  form->slidespeed->SetValue(100);
  ASSERT_TRUE(TickPano());
  EXPECT_EQ(form->PanoOffset, 100);
  EXPECT_EQ(ViewPixel(320, 0), PatternColour(100, 2));
}

TEST_F(PanoramaModeTest, TheWindowShowsTheViewAfterEveryTick) {
  Panorama(1000, 200);
  const TRect place = form->imgpan->BoundsRect();
  ASSERT_TRUE(TickPano());
  QImage shown = Grab();
  EXPECT_EQ(ColourAt(shown, place.Left + 320, place.Top), PatternColour(280, 2));
  EXPECT_EQ(ColourAt(shown, place.Left + 320, place.Top + 60), PatternColour(280, 62));
  EXPECT_EQ(ColourAt(shown, place.Left + 10, place.Bottom - 1), clWhite);
  // The next tick writes through the row addresses again: the window must show the new view.
  form->SlideStretch->SetValue(280);
  ASSERT_TRUE(TickPano());
  shown = Grab();
  EXPECT_EQ(ColourAt(shown, place.Left + 320, place.Top), PatternColour(0, 2));
  EXPECT_EQ(ColourAt(shown, place.Left + 320, place.Top - 1), clBlack);
}

// With Angle 1 and H = 800, RowOffset falls below 2^-128 some 475 columns out on the left and
// 405 on the right, where the 48-bit store makes it 0: from there on every column samples the
// middle picture row, 400, also beyond the 580 (left) and 510 (right) columns where AngleFactor x H
// falls below 0.5 and the sampled row would otherwise swing out of the picture.
TEST_F(PanoramaModeTest, AtAngleOneTheOuterColumnsSettleOnTheMiddlePictureRow) {
  form->SetBounds(form->Left(), form->Top(), 1400, 480);
  Panorama(1400, 800);
  ASSERT_EQ(form->imgpan->Width(), 1400);
  ASSERT_EQ(form->imgpan->Height(), 480);
  form->SlideAngle->SetValue(1);
  ASSERT_TRUE(TickPano());
  // The middle column: ColumnSpan = ((800 / 480) x 1400) x 2 = 4666.7, and row r shows about
  // picture row r x 800 / 480 + 2.
  const std::pair<int, int> middleRows[] = {{0, 2}, {100, 169}, {300, 502}, {478, 799}};
  for (const auto& [row, middleRow] : middleRows) {
    EXPECT_EQ(ViewPixel(700, row), PatternColour(4667 % 1400, middleRow)) << row;
    // 700 columns out on either side: well past the flush and past the swings.
    for (int column : {0, 60, 1340, 1399}) {
      const TColor shown = ViewPixel(column, row);
      const int pictureColumn = GetRValue(shown) + 256 * GetGValue(shown);
      EXPECT_LT(pictureColumn, 1400) << row << ", " << column;
      EXPECT_EQ(shown, PatternColour(pictureColumn, 400)) << row << ", " << column;
    }
  }
}

TEST_F(PanoramaModeTest, AViewAsWideAsThePictureDrawsUpToItsEdge) {
  Panorama(640, 100);
  ASSERT_EQ(form->imgpan->Width(), 640);
  ASSERT_TRUE(TickPano());
  // ColumnSpan = 1280: the middle column shows column 1280 mod 640 = 0.
  EXPECT_EQ(ViewPixel(320, 0), PatternColour(0, 2));
  EXPECT_NE(ViewPixel(639, 0), clWhite);
}

TEST_F(PanoramaModeTest, AViewStillLaidOutForATallerPictureWritesOnlyInsideTheBitmap) {
  Panorama(1000, 300);
  ASSERT_EQ(form->imgpan->Height(), 300);
  // A lower picture put straight into img1 (a load would lay the view out for it); the re-entry
  // sets panorama up for it without a resize.
  form->ModeFlag = PendingPanorama;
  form->TimerPano->SetEnabled(false);
  form->Timermove->SetEnabled(true);
  SetPicture(1000, 100);
  ASSERT_TRUE(TickMove());
  ASSERT_EQ(form->ModeFlag, PanoramaMode);
  EXPECT_EQ(form->imgpan->Picture()->Bitmap().Height(), 100);
  ASSERT_TRUE(TickPano());
  // ColumnSpan = ((100 / 300) x 640) x 2 = 426.67: column 427; row 0 samples picture row 2.
  EXPECT_EQ(ViewPixel(320, 0), PatternColour(427, 2));
}

// ------------------------------------------------------------------------------- idle ticks

// The view bitmap's pixels, row 0 first.
std::vector<uint32_t> ViewRows(const TBitmap& view) {
  std::vector<uint32_t> rows;
  for (int row = 0; row < view.Height(); ++row) {
    const auto* pixels = reinterpret_cast<const uint32_t*>(view.ScanLine(row));
    rows.insert(rows.end(), pixels, pixels + view.Width());
  }
  return rows;
}

// One change between ticks, and how a test makes it.
struct ViewChange {
  const char* name;                    // the case's name
  std::function<void(TMainForm&)> act; // the change
};

void PrintTo(const ViewChange& c, std::ostream* out) {
  *out << c.name;
}

class IdleViewTest : public PanoramaModeTest {
protected:
  // Panorama mode on a picture whose every column differs; the speed is 0.
  void SetUp() override {
    PanoramaModeTest::SetUp();
    Panorama(1000, 200);
  }
  // Runs a tick of the window and beside it the plain renderer on a copy of the view as it was
  // before, with the same inputs: the view and the turn must come out the same.
  void TickBesideThePlainRenderer() {
    TBitmap& view = form->imgpan->Picture()->Bitmap();
    std::vector<uint32_t> expected = ViewRows(view);
    PanoramaBitmaps plain = form->PanoPixels;
    plain.ViewPixels = expected.data();
    plain.ViewStride = view.Width();
    int32_t turn = form->PanoOffset;
    const PanoramaSettings settings{form->imgpan->Width(), form->imgpan->Height(),
                                    form->SlideAngle->Value(), form->SlideStretch->Value(),
                                    form->SpeedStep};
    ASSERT_EQ(view.Width(), form->PanoPixels.Width);
    ASSERT_EQ(view.Height(), form->PanoPixels.Height);
    RenderPanoramaTick(plain, settings, turn);
    ASSERT_TRUE(TickPano());
    EXPECT_EQ(form->PanoOffset, turn);
    EXPECT_TRUE(ViewRows(view) == expected) << "the view differs from the plain renderer's";
  }
  // A mark in a view pixel that every tick draws (row 0 at the middle column).
  static constexpr TColor Mark = 0x00123456;
  void PutMark() { form->imgpan->Picture()->Bitmap().SetPixel(form->imgpan->Width() / 2, 0, Mark); }
  bool Marked() const { return ViewPixel(form->imgpan->Width() / 2, 0) == Mark; }
};

class IdleTickTest : public IdleViewTest, public testing::WithParamInterface<ViewChange> {};

// Every kind of change, each followed by ticks with nothing changed.
TEST_F(IdleViewTest, ATickWithUnchangedInputsLeavesWhatTheFullTickWouldDraw) {
  const std::vector<std::function<void()>> changes = {
      [] {},
      [&] { form->SlideAngle->SetValue(7); },
      [&] { form->SlideStretch->SetValue(-900); },
      [&] { form->slidespeed->SetValue(33); },
      [&] { form->slidespeed->SetValue(0); },
      [&] {
        form->SetBounds(form->Left(), form->Top(), 800, 300);
        Settle();
      },
      [&] {
        form->ButtonPano->Click();
        form->ButtonPano->Click();
      },
      [&] {
        form->ButtonPano->Click();
        SetPicture(1200, 150);
        form->ButtonPano->Click();
      },
      [&] {
        form->Buttonstop->Click();
        form->Buttonstop->Click();
      },
  };
  for (size_t change = 0; change < changes.size(); ++change) {
    SCOPED_TRACE(testing::Message() << "change " << change);
    changes[change]();
    for (int tick = 0; tick < 3; ++tick) TickBesideThePlainRenderer();
  }
}

TEST_P(IdleTickTest, TheFirstTickAfterAChangeDrawsAgain) {
  ASSERT_TRUE(TickPano());
  // Nothing changed since that tick: the next one may leave the view as it is.
  PutMark();
  ASSERT_TRUE(TickPano());
  ASSERT_TRUE(Marked());
  GetParam().act(*form);
  ASSERT_TRUE(form->TimerPano->Enabled());
  PutMark();
  ASSERT_TRUE(TickPano());
  EXPECT_FALSE(Marked());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, IdleTickTest,
    testing::Values(ViewChange{"Angle", [](TMainForm& f) { f.SlideAngle->SetValue(5); }},
                    ViewChange{"AngleMovedAndBack",
                               [](TMainForm& f) {
                                 f.SlideAngle->SetValue(5);
                                 f.SlideAngle->SetValue(2000);
                               }},
                    ViewChange{"Stretch", [](TMainForm& f) { f.SlideStretch->SetValue(9); }},
                    ViewChange{"Speed", [](TMainForm& f) { f.slidespeed->SetValue(1); }},
                    ViewChange{"Resize",
                               [](TMainForm& f) {
                                 f.SetBounds(f.Left(), f.Top(), 700, 400);
                                 Settle();
                               }},
                    ViewChange{"ResizeToTheSameView",
                               [](TMainForm& f) {
                                 f.SetBounds(f.Left(), f.Top(), 640, 490);
                                 Settle();
                               }},
                    ViewChange{"ModeSwitch",
                               [](TMainForm& f) {
                                 f.ButtonPano->Click();
                                 f.ButtonPano->Click();
                               }},
                    ViewChange{"NewPictureOfTheSameSize",
                               [](TMainForm& f) {
                                 f.ButtonPano->Click();
                                 f.img1->Picture()->Assign(PatternBitmap(1000, 200));
                                 f.ButtonPano->Click();
                               }}),
    [](const testing::TestParamInfo<ViewChange>& info) { return std::string(info.param.name); });

} // namespace

} // namespace vindral
