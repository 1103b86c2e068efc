// Panels, pictures, image controls and timers.
#include "ui/ExtCtrls.h"

#include "ui/Layout.h"
#include "ui/Widgets.h"

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QTimer>

namespace vindral {

// ------------------------------------------------------------------------------------- TPanel

TPanel::TPanel(TComponent* owner) : TCustomControl(owner) {}

void TPanel::SetCaption(std::string caption) {
  if (caption == caption_) return;
  caption_ = std::move(caption);
  Invalidate();
}

void TPanel::Paint() {
  if (caption_.empty()) return;
  // Centred across by the text's advance, and up and down by the cell of its line.
  TCanvas& canvas = Canvas();
  canvas.TextOut((Width() - canvas.TextWidth(caption_)) / 2,
                 (Height() - canvas.TextHeight(caption_)) / 2, caption_);
}

bool TPanel::ReadProperty(const std::string& name, const TLayoutValue& value,
                          TLayoutReader& reader) {
  if (name != "Caption") return TCustomControl::ReadProperty(name, value, reader);
  SetCaption(value.AsString());
  return true;
}

void TPanel::WriteProperties(TLayoutWriter& writer) const {
  TCustomControl::WriteProperties(writer);
  if (!caption_.empty()) writer.WriteString("Caption", caption_);
}

// ----------------------------------------------------------------------------------- TPicture

TPicture::TPicture() {
  bitmap_.OnChange = [this] {
    if (OnChange) OnChange();
  };
}

void TPicture::Assign(const TPicture& source) {
  bitmap_.Assign(source.bitmap_);
}
void TPicture::Assign(const TBitmap& source) {
  bitmap_.Assign(source);
}
void TPicture::Clear() {
  bitmap_.Assign(TBitmap());
}

// ------------------------------------------------------------------------------------- TImage

// The converted part of the bitmap that the last repaint showed.
struct TImage::Cache {
  bool valid = false; // holds a conversion
  uint64_t stamp = 0; // the bitmap's stamp when converted
  TRect part;         // the bitmap rectangle converted
  QImage image;       // its pixels
};

TImage::TImage(TComponent* owner) : TGraphicControl(owner), cache_(std::make_unique<Cache>()) {
  picture_.OnChange = [this] { PictureChanged(); };
  SetBounds(0, 0, 105, 105);
}

TImage::~TImage() = default;

void TImage::SetAutoSize(bool autoSize) {
  if (autoSize == autoSize_) return;
  autoSize_ = autoSize;
  if (autoSize_ && !picture_.Empty()) SetBounds(Left(), Top(), picture_.Width(), picture_.Height());
}

void TImage::PictureChanged() {
  if (autoSize_ && !picture_.Empty()) SetBounds(Left(), Top(), picture_.Width(), picture_.Height());
  Widget()->update();
}

void TImage::Invalidate() {
  // The program wrote into the rows: the next repaint converts again.
  cache_->valid = false;
  TGraphicControl::Invalidate();
}

namespace {

// True for bitmaps whose rows Qt draws as they are: 32-bit rows are blue, green, red and a fourth
// byte that the window never shows, Qt's RGB32. (Qt reads 24-bit rows too, but slower than they
// are converted here once; 8-bit rows need the colour table.)
bool DrawnDirectly(TPixelFormat format) {
  return format == pf32bit;
}

} // namespace

void TImage::Paint() {
  const TBitmap& bitmap = picture_.Bitmap();
  // Only what can be seen of the control is drawn.
  const TRect visible = VisibleRect();
  const QRect shown =
      QRect(visible.Left, visible.Top, visible.Width(), visible.Height()) &
      QRect(0, 0, std::min(Width(), bitmap.Width()), std::min(Height(), bitmap.Height()));
  if (shown.isEmpty()) return;
  QPainter* painter = Canvas().Painter();
  if (DrawnDirectly(bitmap.PixelFormat())) {
    // Qt draws the rows where they lie, without a copy; one at a time, because the rows are
    // stored bottom-up and a Qt image's rows go downwards in memory.
    const uint8_t* row0 = bitmap.TopLeftRows(shown.right() + 1, shown.bottom() + 1);
    for (int y = shown.top(); y <= shown.bottom(); ++y) {
      const QImage row(row0 - int64_t(y) * bitmap.RowBytes() + 4 * shown.left(), shown.width(), 1,
                       bitmap.RowBytes(), QImage::Format_RGB32);
      painter->drawImage(shown.left(), y, row);
    }
    return;
  }
  // The rest is converted, only when the bitmap changed or the visible part left what was
  // converted. A picture that slides sideways (the strip) shows new columns on every tick: once
  // it has moved out of its conversion, the next one takes half the visible width more on each
  // side, so that it serves many ticks.
  const TRect wanted = Rect(shown.left(), shown.top(), shown.right() + 1, shown.bottom() + 1);
  Cache& cache = *cache_;
  const bool covered = cache.part.Left <= wanted.Left && cache.part.Top <= wanted.Top &&
                       cache.part.Right >= wanted.Right && cache.part.Bottom >= wanted.Bottom;
  const bool unchanged = cache.valid && cache.stamp == bitmap.Stamp();
  if (!unchanged || !covered) {
    const int margin = unchanged ? wanted.Width() / 2 : 0;
    const TRect part = Rect(std::max(wanted.Left - margin, 0), wanted.Top,
                            std::min(wanted.Right + margin, bitmap.Width()), wanted.Bottom);
    cache.image = ImageFromBitmap(bitmap, part, false, clBlack);
    cache.part = part;
    cache.stamp = bitmap.Stamp();
    cache.valid = true;
    convertedPixels_ += int64_t(part.Width()) * part.Height();
  }
  painter->drawImage(QPoint(wanted.Left, wanted.Top), cache.image,
                     QRect(wanted.Left - cache.part.Left, wanted.Top - cache.part.Top,
                           wanted.Width(), wanted.Height()));
}

bool TImage::ReadProperty(const std::string& name, const TLayoutValue& value,
                          TLayoutReader& reader) {
  if (name != "AutoSize") return TGraphicControl::ReadProperty(name, value, reader);
  SetAutoSize(value.AsBool());
  return true;
}

void TImage::WriteProperties(TLayoutWriter& writer) const {
  TGraphicControl::WriteProperties(writer);
  if (autoSize_) writer.WriteBool("AutoSize", true);
}

// ------------------------------------------------------------------------------------- TTimer

TTimer::TTimer(TComponent* owner) : TComponent(owner), timer_(new QTimer) {
  timer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer_, &QTimer::timeout, [this] { Trigger(); });
  UpdateTimer();
}

