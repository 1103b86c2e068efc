// Damage for JPEG test streams: cutting, poking, inserting, and finding where markers are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "testjpeg/Markers.h"

namespace vindral {

namespace testjpeg {

// Where a marker stands in a stream.
struct MarkerPosition {
  size_t Offset; // offset of the 0xFF right before the code (after any fill bytes)
  uint8_t Code;  // the marker code
};

// The first `length` bytes of the stream (all of it when shorter).
Bytes CutAt(const Bytes& stream, size_t length);
// Overwrites bytes at an offset; throws std::out_of_range past the end.
void Poke(Bytes& stream, size_t offset, uint8_t value);
void Poke(Bytes& stream, size_t offset, const Bytes& values);
// Inserts bytes before an offset (the size for the end); throws std::out_of_range past the end.
void InsertBytes(Bytes& stream, size_t offset, const Bytes& bytes);
// Removes `count` bytes from an offset; throws std::out_of_range past the end.
void EraseBytes(Bytes& stream, size_t offset, size_t count);

// Every marker of the stream in order. Segment payloads are skipped by their length field, so
// bytes inside a segment are never taken for markers; between segments (entropy-coded data,
// garbage) a marker is 0xFF, any fill bytes 0xFF, and a code other than 0x00. A length that runs
// past the end stops the walk.
std::vector<MarkerPosition> ListMarkers(const Bytes& stream);
// Offset of the occurrence-th (from 0) marker with the code; throws std::out_of_range if absent.
size_t FindMarker(const Bytes& stream, uint8_t code, int occurrence = 0);
// Offset of the first entropy-coded byte after the scan-th (from 0) SOS segment.
size_t ScanDataOffset(const Bytes& stream, int scan = 0);

} // namespace testjpeg

} // namespace vindral
