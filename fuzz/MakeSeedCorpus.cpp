// Writes the decoder fuzzer's seed corpus with the JPEG test writer: small files of every coding
// process, sampling layout and colour space the decoder takes, plus a few it refuses, files cut
// short at every kind of place, and small files that claim huge frames, carry very long
// progressive scripts or end every scan at once, each behind the two-byte option-set prefix of
// FuzzOptions.h.
//
//   make_seed_corpus DIR     writes DIR/seed-NNN-name (DIR is created when missing)

#include "FuzzOptions.h"
#include "JpegTestWriter.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vindral {

namespace {

using testjpeg::Bytes;
using testjpeg::FrameComponent;

// One seed file before its prefix.
struct Seed {
  std::string Name; // what the file shows, for its file name
  Bytes Jpeg;       // the JPEG bytes
};

// A noisy gradient, so that every coefficient band carries some data.
testjpeg::Picture SeedPicture(int width, int height, int channels) {
  testjpeg::Picture picture = testjpeg::GradientPicture(width, height, channels);
  const testjpeg::Picture noise = testjpeg::NoisePicture(width, height, channels, 7);
  for (size_t i = 0; i < picture.Samples.size(); i++) {
    picture.Samples[i] = static_cast<uint8_t>((picture.Samples[i] * 3 + noise.Samples[i]) / 4);
  }
  return picture;
}

testjpeg::CoefImage ImageOf(int width, int height, const std::vector<FrameComponent>& components,
                            testjpeg::ColorTransform transform) {
  const int channels = static_cast<int>(components.size());
  return testjpeg::CoefImageFromPicture(SeedPicture(width, height, channels), components,
                                        testjpeg::TypicalQuantSlots(), transform);
}

testjpeg::CoefImage YCbCrImage(int width, int height, const std::vector<FrameComponent>& comps) {
  return ImageOf(width, height, comps, testjpeg::ColorTransform::YCbCr);
}

// A component list with its own factors: Y, Cb, Cr with ids 1, 2, 3.
std::vector<FrameComponent> Layout(int yh, int yv, int cbh, int cbv, int crh, int crv) {
  return {{1, yh, yv, 0}, {2, cbh, cbv, 1}, {3, crh, crv, 1}};
}

// Whether an interleaved scan of the components fits the 10 blocks of an MCU.
bool FitsOneMcu(const std::vector<FrameComponent>& comps) {
  int blocks = 0;
  for (const FrameComponent& c : comps) blocks += c.H * c.V;
  return comps.size() <= 4 && blocks <= 10;
}

void AddCodingProcesses(std::vector<Seed>& seeds) {
  const testjpeg::CoefImage image = YCbCrImage(48, 32, testjpeg::YCbCrComponents(2, 2));
  seeds.push_back({"baseline-420", testjpeg::WriteBaseline(image)});
  testjpeg::FileOptions typical;
  typical.Tables = testjpeg::TableMode::Typical;
  typical.Comments = {"seed"};
  seeds.push_back({"baseline-typical-tables", testjpeg::WriteBaseline(image, typical)});
  testjpeg::FileOptions extended;
  extended.SofMarker = testjpeg::marker::SOF1;
  extended.Quant16Bit = true;
  extended.QuantAt = testjpeg::QuantPlacement::AfterFrame;
  extended.OneTablePerSegment = true;
  seeds.push_back({"extended-16bit-quant", testjpeg::WriteBaseline(image, extended)});
  seeds.push_back({"sequential-per-component", testjpeg::WriteSequentialPerComponent(image)});
  seeds.push_back({"progressive-typical",
                   testjpeg::WriteProgressive(image, testjpeg::TypicalProgressiveScript(image))});
  // Spectral selection only, no successive approximation.
  const std::vector<testjpeg::ScanPlan> spectral = {
      testjpeg::MakeScan({0, 1, 2}, 0, 0), testjpeg::MakeScan({0}, 1, 9),
      testjpeg::MakeScan({0}, 10, 63), testjpeg::MakeScan({1}, 1, 63),
      testjpeg::MakeScan({2}, 1, 63)};
  seeds.push_back({"progressive-spectral", testjpeg::WriteProgressive(image, spectral)});
  testjpeg::FileOptions shortRuns;
  shortRuns.MaxEobRun = 1;
  shortRuns.Tables = testjpeg::TableMode::Typical;
  seeds.push_back(
      {"progressive-typical-tables",
       testjpeg::WriteProgressive(image, testjpeg::TypicalProgressiveScript(image), shortRuns)});
}

void AddRestartIntervals(std::vector<Seed>& seeds) {
  const testjpeg::CoefImage image = YCbCrImage(40, 40, testjpeg::YCbCrComponents(2, 1));
  for (int interval : {1, 3}) {
    testjpeg::FileOptions options;
    options.RestartInterval = interval;
    const std::string n = std::to_string(interval);
    seeds.push_back({"restart-" + n + "-baseline", testjpeg::WriteBaseline(image, options)});
    seeds.push_back(
        {"restart-" + n + "-progressive",
         testjpeg::WriteProgressive(image, testjpeg::TypicalProgressiveScript(image), options)});
  }
  // Taller pictures whose intervals fall on MCU rows (a row, two rows, half a row) or across
  // them, where several threads decode intervals at once.
  const testjpeg::CoefImage tall = YCbCrImage(160, 256, testjpeg::YCbCrComponents(2, 2));
  for (int interval : {10, 20, 5, 7}) {
    testjpeg::FileOptions options;
    options.RestartInterval = interval;
    seeds.push_back({"restart-rows-" + std::to_string(interval) + "-baseline",
                     testjpeg::WriteBaseline(tall, options)});
  }
}

// Every luma layout 1..4 x 1..4 with 1x1 chroma, and a few with subsampled or larger chroma.
void AddSamplingLayouts(std::vector<Seed>& seeds) {
  std::vector<std::vector<FrameComponent>> layouts;
  for (int h = 1; h <= 4; h++) {
    for (int v = 1; v <= 4; v++) layouts.push_back(testjpeg::YCbCrComponents(h, v));
  }
  layouts.push_back(Layout(2, 2, 1, 2, 1, 2));
  layouts.push_back(Layout(4, 2, 2, 1, 1, 1));
  layouts.push_back(Layout(1, 1, 2, 2, 1, 1));
  layouts.push_back(Layout(2, 2, 2, 1, 1, 2));
  for (const auto& layout : layouts) {
    const testjpeg::CoefImage image = YCbCrImage(37, 29, layout);
    std::string name = "layout";
    for (const FrameComponent& c : layout) {
      name += '-';
      name += std::to_string(c.H);
      name += 'x';
      name += std::to_string(c.V);
    }
    seeds.push_back({name, FitsOneMcu(layout) ? testjpeg::WriteBaseline(image)
                                              : testjpeg::WriteSequentialPerComponent(image)});
    seeds.push_back({name + "-progressive",
                     testjpeg::WriteProgressive(image, testjpeg::TypicalProgressiveScript(image))});
  }
}

void AddColorSpaces(std::vector<Seed>& seeds) {
  const testjpeg::CoefImage grey =
      ImageOf(33, 21, testjpeg::GreyComponents(), testjpeg::ColorTransform::None);
  seeds.push_back({"grey", testjpeg::WriteBaseline(grey)});
  seeds.push_back({"grey-progressive",
                   testjpeg::WriteProgressive(grey, testjpeg::TypicalProgressiveScript(grey))});

  testjpeg::FileOptions adobe;
  adobe.Jfif.reset();
  adobe.Adobe = testjpeg::AdobeInfo{};
  const std::vector<FrameComponent> rgb = {{'R', 1, 1, 0}, {'G', 1, 1, 0}, {'B', 1, 1, 0}};
  adobe.Adobe->Transform = 0;
  const testjpeg::CoefImage rgbImage = ImageOf(24, 18, rgb, testjpeg::ColorTransform::None);
  seeds.push_back({"rgb-adobe-0", testjpeg::WriteBaseline(rgbImage, adobe)});
  testjpeg::FileOptions bare;
  bare.Jfif.reset();
  seeds.push_back({"rgb-ids-no-markers", testjpeg::WriteBaseline(rgbImage, bare)});

  const std::vector<FrameComponent> four = {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}, {4, 2, 2, 0}};
  const testjpeg::CoefImage fourImage = ImageOf(32, 16, four, testjpeg::ColorTransform::None);
  seeds.push_back({"cmyk-adobe-0", testjpeg::WriteBaseline(fourImage, adobe)});
  adobe.Adobe->Transform = 2;
  seeds.push_back({"ycck-adobe-2", testjpeg::WriteBaseline(fourImage, adobe)});
  seeds.push_back(
      {"ycck-progressive", testjpeg::WriteProgressive(
                               fourImage, testjpeg::TypicalProgressiveScript(fourImage), adobe)});
  const std::vector<FrameComponent> two = {{1, 1, 1, 0}, {2, 1, 1, 1}};
  seeds.push_back({"two-components",
                   testjpeg::WriteBaseline(ImageOf(16, 16, two, testjpeg::ColorTransform::None))});
}

