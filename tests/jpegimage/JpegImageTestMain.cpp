// Runs the picture control's tests with one application object on Qt's offscreen platform.
#include "JpgImg.h"
#include "UiTestMain.h"

int main(int argc, char** argv) {
  using namespace vindral;
  return uitest::RunUiTests(argc, argv, [](TApplication&) { RegisterJpegImageClasses(); });
}
