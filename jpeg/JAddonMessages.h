#pragma once
// The decoder's further messages, beyond the standard table: resource limits of our own. They are
// served through the error manager's add-on table, which a caller installs after setting up the
// standard handlers.

#include "JpegDecoder.h"

namespace vindral {

enum AddonMessageCode : int32_t {
  ErrOverBudget = 140,       // "Image of %d x %d pixels needs %d MB, more than the budget of %d MB"
  ErrBmpTooLarge = 141,      // "Image of %d x %d pixels is too large for a BMP file (4 GB at most)"
  ErrTooManyScans = 142,     // "Too many scans in progressive JPEG file (more than %d)"
  ErrOutputColorSpace = 143, // "Decoded rows must be grayscale or RGB"
};

constexpr uint8_t kFirstAddonMessage = ErrOverBudget;      // code of the add-on table's first text
constexpr uint8_t kLastAddonMessage = ErrOutputColorSpace; // code of the add-on table's last text

// The add-on texts, indexed by code - kFirstAddonMessage.
extern const char* const AddonMessageTable[kLastAddonMessage - kFirstAddonMessage + 1];

// Points err's add-on table at the texts above.
void InstallAddonMessages(ErrorManager* err);

} // namespace vindral
