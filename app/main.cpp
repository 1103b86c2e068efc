// Vindral: the panorama viewer's program start.
#include "JpgImg.h"
#include "app/CommandLine.h"
#include "app/MainForm.h"
#include "slider/slider.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace vindral {

namespace {

// Where the install puts the icon, from the program's own place: PREFIX/bin/vindral gives
// PREFIX/share/icons/hicolor/scalable/apps/vindral.svg.
std::string InstalledIconFile(const char* program) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) self = std::filesystem::absolute(program, error);
  if (error) return {};
  return (self.parent_path().parent_path() / "share/icons/hicolor/scalable/apps/vindral.svg")
      .string();
}

} // namespace

} // namespace vindral

int main(int argc, char** argv) {
  using namespace vindral;
  const TCommandLine line = ParseCommandLine(argc, argv);
  switch (line.Action) {
  case TCommandLine::Help: std::fputs(UsageText().c_str(), stdout); return 0;
  case TCommandLine::Version: std::fputs(VersionText().c_str(), stdout); return 0;
  case TCommandLine::Refuse:
    std::fprintf(stderr, "vindral: unknown option '%s'\n", line.Refused.c_str());
    std::fputs(UsageText().substr(0, UsageText().find('\n') + 1).c_str(), stderr);
    return 2;
  case TCommandLine::Run: break;
  }

  TApplication application;
  Application->Initialize();
  Application->SetTitle("Vindral 1.1");
  // The installed icon by its name, else the picture beside the installed program, else the
  // source tree's (a program run from its build folder).
  if (!Application->SetIcon("vindral", InstalledIconFile(argc > 0 ? argv[0] : "")))
    Application->SetIcon("vindral", VINDRAL_SOURCE_ICON);
  // The layout reader must know the window's own control classes before it reads the layout.
  RegisterSliderClasses();
  RegisterJpegImageClasses();
  TMainForm* form = Application->CreateForm<TMainForm>();

  // The named files are opened by the message loop's first tick, once the window is shown.
  // (The timer belongs to the window.)
  auto* opener = new TTimer(form);
  opener->SetEnabled(false);
  opener->SetInterval(1);
  opener->OnTimer = [opener, form, &line](TObject*) {
    opener->SetEnabled(false);
    form->OpenFiles(line.Files);
  };
  opener->SetEnabled(!line.Files.empty());
  return Application->Run();
}
