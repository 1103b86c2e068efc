#include "JAddonMessages.h"

namespace vindral {

const char* const AddonMessageTable[kLastAddonMessage - kFirstAddonMessage + 1] = {
    "Image of %d x %d pixels needs %d MB, more than the budget of %d MB",
    "Image of %d x %d pixels is too large for a BMP file (4 GB at most)",
    "Too many scans in progressive JPEG file (more than %d)",
    "Decoded rows must be grayscale or RGB",
};

void InstallAddonMessages(ErrorManager* err) {
  err->AddonMessageTable = AddonMessageTable;
  err->FirstAddonMessage = kFirstAddonMessage;
  err->LastAddonMessage = kLastAddonMessage;
}

} // namespace vindral
