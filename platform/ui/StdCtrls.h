#pragma once
// Push buttons and labels.

#include "ui/Controls.h"

namespace vindral {

// A push button with a caption; a click runs OnClick.
class TButton : public TWinControl {
public:
  explicit TButton(TComponent* owner);
  std::string ClassName() const override { return "TButton"; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);

  bool ReadProperty(const std::string& name, const TLayoutValue& value,
                    TLayoutReader& reader) override;
  void WriteProperties(TLayoutWriter& writer) const override;

protected:
  void AppearanceChanged() override;

private:
  std::string caption_; // the button's text
};

// A line of text drawn from its top-left corner on the parent's surface.
class TLabel : public TGraphicControl {
public:
  explicit TLabel(TComponent* owner);
  std::string ClassName() const override { return "TLabel"; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);
  // A transparent label draws only its text; otherwise it fills its background with Color.
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool transparent);

  void Paint() override;
  bool ReadProperty(const std::string& name, const TLayoutValue& value,
                    TLayoutReader& reader) override;
  void WriteProperties(TLayoutWriter& writer) const override;

private:
  std::string caption_;      // the text
  bool transparent_ = false; // background left undrawn
};

} // namespace vindral
