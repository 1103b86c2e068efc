// Vindral: the panorama viewer's program start.
#include "JpgImg.h"
#include "app/MainForm.h"
#include "slider/slider.h"
#include "ui/Forms.h"

int main() {
  TApplication application;
  Application->Initialize();
  Application->SetTitle("Vindral 1.1");
  // The layout reader must know the window's own control classes before it reads the layout.
  RegisterSliderClasses();
  RegisterJpegImageClasses();
  Application->CreateForm<TMainForm>();
  return Application->Run();
}
