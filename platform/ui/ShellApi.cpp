// The shell's drop calls over the drop records that the widgets make from Qt drops.
#include "ui/ShellApi.h"

#include "ui/Controls.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vindral {

// The file names of one drop.
struct TDropRecord {
  std::vector<std::string> names; // full names in the order of the drop
};

namespace {

// Drops not yet released; what is left at the end goes with the program.
std::map<HDROP, std::unique_ptr<TDropRecord>>& OpenDrops() {
  static std::map<HDROP, std::unique_ptr<TDropRecord>> drops;
  return drops;
}

const TDropRecord* FindDrop(HDROP drop) {
  auto found = OpenDrops().find(drop);
  return found == OpenDrops().end() ? nullptr : found->second.get();
}

} // namespace

HDROP NewDropRecord(std::vector<std::string> names) {
  auto record = std::make_unique<TDropRecord>();
  record->names = std::move(names);
  HDROP handle = record.get();
  OpenDrops()[handle] = std::move(record);
  return handle;
}

void DragAcceptFiles(HWND window, bool accept) {
  if (window) window->SetAcceptFiles(accept);
}

unsigned DragQueryFileA(HDROP drop, unsigned index, char* buffer, unsigned size) {
  const TDropRecord* record = FindDrop(drop);
  if (!record) return 0;
  if (index == 0xFFFFFFFFu) return unsigned(record->names.size());
  if (index >= record->names.size()) return 0;
  const std::string& name = record->names[index];
  if (!buffer) return unsigned(name.size());
  if (size == 0) return 0;
  const size_t copied = std::min<size_t>(size - 1, name.size());
  std::memcpy(buffer, name.data(), copied);
  buffer[copied] = '\0';
  return unsigned(copied);
}

void DragFinish(HDROP drop) {
  OpenDrops().erase(drop);
}

int OpenDropHandles() {
  return int(OpenDrops().size());
}

} // namespace vindral
