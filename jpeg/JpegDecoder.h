#pragma once
// The decompression object and everything its caller and its modules share: the sample and
// coefficient types, the enumerations, the table records, the error manager with its message
// codes, the memory manager's interface, the module interfaces, the data source and the public
// operations. The decoder follows ITU-T T.81 (baseline, extended sequential and progressive
// Huffman processes) with the JFIF and Adobe application segments.

#include "base/Exception.h"

#include <cstdint>
#include <string>

namespace vindral {

// ---------------------------------------------------------------------------------------------
// Basic types and limits

using Sample = uint8_t;           // one 8-bit sample, 0 .. 255
using Coef = int32_t;             // one DCT coefficient
using Block = Coef[64];           // one 8x8 block of coefficients in natural (row-major) order
using SampleRow = Sample*;        // one row of samples
using SampleArray = SampleRow*;   // a two-dimensional sample array: an array of row pointers
using SampleImage = SampleArray*; // a three-dimensional sample array: one SampleArray per component
using BlockRow = Block*;          // one row of coefficient blocks
using BlockArray = BlockRow*;     // a two-dimensional block array: an array of row pointers

constexpr int kDctSize = 8;               // the basic DCT block is 8x8 samples
constexpr int kDctSize2 = 64;             // coefficients in a block
constexpr int kNumQuantTables = 4;        // quantization table slots 0..3
constexpr int kNumHuffTables = 4;         // Huffman table slots 0..3 per class
constexpr int kNumArithTables = 16;       // arithmetic-coding conditioning slots 0..15
constexpr int kMaxCompsInScan = 4;        // components in one scan (T.81 B.2.3)
constexpr int kMaxSampFactor = 4;         // largest sampling factor (T.81 B.2.2)
constexpr int kMaxBlocksInMcu = 10;       // blocks in one MCU (T.81 B.2.3)
constexpr int kMaxComponents = 10;        // components in one frame that this decoder accepts
constexpr int kMaxSample = 255;           // largest sample value
constexpr int kCenterSample = 128;        // the level shift of T.81 A.3.1
constexpr uint32_t kMaxDimension = 65500; // largest image width or height accepted
constexpr int kLibraryVersion = 61;       // interface version checked by CreateDecompressChecked
constexpr int kMessageLengthMax = 200;    // room for one formatted message, terminator included

// ---------------------------------------------------------------------------------------------
// Enumerations, each stored in one byte

enum class ColorSpace : uint8_t {
  Unknown = 0,
  Grayscale = 1,
  RGB = 2,
  YCbCr = 3,
  CMYK = 4,
  YCCK = 5
};
enum class DctMethod : uint8_t { IntegerSlow = 0, IntegerFast = 1, Float = 2 };
enum class DitherMode : uint8_t { None = 0, Ordered = 1, FloydSteinberg = 2 };

// How the main and post-processing controllers route rows during an output pass.
enum class BufferMode : int32_t {
  PassThrough = 0,
  StoreOnly = 1,
  ReplayStored = 2,
  StoreAndScan = 3
};

// Memory pools.
constexpr int PoolPermanent = 0; // lives as long as the decompression object
constexpr int PoolImage = 1;     // released when an image is finished or abandoned
constexpr int kNumPools = 2;

// Status codes of ConsumeInput and of the input controller's Consume.
constexpr int InputSuspended = 0;
constexpr int InputReachedSos = 1;
constexpr int InputReachedEoi = 2;
constexpr int InputRowCompleted = 3;
constexpr int InputScanCompleted = 4;

// Results of ReadHeader (0 means suspended).
constexpr int HeaderOk = 1;
constexpr int HeaderTablesOnly = 2;

// GlobalState codes (0: destroyed or never created).
constexpr int StateCompressorIdle = 100;   // a compression object's resting state (none is made)
constexpr int StateStart = 200;            // created, finished or abandoned; no header read
constexpr int StateInHeader = 201;         // reading the markers ahead of the first scan
constexpr int StateReady = 202;            // first scan header read, defaults set
constexpr int StatePreload = 203;          // modules created; absorbing a multi-scan file
constexpr int StatePrescan = 204;          // output pass being prepared; dummy passes run
constexpr int StateScanning = 205;         // rows may be read with ReadScanlines
constexpr int StateRawOk = 206;            // raw output mode set up
constexpr int StateBufferedImage = 207;    // buffered-image mode, between output passes
constexpr int StateBufferedPost = 208;     // accepted by ConsumeInput; no operation enters it
constexpr int StateReadCoefficients = 209; // refused by ConsumeInput; no operation enters it
constexpr int StateStopping = 210;         // output finished; reading to the end of the image

// Marker codes (T.81 Table B.1).
enum MarkerCode : int32_t {
  MarkerSof0 = 0xC0,
  MarkerSof1 = 0xC1,
  MarkerSof2 = 0xC2,
  MarkerSof3 = 0xC3,
  MarkerDht = 0xC4,
  MarkerSof5 = 0xC5,
  MarkerSof6 = 0xC6,
  MarkerSof7 = 0xC7,
  MarkerJpg = 0xC8,
  MarkerSof9 = 0xC9,
  MarkerSof10 = 0xCA,
  MarkerSof11 = 0xCB,
  MarkerDac = 0xCC,
  MarkerSof13 = 0xCD,
  MarkerSof14 = 0xCE,
  MarkerSof15 = 0xCF,
  MarkerRst0 = 0xD0,
  MarkerRst7 = 0xD7,
  MarkerSoi = 0xD8,
  MarkerEoi = 0xD9,
  MarkerSos = 0xDA,
  MarkerDqt = 0xDB,
  MarkerDnl = 0xDC,
  MarkerDri = 0xDD,
  MarkerDhp = 0xDE,
  MarkerExp = 0xDF,
  MarkerApp0 = 0xE0,
  MarkerApp14 = 0xEE,
  MarkerApp15 = 0xEF,
  MarkerJpg0 = 0xF0,
  MarkerJpg13 = 0xFD,
  MarkerCom = 0xFE,
  MarkerTem = 0x01,
};

// ---------------------------------------------------------------------------------------------
// Message codes: the index of each text in the standard message table (Jerror.cpp).

enum MessageCode : int32_t {
  MsgNone = 0, // "Bogus message code %d"
  ErrArithNotImpl = 1,
  ErrBadAlignType = 2,
  ErrBadAllocChunk = 3,
  ErrBadBufferMode = 4,
  ErrBadComponentId = 5,
  ErrBadDctSize = 6,
  ErrBadInColorSpace = 7,
  ErrBadJColorSpace = 8,
  ErrBadLength = 9,
  ErrBadLibVersion = 10,
  ErrBadMcuSize = 11,
  ErrBadPoolId = 12,
  ErrBadPrecision = 13,
  ErrBadProgression = 14,
  ErrBadProgScript = 15,
  ErrBadSampling = 16,
  ErrBadScanScript = 17,
  ErrBadState = 18,
  ErrBadStructSize = 19,
  ErrBadVirtualAccess = 20,
  ErrBufferSize = 21,
  ErrCantSuspend = 22,
  ErrCcir601NotImpl = 23,
  ErrComponentCount = 24,
  ErrConversionNotImpl = 25,
  ErrDacIndex = 26,
  ErrDacValue = 27,
  ErrDhtCounts = 28,
  ErrDhtIndex = 29,
  ErrDqtIndex = 30,
  ErrEmptyImage = 31,
  ErrEmsRead = 32,
  ErrEmsWrite = 33,
  ErrEoiExpected = 34,
  ErrFileRead = 35,
  ErrFileWrite = 36,
  ErrFractSampleNotImpl = 37,
  ErrHuffCleanCodeOverflow = 38,
  ErrHuffMissingCode = 39,
  ErrImageTooBig = 40,
  ErrInputEmpty = 41,
  ErrInputEof = 42,
  ErrMismatchedQuantTable = 43,
  ErrMissingData = 44,
  ErrModeChange = 45,
  ErrNotImplemented = 46,
  ErrFeatureOmitted = 47,
  ErrBackingStoreNotSupported = 48,
  ErrNoHuffTable = 49,
  ErrNoImage = 50,
  ErrNoQuantTable = 51,
  ErrNoSoi = 52,
  ErrOutOfMemory = 53,
  ErrQuantComponents = 54,
  ErrQuantFewColors = 55,
  ErrQuantManyColors = 56,
  ErrSofDuplicate = 57,
  ErrSofNoSos = 58,
  ErrSofUnsupported = 59,
  ErrSoiDuplicate = 60,
  ErrSosNoSof = 61,
  ErrTfileCreate = 62,
  ErrTfileRead = 63,
  ErrTfileSeek = 64,
  ErrTfileWrite = 65,
  ErrTooLittleData = 66,
  ErrUnknownMarker = 67,
  ErrVirtualBug = 68,
  ErrWidthOverflow = 69,
  ErrXmsRead = 70,
  ErrXmsWrite = 71,
  MsgCopyright = 72,
  MsgVersion = 73,
  TrcQuantTablesCoarse = 74,
  TrcAdobe = 75,
  TrcApp0 = 76,
  TrcApp14 = 77,
  TrcDac = 78,
  TrcDht = 79,
  TrcDqt = 80,
  TrcDri = 81,
  TrcEmsClose = 82,
  TrcEmsOpen = 83,
  TrcEoi = 84,
  TrcHuffBits = 85,
  TrcJfif = 86,
  TrcJfifBadThumbnailSize = 87,
  TrcJfifMinor = 88,
  TrcJfifThumbnail = 89,
  TrcMiscMarker = 90,
  TrcParmLess = 91,
  TrcQuantVals = 92,
  TrcQuant3Ncolors = 93,
  TrcQuantNcolors = 94,
  TrcQuantSelected = 95,
  TrcRecoveryAction = 96,
  TrcRst = 97,
  TrcSmoothNotSupported = 98,
  TrcSof = 99,
  TrcSofComponent = 100,
  TrcSoi = 101,
  TrcSos = 102,
  TrcSosComponent = 103,
  TrcSosParams = 104,
  TrcTfileClose = 105,
  TrcTfileOpen = 106,
  TrcUnknownIds = 107,
  TrcXmsClose = 108,
  TrcXmsOpen = 109,
  WrnAdobeXform = 110,
  WrnBogusProgression = 111,
  WrnExtraneousData = 112,
  WrnHitMarker = 113,
  WrnHuffBadCode = 114,
  WrnJfifMajor = 115,
  WrnJpegEof = 116,
  WrnMustResync = 117,
  WrnNotSequential = 118,
  WrnTooMuchData = 119,
  MsgReserved120 = 120,
  ErrBmpColormap = 121,
  ErrBmpBadDepth = 122,
  ErrBmpBadHeader = 123,
  ErrBmpBadPlanes = 124,
  ErrBmpColorSpace = 125,
  ErrBmpCompressed = 126,
  ErrBmpNotBmp = 127,
  TrcBmp = 128,
  TrcBmpMapped = 129,
  TrcBmpOs2 = 130,
  TrcBmpOs2Mapped = 131,
  ErrTgaNotCompiled = 132,
  ErrBadCmapFile = 133,
  ErrTooManyColors = 134,
  ErrUngetcFailed = 135,
  ErrUnknownFormat = 136,
  ErrUnsupportedFormat = 137,
  MsgReserved138 = 138,
};

constexpr int kStandardMessageCount = 139;    // codes 0 .. 138
constexpr uint8_t kLastStandardMessage = 137; // highest code looked up in the standard table

// The standard message table, indexed by code.
extern const char* const StandardMessageTable[kStandardMessageCount];

// ---------------------------------------------------------------------------------------------
// Records

struct DecompressInfo;
struct DecodeThreads;

// The error manager: handlers first, then the current message and the counters.
struct ErrorManager {
  void (*ErrorExit)(DecompressInfo* info);                   // fatal error; must not return
  void (*EmitMessage)(DecompressInfo* info, int32_t level);  // warning (-1) or trace (>= 0)
  void (*OutputMessage)(DecompressInfo* info);               // make the current message known
  void (*FormatMessage)(DecompressInfo* info, char* buffer); // text of the current message, into
                                                             // kMessageLengthMax bytes
  void (*ResetErrorManager)(DecompressInfo* info);           // clear the per-image counters
  int32_t MsgCode;                                           // code of the current message
  union {
    int32_t I[8];                       // integer parameters, in order
    char S[80];                         // or one string parameter
  } MsgParams;                          // parameters of the current message
  int32_t TraceLevel;                   // highest trace level shown
  int32_t NumWarnings;                  // warnings since the last reset
  const char* const* MessageTable;      // the standard texts, by code
  uint8_t LastMessage;                  // highest code of MessageTable
  const char* const* AddonMessageTable; // a caller's further texts, or null
  uint8_t FirstAddonMessage;            // code of the add-on table's first text
  uint8_t LastAddonMessage;             // code of the add-on table's last text
};

// The exception that carries the text of every decoder failure out of the public operations.
class EJPEGException : public Exception {
public:
  using Exception::Exception;
};

// Quantization table (T.81 B.2.4.1), in the permanent pool.
struct QuantTable {
  uint16_t QuantValues[kDctSize2]; // quantizer values in natural (row-major) order
  bool SentTable;                  // false at allocation; read by no decoder module
};

// Huffman table as it appears in a DHT segment (T.81 B.2.4.2), in the permanent pool.
struct HuffTable {
  uint8_t CodeCounts[17]; // entry L (1..16): number of codes of length L; entry 0 unused
  uint8_t Symbols[256];   // symbol values in order of increasing code
  bool SentTable;         // false at allocation; read by no decoder module
};

// One frame component (T.81 B.2.2), with the geometry the input controller derives for it.
struct ComponentInfo {
  int32_t ComponentId;         // component identifier from the frame header
  int32_t ComponentIndex;      // position in CompInfo
  int32_t HSampFactor;         // horizontal sampling factor, 1..4
  int32_t VSampFactor;         // vertical sampling factor, 1..4
  int32_t QuantTblNo;          // quantization table slot
  int32_t DcTblNo;             // DC Huffman table slot (from the scan header)
  int32_t AcTblNo;             // AC Huffman table slot (from the scan header)
  uint32_t WidthInBlocks;      // component width in 8x8 blocks
  uint32_t HeightInBlocks;     // component height in 8x8 blocks
  int32_t DctScaledSize;       // output block size of the inverse DCT: 1, 2, 4 or 8
  uint32_t DownsampledWidth;   // component width in samples, after output scaling
  uint32_t DownsampledHeight;  // component height in samples, after output scaling
  bool ComponentNeeded;        // the output needs this component
  int32_t McuWidth;            // blocks across in one MCU of the current scan
  int32_t McuHeight;           // blocks down in one MCU of the current scan
  int32_t McuBlocks;           // blocks in one MCU of the current scan
  int32_t McuSampleWidth;      // McuWidth x DctScaledSize
  int32_t LastColWidth;        // non-dummy blocks across in the last MCU column
  int32_t LastRowHeight;       // non-dummy blocks down in the last MCU row
  QuantTable* SavedQuantTable; // the quantization table taken at the component's first scan
  void* DctTable;              // the inverse DCT's multiplier table for this component
};

// The caller's optional progress hook and counters.
struct ProgressMonitor {
  void (*ProgressHook)(DecompressInfo* info); // called at each progress point
  int32_t PassCounter;                        // work done in the current pass
  int32_t PassLimit;                          // work of the current pass
  int32_t CompletedPasses;                    // passes completed
  int32_t TotalPasses;                        // passes expected
};

// The compressed-data source attached by the caller.
struct SourceManager {
  const uint8_t* NextInputByte;                                   // next unread byte
  int32_t BytesInBuffer;                                          // unread bytes from NextInputByte
  void (*InitSource)(DecompressInfo* info);                       // start of a datastream
  bool (*FillInputBuffer)(DecompressInfo* info);                  // refill; false = suspended
  void (*SkipInputData)(DecompressInfo* info, int32_t count);     // pass over count bytes
  bool (*ResyncToRestart)(DecompressInfo* info, int32_t desired); // recover a restart marker
  void (*TermSource)(DecompressInfo* info);                       // end of reading
};

// A handler for a COM or APPn segment: entered after the marker, reads or skips the segment
// through the source; false when the source suspended.
using MarkerProcessor = bool (*)(DecompressInfo* info);

// The most memory one decode may use unless its caller says otherwise (the manager's budget, in
// bytes): 4 GiB. That holds the largest BMP the writer can make (its size field ends at 4 GiB) or
// the coefficient arrays of a progressive 65500 x 10000 colour panorama with halved chroma
// (3.9 GB), while a header that claims far more than it can hold (a 40000 x 40000 progressive
// frame wants 6.4 GB) is refused at once.
constexpr uint64_t kDefaultMemoryBudget = uint64_t{4} << 30;

// Whole-image arrays of the memory manager, reached a strip at a time.
struct VirtualSampleArrayControl;
struct VirtualBlockArrayControl;
using VirtualSampleArray = VirtualSampleArrayControl*;
using VirtualBlockArray = VirtualBlockArrayControl*;

// ---------------------------------------------------------------------------------------------
// Module interfaces: each module's record starts with these members, in this order.

struct MemoryManager {
  void* (*AllocSmall)(DecompressInfo* info, int pool, size_t size);
  void* (*AllocLarge)(DecompressInfo* info, int pool, size_t size);
  SampleArray (*AllocSampleArray)(DecompressInfo* info, int pool, uint32_t samplesPerRow,
                                  uint32_t rows);
  BlockArray (*AllocBlockArray)(DecompressInfo* info, int pool, uint32_t blocksPerRow,
                                uint32_t rows);
  VirtualSampleArray (*RequestVirtualSampleArray)(DecompressInfo* info, int pool, bool preZero,
                                                  uint32_t samplesPerRow, uint32_t rows,
                                                  uint32_t maxAccess);
  VirtualBlockArray (*RequestVirtualBlockArray)(DecompressInfo* info, int pool, bool preZero,
                                                uint32_t blocksPerRow, uint32_t rows,
                                                uint32_t maxAccess);
  void (*RealizeVirtualArrays)(DecompressInfo* info);
  SampleArray (*AccessVirtualSampleArray)(DecompressInfo* info, VirtualSampleArray array,
                                          uint32_t startRow, uint32_t rows, bool writable);
  BlockArray (*AccessVirtualBlockArray)(DecompressInfo* info, VirtualBlockArray array,
                                        uint32_t startRow, uint32_t rows, bool writable);
  void (*FreePool)(DecompressInfo* info, int pool);
  void (*SelfDestruct)(DecompressInfo* info);
};

struct MasterControl {
  void (*PrepareForOutputPass)(DecompressInfo* info);
  void (*FinishOutputPass)(DecompressInfo* info);
  bool IsDummyPass; // the current pass produces no output (prescan of two-pass quantization)
};

struct MainController {
  void (*StartPass)(DecompressInfo* info, BufferMode mode);
  void (*ProcessData)(DecompressInfo* info, SampleArray outputBuf, uint32_t* outRowCtr,
                      uint32_t outRowsAvail);
};

struct CoefController {
  void (*StartInputPass)(DecompressInfo* info);
  int (*ConsumeData)(DecompressInfo* info);
  void (*StartOutputPass)(DecompressInfo* info);
  int (*DecompressData)(DecompressInfo* info, SampleImage outputBuf);
  VirtualBlockArray* CoefArrays; // per-component whole-image arrays; null in single-pass mode
};

struct PostController {
  void (*StartPass)(DecompressInfo* info, BufferMode mode);
  void (*ProcessRows)(DecompressInfo* info, SampleImage inputBuf, uint32_t* inRowGroupCtr,
                      uint32_t inRowGroupsAvail, SampleArray outputBuf, uint32_t* outRowCtr,
                      uint32_t outRowsAvail);
};

struct InputController {
  int (*Consume)(DecompressInfo* info);
  void (*ResetInputController)(DecompressInfo* info);
  void (*StartInputScan)(DecompressInfo* info);
  void (*FinishInputScan)(DecompressInfo* info);
  bool HasMultipleScans; // the image comes in more than one scan
  bool EoiReached;       // the end of the image has been read
};

struct MarkerReader {
  void (*ResetMarkerReader)(DecompressInfo* info);
  int (*ReadMarkers)(DecompressInfo* info);
  bool (*ReadRestartMarker)(DecompressInfo* info);
  MarkerProcessor ProcessCom;     // handler of COM segments
  MarkerProcessor ProcessApp[16]; // handlers of APP0 .. APP15 segments
  bool SawSoi;                    // SOI has been read for this image
  bool SawSof;                    // a frame header has been read for this image
  int32_t NextRestartNum;         // number of the next expected RSTn, 0..7
  int32_t DiscardedBytes;         // bytes skipped while looking for a marker
};

struct EntropyDecoder {
  void (*StartPass)(DecompressInfo* info);
  bool (*DecodeMcu)(DecompressInfo* info, BlockRow* mcuData); // false: suspended
  // Progressive AC scans (else null): decodes the count consecutive blocks (one-block MCUs) from
  // blocks on as count DecodeMcu calls would, the blocks of an end-of-band run together; *done
  // says how many. False: suspended after *done blocks.
  bool (*DecodeBlocks)(DecompressInfo* info, Block* blocks, uint32_t count, uint32_t* done);
  // Scans whose MCUs change no coefficient once past the end of their data (else null): passes
  // over up to count of the next MCUs as that many DecodeMcu calls would, without their blocks,
  // where the data has ended; returns how many (0 where the next MCU is not past its end).
  uint32_t (*PassMcus)(DecompressInfo* info, uint32_t count);
};

// One inverse-DCT routine: a block of coefficients to DctScaledSize x DctScaledSize samples at
// outputCol of the rows outputBuf[0 ..].
using InverseDctMethod = void (*)(DecompressInfo* info, ComponentInfo* compptr,
                                  const Coef* coefBlock, SampleArray outputBuf, uint32_t outputCol);

struct InverseDct {
  void (*StartPass)(DecompressInfo* info);
  InverseDctMethod Method[kMaxComponents]; // the routine of each component
};

struct Upsampler {
  void (*StartPass)(DecompressInfo* info);
  void (*UpsampleRows)(DecompressInfo* info, SampleImage inputBuf, uint32_t* inRowGroupCtr,
                       uint32_t inRowGroupsAvail, SampleArray outputBuf, uint32_t* outRowCtr,
                       uint32_t outRowsAvail);
  bool NeedsContextRows; // the upsampler reads the row groups above and below
};

struct ColorDeconverter {
  void (*StartPass)(DecompressInfo* info);
  void (*ConvertRows)(DecompressInfo* info, SampleImage inputBuf, uint32_t inputRow,
                      SampleArray outputBuf, int32_t numRows);
};

struct ColorQuantizer {
  void (*StartPass)(DecompressInfo* info, bool isPrescan);
  void (*QuantizeRows)(DecompressInfo* info, SampleArray inputBuf, SampleArray outputBuf,
                       int32_t numRows);
  void (*FinishPass)(DecompressInfo* info);
  void (*NewColormap)(DecompressInfo* info);
};

// ---------------------------------------------------------------------------------------------
// The decompression object. Plain data, zero-filled by creation except for Err.

struct DecompressInfo {
  // Handles and state
  ErrorManager* Err;         // error manager, set by the caller before creation
  MemoryManager* Mem;        // memory manager; null after destruction
  ProgressMonitor* Progress; // the caller's progress hook, or null
  bool IsDecompressor;       // true for every object of this decoder
  int32_t GlobalState;       // state code; 0 after destruction
  SourceManager* Src;        // compressed-data source attached by the caller

