// The decoder for other programs: the public calls of vindral/jpeg.h on the picture control's
// decode core, whose row path hands each row out as it is decoded.

#include "vindral/jpeg.h"

#include "JpegDecodeCore.h"
#include "app/PanoramaSize.h"
#include "base/Blocks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

namespace vindral {

namespace {

// A file's bytes in the caller's memory, read in place.
class SpanStream : public TStream {
public:
  explicit SpanStream(std::span<const std::byte> bytes) : bytes_(bytes) {}

  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::clamp<int64_t>(count, 0, Size() - position_);
    if (n > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t position) override {
    position_ = std::clamp<int64_t>(position, 0, Size());
  }
  const uint8_t* BytesInMemory() const override {
    return reinterpret_cast<const uint8_t*>(bytes_.data());
  }

private:
  std::span<const std::byte> bytes_; // the file
  int64_t position_ = 0;             // next byte to read
};

// What the caller's read callback threw, carried through the decoder and thrown again as it was:
// even one of the platform's own exceptions is the caller's, not a failure of the decode.
struct CallerThrew {
  std::exception_ptr Thrown; // the exception itself
};

// A file read through the caller's callback, front to back: its size is what has been read so
// far, and it cannot be moved.
class ReaderStream : public TStream {
public:
  explicit ReaderStream(const Reader& read) : read_(read) {}

  int64_t Read(void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    const size_t asked = static_cast<size_t>(count);
    size_t n = 0;
    try {
      n = read_(std::span<std::byte>(static_cast<std::byte*>(buffer), asked));
    } catch (...) {
      throw CallerThrew{std::current_exception()};
    }
    if (n > asked) {
      throw std::logic_error("vindral::Reader returned more bytes than it was given room for");
    }
    position_ += static_cast<int64_t>(n);
    return static_cast<int64_t>(n);
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Size() const override { return position_; }
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t) override {}

private:
  const Reader& read_;   // the caller's callback
  int64_t position_ = 0; // bytes read so far
};

JpegDecodeOptions CoreOptions(const DecodeOptions& options) {
  JpegDecodeOptions core;
  switch (options.Colors) {
  case DecodeOptions::ColorCount::Colors16: core.NumOfColors = TNumOfColors::_16; break;
  case DecodeOptions::ColorCount::Colors256: core.NumOfColors = TNumOfColors::_256; break;
  case DecodeOptions::ColorCount::TrueColor: core.NumOfColors = TNumOfColors::TrueColor; break;
  }
  switch (options.Idct) {
  case DecodeOptions::IdctMethod::Fast: core.DCTMethod = TDCTMethod::FastInteg; break;
  case DecodeOptions::IdctMethod::Float: core.DCTMethod = TDCTMethod::FloatingPoint; break;
  case DecodeOptions::IdctMethod::Integer: core.DCTMethod = TDCTMethod::Integ; break;
  }
  switch (options.Dither) {
  case DecodeOptions::DitherMethod::None: core.Dither = TDither::None; break;
  case DecodeOptions::DitherMethod::Ordered: core.Dither = TDither::Ordered; break;
  case DecodeOptions::DitherMethod::FloydSteinberg: core.Dither = TDither::FS; break;
  }
  core.FastProcessing = options.Fast;
  core.GrayScale = options.Grayscale;
  core.NoSmooth = options.NoSmooth;
  core.OnePass = options.OnePass;
  // Every percent, for a caller who asks for progress.
  core.ProgressStep = 1;
  return core;
}

// The extras of a decode with options; a tolerant decode notes its first warning in seen.
JpegDecodeExtras CoreExtras(const DecodeOptions& options, Warnings& seen) {
  JpegDecodeExtras extras;
  extras.ScaleNum = options.ScaleNum;
  extras.ScaleDenom = options.ScaleDenom;
  extras.MemoryBudget = options.MaxMemory;
  extras.Threads = options.Threads;
  if (options.Progress) {
    extras.OnProgress = [&options](int32_t percent) { options.Progress(percent); };
  }
  if (options.Tolerant) extras.OnWarning = [&seen](const std::string& text) { seen.First = text; };
  return extras;
}

// Runs a decode of the core, with its failures as DecodeError: the decoder's with their codes,
// the platform's (a file that cannot be opened) with code 0. What a caller's callback throws
// leaves as it is.
template <typename Call> auto Translated(Warnings& seen, const Call& call) {
  try {
    return call();
  } catch (const CallerThrew& caller) {
    std::rethrow_exception(caller.Thrown);
  } catch (const EJPEGDecodeFailure& failure) {
    seen.Count = failure.WarningCount;
    throw DecodeError(failure.what(), failure.Code, seen);
  } catch (const Exception& failure) {
    throw DecodeError(failure.what(), 0, seen);
  }
}

// Decodes jpeg into sink; the warnings the decode met.
Warnings DecodeStreamRows(TStream& jpeg, RowSink& sink, const DecodeOptions& options) {
  Warnings seen;
  const JpegDecodeExtras extras = CoreExtras(options, seen);
  seen.Count = Translated(
      seen, [&] { return DecodeJpegRows(jpeg, CoreOptions(options), sink, extras).Warnings; });
  return seen;
}

// Rows decoded into one block of places, Stride apart, asked for at the first row (once the
// decode will go on), with the indices of an indexed picture expanded where they were decoded.
class PlacedRows : public RowSink {
public:
  void Colors(const Palette& palette) override { palette_ = palette; }
  uint32_t Place(uint32_t row, uint32_t most, Rows& rows) override {
    if (first_.Data == nullptr) first_ = PlaceAll();
    rows = {first_.Data + std::ptrdiff_t{row} * first_.Stride, first_.Stride};
    return most;
  }
  void Written(uint32_t row, uint32_t count) override {
    if (!layout_.Indexed) return;
    for (uint32_t y = row; y < row + count; y++) {
      ExpandIndices(first_.Data + std::ptrdiff_t{y} * first_.Stride, layout_.Width,
                    layout_.Channels, palette_);
    }
  }

protected:
  // Where the rows go.
  virtual Rows PlaceAll() = 0;

