// Device-independent bitmaps: storage, resizing, format conversion, and the BMP reader and writer.
#include "base/Bitmap.h"

#include "base/Exception.h"
#include "base/Streams.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The most bytes one bitmap may hold, so that a hostile size cannot exhaust memory.
constexpr int64_t MaxBitmapBytes = int64_t(1) << 31;

// Sizes of the BMP headers.
constexpr int FileHeaderSize = 14;
constexpr int InfoHeaderSize = 40;

std::atomic<uint64_t> stampCounter{0};

uint64_t NewStamp() {
  return ++stampCounter;
}

int64_t RowBytesFor(TPixelFormat format, int64_t width) {
  switch (format) {
  case pf8bit: return (width + 3) & ~int64_t(3);
  case pf24bit: return (width * 3 + 3) & ~int64_t(3);
  case pf32bit: return width * 4;
  }
  return 0;
}

// The colour table a new bitmap starts with: a 6 x 6 x 6 colour cube, then a grey ramp.
std::array<TRGBQuad, 256> DefaultPalette() {
  std::array<TRGBQuad, 256> palette{};
  for (int i = 0; i < 216; ++i) {
    palette[size_t(i)] = {uint8_t((i % 6) * 51), uint8_t((i / 6 % 6) * 51), uint8_t((i / 36) * 51),
                          0};
  }
  for (int i = 216; i < 256; ++i) {
    const uint8_t grey = uint8_t((i - 216) * 255 / 39);
    palette[size_t(i)] = {grey, grey, grey, 0};
  }
  return palette;
}

uint16_t ReadU16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}
uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
int32_t ReadS32(const uint8_t* p) {
  return int32_t(ReadU32(p));
}
void PutU16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

[[noreturn]] void InvalidBmp(const std::string& reason) {
  throw Exception("Bitmap image is not valid: " + reason);
}

} // namespace

struct TBitmap::Data {
  int width = 0;                                        // columns
  int height = 0;                                       // rows
  TPixelFormat format = pf24bit;                        // bits per pixel
  int64_t rowBytes = 0;                                 // bytes from one row to the next
  std::vector<uint8_t> pixels;                          // the rows, bottom row first
  std::array<TRGBQuad, 256> palette = DefaultPalette(); // colour table for 8 bits per pixel
  uint64_t stamp = NewStamp();                          // changes with every possible change

  uint8_t* Row(int row) { return pixels.data() + (int64_t(height) - 1 - row) * rowBytes; }
  const uint8_t* Row(int row) const {
    return pixels.data() + (int64_t(height) - 1 - row) * rowBytes;
  }

  // Nearest colour-table index of a colour (squared distance in RGB).
  uint8_t NearestIndex(TColor color) const {
    int best = 0;
    int64_t bestDistance = INT64_MAX;
    for (int i = 0; i < 256; ++i) {
      const TRGBQuad& e = palette[size_t(i)];
      const int dr = int(e.Red) - GetRValue(color), dg = int(e.Green) - GetGValue(color),
                db = int(e.Blue) - GetBValue(color);
      const int64_t distance = int64_t(dr) * dr + int64_t(dg) * dg + int64_t(db) * db;
      if (distance < bestDistance) {
        bestDistance = distance;
        best = i;
        if (distance == 0) break;
      }
    }
    return uint8_t(best);
  }

