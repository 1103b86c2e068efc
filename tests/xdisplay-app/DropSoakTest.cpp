// A long run of drops on the real window: good pictures, broken files and files that claim a
// frame larger than the viewer can hold, in turn, each failure answered in its message box. The
// viewer goes on with the last good picture, and its memory comes back to its level.
#include "ScreenTestSupport.h"

#include "testjpeg/Damage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace vindral {

namespace {

using picturefiles::FlatColourJpeg;
using picturefiles::WriteFile;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool MemoryHeldBack = true; // the address sanitizer keeps freed blocks for a while
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool MemoryHeldBack = true;
#else
constexpr bool MemoryHeldBack = false;
#endif
#else
constexpr bool MemoryHeldBack = false;
#endif

// The process's resident memory in bytes.
long ResidentBytes() {
  long pages = 0, resident = 0;
  std::ifstream statm("/proc/self/statm");
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// A small JPEG whose frame header claims `width` x `height`.
std::vector<uint8_t> ClaimingJpeg(int width, int height) {
  std::vector<uint8_t> file = FlatColourJpeg(64, 64, 90, 90, 90);
  const size_t sof = testjpeg::FindMarker(file, 0xC0);
  testjpeg::Poke(file, sof + 5,
                 {uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width)});
  return file;
}

class DropSoakTest : public ScreenTest {};

TEST_F(DropSoakTest, HundredsOfDropsLeaveThePictureAndTheMemoryAsTheyWere) {
  Application->OnException = nullptr; // the real message box
  std::vector<std::string> answered;  // texts of the message boxes answered
  QTimer answerer;
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      answered.push_back(box->text().toStdString());
      box->button(QMessageBox::Ok)->click();
    }
  });
  answerer.start(5);

  const std::vector<int> goodWidths = {1000, 1100, 1200};
  std::vector<std::string> good;
  for (size_t i = 0; i < goodWidths.size(); ++i)
    good.push_back(WriteFile(folder / ("good" + std::to_string(i) + ".jpg"),
                             FlatColourJpeg(goodWidths[i], 200, uint8_t(60 * i), 120, 200)));
  const std::string broken = WriteFile(folder / "broken.jpg", {'h', 'e', 'l', 'l', 'o'});
  const std::string huge = WriteFile(folder / "huge.jpg", ClaimingJpeg(11000, 65500));

  constexpr int drops = 300, warmUp = 30;
  std::vector<long> resident;
  int lastWidth = 0;
  for (int drop = 0; drop < drops; ++drop) {
    SCOPED_TRACE(testing::Message() << "drop " << drop);
    // Every 30 drops the viewer changes between strip and panorama mode.
    if (drop > 0 && drop % 30 == 0 && form->ButtonPano->Enabled()) form->ButtonPano->Click();
    const size_t before = answered.size();
    switch (drop % 3) {
    case 0:
      form->OpenFiles({good[size_t(drop / 3) % good.size()]});
      ASSERT_EQ(answered.size(), before);
      lastWidth = goodWidths[size_t(drop / 3) % good.size()];
      break;
    case 1:
      form->OpenFiles({broken});
      ASSERT_EQ(answered.size(), before + 1);
      EXPECT_EQ(answered.back(), "Not a JPEG file: starts with $68 $65\n\n" + broken);
      break;
    case 2:
      form->OpenFiles({huge});
      ASSERT_EQ(answered.size(), before + 1);
      EXPECT_FALSE(answered.back().empty());
      break;
    }
    EXPECT_EQ(form->img1->Width(), lastWidth);
    EXPECT_EQ(OpenDropHandles(), 0);
    ASSERT_TRUE(TickMove());
    if (form->ModeFlag == PanoramaMode) {
      ASSERT_TRUE(TickPano());
      EXPECT_EQ(form->imgpan->Width(), 640);
      EXPECT_EQ(form->imgpan->Height(), 200);
    }
    QCoreApplication::processEvents();
    resident.push_back(ResidentBytes());
    if (drop % 50 == 49)
      std::printf("resident memory after drop %d: %.1f MiB\n", drop + 1,
                  resident.back() / 1048576.0);
  }
  answerer.stop();

  // The curve: after the warm-up, per kind of drop.
  const long level = resident[warmUp - 1];
  long highest = 0;
  for (int drop = warmUp; drop < drops; ++drop) highest = std::max(highest, resident[size_t(drop)]);
  std::vector<long> sorted(resident.begin() + warmUp, resident.end());
  std::sort(sorted.begin(), sorted.end());
  std::printf("resident memory over %d drops (MiB): after drop 1 %.1f, after the warm-up %.1f, "
              "then min %.1f median %.1f max %.1f, last %.1f\n",
              drops, resident[0] / 1048576.0, level / 1048576.0, sorted.front() / 1048576.0,
              sorted[sorted.size() / 2] / 1048576.0, sorted.back() / 1048576.0,
              resident.back() / 1048576.0);
  for (int kind = 0; kind < 3; ++kind) {
    long low = resident[size_t(warmUp + kind)], high = low;
    for (int drop = warmUp + kind; drop < drops; drop += 3) {
      low = std::min(low, resident[size_t(drop)]);
      high = std::max(high, resident[size_t(drop)]);
    }
    std::printf("  after %s drops: %.1f to %.1f MiB\n",
                kind == 0   ? "good"
                : kind == 1 ? "broken"
                            : "huge",
                low / 1048576.0, high / 1048576.0);
  }
  if (!MemoryHeldBack) {
    // A decode holds its memory only while it runs: nothing piles up from drop to drop.
    EXPECT_LT(highest - level, 32L << 20);
    EXPECT_LT(resident.back() - level, 8L << 20);
  }
}

} // namespace

} // namespace vindral