  Layout layout_; // what the decode delivers, from Begin

private:
  Palette palette_; // the colour map of an indexed picture
  Rows first_;      // the places, once asked for
};

// Rows into an Image's own pixels.
class ImageSink : public PlacedRows {
public:
  explicit ImageSink(Image& image) : image_(image) {}

  uint64_t Begin(const Layout& layout) override {
    layout_ = layout;
    image_.Width = layout.Width;
    image_.Height = layout.Height;
    image_.Channels = layout.Channels;
    image_.Stride = size_t{layout.Width} * static_cast<size_t>(layout.Channels);
    return uint64_t{image_.Stride} * layout.Height;
  }

private:
  // Allocated only once the budget has taken it; every byte is written by the decoder.
  Rows PlaceAll() override {
    image_.Pixels.resize(image_.Stride * image_.Height);
    return {image_.Pixels.data(), static_cast<std::ptrdiff_t>(image_.Stride)};
  }

  Image& image_; // the picture being filled
};

// Rows into the caller's places.
class CallerSink : public PlacedRows {
public:
  explicit CallerSink(const RowPlacer& place) : place_(place) {}

  uint64_t Begin(const Layout& layout) override {
    layout_ = layout;
    return 0;
  }

private:
  // The caller's places, refused when they cannot hold a row.
  Rows PlaceAll() override {
    const Rows rows = place_(layout_);
    const auto rowBytes = static_cast<std::ptrdiff_t>(layout_.Width) * layout_.Channels;
    if (rows.Data == nullptr || std::abs(rows.Stride) < rowBytes) {
      throw std::invalid_argument(
          "vindral::DecodeInto: the rows given cannot hold the picture's rows");
    }
    return rows;
  }

