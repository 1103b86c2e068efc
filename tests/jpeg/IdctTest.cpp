// Inverse-DCT manager and the six inverse-DCT routines, driven directly on hand-made components:
// routine choice and multiplier tables, exact results of the integer routines against
// independent formulations, and the accuracy of every routine against the real 2-D IDCT.

#include "JDct.h"
#include "JpegInternal.h"
#include "SimdLevels.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vindral {

namespace {

using testsupport::ExpectFatal;

constexpr double kPi = 3.14159265358979323846;
constexpr int kOutputCol = 5;  // routines write from this column on
constexpr int kGuard = 4;      // untouched columns after the block
constexpr Sample kFill = 0x5A; // what the output rows hold before a call

// The inverse DCT's clamping of a value v, read off the range-limit table's layout: byte
// 384 + (v AND 1023), where bytes 0..255 are 0, 256..511 the identity, 512..895 are 255,
// 896..1279 are 0 and 1280..1407 the identity's first 128 bytes.
int IdctClamp(int32_t v) {
  const int j = 384 + (v & 1023);
  if (j < 256) return 0;
  if (j < 512) return j - 256;
  if (j < 896) return 255;
  if (j < 1280) return 0;
  return j - 1280;
}

int32_t Wrap(int64_t v) {
  return static_cast<int32_t>(v);
}

// Adds 2^(n-1) and shifts right arithmetically by n, in 32-bit signed arithmetic.
int32_t DescaleRef(int64_t v, int n) {
  return Wrap(int64_t{Wrap(v)} + (int64_t{1} << (n - 1))) >> n;
}

// Which coefficients of a random block are set.
enum class Shape {
  DcOnly,      // the DC one alone
  FirstRow,    // row 0: every row but the first flat
  FirstColumn, // column 0: every column but the first flat
  Sparse,      // the DC one and about a quarter of the rest: flat columns and rows
  Dense,       // all of them
  Extreme,     // all of them, from the 32-bit extremes and their neighbours
  Largest,     // all of them within 2^20 of 2^31 - 1, or all of their negatives: the float
               // routine's first samples then pass 2^51, beyond what Rounded rounds exactly
};

// A random block with its quantization table.
struct RandomBlock {
  Block coef = {};
  std::array<int32_t, 64> quant{};
};

// Random coefficients of the given shape within -limit .. limit and quantizers 1 .. maxQuant.
// With limit INT32_MAX and maxQuant 65535 the 32-bit products and sums wrap around.
RandomBlock MakeRandomBlock(std::mt19937& rng, Shape shape, int32_t limit, int32_t maxQuant) {
  constexpr int32_t kExtremes[] = {INT32_MIN, INT32_MIN + 1, -(1 << 30), -65536,   -1, 0,
                                   1,         65535,         1 << 30,    INT32_MAX};
  RandomBlock b;
  for (int32_t& v : b.quant) v = std::uniform_int_distribution<int32_t>(1, maxQuant)(rng);
  std::uniform_int_distribution<int32_t> coefDist(-limit, limit);
  const int32_t sign = shape == Shape::Largest && std::bernoulli_distribution()(rng) ? -1 : 1;
  for (int i = 0; i < 64; i++) {
    bool set = true;
    switch (shape) {
    case Shape::DcOnly: set = i == 0; break;
    case Shape::FirstRow: set = i < 8; break;
    case Shape::FirstColumn: set = i % 8 == 0; break;
    case Shape::Sparse: set = i == 0 || std::uniform_int_distribution<int>(0, 3)(rng) == 0; break;
    case Shape::Dense: break;
    case Shape::Extreme:
      b.coef[i] =
          kExtremes[std::uniform_int_distribution<size_t>(0, std::size(kExtremes) - 1)(rng)];
      continue;
    case Shape::Largest:
      b.coef[i] = sign * (INT32_MAX - std::uniform_int_distribution<int32_t>(0, 1 << 20)(rng));
      continue;
    }
    if (set) b.coef[i] = coefDist(rng);
  }
  return b;
}

// The magnitudes of trial t's block, cycling: typical quantized blocks, large ones, and anything
// up to widest with quantizers up to 65535.
RandomBlock MakeRandomBlock(std::mt19937& rng, Shape shape, int trial, int32_t large,
                            int32_t widest) {
  switch (trial % 3) {
  case 0: return MakeRandomBlock(rng, shape, 40, 16);
  case 1: return MakeRandomBlock(rng, shape, large, 16);
  default: return MakeRandomBlock(rng, shape, widest, 65535);
  }
}

// The real 2-D inverse DCT of T.81 A.3.3 on dequantized coefficients, without level shift,
// averaged over squares of (8 / n) x (8 / n) samples for an n x n output.
std::vector<double> IdealIdct(const std::array<double, 64>& deq, int n) {
  double full[8][8];
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 8; x++) {
      double sum = 0;
      for (int v = 0; v < 8; v++) {
        for (int u = 0; u < 8; u++) {
          const double cu = u == 0 ? 1 / std::sqrt(2.0) : 1.0;
          const double cv = v == 0 ? 1 / std::sqrt(2.0) : 1.0;
          sum += cu * cv * deq[v * 8 + u] * std::cos((2 * x + 1) * u * kPi / 16) *
                 std::cos((2 * y + 1) * v * kPi / 16);
        }
      }
      full[y][x] = sum / 4;
    }
  }
  const int k = 8 / n;
  std::vector<double> out(n * n);
  for (int y = 0; y < n; y++) {
    for (int x = 0; x < n; x++) {
      double sum = 0;
      for (int dy = 0; dy < k; dy++)
        for (int dx = 0; dx < k; dx++) sum += full[y * k + dy][x * k + dx];
      out[y * n + x] = sum / (k * k);
    }
  }
  return out;
}

