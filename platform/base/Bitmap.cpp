// Device-independent bitmaps: storage, resizing, format conversion, and the BMP reader and writer.
#include "base/Bitmap.h"

#include "base/BitmapRows.h"
#include "base/Blocks.h"
#include "base/Exception.h"
#include "base/Streams.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace vindral {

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

// The pixel rows of one bitmap in a block of AllocateBlock owned alone. The rows start
// `offset` bytes into the block: a block taken over from a memory stream that holds a BMP file
// starts with the file's headers. Copies copy the rows only.
class PixelStore {
public:
  PixelStore() = default;
  // Uninitialised rows of `bytes` bytes in a new block.
  static PixelStore Allocate(size_t bytes) {
    PixelStore store;
    store.block_.reset(AllocateBlock(bytes));
    store.capacity_ = BlockCapacity(store.block_.get());
    store.bytes_ = bytes;
    return store;
  }
  // Takes over a block whose rows are `bytes` bytes from `offset` on.
  static PixelStore Adopt(TMemoryBlock block, size_t offset, size_t bytes) {
    PixelStore store;
    store.block_ = std::move(block);
    store.capacity_ = BlockCapacity(store.block_.get());
    store.offset_ = offset;
    store.bytes_ = bytes;
    return store;
  }
  PixelStore(const PixelStore& other) : PixelStore(Allocate(other.bytes_)) {
    if (bytes_ > 0) std::memcpy(data(), other.data(), bytes_);
  }
  PixelStore(PixelStore&&) noexcept = default;
  PixelStore& operator=(PixelStore other) noexcept {
    std::swap(block_, other.block_);
    std::swap(capacity_, other.capacity_);
    std::swap(offset_, other.offset_);
    std::swap(bytes_, other.bytes_);
    return *this;
  }
  ~PixelStore() = default;

  uint8_t* data() { return block_.get() + offset_; }
  const uint8_t* data() const { return block_.get() + offset_; }
  size_t size() const { return bytes_; }
  size_t offset() const { return offset_; }
  uint8_t* block() { return block_.get(); }

  // Makes the block at least `capacity` bytes long, keeping its contents (it may move).
  void Reserve(size_t capacity) {
    if (capacity <= capacity_) return;
    uint8_t* grown = GrowBlock(block_.get(), offset_ + bytes_, capacity);
    (void)block_.release();
    block_.reset(grown);
    capacity_ = BlockCapacity(grown);
  }
  // The rows now lie `bytes` bytes long at the block's start.
  void SetRows(size_t offset, size_t bytes) {
    offset_ = offset;
    bytes_ = bytes;
  }

private:
  TMemoryBlock block_;  // the block, capacity_ bytes
  size_t capacity_ = 0; // bytes of the block
  size_t offset_ = 0;   // where the rows start in it
  size_t bytes_ = 0;    // bytes of the rows
};

} // namespace

// A 32-bit white pixel: blue, green, red 255 and a fourth byte 0.
constexpr uint32_t White32 = 0x00FFFFFF;

struct TBitmap::Data {
  int width = 0;                                        // columns
  int height = 0;                                       // rows
  TPixelFormat format = pf24bit;                        // bits per pixel
  int64_t rowBytes = 0;                                 // bytes from one row to the next
  PixelStore pixels;                                    // the rows, bottom row first
  std::array<TRGBQuad, 256> palette = DefaultPalette(); // colour table for 8 bits per pixel
  uint64_t stamp = NewStamp();                          // changes with every possible change
  // The top-left part whose pixels are in memory; the others are white still to be written
  // (32 bits only). Past the size: all of them are.
  int presentColumns = INT_MAX;
  int presentRows = INT_MAX;

  bool IsPresent(int x, int y) const { return x < presentColumns && y < presentRows; }

