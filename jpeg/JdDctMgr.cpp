// Inverse-DCT manager: chooses each component's inverse-DCT routine and builds its multiplier
// table, which folds dequantization (T.81 A.3.4) and the scale factors of the fast transforms
// into one multiplication per coefficient.

#include "JDct.h"

namespace vindral {

namespace {

// The module record: the public interface, then the forms of the routines with a transform
// chosen for this processor, then the table kind each component's table holds.
struct IdctController {
  InverseDct pub;                    // public fields
  InverseDctMethod IntegerSlowForm;  // IdctIntegerSlowFor(MachineSimdLevel())
  InverseDctMethod IntegerFastForm;  // IdctIntegerFastFor(MachineSimdLevel())
  InverseDctMethod FloatForm;        // IdctFloatFor(MachineSimdLevel())
  InverseDctMethod Reduced4x4Form;   // IdctReduced4x4For(MachineSimdLevel())
  InverseDctMethod Reduced2x2Form;   // IdctReduced2x2For(MachineSimdLevel())
  int32_t TableKind[kMaxComponents]; // DctMethod value of the table built, -1 for none
};

constexpr int32_t kNoTable = -1;

// round(2^14 * s[row] * s[column]), s[0] = 1, s[k] = cos(k*pi/16) * sqrt(2): the scale factors
// of the Arai-Agui-Nakajima transform used by the fast integer routine.
constexpr int32_t kFastScale[kDctSize2] = {
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520, //
    22725, 31521, 29692, 26722, 22725, 17855, 12299, 6270, //
    21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906, //
    19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315, //
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520, //
    12873, 17855, 16819, 15137, 12873, 10114, 6967,  3552, //
    8867,  12299, 11585, 10426, 8867,  6967,  4799,  2446, //
    4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247, //
};

// The same factors per row or column for the float routine.
constexpr double kFloatScale[kDctSize] = {1.0, 1.387039845, 1.306562965, 1.175875602,
                                          1.0, 0.785694958, 0.5411961,   0.275899379};

// The accurate and reduced routines' table: the quantizers themselves (T.81 A.3.4).
void BuildIntegerSlowTable(const QuantTable* qtbl, IntegerMultiplier* table) {
  for (int i = 0; i < kDctSize2; i++) table[i] = qtbl->QuantValues[i];
}

// The fast routine's table: quantizer x scale factor / 2^12, rounded (T.81 A.3.4).
void BuildIntegerFastTable(const QuantTable* qtbl, IntegerMultiplier* table) {
  for (int i = 0; i < kDctSize2; i++) {
    table[i] = (int32_t{qtbl->QuantValues[i]} * kFastScale[i] + (1 << 11)) >> 12;
  }
}

// The float routine's table: quantizer x row factor x column factor (T.81 A.3.4).
void BuildFloatTable(const QuantTable* qtbl, FloatMultiplier* table) {
  for (int row = 0; row < kDctSize; row++) {
    for (int col = 0; col < kDctSize; col++) {
      const int i = row * kDctSize + col;
      table[i] = static_cast<double>(qtbl->QuantValues[i]) * kFloatScale[row] * kFloatScale[col];
    }
  }
}

// Fills a component's table by the rule of its kind.
void BuildTable(ComponentInfo* compptr, int32_t kind) {
  const QuantTable* qtbl = compptr->SavedQuantTable;
  switch (static_cast<DctMethod>(kind)) {
  case DctMethod::IntegerSlow:
    BuildIntegerSlowTable(qtbl, static_cast<IntegerMultiplier*>(compptr->DctTable));
    break;
  case DctMethod::IntegerFast:
    BuildIntegerFastTable(qtbl, static_cast<IntegerMultiplier*>(compptr->DctTable));
    break;
  case DctMethod::Float:
    BuildFloatTable(qtbl, static_cast<FloatMultiplier*>(compptr->DctTable));
    break;
  }
}

// Chooses the routine for a component's output block size and the table kind it needs.
InverseDctMethod SelectRoutine(DecompressInfo* info, const IdctController* idct,
                               const ComponentInfo* compptr, int32_t* kind) {
  *kind = static_cast<int32_t>(DctMethod::IntegerSlow);
  switch (compptr->DctScaledSize) {
  case 1: return IdctReduced1x1;
  case 2: return idct->Reduced2x2Form;
  case 4: return idct->Reduced4x4Form;
  case kDctSize:
    switch (info->DctMethod) {
    case DctMethod::IntegerSlow: return idct->IntegerSlowForm;
    case DctMethod::IntegerFast:
      *kind = static_cast<int32_t>(DctMethod::IntegerFast);
      return idct->IntegerFastForm;
    case DctMethod::Float: *kind = static_cast<int32_t>(DctMethod::Float); return idct->FloatForm;
    }
    ReportError(info, ErrFeatureOmitted);
  default: ReportError(info, ErrBadDctSize, compptr->DctScaledSize);
  }
}

// Prepares an output pass: selects every component's routine and builds the tables that the
// chosen method needs and that are not already built.
void StartPass(DecompressInfo* info) {
  auto* idct = reinterpret_cast<IdctController*>(info->Idct);
  for (int ci = 0; ci < info->NumComponents; ci++) {
    ComponentInfo* compptr = &info->CompInfo[ci];
    int32_t kind = kNoTable;
    idct->pub.Method[ci] = SelectRoutine(info, idct, compptr, &kind);
    if (!compptr->ComponentNeeded || idct->TableKind[ci] == kind) continue;
    if (compptr->SavedQuantTable == nullptr) continue; // blocks stay flat mid-grey
    idct->TableKind[ci] = kind;
    BuildTable(compptr, kind);
  }
}

} // namespace

// Creates the module: its record, the forms for this processor, a zeroed table per component.
void InitInverseDct(DecompressInfo* info) {
  auto* idct =
      static_cast<IdctController*>(info->Mem->AllocSmall(info, PoolImage, sizeof(IdctController)));
  info->Idct = &idct->pub;
  idct->pub.StartPass = StartPass;
  const SimdLevel level = MachineSimdLevel();
  idct->IntegerSlowForm = IdctIntegerSlowFor(level);
  idct->IntegerFastForm = IdctIntegerFastFor(level);
  idct->FloatForm = IdctFloatFor(level);
  idct->Reduced4x4Form = IdctReduced4x4For(level);
  idct->Reduced2x2Form = IdctReduced2x2For(level);
  for (int ci = 0; ci < kMaxComponents; ci++) {
    idct->pub.Method[ci] = nullptr;
    idct->TableKind[ci] = kNoTable;
  }
  for (int ci = 0; ci < info->NumComponents; ci++) {
    ComponentInfo* compptr = &info->CompInfo[ci];
    compptr->DctTable = info->Mem->AllocSmall(info, PoolImage, kDctTableBytes);
    ZeroMemory(compptr->DctTable, kDctTableBytes);
  }
}

} // namespace vindral