// Effective integer weights of the accurate routine's flow graph: output x of the 1-D transform
// is the sum over inputs u of kSlowWeights[x][u] * input u, scaled by 2^13. Each lies within 1 of
// round(2^13 * c(u) * cos((2x + 1) u pi / 16)), c(0) = 1, c(u) = sqrt(2) (checked below).
constexpr int32_t kSlowWeights[8][8] = {
    {8192, 11363, 10703, 9633, 8192, 6437, 4433, 2260},
    {8192, 9633, 4433, -2259, -8192, -11362, -10704, -6436},
    {8192, 6437, -4433, -11362, -8192, 2261, 10704, 9633},
    {8192, 2260, -10703, -6436, 8192, 9633, -4433, -11363},
    {8192, -2260, -10703, 6436, 8192, -9633, -4433, 11363},
    {8192, -6437, -4433, 11362, -8192, -2261, 10704, -9633},
    {8192, -9633, 4433, 2259, -8192, 11362, -10704, 6436},
    {8192, -11363, 10703, -9633, 8192, -6437, 4433, -2260},
};

// Weights of a reduced routine with n outputs: output x is the mean of the 8-point transform
// over samples (8/n) x .. (8/n) x + (8/n) - 1, round(2^(13 + log2(8/n)) * c(u) * that mean).
std::vector<std::array<int32_t, 8>> ReducedWeights(int n) {
  const int k = 8 / n;
  const double scale = 8192.0 * k; // 2^14 for 4 outputs, 2^15 for 2
  std::vector<std::array<int32_t, 8>> w(n);
  for (int x = 0; x < n; x++) {
    for (int u = 0; u < 8; u++) {
      double mean = 0;
      for (int t = k * x; t < k * x + k; t++) mean += std::cos((2 * t + 1) * u * kPi / 16);
      mean /= k;
      const double c = u == 0 ? 1.0 : std::sqrt(2.0);
      w[x][u] = static_cast<int32_t>(std::lround(scale * c * mean));
    }
  }
  return w;
}

// A separable integer transform given by its weights (n outputs from 8 inputs): the columns,
// descaled by shift1, then the rows, descaled by shift2 and clamped, with the flat-column and
// flat-row shortcuts: a column (row) whose inputs of non-zero weight other than the first are
// all zero gives 4 x its dequantized first input (its first entry descaled by 5).
std::vector<int> LinearIdct(const std::vector<std::array<int32_t, 8>>& w, int shift1, int shift2,
                            const Block& coef, const std::array<int32_t, 64>& q) {
  const int n = static_cast<int>(w.size());
  std::array<bool, 8> used{};
  for (int u = 1; u < 8; u++)
    for (int x = 0; x < n; x++) used[u] = used[u] || w[x][u] != 0;
  int32_t work[8][8] = {};
  for (int c = 0; c < 8; c++) {
    int32_t deq[8];
    bool flat = true;
    for (int u = 0; u < 8; u++) {
      deq[u] = Wrap(int64_t{coef[u * 8 + c]} * q[u * 8 + c]);
      if (u > 0 && used[u] && coef[u * 8 + c] != 0) flat = false;
    }
    for (int r = 0; r < n; r++) {
      if (flat) {
        work[r][c] = Wrap(int64_t{deq[0]} * 4);
        continue;
      }
      int64_t sum = 0;
      for (int u = 0; u < 8; u++) sum += int64_t{w[r][u]} * deq[u];
      work[r][c] = DescaleRef(sum, shift1);
    }
  }
  std::vector<int> out(n * n);
  for (int r = 0; r < n; r++) {
    bool flat = true;
    for (int u = 1; u < 8; u++)
      if (used[u] && work[r][u] != 0) flat = false;
    for (int x = 0; x < n; x++) {
      if (flat) {
        out[r * n + x] = IdctClamp(DescaleRef(work[r][0], 5));
        continue;
      }
      int64_t sum = 0;
      for (int u = 0; u < 8; u++) sum += int64_t{w[x][u]} * work[r][u];
      out[r * n + x] = IdctClamp(DescaleRef(sum, shift2));
    }
  }
  return out;
}

// The accurate and reduced routines as the separable integer transforms LinearIdct evaluates:
// their weights, the descaling of each pass, and their forms.
struct LinearRoutine {
  const char* name;
  int size;
  std::vector<std::array<int32_t, 8>> weights;
  int shift1, shift2;
  InverseDctMethod portable;
  InverseDctMethod (*formFor)(SimdLevel);
};

const std::vector<LinearRoutine>& LinearRoutines() {
  static const std::vector<LinearRoutine> routines = [] {
    std::vector<std::array<int32_t, 8>> slow(8);
    for (int x = 0; x < 8; x++) std::copy(kSlowWeights[x], kSlowWeights[x] + 8, slow[x].begin());
    return std::vector<LinearRoutine>{
        {"accurate", 8, slow, 11, 18, IdctIntegerSlowPortable, IdctIntegerSlowFor},
        {"4x4", 4, ReducedWeights(4), 12, 19, IdctReduced4x4, IdctReduced4x4For},
        {"2x2", 2, ReducedWeights(2), 13, 20, IdctReduced2x2, IdctReduced2x2For}};
  }();
  return routines;
}

