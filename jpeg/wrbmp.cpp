// The bitmap writer: decoded rows in, a Windows device-independent bitmap file out. The decoder
// is asked for true-colour pixels in the file's order (OutBgrOrder), so that no row needs
// converting: where the target is a memory stream or a sized target, ReadScanlines writes each
// row straight at its place in the file or in the batch for the file; for any other stream, the
// rows are copied into a whole-image array that is written in one pass once all rows are in. The
// headers and the colour table come last, since a two-pass quantizer's colour map may change
// until the last row.

#include "wrbmp.h"

#include "JAddonMessages.h"
#include "JSimd.h"
#include "JpegInternal.h"
#include "jinclude.h"

#if VINDRAL_SIMD_SSE2
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vindral {

namespace {

constexpr int32_t kFileHeaderSize = 14;   // BITMAPFILEHEADER
constexpr int32_t kInfoHeaderSize = 40;   // BITMAPINFOHEADER
constexpr int32_t kColormapEntries = 256; // colour table entries of an 8-bit file
constexpr int32_t kColormapEntrySize = 4; // blue, green, red, 0
constexpr int32_t kRowAlignment = 4;      // file rows are padded to a multiple of 4 bytes
constexpr int32_t kDotsPerCentimetre = 2; // the JFIF density unit that converts
constexpr int32_t kCentimetresPerMetre = 100;
// The file size field is 32 bits wide.
constexpr int64_t kLargestFileSize = std::numeric_limits<uint32_t>::max();

// Where the rows of a file go.
enum class RowDestination : uint8_t {
  Memory,       // straight into the memory stream's bytes
  SizedTarget,  // written at their places in a BmpSizedTarget
  HeldUntilEnd, // kept in BitmapRows and written by FinishOutput
};

// The writer's record: the interface, then its own state.
struct BmpWriterImpl {
  BmpWriter pub;                 // operations, target stream, row buffer
  bool TrueColor;                // 24 bits per pixel, else 8 with a colour table
  bool DecoderGivesBgr;          // true colour: the decoder stores blue, green, red itself
  SampleArray OwnRow;            // the writer's own one-row buffer
  SampleArray StraightRows;      // RowsPerCall row addresses at the rows' places
  int32_t RowsPerCall;           // the most rows one ReadScanlines call can give: MaxVSampFactor
  VirtualSampleArray BitmapRows; // for HeldUntilEnd: OutputHeight rows as they stand in the file
  int32_t PixelBytesPerRow;      // OutputWidth x OutputComponents
  int32_t FileBytesPerRow;       // PixelBytesPerRow rounded up to a multiple of 4
  int32_t RowPadding;            // FileBytesPerRow - PixelBytesPerRow, 0 to 3
  int32_t NextStoreRow;          // next image row to store, from 0
  int64_t HeaderSize;            // bytes before the pixel rows: headers and colour table
  bool Started;                  // the destination has been chosen and sized
  RowDestination Destination;    // where the rows go
  Sample* FileBytes;             // for Memory: the first byte of the file in the stream
  Sample* Batch;                 // for SizedTarget: BatchRows file rows, the last filled first
  int32_t BatchRows;             // rows Batch holds
  int32_t RowsInBatch;           // rows now in it, at its end
};

// A sized target gets its rows in batches of about this many bytes: consecutive image rows are
// adjacent in the file (in reverse order), so a batch is one write.
constexpr int64_t kBatchBytes = int64_t{256} << 10;

BmpWriterImpl* WriterOf(BmpWriter* writer) {
  return reinterpret_cast<BmpWriterImpl*>(writer);
}

void PutLittleEndian16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void PutLittleEndian32(uint8_t* at, uint32_t value) {
  PutLittleEndian16(at, value & 0xFFFF);
  PutLittleEndian16(at + 2, value >> 16);
}

void PutStraightRows(DecompressInfo* info, BmpWriter* writer, uint32_t rowsSupplied);

// Where image row `row` stands in the file (Memory) or in the batch (SizedTarget), counting
// `inBatch` rows already in the batch.
Sample* PlaceOfRow(const DecompressInfo* info, const BmpWriterImpl* self, uint32_t row,
                   int32_t inBatch) {
  if (self->Destination == RowDestination::Memory) {
    const uint32_t fileRow = info->OutputHeight - 1 - row;
    return self->FileBytes + self->HeaderSize + int64_t{fileRow} * self->FileBytesPerRow;
  }
  return self->Batch + int64_t{self->BatchRows - 1 - inBatch} * self->FileBytesPerRow;
}

// Points ScanlineBuffer at the places of the next rows, as many as one ReadScanlines call can
// fill there (ScanlineCount): within the image and, for a sized target, within the batch. Past
// the last row it is the writer's own row again, which PutStraightRows refuses to store.
void AimStraightRows(DecompressInfo* info, BmpWriterImpl* self) {
  const auto next = static_cast<uint32_t>(self->NextStoreRow);
  int64_t count = std::min<int64_t>(self->RowsPerCall, int64_t{info->OutputHeight} - next);
  if (self->Destination == RowDestination::SizedTarget) {
    count = std::min<int64_t>(count, self->BatchRows - self->RowsInBatch);
  }
  if (count <= 0) {
    self->pub.ScanlineBuffer = self->OwnRow;
    self->pub.ScanlineCount = 1;
    return;
  }
  for (int32_t i = 0; i < count; i++) {
    self->StraightRows[i] =
        PlaceOfRow(info, self, next + static_cast<uint32_t>(i), self->RowsInBatch + i);
  }
  self->pub.ScanlineBuffer = self->StraightRows;
  self->pub.ScanlineCount = static_cast<int32_t>(count);
}

// Chooses where the rows go and sizes the target to the whole file, once, before the first row.
// Rows are read straight into their places when the target allows it, the writer is started
// before the first row (straight is allowed) and no row needs converting.
void StartOnce(DecompressInfo* info, BmpWriterImpl* self, bool straightAllowed) {
  if (self->Started) return;
  self->Started = true;
  // What the decoder was asked for when its modules were created.
  self->DecoderGivesBgr = self->TrueColor && info->OutBgrOrder;
  BmpWriter* writer = &self->pub;
  TStream* target = writer->TargetStream;
  if (auto* memory = dynamic_cast<TMemoryStream*>(target)) {
    memory->SetSize(writer->FileSize);
    self->Destination = RowDestination::Memory;
    self->FileBytes = memory->Memory();
  } else if (auto* sized = dynamic_cast<BmpSizedTarget*>(target)) {
    sized->SetSize(writer->FileSize);
    self->Destination = RowDestination::SizedTarget;
    // Whole groups of RowsPerCall, so that every call fills as many rows as it can.
    const int64_t groups =
        std::max<int64_t>(kBatchBytes / (int64_t{self->FileBytesPerRow} * self->RowsPerCall), 1);
    const int64_t rows = std::min<int64_t>(groups * self->RowsPerCall, info->OutputHeight);
    self->BatchRows = static_cast<int32_t>(rows);
    self->Batch = static_cast<Sample*>(
        info->Mem->AllocLarge(info, PoolImage, static_cast<size_t>(rows * self->FileBytesPerRow)));
    self->RowsInBatch = 0;
  } else {
    // Arrays requested after StartDecompress are realized by a further call.
    self->Destination = RowDestination::HeldUntilEnd;
    self->BitmapRows = info->Mem->RequestVirtualSampleArray(
        info, PoolImage, false, static_cast<uint32_t>(self->FileBytesPerRow), info->OutputHeight,
        1);
    info->Mem->RealizeVirtualArrays(info);
  }
  const bool asStored = !self->TrueColor || self->DecoderGivesBgr;
  if (straightAllowed && asStored && self->Destination != RowDestination::HeldUntilEnd) {
    self->pub.PutPixelRows = PutStraightRows;
    AimStraightRows(info, self);
  }
}

void StartOutput(DecompressInfo* info, BmpWriter* writer) {
  StartOnce(info, WriterOf(writer), true);
}

// Where the next image row is to be built in its file form; ErrBadVirtualAccess for a row beyond
// the image, as a whole-image array refuses it. The row is already in the writer's own buffer,
// so a writer started only now cannot take rows straight.
Sample* NextFileRow(DecompressInfo* info, BmpWriterImpl* self) {
  StartOnce(info, self, false);
  if (static_cast<uint32_t>(self->NextStoreRow) >= info->OutputHeight) {
    ReportError(info, ErrBadVirtualAccess);
  }
  const auto row = static_cast<uint32_t>(self->NextStoreRow);
  if (self->Destination != RowDestination::HeldUntilEnd) {
    return PlaceOfRow(info, self, row, self->RowsInBatch);
  }
  return info->Mem->AccessVirtualSampleArray(info, self->BitmapRows, row, 1, true)[0];
}

// Writes the rows of the batch to their place in a sized target: the last of them stored is the
// first in the file, and the others follow it.
void WriteBatch(DecompressInfo* info, BmpWriterImpl* self) {
  if (self->RowsInBatch == 0) return;
  const uint32_t lastStored = static_cast<uint32_t>(self->NextStoreRow) - 1;
  const uint32_t fileRow = info->OutputHeight - 1 - lastStored;
  const int64_t bytes = int64_t{self->RowsInBatch} * self->FileBytesPerRow;
  TStream* target = self->pub.TargetStream;
  target->SetPosition(self->HeaderSize + int64_t{fileRow} * self->FileBytesPerRow);
  WriteToStream(target, self->Batch + int64_t{self->BatchRows} * self->FileBytesPerRow - bytes,
                static_cast<int32_t>(bytes));
  self->RowsInBatch = 0;
}

// Counts the rows just built as stored; a full batch, or the image's last row, goes on to a sized
// target.
void RowsStored(DecompressInfo* info, BmpWriterImpl* self, int32_t rows) {
  self->NextStoreRow += rows;
  if (self->Destination != RowDestination::SizedTarget) return;
  self->RowsInBatch += rows;
  if (self->RowsInBatch == self->BatchRows ||
      static_cast<uint32_t>(self->NextStoreRow) == info->OutputHeight) {
    WriteBatch(info, self);
  }
}

// The zero bytes that end a file row.
void PadRow(Sample* at, int32_t padding) {
  for (int32_t i = 0; i < padding; i++) at[i] = 0;
}

// A row of true-colour pixels, stored blue, green, red as the file wants them: as it is when the
// decoder gave that order, else reversed from red, green, blue.
void PutPixelRows24(DecompressInfo* info, BmpWriter* writer, uint32_t /*rowsSupplied*/) {
  BmpWriterImpl* self = WriterOf(writer);
  Sample* out = NextFileRow(info, self);
  if (self->DecoderGivesBgr) {
    CopyMemory(out, writer->ScanlineBuffer[0], static_cast<size_t>(self->PixelBytesPerRow));
  } else {
    SwapRgbToBgr(writer->ScanlineBuffer[0], out, info->OutputWidth);
  }
  PadRow(out + self->PixelBytesPerRow, self->RowPadding);
  RowsStored(info, self, 1);
}

// A row of grey values or colour-table indexes, stored as they are.
void PutPixelRows8(DecompressInfo* info, BmpWriter* writer, uint32_t /*rowsSupplied*/) {
  BmpWriterImpl* self = WriterOf(writer);
  Sample* out = NextFileRow(info, self);
  CopyMemory(out, writer->ScanlineBuffer[0], info->OutputWidth);
  PadRow(out + info->OutputWidth, self->RowPadding);
  RowsStored(info, self, 1);
}

// The rows ReadScanlines has just written at their places: only their padding is left to store.
// More rows than were aimed at is ErrBadVirtualAccess, as a row beyond the image is.
void PutStraightRows(DecompressInfo* info, BmpWriter* writer, uint32_t rowsSupplied) {
  BmpWriterImpl* self = WriterOf(writer);
  if (writer->ScanlineBuffer != self->StraightRows ||
      rowsSupplied > static_cast<uint32_t>(writer->ScanlineCount)) {
    ReportError(info, ErrBadVirtualAccess);
  }
  for (uint32_t i = 0; i < rowsSupplied; i++) {
    PadRow(self->StraightRows[i] + self->PixelBytesPerRow, self->RowPadding);
  }
  RowsStored(info, self, static_cast<int32_t>(rowsSupplied));
  AimStraightRows(info, self);
}

bool IsTrueColor(const BmpWriterImpl* self) {
  return self->TrueColor;
}

int32_t TableEntries(const BmpWriterImpl* self) {
  return IsTrueColor(self) ? 0 : kColormapEntries;
}

int64_t HeaderSize(int32_t tableEntries) {
  return kFileHeaderSize + kInfoHeaderSize + int64_t{kColormapEntrySize} * tableEntries;
}

// Pixels per metre for a JFIF density: only dots per centimetre convert.
uint32_t PixelsPerMetre(const DecompressInfo* info, uint16_t density) {
  if (info->DensityUnit != kDotsPerCentimetre) return 0;
  return uint32_t{density} * kCentimetresPerMetre;
}

// The colour table: the quantizer's colour map, or a grey ramp without one; entries past the
// map's colours are black. One write of entries x entrySize bytes.
void WriteColormap(DecompressInfo* info, BmpWriterImpl* self, int32_t entries, int32_t entrySize) {
  const SampleArray map = info->Colormap;
  const int32_t colors = map ? info->ActualNumberOfColors : 0;
  if (colors > entries) ReportError(info, ErrTooManyColors, colors);

  uint8_t table[kColormapEntries * kColormapEntrySize] = {};
  for (int32_t i = 0; i < entries; i++) {
    uint8_t* entry = table + i * entrySize;
    if (!map) {
      entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
    } else if (i < colors && info->OutColorComponents == 3) {
      entry[0] = map[2][i];
      entry[1] = map[1][i];
      entry[2] = map[0][i];
    } else if (i < colors) {
      entry[0] = entry[1] = entry[2] = map[0][i];
    }
  }
  WriteToStream(self->pub.TargetStream, table, entries * entrySize);
}

// The file header, the information header and, for 8 bits per pixel, the colour table, at the
// start of the target stream.
void WriteBmpHeader(DecompressInfo* info, BmpWriterImpl* self) {
  const int32_t entries = TableEntries(self);
  // Cannot exceed kLargestFileSize: InitBmpWriter refused such sizes.
  const int64_t fileSize = self->pub.FileSize;

  uint8_t fileHeader[kFileHeaderSize] = {};
  fileHeader[0] = 'B';
  fileHeader[1] = 'M';
  PutLittleEndian32(fileHeader + 2, static_cast<uint32_t>(fileSize));
  PutLittleEndian32(fileHeader + 10, static_cast<uint32_t>(self->HeaderSize));

  uint8_t infoHeader[kInfoHeaderSize] = {};
  PutLittleEndian32(infoHeader + 0, kInfoHeaderSize);
  PutLittleEndian32(infoHeader + 4, info->OutputWidth);
  PutLittleEndian32(infoHeader + 8, info->OutputHeight);
  PutLittleEndian16(infoHeader + 12, 1);
  PutLittleEndian16(infoHeader + 14, IsTrueColor(self) ? 24 : 8);
  PutLittleEndian32(infoHeader + 24, PixelsPerMetre(info, info->XDensity));
  PutLittleEndian32(infoHeader + 28, PixelsPerMetre(info, info->YDensity));
  PutLittleEndian32(infoHeader + 32, static_cast<uint32_t>(entries));

  TStream* target = self->pub.TargetStream;
  target->SetPosition(0);
  if (WriteToStream(target, fileHeader, kFileHeaderSize) != kFileHeaderSize ||
      WriteToStream(target, infoHeader, kInfoHeaderSize) != kInfoHeaderSize) {
    ReportError(info, ErrFileWrite);
  }
  if (entries > 0) WriteColormap(info, self, entries, kColormapEntrySize);
}

// Completes the file: the headers, and the held rows from the bottom of the image up when they
// were not written as they came. Every row must have come (ErrBadVirtualAccess otherwise, as
// reading an undefined row of a whole-image array is).
void FinishOutput(DecompressInfo* info, BmpWriter* writer) {
  BmpWriterImpl* self = WriterOf(writer);
  StartOutput(info, writer);
  if (self->Destination != RowDestination::HeldUntilEnd &&
      static_cast<uint32_t>(self->NextStoreRow) < info->OutputHeight) {
    ReportError(info, ErrBadVirtualAccess);
  }
  WriteBmpHeader(info, self);
  if (self->Destination == RowDestination::HeldUntilEnd) {
    for (uint32_t row = info->OutputHeight; row-- > 0;) {
      SampleArray stored =
          info->Mem->AccessVirtualSampleArray(info, self->BitmapRows, row, 1, false);
      WriteToStream(writer->TargetStream, stored[0], self->FileBytesPerRow);
    }
  } else {
    writer->TargetStream->SetPosition(writer->FileSize);
  }
}

// The row routine for the output's form; ErrBmpColorSpace for a colour space the file cannot hold.
// True colour is asked of the decoder in the file's order.
void ChooseRowRoutine(DecompressInfo* info, BmpWriterImpl* self) {
  if (info->OutColorSpace == ColorSpace::RGB) {
    self->TrueColor = !info->QuantizeColors;
    self->pub.PutPixelRows = self->TrueColor ? PutPixelRows24 : PutPixelRows8;
    if (self->TrueColor) info->OutBgrOrder = true;
  } else if (info->OutColorSpace == ColorSpace::Grayscale) {
    self->pub.PutPixelRows = PutPixelRows8;
  } else {
    ReportError(info, ErrBmpColorSpace);
  }
}

// Row lengths and size of the file from the output size. The whole file must fit the 32-bit
// size field; a larger one is refused (ErrBmpTooLarge) rather than written with a wrapped-round
// size.
void ComputeRowLengths(DecompressInfo* info, BmpWriterImpl* self) {
  const int64_t pixelBytes = int64_t{info->OutputWidth} * info->OutputComponents;
  const int64_t fileBytes = RoundUp(pixelBytes, kRowAlignment);
  self->HeaderSize = HeaderSize(TableEntries(self));
  const int64_t fileSize = self->HeaderSize + fileBytes * info->OutputHeight;
  if (fileSize > kLargestFileSize) {
    ReportError(info, ErrBmpTooLarge, static_cast<int32_t>(info->OutputWidth),
                static_cast<int32_t>(info->OutputHeight));
  }
  self->PixelBytesPerRow = static_cast<int32_t>(pixelBytes);
  self->FileBytesPerRow = static_cast<int32_t>(fileBytes);
  self->RowPadding = self->FileBytesPerRow - self->PixelBytesPerRow;
  self->pub.FileSize = fileSize;
}

} // namespace

void SwapRgbToBgrPortable(const Sample* in, Sample* out, uint32_t count) {
  for (uint32_t col = 0; col < count; col++) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    in += 3;
    out += 3;
  }
}

