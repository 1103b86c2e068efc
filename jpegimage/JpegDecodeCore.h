#pragma once
// The decode core of the JPEG picture control, free of any window system: its options, how they
// become decoder parameters, and the decode of a JPEG file's bytes into the bytes of a BMP file;
// also what a file's header says. The command-line tool uses the same core, so it produces
// exactly the bitmap the viewer shows.

#include "AppSegmentFacts.h"
#include "JpegDecoder.h"
#include "base/Streams.h"
#include "vindral/jpeg.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vindral {

// The picture control's published option types (names and value names as published).
enum class TNumOfColors : uint8_t { _16, _256, TrueColor };
enum class TDCTMethod : uint8_t { Integ, FastInteg, FloatingPoint };
enum class TDither : uint8_t { None, FS, Ordered };

// The options of one decode, with the control's start values.
struct JpegDecodeOptions {
  TNumOfColors NumOfColors = TNumOfColors::_256; // colour count of the output
  TDCTMethod DCTMethod = TDCTMethod::Integ;      // inverse-DCT method
  TDither Dither = TDither::FS;                  // dithering of quantized output
  bool FastProcessing = false;                   // fast, lower-quality decoding
  bool GrayScale = false;                        // grey output
  bool NoSmooth = false;                         // no smoothing upsampler
  bool OnePass = false;                          // one-pass colour quantization
  uint8_t ProgressStep = 10;                     // TDelta 1..100: progress step in percent
};

// Copies the options onto info in the picture control's exact order.
void ApplyOptions(DecompressInfo* info, const JpegDecodeOptions& options);

// The picture control's decode from the error handlers to the finished bitmap (everything but
// reading the file and loading the picture): moves jpegData to its start; when it is empty,
// returns false and leaves bmp untouched (the caller empties its picture). Otherwise decodes it
// and returns true with the complete BMP file in bmp (position 0). onProgress (may be empty) is
// called at each progress step by the control's rule. Decoder failures leave as EJPEGException
// (the decompression object destroyed); an exception from onProgress or the stream leaves as it
// is, with all decoder memory released. After a failure bmp is empty.
bool DecodeJpegToBmp(TMemoryStream& jpegData, const JpegDecodeOptions& options, TMemoryStream& bmp,
                     const std::function<void()>& onProgress);

// The most scans one image may hold in every decode of the control and the tool. Encoders write
// about ten (the usual progressive scripts have 10 for colour, 6 for grey; those that optimise the
// script a few dozen); a file with more is built to cost time, each scan costing a pass over the
// coefficients it touches, and is refused with ErrTooManyScans.
constexpr int32_t kMaxScans = 1000;

// What a decode may do beyond the picture control's own (the command-line tool uses these).
struct JpegDecodeExtras {
  uint32_t ScaleNum = 1;   // output size = image size x ScaleNum / ScaleDenom, as the decoder
  uint32_t ScaleDenom = 1; // rounds it to 1/8, 1/4, 1/2 or 1
  // Called at each progress step with its percentage; may be empty.
  std::function<void(int32_t percent)> OnProgress;
  // When set, warnings no longer end the decode: the text of the first warning of the image is
  // told here (later ones are only counted) and decoding goes on as far as the decoder can.
  // Fatal errors still end it.
  std::function<void(const std::string& text)> OnWarning;
  // The most memory the whole decode may use, in bytes: the decoder's pools, plus the BMP when it
  // is held in memory, plus CallerBytesPerPixel for every output pixel. Checked from the header
  // before anything large is allocated; a decode that would need more fails at once with
  // ErrOverBudget.
  uint64_t MemoryBudget = kDefaultMemoryBudget;
  // Bytes per output pixel that the caller will hold beyond the BMP (the viewer's bitmaps, say).
  uint64_t CallerBytesPerPixel = 0;
  // Threads the decode may use, the calling one included: 0 lets the decoder choose by the
  // picture's size and the processor's cores, 1 decodes on the calling thread alone. Every row,
  // message and warning is the same whatever the count.
  int32_t Threads = 0;
};

