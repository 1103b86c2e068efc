// The viewer's main window and its handlers.
#include "app/MainForm.h"

#include "ui/Layout.h"

#include <algorithm>
#include <string>
#include <utility>

namespace vindral {

namespace {

// What a failed load's message box needs beneath the message so that the user knows which file
// failed, and why where the message does not say it plainly.
void ExplainLoadFailure(Exception& error, const std::string& name) {
  // The decoder's refusal of four-component pictures speaks of its BMP output, not of the picture.
  const auto* failure = dynamic_cast<const EJPEGDecodeFailure*>(&error);
  if (failure != nullptr && failure->Code == ErrBmpColorSpace) {
    error.AddDetail("CMYK and YCCK pictures are not supported");
  }
  // The message of a file that cannot be opened or read names it already, in quotes.
  if (error.Message().find('"' + name + '"') == std::string::npos) error.AddDetail(name);
}

// What ButtonPano's hint says of a picture shown at `scale`: nothing for one shown as it is.
std::string PanoramaHint(const PanoramaScale& scale) {
  const auto text = [](int32_t number) { return std::to_string(number); };
  if (scale.Denominator == 0)
    return "Panorama mode takes pictures " + text(PanoramaMinWidth) + " to " +
           text(PanoramaMaxWidth) + " pixels wide and at most " + text(PanoramaMaxHeight) + " high";
  if (scale.Denominator == 1) return {};
  return "Panorama at 1/" + text(scale.Denominator) + " size: " + text(scale.Width) + " x " +
         text(scale.Height);
}

} // namespace

std::string_view MainFormLayout() {
  // MainForm.layout, embedded at build time as one raw string literal.
  static constexpr char text[] =
#include "MainFormLayout.inc"
      ;
  return {text, sizeof text - 1};
}

TMainForm::TMainForm(TComponent* owner) : TForm(owner) {
  RegisterHandlers();
  LoadLayout(MainFormLayout());
  // The window is laid out once at its first size, while img1 is still empty.
  FormResize(this);
}

// ------------------------------------------------------------------------------ construction

void TMainForm::RegisterHandlers() {
  auto notify = [this](void (TMainForm::*handler)(TObject*)) {
    return THandler(TNotifyEvent([this, handler](TObject* sender) { (this->*handler)(sender); }));
  };
  RegisterHandler("FormCreate", notify(&TMainForm::FormCreate));
  RegisterHandler("FormResize", notify(&TMainForm::FormResize));
  RegisterHandler("slidespeedChange", notify(&TMainForm::slidespeedChange));
  RegisterHandler("SlideAngleChange", notify(&TMainForm::SlideAngleChange));
  RegisterHandler("SlideStretchChange", notify(&TMainForm::SlideStretchChange));
  RegisterHandler("ButtonmenuClick", notify(&TMainForm::ButtonmenuClick));
  RegisterHandler("TimermenuTimer", notify(&TMainForm::TimermenuTimer));
  RegisterHandler("ButtonfullscreenClick", notify(&TMainForm::ButtonfullscreenClick));
  RegisterHandler("ButtonstopClick", notify(&TMainForm::ButtonstopClick));
  RegisterHandler("ButtonPanoClick", notify(&TMainForm::ButtonPanoClick));
  RegisterHandler("TimermoveTimer", notify(&TMainForm::TimermoveTimer));
  RegisterHandler("TimerPanoTimer", notify(&TMainForm::TimerPanoTimer));
  RegisterHandler("img1Progress", notify(&TMainForm::img1Progress));
  RegisterHandler("FormKeyDown",
                  TKeyEvent([this](TObject* sender, uint16_t& key, TShiftState shift) {
                    FormKeyDown(sender, key, shift);
                  }));
  RegisterHandler("FormMouseMove",
                  TMouseMoveEvent([this](TObject* sender, TShiftState shift, int x, int y) {
                    FormMouseMove(sender, shift, x, y);
                  }));
}

template <class Control> Control* TMainForm::Find(const char* name) {
  auto* control = dynamic_cast<Control*>(FindComponent(name));
  if (!control) throw Exception(std::string("The main window's layout lacks ") + name);
  return control;
}

void TMainForm::BindControls() {
  imgpan = Find<TImage>("imgpan");
  Panelbild = Find<TPanel>("Panelbild");
  img1 = Find<TJPEGImage>("img1");
  img2 = Find<TJPEGImage>("img2");
  Panel1 = Find<TPanel>("Panel1");
  SlideStretch = Find<TSlider>("SlideStretch");
  ButtonPano = Find<TButton>("ButtonPano");
  Buttonstop = Find<TButton>("Buttonstop");
  Buttonfullscreen = Find<TButton>("Buttonfullscreen");
  SlideAngle = Find<TSlider>("SlideAngle");
  slidespeed = Find<TSlider>("slidespeed");
  Panel3 = Find<TPanel>("Panel3");
  Panel4 = Find<TPanel>("Panel4");
  Panel5 = Find<TPanel>("Panel5");
  Panel2 = Find<TPanel>("Panel2");
  Label1 = Find<TLabel>("Label1");
  Label2 = Find<TLabel>("Label2");
  Buttonmenu = Find<TButton>("Buttonmenu");
  Timermove = Find<TTimer>("Timermove");
  TimerPano = Find<TTimer>("TimerPano");
  Timermenu = Find<TTimer>("Timermenu");
}

void TMainForm::Loaded() {
  TForm::Loaded();
  BindControls();
}

void TMainForm::Resize() {
  // Sizes set while the layout is read come before the controls exist.
  if (Timermenu == nullptr) return;
  TForm::Resize();
}

// ------------------------------------------------------------------------------ the window

void TMainForm::FormCreate(TObject*) {
  DragAcceptFiles(Handle(), true);
  ModeFlag = StripMode;
}

void TMainForm::FormKeyDown(TObject*, uint16_t&, TShiftState) {}

void TMainForm::FormMouseMove(TObject*, TShiftState, int, int) {}

void TMainForm::FormResize(TObject*) {
  const int windowWidth = DeviceWidth(), windowHeight = DeviceHeight();
  Panelbild->SetTop(windowHeight / 2 - Panelbild->Height() / 2);
  Panelbild->SetLeft(0);
  Panelbild->SetWidth(windowWidth);
  img1->SetTop(0);
  CentreNarrowStrip();
  LayOutView();
}

void TMainForm::LayOutView() {
  const int windowWidth = DeviceWidth(), windowHeight = DeviceHeight();
  const PanoramaScale shown = PanoramaPictureScale();
  imgpan->SetHeight(std::min(shown.Height, windowHeight));
  imgpan->SetWidth(std::min(shown.Width, windowWidth));
  imgpan->SetTop(windowHeight / 2 - imgpan->Height() / 2);
  imgpan->SetLeft(windowWidth / 2 - imgpan->Width() / 2);
  ForgetDrawnView();
}

// ------------------------------------------------------------------------------ the sliders

void TMainForm::slidespeedChange(TObject*) {
  ForgetDrawnView();
  SpeedStep = slidespeed->Value();
  slidespeed->SetHint(std::to_string(slidespeed->Value()));
}

void TMainForm::SlideAngleChange(TObject*) {
  ForgetDrawnView();
  SlideAngle->SetHint(std::to_string(SlideAngle->Value()));
}

void TMainForm::SlideStretchChange(TObject*) {
  ForgetDrawnView();
  SlideStretch->SetHint(std::to_string(SlideStretch->Value()));
}

// ------------------------------------------------------------------------------ the tool bar

void TMainForm::ButtonmenuClick(TObject*) {
  if (Panel1->Width() == 640) {
    Timermenu->SetEnabled(true);
  } else {
    Panel1->SetWidth(640);
    Panel1->SetHeight(25);
  }
}

void TMainForm::TimermenuTimer(TObject*) {
  int width = Panel1->Width() - 30;
  int height = Panel1->Height() - 1;
  if (width < 5 && height < 5) Timermenu->SetEnabled(false);
  if (width < 5) width = 4;
  if (height < 5) height = 4;
  Panel1->SetBounds(Panel1->Left(), Panel1->Top(), width, height);
}

void TMainForm::ButtonfullscreenClick(TObject*) {
  if (BorderStyle() == bsSizeable) {
    SetBorderStyle(bsNone);
    SetWindowState(wsMaximized);
  } else {
    SetHeight(480);
    SetWidth(640);
    SetBorderStyle(bsSizeable);
    SetWindowState(wsNormal);
    FormResize(this);
  }
  // A change of frame gives the window a new native window: register it again.
  DragAcceptFiles(Handle(), true);
}

void TMainForm::ButtonstopClick(TObject*) {
  if (ModeFlag == StripMode)
    Timermove->SetEnabled(!Timermove->Enabled());
  else if (ModeFlag == PanoramaMode)
    TimerPano->SetEnabled(!TimerPano->Enabled());
}

// ------------------------------------------------------------------------------ the mode switch

void TMainForm::ButtonPanoClick(TObject*) {
  ApplyPictureSizeGuard();
  if (ModeFlag != StripMode) {
    SwitchPanoramaOff();
  } else {
    try {
      SwitchPanoramaOn();
    } catch (...) {
      // A reduced copy refused (by the memory budget): strip mode with the full picture, and the
      // message to the application's handler.
      SwitchPanoramaOff();
      DragAcceptFiles(Handle(), true);
      throw;
    }
  }
  DragAcceptFiles(Handle(), true);
}

PanoramaScale TMainForm::PanoramaPictureScale() const {
  const int width = img1->Width(), height = img1->Height();
  const PanoramaScale scale = ChoosePanoramaScale(width, height);
  if (scale.Denominator > 1 && img1->CanReduce(scale.Denominator)) return scale;
  return {scale.Denominator == 1 ? 1 : 0, width, height};
}

TBitmap& TMainForm::PanoramaPicture(const PanoramaScale& scale) {
  if (scale.Denominator > 1) return img1->ReducedPicture(scale.Denominator);
  return img1->Picture()->Bitmap();
}

void TMainForm::ApplyPictureSizeGuard() {
  const PanoramaScale scale = PanoramaPictureScale();
  const std::string hint = PanoramaHint(scale);
  ButtonPano->SetHint(hint);
  ButtonPano->SetShowHint(!hint.empty());
  if (scale.Denominator != 0) return;
  TimerPano->SetEnabled(false);
  Timermove->SetEnabled(true);
  ModeFlag = PanoramaMode;
  ButtonPano->SetEnabled(false);
}

void TMainForm::SwitchPanoramaOff() {
  ForgetDrawnView();
  ModeFlag = StripMode;
  SlideStretch->Hide();
  SlideAngle->Hide();
  Panel4->Hide();
  Panel5->Hide();
  Panelbild->Show();
  imgpan->Hide();
  Timermove->SetEnabled(true);
  TimerPano->SetEnabled(false);
  SetBorderStyle(bsSizeable);
  Buttonfullscreen->SetEnabled(true);
}

uint32_t* TMainForm::PreparePanoramaBitmap(TBitmap& bitmap, int width, int height,
                                           PanoramaViewPart used, int32_t& stride) {
  bitmap.SetPixelFormat(pf32bit);
  // One resize: the width and the height set one after the other would make two white bitmaps.
  bitmap.SetSize(width, height);
  if (bitmap.Empty()) {
    stride = 0;
    return nullptr;
  }
  // Writable row access makes the pixels this bitmap's own before their addresses are taken.
  uint8_t* row0 = bitmap.TopLeftRows(used.Columns, used.Rows);
  // Row 1 lies a row's bytes below row 0.
  stride = -bitmap.RowBytes() / 4;
  return reinterpret_cast<uint32_t*>(row0);
}

PanoramaSettings TMainForm::PanoramaTickSettings() const {
  return {imgpan->Width(), imgpan->Height(), SlideAngle->Value(), SlideStretch->Value(), SpeedStep};
}

void TMainForm::SwitchPanoramaOn() {
  const PanoramaScale shown = PanoramaPictureScale();
  // Before anything changes: a reduced copy may be refused.
  TBitmap& picture = PanoramaPicture(shown);
  const int width = shown.Width, height = shown.Height;
  ModeFlag = PanoramaMode;
  SlideStretch->SetMaxValue(width / 3);
  SlideStretch->SetMinValue(-width);
  SlideStretch->Show();
  SlideAngle->Show();
  Panel4->Show();
  Panel5->Show();
  Timermove->SetEnabled(false);
  slidespeed->Show();
  Panelbild->Hide();
  imgpan->Show();
  // The renderer reads the whole picture but writes only a part of the view (the rest of the
  // view's white need never be written into memory).
  PanoPixels.ViewPixels =
      PreparePanoramaBitmap(imgpan->Picture()->Bitmap(), width, height,
                            ViewPartWritten(PanoramaTickSettings()), PanoPixels.ViewStride);
  PanoPixels.SourcePixels =
      PreparePanoramaBitmap(picture, width, height, {width, height}, PanoPixels.SourceStride);
  PanoPixels.Width = width;
  PanoPixels.Height = height;
  ForgetDrawnView();
  TimerPano->SetEnabled(true);
}

// ------------------------------------------------------------------------------ the strip

void TMainForm::CentreNarrowStrip() {
  const int windowWidth = DeviceWidth();
  if (windowWidth > img1->Width()) {
    img1->SetLeft(windowWidth / 2 - img1->Width() / 2);
    img2->Hide();
  } else {
    img2->Show();
  }
}

void TMainForm::WrapStrip() {
  int left = img1->Left();
  const int width = img1->Width();
  // A picture narrower than the window stands centred and alone: there is nothing to wrap.
  if (width < 1 || DeviceWidth() > width) return;
  // Whole widths only, so that the band goes on by exactly SpeedStep modulo the width.
  if (left < -width) left += width * ((-left - 1) / width);
  if (left > width) left -= width * ((left - 1) / width);
  img1->SetLeft(left);
  img2->SetLeft(left <= 0 ? left + width : left - width);
}

void TMainForm::TimermoveTimer(TObject*) {
  if (ModeFlag == PendingPanorama) {
    ModeFlag = StripMode;
    ButtonPanoClick(this);
  }
  if (ModeFlag == PendingStrip) {
    ModeFlag = PanoramaMode;
    ButtonPanoClick(this);
  }
  Panelbild->SetHeight(img1->Height());
  Panelbild->SetTop(DeviceHeight() / 2 - Panelbild->Height() / 2);
  // The two copies share one set of pixels.
  img2->Picture()->Assign(*img1->Picture());
  img2->SetBounds(img2->Left(), img1->Top(), img1->Width(), img1->Height());
  img1->SetLeft(img1->Left() - SpeedStep);
  CentreNarrowStrip();
  WrapStrip();
}

// ------------------------------------------------------------------------------ the panorama

void TMainForm::TimerPanoTimer(TObject*) {
  const PanoramaSettings settings = PanoramaTickSettings();
  // The turn this tick draws at, as the renderer computes it (it wraps only a laid-out view).
  int32_t turn = AdvancePanoOffset(PanoOffset, SpeedStep);
  if (settings.ViewHeight >= 1) turn = WrapPanoOffset(turn, PanoPixels.Width);
  const DrawnViewInputs inputs{PanoPixels.SourcePixels,
                               PanoPixels.SourceStride,
                               PanoPixels.ViewPixels,
                               PanoPixels.ViewStride,
                               PanoPixels.Width,
                               PanoPixels.Height,
                               settings.ViewWidth,
                               settings.ViewHeight,
                               settings.Angle,
                               settings.Stretch,
                               turn};
  // The same inputs draw the same bytes over what they drew before: an idle view is left as it
  // is, and so is the window.
  if (viewDrawn_ && inputs == drawnView_) {
    PanoOffset = turn;
    return;
  }
  // The view may have grown since the switch: its white must be in memory wherever this tick
  // draws, before the tick writes there.
  const PanoramaViewPart drawn = ViewPartWritten(settings);
  imgpan->Picture()->Bitmap().TopLeftRows(drawn.Columns, drawn.Rows);
  RenderPanoramaTick(PanoPixels, settings, PanoOffset);
  drawnView_ = inputs;
  drawnView_.PanoOffset = PanoOffset;
  viewDrawn_ = true;
  // The rows were written through their addresses: the view must be converted again.
  imgpan->Invalidate();
}

// ------------------------------------------------------------------------------ dropped files

bool TMainForm::IsJpegName(std::string_view name) {
  const size_t n = name.size();
  if (n < 3) return false;
  const char third = name[n - 3], second = name[n - 2];
  return (third == 'j' || third == 'J') && (second == 'p' || second == 'P');
}

void TMainForm::AwaitReturnToMode() {
  ModeFlag = ModeFlag == PanoramaMode ? PendingPanorama : PendingStrip;
  Timermove->SetEnabled(true);
  TimerPano->SetEnabled(false);
}

void TMainForm::LoadFile(const std::string& name) {
  try {
    img1->SetFileName(name);
  } catch (Exception& error) {
    ExplainLoadFailure(error, name);
    throw;
  }
  // The view fits the picture just loaded, before panorama mode is entered again.
  LayOutView();
}

void TMainForm::FilesDropped(TWMDropFiles& message) {
  AwaitReturnToMode();
  try {
    const unsigned count = DragQueryFileA(message.Drop, 0xFFFFFFFFu, nullptr, 0);
    for (unsigned index = 0; index < count; ++index) {
      char buffer[260];
      if (DragQueryFileA(message.Drop, index, buffer, sizeof buffer) == 0) continue;
      const std::string name(buffer); // up to the terminating zero
      if (IsJpegName(name)) LoadFile(name);
      message.Result = 0;
    }
  } catch (...) {
    // The drop handle is released whatever a load raised; the error goes on to the
    // application's handler.
    DragFinish(message.Drop);
    throw;
  }
  DragFinish(message.Drop);
}

void TMainForm::OpenFiles(const std::vector<std::string>& names) {
  if (names.empty()) return;
  // As a drop's: what a load raises goes to the application's handler.
  Dispatch([&] {
    AwaitReturnToMode();
    // No name test: a file that is no JPEG file is told so by the decoder's own message.
    for (const std::string& name : names) LoadFile(name);
  });
}

void TMainForm::img1Progress(TObject*) {
  Panel2->Hide();
  if (ButtonPano->Enabled()) return;
  Timermove->SetEnabled(true);
  ButtonPano->SetEnabled(true);
  Buttonstop->SetEnabled(true);
  Buttonfullscreen->SetEnabled(true);
}

} // namespace vindral
