// Hostile files for the JPEG test writer: frames of any size whose coefficients are all zero,
// made straight from the frame's block layout without a coefficient image, so that a file that
// claims 65500 x 65500 pixels costs only its own bytes; and the files that probe a decoder's
// resource bounds: huge frames cut short, the longest legal progressive script, one scan
// repeated many times.
//
// Every file here has the same shape: SOI, one DQT of ones for each slot the frame names, the
// SOF, one DHT with the zero-data tables below in slots 0 and 1, then SOS and data per scan, and
// EOI unless the file is cut short. No APPn segment: three components with identifiers 1, 2, 3
// read as YCbCr, one as grey.
#pragma once

#include <vector>

#include "testjpeg/CoefImage.h"
#include "testjpeg/Huffman.h"
#include "testjpeg/ScanEncoder.h"

namespace vindral {

namespace testjpeg {

// The tables of all-zero data: a DC table whose one symbol, category 0, has the code "0"; a
// sequential AC table whose one symbol, EOB, has the code "0"; and a progressive AC table with
// the fifteen end-of-band run symbols EOB0 .. EOB14 (0x00, 0x10, ... 0xE0), 4 bits each. A zero
// block of a sequential scan costs 2 bits, of a first DC scan 1 bit.
HuffmanTable ZeroDcTable();
HuffmanTable ZeroSequentialAcTable();
HuffmanTable EobRunTable();
// The tables above in slots 0 and 1, as MakeScan names them: DC, and AC for the coding.
HuffmanSlots ZeroDataTables(Coding mode);

// The entropy-coded data of one scan over all-zero blocks, with the given tables: byte for byte
// what EncodeScan gives for a CoefImage of zeros of the same layout (end-of-band runs of at most
// 32767 blocks, no restarts), made in time proportional to its length. Throws
// std::invalid_argument for a scan that cannot be coded.
Bytes ZeroScanData(const FrameGeometry& frame, const ScanPlan& scan, Coding mode,
                   const HuffmanSlots& tables);

// A whole zero file of the layout with these scans, in the shape described at the top. SofMarker
// 0 takes SOF0 for sequential and SOF2 for progressive coding.
Bytes ZeroFile(const FrameGeometry& frame, const std::vector<ScanPlan>& scans, Coding mode,
               uint8_t sofMarker = 0);

// A zero file of the layout whose scans are all cut short: each scan header is followed by the
// first dataBytes bytes of the scan's zero data (all of it where that is shorter), then comes the
// next scan header, and EOI after the last scan unless endOfImage is false (the file then ends
// inside its last scan). restartInterval, when not 0, is given in a DRI segment before the first
// scan, but the data holds no restart marker: every restart after the first interval meets the
// next scan's marker, or the file's end, instead. A tolerant decoder has to decode nearly every
// block of such a file from the zero bits past the end of its scan's data.
Bytes CutScansFile(const FrameGeometry& frame, const std::vector<ScanPlan>& scans, Coding mode,
                   int dataBytes, int restartInterval = 0, bool endOfImage = true);

// A valid grey baseline file of width x height all-zero blocks (a uniform mid-grey picture): one
// scan of 2 bits per block, so 65500 x 65500 takes 16.8 MB and is made in milliseconds.
Bytes ZeroBaselineGrey(int width, int height);

// A progressive grey file that claims width x height pixels and ends `dataBytes` bytes into its
// first scan, a DC first scan: SOI, DQT, SOF2, DHT, SOS and zero data, no EOI. Every whole-image
// buffer a decoder sizes from the frame header is far larger than the file.
Bytes HugeFrameProgressiveGrey(int width, int height, int dataBytes = 18);

// The same for a baseline colour frame (Y 2x2, Cb and Cr 1x1) that ends `dataBytes` bytes into
// its one interleaved scan.
Bytes HugeFrameBaselineColour(int width, int height, int dataBytes = 32);

// The longest progressive script a frame of `components` components (1 .. 4, each 1x1) can
// legally have (T.81 G.1.1.1): every coefficient of every component in a scan of its own band,
// first with Al 13, then refined bit by bit down to Al 0, so 14 scans per coefficient.
// splitDc true: each component's DC too, as 14 scans of its own: 64 x 14 scans per component
// (2,688 for colour). splitDc false: one interleaved DC first scan with Al 0 and the 63 AC
// coefficients as above: 1 + 63 x 14 x components scans (2,647 for colour).
std::vector<ScanPlan> LongestProgressiveScript(int components, bool splitDc = true);

// A size x size progressive zero file with that script: YCbCr 1x1 for 3 components, grey for 1.
Bytes LongestScriptFile(int size, int components, bool splitDc = true);

// The scan first, then the scan then `repeats` times.
std::vector<ScanPlan> RepeatedScanScript(const ScanPlan& first, const ScanPlan& then, int repeats);

// The DC first scan of component 0, then its AC first scan Ss 1, Se 63, Ah 0, Al 0 `repeats`
// times. Each repeat carries the same band again with the same Ah, which the progression check
// cannot tell from a first scan.
std::vector<ScanPlan> RepeatedAcScanScript(int repeats);

// A progressive grey zero file with that script.
Bytes RepeatedAcScanFile(int width, int height, int repeats);

} // namespace testjpeg

} // namespace vindral
