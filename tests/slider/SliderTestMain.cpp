// Runs the slider tests with one application object on Qt's offscreen platform.
#include "UiTestMain.h"
#include "slider/slider.h"

int main(int argc, char** argv) {
  using namespace vindral;
  return uitest::RunUiTests(argc, argv, [](TApplication&) { RegisterSliderClasses(); });
}
