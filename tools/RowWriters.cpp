// The tool's PNG, PPM and PGM writers of decoded rows.

#include "RowWriters.h"

#include "wrbmp.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <string>

namespace vindral {

namespace {

constexpr uint32_t kMostRowsPerCall = 4; // a merged upsampler's row group at most (4:2:0 and up)

// The bytes of a file of fileBytes that the writer's target holds until the end (standard output
// is written only once the whole file is made), for the decode's budget.
uint64_t HeldUntilEnd(const TStream& out, uint64_t fileBytes) {
  return dynamic_cast<const TMemoryStream*>(&out) != nullptr ? fileBytes : 0;
}

} // namespace

// libpng reports its failures by a long jump; the writer's callbacks must not let a C++
// exception cross libpng's frames, so a stream's failure is kept and raised again after the jump.
struct TPngWriter::Library {
  png_structp Png = nullptr;
  png_infop PngInfo = nullptr;
  TStream* Out = nullptr;
  std::exception_ptr StreamFailure; // what the stream raised inside a callback
  std::string Message;              // libpng's own error text

  ~Library() { png_destroy_write_struct(&Png, &PngInfo); }

  // Runs a libpng call; its failure, or the stream's, leaves as an exception from here.
  template <typename Call> void Guarded(const Call& call) {
    if (setjmp(png_jmpbuf(Png)) != 0) {
      if (StreamFailure) std::rethrow_exception(StreamFailure);
      throw Exception("Cannot write PNG file: " + Message);
    }
    call();
  }

  static Library* Of(png_structp png) { return static_cast<Library*>(png_get_io_ptr(png)); }

  static void Write(png_structp png, png_bytep bytes, png_size_t count) {
    Library* self = Of(png);
    try {
      self->Out->WriteBuffer(bytes, static_cast<int64_t>(count));
    } catch (...) {
      self->StreamFailure = std::current_exception();
      png_error(png, "write failed");
    }
  }
  static void Flush(png_structp) {}
  static void Error(png_structp png, png_const_charp message) {
    static_cast<Library*>(png_get_error_ptr(png))->Message = message;
    png_longjmp(png, 1);
  }
  static void Warning(png_structp, png_const_charp) {}
};

TPngWriter::TPngWriter(TStream& out) : png_(std::make_unique<Library>()) {
  png_->Out = &out;
  png_->Png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, png_.get(), Library::Error, Library::Warning);
  if (png_->Png != nullptr) png_->PngInfo = png_create_info_struct(png_->Png);
  if (png_->PngInfo == nullptr) throw Exception("Cannot write PNG file: out of memory");
  png_set_write_fn(png_->Png, png_.get(), Library::Write, Library::Flush);
}

TPngWriter::~TPngWriter() = default;