  // Image as described by the frame header
  uint32_t ImageWidth;       // samples per line
  uint32_t ImageHeight;      // lines
  int32_t NumComponents;     // components in the frame
  ColorSpace JpegColorSpace; // colour space of the file

  // Decompression parameters
  ColorSpace OutColorSpace; // colour space of the output pixels
  uint32_t ScaleNum;        // output size = image size x ScaleNum / ScaleDenom
  uint32_t ScaleDenom;
  double OutputGamma;             // carried, read by no module
  bool BufferedImage;             // StartDecompress stops in StateBufferedImage
  int32_t MaxScans;               // scans one image may hold (ErrTooManyScans beyond), 0: any
  bool RawDataOut;                // raw downsampled output, no post-processing modules
  vindral::DctMethod DctMethod;   // inverse-DCT method
  bool DoFancyUpsampling;         // use the smoothing (triangle) upsampler
  bool DoBlockSmoothing;          // smooth blocks of incomplete progressive scans
  bool QuantizeColors;            // deliver colormapped output
  vindral::DitherMode DitherMode; // dithering of the quantizers
  bool TwoPassQuantize;           // prefer the two-pass quantizer for 3-component output
  int32_t DesiredNumberOfColors;  // colours wanted in the colormap
  bool Enable1PassQuant;          // prepare the one-pass quantizer
  bool EnableExternalQuant;       // a caller-supplied Colormap is to be used
  bool Enable2PassQuant;          // prepare the two-pass quantizer
  bool OutBgrOrder;               // unquantized RGB output comes blue, green, red (the BMP writer)
  int32_t NumThreads;             // threads the decode may use, the calling one included: 1 for
                                  // that one alone, 0 (as created) lets the decoder choose

