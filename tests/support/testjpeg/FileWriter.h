// Whole JPEG files from a CoefImage: baseline, sequential per component, progressive by script.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "testjpeg/CoefImage.h"
#include "testjpeg/Huffman.h"
#include "testjpeg/ScanEncoder.h"
#include "testjpeg/Segments.h"

namespace vindral {

namespace testjpeg {

// Where a file's Huffman tables come from.
enum class TableMode {
  Optimal, // built per scan from the scan's own statistics
  Typical, // the typical tables of Annex K.3 (slot 0 luminance, others chrominance); they have
           // no EOBn symbols, so progressive AC scans need MaxEobRun = 1 with them
  Given,   // FileOptions::GivenTables
};

// Where the DQT segment goes.
enum class QuantPlacement { BeforeFrame, AfterFrame };

// Settings of a whole file.
struct FileOptions {
  Coding Mode = Coding::Sequential;          // sequential or progressive coding of every scan
  uint8_t SofMarker = 0;                     // frame marker; 0: SOF0 sequential, SOF2 progressive
  std::optional<JfifInfo> Jfif = JfifInfo{}; // APP0 JFIF segment after SOI, when present
  std::optional<AdobeInfo> Adobe{};          // APP14 Adobe segment after that, when present
  std::vector<std::string> Comments{};       // COM segments after the APPn segments
  TableMode Tables = TableMode::Optimal;     // source of the Huffman tables
  HuffmanSlots GivenTables{};                // the tables for TableMode::Given
  QuantPlacement QuantAt = QuantPlacement::BeforeFrame; // DQT before or after the SOF segment
  bool Quant16Bit = false;         // 16-bit DQT entries even when every value fits in 8 bits
  bool OneTablePerSegment = false; // one DQT or DHT segment per table instead of one per group
  int RestartInterval = 0;         // DRI before the first scan when not 0
  int MaxEobRun = 0x7FFF;          // longest end-of-band run of a progressive AC scan
};

// Writes a file piece by piece, so that a test can put anything between the pieces through
// Builder(). The image must outlive the writer.
class FileWriter {
public:
  FileWriter(const CoefImage& image, FileOptions options);
  // The writer keeps a reference: a temporary image would be gone before the scans are coded.
  FileWriter(CoefImage&& image, FileOptions options) = delete;

  // SOI, APP0, APP14, COM, DQT, SOF, DQT when placed after the frame, DRI when set.
  FileWriter& Headers();
  // DHT for the tables the scan needs that differ from those this writer defined before, SOS,
  // and the entropy-coded data.
  FileWriter& Scan(const ScanPlan& scan);
  // DRI with a new interval, used by the scans that follow.
  FileWriter& SetRestartInterval(int interval);
  // EOI.
  FileWriter& End();

  // The stream being written, for segments of the test's own between the pieces.
  JpegBuilder& Builder() { return builder_; }
  // Hands the stream over.
  Bytes Take() { return builder_.Take(); }

private:
  HuffmanSlots TablesFor(const ScanPlan& scan) const;
  void DefineTables(const ScanPlan& scan, const HuffmanSlots& tables);

  const CoefImage& image_; // the coefficients and quantization tables
  FileOptions options_;    // the file's settings
  JpegBuilder builder_;    // the stream so far
  HuffmanSlots defined_;   // the tables this writer has put in each slot so far
};

// The frame header of the image with the given SOF marker.
FrameHeader FrameHeaderFor(const FrameGeometry& image, uint8_t sofMarker);
// The scan header of a scan of the image.
SosHeader SosHeaderFor(const FrameGeometry& image, const ScanPlan& scan);

// One scan of all components in frame order, Ss 0, Se 63 (interleaved when there are several).
ScanPlan AllComponentsScan(const CoefImage& image);

// A full progressive script that uses all four scan kinds and two refinement steps: DC first with
// Al 1 (interleaved in groups of at most 4 components and 10 blocks per MCU), per component AC
// 1..5 and 6..63 with Al 2, AC refinement 1..63 Ah 2 Al 1, DC refinement Ah 1 Al 0, and AC
// refinement 1..63 Ah 1 Al 0.
std::vector<ScanPlan> TypicalProgressiveScript(const CoefImage& image);

// The whole file with the given scans.
Bytes WriteJpeg(const CoefImage& image, const std::vector<ScanPlan>& scans,
                const FileOptions& options = {});
// One interleaved sequential scan of all components (at most 4; 1 gives a single-component scan).
Bytes WriteBaseline(const CoefImage& image, const FileOptions& options = {});
// One sequential scan per component, in frame order.
Bytes WriteSequentialPerComponent(const CoefImage& image, const FileOptions& options = {});
// A progressive file (options.Mode is set to Progressive) with the given script.
Bytes WriteProgressive(const CoefImage& image, const std::vector<ScanPlan>& script,
                       const FileOptions& options = {});

} // namespace testjpeg

} // namespace vindral