// The Arai-Agui-Nakajima 1-D flow graph of the fast and float routines, as listed step by step,
// with mul(x, k) the product by constant k: 0 sqrt(2), 1 1.847759065, 2 1.082392200,
// 3 -2.613125930. Returns the outputs in order 0 .. 7.
template <typename T, typename Mul>
std::array<T, 8> AanTransform(const std::array<T, 8>& in, Mul mul) {
  const T t0 = in[0], t1 = in[2], t2 = in[4], t3 = in[6];
  const T e10 = t0 + t2, e11 = t0 - t2, e13 = t1 + t3;
  const T e12 = mul(t1 - t3, 0) - e13;
  const T a0 = e10 + e13, a3 = e10 - e13, a1 = e11 + e12, a2 = e11 - e12;
  const T t4 = in[1], t5 = in[3], t6 = in[5], t7 = in[7];
  const T z13 = t6 + t5, z10 = t6 - t5, z11 = t4 + t7, z12 = t4 - t7;
  const T b7 = z11 + z13;
  const T o11 = mul(z11 - z13, 0);
  const T z5 = mul(z10 + z12, 1);
  const T o10 = mul(z12, 2) - z5;
  const T o12 = mul(z10, 3) + z5;
  const T b6 = o12 - b7, b5 = o11 - b6, b4 = o10 + b5;
  return {a0 + b7, a1 + b6, a2 + b5, a3 - b4, a3 + b4, a2 - b5, a1 - b6, a0 - b7};
}

// The fast or float routine on a block with its multiplier table: columns (a column whose
// coefficients 1..7 are zero gives its dequantized first entry everywhere), then rows, each
// result made an integer by toInt and descaled by rowShift. The fast routine's rows also take
// the flat shortcut (a row whose entries 1..7 are zero gives its first entry). Every stored
// value passes through norm (the integer form's 32-bit wrap).
template <typename T, typename Mul, typename Norm, typename ToInt>
std::vector<int> AanIdctRef(const Block& coef, const T* q, Mul mul, Norm norm, ToInt toInt,
                            int rowShift, bool flatRows) {
  auto transform = [&](std::array<T, 8> in, bool flat) {
    std::array<T, 8> out;
    if (flat) {
      out.fill(in[0]);
    } else {
      out = AanTransform(in, mul);
    }
    for (T& v : out) v = norm(v);
    return out;
  };
  T work[8][8];
  for (int c = 0; c < 8; c++) {
    std::array<T, 8> in;
    bool flat = true;
    for (int u = 0; u < 8; u++) {
      in[u] = norm(static_cast<T>(coef[u * 8 + c]) * q[u * 8 + c]);
      if (u > 0 && coef[u * 8 + c] != 0) flat = false;
    }
    const std::array<T, 8> out = transform(in, flat);
    for (int r = 0; r < 8; r++) work[r][c] = out[r];
  }
  std::vector<int> samples(64);
  for (int r = 0; r < 8; r++) {
    std::array<T, 8> in;
    bool flat = flatRows;
    for (int u = 0; u < 8; u++) {
      in[u] = work[r][u];
      if (u > 0 && in[u] != 0) flat = false;
    }
    const std::array<T, 8> out = transform(in, flat);
    for (int x = 0; x < 8; x++) samples[r * 8 + x] = IdctClamp(DescaleRef(toInt(out[x]), rowShift));
  }
  return samples;
}

// The fast routine: MUL(x, c) = x * c / 256 truncated toward zero, all in 32-bit signed
// arithmetic (64-bit here, wrapped to 32 bits at every stored value and product).
std::vector<int> FastIdctRef(const Block& coef, const std::array<int32_t, 64>& table) {
  std::array<int64_t, 64> q;
  std::copy(table.begin(), table.end(), q.begin());
  auto mul = [](int64_t x, int k) {
    constexpr int32_t kFixed[4] = {362, 473, 277, -669};
    return int64_t{Wrap(int64_t{Wrap(x)} * kFixed[k]) / 256};
  };
  auto wrap = [](int64_t v) { return int64_t{Wrap(v)}; };
  return AanIdctRef<int64_t>(coef, q.data(), mul, wrap, wrap, 5, true);
}

// The float routine: plain products in double, row results rounded to nearest, ties to even.
std::vector<int> FloatIdctRef(const Block& coef, const double* table) {
  auto mul = [](double x, int k) {
    constexpr double kFloat[4] = {1.414213562, 1.847759065, 1.082392200, -2.613125930};
    return x * kFloat[k];
  };
  return AanIdctRef<double>(
      coef, table, mul, [](double v) { return v; },
      [](double v) { return static_cast<int64_t>(std::nearbyint(v)); }, 3, false);
}

// One full-size or reduced routine as the manager sets it up.
struct RoutineCase {
  const char* name;
  int size;
  DctMethod method;
  InverseDctMethod routine;
};

