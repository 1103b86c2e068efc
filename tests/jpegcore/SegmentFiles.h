#pragma once
// Files with application segments for the header's facts, shared by the tests of the decode core
// and of the library: small colour files whose segments say something, or break their own format.

#include "JpegTestWriter.h"

#include <functional>

namespace vindral {

namespace testsegments {

// A 16 x 8 colour file with the segments after its SOI and APP0.
inline testjpeg::Bytes WithSegments(const std::function<void(testjpeg::JpegBuilder&)>& segments,
                                    const testjpeg::FileOptions& options = {}) {
  testjpeg::Bytes file =
      testjpeg::WriteBaseline(testjpeg::CoefImage(16, 8, testjpeg::YCbCrComponents(2, 1)), options);
  testjpeg::JpegBuilder extra;
  segments(extra);
  testjpeg::InsertBytes(file, testjpeg::FindMarker(file, testjpeg::marker::DQT), extra.Take());
  return file;
}

// A 360-degree photo's segments, whole: JFIF at 300 x 150 dpi, EXIF (big-endian) with
// orientation 6, an ICC profile of 3000 bytes in two chunks that come last first, and an XMP
// packet with every GPano field (equirectangular, 8000 x 4000, the picture's 16 x 8 at -3, 1996).
inline testjpeg::Bytes PanoramaSegments() {
  testjpeg::FileOptions options;
  options.Jfif->Units = 1;
  options.Jfif->XDensity = 300;
  options.Jfif->YDensity = 150;
  const std::vector<testjpeg::Bytes> icc = testjpeg::IccChunks(testjpeg::IccProfile(3000), 2000);
  return WithSegments(
      [&](testjpeg::JpegBuilder& b) {
        b.App(1, testjpeg::ExifOrientationPayload(6, true)).App(2, icc[1]);
        b.App(1, testjpeg::XmpPayload(testjpeg::GPanoPacket({{"ProjectionType", "equirectangular"},
                                                             {"FullPanoWidthPixels", "8000"},
                                                             {"FullPanoHeightPixels", "4000"},
                                                             {"CroppedAreaImageWidthPixels", "16"},
                                                             {"CroppedAreaImageHeightPixels", "8"},
                                                             {"CroppedAreaLeftPixels", "-3"},
                                                             {"CroppedAreaTopPixels", "1996"}})));
        b.App(2, icc[0]);
      },
      options);
}

// Files with one segment that breaks its own format, the rest of the header whole.
inline testjpeg::Bytes JfifVersion2() {
  testjpeg::FileOptions options;
  options.Jfif->MajorVersion = 2;
  return WithSegments([](testjpeg::JpegBuilder&) {}, options);
}

// Without JFIF, which would make the file YCbCr whatever the Adobe transform says.
inline testjpeg::Bytes AdobeTransform9() {
  testjpeg::FileOptions options;
  options.Jfif.reset();
  options.Adobe = testjpeg::AdobeInfo{100, 0, 0, 9};
  return WithSegments([](testjpeg::JpegBuilder&) {}, options);
}

inline testjpeg::Bytes ExifWithoutTiff() {
  return WithSegments([](testjpeg::JpegBuilder& b) { b.App(1, {'E', 'x', 'i', 'f', 0, 0, 'M'}); });
}

inline testjpeg::Bytes ExifOrientation9() {
  return WithSegments(
      [](testjpeg::JpegBuilder& b) { b.App(1, testjpeg::ExifOrientationPayload(9)); });
}

inline testjpeg::Bytes XmpNotXml() {
  return WithSegments(
      [](testjpeg::JpegBuilder& b) { b.App(1, testjpeg::XmpPayload("<a><b></a>")); });
}

// The first of the two chunks of a profile.
inline testjpeg::Bytes IccHalf() {
  return WithSegments([](testjpeg::JpegBuilder& b) {
    b.App(2, testjpeg::IccChunks(testjpeg::IccProfile(3000), 2000)[0]);
  });
}

} // namespace testsegments

} // namespace vindral