  TColor Get(int x, int y) const {
    const uint8_t* row = Row(y);
    switch (format) {
    case pf8bit: {
      const TRGBQuad& e = palette[row[x]];
      return RGB(e.Red, e.Green, e.Blue);
    }
    case pf24bit: return RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    case pf32bit: return RGB(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
    }
    return clBlack;
  }

  // Stores a colour; at 8 bits `index` is its table index, already found by the caller.
  void Put(int x, int y, TColor color, uint8_t index) {
    uint8_t* row = Row(y);
    switch (format) {
    case pf8bit: row[x] = index; break;
    case pf24bit:
      row[3 * x] = GetBValue(color);
      row[3 * x + 1] = GetGValue(color);
      row[3 * x + 2] = GetRValue(color);
      break;
    case pf32bit:
      row[4 * x] = GetBValue(color);
      row[4 * x + 1] = GetGValue(color);
      row[4 * x + 2] = GetRValue(color);
      row[4 * x + 3] = 0;
      break;
    }
  }
};

namespace {

void CheckDimensions(int64_t width, int64_t height, TPixelFormat format) {
  if (width < 0 || height < 0) throw Exception("Invalid bitmap size");
  if (width > MaxBitmapDimension || height > MaxBitmapDimension ||
      RowBytesFor(format, width) * height > MaxBitmapBytes) {
    throw Exception("Bitmap too large: " + std::to_string(width) + " x " + std::to_string(height));
  }
}

// Makes a bitmap of the given size and format filled with white (with the given colour table).
std::shared_ptr<TBitmap::Data> MakeWhite(int width, int height, TPixelFormat format,
                                         const std::array<TRGBQuad, 256>& palette) {
  CheckDimensions(width, height, format);
  auto data = std::make_shared<TBitmap::Data>();
  data->width = width;
  data->height = height;
  data->format = format;
  data->palette = palette;
  data->rowBytes = RowBytesFor(format, width);
  const uint8_t white = format == pf8bit ? data->NearestIndex(clWhite) : 0xFF;
  data->pixels.assign(size_t(data->rowBytes * height), white);
  if (format == pf32bit) {
    // The fourth byte of each pixel is 0.
    for (size_t i = 3; i < data->pixels.size(); i += 4) data->pixels[i] = 0;
  }
  return data;
}
} // namespace

TBitmap::TBitmap() : data_(std::make_shared<Data>()) {}
TBitmap::TBitmap(const TBitmap& other) : data_(other.data_) {}
TBitmap::~TBitmap() = default;

TBitmap& TBitmap::operator=(const TBitmap& other) {
  Assign(other);
  return *this;
}

void TBitmap::Assign(const TBitmap& source) {
  data_ = source.data_;
  Changed();
}

int TBitmap::Width() const {
  return data_->width;
}
int TBitmap::Height() const {
  return data_->height;
}
TPixelFormat TBitmap::PixelFormat() const {
  return data_->format;
}

int TBitmap::BitsPerPixel(TPixelFormat format) {
  switch (format) {
  case pf8bit: return 8;
  case pf24bit: return 24;
  case pf32bit: return 32;
  }
  return 0;
}

int TBitmap::RowBytes() const {
  return int(data_->rowBytes);
}

void TBitmap::Changed() {
  if (OnChange) OnChange();
}

// Gives this object a private copy of shared pixels before they are written.
void TBitmap::Unshare() {
  if (data_.use_count() > 1) data_ = std::make_shared<Data>(*data_);
  data_->stamp = NewStamp();
}

void TBitmap::SetWidth(int width) {
  SetSize(width, data_->height);
}
void TBitmap::SetHeight(int height) {
  SetSize(data_->width, height);
}

void TBitmap::SetSize(int width, int height) {
  if (width == data_->width && height == data_->height) return;
  auto resized = MakeWhite(width, height, data_->format, data_->palette);
  const int rows = std::min(height, data_->height);
  const int64_t bytes = RowBytesFor(data_->format, std::min(width, data_->width));
  // Row alignment differs, so the overlap is copied row by row; 8-bit padding stays white.
  for (int row = 0; row < rows && bytes > 0; ++row) {
    std::memcpy(resized->Row(row), data_->Row(row), size_t(bytes));
  }
  data_ = std::move(resized);
  Changed();
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == data_->format) return;
  auto converted = MakeWhite(data_->width, data_->height, format, data_->palette);
  std::unordered_map<TColor, uint8_t> indexes; // nearest table index of each colour met
  for (int y = 0; y < data_->height; ++y) {
    for (int x = 0; x < data_->width; ++x) {
      const TColor color = data_->Get(x, y);
      uint8_t index = 0;
      if (format == pf8bit) {
        auto found = indexes.find(color);
        if (found == indexes.end()) {
          found = indexes.emplace(color, converted->NearestIndex(color)).first;
        }
        index = found->second;
      }
      converted->Put(x, y, color, index);
    }
  }
  data_ = std::move(converted);
  Changed();
}

uint8_t* TBitmap::ScanLine(int row) {
  if (row < 0 || row >= data_->height) throw Exception("Scan line index out of range");
  Unshare();
  return data_->Row(row);
}

const uint8_t* TBitmap::ScanLine(int row) const {
  if (row < 0 || row >= data_->height) throw Exception("Scan line index out of range");
  return data_->Row(row);
}

const TRGBQuad* TBitmap::Palette() const {
  return data_->palette.data();
}

void TBitmap::SetPaletteEntry(int index, TRGBQuad entry) {
  if (index < 0 || index > 255) throw Exception("Palette index out of range");
  Unshare();
  data_->palette[size_t(index)] = entry;
  Changed();
}

TColor TBitmap::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= data_->width || y >= data_->height) return clBlack;
  return data_->Get(x, y);
}