  // Output description
  uint32_t OutputWidth;         // width of the output image
  uint32_t OutputHeight;        // height of the output image
  int32_t OutColorComponents;   // components of one pixel in OutColorSpace
  int32_t OutputComponents;     // components delivered per pixel (1 when quantizing)
  int32_t RecOutbufHeight;      // recommended rows per ReadScanlines call
  int32_t ActualNumberOfColors; // entries in Colormap
  SampleArray Colormap;         // one row per colour component, one column per entry, or null

  // Progress of input and output
  uint32_t OutputScanline;        // rows delivered so far in the current output pass
  int32_t InputScanNumber;        // scans started so far
  uint32_t InputIMcuRow;          // iMCU rows consumed in the current input scan
  int32_t OutputScanNumber;       // scan whose data is being output
  uint32_t OutputIMcuRow;         // iMCU rows produced in the current output pass
  int32_t (*CoefBits)[kDctSize2]; // progressive only: successive-approximation state per
                                  // component and coefficient, -1 before its first scan

  // Tables
  QuantTable* QuantTblPtrs[kNumQuantTables]; // quantization tables by slot
  HuffTable* DcHuffTblPtrs[kNumHuffTables];  // DC Huffman tables by slot
  HuffTable* AcHuffTblPtrs[kNumHuffTables];  // AC Huffman tables by slot

