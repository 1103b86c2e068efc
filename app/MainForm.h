#pragma once
// The viewer's main window: the tool bar with its shrinking, full screen, pause and the mode
// switch, the endlessly scrolling strip, the switch into panorama mode and its renderer's tick,
// and the loading of dropped files. Its controls come from the stored layout MainForm.layout.

#include "JpgImg.h"
#include "app/PanoramaRenderer.h"
#include "slider/slider.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/ShellApi.h"
#include "ui/StdCtrls.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vindral {

// The viewer's mode, the values of ModeFlag.
enum : int32_t {
  StripMode = 0,        // the strip scrolls
  PanoramaMode = 1,     // the panorama view turns
  PendingPanorama = -1, // files were dropped in panorama mode: back to it on the next strip tick
  PendingStrip = -2,    // files were dropped in any other state: back to the strip
};

// The stored layout of the main window.
std::string_view MainFormLayout();

class TMainForm : public TForm {
public:
  // Creates the window from its stored layout (the slider and picture control classes must be
  // registered first).
  explicit TMainForm(TComponent* owner);
  std::string ClassName() const override { return "TMainForm"; }

  // The controls of the layout, in creation order.
  TImage* imgpan = nullptr;            // the panorama view
  TPanel* Panelbild = nullptr;         // the strip panel with the drop prompt
  TJPEGImage* img1 = nullptr;          // decodes every dropped file; first strip copy
  TJPEGImage* img2 = nullptr;          // shows img1's picture as the second strip copy
  TPanel* Panel1 = nullptr;            // the tool bar
  TSlider* SlideStretch = nullptr;     // horizontal scale of the panorama view
  TButton* ButtonPano = nullptr;       // "Panorama (On/Off)"
  TButton* Buttonstop = nullptr;       // "Pause (On/Off)"
  TButton* Buttonfullscreen = nullptr; // "Full Screen (On/Off)"
  TSlider* SlideAngle = nullptr;       // bending of the panorama view towards its edges
  TSlider* slidespeed = nullptr;       // pixels per tick of the strip and the panorama
  TPanel* Panel3 = nullptr;            // caption "Speed"
  TPanel* Panel4 = nullptr;            // caption "Angle"
  TPanel* Panel5 = nullptr;            // caption "Stretch"
  TPanel* Panel2 = nullptr;            // the maker's lines, over the sliders until the first load
  TLabel* Label1 = nullptr;            // program name and maker
  TLabel* Label2 = nullptr;            // the maker's contact line
  TButton* Buttonmenu = nullptr;       // "Menu (On/Off)"
  TTimer* Timermove = nullptr;         // strip scrolling and the return to a mode after a drop
  TTimer* TimerPano = nullptr;         // the panorama renderer
  TTimer* Timermenu = nullptr;         // the shrinking tool bar

  // The viewer's state.
  int32_t ModeFlag = StripMode; // StripMode, PanoramaMode, PendingPanorama or PendingStrip
  int32_t SpeedStep = 0;        // the speed slider's value: pixels per 50 ms tick
  int32_t PanoOffset = 0;       // how far the panorama view has turned, 0 to W picture columns
  // Direct pixel access to the two 32-bit bitmaps of panorama mode, recorded at the switch.
  PanoramaBitmaps PanoPixels{};

  // Handlers named by the layout. The strip and the view count device pixels, and so does the
  // window's size they are laid out in (DeviceWidth, DeviceHeight).
  void FormCreate(TObject* Sender);
  void FormResize(TObject* Sender);
  void FormKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
  void FormMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
  void slidespeedChange(TObject* Sender);
  void SlideAngleChange(TObject* Sender);
  void SlideStretchChange(TObject* Sender);
  void ButtonmenuClick(TObject* Sender);
  void TimermenuTimer(TObject* Sender);
  void ButtonfullscreenClick(TObject* Sender);
  void ButtonstopClick(TObject* Sender);
  void ButtonPanoClick(TObject* Sender);
  void TimermoveTimer(TObject* Sender);
  void TimerPanoTimer(TObject* Sender);
  void img1Progress(TObject* Sender);