const RoutineCase kRoutines[] = {
    {"IntegerSlow", 8, DctMethod::IntegerSlow, IdctIntegerSlowFor(MachineSimdLevel())},
    {"IntegerFast", 8, DctMethod::IntegerFast, IdctIntegerFastFor(MachineSimdLevel())},
    {"Float", 8, DctMethod::Float, IdctFloatFor(MachineSimdLevel())},
    {"Reduced4x4", 4, DctMethod::IntegerSlow, IdctReduced4x4For(MachineSimdLevel())},
    {"Reduced2x2", 2, DctMethod::IntegerFast, IdctReduced2x2For(MachineSimdLevel())},
    {"Reduced1x1", 1, DctMethod::Float, IdctReduced1x1},
};

class IdctTest : public ::testing::Test {
protected:
  testsupport::RecordingErrors errors;
  DecompressInfo info{};
  ComponentInfo comps[2]{};
  QuantTable qtables[2]{};

  void SetUp() override {
    info.Err = &errors;
    InitMemoryManager(&info);
    BuildRangeLimitTable(&info);
    info.NumComponents = 1;
    info.CompInfo = comps;
    for (int ci = 0; ci < 2; ci++) {
      comps[ci].ComponentIndex = ci;
      comps[ci].ComponentNeeded = true;
      comps[ci].DctScaledSize = 8;
      comps[ci].SavedQuantTable = &qtables[ci];
      std::fill(std::begin(qtables[ci].QuantValues), std::end(qtables[ci].QuantValues), 1);
    }
  }
  void TearDown() override { DestroyDecompress(&info); }

  // Creates the manager for the given output size and method and starts a pass.
  void Prepare(int size, DctMethod method) {
    for (ComponentInfo& c : comps) c.DctScaledSize = size;
    info.DctMethod = method;
    InitInverseDct(&info);
    info.Idct->StartPass(&info);
  }

  void SetQuant(const std::array<int32_t, 64>& q, int ci = 0) {
    for (int i = 0; i < 64; i++) qtables[ci].QuantValues[i] = static_cast<uint16_t>(q[i]);
  }

  int32_t* IntTable(int ci = 0) { return static_cast<int32_t*>(comps[ci].DctTable); }
  double* FloatTable(int ci = 0) { return static_cast<double*>(comps[ci].DctTable); }

  // Runs component ci's routine on block into rows prefilled with kFill at column col; checks
  // that nothing outside the n x n square changed, nor the block. Returns the n x n samples.
  std::vector<int> Run(const Block& block, int n, int ci = 0, int col = kOutputCol) {
    std::vector<std::vector<Sample>> rows(8, std::vector<Sample>(col + 8 + kGuard, kFill));
    SampleRow rowPtrs[8];
    for (int r = 0; r < 8; r++) rowPtrs[r] = rows[r].data();
    Block copy;
    std::memcpy(copy, block, sizeof(Block));
    info.Idct->Method[ci](&info, &comps[ci], copy, rowPtrs, static_cast<uint32_t>(col));
    EXPECT_EQ(std::memcmp(copy, block, sizeof(Block)), 0) << "the block was modified";
    std::vector<int> out(n * n);
    for (int r = 0; r < 8; r++) {
      for (int c = 0; c < static_cast<int>(rows[r].size()); c++) {
        const bool inside = r < n && c >= col && c < col + n;
        if (inside) {
          out[r * n + c - col] = rows[r][c];
        } else {
          EXPECT_EQ(rows[r][c], kFill) << "written outside the block at row " << r << " col " << c;
        }
      }
    }
    return out;
  }
};

std::array<int32_t, 64> Filled(int32_t value) {
  std::array<int32_t, 64> q;
  q.fill(value);
  return q;
}

// ---------------------------------------------------------------------------------------------
// The manager

TEST_F(IdctTest, ChoosesTheRoutineByOutputSizeAndMethod) {
  const struct {
    int size;
    DctMethod method;
    InverseDctMethod routine;
  } cases[] = {
      // The routines with a transform in the widest form this processor runs.
      {8, DctMethod::IntegerSlow, IdctIntegerSlowFor(MachineSimdLevel())},
      {8, DctMethod::IntegerFast, IdctIntegerFastFor(MachineSimdLevel())},
      {8, DctMethod::Float, IdctFloatFor(MachineSimdLevel())},
      {4, DctMethod::IntegerSlow, IdctReduced4x4For(MachineSimdLevel())},
      {4, DctMethod::Float, IdctReduced4x4For(MachineSimdLevel())},
      {2, DctMethod::IntegerFast, IdctReduced2x2For(MachineSimdLevel())},
      {1, DctMethod::IntegerFast, IdctReduced1x1},
      {1, static_cast<DctMethod>(3), IdctReduced1x1},
  };
  info.NumComponents = 2;
  for (const auto& c : cases) {
    Prepare(c.size, c.method);
    EXPECT_EQ(info.Idct->Method[0], c.routine) << c.size << " " << int(c.method);
    EXPECT_EQ(info.Idct->Method[1], c.routine) << c.size << " " << int(c.method);
  }
  EXPECT_TRUE(errors.messages.empty());
}

TEST_F(IdctTest, RefusesUnsupportedSizesAndMethods) {
  for (int size : {0, 3, 5, 16, -8}) {
    const std::string text =
        ExpectFatal(ErrBadDctSize, [&] { Prepare(size, DctMethod::IntegerSlow); });
    EXPECT_EQ(text, "IDCT output block size " + std::to_string(size) + " not supported");
  }
  ExpectFatal(ErrFeatureOmitted, [&] { Prepare(8, static_cast<DctMethod>(3)); });
}

