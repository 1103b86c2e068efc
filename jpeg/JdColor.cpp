// Colour deconverter: interleaves full-size component rows into output pixels, converting YCbCr
// to RGB and YCCK to CMYK (the JFIF conversion), taking the luminance for grey output, or
// passing the components through unchanged.

#include "JdColorTables.h"
#include "JdThreads.h"

#include <cstring>

namespace vindral {

namespace {

// The module record: the public interface, then the conversion tables.
struct ColorConverter {
  ColorDeconverter pub;   // public fields
  YccTables Tables;       // YCbCr tables; built only for YccToRgb and YcckToCmyk
  YccRowConverter YccRow; // the form of the row conversion chosen for this processor
};

// The conversion tables of the module's record.
const YccTables& TablesOf(const DecompressInfo* info) {
  return reinterpret_cast<const ColorConverter*>(info->CConvert)->Tables;
}

// The clamping view of the range-limit table: entry v is v clamped to 0 .. 255, -256 <= v < 640.
const Sample* ClampTable(const DecompressInfo* info) {
  return info->SampleRangeLimit + 256;
}

// A converter over the columns [First, End) of numRows rows: every output pixel depends on the
// input samples of its own column alone.
using ColumnsConverter = void (*)(const DecompressInfo* info, SampleImage inputBuf,
                                  uint32_t inputRow, SampleArray outputBuf, int32_t numRows,
                                  ColumnSpan columns);

// YCbCr to RGB, three samples per pixel in the order red, green, blue, or blue, green, red for
// OutBgrOrder (the form chosen by OutputPixelOrder).
void YccToRgb(const DecompressInfo* info, SampleImage inputBuf, uint32_t inputRow,
              SampleArray outputBuf, int32_t numRows, ColumnSpan columns) {
  const auto* cconvert = reinterpret_cast<const ColorConverter*>(info->CConvert);
  const YccRowConverter convert = cconvert->YccRow;
  const Sample* const clamp = ClampTable(info);
  const uint32_t first = columns.First;
  for (int32_t row = 0; row < numRows; row++) {
    convert(inputBuf[0][inputRow + row] + first, inputBuf[1][inputRow + row] + first,
            inputBuf[2][inputRow + row] + first, outputBuf[row] + 3 * first, columns.End - first,
            cconvert->Tables, clamp);
  }
}

// YCCK to CMYK (Adobe's inverted form): the first three converted as YCbCr to RGB and written
// as 255 - value, clamped after the inversion; K passes through.
void YcckToCmyk(const DecompressInfo* info, SampleImage inputBuf, uint32_t inputRow,
                SampleArray outputBuf, int32_t numRows, ColumnSpan columns) {
  const YccTables& t = TablesOf(info);
  const int32_t* const crToRed = t.CrToRed;
  const int32_t* const cbToBlue = t.CbToBlue;
  const int32_t* const crToGreen = t.CrToGreen;
  const int32_t* const cbToGreen = t.CbToGreen;
  const Sample* const clamp = ClampTable(info);
  for (int32_t row = 0; row < numRows; row++) {
    const Sample* const y = inputBuf[0][inputRow + row];
    const Sample* const cb = inputBuf[1][inputRow + row];
    const Sample* const cr = inputBuf[2][inputRow + row];
    const Sample* const k = inputBuf[3][inputRow + row];
    Sample* const out = outputBuf[row];
    for (uint32_t col = columns.First; col < columns.End; col++) {
      const int32_t lum = y[col];
      const int32_t blue = cb[col];
      const int32_t red = cr[col];
      out[4 * col] = clamp[kMaxSample - (lum + crToRed[red])];
      out[4 * col + 1] = clamp[kMaxSample - (lum + ((cbToGreen[blue] + crToGreen[red]) >> 16))];
      out[4 * col + 2] = clamp[kMaxSample - (lum + cbToBlue[blue])];
      out[4 * col + 3] = k[col];
    }
  }
}

// Grey output: the first component's rows (the luminance of a YCbCr image) as they are.
void GrayFromFirst(const DecompressInfo*, SampleImage inputBuf, uint32_t inputRow,
                   SampleArray outputBuf, int32_t numRows, ColumnSpan columns) {
  for (int32_t row = 0; row < numRows; row++) {
    std::memcpy(outputBuf[row] + columns.First, inputBuf[0][inputRow + row] + columns.First,
                columns.End - columns.First);
  }
}

// No conversion: the components of each pixel side by side, in component order.
void Interleave(const DecompressInfo* info, SampleImage inputBuf, uint32_t inputRow,
                SampleArray outputBuf, int32_t numRows, ColumnSpan columns) {
  const int32_t numComponents = info->NumComponents;
  for (int32_t row = 0; row < numRows; row++) {
    for (int32_t ci = 0; ci < numComponents; ci++) {
      const Sample* in = inputBuf[ci][inputRow + row];
      Sample* out = outputBuf[row] + ci + size_t{columns.First} * numComponents;
      for (uint32_t col = columns.First; col < columns.End; col++) {
        *out = in[col];
        out += numComponents;
      }
    }
  }
}

// RGB to RGB for OutBgrOrder: the three components side by side in reverse order.
void InterleaveReversed(const DecompressInfo*, SampleImage inputBuf, uint32_t inputRow,
                        SampleArray outputBuf, int32_t numRows, ColumnSpan columns) {
  for (int32_t row = 0; row < numRows; row++) {
    const Sample* const red = inputBuf[0][inputRow + row];
    const Sample* const green = inputBuf[1][inputRow + row];
    const Sample* const blue = inputBuf[2][inputRow + row];
    Sample* const out = outputBuf[row];
    for (uint32_t col = columns.First; col < columns.End; col++) {
      out[3 * col] = blue[col];
      out[3 * col + 1] = green[col];
      out[3 * col + 2] = red[col];
    }
  }
}

// The rows of one ConvertRows call, split by columns among the team.
struct ConvertJob {
  const DecompressInfo* Info;
  SampleImage InputBuf;
  uint32_t InputRow;
  SampleArray OutputBuf;
  int32_t NumRows;
};

// ConvertRows of a converter: its columns split among the team where that pays.
template <ColumnsConverter Convert>
void ConvertColumns(DecompressInfo* info, SampleImage inputBuf, uint32_t inputRow,
                    SampleArray outputBuf, int32_t numRows) {
  ConvertJob job{info, inputBuf, inputRow, outputBuf, numRows};
  RunColumns(
      info, info->OutputWidth,
      [](void* context, ColumnSpan columns) {
        const auto* j = static_cast<const ConvertJob*>(context);
        Convert(j->Info, j->InputBuf, j->InputRow, j->OutputBuf, j->NumRows, columns);
      },
      &job);
}

// Sets the forms that depend on the pixel order of the output (OutputPixelOrder), which the
// caller may change between output passes by turning quantization on or off.
void ChooseOrder(DecompressInfo* info, ColorConverter* cconvert) {
  const PixelOrder order = OutputPixelOrder(info);
  cconvert->YccRow = YccRowFor(MachineSimdLevel(), order);
  ColorDeconverter& pub = cconvert->pub;
  if (pub.ConvertRows == ConvertColumns<Interleave> ||
      pub.ConvertRows == ConvertColumns<InterleaveReversed>) {
    const bool reverse = order == PixelOrder::Bgr && info->JpegColorSpace == ColorSpace::RGB;
    pub.ConvertRows = reverse ? ConvertColumns<InterleaveReversed> : ConvertColumns<Interleave>;
  }
}

// Starts an output pass: the forms for the pass's pixel order.
void StartPass(DecompressInfo* info) {
  ChooseOrder(info, reinterpret_cast<ColorConverter*>(info->CConvert));
}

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
    pub.ConvertRows = ConvertColumns<GrayFromFirst>;
    for (int ci = 1; ci < info->NumComponents; ci++) info->CompInfo[ci].ComponentNeeded = false;
    return;
  case ColorSpace::RGB:
    info->OutColorComponents = 3;
    if (in == ColorSpace::YCbCr) {
      pub.ConvertRows = ConvertColumns<YccToRgb>;
      BuildYccTables(info, &cconvert->Tables);
      return;
    }
    if (in == ColorSpace::RGB) {
      pub.ConvertRows = ConvertColumns<Interleave>;
      return;
    }
    break;
  case ColorSpace::CMYK:
    info->OutColorComponents = 4;
    if (in == ColorSpace::YCCK) {
      pub.ConvertRows = ConvertColumns<YcckToCmyk>;
      BuildYccTables(info, &cconvert->Tables);
      return;
    }
    if (in == ColorSpace::CMYK) {
      pub.ConvertRows = ConvertColumns<Interleave>;
      return;
    }
    break;
  case ColorSpace::Unknown:
  case ColorSpace::YCbCr:
  case ColorSpace::YCCK:
    if (in != out) break;
    info->OutColorComponents = info->NumComponents;
    pub.ConvertRows = ConvertColumns<Interleave>;
    return;
  }
  ReportError(info, ErrConversionNotImpl);
}

} // namespace

