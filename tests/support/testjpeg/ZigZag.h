// The zig-zag order of the JPEG test writer, computed rather than typed in.
#pragma once

#include <array>

namespace vindral {

namespace testjpeg {

// Entry i is the natural (row-major) index of the coefficient at zig-zag position i
// (T.81 Figure A.6), found by walking the anti-diagonals of the 8x8 block.
const std::array<int, 64>& ZigzagOrder();

} // namespace testjpeg

} // namespace vindral
