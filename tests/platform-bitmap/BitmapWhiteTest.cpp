// The white of new 32-bit pixels, written into memory only where a call first reaches them: every
// sequence of calls gives the pixels and bytes that it gives a bitmap whose white is all written at
// once (its twin here, whose rows are all reached after every call).
#include "base/Bitmap.h"
#include "base/Streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vindral {

namespace {

// One call, or a few that belong together, made on a bitmap.
struct Step {
  enum Kind {
    Size,       // SetSize(a, b)
    WritePart,  // TopLeftRows(a, b), then every pixel of that part written through its address
    ReadPart,   // TopLeftRows(a, b) on the bitmap as const: the part's bytes are noted
    Set,        // SetPixel(a, b)
    Fill,       // FillRect(a, b, c, d)
    CopySelf,   // CopyRect to (a, b) of its own rectangle (c, d) to (c + 5, d + 4)
    Format,     // SetPixelFormat(pf24bit), then back to pf32bit
    ShareWrite, // a copy shares the pixels and writes into its top-left a x b part
  } kind;
  int a = 0, b = 0, c = 0, d = 0;
};

// A value for pixel (x, y) written at step `step`, with a fourth byte that white does not have.
uint32_t Code(int step, int x, int y) {
  return 0x80000000u | uint32_t(step) << 24 | uint32_t(y) << 12 | uint32_t(x);
}

// Writes Code(step, x, y) into every pixel of the top-left `columns` x `rows` part through the
// address TopLeftRows gives.
void WriteCodes(TBitmap& bitmap, int columns, int rows, int step) {
  uint8_t* row0 = bitmap.TopLeftRows(columns, rows);
  for (int y = 0; y < std::min(rows, bitmap.Height()); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(row0 - int64_t(y) * bitmap.RowBytes());
    for (int x = 0; x < std::min(columns, bitmap.Width()); ++x) row[x] = Code(step, x, y);
  }
}

// Makes the steps on `bitmap`; `everything` reaches all rows after each one, so that all white is
// written at once. Returns the bytes that ReadPart steps saw.
std::vector<uint32_t> MakeSteps(TBitmap& bitmap, const std::vector<Step>& steps, bool everything) {
  std::vector<uint32_t> seen;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    switch (s.kind) {
    case Step::Size: bitmap.SetSize(s.a, s.b); break;
    case Step::WritePart: WriteCodes(bitmap, s.a, s.b, int(i)); break;
    case Step::ReadPart: {
      const TBitmap& view = bitmap;
      const uint8_t* row0 = view.TopLeftRows(s.a, s.b);
      for (int y = 0; y < std::min(s.b, view.Height()); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(row0 - int64_t(y) * view.RowBytes());
        seen.insert(seen.end(), row, row + std::min(s.a, view.Width()));
      }
      break;
    }
    case Step::Set: bitmap.SetPixel(s.a, s.b, clRed); break;
    case Step::Fill: bitmap.FillRect(Rect(s.a, s.b, s.c, s.d), clNavy); break;
    case Step::CopySelf: bitmap.CopyRect(s.a, s.b, bitmap, Rect(s.c, s.d, s.c + 5, s.d + 4)); break;
    case Step::Format:
      bitmap.SetPixelFormat(pf24bit);
      bitmap.SetPixelFormat(pf32bit);
      break;
    case Step::ShareWrite: {
      TBitmap copy(bitmap);
      WriteCodes(copy, s.a, s.b, int(i));
      EXPECT_FALSE(copy.SharesPixelsWith(bitmap));
      break;
    }
    }
    if (everything && !bitmap.Empty()) (void)bitmap.ScanLine(0);
  }
  return seen;
}

// Every pixel's colour (Pixel reaches nothing), and whether the two agree.
void ExpectSamePixels(const TBitmap& lazy, const TBitmap& eager, const std::string& where) {
  ASSERT_EQ(lazy.Width(), eager.Width()) << where;
  ASSERT_EQ(lazy.Height(), eager.Height()) << where;
  for (int y = 0; y < lazy.Height(); ++y) {
    for (int x = 0; x < lazy.Width(); ++x) {
      ASSERT_EQ(lazy.Pixel(x, y), eager.Pixel(x, y)) << where << ": pixel " << x << "," << y;
    }
  }
}

