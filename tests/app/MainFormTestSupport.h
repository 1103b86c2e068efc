#pragma once
// The viewer's real main window on the offscreen platform, with the means to drive it as the
// window system would: handler calls, timer ticks, dropped files and window grabs.

#include "PictureFiles.h"
#include "app/MainForm.h"
#include "ui/ShellApi.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vindral {

// Handles every waiting event (also those the handled ones post).
inline void Settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

// The colour of picture pixel (x, y) in the test pictures: x in red and green, y in blue, so
// that any pixel on screen tells where in the picture it came from.
inline TColor PatternColour(int x, int y) {
  return RGB(uint8_t(x & 0xFF), uint8_t((x >> 8) & 0xFF), uint8_t(y & 0xFF));
}

// A 24-bit picture of the pattern.
inline TBitmap PatternBitmap(int width, int height) {
  TBitmap bitmap;
  bitmap.SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      const TColor colour = PatternColour(x, y);
      row[3 * x] = GetBValue(colour);
      row[3 * x + 1] = GetGValue(colour);
      row[3 * x + 2] = GetRValue(colour);
    }
  }
  return bitmap;
}

// The renderer's access to a 32-bit picture and a 32-bit view bitmap of its size, as the switch
// into panorama mode records it.
inline PanoramaBitmaps RenderedBitmaps(const TBitmap& source, TBitmap& view) {
  const int width = source.Width(), height = source.Height();
  return {reinterpret_cast<const uint32_t*>(source.TopLeftRows(width, height)),
          -source.RowBytes() / 4,
          reinterpret_cast<uint32_t*>(view.TopLeftRows(width, height)),
          -view.RowBytes() / 4,
          width,
          height};
}

class MainFormTest : public testing::Test {
protected:
  void SetUp() override {
    Application->OnException = [this](const Exception& error) {
      errors.push_back(error.Message());
      details.push_back(error.Detail());
    };
    form = std::make_unique<TMainForm>(nullptr);
    form->Show();
    Settle();
    // Ticks come only when a test asks for them: the real 50 ms countdowns are put out of reach.
    for (TTimer* timer : {form->Timermove, form->TimerPano, form->Timermenu}) {
      layoutIntervals.push_back(timer->Interval());
      timer->SetInterval(3600 * 1000);
    }
  }
  void TearDown() override {
    form.reset();
    Settle();
    Application->OnException = nullptr;
  }

  // Puts a pattern picture into img1 as a finished load would (img1 takes its size).
  void SetPicture(int width, int height) {
    form->img1->Picture()->Assign(PatternBitmap(width, height));
  }

  // A flat-coloured JPEG file in the test's folder.
  std::string FlatJpegFile(const std::string& name, int width, int height, uint8_t red,
                           uint8_t green, uint8_t blue) {
    return picturefiles::WriteFile(folder / name,
                                   picturefiles::FlatColourJpeg(width, height, red, green, blue));
  }

  // Pixels of a window image that do not show a flat-coloured panorama view at `view`: inside it,
  // every pixel but the last two rows (the second-last samples row H when the view is as high as
  // the picture, the last is never drawn) and the rows the tool bar covers shows the colour; the
  // window's background lies just outside each edge that is within the image.
  static int PixelsNotShowingTheView(const QImage& shown, const TRect& view, uint8_t red,
                                     uint8_t green, uint8_t blue) {
    const TRect& v = view;
    int wrong = 0;
    for (int y = std::max(v.Top, 25); y < std::min(v.Bottom - 2, shown.height()); ++y)
      for (int x = std::max(v.Left, 0); x < std::min(v.Right, shown.width()); ++x)
        if (!picturefiles::ColourNear(ColourAt(shown, x, y), red, green, blue)) ++wrong;
    if (v.Left > 0 && ColourAt(shown, v.Left - 1, v.Top + 5) != clBlack) ++wrong;
    if (v.Right < shown.width() && ColourAt(shown, v.Right, v.Top + 5) != clBlack) ++wrong;
    if (v.Top > 25 && ColourAt(shown, v.Left + 5, v.Top - 1) != clBlack) ++wrong;
    if (v.Bottom < shown.height() && ColourAt(shown, v.Left + 5, v.Bottom) != clBlack) ++wrong;
    return wrong;
  }

  // A picture is shown and its load has unlocked the controls; the mode is still the start's.
  void Unlocked(int width, int height) {
    SetPicture(width, height);
    form->img1Progress(form->img1);
  }

  // A picture is shown and the controls are unlocked, after panorama mode on and off: strip mode.
  void LoadedInStripMode(int width, int height) {
    Unlocked(width, height);
    form->ButtonPanoClick(form->ButtonPano); // strip -> panorama
    if (form->ModeFlag == PanoramaMode) form->ButtonPanoClick(form->ButtonPano);
  }

  // Drags the files over the window and drops them, as the desktop shell does.
  bool Drop(const std::vector<std::string>& names, QWidget* target = nullptr) {
    QList<QUrl> urls;
    for (const std::string& name : names)
      urls.push_back(QUrl::fromLocalFile(QString::fromStdString(name)));
    QMimeData mime;
    mime.setUrls(urls);
    QWidget* widget = target ? target : form->Widget();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &drop);
    return drop.isAccepted();
  }

  bool TickMove() { return form->Timermove->Trigger(); }
  bool TickPano() { return form->TimerPano->Trigger(); }
  bool TickMenu() { return form->Timermenu->Trigger(); }

  // What a person sees of the window's client area.
  QImage Grab() { return form->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  static TColor ColourAt(const QImage& image, int x, int y) {
    const QRgb rgb = image.pixel(x, y);
    return RGB(uint8_t(qRed(rgb)), uint8_t(qGreen(rgb)), uint8_t(qBlue(rgb)));
  }

  std::unique_ptr<TMainForm> form;       // the viewer's window
  std::vector<std::string> errors;       // texts that reached the application's error handler
  std::vector<std::string> details;      // the lines beneath each of them
  std::vector<unsigned> layoutIntervals; // the timers' intervals as the layout set them
  picturefiles::TempFolder folder;       // the test's files
};

} // namespace vindral