// Creates the module: checks the component count and chooses the conversion and its form.
void InitColorDeconverter(DecompressInfo* info) {
  auto* cconvert =
      static_cast<ColorConverter*>(info->Mem->AllocSmall(info, PoolImage, sizeof(ColorConverter)));
  info->CConvert = &cconvert->pub;
  cconvert->pub.StartPass = StartPass;
  cconvert->pub.ConvertRows = nullptr;
  cconvert->Tables = YccTables{};
  cconvert->YccRow = nullptr;

  if (!ComponentCountFits(info->JpegColorSpace, info->NumComponents)) {
    ReportError(info, ErrBadJColorSpace);
  }
  SelectConversion(info, cconvert);
  ChooseOrder(info, cconvert);
  info->OutputComponents = info->QuantizeColors ? 1 : info->OutColorComponents;
}

// ---------------------------------------------------------------------------------------------
// Portable

// The row conversion one pixel at a time: the form every other form must equal.
template <PixelOrder Order>
void YccRowPortable(const Sample* y, const Sample* cb, const Sample* cr, Sample* out,
                    uint32_t width, const YccTables& tables, const Sample* clamp) {
  YccRowFrom<Order>(y, cb, cr, out, 0, width, tables, clamp);
}
template void YccRowPortable<PixelOrder::Rgb>(const Sample*, const Sample*, const Sample*, Sample*,
                                              uint32_t, const YccTables&, const Sample*);
