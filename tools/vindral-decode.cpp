// vindral-decode: the viewer's JPEG decoder on the command line.
//
//   vindral-decode --info FILE                 one line of key=value facts from the header of FILE
//   vindral-decode [options] IN.jpg OUT.bmp    the picture as the viewer's picture control decodes
//                                              it, as a BMP file
//   vindral-decode --help                      the usage
//
// Exit status: 0 done, 1 the file could not be read, decoded or written (the reason, one line,
// on standard error), 2 a usage error (the usage on standard error).

#include "JpegDecodeCore.h"
#include "OutputFile.h"
#include "RowWriters.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindral {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: vindral-decode --info FILE\n"
    "       vindral-decode [options] IN.jpg OUT.bmp\n"
    "       vindral-decode --help\n"
    "\n"
    "  --info FILE  print the facts of the JPEG file's header (FILE may be - for\n"
    "               standard input) as one line of key=value\n"
    "               pairs: width, height, components, colorspace (Unknown, Grayscale,\n"
    "               RGB, YCbCr, CMYK or YCCK), process (baseline, extended, progressive\n"
    "               or arithmetic), precision, sampling (HxV of each component),\n"
    "               restart (the restart interval, 0 for none), jfif and adobe (yes or\n"
    "               no: whether the header holds a JFIF or an Adobe segment)\n"
    "  --help       print this help\n"
    "\n"
    "Decoding IN.jpg writes the picture into OUT.bmp exactly as the viewer's picture\n"
    "control decodes it: 24 bits per pixel for true colour, 8 bits with a colour table\n"
    "for grey or 16 and 256 colours. IN may be - for standard input, OUT - for\n"
    "standard output. Options (values may also be given as --option=VALUE):\n"
    "  --colors 16|256|truecolor  colour count of the output (default truecolor)\n"
    "  --dct int|fast|float       inverse-DCT method (default int)\n"
    "  --dither none|fs|ordered   dithering of 16 and 256 colours (default fs,\n"
    "                             Floyd-Steinberg)\n"
    "  --fast                     fast processing: fast inverse DCT, plain upsampling,\n"
    "                             ordered dither and one-pass colour quantization\n"
    "  --grayscale                grey output\n"
    "  --nosmooth                 plain upsampling instead of the smoothing one\n"
    "  --onepass                  one-pass colour quantization\n"
    "  --format bmp|png|ppm|pgm   the format of OUT (default: by OUT's name, which\n"
    "                             must then end in .bmp, .png, .ppm or .pgm; needed\n"
    "                             for -): BMP as the viewer holds it, PNG (grey, RGB\n"
    "                             or palette), binary PPM, or PGM of grey output\n"
    "  --viewer                   the viewer's own settings: --colors truecolor --fast\n"
    "  --scale N/D                reduced size: N/D is rounded up to 1/8, 1/4, 1/2\n"
    "                             or 1 (default 1/1: full size)\n"
    "  --max-memory SIZE          the most memory the decode may use, in bytes or\n"
    "                             with a K, M or G suffix (default 4G); a picture\n"
    "                             that needs more is refused at once\n"
    "  --tolerant                 go on after warnings (damaged or cut data): the\n"
    "                             first is printed on standard error, and the picture\n"
    "                             is recovered as far as the decoder can\n"
    "Later options override earlier ones. When standard error is a terminal, the\n"
    "progress is shown there in percent. OUT.bmp is written under a temporary name\n"
    "in its folder and takes its place only when complete: after a failure an\n"
    "earlier OUT.bmp is left as it was.\n"
    "\n"
    "Exit status: 0 done, 1 the file cannot be read, decoded or written (the reason is\n"
    "printed on standard error), 2 usage error.\n";

// A wrong command line: what is wrong with it.
struct UsageProblem {
  std::string reason; // shown before the usage
};

const char* ColorSpaceName(ColorSpace space) {
  switch (space) {
  case ColorSpace::Grayscale: return "Grayscale";
  case ColorSpace::RGB: return "RGB";
  case ColorSpace::YCbCr: return "YCbCr";
  case ColorSpace::CMYK: return "CMYK";
  case ColorSpace::YCCK: return "YCCK";
  default: return "Unknown";
  }
}

// The coding process of the frame: the flags the decoder keeps decide progressive and
// arithmetic; the frame marker tells extended sequential (SOF1) from baseline (SOF0).
const char* ProcessName(const JpegHeaderFacts& facts) {
  if (facts.Arithmetic) return "arithmetic";
  if (facts.Progressive) return "progressive";
  if (facts.FrameMarker == MarkerSof1) return "extended";
  return "baseline";
}

constexpr std::string_view kStandardStream = "-";

const char* YesNo(bool value) {
  return value ? "yes" : "no";
}

