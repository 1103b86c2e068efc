/*
 * Works out the block grid of a frame from its size and sampling factors, and stores coefficient
 * blocks on that grid. The base class checks the description first, because the block counts
 * divide by its largest factors. Storage uses the padded counts, while RepeatTile reads only a
 * tile's real blocks and fills the whole padded grid of the new image.
 */
#include "testjpeg/CoefImage.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vindral {

namespace testjpeg {

namespace {

int DivRoundUp(int64_t a, int64_t b) {
  return static_cast<int>((a + b - 1) / b);
}

QuantValues Ones() {
  QuantValues q;
  q.fill(1);
  return q;
}

} // namespace

FrameGeometry::FrameGeometry(int width, int height, std::vector<FrameComponent> components)
    : width_(width), height_(height), components_(std::move(components)) {
  if (width_ < 1 || height_ < 1) throw std::invalid_argument("picture size below 1");
  if (components_.empty()) throw std::invalid_argument("frame without components");
  for (const FrameComponent& c : components_) {
    if (c.H < 1 || c.H > 4 || c.V < 1 || c.V > 4)
      throw std::invalid_argument("sampling factor outside 1..4");
    // Slots index the four-entry Quant array of CoefImage, so this check must come before its
    // constructor uses them.
    if (c.QuantSlot < 0 || c.QuantSlot > 3)
      throw std::invalid_argument("quantization slot " + std::to_string(c.QuantSlot));
    maxH_ = std::max(maxH_, c.H);
    maxV_ = std::max(maxV_, c.V);
  }
}

int FrameGeometry::McusPerRow() const {
  return DivRoundUp(width_, 8 * maxH_);
}

int FrameGeometry::McuRows() const {
  return DivRoundUp(height_, 8 * maxV_);
}

int FrameGeometry::BlocksWide(int ci) const {
  // The product is taken in 64 bits so that a large width cannot overflow. Width 17 with H 2 and
  // largest factor 2 gives ceil(34 / 16) = 3 real blocks, while the padded grid has 2 MCUs * 2 =
  // 4.
  return DivRoundUp(int64_t{width_} * components_.at(ci).H, 8 * maxH_);
}

int FrameGeometry::BlocksHigh(int ci) const {
  return DivRoundUp(int64_t{height_} * components_.at(ci).V, 8 * maxV_);
}

int FrameGeometry::PaddedBlocksWide(int ci) const {
  return McusPerRow() * components_.at(ci).H;
}

int FrameGeometry::PaddedBlocksHigh(int ci) const {
  return McuRows() * components_.at(ci).V;
}

CoefImage::CoefImage(int width, int height, std::vector<FrameComponent> components)
    : FrameGeometry(width, height, std::move(components)) {
  // Components may share a slot, which is filled once; slots no component names stay empty.
  for (const FrameComponent& c : Components())
    if (!Quant[c.QuantSlot]) Quant[c.QuantSlot] = Ones();
  for (int ci = 0; ci < NumComponents(); ++ci)
    blocks_.emplace_back(static_cast<size_t>(PaddedBlocksWide(ci)) * PaddedBlocksHigh(ci), Block{});
}

size_t CoefImage::IndexOf(int ci, int bx, int by) const {
  if (ci < 0 || ci >= NumComponents() || bx < 0 || bx >= PaddedBlocksWide(ci) || by < 0 ||
      by >= PaddedBlocksHigh(ci))
    throw std::out_of_range("block " + std::to_string(bx) + "," + std::to_string(by) +
                            " of component " + std::to_string(ci));
  return static_cast<size_t>(by) * PaddedBlocksWide(ci) + bx;
}

Block& CoefImage::At(int ci, int bx, int by) {
  return blocks_[ci][IndexOf(ci, bx, by)];
}

const Block& CoefImage::At(int ci, int bx, int by) const {
  return blocks_[ci][IndexOf(ci, bx, by)];
}

CoefImage RepeatTile(const CoefImage& tile, int width, int height) {
  CoefImage image(width, height, tile.Components());
  image.Quant = tile.Quant;
  for (int ci = 0; ci < image.NumComponents(); ci++) {
    for (int by = 0; by < image.PaddedBlocksHigh(ci); by++) {
      for (int bx = 0; bx < image.PaddedBlocksWide(ci); bx++) {
        // The remainder wraps at the real block count: with a tile 3 blocks wide, column 4 reads
        // column 1.
        image.At(ci, bx, by) = tile.At(ci, bx % tile.BlocksWide(ci), by % tile.BlocksHigh(ci));
      }
    }
  }
  return image;
}

} // namespace testjpeg

} // namespace vindral
