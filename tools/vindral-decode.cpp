// vindral-decode: the viewer's JPEG decoder on the command line.
//
//   vindral-decode [options] IN.jpg OUT        the picture as the viewer's picture control decodes
//                                              it, as a BMP, PNG, PPM or PGM file
//   vindral-decode --info [--json] FILE...     what the header of each file says
//   vindral-decode --help | --version
//
// Exit status: 0 done, 1 a file could not be read, decoded or written (the reason, one line, on
// standard error), 2 a usage error, or OUT is the same file as IN.

#include "InfoReport.h"
#include "JpegDecodeCore.h"
#include "OutputFile.h"
#include "RowWriters.h"
#include "vindral/jpeg.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vindral {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: vindral-decode [options] IN.jpg OUT\n"
    "       vindral-decode --info [--json] FILE...\n"
    "       vindral-decode --help | --version\n"
    "\n"
    "Decoding IN.jpg writes the picture into OUT exactly as the viewer's picture\n"
    "control decodes it, in the format OUT's name ends with (.bmp, .png, .ppm, .pgm)\n"
    "or --format gives. A BMP holds 24 bits per pixel for true colour, 8 bits with a\n"
    "colour table for grey or 16 and 256 colours. IN may be - for standard input,\n"
    "OUT - for standard output. Options (a value may also follow an equals sign, as\n"
    "in --colors=256):\n"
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
    "  --threads N                decode on N threads, 1 to 16 (default: chosen by the\n"
    "                             picture's size and the processor); the output is the\n"
    "                             same for every N\n"
    "Later options override earlier ones; -- ends them. When standard error is a\n"
    "terminal, the progress is shown there in percent. OUT is made in its folder and\n"
    "takes its place only when complete and on the disk: after a failure an earlier\n"
    "OUT is left as it was. When OUT is a symbolic link, the file it leads to is\n"
    "replaced; an OUT that is the same file as IN.jpg is refused.\n"
    "\n"
    "  --info FILE...  print what the header of each JPEG FILE says (- for standard\n"
    "                  input), one line of key=value pairs per file: file, size,\n"
    "                  width, height, components, colorspace, process, precision,\n"
    "                  sampling, restart, jfif, xdensity, ydensity, units, adobe,\n"
    "                  exif, orientation, icc, xmp, the GPano fields of a 360-degree\n"
    "                  photo's XMP, and panorama (1/1, 1/2, 1/4 or 1/8: the size at\n"
    "                  which the viewer's panorama mode shows the picture, or no)\n"
    "  --json          with --info: one JSON object per file instead\n"
    "  --help          print this help\n"
    "  --version       print the version\n"
    "\n"
    "Exit status: 0 done, 1 a file cannot be read, decoded or written (the reason is\n"
    "printed on standard error), 2 usage error, or OUT is the same file as IN.jpg.\n";

constexpr const char* kVersion = "vindral-decode (Vindral) " VINDRAL_VERSION "\n";

// A wrong command line: what is wrong with it.
struct UsageProblem {
  std::string reason; // the first line of the message
};

// A failure's text as one line, whatever a file name in it holds.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

void Say(const std::string& text) {
  std::fprintf(stderr, "vindral-decode: %s\n", OneLine(text).c_str());
}

int UsageError(const std::string& reason) {
  Say(reason);
  std::fputs("Try 'vindral-decode --help' for more information.\n", stderr);
  return kExitUsage;
}

// The name of a file in messages.
std::string Shown(const std::string& name) {
  return name == kStandardStream ? "standard input" : name;
}

// A file named in a sentence: in quotes, or what "-" stands for.
std::string Quoted(const std::string& name, const char* standardStream) {
  return name == kStandardStream ? standardStream : "'" + name + "'";
}

// The one line of a failure with a file: a FileError names its file itself; any other failure
// (the decoder's message) is about the input, named before it.
std::string FailureText(const std::string& inName, const std::exception& e) {
  if (dynamic_cast<const FileError*>(&e)) return e.what();
  return Shown(inName) + ": " + e.what();
}

