#pragma once
// The main of a user-interface test program: one application object on Qt's offscreen platform,
// created only when tests run (not when they are merely listed at build time).

#include "ui/Forms.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

namespace vindral {

namespace uitest {

// Creates the application before the first test and destroys it after the last; prepare then
// makes the program's classes known, as the program itself does at its start. With needsDisplay,
// no application is made where no X display is named (the tests then skip themselves).
template <typename Prepare> class ApplicationEnvironment : public ::testing::Environment {
public:
  explicit ApplicationEnvironment(Prepare prepare, bool needsDisplay = false)
      : prepare_(std::move(prepare)), needsDisplay_(needsDisplay) {}
  void SetUp() override {
    if (needsDisplay_ && std::getenv("DISPLAY") == nullptr) return;
    application_ = new TApplication();
    application_->Initialize();
    prepare_(*application_);
  }
  void TearDown() override {
    delete application_;
    application_ = nullptr;
  }

private:
  Prepare prepare_;                     // the program's own start-up steps
  bool needsDisplay_;                   // made only where an X display is named
  TApplication* application_ = nullptr; // the program's application object
};

template <typename Prepare> int RunUiTests(int argc, char** argv, Prepare prepare) {
  // No display is needed: without a choice of platform, take the offscreen one.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment<Prepare>(std::move(prepare)));
  return RUN_ALL_TESTS();
}

} // namespace uitest

} // namespace vindral