TEST_F(IdctTest, BuildsTheMultiplierTableOfEachKind) {
  std::mt19937 rng(7);
  std::array<int32_t, 64> q;
  for (int32_t& v : q) v = std::uniform_int_distribution<int32_t>(1, 65535)(rng);
  q[0] = 65535; // the largest entry still fits the fast table's 32-bit product
  q[9] = 65535;
  SetQuant(q);

  Prepare(8, DctMethod::IntegerSlow);
  for (int i = 0; i < 64; i++) EXPECT_EQ(IntTable()[i], q[i]) << i;

  // round(2^14 * s[row] * s[col]), s[0] = 1, s[k] = sqrt(2) cos(k pi / 16).
  auto s = [](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * kPi / 16); };
  Prepare(8, DctMethod::IntegerFast);
  for (int i = 0; i < 64; i++) {
    const int64_t scale = std::lround(16384 * s(i / 8) * s(i % 8));
    EXPECT_EQ(IntTable()[i], (q[i] * scale + 2048) >> 12) << i;
  }

  const double floatScale[8] = {1.0, 1.387039845, 1.306562965, 1.175875602,
                                1.0, 0.785694958, 0.5411961,   0.275899379};
  Prepare(8, DctMethod::Float);
  for (int i = 0; i < 64; i++) {
    EXPECT_EQ(FloatTable()[i], double(q[i]) * floatScale[i / 8] * floatScale[i % 8]) << i;
  }
}

TEST_F(IdctTest, FastScaleFactorsOfTheFirstRow) {
  // With every quantizer 4096 the fast table holds the scale factors themselves.
  SetQuant(Filled(4096));
  Prepare(8, DctMethod::IntegerFast);
  const int32_t row0[8] = {16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520};
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(IntTable()[i], row0[i]) << i;
    EXPECT_EQ(IntTable()[i * 8], row0[i]) << i; // the factors are symmetric
  }
}

TEST_F(IdctTest, ReducedSizesUseTheQuantizerValuesWhateverTheMethod) {
  std::array<int32_t, 64> q;
  for (int i = 0; i < 64; i++) q[i] = 3 * i + 1;
  SetQuant(q);
  for (int size : {1, 2, 4}) {
    for (DctMethod method : {DctMethod::IntegerFast, DctMethod::Float}) {
      Prepare(size, method);
      for (int i = 0; i < 64; i++) ASSERT_EQ(IntTable()[i], q[i]) << size << " " << int(method);
    }
  }
}

TEST_F(IdctTest, RebuildsATableOnlyWhenTheMethodChanges) {
  SetQuant(Filled(5));
  Prepare(8, DctMethod::IntegerSlow);
  ASSERT_EQ(IntTable()[0], 5);

  // A second pass with the same method keeps the table as it is.
  qtables[0].QuantValues[0] = 9;
  info.Idct->StartPass(&info);
  EXPECT_EQ(IntTable()[0], 5);

  // Another method rebuilds it from the table as it now stands.
  info.DctMethod = DctMethod::IntegerFast;
  info.Idct->StartPass(&info);
  EXPECT_EQ(info.Idct->Method[0], IdctIntegerFastFor(MachineSimdLevel()));
  EXPECT_EQ(IntTable()[0], 9 * 4);
  EXPECT_EQ(IntTable()[1], (5 * 22725 + 2048) >> 12);

  info.DctMethod = DctMethod::IntegerSlow;
  info.Idct->StartPass(&info);
  EXPECT_EQ(IntTable()[0], 9);
}

TEST_F(IdctTest, ComponentsWithoutTableGiveFlatMidGrey) {
  info.NumComponents = 2;
  comps[0].ComponentNeeded = false;   // not needed: no table is built
  comps[1].SavedQuantTable = nullptr; // needed, but no quantization table latched yet
  SetQuant(Filled(7), 0);
  Block block = {};
  block[0] = 100;
  block[1] = -50;
  block[17] = 30;
  for (const RoutineCase& r : kRoutines) {
    Prepare(r.size, r.method);
    for (int ci = 0; ci < 2; ci++) {
      EXPECT_EQ(info.Idct->Method[ci], r.routine) << r.name;
      const std::vector<int> out = Run(block, r.size, ci);
      for (int v : out) ASSERT_EQ(v, 128) << r.name << " component " << ci;
    }
  }

  // Once the table is there, the next pass builds it.
  comps[1].SavedQuantTable = &qtables[0];
  info.Idct->StartPass(&info);
  EXPECT_EQ(IntTable(1)[0], 7);
}

// ---------------------------------------------------------------------------------------------
// Results

