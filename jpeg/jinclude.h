#pragma once
// Small byte and stream utilities shared by the decoder's modules and the bitmap writer.

#include "base/Streams.h"

#include <cstddef>
#include <cstdint>

namespace vindral {

// Copies bytes bytes from source to target (the two do not overlap).
void CopyMemory(void* target, const void* source, size_t bytes);

// Reads up to bytes bytes from the stream's current position into target; returns the count
// actually read, 0 at the end of the stream.
int32_t ReadFromStream(TStream* stream, void* target, int32_t bytes);

// Writes bytes bytes from source at the stream's current position; returns the count written.
int32_t WriteToStream(TStream* stream, const void* source, int32_t bytes);

} // namespace vindral
