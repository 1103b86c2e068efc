#pragma once
// Vindral's JPEG decoder for other programs: baseline, extended sequential and progressive
// Huffman-coded files with 8-bit samples, decoded to top-down rows of 8-bit grey or RGB pixels,
// exactly the pixels the Vindral viewer shows for the same options.
//
//   vindral::Image image = vindral::DecodeFile("photo.jpg");
//   const uint8_t* first = image.Row(0); // red, green, blue of the top-left pixel
//
// Every call is independent of every other and may run on any thread. Failures of the decoder
// leave as vindral::DecodeError; the Try... forms return them instead.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#define VINDRAL_JPEG_API __attribute__((visibility("default")))

namespace vindral {

// What the header of a JPEG file says, up to its first scan.
struct Info {
  // The file's colour space, as the decoder guesses it from the markers and component ids.
  enum class ColorSpace : uint8_t { Unknown, Grayscale, RGB, YCbCr, CMYK, YCCK };
  // How the frame is coded.
  enum class CodingProcess : uint8_t { Baseline, Extended, Progressive, Arithmetic };
  // Whether a kind of segment is in the header, and whether its content made sense. A
  // malformed segment is only noted: the header is read on to the first scan all the same.
  enum class Segment : uint8_t { Absent, Present, Malformed };
  // The sampling factors of one component.
  struct Sampling {
    int H = 0; // horizontal, 1 to 4
    int V = 0; // vertical, 1 to 4
  };
  // The GPano fields of the XMP packet of a 360-degree photo (the namespace
  // http://ns.google.com/photos/1.0/panorama/), each as far as the packet gives it.
  struct GPanoFields {
    std::optional<std::string> ProjectionType;           // "equirectangular" for a full sphere
    std::optional<int64_t> FullPanoWidthPixels;          // the whole panorama's size
    std::optional<int64_t> FullPanoHeightPixels;         //
    std::optional<int64_t> CroppedAreaImageWidthPixels;  // the part the picture holds
    std::optional<int64_t> CroppedAreaImageHeightPixels; //
    std::optional<int64_t> CroppedAreaLeftPixels;        // where that part lies in the whole
    std::optional<int64_t> CroppedAreaTopPixels;         //
  };

  uint32_t Width = 0;                              // samples per line
  uint32_t Height = 0;                             // lines
  int Components = 0;                              // components in the frame
  ColorSpace Space = ColorSpace::Unknown;          // the file's colour space
  CodingProcess Process = CodingProcess::Baseline; // the frame's coding
  int Precision = 0;                               // sample precision in bits
  std::vector<Sampling> ComponentSampling;         // each component's factors, frame order
  uint32_t RestartInterval = 0;                    // MCUs per restart interval, 0 for none
  Segment Jfif = Segment::Absent;  // a JFIF APP0 segment (malformed: a version not known)
  uint8_t DensityUnit = 0;         // JFIF: 0 aspect only, 1 dpi, 2 dots/cm
  uint16_t XDensity = 1;           // JFIF horizontal density
  uint16_t YDensity = 1;           // JFIF vertical density
  Segment Adobe = Segment::Absent; // an Adobe APP14 segment (malformed: an unknown colour
                                   // transform)
  Segment Exif = Segment::Absent;  // an EXIF APP1 segment (the first counts)
  int Orientation = 0;             // its orientation, 1 to 8; 0 when it gives none
  Segment Icc = Segment::Absent;   // an ICC profile in APP2 chunks (malformed: not whole)
  Segment Xmp = Segment::Absent;   // an XMP APP1 segment (the first counts)
  GPanoFields GPano;               // the GPano fields of its packet
  // The viewer's panorama mode shows the picture at 1/PanoramaDenominator of its size: 1 (the
  // picture itself), 2, 4 or 8 for a picture too large for it; 0 when it does not take the file.
  int PanoramaDenominator = 0;
};

// How a picture is decoded. The defaults are those of vindral-decode: true colour, the accurate
// integer inverse DCT, smoothing upsampling, full size, and the first warning ends the decode.
struct DecodeOptions {
  enum class ColorCount : uint8_t { TrueColor, Colors256, Colors16 };
  enum class IdctMethod : uint8_t { Integer, Fast, Float };
  enum class DitherMethod : uint8_t { FloydSteinberg, Ordered, None };