#if VINDRAL_SIMD_SSE2
// Sixteen bytes hold five whole pixels and the red of a sixth. Output byte i takes input byte
// i + 2 where i % 3 == 0 (blue), i - 2 where i % 3 == 2 (red), and green stays: two whole-lane
// byte shifts and three masks. Byte 15 would need input byte 17; it is left 0 and rewritten by
// the next step, or by the portable tail, which always has at least one pixel to do.
void SwapRgbToBgr(const Sample* in, Sample* out, uint32_t count) {
  const __m128i keepGreen = _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0);
  const __m128i takeBlue = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0);
  const __m128i takeRed = _mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0);
  uint32_t col = 0;
  // A step of five pixels runs while a sixth follows it.
  for (; col + 6 <= count; col += 5) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * col));
    const __m128i blueDown = _mm_and_si128(_mm_srli_si128(v, 2), takeBlue);
    const __m128i redUp = _mm_and_si128(_mm_slli_si128(v, 2), takeRed);
    const __m128i green = _mm_and_si128(v, keepGreen);
    const __m128i swapped = _mm_or_si128(_mm_or_si128(blueDown, redUp), green);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * col), swapped);
  }
  SwapRgbToBgrPortable(in + 3 * col, out + 3 * col, count - col);
}
#else
void SwapRgbToBgr(const Sample* in, Sample* out, uint32_t count) {
  SwapRgbToBgrPortable(in, out, count);
}
#endif

BmpWriter* InitBmpWriter(DecompressInfo* info) {
  auto* self =
      static_cast<BmpWriterImpl*>(info->Mem->AllocSmall(info, PoolImage, sizeof(BmpWriterImpl)));
  *self = BmpWriterImpl{};
  self->pub.StartOutput = StartOutput;
  self->pub.FinishOutput = FinishOutput;
  self->pub.TargetStream = nullptr;
  ChooseRowRoutine(info, self);

  CalcOutputDimensions(info);
  ComputeRowLengths(info, self);
  self->BitmapRows = nullptr;
  self->NextStoreRow = 0;
  self->Started = false;
  self->OwnRow =
      info->Mem->AllocSampleArray(info, PoolImage, static_cast<uint32_t>(self->FileBytesPerRow), 1);
  self->RowsPerCall = std::clamp(info->MaxVSampFactor, 1, kMaxSampFactor);
  self->StraightRows = static_cast<SampleArray>(info->Mem->AllocSmall(
      info, PoolImage, sizeof(SampleRow) * static_cast<size_t>(self->RowsPerCall)));
  self->pub.ScanlineBuffer = self->OwnRow;
  self->pub.ScanlineCount = 1;
  return &self->pub;
}

} // namespace vindral
