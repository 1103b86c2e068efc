/*
 * Holds the texts of the decoder's own error codes, hooks them into an error manager, and reports
 * a memory refusal in a unit that suits the budget.
 */
#include "JAddonMessages.h"

#include <algorithm>
#include <limits>

namespace vindral {

// Order matters: code 145 reads entry 145 - 140 = 5. A text left out still compiles, shifting
// later ones and leaving a null at the end.
const char* const AddonMessageTable[kLastAddonMessage - kFirstAddonMessage + 1] = {
    "Image of %d x %d pixels needs %d MB, more than the budget of %d MB",
    "Image of %d x %d pixels is too large for a BMP file (4 GB at most)",
    "Too many scans in progressive JPEG file (more than %d)",
    "Decoded rows must be grayscale or RGB",
    "Too many scans in JPEG file (more than %d)",
    "Not a JPEG file: one byte only, $%02x",
    "Image of %d x %d pixels needs %d KB, more than the budget of %d KB",
    "Image of %d x %d pixels needs %d KB, more than the budget of %d bytes",
    "Corrupt JPEG data: more than %d blocks past the end of their scans' data",
};

void InstallAddonMessages(ErrorManager* err) {
  err->AddonMessageTable = AddonMessageTable;
  err->FirstAddonMessage = kFirstAddonMessage;
  err->LastAddonMessage = kLastAddonMessage;
}

bool AddonMessagesInstalled(const ErrorManager* err) {
  // Compares the table's address only, not the code range.
  return err->AddonMessageTable == AddonMessageTable;
}

namespace {

constexpr uint64_t kKilobyte = uint64_t{1} << 10;
constexpr uint64_t kMegabyte = uint64_t{1} << 20;

// bytes in whole units of unit bytes, rounded up or down; at most the largest int32.
int32_t InUnits(uint64_t bytes, uint64_t unit, bool roundUp) {
  // With a 1 MB unit, 1,500,000 bytes give 2 rounded up and 1 rounded down.
  const uint64_t units = bytes / unit + (roundUp && bytes % unit != 0);
  return static_cast<int32_t>(std::min<uint64_t>(units, std::numeric_limits<int32_t>::max()));
}

} // namespace

void ReportOverBudget(DecompressInfo* info, uint64_t need, uint64_t budget) {
  const auto width = static_cast<int32_t>(info->ImageWidth);
  const auto height = static_cast<int32_t>(info->ImageHeight);
  // ReportError does not return, so the first budget test that holds picks the message.
  if (budget >= kMegabyte) {
    ReportError(info, ErrOverBudget, width, height, InUnits(need, kMegabyte, true),
                InUnits(budget, kMegabyte, false));
  }
  if (budget >= kKilobyte) {
    ReportError(info, ErrOverKilobyteBudget, width, height, InUnits(need, kKilobyte, true),
                InUnits(budget, kKilobyte, false));
  }
  // A budget below 1024 is shown exactly in bytes, while the need stays in KB.
  ReportError(info, ErrOverByteBudget, width, height, InUnits(need, kKilobyte, true),
              InUnits(budget, 1, false));
}

} // namespace vindral