template void YccRowPortable<PixelOrder::Bgr>(const Sample*, const Sample*, const Sample*, Sample*,
                                              uint32_t, const YccTables&, const Sample*);

// ---------------------------------------------------------------------------------------------
// SSE2

#if VINDRAL_SIMD_SSE2
// Sixteen pixels at a time.
template <PixelOrder Order>
void YccRowSse2(const Sample* y, const Sample* cb, const Sample* cr, Sample* out, uint32_t width,
                const YccTables& tables, const Sample* clamp) {
  uint32_t col = 0;
  for (; col + 16 <= width; col += 16) {
    const __m128i cb16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + col));
    const __m128i cr16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + col));
    const yccsse2::ChromaTerms lo = yccsse2::TermsOf(cb16, cr16);
    const yccsse2::ChromaTerms hi =
        yccsse2::TermsOf(_mm_srli_si128(cb16, 8), _mm_srli_si128(cr16, 8));
    yccsse2::ConvertAndStore<Order>(
        out + 3 * col, _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + col)), lo, hi);
  }
  YccRowFrom<Order>(y, cb, cr, out, col, width, tables, clamp);
}
template void YccRowSse2<PixelOrder::Rgb>(const Sample*, const Sample*, const Sample*, Sample*,
                                          uint32_t, const YccTables&, const Sample*);
template void YccRowSse2<PixelOrder::Bgr>(const Sample*, const Sample*, const Sample*, Sample*,
                                          uint32_t, const YccTables&, const Sample*);
#endif // VINDRAL_SIMD_SSE2

// ---------------------------------------------------------------------------------------------
// AVX2

#if VINDRAL_SIMD_AVX2
// Thirty-two pixels at a time.
template <PixelOrder Order>
VINDRAL_TARGET_AVX2 void YccRowAvx2(const Sample* y, const Sample* cb, const Sample* cr,
                                    Sample* out, uint32_t width, const YccTables& tables,
                                    const Sample* clamp) {
  using namespace yccavx2;
  uint32_t col = 0;
  for (; col + 32 <= width; col += 32) {
    const __m256i cb32 = Load32(cb + col);
    const __m256i cr32 = Load32(cr + col);
    const __m256i y32 = Load32(y + col);
    const ChromaTerms lo = TermsOf(SplitLo(cb32), SplitLo(cr32));
    const ChromaTerms hi = TermsOf(SplitHi(cb32), SplitHi(cr32));
    ConvertAndStore<Order>(out + 3 * col, SplitLo(y32), SplitHi(y32), lo, hi);
  }
  YccRowFrom<Order>(y, cb, cr, out, col, width, tables, clamp);
}
template void YccRowAvx2<PixelOrder::Rgb>(const Sample*, const Sample*, const Sample*, Sample*,
                                          uint32_t, const YccTables&, const Sample*);
template void YccRowAvx2<PixelOrder::Bgr>(const Sample*, const Sample*, const Sample*, Sample*,
                                          uint32_t, const YccTables&, const Sample*);
#endif // VINDRAL_SIMD_AVX2

// ---------------------------------------------------------------------------------------------
// The forms by level

namespace {

// The row conversion's form for a level in one order.
template <PixelOrder Order> YccRowConverter YccRowForOrder(SimdLevel level) {
#if VINDRAL_SIMD_AVX2
  if (level >= SimdLevel::Avx2) return YccRowAvx2<Order>;
#endif
#if VINDRAL_SIMD_SSE2
  if (level >= SimdLevel::Sse2) return YccRowSse2<Order>;
#endif
  (void)level;
  return YccRowPortable<Order>;
}

} // namespace

YccRowConverter YccRowFor(SimdLevel level, PixelOrder order) {
  return order == PixelOrder::Bgr ? YccRowForOrder<PixelOrder::Bgr>(level)
                                  : YccRowForOrder<PixelOrder::Rgb>(level);
}

} // namespace vindral
