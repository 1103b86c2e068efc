// The strip as the screen shows it: one band without a seam, moving by exactly SpeedStep on every
// frame, also on the frames where the copies wrap.
#include "ScreenTestSupport.h"

#include <map>
#include <ostream>

namespace vindral {

namespace {

struct StripCase {
  const char* name; // the case's name
  int width;        // the pattern picture's width
  int speed;        // SpeedStep
};

void PrintTo(const StripCase& c, std::ostream* out) {
  *out << c.name;
}

class StripOnScreenTest : public ScreenTest, public testing::WithParamInterface<StripCase> {};

TEST_P(StripOnScreenTest, EveryFrameShowsOneSeamlessBandMovedBySpeedStep) {
  const StripCase c = GetParam();
  LoadedInStripMode(c.width, 200);
  form->img1->SetLeft(0);
  form->slidespeed->SetValue(c.speed);
  const int row = 120;       // a picture row below the tool bar once the strip is centred
  std::map<int, int> shifts; // frame-to-frame shift of the band -> frames
  int previous = -1;
  const int frames = 3 * c.width / std::abs(c.speed) + 3; // three wraps and more
  for (int frame = 0; frame < frames; ++frame) {
    ASSERT_TRUE(TickMove());
    const QImage shown = Screen();
    const int y = form->Panelbild->Top() + row;
    ASSERT_LT(y, shown.height());
    const int first = PatternPlace(shown, 0, y).first;
    for (int x = 0; x < shown.width(); ++x) {
      const auto [column, pictureRow] = PatternPlace(shown, x, y);
      ASSERT_EQ(pictureRow, row) << "frame " << frame << ", x " << x;
      ASSERT_EQ(column, (first + x) % c.width) << "a seam at frame " << frame << ", x " << x;
    }
    if (previous >= 0) ++shifts[((first - previous) % c.width + c.width) % c.width];
    previous = first;
  }
  // The band moves left by SpeedStep: the column at the left edge grows by it.
  const int expected = ((c.speed % c.width) + c.width) % c.width;
  EXPECT_EQ(shifts, (std::map<int, int>{{expected, frames - 1}}));
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, StripOnScreenTest,
    testing::Values(StripCase{"Left59", 800, 59}, StripCase{"Right59", 800, -59},
                    StripCase{"Left100", 640, 100}, StripCase{"Right100", 700, -100}),
    [](const testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

} // namespace

} // namespace vindral
