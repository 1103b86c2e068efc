#pragma once
// The slider's built-in pictures, drawn from letter patterns: the two thumbs and two rulers that a
// slider starts with (looked up by resource name), and the pointing-hand cursor of its thumb.

#include "base/Bitmap.h"

#include <cstdint>
#include <string_view>

namespace vindral {

// A picture given as one string of colour letters per row: H white, L light grey, G grey, K black,
// and a dot for olive, the colour that is never drawn.
struct TLetterPattern {
  std::string_view Name;   // resource name the slider asks for
  int32_t Width;           // letters in each row
  int32_t Height;          // number of rows
  const char* const* Rows; // Height strings of Width letters, top row first
};

// The pattern of a built-in slider image, or nullptr for an unknown name.
const TLetterPattern* FindSliderPattern(std::string_view name);

// Fills bitmap (24 bits per pixel) with the built-in image of that resource name; raises an
// Exception for an unknown name.
void LoadSliderResource(TBitmap& bitmap, std::string_view name);

// The colour of a pattern letter.
TColor PatternLetterColor(char letter);

// Makes bitmap a 24-bit picture of the pattern.
void DrawLetterPattern(TBitmap& bitmap, const TLetterPattern& pattern);

// Resource names of the four image slots, in slot order.
inline constexpr std::string_view SliderResourceNames[4] = {"W95_HTB", "W95_HRL", "W95_VTB",
                                                            "W95_VRL"};

// The thumb's cursor "AD_HAND": a 32 x 32 monochrome pointing hand, index finger up in the lower
// half, its tip the hot spot; K black, H white, dot see-through.
inline constexpr int32_t HandCursorHotX = 6;
inline constexpr int32_t HandCursorHotY = 16;
extern const TLetterPattern HandCursorPattern;

} // namespace vindral
