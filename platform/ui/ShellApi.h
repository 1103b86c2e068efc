#pragma once
// The desktop shell's file drag and drop, over Qt's drops of local file URLs.

#include <cstdint>

namespace vindral {

class TWinControl;
struct TDropRecord;

using HWND = TWinControl*;
// One drop of files: the names, until DragFinish releases it.
using HDROP = TDropRecord*;

// The files-dropped message handed to TWinControl::FilesDropped.
struct TWMDropFiles {
  HDROP Drop = nullptr; // the drop handle; the receiver releases it with DragFinish
  intptr_t Result = 0;  // set to 0 when the message has been handled
};

// Makes the window a drop target for files (accept true) or stops it.
void DragAcceptFiles(HWND window, bool accept);
// With index 0xFFFFFFFF: the number of files. Otherwise, with a null buffer: the length of the
// file's name in bytes. Otherwise copies at most size - 1 bytes of the name and a terminating
// zero into buffer, and returns the bytes copied without the zero. 0 for an unknown handle or
// index, or a size of 0.
unsigned DragQueryFileA(HDROP drop, unsigned index, char* buffer, unsigned size);
// Releases the drop handle.
void DragFinish(HDROP drop);
// Drop handles not yet released (for tests).
int OpenDropHandles();

} // namespace vindral
