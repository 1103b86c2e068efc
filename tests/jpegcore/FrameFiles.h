#pragma once
// Files for frames too large to code whole, shared by the tests of the bitmap writer, the decode
// core and the command-line tool: a header alone, and a small real file made to claim a frame.

#include "JpegTestWriter.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace vindral {

namespace testframes {

// A frame header and a scan header without data: enough for ReadHeader and InitBmpWriter.
inline testjpeg::Bytes HeaderOnly(int width, int height,
                                  std::vector<testjpeg::FrameComponent> components) {
  testjpeg::FrameHeader frame;
  frame.Width = width;
  frame.Height = height;
  frame.Components = std::move(components);
  testjpeg::DqtTable table;
  table.Values.fill(1);
  testjpeg::JpegBuilder b;
  b.Soi().Dqt({table}).Sof(frame).Sos(testjpeg::SosHeader{{{frame.Components[0].Id, 0, 0}}});
  return b.Take();
}

// A small real file (baseline, or progressive with the typical script) whose frame header is
// made to claim width x height, cut a few bytes into its first scan's data: all its tables are
// there, so a decode gets as far as the claimed frame lets it.
inline testjpeg::Bytes ClaimedFrame(int width, int height,
                                    std::vector<testjpeg::FrameComponent> components,
                                    bool progressive) {
  const testjpeg::CoefImage image(16, 16, std::move(components));
  testjpeg::Bytes file =
      progressive ? testjpeg::WriteProgressive(image, testjpeg::TypicalProgressiveScript(image))
                  : testjpeg::WriteBaseline(image);
  // SOFn: marker, length, precision, then lines and samples per line (B.2.2).
  const size_t sof =
      testjpeg::FindMarker(file, progressive ? testjpeg::marker::SOF2 : testjpeg::marker::SOF0);
  file[sof + 5] = static_cast<uint8_t>(height >> 8);
  file[sof + 6] = static_cast<uint8_t>(height);
  file[sof + 7] = static_cast<uint8_t>(width >> 8);
  file[sof + 8] = static_cast<uint8_t>(width);
  return testjpeg::CutAt(file, testjpeg::ScanDataOffset(file) + 2);
}

} // namespace testframes

} // namespace vindral