// The failure without the name of its file.
std::string Reason(const std::exception& e) {
  const auto* fileError = dynamic_cast<const FileError*>(&e);
  return fileError ? fileError->Reason() : e.what();
}

TInputFile OpenInput(const std::string& name) {
  if (name == kStandardStream) return TInputFile();
  return TInputFile(name);
}

// The input as the library reads it; a read error leaves as the FileError it is.
Reader ReaderOf(TInputFile& file) {
  return [&file](std::span<std::byte> buffer) {
    return static_cast<size_t>(file.Read(buffer.data(), static_cast<int64_t>(buffer.size())));
  };
}

// ---------------------------------------------------------------------------------------------
// The command line

// What an --info command asks for.
struct InfoRequest {
  bool json = false;              // JSON objects instead of key=value lines
  std::vector<std::string> files; // the files, in order
};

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

bool IsOption(std::string_view arg) {
  return arg.size() > 1 && arg[0] == '-';
}

// The option's name, without a value given after an equals sign.
std::string_view OptionName(std::string_view arg) {
  return arg.substr(0, arg.find('='));
}

// Whether an option of that name stands among the options (before any "--").
bool HasOption(const std::vector<std::string_view>& args, std::string_view name) {
  for (std::string_view arg : args) {
    if (arg == "--") return false;
    if (IsOption(arg) && OptionName(arg) == name) return true;
  }
  return false;
}

InfoRequest ParseInfoCommand(const std::vector<std::string_view>& args) {
  InfoRequest request;
  bool optionsEnded = false;
  for (std::string_view arg : args) {
    if (optionsEnded || !IsOption(arg)) {
      request.files.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg.starts_with("--info=")) {
      request.files.emplace_back(arg.substr(7));
    } else if (arg == "--json") {
      request.json = true;
    } else if (arg != "--info") {
      throw UsageProblem{"--info takes files and --json, not '" + std::string(arg) + "'"};
    }
  }
  if (request.files.empty()) throw UsageProblem{"--info needs a FILE"};
  return request;
}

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

// A whole decimal number from 1 to most.
std::optional<uint32_t> WholeNumber(std::string_view text, uint32_t most) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < 1 || value > most) {
    return std::nullopt;
  }
  return value;
}

