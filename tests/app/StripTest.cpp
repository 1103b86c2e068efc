// Strip mode: the two copies of the picture side by side, their centring and wrap, the window's
// resize handler and the view size it fixes; and what a person sees of the strip.
#include "MainFormTestSupport.h"

namespace vindral {

namespace {

class StripTest : public MainFormTest {
protected:
  // A picture in strip mode, img1 at `left`, moving by `speed` pixels per tick.
  void Strip(int width, int height, int left, int speed) {
    LoadedInStripMode(width, height);
    form->img1->SetLeft(left);
    form->slidespeed->SetValue(speed);
  }
  // Runs one strip tick and returns img1's and img2's left edges.
  std::pair<int, int> Tick() {
    EXPECT_TRUE(TickMove());
    return {form->img1->Left(), form->img2->Left()};
  }
};

// A picture narrower than the window stands still in its middle, img2 hidden, whatever the speed;
// also one narrower than a third of the window, which lies further right than its own width.
TEST_F(StripTest, APictureNarrowerThanTheWindowStandsStillInItsMiddle) {
  for (const int width : {400, 639, 150, 60}) {
    for (const int speed : {9, -9, 100, -100}) {
      Strip(width, 300, 7, speed);
      for (int tick = 0; tick < 3; ++tick) {
        Tick();
        EXPECT_EQ(form->img1->Left(), 640 / 2 - width / 2) << width << " at " << speed;
        EXPECT_TRUE(form->img1->Visible());
        EXPECT_FALSE(form->img2->Visible());
      }
    }
  }
  // The strip panel takes the picture's height and is centred in the window's outer height.
  EXPECT_EQ(form->Panelbild->Height(), 300);
  EXPECT_EQ(form->Panelbild->Top(), 480 / 2 - 300 / 2);
  EXPECT_EQ(form->img1->Top(), 0);
}

TEST_F(StripTest, APictureAsWideAsTheWindowMovesWithTheSecondCopyShown) {
  Strip(640, 300, 0, 5);
  EXPECT_EQ(Tick(), std::make_pair(-5, 635));
  EXPECT_TRUE(form->img2->Visible());
  EXPECT_EQ(form->img2->BoundsRect(), Bounds(635, form->img1->Top(), 640, 300));
}

// img1's and img2's left edges after each tick, from img1 at 0.
using StripSteps = std::vector<std::pair<int, int>>;

TEST_F(StripTest, MovingLeftTheStripJumpsBackByOneWidthWithTheSecondCopyAlongside) {
  Strip(640, 100, 0, 100);
  // On the seventh tick img1 reaches -700 < -640: it jumps by a width to -60, and img2 follows it
  // on the same tick.
  const StripSteps expected = {{-100, 540}, {-200, 440}, {-300, 340}, {-400, 240},
                               {-500, 140}, {-600, 40},  {-60, 580},  {-160, 480}};
  for (const auto& step : expected) EXPECT_EQ(Tick(), step);
}

TEST_F(StripTest, MovingRightTheStripJumpsBackByOneWidthWithTheSecondCopyAlongside) {
  Strip(640, 100, 0, -100);
  // At 700 > 640 img1 jumps by a width to 60 (keeping what lies past the width), and img2 goes
  // ahead of it on the same tick.
  const StripSteps expected = {{100, -540}, {200, -440}, {300, -340}, {400, -240},
                               {500, -140}, {600, -40},  {60, -580},  {160, -480}};
  for (const auto& step : expected) EXPECT_EQ(Tick(), step);
}

// A strip at one speed, for the seamless-band test.
struct BandCase {
  const char* name; // the case's name
  int width;        // the picture's width, at least the window's 640
  int start;        // img1's left before the first tick
  int speed;        // SpeedStep
};

void PrintTo(const BandCase& c, std::ostream* out) {
  *out << c.name;
}

class SeamlessBandTest : public StripTest, public testing::WithParamInterface<BandCase> {};

// On every tick, across many wraps: the two copies touch, together they cover the whole panel,
// and the band has moved by exactly SpeedStep modulo the width.
TEST_P(SeamlessBandTest, TheCopiesTouchAndTheBandMovesBySpeedStepOnEveryTick) {
  const BandCase c = GetParam();
  Strip(c.width, 100, c.start, c.speed);
  const int w = c.width;
  int before = c.start;
  const int ticks = 3 * w / std::max(1, std::abs(c.speed)) + 5; // three wraps and more
  for (int tick = 0; tick < ticks; ++tick) {
    const auto [left1, left2] = Tick();
    SCOPED_TRACE(testing::Message() << "tick " << tick << ": img1 " << left1 << ", img2 " << left2);
    ASSERT_TRUE(form->img1->Visible() && form->img2->Visible());
    ASSERT_EQ(std::abs(left2 - left1), w);
    ASSERT_LE(std::min(left1, left2), 0);
    ASSERT_GE(std::max(left1, left2) + w, form->Panelbild->Width());
    ASSERT_EQ(((before - c.speed - left1) % w + w) % w, 0);
    before = left1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, SeamlessBandTest,
    testing::Values(BandCase{"Left59", 640, 0, 59}, BandCase{"Right59", 640, 0, -59},
                    BandCase{"Left100Wide", 1000, -30, 100},
                    BandCase{"Right100Wide", 1000, 30, -100}, BandCase{"Left1", 641, 0, 1},
                    BandCase{"Right1", 641, 0, -1}, BandCase{"Left7Far", 700, -690, 7},
                    BandCase{"Right7Far", 700, 690, -7}, BandCase{"Still", 800, -5, 0}),
    [](const testing::TestParamInfo<BandCase>& info) { return std::string(info.param.name); });

TEST_F(StripTest, AtSpeedZeroNothingMovesButThePanelIsCentredAndThePictureShared) {
  Strip(700, 200, -30, 0);
  form->Panelbild->SetTop(5);
  SetPicture(700, 260); // as a new load would leave it
  Tick();
  EXPECT_EQ(form->img1->Left(), -30);
  EXPECT_EQ(form->img2->Left(), 670);
  EXPECT_EQ(form->Panelbild->Height(), 260);
  EXPECT_EQ(form->Panelbild->Top(), 480 / 2 - 260 / 2);
  EXPECT_TRUE(form->img2->Picture()->Bitmap().SharesPixelsWith(form->img1->Picture()->Bitmap()));
  EXPECT_EQ(form->img2->Width(), 700);
  EXPECT_EQ(form->img2->Height(), 260);
}

TEST_F(StripTest, APictureTallerThanTheWindowIsCentredAndClippedAtBothEdges) {
  Strip(800, 1000, 0, 0);
  Tick();
  EXPECT_EQ(form->Panelbild->Top(), 480 / 2 - 1000 / 2);
  const QImage shown = Grab();
  // The client row 100 shows picture row 100 - top (the tool bar covers only rows 0 to 24).
  const int top = form->Panelbild->Top();
  EXPECT_EQ(ColourAt(shown, 10, 100), PatternColour(10, 100 - top));
}

TEST_F(StripTest, TheWindowShowsBothCopiesJoinedWithoutASeam) {
  Strip(800, 200, 0, 100);
  for (int tick = 0; tick < 3; ++tick) Tick();
  ASSERT_EQ(form->img1->Left(), -300);
  ASSERT_EQ(form->img2->Left(), 500);
  const QImage shown = Grab();
  // The client area lies inside the window's frame: 640 outer pixels hold fewer client ones.
  ASSERT_GE(shown.width(), 636);
  const int top = form->Panelbild->Top();
  ASSERT_EQ(top, 480 / 2 - 200 / 2);
  struct Probe {
    int x, y;               // client pixel
    int pictureX, pictureY; // the picture pixel it must show
  };
  for (const Probe& p :
       {Probe{0, top + 30, 300, 30}, Probe{499, top + 30, 799, 30}, Probe{500, top + 30, 0, 30},
        Probe{635, top + 199, 135, 199}, Probe{320, top, 620, 0}}) {
    EXPECT_EQ(ColourAt(shown, p.x, p.y), PatternColour(p.pictureX, p.pictureY))
        << p.x << ", " << p.y;
  }
  EXPECT_EQ(ColourAt(shown, 320, top - 1), clBlack); // the window's background above the strip
  EXPECT_EQ(ColourAt(shown, 320, top + 200), clBlack);
}

TEST_F(StripTest, AResizeLaysOutTheStripPanelAndTheView) {
  Strip(1000, 300, -50, 0);
  form->SetBounds(form->Left(), form->Top(), 700, 500);
  Settle();
  EXPECT_EQ(form->Panelbild->BoundsRect(),
            Bounds(0, 500 / 2 - form->Panelbild->Height() / 2, 700, form->Panelbild->Height()));
  EXPECT_EQ(form->img1->Top(), 0);
  EXPECT_EQ(form->img1->Left(), -50); // not narrower than the window: keeps its left
  EXPECT_TRUE(form->img2->Visible());
  EXPECT_EQ(form->imgpan->BoundsRect(), Bounds(0, 500 / 2 - 300 / 2, 700, 300));

  form->SetBounds(form->Left(), form->Top(), 1200, 250);
  Settle();
  EXPECT_EQ(form->img1->Left(), 1200 / 2 - 1000 / 2);
  EXPECT_FALSE(form->img2->Visible());
  EXPECT_EQ(form->imgpan->BoundsRect(), Bounds(1200 / 2 - 1000 / 2, 0, 1000, 250));
}

} // namespace

} // namespace vindral
