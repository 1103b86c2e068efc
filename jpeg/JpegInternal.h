#pragma once
// What the decoder's modules share among themselves and no caller needs: the modules' creation
// routines, the small utilities, the zig-zag table, the range-limit table and the system
// allocation layer under the memory manager.

#include "JpegDecoder.h"

#include <cstddef>

namespace vindral {

// ---------------------------------------------------------------------------------------------
// Module creation. Each allocates its record from a pool and stores it in its DecompressInfo slot.

void InitMemoryManager(DecompressInfo* info);                       // JMemMgr
void InitMarkerReader(DecompressInfo* info);                        // JdMarker
void InitInputController(DecompressInfo* info);                     // JdInput
void InitMasterControl(DecompressInfo* info);                       // JdMaster
void InitMainController(DecompressInfo* info, bool needFullBuffer); // JdMainCt
void InitCoefController(DecompressInfo* info, bool needFullBuffer); // JDCoefCt
void InitPostController(DecompressInfo* info, bool needFullBuffer); // JdPostCt
void InitHuffDecoder(DecompressInfo* info);                         // JdHuff
void InitProgressiveDecoder(DecompressInfo* info);                  // JdpHuff
void InitInverseDct(DecompressInfo* info);                          // JdDctMgr
void InitUpsampler(DecompressInfo* info);                           // JdSample
void InitMergedUpsampler(DecompressInfo* info);                     // JdMerge
void InitColorDeconverter(DecompressInfo* info);                    // JdColor
void InitOnePassQuantizer(DecompressInfo* info);                    // JQuant1
void InitTwoPassQuantizer(DecompressInfo* info);                    // JQuant2

// Colour-space guess and default parameters, run when the first scan header has been read.
void SetDecompressDefaults(DecompressInfo* info); // JdAPImin

// Whether the merged upsampler can serve this image with the current parameters.
bool UseMergedUpsample(DecompressInfo* info); // JdMaster

// Builds the 1408-byte clamping table in the image pool and points SampleRangeLimit at it.
void BuildRangeLimitTable(DecompressInfo* info); // JdMaster

// ---------------------------------------------------------------------------------------------
// Inverse-DCT routines (JIDctInt, JIDctFst, JIDctFlt, JIDctRed).

void IdctIntegerSlow(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                     SampleArray outputBuf, uint32_t outputCol);
void IdctIntegerFast(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                     SampleArray outputBuf, uint32_t outputCol);
void IdctFloat(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
               SampleArray outputBuf, uint32_t outputCol);
void IdctReduced4x4(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                    SampleArray outputBuf, uint32_t outputCol);
void IdctReduced2x2(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                    SampleArray outputBuf, uint32_t outputCol);
void IdctReduced1x1(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                    SampleArray outputBuf, uint32_t outputCol);

// ---------------------------------------------------------------------------------------------
// Warnings counted in bulk (JdefErr)

// Whether a warning reported now would only be counted: the standard EmitMessage, which shows the
// first warning of an image only, has shown it, and the trace level shows neither the further
// warnings nor the traces of a restart recovery (levels 3 and 4). A module that knows the
// warnings a stretch of data would give may then count them at once with CountWarnings instead
// of reporting each: nothing else of them could ever be seen, since every message shown later
// sets its own code and parameters.
bool WarningsOnlyCounted(const DecompressInfo* info);
// Counts count warnings as that many reports would, where WarningsOnlyCounted holds.
void CountWarnings(DecompressInfo* info, uint64_t count);

// ---------------------------------------------------------------------------------------------
// Utilities (jutils)

// Zig-zag position k (T.81 Figure A.6) to natural index; entries 64..79 are 63 so that a corrupt
// run length cannot carry a coefficient outside its block.
extern const int32_t ZigzagToNatural[80];

// (a + b - 1) div b, for a >= 0 and b > 0.
int64_t DivRoundUp(int64_t a, int64_t b);
// The least multiple of b that is >= a.
int64_t RoundUp(int64_t a, int64_t b);
// Copies columnCount samples of rowCount rows from input[sourceRow ..] to output[destRow ..].
void CopySampleRows(SampleArray input, int32_t sourceRow, SampleArray output, int32_t destRow,
                    int32_t rowCount, uint32_t columnCount);
// Copies blocks coefficient blocks.
void CopyBlockRow(const Block* input, Block* output, uint32_t blocks);
// Fills bytes bytes with zero.
void ZeroMemory(void* target, size_t bytes);

// ---------------------------------------------------------------------------------------------
// System allocation layer under the memory manager (jmemnobs)

struct BackingStoreInfo;

void* GetSmall(DecompressInfo* info, size_t size);
void FreeSmall(DecompressInfo* info, void* block, size_t size);
void* GetLarge(DecompressInfo* info, size_t size);
void FreeLarge(DecompressInfo* info, void* block, size_t size);
// Bytes of memory the manager may use; this layer reports everything asked for as available.
int64_t MemoryAvailable(DecompressInfo* info, int64_t minBytesNeeded, int64_t maxBytesNeeded,
                        int64_t alreadyAllocated);
// Opens a backing store for a virtual array; this layer has none (ErrBackingStoreNotSupported).
[[noreturn]] void OpenBackingStore(DecompressInfo* info, BackingStoreInfo* store,
                                   int64_t totalBytesNeeded);
// Start and end of the layer's service to one manager; this layer keeps no state for either.
void MemoryInit(DecompressInfo* info);
void MemoryTerm(DecompressInfo* info);

} // namespace vindral
