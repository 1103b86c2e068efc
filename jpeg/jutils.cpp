// Small utilities shared by every module: the zig-zag order, rounding, and row copies.

#include "JpegInternal.h"

#include <cstring>

namespace vindral {

// T.81 Figure A.6: the natural (row-major) index of the k-th coefficient in zig-zag order,
// followed by 16 extra entries of 63 so that a corrupt run length that carries the position up
// to 78 stores into coefficient 63 instead of outside the block.
const int32_t ZigzagToNatural[80] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  //
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, //
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, //
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63, //
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, //
};

int64_t DivRoundUp(int64_t a, int64_t b) {
  return (a + b - 1) / b;
}

int64_t RoundUp(int64_t a, int64_t b) {
  a += b - 1;
  return a - a % b;
}

// Source and destination may be rows of the same array, but never the same row: each row is one
// memcpy, the copy being on the hot path of the upsamplers and the buffer controllers.
void CopySampleRows(SampleArray input, int32_t sourceRow, SampleArray output, int32_t destRow,
                    int32_t rowCount, uint32_t columnCount) {
  for (int32_t i = 0; i < rowCount; i++) {
    std::memcpy(output[destRow + i], input[sourceRow + i], columnCount * sizeof(Sample));
  }
}

void CopyBlockRow(const Block* input, Block* output, uint32_t blocks) {
  std::memcpy(output, input, size_t{blocks} * sizeof(Block));
}

void ZeroMemory(void* target, size_t bytes) {
  std::memset(target, 0, bytes);
}

} // namespace vindral
