// Runs the viewer's real-display tests with one application object on the X server, the window's
// control classes made known as the program does.
#include "JpgImg.h"
#include "slider/slider.h"
#include "xdisplay/XDisplaySupport.h"

int main(int argc, char** argv) {
  using namespace vindral;
  return xdisplay::RunTests(argc, argv, [](TApplication& application) {
    application.SetTitle("Vindral 1.1");
    RegisterSliderClasses();
    RegisterJpegImageClasses();
  });
}