  // Writes the white still owed within the top-left `columns` x `rows` pixels. The part in
  // memory stays a top-left rectangle: it grows to take in both.
  void Present(int columns, int rows) {
    columns = std::min(columns, width);
    rows = std::min(rows, height);
    const int oldColumns = std::min(presentColumns, width), oldRows = std::min(presentRows, height);
    if (columns <= oldColumns && rows <= oldRows) return;
    const int newColumns = std::max(columns, oldColumns), newRows = std::max(rows, oldRows);
    for (int y = 0; y < newRows; ++y) {
      const int from = y < oldRows ? oldColumns : 0;
      std::fill_n(reinterpret_cast<uint32_t*>(Row(y)) + from, newColumns - from, White32);
    }
    presentColumns = newColumns;
    presentRows = newRows;
  }
  void PresentAll() { Present(width, height); }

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
  const size_t bytes = size_t(data->rowBytes * height);
  data->pixels = PixelStore::Allocate(bytes);
  if (format == pf32bit) {
    // The white is written as the pixels are first reached.
    data->presentColumns = 0;
    data->presentRows = 0;
  } else if (bytes > 0) {
    // Every byte, the row padding included.
    std::memset(data->pixels.data(), format == pf8bit ? data->NearestIndex(clWhite) : 0xFF, bytes);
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
  // The overlapping pixels only, row by row (row lengths differ); the padding of the old rows
  // is not part of the picture and stays out of the new pixels. Old white not yet written
  // stays so in the new bitmap.
  const int rows = std::min({height, data_->height, data_->presentRows});
  const int columns = std::min({width, data_->width, data_->presentColumns});
  const int64_t bytes = int64_t(columns) * (BitsPerPixel(data_->format) / 8);
  for (int row = 0; row < rows && bytes > 0; ++row) {
    std::memcpy(resized->Row(row), data_->Row(row), size_t(bytes));
  }
  if (resized->format == pf32bit) {
    resized->presentColumns = columns;
    resized->presentRows = rows;
  }
  data_ = std::move(resized);
  Changed();
}

namespace {

// Each colour-table entry as a 32-bit pixel (blue, green, red, 0 in memory).
std::array<uint32_t, 256> PixelsOfPalette(const std::array<TRGBQuad, 256>& palette) {
  std::array<uint32_t, 256> pixels{};
  for (size_t i = 0; i < 256; ++i) {
    const uint8_t bytes[4] = {palette[i].Blue, palette[i].Green, palette[i].Red, 0};
    std::memcpy(&pixels[i], bytes, 4);
  }
  return pixels;
}

// Converts `count` pixels of an 8-bit (through `table`) or 24-bit row to 32 bits: blue, green,
// red and a 0 byte, as Put stores them. From the right end of the row to its left, each pixel
// read before it is written: dst may lie on src's own memory if it does not begin before it.
void RowTo32(const uint8_t* src, uint8_t* dst, int64_t count, TPixelFormat from,
             const std::array<uint32_t, 256>& table) {
  if (from == pf8bit) {
    for (int64_t x = count - 1; x >= 0; --x) std::memcpy(dst + 4 * x, &table[src[x]], 4);
    return;
  }
  WidenRow24()(src, dst, count);
}

// Widens 8-bit or 24-bit rows to 32 bits within their own block, which is made large enough:
// the 32-bit rows then start at the block's start. Row r moves from offset + r x fromBytes to
// r x toBytes; working from the last row back and from the right end of each row to its left
// (RowTo32), every pixel is read before anything is written over it, as long as the row's new
// place does not begin before its old one. The first rows, whose new places may (the offset of a
// BMP file's rows), are set aside first.
void WidenInPlace(PixelStore& store, int width, int height, TPixelFormat from,
                  const std::array<uint32_t, 256>& table) {
  const int64_t fromBytes = RowBytesFor(from, width), toBytes = RowBytesFor(pf32bit, width);
  const int64_t offset = int64_t(store.offset());
  const int64_t total = toBytes * height;
  store.Reserve(size_t(std::max(total, offset + fromBytes * height)));
  uint8_t* block = store.block();
  // Rows below `safe` could be overwritten before they are read.
  int64_t safe = 0;
  while (safe < height && safe * (toBytes - fromBytes) < offset) ++safe;
  std::vector<uint8_t> early(size_t(safe * fromBytes));
  if (safe > 0) std::memcpy(early.data(), block + offset, early.size());
  for (int64_t r = height - 1; r >= safe; --r) {
    RowTo32(block + offset + r * fromBytes, block + r * toBytes, width, from, table);
  }
  for (int64_t r = safe - 1; r >= 0; --r) {
    RowTo32(early.data() + r * fromBytes, block + r * toBytes, width, from, table);
  }
  store.SetRows(0, size_t(total));
}

} // namespace

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == data_->format) return;
  data_->PresentAll();
  if (format == pf32bit && data_->format != pf32bit) {
    // The conversion of every switch into panorama mode: row by row, and in the bitmap's own
    // block when it holds the pixels alone.
    CheckDimensions(data_->width, data_->height, pf32bit);
    const std::array<uint32_t, 256> table = PixelsOfPalette(data_->palette);
    const int64_t rowBytes = RowBytesFor(pf32bit, data_->width);
    if (data_.use_count() == 1) {
      WidenInPlace(data_->pixels, data_->width, data_->height, data_->format, table);
      data_->format = pf32bit;
      data_->rowBytes = rowBytes;
      data_->stamp = NewStamp();
    } else {
      auto converted = std::make_shared<Data>();
      converted->width = data_->width;
      converted->height = data_->height;
      converted->format = pf32bit;
      converted->palette = data_->palette;
      converted->rowBytes = rowBytes;
      converted->pixels = PixelStore::Allocate(size_t(rowBytes * data_->height));
      const int64_t fromBytes = data_->rowBytes;
      for (int64_t r = 0; r < data_->height; ++r) {
        RowTo32(data_->pixels.data() + r * fromBytes, converted->pixels.data() + r * rowBytes,
                data_->width, data_->format, table);
      }
      data_ = std::move(converted);
    }
    Changed();
    return;
  }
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
  // Every row can be reached from any one.
  data_->PresentAll();
  return data_->Row(row);
}

