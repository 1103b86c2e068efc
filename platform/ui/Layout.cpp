// The stored layout: its values, the reader that builds a form's components from the text, and the
// writer that stores what each component's rules say.
#include "ui/Layout.h"

#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

#include <cctype>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>

namespace vindral {

// ------------------------------------------------------------------------------- TLayoutValue

TLayoutValue TLayoutValue::Integer(int64_t value) {
  // The factories set the kind and the one member that belongs to it; the other members keep their
  // defaults. The typed readers check the kind first, so a member is not read under the wrong
  // kind.
  TLayoutValue v;
  v.kind_ = vkInteger;
  v.integer_ = value;
  return v;
}

TLayoutValue TLayoutValue::String(std::string text) {
  TLayoutValue v;
  v.kind_ = vkString;
  v.text_ = std::move(text);
  return v;
}

// Shares text_ with String, so only kind_ tells the two apart: the identifier True passes AsBool,
// while the quoted 'True' does not.
TLayoutValue TLayoutValue::Ident(std::string ident) {
  TLayoutValue v;
  v.kind_ = vkIdent;
  v.text_ = std::move(ident);
  return v;
}

TLayoutValue TLayoutValue::Set(std::vector<std::string> items) {
  TLayoutValue v;
  v.kind_ = vkSet;
  v.items_ = std::move(items);
  return v;
}

TLayoutValue TLayoutValue::Binary(std::vector<uint8_t> bytes) {
  TLayoutValue v;
  v.kind_ = vkBinary;
  v.bytes_ = std::move(bytes);
  return v;
}

namespace {

// Puts the value into the message as layout text, for example "Invalid property value 12 (a string
// expected)". Being noreturn, it lets AsBool and AsColor end with this call instead of a return.
[[noreturn]] void WrongValue(const TLayoutValue& value, const char* wanted) {
  throw Exception("Invalid property value " + value.ToText() + " (" + wanted + " expected)");
}

// The named colours of the layout.
const std::pair<const char*, TColor> ColorNames[] = {
    {"clBlack", clBlack}, {"clMaroon", clMaroon},   {"clGreen", clGreen},
    {"clOlive", clOlive}, {"clNavy", clNavy},       {"clPurple", clPurple},
    {"clTeal", clTeal},   {"clGray", clGray},       {"clSilver", clSilver},
    {"clRed", clRed},     {"clLime", clLime},       {"clYellow", clYellow},
    {"clBlue", clBlue},   {"clFuchsia", clFuchsia}, {"clAqua", clAqua},
    {"clWhite", clWhite}, {"clBtnFace", clBtnFace},
};

} // namespace

int64_t TLayoutValue::AsInt64() const {
  if (kind_ != vkInteger) WrongValue(*this, "an integer");
  return integer_;
}

// Goes through AsInt64 for the kind check, then refuses what the cast would change: 2147483647
// passes, 2147483648 raises.
int32_t TLayoutValue::AsInt32() const {
  const int64_t value = AsInt64();
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    WrongValue(*this, "a 32-bit integer");
  }
  return int32_t(value);
}

// Only the exact spellings count: true in lower case, or the integers 1 and 0, raise.
bool TLayoutValue::AsBool() const {
  if (kind_ == vkIdent && text_ == "True") return true;
  if (kind_ == vkIdent && text_ == "False") return false;
  WrongValue(*this, "True or False");
}

// An identifier must match a name in ColorNames exactly; a number must lie between 0 and 0xFFFFFF.
// An unknown name, a number out of range and any other kind all end at the WrongValue call.
TColor TLayoutValue::AsColor() const {
  if (kind_ == vkIdent) {
    for (const auto& [name, color] : ColorNames) {
      if (text_ == name) return color;
    }
  } else if (kind_ == vkInteger && integer_ >= 0 && integer_ <= 0xFFFFFF) {
    return TColor(integer_);
  }
  WrongValue(*this, "a colour");
}

