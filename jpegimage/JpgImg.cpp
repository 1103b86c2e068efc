// The JPEG picture control: options, file loading, and the decode into the control's picture.
#include "JpgImg.h"

#include "ui/Layout.h"

#include <array>
#include <string_view>

namespace vindral {

namespace {

// Bytes per picture pixel that the viewer holds beyond the BMP, which becomes the picture: in
// panorama mode the picture widened to 32 bits and the 32-bit view bitmap; at the switch from
// strip mode, while the second strip copy still shows the 24-bit picture, the picture's own
// 32-bit copy. So 3 (second copy, the BMP) + 4 (picture) + 4 (view) at the most. A reduced copy
// is held the same way, its BMP widened to 32 bits beside a view of its size, while the picture
// stays at 24 bits: the 8 bytes a pixel its load counted for the picture are never taken.
constexpr uint64_t kViewerBytesPerPixel = 8;

// The published value names of the option types, in the order of their values.
constexpr std::array<std::string_view, 3> NumOfColorsNames = {"_16", "_256", "TrueColor"};
constexpr std::array<std::string_view, 3> DCTMethodNames = {"Integ", "FastInteg", "FloatingPoint"};
constexpr std::array<std::string_view, 3> DitherNames = {"None", "FS", "Ordered"};

// The value whose published name the layout gives; any other name is refused.
template <class Enum>
Enum EnumFromIdent(const TLayoutValue& value, const std::array<std::string_view, 3>& names) {
  const std::string& ident = value.AsIdent();
  for (size_t i = 0; i < names.size(); ++i) {
    if (ident == names[i]) return Enum(i);
  }
  throw Exception("Invalid property value " + ident);
}

template <class Enum>
std::string IdentOf(Enum value, const std::array<std::string_view, 3>& names) {
  return std::string(names[size_t(value)]);
}

// An integer of the layout within [low, high], for the subrange properties.
int RangedInteger(const TLayoutValue& value, int low, int high) {
  const int32_t number = value.AsInt32();
  if (number < low || number > high) {
    throw Exception("Invalid property value " + value.ToText() + " (" + std::to_string(low) +
                    " to " + std::to_string(high) + " expected)");
  }
  return number;
}

} // namespace

TCustomJPEGImage::TCustomJPEGImage(TComponent* owner) : TImage(owner) {
  jpegData_ = std::make_unique<TMemoryStream>();
  // Each of these decodes the empty data again, which only empties the picture.
  SetFileName("");
  SetNumOfColors(TNumOfColors::_256);
  SetDCTMethod(TDCTMethod::Integ);
  SetDither(TDither::FS);
  SetFlagOption(1, false);
  SetFlagOption(2, false);
  SetFlagOption(3, false);
  progressStep_ = 10;
  quality_ = 75;
}

TCustomJPEGImage::~TCustomJPEGImage() {
  jpegData_.reset();
}

void TCustomJPEGImage::SetNumOfColors(TNumOfColors value) {
  numOfColors_ = value;
  DecodeToPicture();
}

void TCustomJPEGImage::SetDCTMethod(TDCTMethod value) {
  dctMethod_ = value;
  DecodeToPicture();
}

void TCustomJPEGImage::SetDither(TDither value) {
  dither_ = value;
  DecodeToPicture();
}

void TCustomJPEGImage::SetFlagOption(int index, bool value) {
  switch (index) {
  case 0: fastProcessing_ = value; break;
  case 1: grayScale_ = value; break;
  case 2: noSmooth_ = value; break;
  case 3: onePass_ = value; break;
  default: throw Exception("Invalid flag option " + std::to_string(index));
  }
  DecodeToPicture();
}

void TCustomJPEGImage::SetProgressStep(int value) {
  // A step of 0 would have the decode divide by zero at its first progress test.
  if (value < 1 || value > 100) throw Exception("ProgressStep must lie from 1 to 100");
  progressStep_ = TDelta(value);
}

void TCustomJPEGImage::SetQuality(int value) {
  if (value < 0 || value > 100) throw Exception("Quality must lie from 0 to 100");
  quality_ = t_jpeg_quality(value);
}

void TCustomJPEGImage::SetFileName(const std::string& name) {
  fileName_ = name;
  if (name.empty()) {
    jpegData_->Clear();
  } else {
    // The file is open only while its bytes are copied; a failure to open leaves JpegData as it
    // was.
    TFileStream file(name);
    pictureDecoded_ = false;
    jpegData_->LoadFromStream(file);
  }
  DecodeToPicture();
}

JpegDecodeOptions TCustomJPEGImage::DecodeOptions() const {
  JpegDecodeOptions options;
  options.NumOfColors = numOfColors_;
  options.DCTMethod = dctMethod_;
  options.Dither = dither_;
  options.FastProcessing = fastProcessing_;
  options.GrayScale = grayScale_;
  options.NoSmooth = noSmooth_;
  options.OnePass = onePass_;
  options.ProgressStep = progressStep_;
  return options;
}

JpegDecodeExtras TCustomJPEGImage::BudgetExtras() const {
  JpegDecodeExtras extras;
  extras.MemoryBudget = memoryBudget_;
  // A picture the viewer could not hold is refused before it is decoded.
  extras.CallerBytesPerPixel = kViewerBytesPerPixel;
  return extras;
}

void TCustomJPEGImage::DecodeToPicture() {
  if (IsLoading()) return;
  // The bytes or the options may have changed: until a decode succeeds, the picture is not
  // theirs.
  pictureDecoded_ = false;
  jpegData_->SetPosition(0);
  if (jpegData_->Size() == 0) {
    Picture()->Clear();
  } else {
    // The bitmap stream lives in this frame: it is freed whatever happens below.
    TMemoryStream bitmap;
    JpegDecodeExtras extras = BudgetExtras();
    extras.OnProgress = [this](int32_t) {
      if (OnProgress) OnProgress(this);
    };
    const bool decoded =
        DecodeJpegToBmpWithExtras(*jpegData_, DecodeOptions(), bitmap, extras).Decoded;
    if (decoded) {
      bitmap.SetPosition(0);
      // The picture's bitmap takes the stream's memory over, rows and all, instead of copying
      // them. It is replaced only by a complete load: a broken stream leaves it.
      Picture()->Bitmap().TakeFromStream(bitmap);
      pictureDecoded_ = true;
    } else {
      Picture()->Clear();
    }
  }
  Invalidate();
}

TBitmap& TCustomJPEGImage::ReducedPicture(int32_t denominator) {
  if (reduced_ && reducedDenominator_ == denominator) return *reduced_;
  if (!pictureDecoded_)
    throw Exception("The picture is no longer the decode of the file held and cannot be reduced");
  TMemoryStream bitmap;
  JpegDecodeExtras extras = BudgetExtras();
  extras.ScaleDenom = uint32_t(denominator);
  DecodeJpegToBmpWithExtras(*jpegData_, DecodeOptions(), bitmap, extras);
  auto copy = std::make_unique<TBitmap>();
  copy->TakeFromStream(bitmap);
  reduced_ = std::move(copy);
  reducedDenominator_ = denominator;
  return *reduced_;
}

void TCustomJPEGImage::PictureChanged() {
  reduced_.reset();
  pictureDecoded_ = false;
  TImage::PictureChanged();
}

bool TCustomJPEGImage::ReadProperty(const std::string& name, const TLayoutValue& value,
                                    TLayoutReader& reader) {
  if (name == "NumOfColors")
    SetNumOfColors(EnumFromIdent<TNumOfColors>(value, NumOfColorsNames));
  else if (name == "DCTMethod")
    SetDCTMethod(EnumFromIdent<TDCTMethod>(value, DCTMethodNames));
  else if (name == "Dither")
    SetDither(EnumFromIdent<TDither>(value, DitherNames));
  else if (name == "FastProcessing")
    SetFlagOption(0, value.AsBool());
  else if (name == "GrayScale")
    SetFlagOption(1, value.AsBool());
  else if (name == "NoSmooth")
    SetFlagOption(2, value.AsBool());
  else if (name == "OnePass")
    SetFlagOption(3, value.AsBool());
  else if (name == "ProgressStep")
    SetProgressStep(RangedInteger(value, 1, 100));
  else if (name == "Quality")
    SetQuality(RangedInteger(value, 0, 100));
  else if (name == "Progressive")
    SetProgressive(value.AsBool());
  else if (name == "OnProgress")
    OnProgress = reader.Handler<TNotifyEvent>(*this, name, value);
  else
    return TImage::ReadProperty(name, value, reader);
  return true;
}

void TCustomJPEGImage::WriteProperties(TLayoutWriter& writer) const {
  TImage::WriteProperties(writer);
  writer.WriteIdent("NumOfColors", IdentOf(numOfColors_, NumOfColorsNames));
  writer.WriteIdent("DCTMethod", IdentOf(dctMethod_, DCTMethodNames));
  writer.WriteIdent("Dither", IdentOf(dither_, DitherNames));
  writer.WriteBool("FastProcessing", fastProcessing_);
  writer.WriteBool("GrayScale", grayScale_);
  writer.WriteBool("NoSmooth", noSmooth_);
  writer.WriteBool("OnePass", onePass_);
  writer.WriteInteger("ProgressStep", progressStep_);
  writer.WriteInteger("Quality", quality_);
  if (progressive_) writer.WriteBool("Progressive", true);
}

bool TJPEGImage::ReadProperty(const std::string& name, const TLayoutValue& value,
                              TLayoutReader& reader) {
  if (name != "FileName") return TCustomJPEGImage::ReadProperty(name, value, reader);
  SetFileName(value.AsString());
  return true;
}

void TJPEGImage::WriteProperties(TLayoutWriter& writer) const {
  TCustomJPEGImage::WriteProperties(writer);
  if (!FileName().empty()) writer.WriteString("FileName", FileName());
}

void RegisterJpegImageClasses() {
  RegisterComponentClass("TJPEGImage",
                         [](TComponent* owner) -> TComponent* { return new TJPEGImage(owner); });
}

} // namespace vindral
