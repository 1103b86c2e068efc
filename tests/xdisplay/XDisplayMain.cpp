// Runs the platform layer's tests under a real X server with a window manager.
#include "slider/slider.h"

#include "xdisplay/XDisplaySupport.h"

int main(int argc, char** argv) {
  using namespace vindral;
  return xdisplay::RunTests(argc, argv, [](TApplication&) { RegisterSliderClasses(); });
}
