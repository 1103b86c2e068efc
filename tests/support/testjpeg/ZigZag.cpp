#include "testjpeg/ZigZag.h"

#include <algorithm>

namespace vindral {

namespace testjpeg {

namespace {

// Walks the anti-diagonals row + column = 0..14, alternately upwards and downwards (Figure A.6).
std::array<int, 64> WalkDiagonals() {
  std::array<int, 64> order{};
  int position = 0;
  for (int diagonal = 0; diagonal <= 14; ++diagonal) {
    int firstRow = std::max(0, diagonal - 7);
    int lastRow = std::min(diagonal, 7);
    // Even diagonals run from bottom-left to top-right, odd ones from top-right to bottom-left.
    bool upwards = diagonal % 2 == 0;
    for (int step = 0; step <= lastRow - firstRow; ++step) {
      int row = upwards ? lastRow - step : firstRow + step;
      order[position++] = row * 8 + (diagonal - row);
    }
  }
  return order;
}

} // namespace

const std::array<int, 64>& ZigzagOrder() {
  static const std::array<int, 64> order = WalkDiagonals();
  return order;
}

} // namespace testjpeg

} // namespace vindral
