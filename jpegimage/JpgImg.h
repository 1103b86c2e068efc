#pragma once
// The JPEG picture control: an image control that holds the bytes of one JPEG file, decodes them
// with its options into a device-independent bitmap and shows that bitmap. Every change of a
// decoding option decodes the held bytes again; progress is reported in whole percent. On request
// it also holds its picture decoded smaller, for a viewer that cannot show the picture whole.

#include "JpegDecodeCore.h"
#include "base/Streams.h"
#include "ui/ExtCtrls.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vindral {

// Quality of a JPEG file, 0 to 100: carried with the layout, never used by decoding.
using t_jpeg_quality = uint8_t;
// Progress step in percent, 1 to 100.
using TDelta = uint8_t;

// The image control with everything of the JPEG picture control but the published file name.
class TCustomJPEGImage : public TImage {
public:
  explicit TCustomJPEGImage(TComponent* owner);
  ~TCustomJPEGImage() override;
  std::string ClassName() const override { return "TCustomJPEGImage"; }

  // The complete bytes of the current JPEG file.
  TMemoryStream& JpegData() { return *jpegData_; }
  const TMemoryStream& JpegData() const { return *jpegData_; }

  TNumOfColors NumOfColors() const { return numOfColors_; }
  void SetNumOfColors(TNumOfColors value);
  TDCTMethod DCTMethod() const { return dctMethod_; }
  void SetDCTMethod(TDCTMethod value);
  TDither Dither() const { return dither_; }
  void SetDither(TDither value);
  bool FastProcessing() const { return fastProcessing_; }
  void SetFastProcessing(bool value) { SetFlagOption(0, value); }
  bool GrayScale() const { return grayScale_; }
  void SetGrayScale(bool value) { SetFlagOption(1, value); }
  bool NoSmooth() const { return noSmooth_; }
  void SetNoSmooth(bool value) { SetFlagOption(2, value); }
  bool OnePass() const { return onePass_; }
  void SetOnePass(bool value) { SetFlagOption(3, value); }
  // The four flag options by index: FastProcessing 0, GrayScale 1, NoSmooth 2, OnePass 3.
  void SetFlagOption(int index, bool value);

  // These four set their field only: nothing is decoded again.
  TDelta ProgressStep() const { return progressStep_; }
  // A step outside 1 to 100 raises an Exception and keeps the old one.
  void SetProgressStep(int value);
  t_jpeg_quality Quality() const { return quality_; }
  // A quality outside 0 to 100 raises an Exception and keeps the old one.
  void SetQuality(int value);
  bool Progressive() const { return progressive_; }
  void SetProgressive(bool value) { progressive_ = value; }
  // Called with the control as sender each time the decode reaches a new multiple of ProgressStep.
  TNotifyEvent OnProgress;

  const std::string& FileName() const { return fileName_; }
  // Takes the name, reads the whole file (read-only) into JpegData, and decodes it. An empty name
  // empties JpegData and so the picture.
  void SetFileName(const std::string& name);

  // The options of the next decode, as the fields hold them.
  JpegDecodeOptions DecodeOptions() const;
  // Decodes JpegData into the picture. Nothing happens while the stored layout is being read.
  // On failure the exception leaves, and the picture keeps what it showed.
  void DecodeToPicture();

  // The most memory one decode of the control may use: kDefaultMemoryBudget unless set. Not a
  // published property.
  uint64_t MemoryBudget() const { return memoryBudget_; }
  void SetMemoryBudget(uint64_t bytes) { memoryBudget_ = bytes; }

  // Whether ReducedPicture can give this copy of the picture: it is held, or the picture is still
  // the decode of JpegData with the present options (not after a failed decode of other bytes
  // or options, nor after the picture was changed from outside).
  bool CanReduce(int32_t denominator) const {
    return (reduced_ && reducedDenominator_ == denominator) || pictureDecoded_;
  }
  // The picture at 1/denominator (2, 4 or 8): the decoder's scaled output of JpegData with the
  // present options, decoded at the first call and held until the picture changes. Its decode is
  // counted in the memory budget as a load's is and reports no progress. Decoder failures leave
  // as EJPEGException with everything as it was; a call that CanReduce refuses raises an
  // Exception.
  TBitmap& ReducedPicture(int32_t denominator);

  bool ReadProperty(const std::string& name, const TLayoutValue& value,
                    TLayoutReader& reader) override;
  void WriteProperties(TLayoutWriter& writer) const override;

protected:
  // Drops the reduced copy: it no longer shows the picture.
  void PictureChanged() override;

private:
  // The extras of every decode of the control: its memory budget, with the viewer's own bitmaps
  // counted beside the BMP.
  JpegDecodeExtras BudgetExtras() const;

  std::unique_ptr<TMemoryStream> jpegData_;       // the bytes of the current file, owned
  TNumOfColors numOfColors_ = TNumOfColors::_256; // colour count of the output
  TDCTMethod dctMethod_ = TDCTMethod::Integ;      // inverse-DCT method
  TDither dither_ = TDither::FS;                  // dithering of quantized output
  bool fastProcessing_ = false;                   // fast, lower-quality decoding
  bool grayScale_ = false;                        // grey output
  bool noSmooth_ = false;                         // no smoothing upsampler
  bool onePass_ = false;                          // one-pass colour quantization
  std::string fileName_;                          // the file last set
  TDelta progressStep_ = 10;                      // progress at multiples of this many percent
  t_jpeg_quality quality_ = 75;                   // carried and stored, not used
  bool progressive_ = false;                      // carried and stored (when true), not used
  uint64_t memoryBudget_ = kDefaultMemoryBudget;  // the most one decode may use
  bool pictureDecoded_ = false;      // the picture is the decode of JpegData and the options
  std::unique_ptr<TBitmap> reduced_; // the picture decoded smaller, once asked for
  int32_t reducedDenominator_ = 0;   // reduced_'s fraction of the picture's size
};

// The picture control as the main window's layout names it: adds the published file name.
class TJPEGImage : public TCustomJPEGImage {
public:
  explicit TJPEGImage(TComponent* owner) : TCustomJPEGImage(owner) {}
  std::string ClassName() const override { return "TJPEGImage"; }

  bool ReadProperty(const std::string& name, const TLayoutValue& value,
                    TLayoutReader& reader) override;
  void WriteProperties(TLayoutWriter& writer) const override;
};

// Makes "TJPEGImage" known to the stored-layout reader.
void RegisterJpegImageClasses();

} // namespace vindral
