// vindral-decode run as a user runs it: its output, its messages and its exit status for files
// of every kind the test writer makes, for broken files and for wrong command lines.

#include "../jpegcore/FrameFiles.h"
#include "../library/BitmapPixels.h"
#include "JpegDecodeCore.h"
#include "JpegTestWriter.h"
#include "ToolRunner.h"
#include "base/Bitmap.h"

#include <gtest/gtest.h>
#include <png.h>

#include <fcntl.h>
#include <ostream>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vindral {

namespace {

namespace fs = std::filesystem;
namespace marker = testjpeg::marker;
using namespace tooltest;
using testframes::ClaimedFrame;
using testframes::HeaderOnly;
using testjpeg::AdobeInfo;
using testjpeg::Bytes;
using testjpeg::CoefImage;
using testjpeg::FileOptions;
using testjpeg::FrameComponent;
using testjpeg::JpegBuilder;

// ---------------------------------------------------------------------------------------------
// Facts of good files

FileOptions NoMarkers() {
  FileOptions options;
  // The test writer adds a JFIF segment unless told not to. Without it the colour space has to
  // come from an Adobe segment or from the component ids, which is what the RGB, CMYK and YCCK
  // cases need.
  options.Jfif.reset();
  return options;
}

FileOptions WithAdobe(int transform) {
  FileOptions options = NoMarkers();
  // The last value is the colour transform, and with JFIF gone it decides the colour space: 0 with
  // three components reads as RGB, 2 with four components as YCCK. A value such as 9 makes the
  // tool report the segment as malformed.
  options.Adobe = AdobeInfo{100, 0, 0, transform};
  return options;
}

std::vector<FrameComponent> Plain(std::vector<int> ids) {
  std::vector<FrameComponent> components;
  // The two ones are the horizontal and vertical sampling factors, so no component is subsampled.
  // The ids keep their order, which is also the order of the tool's sampling list.
  for (int id : ids) components.push_back({id, 1, 1, 0});
  return components;
}

Bytes Baseline(int width, int height, std::vector<FrameComponent> components,
               const FileOptions& options = {}) {
  // No picture goes in, only a size and components, which is enough for tests that look at headers
  // and messages. Tests that compare pixels use Photo instead, since a picture without detail
  // would look alike under many options.
  return testjpeg::WriteBaseline(CoefImage(width, height, std::move(components)), options);
}

struct InfoCase {
  const char* name;
  std::function<Bytes()> make; // the file
  // The name and size are left out because they depend on the scratch folder and on the bytes
  // made; the test puts them in front when it runs.
  std::string facts;           // the tool's line for it, after its name and size
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// messages. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const InfoCase& c, std::ostream* out) {
  *out << c.name;
}

// What a file without metadata says after its frame: the test writer's JFIF segment (density
// 1 x 1 without a unit), no Adobe, EXIF, ICC or XMP segment; and a panorama mode that does not
// take a picture this small.
constexpr const char* kPlainJfif =
    "jfif=yes xdensity=1 ydensity=1 units=none adobe=no exif=no icc=no xmp=no panorama=no";
// Unlike kPlainJfif this stops before the panorama pair. Frames without segments are also used at
// sizes that panorama mode takes, so each case adds its own value, for example " panorama=1/2".
constexpr const char* kNoSegments = "jfif=no adobe=no exif=no icc=no xmp=no";

// A 16 x 8 colour file with the segments after its SOI.
Bytes WithSegments(const std::function<void(JpegBuilder&)>& segments, FileOptions options = {}) {
  Bytes file = Baseline(16, 8, testjpeg::YCbCrComponents(2, 1), options);
  JpegBuilder extra;
  segments(extra);
  // Offset 2 is right behind the two bytes of the SOI marker, so the added segments stand before
  // everything else the writer made, its JFIF segment included. The tool therefore has to find
  // JFIF even when it is not the first segment.
  testjpeg::InsertBytes(file, 2, extra.Take());
  return file;
}

constexpr const char* kColour16x8 = "width=16 height=8 components=3 colorspace=YCbCr "
                                    "process=baseline precision=8 sampling=2x1,1x1,1x1 restart=0 ";

const std::vector<InfoCase>& InfoCases() {
  using namespace testjpeg;
  const std::string plain = kPlainJfif;
  const std::string none = kNoSegments;
  const std::string colour = kColour16x8;
  const std::string xmpOnly =
      "jfif=yes xdensity=1 ydensity=1 units=none adobe=no exif=no icc=no xmp=yes";
  // A function-local static is built on the first call, so the table does not depend on the order
  // in which globals of other files are initialised. The lambdas capture nothing and make their
  // files only when a test calls them; the strings above are copied into the facts while the table
  // is built.
  static const std::vector<InfoCase> cases = {
      {"GreyBaseline", [] { return Baseline(16, 16, GreyComponents()); },
       "width=16 height=16 components=1 colorspace=Grayscale process=baseline precision=8 "
       "sampling=1x1 restart=0 " +
           plain},
      {"YCbCr420Baseline", [] { return Baseline(33, 17, YCbCrComponents(2, 2)); },
       "width=33 height=17 components=3 colorspace=YCbCr process=baseline precision=8 "
       "sampling=2x2,1x1,1x1 restart=0 " +
           plain},
      {"YCbCr422ExtendedWithRestarts",
       [] {
         FileOptions options = NoMarkers();
         // SOF1 marks extended sequential coding, and the facts must say process=extended although
         // the file comes from the baseline writer. The restart interval of 2 has to come back as
         // restart=2.
         options.SofMarker = marker::SOF1;
         options.RestartInterval = 2;
         return Baseline(40, 24, YCbCrComponents(2, 1), options);
       },
       "width=40 height=24 components=3 colorspace=YCbCr process=extended precision=8 "
       "sampling=2x1,1x1,1x1 restart=2 " +
           none + " panorama=no"},
      {"Progressive444",
       [] {
         CoefImage image(24, 8, YCbCrComponents(1, 1));
         return WriteProgressive(image, TypicalProgressiveScript(image));
       },
       "width=24 height=8 components=3 colorspace=YCbCr process=progressive precision=8 "
       "sampling=1x1,1x1,1x1 restart=0 " +
           plain},
      {"SequentialScanPerComponent",
       [] { return WriteSequentialPerComponent(CoefImage(16, 32, YCbCrComponents(1, 2))); },
       "width=16 height=32 components=3 colorspace=YCbCr process=baseline precision=8 "
       "sampling=1x2,1x1,1x1 restart=0 " +
           plain},
      {"RgbByAdobeTransform",
       [] {
         return Baseline(8, 8, Plain({1, 2, 3}), WithAdobe(0));
       },
       "width=8 height=8 components=3 colorspace=RGB process=baseline precision=8 "
       "sampling=1x1,1x1,1x1 restart=0 jfif=no adobe=yes exif=no icc=no xmp=no panorama=no"},
      {"RgbByComponentIds",
       [] {
         return Baseline(8, 8, Plain({'R', 'G', 'B'}), NoMarkers());
       },
       "width=8 height=8 components=3 colorspace=RGB process=baseline precision=8 "
       "sampling=1x1,1x1,1x1 restart=0 " +
           none + " panorama=no"},
      {"YCbCrWithJfifAndAdobe",
       [] {
         // JFIF wins over the other two signs. Adobe transform 0 and the ids R, G, B each mean RGB
         // in the two cases above, yet with a JFIF segment present the expected colour space is
         // YCbCr.
         FileOptions options = WithAdobe(0);
         options.Jfif = JfifInfo{};
         return Baseline(8, 8, Plain({'R', 'G', 'B'}), options);
       },
       "width=8 height=8 components=3 colorspace=YCbCr process=baseline precision=8 "
       "sampling=1x1,1x1,1x1 restart=0 jfif=yes xdensity=1 ydensity=1 units=none adobe=yes "
       "exif=no icc=no xmp=no panorama=no"},
      {"Cmyk",
       [] {
         return Baseline(8, 8, Plain({1, 2, 3, 4}), NoMarkers());
       },
       "width=8 height=8 components=4 colorspace=CMYK process=baseline precision=8 "
       "sampling=1x1,1x1,1x1,1x1 restart=0 " +
           none + " panorama=no"},
      {"Ycck",
       [] {
         // The first and fourth components are sampled 2x2 and the middle two 1x1, so a list
         // printed in any order but the frame's would show.
         return Baseline(16, 16, {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}, {4, 2, 2, 0}},
                         WithAdobe(2));
       },
       "width=16 height=16 components=4 colorspace=YCCK process=baseline precision=8 "
       "sampling=2x2,1x1,1x1,2x2 restart=0 jfif=no adobe=yes exif=no icc=no xmp=no panorama=no"},
      {"TwoComponents",
       [] {
         // Two components match no colour space the tool knows. That is no failure for --info: it
         // says Unknown and still exits with 0.
         return Baseline(8, 8, Plain({1, 2}), NoMarkers());
       },
       "width=8 height=8 components=2 colorspace=Unknown process=baseline precision=8 "
       "sampling=1x1,1x1 restart=0 " +
           none + " panorama=no"},
      {"ArithmeticProgressive",
       [] {
         CoefImage image(8, 8, GreyComponents());
         FileOptions options;
         // SOF10 is progressive and arithmetic-coded at once. The process pair has room for one
         // word, and the expected one is arithmetic, not progressive.
         options.SofMarker = marker::SOF10;
         return WriteProgressive(image, TypicalProgressiveScript(image), options);
       },
       "width=8 height=8 components=1 colorspace=Grayscale process=arithmetic precision=8 "
       "sampling=1x1 restart=0 " +
           plain},
      {"CommentsAndOtherApplicationSegmentsAndFillBytes",
       [] {
         FileOptions options;
         options.Comments = {"made by a test", std::string(5000, 'c'), ""};
         Bytes file = Baseline(33, 17, YCbCrComponents(2, 2), options);
         JpegBuilder extra;
         // APP1 and APP2 are the segments that carry EXIF, XMP and ICC data, but these payloads
         // are only repeated letters without the identifying text. They must count as foreign
         // segments, giving exif=no and icc=no rather than malformed. The fill comes last, so it
         // stands directly before the writer's next marker, where the JPEG format allows extra $FF
         // bytes.
         extra.App(1, Bytes(300, 'e')).App(2, Bytes(6000, 'i')).App(3, {}).Fill(3);
         InsertBytes(file, 2, extra.Take());
         return file;
       },
       "width=33 height=17 components=3 colorspace=YCbCr process=baseline precision=8 "
       "sampling=2x2,1x1,1x1 restart=0 " +
           plain},
      {"TenComponents",
       [] {
         std::vector<FrameComponent> components;
         // The remainders run through horizontal factors 1 to 4 and vertical factors 1 to 3. Id 1
         // gives 1 + 1 % 4 = 2 and 1 + 1 % 3 = 2, so 2x2; id 3 gives 4x1; id 10 gives 3x2. Ten
         // components are the most the tool takes, as the case with eleven among the failures
         // shows.
         for (int id = 1; id <= 10; id++) components.push_back({id, 1 + id % 4, 1 + id % 3, 0});
         return HeaderOnly(64, 64, components);
       },
       "width=64 height=64 components=10 colorspace=Unknown process=baseline precision=8 "
       "sampling=2x2,3x3,4x1,1x2,2x3,3x1,4x2,1x3,2x1,3x2 restart=0 " +
           none + " panorama=no"},
      // Panorama mode takes pictures 640 to 11000 wide and at most 1500 high, else the largest
      // reduction of 1/2, 1/4 and 1/8 that fits.
      {"PanoramaAtFullSize", [] { return HeaderOnly(11000, 1500, YCbCrComponents(2, 2)); },
       "width=11000 height=1500 components=3 colorspace=YCbCr process=baseline precision=8 "
       "sampling=2x2,1x1,1x1 restart=0 " +
           none + " panorama=1/1"},
      {"PanoramaAtHalfSize", [] { return HeaderOnly(11001, 640, GreyComponents()); },
       "width=11001 height=640 components=1 colorspace=Grayscale process=baseline precision=8 "
       "sampling=1x1 restart=0 " +
           none + " panorama=1/2"},
      {"PanoramaAtAnEighth", [] { return HeaderOnly(65500, 12000, GreyComponents()); },
       "width=65500 height=12000 components=1 colorspace=Grayscale process=baseline precision=8 "
       "sampling=1x1 restart=0 " +
           none + " panorama=1/8"},
      {"TooNarrowForPanorama", [] { return HeaderOnly(639, 100, GreyComponents()); },
       "width=639 height=100 components=1 colorspace=Grayscale process=baseline precision=8 "
       "sampling=1x1 restart=0 " +
           none + " panorama=no"},
      {"TooLargeForPanoramaAtAnySize", [] { return HeaderOnly(65500, 65500, GreyComponents()); },
       "width=65500 height=65500 components=1 colorspace=Grayscale process=baseline "
       "precision=8 sampling=1x1 restart=0 " +
           none + " panorama=no"},
      {"CmykIsNoPanorama",
       [] {
         // At 2000 x 1000 the size alone would fit panorama mode without reduction, so the answer
         // "no" can only come from the four components.
         return HeaderOnly(2000, 1000, Plain({1, 2, 3, 4}));
       },
       "width=2000 height=1000 components=4 colorspace=CMYK process=baseline precision=8 "
       "sampling=1x1,1x1,1x1,1x1 restart=0 " +
           none + " panorama=no"},
      {"ArithmeticIsNoPanorama",
       [] {
         FileOptions options = NoMarkers();
         options.SofMarker = marker::SOF9;
         Bytes file = Baseline(8, 8, GreyComponents(), options);
         // Counted from the marker's $FF byte, two bytes are the marker, two the length and one
         // the precision, so the height starts at offset 5 and the width at 7. The bytes set a
         // height of $0300 = 768 and a width of $1000 = 4096. That size fits panorama mode, which
         // leaves the arithmetic coding as the reason for "no". The scan still holds 8 x 8 pixels,
         // which --info does not mind.
         Poke(file, FindMarker(file, marker::SOF9) + 5, {0x03, 0x00, 0x10, 0x00});
         return file;
       },
       "width=4096 height=768 components=1 colorspace=Grayscale process=arithmetic precision=8 "
       "sampling=1x1 restart=0 " +
           none + " panorama=no"},
      {"PhotoSphereMetadata",
       [] {
         FileOptions options;
         // Unit 2 is dots per centimetre and must be printed as dpcm. The two densities differ so
         // that swapped values would be noticed.
         options.Jfif->Units = 2;
         options.Jfif->XDensity = 118;
         options.Jfif->YDensity = 59;
         return WithSegments(
             [](JpegBuilder& b) {
               b.App(1, ExifOrientationPayload(8));
               // A profile of 900 bytes split at 500 needs more than one APP2 segment, so icc=yes
               // shows that the tool accepts a profile in several pieces.
               for (const Bytes& chunk : IccChunks(IccProfile(900), 500)) b.App(2, chunk);
               b.App(1, XmpPayload(GPanoPacket({{"ProjectionType", "equirectangular"},
                                                {"FullPanoWidthPixels", "16"},
                                                {"FullPanoHeightPixels", "8"},
                                                {"CroppedAreaImageWidthPixels", "16"},
                                                {"CroppedAreaImageHeightPixels", "6"},
                                                {"CroppedAreaLeftPixels", "0"},
                                                {"CroppedAreaTopPixels", "+1"}})));
             },
             options);
       },
       colour + "jfif=yes xdensity=118 ydensity=59 units=dpcm adobe=no exif=yes orientation=8 "
                "icc=yes xmp=yes GPano:ProjectionType=equirectangular "
                "GPano:FullPanoWidthPixels=16 GPano:FullPanoHeightPixels=8 "
                "GPano:CroppedAreaImageWidthPixels=16 GPano:CroppedAreaImageHeightPixels=6 "
                "GPano:CroppedAreaLeftPixels=0 GPano:CroppedAreaTopPixels=1 panorama=no"},
      // Whatever the metadata holds, the line stays one line of pairs.
      {"TextValuesAreQuoted",
       [] {
         return WithSegments([](JpegBuilder& b) {
           b.App(1, XmpPayload(GPanoPacket({{"ProjectionType", "a b=&quot;c\\&#9;&#10;&#127;"}})));
         });
       },
       colour + xmpOnly + " GPano:ProjectionType=\"a b=\\\"c\\\\\\t\\n\\x7f\" panorama=no"},
      {"EmptyTextValue",
       [] {
         return WithSegments([](JpegBuilder& b) {
           // An attribute that is there but empty is still a value, so it is printed as an empty
           // pair of quotes. The other GPano properties are absent from the packet and leave no
           // pair on the line at all.
           b.App(1, XmpPayload(GPanoPacket({{"ProjectionType", ""}})));
         });
       },
       colour + xmpOnly + " GPano:ProjectionType=\"\" panorama=no"},
      {"MalformedSegments",
       [] {
         FileOptions options;
         // Each of the four segments is broken in its own way: JFIF with major version 2 and unit
         // 7, EXIF with orientation 0 where 1 to 8 are valid, XMP with an element that is never
         // closed, and ICC with its second chunk alone. Malformed metadata is a fact and not a
         // failure, so the exit status stays 0. The densities are still printed, and the unit as
         // its bare number.
         options.Jfif->MajorVersion = 2;
         options.Jfif->Units = 7;
         return WithSegments(
             [](JpegBuilder& b) {
               b.App(1, ExifOrientationPayload(0))
                   .App(1, XmpPayload("<x:xmpmeta>"))
                   .App(2, IccChunks(IccProfile(900), 500)[1]);
             },
             options);
       },
       colour + "jfif=malformed xdensity=1 ydensity=1 units=7 adobe=no exif=malformed "
                "icc=malformed xmp=malformed panorama=no"},
      {"UnknownAdobeTransformIsMalformed",
       [] {
         // An unknown transform is not taken to mean RGB. With the ids 1, 2, 3 the colour space
         // falls back to YCbCr, and only the adobe pair tells that something was odd.
         return Baseline(8, 8, Plain({1, 2, 3}), WithAdobe(9));
       },
       "width=8 height=8 components=3 colorspace=YCbCr process=baseline precision=8 "
       "sampling=1x1,1x1,1x1 restart=0 jfif=no adobe=malformed exif=no icc=no xmp=no "
       "panorama=no"},
  };
  return cases;
}