void AddOddSizes(std::vector<Seed>& seeds) {
  const int sizes[][2] = {{1, 1}, {1, 17}, {17, 1}, {7, 5}, {13, 7}, {65, 3}, {3, 65}, {200, 9}};
  for (const auto& size : sizes) {
    const std::string name = std::to_string(size[0]) + "x" + std::to_string(size[1]);
    const testjpeg::CoefImage image = YCbCrImage(size[0], size[1], testjpeg::YCbCrComponents(2, 2));
    seeds.push_back({"size-" + name, testjpeg::WriteBaseline(image)});
    seeds.push_back({"size-" + name + "-progressive",
                     testjpeg::WriteProgressive(image, testjpeg::TypicalProgressiveScript(image))});
  }
}

// Files the decoder refuses or cuts short, so that the error paths start covered too.
void AddRefusals(std::vector<Seed>& seeds) {
  const testjpeg::CoefImage image = YCbCrImage(16, 16, testjpeg::YCbCrComponents(2, 2));
  const Bytes whole = testjpeg::WriteBaseline(image);
  seeds.push_back({"cut-in-scan", testjpeg::CutAt(whole, testjpeg::ScanDataOffset(whole) + 20)});
  Bytes arithmetic = whole;
  testjpeg::Poke(arithmetic, testjpeg::FindMarker(whole, testjpeg::marker::SOF0) + 1,
                 testjpeg::marker::SOF9);
  seeds.push_back({"arithmetic-frame", arithmetic});
  seeds.push_back({"empty", {}});
  seeds.push_back({"not-a-jpeg", {'B', 'M', 0, 0}});
}