TEST_F(IdctTest, DcOnlyBlocksGiveTheSameFlatSampleThroughEveryRoutine) {
  // (deq DC + 4) >> 3, plus 128 and clamped, wrapping as the range-limit lookup does.
  const struct {
    int32_t dc;
    int32_t q;
  } cases[] = {{0, 1},     {1, 3},     {1, 4},     {-1, 4},    {-1, 5},   {127, 8},
               {16, 63},   {-128, 8},  {-1024, 1}, {1016, 1},  {1019, 1}, {1020, 1},
               {-1028, 1}, {-1029, 1}, {4000, 1},  {-4100, 1}, {5000, 1}, {-30000, 2}};
  for (const RoutineCase& r : kRoutines) {
    for (const auto& c : cases) {
      SetQuant(Filled(c.q));
      Prepare(r.size, r.method);
      Block block = {};
      block[0] = c.dc;
      const int32_t deq = c.dc * c.q;
      const int expected = IdctClamp((deq + 4) >> 3);
      const std::vector<int> out = Run(block, r.size);
      for (int v : out) ASSERT_EQ(v, expected) << r.name << " deq " << deq;
    }
  }
  // Within -512 .. 511 the result is the mean plus 128, clamped.
  EXPECT_EQ(IdctClamp((-1024 + 4) >> 3), 0);
  EXPECT_EQ(IdctClamp((1016 + 4) >> 3), 255);
  EXPECT_EQ(IdctClamp((-1 * 5 + 4) >> 3), 127);
}

TEST_F(IdctTest, AccurateRoutineWeightsAreTheCosines) {
  for (int x = 0; x < 8; x++) {
    for (int u = 0; u < 8; u++) {
      const double c = u == 0 ? 1.0 : std::sqrt(2.0);
      const long rounded = std::lround(8192 * c * std::cos((2 * x + 1) * u * kPi / 16));
      EXPECT_LE(std::abs(kSlowWeights[x][u] - rounded), 1) << x << " " << u;
    }
  }
}

// Random blocks, from small to the full 32-bit range (where the arithmetic wraps), against the
// integer routines' linear forms.
TEST_F(IdctTest, AccurateAndReducedRoutinesAreExact) {
  std::mt19937 rng(42);
  for (const LinearRoutine& form : LinearRoutines()) {
    for (int trial = 0; trial < 3000; trial++) {
      // Sparse blocks exercise the flat-column and flat-row shortcuts.
      const RandomBlock b = MakeRandomBlock(rng, Shape::Sparse, trial, 2000, INT32_MAX);
      SetQuant(b.quant);
      Prepare(form.size, DctMethod::IntegerSlow);
      const std::vector<int> expected =
          LinearIdct(form.weights, form.shift1, form.shift2, b.coef, b.quant);
      ASSERT_EQ(Run(b.coef, form.size), expected) << "size " << form.size << " trial " << trial;
    }
  }
}

TEST_F(IdctTest, ReducedRoutinesIgnoreTheTermsThatCannotReachTheirOutput) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int32_t> dist(-60, 60);
  const struct {
    int size;
    std::vector<int> ignored;
  } cases[] = {{4, {4}}, {2, {2, 4, 6}}, {1, {1, 2, 3, 4, 5, 6, 7}}};
  SetQuant(Filled(3));
  for (const auto& c : cases) {
    Prepare(c.size, DctMethod::IntegerSlow);
    for (int trial = 0; trial < 200; trial++) {
      Block block;
      for (Coef& v : block) v = dist(rng);
      const std::vector<int> plain = Run(block, c.size);
      for (int k : c.ignored) {
        for (int j = 0; j < 8; j++) {
          block[k * 8 + j] = dist(rng) * 100; // row k
          block[j * 8 + k] = dist(rng) * 100; // column k
        }
      }
      ASSERT_EQ(Run(block, c.size), plain) << "size " << c.size;
    }
  }
}

TEST_F(IdctTest, FastRoutineIsExact) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 6000; trial++) {
    const RandomBlock b = MakeRandomBlock(rng, Shape::Sparse, trial, 3000, INT32_MAX);
    SetQuant(b.quant);
    Prepare(8, DctMethod::IntegerFast);
    std::array<int32_t, 64> table;
    std::copy(IntTable(), IntTable() + 64, table.begin());
    ASSERT_EQ(Run(b.coef, 8), FastIdctRef(b.coef, table)) << "trial " << trial;
  }
}

TEST_F(IdctTest, FloatRoutineIsExact) {
  std::mt19937 rng(13);
  const Shape shapes[] = {Shape::Sparse, Shape::DcOnly, Shape::FirstColumn, Shape::FirstRow};
  for (int trial = 0; trial < 3000; trial++) {
    // Up to 2^20 x 65535: far beyond real pictures, still exactly rounded in double.
    const RandomBlock b =
        MakeRandomBlock(rng, shapes[trial % std::size(shapes)], trial / 4, 3000, 1 << 20);
    SetQuant(b.quant);
    Prepare(8, DctMethod::Float);
    ASSERT_EQ(Run(b.coef, 8), FloatIdctRef(b.coef, FloatTable())) << "trial " << trial;
  }
}