// The reference points into this value, so it must not be used after the value is gone. The same
// holds for AsIdent, AsSet and AsBinary.
const std::string& TLayoutValue::AsString() const {
  if (kind_ != vkString) WrongValue(*this, "a string");
  return text_;
}

const std::string& TLayoutValue::AsIdent() const {
  if (kind_ != vkIdent) WrongValue(*this, "an identifier");
  return text_;
}

const std::vector<std::string>& TLayoutValue::AsSet() const {
  if (kind_ != vkSet) WrongValue(*this, "a set");
  return items_;
}

const std::vector<uint8_t>& TLayoutValue::AsBinary() const {
  if (kind_ != vkBinary) WrongValue(*this, "binary data");
  return bytes_;
}

// Writes the syntax that TLineScanner::Value reads, so a change to the notation here needs the
// matching change there.
std::string TLayoutValue::ToText() const {
  switch (kind_) {
  case vkInteger: return std::to_string(integer_);
  case vkIdent: return text_;
  case vkString: {
    // Printable runs in quotes (a quote doubled), other bytes as #code.
    std::string out;
    // True while a quoted run is open. Text it's followed by a line feed gives 'it''s'#10: the
    // inner quote is doubled, and the run is closed before the code is written.
    bool quoted = false;
    for (unsigned char c : text_) {
      // Bytes from 128 up count as printable, so UTF-8 sequences stay whole inside the quotes;
      // only bytes below 32 and byte 127 become codes.
      if (c >= 32 && c != 127) {
        if (!quoted) out += '\'';
        quoted = true;
        out += char(c);
        if (c == '\'') out += '\'';
      } else {
        if (quoted) out += '\'';
        quoted = false;
        out += '#' + std::to_string(int(c));
      }
    }
    if (quoted) out += '\'';
    // Without the pair of quotes an empty text would leave nothing after the equals sign, and the
    // reader would raise "Property value expected".
    return out.empty() ? "''" : out;
  }
  case vkSet: {
    std::string out = "[";
    for (size_t i = 0; i < items_.size(); ++i) out += (i ? ", " : "") + items_[i];
    return out + "]";
  }
  case vkBinary: {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "{";
    for (uint8_t b : bytes_) {
      // High half first, two digits for every byte, as BinaryLiteral pairs them: 15 becomes 0F.
      out += hex[b >> 4];
      out += hex[b & 15];
    }
    return out + "}";
  }
  }
  return {};
}

// The first entry with this colour wins, so if two names shared a value, the earlier one in the
// table would be written.
const char* ColorToIdent(TColor color) {
  for (const auto& [name, value] : ColorNames) {
    if (value == color) return name;
  }
  return nullptr;
}

// ------------------------------------------------------------------------------ class registry

namespace {

// The table is built on the first call, so registering a class during static initialisation works
// whatever the order of the source files.
std::map<std::string, TComponentFactory>& ComponentClasses() {
  static std::map<std::string, TComponentFactory> classes = {
      {"TPanel", [](TComponent* owner) -> TComponent* { return new TPanel(owner); }},
      {"TButton", [](TComponent* owner) -> TComponent* { return new TButton(owner); }},
      {"TLabel", [](TComponent* owner) -> TComponent* { return new TLabel(owner); }},
      {"TImage", [](TComponent* owner) -> TComponent* { return new TImage(owner); }},
      {"TTimer", [](TComponent* owner) -> TComponent* { return new TTimer(owner); }},
      {"TCustomControl",
       [](TComponent* owner) -> TComponent* { return new TCustomControl(owner); }},
  };
  return classes;
}

} // namespace

// A name that is already present gets the new factory, which also allows one of the built-in
// classes to be replaced.
void RegisterComponentClass(const std::string& className, TComponentFactory factory) {
  ComponentClasses()[className] = std::move(factory);
}

// ------------------------------------------------------------------------------------ parsing

