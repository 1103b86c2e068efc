// The decoder's libFuzzer target: decodes arbitrary bytes to a BMP with the picture control's
// decode core, under every option set the control can ask for. The first two bytes of an input
// choose the options, the progress step and whether warnings end the decode (FuzzOptions.h); the
// rest is taken as the JPEG file. Frames of any size are decoded under a small memory budget, so
// that a header claiming more than the budget is refused with ErrOverBudget (or ErrBmpTooLarge)
// before anything large is allocated, and everything within it runs to its end.
//
// Any failure other than the decoder's own EJPEGException is a fault and ends the run, as does a
// BMP whose layout contradicts the header it came from, progress reported other than by the
// control's rule, or a decode on several threads that shows anything else than the decode on one.

#include "FuzzOptions.h"
#include "JpegDecodeCore.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vindral {

namespace {

// The memory budget of every decode: small, so that each run stays fast and far below
// libFuzzer's memory limit, and so that the refusal of frames beyond it is reached often.
constexpr uint64_t kMemoryBudget = uint64_t{64} << 20;

JpegDecodeOptions OptionsOf(const uint8_t* prefix) {
  const fuzzopts::OptionChoice c = fuzzopts::OptionChoiceOf(fuzzopts::OptionSetOfPrefix(prefix));
  JpegDecodeOptions options;
  options.NumOfColors = static_cast<TNumOfColors>(c.NumOfColors);
  options.DCTMethod = static_cast<TDCTMethod>(c.DCTMethod);
  options.Dither = static_cast<TDither>(c.Dither);
  options.FastProcessing = (c.Flags & fuzzopts::kFastProcessing) != 0;
  options.GrayScale = (c.Flags & fuzzopts::kGrayScale) != 0;
  options.NoSmooth = (c.Flags & fuzzopts::kNoSmooth) != 0;
  options.OnePass = (c.Flags & fuzzopts::kOnePass) != 0;
  options.ProgressStep = static_cast<uint8_t>(fuzzopts::ProgressStepOfPrefix(prefix));
  return options;
}

uint32_t LittleEndian32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t LittleEndian16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "decode_fuzzer: %s\n", what);
  std::abort();
}

// A decode that reported success must have produced a whole BMP of the header's size (when the
// header was read; facts.Width 0 otherwise): file and information headers, a 256-entry table
// exactly for 8 bits per pixel, and padded rows. Gives the BMP's height.
uint32_t CheckBitmap(const TMemoryStream& bmp, const JpegHeaderFacts& facts) {
  if (bmp.Size() < 54) Fault("BMP shorter than its headers");
  const uint8_t* p = bmp.Memory();
  if (p[0] != 'B' || p[1] != 'M') Fault("BMP signature missing");
  if (LittleEndian32(p + 2) != static_cast<uint64_t>(bmp.Size())) Fault("BMP file size wrong");
  const uint32_t width = LittleEndian32(p + 18);
  const uint32_t height = LittleEndian32(p + 22);
  if (facts.Width != 0 && (width != facts.Width || height != facts.Height)) {
    Fault("BMP dimensions differ from the frame's");
  }
  if (width == 0 || height == 0 || width > 65500 || height > 65500) {
    Fault("BMP dimensions outside a frame's");
  }
  const uint16_t bits = LittleEndian16(p + 28);
  if (bits != 8 && bits != 24) Fault("BMP bits per pixel neither 8 nor 24");
  const uint32_t offset = LittleEndian32(p + 10);
  if (offset != (bits == 8 ? 1078u : 54u)) Fault("BMP pixel offset wrong");
  const uint64_t rowBytes = (uint64_t{width} * (bits / 8) + 3) / 4 * 4;
  if (offset + rowBytes * height != static_cast<uint64_t>(bmp.Size())) {
    Fault("BMP size differs from its rows");
  }
  return height;
}

// Progress calls of a decode of rows rows, one row per read: at each new whole percent that is a
// multiple of step.
int ExpectedProgressCalls(uint32_t rows, int step) {
  int calls = 0;
  int32_t last = 0;
  for (uint64_t row = 1; row <= rows; row++) {
    const auto percent = static_cast<int32_t>(row * 100 / rows);
    if (percent != last && percent % step == 0) {
      last = percent;
      calls++;
    }
  }
  return calls;
}

// What one decode of an input showed its caller.
struct DecodeRun {
  bool Decoded = false;            // a BMP came out
  std::string Bmp;                 // its bytes
  std::string Failure;             // the text of the EJPEGException that ended it, if any
  std::vector<std::string> Warned; // the texts told to OnWarning
  std::vector<int32_t> Percents;   // the progress calls
  int32_t Warnings = 0;            // the warning count of a finished decode
  bool operator==(const DecodeRun&) const = default;
};

DecodeRun RunDecode(TMemoryStream& jpeg, const JpegDecodeOptions& options, bool tolerant,
                    int32_t threads) {
  DecodeRun run;
  JpegDecodeExtras extras;
  extras.MemoryBudget = kMemoryBudget;
  extras.Threads = threads;
  extras.OnProgress = [&run](int32_t percent) { run.Percents.push_back(percent); };
  if (tolerant) extras.OnWarning = [&run](const std::string& text) { run.Warned.push_back(text); };
  try {
    TMemoryStream bmp;
    const JpegDecodeOutcome outcome = DecodeJpegToBmpWithExtras(jpeg, options, bmp, extras);
    run.Decoded = outcome.Decoded;
    run.Warnings = outcome.Warnings;
    run.Bmp.assign(reinterpret_cast<const char*>(bmp.Memory()), static_cast<size_t>(bmp.Size()));
  } catch (const EJPEGException& e) {
    // The decoder's refusal, with a message of its table: the expected end of most inputs.
    run.Failure = e.what();
  }
  return run;
}

} // namespace

} // namespace vindral

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vindral;
  if (size < fuzzopts::kPrefixBytes) return 0;
  const JpegDecodeOptions options = OptionsOf(data);
  TMemoryStream jpeg;
  jpeg.WriteBuffer(data + fuzzopts::kPrefixBytes,
                   static_cast<int64_t>(size - fuzzopts::kPrefixBytes));
  const bool tolerant = fuzzopts::TolerantOfPrefix(data);
  JpegHeaderFacts facts;
  try {
    // With the standard handlers: a header the tolerant decode gets past may end here with its
    // first warning, and is then decoded without facts to compare.
    facts = ReadJpegHeader(jpeg);
  } catch (const EJPEGException&) {
    if (!tolerant) return 0;
  }
  const DecodeRun alone = RunDecode(jpeg, options, tolerant, 1);
  if (alone.Decoded) {
    TMemoryStream bmp;
    bmp.WriteBuffer(alone.Bmp.data(), static_cast<int64_t>(alone.Bmp.size()));
    const uint32_t rows = CheckBitmap(bmp, facts);
    if (static_cast<int>(alone.Percents.size()) !=
        ExpectedProgressCalls(rows, options.ProgressStep)) {
      Fault("progress calls differ from the control's rule");
    }
  }
  if (!(RunDecode(jpeg, options, tolerant, fuzzopts::ThreadsOfPrefix(data)) == alone)) {
    Fault("the decode on several threads differs from the decode on one");
  }
  return 0;
}
