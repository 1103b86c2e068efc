// The decoder's libFuzzer target: decodes arbitrary bytes to a BMP with the picture control's
// decode core, under every option set the control can ask for. The first two bytes of an input
// choose the options, the progress step and whether warnings end the decode (FuzzOptions.h); the
// rest is taken as the JPEG file. Frames of any size are decoded under a small memory budget, so
// that a header claiming more than the budget is refused with ErrOverBudget (or ErrBmpTooLarge)
// before anything large is allocated, and everything within it runs to its end.
//
// Every input decoded to a BMP is decoded once more through the core's row path, into rows
// allocated exactly as long as the layout says, and must give the BMP's pixels.
//
// Any failure other than the decoder's own EJPEGException is a fault and ends the run, as does a
// BMP whose layout contradicts the header it came from, progress reported other than by the
// control's rule, rows handed out that differ from the BMP's, or a decode on several threads that
// shows anything else than the decode on one.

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

// The rows of a decode as they are handed out: each block of places a fresh allocation of
// exactly the rows it offers, so that a row written past its end is an AddressSanitizer report.
class ExactRows : public RowSink {
public:
  uint64_t Begin(const Layout& layout) override {
    layout_ = layout;
    rows_.resize(layout.Height);
    return 0;
  }
  void Colors(const Palette& palette) override { palette_ = palette; }
  uint32_t Place(uint32_t, uint32_t most, Rows& rows) override {
    block_.assign(RowBytes() * most, 0);
    rows = {block_.data(), static_cast<std::ptrdiff_t>(RowBytes())};
    return most;
  }
  void Written(uint32_t row, uint32_t count) override {
    for (uint32_t i = 0; i < count; i++) {
      rows_[row + i].assign(block_.begin() + static_cast<std::ptrdiff_t>(i * RowBytes()),
                            block_.begin() + static_cast<std::ptrdiff_t>((i + 1) * RowBytes()));
    }
  }

  // Whether the rows and the colour map are those of the BMP: its rows bottom-up, true colour
  // blue first, indices and grey as they are, and the colour table's first entries the map's.
  bool SameAs(const TMemoryStream& bmp) const {
    const uint8_t* p = bmp.Memory();
    const bool trueColor = LittleEndian16(p + 28) == 24;
    const size_t fileRow = (RowBytes() + 3) / 4 * 4;
    const uint8_t* pixels = p + LittleEndian32(p + 10);
    for (uint32_t y = 0; y < layout_.Height; y++) {
      const uint8_t* stored = pixels + (layout_.Height - 1 - y) * fileRow;
      for (size_t i = 0; i < RowBytes(); i++) {
        const size_t at = trueColor ? i - i % 3 + 2 - i % 3 : i;
        if (rows_[y][i] != stored[at]) return false;
      }
    }
    for (int i = 0; layout_.Indexed && i < palette_.Count; i++) {
      for (int c = 0; c < 3; c++) {
        if (p[54 + 4 * i + 2 - c] != palette_.Colors[size_t(i)][size_t(c)]) return false;
      }
    }
    return trueColor == (!layout_.Indexed && layout_.Channels == 3);
  }

private:
  size_t RowBytes() const {
    return size_t{layout_.Width} * (layout_.Indexed ? 1 : size_t(layout_.Channels));
  }

  Layout layout_;                          // what the decode delivers
  Palette palette_;                        // its colour map, when indexed
  std::vector<uint8_t> block_;             // the places last offered
  std::vector<std::vector<uint8_t>> rows_; // every row, as delivered
};

// Decodes the input again into rows; a fault when that fails or differs from the BMP.
void CheckRowPath(TMemoryStream& jpeg, const JpegDecodeOptions& options,
                  const JpegDecodeExtras& extras, const TMemoryStream& bmp) {
  ExactRows rows;
  jpeg.SetPosition(0);
  try {
    DecodeJpegRows(jpeg, options, rows, extras);
  } catch (const EJPEGException&) {
    Fault("row path failed where the BMP was made");
  }
  if (!rows.SameAs(bmp)) Fault("row path differs from the BMP");
}

// The extras of every decode: the small budget, warnings going on for a tolerant input.
JpegDecodeExtras ExtrasOf(bool tolerant) {
  JpegDecodeExtras extras;
  extras.MemoryBudget = kMemoryBudget;
  if (tolerant) extras.OnWarning = [](const std::string&) {};
  return extras;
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
  JpegDecodeExtras extras = ExtrasOf(tolerant);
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
    CheckRowPath(jpeg, options, ExtrasOf(tolerant), bmp);
  }
  if (!(RunDecode(jpeg, options, tolerant, fuzzopts::ThreadsOfPrefix(data)) == alone)) {
    Fault("the decode on several threads differs from the decode on one");
  }
  return 0;
}
