#pragma once
// The decoder's further messages, beyond the standard table: resource limits of our own, and the
// texts that say what a file holds where a standard text would claim more. They are served
// through the error manager's add-on table, which a caller installs after setting up the
// standard handlers.

#include "JpegDecoder.h"

namespace vindral {

// Each code's text, as the table below holds it.
enum AddonMessageCode : int32_t {
  // "Image of %d x %d pixels needs %d MB, more than the budget of %d MB"
  ErrOverBudget = 140,
  // "Image of %d x %d pixels is too large for a BMP file (4 GB at most)"
  ErrBmpTooLarge = 141,
  // "Too many scans in progressive JPEG file (more than %d)"
  ErrTooManyScans = 142,
  // "Decoded rows must be grayscale or RGB"
  ErrOutputColorSpace = 143,
  // "Too many scans in JPEG file (more than %d)": the same limit, for a file not progressive
  ErrTooManySequentialScans = 144,
  // "Not a JPEG file: one byte only, $%02x": ErrNoSoi of a file that holds a single byte
  ErrNoSoiOneByte = 145,
  // "Image of %d x %d pixels needs %d KB, more than the budget of %d KB": ErrOverBudget of a
  // budget under 1 MB
  ErrOverKilobyteBudget = 146,
  // "Image of %d x %d pixels needs %d KB, more than the budget of %d bytes": and under 1 KB
  ErrOverByteBudget = 147,
  // "Corrupt JPEG data: more than %d blocks past the end of their scans' data" (SpendZeroTail)
  ErrZeroTailTooLong = 148,
};

constexpr uint8_t kFirstAddonMessage = ErrOverBudget;     // code of the add-on table's first text
constexpr uint8_t kLastAddonMessage = ErrZeroTailTooLong; // code of the add-on table's last text

// The add-on texts, indexed by code - kFirstAddonMessage.
extern const char* const AddonMessageTable[kLastAddonMessage - kFirstAddonMessage + 1];

// Points err's add-on table at the texts above.
void InstallAddonMessages(ErrorManager* err);

// Whether err's add-on table is the one above.
bool AddonMessagesInstalled(const ErrorManager* err);

// Refuses info's image because it needs need bytes with a budget of budget bytes: ErrOverBudget,
// or where the budget is under 1 MB ErrOverKilobyteBudget, or under 1 KB ErrOverByteBudget, so
// that no size reads as 0. Sizes are whole units, the need rounded up and the budget down, so
// that a need above the budget never reads as equal to it.
[[noreturn]] void ReportOverBudget(DecompressInfo* info, uint64_t need, uint64_t budget);

} // namespace vindral
