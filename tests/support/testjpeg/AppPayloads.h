// The data of the application segments that carry metadata: EXIF (a TIFF structure with one
// image directory), XMP packets, and the chunks of an ICC profile. Each payload goes into a
// segment with JpegBuilder::App, after the identifier these makers put first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testjpeg/Markers.h"

namespace vindral {

namespace testjpeg {

// One entry of a TIFF image directory.
struct TiffEntry {
  uint16_t Tag;   // the field, e.g. 0x0112 orientation
  uint16_t Type;  // 3 SHORT, 4 LONG, ...
  uint32_t Count; // values in the field
  uint32_t Value; // the value field: a SHORT in its first two bytes, a LONG in all four
};

// An APP1 EXIF payload: "Exif\0\0", a TIFF header in either byte order, and one image directory
// at offset 8 with the entries.
Bytes ExifPayload(const std::vector<TiffEntry>& entries, bool bigEndian = false);
// The same with a single orientation entry (SHORT, count 1).
Bytes ExifOrientationPayload(int orientation, bool bigEndian = false);

// An APP1 XMP payload: the identifier "http://ns.adobe.com/xap/1.0/" and its zero byte, then the
// packet as it stands.
Bytes XmpPayload(std::string_view packet);
// An XMP packet as cameras write one: the packet wrapper, x:xmpmeta, rdf:RDF and one
// rdf:Description that declares GPano and holds the properties as GPano attributes.
std::string GPanoPacket(const std::vector<std::pair<std::string, std::string>>& properties);

// An ICC profile of size bytes: a header with its size and the signature "acsp", the rest zero.
Bytes IccProfile(uint32_t size);
// The APP2 payloads that carry profile: "ICC_PROFILE\0", the chunk's number from 1, the number of
// chunks, and at most chunkBytes of the profile each.
std::vector<Bytes> IccChunks(const Bytes& profile, size_t chunkBytes);

} // namespace testjpeg

} // namespace vindral
