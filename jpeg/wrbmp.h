#pragma once
// The bitmap writer: turns the rows the decoder delivers into a complete Windows
// device-independent bitmap file (BMP) written into a stream: 24 bits per pixel for colour
// without quantization, 8 bits with a 256-entry colour table for grey and colour-mapped output.
// Rows arrive top first while the file stores the bottom row first. The file's size is known
// from the header, so a target that can be sized first (a memory stream, a BmpSizedTarget) has
// every row decoded straight into its final place; any other stream gets the file in one pass at
// the end, from a whole-image array that holds the rows until the last one is in.

#include "JpegDecoder.h"
#include "base/Streams.h"

#include <cstdint>

namespace vindral {

// The writer's interface: its three operations, then what its caller sets and reads. The caller
// reads ScanlineBuffer and ScanlineCount afresh for every ReadScanlines call: once the writer has
// started (StartOutput) with a memory stream or a sized target, they are the places of the next
// rows in the file or in its batch, so that the decoder writes each row once, where it stays.
struct BmpWriter {
  void (*StartOutput)(DecompressInfo* info, BmpWriter* writer);  // before the first row
  void (*PutPixelRows)(DecompressInfo* info, BmpWriter* writer,  // takes the rows that were just
                       uint32_t rowsSupplied);                   // read into ScanlineBuffer
  void (*FinishOutput)(DecompressInfo* info, BmpWriter* writer); // writes the whole file
  TStream* TargetStream;      // where the file goes; set by the caller, not owned
  SampleArray ScanlineBuffer; // the rows for the next ReadScanlines call to fill
  int32_t ScanlineCount;      // rows ScanlineBuffer holds: the most to ask ReadScanlines for
  int64_t FileSize;           // bytes of the whole file, known from creation
};

// A stream that can be given its final size before its bytes are written, such as a file being
// created; the writer then writes each row at its place in the file as it arrives.
class BmpSizedTarget : public TStream {
public:
  // Makes the stream size bytes long (the new bytes are undefined); may raise an Exception.
  virtual void SetSize(int64_t size) = 0;
};

// Reverses the channel order of each of count three-byte pixels from in into out (red, green,
// blue becomes blue, green, red); in and out must not overlap. Vector code where the build has
// it.
void SwapRgbToBgr(const Sample* in, Sample* out, uint32_t count);
// The portable form of SwapRgbToBgr, kept callable beside any vector form.
void SwapRgbToBgrPortable(const Sample* in, Sample* out, uint32_t count);

// Creates the writer in the image pool, after ReadHeader and after the caller has set the
// decompression parameters, before StartDecompress: chooses the form by the output colour space
// and quantization (ErrBmpColorSpace for a space other than grey or RGB), asks the decoder for
// true colour in the file's order (OutBgrOrder), computes the output size and computes the file's
// size. A file whose size a BMP's 32-bit field cannot hold is refused here
// with ErrBmpTooLarge, before any row memory is allocated.
BmpWriter* InitBmpWriter(DecompressInfo* info);

} // namespace vindral
