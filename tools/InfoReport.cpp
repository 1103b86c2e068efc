// The facts of vindral-decode --info, in its two forms.

#include "InfoReport.h"

#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace vindral {

namespace {

// The value of a fact: a number or a text.
using FactValue = std::variant<int64_t, std::string>;

// One fact: its key and its value; none when the file does not have it.
struct Fact {
  std::string_view Key;
  std::optional<FactValue> Value;
};

// A fact the file has only when has is true.
std::optional<FactValue> When(bool has, FactValue value) {
  if (!has) return std::nullopt;
  return value;
}

template <typename T> std::optional<FactValue> Maybe(const std::optional<T>& value) {
  if (!value) return std::nullopt;
  if constexpr (std::is_arithmetic_v<T>) {
    return static_cast<int64_t>(*value);
  } else {
    return *value;
  }
}

const char* ColorSpaceName(Info::ColorSpace space) {
  switch (space) {
  case Info::ColorSpace::Grayscale: return "Grayscale";
  case Info::ColorSpace::RGB: return "RGB";
  case Info::ColorSpace::YCbCr: return "YCbCr";
  case Info::ColorSpace::CMYK: return "CMYK";
  case Info::ColorSpace::YCCK: return "YCCK";
  case Info::ColorSpace::Unknown: break;
  }
  return "Unknown";
}

const char* ProcessName(Info::CodingProcess process) {
  switch (process) {
  case Info::CodingProcess::Extended: return "extended";
  case Info::CodingProcess::Progressive: return "progressive";
  case Info::CodingProcess::Arithmetic: return "arithmetic";
  case Info::CodingProcess::Baseline: break;
  }
  return "baseline";
}

const char* SegmentName(Info::Segment segment) {
  switch (segment) {
  case Info::Segment::Present: return "yes";
  case Info::Segment::Malformed: return "malformed";
  case Info::Segment::Absent: break;
  }
  return "no";
}

// The JFIF density unit: none (the densities give only the pixels' aspect ratio), per inch or
// per centimetre; any other value as it stands.
std::string DensityUnitName(uint8_t unit) {
  switch (unit) {
  case 0: return "none";
  case 1: return "dpi";
  case 2: return "dpcm";
  default: return std::to_string(unit);
  }
}

std::string SamplingText(const Info& info) {
  std::string sampling;
  for (const Info::Sampling& s : info.ComponentSampling) {
    if (!sampling.empty()) sampling += ',';
    sampling += std::to_string(s.H) + 'x' + std::to_string(s.V);
  }
  return sampling;
}

// Whether the viewer's panorama mode takes the picture, and at what reduced size: "1/1" for the
// picture itself, "1/2", "1/4" or "1/8", or "no".
std::string PanoramaText(const Info& info) {
  if (info.PanoramaDenominator == 0) return "no";
  return "1/" + std::to_string(info.PanoramaDenominator);
}

std::vector<Fact> FactsOf(const FileReport& report) {
  const Info& h = report.Header;
  const bool jfif = h.Jfif != Info::Segment::Absent;
  const Info::GPanoFields& gpano = h.GPano;
  return {
      {"file", report.Name},
      {"size", Maybe(report.Size)},
      {"width", int64_t{h.Width}},
      {"height", int64_t{h.Height}},
      {"components", int64_t{h.Components}},
      {"colorspace", ColorSpaceName(h.Space)},
      {"process", ProcessName(h.Process)},
      {"precision", int64_t{h.Precision}},
      {"sampling", SamplingText(h)},
      {"restart", int64_t{h.RestartInterval}},
      {"jfif", SegmentName(h.Jfif)},
      {"xdensity", When(jfif, int64_t{h.XDensity})},
      {"ydensity", When(jfif, int64_t{h.YDensity})},
      {"units", When(jfif, DensityUnitName(h.DensityUnit))},
      {"adobe", SegmentName(h.Adobe)},
      {"exif", SegmentName(h.Exif)},
      {"orientation", When(h.Orientation != 0, int64_t{h.Orientation})},
      {"icc", SegmentName(h.Icc)},
      {"xmp", SegmentName(h.Xmp)},
      {"GPano:ProjectionType", Maybe(gpano.ProjectionType)},
      {"GPano:FullPanoWidthPixels", Maybe(gpano.FullPanoWidthPixels)},
      {"GPano:FullPanoHeightPixels", Maybe(gpano.FullPanoHeightPixels)},
      {"GPano:CroppedAreaImageWidthPixels", Maybe(gpano.CroppedAreaImageWidthPixels)},
      {"GPano:CroppedAreaImageHeightPixels", Maybe(gpano.CroppedAreaImageHeightPixels)},
      {"GPano:CroppedAreaLeftPixels", Maybe(gpano.CroppedAreaLeftPixels)},
      {"GPano:CroppedAreaTopPixels", Maybe(gpano.CroppedAreaTopPixels)},
      {"panorama", PanoramaText(h)},
  };
}

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHexByte(std::string& out, uint8_t byte) {
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 15];
}