std::vector<uint8_t> Saved(const TBitmap& bitmap) {
  TMemoryStream stream;
  bitmap.SaveToStream(stream);
  return {stream.Memory(), stream.Memory() + stream.Size()};
}

struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const Sequence& sequence, std::ostream* out) {
  *out << sequence.name;
}

class LazyWhite : public testing::TestWithParam<Sequence> {};

TEST_P(LazyWhite, GivesThePixelsAndBytesOfWhiteWrittenAtOnce) {
  const Sequence& sequence = GetParam();
  TBitmap lazy, eager;
  lazy.SetPixelFormat(pf32bit);
  eager.SetPixelFormat(pf32bit);
  // Step by step, compared by colour only, so that nothing is reached that the steps do not reach.
  std::vector<Step> done;
  for (const Step& step : sequence.steps) {
    done.push_back(step);
    TBitmap lazyNow, eagerNow;
    lazyNow.SetPixelFormat(pf32bit);
    eagerNow.SetPixelFormat(pf32bit);
    EXPECT_EQ(MakeSteps(lazyNow, done, false), MakeSteps(eagerNow, done, true))
        << done.size() << " steps";
    ExpectSamePixels(lazyNow, eagerNow, std::to_string(done.size()) + " steps");
  }
  // Then every byte: the fourth bytes, which colours do not show, and the saved file.
  MakeSteps(lazy, sequence.steps, false);
  MakeSteps(eager, sequence.steps, true);
  ASSERT_EQ(lazy.Width(), eager.Width());
  ASSERT_EQ(lazy.Height(), eager.Height());
  for (int y = 0; y < lazy.Height(); ++y) {
    ASSERT_EQ(std::memcmp(std::as_const(lazy).ScanLine(y), std::as_const(eager).ScanLine(y),
                          size_t(lazy.RowBytes())),
              0)
        << "row " << y;
  }
  EXPECT_EQ(Saved(lazy), Saved(eager));
}

const Sequence Sequences[] = {
    {"ATicksPartThenALargerOne",
     {{Step::Size, 40, 30},
      {Step::WritePart, 9, 5},
      {Step::WritePart, 20, 12},
      {Step::ReadPart, 40, 30}}},
    {"ResizesKeepWrittenPixelsAndWhiteStillOwed",
     {{Step::Size, 40, 30},
      {Step::WritePart, 9, 5},
      {Step::Size, 50, 20},
      {Step::WritePart, 3, 18},
      {Step::Size, 60, 40},
      {Step::ReadPart, 12, 25},
      {Step::WritePart, 55, 35}}},
    {"ShrinkingAndGrowingAgainWhitensWhatWasCut",
     {{Step::Size, 40, 30}, {Step::WritePart, 30, 20}, {Step::Size, 10, 8}, {Step::Size, 40, 30}}},
    {"PixelCallsInTheWhiteStillOwed",
     {{Step::Size, 40, 30},
      {Step::Set, 35, 25},
      {Step::WritePart, 6, 4},
      {Step::Fill, 5, 3, 20, 28},
      {Step::ReadPart, 38, 29}}},
    {"CopiesOutOfAndIntoTheWhiteStillOwed",
     {{Step::Size, 40, 30},
      {Step::WritePart, 8, 8},
      {Step::CopySelf, 2, 2, 20, 10},
      {Step::CopySelf, 30, 20, 0, 0},
      {Step::WritePart, 9, 9}}},
    {"ACopyThatWritesLeavesTheOriginal",
     {{Step::Size, 40, 30}, {Step::WritePart, 5, 5}, {Step::ShareWrite, 20, 20}}},
    {"FormatChangesAndSizesWithoutPixels",
     {{Step::Size, 40, 30},
      {Step::WritePart, 8, 6},
      {Step::Format},
      {Step::Size, 45, 31},
      {Step::Size, 0, 5},
      {Step::Size, 5, 0},
      {Step::Size, 7, 7},
      {Step::WritePart, 0, 0},
      {Step::WritePart, 100, 100}}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, LazyWhite, testing::ValuesIn(Sequences),
                         [](const testing::TestParamInfo<Sequence>& info) {
                           return std::string(info.param.name);
                         });

} // namespace

} // namespace vindral
