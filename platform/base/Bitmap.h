#pragma once
// Device-independent bitmaps: 8 bits per pixel with a 256-entry colour table, 24 or 32 bits per
// pixel, rows stored bottom-up (row 1 lies below row 0 in memory, so the row distance is
// negative), pixels shared between copies until one of them changes. Also the small geometry and
// colour types that the user-interface layer shares with it. No window system is needed here.
//
// The white of new 32-bit pixels (a new bitmap's, or a resize's new columns and rows) is written
// into memory only when a call first reaches them, so that a large bitmap of which only a part is
// ever used costs that part. Every call sees them white all the same.

#include "base/Exception.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace vindral {

class TStream;
class TMemoryStream;

// A colour as 0x00BBGGRR: red in the low byte, then green, then blue.
using TColor = uint32_t;

inline constexpr TColor RGB(uint8_t red, uint8_t green, uint8_t blue) {
  return TColor(red) | (TColor(green) << 8) | (TColor(blue) << 16);
}
inline constexpr uint8_t GetRValue(TColor c) {
  return uint8_t(c & 0xFF);
}
inline constexpr uint8_t GetGValue(TColor c) {
  return uint8_t((c >> 8) & 0xFF);
}
inline constexpr uint8_t GetBValue(TColor c) {
  return uint8_t((c >> 16) & 0xFF);
}

inline constexpr TColor clBlack = RGB(0, 0, 0);
inline constexpr TColor clMaroon = RGB(128, 0, 0);
inline constexpr TColor clGreen = RGB(0, 128, 0);
inline constexpr TColor clOlive = RGB(128, 128, 0);
inline constexpr TColor clNavy = RGB(0, 0, 128);
inline constexpr TColor clPurple = RGB(128, 0, 128);
inline constexpr TColor clTeal = RGB(0, 128, 128);
inline constexpr TColor clGray = RGB(128, 128, 128);
inline constexpr TColor clSilver = RGB(192, 192, 192);
inline constexpr TColor clRed = RGB(255, 0, 0);
inline constexpr TColor clLime = RGB(0, 255, 0);
inline constexpr TColor clYellow = RGB(255, 255, 0);
inline constexpr TColor clBlue = RGB(0, 0, 255);
inline constexpr TColor clFuchsia = RGB(255, 0, 255);
inline constexpr TColor clAqua = RGB(0, 255, 255);
inline constexpr TColor clWhite = RGB(255, 255, 255);
// The face colour of buttons and dialogs: a light grey here.
inline constexpr TColor clBtnFace = RGB(240, 240, 240);

// A point in pixels.
struct TPoint {
  int X = 0; // horizontal, growing to the right
  int Y = 0; // vertical, growing downwards
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

// A rectangle in pixels; Right and Bottom lie just outside it.
struct TRect {
  int Left = 0;   // first column inside
  int Top = 0;    // first row inside
  int Right = 0;  // first column past the rectangle
  int Bottom = 0; // first row past the rectangle
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

inline TRect Rect(int left, int top, int right, int bottom) {
  return {left, top, right, bottom};
}
inline TRect Bounds(int left, int top, int width, int height) {
  return {left, top, left + width, top + height};
}

// Bits per pixel of a bitmap's rows.
enum class TPixelFormat { pf8bit, pf24bit, pf32bit };
using enum TPixelFormat;

// One colour-table entry, in the byte order of a BMP file.
struct TRGBQuad {
  uint8_t Blue = 0;     // blue intensity
  uint8_t Green = 0;    // green intensity
  uint8_t Red = 0;      // red intensity
  uint8_t Reserved = 0; // always 0
  friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};

// The largest width or height a bitmap accepts, so that no size computation can overflow.
inline constexpr int MaxBitmapDimension = 65535;

class TBitmap {
public:
  // An empty (0 x 0) 24-bit bitmap.
  TBitmap();
  // Copies share the pixels; the first write on either side makes its own copy.
  TBitmap(const TBitmap& other);
  TBitmap& operator=(const TBitmap& other);
  ~TBitmap();

  // Makes this bitmap show the same picture as source, sharing its pixels. OnChange fires.
  void Assign(const TBitmap& source);

