// The JPEG test writer: makes the fixtures of the decoder tests. It shares no code or table with
// the decoder, so that a mistake cannot hide by appearing on both sides.
//
// Layers, each usable on its own:
//  - JpegBuilder (testjpeg/Segments.h): marker segments and raw bytes in any order, lengths
//    computed or overridden, payload builders for hand-edited segments.
//  - CoefImage (testjpeg/CoefImage.h): frame description and quantized coefficient blocks.
//  - EncodeScan (testjpeg/ScanEncoder.h): entropy-coded data of one sequential or progressive
//    scan, with restart intervals, from given, typical or optimal Huffman tables
//    (testjpeg/Huffman.h); BitWriter (testjpeg/BitWriter.h) for hand-made data.
//  - WriteBaseline, WriteSequentialPerComponent, WriteProgressive, FileWriter
//    (testjpeg/FileWriter.h): whole files.
//  - CoefImageFromPicture (testjpeg/Pixels.h): pictures through colour conversion, downsampling,
//    forward DCT and quantization.
//  - FlatBlocksColour (testjpeg/FlatBlocks.h): camera-sized pictures of flat blocks with a
//    pattern, made without a coefficient image.
//  - ZeroFile, ZeroBaselineGrey, HugeFrameProgressiveGrey, LongestScriptFile, RepeatedAcScanFile
//    (testjpeg/Hostile.h): all-zero files of any size, and the files that probe resource bounds.
//  - CutAt, Poke, FindMarker, ScanDataOffset (testjpeg/Damage.h): damage at chosen places.
//  - ExifPayload, XmpPayload, GPanoPacket, IccChunks (testjpeg/AppPayloads.h): the metadata of
//    APP1 and APP2 segments.
//  - TiledPhoto (testjpeg/TiledPhoto.h): photograph-like frames of any size, for benchmarks.
//
// Example: a progressive grey file from coefficients, and the same damaged in its first scan.
//
//   testjpeg::CoefImage image(16, 8, testjpeg::GreyComponents());
//   image.At(0, 0, 0)[0] = 40;   // DC of block (0, 0)
//   image.At(0, 1, 0)[1] = -3;   // coefficient (v 0, u 1) of block (1, 0)
//   std::vector<testjpeg::ScanPlan> script = {
//       testjpeg::MakeScan({0}, 0, 0, 0, 1),   // DC first, Al 1
//       testjpeg::MakeScan({0}, 1, 63, 0, 0),  // AC first
//       testjpeg::MakeScan({0}, 0, 0, 1, 0)};  // DC refinement
//   testjpeg::Bytes file = testjpeg::WriteProgressive(image, script);
//   testjpeg::Poke(file, testjpeg::ScanDataOffset(file, 0) + 2, 0x00);
#pragma once

#include "testjpeg/AppPayloads.h"
#include "testjpeg/BitWriter.h"
#include "testjpeg/CoefImage.h"
#include "testjpeg/Damage.h"
#include "testjpeg/FileWriter.h"
#include "testjpeg/FlatBlocks.h"
#include "testjpeg/Hostile.h"
#include "testjpeg/Huffman.h"
#include "testjpeg/Markers.h"
#include "testjpeg/Pixels.h"
#include "testjpeg/ScanEncoder.h"
#include "testjpeg/Segments.h"
#include "testjpeg/TiledPhoto.h"
#include "testjpeg/ZigZag.h"

namespace vindral {} // namespace vindral