// Every kind of place a file can end: in the frame header, a table segment, a scan header, the
// first scan's data and a later scan's data, and just before EOI.
void AddTruncations(std::vector<Seed>& seeds) {
  const testjpeg::CoefImage image = YCbCrImage(48, 32, testjpeg::YCbCrComponents(2, 2));
  const Bytes progressive =
      testjpeg::WriteProgressive(image, testjpeg::TypicalProgressiveScript(image));
  const struct {
    const char* Name; // where the cut is
    size_t At;        // the length kept
  } cuts[] = {
      {"in-frame-header", testjpeg::FindMarker(progressive, testjpeg::marker::SOF2) + 7},
      {"in-huffman-table", testjpeg::FindMarker(progressive, testjpeg::marker::DHT) + 12},
      {"in-scan-header", testjpeg::FindMarker(progressive, testjpeg::marker::SOS, 2) + 6},
      {"in-first-scan", testjpeg::ScanDataOffset(progressive, 0) + 3},
      {"in-refinement-scan", testjpeg::ScanDataOffset(progressive, 8) + 5},
      {"before-eoi", progressive.size() - 2},
  };
  for (const auto& cut : cuts) {
    seeds.push_back(
        {std::string("cut-progressive-") + cut.Name, testjpeg::CutAt(progressive, cut.At)});
  }
}

// Small work bombs: scans whose data ends at once, most with a restart due at every MCU, so that
// nearly every block lies past the end of its data: repeats of one AC band, the longest grey
// script, DC refinements of an interleaved scan, sequential scans of one component each, and a
// baseline frame cut short.
void AddWorkBombs(std::vector<Seed>& seeds) {
  using testjpeg::Coding;
  using testjpeg::CutScansFile;
  using testjpeg::MakeScan;
  const testjpeg::FrameGeometry grey(256, 256, testjpeg::GreyComponents());
  const testjpeg::FrameGeometry colour(64, 48, testjpeg::YCbCrComponents(1, 1));
  seeds.push_back(
      {"cut-scans-repeated-ac-restart-1",
       CutScansFile(grey, testjpeg::RepeatedAcScanScript(40), Coding::Progressive, 2, 1)});
  seeds.push_back(
      {"cut-scans-longest-grey-restart-1",
       CutScansFile(testjpeg::FrameGeometry(64, 64, testjpeg::GreyComponents()),
                    testjpeg::LongestProgressiveScript(1, true), Coding::Progressive, 2, 1)});
  const std::vector<testjpeg::ScanPlan> refinements = testjpeg::RepeatedScanScript(
      MakeScan({0, 1, 2}, 0, 0, 0, 1), MakeScan({0, 1, 2}, 0, 0, 1, 0), 20);
  seeds.push_back({"cut-scans-dc-refinements-restart-3",
                   CutScansFile(colour, refinements, Coding::Progressive, 2, 3)});
  std::vector<testjpeg::ScanPlan> sequential;
  for (int i = 0; i < 8; i++) sequential.push_back(MakeScan({i % 3}));
  seeds.push_back({"cut-scans-sequential-restart-1",
                   CutScansFile(colour, sequential, Coding::Sequential, 2, 1)});
  seeds.push_back({"cut-baseline-restart-1",
                   CutScansFile(grey, {MakeScan({0})}, Coding::Sequential, 40, 1, false)});
}