  int Width() const;
  int Height() const;
  bool Empty() const { return Width() == 0 || Height() == 0; }
  // Resizing keeps the pixels where the old and new sizes overlap and makes the rest white.
  // A negative size, or one above MaxBitmapDimension, raises an Exception.
  void SetWidth(int width);
  void SetHeight(int height);
  void SetSize(int width, int height);

  TPixelFormat PixelFormat() const;
  // Converts the pixels to the new format keeping the picture: 8-bit pixels take their table
  // colour; converting to 8 bits picks the nearest colour of the current table. Pixels held
  // alone are converted to 32 bits in their own memory.
  void SetPixelFormat(TPixelFormat format);
  static int BitsPerPixel(TPixelFormat format);

  // Bytes from the start of one row to the start of the next in memory: 4 x Width at 32 bits,
  // rounded up to a multiple of 4 at 24 and 8 bits.
  int RowBytes() const;
  // Address of row `row` (0 = top row). ScanLine(row + 1) = ScanLine(row) - RowBytes(). Writable
  // access unshares the pixels first. Raises an Exception for a row outside 0 .. Height - 1.
  uint8_t* ScanLine(int row);
  const uint8_t* ScanLine(int row) const;
  // Address of row 0 for a caller that reaches only the top-left `columns` x `rows` pixels
  // through it (row r lies r x RowBytes() bytes below): only those need be in memory. nullptr for
  // an empty bitmap. Writable access unshares the pixels first, as ScanLine does.
  uint8_t* TopLeftRows(int columns, int rows);
  const uint8_t* TopLeftRows(int columns, int rows) const;

  // The colour table (256 entries; used at 8 bits per pixel, kept at the other depths).
  const TRGBQuad* Palette() const;
  void SetPaletteEntry(int index, TRGBQuad entry);

  // Colour of one pixel; outside the bitmap, clBlack.
  TColor Pixel(int x, int y) const;
  // Sets one pixel (at 8 bits the nearest table colour); outside the bitmap nothing happens.
  void SetPixel(int x, int y, TColor color);
  // Fills the rectangle (clipped to the bitmap) with one colour.
  void FillRect(const TRect& rect, TColor color);
  // Copies a rectangle of source (size of `source` rectangle) with its top-left corner to
  // (x, y), clipped to both bitmaps; colours are converted to this bitmap's format.
  void CopyRect(int x, int y, const TBitmap& source, const TRect& sourceRect);

  // Reads a BMP file (8 bits with its colour table, or 24 bits; top-down or bottom-up) from the
  // stream's position. Anything else, or a broken file, raises an Exception and leaves the bitmap
  // as it was.
  void LoadFromStream(TStream& stream);
  // Reads a BMP file held in memory, as LoadFromStream reads one.
  void LoadFromBytes(std::span<const uint8_t> bytes);
  // Reads a BMP file from a memory stream's position as LoadFromStream does, but the bitmap takes
  // the stream's block over as its pixel memory instead of copying the rows (the rows of a BMP
  // file are laid out as the bitmap's own), and the stream is left empty. At 8 and 24 bits the
  // rows then lie where the file put them, so a row's address is not a multiple of 4. A file that
  // cannot be read raises an Exception and leaves the bitmap and the stream as they were.
  void TakeFromStream(TMemoryStream& stream);
  // Writes the bitmap as a BMP file: 8 bits with the colour table, or 24 bits (32-bit pixels
  // are written as 24 bits).
  void SaveToStream(TStream& stream) const;

  // True when both bitmaps hold the very same pixel memory (they share it).
  bool SharesPixelsWith(const TBitmap& other) const;
  // A stamp that changes whenever the pixels may have changed: every resize, format change,
  // load, assignment and writable row access gives a new value. Shared copies show one stamp.
  uint64_t Stamp() const;

  // Called after the size, format or content was changed through this object (not after row
  // writes through ScanLine addresses). Not copied by assignment.
  std::function<void()> OnChange;

  // The shared storage (opaque outside Bitmap.cpp).
  struct Data;

private:
  void Changed();
  void Unshare();

  std::shared_ptr<Data> data_; // size, format, pixels and colour table, shared between copies
};

} // namespace vindral
