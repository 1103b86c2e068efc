// Runs the viewer's real-display tests with one application object on the X server that DISPLAY
// names; without one, the run is reported as skipped.
#include "JpgImg.h"
#include "UiTestMain.h"
#include "slider/slider.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  const char* display = std::getenv("DISPLAY");
  if (!listing && (!display || !*display)) {
    std::puts("No X display (DISPLAY is not set): the real-display tests are skipped.");
    return 77;
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  return uitest::RunUiTests(argc, argv, [](TApplication& application) {
    application.SetTitle("Vindral 1.1");
    RegisterSliderClasses();
    RegisterJpegImageClasses();
  });
}
