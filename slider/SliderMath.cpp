// Integer arithmetic of the slider: scaling with rounding halves to even, step codes, ruler tiling.

#include "slider/SliderMath.h"

#include <algorithm>
#include <limits>

namespace vindral {

int64_t DivRoundHalfEven(int64_t num, int64_t den) {
  int64_t quotient = num / den;
  int64_t remainder = num % den;
  if (remainder < 0) { // make it a floor division with 0 <= remainder < den
    quotient -= 1;
    remainder += den;
  }
  const int64_t rest = den - remainder; // distance to the next integer above, times den
  if (remainder > rest || (remainder == rest && (quotient & 1) != 0)) quotient += 1;
  return quotient;
}

int32_t SaturateToInt32(int64_t value) {
  constexpr int64_t low = std::numeric_limits<int32_t>::min();
  constexpr int64_t high = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::clamp(value, low, high));
}

int64_t StepTarget(TStepCode step, int32_t value, int32_t increment, int32_t minValue,
                   int32_t maxValue) {
  // Computed in 64 bits so that a step near the ends of the 32-bit range cannot wrap round.
  const int64_t base = static_cast<int64_t>(value / increment) * increment;
  switch (step) {
  case scToMin: return minValue;
  case scToMax: return maxValue;
  case scUp: return base + increment;
  case scDown: return base - increment;
  case scNone: break;
  }
  return value;
}

namespace {

// Appends a piece, cut to the part whose source and target positions both lie inside their images.
void AddClippedPiece(std::vector<TRulerPiece>& pieces, int64_t source, int64_t target,
                     int64_t length, int32_t sourceLength, int32_t rulerLength) {
  const int64_t skip = std::max({int64_t{0}, -source, -target});
  source += skip;
  target += skip;
  length -= skip;
  length = std::min({length, sourceLength - source, rulerLength - target});
  if (length <= 0) return;
  pieces.push_back(
      {static_cast<int32_t>(source), static_cast<int32_t>(target), static_cast<int32_t>(length)});
}

} // namespace

std::vector<TRulerPiece> RulerPieces(int32_t rulerLength, int32_t sourceLength, int32_t edgeSize) {
  std::vector<TRulerPiece> pieces;
  if (rulerLength <= 0 || sourceLength <= 0) return pieces;
  const int64_t edge = edgeSize;
  const int64_t tile = sourceLength - 2 * edge;
  if (tile <= 0) { // no tile left between the edges: the image once, unrepeated
    AddClippedPiece(pieces, 0, 0, sourceLength, sourceLength, rulerLength);
    return pieces;
  }
  const int64_t total = rulerLength - 2 * edge;
  const int64_t count = total / tile + 1;
  const int64_t rem = total % tile;
  if (count > 0) AddClippedPiece(pieces, 0, 0, sourceLength - edge, sourceLength, rulerLength);
  for (int64_t i = 1; i < count - 1; ++i)
    AddClippedPiece(pieces, edge, edge + i * tile, tile, sourceLength, rulerLength);
  if (count > 1)
    AddClippedPiece(pieces, edge + tile - rem, edge + (count - 1) * tile, edge + rem, sourceLength,
                    rulerLength);
  return pieces;
}

} // namespace vindral
