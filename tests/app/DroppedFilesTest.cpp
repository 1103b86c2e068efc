// Dropped files: the name test, loading in turn, the loop that stops at a failing file, the drop
// handle released in every case, and the progress report that unlocks the controls.
#include "MainFormTestSupport.h"

#include <filesystem>
#include <ostream>

namespace vindral {

namespace {

using picturefiles::ColourNear;
using picturefiles::WriteFile;

class DroppedFilesTest : public MainFormTest {
protected:
  TColor Shown(int x, int y) const { return form->img1->Picture()->Bitmap().Pixel(x, y); }
};

TEST(JpegNameTest, LooksAtTheThirdLastAndSecondLastCharactersOnly) {
  struct NameCase {
    const char* name;
    bool accepted;
  };
  for (const NameCase& c :
       {NameCase{"/p/photo.jpg", true}, NameCase{"/p/PHOTO.JPG", true},
        NameCase{"/p/photo.jp2", true}, NameCase{"/p/photo.Jpe", true},
        NameCase{"/p/photo.jPx", true}, NameCase{"/p/photojpg", true}, NameCase{"jpg", true},
        NameCase{"/p/photo.jpeg", false}, NameCase{"/p/photo.png", false},
        NameCase{"/p/photo.pjg", false}, NameCase{"/p/folder", false}, NameCase{"jp", false},
        NameCase{"", false}}) {
    EXPECT_EQ(TMainForm::IsJpegName(c.name), c.accepted) << c.name;
  }
}

TEST_F(DroppedFilesTest, FilesWithJpegNamesAreLoadedAndTheOthersPassedOver) {
  struct DropCase {
    const char* name;
    bool loaded;
  };
  uint8_t shade = 20;
  for (const DropCase& c :
       {DropCase{"photo.jpg", true}, DropCase{"PHOTO.JPG", true}, DropCase{"photo.jp2", true},
        DropCase{"photo.jpeg", false}, DropCase{"photo.png", false}}) {
    shade = uint8_t(shade + 40);
    const std::string before = form->img1->FileName();
    const std::string file = FlatJpegFile(c.name, 64, 16, shade, 0, 0);
    ASSERT_TRUE(Drop({file})) << c.name;
    EXPECT_EQ(OpenDropHandles(), 0) << c.name;
    EXPECT_EQ(form->img1->FileName(), c.loaded ? file : before) << c.name;
    if (c.loaded) {
      EXPECT_TRUE(ColourNear(Shown(5, 5), shade, 0, 0)) << c.name;
    }
  }
  EXPECT_TRUE(errors.empty()); // passing over says nothing
}

TEST_F(DroppedFilesTest, ThreeFilesLoadInTurnAndTheThirdStays) {
  std::vector<std::string> loaded;
  form->img1->OnProgress = [&](TObject*) {
    if (loaded.empty() || loaded.back() != form->img1->FileName())
      loaded.push_back(form->img1->FileName());
  };
  const std::vector<std::string> files = {FlatJpegFile("red.jpg", 32, 100, 220, 0, 0),
                                          FlatJpegFile("green.jpg", 48, 100, 0, 220, 0),
                                          FlatJpegFile("blue.jpg", 64, 100, 0, 0, 220)};
  ASSERT_TRUE(Drop(files));
  EXPECT_EQ(loaded, files);
  EXPECT_EQ(form->img1->FileName(), files[2]);
  EXPECT_EQ(form->img1->Width(), 64);
  EXPECT_TRUE(ColourNear(Shown(3, 3), 0, 0, 220));
  EXPECT_EQ(OpenDropHandles(), 0);
  EXPECT_TRUE(errors.empty());
}

TEST_F(DroppedFilesTest, AFailingFileStopsTheLoopShowsItsMessageAndKeepsTheOldPicture) {
  const std::string good = FlatJpegFile("good.jpg", 700, 100, 0, 200, 200);
  const std::string bad = WriteFile(folder / "bad.jpg", {'h', 'e', 'l', 'l', 'o'});
  const std::string later = FlatJpegFile("later.jpg", 900, 100, 200, 0, 200);
  ASSERT_TRUE(Drop({good, bad, later}));
  EXPECT_EQ(errors, std::vector<std::string>{"Not a JPEG file: starts with $68 $65"});
  EXPECT_EQ(OpenDropHandles(), 0);
  EXPECT_EQ(form->img1->FileName(), bad); // the name is taken, the picture is not
  EXPECT_EQ(form->img1->Width(), 700);
  EXPECT_TRUE(ColourNear(Shown(10, 10), 0, 200, 200));
  EXPECT_EQ(form->ModeFlag, PendingStrip);
  EXPECT_TRUE(form->Timermove->Enabled());
}

TEST_F(DroppedFilesTest, ANameThatPassesButIsNoReadableFileFailsLikeAMissingFile) {
  const std::string missing = folder / "gone.jpg";
  ASSERT_TRUE(Drop({missing, FlatJpegFile("after.jpg", 16, 16, 1, 1, 1)}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Cannot open file \"" + missing + "\"", 0), 0u) << errors[0];
  EXPECT_EQ(OpenDropHandles(), 0);
  EXPECT_TRUE(form->img1->Picture()->Empty());
}

TEST_F(DroppedFilesTest, ARefusedFileInPanoramaModeReturnsToPanoramaWithTheOldPicture) {
  ASSERT_TRUE(Drop({FlatJpegFile("wide.jpg", 1000, 200, 10, 100, 250)}));
  ASSERT_TRUE(TickMove()); // back to the strip
  form->ButtonPano->Click();
  ASSERT_EQ(form->ModeFlag, PanoramaMode);
  form->Buttonstop->Click(); // pause
  ASSERT_FALSE(form->TimerPano->Enabled());

  ASSERT_TRUE(Drop({WriteFile(folder / "broken.jpg", {0xFF, 0xD8, 0xFF})}));
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(form->ModeFlag, PendingPanorama);
  EXPECT_FALSE(form->TimerPano->Enabled());
  form->Buttonstop->Click(); // between a drop and the next strip tick: nothing
  EXPECT_FALSE(form->TimerPano->Enabled());
  ASSERT_TRUE(TickMove());
  EXPECT_EQ(form->ModeFlag, PanoramaMode);
  EXPECT_TRUE(form->TimerPano->Enabled()); // the pause is lost
  EXPECT_EQ(form->img1->Width(), 1000);
  ASSERT_TRUE(TickPano());
  const TColor middle = form->imgpan->Picture()->Bitmap().Pixel(form->imgpan->Width() / 2, 0);
  EXPECT_TRUE(ColourNear(middle, 10, 100, 250));
}

TEST_F(DroppedFilesTest, TheControlsStayLockedUntilTheFirstProgressReport) {
  // A drop without an accepted file starts the strip timer only.
  ASSERT_TRUE(Drop({folder / "notes.txt"}));
  EXPECT_TRUE(form->Timermove->Enabled());
  EXPECT_FALSE(form->ButtonPano->Enabled() || form->Buttonstop->Enabled() ||
               form->Buttonfullscreen->Enabled());
  EXPECT_TRUE(form->Panel2->Visible());
  // The re-entry switches panorama off: the empty 400 x 400 img1 fails the guard.
  ASSERT_TRUE(TickMove());
  EXPECT_EQ(form->ModeFlag, StripMode);
  EXPECT_TRUE(form->Buttonfullscreen->Enabled());
  EXPECT_FALSE(form->ButtonPano->Enabled());
  EXPECT_FALSE(form->Buttonstop->Enabled());
  EXPECT_TRUE(form->Timermove->Enabled());
  EXPECT_TRUE(form->Panel2->Visible());

  // A file that fails before its first report unlocks nothing either.
  ASSERT_TRUE(Drop({WriteFile(folder / "text.jpg", {'n', 'o'})}));
  EXPECT_FALSE(form->ButtonPano->Enabled() || form->Buttonstop->Enabled());
  EXPECT_TRUE(form->Panel2->Visible());

  ASSERT_TRUE(Drop({FlatJpegFile("first.jpg", 800, 100, 90, 90, 90)}));
  EXPECT_FALSE(form->Panel2->Visible());
  EXPECT_TRUE(form->ButtonPano->Enabled() && form->Buttonstop->Enabled() &&
              form->Buttonfullscreen->Enabled());
  EXPECT_TRUE(form->Timermove->Enabled());
  // The maker's panel no longer covers the sliders.
  EXPECT_TRUE(form->slidespeed->Showing());
}

TEST_F(DroppedFilesTest, DropsOnAnyPartOfTheWindowReachIt) {
  const std::string file = FlatJpegFile("child.jpg", 40, 40, 200, 200, 200);
  ASSERT_TRUE(Drop({file}, form->Panelbild->Widget()));
  EXPECT_EQ(form->img1->FileName(), file);
  ASSERT_TRUE(Drop({file}, form->Panel1->Widget()));
  EXPECT_EQ(OpenDropHandles(), 0);
}

TEST_F(DroppedFilesTest, ALoadedPanoramaScrollsInTheWindow) {
  ASSERT_TRUE(Drop({FlatJpegFile("strip.jpg", 1600, 120, 240, 120, 0)}));
  form->slidespeed->SetValue(40);
  for (int tick = 0; tick < 3; ++tick) ASSERT_TRUE(TickMove());
  EXPECT_EQ(form->Panelbild->Height(), 120);
  EXPECT_TRUE(form->img2->Visible());
  EXPECT_TRUE(form->img2->Picture()->Bitmap().SharesPixelsWith(form->img1->Picture()->Bitmap()));
  const QImage shown = Grab();
  const int top = form->Panelbild->Top();
  EXPECT_TRUE(ColourNear(ColourAt(shown, 320, top + 60), 240, 120, 0));
  EXPECT_EQ(ColourAt(shown, 320, top - 2), clBlack);
}

// ------------------------------------------------------------------------------- the view

// A picture dropped in one mode after another: the view fits it and the window.
struct FitCase {
  const char* name;     // the case's name
  bool panorama;        // the first picture is shown in panorama mode when the second is dropped
  int firstW, firstH;   // the first picture (0 x 0: none)
  int secondW, secondH; // the picture dropped
  TRect view;           // imgpan's place and size after the drop, in the 640 x 480 window
};

void PrintTo(const FitCase& c, std::ostream* out) {
  *out << c.name;
}

class ViewFitTest : public DroppedFilesTest, public testing::WithParamInterface<FitCase> {};

TEST_P(ViewFitTest, TheViewFitsANewPictureAndTheWindowInEitherMode) {
  const FitCase c = GetParam();
  if (c.firstW > 0) {
    ASSERT_TRUE(Drop({FlatJpegFile("first.jpg", c.firstW, c.firstH, 30, 30, 30)}));
    ASSERT_TRUE(TickMove());
    if (c.panorama) form->ButtonPano->Click();
    ASSERT_EQ(form->ModeFlag, c.panorama ? PanoramaMode : StripMode);
  }
  ASSERT_TRUE(Drop({FlatJpegFile("second.jpg", c.secondW, c.secondH, 40, 200, 90)}));
  ASSERT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(form->imgpan->BoundsRect(), c.view);
  ASSERT_TRUE(TickMove()); // back to the mode
  if (!c.panorama) form->ButtonPano->Click();
  if (form->ModeFlag != PanoramaMode) return; // the picture fails the size guard
  EXPECT_EQ(form->imgpan->BoundsRect(), c.view);
  ASSERT_TRUE(TickPano());
  EXPECT_EQ(PixelsNotShowingTheView(Grab(), c.view, 40, 200, 90), 0);
}

// FormResize's steps 5 and 6 for the new picture: the view is the smaller of the picture and the
// window (outer size 640 x 480), centred in the window.
INSTANTIATE_TEST_SUITE_P(
    Drops, ViewFitTest,
    testing::Values(
        FitCase{"FirstDropOfAWidePanorama", false, 0, 0, 1500, 600, Bounds(0, 0, 640, 480)},
        FitCase{"WiderAndHigherInPanoramaMode", true, 1000, 300, 3000, 400,
                Bounds(0, 40, 640, 400)},
        FitCase{"SmallerInPanoramaMode", true, 2000, 700, 700, 200, Bounds(0, 140, 640, 200)},
        FitCase{"SmallerInStripMode", false, 2000, 700, 900, 150, Bounds(0, 165, 640, 150)},
        FitCase{"NarrowerThanTheWindowInStripMode", false, 2000, 700, 300, 100,
                Bounds(170, 190, 300, 100)}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

TEST_F(DroppedFilesTest, AFailedLoadLeavesTheViewAsItWas) {
  ASSERT_TRUE(Drop({FlatJpegFile("first.jpg", 1000, 300, 30, 30, 30)}));
  ASSERT_EQ(form->imgpan->BoundsRect(), Bounds(0, 90, 640, 300));
  ASSERT_TRUE(Drop({WriteFile(folder / "broken.jpg", {0xFF, 0xD8, 0xFF})}));
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(form->imgpan->BoundsRect(), Bounds(0, 90, 640, 300));
}

// ------------------------------------------------------------------------------- failures

// A dropped file that fails, and what its message box says beneath the decoder's message.
struct FailureCase {
  const char* name;           // the case's name, and the file's
  std::vector<uint8_t> bytes; // the file
  const char* message;        // the message, as the decoder or the platform words it
  const char* plainWords;     // the line for the user before the file's name, or null
  bool namedByTheMessage;     // the message names the file already
};

// A file cut short in its scan's data.
std::vector<uint8_t> TruncatedJpeg() {
  const std::vector<uint8_t> whole = picturefiles::FlatColourJpeg(48, 48, 0, 0, 255);
  return testjpeg::CutAt(whole, testjpeg::ScanDataOffset(whole) + 10);
}

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

class FailureNameTest : public DroppedFilesTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailureNameTest, TheMessageStandsAsItIsWithTheFileNamedBeneathIt) {
  const FailureCase& c = GetParam();
  const std::string good = FlatJpegFile("good.jpg", 64, 16, 0, 200, 200);
  std::string file = folder / (std::string(c.name) + ".jpg");
  if (!c.bytes.empty()) WriteFile(file, c.bytes);
  std::string message = c.message;
  if (c.namedByTheMessage) message = "Cannot open file \"" + file + "\". " + c.message;
  ASSERT_TRUE(Drop({good, file, good}));
  EXPECT_EQ(errors, std::vector<std::string>{message});
  std::string detail = c.plainWords ? std::string(c.plainWords) : std::string();
  if (!c.namedByTheMessage) detail += (detail.empty() ? "" : "\n") + file;
  EXPECT_EQ(details, std::vector<std::string>{detail});
}

INSTANTIATE_TEST_SUITE_P(
    Files, FailureNameTest,
    testing::Values(
        FailureCase{"NotAJpegFile",
                    {'h', 'e', 'l', 'l', 'o'},
                    "Not a JPEG file: starts with $68 $65",
                    nullptr,
                    false},
        FailureCase{"Truncated", TruncatedJpeg(), "Premature end of JPEG file", nullptr, false},
        FailureCase{"Cmyk", picturefiles::CmykJpeg(16, 16), "BMP output must be grayscale or RGB",
                    "CMYK and YCCK pictures are not supported", false},
        FailureCase{"Missing", {}, "No such file or directory", nullptr, true}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------------------- OpenFiles

TEST_F(DroppedFilesTest, FilesOpenedByNameLoadWhateverTheirNameUntilOneFails) {
  const std::string first = FlatJpegFile("one.jpeg", 900, 100, 200, 0, 0);
  const std::string second = FlatJpegFile("two.JFIF", 700, 100, 0, 0, 200);
  const std::string notJpeg = WriteFile(folder / "notes.txt", {'h', 'e', 'l', 'l', 'o'});
  const std::string after = FlatJpegFile("after.jpg", 500, 100, 0, 200, 0);
  form->OpenFiles({first, second, notJpeg, after});
  // The decoder speaks for the file that is no JPEG file, and the loop stops there.
  EXPECT_EQ(errors, std::vector<std::string>{"Not a JPEG file: starts with $68 $65"});
  EXPECT_EQ(details, std::vector<std::string>{notJpeg});
  EXPECT_EQ(OpenDropHandles(), 0);
  EXPECT_EQ(form->img1->Width(), 700);
  EXPECT_TRUE(ColourNear(Shown(5, 5), 0, 0, 200));
  EXPECT_EQ(form->ModeFlag, PendingStrip);
  EXPECT_TRUE(form->Timermove->Enabled());
  EXPECT_FALSE(form->Panel2->Visible());
  EXPECT_EQ(form->imgpan->BoundsRect(), Bounds(0, 190, 640, 100));
  ASSERT_TRUE(TickMove());
  EXPECT_EQ(form->ModeFlag, StripMode);

  // No names: nothing changes.
  form->OpenFiles({});
  EXPECT_EQ(form->ModeFlag, StripMode);
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(DroppedFilesTest, AFolderOpenedByNameFailsLikeAMissingFile) {
  const std::string missing = folder / "gone";
  const std::string named = folder / "sub";
  std::filesystem::create_directory(named);
  for (const std::string& name : {missing, named}) form->OpenFiles({name});
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Cannot open file \"" + missing + "\". No such file or directory");
  EXPECT_EQ(errors[1], "Cannot open file \"" + named + "\". Is a directory");
  EXPECT_TRUE(form->img1->Picture()->Empty());
}

} // namespace

} // namespace vindral