class InfoTest : public ::testing::TestWithParam<InfoCase> {
protected:
  // GoogleTest builds a new fixture object for every case, so each one has a folder of its own and
  // sees no files of another.
  ScratchDir dir_;
};

TEST_P(InfoTest, PrintsTheFactsOnOneLineAfterTheNameAndSize) {
  const Bytes bytes = GetParam().make();
  const std::string file = dir_.Write("picture.jpg", bytes);
  const ToolRun run = RunTool(dir_, {"--info", file});
  EXPECT_EQ(run.exitCode, 0);
  // The whole of standard output is compared, so an extra line or pair fails too. The path is
  // expected without quotes, which holds as long as the temporary folder's name has no character
  // that the tool quotes.
  EXPECT_EQ(run.out, "file=" + file + " size=" + std::to_string(bytes.size()) + " " +
                         GetParam().facts + "\n");
  EXPECT_EQ(run.err, "");
}

// The names become part of the test names, so within one table they must be unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Files, InfoTest, ::testing::ValuesIn(InfoCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// The facts of a 16 x 8 colour file with the test writer's JFIF segment, after its name and size.
constexpr const char* kColourFacts =
    "width=16 height=8 components=3 colorspace=YCbCr process=baseline precision=8 "
    "sampling=2x1,1x1,1x1 restart=0 jfif=yes xdensity=1 ydensity=1 units=none adobe=no exif=no "
    "icc=no xmp=no panorama=no";