// Every form of the integer routines (IdctInteger*For and IdctReduced*For each level) gives the
// exact results and the portable form's, and every form of the float routine (IdctFloatFor) the
// portable form's, on every block shape: blocks with a DC coefficient only, with only the first
// row or column set (every column or every row flat), dense ones, ones from the 32-bit extremes
// where the integer products wrap around, and ones of the largest magnitudes, where the float row
// results leave the range that Rounded rounds exactly; at every output column offset.
class IdctFormTest : public IdctTest, public ::testing::WithParamInterface<SimdLevel> {
protected:
  // Runs the integer routines' forms of the level and their portable forms on b at output column
  // col and requires the exact results of each routine from all of them; then the float form of
  // the level, which must give the portable float form's results.
  void ExpectExactForms(const RandomBlock& b, int col, const std::string& what) {
    SetQuant(b.quant);
    for (const LinearRoutine& r : LinearRoutines()) {
      Prepare(r.size, DctMethod::IntegerSlow);
      const std::vector<int> expected = LinearIdct(r.weights, r.shift1, r.shift2, b.coef, b.quant);
      info.Idct->Method[0] = r.formFor(GetParam());
      ASSERT_EQ(Run(b.coef, r.size, 0, col), expected) << r.name << ", " << what;
      info.Idct->Method[0] = r.portable;
      ASSERT_EQ(Run(b.coef, r.size, 0, col), expected) << r.name << " portable, " << what;
    }

    Prepare(8, DctMethod::IntegerFast);
    std::array<int32_t, 64> table;
    std::copy(IntTable(), IntTable() + 64, table.begin());
    const std::vector<int> fastExpected = FastIdctRef(b.coef, table);
    info.Idct->Method[0] = IdctIntegerFastFor(GetParam());
    ASSERT_EQ(Run(b.coef, 8, 0, col), fastExpected) << "fast, " << what;
    info.Idct->Method[0] = IdctIntegerFastPortable;
    ASSERT_EQ(Run(b.coef, 8, 0, col), fastExpected) << "fast portable, " << what;

    Prepare(8, DctMethod::Float);
    info.Idct->Method[0] = IdctFloat;
    const std::vector<int> floatExpected = Run(b.coef, 8, 0, col);
    info.Idct->Method[0] = IdctFloatFor(GetParam());
    ASSERT_EQ(Run(b.coef, 8, 0, col), floatExpected) << "float, " << what;
  }
};

TEST_P(IdctFormTest, EveryFormIsExact) {
  SKIP_UNLESS_SIMD_LEVEL_AVAILABLE(GetParam());
  const Shape shapes[] = {Shape::DcOnly, Shape::FirstRow, Shape::FirstColumn, Shape::Sparse,
                          Shape::Dense,  Shape::Extreme,  Shape::Largest};
  std::mt19937 rng(5);
  for (int trial = 0; trial < 4900; trial++) {
    const Shape shape = shapes[trial % std::size(shapes)];
    const RandomBlock b =
        MakeRandomBlock(rng, shape, static_cast<int>(trial / std::size(shapes)), 3000, INT32_MAX);
    ASSERT_NO_FATAL_FAILURE(ExpectExactForms(b, trial % 9, "trial " + std::to_string(trial)));
  }
}

