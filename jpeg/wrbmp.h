#pragma once
// The bitmap writer: turns the rows the decoder delivers into a complete Windows
// device-independent bitmap file (BMP) written into a stream: 24 bits per pixel for colour
// without quantization, 8 bits with a 256-entry colour table for grey and colour-mapped output.
// Rows arrive top first while the file stores the bottom row first, so every row is kept in a
// whole-image array until the last one is in.

#include "JpegDecoder.h"
#include "base/Streams.h"

#include <cstdint>

// The writer's interface: its three operations, then what its caller sets and reads.
struct BmpWriter {
  void (*StartOutput)(DecompressInfo* info, BmpWriter* writer);  // before the first row
  void (*PutPixelRows)(DecompressInfo* info, BmpWriter* writer,  // takes the row that was just
                       uint32_t rowsSupplied);                   // read into ScanlineBuffer
  void (*FinishOutput)(DecompressInfo* info, BmpWriter* writer); // writes the whole file
  TStream* TargetStream;      // where the file goes; set by the caller, not owned
  SampleArray ScanlineBuffer; // one row for ReadScanlines to fill
  int32_t ScanlineCount;      // rows ScanlineBuffer holds (1): the most to ask ReadScanlines for
};

// Creates the writer in the image pool, after ReadHeader and after the caller has set the
// decompression parameters, before StartDecompress: chooses the form by the output colour space
// and quantization (fatal 125 for a space other than grey or RGB), computes the output size and
// requests the whole-image array. A file whose size a BMP's 32-bit field cannot hold is refused
// here with fatal 69, before any row memory is allocated.
BmpWriter* InitBmpWriter(DecompressInfo* info);