TEST(InfoCommandTest, StandardInputIsNamedDashAndHasASizeOnlyWhenItIsAFile) {
  ScratchDir dir;
  const Bytes file = Baseline(16, 8, testjpeg::YCbCrComponents(2, 1));
  ToolStreams fromFile;
  // Standard input is a regular file here, so the tool can learn its size although it is named
  // only as a dash. The pipe further down gives the same bytes without a size, and the size pair
  // must then be missing.
  fromFile.input = dir.Write("good.jpg", file);
  ToolRun run = RunTool(dir, {"--info", "-"}, fromFile);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "file=- size=" + std::to_string(file.size()) + " " + kColourFacts + "\n");

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The whole file goes into the pipe before there is a reader, so it has to fit the pipe's buffer
  // or this call would block for good. A file of 16 x 8 pixels is small enough.
  ASSERT_EQ(write(fds[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
  // The write end must be closed before the tool starts. The child would otherwise inherit it, the
  // pipe would never reach its end, and a tool reading to the end would hang.
  close(fds[1]);
  ToolStreams fromPipe;
  fromPipe.inputFd = fds[0];
  run = RunTool(dir, {"--info=-"}, fromPipe);
  close(fds[0]);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, std::string("file=- ") + kColourFacts + "\n");
}

TEST(InfoCommandTest, SeveralFilesGiveALineEachInTheirOrder) {
  ScratchDir dir;
  const Bytes file = Baseline(16, 8, testjpeg::YCbCrComponents(2, 1));
  const std::string size = " size=" + std::to_string(file.size()) + " ";
  const std::string a = dir.Write("a.jpg", file);
  const std::string text = dir.Write("b.txt", {'G', 'I', 'F', '8', '9', 'a'});
  dir.Write("-c.jpg", file);
  ToolStreams inDir;
  inDir.workingDir = dir.Path();
  const std::string line = std::string(kColourFacts) + "\n";

  // The facts of every file that has them; a file that has none is said on standard error in
  // its turn, and the exit status tells that one failed.
  ToolRun run = RunTool(dir, {"--info", "a.jpg", "--info=b.txt", "--", "-c.jpg", "a.jpg"}, inDir);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out,
            "file=a.jpg" + size + line + "file=-c.jpg" + size + line + "file=a.jpg" + size + line);
  EXPECT_EQ(run.err, "vindral-decode: b.txt: Not a JPEG file: starts with $47 $49\n");
  // A file named before --info counts as one of its files too, and comes first.
  run = RunTool(dir, {a, "--info", a});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "file=" + a + size + line + "file=" + a + size + line);
  EXPECT_EQ(run.err, "");
}

TEST(InfoCommandTest, JsonGivesTheSameFactsAsOneObjectPerFile) {
  ScratchDir dir;
  const Bytes file = WithSegments([](JpegBuilder& b) {
    b.App(1, testjpeg::ExifOrientationPayload(3, true))
        .App(1, testjpeg::XmpPayload(testjpeg::GPanoPacket(
                    {{"ProjectionType", "equirectangular"}, {"FullPanoWidthPixels", "16"}})));
  });
  const std::string in = dir.Write("sphere.jpg", file);
  const std::string missing = (dir.Path() / "missing.jpg").string();
  const ToolRun run = RunTool(dir, {"--info", "--json", in, missing});
  EXPECT_EQ(run.exitCode, 1);
  // JSON differs from the text line in two ways. A file with XMP gets every GPano key, and the
  // properties it does not set are null, where the text line leaves them out. A file that fails
  // still gets an object, with its error, so that standard output has one object per argument; the
  // same message goes to standard error as well, and the exit status is 1.
  EXPECT_EQ(run.out,
            "{\"file\": \"" + in + "\", \"size\": " + std::to_string(file.size()) +
                ", \"width\": 16, \"height\": 8, \"components\": 3, \"colorspace\": \"YCbCr\", "
                "\"process\": \"baseline\", \"precision\": 8, \"sampling\": \"2x1,1x1,1x1\", "
                "\"restart\": 0, \"jfif\": \"yes\", \"xdensity\": 1, \"ydensity\": 1, "
                "\"units\": \"none\", \"adobe\": \"no\", \"exif\": \"yes\", \"orientation\": 3, "
                "\"icc\": \"no\", \"xmp\": \"yes\", \"GPano:ProjectionType\": \"equirectangular\", "
                "\"GPano:FullPanoWidthPixels\": 16, \"GPano:FullPanoHeightPixels\": null, "
                "\"GPano:CroppedAreaImageWidthPixels\": null, "
                "\"GPano:CroppedAreaImageHeightPixels\": null, "
                "\"GPano:CroppedAreaLeftPixels\": null, \"GPano:CroppedAreaTopPixels\": null, "
                "\"panorama\": \"no\"}\n"
                "{\"file\": \"" +
                missing + "\", \"error\": \"Cannot open: No such file or directory\"}\n");
  EXPECT_EQ(run.err, "vindral-decode: " + missing + ": Cannot open: No such file or directory\n");
}

// File names and XMP texts may hold anything: JSON strings escape what JSON must, and give a
// byte that is not UTF-8 as U+FFFD; key=value lines quote such values.
TEST(InfoCommandTest, NamesAndTextsAreEscaped) {
  ScratchDir dir;
  const Bytes file = WithSegments([](JpegBuilder& b) {
    // The XMP text has a two-byte and a three-byte UTF-8 character, which must pass through
    // unchanged, and then a quote, a backslash and the control character 1, which must be escaped
    // in both output forms.
    b.App(1, testjpeg::XmpPayload(testjpeg::GPanoPacket(
                 {{"ProjectionType", "\xC3\xA9qui\xE2\x80\x94&quot;\\&#1;"}})));
  });
  // The byte $FF can never occur in UTF-8, while $C3 $A9 right behind it is a valid character. The
  // tool has to replace just the one bad byte and pick up again at the next. The name is looked up
  // in the working folder to keep the scratch path out of the expected text.
  dir.Write("o\x01\xFF\xC3\xA9 \"n\".jpg", file);
  ToolStreams inDir;
  inDir.workingDir = dir.Path();
  ToolRun run = RunTool(dir, {"--info", "--json", "o\x01\xFF\xC3\xA9 \"n\".jpg"}, inDir);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.rfind("{\"file\": \"o\\u0001\\ufffd\xC3\xA9 \\\"n\\\".jpg\", ", 0), 0u)
      << run.out;
  EXPECT_NE(
      run.out.find(", \"GPano:ProjectionType\": \"\xC3\xA9qui\xE2\x80\x94\\\"\\\\\\u0001\", "),
      std::string::npos)
      << run.out;
  run = RunTool(dir, {"--info", "o\x01\xFF\xC3\xA9 \"n\".jpg"}, inDir);
  // The key=value line has no rule about UTF-8: byte 1 becomes \x01, but $FF is passed on as it
  // is, unlike in JSON.
  EXPECT_EQ(run.out.rfind("file=\"o\\x01\xFF\xC3\xA9 \\\"n\\\".jpg\" size=", 0), 0u) << run.out;
  EXPECT_NE(run.out.find(" GPano:ProjectionType=\"\xC3\xA9qui\xE2\x80\x94\\\"\\\\\\x01\" "),
            std::string::npos)
      << run.out;
}

// ---------------------------------------------------------------------------------------------
// Broken files: the decoder's message alone, one line, on standard error

