/*
 * Edits streams at byte offsets and finds those offsets by walking the markers. ListMarkers does
 * the walk, FindMarker picks one marker from its list, and ScanDataOffset steps from an SOS marker
 * over its header. Each search walks the stream again, so offsets found before an insertion or
 * removal must be looked up anew.
 */
#include "testjpeg/Damage.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vindral {

namespace testjpeg {

namespace {

void CheckRange(const Bytes& stream, size_t offset, size_t count) {
  // Subtracting after the first test avoids the wrap-around that offset + count could have. An
  // offset equal to the size passes when count is 0, which lets InsertBytes append.
  if (offset > stream.size() || count > stream.size() - offset)
    throw std::out_of_range("offset " + std::to_string(offset) + " past the stream's " +
                            std::to_string(stream.size()) + " bytes");
}

size_t SegmentLength(const Bytes& stream, size_t codeAt) {
  // The length is big-endian and follows the code; callers make sure both bytes exist.
  return size_t{stream[codeAt + 1]} << 8 | stream[codeAt + 2];
}

} // namespace

Bytes CutAt(const Bytes& stream, size_t length) {
  return Bytes(stream.begin(), stream.begin() + std::min(length, stream.size()));
}

void Poke(Bytes& stream, size_t offset, uint8_t value) {
  Poke(stream, offset, Bytes{value});
}

void Poke(Bytes& stream, size_t offset, const Bytes& values) {
  CheckRange(stream, offset, values.size());
  std::copy(values.begin(), values.end(), stream.begin() + offset);
}

void InsertBytes(Bytes& stream, size_t offset, const Bytes& bytes) {
  CheckRange(stream, offset, 0);
  stream.insert(stream.begin() + offset, bytes.begin(), bytes.end());
}

void EraseBytes(Bytes& stream, size_t offset, size_t count) {
  CheckRange(stream, offset, count);
  stream.erase(stream.begin() + offset, stream.begin() + offset + count);
}

std::vector<MarkerPosition> ListMarkers(const Bytes& stream) {
  std::vector<MarkerPosition> markers;
  size_t pos = 0;
  while (pos + 1 < stream.size()) {
    if (stream[pos] != 0xFF) {
      ++pos;
      continue;
    }
    size_t codeAt = pos + 1;
    while (codeAt < stream.size() && stream[codeAt] == 0xFF) ++codeAt;
    if (codeAt >= stream.size()) break;
    uint8_t code = stream[codeAt];
    if (code == 0x00) { // a stuffed byte of entropy-coded data
      pos = codeAt + 1;
      continue;
    }
    // Recorded before the length is looked at, so a marker whose segment is cut short is still
    // listed.
    markers.push_back({codeAt - 1, code});
    pos = codeAt + 1;
    if (marker::IsStandalone(code)) continue;
    if (codeAt + 2 >= stream.size()) break;
    size_t length = SegmentLength(stream, codeAt);
    if (length < 2) continue; // a bogus length: go on byte by byte
    if (length > stream.size() - codeAt - 1) break;
    // The length counts its own two bytes: with the code at 3 and length 4, the walk resumes at 8.
    pos = codeAt + 1 + length;
  }
  return markers;
}

size_t FindMarker(const Bytes& stream, uint8_t code, int occurrence) {
  int seen = 0;
  // The count rises only on a matching code, so occurrence 1 returns the second match.
  for (const MarkerPosition& m : ListMarkers(stream))
    if (m.Code == code && seen++ == occurrence) return m.Offset;
  throw std::out_of_range("marker " + std::to_string(code) + " occurrence " +
                          std::to_string(occurrence) + " not in the stream");
}

size_t ScanDataOffset(const Bytes& stream, int scan) {
  size_t at = FindMarker(stream, marker::SOS, scan);
  if (at + 3 >= stream.size()) throw std::out_of_range("SOS segment cut short");
  return at + 2 + SegmentLength(stream, at + 1);
}

} // namespace testjpeg

} // namespace vindral