// What a decode with extras gave.
struct JpegDecodeOutcome {
  bool Decoded = false; // false: the data was empty and nothing was decoded
  int32_t Warnings = 0; // warnings the decoder reported (only with OnWarning can there be any)
};

// DecodeJpegToBmp with the extras: the same steps, with the scale set after the options.
JpegDecodeOutcome DecodeJpegToBmpWithExtras(TMemoryStream& jpegData,
                                            const JpegDecodeOptions& options, TMemoryStream& bmp,
                                            const JpegDecodeExtras& extras);

// The same decode between any two streams: the JPEG bytes are read from jpegData's current
// position as the decode goes (a pipe will do; no data at all is fatal ErrInputEmpty), and the
// BMP goes into bmp: a memory stream or a BmpSizedTarget (a file being written) gets each row at
// its final place as it is decoded, any other stream the whole file at the end, its rows held in
// the decoder's pools meanwhile. Only a memory stream's BMP counts in the budget beside the
// pools. On failure bmp holds an unfinished file, for the caller to discard.
JpegDecodeOutcome DecodeJpegStream(TStream& jpegData, const JpegDecodeOptions& options,
                                   TStream& bmp, const JpegDecodeExtras& extras);

// The same decode with its rows handed to sink as they are decoded instead of a BMP: top-down,
// grey as one channel, true colour red first, and colour-mapped output as one index a pixel with
// the colour map told before the first row. Only grey and RGB output can be had
// (ErrOutputColorSpace). The bytes sink holds count in the budget beside the pools.
JpegDecodeOutcome DecodeJpegRows(TStream& jpegData, const JpegDecodeOptions& options, RowSink& sink,
                                 const JpegDecodeExtras& extras);

// How a decode of the core fails when the decoder ends it: the message with its code, the
// warnings the decode had counted, and whether the message is itself a warning.
class EJPEGDecodeFailure : public EJPEGException {
public:
  EJPEGDecodeFailure(const std::string& message, int32_t code, int32_t warnings,
                     bool endedByWarning)
      : EJPEGException(message), Code(code), WarningCount(warnings),
        EndedByWarning(endedByWarning) {}

  int32_t Code;         // the message's code
  int32_t WarningCount; // warnings reported before it
  bool EndedByWarning;  // the message is a warning, which a tolerant decode (OnWarning) goes past
};

// The handler of COM segments during a decode: reads the segment's length and passes over its
// bytes one at a time. ErrCantSuspend should the source suspend.
bool SkipComment(DecompressInfo* info);

// Prepares info for decoding the JPEG bytes of jpegData from the stream's current position, as
// every decode of the picture control does: the standard error handlers in err with the
// decoder's add-on messages (InstallAddonMessages), a new decompression object with the default
// memory budget and scan limit (kMaxScans), SkipComment for COM segments, and the stream source.
// Failures leave as EJPEGException, the object destroyed.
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
  SegmentFound Jfif = SegmentFound::No;  // a JFIF APP0 segment (malformed: an unknown version)
  uint8_t DensityUnit = 0;               // JFIF: 0 aspect ratio only, 1 dpi, 2 dots/cm
  uint16_t XDensity = 1;                 // JFIF horizontal pixel density
  uint16_t YDensity = 1;                 // JFIF vertical pixel density
  SegmentFound Adobe = SegmentFound::No; // an Adobe APP14 segment (malformed: an unknown
                                         // colour transform)
  AppSegmentFacts App;                   // EXIF, ICC and XMP
  // Whether the viewer's decode takes the file, as far as its header tells: Huffman coding, an
  // output the bitmap writer holds (grey or RGB), and no warning on the way to the first scan.
  bool ViewerDecodes = false;
};

// Reads the header of the JPEG bytes of jpegData, from the stream's start up to the first scan
// header, with an image required, as a decode would before it starts, and the APP1 and APP2
// segments on the way. A warning about what an APP0 or APP14 segment holds does not end the
// read: the segment is noted as malformed. Other failures leave as EJPEGException with the
// decoder's message; errors of the stream itself leave as they are.
JpegHeaderFacts ReadJpegHeader(TStream& jpegData);

} // namespace vindral