struct FailureCase {
  const char* name;
  std::function<Bytes()> make; // the file
  const char* message;         // what the tool says about it
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

Bytes Good() {
  // This is the valid file that many cases below cut or change at one place. With 2x2 sampling a
  // coding unit covers 16 x 16 pixels, so 33 x 17 needs 3 by 2 units, and those at the right and
  // bottom edges are only partly filled.
  return Baseline(33, 17, testjpeg::YCbCrComponents(2, 2));
}

const std::vector<FailureCase>& FailureCases() {
  using namespace testjpeg;
  static const std::vector<FailureCase> cases = {
      {"Empty", [] { return Bytes{}; }, "Empty input file"},
      {"Text", [] { return Bytes{'H', 'e', 'l', 'l', 'o', '\n'}; },
       "Not a JPEG file: starts with $48 $65"},
      {"OneByte", [] { return Bytes{0xFF}; }, "Premature end of JPEG file"},
      {"CutInTheFrameHeader", [] { return CutAt(Good(), FindMarker(Good(), marker::SOF0) + 7); },
       "Premature end of JPEG file"},
      {"CutInAComment",
       [] {
         FileOptions options;
         options.Comments = {std::string(100, 'c')};
         Bytes file = Baseline(8, 8, GreyComponents(), options);
         // Fifty bytes from the marker on are kept. Four of them are the marker and the length, so
         // 46 of the comment's 100 letters remain and the file ends inside a segment that --info
         // would otherwise skip.
         return CutAt(file, FindMarker(file, marker::COM) + 50);
       },
       "Premature end of JPEG file"},
      {"CommentLongerThanTheFile",
       [] {
         JpegBuilder b;
         // The length field promises 65535 bytes and one follows. Skipping by the stated length
         // must notice the end of the file.
         b.Soi().SegmentWithLength(marker::COM, 0xFFFF, {'x'});
         return b.Take();
       },
       "Premature end of JPEG file"},
      {"NoScan",
       [] {
         Bytes file = Good();
         Bytes cut = CutAt(file, FindMarker(file, marker::SOS));
         // The tables and the frame header are whole, and the file ends properly with EOI where
         // the scan should start. This has a message of its own, different from that for a file
         // which has no frame header either, as in the next case.
         cut.insert(cut.end(), {0xFF, marker::EOI});
         return cut;
       },
       "Invalid JPEG file structure: missing SOS marker"},
      {"TablesOnly",
       [] {
         JpegBuilder b;
         b.Soi().Dqt({DqtTable{0, 0, FlatQuant(1)}}).Eoi();
         return b.Take();
       },
       "JPEG datastream contains no image"},
      {"Lossless",
       [] {
         Bytes file = Good();
         // Offset 1 is the second byte of the marker, the one that holds its type. Everything
         // behind it stays a valid baseline header, so the type alone causes the refusal.
         Poke(file, FindMarker(file, marker::SOF0) + 1, marker::SOF3);
         return file;
       },
       "Unsupported JPEG process: SOF type $C3"},
      {"Precision12",
       [] {
         Bytes file = Good();
         // The precision follows the two marker bytes and the two length bytes, hence offset 4.
         Poke(file, FindMarker(file, marker::SOF0) + 4, 12);
         return file;
       },
       "Unsupported JPEG data precision 12"},
      {"TooWide", [] { return HeaderOnly(65501, 8, GreyComponents()); },
       "Maximum supported image dimension is 65500 pixels"},
      {"EmptyImage", [] { return HeaderOnly(0, 8, GreyComponents()); },
       "Empty JPEG image (DNL not supported)"},
      {"SamplingFactor5",
       [] {
         // Sampling factors run from 1 to 4, so 5 is the first value too high.
         return HeaderOnly(8, 8, {{1, 5, 1, 0}});
       },
       "Bogus sampling factors"},
      {"ElevenComponents",
       [] {
         std::vector<FrameComponent> components;
         // One component more than the ten that the facts test accepts.
         for (int id = 1; id <= 11; id++) components.push_back({id, 1, 1, 0});
         return HeaderOnly(8, 8, components);
       },
       "Too many color components: 11, max 10"},
      {"GarbageBetweenSegments",
       [] {
         Bytes file = Good();
         // The stray bytes stand where a marker should begin. The message has to count all three
         // and name the marker found after them, which is DQT, $DB.
         InsertBytes(file, FindMarker(file, marker::DQT), {'x', 'y', 'z'});
         return file;
       },
       "Corrupt JPEG data: 3 extraneous bytes before marker $DB"},
      {"BadFrameLength",
       [] {
         Bytes file = Good();
         // Offset 3 is the low byte of the segment's length. A frame header with three components
         // is 8 + 3 * 3 = 17 bytes long, so 12 contradicts the component count.
         Poke(file, FindMarker(file, marker::SOF0) + 3, 12);
         return file;
       },
       "Bogus marker length"},
  };
  return cases;
}

class FailureTest : public ::testing::TestWithParam<FailureCase> {
protected:
  ScratchDir dir_;
};

TEST_P(FailureTest, NamesTheProgramAndTheFileBeforeTheDecodersMessageAndExits1) {
  const std::string file = dir_.Write("broken.jpg", GetParam().make());
  const ToolRun run = RunTool(dir_, {"--info", file});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  // Comparing the whole of standard error shows that the tool says this one line and nothing more,
  // and the empty standard output that no half-finished line of facts got out.
  EXPECT_EQ(run.err, "vindral-decode: " + file + ": " + GetParam().message + "\n");
}

INSTANTIATE_TEST_SUITE_P(Files, FailureTest, ::testing::ValuesIn(FailureCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ToolFileTest, FileThatCannotBeOpenedIsNamedInOneLine) {
  ScratchDir dir;
  const std::string missing = (dir.Path() / "missing.jpg").string();
  ToolRun run = RunTool(dir, {"--info", missing});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "vindral-decode: " + missing + ": Cannot open: No such file or directory\n");

  run = RunTool(dir, {"--info", dir.Path().string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "vindral-decode: " + dir.Path().string() + ": Cannot open: Is a directory\n");

  // A read that fails is the file's failure too, not the decoder's: a folder as standard input.
  ToolStreams folderIn;
  // Opening a folder for reading succeeds, so the tool starts with it as descriptor 0 and fails
  // only at its first read. That is why the message says "Cannot read" here, but "Cannot open"
  // when the folder is named as an argument.
  folderIn.input = dir.Path().string();
  run = RunTool(dir, {"--info", "-"}, folderIn);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "vindral-decode: standard input: Cannot read: Is a directory\n");
}

TEST(ToolFileTest, CutFileFailsInOneLineUntilTheHeaderIsWhole) {
  ScratchDir dir;
  FileOptions options;
  options.Comments = {"comment"};
  options.RestartInterval = 1;
  const Bytes file = Baseline(20, 20, testjpeg::YCbCrComponents(2, 1), options);
  // This is the offset of the first byte behind the scan header. It splits the cuts into those
  // that must fail and those that must succeed, because --info needs the headers but none of the
  // scan data.
  const size_t headerEnd = testjpeg::ScanDataOffset(file);
  // Cuts inside every segment up to the scan header, then at and after its end.
  std::vector<size_t> cuts;
  for (const testjpeg::MarkerPosition& m : testjpeg::ListMarkers(file)) {
    // The list goes on with markers behind the scan header, such as EOI. Cuts there would no
    // longer hit a header segment.
    if (m.Offset >= headerEnd) break;
    // One byte in parts the marker's two bytes, three bytes in parts its length field, and five
    // bytes in leaves one byte of the contents. For SOI, which has no length, the latter two fall
    // into the segment after it.
    cuts.insert(cuts.end(), {m.Offset + 1, m.Offset + 3, m.Offset + 5});
  }
  // These three are the boundary itself: one byte short fails, while exactly the header, or the
  // header with two bytes of scan data, gives the full facts.
  cuts.insert(cuts.end(), {headerEnd - 1, headerEnd, headerEnd + 2});
  const std::string facts =
      "width=20 height=20 components=3 colorspace=YCbCr process=baseline precision=8 "
      "sampling=2x1,1x1,1x1 restart=1 " +
      std::string(kPlainJfif) + "\n";
  for (size_t length : cuts) {
    SCOPED_TRACE(length);
    const std::string cut = dir.Write("cut.jpg", testjpeg::CutAt(file, length));
    const ToolRun run = RunTool(dir, {"--info", cut});
    if (length < headerEnd) {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err, "vindral-decode: " + cut + ": Premature end of JPEG file\n");
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_EQ(run.exitCode, 0);
      // The size printed is that of the cut file, while the rest of the line is the same as for
      // the whole one.
      EXPECT_EQ(run.out, "file=" + cut + " size=" + std::to_string(length) + " " + facts);
      EXPECT_EQ(run.err, "");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The command line

TEST(ToolCommandLineTest, HelpAndVersionGoToStandardOutput) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string start; // what standard output starts with
  };
  // Help and version win over the rest of the command line. The value 8 for --colors is a usage
  // error by itself, and missing.jpg does not exist, yet both runs have to exit with 0 and leave
  // standard error empty.
  const std::vector<Case> cases = {
      {{"--help"}, "Usage: vindral-decode [options] IN.jpg OUT\n"},
      {{"-h"}, "Usage: vindral-decode [options] IN.jpg OUT\n"},
      {{"--colors", "8", "--help"}, "Usage: vindral-decode [options] IN.jpg OUT\n"},
      {{"--version"}, "vindral-decode (Vindral) 1.1\n"},
      {{"--info", "missing.jpg", "--version"}, "vindral-decode (Vindral) 1.1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ToolRun run = RunTool(dir, c.args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind(c.start, 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
  // The loop checks only how the output starts; here the version line must be all there is.
  EXPECT_EQ(RunTool(dir, {"--version"}).out, "vindral-decode (Vindral) 1.1\n");
}

// ---------------------------------------------------------------------------------------------
// Decoding into a BMP file

// Loads a BMP file with the platform's own reader, which refuses a broken one.
TBitmap LoadBitmap(const std::string& bytes) {
  TBitmap bitmap;
  bitmap.LoadFromBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  return bitmap;
}

struct OptionRun {
  const char* name;
  std::vector<std::string> args; // the options on the command line
  // These options go to the decode core inside the test process, and its BMP is what the tool's
  // file is compared with. A case proves something only if they say the same as args.
  JpegDecodeOptions options;     // what they mean for the decode core
  uint32_t scaleDenom = 1;       // the --scale they ask for, 1/scaleDenom
  // A new case must set this to false when its options come to the defaults, otherwise the test
  // that compares pictures fails for it. That holds for --tolerant on an intact file and for
  // --scale 2/3, whose expected picture is the full-size one.
  bool changesPicture = true;    // the picture differs from that of the defaults
};

void PrintTo(const OptionRun& c, std::ostream* out) {
  *out << c.name;
}

const std::vector<OptionRun>& OptionRuns() {
  using C = TNumOfColors;
  static const std::vector<OptionRun> runs = {
      {"Defaults", {}, Core(), 1, false},
      {"Colors16", {"--colors", "16"}, Core([](auto& o) { o.NumOfColors = C::_16; })},
      {"Colors256", {"--colors", "256"}, Core([](auto& o) { o.NumOfColors = C::_256; })},
      {"Colors256WithEquals", {"--colors=256"}, Core([](auto& o) { o.NumOfColors = C::_256; })},
      {"ColorsTrueColor", {"--colors", "truecolor"}, Core(), 1, false},
      {"DctInt", {"--dct", "int"}, Core(), 1, false},
      {"DctFast", {"--dct", "fast"}, Core([](auto& o) { o.DCTMethod = TDCTMethod::FastInteg; })},
      {"DctFloat", {"--dct", "float"}, Core([](auto& o) {
         o.DCTMethod = TDCTMethod::FloatingPoint;
       })},
      {"DitherNone", {"--colors", "256", "--dither", "none"}, Core([](auto& o) {
         o.NumOfColors = C::_256;
         o.Dither = TDither::None;
       })},
      {"DitherFs", {"--colors", "16", "--dither", "fs"}, Core([](auto& o) {
         // No dither is set here although the command line names one: fs is what the core uses by
         // default, so the expected options equal those of Colors16.
         o.NumOfColors = C::_16;
       })},
      {"DitherOrdered", {"--colors", "16", "--dither", "ordered"}, Core([](auto& o) {
         o.NumOfColors = C::_16;
         o.Dither = TDither::Ordered;
       })},
      {"Fast", {"--fast"}, Core([](auto& o) { o.FastProcessing = true; })},
      {"FastColors256", {"--fast", "--colors", "256"}, Core([](auto& o) {
         o.FastProcessing = true;
         o.NumOfColors = C::_256;
       })},
      {"Grayscale", {"--grayscale"}, Core([](auto& o) { o.GrayScale = true; })},
      {"Grayscale16", {"--grayscale", "--colors", "16"}, Core([](auto& o) {
         o.GrayScale = true;
         o.NumOfColors = C::_16;
       })},
      {"NoSmooth", {"--nosmooth"}, Core([](auto& o) { o.NoSmooth = true; })},
      {"OnePass", {"--onepass", "--colors", "256"}, Core([](auto& o) {
         o.OnePass = true;
         o.NumOfColors = C::_256;
       })},
      {"Viewer", {"--viewer"}, Core([](auto& o) { o.FastProcessing = true; })},
      {"ViewerAfterColors", {"--colors", "16", "--viewer"}, Core([](auto& o) {
         // The later option wins: --viewer sets the colour count back to true colour, so the 16
         // colours asked for before it must not show in the expected options.
         o.FastProcessing = true;
       })},
      {"Tolerant", {"--tolerant"}, Core(), 1, false},
      {"ScaleHalf", {"--scale", "1/2"}, Core(), 2},
      {"ScaleQuarter", {"--scale=1/4"}, Core(), 4},
      {"ScaleEighthViewer",
       {"--scale", "1/8", "--viewer"},
       Core([](auto& o) { o.FastProcessing = true; }),
       8},
      {"ScaleTwoThirds", {"--scale", "2/3"}, Core(), 1, false},
  };
  return runs;
}

class DecodeOptionTest : public ::testing::TestWithParam<OptionRun> {
protected:
  ScratchDir dir_;
};

TEST_P(DecodeOptionTest, WritesTheViewersBitmap) {
  const OptionRun& c = GetParam();
  const Bytes file = Photo(61, 35, testjpeg::YCbCrComponents(2, 2));
  const std::string in = dir_.Write("photo.jpg", file);
  const std::string out = (dir_.Path() / "photo.bmp").string();
  std::vector<std::string> args = c.args;
  // The files go last, behind the options of the case, as the usage line has them.
  args.insert(args.end(), {in, out});
  const ToolRun run = RunTool(dir_, args);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");

  const std::string bmp = ReadWholeFile(out);
  // The comparison is byte for byte, headers and palette included. The checks after it guard
  // against a bitmap that is wrong in the same way on both sides.
  EXPECT_EQ(bmp, CoreBitmap(file, c.options, c.scaleDenom));
  const TBitmap bitmap = LoadBitmap(bmp);
  // A reduced size is rounded up. At 1/8 the width is (61 + 7) / 8 = 8 and the height (35 + 7) / 8
  // = 5; at 1/2 they are 31 and 18. Neither 61 nor 35 divides evenly, so rounding down would be
  // noticed.
  EXPECT_EQ(bitmap.Width(), (61 + int(c.scaleDenom) - 1) / int(c.scaleDenom));
  EXPECT_EQ(bitmap.Height(), (35 + int(c.scaleDenom) - 1) / int(c.scaleDenom));
  // A picture of 16 colours is stored with 8 bits a pixel as well, as is a grey one. Only true
  // colour gives 24 bits.
  const bool eightBit = c.options.GrayScale || c.options.NumOfColors != TNumOfColors::TrueColor;
  EXPECT_EQ(bitmap.PixelFormat(), eightBit ? pf8bit : pf24bit);
}

INSTANTIATE_TEST_SUITE_P(Options, DecodeOptionTest, ::testing::ValuesIn(OptionRuns()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DecodeFilesTest, OptionsChangeThePicture) {
  // Not every option may give the same picture: the comparison above would then prove little.
  const Bytes file = Photo(61, 35, testjpeg::YCbCrComponents(2, 2));
  const std::string plain = CoreBitmap(file, Core());
  for (const OptionRun& c : OptionRuns()) {
    if (!c.changesPicture) continue;
    SCOPED_TRACE(c.name);
    // The tool is not run here: both pictures come from the core, so a failure means that the test
    // picture or the case is unfit, not that the tool is wrong.
    EXPECT_NE(CoreBitmap(file, c.options, c.scaleDenom), plain);
  }
}

TEST(DecodeFilesTest, StandardInputAndOutput) {
  ScratchDir dir;
  const Bytes file = Photo(40, 24, testjpeg::GreyComponents());
  const std::string in = dir.Write("grey.jpg", file);
  const std::string expected = CoreBitmap(file, Core());

  // A dash has no extension to tell the format from, so --format has to be given when the picture
  // goes to standard output.
  ToolRun run = RunTool(dir, {"--format", "bmp", in, "-"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, expected);

  const std::string out = (dir.Path() / "from-stdin.bmp").string();
  // The braces fill ToolStreams from its first member on, so this makes the JPEG file the tool's
  // standard input. The output file's name gives the format here.
  run = RunTool(dir, {"-", out}, {in});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadWholeFile(out), expected);

  // "--" ends the options: a file may be named like one.
  dir.Write("-odd.jpg", file);
  // The streams are the input file, no descriptor for standard error, and the working folder, in
  // the order of the struct. The source is already grey, so --grayscale must not change a byte,
  // and the bitmap expected is still the one made with default options.
  run = RunTool(dir, {"--grayscale", "--format=bmp", "--", "-odd.jpg", "-"},
                {"/dev/null", -1, dir.Path()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, expected);
}

TEST(DecodeFilesTest, TolerantDecodeRecoversACutFileAndNamesTheWarning) {
  ScratchDir dir;
  const Bytes whole = Photo(64, 48, testjpeg::YCbCrComponents(2, 2));
  const size_t data = testjpeg::ScanDataOffset(whole);
  const std::string in =
      dir.Write("cut.jpg", testjpeg::CutAt(whole, data + (whole.size() - data) / 2));
  const std::string out = (dir.Path() / "cut.bmp").string();

  // A strict decode ends at the warning, and says once that --tolerant would go on.
  ToolRun run = RunTool(dir, {in, out});
  EXPECT_EQ(run.exitCode, 1);
  // The hint is a second line, written because the failure was a warning that a strict decode does
  // not pass over. Real errors, as in the next test, come without it.
  EXPECT_EQ(run.err, "vindral-decode: " + in +
                         ": Premature end of JPEG file\n"
                         "vindral-decode: a warning ends the decode; --tolerant goes on\n");
  EXPECT_FALSE(fs::exists(out));

  run = RunTool(dir, {"--tolerant", in, out});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  // The first warning by name; the Huffman decoder's warning for the cut segment is counted.
  EXPECT_EQ(run.err, "vindral-decode: warning: Premature end of JPEG file\n"
                     "vindral-decode: 2 warnings in all\n");
  const TBitmap bitmap = LoadBitmap(ReadWholeFile(out));
  EXPECT_EQ(bitmap.Width(), 64);
  EXPECT_EQ(bitmap.Height(), 48);
  // The file has its full size although half of the scan data is missing. A row takes 64 * 3 = 192
  // bytes, which needs no padding, and 54 bytes of headers come before the 48 rows, so 9270 bytes
  // in all.
  EXPECT_EQ(ReadWholeFile(out).size(), 54u + 192 * 48);
}

TEST(DecodeFilesTest, FailuresWriteNothingAndSayWhyInOneLine) {
  ScratchDir dir;
  const std::string good = dir.Write("good.jpg", Photo(16, 16, testjpeg::GreyComponents()));
  const std::string cmyk = dir.Write("cmyk.jpg", Baseline(8, 8, Plain({1, 2, 3, 4}), NoMarkers()));
  const std::string empty = dir.Write("empty.jpg", {});
  const std::string missing = (dir.Path() / "missing.jpg").string();
  const std::string out = (dir.Path() / "out.bmp").string();
  const std::string noFolder = (dir.Path() / "no" / "out.bmp").string();
  const std::string folder = dir.Path().string();
  struct Case {
    std::vector<std::string> args;
    std::string message; // the line after "vindral-decode: "; an error, not a warning, so alone
  };
  // The dash reads the default standard input, /dev/null, and so counts as an empty file. The
  // folder as OUT needs --format, since its name has no extension and the run would otherwise end
  // as a usage error before trying to create anything. With --tolerant the CMYK file fails just
  // the same, because its error is not a warning.
  const std::vector<Case> cases = {
      {{cmyk, out}, cmyk + ": BMP output must be grayscale or RGB"},
      {{"--tolerant", cmyk, out}, cmyk + ": BMP output must be grayscale or RGB"},
      {{empty, out}, empty + ": Empty input file"},
      {{"-", out}, "standard input: Empty input file"},
      {{missing, out}, missing + ": Cannot open: No such file or directory"},
      {{folder, out}, folder + ": Cannot open: Is a directory"},
      {{good, noFolder}, noFolder + ": Cannot create: No such file or directory"},
      {{"--format", "bmp", good, folder}, folder + ": Cannot create: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ToolRun run = RunTool(dir, c.args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vindral-decode: " + c.message + "\n");
    // All cases share one folder, so a file that any of them left at this path would be caught
    // here.
    EXPECT_FALSE(fs::exists(out));
  }

  // A failed decode leaves a file already there as it was.
  const std::string kept = dir.Write("kept.bmp", {'k', 'e', 'p', 't'});
  EXPECT_EQ(RunTool(dir, {cmyk, kept}).exitCode, 1);
  EXPECT_EQ(ReadWholeFile(kept), "kept");
}

TEST(DecodeFilesTest, ProgressShowsOnATerminalOnly) {
  ScratchDir dir;
  const std::string in = dir.Write("photo.jpg", Photo(24, 200, testjpeg::YCbCrComponents(2, 2)));
  const std::string out = (dir.Path() / "photo.bmp").string();
  int master = -1, terminal = -1;
  if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) {
    GTEST_SKIP() << "no pseudo-terminal to be had";
  }
  // Standard error goes to the terminal end of the pair, so the tool sees a terminal there, and
  // the test later reads the other end. The tool has finished by the time the test reads, so all
  // its progress has to fit the terminal's buffer: 100 steps of 5 characters and 6 to clear the
  // line, 506 in all.
  const ToolRun run = RunTool(dir, {"--viewer", in, out}, {"/dev/null", terminal});
  // The test's own copy has to be closed before reading. Once no terminal end is open, read
  // returns what is buffered and then stops giving data, which ends the loop; with the copy open
  // it would wait for ever.
  close(terminal);
  std::string shown;
  char buffer[4096];
  ssize_t n;
  while ((n = read(master, buffer, sizeof buffer)) > 0) shown.append(buffer, size_t(n));
  close(master);
  EXPECT_EQ(run.exitCode, 0);

  // Every percent from 1 to 100 in turn on one line, which is cleared at the end.
  std::string expected;
  for (int p = 1; p <= 100; p++) {
    // A step is a carriage return, three places for the number and a percent sign, so 5 characters
    // and the closing null fit the 8 bytes.
    char step[8];
    std::snprintf(step, sizeof step, "\r%3d%%", p);
    expected += step;
  }
  // Four blanks cover the four visible characters of "100%", and the second carriage return leaves
  // the cursor at the start of the line.
  expected += "\r    \r";
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(ReadWholeFile(out),
            CoreBitmap(ReadFileBytes(in), Core([](auto& o) { o.FastProcessing = true; })));
}

TEST(DecodeFilesTest, EveryThreadCountWritesTheViewersBitmap) {
  ScratchDir dir;
  const std::string in = dir.Write("photo.jpg", Photo(40, 300, testjpeg::YCbCrComponents(2, 2)));
  const std::string out = (dir.Path() / "photo.bmp").string();
  const std::string expected =
      CoreBitmap(ReadFileBytes(in), Core([](auto& o) { o.FastProcessing = true; }));
  // 1 and 16 are the lowest and highest counts the option takes. Each run writes to the same OUT,
  // so the exit status is checked as well: a failed run would leave the good file of the one
  // before.
  for (const char* threads : {"1", "2", "4", "16"}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(RunTool(dir, {"--viewer", "--threads", threads, in, out}).exitCode, 0);
    EXPECT_EQ(ReadWholeFile(out), expected);
  }
}

// A wrong command line: its reason on one line, then where to find the usage; exit status 2 and
// nothing written.
TEST(ToolCommandLineTest, UsageErrorsSayWhatIsWrongInOneLine) {
  ScratchDir dir;
  const std::string in = dir.Write("good.jpg", Good());
  const std::string out = (dir.Path() / "out.bmp").string();
  struct Case {
    std::vector<std::string> args;
    std::string reason; // the first line on standard error
  };
  // An empty argument still counts as a file name, so a single one leaves only OUT missing.
  // "--colors=" has a value, an empty one, and gets another message than --colors at the end of
  // the line, which has none. Values are matched exactly, so 'FS' is not fs and '1/8x' is not 1/8.
  // The numbers 0, 17 and 65536 lie just outside their ranges.
  const std::vector<Case> cases = {
      {{}, "no IN.jpg and OUT given"},
      {{""}, "no OUT given"},
      {{in}, "no OUT given"},
      {{"--fast"}, "no IN.jpg and OUT given"},
      {{in, out, out}, "unexpected argument '" + out + "'"},
      {{"--frobnicate", in, out}, "unknown option '--frobnicate'"},
      {{"-i", in, out}, "unknown option '-i'"},
      {{"--colors", "8", in, out}, "--colors takes 16, 256, truecolor, not '8'"},
      {{"--colors=", in, out}, "--colors takes 16, 256, truecolor, not ''"},
      {{in, out, "--colors"}, "--colors needs a value"},
      {{"--dct", "slow", in, out}, "--dct takes int, fast, float, not 'slow'"},
      {{"--dither", "FS", in, out}, "--dither takes none, fs, ordered, not 'FS'"},
      {{"--scale", "0/1", in, out},
       "--scale takes N/D, two whole numbers from 1 to 65535, not '0/1'"},
      {{"--scale", "1", in, out}, "--scale takes N/D, two whole numbers from 1 to 65535, not '1'"},
      {{"--scale", "1/8x", in, out},
       "--scale takes N/D, two whole numbers from 1 to 65535, not '1/8x'"},
      {{"--scale", "1/65536", in, out},
       "--scale takes N/D, two whole numbers from 1 to 65535, not '1/65536'"},
      {{"--threads", "0", in, out}, "--threads takes a whole number from 1 to 16, not '0'"},
      {{"--threads=17", in, out}, "--threads takes a whole number from 1 to 16, not '17'"},
      {{"--threads", "two", in, out}, "--threads takes a whole number from 1 to 16, not 'two'"},
      {{"--fast=yes", in, out}, "option '--fast' takes no value"},
      {{"--json", in, out}, "--json goes with --info"},
      {{"--info"}, "--info needs a FILE"},
      {{"--json", "--info"}, "--info needs a FILE"},
      {{"--fast", "--info", in}, "--info takes files and --json, not '--fast'"},
      {{"--info", in, "--colors=16"}, "--info takes files and --json, not '--colors=16'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ToolRun run = RunTool(dir, c.args);
    // Status 2 sets a wrong command line apart from a file that could not be decoded, which gives
    // 1.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vindral-decode: " + c.reason +
                           "\nTry 'vindral-decode --help' for more information.\n");
    EXPECT_FALSE(fs::exists(out));
  }
}

// ---------------------------------------------------------------------------------------------
// Files that claim more than they hold, and the budget

constexpr uint64_t kMB = uint64_t{1} << 20;

struct HostileCase {
  const char* name;
  std::function<Bytes()> make;   // the file
  std::vector<std::string> args; // options before IN and OUT
  bool toStandardOutput;         // OUT is "-" (the BMP is then held in memory)
  int width, height;             // the frame the message names
  // A zero selects which message is expected, so budgetMB is then not looked at. Otherwise this is
  // the size of the largest buffer alone, and the test allows a little more on top of it.
  uint64_t leastNeed;            // 0: the message is ErrBmpTooLarge; else the least need, bytes
  uint64_t budgetMB;             // the budget the message names
};

void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.name;
}

uint64_t BmpBytes(uint64_t width, uint64_t height, uint64_t channels) {
  // A BMP begins with 54 bytes of headers, and an 8-bit one adds 256 palette entries of 4 bytes,
  // giving 1078. Rows are padded to a multiple of 4 bytes: 33 colour pixels take 99 bytes and are
  // stored in 100. The 64-bit type is needed because 30000 x 30000 in colour comes to 2700000054
  // bytes, more than a signed 32-bit number holds.
  return (channels == 1 ? 1078 : 54) + (width * channels + 3) / 4 * 4 * height;
}

const std::vector<HostileCase>& HostileCases() {
  using testjpeg::GreyComponents;
  using testjpeg::YCbCrComponents;
  // The first case names no --max-memory, so its 4096 MB is the tool's default budget. Its need is
  // counted in blocks: 40000 / 8 = 5000 each way, with 256 bytes for the 64 coefficients of a
  // block. In the last case the budget of 100 GB is far above any need, so that only the limit of
  // the file format can refuse the picture.
  static const std::vector<HostileCase> cases = {
      // 40000 x 40000 progressive grey: 25 million blocks of coefficients, 6.4 GB.
      {"ProgressiveGrey40000Tolerant",
       [] { return ClaimedFrame(40000, 40000, GreyComponents(), true); },
       {"--tolerant"},
       false,
       40000,
       40000,
       uint64_t{5000} * 5000 * 256,
       4096},
      // 30000 x 30000 colour to standard output: a 2.7 GB BMP held in memory, over 2 GB.
      {"Colour30000TolerantToStandardOutput",
       [] { return ClaimedFrame(30000, 30000, YCbCrComponents(1, 1), false); },
       {"--tolerant", "--max-memory", "2G"},
       true,
       30000,
       30000,
       BmpBytes(30000, 30000, 3),
       2048},
      // 40000 x 30000 colour in 256 colours: the two-pass quantizer keeps the picture, 3.6 GB.
      {"TwoPassColours40000UnderOneGigabyte",
       [] { return ClaimedFrame(40000, 30000, YCbCrComponents(1, 1), false); },
       {"--colors", "256", "--max-memory", "1024M"},
       false,
       40000,
       30000,
       uint64_t{40000} * 30000 * 3,
       1024},
      // The largest grey frame as the viewer would hold it: 4.3 GB of BMP, over 4 GB.
      {"Grey65500ToStandardOutputUnder4000M",
       [] { return ClaimedFrame(65500, 65500, GreyComponents(), false); },
       {"--max-memory", "4000M"},
       true,
       65500,
       65500,
       BmpBytes(65500, 65500, 1),
       4000},
      // A colour frame 65500 wide and high: the BMP's 32-bit size field cannot say 12.9 GB.
      {"Colour65500TooLargeForABmp",
       [] { return ClaimedFrame(65500, 65500, YCbCrComponents(1, 1), false); },
       {"--max-memory", "100G"},
       false,
       65500,
       65500,
       0,
       0},
  };
  return cases;
}

class HostileFileTest : public ::testing::TestWithParam<HostileCase> {
protected:
  ScratchDir dir_;
};

TEST_P(HostileFileTest, RefusedAtOnceWithWhatItWouldNeed) {
  const HostileCase& c = GetParam();
  const std::string in = dir_.Write("claims.jpg", c.make());
  const std::string out = (dir_.Path() / "out.bmp").string();
  std::vector<std::string> args = c.args;
  // Standard output has no name to take the format from; out.bmp has.
  if (c.toStandardOutput) args.insert(args.end(), {"--format", "bmp"});
  args.insert(args.end(), {in, c.toStandardOutput ? "-" : out});
  const ToolRun run = RunTool(dir_, args);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  const std::string frame = "vindral-decode: " + in + ": Image of " + std::to_string(c.width) +
                            " x " + std::to_string(c.height) + " pixels ";
  if (c.leastNeed == 0) {
    EXPECT_EQ(run.err, frame + "is too large for a BMP file (4 GB at most)\n");
  } else {
    unsigned long need = 0, budget = 0;
    // The expected text serves as the scanf format, so the scratch path in it must hold no percent
    // sign. The result of 2 means that the text up to both numbers matched. A line feed in a scanf
    // format matches any white space, or none, so the number of lines is counted separately below.
    ASSERT_EQ(std::sscanf(run.err.c_str(),
                          (frame + "needs %lu MB, more than the budget of %lu MB\n").c_str(), &need,
                          &budget),
              2)
        << run.err;
    EXPECT_EQ(budget, c.budgetMB);
    // The need is rounded up to whole megabytes. For the 30000 x 30000 BMP, 2700000054 bytes make
    // 2575 MB, so the message may name from 2575 to 2639.
    EXPECT_GE(need, (c.leastNeed + kMB - 1) / kMB);
    EXPECT_LE(need, (c.leastNeed + kMB - 1) / kMB + 64) << "the pools beside it are small";
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  // Nothing is left behind: no OUT, no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 3)
      << "claims.jpg, stdout and stderr only";
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFileTest, ::testing::ValuesIn(HostileCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(HostileInputTest, EndlessZerosOnStandardInputAreRefusedAtTheirFirstBytes) {
  ScratchDir dir;
  const std::string out = (dir.Path() / "out.bmp").string();
  ToolStreams zeros;
  // This device never ends. A tool that read its whole input before looking at it would never come
  // back, so the test also shows that the first two bytes are judged early.
  zeros.input = "/dev/zero";
  ToolRun run = RunTool(dir, {"-", out}, zeros);
  EXPECT_EQ(run.exitCode, 1);
  // The message pads a hexadecimal byte to two places with a blank, so a zero byte reads "$ 0".
  EXPECT_EQ(run.err, "vindral-decode: standard input: Not a JPEG file: starts with $ 0 $ 0\n");
  EXPECT_FALSE(fs::exists(out));
  run = RunTool(dir, {"--info", "-"}, zeros);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "vindral-decode: standard input: Not a JPEG file: starts with $ 0 $ 0\n");
}

// One AC scan repeated until the image has a scan more than the tool takes: refused at that scan
// with the limit named; at the limit the file decodes.
TEST(HostileInputTest, AnImageOfMoreScansThanTheLimitIsRefused) {
  ScratchDir dir;
  const std::string out = (dir.Path() / "out.bmp").string();
  // The grey file has its DC scan before the repeats of its AC scan.
  const std::string atLimit = dir.Write("limit.jpg", testjpeg::RepeatedAcScanFile(16, 16, 999));
  const std::string over = dir.Write("over.jpg", testjpeg::RepeatedAcScanFile(16, 16, 1000));
  ToolRun run = RunTool(dir, {atLimit, out});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::exists(out));
  // The first run's picture has to go, or the last check of this test would find it and fail
  // although the second run wrote nothing.
  fs::remove(out);
  run = RunTool(dir, {over, out});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "vindral-decode: " + over +
                         ": Too many scans in progressive JPEG file (more than 1000)\n");
  EXPECT_FALSE(fs::exists(out));
}

TEST(HostileInputTest, MaxMemoryTakesSizesWithSuffixes) {
  ScratchDir dir;
  const std::string in = dir.Write("good.jpg", Good());
  const std::string out = (dir.Path() / "out.bmp").string();
  // 33 x 17 colour needs well under 1 MB and more than 4 KB.
  for (const char* size : {"1M", "1m", "2048K", "1G", "1048576"}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(RunTool(dir, {"--max-memory", size, in, out}).exitCode, 0);
  }
  // Both spell 4096 bytes, which the message gives as 4 KB, since whole megabytes would say
  // nothing at this size. The BMP itself is only 54 + 17 * 100 = 1754 bytes, so what goes over the
  // budget is the memory that decoding needs besides.
  for (const char* size : {"4K", "4096"}) {
    SCOPED_TRACE(size);
    const ToolRun run = RunTool(dir, {"--max-memory=" + std::string(size), in, out});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind("vindral-decode: " + in + ": Image of 33 x 17 pixels needs ", 0), 0u)
        << run.err;
    EXPECT_NE(run.err.find(" KB, more than the budget of 4 KB\n"), std::string::npos) << run.err;
  }
  // The last value fits 64 bits as a number but not once multiplied by the suffix, and must be
  // refused instead of wrapping round to some other budget. The others are empty, zero, an unknown
  // suffix, a suffix without digits, a sign and a fraction. All of these are usage errors, with
  // status 2, unlike a budget that is merely too small.
  for (const char* size : {"", "0", "1T", "M", "-1", "1.5G", "18446744073709551615G"}) {
    SCOPED_TRACE(size);
    const ToolRun run = RunTool(dir, {"--max-memory", size, in, out});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              "vindral-decode: --max-memory takes a size such as 800M or 2G, not '" +
                  std::string(size) + "'");
  }
}

// ---------------------------------------------------------------------------------------------
// OUT is replaced only by a complete file

TEST(OutputFileTest, OutThatIsADeviceIsWrittenInPlace) {
  ScratchDir dir;
  const std::string in = dir.Write("good.jpg", Good());
  const ToolRun run = RunTool(dir, {"--format", "png", in, "/dev/null"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The path must still be a device afterwards. Writing a temporary file and renaming it over OUT
  // would, with enough rights, put a regular file in the place of /dev/null.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(OutputFileTest, ClosedOutputPipeEndsWithOneLineAndExit1) {
  ScratchDir dir;
  const std::string in = dir.Write("photo.jpg", Photo(64, 48, testjpeg::YCbCrComponents(2, 2)));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--format", "bmp", in, "-"},
        std::vector<std::string>{"--info", in}, std::vector<std::string>{"--help"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With the read end closed before the tool starts, its writes fail with EPIPE. No reader may
    // be left in the child either, which would inherit an open one.
    close(fds[0]);
    ToolStreams closed;
    closed.outputFd = fds[1];
    const ToolRun run = RunTool(dir, args, closed);
    close(fds[1]);
    // Writing to a broken pipe normally kills a process with SIGPIPE, and Finish would then give
    // -1. Status 1 shows that the tool saw the failed write itself and reported it.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "vindral-decode: standard output: Cannot write: Broken pipe\n");
  }
}

// ---------------------------------------------------------------------------------------------
// Output formats

using testpixels::Pixels;

// What a PNG file holds: its colour type and its pixels, read back through libpng (a palette
// image's entries looked up, as red, green, blue).
struct PngPicture {
  int colorType = -1; // PNG_COLOR_TYPE_...
  Pixels pixels;
};

PngPicture ReadPng(const std::string& bytes) {
  png_image image{};
  // libpng's simplified interface requires the version to be set, and the rest of the struct to be
  // zero, before the first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    ADD_FAILURE() << "not a PNG file: " << image.message;
    return {};
  }
  PngPicture picture;
  // At this point the format describes the picture as stored in the file. The flags have to be
  // taken now, since the field is overwritten below with the layout wanted for reading.
  const bool colormapped = (image.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
  const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
  picture.colorType = colormapped ? PNG_COLOR_TYPE_PALETTE
                      : colour    ? PNG_COLOR_TYPE_RGB
                                  : PNG_COLOR_TYPE_GRAY;
  const int channels = colormapped || colour ? 3 : 1;
  // This must come before PNG_IMAGE_SIZE, which works out the buffer's size from the format.
  // Asking for plain RGB makes libpng look up palette entries itself, so a palette picture can be
  // compared with the others pixel by pixel.
  image.format = channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  picture.pixels = {int(image.width), int(image.height), channels,
                    std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, picture.pixels.Bytes.data(), 0, nullptr))
      << image.message;
  return picture;
}

// The pixels of a binary PGM (P5) or PPM (P6) file with a maximum of 255, or nothing.
Pixels ReadPnm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  in >> magic >> width >> height >> maximum;
  // Exactly one white-space character ends the header, and get takes it. Nothing may skip white
  // space after that, because a pixel can have the value of a blank or a line feed.
  if ((magic != "P5" && magic != "P6") || maximum != 255 || in.get() != '\n') return {};
  Pixels pixels{width, height, magic == "P5" ? 1 : 3, {}};
  const size_t start = size_t(in.tellg());
  pixels.Bytes.assign(bytes.begin() + std::ptrdiff_t(start), bytes.end());
  // The size must match exactly, so a file cut short and one with extra bytes both give an empty
  // result, which then differs from the bitmap's pixels.
  if (pixels.Bytes.size() != size_t(width) * size_t(height) * size_t(pixels.Channels)) return {};
  return pixels;
}

// The pixels the viewer shows for the bitmap the tool wrote, as channels bytes each.
Pixels BitmapPixels(const std::string& bmp, int channels) {
  return testpixels::FromBmp({reinterpret_cast<const uint8_t*>(bmp.data()), bmp.size()}, channels);
}

struct FormatCase {
  const char* name;
  bool greyFile;                 // a grey JPEG file rather than a colour one
  std::vector<std::string> args; // the options
  // Reduced colours are written as a palette, for grey pictures too. Grey samples are used only
  // when the picture is grey and its colours are not reduced.
  int pngType;                   // the PNG colour type the picture is written as
};

void PrintTo(const FormatCase& c, std::ostream* out) {
  *out << c.name;
}

const std::vector<FormatCase>& FormatCases() {
  static const std::vector<FormatCase> cases = {
      {"Colour", false, {}, PNG_COLOR_TYPE_RGB},
      {"Viewer", false, {"--viewer"}, PNG_COLOR_TYPE_RGB},
      {"Grey", false, {"--grayscale"}, PNG_COLOR_TYPE_GRAY},
      {"GreyFile", true, {}, PNG_COLOR_TYPE_GRAY},
      {"Colors16", false, {"--colors", "16"}, PNG_COLOR_TYPE_PALETTE},
      {"Colors256", false, {"--colors", "256", "--dither", "none"}, PNG_COLOR_TYPE_PALETTE},
      {"Grey16", false, {"--grayscale", "--colors", "16"}, PNG_COLOR_TYPE_PALETTE},
      {"GreyFile256", true, {"--colors", "256"}, PNG_COLOR_TYPE_PALETTE},
      {"ScaleQuarter", false, {"--scale", "1/4"}, PNG_COLOR_TYPE_RGB},
      {"GreyScaleHalf", true, {"--scale", "1/2", "--fast"}, PNG_COLOR_TYPE_GRAY},
  };
  return cases;
}

class OutputFormatTest : public ::testing::TestWithParam<FormatCase> {
protected:
  // Runs the tool with the case's options into out; its output file.
  std::string Written(const std::string& out) {
    // No --format is passed, so the extension of out chooses the format, and the same case can be
    // written in each of them.
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {in_, (dir_.Path() / out).string()});
    const ToolRun run = RunTool(dir_, args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return ReadWholeFile(dir_.Path() / out);
  }