namespace {

bool IsIdentStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
// The dot is allowed after the first character, so a property such as Font.Color is read as one
// word and reaches ReadProperty whole.
bool IsIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

// Reads the pieces of one line of the layout.
class TLineScanner {
public:
  // Keeps a view, not a copy: the line's text must outlive the scanner.
  explicit TLineScanner(std::string_view text) : text_(text) {}

  void SkipSpaces() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  bool AtEnd() {
    SkipSpaces();
    return pos_ >= text_.size();
  }
  // Moves past c only if it is the next character after spaces and tabs. The skipped spaces stay
  // skipped even when the answer is false.
  bool Take(char c) {
    SkipSpaces();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) throw Exception(std::string("'") + c + "' expected");
  }
  std::string Ident() {
    SkipSpaces();
    if (pos_ >= text_.size() || !IsIdentStart(text_[pos_])) throw Exception("Identifier expected");
    const size_t start = pos_;
    while (pos_ < text_.size() && IsIdentChar(text_[pos_])) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  // The first character decides the kind. What follows a complete value is left unread, and
  // ReadLayout rejects it with its AtEnd check.
  TLayoutValue Value() {
    SkipSpaces();
    if (pos_ >= text_.size()) throw Exception("Property value expected");
    const char c = text_[pos_];
    if (c == '\'' || c == '#') return TLayoutValue::String(StringLiteral());
    if (c == '[') return SetLiteral();
    if (c == '{') return BinaryLiteral();
    if (c == '-' || c == '$' || std::isdigit(static_cast<unsigned char>(c))) return Number();
    return TLayoutValue::Ident(Ident());
  }

private:
  // Quoted runs ('' is a quote) and #code characters, written next to each other.
  std::string StringLiteral() {
    std::string out;
    // Pieces must touch: in 'a' #10 the loop stops at the space after 'a', and the rest of the
    // line is then refused by the caller.
    while (pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '#')) {
      if (text_[pos_] == '#') {
        ++pos_;
        int code = 0, digits = 0;
        // Takes at most three digits, so #0651 gives character 65 and leaves the 1 behind, which
        // is no valid continuation.
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])) &&
               digits < 3) {
          code = code * 10 + (text_[pos_++] - '0');
          ++digits;
        }
        if (digits == 0 || code > 255) throw Exception("Invalid character code");
        out += char(code);
        continue;
      }
      ++pos_;
      for (;;) {
        if (pos_ >= text_.size()) throw Exception("Unterminated string");
        if (text_[pos_] == '\'') {
          // Two quotes in a row stand for one and keep the run open, while a single one closes it:
          // 'it''s' reads as it's.
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
            out += '\'';
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        out += text_[pos_++];
      }
    }
    return out;
  }

  TLayoutValue SetLiteral() {
    Expect('[');
    std::vector<std::string> items;
    if (!Take(']')) {
      // After a comma another identifier is required, so [a, b] gives two items and [a,] raises.
      do items.push_back(Ident());
      while (Take(','));
      Expect(']');
    }
    return TLayoutValue::Set(std::move(items));
  }

  TLayoutValue BinaryLiteral() {
    Expect('{');
    std::vector<uint8_t> bytes;
    // Holds the first digit of a pair, or -1 between pairs. For {0F}, 0 is kept in high, then F
    // completes the byte as 0 * 16 + 15 = 15.
    int high = -1;
    for (;;) {
      SkipSpaces();
      if (pos_ >= text_.size()) throw Exception("Unterminated binary value");
      const char c = text_[pos_++];
      if (c == '}') break;
      const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                        : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                                                    : -1;
      if (digit < 0) throw Exception("Invalid binary value");
      if (high < 0) {
        high = digit;
      } else {
        bytes.push_back(uint8_t(high * 16 + digit));
        high = -1;
      }
    }
    // A digit still waiting for its partner means that the last byte is incomplete.
    if (high >= 0) throw Exception("Odd number of hexadecimal digits");
    return TLayoutValue::Binary(std::move(bytes));
  }

  // The sign comes before the hexadecimal mark: -$10 is -16.
  TLayoutValue Number() {
    const bool negative = Take('-');
    SkipSpaces();
    const bool hex = Take('$');
    // Taken after the sign and the mark, so that a lone - or $ is noticed below as a number
    // without digits.
    const size_t start = pos_;
    uint64_t value = 0;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      int digit;
      if (std::isdigit(static_cast<unsigned char>(c)))
        digit = c - '0';
      else if (hex && std::isxdigit(static_cast<unsigned char>(c)))
        digit = std::toupper(c) - 'A' + 10;
      else
        break;
      // Each digit shifts the earlier ones up by one place: $1F goes from 1 to 1 * 16 + 15 = 31.
      value = value * (hex ? 16 : 10) + uint64_t(digit);
      if (value > uint64_t(std::numeric_limits<int64_t>::max()))
        throw Exception("Number too large");
      ++pos_;
    }
    if (pos_ == start) throw Exception("Number expected");
    return TLayoutValue::Integer(negative ? -int64_t(value) : int64_t(value));
  }

  std::string_view text_; // the line
  size_t pos_ = 0;        // next character
};

