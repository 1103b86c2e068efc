#pragma once
// Builds BMP files byte by byte for the reader tests: 14-byte file header, 40-byte information
// header, optional colour table, rows padded to 4 bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vindral {

struct TBmpFields {
  int32_t width = 0;        // information header: width
  int32_t height = 0;       // information header: height (negative: top row first)
  uint16_t bitCount = 24;   // bits per pixel
  uint32_t compression = 0; // 0: none
  uint32_t colorsUsed = 0;  // table entries (0: 256 at 8 bits)
  uint32_t infoSize = 40;   // information header size
  uint16_t planes = 1;      // plane count
  int64_t pixelOffset = -1; // offset of the rows; -1: right after the table
};

inline void PutLE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// The file for the given header fields, table (4 bytes per entry, blue green red 0) and rows as
// they lie in the file (already padded, in file order).
inline std::vector<uint8_t> MakeBmp(const TBmpFields& f, const std::vector<uint8_t>& table,
                                    const std::vector<uint8_t>& rows) {
  const uint32_t offset =
      f.pixelOffset >= 0 ? uint32_t(f.pixelOffset) : uint32_t(14 + 40 + table.size());
  std::vector<uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  PutLE(out, uint32_t(offset + rows.size()), 4);
  PutLE(out, 0, 4);
  PutLE(out, offset, 4);
  PutLE(out, f.infoSize, 4);
  PutLE(out, uint32_t(f.width), 4);
  PutLE(out, uint32_t(f.height), 4);
  PutLE(out, f.planes, 2);
  PutLE(out, f.bitCount, 2);
  PutLE(out, f.compression, 4);
  PutLE(out, 0, 4);
  PutLE(out, 0, 4);
  PutLE(out, 0, 4);
  PutLE(out, f.colorsUsed, 4);
  PutLE(out, 0, 4);
  out.insert(out.end(), table.begin(), table.end());
  while (f.pixelOffset >= 0 && out.size() < size_t(f.pixelOffset)) out.push_back(0);
  out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

} // namespace vindral