// Files that probe the resource bounds: frames far beyond the fuzzer's memory budget that end in
// their first scan, large valid frames within it (2 bits per block), a valid frame's header with
// the start of its data, the longest legal progressive scripts (more scans than the decoder takes
// for three components, fewer for one), and one AC scan repeated past that limit and below it.
void AddHostileFiles(std::vector<Seed>& seeds) {
  seeds.push_back(
      {"huge-progressive-grey-40000-cut", testjpeg::HugeFrameProgressiveGrey(40000, 40000)});
  seeds.push_back(
      {"huge-progressive-grey-65500-cut", testjpeg::HugeFrameProgressiveGrey(65500, 65500)});
  seeds.push_back(
      {"huge-baseline-colour-30000-cut", testjpeg::HugeFrameBaselineColour(30000, 30000)});
  seeds.push_back({"huge-baseline-colour-4000-cut", testjpeg::HugeFrameBaselineColour(4000, 3000)});
  seeds.push_back(
      {"zero-grey-65500-cut", testjpeg::CutAt(testjpeg::ZeroBaselineGrey(65500, 65500), 2048)});
  seeds.push_back({"zero-grey-2048", testjpeg::ZeroBaselineGrey(2048, 2048)});
  seeds.push_back({"zero-grey-4096", testjpeg::ZeroBaselineGrey(4096, 4096)});
  seeds.push_back({"longest-script-colour", testjpeg::LongestScriptFile(16, 3, false)});
  seeds.push_back({"longest-script-grey", testjpeg::LongestScriptFile(16, 1, true)});
  seeds.push_back({"repeated-ac-scan-1100", testjpeg::RepeatedAcScanFile(64, 64, 1100)});
  seeds.push_back({"repeated-ac-scan-20", testjpeg::RepeatedAcScanFile(256, 256, 20)});
  AddWorkBombs(seeds);
}

// Prefixes each seed is written with: the control's start values and the viewer's options, both
// with the control's progress step, one that walks through all other option sets and steps as
// the seeds go by, and the viewer's options decoding tolerantly.
std::vector<int> PrefixesFor(size_t seedIndex) {
  const int walkSet = static_cast<int>((seedIndex * 97 + 13) % fuzzopts::kOptionSets);
  const int walkStep = static_cast<int>(seedIndex * 7 % fuzzopts::kProgressSteps) + 1;
  return {
      fuzzopts::PrefixNumberOf(fuzzopts::kControlDefaults, fuzzopts::kControlProgressStep),
      fuzzopts::PrefixNumberOf(fuzzopts::kViewerOptions, fuzzopts::kControlProgressStep),
      fuzzopts::PrefixNumberOf(walkSet, walkStep),
      fuzzopts::TolerantPrefixNumberOf(fuzzopts::kViewerOptions, fuzzopts::kControlProgressStep)};
}

void WriteFile(const std::filesystem::path& path, int prefixNumber, const Bytes& jpeg) {
  std::ofstream out(path, std::ios::binary);
  const char prefix[fuzzopts::kPrefixBytes] = {static_cast<char>(prefixNumber >> 8),
                                               static_cast<char>(prefixNumber & 0xFF)};
  out.write(prefix, sizeof prefix);
  out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

} // namespace

} // namespace vindral

int main(int argc, char** argv) {
  using namespace vindral;
  if (argc != 2) {
    std::fprintf(stderr, "Usage: make_seed_corpus DIR\n");
    return 2;
  }
  try {
    std::vector<Seed> seeds;
    AddCodingProcesses(seeds);
    AddRestartIntervals(seeds);
    AddSamplingLayouts(seeds);
    AddColorSpaces(seeds);
    AddOddSizes(seeds);
    AddRefusals(seeds);
    AddTruncations(seeds);
    AddHostileFiles(seeds);
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    int files = 0;
    for (size_t i = 0; i < seeds.size(); i++) {
      for (int prefix : PrefixesFor(i)) {
        char number[32];
        std::snprintf(number, sizeof number, "seed-%03d-", files++);
        std::string name = number;
        name += seeds[i].Name;
        WriteFile(dir / name, prefix, seeds[i].Jpeg);
      }
    }
    std::printf("%d seed files in %s\n", files, dir.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_seed_corpus: %s\n", e.what());
    return 1;
  }
  return 0;
}