struct TOpenObject {
  TComponent* component; // the object whose properties follow
};

// Destroys the objects a failed read created, leaving only the root (the first entry) listed.
void DestroyCreated(std::vector<TComponent*>& created) {
  // Last first, so that parents outlive their children's removal.
  for (size_t i = created.size(); i-- > 1;) delete created[i];
  // Only ever shrinks the list (a resize would also bring in the growing path).
  if (created.size() > 1) created.erase(created.begin() + 1, created.end());
}

} // namespace

// Looks only in the root's handlers, whichever component the event belongs to. A value that is not
// an identifier raises in AsIdent, so the caller gets an existing handler or an Exception.
const THandler& TLayoutReader::FindHandler(const TLayoutValue& value) {
  const std::string& name = value.AsIdent();
  const THandler* handler = root_.FindHandler(name);
  if (!handler) throw Exception("Handler " + name + " is not known");
  return *handler;
}

void ReadLayout(TComponent& root, std::string_view text) {
  TLayoutReader reader(root);
  std::vector<TComponent*> stack;   // the objects open at this line
  std::vector<TComponent*> created; // every object, in creation order (the root first)
  bool finished = false;
  int lineNumber = 0;
  size_t start = 0;
  try {
    // The <= lets a last line without a line feed, and an empty text, go through the loop. Since
    // start becomes end + 1, it passes text.size() after the final line.
    while (start <= text.size()) {
      const size_t end = std::min(text.find('\n', start), text.size());
      std::string_view line = text.substr(start, end - start);
      start = end + 1;
      ++lineNumber;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      TLineScanner scan(line);
      // Blank and comment lines are skipped before the check for finished, so they may also follow
      // the root's end.
      if (scan.AtEnd() || (line.find_first_not_of(" \t") != std::string_view::npos &&
                           line.substr(line.find_first_not_of(" \t")).starts_with("//"))) {
        continue;
      }
      if (finished) throw Exception("Text after the end of the layout");
      const std::string word = scan.Ident();
      if (word == "object") {
        const std::string name = scan.Ident();
        scan.Expect(':');
        const std::string className = scan.Ident();
        if (!scan.AtEnd()) throw Exception("End of line expected");
        TComponent* component;
        if (stack.empty()) {
          if (!created.empty()) throw Exception("Only one root object");
          // The root already exists and is only filled in, so the layout must name its very class.
          if (className != root.ClassName()) {
            throw Exception("The layout is for " + className + ", not " + root.ClassName());
          }
          component = &root;
        } else {
          auto factory = ComponentClasses().find(className);
          if (factory == ComponentClasses().end())
            throw Exception("Class " + className + " not found");
          // The root owns every component however deep it is nested; the nesting only selects the
          // parent, set below for controls inside a windowed control.
          component = factory->second(&root);
          created.push_back(component);
          if (auto* control = dynamic_cast<TControl*>(component)) {
            if (auto* parent = dynamic_cast<TWinControl*>(stack.back())) control->SetParent(parent);
          }
        }
        if (component == &root) created.insert(created.begin(), component);
        component->SetName(name);
        // Must come before the property lines, which apply to the object on top of the stack from
        // the next line on.
        component->BeginLoading();
        stack.push_back(component);
      } else if (word == "end") {
        if (stack.empty() || !scan.AtEnd()) throw Exception("Unexpected end");
        stack.pop_back();
        // Closing the root empties the stack, and from then on any further object or property is
        // an error.
        finished = stack.empty();
      } else {
        if (stack.empty()) throw Exception("object expected");
        scan.Expect('=');
        const TLayoutValue value = scan.Value();
        if (!scan.AtEnd()) throw Exception("End of line expected");
        TComponent& target = *stack.back();
        if (!target.ReadProperty(word, value, reader)) {
          throw Exception("Property " + word + " does not exist in " + target.ClassName());
        }
      }
    }
    if (!finished) throw Exception("The layout ends inside an object");
  } catch (const Exception& error) {
    // The root belongs to the caller and is kept; only the components made by this read are
    // deleted.
    if (!created.empty()) DestroyCreated(created);
    root.Loaded();
    throw Exception("Error reading layout line " + std::to_string(lineNumber) + ": " +
                    error.Message());
  }
  // Waits until the whole text is read, so a Loaded step can rely on all listed components
  // existing with their properties set.
  for (TComponent* component : created) component->Loaded();
}

