#pragma once
// Forms (top-level windows) and the application object with its message loop and default
// exception handler.

#include "ui/Controls.h"

class QApplication;

namespace vindral {
class TFrameWatcher;

enum TFormBorderStyle { bsNone, bsSizeable };
enum TWindowState { wsNormal, wsMaximized };
enum TPosition { poDesigned, poScreenCenter };

// The widths of a window's frame on each side, as the window system gives them.
struct TFrameMargins {
  int Left = 0;   // left border
  int Top = 0;    // caption bar and top border
  int Right = 0;  // right border
  int Bottom = 0; // bottom border
  friend bool operator==(const TFrameMargins&, const TFrameMargins&) = default;
};

// A top-level window. Left, Top, Width and Height are its outer geometry, frame and caption bar
// included; the client area is what its controls are placed in. A window manager may give the
// frame its size only after the window is shown, or change it later: a window in the normal state
// then keeps its outer size and position, and its client area is fitted to the new frame.
class TForm : public TWinControl {
public:
  explicit TForm(TComponent* owner);
  ~TForm() override;
  std::string ClassName() const override { return "TForm"; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);

  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle style);
  TWindowState WindowState() const { return windowState_; }
  void SetWindowState(TWindowState state);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition position) { position_ = position; }

  void SetBounds(int left, int top, int width, int height) override;
  // The outer size in device pixels (Width and Height on the screen's pixel ratio): the window's
  // size in the units of the controls that count device pixels.
  int DeviceWidth() const;
  int DeviceHeight() const;
  int ClientWidth() const override;
  int ClientHeight() const override;
  // Width of the frame on each side and height of the caption bar, as the window system gives
  // them now (0 for a borderless window).
  int FrameLeft() const;
  int FrameTop() const;
  int FrameRight() const;
  int FrameBottom() const;

  void SetVisible(bool visible) override;
  void Close();

  TNotifyEvent OnCreate;
  // Runs after every change of the outer size or of the client area.
  TNotifyEvent OnResize;
  void Resize() override;

  // Reads the form's stored layout (see Layout.h), then runs OnCreate.
  void LoadLayout(std::string_view text);

  bool ReadProperty(const std::string& name, const TLayoutValue& value,
                    TLayoutReader& reader) override;
  void WriteProperties(TLayoutWriter& writer) const override;

  // Fits every form to the frame its window has now (the layer runs it after window-system events
  // that may have changed a frame).
  static void CheckFrames();

protected:
  // The frame that the window system reports for the window now (all 0 while it knows none).
  virtual TFrameMargins WindowFrame() const;

private:
  friend class TFormWidget;
  // The outer rectangle: left, top, width, height.
  struct TOuterBounds {
    int Left = 0;   // outer left edge on the screen
    int Top = 0;    // outer top edge on the screen
    int Width = 0;  // outer width
    int Height = 0; // outer height
  };

  void ApplyGeometry() override;
  void PaintWidget(QPainter& painter) override;
  bool VisibleByDefault() const override { return false; }
  void WindowResized();
  void WindowMoved();
  void WindowShown();
  void WindowClosed();
  // The window went to another screen: where the pixel ratio changed with it, the controls that
  // count device pixels are placed again and Resize runs (the size in device pixels changed).
  void ScreenChanged();
  // The frame of the window (none for a borderless one).
  TFrameMargins Margins() const;
  // The outer rectangle of the window as it is now: its client area with the frame around it.
  TOuterBounds WindowBounds() const;
  // Takes over the outer rectangle that the window system gave; runs Resize on a change.
  void TakeWindowBounds(const TOuterBounds& outer);
  // Runs Resize when the client area differs from the one the last Resize saw.
  void ResizeIfClientChanged();
  // Fits the window to the frame it has now, when that is not the frame last applied.
  void FrameChanged();
  // The rectangle moved, where needed, so that it lies on the screen's available area.
  TOuterBounds OnScreen(TOuterBounds outer) const;
  void ApplyFrame();
  // Shows the window maximised, by the window system or, where it does not maximise, set to the
  // screen.
  void ShowMaximised();

  std::string caption_;                       // the caption bar's text
  TFormBorderStyle borderStyle_ = bsSizeable; // frame or none
  TWindowState windowState_ = wsNormal;       // normal or maximised
  TPosition position_ = poDesigned;           // placement at the first showing
  bool shownOnce_ = false;                    // has been shown
  bool applying_ = false;                     // the form itself changes the window's geometry
  TFrameMargins appliedFrame_;                // frame that the client area was last fitted to
  int resizedClient_[2] = {-1, -1};           // client width and height the last Resize saw
  TOuterBounds normalBounds_;                 // outer rectangle in the normal state
  double pixelRatio_ = 1.0; // the screen's pixel ratio the controls were placed at
};

// The program: title, forms, message loop and the default exception handler.
class TApplication : public TComponent {
public:
  // Creates the window system's application; there is one at a time (see Application).
  TApplication();
  ~TApplication() override;
  std::string ClassName() const override { return "TApplication"; }

  // Prepares the application (default font and the like).
  void Initialize();
  const std::string& Title() const { return title_; }
  void SetTitle(std::string title);
  // Gives every window of the program its icon: the icon theme's icon of that name (as an
  // installed program's icon is found, e.g. share/icons/hicolor/scalable/apps/NAME.svg), else the
  // image file given. Returns false, and leaves the icon as it was, when neither is there.
  bool SetIcon(const std::string& name, const std::string& fallbackFile = std::string());

  // Creates a form owned by the application; the first one becomes the main form.
  template <class Form> Form* CreateForm() {
    Form* form = new Form(this);
    AddForm(form);
    return form;
  }
  TForm* MainForm() const { return mainForm_; }
  // Shows the main form and runs the message loop until it closes.
  int Run();
  // Handles all waiting events and returns.
  void ProcessMessages();
  void Terminate();

  // The default handler of an exception that left an event handler: runs OnException when it is
  // set (tests collect the texts there), otherwise shows the text in a modal message box, with
  // the exception's further lines in a paragraph beneath it.
  void HandleException(const Exception& error);
  std::function<void(const Exception&)> OnException;
  void ShowException(const Exception& error);

private:
  void AddForm(TForm* form);

  std::string title_;                     // the task-bar title
  TForm* mainForm_ = nullptr;             // the first form created
  QApplication* qtApplication_ = nullptr; // the Qt application, when it was made here
  TFrameWatcher* frameWatcher_ = nullptr; // sees the window system's frame changes, owned
};

// The application object while one exists, else nullptr.
extern TApplication* Application;

} // namespace vindral
