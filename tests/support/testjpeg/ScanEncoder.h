// Entropy coding of the JPEG test writer: sequential (T.81 Annex F) and progressive (Annex G)
// Huffman-coded scans from the quantized coefficients of a CoefImage.
#pragma once

#include <array>
#include <vector>

#include "testjpeg/CoefImage.h"
#include "testjpeg/Huffman.h"

namespace vindral {

namespace testjpeg {

// One component of a scan and the table slots it uses.
struct ScanComponent {
  int Index = 0;  // position of the component in the frame's component list
  int DcSlot = 0; // DC table slot 0..3
  int AcSlot = 0; // AC table slot 0..3
};

// One scan: its components in scan order, its band and its bit position. A script is a list of
// these.
struct ScanPlan {
  std::vector<ScanComponent> Components{}; // one: non-interleaved; several: interleaved MCUs
  int Ss = 0;                              // first zig-zag position of the band
  int Se = 63;                             // last zig-zag position of the band
  int Ah = 0;                              // bit position of the previous scan of the band, 0 first
  int Al = 0;                              // bit position (point transform) of this scan
};

// A scan of the given frame components; component 0 uses table slots 0, all others slots 1.
ScanPlan MakeScan(const std::vector<int>& components, int ss = 0, int se = 63, int ah = 0,
                  int al = 0);

// How the scan data is coded. Sequential codes every block whole (DC and AC 1..63) whatever Ss,
// Se, Ah and Al say, so that a test can pair sequential data with odd header values. Progressive
// picks the kind from the scan: Ss = 0 DC, else AC; Ah = 0 first, else refinement.
enum class Coding { Sequential, Progressive };

// Settings of one scan's entropy coding.
struct EncodeOptions {
  Coding Mode = Coding::Sequential; // sequential or progressive coding
  int RestartInterval = 0;          // MCUs per restart interval; 0 for none
  int MaxEobRun = 0x7FFF;           // longest end-of-band run coded as one EOBn (1..32767)
};

// Symbol statistics of one scan, by table slot.
struct ScanStatistics {
  std::array<SymbolCounts, 4> Dc{}; // DC symbol counts by DC slot
  std::array<SymbolCounts, 4> Ac{}; // AC symbol counts by AC slot
};

// Counts the symbols the scan codes, per table slot.
ScanStatistics CountScanSymbols(const CoefImage& image, const ScanPlan& scan,
                                const EncodeOptions& options);

// Optimal tables (BuildOptimalTable) for every slot whose statistics are not empty.
HuffmanSlots OptimalTables(const ScanStatistics& statistics);

// The scan's entropy-coded data: the bytes between the SOS segment and the next marker, with
// RSTn markers (numbered modulo 8) between restart intervals. Each interval resets the DC
// predictors and the end-of-band run and ends padded with 1 bits. Throws std::invalid_argument
// for a scan that cannot be coded (bad component index or slot, band outside 0..63, a
// progressive AC scan of several components, a refinement with Ah != Al + 1, a value beyond
// 15 magnitude bits, a table missing or without a code for a symbol the scan needs).
Bytes EncodeScan(const CoefImage& image, const ScanPlan& scan, const HuffmanSlots& tables,
                 const EncodeOptions& options);

} // namespace testjpeg

} // namespace vindral
