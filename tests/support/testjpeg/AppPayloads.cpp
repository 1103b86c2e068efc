// Metadata payloads of application segments.

#include "testjpeg/AppPayloads.h"

#include <algorithm>
#include <cstddef>

namespace vindral {

namespace testjpeg {

namespace {

// The orientation field's tag and the SHORT type code, as ExifOrientationPayload puts them into
// its one entry.
constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTypeShort = 3;

// Byte by byte: GCC 12 at -O3 misreads a vector insertion of a short text as an overflow.
void Append(Bytes& out, std::string_view text) {
  for (const char c : text) out.push_back(static_cast<uint8_t>(c));
}

// Appends a number of `bytes` bytes in the structure's byte order.
void AppendNumber(Bytes& out, uint32_t value, int bytes, bool bigEndian) {
  // Shifts the wanted byte down and keeps its low eight bits. For value 0x0112 in two bytes,
  // big-endian shifts by 8 then 0 and gives 01 12; little-endian shifts by 0 then 8 and gives 12
  // 01.
  for (int i = 0; i < bytes; i++) {
    const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
    out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

} // namespace

Bytes ExifPayload(const std::vector<TiffEntry>& entries, bool bigEndian) {
  Bytes out;
  // The explicit length keeps both zero bytes; without it the view would end at the first one.
  Append(out, std::string_view("Exif\0\0", 6));
  Append(out, bigEndian ? "MM" : "II");
  AppendNumber(out, 42, 2, bigEndian);
  // The directory's offset counts from the byte-order mark, not from "Exif": 2 + 2 + 4 = 8.
  AppendNumber(out, 8, 4, bigEndian);
  AppendNumber(out, static_cast<uint32_t>(entries.size()), 2, bigEndian);
  for (const TiffEntry& e : entries) {
    AppendNumber(out, e.Tag, 2, bigEndian);
    AppendNumber(out, e.Type, 2, bigEndian);
    AppendNumber(out, e.Count, 4, bigEndian);
    // A SHORT stands in the first two bytes of the value field, whatever the byte order.
    if (e.Type == kTypeShort) {
      AppendNumber(out, e.Value, 2, bigEndian);
      // Fills the four-byte value field, so that an entry stays 12 bytes long: 2 + 2 + 4 + 4.
      AppendNumber(out, 0, 2, bigEndian);
    } else {
      AppendNumber(out, e.Value, 4, bigEndian);
    }
  }
  AppendNumber(out, 0, 4, bigEndian); // no further directory
  return out;
}

Bytes ExifOrientationPayload(int orientation, bool bigEndian) {
  return ExifPayload({{kTagOrientation, kTypeShort, 1, static_cast<uint32_t>(orientation)}},
                     bigEndian);
}

Bytes XmpPayload(std::string_view packet) {
  Bytes out;
  // 28 characters and the zero byte that ends the identifier.
  Append(out, std::string_view("http://ns.adobe.com/xap/1.0/\0", 29));
  Append(out, packet);
  return out;
}

std::string GPanoPacket(const std::vector<std::pair<std::string, std::string>>& properties) {
  std::string packet = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                       " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                       "  <rdf:Description rdf:about=\"\"\n"
                       "    xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\"";
  for (const auto& [name, value] : properties) {
    // Names and values go in unescaped, so they must already be valid XML attribute text.
    packet += "\n    GPano:" + name + "=\"" + value + "\"";
  }
  packet += "/>\n </rdf:RDF>\n</x:xmpmeta>\n" + std::string(64, ' ') + "\n<?xpacket end=\"w\"?>";
  return packet;
}

Bytes IccProfile(uint32_t size) {
  Bytes profile;
  AppendNumber(profile, size, 4, true);
  // Zero-fills the header after the size field, so that the signature lands at offset 36.
  profile.resize(36);
  Append(profile, "acsp");
  // Grows the profile with zeros; a size below 40 cuts into the signature instead.
  profile.resize(size);
  return profile;
}

std::vector<Bytes> IccChunks(const Bytes& profile, size_t chunkBytes) {
  // Rounds up: 10 bytes in chunks of 4 give (10 + 3) / 4 = 3 chunks, of 4, 4 and 2 bytes.
  // chunkBytes must not be zero, and an empty profile gives no chunks. Number and count take one
  // byte each, so the profile must fit in 255 chunks.
  const size_t count = (profile.size() + chunkBytes - 1) / chunkBytes;
  std::vector<Bytes> chunks;
  for (size_t i = 0; i < count; i++) {
    Bytes chunk;
    Append(chunk, std::string_view("ICC_PROFILE\0", 12));
    chunk.push_back(static_cast<uint8_t>(i + 1));
    chunk.push_back(static_cast<uint8_t>(count));
    const size_t start = i * chunkBytes;
    chunk.insert(chunk.end(), profile.begin() + static_cast<ptrdiff_t>(start),
                 profile.begin() +
                     static_cast<ptrdiff_t>(std::min(profile.size(), start + chunkBytes)));
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

} // namespace testjpeg

} // namespace vindral