// The vector forms take cheaper paths for blocks whose terms lie in the DC coefficient, the first
// row, the first column or the left half, and a form may tell the top-left quarter or the upper
// half apart as well; a block just outside such a region must not take its path. Every region
// filled at random, alone and with one more term at each position outside it (for the DC
// coefficient: each of the 63 AC positions), at magnitudes from typical to where the products wrap
// (32767 and 2^31 - 1 with quantizers up to 65535).
TEST_P(IdctFormTest, ShortcutRegionsAndOneTermBeyondThemAreExact) {
  SKIP_UNLESS_SIMD_LEVEL_AVAILABLE(GetParam());
  const struct {
    const char* name;
    bool (*inside)(int row, int col);
  } regions[] = {
      {"DC", [](int row, int col) { return row == 0 && col == 0; }},
      {"first row", [](int row, int) { return row == 0; }},
      {"first column", [](int, int col) { return col == 0; }},
      {"top-left quarter", [](int row, int col) { return row < 4 && col < 4; }},
      {"upper half", [](int row, int) { return row < 4; }},
      {"left half", [](int, int col) { return col < 4; }},
  };
  const struct {
    int32_t limit;
    int32_t maxQuant;
  } magnitudes[] = {{40, 16}, {3000, 16}, {32767, 65535}, {INT32_MAX, 65535}};
  std::mt19937 rng(17);
  for (const auto& region : regions) {
    for (int extra = -1; extra < 64; extra++) {
      if (extra >= 0 && region.inside(extra / 8, extra % 8)) continue;
      for (int m = 0; m < static_cast<int>(std::size(magnitudes)); m++) {
        RandomBlock b =
            MakeRandomBlock(rng, Shape::Dense, magnitudes[m].limit, magnitudes[m].maxQuant);
        std::uniform_int_distribution<int32_t> dist(-magnitudes[m].limit, magnitudes[m].limit);
        for (int i = 0; i < 64; i++) {
          if (!region.inside(i / 8, i % 8)) b.coef[i] = 0;
        }
        if (extra >= 0) {
          int32_t v = 0;
          while (v == 0) v = dist(rng);
          b.coef[extra] = v;
        }
        const std::string what = std::string(region.name) + " plus term " + std::to_string(extra) +
                                 ", magnitude " + std::to_string(m);
        ASSERT_NO_FATAL_FAILURE(ExpectExactForms(b, (extra + 9) % 9, what));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, IdctFormTest,
                         ::testing::ValuesIn(testsupport::kEverySimdLevel),
                         testsupport::SimdLevelCaseName);

// MUL truncates toward zero: -300 x 362 / 256 = -424.2 gives -424, not -425.
TEST_F(IdctTest, FastMultiplicationTruncatesTowardZero) {
  Prepare(8, DctMethod::IntegerFast);
  std::fill(IntTable(), IntTable() + 64, 1); // coefficients enter undequantized
  // Column 0: t0 = 408, t1 = -150, t3 = 150: e12 = MUL(-300, 362) - 0 = -424, so work rows are
  // a0 = a3 = 408, a1 = 408 - 424 = -16, a2 = 832; each row is then flat: (w + 16) >> 5.
  // With -425 row 1 would read (-17 + 16) >> 5 = -1, sample 127.
  const int column[8] = {141, 128, 154, 141, 141, 154, 128, 141};
  Block block = {};
  block[0] = 408;
  block[16] = -150;
  block[48] = 150;
  std::vector<int> out = Run(block, 8);
  for (int r = 0; r < 8; r++)
    for (int x = 0; x < 8; x++) EXPECT_EQ(out[r * 8 + x], column[r]) << r << " " << x;

  // The same terms across row 0 go through the row pass's multiplication.
  Block across = {};
  across[0] = 408;
  across[2] = -150;
  across[6] = 150;
  out = Run(across, 8);
  for (int r = 0; r < 8; r++)
    for (int x = 0; x < 8; x++) EXPECT_EQ(out[r * 8 + x], column[x]) << r << " " << x;
}

// A single term of input 5 of the column with value 1000 reaches every constant of the odd part:
// z13 = z10 = 1000, z11 = z12 = 0; b7 = 1000; o11 = MUL(-1000, 362) = -1414; z5 = MUL(1000, 473)
// = 1847; o10 = -1847; o12 = MUL(1000, -669) + z5 = -2613 + 1847 = -766; b6 = -1766;
// b5 = 352; b4 = -1495. Work rows 0..7: 1000, -1766, 352, 1495, -1495, -352, 1766, -1000.
TEST_F(IdctTest, FastRoutineOddPartByHand) {
  Prepare(8, DctMethod::IntegerFast);
  std::fill(IntTable(), IntTable() + 64, 1);
  Block block = {};
  block[5 * 8] = 1000;
  const int column[8] = {159, 73, 139, 175, 81, 117, 183, 97}; // (w + 16) >> 5, plus 128
  const std::vector<int> out = Run(block, 8);
  for (int r = 0; r < 8; r++)
    for (int x = 0; x < 8; x++) EXPECT_EQ(out[r * 8 + x], column[r]) << r << " " << x;
}

// Row results are rounded to the nearest integer, ties to even, before the descaling by 3:
// 3.5 gives 4, (4 + 4) >> 3 = 1, sample 129 (truncation would give 128); -4.5 gives -4, sample
// 128 (rounding away from zero or down would give 127); 2.5 gives 2, sample 128; 11.5 gives 12,
// sample 130; -12.5 gives -12, sample 127 (away from zero: 126).
TEST_F(IdctTest, FloatRoutineRoundsTiesToEven) {
  Prepare(8, DctMethod::Float);
  const struct {
    double multiplier;
    int32_t dc;
    int expected;
  } cases[] = {
      {0.4375, 8, 129}, {0.5625, -8, 128}, {0.3125, 8, 128}, {0.5, 23, 130}, {0.5, -25, 127}};
  for (const auto& c : cases) {
    std::fill(FloatTable(), FloatTable() + 64, 0.0);
    FloatTable()[0] = c.multiplier;
    Block block = {};
    block[0] = c.dc;
    for (int v : Run(block, 8)) ASSERT_EQ(v, c.expected) << c.multiplier * c.dc;
  }
}

TEST_F(IdctTest, EveryRoutineIsCloseToTheRealTransform) {
  // Largest difference from the rounded real transform (mean over each output square) allowed:
  // one level, except for the fast routine's 8-bit constants.
  const struct {
    const char* name;
    int size;
    DctMethod method;
    int tolerance;
  } cases[] = {{"IntegerSlow", 8, DctMethod::IntegerSlow, 1},
               {"IntegerFast", 8, DctMethod::IntegerFast, 3},
               {"Float", 8, DctMethod::Float, 1},
               {"Reduced4x4", 4, DctMethod::IntegerSlow, 1},
               {"Reduced2x2", 2, DctMethod::IntegerSlow, 1},
               {"Reduced1x1", 1, DctMethod::IntegerSlow, 1}};
  std::mt19937 rng(5);
  for (const auto& c : cases) {
    for (int trial = 0; trial < 400; trial++) {
      std::array<int32_t, 64> q;
      for (int32_t& v : q) v = std::uniform_int_distribution<int32_t>(1, 12)(rng);
      Block block = {};
      std::array<double, 64> deq{};
      for (int i = 0; i < 64; i++) {
        // Larger terms at low frequencies, as in pictures; the samples stay mostly in range.
        const int limit = i == 0 ? 100 : 240 / (1 + i / 8 + i % 8) / 4;
        block[i] = std::uniform_int_distribution<int32_t>(-limit, limit)(rng);
        deq[i] = double(block[i]) * q[i];
      }
      SetQuant(q);
      Prepare(c.size, c.method);
      const std::vector<int> out = Run(block, c.size);
      const std::vector<double> ideal = IdealIdct(deq, c.size);
      for (int i = 0; i < c.size * c.size; i++) {
        const int want = std::clamp(static_cast<int>(std::lround(ideal[i])) + 128, 0, 255);
        ASSERT_LE(std::abs(out[i] - want), c.tolerance)
            << c.name << " trial " << trial << " at " << i;
      }
    }
  }
}

} // namespace

} // namespace vindral
