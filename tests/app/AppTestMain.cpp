// Runs the viewer's window tests with one application object on Qt's offscreen platform.
#include "JpgImg.h"
#include "slider/slider.h"
#include "ui/Forms.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Creates the application (and with it the window system) only when tests run, not when they
// are merely listed, and makes the window's control classes known as the program does.
class TApplicationEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    application_ = new TApplication();
    application_->Initialize();
    application_->SetTitle("Vindral 1.1");
    RegisterSliderClasses();
    RegisterJpegImageClasses();
  }
  void TearDown() override {
    delete application_;
    application_ = nullptr;
  }

private:
  TApplication* application_ = nullptr; // the program's application object
};

} // namespace

int main(int argc, char** argv) {
  // No display is needed: without a choice of platform, take the offscreen one.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TApplicationEnvironment);
  return RUN_ALL_TESTS();
}