  // Frame and marker information
  int32_t DataPrecision;             // sample precision from the frame header
  ComponentInfo* CompInfo;           // the frame's components, in frame-header order
  bool ProgressiveMode;              // frame type SOF2 or SOF10
  bool ArithCode;                    // frame type SOF9 or SOF10
  uint8_t ArithDcL[kNumArithTables]; // arithmetic-coding DC lower bounds, from DAC
  uint8_t ArithDcU[kNumArithTables]; // arithmetic-coding DC upper bounds
  uint8_t ArithAcK[kNumArithTables]; // arithmetic-coding AC conditioning values
  uint32_t RestartInterval;          // MCUs per restart interval, 0 for none
  bool SawJfifMarker;                // a JFIF APP0 segment was read
  uint8_t DensityUnit;               // JFIF density unit: 0 none, 1 dots/inch, 2 dots/cm
  uint16_t XDensity;                 // JFIF horizontal pixel density
  uint16_t YDensity;                 // JFIF vertical pixel density
  bool SawAdobeMarker;               // an Adobe APP14 segment was read
  uint8_t AdobeTransform;            // Adobe colour transform code
  bool Ccir601Sampling;              // co-sited chroma sampling; never set from the file

  // Derived frame geometry
  int32_t MaxHSampFactor;         // largest horizontal sampling factor of the frame
  int32_t MaxVSampFactor;         // largest vertical sampling factor of the frame
  int32_t MinDctScaledSize;       // smallest inverse-DCT output block size
  uint32_t TotalIMcuRows;         // iMCU rows of the image
  const Sample* SampleRangeLimit; // the first entry of the range-limit table

