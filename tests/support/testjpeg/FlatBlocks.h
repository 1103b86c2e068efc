// Camera-sized pictures with a pattern for the JPEG test writer: baseline colour files whose every
// 8 x 8 block is one flat colour, coded straight from the block layout without a coefficient
// image, so that a 12000 x 6000 picture costs only its own few megabytes and is made at once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "testjpeg/Segments.h"

namespace vindral {

namespace testjpeg {

// The colour (red, green, blue) of block column bx, block row by.
using BlockColour = std::function<std::array<uint8_t, 3>(int bx, int by)>;

// A baseline YCbCr file (every component 1 x 1, quantization step 1) of width x height pixels:
// block (bx, by) of each component holds only the DC coefficient of its colour's sample, so that
// it decodes flat, at full size and reduced alike. One interleaved scan; DC tables of 4-bit codes
// for the categories 0 to 11, AC tables whose one code is EOB. Throws std::invalid_argument for a
// size below 1 or above 65535.
Bytes FlatBlocksColour(int width, int height, const BlockColour& colour);

} // namespace testjpeg

} // namespace vindral
