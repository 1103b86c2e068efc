#pragma once
// Row conversions of the bitmap: 24-bit rows widened to 32 bits (blue, green, red and a 0 byte),
// in a portable form and, where the processor has it, a vector form that gives the same bytes.

#include <cstdint>

namespace vindral {

// Widens `count` 24-bit pixels at src to 32-bit pixels at dst. The pixels are taken from the
// right end of the row to its left, each group read before it is written, so dst may lie on the
// very memory of src as long as it does not begin before it (a row widened where it stands).
using WidenRowFunction = void (*)(const uint8_t* src, uint8_t* dst, int64_t count);

void WidenRow24Portable(const uint8_t* src, uint8_t* dst, int64_t count);
// The vector form, or nullptr when this build or this processor has none.
WidenRowFunction WidenRow24Vector();
// The form the bitmap uses.
WidenRowFunction WidenRow24();

} // namespace vindral
