#pragma once
// Panels, pictures, image controls and timers.

#include "ui/Controls.h"

class QTimer;

namespace vindral {

// A flat windowed control with a caption drawn centred in its font colour on its background
// colour; no bevel.
class TPanel : public TCustomControl {
public:
  explicit TPanel(TComponent* owner);
  std::string ClassName() const override { return "TPanel"; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);

  void Paint() override;
  bool ReadProperty(const std::string& name, const TLayoutValue& value,
                    TLayoutReader& reader) override;
  void WriteProperties(TLayoutWriter& writer) const override;

private:
  std::string caption_; // the text drawn in the middle
};

// The picture an image control shows: one bitmap. Assigning another picture shares its pixels.
class TPicture {
public:
  TPicture();
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  // The bitmap (an empty one when the picture holds nothing). Changing its size, format or
  // content through this object notifies the picture's owner.
  TBitmap& Bitmap() { return bitmap_; }
  const TBitmap& Bitmap() const { return bitmap_; }
  int Width() const { return bitmap_.Width(); }
  int Height() const { return bitmap_.Height(); }
  bool Empty() const { return bitmap_.Empty(); }
  // Shows the same bitmap as source, sharing the pixels.
  void Assign(const TPicture& source);
  void Assign(const TBitmap& source);
  // Empties the picture.
  void Clear();

  // Called after every change of the picture (for the control that shows it).
  std::function<void()> OnChange;

private:
  TBitmap bitmap_; // the picture's pixels
};

// A graphic control that shows a picture 1:1 from its top-left corner, clipped to the control.
// With AutoSize on it takes the picture's size whenever the picture changes to a non-empty one.
// Painting draws 32-bit rows as they are; other bitmaps are converted, around the visible part
// and only when the bitmap changed (or the control was marked for repainting with Invalidate,
// which is how a program says that it wrote into the rows) or the visible part moved out of what
// was converted.
class TImage : public TGraphicControl {
public:
  explicit TImage(TComponent* owner);
  ~TImage() override;
  std::string ClassName() const override { return "TImage"; }

  TPicture* Picture() { return &picture_; }
  const TPicture* Picture() const { return &picture_; }
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool autoSize);

  void Invalidate() override;
  void Paint() override;

  // How many pixels the last repaints converted from the bitmap (for tests of the paint cost).
  int64_t ConvertedPixels() const { return convertedPixels_; }

  bool ReadProperty(const std::string& name, const TLayoutValue& value,
                    TLayoutReader& reader) override;
  void WriteProperties(TLayoutWriter& writer) const override;

protected:
  // Runs after every change of the picture: sizing and repainting.
  virtual void PictureChanged();

private:
  struct Cache;

  TPicture picture_;             // what is shown
  bool autoSize_ = false;        // take the picture's size
  std::unique_ptr<Cache> cache_; // converted visible part of the bitmap
  int64_t convertedPixels_ = 0;  // pixels converted by repaints so far
};

// Calls OnTimer every Interval milliseconds while Enabled. A tick that falls due while a handler
// (this one or any other) runs is not queued up: at most one tick follows, and a timer's handler
// never runs inside itself.
class TTimer : public TComponent {
public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;
  std::string ClassName() const override { return "TTimer"; }

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned interval);
  // True when ticks are coming: enabled, an interval above 0 and a handler.
  bool Running() const;

  TNotifyEvent OnTimer;

  // Runs one tick now, as when the interval has passed (through the dispatch); false when the
  // timer would not tick (disabled, no interval or handler, or its handler is running).
  bool Trigger();
  // Calls OnTimer.
  virtual void Timer();

  bool ReadProperty(const std::string& name, const TLayoutValue& value,
                    TLayoutReader& reader) override;
  void WriteProperties(TLayoutWriter& writer) const override;
  void Loaded() override;

private:
  void UpdateTimer();

  QTimer* timer_ = nullptr;  // the Qt timer underneath, owned
  bool enabled_ = true;      // ticks wanted
  unsigned interval_ = 1000; // milliseconds between ticks
  bool inTimer_ = false;     // OnTimer runs now
};

} // namespace vindral