void TBitmap::SetPixel(int x, int y, TColor color) {
  if (x < 0 || y < 0 || x >= data_->width || y >= data_->height) return;
  Unshare();
  data_->Put(x, y, color, data_->format == pf8bit ? data_->NearestIndex(color) : 0);
  Changed();
}

void TBitmap::FillRect(const TRect& rect, TColor color) {
  const int left = std::max(rect.Left, 0), top = std::max(rect.Top, 0);
  const int right = std::min(rect.Right, data_->width),
            bottom = std::min(rect.Bottom, data_->height);
  if (left >= right || top >= bottom) return;
  Unshare();
  const uint8_t index = data_->format == pf8bit ? data_->NearestIndex(color) : 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) data_->Put(x, y, color, index);
  }
  Changed();
}

void TBitmap::CopyRect(int x, int y, const TBitmap& source, const TRect& sourceRect) {
  // Clip the source rectangle to the source bitmap, then the destination to this one.
  int sx = sourceRect.Left, sy = sourceRect.Top;
  int w = sourceRect.Width(), h = sourceRect.Height();
  if (sx < 0) {
    w += sx;
    x -= sx;
    sx = 0;
  }
  if (sy < 0) {
    h += sy;
    y -= sy;
    sy = 0;
  }
  if (x < 0) {
    w += x;
    sx -= x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    sy -= y;
    y = 0;
  }
  w = std::min({w, source.Width() - sx, Width() - x});
  h = std::min({h, source.Height() - sy, Height() - y});
  if (w <= 0 || h <= 0) return;
  const std::shared_ptr<Data> from = source.data_; // stays valid when source is this bitmap
  Unshare();
  Data& to = *data_;
  const bool sameLayout =
      from->format == to.format && (to.format != pf8bit || from->palette == to.palette);
  std::vector<uint8_t> rowCopy;
  for (int row = 0; row < h; ++row) {
    if (sameLayout) {
      const int bpp = BitsPerPixel(to.format) / 8;
      const uint8_t* src = from->Row(sy + row) + int64_t(sx) * bpp;
      rowCopy.assign(src, src + int64_t(w) * bpp);
      std::memcpy(to.Row(y + row) + int64_t(x) * bpp, rowCopy.data(), rowCopy.size());
    } else {
      for (int col = 0; col < w; ++col) {
        const TColor color = from->Get(sx + col, sy + row);
        to.Put(x + col, y + row, color, to.format == pf8bit ? to.NearestIndex(color) : 0);
      }
    }
  }
  Changed();
}

bool TBitmap::SharesPixelsWith(const TBitmap& other) const {
  return data_ == other.data_;
}
uint64_t TBitmap::Stamp() const {
  return data_->stamp;
}

