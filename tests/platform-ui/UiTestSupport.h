#pragma once
// Shared pieces of the user-interface tests: a shown form on the offscreen platform, the texts
// that reached the default exception handler, event processing and window grabs.

#include "ui/Forms.h"

#include <QCoreApplication>
#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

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

// What a person sees of the control: its widget drawn into an image.
inline QImage Grab(const TControl& control) {
  return control.Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline TColor ColorAt(const QImage& image, int x, int y) {
  const QRgb rgb = image.pixel(x, y);
  return RGB(uint8_t(qRed(rgb)), uint8_t(qGreen(rgb)), uint8_t(qBlue(rgb)));
}

// A form of its own for each test; exception texts are collected instead of shown.
class UiTest : public testing::Test {
protected:
  void SetUp() override {
    Application->OnException = [this](const Exception& error) {
      errors.push_back(error.Message());
    };
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(10, 10, 400, 300);
    form->SetColor(clBlack);
  }
  void TearDown() override {
    form.reset();
    Settle();
    Application->OnException = nullptr;
  }
  void ShowForm() {
    form->Show();
    Settle();
  }

  std::unique_ptr<TForm> form;     // the window of the test
  std::vector<std::string> errors; // texts that reached the default handler
};

} // namespace vindral
