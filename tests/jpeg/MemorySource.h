#pragma once
// Attaches a byte vector to a decompression object through the real stream source, on a memory
// stream that this helper keeps alive.
//
//   testsupport::MemorySource bytes(data);
//   bytes.Attach(&info);   // StreamSource(&info, &bytes.Stream()), stream at its start

#include "JDataSrc.h"
#include "base/Streams.h"

#include <cstdint>
#include <vector>

namespace vindral {

namespace testsupport {

class MemorySource {
public:
  explicit MemorySource(const std::vector<uint8_t>& data) {
    if (!data.empty()) stream_.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    stream_.SetPosition(0);
  }
  MemorySource(const MemorySource&) = delete;
  MemorySource& operator=(const MemorySource&) = delete;

  // Moves the stream to its start and attaches it as info's source.
  void Attach(DecompressInfo* info) {
    stream_.SetPosition(0);
    StreamSource(info, &stream_);
  }

  TMemoryStream& Stream() { return stream_; }

private:
  TMemoryStream stream_; // the bytes, read by the stream source from its position
};

} // namespace testsupport

} // namespace vindral
