// Photograph-like pictures of any size for benchmarks: the coefficients of one small picture
// (a gradient with a quarter of noise, so that every frequency band has data) repeated over the
// whole frame, since the writer's textbook forward DCT is too slow for many megapixels.
#pragma once

#include "testjpeg/CoefImage.h"

#include <vector>

namespace vindral {

namespace testjpeg {

// A width x height frame of the components, YCbCr for three and grey for one, under the typical
// quantization tables.
CoefImage TiledPhoto(int width, int height, const std::vector<FrameComponent>& layout);

} // namespace testjpeg

} // namespace vindral
