#pragma once
// Shared pieces of the slider tests: a shown form holding one slider, real Qt input events sent
// to the slider's and the thumb's widgets, and the expected pictures written out letter by letter.

#include "slider/slider.h"
#include "ui/Forms.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vindral {

// The built-in pictures as the letters of their rows (H white, L light grey, G grey, K black,
// dot olive), kept apart from the control's own tables.
inline const std::vector<std::string> ExpectedHThumb = {
    "HHHHHHHHKHHHHHHHHK", "HLLLLLLGKHLLLLLLGK", "HLLLLLLGKHLHLHLHGK", "HLLLLLLGKHLLHLHLGK",
    "HLLLLLLGKHLHLHLHGK", "HLLLLLLGKHLLHLHLGK", "HLLLLLLGKHLHLHLHGK", "HLLLLLLGKHLLHLHLGK",
    "HLLLLLLGKHLHLHLHGK", "HLLLLLLGKHLLHLHLGK", "HLLLLLLGKHLHLHLHGK", "HLLLLLLGKHLLHLHLGK",
    "HLLLLLLGKHLHLHLHGK", ".HLLLLGK..HLHLHGK.", "..HLLGK....HLHGK..", "...HGK......HGK...",
    "....K........K....",
};
inline const std::vector<std::string> ExpectedHRuler = {
    "..........", "..........", "GGGGGGGGGG", "GKKKKKKKKL", "GLLLLLLLLL",
    "HHHHHHHHHH", "..........", "..........", "..........", "..........",
};
inline const std::vector<std::string> ExpectedVThumb = {
    "KKKKKKKKKKKKK....KKKKKKKKKKKKK....", "HGGGGGGGGGGGGK...HGGGGGGGGGGGGK...",
    "HLLLLLLLLLLLLGK..HLHLHLHLHLHLHGK..", "HLLLLLLLLLLLLLGK.HLLHLHLHLHLHLHGK.",
    "HLLLLLLLLLLLLLLGKHLHLHLHLHLHLHLHGK", "HLLLLLLLLLLLLLLH.HLLHLHLHLHLHLHLH.",
    "HLLLLLLLLLLLLLH..HLHLHLHLHLHLHLH..", "HLLLLLLLLLLLLH...HLLLLLLLLLLLLH...",
    "HHHHHHHHHHHHH....HHHHHHHHHHHHH....",
};
inline const std::vector<std::string> ExpectedVRuler = {
    "..GLLH..", "..GKLH..", "..GKLH..", "..GKLH..", "..GKLH..",
    "..GKLH..", "..GKLH..", "..GKLH..", "..GKLH..", "..GGGH..",
};

// The colour of a pattern letter; a dot is olive.
inline TColor LetterColor(char letter) {
  switch (letter) {
  case 'H': return RGB(255, 255, 255);
  case 'L': return RGB(192, 192, 192);
  case 'G': return RGB(128, 128, 128);
  case 'K': return RGB(0, 0, 0);
  default: return RGB(128, 128, 0);
  }
}

// A pixel of a Qt image as a TColor.
inline TColor PixelOf(const QImage& image, int x, int y) {
  const QRgb rgb = image.pixel(x, y);
  return RGB(uint8_t(qRed(rgb)), uint8_t(qGreen(rgb)), uint8_t(qBlue(rgb)));
}

// What a person sees of the slider (thumb included).
inline QImage Grab(TControl& control) {
  return control.Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A bitmap of the given letters.
inline TBitmap BitmapOfLetters(const std::vector<std::string>& rows) {
  TBitmap bitmap;
  bitmap.SetSize(int(rows.at(0).size()), int(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      bitmap.SetPixel(int(x), int(y), LetterColor(rows[y][x]));
  return bitmap;
}

// Real mouse and key events, delivered as the window system would deliver them.
inline void SendMouse(QWidget* widget, QEvent::Type type, int x, int y, Qt::MouseButton button,
                      Qt::MouseButtons held, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  const QPointF local(x, y);
  QMouseEvent event(type, local, widget->mapToGlobal(local), button, held, modifiers);
  QApplication::sendEvent(widget, &event);
}

inline void Press(TControl& control, int x, int y, Qt::MouseButton button = Qt::LeftButton) {
  SendMouse(control.Widget(), QEvent::MouseButtonPress, x, y, button, button);
}

inline void MoveHeld(TControl& control, int x, int y, Qt::MouseButtons held = Qt::LeftButton) {
  SendMouse(control.Widget(), QEvent::MouseMove, x, y, Qt::NoButton, held);
}

inline void Release(TControl& control, int x, int y, Qt::MouseButton button = Qt::LeftButton) {
  SendMouse(control.Widget(), QEvent::MouseButtonRelease, x, y, button, Qt::NoButton);
}

inline void SendKey(TControl& control, int qtKey,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, qtKey, modifiers);
  QApplication::sendEvent(control.Widget(), &press);
  QKeyEvent release(QEvent::KeyRelease, qtKey, modifiers);
  QApplication::sendEvent(control.Widget(), &release);
}

// A shown form with one slider on it, and a record of the slider's events.
class SliderFixture : public ::testing::Test {
protected:
  void SetUp() override {
    form = new TForm(nullptr);
    form->SetBounds(0, 0, 400, 300);
    slider = new TSlider(form);
    slider->SetParent(form);
    slider->OnChange = [this](TObject* sender) {
      EXPECT_EQ(sender, slider);
      changes.push_back(slider->Value());
    };
    slider->OnStopTracking = [this](TObject* sender) {
      EXPECT_EQ(sender, slider);
      ++stops;
    };
    form->Show();
    QApplication::processEvents();
  }

  void TearDown() override { delete form; }

  // The viewer's speed slider: 100 x 25, EdgeSize 0, no options, increment 1, -100 ... 100.
  void MakeSpeedSlider() {
    slider->SetBounds(10, 10, 100, 25);
    slider->SetEdgeSize(0);
    slider->SetOptions({});
    slider->SetIncrement(1);
    slider->SetMinValue(-100);
    slider->SetMaxValue(100);
    slider->SetValue(0); // as the stored layout does: places the thumb for the new limits
    changes.clear();
  }

  TForm* form = nullptr;        // the window
  TSlider* slider = nullptr;    // the control under test
  std::vector<int32_t> changes; // Value at each OnChange
  int stops = 0;                // OnStopTracking calls
};

} // namespace vindral