const uint8_t* TBitmap::ScanLine(int row) const {
  if (row < 0 || row >= data_->height) throw Exception("Scan line index out of range");
  data_->PresentAll();
  return data_->Row(row);
}

uint8_t* TBitmap::TopLeftRows(int columns, int rows) {
  if (Empty()) return nullptr;
  Unshare();
  data_->Present(columns, rows);
  return data_->Row(0);
}

const uint8_t* TBitmap::TopLeftRows(int columns, int rows) const {
  if (Empty()) return nullptr;
  data_->Present(columns, rows);
  return data_->Row(0);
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
  if (!data_->IsPresent(x, y)) return clWhite;
  return data_->Get(x, y);
}

void TBitmap::SetPixel(int x, int y, TColor color) {
  if (x < 0 || y < 0 || x >= data_->width || y >= data_->height) return;
  Unshare();
  data_->Present(x + 1, y + 1);
  data_->Put(x, y, color, data_->format == pf8bit ? data_->NearestIndex(color) : 0);
  Changed();
}

void TBitmap::FillRect(const TRect& rect, TColor color) {
  const int left = std::max(rect.Left, 0), top = std::max(rect.Top, 0);
  const int right = std::min(rect.Right, data_->width),
            bottom = std::min(rect.Bottom, data_->height);
  if (left >= right || top >= bottom) return;
  Unshare();
  data_->Present(right, bottom);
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
  from->Present(sx + w, sy + h);
  Unshare();
  Data& to = *data_;
  to.Present(x + w, y + h);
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

namespace {

// Where the parts of a BMP file lie and what its rows hold, from its headers.
struct BmpLayout {
  int width = 0;                 // columns
  int height = 0;                // rows
  bool topDown = false;          // the top row comes first
  TPixelFormat format = pf24bit; // 8 or 24 bits per pixel
  int64_t rowBytes = 0;          // bytes of one row, padding included
  int64_t entries = 0;           // colour-table entries
  int64_t tableOffset = 0;       // file offset of the colour table
  int64_t pixelOffset = 0;       // file offset of the rows
  int64_t pixelBytes = 0;        // bytes of all rows
};

// Reads the headers of a BMP file that has `available` bytes, the first 54 of them in `header`:
// file header, information header (40 bytes or a later, longer version); 8 or 24 bits without
// compression, bottom-up or top-down. Whatever cannot be read raises an Exception.
BmpLayout ReadBmpLayout(const uint8_t* header, int64_t available) {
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
  BmpLayout layout;
  layout.topDown = signedHeight < 0;
  const int64_t height = layout.topDown ? -signedHeight : signedHeight;
  if (width <= 0 || height <= 0 || width > MaxBitmapDimension || height > MaxBitmapDimension) {
    InvalidBmp("size " + std::to_string(width) + " x " + std::to_string(signedHeight));
  }
  layout.width = int(width);
  layout.height = int(height);
  layout.format = bitCount == 8 ? pf8bit : pf24bit;
  layout.rowBytes = RowBytesFor(layout.format, width);
  if (layout.rowBytes * height > MaxBitmapBytes) InvalidBmp("the picture is too large");

  layout.entries = bitCount == 8 ? (colorsUsed == 0 ? 256 : int64_t(colorsUsed)) : 0;
  if (layout.entries > 256) InvalidBmp(std::to_string(colorsUsed) + " colour table entries");
  layout.tableOffset = FileHeaderSize + int64_t(infoSize);
  const int64_t tableEnd = layout.tableOffset + 4 * layout.entries;
  if (tableEnd > available) InvalidBmp("the colour table lies past the end of the data");
  if (int64_t(pixelOffset) < tableEnd) InvalidBmp("the pixel rows overlap the headers");
  layout.pixelOffset = pixelOffset;
  layout.pixelBytes = layout.rowBytes * height;
  if (layout.pixelOffset + layout.pixelBytes > available) {
    InvalidBmp("the pixel rows are cut short");
  }
  return layout;
}

// A bitmap of the file's size and format whose colour table is the file's `table` (entries the
// file does not give are black); its rows are still to be filled.
std::shared_ptr<TBitmap::Data> BitmapOfLayout(const BmpLayout& layout, const uint8_t* table) {
  auto data = std::make_shared<TBitmap::Data>();
  data->width = layout.width;
  data->height = layout.height;
  data->format = layout.format;
  data->rowBytes = layout.rowBytes;
  if (layout.entries > 0) {
    data->palette.fill(TRGBQuad{});
    for (int64_t i = 0; i < layout.entries; ++i) {
      data->palette[size_t(i)] = {table[4 * i], table[4 * i + 1], table[4 * i + 2], 0};
    }
  }
  return data;
}

// Puts the rows, as the file gave them, into the bitmap's order: the bottom row first in memory,
// and at 24 bits the padding bytes zero (a file's may hold anything; ours are zero).
void SettleRows(TBitmap::Data& data, bool topDown) {
  uint8_t* pixels = data.pixels.data();
  const int64_t rowBytes = data.rowBytes;
  if (topDown) {
    for (int64_t a = 0, b = data.height - 1; a < b; ++a, --b) {
      std::swap_ranges(pixels + a * rowBytes, pixels + (a + 1) * rowBytes, pixels + b * rowBytes);
    }
  }
  if (data.format == pf24bit) {
    const int64_t used = int64_t(data.width) * 3;
    for (int64_t row = 0; row < data.height && used < rowBytes; ++row) {
      std::memset(pixels + row * rowBytes + used, 0, size_t(rowBytes - used));
    }
  }
}

} // namespace

void TBitmap::LoadFromStream(TStream& stream) {
  const int64_t start = stream.Position();
  const int64_t available = stream.Size() - start;
  if (available < FileHeaderSize + InfoHeaderSize) InvalidBmp("the file is too short");

  uint8_t header[FileHeaderSize + InfoHeaderSize];
  stream.ReadBuffer(header, sizeof header);
  const BmpLayout layout = ReadBmpLayout(header, available);
  std::vector<uint8_t> table(size_t(4 * layout.entries));
  if (layout.entries > 0) {
    stream.SetPosition(start + layout.tableOffset);
    stream.ReadBuffer(table.data(), int64_t(table.size()));
  }
  auto data = BitmapOfLayout(layout, table.data());
  data->pixels = PixelStore::Allocate(size_t(layout.pixelBytes));
  stream.SetPosition(start + layout.pixelOffset);
  stream.ReadBuffer(data->pixels.data(), layout.pixelBytes);
  SettleRows(*data, layout.topDown);
  data_ = std::move(data);
  Changed();
}

void TBitmap::LoadFromBytes(std::span<const uint8_t> bytes) {
  const int64_t available = int64_t(bytes.size());
  if (available < FileHeaderSize + InfoHeaderSize) InvalidBmp("the file is too short");
  const BmpLayout layout = ReadBmpLayout(bytes.data(), available);
  auto data = BitmapOfLayout(layout, bytes.data() + layout.tableOffset);
  data->pixels = PixelStore::Allocate(size_t(layout.pixelBytes));
  std::memcpy(data->pixels.data(), bytes.data() + layout.pixelOffset, size_t(layout.pixelBytes));
  SettleRows(*data, layout.topDown);
  data_ = std::move(data);
  Changed();
}

void TBitmap::TakeFromStream(TMemoryStream& stream) {
  const int64_t start = stream.Position();
  const int64_t available = stream.Size() - start;
  if (available < FileHeaderSize + InfoHeaderSize) InvalidBmp("the file is too short");
  const uint8_t* file = stream.Memory() + start;
  const BmpLayout layout = ReadBmpLayout(file, available);
  auto data = BitmapOfLayout(layout, file + layout.tableOffset);
  // Nothing can fail from here on: the stream's block becomes the bitmap's.
  data->pixels = PixelStore::Adopt(stream.ReleaseMemory(), size_t(start + layout.pixelOffset),
                                   size_t(layout.pixelBytes));
  SettleRows(*data, layout.topDown);
  data_ = std::move(data);
  Changed();
}

void TBitmap::SaveToStream(TStream& stream) const {
  data_->PresentAll();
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

} // namespace vindral
