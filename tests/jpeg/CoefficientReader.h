#pragma once
// Decodes a JPEG stream to its quantized coefficients, the way a whole-image decode fills its
// arrays before any output pass, and reads the arrays back.
//
//   testsupport::TestDecoder dec;
//   testsupport::SuspendingSource src(bytes);
//   src.Attach(&dec.info);
//   testsupport::CoefficientReader reader(&dec.info);
//   reader.ReadHeader();       // ReadHeader, repeated while the source suspends
//   reader.StartInput();       // the entropy decoder and a whole-image coefficient controller,
//                              // the arrays realized, the first scan started
//   reader.ConsumeAll();       // the input controller's Consume until the end of the image
//   reader.At(0, bx, by)       // a block of component 0, natural order
//
// or all at once: testsupport::DecodedImage image = reader.DecodeAll();
// Between ReadHeader and StartInput a test may change the components (ComponentNeeded,
// DctScaledSize) as the output side of a decoder would.
//
// DecodeCoefficients(bytes) does the whole round with a recording error manager and a
// SuspendingSource, and ExpectSameCoefficients compares the result with a test writer image.

#include "JpegDecoder.h"
#include "JpegInternal.h"
#include "JpegTestWriter.h"
#include "SuspendingSource.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

namespace vindral {

namespace testsupport {

using CoefBlock = std::array<int32_t, 64>; // one block in natural order

// Every component's whole-image array, copied out.
struct DecodedImage {
  struct Component {
    uint32_t BlocksWide = 0;       // blocks per array row (padded to the sampling factor)
    uint32_t BlocksHigh = 0;       // array rows (padded to the sampling factor)
    std::vector<CoefBlock> Blocks; // row by row
    const CoefBlock& At(uint32_t bx, uint32_t by) const { return Blocks.at(by * BlocksWide + bx); }
  };
  std::vector<Component> Components;
};

// The entropy decoder's scan start, wrapped by CoefficientReader::WithoutRuns.
inline void (*gEntropyStartPass)(DecompressInfo* info) = nullptr;

// The entropy decoder's scan start without its routine for a row of blocks and its passing of
// MCUs past the end of the data: the coefficient controller then hands every block to DecodeMcu
// on its own, the plain path the rows, their end-of-band runs and the passes must match.
inline void StartPassWithoutRuns(DecompressInfo* info) {
  gEntropyStartPass(info);
  info->Entropy->DecodeBlocks = nullptr;
  info->Entropy->PassMcus = nullptr;
}

class CoefficientReader {
public:
  explicit CoefficientReader(DecompressInfo* info) : info_(info) {}

  // Decode every block through DecodeMcu, none through the entropy decoder's runs or passes.
  void WithoutRuns() { withoutRuns_ = true; }

  // ReadHeader with an image required, called again while the source suspends.
  void ReadHeader() {
    int result;
    while ((result = vindral::ReadHeader(info_, true)) == 0) suspensions_++;
    ASSERT_EQ(result, HeaderOk);
  }

  // Creates the entropy decoder and a whole-image coefficient controller as master control does,
  // realizes the arrays and starts the first scan.
  void StartInput() {
    if (info_->ProgressiveMode) {
      InitProgressiveDecoder(info_);
    } else {
      InitHuffDecoder(info_);
    }
    if (withoutRuns_) {
      gEntropyStartPass = info_->Entropy->StartPass;
      info_->Entropy->StartPass = StartPassWithoutRuns;
    }
    InitCoefController(info_, true);
    info_->Mem->RealizeVirtualArrays(info_);
    info_->InputCtl->StartInputScan(info_);
    info_->GlobalState = StatePreload;
  }

  // Consumes input until the end of the image, again after every suspension. Returns the
  // statuses seen, suspensions left out.
  std::vector<int> ConsumeAll() {
    std::vector<int> statuses;
    for (int guard = 0; guard < 10000000; guard++) {
      const int status = ConsumeInput(info_);
      if (status == InputSuspended) {
        suspensions_++;
        continue;
      }
      statuses.push_back(status);
      if (status == InputReachedEoi) return statuses;
    }
    ADD_FAILURE() << "the end of the image was never reached";
    return statuses;
  }

  // Block (bx, by) of component ci from its whole-image array.
  CoefBlock At(int ci, uint32_t bx, uint32_t by) const {
    const BlockArray row =
        info_->Mem->AccessVirtualBlockArray(info_, info_->CoefCtl->CoefArrays[ci], by, 1, false);
    CoefBlock block;
    for (int i = 0; i < 64; i++) block[i] = row[0][bx][i];
    return block;
  }

