// The slider's built-in pictures as letter patterns, and the bitmaps drawn from them.

#include "slider/SliderImages.h"

#include "base/Bitmap.h"
#include "base/Exception.h"

#include <string>

namespace vindral {

namespace {

// Horizontal thumb: normal state left, pressed (chequered) state right, a raised block pointing
// down, 9 x 17 each.
const char* const HThumbRows[17] = {
    "HHHHHHHHKHHHHHHHHK", "HLLLLLLGKHLLLLLLGK", "HLLLLLLGKHLHLHLHGK", "HLLLLLLGKHLLHLHLGK",
    "HLLLLLLGKHLHLHLHGK", "HLLLLLLGKHLLHLHLGK", "HLLLLLLGKHLHLHLHGK", "HLLLLLLGKHLLHLHLGK",
    "HLLLLLLGKHLHLHLHGK", "HLLLLLLGKHLLHLHLGK", "HLLLLLLGKHLHLHLHGK", "HLLLLLLGKHLLHLHLGK",
    "HLLLLLLGKHLHLHLHGK", ".HLLLLGK..HLHLHGK.", "..HLLGK....HLHGK..", "...HGK......HGK...",
    "....K........K....",
};

// Horizontal ruler: a sunken groove 4 pixels high between transparent rows.
const char* const HRulerRows[10] = {
    "..........", "..........", "GGGGGGGGGG", "GKKKKKKKKL", "GLLLLLLLLL",
    "HHHHHHHHHH", "..........", "..........", "..........", "..........",
};

// Vertical thumb: two states of 17 x 9 pointing right.
const char* const VThumbRows[9] = {
    "KKKKKKKKKKKKK....KKKKKKKKKKKKK....", "HGGGGGGGGGGGGK...HGGGGGGGGGGGGK...",
    "HLLLLLLLLLLLLGK..HLHLHLHLHLHLHGK..", "HLLLLLLLLLLLLLGK.HLLHLHLHLHLHLHGK.",
    "HLLLLLLLLLLLLLLGKHLHLHLHLHLHLHLHGK", "HLLLLLLLLLLLLLLH.HLLHLHLHLHLHLHLH.",
    "HLLLLLLLLLLLLLH..HLHLHLHLHLHLHLH..", "HLLLLLLLLLLLLH...HLLLLLLLLLLLLH...",
    "HHHHHHHHHHHHH....HHHHHHHHHHHHH....",
};

// Vertical ruler: a sunken groove 4 pixels wide between transparent columns.
const char* const VRulerRows[10] = {
    "..GLLH..", "..GKLH..", "..GKLH..", "..GKLH..", "..GKLH..",
    "..GKLH..", "..GKLH..", "..GKLH..", "..GKLH..", "..GGGH..",
};

// The entries follow the slot order of SliderResourceNames. A thumb's width covers both of its
// states: 18 letters are two pictures of 9, and 34 are two of 17. Each Width and Height must match
// its strings exactly, because the drawing loop indexes them without a check.
const TLetterPattern SliderPatterns[4] = {
    {SliderResourceNames[0], 18, 17, HThumbRows},
    {SliderResourceNames[1], 10, 10, HRulerRows},
    {SliderResourceNames[2], 34, 9, VThumbRows},
    {SliderResourceNames[3], 8, 10, VRulerRows},
};

// A pointing hand, index finger up, in the lower half of the cell; the fingertip is the hot spot.
const char* const HandCursorRows[32] = {
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
    ".....KK.........................", "....KHHK........................",
    "....KHHK........................", "....KHHK........................",
    "....KHHKKK......................", "....KHHKHHKKK...................",
    "....KHHKHHKHHKK.................", "KKK.KHHKHHKHHKHK................",
    "KHHKKHHHHHHHHKHK................", "KHHHKHHHHHHHHHHK................",
    ".KHHKHHHHHHHHHHK................", "..KHHHHHHHHHHHHK................",
    "...KHHHHHHHHHHK.................", "....KHHHHHHHHHK.................",
    ".....KHHHHHHHK..................", ".....KKKKKKKKK..................",
};

} // namespace

// The hand stays out of SliderPatterns, so FindSliderPattern does not know its name; the slider
// code draws it directly. The extern declaration in the header gives this constant its external
// linkage.
const TLetterPattern HandCursorPattern = {"AD_HAND", 32, 32, HandCursorRows};

// Compares the name with each entry in turn. The result points into a static table, so it stays
// valid for the whole run and the caller must not free it.
const TLetterPattern* FindSliderPattern(std::string_view name) {
  for (const TLetterPattern& pattern : SliderPatterns)
    if (pattern.Name == name) return &pattern;
  return nullptr;
}

// A letter other than H, L, G or K becomes olive just as the dot does, so a mistyped letter leaves
// a hole in the picture and raises no error. The slider names the same olive as its transparent
// colour, and the two must change together.
TColor PatternLetterColor(char letter) {
  switch (letter) {
  case 'H': return clWhite;
  case 'L': return clSilver;
  case 'G': return clGray;
  case 'K': return clBlack;
  default: return clOlive;
  }
}

// Gives the bitmap the pattern's own size, then sets one pixel for each letter. In the horizontal
// thumb, x 0 to 8 fills the normal picture and x 9 to 17 the pressed one.
void DrawLetterPattern(TBitmap& bitmap, const TLetterPattern& pattern) {
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(pattern.Width, pattern.Height);
  for (int32_t y = 0; y < pattern.Height; ++y)
    for (int32_t x = 0; x < pattern.Width; ++x)
      bitmap.SetPixel(x, y, PatternLetterColor(pattern.Rows[y][x]));
}

// The name is looked up before the bitmap is touched, so an unknown name raises the exception and
// leaves the caller's bitmap as it was.
void LoadSliderResource(TBitmap& bitmap, std::string_view name) {
  const TLetterPattern* pattern = FindSliderPattern(name);
  if (pattern == nullptr) throw Exception("Resource " + std::string(name) + " not found");
  DrawLetterPattern(bitmap, *pattern);
}

} // namespace vindral
