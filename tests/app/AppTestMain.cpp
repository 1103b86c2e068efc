// Runs the viewer's window tests with one application object on Qt's offscreen platform, the
// window's control classes made known as the program does.
#include "JpgImg.h"
#include "UiTestMain.h"
#include "slider/slider.h"

int main(int argc, char** argv) {
  using namespace vindral;
  return uitest::RunUiTests(argc, argv, [](TApplication& application) {
    application.SetTitle("Vindral 1.1");
    RegisterSliderClasses();
    RegisterJpegImageClasses();
  });
}
