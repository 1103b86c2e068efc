// Colour deconverter: interleaves full-size component rows into output pixels, converting YCbCr
// to RGB and YCCK to CMYK (the JFIF conversion), taking the luminance for grey output, or
// passing the components through unchanged.

#include "JdColorTables.h"

namespace {

// The module record: the public interface, then the conversion tables.
struct ColorConverter {
  ColorDeconverter pub; // public fields
  YccTables Tables;     // YCbCr tables; built only for YccToRgb and YcckToCmyk
};

const YccTables& TablesOf(const DecompressInfo* info) {
  return reinterpret_cast<const ColorConverter*>(info->CConvert)->Tables;
}

// The clamping view of the range-limit table: entry v is v clamped to 0 .. 255, -256 <= v < 640.
const Sample* ClampTable(const DecompressInfo* info) {
  return info->SampleRangeLimit + 256;
}

// YCbCr to RGB, three samples per pixel in the order red, green, blue.
void YccToRgb(DecompressInfo* info, SampleImage inputBuf, uint32_t inputRow, SampleArray outputBuf,
              int32_t numRows) {
  const YccTables& t = TablesOf(info);
  const Sample* clamp = ClampTable(info);
  const uint32_t width = info->OutputWidth;
  for (int32_t row = 0; row < numRows; row++) {
    const Sample* y = inputBuf[0][inputRow + row];
    const Sample* cb = inputBuf[1][inputRow + row];
    const Sample* cr = inputBuf[2][inputRow + row];
    Sample* out = outputBuf[row];
    for (uint32_t col = 0; col < width; col++) {
      const int32_t lum = y[col];
      out[0] = clamp[lum + t.CrToRed[cr[col]]];
      out[1] = clamp[lum + GreenTerm(t, cb[col], cr[col])];
      out[2] = clamp[lum + t.CbToBlue[cb[col]]];
      out += 3;
    }
  }
}

// YCCK to CMYK (Adobe's inverted form): the first three converted as YCbCr to RGB and written
// as 255 - value, clamped after the inversion; K passes through.
void YcckToCmyk(DecompressInfo* info, SampleImage inputBuf, uint32_t inputRow,
                SampleArray outputBuf, int32_t numRows) {
  const YccTables& t = TablesOf(info);
  const Sample* clamp = ClampTable(info);
  const uint32_t width = info->OutputWidth;
  for (int32_t row = 0; row < numRows; row++) {
    const Sample* y = inputBuf[0][inputRow + row];
    const Sample* cb = inputBuf[1][inputRow + row];
    const Sample* cr = inputBuf[2][inputRow + row];
    const Sample* k = inputBuf[3][inputRow + row];
    Sample* out = outputBuf[row];
    for (uint32_t col = 0; col < width; col++) {
      const int32_t lum = y[col];
      out[0] = clamp[kMaxSample - (lum + t.CrToRed[cr[col]])];
      out[1] = clamp[kMaxSample - (lum + GreenTerm(t, cb[col], cr[col]))];
      out[2] = clamp[kMaxSample - (lum + t.CbToBlue[cb[col]])];
      out[3] = k[col];
      out += 4;
    }
  }
}

// Grey output: the first component's rows (the luminance of a YCbCr image) as they are.
void GrayFromFirst(DecompressInfo* info, SampleImage inputBuf, uint32_t inputRow,
                   SampleArray outputBuf, int32_t numRows) {
  CopySampleRows(inputBuf[0], static_cast<int32_t>(inputRow), outputBuf, 0, numRows,
                 info->OutputWidth);
}

// No conversion: the components of each pixel side by side, in component order.
void Interleave(DecompressInfo* info, SampleImage inputBuf, uint32_t inputRow,
                SampleArray outputBuf, int32_t numRows) {
  const int32_t numComponents = info->NumComponents;
  const uint32_t width = info->OutputWidth;
  for (int32_t row = 0; row < numRows; row++) {
    for (int32_t ci = 0; ci < numComponents; ci++) {
      const Sample* in = inputBuf[ci][inputRow + row];
      Sample* out = outputBuf[row] + ci;
      for (uint32_t col = 0; col < width; col++) {
        *out = in[col];
        out += numComponents;
      }
    }
  }
}

void StartPass(DecompressInfo*) {}

// The component count a file's colour space requires; Unknown (and any other value) needs at
// least one component.
bool ComponentCountFits(ColorSpace space, int32_t numComponents) {
  switch (space) {
  case ColorSpace::Grayscale: return numComponents == 1;
  case ColorSpace::RGB:
  case ColorSpace::YCbCr: return numComponents == 3;
  case ColorSpace::CMYK:
  case ColorSpace::YCCK: return numComponents == 4;
  default: return numComponents >= 1;
  }
}

// Chooses the conversion for the pair of colour spaces and sets OutColorComponents.
void SelectConversion(DecompressInfo* info, ColorConverter* cconvert) {
  const ColorSpace in = info->JpegColorSpace;
  const ColorSpace out = info->OutColorSpace;
  ColorDeconverter& pub = cconvert->pub;
  switch (out) {
  case ColorSpace::Grayscale:
    if (in != ColorSpace::Grayscale && in != ColorSpace::YCbCr) break;
    info->OutColorComponents = 1;
    pub.ConvertRows = GrayFromFirst;
    for (int ci = 1; ci < info->NumComponents; ci++) info->CompInfo[ci].ComponentNeeded = false;
    return;
  case ColorSpace::RGB:
    info->OutColorComponents = 3;
    if (in == ColorSpace::YCbCr) {
      pub.ConvertRows = YccToRgb;
      BuildYccTables(info, &cconvert->Tables);
      return;
    }
    if (in == ColorSpace::RGB) {
      pub.ConvertRows = Interleave;
      return;
    }
    break;
  case ColorSpace::CMYK:
    info->OutColorComponents = 4;
    if (in == ColorSpace::YCCK) {
      pub.ConvertRows = YcckToCmyk;
      BuildYccTables(info, &cconvert->Tables);
      return;
    }
    if (in == ColorSpace::CMYK) {
      pub.ConvertRows = Interleave;
      return;
    }
    break;
  case ColorSpace::Unknown:
  case ColorSpace::YCbCr:
  case ColorSpace::YCCK:
    if (in != out) break;
    info->OutColorComponents = info->NumComponents;
    pub.ConvertRows = Interleave;
    return;
  }
  ReportError(info, ErrConversionNotImpl);
}

} // namespace

void InitColorDeconverter(DecompressInfo* info) {
  auto* cconvert =
      static_cast<ColorConverter*>(info->Mem->AllocSmall(info, PoolImage, sizeof(ColorConverter)));
  info->CConvert = &cconvert->pub;
  cconvert->pub.StartPass = StartPass;
  cconvert->pub.ConvertRows = nullptr;
  cconvert->Tables = YccTables{};

  if (!ComponentCountFits(info->JpegColorSpace, info->NumComponents)) {
    ReportError(info, ErrBadJColorSpace);
  }
  SelectConversion(info, cconvert);
  info->OutputComponents = info->QuantizeColors ? 1 : info->OutColorComponents;
}
