// The canvas of self-drawn controls over QPainter, and the conversion of bitmap rows to Qt images.
#include "ui/Controls.h"
#include "ui/Widgets.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace vindral {

// Clips the part to the bitmap and converts what is left to 32-bit pixels, one loop for each pixel
// format. A part that lies wholly outside gives a null image, which DrawPart takes as nothing to
// draw.
QImage ImageFromBitmap(const TBitmap& bitmap, const TRect& part, bool useTransparent,
                       TColor transparent) {
  const int left = std::max(part.Left, 0), top = std::max(part.Top, 0);
  const int right = std::min(part.Right, bitmap.Width());
  const int bottom = std::min(part.Bottom, bitmap.Height());
  if (left >= right || top >= bottom) return QImage();
  QImage image(right - left, bottom - top,
               useTransparent ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  // Every pixel becomes 0xFFRRGGBB; the transparent colour becomes 0 (see-through).
  const uint32_t key = 0xFF000000u | (uint32_t(GetRValue(transparent)) << 16) |
                       (uint32_t(GetGValue(transparent)) << 8) | GetBValue(transparent);
  // Filled only for 8-bit bitmaps: the 256 palette entries are converted once, and each pixel is
  // then a plain lookup.
  std::array<uint32_t, 256> table{};
  if (bitmap.PixelFormat() == pf8bit) {
    const TRGBQuad* palette = bitmap.Palette();
    for (size_t i = 0; i < 256; ++i) {
      table[i] = 0xFF000000u | (uint32_t(palette[i].Red) << 16) |
                 (uint32_t(palette[i].Green) << 8) | palette[i].Blue;
    }
  }
  const uint8_t* row0 = bitmap.TopLeftRows(right, bottom);
  for (int y = top; y < bottom; ++y) {
    // Row y starts y * RowBytes() before row 0: with 12 bytes a row, row 2 starts 24 bytes before
    // it. The product is taken in 64 bits so that a large bitmap cannot overflow it.
    const uint8_t* src = row0 - int64_t(y) * bitmap.RowBytes();
    auto* dst = reinterpret_cast<uint32_t*>(image.scanLine(y - top));
    const int count = right - left;
    switch (bitmap.PixelFormat()) {
    case pf32bit:
      for (int x = 0; x < count; ++x) {
        uint32_t v;
        std::memcpy(&v, src + 4 * (left + x), 4);
        // The top byte of the source is overwritten, so whatever it holds, the pixel is opaque and
        // can equal the key.
        dst[x] = v | 0xFF000000u;
      }
      break;
    case pf24bit:
      for (int x = 0; x < count; ++x) {
        const uint8_t* p = src + 3 * (left + x);
        dst[x] = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
      }
      break;
    case pf8bit:
      for (int x = 0; x < count; ++x) dst[x] = table[src[left + x]];
      break;
    }
    // The key and every converted pixel carry 0xFF on top, so the comparison depends on the colour
    // alone.
    if (useTransparent) {
      for (int x = 0; x < count; ++x) {
        if (dst[x] == key) dst[x] = 0;
      }
    }
  }
  return image;
}

void TCanvas::FillRect(const TRect& rect) {
  if (!painter_ || rect.IsEmpty()) return;
  painter_->fillRect(rect.Left, rect.Top, rect.Width(), rect.Height(), ToQColor(Brush.Color));
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
  if (!painter_ || x2 <= x1 || y2 <= y1) return;
  if (Brush.Style == bsSolid) painter_->fillRect(x1, y1, x2 - x1, y2 - y1, ToQColor(Brush.Color));
  // The outline lies on the rectangle's outermost pixels.
  const QColor pen = ToQColor(Pen.Color);
  // The bars are clipped to the rectangle. With a pen of 5 and a height of 3, the top and the
  // bottom bar both start at y1 and are 3 high, so nothing is painted outside.
  const int w = std::max(Pen.Width, 1);
  painter_->fillRect(x1, y1, x2 - x1, std::min(w, y2 - y1), pen);
  painter_->fillRect(x1, std::max(y2 - w, y1), x2 - x1, std::min(w, y2 - y1), pen);
  painter_->fillRect(x1, y1, std::min(w, x2 - x1), y2 - y1, pen);
  painter_->fillRect(std::max(x2 - w, x1), y1, std::min(w, x2 - x1), y2 - y1, pen);
}

void TCanvas::DrawFocusRect(const TRect& rect) {
  if (!painter_ || rect.IsEmpty()) return;
  // Every other pixel of the outline is inverted, so drawing it twice removes it.
  painter_->save();
  // Exclusive-or with white flips every colour bit, and the same step a second time restores it.
  // Each pixel must therefore be touched just once in a call.
  painter_->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  const QColor white(255, 255, 255);
  auto dot = [&](int x, int y) {
    if (((x + y) & 1) == 0) painter_->fillRect(x, y, 1, 1, white);
  };
  for (int x = rect.Left; x < rect.Right; ++x) {
    dot(x, rect.Top);
    // In a rectangle one pixel high the top and bottom edges are the same row; a second dot would
    // undo the first.
    if (rect.Bottom - 1 > rect.Top) dot(x, rect.Bottom - 1);
  }
  // The corners belong to the horizontal edges, so the vertical ones leave out the first and the
  // last row.
  for (int y = rect.Top + 1; y < rect.Bottom - 1; ++y) {
    dot(rect.Left, y);
    if (rect.Right - 1 > rect.Left) dot(rect.Right - 1, y);
  }
  painter_->restore();
}

void TCanvas::Draw(int x, int y, const TBitmap& bitmap) {
  DrawPart(x, y, bitmap, Rect(0, 0, bitmap.Width(), bitmap.Height()), false, clBlack);
}

void TCanvas::DrawTransparent(int x, int y, const TBitmap& bitmap, TColor transparent) {
  DrawPart(x, y, bitmap, Rect(0, 0, bitmap.Width(), bitmap.Height()), true, transparent);
}

void TCanvas::DrawPart(int x, int y, const TBitmap& bitmap, const TRect& source,
                       bool useTransparent, TColor transparent) {
  if (!painter_) return;
  const QImage image = ImageFromBitmap(bitmap, source, useTransparent, transparent);
  if (image.isNull()) return;
  // A source rectangle clipped at its left or top edge moves the drawing along.
  painter_->drawImage(x + std::max(0, -source.Left), y + std::max(0, -source.Top), image);
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
  if (!painter_) return;
  painter_->setFont(ToQFont(Font));
  painter_->setPen(ToQColor(Font.Color));
  const QString line = QString::fromStdString(text);
  // Qt places text by its baseline, while y is the top of the text cell; the ascent lies between
  // them.
  const int ascent = TextCellOf(painter_->font()).Ascent;
  if (textScale_ == 1.0) {
    painter_->drawText(x, y + ascent, line);
    return;
  }
  // Set in the layout's pixels, as Qt sets all other text, and only placed in device pixels.
  painter_->save();
  painter_->scale(textScale_, textScale_);
  // The division cancels the scaling for the position only: at a scale of 1.5, x = 15 becomes 10
  // and lands on device pixel 15 again, while the glyphs and the ascent grow by 1.5.
  painter_->drawText(QPointF(x / textScale_, y / textScale_ + ascent), line);
  painter_->restore();
}

int TCanvas::TextWidth(const std::string& text) const {
  // Measured in layout pixels and then scaled, to match TextOut: an advance of 41 at a scale of
  // 1.25 is 51.25, which gives 51.
  const int advance = QFontMetrics(ToQFont(Font)).horizontalAdvance(QString::fromStdString(text));
  return int(std::lround(advance * textScale_));
}

int TCanvas::TextHeight(const std::string&) const {
  return int(std::lround(TextCellOf(ToQFont(Font)).Height() * textScale_));
}

} // namespace vindral