  const RowPlacer& place_; // the caller's placer
};

Image DecodeStreamImage(TStream& jpeg, const DecodeOptions& options) {
  Image image;
  ImageSink sink(image);
  image.Seen = DecodeStreamRows(jpeg, sink, options);
  return image;
}

Info::ColorSpace PublicColorSpace(ColorSpace space) {
  switch (space) {
  case ColorSpace::Grayscale: return Info::ColorSpace::Grayscale;
  case ColorSpace::RGB: return Info::ColorSpace::RGB;
  case ColorSpace::YCbCr: return Info::ColorSpace::YCbCr;
  case ColorSpace::CMYK: return Info::ColorSpace::CMYK;
  case ColorSpace::YCCK: return Info::ColorSpace::YCCK;
  case ColorSpace::Unknown: break;
  }
  return Info::ColorSpace::Unknown;
}

// The coding process: progressive and arithmetic by the decoder's flags, extended sequential
// (SOF1) told from baseline by the frame marker.
Info::CodingProcess ProcessOf(const JpegHeaderFacts& facts) {
  if (facts.Arithmetic) return Info::CodingProcess::Arithmetic;
  if (facts.Progressive) return Info::CodingProcess::Progressive;
  if (facts.FrameMarker == MarkerSof1) return Info::CodingProcess::Extended;
  return Info::CodingProcess::Baseline;
}

Info::Segment PublicSegment(SegmentFound found) {
  switch (found) {
  case SegmentFound::Yes: return Info::Segment::Present;
  case SegmentFound::Malformed: return Info::Segment::Malformed;
  case SegmentFound::No: break;
  }
  return Info::Segment::Absent;
}

Info::GPanoFields PublicGPano(const PanoramaXmp& xmp) {
  return {xmp.ProjectionType,
          xmp.FullPanoWidthPixels,
          xmp.FullPanoHeightPixels,
          xmp.CroppedAreaImageWidthPixels,
          xmp.CroppedAreaImageHeightPixels,
          xmp.CroppedAreaLeftPixels,
          xmp.CroppedAreaTopPixels};
}

// The reduction at which the viewer's panorama mode shows a picture it decodes; 0 for one it
// does not decode, or that no reduction fits.
int PanoramaDenominatorOf(const JpegHeaderFacts& facts) {
  if (!facts.ViewerDecodes) return 0;
  return ChoosePanoramaScale(static_cast<int32_t>(facts.Width), static_cast<int32_t>(facts.Height))
      .Denominator;
}

Info InfoOf(const JpegHeaderFacts& facts) {
  Info info;
  info.Width = facts.Width;
  info.Height = facts.Height;
  info.Components = facts.Components;
  info.Space = PublicColorSpace(facts.JpegColorSpace);
  info.Process = ProcessOf(facts);
  info.Precision = facts.Precision;
  for (const ComponentSampling& s : facts.Sampling) info.ComponentSampling.push_back({s.H, s.V});
  info.RestartInterval = facts.RestartInterval;
  info.Jfif = PublicSegment(facts.Jfif);
  info.DensityUnit = facts.DensityUnit;
  info.XDensity = facts.XDensity;
  info.YDensity = facts.YDensity;
  info.Adobe = PublicSegment(facts.Adobe);
  info.Exif = PublicSegment(facts.App.Exif);
  info.Orientation = facts.App.Orientation;
  info.Icc = PublicSegment(facts.App.Icc);
  info.Xmp = PublicSegment(facts.App.Xmp);
  info.GPano = PublicGPano(facts.App.GPano);
  info.PanoramaDenominator = PanoramaDenominatorOf(facts);
  return info;
}

// The facts of the header jpeg holds.
Info StreamInfo(TStream& jpeg) {
  Warnings none;
  return InfoOf(Translated(none, [&] { return ReadJpegHeader(jpeg); }));
}

// Runs a throwing call, with a DecodeError returned instead.
template <typename T, typename Call> Result<T> Caught(const Call& call) {
  try {
    return call();
  } catch (const DecodeError& error) {
    return error;
  }
}

} // namespace

void* AllocatePixels(size_t bytes) {
  try {
    return AllocateBlock(bytes);
  } catch (const Exception&) {
    throw std::bad_alloc();
  }
}

void ReleasePixels(void* block) noexcept {
  ReleaseBlock(static_cast<uint8_t*>(block));
}

void ExpandIndices(uint8_t* row, uint32_t width, int channels, const Palette& palette) {
  const auto size = static_cast<size_t>(channels);
  // From the right end: the colours of pixel x land at or after index x, never on an index
  // still to be read.
  for (size_t x = width; x-- > 0;) {
    const std::array<uint8_t, 3>& color = palette.Colors[row[x]];
    std::memcpy(row + x * size, color.data(), size);
  }
}

Info ReadInfo(std::span<const std::byte> file) {
  SpanStream jpeg(file);
  return StreamInfo(jpeg);
}

Info ReadInfo(const Reader& read) {
  ReaderStream jpeg(read);
  return StreamInfo(jpeg);
}

Image Decode(std::span<const std::byte> file, const DecodeOptions& options) {
  SpanStream jpeg(file);
  return DecodeStreamImage(jpeg, options);
}

Image Decode(const Reader& read, const DecodeOptions& options) {
  ReaderStream jpeg(read);
  return DecodeStreamImage(jpeg, options);
}

Image DecodeFile(const std::filesystem::path& path, const DecodeOptions& options) {
  Warnings none;
  return Translated(none, [&] {
    TFileStream jpeg(path.string());
    return DecodeStreamImage(jpeg, options);
  });
}

Warnings DecodeInto(std::span<const std::byte> file, const RowPlacer& place,
                    const DecodeOptions& options) {
  CallerSink sink(place);
  SpanStream jpeg(file);
  return DecodeStreamRows(jpeg, sink, options);
}

Warnings DecodeRows(std::span<const std::byte> file, RowSink& sink, const DecodeOptions& options) {
  SpanStream jpeg(file);
  return DecodeStreamRows(jpeg, sink, options);
}

Warnings DecodeRows(const Reader& read, RowSink& sink, const DecodeOptions& options) {
  ReaderStream jpeg(read);
  return DecodeStreamRows(jpeg, sink, options);
}

Result<Info> TryReadInfo(std::span<const std::byte> file) {
  return Caught<Info>([&] { return ReadInfo(file); });
}

Result<Image> TryDecode(std::span<const std::byte> file, const DecodeOptions& options) {
  return Caught<Image>([&] { return Decode(file, options); });
}

Result<Image> TryDecodeFile(const std::filesystem::path& path, const DecodeOptions& options) {
  return Caught<Image>([&] { return DecodeFile(path, options); });
}

} // namespace vindral