std::string InfoLine(const JpegHeaderFacts& facts) {
  std::string sampling;
  for (const ComponentSampling& s : facts.Sampling) {
    if (!sampling.empty()) sampling += ',';
    sampling += std::to_string(s.H) + 'x' + std::to_string(s.V);
  }
  return "width=" + std::to_string(facts.Width) + " height=" + std::to_string(facts.Height) +
         " components=" + std::to_string(facts.Components) +
         " colorspace=" + ColorSpaceName(facts.JpegColorSpace) + " process=" + ProcessName(facts) +
         " precision=" + std::to_string(facts.Precision) + " sampling=" + sampling +
         " restart=" + std::to_string(facts.RestartInterval) +
         " jfif=" + YesNo(facts.SawJfifMarker) + " adobe=" + YesNo(facts.SawAdobeMarker);
}

// A failure's text as one line, whatever a file name in it holds.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", OneLine(message).c_str());
  return kExitFailure;
}

int UsageError(const std::string& reason) {
  std::fprintf(stderr, "vindral-decode: %s\n%s", OneLine(reason).c_str(), kUsage);
  return kExitUsage;
}

int PrintInfo(const std::string& fileName) {
  std::string line;
  try {
    if (fileName == kStandardStream) {
      TStandardInput input;
      line = InfoLine(ReadJpegHeader(input));
    } else {
      TFileStream file(fileName);
      line = InfoLine(ReadJpegHeader(file));
    }
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  line += '\n';
  if (std::fputs(line.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
    return Fail(StandardOutputProblem(errno));
  }
  return kExitOk;
}

// ---------------------------------------------------------------------------------------------
// Decoding

// The formats OUT can be written in.
enum class OutputFormat : uint8_t { Bmp, Png, Ppm, Pgm };

const std::vector<std::pair<std::string_view, OutputFormat>>& FormatNames() {
  static const std::vector<std::pair<std::string_view, OutputFormat>> names = {
      {"bmp", OutputFormat::Bmp},
      {"png", OutputFormat::Png},
      {"ppm", OutputFormat::Ppm},
      {"pgm", OutputFormat::Pgm}};
  return names;
}

// What a decode is asked to do.
struct DecodeRequest {
  JpegDecodeOptions options;      // the picture control's options
  JpegDecodeExtras extras;        // scale; progress and warnings are set later
  bool tolerant = false;          // warnings do not end the decode
  std::vector<std::string> files; // IN and OUT

  std::optional<OutputFormat> format; // --format; else chosen by OUT's name
};

// The command line's options start with the control's, except the colour count, whose default
// here is true colour (the viewer's).
DecodeRequest DefaultRequest() {
  DecodeRequest request;
  request.options.NumOfColors = TNumOfColors::TrueColor;
  return request;
}

// One of the words an option takes, by its position in names.
template <typename Value>
Value Choose(std::string_view option, std::string_view word,
             const std::vector<std::pair<std::string_view, Value>>& names) {
  std::string known;
  for (const auto& [name, value] : names) {
    if (word == name) return value;
    known += known.empty() ? "" : ", ";
    known += name;
  }
  throw UsageProblem{std::string(option) + " takes " + known + ", not '" + std::string(word) + "'"};
}

// A whole decimal number from 1 to 65535.
std::optional<uint32_t> ScalePart(std::string_view text) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < 1 || value > 65535) {
    return std::nullopt;
  }
  return value;
}

void SetScale(DecodeRequest& request, std::string_view value) {
  const size_t slash = value.find('/');
  std::optional<uint32_t> num, denom;
  if (slash != std::string_view::npos) {
    num = ScalePart(value.substr(0, slash));
    denom = ScalePart(value.substr(slash + 1));
  }
  if (!num || !denom) {
    throw UsageProblem{"--scale takes N/D, two whole numbers from 1 to 65535, not '" +
                       std::string(value) + "'"};
  }
  request.extras.ScaleNum = *num;
  request.extras.ScaleDenom = *denom;
}

// A memory size: a whole number of bytes, or of KiB, MiB or GiB with the suffix K, M or G.
void SetMaxMemory(DecodeRequest& request, std::string_view value) {
  uint64_t number = 0;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, number);
  int shift = -1;
  if (stop == end) {
    shift = 0;
  } else if (stop + 1 == end) {
    switch (*stop) {
    case 'K':
    case 'k': shift = 10; break;
    case 'M':
    case 'm': shift = 20; break;
    case 'G':
    case 'g': shift = 30; break;
    default: break;
    }
  }
  if (value.empty() || error != std::errc() || shift < 0 || number == 0 ||
      number > (std::numeric_limits<uint64_t>::max() >> shift)) {
    throw UsageProblem{"--max-memory takes a size such as 800M or 2G, not '" + std::string(value) +
                       "'"};
  }
  request.extras.MemoryBudget = number << shift;
}