// Reads a BMP file: file header, information header (40 bytes or a later, longer version),
// colour table at 8 bits, and rows of 8 or 24 bits without compression, bottom-up or top-down.
void TBitmap::LoadFromStream(TStream& stream) {
  const int64_t start = stream.Position();
  const int64_t available = stream.Size() - start;
  if (available < FileHeaderSize + InfoHeaderSize) InvalidBmp("the file is too short");

  uint8_t header[FileHeaderSize + InfoHeaderSize];
  stream.ReadBuffer(header, sizeof header);
  if (header[0] != 'B' || header[1] != 'M') InvalidBmp("no BMP signature");
  const uint32_t pixelOffset = ReadU32(header + 10);
  const uint8_t* info = header + FileHeaderSize;
  const uint32_t infoSize = ReadU32(info);
  if (infoSize < uint32_t(InfoHeaderSize)) {
    InvalidBmp("unsupported information header of " + std::to_string(infoSize) + " bytes");
  }
  const int64_t width = ReadS32(info + 4);
  const int64_t signedHeight = ReadS32(info + 8);
  const uint16_t planes = ReadU16(info + 12);
  const uint16_t bitCount = ReadU16(info + 14);
  const uint32_t compression = ReadU32(info + 16);
  const uint32_t colorsUsed = ReadU32(info + 32);

  if (bitCount != 8 && bitCount != 24) {
    InvalidBmp(std::to_string(bitCount) + " bits per pixel (only 8 and 24 are read)");
  }
  if (compression != 0) InvalidBmp("compressed bitmaps are not read");
  if (planes != 1) InvalidBmp("the plane count is not 1");
  const bool topDown = signedHeight < 0;
  const int64_t height = topDown ? -signedHeight : signedHeight;
  if (width <= 0 || height <= 0 || width > MaxBitmapDimension || height > MaxBitmapDimension) {
    InvalidBmp("size " + std::to_string(width) + " x " + std::to_string(signedHeight));
  }
  const TPixelFormat format = bitCount == 8 ? pf8bit : pf24bit;
  const int64_t rowBytes = RowBytesFor(format, width);
  if (rowBytes * height > MaxBitmapBytes) InvalidBmp("the picture is too large");

  const int64_t entries = bitCount == 8 ? (colorsUsed == 0 ? 256 : int64_t(colorsUsed)) : 0;
  if (entries > 256) InvalidBmp(std::to_string(colorsUsed) + " colour table entries");
  const int64_t tableOffset = FileHeaderSize + int64_t(infoSize);
  const int64_t tableEnd = tableOffset + 4 * entries;
  if (tableEnd > available) InvalidBmp("the colour table lies past the end of the data");
  if (int64_t(pixelOffset) < tableEnd) InvalidBmp("the pixel rows overlap the headers");
  const int64_t pixelBytes = rowBytes * height;
  if (int64_t(pixelOffset) + pixelBytes > available) InvalidBmp("the pixel rows are cut short");

  auto data = std::make_shared<Data>();
  data->width = int(width);
  data->height = int(height);
  data->format = format;
  data->rowBytes = rowBytes;
  if (entries > 0) {
    // Entries the file does not give are black.
    data->palette.fill(TRGBQuad{});
    std::vector<uint8_t> table(size_t(4 * entries));
    stream.SetPosition(start + tableOffset);
    stream.ReadBuffer(table.data(), int64_t(table.size()));
    for (int64_t i = 0; i < entries; ++i) {
      data->palette[size_t(i)] = {table[size_t(4 * i)], table[size_t(4 * i + 1)],
                                  table[size_t(4 * i + 2)], 0};
    }
  }
  data->pixels.resize(size_t(pixelBytes));
  stream.SetPosition(start + pixelOffset);
  stream.ReadBuffer(data->pixels.data(), pixelBytes);
  if (topDown) {
    // Memory holds the bottom row first, as a bottom-up file does.
    for (int64_t a = 0, b = height - 1; a < b; ++a, --b) {
      std::swap_ranges(data->pixels.begin() + a * rowBytes,
                       data->pixels.begin() + (a + 1) * rowBytes,
                       data->pixels.begin() + b * rowBytes);
    }
  }
  if (format == pf24bit) {
    // Padding bytes of a file may hold anything; ours are zero.
    const int64_t used = width * 3;
    for (int64_t row = 0; row < height && used < rowBytes; ++row) {
      std::memset(data->pixels.data() + row * rowBytes + used, 0, size_t(rowBytes - used));
    }
  }
  data_ = std::move(data);
  Changed();
}

void TBitmap::SaveToStream(TStream& stream) const {
  const Data& d = *data_;
  const TPixelFormat format = d.format == pf8bit ? pf8bit : pf24bit;
  const int64_t rowBytes = RowBytesFor(format, d.width);
  const int entries = format == pf8bit ? 256 : 0;
  const int64_t headerSize = FileHeaderSize + InfoHeaderSize + 4 * entries;
  uint8_t header[FileHeaderSize + InfoHeaderSize] = {};
  header[0] = 'B';
  header[1] = 'M';
  PutU32(header + 2, uint32_t(headerSize + rowBytes * d.height));
  PutU32(header + 10, uint32_t(headerSize));
  uint8_t* info = header + FileHeaderSize;
  PutU32(info, InfoHeaderSize);
  PutU32(info + 4, uint32_t(d.width));
  PutU32(info + 8, uint32_t(d.height));
  PutU16(info + 12, 1);
  PutU16(info + 14, uint32_t(BitsPerPixel(format)));
  PutU32(info + 32, uint32_t(entries));
  stream.WriteBuffer(header, sizeof header);
  if (entries > 0) {
    std::vector<uint8_t> table(4 * 256);
    for (size_t i = 0; i < 256; ++i) {
      table[4 * i] = d.palette[i].Blue;
      table[4 * i + 1] = d.palette[i].Green;
      table[4 * i + 2] = d.palette[i].Red;
    }
    stream.WriteBuffer(table.data(), int64_t(table.size()));
  }
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  for (int r = d.height - 1; r >= 0; --r) {
    if (d.format == pf32bit) {
      std::fill(row.begin(), row.end(), 0);
      const uint8_t* src = d.Row(r);
      for (int x = 0; x < d.width; ++x) std::memcpy(&row[size_t(3 * x)], src + 4 * x, 3);
      stream.WriteBuffer(row.data(), rowBytes);
    } else {
      stream.WriteBuffer(d.Row(r), rowBytes);
    }
  }
}