  // Copies every component's array.
  DecodedImage Read() const {
    DecodedImage image;
    for (int ci = 0; ci < info_->NumComponents; ci++) {
      const ComponentInfo& comp = info_->CompInfo[ci];
      DecodedImage::Component c;
      c.BlocksWide = static_cast<uint32_t>(RoundUp(comp.WidthInBlocks, comp.HSampFactor));
      c.BlocksHigh = static_cast<uint32_t>(RoundUp(comp.HeightInBlocks, comp.VSampFactor));
      for (uint32_t by = 0; by < c.BlocksHigh; by++) {
        for (uint32_t bx = 0; bx < c.BlocksWide; bx++) c.Blocks.push_back(At(ci, bx, by));
      }
      image.Components.push_back(std::move(c));
    }
    return image;
  }

  // ReadHeader, StartInput, ConsumeAll and Read.
  DecodedImage DecodeAll() {
    ReadHeader();
    StartInput();
    ConsumeAll();
    return Read();
  }

  int Suspensions() const { return suspensions_; } // calls that returned suspended

private:
  DecompressInfo* info_;     // the decompression object, created by the caller
  int suspensions_ = 0;      // suspended calls so far
  bool withoutRuns_ = false; // every block through DecodeMcu
};

// The outcome of DecodeCoefficients.
struct CoefficientDecode {
  DecodedImage Image;        // the arrays after the end of the image
  std::vector<int> Messages; // codes of the messages shown: the first warning and traces
  int Warnings = 0;          // warnings counted by the error manager, shown or not
  int Suspensions = 0;       // calls that returned suspended
};

// Hooks of DecodeCoefficients.
struct DecodeSetup {
  std::function<void(SuspendingSource&)> Source;    // before the first read: chunks, suspensions
  std::function<void(DecompressInfo*)> BeforeStart; // after ReadHeader, before StartInput
  bool WithoutRuns = false;                         // CoefficientReader::WithoutRuns
};

// Decodes data to its coefficients through a SuspendingSource and a recording error manager.
// Fatal errors leave as testsupport::FatalError.
inline CoefficientDecode DecodeCoefficients(const std::vector<uint8_t>& data,
                                            const DecodeSetup& setup = {}) {
  TestDecoder decoder;
  SuspendingSource source(data);
  if (setup.Source) setup.Source(source);
  source.Attach(&decoder.info);
  CoefficientReader reader(&decoder.info);
  if (setup.WithoutRuns) reader.WithoutRuns();
  CoefficientDecode result;
  reader.ReadHeader();
  if (setup.BeforeStart) setup.BeforeStart(&decoder.info);
  reader.StartInput();
  reader.ConsumeAll();
  result.Image = reader.Read();
  result.Messages = decoder.errors.Codes();
  result.Warnings = decoder.errors.NumWarnings;
  result.Suspensions = reader.Suspensions();
  return result;
}

// Expects the decoded arrays to hold the image's blocks: the real blocks of every component, and
// with withDummyBlocks also the dummy blocks of the MCU-padded grid (which only interleaved scans
// code).
inline void ExpectSameCoefficients(const testjpeg::CoefImage& expected, const DecodedImage& decoded,
                                   bool withDummyBlocks) {
  ASSERT_EQ(decoded.Components.size(), static_cast<size_t>(expected.NumComponents()));
  for (int ci = 0; ci < expected.NumComponents(); ci++) {
    const DecodedImage::Component& comp = decoded.Components[ci];
    ASSERT_EQ(comp.BlocksWide, static_cast<uint32_t>(expected.PaddedBlocksWide(ci)));
    ASSERT_EQ(comp.BlocksHigh, static_cast<uint32_t>(expected.PaddedBlocksHigh(ci)));
    const int wide = withDummyBlocks ? expected.PaddedBlocksWide(ci) : expected.BlocksWide(ci);
    const int high = withDummyBlocks ? expected.PaddedBlocksHigh(ci) : expected.BlocksHigh(ci);
    int mismatches = 0;
    for (int by = 0; by < high; by++) {
      for (int bx = 0; bx < wide; bx++) {
        const testjpeg::Block& want = expected.At(ci, bx, by);
        const CoefBlock& got = comp.At(static_cast<uint32_t>(bx), static_cast<uint32_t>(by));
        for (int i = 0; i < 64; i++) {
          if (got[i] != want[i] && mismatches++ < 5) {
            ADD_FAILURE() << "component " << ci << " block (" << bx << ", " << by
                          << ") coefficient " << i << ": decoded " << got[i] << ", coded "
                          << want[i];
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << "component " << ci;
  }
}

// Fills blocks of the image with a reproducible pattern: DC values that wander by up to +-1000
// from block to block, and a few nonzero AC coefficients per block of magnitude up to maxAc
// (sparser towards high frequencies). Only the real blocks unless dummyBlocks is set.
inline void FillPattern(testjpeg::CoefImage& image, uint32_t seed, bool dummyBlocks = true,
                        int maxAc = 300) {
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (int ci = 0; ci < image.NumComponents(); ci++) {
    const int wide = dummyBlocks ? image.PaddedBlocksWide(ci) : image.BlocksWide(ci);
    const int high = dummyBlocks ? image.PaddedBlocksHigh(ci) : image.BlocksHigh(ci);
    int32_t dc = 0;
    for (int by = 0; by < high; by++) {
      for (int bx = 0; bx < wide; bx++) {
        testjpeg::Block& block = image.At(ci, bx, by);
        dc = static_cast<int32_t>(next() % 2001) - 1000 + dc / 2;
        block[0] = dc;
        for (int i = 1; i < 64; i++) {
          const uint32_t r = next();
          if (r % (4 + i / 2) != 0) continue;
          const int32_t magnitude =
              static_cast<int32_t>((r >> 8) % static_cast<uint32_t>(maxAc)) + 1;
          block[i] = (r >> 30) & 1 ? magnitude : -magnitude;
        }
      }
    }
  }
}

// A frame size and component layout for round trips.
struct SamplingLayout {
  const char* Name;                                 // for test names
  int Width;                                        // picture width
  int Height;                                       // picture height
  std::vector<testjpeg::FrameComponent> Components; // ids, factors, quantization slots
};

inline void PrintTo(const SamplingLayout& layout, std::ostream* os) {
  *os << layout.Name;
}

// Layouts from grey to the largest MCU of 10 blocks; sizes that are not multiples of the MCU.
inline std::vector<SamplingLayout> SamplingLayouts() {
  using testjpeg::FrameComponent;
  return {
      {"Grey", 37, 21, {{1, 1, 1, 0}}},
      {"GreyTall", 9, 70, {{1, 1, 1, 0}}},
      {"Full444", 29, 17, {{1, 1, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}},
      {"H2V1", 37, 21, {{1, 2, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}},
      {"H2V2", 37, 21, {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}},
      {"H1V2", 23, 35, {{1, 1, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}},
      {"H4V2", 71, 19, {{1, 4, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}},
      {"H3V3", 50, 50, {{1, 3, 3, 0}, {2, 1, 1, 1}}},
      {"TenBlocks", 45, 27, {{1, 2, 2, 0}, {2, 2, 2, 1}, {3, 2, 1, 1}}},
      {"Cmyk", 19, 11, {{1, 1, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}, {4, 1, 1, 1}}},
  };
}

// A file around hand-made entropy-coded data: SOI, DQT (slot 0, all ones), the frame, DHT with
// the tables, DRI when restartInterval is set, SOS, the data, EOI.
inline testjpeg::Bytes FileAroundScan(const testjpeg::FrameHeader& frame,
                                      const std::vector<testjpeg::DhtTable>& tables,
                                      const testjpeg::SosHeader& scan, const testjpeg::Bytes& data,
                                      int restartInterval = 0) {
  testjpeg::QuantValues ones;
  ones.fill(1);
  testjpeg::JpegBuilder builder;
  builder.Soi().Dqt({{0, 0, ones}}).Sof(frame);
  if (!tables.empty()) builder.Dht(tables);
  if (restartInterval != 0) builder.Dri(restartInterval);
  builder.Sos(scan).Raw(data).Eoi();
  return builder.Take();
}

// A Huffman table from its counts by length (counts[L - 1]) and its symbols.
inline testjpeg::HuffmanTable MakeTable(std::vector<std::pair<int, int>> lengthCounts,
                                        std::vector<uint8_t> symbols) {
  testjpeg::HuffmanTable table;
  for (const auto& [length, count] : lengthCounts)
    table.Counts[length - 1] = static_cast<uint8_t>(count);
  table.Symbols = std::move(symbols);
  return table;
}

} // namespace testsupport

} // namespace vindral