  // The shell's files-dropped message: loads every file whose name ends like a JPEG name.
  void FilesDropped(TWMDropFiles& message) override;
  // Whether a dropped name is taken: its third-last character is j or J and its second-last p
  // or P.
  static bool IsJpegName(std::string_view name);
  // Loads the files named on the command line (the user's choice, so whatever their names) as a
  // drop of them would: in turn until one fails, with the same messages and the same return to
  // the mode on the next strip tick. No names, nothing happens.
  void OpenFiles(const std::vector<std::string>& names);

  void Loaded() override;
  void Resize() override;

private:
  // Registers every handler under the name the layout uses.
  void RegisterHandlers();
  // Finds the layout's controls by name.
  void BindControls();
  template <class Control> Control* Find(const char* name);

  // The size at which panorama mode shows img1's picture: its own (Denominator 1), that of the
  // reduced copy img1 decodes of a picture too large for the size guard (2, 4 or 8), or none
  // (0; the size is then img1's). The view's layout and the switch read it alone.
  PanoramaScale PanoramaPictureScale() const;
  // The bitmap panorama mode shows at that scale: img1's picture or its reduced copy, which is
  // decoded at the first call for the picture (a refusal leaves as an exception).
  TBitmap& PanoramaPicture(const PanoramaScale& scale);
  // Fails the picture that panorama mode cannot show: panorama forced off, ButtonPano disabled.
  // ButtonPano's hint tells the user at what size panorama mode shows the picture, or why not.
  void ApplyPictureSizeGuard();
  void SwitchPanoramaOn();
  void SwitchPanoramaOff();
  // Gives a bitmap 32 bits per pixel and the picture's size, and returns row 0 and the row
  // distance in pixels, for access to the `used` top-left part.
  static uint32_t* PreparePanoramaBitmap(TBitmap& bitmap, int width, int height,
                                         PanoramaViewPart used, int32_t& stride);
  // What a panorama tick reads from the window besides the bitmaps.
  PanoramaSettings PanoramaTickSettings() const;
  // Puts img1 in the middle of the window when it is narrower; shows img2 otherwise.
  void CentreNarrowStrip();
  // The strip's wrap: a copy that has moved a whole width out is brought back by whole widths,
  // and the second copy follows or leads it on the same tick.
  void WrapStrip();
  // Fits the panorama view to the picture and the window and centres it in the window.
  void LayOutView();
  // The first steps of a drop: the mode to come back to on the next strip tick, the strip timer
  // that brings it back, the panorama timer stopped until then.
  void AwaitReturnToMode();
  // Loads one file into img1 and fits the view to it. A failure leaves with the file's name
  // added beneath its message (and plain words where the message has them).
  void LoadFile(const std::string& name);
  // Makes the next panorama tick draw, whatever the previous one drew.
  void ForgetDrawnView() { viewDrawn_ = false; }

  // Everything a panorama tick's view depends on.
  struct DrawnViewInputs {
    const uint32_t* SourcePixels; // the picture's row 0
    int32_t SourceStride;         // the picture's row distance
    const uint32_t* ViewPixels;   // the view bitmap's row 0
    int32_t ViewStride;           // the view bitmap's row distance
    int32_t Width, Height;        // the picture's size
    int32_t ViewWidth;            // Wv
    int32_t ViewHeight;           // Hv
    int32_t Angle;                // the "Angle" slider's value
    int32_t Stretch;              // the "Stretch" slider's value
    int32_t PanoOffset;           // the turn the view is drawn at
    friend bool operator==(const DrawnViewInputs&, const DrawnViewInputs&) = default;
  };
  DrawnViewInputs drawnView_{}; // the inputs of the view bitmap's last drawing
  bool viewDrawn_ = false;      // drawnView_ describes what the view bitmap holds
};

} // namespace vindral
