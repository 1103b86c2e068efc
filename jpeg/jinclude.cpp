// Small byte and stream utilities.

#include "jinclude.h"

#include <cstring>

namespace vindral {

void CopyMemory(void* target, const void* source, size_t bytes) {
  // Even for zero bytes memcpy needs valid pointers, so an empty copy may pass null.
  if (bytes > 0) std::memcpy(target, source, bytes);
}

int32_t ReadFromStream(TStream* stream, void* target, int32_t bytes) {
  if (bytes <= 0) return 0;
  return static_cast<int32_t>(stream->Read(target, bytes));
}

int32_t WriteToStream(TStream* stream, const void* source, int32_t bytes) {
  // A zero or negative count never reaches the stream.
  if (bytes <= 0) return 0;
  // A short count raises no error here; callers such as WriteBmpHeader must compare it.
  return static_cast<int32_t>(stream->Write(source, bytes));
}

} // namespace vindral
