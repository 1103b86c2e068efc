#include "testjpeg/FlatBlocks.h"

#include <stdexcept>

#include "testjpeg/BitWriter.h"
#include "testjpeg/CoefImage.h"
#include "testjpeg/FileWriter.h"
#include "testjpeg/Hostile.h"
#include "testjpeg/Pixels.h"
#include "testjpeg/ScanEncoder.h"

namespace vindral {

namespace testjpeg {

namespace {

constexpr int kCategories = 12; // DC difference categories 0..11 of 8-bit samples (F.1.2.1)

// The DC table: every category a 4-bit code, 0000 to 1011.
HuffmanTable CategoryDcTable() {
  HuffmanTable table;
  table.Counts[3] = kCategories;
  for (int category = 0; category < kCategories; ++category)
    table.Symbols.push_back(static_cast<uint8_t>(category));
  return table;
}

// A DC difference: its category's code and, for a non-zero one, its magnitude bits, the
// difference minus one for a negative one (F.1.2.1, Table F.1).
void PutDcDifference(BitWriter& writer, const HuffmanCodes& codes, int difference) {
  int category = 0;
  for (int magnitude = difference < 0 ? -difference : difference; magnitude != 0; magnitude >>= 1)
    ++category;
  writer.PutCode(codes[category]);
  if (category != 0)
    writer.PutBits(static_cast<uint32_t>(difference < 0 ? difference - 1 : difference), category);
}

} // namespace

Bytes FlatBlocksColour(int width, int height, const BlockColour& colour) {
  if (width > 65535 || height > 65535) throw std::invalid_argument("size above 65535");
  const FrameGeometry frame(width, height, YCbCrComponents(1, 1));
  const HuffmanTable dc = CategoryDcTable(), ac = ZeroSequentialAcTable();
  JpegBuilder builder;
  builder.Soi();
  builder.Dqt({{0, 0, FlatQuant(1)}, {1, 0, FlatQuant(1)}});
  builder.Sof(FrameHeaderFor(frame, marker::SOF0));
  builder.Dht({{DcClass, 0, dc}, {DcClass, 1, dc}, {AcClass, 0, ac}, {AcClass, 1, ac}});
  builder.Sos(SosHeaderFor(frame, MakeScan({0, 1, 2})));

  const HuffmanCodes dcCodes = AssignCodes(dc);
  const HuffmanCode endOfBlock = AssignCodes(ac)[0x00];
  std::array<int, 3> predictions{};
  BitWriter writer;
  // With every component 1 x 1, an MCU is one block of each, and there are no dummy blocks.
  for (int by = 0; by < frame.McuRows(); ++by) {
    for (int bx = 0; bx < frame.McusPerRow(); ++bx) {
      const std::array<uint8_t, 3> rgb = colour(bx, by);
      const std::array<uint8_t, 3> ycc = RgbToYCbCr(rgb[0], rgb[1], rgb[2]);
      for (int c = 0; c < 3; ++c) {
        // A block of one sample value s has the DC coefficient 8 (s - 128).
        const int dcValue = 8 * (int(ycc[size_t(c)]) - 128);
        PutDcDifference(writer, dcCodes, dcValue - predictions[size_t(c)]);
        predictions[size_t(c)] = dcValue;
        writer.PutCode(endOfBlock);
      }
    }
  }
  builder.Raw(writer.Take());
  builder.Eoi();
  return builder.Take();
}

} // namespace testjpeg

} // namespace vindral
