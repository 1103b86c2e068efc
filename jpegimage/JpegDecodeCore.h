#pragma once
// The decode core of the JPEG picture control, free of any window system: how a decode of a JPEG
// file's bytes is set up, and what its header says. The command-line tool uses the same core, so
// it reads a file exactly as the viewer does.

#include "JpegDecoder.h"
#include "base/Streams.h"

#include <cstdint>
#include <vector>

// The handler of COM segments during a decode: reads the segment's length and passes over its
// bytes one at a time. Fatal 22 should the source suspend.
bool SkipComment(DecompressInfo* info);

// Prepares info for decoding the JPEG bytes of jpegData from the stream's current position, as
// every decode of the picture control does: the standard error handlers in err (their add-on
// range 120 .. 138 served by the standard table), a new decompression object, SkipComment for COM
// segments, and the stream source. Failures leave as EJPEGException, the object destroyed.
void OpenJpegDecode(DecompressInfo* info, ErrorManager* err, TStream* jpegData);

// The sampling factors of one frame component.
struct ComponentSampling {
  int32_t H; // horizontal sampling factor
  int32_t V; // vertical sampling factor
};

// What the header of a JPEG file, up to its first scan, says about the image.
struct JpegHeaderFacts {
  uint32_t Width = 0;                              // samples per line
  uint32_t Height = 0;                             // lines
  int32_t Components = 0;                          // components in the frame
  ColorSpace JpegColorSpace = ColorSpace::Unknown; // the file's colour space, as guessed
  int32_t FrameMarker = 0;                         // the SOFn marker code of the frame header
  bool Progressive = false;                        // progressive frame (SOF2, SOF10)
  bool Arithmetic = false;                         // arithmetic-coded frame (SOF9, SOF10)
  int32_t Precision = 0;                           // sample precision in bits
  std::vector<ComponentSampling> Sampling;         // each component's factors, in frame order
  uint32_t RestartInterval = 0;                    // MCUs per restart interval, 0 for none
  bool SawJfifMarker = false;                      // a JFIF APP0 segment preceded the scan
  bool SawAdobeMarker = false;                     // an Adobe APP14 segment preceded the scan
};

// Reads the header of the JPEG bytes of jpegData, from the stream's start up to the first scan
// header, with an image required, as a decode would before it starts. Failures leave as
// EJPEGException with the decoder's message; errors of the stream itself leave as they are.
JpegHeaderFacts ReadJpegHeader(TStream& jpegData);