bool TakesValue(std::string_view option) {
  return option == "--colors" || option == "--dct" || option == "--dither" || option == "--scale" ||
         option == "--max-memory" || option == "--format";
}

// Applies an option that takes a value (one of those of TakesValue).
void SetValueOption(DecodeRequest& request, std::string_view option, std::string_view value) {
  JpegDecodeOptions& o = request.options;
  if (option == "--colors") {
    o.NumOfColors = Choose<TNumOfColors>(option, value,
                                         {{"16", TNumOfColors::_16},
                                          {"256", TNumOfColors::_256},
                                          {"truecolor", TNumOfColors::TrueColor}});
  } else if (option == "--dct") {
    o.DCTMethod = Choose<TDCTMethod>(option, value,
                                     {{"int", TDCTMethod::Integ},
                                      {"fast", TDCTMethod::FastInteg},
                                      {"float", TDCTMethod::FloatingPoint}});
  } else if (option == "--dither") {
    o.Dither = Choose<TDither>(
        option, value,
        {{"none", TDither::None}, {"fs", TDither::FS}, {"ordered", TDither::Ordered}});
  } else if (option == "--max-memory") {
    SetMaxMemory(request, value);
  } else if (option == "--format") {
    request.format = Choose<OutputFormat>(option, value, FormatNames());
  } else {
    SetScale(request, value);
  }
}

// Applies an option without a value; false when the option is not one of them.
bool SetFlagOption(DecodeRequest& request, std::string_view option) {
  JpegDecodeOptions& o = request.options;
  if (option == "--fast") {
    o.FastProcessing = true;
  } else if (option == "--grayscale") {
    o.GrayScale = true;
  } else if (option == "--nosmooth") {
    o.NoSmooth = true;
  } else if (option == "--onepass") {
    o.OnePass = true;
  } else if (option == "--viewer") {
    o.NumOfColors = TNumOfColors::TrueColor;
    o.FastProcessing = true;
  } else if (option == "--tolerant") {
    request.tolerant = true;
  } else {
    return false;
  }
  return true;
}

// The format OUT's name asks for by its ending (in any case); a usage problem for any other name
// and for standard output, which has none.
OutputFormat FormatOfName(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && name.find('/', dot) == std::string_view::npos) {
    std::string ending(name.substr(dot + 1));
    for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [format, value] : FormatNames()) {
      if (ending == format) return value;
    }
  }
  throw UsageProblem{"cannot tell the format of '" + std::string(name) +
                     "': name it .bmp, .png, .ppm or .pgm, or give --format bmp, png, ppm or pgm"};
}

bool IsOption(std::string_view arg) {
  return arg.size() > 1 && arg[0] == '-';
}

// The options and the two file names of a decoding command line. "--" ends the options.
DecodeRequest ParseDecodeCommand(const std::vector<std::string_view>& args) {
  DecodeRequest request = DefaultRequest();
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string_view arg = args[i];
    if (optionsEnded || !IsOption(arg)) {
      if (request.files.size() == 2) {
        throw UsageProblem{"unexpected argument '" + std::string(arg) + "'"};
      }
      request.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--info") throw UsageProblem{"--info takes a FILE and no other option"};
    const size_t equals = arg.find('=');
    const std::string_view option = arg.substr(0, equals);
    if (!TakesValue(option)) {
      if (!SetFlagOption(request, option)) {
        throw UsageProblem{"unknown option '" + std::string(option) + "'"};
      }
      if (equals != std::string_view::npos) {
        throw UsageProblem{"option '" + std::string(option) + "' takes no value"};
      }
    } else if (equals != std::string_view::npos) {
      SetValueOption(request, option, arg.substr(equals + 1));
    } else if (i + 1 < args.size()) {
      SetValueOption(request, option, args[++i]);
    } else {
      throw UsageProblem{std::string(option) + " needs a value"};
    }
  }
  if (request.files.size() < 2) {
    throw UsageProblem{request.files.empty() ? "no IN.jpg and OUT.bmp given" : "no OUT.bmp given"};
  }
  if (!request.format) request.format = FormatOfName(request.files[1]);
  return request;
}

// Decodes into out in the request's format: a BMP as the viewer's picture control makes it, or
// the rows as they are decoded through a PNG, PPM or PGM writer.
JpegDecodeOutcome DecodeAs(TStream& jpeg, const DecodeRequest& request, TStream& out) {
  switch (*request.format) {
  case OutputFormat::Bmp: return DecodeJpegStream(jpeg, request.options, out, request.extras);
  case OutputFormat::Png: {
    TPngWriter png(out);
    return DecodeJpegRows(jpeg, request.options, png, request.extras);
  }
  case OutputFormat::Ppm:
  case OutputFormat::Pgm: break;
  }
  TPnmWriter pnm(out, *request.format == OutputFormat::Pgm);
  return DecodeJpegRows(jpeg, request.options, pnm, request.extras);
}

