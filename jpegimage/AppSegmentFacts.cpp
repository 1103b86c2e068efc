// The facts of a header's APP1 and APP2 segments: EXIF orientation, ICC profile chunks and the
// panorama fields of XMP.

#include "AppSegmentFacts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <string_view>

namespace vindral {

namespace {

constexpr std::string_view kExifId{"Exif\0\0", 6};
constexpr std::string_view kXmpId{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kIccId{"ICC_PROFILE\0", 12};
constexpr std::string_view kGPanoNamespace = "http://ns.google.com/photos/1.0/panorama/";
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

bool StartsWith(std::span<const uint8_t> data, std::string_view id) {
  return data.size() >= id.size() && std::equal(id.begin(), id.end(), data.begin());
}

// ---------------------------------------------------------------------------------------------
// EXIF

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTiffShort = 3;

// The numbers of a TIFF structure in its own byte order.
class TiffBytes {
public:
  TiffBytes(std::span<const uint8_t> bytes, bool bigEndian) : bytes_(bytes), big_(bigEndian) {}

  bool Holds(uint64_t offset, uint64_t count) const {
    return offset <= bytes_.size() && count <= bytes_.size() - offset;
  }
  uint32_t U16(size_t at) const { return Number(at, 2); }
  uint32_t U32(size_t at) const { return Number(at, 4); }

private:
  uint32_t Number(size_t at, int bytes) const {
    uint32_t value = 0;
    for (int i = 0; i < bytes; i++) {
      const uint32_t b = bytes_[at + static_cast<size_t>(big_ ? i : bytes - 1 - i)];
      value = value << 8 | b;
    }
    return value;
  }

  std::span<const uint8_t> bytes_; // the structure, from its byte-order mark
  bool big_;                       // "MM": most significant byte first
};

// ---------------------------------------------------------------------------------------------
// XMP: a well-formedness checking reader of XML that knows namespaces, enough to find the GPano
// properties whether they are written as attributes or as elements.

// The GPano properties that are looked for, and where each goes.
struct GPanoField {
  std::string_view Name;                       // the local name
  std::optional<int64_t> PanoramaXmp::*Pixels; // a whole-number field, or null for the text one
};

constexpr std::array<GPanoField, 7> kGPanoFields = {{
    {"ProjectionType", nullptr},
    {"FullPanoWidthPixels", &PanoramaXmp::FullPanoWidthPixels},
    {"FullPanoHeightPixels", &PanoramaXmp::FullPanoHeightPixels},
    {"CroppedAreaImageWidthPixels", &PanoramaXmp::CroppedAreaImageWidthPixels},
    {"CroppedAreaImageHeightPixels", &PanoramaXmp::CroppedAreaImageHeightPixels},
    {"CroppedAreaLeftPixels", &PanoramaXmp::CroppedAreaLeftPixels},
    {"CroppedAreaTopPixels", &PanoramaXmp::CroppedAreaTopPixels},
}};

// A whole number as XMP writes one: an optional sign and digits, blanks around them allowed.
std::optional<int64_t> WholeNumber(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
  if (text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool IsXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Appends the UTF-8 form of a character reference's code point; false for one XML forbids.
bool AppendCodePoint(std::string& out, uint32_t c) {
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return true;
}

// The five entities XML predefines; a packet has no document type, so there are no others.
constexpr std::pair<std::string_view, char> kEntities[] = {
    {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};

// Appends what a character reference (the name after "&#") stands for; false when it is broken.
bool AppendCharacterReference(std::string& out, std::string_view name) {
  const bool hex = name.starts_with('x');
  const std::string_view digits = name.substr(hex ? 1 : 0);
  uint32_t code = 0;
  const auto [stop, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
  return !digits.empty() && error == std::errc() && stop == digits.data() + digits.size() &&
         AppendCodePoint(out, code);
}

// Character data with its references replaced; false when a reference is broken or unknown.
bool Unescape(std::string_view raw, std::string& out) {
  out.clear();
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    const size_t end = raw.find(';', i);
    if (end == std::string_view::npos) return false;
    const std::string_view name = raw.substr(i + 1, end - i - 1);
    i = end;
    if (name.starts_with('#')) {
      if (!AppendCharacterReference(out, name.substr(1))) return false;
      continue;
    }
    const auto* entity = std::find_if(std::begin(kEntities), std::end(kEntities),
                                      [&](const auto& e) { return e.first == name; });
    if (entity == std::end(kEntities)) return false;
    out += entity->second;
  }
  return true;
}

// One attribute of a start tag, as written.
struct XmlAttribute {
  std::string_view Name; // qualified name
  std::string Value;     // with its references replaced
};

// A namespace prefix in force from an element down.
struct NamespaceBinding {
  std::string_view Prefix; // "" for the default namespace
  std::string Uri;         // "" undeclares the default namespace
  size_t Depth;            // the element that declared it: open elements at that time
};

class PanoramaXmpReader {
public:
  explicit PanoramaXmpReader(std::string_view text) : text_(text) {}

  // Reads the whole packet; false when it is not well-formed XML with namespaces.
  bool Read() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    while (pos_ < text_.size()) {
      if (!(text_[pos_] == '<' ? Markup() : CharacterData())) return false;
    }
    return rootSeen_ && open_.empty();
  }

  // The fields found, as written.
  const std::array<std::optional<std::string>, kGPanoFields.size()>& Values() const {
    return values_;
  }

private:
  bool Markup() {
    const std::string_view rest = text_.substr(pos_);
    if (rest.starts_with("<?")) return SkipPast("?>");
    if (rest.starts_with("<!--")) return SkipPast("-->");
    if (rest.starts_with("<![CDATA[")) {
      if (open_.empty()) return false;
      const size_t end = text_.find("]]>", pos_);
      if (end == std::string_view::npos) return false;
      Collect(text_.substr(pos_ + 9, end - pos_ - 9));
      pos_ = end + 3;
      return true;
    }
    // A document type, or anything else with "<!", has no place in a packet.
    if (rest.starts_with("<!")) return false;
    if (rest.starts_with("</")) return EndTag();
    return StartTag();
  }

  bool SkipPast(std::string_view end) {
    const size_t at = text_.find(end, pos_);
    if (at == std::string_view::npos) return false;
    pos_ = at + end.size();
    return true;
  }

  // Text between tags. Outside the root only blanks may stand (and the zero bytes some writers
  // pad a packet with after its end).
  bool CharacterData() {
    const size_t end = std::min(text_.find('<', pos_), text_.size());
    const std::string_view raw = text_.substr(pos_, end - pos_);
    pos_ = end;
    if (open_.empty()) {
      return std::all_of(raw.begin(), raw.end(), [](char c) { return IsXmlSpace(c) || c == 0; });
    }
    std::string text;
    if (!Unescape(raw, text)) return false;
    Collect(text);
    return true;
  }

  void Collect(std::string_view text) {
    if (capture_ >= 0) captured_ += text;
  }

  void SkipSpace() {
    while (pos_ < text_.size() && IsXmlSpace(text_[pos_])) pos_++;
  }

  std::string_view Name() {
    const size_t start = pos_;
    while (pos_ < text_.size() &&
           std::string_view(" \t\r\n/>=<'\"&").find(text_[pos_]) == std::string_view::npos) {
      pos_++;
    }
    return text_.substr(start, pos_ - start);
  }

  bool Attribute(std::vector<XmlAttribute>& attributes) {
    const std::string_view name = Name();
    SkipSpace();
    if (name.empty() || pos_ >= text_.size() || text_[pos_] != '=') return false;
    pos_++;
    SkipSpace();
    if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) return false;
    const size_t end = text_.find(text_[pos_], pos_ + 1);
    if (end == std::string_view::npos) return false;
    const std::string_view raw = text_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    if (raw.find('<') != std::string_view::npos) return false;
    XmlAttribute attribute{name, {}};
    if (!Unescape(raw, attribute.Value)) return false;
    attributes.push_back(std::move(attribute));
    return true;
  }

  bool StartTag() {
    pos_++;
    const std::string_view name = Name();
    if (name.empty() || (rootSeen_ && open_.empty())) return false;
    std::vector<XmlAttribute> attributes;
    bool empty = false;
    for (;;) {
      const size_t before = pos_;
      SkipSpace();
      if (pos_ >= text_.size()) return false;
      if (text_.substr(pos_).starts_with("/>")) {
        pos_ += 2;
        empty = true;
        break;
      }
      if (text_[pos_] == '>') {
        pos_++;
        break;
      }
      // Attributes stand apart from the name and from one another.
      if (pos_ == before || !Attribute(attributes)) return false;
    }
    rootSeen_ = true;
    open_.push_back(name);
    if (!Bind(attributes) || !NoteProperties(name, attributes)) return false;
    return !empty || Close();
  }

  bool EndTag() {
    pos_ += 2;
    const std::string_view name = Name();
    SkipSpace();
    if (open_.empty() || name != open_.back() || pos_ >= text_.size() || text_[pos_] != '>') {
      return false;
    }
    pos_++;
    return Close();
  }

  // Ends the innermost open element: its namespaces go out of force, a property it held is kept.
  bool Close() {
    if (capture_ == static_cast<int>(open_.size())) {
      Keep(static_cast<size_t>(captureField_), captured_);
      capture_ = -1;
    }
    while (!bindings_.empty() && bindings_.back().Depth == open_.size()) bindings_.pop_back();
    open_.pop_back();
    return true;
  }

  // The xmlns attributes of the element just opened.
  bool Bind(const std::vector<XmlAttribute>& attributes) {
    for (const XmlAttribute& a : attributes) {
      if (a.Name == "xmlns") {
        bindings_.push_back({"", a.Value, open_.size()});
      } else if (a.Name.starts_with("xmlns:")) {
        if (a.Value.empty()) return false;
        bindings_.push_back({a.Name.substr(6), a.Value, open_.size()});
      }
    }
    return true;
  }

  // The namespace of a qualified name; an element without a prefix is in the default namespace,
  // an attribute without one in none. False for a prefix that was never declared.
  bool NamespaceOf(std::string_view qualified, bool element, std::string_view& uri,
                   std::string_view& local) const {
    const size_t colon = qualified.find(':');
    const std::string_view prefix =
        colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
    local = colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
    uri = {};
    if (prefix.empty() && !element) return true;
    if (prefix == "xml") {
      uri = kXmlNamespace;
      return true;
    }
    for (auto b = bindings_.rbegin(); b != bindings_.rend(); ++b) {
      if (b->Prefix == prefix) {
        uri = b->Uri;
        return true;
      }
    }
    return prefix.empty();
  }

  // The GPano field a qualified name stands for, or -1.
  int FieldOf(std::string_view qualified, bool element, bool& known) const {
    std::string_view uri, local;
    known = NamespaceOf(qualified, element, uri, local);
    if (!known || uri != kGPanoNamespace) return -1;
    for (size_t i = 0; i < kGPanoFields.size(); i++) {
      if (kGPanoFields[i].Name == local) return static_cast<int>(i);
    }
    return -1;
  }

  // GPano properties written as the attributes of the element just opened, or as the element.
  bool NoteProperties(std::string_view name, const std::vector<XmlAttribute>& attributes) {
    bool known = false;
    for (const XmlAttribute& a : attributes) {
      if (a.Name == "xmlns" || a.Name.starts_with("xmlns:")) continue;
      const int field = FieldOf(a.Name, false, known);
      if (!known) return false;
      if (field >= 0) Keep(static_cast<size_t>(field), a.Value);
    }
    const int field = FieldOf(name, true, known);
    if (!known) return false;
    if (field >= 0 && capture_ < 0) {
      capture_ = static_cast<int>(open_.size());
      captureField_ = field;
      captured_.clear();
    }
    return true;
  }

  // The first value given for a field holds.
  void Keep(size_t field, std::string_view value) {
    if (!values_[field]) values_[field] = std::string(value);
  }

  std::string_view text_;                  // the packet
  size_t pos_ = 0;                         // where reading stands
  std::vector<std::string_view> open_;     // names of the open elements, outermost first
  std::vector<NamespaceBinding> bindings_; // prefixes in force, innermost last
  bool rootSeen_ = false;                  // the root element has been opened
  int capture_ = -1;     // depth of the GPano element whose text is gathered, or -1
  int captureField_ = 0; // its field
  std::string captured_; // its text so far
  std::array<std::optional<std::string>, kGPanoFields.size()> values_; // by field
};

} // namespace

bool PanoramaXmp::Any() const {
  return ProjectionType || FullPanoWidthPixels || FullPanoHeightPixels ||
         CroppedAreaImageWidthPixels || CroppedAreaImageHeightPixels || CroppedAreaLeftPixels ||
         CroppedAreaTopPixels;
}

ExifOrientation ReadExifOrientation(std::span<const uint8_t> tiff) {
  constexpr ExifOrientation kMalformed{SegmentFound::Malformed, 0};
  if (tiff.size() < 8) return kMalformed;
  const bool big = tiff[0] == 'M' && tiff[1] == 'M';
  if (!big && !(tiff[0] == 'I' && tiff[1] == 'I')) return kMalformed;
  const TiffBytes bytes(tiff, big);
  if (bytes.U16(2) != 42) return kMalformed;
  const uint32_t directory = bytes.U32(4);
  if (directory < 8 || !bytes.Holds(directory, 2)) return kMalformed;
  const uint32_t entries = bytes.U16(directory);
  if (!bytes.Holds(directory + 2, uint64_t{entries} * 12)) return kMalformed;
  for (uint32_t i = 0; i < entries; i++) {
    const size_t entry = directory + 2 + size_t{i} * 12;
    if (bytes.U16(entry) != kOrientationTag) continue;
    const uint32_t value = bytes.U16(entry + 8);
    if (bytes.U16(entry + 2) != kTiffShort || bytes.U32(entry + 4) != 1 || value < 1 || value > 8) {
      return kMalformed;
    }
    return {SegmentFound::Yes, static_cast<int32_t>(value)};
  }
  return {SegmentFound::Yes, 0};
}

std::optional<PanoramaXmp> ReadPanoramaXmp(std::span<const uint8_t> packet) {
  PanoramaXmpReader reader(
      std::string_view(reinterpret_cast<const char*>(packet.data()), packet.size()));
  if (!reader.Read()) return std::nullopt;
  PanoramaXmp xmp;
  for (size_t i = 0; i < kGPanoFields.size(); i++) {
    const std::optional<std::string>& value = reader.Values()[i];
    if (!value) continue;
    if (!kGPanoFields[i].Pixels) {
      xmp.ProjectionType = *value;
      continue;
    }
    const std::optional<int64_t> number = WholeNumber(*value);
    if (!number) return std::nullopt;
    xmp.*kGPanoFields[i].Pixels = number;
  }
  return xmp;
}

void AppSegmentReader::App1(std::span<const uint8_t> data) {
  if (StartsWith(data, kExifId) && facts_.Exif == SegmentFound::No) {
    const ExifOrientation orientation = ReadExifOrientation(data.subspan(kExifId.size()));
    facts_.Exif = orientation.Found;
    facts_.Orientation = orientation.Value;
  } else if (StartsWith(data, kXmpId) && facts_.Xmp == SegmentFound::No) {
    const std::optional<PanoramaXmp> xmp = ReadPanoramaXmp(data.subspan(kXmpId.size()));
    facts_.Xmp = xmp ? SegmentFound::Yes : SegmentFound::Malformed;
    if (xmp) facts_.GPano = *xmp;
  }
}

// The ICC chunks: "ICC_PROFILE\0", the chunk's number from 1, the number of chunks, its bytes.
void AppSegmentReader::App2(std::span<const uint8_t> data) {
  constexpr size_t kChunkHead = kIccId.size() + 2;
  constexpr size_t kProfileHeader = 128;
  if (!StartsWith(data, kIccId)) return;
  const bool first = !iccFound_;
  iccFound_ = true;
  if (data.size() < kChunkHead) {
    iccBroken_ = true;
    return;
  }
  const int32_t number = data[kIccId.size()];
  const int32_t count = data[kIccId.size() + 1];
  if (first) {
    iccChunkCount_ = count;
    iccChunksSeen_.assign(static_cast<size_t>(count), false);
  }
  if (count != iccChunkCount_ || number < 1 || number > count ||
      iccChunksSeen_[static_cast<size_t>(number - 1)]) {
    iccBroken_ = true;
    return;
  }
  iccChunksSeen_[static_cast<size_t>(number - 1)] = true;
  const std::span<const uint8_t> bytes = data.subspan(kChunkHead);
  iccBytes_ += bytes.size();
  if (number == 1)
    iccHead_.assign(bytes.begin(), bytes.begin() + std::min(bytes.size(), kProfileHeader));
}

AppSegmentFacts AppSegmentReader::Facts() const {
  AppSegmentFacts facts = facts_;
  if (!iccFound_) return facts;
  // The profile's header gives its whole size first and its signature "acsp" at byte 36.
  const bool whole = !iccBroken_ && std::all_of(iccChunksSeen_.begin(), iccChunksSeen_.end(),
                                                [](bool seen) { return seen; });
  const bool sized =
      iccHead_.size() >= 4 && (uint32_t{iccHead_[0]} << 24 | uint32_t{iccHead_[1]} << 16 |
                               uint32_t{iccHead_[2]} << 8 | iccHead_[3]) == iccBytes_;
  const bool signed_ =
      iccHead_.size() < 40 ||
      std::string_view(reinterpret_cast<const char*>(iccHead_.data() + 36), 4) == "acsp";
  facts.Icc = whole && sized && signed_ ? SegmentFound::Yes : SegmentFound::Malformed;
  return facts;
}

} // namespace vindral