// The backslash escape both forms give a quote, a backslash, a line feed, a carriage return or a
// tab; null for any other byte.
const char* ShortEscape(unsigned char c) {
  switch (c) {
  case '"': return "\\\"";
  case '\\': return "\\\\";
  case '\n': return "\\n";
  case '\r': return "\\r";
  case '\t': return "\\t";
  default: return nullptr;
  }
}

// A value of a key=value line: as it stands when it holds nothing a reader would split or
// misread, else in double quotes with the short escapes and \xHH for other control bytes.
std::string LineValue(std::string_view text) {
  const auto plain = [](unsigned char c) { return c > ' ' && c != 0x7F && c != '"' && c != '\\'; };
  bool quoted = text.empty();
  for (unsigned char c : text) quoted = quoted || !plain(c);
  if (!quoted) return std::string(text);
  std::string out = "\"";
  for (unsigned char c : text) {
    if (const char* escape = ShortEscape(c)) {
      out += escape;
    } else if (c < ' ' || c == 0x7F) {
      out += "\\x";
      AppendHexByte(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + '"';
}

// The length of the well-formed UTF-8 sequence at the start of text, or 0 (RFC 3629: no
// overlong forms, no surrogates, nothing beyond U+10FFFF).
size_t Utf8Length(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF; // the range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; i++) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// A JSON string; a byte that is not part of well-formed UTF-8 (a file name may hold any) becomes
// U+FFFD.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const size_t length = Utf8Length(text);
    const unsigned char c = static_cast<unsigned char>(text[0]);
    if (length == 0) {
      out += "\\ufffd";
    } else if (const char* escape = ShortEscape(c)) {
      out += escape;
    } else if (c < ' ') {
      out += "\\u00";
      AppendHexByte(out, c);
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length == 0 ? 1 : length);
  }
  return out + '"';
}

std::string JsonObject(const std::vector<std::pair<std::string_view, std::string>>& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) out += ", ";
    out += JsonString(key) + ": " + value;
  }
  return out + '}';
}

} // namespace

std::string InfoLine(const FileReport& report) {
  std::string line;
  for (const Fact& fact : FactsOf(report)) {
    if (!fact.Value) continue;
    if (!line.empty()) line += ' ';
    line += std::string(fact.Key) + '=';
    if (const auto* number = std::get_if<int64_t>(&*fact.Value)) {
      line += std::to_string(*number);
    } else {
      line += LineValue(std::get<std::string>(*fact.Value));
    }
  }
  return line;
}

std::string InfoJson(const FileReport& report) {
  std::vector<std::pair<std::string_view, std::string>> members;
  for (const Fact& fact : FactsOf(report)) {
    std::string value = "null";
    if (fact.Value) {
      const auto* number = std::get_if<int64_t>(&*fact.Value);
      value = number ? std::to_string(*number) : JsonString(std::get<std::string>(*fact.Value));
    }
    members.emplace_back(fact.Key, std::move(value));
  }
  return JsonObject(members);
}

std::string ErrorJson(const std::string& name, const std::string& reason) {
  return JsonObject({{"file", JsonString(name)}, {"error", JsonString(reason)}});
}

} // namespace vindral
