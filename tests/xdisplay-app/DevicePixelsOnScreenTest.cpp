// The viewer program on the real display at 150 % and 200 % (QT_SCALE_FACTOR): the screen shows
// the strip one picture pixel per screen pixel, and the panorama view one view pixel per screen
// pixel. (At 100 %, StripOnScreenTest and ViewOnScreenTest show the same.)
#include "ScreenTestSupport.h"
#include "app/PanoramaRenderer.h"

#include <cstring>
#include <ostream>

namespace vindral {

namespace {

struct RatioCase {
  const char* name;   // the case's name
  const char* factor; // QT_SCALE_FACTOR
  double ratio;       // screen pixels per layout pixel
};

void PrintTo(const RatioCase& c, std::ostream* out) {
  *out << c.name;
}

// A picture whose neighbouring pixels differ, as a photograph's do: no scaled or blurred copy of
// it matches it anywhere.
testjpeg::Picture NoisePicture(int width, int height) {
  testjpeg::Picture picture{width, height, 3, {}};
  picture.Samples.resize(size_t(width) * size_t(height) * 3);
  uint32_t seed = 2024;
  for (uint8_t& sample : picture.Samples) {
    seed = seed * 1664525u + 1013904223u;
    sample = uint8_t(seed >> 24);
  }
  return picture;
}

// What the viewer's picture control makes of a file, with the viewer's own options.
TBitmap Decoded(const std::string& file) {
  JpegDecodeOptions viewer;
  viewer.NumOfColors = TNumOfColors::TrueColor;
  viewer.FastProcessing = true;
  return picturefiles::ScaledDecode(file, viewer, 1);
}

// The first tick's view of a picture at the switch into panorama mode, through a view as large as
// the picture, at the sliders' start values.
TBitmap FirstView(const TBitmap& decoded) {
  const int width = decoded.Width(), height = decoded.Height();
  TBitmap source = decoded, view;
  source.SetPixelFormat(TPixelFormat::pf32bit);
  view.SetPixelFormat(TPixelFormat::pf32bit);
  view.SetSize(width, height);
  int32_t panoOffset = 0;
  RenderPanoramaTick(RenderedBitmaps(source, view), {width, height, 2000, 0, 0}, panoOffset);
  return view;
}

QImage ImageOf(const TBitmap& bitmap) {
  QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) {
      const TColor c = bitmap.Pixel(x, y);
      image.setPixel(x, y, qRgb(GetRValue(c), GetGValue(c), GetBValue(c)));
    }
  }
  return image;
}

// Whether the picture lies on the screen whole and 1:1, somewhere in the grab.
bool ShowsOneToOne(const QImage& shown, const QImage& picture) {
  const size_t rowBytes = size_t(picture.width()) * 4;
  for (int y = 0; y + picture.height() <= shown.height(); ++y) {
    for (int x = 0; x + picture.width() <= shown.width(); ++x) {
      bool equal = true;
      for (int row = 0; equal && row < picture.height(); ++row) {
        equal = std::memcmp(shown.constScanLine(y + row) + 4 * x, picture.constScanLine(row),
                            rowBytes) == 0;
      }
      if (equal) return true;
    }
  }
  return false;
}

class DevicePixelsOnScreenTest : public xdisplay::XDisplayTest,
                                 public testing::WithParamInterface<RatioCase> {
protected:
  picturefiles::TempFolder folder; // the test's files
};

TEST_P(DevicePixelsOnScreenTest, TheStripAndTheViewShowOnePicturePixelPerScreenPixel) {
  const RatioCase& c = GetParam();
  // Narrower and lower than the window at these ratios: the strip stands still in the middle, and
  // the view is as large as the picture.
  const std::string file = picturefiles::WriteFile(
      folder / "noise.jpg", picturefiles::ColourJpeg(NoisePicture(701, 301)));
  const TBitmap picture = Decoded(file);
  ASSERT_EQ(picture.Width(), 701);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_SCALE_FACTOR", c.factor);
  xdisplay::TViewerProgram viewer(environment);
  ASSERT_TRUE(viewer.Start({QString::fromStdString(file)}));

  const QImage strip = ImageOf(picture);
  EXPECT_TRUE(xdisplay::WaitUntil([&] {
    return ShowsOneToOne(xdisplay::GrabArea(viewer.ClientArea()), strip);
  })) << "the strip is not shown 1:1 at "
      << c.factor;
  xdisplay::SaveShot(xdisplay::GrabArea(viewer.ClientArea()), std::string("strip-") + c.name);

  ASSERT_TRUE(viewer.Click({222, 12}, c.ratio)); // "Panorama (On/Off)"
  const QImage view = ImageOf(FirstView(picture));
  EXPECT_TRUE(xdisplay::WaitUntil([&] {
    return ShowsOneToOne(xdisplay::GrabArea(viewer.ClientArea()), view);
  })) << "the view is not shown 1:1 at "
      << c.factor;
  xdisplay::SaveShot(xdisplay::GrabArea(viewer.ClientArea()), std::string("view-") + c.name);
}

INSTANTIATE_TEST_SUITE_P(Ratios, DevicePixelsOnScreenTest,
                         testing::Values(RatioCase{"At150", "1.5", 1.5},
                                         RatioCase{"At200", "2", 2}),
                         [](const testing::TestParamInfo<RatioCase>& info) {
                           return std::string(info.param.name);
                         });

} // namespace

} // namespace vindral