  ColorCount Colors = ColorCount::TrueColor;          // 16 or 256 colours: a colour-mapped picture
  IdctMethod Idct = IdctMethod::Integer;              // inverse-DCT method
  DitherMethod Dither = DitherMethod::FloydSteinberg; // dithering of 16 and 256 colours
  bool Fast = false;       // fast inverse DCT, plain upsampling, ordered dither, one-pass colours
  bool Grayscale = false;  // grey output
  bool NoSmooth = false;   // plain upsampling
  bool OnePass = false;    // one-pass colour quantization
  uint32_t ScaleNum = 1;   // output size = image size x ScaleNum / ScaleDenom, rounded up to
  uint32_t ScaleDenom = 1; // 1/8, 1/4, 1/2 or 1
  bool Tolerant = false;   // warnings (damaged or cut data) do not end the decode
  uint64_t MaxMemory = uint64_t{4} << 30; // the most memory the decode may use, in bytes,
                                          // pixels held for the caller included
  int Threads = 0; // threads the decode may use, the calling one included: 0 lets the decoder
                   // choose by the picture and the processor, 1 keeps to the calling thread;
                   // the pixels, warnings and progress are the same for every count
  std::function<void(int percent)> Progress; // told each whole percent of rows; may be empty
};

// Warnings a decode met. Only a tolerant decode goes on after one.
struct Warnings {
  int Count = 0;     // how many
  std::string First; // the text of the first
};

// The memory of an Image's pixels: the decoder's own blocks, which a program that decodes picture
// after picture reuses (large ones are mapped on huge pages where the system has them, and the
// last released are kept for the next), without zero-filling the bytes the decoder writes anyway.
// AllocatePixels raises std::bad_alloc when there is no block to be had.
VINDRAL_JPEG_API void* AllocatePixels(size_t bytes);
VINDRAL_JPEG_API void ReleasePixels(void* block) noexcept;

template <typename T> struct PixelAllocator {
  using value_type = T;

  PixelAllocator() = default;
  template <typename U> PixelAllocator(const PixelAllocator<U>&) noexcept {}

  T* allocate(size_t count) { return static_cast<T*>(AllocatePixels(count * sizeof(T))); }
  void deallocate(T* block, size_t) noexcept { ReleasePixels(block); }
  // A new element is left as it is (default-initialized), not zero-filled.
  template <typename U> void construct(U* at) noexcept { ::new (static_cast<void*>(at)) U; }
  template <typename U, typename... Args> void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }

  friend bool operator==(const PixelAllocator&, const PixelAllocator&) noexcept { return true; }
};

// A decoded picture: Height rows of Width pixels, the top row first, each pixel Channels bytes
// (1: grey; 3: red, green, blue), Stride bytes from the start of one row to the next.
struct Image {
  uint32_t Width = 0;
  uint32_t Height = 0;
  int Channels = 0;
  size_t Stride = 0;
  std::vector<uint8_t, PixelAllocator<uint8_t>> Pixels; // Height x Stride bytes
  Warnings Seen;                                        // warnings of a tolerant decode

  uint8_t* Row(uint32_t y) { return Pixels.data() + y * Stride; }
  const uint8_t* Row(uint32_t y) const { return Pixels.data() + y * Stride; }
};

// A decode's failure: the decoder's message text (what()), its message code, and the warnings
// seen before it. Failures that are not the decoder's own (a file that cannot be opened) have
// code 0.
class VINDRAL_JPEG_API DecodeError : public std::runtime_error {
public:
  DecodeError(const std::string& message, int code, Warnings seen)
      : std::runtime_error(message), code_(code), seen_(std::move(seen)) {}

  int Code() const noexcept { return code_; }
  const Warnings& Seen() const noexcept { return seen_; }

private:
  int code_;
  Warnings seen_;
};

// The value of a call that does not throw DecodeError, or the error it met instead.
template <typename T> class Result {
public:
  Result(T value) : value_(std::move(value)) {}
  Result(DecodeError error) : error_(std::move(error)) {}

  bool Ok() const noexcept { return value_.has_value(); }
  explicit operator bool() const noexcept { return Ok(); }
  // The value; the error, thrown, when there is none.
  T& Value() & { return Checked(*this); }
  const T& Value() const& { return Checked(*this); }
  T&& Value() && { return std::move(Checked(*this)); }
  // The error; std::logic_error when the call succeeded.
  const DecodeError& Error() const {
    if (!error_) throw std::logic_error("vindral::Result holds a value, not an error");
    return *error_;
  }

private:
  template <typename Self> static auto& Checked(Self& self) {
    if (!self.value_) throw *self.error_;
    return *self.value_;
  }

  std::optional<T> value_;
  std::optional<DecodeError> error_;
};