// ------------------------------------------------------------------------------------ writing

void TLayoutWriter::Write(const std::string& name, const TLayoutValue& value) {
  properties_.emplace_back(name, value);
}

void TLayoutWriter::WriteColor(const std::string& name, TColor color) {
  // A colour without a name is stored as a decimal number, for example 0x123456 as 1193046, which
  // AsColor accepts.
  if (const char* ident = ColorToIdent(color))
    WriteIdent(name, ident);
  else
    WriteInteger(name, int64_t(color));
}

namespace {

// The handler names the layout gave the component's events, stored after its other properties.
void WriteHandlerNames(const TComponent& component, TLayoutWriter& writer) {
  for (const auto& [event, handler] : component.HandlerNames()) writer.WriteIdent(event, handler);
}

// A component that is no control, or a control without a parent, counts as a child of the root. It
// is therefore written directly under the root, even if the layout it came from nested it deeper.
bool IsChildOf(const TComponent& component, const TComponent* parent, const TComponent& root) {
  const auto* control = dynamic_cast<const TControl*>(&component);
  const TComponent* actual = control ? control->Parent() : nullptr;
  if (actual == nullptr || actual == &root) return parent == &root;
  return actual == parent;
}

void WriteObject(const TComponent& component, const TComponent& root, int depth,
                 std::ostringstream& out) {
  const std::string indent(size_t(depth) * 2, ' ');
  out << indent << "object " << component.Name() << ": " << component.ClassName() << "\n";
  TLayoutWriter writer;
  component.WriteProperties(writer);
  WriteHandlerNames(component, writer);
  for (const auto& [name, value] : writer.Properties()) {
    out << indent << "  " << name << " = " << value.ToText() << "\n";
  }
  // The root owns the components of all levels, so each level searches the root's whole list and
  // picks its own children, in the order of that list.
  for (int i = 0; i < root.ComponentCount(); ++i) {
    const TComponent& child = *root.Components(i);
    if (&child != &component && IsChildOf(child, &component, root)) {
      WriteObject(child, root, depth + 1, out);
    }
  }
  out << indent << "end\n";
}

} // namespace

std::string WriteLayout(const TComponent& root) {
  std::ostringstream out;
  WriteObject(root, root, 0, out);
  return out.str();
}

} // namespace vindral
