#pragma once
// How a fuzz input chooses the picture control's options: its first two bytes, big-endian, give
// a number whose remainder modulo kOptionSets is the option-set number and whose quotient, taken
// modulo 100, is ProgressStep - 1; numbers from kTolerantFrom on (the third that 100 steps of
// every option set leave unused) also decode tolerantly: warnings are counted and the decode goes
// on, as the command-line tool's --tolerant. The JPEG bytes follow. The seed corpus program
// writes its files with the same prefix. Every input is decoded on one thread and again on 2, 3 or
// 4 threads, by the ProgressStep's remainder (ThreadsOfPrefix), and the two decodes must agree.
//
// Option-set number = ((NumOfColors * 3 + DCTMethod) * 3 + Dither) * 16 + flags, each option by
// its published position (NumOfColors _16 0, _256 1, TrueColor 2; DCTMethod Integ 0, FastInteg 1,
// FloatingPoint 2; Dither None 0, FS 1, Ordered 2) and flags bit 0 FastProcessing, bit 1
// GrayScale, bit 2 NoSmooth, bit 3 OnePass.

#include <cstddef>
#include <cstdint>

namespace vindral {

namespace fuzzopts {

constexpr int kColorCounts = 3; // values of NumOfColors
constexpr int kDctMethods = 3;  // values of DCTMethod
constexpr int kDitherModes = 3; // values of Dither
constexpr int kFlagSets = 16;   // combinations of the four flags
constexpr int kOptionSets = kColorCounts * kDctMethods * kDitherModes * kFlagSets;
constexpr int kProgressSteps = 100; // values of ProgressStep, 1 .. 100
constexpr size_t kPrefixBytes = 2;  // bytes of the option prefix before the JPEG bytes
// The first prefix number of a tolerant decode: every option set and step below it.
constexpr int kTolerantFrom = kOptionSets * kProgressSteps;

// Flag bits of an option-set number.
constexpr int kFastProcessing = 1;
constexpr int kGrayScale = 2;
constexpr int kNoSmooth = 4;
constexpr int kOnePass = 8;

// An option set by its parts, in published positions.
struct OptionChoice {
  int NumOfColors = 1; // 0 _16, 1 _256, 2 TrueColor
  int DCTMethod = 0;   // 0 Integ, 1 FastInteg, 2 FloatingPoint
  int Dither = 1;      // 0 None, 1 FS, 2 Ordered
  int Flags = 0;       // kFastProcessing | kGrayScale | kNoSmooth | kOnePass
};

constexpr int OptionSetNumber(const OptionChoice& c) {
  return ((c.NumOfColors * kDctMethods + c.DCTMethod) * kDitherModes + c.Dither) * kFlagSets +
         c.Flags;
}

constexpr OptionChoice OptionChoiceOf(int number) {
  number %= kOptionSets;
  OptionChoice c;
  c.Flags = number % kFlagSets;
  number /= kFlagSets;
  c.Dither = number % kDitherModes;
  number /= kDitherModes;
  c.DCTMethod = number % kDctMethods;
  c.NumOfColors = number / kDctMethods;
  return c;
}

// The prefix number that names an option set and a ProgressStep.
constexpr int PrefixNumberOf(int optionSet, int progressStep) {
  return (progressStep - 1) * kOptionSets + optionSet;
}
// The prefix number that names an option set and a ProgressStep and decodes tolerantly; such
// numbers exist for the steps 1 .. (65536 - kTolerantFrom) / kOptionSets (1 .. 51).
constexpr int TolerantPrefixNumberOf(int optionSet, int progressStep) {
  return kTolerantFrom + PrefixNumberOf(optionSet, progressStep);
}
// The number an input's prefix holds.
inline int PrefixNumber(const uint8_t* data) {
  return (data[0] << 8) | data[1];
}
// The option-set number and the ProgressStep that an input's prefix names.
inline int OptionSetOfPrefix(const uint8_t* data) {
  return PrefixNumber(data) % kOptionSets;
}
inline int ProgressStepOfPrefix(const uint8_t* data) {
  return PrefixNumber(data) / kOptionSets % kProgressSteps + 1;
}
// The thread count of the decode that is compared with the one-thread decode: 2, 3 or 4.
inline int32_t ThreadsOfPrefix(const uint8_t* data) {
  return 2 + (ProgressStepOfPrefix(data) - 1) % 3;
}
// Whether an input's prefix asks for a tolerant decode.
inline bool TolerantOfPrefix(const uint8_t* data) {
  return PrefixNumber(data) >= kTolerantFrom;
}

// The control's start values, and the viewer's img1 (true colour, fast processing); the control
// starts with ProgressStep 10.
constexpr int kControlDefaults = OptionSetNumber({});
constexpr int kViewerOptions = OptionSetNumber({2, 0, 1, kFastProcessing});
constexpr int kControlProgressStep = 10;

} // namespace fuzzopts

} // namespace vindral