// ---------------------------------------------------------------------------------------------
// Rows as they are decoded

// The pixels a decode delivers: Height rows of Width pixels of Channels samples (1 grey; 3 red,
// green, blue). An indexed picture (16 or 256 colours) delivers one colour-map index per pixel
// to a RowSink, which ExpandIndices turns into the colours.
struct Layout {
  uint32_t Width = 0;
  uint32_t Height = 0;
  int Channels = 0;
  bool Indexed = false;
};

// The colour map of an indexed picture. Entry i is Colors[i] (red, green, blue; equal for grey).
struct Palette {
  int Count = 0;
  std::array<std::array<uint8_t, 3>, 256> Colors{};
};

// Where rows go: the first row's first byte, and the bytes from one row to the next (negative
// for a bottom-up buffer whose Data is the top row's place).
struct Rows {
  uint8_t* Data = nullptr;
  std::ptrdiff_t Stride = 0;
};

// Replaces the first width bytes of row, colour-map indices, with the colours they stand for,
// channels bytes each, from the row's right end back (the row must hold width x channels bytes).
VINDRAL_JPEG_API void ExpandIndices(uint8_t* row, uint32_t width, int channels,
                                    const Palette& palette);

// Takes a decode's rows as they are decoded, top row first, so that a program can write them
// on, or into its own image, without the whole picture ever being held twice.
class VINDRAL_JPEG_API RowSink {
public:
  virtual ~RowSink() = default;
  // The picture's layout, before anything large is allocated. Returns the bytes the sink will
  // hold for it, counted with the decoder's own in DecodeOptions::MaxMemory.
  virtual uint64_t Begin(const Layout& layout) = 0;
  // The colour map of an indexed picture, before its first row.
  virtual void Colors(const Palette& /*palette*/) {}
  // The places for the rows from row on, up to most of them (at least 1): each row must hold
  // Width x Channels bytes (Width, for an index row that is not expanded there). Returns how
  // many rows from rows.Data on may be written, 1 to most.
  virtual uint32_t Place(uint32_t row, uint32_t most, Rows& rows) = 0;
  // The count rows from row on have been written where Place said.
  virtual void Written(uint32_t row, uint32_t count) = 0;
  // After the last row.
  virtual void End() {}
};

// What a decode reads the JPEG file from when it is not all in memory: the callback fills the
// start of buffer and returns how many bytes it put there, 0 at the end of the file.
using Reader = std::function<size_t(std::span<std::byte> buffer)>;

// Where DecodeInto puts the rows of a picture, once its layout is known.
using RowPlacer = std::function<Rows(const Layout& layout)>;

// ---------------------------------------------------------------------------------------------
// Calls

// The facts of the header, read from the file's start up to its first scan header.
VINDRAL_JPEG_API Info ReadInfo(std::span<const std::byte> file);
VINDRAL_JPEG_API Info ReadInfo(const Reader& read);

VINDRAL_JPEG_API Image Decode(std::span<const std::byte> file, const DecodeOptions& options = {});
VINDRAL_JPEG_API Image Decode(const Reader& read, const DecodeOptions& options = {});
VINDRAL_JPEG_API Image DecodeFile(const std::filesystem::path& path,
                                  const DecodeOptions& options = {});

// Decodes straight into the caller's rows: place is asked once, with the layout, where they go
// (Width x Channels bytes each, Height of them), and the decoder writes each row there once.
VINDRAL_JPEG_API Warnings DecodeInto(std::span<const std::byte> file, const RowPlacer& place,
                                     const DecodeOptions& options = {});

// Decodes into a RowSink.
VINDRAL_JPEG_API Warnings DecodeRows(std::span<const std::byte> file, RowSink& sink,
                                     const DecodeOptions& options = {});
VINDRAL_JPEG_API Warnings DecodeRows(const Reader& read, RowSink& sink,
                                     const DecodeOptions& options = {});

// The same, returning a DecodeError rather than throwing it.
VINDRAL_JPEG_API Result<Info> TryReadInfo(std::span<const std::byte> file);
VINDRAL_JPEG_API Result<Image> TryDecode(std::span<const std::byte> file,
                                         const DecodeOptions& options = {});
VINDRAL_JPEG_API Result<Image> TryDecodeFile(const std::filesystem::path& path,
                                             const DecodeOptions& options = {});

} // namespace vindral