// Decodes into a memory stream, then writes the whole file to standard output or to an OUT
// that is not a regular file (a device, a pipe), which cannot be replaced by a rename.
JpegDecodeOutcome DecodeToStreamOutput(TStream& jpeg, const DecodeRequest& request,
                                       const std::string& outName) {
  TMemoryStream bmp;
  const JpegDecodeOutcome outcome = DecodeAs(jpeg, request, bmp);
  if (outName == kStandardStream) {
    WriteToStandardOutput(bmp.Memory(), static_cast<size_t>(bmp.Size()));
  } else {
    WriteToExistingNonRegularFile(outName, bmp.Memory(), static_cast<size_t>(bmp.Size()));
  }
  return outcome;
}

// Decodes with each row written into a new file beside OUT as it comes; the file replaces OUT
// only once complete.
JpegDecodeOutcome DecodeToFile(TStream& jpeg, const DecodeRequest& request,
                               const std::string& outName) {
  TOutputFile file(outName);
  const JpegDecodeOutcome outcome = DecodeAs(jpeg, request, file);
  file.Commit();
  return outcome;
}

JpegDecodeOutcome DecodeFrom(TStream& jpeg, const DecodeRequest& request,
                             const std::string& outName) {
  if (outName == kStandardStream || IsExistingNonRegularFile(outName)) {
    return DecodeToStreamOutput(jpeg, request, outName);
  }
  return DecodeToFile(jpeg, request, outName);
}

// The percentage of a decode on one line of a terminal, rewritten at each step and cleared at
// the end so that what follows starts on a clean line.
class ProgressLine {
public:
  explicit ProgressLine(bool shown) : shown_(shown) {}
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool Shown() const { return shown_; }

  void Show(int32_t percent) {
    std::fprintf(stderr, "\r%3d%%", static_cast<int>(percent));
    std::fflush(stderr);
    onScreen_ = true;
  }

  void Clear() {
    if (!onScreen_) return;
    std::fputs("\r    \r", stderr);
    std::fflush(stderr);
    onScreen_ = false;
  }

private:
  bool shown_;            // standard error is a terminal
  bool onScreen_ = false; // a percentage stands on the line
};

int Decode(DecodeRequest request) {
  const std::string& inName = request.files[0];
  const std::string& outName = request.files[1];
  ProgressLine progress(isatty(STDERR_FILENO) == 1);
  if (progress.Shown()) {
    request.options.ProgressStep = 1;
    request.extras.OnProgress = [&progress](int32_t percent) { progress.Show(percent); };
  }
  if (request.tolerant) {
    request.extras.OnWarning = [&progress](const std::string& text) {
      progress.Clear();
      std::fprintf(stderr, "vindral-decode: warning: %s\n", OneLine(text).c_str());
    };
  }
  try {
    JpegDecodeOutcome outcome;
    if (inName == kStandardStream) {
      TStandardInput jpeg;
      outcome = DecodeFrom(jpeg, request, outName);
    } else {
      TFileStream jpeg(inName);
      outcome = DecodeFrom(jpeg, request, outName);
    }
    progress.Clear();
    if (outcome.Warnings > 1) {
      std::fprintf(stderr, "vindral-decode: %d warnings in all\n",
                   static_cast<int>(outcome.Warnings));
    }
  } catch (const std::exception& e) {
    progress.Clear();
    return Fail(e.what());
  }
  return kExitOk;
}

} // namespace

} // namespace vindral

int main(int argc, char** argv) {
  using namespace vindral;
  // A closed output pipe, or a file size limit, is a write that fails with its reason, not a
  // signal that ends the program in the middle of its work.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  RemoveTemporaryFileOnSignals();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::string_view arg : args) {
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      if (std::fputs(kUsage, stdout) == EOF || std::fflush(stdout) != 0) {
        return Fail(StandardOutputProblem(errno));
      }
      return kExitOk;
    }
  }
  if (args.empty()) return UsageError("no command given");
  if (args[0] == "--info") {
    if (args.size() < 2) return UsageError("--info needs a FILE");
    if (args.size() > 2) return UsageError("unexpected argument '" + std::string(args[2]) + "'");
    return PrintInfo(std::string(args[1]));
  }
  try {
    return Decode(ParseDecodeCommand(args));
  } catch (const UsageProblem& problem) {
    return UsageError(problem.reason);
  }
}
