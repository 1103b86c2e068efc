#pragma once
// What a JPEG file's application segments say beyond JFIF and Adobe: the EXIF orientation, an
// ICC profile, and the XMP packet with the panorama fields of a 360-degree photo. The segments'
// contents are the writer's, not the decoder's: whatever they hold, reading them never fails; a
// segment that cannot be made sense of is only noted as malformed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vindral {

// Whether a kind of segment was found in a header, and whether its content made sense.
enum class SegmentFound : uint8_t {
  No,        // no segment of the kind
  Yes,       // present and well formed
  Malformed, // present, but its content breaks its own format
};

// The GPano fields of an XMP packet (the namespace http://ns.google.com/photos/1.0/panorama/).
struct PanoramaXmp {
  std::optional<std::string> ProjectionType;           // "equirectangular" for a full sphere
  std::optional<int64_t> FullPanoWidthPixels;          // the whole panorama's size
  std::optional<int64_t> FullPanoHeightPixels;         //
  std::optional<int64_t> CroppedAreaImageWidthPixels;  // the part the picture holds
  std::optional<int64_t> CroppedAreaImageHeightPixels; //
  std::optional<int64_t> CroppedAreaLeftPixels;        // where that part lies in the whole
  std::optional<int64_t> CroppedAreaTopPixels;         //

  bool Any() const;
};

// The facts of the APP1 and APP2 segments of one header.
struct AppSegmentFacts {
  SegmentFound Exif = SegmentFound::No; // an EXIF APP1 segment
  int32_t Orientation = 0;              // its orientation, 1 to 8; 0 when it gives none
  SegmentFound Icc = SegmentFound::No;  // an ICC profile in APP2 chunks
  SegmentFound Xmp = SegmentFound::No;  // an XMP APP1 segment
  PanoramaXmp GPano;                    // the panorama fields of the XMP packet
};

// The orientation of an EXIF segment's TIFF structure (what follows "Exif\0\0"): its first
// image directory's orientation tag. Malformed when the structure or the tag is broken.
struct ExifOrientation {
  SegmentFound Found; // Yes or Malformed
  int32_t Value;      // 1 to 8; 0 when the tag is absent or broken
};
ExifOrientation ReadExifOrientation(std::span<const uint8_t> tiff);

// The GPano fields of an XMP packet; nullopt when the packet is not well-formed XML or a pixel
// field is not a whole number.
std::optional<PanoramaXmp> ReadPanoramaXmp(std::span<const uint8_t> packet);

// Gathers the facts of the APP1 and APP2 segments of a header, fed in file order.
class AppSegmentReader {
public:
  // An APP1 segment's data (after its length): EXIF, XMP or anything else. Only the first EXIF
  // and the first XMP segment count.
  void App1(std::span<const uint8_t> data);
  // An APP2 segment's data: an ICC profile's chunk, or anything else.
  void App2(std::span<const uint8_t> data);
  // The facts of all the segments fed.
  AppSegmentFacts Facts() const;

private:
  AppSegmentFacts facts_;           // EXIF and XMP as found
  bool iccFound_ = false;           // an ICC chunk was fed
  int32_t iccChunkCount_ = 0;       // chunks the first one says the profile has
  std::vector<bool> iccChunksSeen_; // by sequence number - 1
  bool iccBroken_ = false;          // a chunk contradicted the others
  uint64_t iccBytes_ = 0;           // profile bytes in all the chunks
  std::vector<uint8_t> iccHead_;    // the first chunk's start: the profile's header
};

} // namespace vindral
