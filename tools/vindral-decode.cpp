// vindral-decode: the viewer's JPEG decoder on the command line.
//
//   vindral-decode --info FILE   one line of key=value facts from the header of FILE
//   vindral-decode --help        the usage
//
// Exit status: 0 done, 1 the file could not be read or decoded (the reason, one line, on
// standard error), 2 a usage error (the usage on standard error).

#include "JpegDecodeCore.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: vindral-decode --info FILE\n"
    "       vindral-decode --help\n"
    "\n"
    "  --info FILE  print the facts of the JPEG file's header as one line of key=value\n"
    "               pairs: width, height, components, colorspace (Unknown, Grayscale,\n"
    "               RGB, YCbCr, CMYK or YCCK), process (baseline, extended, progressive\n"
    "               or arithmetic), precision, sampling (HxV of each component),\n"
    "               restart (the restart interval, 0 for none), jfif and adobe (yes or\n"
    "               no: whether the header holds a JFIF or an Adobe segment)\n"
    "  --help       print this help\n"
    "\n"
    "Exit status: 0 done, 1 the file cannot be read or decoded (the reason is printed\n"
    "on standard error), 2 usage error.\n";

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
  std::error_code error;
  if (std::filesystem::is_directory(fileName, error)) {
    return Fail("Cannot open file \"" + fileName + "\". Is a directory");
  }
  std::string line;
  try {
    TFileStream file(fileName);
    line = InfoLine(ReadJpegHeader(file));
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  line += '\n';
  if (std::fputs(line.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
    return Fail("Cannot write to standard output");
  }
  return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::string_view arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
    }
  }
  if (args.empty()) return UsageError("no command given");
  if (args[0] != "--info") {
    const std::string what =
        args[0].starts_with("-") ? "unknown option '" : "unexpected argument '";
    return UsageError(what + std::string(args[0]) + "'");
  }
  if (args.size() < 2) return UsageError("--info needs a FILE");
  if (args.size() > 2) return UsageError("unexpected argument '" + std::string(args[2]) + "'");
  return PrintInfo(std::string(args[1]));
}
