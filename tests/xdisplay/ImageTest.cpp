// An image control on a real display: what the screen shows is the bitmap's pixels 1:1, for each
// pixel format, whatever the fourth byte of 32-bit pixels holds.
#include "xdisplay/XDisplaySupport.h"

#include "ui/ExtCtrls.h"

#include <string>
#include <vector>

namespace vindral {

namespace {

struct TFormatCase {
  const char* name;    // the case's name
  TPixelFormat format; // the bitmap's pixel format
};

void PrintTo(const TFormatCase& formatCase, std::ostream* out) {
  *out << formatCase.name;
}

class ImageOnScreenTest : public xdisplay::XDisplayTest,
                          public testing::WithParamInterface<TFormatCase> {};

TEST_P(ImageOnScreenTest, TheScreenShowsTheBitmapsPixels) {
  TForm form(nullptr);
  form.SetBounds(250, 150, 500, 400);
  form.SetColor(clBlack);
  auto* image = new TImage(&form);
  image->SetParent(&form);
  image->SetBounds(-40, 10, 100, 100);
  image->SetAutoSize(true);
  TBitmap bitmap;
  bitmap.SetPixelFormat(GetParam().format);
  bitmap.SetSize(700, 300);
  uint32_t seed = 99;
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int i = 0; i < bitmap.RowBytes(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      row[i] = uint8_t(seed >> 24);
    }
  }
  image->Picture()->Assign(bitmap);
  form.Show();
  ASSERT_TRUE(xdisplay::WaitUntilPainted(*form.Widget()));
  const QRect client = xdisplay::ScreenRect(*form.Widget());
  ASSERT_TRUE(xdisplay::WaitUntilStill(client));
  // The pixels on the screen that differ from the bitmap's (black beside it), the first few named.
  std::vector<std::string> firstWrong;
  const auto wrongPixels = [&] {
    const QImage seen = xdisplay::GrabArea(client);
    int wrong = 0;
    firstWrong.clear();
    for (int y = 0; y < seen.height(); ++y) {
      for (int x = 0; x < seen.width(); ++x) {
        const int bx = x + 40, by = y - 10;
        const bool inside = bx < bitmap.Width() && by >= 0 && by < bitmap.Height();
        const TColor color = inside ? bitmap.Pixel(bx, by) : clBlack;
        const QRgb expected = qRgb(GetRValue(color), GetGValue(color), GetBValue(color));
        if ((seen.pixel(x, y) & 0xFFFFFFu) != (expected & 0xFFFFFFu) && ++wrong <= 3)
          firstWrong.push_back(std::to_string(x) + "," + std::to_string(y));
      }
    }
    return wrong;
  };
  // A loaded machine may show the form's background a while before the picture: the screen must
  // come to show the bitmap.
  int wrong = -1;
  xdisplay::WaitUntil([&] { return (wrong = wrongPixels()) == 0; });
  EXPECT_EQ(wrong, 0) << "first wrong pixels " << testing::PrintToString(firstWrong);
  if (wrong != 0) xdisplay::SaveShot(xdisplay::GrabScreen(), "image-on-screen-wrong");
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageOnScreenTest,
                         testing::Values(TFormatCase{"EightBits", pf8bit},
                                         TFormatCase{"TwentyFourBits", pf24bit},
                                         TFormatCase{"ThirtyTwoBits", pf32bit}),
                         [](const testing::TestParamInfo<TFormatCase>& info) {
                           return std::string(info.param.name);
                         });

} // namespace

} // namespace vindral
