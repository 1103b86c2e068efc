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

#include <memory>
#include <string>
#include <vector>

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

class MainFormTest : public testing::Test {
protected:
  void SetUp() override {
    Application->OnException = [this](const Exception& error) {
      errors.push_back(error.Message());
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
  std::vector<unsigned> layoutIntervals; // the timers' intervals as the layout set them
  picturefiles::TempFolder folder;       // the test's files
};