  // Current scan
  int32_t CompsInScan;                         // components in the scan, 1..4
  ComponentInfo* CurCompInfo[kMaxCompsInScan]; // the scan's components in scan-header order
  uint32_t McusPerRow;                         // MCUs per MCU row
  uint32_t McuRowsInScan;                      // MCU rows of the scan
  int32_t BlocksInMcu;                         // blocks in one MCU, 1..10
  int32_t McuMembership[kMaxBlocksInMcu];      // index in CurCompInfo of each MCU block
  int32_t Ss, Se, Ah, Al;                      // spectral selection, successive approximation
  int32_t UnreadMarker;                        // marker read from the data but not yet
                                               // processed, 0 for none

  // Module slots
  MasterControl* Master;
  MainController* Main;
  CoefController* CoefCtl;
  PostController* Post;
  InputController* InputCtl;
  MarkerReader* Marker;
  EntropyDecoder* Entropy;
  InverseDct* Idct;
  Upsampler* Upsample;
  ColorDeconverter* CConvert;
  ColorQuantizer* CQuantize;
  DecodeThreads* Threads; // the image's decode threads (JdThreads.h), or null for one thread
};

// ---------------------------------------------------------------------------------------------
// Error reporting

// Fills err with the standard handlers and table; returns err.
ErrorManager* StdError(ErrorManager* err);

namespace detail {
[[noreturn]] void ReportErrorParams(DecompressInfo* info, int32_t code, const int32_t* params,
                                    int count);
void ReportWarningParams(DecompressInfo* info, int32_t code, const int32_t* params, int count);
void ReportTraceParams(DecompressInfo* info, int32_t level, int32_t code, const int32_t* params,
                       int count);
} // namespace detail

// A fatal error with up to 4 integer parameters: calls ErrorExit, never returns.
template <typename... Params>
[[noreturn]] void ReportError(DecompressInfo* info, int32_t code, Params... params) {
  static_assert(sizeof...(Params) <= 4, "ReportError takes at most 4 parameters");
  const int32_t values[sizeof...(Params) + 1] = {static_cast<int32_t>(params)..., 0};
  detail::ReportErrorParams(info, code, values, static_cast<int>(sizeof...(Params)));
}

// A warning with up to 2 integer parameters: calls EmitMessage with level -1.
template <typename... Params>
void ReportWarning(DecompressInfo* info, int32_t code, Params... params) {
  static_assert(sizeof...(Params) <= 2, "ReportWarning takes at most 2 parameters");
  const int32_t values[sizeof...(Params) + 1] = {static_cast<int32_t>(params)..., 0};
  detail::ReportWarningParams(info, code, values, static_cast<int>(sizeof...(Params)));
}

// A trace message with 0 to 4 or 8 integer parameters: calls EmitMessage with level. The forms
// with 3 or 4 parameters clear the remaining slots up to 8.
template <typename... Params>
void ReportTrace(DecompressInfo* info, int32_t level, int32_t code, Params... params) {
  static_assert(sizeof...(Params) <= 4 || sizeof...(Params) == 8,
                "ReportTrace takes 0 to 4 or 8 parameters");
  const int32_t values[sizeof...(Params) + 1] = {static_cast<int32_t>(params)..., 0};
  detail::ReportTraceParams(info, level, code, values, static_cast<int>(sizeof...(Params)));
}

// The formatted text of the current message, through the manager's FormatMessage.
std::string MessageText(DecompressInfo* info);

// ---------------------------------------------------------------------------------------------
// Public operations

void CreateDecompress(DecompressInfo* info);
void CreateDecompressChecked(DecompressInfo* info, int32_t version, size_t recordSize);
void DestroyDecompress(DecompressInfo* info);
void AbortDecompress(DecompressInfo* info);
QuantTable* AllocQuantTable(DecompressInfo* info);
HuffTable* AllocHuffTable(DecompressInfo* info);
void SetMarkerProcessor(DecompressInfo* info, int32_t markerCode, MarkerProcessor handler);
int ReadHeader(DecompressInfo* info, bool requireImage);
int ConsumeInput(DecompressInfo* info);
void CalcOutputDimensions(DecompressInfo* info);
bool StartDecompress(DecompressInfo* info);
uint32_t ReadScanlines(DecompressInfo* info, SampleArray scanlines, uint32_t maxLines);
bool FinishDecompress(DecompressInfo* info);

// The standard resynchronisation after a missing or wrong restart marker, for data sources.
bool ResyncToRestart(DecompressInfo* info, int32_t desired);

} // namespace vindral