TTimer::~TTimer() {
  delete timer_;
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  UpdateTimer();
}

void TTimer::SetInterval(unsigned interval) {
  if (interval == interval_) return;
  interval_ = interval;
  UpdateTimer();
}

bool TTimer::Running() const {
  return enabled_ && interval_ > 0 && OnTimer != nullptr;
}

// Restarts the countdown after a change; Qt never delivers the ticks missed meanwhile.
void TTimer::UpdateTimer() {
  timer_->stop();
  if (enabled_ && interval_ > 0 && !IsLoading()) timer_->start(int(interval_));
}

bool TTimer::Trigger() {
  if (!Running() || inTimer_) return false;
  inTimer_ = true;
  Dispatch([this] { Timer(); });
  inTimer_ = false;
  return true;
}

void TTimer::Timer() {
  if (OnTimer) OnTimer(this);
}

void TTimer::Loaded() {
  TComponent::Loaded();
  UpdateTimer();
}

bool TTimer::ReadProperty(const std::string& name, const TLayoutValue& value,
                          TLayoutReader& reader) {
  if (name == "Enabled")
    SetEnabled(value.AsBool());
  else if (name == "Interval")
    SetInterval(unsigned(value.AsInt32()));
  else if (name == "OnTimer")
    OnTimer = reader.Handler<TNotifyEvent>(*this, name, value);
  else
    return TComponent::ReadProperty(name, value, reader);
  return true;
}

void TTimer::WriteProperties(TLayoutWriter& writer) const {
  TComponent::WriteProperties(writer);
  if (!enabled_) writer.WriteBool("Enabled", false);
  if (interval_ != 1000) writer.WriteInteger("Interval", interval_);
}

} // namespace vindral
