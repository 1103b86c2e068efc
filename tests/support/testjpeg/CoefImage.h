// The coefficient image of the JPEG test writer: a frame description and every component's
// quantized DCT coefficient blocks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "testjpeg/Segments.h"

namespace vindral {

namespace testjpeg {

// 64 quantized coefficients in natural (row-major) order: index v * 8 + u.
using Block = std::array<int32_t, 64>;

// The block layout of a frame, without its coefficients (T.81 A.2): what every scan of it codes.
class FrameGeometry {
public:
  // Throws std::invalid_argument for a size below 1, no component, or a factor outside 1..4.
  FrameGeometry(int width, int height, std::vector<FrameComponent> components);

  int Width() const { return width_; }
  int Height() const { return height_; }
  const std::vector<FrameComponent>& Components() const { return components_; }
  int NumComponents() const { return static_cast<int>(components_.size()); }
  int MaxH() const { return maxH_; }
  int MaxV() const { return maxV_; }

  // MCUs of an interleaved scan per row and in all: ceil(W / (8 Hmax)), ceil(H / (8 Vmax)).
  int McusPerRow() const;
  int McuRows() const;

  // Real blocks of component ci: ceil(ceil(W * H / Hmax) / 8) by ceil(ceil(H * V / Vmax) / 8).
  int BlocksWide(int ci) const;
  int BlocksHigh(int ci) const;
  // The MCU-padded grid: McusPerRow * H by McuRows * V.
  int PaddedBlocksWide(int ci) const;
  int PaddedBlocksHigh(int ci) const;

private:
  int width_;                              // picture width in samples
  int height_;                             // picture height in lines
  std::vector<FrameComponent> components_; // the frame's components
  int maxH_ = 1;                           // largest horizontal sampling factor
  int maxV_ = 1;                           // largest vertical sampling factor
};

// A frame and its coefficients. Each component stores the full MCU-padded block grid of an
// interleaved scan (T.81 A.2.3): PaddedBlocksWide x PaddedBlocksHigh blocks, all zero at first.
//
// Which blocks a test must fill: the real blocks, BlocksWide x BlocksHigh from the top-left, are
// the component's picture and the only ones a single-component scan codes (A.2.2). The blocks
// right of and below them are the dummy blocks that interleaved scans code too; the decoder
// discards them, but their DC values take part in the DC prediction. Leaving them zero is fine.
class CoefImage : public FrameGeometry {
public:
  // Throws std::invalid_argument for a size below 1, no component, or a factor outside 1..4.
  // Quant gets a table of ones for every slot a component names.
  CoefImage(int width, int height, std::vector<FrameComponent> components);

  // Block (bx, by) of component ci in the padded grid; throws std::out_of_range outside it.
  Block& At(int ci, int bx, int by);
  const Block& At(int ci, int bx, int by) const;

  // Quantization tables by slot, in natural order; the file helpers write the ones present.
  std::array<std::optional<QuantValues>, 4> Quant;

private:
  size_t IndexOf(int ci, int bx, int by) const;

  std::vector<std::vector<Block>> blocks_; // per component, the padded grid row by row
};

// A width x height image of tile's layout and tables whose blocks repeat tile's real blocks in
// both directions: a large picture for benchmarks without coding its every block. Tile the size
// of whole MCUs keeps the blocks of each MCU together.
CoefImage RepeatTile(const CoefImage& tile, int width, int height);

} // namespace testjpeg

} // namespace vindral
