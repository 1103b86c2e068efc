#pragma once
// The command-line tool's writers of decoded rows: PNG through libpng, and binary PPM (P6) and
// PGM (P5). Each is a RowSink that writes the rows to a stream as they are decoded, front to
// back, so that a file grows row by row and the picture is never held whole.

#include "base/Streams.h"
#include "vindral/jpeg.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace vindral {

// A PNG file: grey, RGB, or a palette image for colour-mapped pictures. The stream's failures
// leave as they are; libpng's as an Exception with its text.
class TPngWriter : public RowSink {
public:
  explicit TPngWriter(TStream& out);
  ~TPngWriter() override;
  TPngWriter(const TPngWriter&) = delete;
  TPngWriter& operator=(const TPngWriter&) = delete;

  uint64_t Begin(const Layout& layout) override;
  void Colors(const Palette& palette) override;
  uint32_t Place(uint32_t row, uint32_t most, Rows& rows) override;
  void Written(uint32_t row, uint32_t count) override;
  void End() override;

  struct Library; // libpng's state and what its callbacks need

private:
  std::unique_ptr<Library> png_;
  Layout layout_;
  std::vector<uint8_t> rows_; // room for the rows of one ReadScanlines call
  bool headerWritten_ = false;
};

// A binary PPM (P6, colour: grey and colour-mapped pictures expanded) or PGM (P5, grey only:
// a colour picture is refused at Begin) file.
class TPnmWriter : public RowSink {
public:
  TPnmWriter(TStream& out, bool grey);

  uint64_t Begin(const Layout& layout) override;
  void Colors(const Palette& palette) override;
  uint32_t Place(uint32_t row, uint32_t most, Rows& rows) override;
  void Written(uint32_t row, uint32_t count) override;

private:
  void WriteBatch();

  TStream& out_;
  int channels_; // channels of a pixel in the file: 1 or 3
  Layout layout_;
  Palette palette_; // how a delivered byte becomes the file's pixel, when it must
  bool expand_ = false;
  std::vector<uint8_t> batch_; // whole file rows, written together
  uint32_t batchRows_ = 0;     // rows batch_ holds
  uint32_t inBatch_ = 0;       // rows now in it
};

} // namespace vindral