  ScratchDir dir_;
  // This initialiser writes into dir_, so dir_ has to be declared first: members are initialised
  // in the order of their declaration. GoogleTest sets the parameter before it builds the fixture,
  // so GetParam can be used here.
  std::string in_ =
      dir_.Write("in.jpg", GetParam().greyFile ? Photo(45, 27, testjpeg::GreyComponents())
                                               : Photo(61, 35, testjpeg::YCbCrComponents(2, 2)));
};

TEST_P(OutputFormatTest, EveryFormatHoldsTheBitmapsPixels) {
  const FormatCase& c = GetParam();
  const std::string bmp = Written("out.bmp");
  const PngPicture png = ReadPng(Written("out.png"));
  EXPECT_EQ(png.colorType, c.pngType);
  // The bitmap is converted to as many channels as the PNG gave, one for grey samples and three
  // otherwise.
  EXPECT_EQ(png.pixels, BitmapPixels(bmp, png.pixels.Channels));
  // A PPM has three channels whatever the picture is, so a grey one must come out with equal red,
  // green and blue.
  EXPECT_EQ(ReadPnm(Written("out.ppm")), BitmapPixels(bmp, 3));
  const bool grey =
      c.greyFile || std::find(c.args.begin(), c.args.end(), "--grayscale") != c.args.end();
  // A PGM is asked for only when the picture is grey, by its file or by the option, because the
  // tool refuses to write colour as PGM.
  if (grey) {
    EXPECT_EQ(ReadPnm(Written("out.pgm")), BitmapPixels(bmp, 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputFormatTest, ::testing::ValuesIn(FormatCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(OutputFormatNameTest, NameOrFormatOptionChoosesTheFormat) {
  ScratchDir dir;
  const Bytes file = Photo(40, 24, testjpeg::YCbCrComponents(2, 1));
  const std::string in = dir.Write("in.jpg", file);
  const std::string bmp = CoreBitmap(file, Core());
  struct Run {
    std::vector<std::string> args;
    const char* magic; // how the file written starts
  };
  // The extension is matched without regard to case, and --format wins over it: b.png gets a BMP
  // and c.bmp a PPM. The name d has no extension and needs the option. All names are relative, so
  // they land in the working folder passed below.
  for (const Run& r : std::vector<Run>{{{in, "a.PNG"}, "\x89PNG"},
                                       {{"--format", "bmp", in, "b.png"}, "BM"},
                                       {{"--format=ppm", in, "c.bmp"}, "P6\n"},
                                       {{"--format", "png", in, "d"}, "\x89PNG"}}) {
    SCOPED_TRACE(::testing::PrintToString(r.args));
    const ToolRun run = RunTool(dir, r.args, {"/dev/null", -1, dir.Path()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadWholeFile(dir.Path() / r.args.back()).rfind(r.magic, 0), 0u);
  }
  EXPECT_EQ(ReadWholeFile(dir.Path() / "b.png"), bmp) << "today's bytes, whatever the name";

  const ToolRun piped = RunTool(dir, {"--format", "png", in, "-"});
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(ReadPng(piped.out).pixels, BitmapPixels(bmp, 3));
}

TEST(OutputFormatNameTest, AnyOtherNameIsAUsageErrorAndNothingIsWritten) {
  ScratchDir dir;
  fs::create_directory(dir.Path() / "out");
  const std::string in = dir.Write("in.jpg", Good());
  const std::string known =
      "name it .bmp, .png, .ppm or .pgm, or give --format bmp, png, ppm or pgm";
  // Only the last extension of the file's own name counts: .tmp hides the .bmp before it, and the
  // .png of a folder does not help the file inside. The folder dir.png does not even exist, yet
  // the result is a usage error and not "Cannot create", so the format is settled before OUT is
  // touched.
  for (const std::string name : {"out.jpg", "out.bmp.tmp", "out", "out.", "dir.png/out", "-"}) {
    SCOPED_TRACE(name);
    const std::string path = name == "-" ? name : (dir.Path() / "out" / name).string();
    const ToolRun run = RunTool(dir, {in, path});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              "vindral-decode: cannot tell the format of '" + path + "': " + known);
  }
  const ToolRun run =
      RunTool(dir, {"--format", "tiff", in, (dir.Path() / "out" / "x.png").string()});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
            "vindral-decode: --format takes bmp, png, ppm, pgm, not 'tiff'");
  // The tool's collected output lies one folder higher, so this one stays empty unless a run
  // created something in it.
  EXPECT_TRUE(fs::is_empty(dir.Path() / "out"));
}

TEST(OutputFormatNameTest, ColourPictureAsPgmOrFourComponentsAsPngFailWithoutOutput) {
  ScratchDir dir;
  const std::string colour = dir.Write("colour.jpg", Good());
  const std::string cmyk = dir.Write("cmyk.jpg", Baseline(8, 8, Plain({1, 2, 3, 4}), NoMarkers()));
  const std::string out = (dir.Path() / "out.pgm").string();
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the tool starts.
  std::ofstream(out) << "earlier";
  ToolRun run = RunTool(dir, {colour, out});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "vindral-decode: " + colour + ": PGM output must be grayscale\n");
  run = RunTool(dir, {cmyk, (dir.Path() / "out.png").string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "vindral-decode: " + cmyk + ": Decoded rows must be grayscale or RGB\n");
  EXPECT_EQ(ReadWholeFile(out), "earlier");
  // The exact list of names shows that out.png was not made and that no temporary file is left;
  // out.pgm is the earlier file, whose text has just been checked.
  EXPECT_EQ(NamesIn(dir.Path()),
            (std::vector<std::string>{"cmyk.jpg", "colour.jpg", "out.pgm", "stderr", "stdout"}));
}

} // namespace

} // namespace vindral