void SetScale(DecodeRequest& request, std::string_view value) {
  const size_t slash = value.find('/');
  std::optional<uint32_t> num, denom;
  if (slash != std::string_view::npos) {
    num = WholeNumber(value.substr(0, slash), 65535);
    denom = WholeNumber(value.substr(slash + 1), 65535);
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

// A thread count: a whole number from 1 to 16.
void SetThreads(DecodeRequest& request, std::string_view value) {
  const std::optional<uint32_t> count = WholeNumber(value, 16);
  if (!count) {
    throw UsageProblem{"--threads takes a whole number from 1 to 16, not '" + std::string(value) +
                       "'"};
  }
  request.extras.Threads = static_cast<int32_t>(*count);
}

bool TakesValue(std::string_view option) {
  return option == "--colors" || option == "--dct" || option == "--dither" || option == "--scale" ||
         option == "--max-memory" || option == "--format" || option == "--threads";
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
  } else if (option == "--threads") {
    SetThreads(request, value);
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
    const size_t equals = arg.find('=');
    const std::string_view option = OptionName(arg);
    if (option == "--json") throw UsageProblem{"--json goes with --info"};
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
    throw UsageProblem{request.files.empty() ? "no IN.jpg and OUT given" : "no OUT given"};
  }
  return request;
}

// ---------------------------------------------------------------------------------------------
// --info

// The facts of one file on standard output; false when they cannot be had (said on standard
// error, and in JSON as the file's object).
bool PrintFacts(const std::string& name, bool json) {
  std::string text;
  bool known = true;
  try {
    TInputFile file = OpenInput(name);
    const FileReport report{name, file.RegularSize(), ReadInfo(ReaderOf(file))};
    text = json ? InfoJson(report) : InfoLine(report);
  } catch (const std::exception& e) {
    Say(FailureText(name, e));
    if (!json) return false;
    text = ErrorJson(name, Reason(e));
    known = false;
  }
  PrintToStandardOutput(text + '\n');
  return known;
}

int PrintInfo(const InfoRequest& request) {
  bool all = true;
  try {
    for (const std::string& name : request.files) all = PrintFacts(name, request.json) && all;
  } catch (const FileError& e) {
    Say(e.what());
    return kExitFailure;
  }
  return all ? kExitOk : kExitFailure;
}

// ---------------------------------------------------------------------------------------------
// Decoding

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

// A regular IN up to this size is held in memory for the decode. A larger one is read as it
// comes: few photographs are that large, and a file that is would otherwise be read whole
// before the decoder could refuse its header.
constexpr uint64_t kMaxInputInMemory = uint64_t{64} << 20;

// Reads a regular IN whole into bytes, where the decoder may take its restart intervals on
// several threads at once; false for any other IN (a pipe, a terminal), read as it comes, on one
// thread, which would gain nothing for the file's size in memory, and beyond kMaxInputInMemory.
bool LoadRegularInput(TInputFile& in, const DecodeRequest& request, TMemoryStream& bytes) {
  const std::optional<uint64_t> size = in.RegularSize();
  if (!size || *size > kMaxInputInMemory || request.extras.Threads == 1) return false;
  bytes.SetSize(static_cast<int64_t>(*size));
  bytes.SetSize(in.Read(bytes.Memory(), bytes.Size())); // less where the file shrank meanwhile
  bytes.SetPosition(0);
  return true;
}

// Decodes with each row written into the new file as it comes; the file replaces OUT only once
// complete.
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

// Whether OUT would overwrite IN itself: the same file, whichever of its names or links OUT
// gives. Only a regular IN counts (a terminal or a pipe may well be both).
bool OutIsIn(const TInputFile& in, const std::string& outName) {
  const std::optional<FileIdentity> identity = in.RegularIdentity();
  if (!identity) return false;
  return outName == kStandardStream ? StandardOutputIs(*identity) : NamesFile(outName, *identity);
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
      Say("warning: " + text);
    };
  }
  try {
    TInputFile jpeg = OpenInput(inName);
    if (OutIsIn(jpeg, outName)) {
      Say(Quoted(inName, "standard input") + " and " + Quoted(outName, "standard output") +
          " are the same file; nothing written");
      return kExitUsage;
    }
    // OUT's name is asked for its format only now, so that an OUT that is IN is refused as such
    // whatever its name; a name that tells none leaves as the usage problem it is.
    if (!request.format) request.format = FormatOfName(outName);
    TMemoryStream whole;
    const JpegDecodeOutcome outcome =
        DecodeFrom(LoadRegularInput(jpeg, request, whole) ? static_cast<TStream&>(whole) : jpeg,
                   request, outName);
    progress.Clear();
    if (outcome.Warnings > 1) Say(std::to_string(outcome.Warnings) + " warnings in all");
  } catch (const std::exception& e) {
    progress.Clear();
    Say(FailureText(inName, e));
    const auto* failure = dynamic_cast<const EJPEGDecodeFailure*>(&e);
    if (failure && failure->EndedByWarning) Say("a warning ends the decode; --tolerant goes on");
    return kExitFailure;
  }
  return kExitOk;
}

// Prints the help or the version on standard output.
int Print(const char* text) {
  try {
    PrintToStandardOutput(text);
  } catch (const FileError& e) {
    Say(e.what());
    return kExitFailure;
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
    if (arg == "--help" || arg == "-h") return Print(kUsage);
    if (arg == "--version") return Print(kVersion);
  }
  if (args.empty()) return UsageError("no IN.jpg and OUT given");
  try {
    if (HasOption(args, "--info")) return PrintInfo(ParseInfoCommand(args));
    return Decode(ParseDecodeCommand(args));
  } catch (const UsageProblem& problem) {
    return UsageError(problem.reason);
  }
}
