#pragma once
// The stored layout of a form: a small text format that lists a form's components, nested by
// parent, each with its properties in the order they are set:
//
//   object MainForm: TMainForm
//     Caption = 'Vindral 1.1'
//     Width = 640
//     OnCreate = FormCreate
//     object Panel1: TPanel
//       Left = 0
//       Color = clBlack
//       Font.Color = clWhite
//       Options = [soShowFocus, soSmooth]
//       UserImages = {0F}
//     end
//   end
//
// Values are integers (decimal, or hexadecimal after '$'), strings in single quotes (a quote
// inside is doubled), identifiers (True, False, colour names, enumeration values, handler names),
// sets of identifiers in brackets and bytes in hexadecimal between braces. Lines starting with
// "//" are comments.

#include "ui/Controls.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vindral {

// One property value of the stored layout.
class TLayoutValue {
public:
  enum TKind { vkInteger, vkString, vkIdent, vkSet, vkBinary };

  static TLayoutValue Integer(int64_t value);
  static TLayoutValue String(std::string text);
  static TLayoutValue Ident(std::string ident);
  static TLayoutValue Set(std::vector<std::string> items);
  static TLayoutValue Binary(std::vector<uint8_t> bytes);

  TKind Kind() const { return kind_; }
  // Typed access; a value of another kind, or out of range, raises an Exception.
  int32_t AsInt32() const;
  int64_t AsInt64() const;
  bool AsBool() const;                 // the identifiers True and False
  TColor AsColor() const;              // a colour name or a number 0x00BBGGRR
  const std::string& AsString() const; // a quoted string
  const std::string& AsIdent() const;  // an identifier
  const std::vector<std::string>& AsSet() const;
  const std::vector<uint8_t>& AsBinary() const;
  // The value as it is written in the layout text.
  std::string ToText() const;

private:
  TKind kind_ = vkInteger;         // which of the members below holds the value
  int64_t integer_ = 0;            // vkInteger
  std::string text_;               // vkString and vkIdent
  std::vector<std::string> items_; // vkSet
  std::vector<uint8_t> bytes_;     // vkBinary
};

// Colour names of the layout (clBlack, clWhite, ...); nullptr for a colour without a name.
const char* ColorToIdent(TColor color);

// Creates components of a class named in the layout, with the given owner.
using TComponentFactory = std::function<TComponent*(TComponent* owner)>;
// Makes a class known to the reader. The layer's own classes are known from the start.
void RegisterComponentClass(const std::string& className, TComponentFactory factory);

// Reads a layout into its root component: sets the root's properties, creates each listed
// component (owner: the root; parent: the enclosing windowed control) in the order listed, marks
// each as loading before its properties are set, and after the whole text is read runs every
// component's Loaded step in creation order, the root's first. On an error the components made
// so far are destroyed again. A syntax error, an unknown class or
// property, or a wrong value raises an Exception naming the line.
void ReadLayout(TComponent& root, std::string_view text);

// Writes the root and the components it owns, nested by parent, with the properties each
// component's WriteProperties stores and the handler names the layout gave it.
std::string WriteLayout(const TComponent& root);

// Handed to ReadProperty while a layout is read.
class TLayoutReader {
public:
  explicit TLayoutReader(TComponent& root) : root_(root) {}
  // The root's handler named by an identifier value, noted as the component's handler name for
  // the event. A missing handler or one of another type raises an Exception.
  template <class Event>
  Event Handler(TComponent& component, const std::string& event, const TLayoutValue& value) {
    const THandler& found = FindHandler(value);
    if (const Event* handler = std::get_if<Event>(&found)) {
      component.NoteHandlerName(event, value.AsIdent());
      return *handler;
    }
    throw Exception("Handler " + value.AsIdent() + " has the wrong type for " + event);
  }

private:
  const THandler& FindHandler(const TLayoutValue& value);

  TComponent& root_; // the component being loaded, holder of the handler table
};

// Collects the stored properties of one component while a layout is written.
class TLayoutWriter {
public:
  void Write(const std::string& name, const TLayoutValue& value);
  void WriteInteger(const std::string& name, int64_t value) {
    Write(name, TLayoutValue::Integer(value));
  }
  void WriteBool(const std::string& name, bool value) {
    Write(name, TLayoutValue::Ident(value ? "True" : "False"));
  }
  void WriteString(const std::string& name, std::string text) {
    Write(name, TLayoutValue::String(std::move(text)));
  }
  void WriteIdent(const std::string& name, std::string ident) {
    Write(name, TLayoutValue::Ident(std::move(ident)));
  }
  void WriteColor(const std::string& name, TColor color);
  void WriteSet(const std::string& name, std::vector<std::string> items) {
    Write(name, TLayoutValue::Set(std::move(items)));
  }
  void WriteBinary(const std::string& name, std::vector<uint8_t> bytes) {
    Write(name, TLayoutValue::Binary(std::move(bytes)));
  }

  // The properties written so far, in order.
  const std::vector<std::pair<std::string, TLayoutValue>>& Properties() const {
    return properties_;
  }

private:
  std::vector<std::pair<std::string, TLayoutValue>> properties_; // name and value, in order
};

} // namespace vindral
