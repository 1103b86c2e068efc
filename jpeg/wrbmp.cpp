// The bitmap writer: decoded rows in, a Windows device-independent bitmap file out. Each row is
// converted to its file form when it arrives and kept in a whole-image array; the file (headers,
// colour table, rows bottom-up) is written in one pass once all rows are in.

#include "wrbmp.h"

#include "JpegInternal.h"
#include "jinclude.h"

#include <cstdint>
#include <limits>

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

// The writer's record: the interface, then its own state.
struct BmpWriterImpl {
  BmpWriter pub;                 // operations, target stream, row buffer
  VirtualSampleArray BitmapRows; // OutputHeight rows of FileBytesPerRow, as they stand in the file
  int32_t PixelBytesPerRow;      // OutputWidth x OutputComponents
  int32_t FileBytesPerRow;       // PixelBytesPerRow rounded up to a multiple of 4
  int32_t RowPadding;            // FileBytesPerRow - PixelBytesPerRow, 0 to 3
  int32_t NextStoreRow;          // next row of BitmapRows to fill, from 0
};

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

void StartOutput(DecompressInfo*, BmpWriter*) {}

// The next row of the whole-image array, for writing.
Sample* NextStoredRow(DecompressInfo* info, BmpWriterImpl* self) {
  SampleArray rows = info->Mem->AccessVirtualSampleArray(
      info, self->BitmapRows, static_cast<uint32_t>(self->NextStoreRow), 1, true);
  self->NextStoreRow++;
  return rows[0];
}

// The zero bytes that end a file row.
void PadRow(Sample* at, int32_t padding) {
  for (int32_t i = 0; i < padding; i++) at[i] = 0;
}

// A row of RGB pixels, stored blue, green, red as the file wants them.
void PutPixelRows24(DecompressInfo* info, BmpWriter* writer, uint32_t /*rowsSupplied*/) {
  BmpWriterImpl* self = WriterOf(writer);
  Sample* out = NextStoredRow(info, self);
  const Sample* in = writer->ScanlineBuffer[0];
  for (uint32_t col = 0; col < info->OutputWidth; col++) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    in += 3;
    out += 3;
  }
  PadRow(out, self->RowPadding);
}

// A row of grey values or colour-table indexes, stored as they are.
void PutPixelRows8(DecompressInfo* info, BmpWriter* writer, uint32_t /*rowsSupplied*/) {
  BmpWriterImpl* self = WriterOf(writer);
  Sample* out = NextStoredRow(info, self);
  CopyMemory(out, writer->ScanlineBuffer[0], info->OutputWidth);
  PadRow(out + info->OutputWidth, self->RowPadding);
}

bool IsTrueColor(const BmpWriterImpl* self) {
  return self->pub.PutPixelRows == PutPixelRows24;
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
// start of the target stream (sized to the whole file first when it is a memory stream).
void WriteBmpHeader(DecompressInfo* info, BmpWriterImpl* self) {
  const int32_t entries = TableEntries(self);
  const int64_t headerSize = HeaderSize(entries);
  // Cannot exceed kLargestFileSize: InitBmpWriter refused such sizes.
  const int64_t fileSize = headerSize + int64_t{self->FileBytesPerRow} * info->OutputHeight;

  uint8_t fileHeader[kFileHeaderSize] = {};
  fileHeader[0] = 'B';
  fileHeader[1] = 'M';
  PutLittleEndian32(fileHeader + 2, static_cast<uint32_t>(fileSize));
  PutLittleEndian32(fileHeader + 10, static_cast<uint32_t>(headerSize));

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
  if (auto* memory = dynamic_cast<TMemoryStream*>(target)) memory->SetSize(fileSize);
  target->SetPosition(0);
  if (WriteToStream(target, fileHeader, kFileHeaderSize) != kFileHeaderSize ||
      WriteToStream(target, infoHeader, kInfoHeaderSize) != kInfoHeaderSize) {
    ReportError(info, ErrFileWrite);
  }
  if (entries > 0) WriteColormap(info, self, entries, kColormapEntrySize);
}

// Writes the whole file: the headers, then the stored rows from the bottom of the image up.
void FinishOutput(DecompressInfo* info, BmpWriter* writer) {
  BmpWriterImpl* self = WriterOf(writer);
  WriteBmpHeader(info, self);
  for (uint32_t row = info->OutputHeight; row-- > 0;) {
    SampleArray stored = info->Mem->AccessVirtualSampleArray(info, self->BitmapRows, row, 1, false);
    WriteToStream(writer->TargetStream, stored[0], self->FileBytesPerRow);
  }
}

// The row routine for the output's form; fatal 125 for a colour space the file cannot hold.
void ChooseRowRoutine(DecompressInfo* info, BmpWriterImpl* self) {
  if (info->OutColorSpace == ColorSpace::RGB) {
    self->pub.PutPixelRows = info->QuantizeColors ? PutPixelRows8 : PutPixelRows24;
  } else if (info->OutColorSpace == ColorSpace::Grayscale) {
    self->pub.PutPixelRows = PutPixelRows8;
  } else {
    ReportError(info, ErrBmpColorSpace);
  }
}

// Row lengths of the file from the output size. The whole file must fit the 32-bit size field;
// a larger one is refused (fatal 69) rather than written with a wrapped-round size.
void ComputeRowLengths(DecompressInfo* info, BmpWriterImpl* self) {
  const int64_t pixelBytes = int64_t{info->OutputWidth} * info->OutputComponents;
  const int64_t fileBytes = RoundUp(pixelBytes, kRowAlignment);
  const int64_t fileSize = HeaderSize(TableEntries(self)) + fileBytes * info->OutputHeight;
  if (fileSize > kLargestFileSize) ReportError(info, ErrWidthOverflow);
  self->PixelBytesPerRow = static_cast<int32_t>(pixelBytes);
  self->FileBytesPerRow = static_cast<int32_t>(fileBytes);
  self->RowPadding = self->FileBytesPerRow - self->PixelBytesPerRow;
}

} // namespace

BmpWriter* InitBmpWriter(DecompressInfo* info) {
  auto* self =
      static_cast<BmpWriterImpl*>(info->Mem->AllocSmall(info, PoolImage, sizeof(BmpWriterImpl)));
  self->pub.StartOutput = StartOutput;
  self->pub.FinishOutput = FinishOutput;
  self->pub.TargetStream = nullptr;
  ChooseRowRoutine(info, self);

  CalcOutputDimensions(info);
  ComputeRowLengths(info, self);
  const auto fileBytesPerRow = static_cast<uint32_t>(self->FileBytesPerRow);
  self->BitmapRows = info->Mem->RequestVirtualSampleArray(info, PoolImage, false, fileBytesPerRow,
                                                          info->OutputHeight, 1);
  self->NextStoreRow = 0;
  self->pub.ScanlineBuffer = info->Mem->AllocSampleArray(info, PoolImage, fileBytesPerRow, 1);
  self->pub.ScanlineCount = 1;
  return &self->pub;
}