uint64_t TPngWriter::Begin(const Layout& layout) {
  layout_ = layout;
  const int type = layout.Indexed         ? PNG_COLOR_TYPE_PALETTE
                   : layout.Channels == 1 ? PNG_COLOR_TYPE_GRAY
                                          : PNG_COLOR_TYPE_RGB;
  png_->Guarded([&] {
    png_set_IHDR(png_->Png, png_->PngInfo, layout.Width, layout.Height, 8, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // zlib's level 3: on photographs within 3 % of the default level's size in a third of its
    // time; memory level 7 halves zlib's tables for a file 0.1 % larger.
    png_set_compression_level(png_->Png, 3);
    png_set_compression_mem_level(png_->Png, 7);
  });
  const size_t rowBytes = size_t{layout.Width} * (layout.Indexed ? 1 : size_t(layout.Channels));
  rows_.resize(rowBytes * kMostRowsPerCall);
  // Compression may grow data a little; a filter byte starts each row.
  const uint64_t rawBytes = uint64_t{rowBytes + 1} * layout.Height;
  return rows_.size() + HeldUntilEnd(*png_->Out, rawBytes + rawBytes / 100 + 4096);
}

void TPngWriter::Colors(const Palette& palette) {
  png_color entries[256];
  for (int i = 0; i < palette.Count; i++) {
    entries[i] = {palette.Colors[size_t(i)][0], palette.Colors[size_t(i)][1],
                  palette.Colors[size_t(i)][2]};
  }
  png_->Guarded([&] { png_set_PLTE(png_->Png, png_->PngInfo, entries, palette.Count); });
}

uint32_t TPngWriter::Place(uint32_t, uint32_t most, Rows& rows) {
  if (!headerWritten_) {
    png_->Guarded([&] { png_write_info(png_->Png, png_->PngInfo); });
    headerWritten_ = true;
  }
  const auto stride = static_cast<std::ptrdiff_t>(rows_.size() / kMostRowsPerCall);
  rows = {rows_.data(), stride};
  return std::min(most, kMostRowsPerCall);
}

void TPngWriter::Written(uint32_t, uint32_t count) {
  const size_t stride = rows_.size() / kMostRowsPerCall;
  png_->Guarded([&] {
    for (uint32_t i = 0; i < count; i++) png_write_row(png_->Png, rows_.data() + i * stride);
  });
}

void TPngWriter::End() {
  png_->Guarded([&] { png_write_end(png_->Png, nullptr); });
}

// ---------------------------------------------------------------------------------------------

namespace {

// File rows go out in batches of about this many bytes.
constexpr size_t kPnmBatchBytes = size_t{256} << 10;

} // namespace

TPnmWriter::TPnmWriter(TStream& out, bool grey) : out_(out), channels_(grey ? 1 : 3) {}

uint64_t TPnmWriter::Begin(const Layout& layout) {
  if (channels_ == 1 && layout.Channels != 1) throw Exception("PGM output must be grayscale");
  layout_ = layout;
  // Grey as colour: each value becomes three equal ones, through a ramp.
  expand_ = layout.Indexed || layout.Channels != channels_;
  for (int i = 0; i < 256; i++) palette_.Colors[size_t(i)].fill(static_cast<uint8_t>(i));
  palette_.Count = 256;
  const size_t rowBytes = size_t{layout.Width} * size_t(channels_);
  const size_t rows = std::min<size_t>(
      std::max<size_t>(kPnmBatchBytes / rowBytes, kMostRowsPerCall), layout.Height);
  batchRows_ = static_cast<uint32_t>(rows);
  batch_.resize(rows * rowBytes);
  return batch_.size() + HeldUntilEnd(out_, uint64_t{rowBytes} * layout.Height + 32);
}

void TPnmWriter::Colors(const Palette& palette) {
  palette_ = palette;
}

uint32_t TPnmWriter::Place(uint32_t row, uint32_t most, Rows& rows) {
  if (row == 0) {
    const std::string header = std::string(channels_ == 1 ? "P5" : "P6") + "\n" +
                               std::to_string(layout_.Width) + " " +
                               std::to_string(layout_.Height) + "\n255\n";
    const int64_t size = static_cast<int64_t>(
        header.size() + size_t{layout_.Height} * layout_.Width * size_t(channels_));
    // A file being made is given its size first, so that a disk too full shows at once.
    if (auto* sized = dynamic_cast<BmpSizedTarget*>(&out_)) sized->SetSize(size);
    out_.WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
  }
  const auto stride = static_cast<std::ptrdiff_t>(size_t{layout_.Width} * size_t(channels_));
  rows = {batch_.data() + inBatch_ * stride, stride};
  return std::min(most, batchRows_ - inBatch_);
}

void TPnmWriter::Written(uint32_t row, uint32_t count) {
  const size_t stride = size_t{layout_.Width} * size_t(channels_);
  if (expand_) {
    for (uint32_t i = 0; i < count; i++) {
      ExpandIndices(batch_.data() + (inBatch_ + i) * stride, layout_.Width, channels_, palette_);
    }
  }
  inBatch_ += count;
  if (inBatch_ == batchRows_ || row + count == layout_.Height) WriteBatch();
}

void TPnmWriter::WriteBatch() {
  const size_t stride = size_t{layout_.Width} * size_t(channels_);
  out_.WriteBuffer(batch_.data(), static_cast<int64_t>(inBatch_ * stride));
  inBatch_ = 0;
}

} // namespace vindral
