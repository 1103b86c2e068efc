#pragma once
// Helpers shared by the decoder tests: an error manager that records instead of ending the
// decode, a decompression object wrapped for a test's lifetime, and small fixture pieces.

#include "JpegDecoder.h"
#include "testjpeg/Segments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vindral {

namespace testsupport {

// A quantization table for a DQT segment: slot, every entry value.
inline testjpeg::DqtTable FlatTable(int slot, uint16_t value) {
  testjpeg::DqtTable table;
  table.Slot = slot;
  table.Values.fill(value);
  return table;
}

// Raised by the recording ErrorExit: the fatal code and its formatted text.
struct FatalError {
  int code;
  std::string text;
};

// One message that reached OutputMessage.
struct RecordedMessage {
  int code;
  std::string text;
};

// An error manager with the standard handlers except that OutputMessage records and returns
// (so warnings are counted and decoding goes on) and ErrorExit throws FatalError without
// destroying the object. TraceLevel stays 0 unless a test raises it.
struct RecordingErrors : ErrorManager {
  std::vector<RecordedMessage> messages;

  RecordingErrors() : ErrorManager{} {
    StdError(this);
    OutputMessage = Record;
    ErrorExit = Throw;
  }

  // Codes of every message recorded so far, in order.
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const RecordedMessage& m : messages) codes.push_back(m.code);
    return codes;
  }

  static RecordingErrors& Of(DecompressInfo* info) {
    return *static_cast<RecordingErrors*>(info->Err);
  }

private:
  static void Record(DecompressInfo* info) {
    Of(info).messages.push_back({info->Err->MsgCode, MessageText(info)});
  }
  [[noreturn]] static void Throw(DecompressInfo* info) {
    throw FatalError{info->Err->MsgCode, MessageText(info)};
  }
};

// A decompression object with a recording error manager, destroyed at the end of the test.
struct TestDecoder {
  RecordingErrors errors;
  DecompressInfo info{};

  TestDecoder() {
    info.Err = &errors;
    CreateDecompress(&info);
  }
  ~TestDecoder() { DestroyDecompress(&info); }
  TestDecoder(const TestDecoder&) = delete;
  TestDecoder& operator=(const TestDecoder&) = delete;
};

// Runs action and expects it to end in the fatal error code; returns the message text.
template <typename Action> std::string ExpectFatal(int code, Action&& action) {
  try {
    action();
  } catch (const FatalError& e) {
    EXPECT_EQ(e.code, code) << e.text;
    return e.text;
  }
  ADD_FAILURE() << "expected fatal error " << code;
  return {};
}

// Checks that nothing was written into rows at or beyond height, nor past width in the rows
// before it (every such sample still holds fill), then trims rows to height x width.
inline void ExpectNothingWrittenBeyond(std::vector<std::vector<Sample>>& rows, size_t height,
                                       size_t width, Sample fill) {
  for (size_t r = 0; r < rows.size(); r++) {
    const size_t from = r < height ? width : 0;
    for (size_t i = from; i < rows[r].size(); i++) {
      if (rows[r][i] == fill) continue;
      ADD_FAILURE() << "written beyond the image at row " << r << " sample " << i;
      break;
    }
    rows[r].resize(width);
  }
  rows.resize(height);
}

} // namespace testsupport

} // namespace vindral
