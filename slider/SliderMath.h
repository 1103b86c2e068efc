#pragma once
// Integer arithmetic of the slider that needs no window: the value/offset scaling with rounding to
// the nearest integer (halves to even), the keyboard and ruler step codes, and the plan by which
// the ruler image is tiled to the control's length.

#include <cstdint>
#include <vector>

namespace vindral {

// What one press of a key or one repeat on the ruler does to the value.
enum TStepCode : uint8_t {
  scNone = 0,  // nothing
  scToMin = 1, // jump to MinValue
  scToMax = 2, // jump to MaxValue
  scUp = 3,    // to the next multiple of Increment above
  scDown = 4   // to the next multiple of Increment below
};

// Rounds num / den to the nearest integer, a half to the even neighbour; den must be above 0.
// Exact for every 64-bit numerator, so no product of 32-bit factors is ever cut short.
int64_t DivRoundHalfEven(int64_t num, int64_t den);

// The value a step code leads to from value, before the limits are applied. Steps up and down land
// on multiples of increment counted from zero (division truncating toward zero).
int64_t StepTarget(TStepCode step, int32_t value, int32_t increment, int32_t minValue,
                   int32_t maxValue);

// Clips a 64-bit value into the 32-bit range.
int32_t SaturateToInt32(int64_t value);

// One stretch of the ruler image copied into the ruler bitmap, along its length.
struct TRulerPiece {
  int32_t SourceStart; // first position in the source image
  int32_t TargetStart; // first position in the ruler bitmap
  int32_t Length;      // positions copied
  friend bool operator==(const TRulerPiece&, const TRulerPiece&) = default;
};

// The pieces that make a ruler of rulerLength from a source image of sourceLength whose edgeSize
// positions at each end are never repeated: the leading edge with one tile, whole tiles, and the
// end of a tile with the trailing edge. Pieces are clipped to the ruler. A source too short to
// leave a tile between its edges is copied once, unrepeated, from its start.
std::vector<TRulerPiece> RulerPieces(int32_t rulerLength, int32_t sourceLength, int32_t edgeSize);

} // namespace vindral
