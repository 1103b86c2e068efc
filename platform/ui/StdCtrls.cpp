// Push buttons and labels.
#include "ui/StdCtrls.h"

#include "ui/Layout.h"
#include "ui/Widgets.h"

#include <QPainter>

namespace vindral {

// The widget made here is a TButtonWidget, a QPushButton, which is what makes the static casts
// here and in SetCaption valid. Qt's clicked signal, not the mouse events, leads to Click, so
// pressing Space works too.
TButton::TButton(TComponent* owner) : TWinControl(owner, new TButtonWidget(this)) {
  SetTabStop(true);
  SetBounds(0, 0, 75, 25);
  auto* button = static_cast<QPushButton*>(Widget());
  QObject::connect(button, &QPushButton::clicked, [this] { Dispatch([this] { Click(); }); });
}

void TButton::SetCaption(std::string caption) {
  caption_ = std::move(caption);
  static_cast<QPushButton*>(Widget())->setText(QString::fromStdString(caption_));
}

void TButton::AppearanceChanged() {
  Widget()->update();
}

bool TButton::ReadProperty(const std::string& name, const TLayoutValue& value,
                           TLayoutReader& reader) {
  // Names not handled here go to the base class, whose false result ReadLayout turns into an
  // unknown property error.
  if (name != "Caption") return TWinControl::ReadProperty(name, value, reader);
  SetCaption(value.AsString());
  return true;
}

void TButton::WriteProperties(TLayoutWriter& writer) const {
  TWinControl::WriteProperties(writer);
  // An empty caption is left out, as a new button starts with one.
  if (!caption_.empty()) writer.WriteString("Caption", caption_);
}

TLabel::TLabel(TComponent* owner) : TGraphicControl(owner) {
  SetBounds(0, 0, 65, 13);
}

void TLabel::SetCaption(std::string caption) {
  caption_ = std::move(caption);
  Invalidate();
}

void TLabel::SetTransparent(bool transparent) {
  transparent_ = transparent;
  Invalidate();
}

// The background must be filled first, or it would cover the text. The font is set at each
// painting, just before the text is drawn.
void TLabel::Paint() {
  if (!transparent_) {
    Canvas().Brush.Color = Color();
    Canvas().FillRect(ClientRect());
  }
  Canvas().Font = Font();
  Canvas().TextOut(0, 0, caption_);
}

bool TLabel::ReadProperty(const std::string& name, const TLayoutValue& value,
                          TLayoutReader& reader) {
  if (name == "Caption")
    SetCaption(value.AsString());
  else if (name == "Transparent")
    SetTransparent(value.AsBool());
  else
    return TGraphicControl::ReadProperty(name, value, reader);
  return true;
}

void TLabel::WriteProperties(TLayoutWriter& writer) const {
  TGraphicControl::WriteProperties(writer);
  if (!caption_.empty()) writer.WriteString("Caption", caption_);
  // Only true is stored, because false is the starting value.
  if (transparent_) writer.WriteBool("Transparent", true);
}

} // namespace vindral
