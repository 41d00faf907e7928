/*
 * Turns fractional, transformed or scaled positions into 32-bit pixels. Kernels supply weights by
 * distance; the nearest, linear and kernel resamplers use an access mode to decide what a position
 * outside the clip yields, and a transformer maps a position back through a transformation before
 * asking its nested sampler. PrepareSampling picks the reader, builds weight tables or chooses the
 * arithmetic before pixels are read, and several readers call it themselves if it has not run.
 * Positions travel as 16.16 fixed point while they fit 32 bits, and as 64-bit or floating values
 * beyond that. Static initialisation at the end registers the classes and binds the block-average
 * and bilinear routines.
 */
#include "raster/Raster32.Resamplers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "raster/MultiThreadScalers.h"
#include "raster/Raster32.Bindings.h"
#include "raster/Raster32.Math.h"
#include "raster/Raster32.Transforms.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr float Pi = 3.14159265358979323846f;

// Zero needs its own branch because the quotient would be 0/0 there; 1 is the limit of sin(x)/x.
inline float Sinc(float t) {
  if (t == 0) return 1;
  const float x = Pi * t;
  return std::sin(x) / x;
}

// A float as an integer coordinate inside a range where the integer arithmetic of the
// readers cannot overflow; the position stays outside every bitmap when it was.
inline int32_t SaturateToInt(double v) {
  constexpr double lim = 1 << 30;
  return static_cast<int32_t>(std::clamp(v, -lim, lim));
}

// Weights are integers in 1/256 units, so 1.0 becomes 256. A horizontal weight times a vertical
// one therefore carries 16 fraction bits, which SampleAt shifts off at the end.
inline int32_t RoundWeight(float v) { return RoundToInt(v * 256.0f); }

constexpr int64_t Fixed32Min = std::numeric_limits<TFixed>::min();
constexpr int64_t Fixed32Max = std::numeric_limits<TFixed>::max();
// Guards every narrowing from a 64-bit position to TFixed. Pixel 32767 passes, while pixel 32768
// is 2^31 in 16.16 and has to take a wide path.
inline bool FitsFixed(int64_t X, int64_t Y) {
  return X >= Fixed32Min && X <= Fixed32Max && Y >= Fixed32Min && Y <= Fixed32Max;
}

// A pixel index of a 64-bit position, held inside the integer range (outside every bitmap
// when it was).
inline int32_t SaturateIndex(int64_t v) {
  constexpr int64_t lim = int64_t(1) << 30;
  return static_cast<int32_t>(std::clamp(v, -lim, lim));
}

// The bitmap's sub-pixel read (GetPixelX) at a 1/256 position of any size: the 2 x 2
// neighbourhood at (X256 shr 8, Y256 shr 8), weighted by the gamma table.
TColor32 SubPixelRead64(const TCustomBitmap32* B, int64_t X256, int64_t Y256) {
  // The right shift rounds down and the mask keeps a matching positive fraction, so a position of
  // -1/256 splits into pixel -1 and fraction 255. The caller must make sure that x, x + 1, y and y
  // + 1 are all inside the bitmap, as nothing is checked here.
  const int32_t x = static_cast<int32_t>(X256 >> 8), y = static_cast<int32_t>(Y256 >> 8);
  const uint32_t fx = static_cast<uint32_t>(X256 & 255), fy = static_cast<uint32_t>(Y256 & 255);
  const TColor32* p = B->GetPixelPtr(x, y);
  const TColor32* q = p + B->Width();
  // These are the weights of the left column and the upper row, hence the reversed fraction. The
  // opposite neighbour takes 256 minus the weight, so the pair always totals 256 whatever the
  // table holds.
  const uint32_t wx = GammaTable[255 - fx], wy = GammaTable[255 - fy];
  TColor32 result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t c11 = (p[0] >> shift) & 0xFF, c12 = (p[1] >> shift) & 0xFF;
    const uint32_t c21 = (q[0] >> shift) & 0xFF, c22 = (q[1] >> shift) & 0xFF;
    const uint32_t top = (c11 * wx + c12 * (256 - wx)) >> 8;
    const uint32_t bottom = (c21 * wx + c22 * (256 - wx)) >> 8;
    result |= (((top * wy + bottom * (256 - wy)) >> 8) & 0xFF) << shift;
  }
  return result;
}

// The checked sub-pixel read (GetPixelXS) on 64-bit 16.16 positions.
TColor32 SafeSubPixelRead64(const TCustomBitmap32* B, int64_t X, int64_t Y) {
  // Rounds 16.16 to the nearest 1/256 with an exact half going down: a remainder of 128 gives (128
  // + 127) >> 8 = 0, and 129 gives 1. The bounds tests below use the rounded values, since those
  // are what SubPixelRead64 splits into pixels.
  const int64_t x = (X + 127) >> 8, y = (Y + 127) >> 8;
  const TRect& c = B->ClipRect();
  const int64_t r1 = int64_t(c.Right) - 1, b1 = int64_t(c.Bottom) - 1;
  if (x < int64_t(c.Left) * 256 || y < int64_t(c.Top) * 256) return B->OuterColor();
  if (x < r1 * 256 && y < b1 * 256) return SubPixelRead64(B, x, y);
  // On exactly the last column or row the 2 x 2 read would touch a neighbour beyond the clip, so a
  // single pixel is read without blending. With Right = 10, x = 2304 still reads column 9, while
  // 2305 falls through to the outer colour.
  if (x == r1 * 256 && y <= b1 * 256) return B->GetPixel(static_cast<int32_t>(r1), static_cast<int32_t>(y / 256));
  if (x <= r1 * 256 && y == b1 * 256) return B->GetPixel(static_cast<int32_t>(x / 256), static_cast<int32_t>(b1));
  return B->OuterColor();
}

// A pixel index brought into the integer range without changing where the bitmap's wrap
// procedure puts it: clamping saturates, repeating and mirroring repeat every 2 (Max - Min
// + 1) pixels.
int32_t ReduceForWrap(int64_t V, int32_t Min, int32_t Max, TWrapMode Mode) {
  constexpr int64_t lim = int64_t(1) << 30;
  if (V >= -lim && V <= lim) return static_cast<int32_t>(V);
  // Clamping only depends on the side the index lies on, so one pixel outside the range gives the
  // same edge pixel as any distance.
  if (Mode == wmClamp) return V < Min ? Min - 1 : Max + 1;
  // Twice the length is a whole period for both remaining modes, as mirroring needs one forward
  // and one backward run. With Min 0 and Max 9 the period is 20: V = -2000000003 leaves -3, which
  // becomes 17 after the correction for the negative remainder.
  const int64_t period = 2 * (int64_t(Max) - Min + 1);
  int64_t r = (V - Min) % period;
  if (r < 0) r += period;
  return static_cast<int32_t>(Min + r);
}

// The wrapping bilinear read (GetPixelXW) on 64-bit 16.16 positions.
TColor32 WrapSubPixelRead64(const TCustomBitmap32* B, int64_t X, int64_t Y) {
  const TRect& c = B->ClipRect();
  if (RectIsEmpty(c)) return B->OuterColor();
  const int32_t l = c.Left, r = c.Right - 1, t = c.Top, b = c.Bottom - 1;
  const int32_t xi = ReduceForWrap(X >> 16, l, r, B->WrapMode()), yi = ReduceForWrap(Y >> 16, t, b, B->WrapMode());
  // The right and lower neighbours are wrapped on their own instead of being taken as x0 + 1 and
  // y0 + 1, because the pixel after the last column may be the first one, or the last again,
  // depending on the wrap mode.
  const int32_t x0 = B->WrapProcHorz(xi, l, r), x1 = B->WrapProcHorz(xi + 1, l, r);
  const int32_t y0 = B->WrapProcVert(yi, t, b), y1 = B->WrapProcVert(yi + 1, t, b);
  // The fraction is cut to 8 bits without rounding, which keeps it in step with the index taken
  // from X >> 16; rounding up could carry into the next pixel. It weights the right and lower
  // pixels, which is why they come first in the CombineValue calls.
  const uint32_t wx = static_cast<uint32_t>((X >> 8) & 255), wy = static_cast<uint32_t>((Y >> 8) & 255);
  const TColor32 upper = CombineValue(B->GetPixel(x1, y0), B->GetPixel(x0, y0), wx);
  const TColor32 lower = CombineValue(B->GetPixel(x1, y1), B->GetPixel(x0, y1), wx);
  return CombineValue(lower, upper, wy);
}

// The weights sum to 256 by adjusting the centre entry.
void AdjustCentre(int32_t* W, int32_t A) {
  int32_t sum = 0;
  for (int32_t i = 0; i <= 2 * A; ++i) sum += W[i];
  W[A] += 256 - sum;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Kernels

void TCustomKernel::AssignTo(TObject* Dest) {
  if (auto* k = dynamic_cast<TCustomKernel*>(Dest)) {
    CopyPublishedProperties(this, k);
    return;
  }
  TPlainInterfacedPersistent::AssignTo(Dest);
}

// The observer is the resampler holding the kernel, set in InitKernel, SetKernel and
// SetKernelClassName. A kernel without one, such as during its own construction, may change
// without telling anybody.
void TCustomKernel::Changed() {
  if (FObserver) FObserver->Changed();
}

// The list is a function-local static so that it exists on first use, including the use made by
// the static initialiser at the end.
TClassList<TCustomKernelClass>& KernelList() {
  static TClassList<TCustomKernelClass> list;
  return list;
}

// Both ends are inclusive, so a position halfway between two pixels gives each of them 1. With
// offsets -0.5, 0.5 and 1.5 the rounded weights are 256, 256, 0, and AdjustCentre lowers the
// centre to 0, leaving one pixel with the full 256.
float TBoxKernel::Filter(float Value) { return (Value >= -0.5f && Value <= 0.5f) ? 1.0f : 0.0f; }

float TLinearKernel::Filter(float Value) {
  if (Value >= -1.0f && Value < 1.0f) return 1.0f - std::fabs(Value);
  return 0;
}

float TCosineKernel::Filter(float Value) {
  if (std::fabs(Value) < 1.0f) return (std::cos(Pi * Value) + 1.0f) * 0.5f;
  return 0;
}

// Cubic B-spline. Both pieces give 1/6 at distance 1, so the curve has no step there. It smooths
// even at whole pixel positions: the weights 1/6, 2/3, 1/6 round to 43, 171, 43, and AdjustCentre
// turns the middle one into 170.
float TSplineKernel::Filter(float Value) {
  const float a = std::fabs(Value);
  if (a < 1.0f) return a * a * a * 0.5f - a * a + 2.0f / 3.0f;
  if (a < 2.0f) {
    const float t = 2.0f - a;
    return t * t * t / 6.0f;
  }
  return 0;
}

// The pieces meet at 1/18 at distance 1 and end at 0 at distance 2. Between them the curve dips
// below zero, about -0.035 at 1.5, so weighted sums can leave the 0 to 255 range.
float TMitchellKernel::Filter(float Value) {
  const float a = std::fabs(Value);
  if (a < 1.0f) return (21.0f * a * a * a - 36.0f * a * a + 16.0f) / 18.0f;
  if (a < 2.0f) return (36.0f * a * a - 7.0f * a * a * a - 60.0f * a + 32.0f) / 18.0f;
  return 0;
}

// Whatever FCoeff is, the result is 1 at distance 0 and 0 at distances 1 and 2, so a whole pixel
// position returns the source pixel unchanged. The coefficient only shapes the curve between those
// points.
float TCubicKernel::Filter(float Value) {
  const float a = std::fabs(Value), c = FCoeff;
  if (a < 1.0f) return (c + 2.0f) * a * a * a - (c + 3.0f) * a * a + 1.0f;
  if (a < 2.0f) return c * (a * a * a - 5.0f * a * a + 8.0f * a - 4.0f);
  return 0;
}

void TCubicKernel::SetCoeff(float Value) {
  if (FCoeff != Value) {
    FCoeff = Value;
    Changed();
  }
}

void TCubicKernel::GetPublishedProperties(TPublishedProperties& List) {
  List.push_back({"Coeff", tkFloat, [this] { return TPropertyValue(double(FCoeff)); },
                  [this](const TPropertyValue& v) { SetCoeff(static_cast<float>(std::get<double>(v))); }});
}

// The floor selects one of four cubic segments and t is the position inside it. The sampler
// evaluates whole-pixel steps, so the four segments share one t, and their values add up to 1 for
// any bias and tension. At t = 0 only the segment for n = 0 is left, with the value 1.
float THermiteKernel::Filter(float Value) {
  const float n = std::floor(Value);
  const float t = std::fabs(n - Value);
  const float P = (1.0f + FBias) * (1.0f - FTension) / 2.0f;
  const float M = (1.0f - FBias) * (1.0f - FTension) / 2.0f;
  const float t2 = t * t, t3 = t2 * t;
  const float A = t3 - 2.0f * t2 + t, B = t3 - t2, C = 3.0f * t2 - 2.0f * t3;
  if (n == -2.0f) return B * M;
  if (n == -1.0f) return C + A * M + B * (P - M);
  if (n == 0.0f) return (P - M) * A + (1.0f - C) - B * P;
  if (n == 1.0f) return -A * P;
  return 0;
}

void THermiteKernel::SetBias(float Value) {
  if (FBias != Value) {
    FBias = Value;
    Changed();
  }
}

void THermiteKernel::SetTension(float Value) {
  if (FTension != Value) {
    FTension = Value;
    Changed();
  }
}

void THermiteKernel::GetPublishedProperties(TPublishedProperties& List) {
  List.push_back({"Bias", tkFloat, [this] { return TPropertyValue(double(FBias)); },
                  [this](const TPropertyValue& v) { SetBias(static_cast<float>(std::get<double>(v))); }});
  List.push_back({"Tension", tkFloat, [this] { return TPropertyValue(double(FTension)); },
                  [this](const TPropertyValue& v) { SetTension(static_cast<float>(std::get<double>(v))); }});
}

// Zero is answered first because both sines vanish there; the limit of the quotient is 1. FWidth
// is not tested here, so the curve itself has no cut-off.
float TSinshKernel::Filter(float Value) {
  if (Value == 0) return 1;
  return FCoeff * std::sin(Pi * Value) / std::sinh(Pi * FCoeff * Value);
}

void TSinshKernel::SetWidth(float Value) {
  if (FWidth != Value) {
    FWidth = Value;
    Changed();
  }
}

void TSinshKernel::SetCoeff(float Value) {
  // A zero coefficient is ignored, as it would make both the numerator and the denominator of
  // Filter zero for every non-zero distance.
  if (FCoeff != Value && Value != 0) {
    FCoeff = Value;
    Changed();
  }
}

void TSinshKernel::GetPublishedProperties(TPublishedProperties& List) {
  List.push_back({"Width", tkFloat, [this] { return TPropertyValue(double(FWidth)); },
                  [this](const TPropertyValue& v) { SetWidth(static_cast<float>(std::get<double>(v))); }});
  List.push_back({"Coeff", tkFloat, [this] { return TPropertyValue(double(FCoeff)); },
                  [this](const TPropertyValue& v) { SetCoeff(static_cast<float>(std::get<double>(v))); }});
}

// The window functions use the reciprocal instead of dividing, so it has to follow FWidth from the
// start; SetWidth keeps the two together afterwards.
TWindowedSincKernel::TWindowedSincKernel() { FWidthReciprocal = 1.0f / FWidth; }

// Shared by the windowed kernels: the ideal sinc curve is faded out by the virtual Window of the
// subclass. Window receives the absolute distance and, through this method, only values below
// FWidth.
float TWindowedSincKernel::Filter(float Value) {
  const float a = std::fabs(Value);
  if (a >= FWidth) return 0;
  return Sinc(a) * Window(a);
}

void TWindowedSincKernel::SetWidth(float Value) {
  // The limit is applied before the comparison, so setting 20 when the width is already 16 changes
  // nothing and sends no notification.
  Value = std::min(Value, 16.0f);
  if (FWidth != Value) {
    FWidth = Value;
    FWidthReciprocal = 1.0f / FWidth;
    Changed();
  }
}

void TWindowedSincKernel::GetPublishedProperties(TPublishedProperties& List) {
  List.push_back({"Width", tkFloat, [this] { return TPropertyValue(double(FWidth)); },
                  [this](const TPropertyValue& v) { SetWidth(static_cast<float>(std::get<double>(v))); }});
}

float TLanczosKernel::Window(float Value) { return Sinc(Value * FWidthReciprocal); }

// The usual 0.42, 0.5 and 0.08 form with its double-angle cosine rewritten as 2k² - 1, which saves
// a second cosine: 0.42 - 0.08 gives 0.34, and 2 * 0.08 gives 0.16. The window runs from 1 at the
// centre to 0 at the width.
float TBlackmanKernel::Window(float Value) {
  const float k = std::cos(Pi * Value * FWidthReciprocal);
  return 0.34f + 0.5f * k + 0.16f * k * k;
}

float THannKernel::Window(float Value) { return 0.5f + 0.5f * std::cos(Pi * Value * FWidthReciprocal); }

// Ends at 0.54 - 0.46 = 0.08 instead of 0, so the window has a small step at the width.
float THammingKernel::Window(float Value) { return 0.54f + 0.46f * std::cos(Pi * Value * FWidthReciprocal); }

TGaussianKernel::TGaussianKernel() { FSigmaReciprocalLn2 = -std::log(2.0f) / FSigma; }

// The stored factor is -ln 2 / FSigma, so the window falls to one half where Value squared equals
// FSigma. SetSigma and the constructor both derive it, and zero is refused because it is the
// divisor.
float TGaussianKernel::Window(float Value) { return std::exp(Value * Value * FSigmaReciprocalLn2); }

void TGaussianKernel::SetSigma(float Value) {
  if (FSigma != Value && Value != 0) {
    FSigma = Value;
    FSigmaReciprocalLn2 = -std::log(2.0f) / FSigma;
    Changed();
  }
}

void TGaussianKernel::GetPublishedProperties(TPublishedProperties& List) {
  TWindowedSincKernel::GetPublishedProperties(List);
  List.push_back({"Sigma", tkFloat, [this] { return TPropertyValue(double(FSigma)); },
                  [this](const TPropertyValue& v) { SetSigma(static_cast<float>(std::get<double>(v))); }});
}

namespace {
// Row n holds the polynomial for n + 2 terms, from the constant upwards in powers of the cosine.
// Shorter rows are filled with zeros by the language, which lets SetTerms copy a whole row
// regardless of the term count.
const double AlbrechtCoefficients[10][11] = {
    {0.5383553946707251, 0.4616446053292749},
    {0.346100822018625, 0.497340635096738, 0.156558542884637},
    {0.226982412792069, 0.457254070828427, 0.273199027957384, 0.0425644884221201},
    {0.14894260601583, 0.386001173639176, 0.340977403214053, 0.1139879604246, 0.0100908567063414},
    {0.0971676200107429, 0.308845222524055, 0.362623371437917, 0.188953325525116, 0.0402095714148751,
     0.0022008890872942},
    {0.0639644241143904, 0.239938645993528, 0.350159563238205, 0.247741118970808, 0.085438256055858,
     0.0123202033692932, 0.000437788257917735},
    {0.0421072107042137, 0.182076226633776, 0.317713781059942, 0.284438001373442, 0.136762237777383,
     0.0334038053504025, 0.00341677216705768, 8.19649337831348e-05},
    {0.0276143731612611, 0.135382228758844, 0.275287234472237, 0.298843335317801, 0.185319330279284,
     0.0648884482549063, 0.0117641910285655, 0.000885987580106899, 1.48711469943406e-05},
    {0.0179908225352538, 0.098795958606521, 0.229883817001211, 0.294113019095183, 0.224338977814325,
     0.103248806248099, 0.0275674109448523, 0.00383958622947123, 0.000218971708430106, 2.62981665347889e-06},
    {0.0118717127796602, 0.0719533651951142, 0.187887160922585, 0.275808174097291, 0.248904243244464,
     0.141729867200712, 0.0502002976228256, 0.0104589649084984, 0.0011361511274166, 4.96285981703436e-05,
     4.3430326268572e-07},
};
}  // namespace

TAlbrechtKernel::TAlbrechtKernel() {
  // Zero differs from every count SetTerms can arrive at, so the call below cannot stop at its
  // equality test and the coefficients are loaded.
  FTerms = 0;
  SetTerms(7);
}

float TAlbrechtKernel::Window(float Value) {
  // Evaluates the polynomial in the cosine from the highest coefficient down, with one
  // multiplication per term. For two terms that is 0.4616 * cs + 0.5384, which is 1 at the centre.
  const float cs = std::cos(Pi * Value * FWidthReciprocal);
  int32_t i = FTerms - 1;
  float result = static_cast<float>(FCoefPointer[i]);
  while (i > 0) {
    --i;
    result = result * cs + static_cast<float>(FCoefPointer[i]);
  }
  return result;
}

void TAlbrechtKernel::SetTerms(int32_t Value) {
  // The limits match the ten table rows: 2 selects row 0 and 11 selects row 9. Widening them
  // without adding rows would read beyond the table.
  Value = std::clamp(Value, 2, 11);
  if (FTerms != Value) {
    FTerms = Value;
    std::copy(std::begin(AlbrechtCoefficients[Value - 2]), std::end(AlbrechtCoefficients[Value - 2]), FCoefPointer);
    Changed();
  }
}

void TAlbrechtKernel::GetPublishedProperties(TPublishedProperties& List) {
  TWindowedSincKernel::GetPublishedProperties(List);
  List.push_back({"Terms", tkInteger, [this] { return TPropertyValue(int64_t(FTerms)); },
                  [this](const TPropertyValue& v) { SetTerms(static_cast<int32_t>(std::get<int64_t>(v))); }});
}

// ---------------------------------------------------------------------------------------
// Resamplers

void TPublishedResampler::GetPublishedProperties(TPublishedProperties& List) {
  List.push_back({"PixelAccessMode", tkEnumeration, [this] { return TPropertyValue(int64_t(FPixelAccessMode)); },
                  [this](const TPropertyValue& v) {
                    // The integer is limited to the four modes before the cast, because the
                    // switches in PrepareSampling have no default branch and would leave the
                    // reader pointer as it was.
                    SetPixelAccessMode(static_cast<TPixelAccessMode>(std::clamp<int64_t>(std::get<int64_t>(v), 0, 3)));
                  }});
}

void TPublishedResampler::AssignTo(TObject* Dest) {
  if (dynamic_cast<TCustomResampler*>(Dest) && dynamic_cast<IPublishedProperties*>(Dest)) {
    CopyPublishedProperties(this, Dest);
    return;
  }
  TCustomResampler::AssignTo(Dest);
}

// Prefers the sampler's own 64-bit entry, then the 32-bit one if the position fits, and only then
// floating point. The last loses precision as positions grow: around pixel 40000 neighbouring
// float values are 1/256 apart. Sampler must not be null.
TColor32 SampleFixed64(TCustomSampler* Sampler, int64_t X, int64_t Y) {
  if (auto* wide = dynamic_cast<IWideSampler*>(Sampler)) return wide->GetSampleFixed64(X, Y);
  if (FitsFixed(X, Y)) return Sampler->GetSampleFixed(static_cast<TFixed>(X), static_cast<TFixed>(Y));
  return Sampler->GetSampleFloat(static_cast<float>(static_cast<double>(X) / 65536.0),
                                 static_cast<float>(static_cast<double>(Y) / 65536.0));
}

TColor32 TPublishedResampler::GetSampleFixed64(int64_t X, int64_t Y) {
  if (FitsFixed(X, Y)) return GetSampleFixed(static_cast<TFixed>(X), static_cast<TFixed>(Y));
  return GetSampleFloat(static_cast<float>(static_cast<double>(X) / 65536.0),
                        static_cast<float>(static_cast<double>(Y) / 65536.0));
}

// TNearestResampler

void TNearestResampler::PrepareSampling() {
  TPublishedResampler::PrepareSampling();
  switch (FPixelAccessMode) {
    case pamUnsafe:
      FGetSampleInt = &TNearestResampler::GetPixelUnsafe;
      break;
    case pamSafe:
      FGetSampleInt = &TNearestResampler::GetPixelSafe;
      break;
    case pamWrap:
      FGetSampleInt = &TNearestResampler::GetPixelWrap;
      break;
    case pamTransparentEdge:
      FGetSampleInt = &TNearestResampler::GetPixelTransparentEdge;
      break;
  }
}

TColor32 TNearestResampler::GetPixelTransparentEdge(int32_t X, int32_t Y) {
  const TRect& c = FClipRect;
  if (RectIsEmpty(c)) return 0;
  // An outside position takes the nearest edge pixel's colour with its alpha cleared. With a clip
  // from 0 to 10, X = -5 gives the colour of column 0 at alpha 0, so blending near the edge meets
  // the edge colour and not black.
  const int32_t x = std::clamp(X, c.Left, c.Right - 1), y = std::clamp(Y, c.Top, c.Bottom - 1);
  const TColor32 color = FBitmap->GetPixel(x, y);
  return (x != X || y != Y) ? (color & 0x00FFFFFFu) : color;
}

TColor32 TNearestResampler::GetSampleInt(int32_t X, int32_t Y) {
  // A bitmap's own reads (GetPixelXR) come without PrepareSampling.
  if (!FGetSampleInt) PrepareSampling();
  return (this->*FGetSampleInt)(X, Y);
}

TColor32 TNearestResampler::GetSampleFixed(TFixed X, TFixed Y) {
  return GetSampleInt(FixedToIntRound(X), FixedToIntRound(Y));
}

TColor32 TNearestResampler::GetSampleFixed64(int64_t X, int64_t Y) {
  if (FitsFixed(X, Y)) return GetSampleFixed(static_cast<TFixed>(X), static_cast<TFixed>(Y));
  // Adding 0x7FFF rounds to the nearest pixel with an exact half going down, so 40000.5 reads
  // pixel 40000. The sum is made in 64 bits and limited afterwards.
  return GetSampleInt(SaturateIndex((X + 0x7FFF) >> 16), SaturateIndex((Y + 0x7FFF) >> 16));
}

TColor32 TNearestResampler::GetSampleFloat(float X, float Y) {
  // NaN and infinities must be caught before the conversion, since clamping leaves NaN as it is
  // and casting it to an integer is undefined.
  if (!std::isfinite(X) || !std::isfinite(Y))
    return FPixelAccessMode == pamTransparentEdge ? 0 : FBitmap->OuterColor();
  return GetSampleInt(SaturateToInt(std::nearbyint(X)), SaturateToInt(std::nearbyint(Y)));
}

void TNearestResampler::Resample(TCustomBitmap32* Dst, const TRect& DstRect, const TRect& DstClip,
                                 TCustomBitmap32* Src, const TRect& SrcRect, TDrawMode CombineOp,
                                 const TPixelCombineEvent& CombineCallBack) {
  StretchNearestNeighbour(Dst, DstRect, DstClip, Src, SrcRect, CombineOp, CombineCallBack);
}

// TLinearResampler

TLinearResampler::TLinearResampler() : FLinearKernel(New<TLinearKernel>()) {}

TLinearResampler::TLinearResampler(TCustomBitmap32* ABitmap)
    : TPublishedResampler(ABitmap), FLinearKernel(New<TLinearKernel>()) {}

// The kernel belongs to the resampler. Point sampling does not use it; it is there for the path of
// Resample that needs a filter.
TLinearResampler::~TLinearResampler() { delete FLinearKernel; }

void TLinearResampler::PrepareSampling() {
  TPublishedResampler::PrepareSampling();
  switch (FPixelAccessMode) {
    case pamUnsafe:
      FGetSampleFixed = &TLinearResampler::GetPixelUnsafe;
      break;
    case pamSafe:
      FGetSampleFixed = &TLinearResampler::GetPixelSafe;
      break;
    case pamWrap:
      FGetSampleFixed = &TLinearResampler::GetPixelWrap;
      break;
    case pamTransparentEdge:
      FGetSampleFixed = &TLinearResampler::GetPixelTransparentEdge;
      break;
  }
}

TColor32 TLinearResampler::GetSampleFixed(TFixed X, TFixed Y) {
  if (!FGetSampleFixed) PrepareSampling();
  return (this->*FGetSampleFixed)(X, Y);
}

TColor32 TLinearResampler::GetSampleFloat(float X, float Y) {
  if (!std::isfinite(X) || !std::isfinite(Y))
    return FPixelAccessMode == pamTransparentEdge ? 0 : FBitmap->OuterColor();
  // Positions far beyond every bitmap are held at 2^46 (2^30 pixels), still outside.
  constexpr double lim = 70368744177664.0;
  // A float times 65536 is exact in double, so the only rounding is the one to 1/65536 pixel, and
  // limiting before the cast keeps the conversion defined.
  const double fx = std::clamp(std::nearbyint(double(X) * 65536.0), -lim, lim);
  const double fy = std::clamp(std::nearbyint(double(Y) * 65536.0), -lim, lim);
  return GetSampleFixed64(static_cast<int64_t>(fx), static_cast<int64_t>(fy));
}

TColor32 TLinearResampler::GetSampleFixed64(int64_t X, int64_t Y) {
  if (FitsFixed(X, Y)) return GetSampleFixed(static_cast<TFixed>(X), static_cast<TFixed>(Y));
  if (!FGetSampleFixed) PrepareSampling();
  switch (FPixelAccessMode) {
    case pamWrap: return WrapSubPixelRead64(FBitmap, X, Y);
    case pamTransparentEdge: return TransparentEdgeRead<int64_t>(X, Y);
    // The unchecked read promises positions inside the bitmap; the checked one gives the
    // same there and keeps a far position from reading outside the store.
    default: return SafeSubPixelRead64(FBitmap, X, Y);
  }
}

TColor32 TLinearResampler::GetPixelTransparentEdge(TFixed X, TFixed Y) { return TransparentEdgeRead<TFixed>(X, Y); }

// One body for 32-bit and 64-bit positions. Inside the clip it is an ordinary bilinear read; in
// the one-pixel border around the edge it blends edge pixels with copies of them that have alpha
// 0, so the picture fades out without changing colour; farther out it returns 0.
template <class TPos>
TColor32 TLinearResampler::TransparentEdgeRead(TPos X, TPos Y) {
  const int32_t L = FClipRect.Left, T = FClipRect.Top, R = FClipRect.Right, B = FClipRect.Bottom;
  if (RectIsEmpty(FClipRect)) return 0;
  const TPos hx = X >> 16, hy = Y >> 16;
  // The bilinear read rounds to 1/256 first: a position less than 1/512 pixel before the
  // last column or row would take its right or lower neighbour from beyond the clip, so
  // those go through the edge rule below.
  const int64_t rx = (int64_t(X) + 127) >> 16, ry = (int64_t(Y) + 127) >> 16;
  if (L <= hx && hx < R - 1 && T <= hy && hy < B - 1 && rx < R - 1 && ry < B - 1) {
    // Chosen at compile time, because GetPixelX is used for 32-bit positions only. The 64-bit
    // branch makes the same rounding to 1/256 itself, as SubPixelRead64 expects positions in that
    // unit.
    if constexpr (sizeof(TPos) == sizeof(TFixed))
      return FBitmap->GetPixelX(X, Y);
    else
      return SubPixelRead64(FBitmap, (int64_t(X) + 127) >> 8, (int64_t(Y) + 127) >> 8);
  }
  if (hx < L - 1 || hy < T - 1 || hx > R - 1 || hy > B - 1) return 0;
  const int32_t sx = X > 0 ? 1 : (X < 0 ? -1 : 0), sy = Y > 0 ? 1 : (Y < 0 ? -1 : 0);
  // hx and hy lie within L - 1 .. R - 1 and T - 1 .. B - 1 here.
  const int32_t ix = static_cast<int32_t>(hx), iy = static_cast<int32_t>(hy);
  // Clamping makes both columns the same edge pixel in the border, and the alpha clearing below
  // then separates them. With L = 0 and X = -0.25 the index is -1, both columns read 0, the first
  // is made transparent and the second keeps its alpha.
  const int32_t x1 = std::clamp(ix, L, R - 1), x2 = std::clamp(ix + sx, L, R - 1);
  const int32_t y1 = std::clamp(iy, T, B - 1), y2 = std::clamp(iy + sy, T, B - 1);
  TColor32 c11 = FBitmap->GetPixel(x1, y1), c21 = FBitmap->GetPixel(x2, y1);
  TColor32 c12 = FBitmap->GetPixel(x1, y2), c22 = FBitmap->GetPixel(x2, y2);
  if (int64_t(X) <= int64_t(L) * 65536) {
    c11 &= 0x00FFFFFFu;
    c12 &= 0x00FFFFFFu;
  } else if (ix == R - 1) {
    c21 &= 0x00FFFFFFu;
    c22 &= 0x00FFFFFFu;
  }
  if (int64_t(Y) <= int64_t(T) * 65536) {
    c11 &= 0x00FFFFFFu;
    c21 &= 0x00FFFFFFu;
  } else if (iy == B - 1) {
    c12 &= 0x00FFFFFFu;
    c22 &= 0x00FFFFFFu;
  }
  // For a value from 0 to 255, exclusive or with 255 is the same as 255 minus it, which gives the
  // weight of the first pixel of each pair. At X = -0.25 the fraction is 192, so the transparent
  // copy takes table entry 63 and the visible one the rest.
  const uint32_t wx = GammaTable[((static_cast<uint64_t>(X) >> 8) & 255u) ^ 255u];
  const uint32_t wy = GammaTable[((static_cast<uint64_t>(Y) >> 8) & 255u) ^ 255u];
  const TColor32 top = CombineValue(c11, c21, wx);
  const TColor32 bottom = CombineValue(c12, c22, wx);
  return CombineValue(top, bottom, wy);
}

void TLinearResampler::Resample(TCustomBitmap32* Dst, const TRect& DstRect, const TRect& DstClip,
                                TCustomBitmap32* Src, const TRect& SrcRect, TDrawMode CombineOp,
                                const TPixelCombineEvent& CombineCallBack) {
  // The 2 x 2 method is kept for enlarging in both directions from a source with at least two
  // pixels each way. Equal size, shrinking in either direction or a one-pixel source goes through
  // the tent kernel instead.
  if (DstRect.Width() > SrcRect.Width() && DstRect.Height() > SrcRect.Height() && SrcRect.Width() > 1 &&
      SrcRect.Height() > 1)
    StretchBilinear(Dst, DstRect, DstClip, Src, SrcRect, CombineOp, CombineCallBack);
  else
    ResampleWithKernel(Dst, DstRect, DstClip, Src, SrcRect, FLinearKernel, CombineOp, CombineCallBack);
}

void TDraftResampler::Resample(TCustomBitmap32* Dst, const TRect& DstRect, const TRect& DstClip,
                               TCustomBitmap32* Src, const TRect& SrcRect, TDrawMode CombineOp,
                               const TPixelCombineEvent& CombineCallBack) {
  StretchDraft(Dst, DstRect, DstClip, Src, SrcRect, CombineOp, CombineCallBack);
}

// TKernelResampler

TKernelResampler::TKernelResampler() { InitKernel(); }

TKernelResampler::TKernelResampler(TCustomBitmap32* ABitmap) : TPublishedResampler(ABitmap) { InitKernel(); }

TKernelResampler::~TKernelResampler() { delete FKernel; }

void TKernelResampler::InitKernel() {
  FKernel = New<TBoxKernel>();
  FKernel->FObserver = this;
}

// Takes ownership of Value and deletes the previous kernel. Null is ignored because the sampling
// code uses FKernel without testing it, and passing the current kernel must return early or it
// would be deleted and then stored.
void TKernelResampler::SetKernel(TCustomKernel* Value) {
  if (!Value || Value == FKernel) return;
  delete FKernel;
  FKernel = Value;
  FKernel->FObserver = this;
  Changed();
}

void TKernelResampler::SetKernelClassName(const std::string& Value) {
  if (Value.empty() || Value == FKernel->ClassName()) return;
  if (TCustomKernelClass cls = KernelList().Find(Value)) {
    // The new kernel is created before the old one is deleted, so an exception from Create leaves
    // the resampler with its working kernel. An unknown name changes nothing.
    TCustomKernel* k = cls->Create();
    delete FKernel;
    FKernel = k;
    FKernel->FObserver = this;
    Changed();
  }
}

void TKernelResampler::SetKernelMode(TKernelMode Value) {
  if (FKernelMode != Value) {
    FKernelMode = Value;
    Changed();
  }
}

void TKernelResampler::SetTableSize(int32_t Value) {
  // At least 2, since PrepareSampling divides by FTableSize - 1.
  Value = std::max(Value, 2);
  if (FTableSize != Value) {
    FTableSize = Value;
    Changed();
  }
}

void TKernelResampler::GetPublishedProperties(TPublishedProperties& List) {
  TPublishedResampler::GetPublishedProperties(List);
  List.push_back({"KernelClassName", tkString, [this] { return TPropertyValue(KernelClassName()); },
                  [this](const TPropertyValue& v) { SetKernelClassName(std::get<std::string>(v)); }});
  List.push_back({"Kernel", tkClass, [this] { return TPropertyValue(static_cast<TObject*>(FKernel)); }, nullptr});
  List.push_back({"KernelMode", tkEnumeration, [this] { return TPropertyValue(int64_t(FKernelMode)); },
                  [this](const TPropertyValue& v) {
                    SetKernelMode(static_cast<TKernelMode>(std::clamp<int64_t>(std::get<int64_t>(v), 0, 2)));
                  }});
  List.push_back({"TableSize", tkInteger, [this] { return TPropertyValue(int64_t(FTableSize)); },
                  [this](const TPropertyValue& v) {
                    SetTableSize(static_cast<int32_t>(std::clamp<int64_t>(std::get<int64_t>(v), 0, INT32_MAX)));
                  }});
}

namespace {
// The window's half width; a kernel of absurd or undefined width is held to a window the
// sample arrays can take.
constexpr int32_t MaxKernelReach = 64;
int32_t KernelReach(TCustomKernel* Kernel) {
  const float w = Kernel->GetWidth();
  // Written as a negated comparison so that NaN also ends here, along with zero and negative
  // widths. Otherwise the width is rounded up: 0.5 gives 1, and 100 is held at 64.
  if (!(w > 0)) return 0;
  return static_cast<int32_t>(std::min(std::ceil(double(w)), double(MaxKernelReach)));
}
}  // namespace

void TKernelResampler::PrepareSampling() {
  TPublishedResampler::PrepareSampling();
  FPrepared = true;
  if (FBitmap) FOuterColor = FBitmap->OuterColor();
  if (FKernelMode == kmDynamic) return;
  const int32_t a = KernelReach(FKernel);
  FWeightTable = std::make_unique<TIntegerMap>();
  // One row of 2 * a + 1 weights per fractional offset. Rows 0 to FTableSize - 1 cover offsets 0
  // to 1, and one more row lies just past 1 so that the linear mode finds a following row. With a
  // size of 32, row 31 stands for offset 1 and row 32 for 32/31.
  FWeightTable->SetSize(2 * a + 1, FTableSize + 1);
  for (int32_t c = 0; c <= FTableSize; ++c) {
    int32_t* row = FWeightTable->Scanline(c);
    const float f = static_cast<float>(c) / static_cast<float>(FTableSize - 1);
    for (int32_t i = -a; i <= a; ++i) row[i + a] = RoundWeight(FKernel->Filter(static_cast<float>(i) + f));
    AdjustCentre(row, a);
  }
}

void TKernelResampler::FinalizeSampling() {
  FPrepared = false;
  if (FKernelMode != kmDynamic) FWeightTable.reset();
}

// Fills W with 2 * A + 1 weights totalling 256 for the offset F, the distance from the position up
// to the next whole pixel. If the table's width does not match A, as after a change of the
// kernel's width, the weights are computed directly instead of being read from rows of another
// length.
void TKernelResampler::ComputeWeights(float F, int32_t* W, int32_t A) {
  const int32_t n = 2 * A + 1;
  if (FKernelMode == kmDynamic || !FWeightTable || FWeightTable->Width() != n) {
    for (int32_t i = -A; i <= A; ++i) W[i + A] = RoundWeight(FKernel->Filter(static_cast<float>(i) + F));
    AdjustCentre(W, A);
    return;
  }
  const int32_t last = FWeightTable->Height() - 1;
  if (FKernelMode == kmTableNearest) {
    // Takes the nearest stored row. With a table size of 32, F = 0.25 gives 7.75 and so row 8.
    const int32_t r = std::clamp(RoundToInt(F * static_cast<float>(FTableSize - 1)), 0, last);
    std::memcpy(W, FWeightTable->Scanline(r), sizeof(int32_t) * size_t(n));
    return;
  }
  const int32_t u = RoundToInt(F * static_cast<float>(FTableSize - 1) * 65536.0f);
  // Splits the row position into a whole row and a 16-bit fraction. With a size of 32, F = 0.25
  // gives row 7 and fraction 49152, which mixes one quarter of row 7 with three quarters of row 8.
  // The limit of last - 1 keeps r + 1 inside the table.
  const int32_t r = std::clamp(u >> 16, 0, last - 1), f = u & 0xFFFF;
  const int32_t* w0 = FWeightTable->Scanline(r);
  const int32_t* w1 = FWeightTable->Scanline(r + 1);
  for (int32_t i = 0; i < n; ++i) W[i] = w0[i] + ((w1[i] - w0[i]) * f + 0x7FFF) / 65536;
  // Both rows total 256, but rounding each mixed entry separately can shift the total, so it is
  // restored here.
  AdjustCentre(W, A);
}

TColor32 TKernelResampler::GetSampleFloat(float X, float Y) { return SampleAt(X, Y); }

TColor32 TKernelResampler::GetSampleFixed64(int64_t X, int64_t Y) {
  if (FitsFixed(X, Y)) return GetSampleFixed(static_cast<TFixed>(X), static_cast<TFixed>(Y));
  return SampleAt(static_cast<double>(X) / 65536.0, static_cast<double>(Y) / 65536.0);
}

// Adds up a window of (2a + 1) x (2a + 1) pixels around the rounded-up position, in premultiplied
// colour, and divides the alpha out again at the end. For X = 2.25 the centre is pixel 3 and the
// offset 0.75, so pixel 2 is weighted by Filter(-0.25) and pixel 3 by Filter(0.75).
TColor32 TKernelResampler::SampleAt(double X, double Y) {
  const TPixelAccessMode mode = FPixelAccessMode;
  if (!FBitmap) return 0;
  // A bitmap's own reads (GetPixelFR) come without PrepareSampling.
  if (!FPrepared) PrepareSampling();
  const TColor32 outside = mode == pamTransparentEdge ? 0 : FOuterColor;
  // Undefined positions read nothing.
  if (!std::isfinite(X) || !std::isfinite(Y)) return outside;
  if (mode == pamWrap && RectIsEmpty(FClipRect)) return outside;
  const int32_t a = KernelReach(FKernel);
  const int32_t cx = SaturateToInt(std::ceil(X)), cy = SaturateToInt(std::ceil(Y));
  const TRect& c = FClipRect;
  int32_t x0 = -a, x1 = a, y0 = -a, y1 = a;
  bool cut = false;
  // Only these two modes trim the window to the clip. Wrapping redirects each index instead, and
  // the unchecked mode requires the whole window to lie inside the bitmap. A centre equal to
  // c.Right or c.Bottom is still accepted, because pixels to its left or above may be inside.
  if (mode == pamSafe || mode == pamTransparentEdge) {
    if (cx < c.Left || cx > c.Right || cy < c.Top || cy > c.Bottom) return outside;
    x0 = std::max(-a, c.Left - cx);
    x1 = std::min(a, c.Right - cx - 1);
    y0 = std::max(-a, c.Top - cy);
    y1 = std::min(a, c.Bottom - cy - 1);
    cut = x0 != -a || x1 != a || y0 != -a || y1 != a;
  }
  int32_t wxBuf[2 * MaxKernelReach + 1], wyBuf[2 * MaxKernelReach + 1];
  // The subtraction is made in double before narrowing, so the fraction stays accurate even when
  // the position is too large for a float to hold it.
  ComputeWeights(static_cast<float>(double(cx) - X), wxBuf, a);
  ComputeWeights(static_cast<float>(double(cy) - Y), wyBuf, a);
  // Moves the pointers to the centre entry so that the loops can index from -a to a.
  const int32_t* wx = wxBuf + a;
  const int32_t* wy = wyBuf + a;

  int32_t ta = 0, tr = 0, tg = 0, tb = 0;
  for (int32_t j = y0; j <= y1; ++j) {
    if (wy[j] == 0) continue;
    int32_t sa = 0, sr = 0, sg = 0, sb = 0;
    int32_t py = cy + j;
    if (mode == pamWrap) py = FBitmap->WrapProcVert(py, c.Top, c.Bottom - 1);
    for (int32_t i = x0; i <= x1; ++i) {
      int32_t px = cx + i;
      if (mode == pamWrap) px = FBitmap->WrapProcHorz(px, c.Left, c.Right - 1);
      const TColor32 p = FBitmap->GetPixel(px, py);
      const int32_t A = static_cast<int32_t>(p >> 24);
      if (A == 0) continue;
      const int32_t w = wx[i];
      int32_t R = (p >> 16) & 0xFF, G = (p >> 8) & 0xFF, Bl = p & 0xFF;
      // Colour is multiplied by alpha before weighting, otherwise the hidden colour of nearly
      // transparent pixels would show in the result. Fully transparent pixels add nothing and were
      // skipped above.
      if (A != 255) {
        R = R * A / 255;
        G = G * A / 255;
        Bl = Bl * A / 255;
      }
      sa += A * w;
      sr += R * w;
      sg += G * w;
      sb += Bl * w;
    }
    ta += sa * wy[j];
    tr += sr * wy[j];
    tg += sg * wy[j];
    tb += sb * wy[j];
  }
  // The full weights total 256 * 256 = 65536, so what the trimmed window lacks is the share of the
  // area outside the clip, filled here with the premultiplied outer colour. With inX = 128 and inY
  // = 256 the rest is 32768, which is one half. A transparent outer colour would add nothing.
  if (mode == pamSafe && cut && (FOuterColor >> 24) != 0) {
    int32_t inX = 0, inY = 0;
    for (int32_t i = x0; i <= x1; ++i) inX += wx[i];
    for (int32_t j = y0; j <= y1; ++j) inY += wy[j];
    const int32_t rest = 65536 - inX * inY;
    const int32_t D = static_cast<int32_t>(FOuterColor >> 24);
    ta += D * rest;
    tr += static_cast<int32_t>((FOuterColor >> 16) & 0xFF) * D / 255 * rest;
    tg += static_cast<int32_t>((FOuterColor >> 8) & 0xFF) * D / 255 * rest;
    tb += static_cast<int32_t>(FOuterColor & 0xFF) * D / 255 * rest;
  }
  // Removes the 16 fraction bits gathered from the two weights, rounding to nearest with an exact
  // half going down.
  const auto toV = [](int32_t t) { return (t + 0x7FFF) >> 16; };
  int32_t va = toV(ta), vr = toV(tr), vg = toV(tg), vb = toV(tb);
  // Negative weights can push a sum below 0 or above 255, so such kernels have their channels
  // limited first: -12 becomes 0 and 270 becomes 255. The colours are limited again after the
  // division by alpha, since a colour sum may exceed the alpha sum.
  if (FKernel->NeedsClamping()) {
    const auto clamp16 = [](int32_t v) { return std::clamp<int32_t>(static_cast<int16_t>(v), 0, 255); };
    va = clamp16(va);
    vr = clamp16(vr);
    vg = clamp16(vg);
    vb = clamp16(vb);
    if (va == 0) return 0;
    if (va != 255) {
      vr = std::clamp(vr * 255 / va, 0, 255);
      vg = std::clamp(vg * 255 / va, 0, 255);
      vb = std::clamp(vb * 255 / va, 0, 255);
    }
  } else {
    va &= 0xFF;
    if (va == 0) return 0;
    if (va != 255) {
      // Undoes the premultiplication: alpha 128 with a summed red of 64 gives 64 * 255 / 128 =
      // 127. Zero alpha has already returned, so the divisor is never zero.
      vr = vr * 255 / va;
      vg = vg * 255 / va;
      vb = vb * 255 / va;
    }
    vr &= 0xFF;
    vg &= 0xFF;
    vb &= 0xFF;
  }
  return static_cast<TColor32>(va) << 24 | static_cast<TColor32>(vr) << 16 | static_cast<TColor32>(vg) << 8 |
         static_cast<TColor32>(vb);
}

void TKernelResampler::Resample(TCustomBitmap32* Dst, const TRect& DstRect, const TRect& DstClip,
                                TCustomBitmap32* Src, const TRect& SrcRect, TDrawMode CombineOp,
                                const TPixelCombineEvent& CombineCallBack) {
  ResampleWithKernel(Dst, DstRect, DstClip, Src, SrcRect, FKernel, CombineOp, CombineCallBack);
}

// ---------------------------------------------------------------------------------------
// Nested samplers

TCustomSampler* TNestedSampler::Nested() {
  if (!FSampler) throw ENestedException("Nested sampler is nil");
  return FSampler;
}

void TNestedSampler::PrepareSampling() { Nested()->PrepareSampling(); }
void TNestedSampler::FinalizeSampling() { Nested()->FinalizeSampling(); }
bool TNestedSampler::HasBounds() { return Nested()->HasBounds(); }
TFloatRect TNestedSampler::GetSampleBounds() { return Nested()->GetSampleBounds(); }
TColor32 TNestedSampler::GetSampleInt(int32_t X, int32_t Y) { return Nested()->GetSampleInt(X, Y); }
TColor32 TNestedSampler::GetSampleFixed(TFixed X, TFixed Y) { return Nested()->GetSampleFixed(X, Y); }
TColor32 TNestedSampler::GetSampleFloat(float X, float Y) { return Nested()->GetSampleFloat(X, Y); }
TColor32 TNestedSampler::GetSampleFixed64(int64_t X, int64_t Y) { return SampleFixed64(Nested(), X, Y); }

TTransformer::TTransformer(TCustomSampler* ASampler, TTransformation* ATransformation)
    : TNestedSampler(ASampler), FTransformation(ATransformation) {}

namespace {
// Pictures and areas within this many pixels of the origin take the 16.16 positions; the
// margin keeps the half-pixel offsets and the bilinear neighbour inside the 32-bit range.
constexpr int32_t FixedReach = 32000;
constexpr int64_t FixedReach16 = int64_t(FixedReach) << 16;

bool WithinFixedReach(const TFloatRect& R) {
  // NaN fails both comparisons, so an undefined rectangle counts as out of reach and selects the
  // wide arithmetic.
  const auto in = [](float v) { return v >= -float(FixedReach) && v <= float(FixedReach); };
  return in(R.Left) && in(R.Top) && in(R.Right) && in(R.Bottom);
}

// A 16.16 position of a double, held at 2^46 (2^30 pixels) on either side.
inline int64_t ToFixed64(double v) {
  constexpr double lim = 70368744177664.0;
  // Only NaN differs from itself. It is sent to the far negative limit because the clamp would
  // pass it on and the integer conversion would be undefined.
  if (!(v == v)) return -static_cast<int64_t>(lim);
  return static_cast<int64_t>(std::nearbyint(std::clamp(v * 65536.0, -lim, lim)));
}
}  // namespace

// Prepares the nested sampler before asking for its bounds, then decides whether 16.16 arithmetic
// is good enough for the whole run. FWide is set when the affine inverse is not exact in fixed
// point, or when either the source area or the area it maps to goes beyond FixedReach.
void TTransformer::PrepareSampling() {
  TNestedSampler::PrepareSampling();
  if (FTransformation && !FTransformation->TransformValid) FTransformation->PrepareTransform();
  FAffine = dynamic_cast<T3x3Transformation*>(FTransformation);
  // The source area the samples can come from, and the area it covers; a sampler without
  // bounds (wrapping) is judged per sample.
  FWide = false;
  if (!FTransformation) return;
  if (FAffine && !FAffine->InverseFixedExact()) {
    FWide = true;
    return;
  }
  TFloatRect source = FTransformation->SrcRect();
  if (Nested()->HasBounds()) IntersectRects(source, Nested()->GetSampleBounds(), source);
  if (!WithinFixedReach(source) || !WithinFixedReach(FTransformation->GetTransformedBounds(source))) FWide = true;
}

// A bounded result needs both parts: an unbounded nested sampler can supply pixels everywhere, and
// some transformations have no finite image.
bool TTransformer::HasBounds() { return FTransformation->HasTransformedBounds() && Nested()->HasBounds(); }

// The intersection has to come before the mapping, because both rectangles are in source
// coordinates while the result is in destination coordinates.
TFloatRect TTransformer::GetSampleBounds() {
  TFloatRect r;
  IntersectRects(r, Nested()->GetSampleBounds(), FTransformation->SrcRect());
  return FTransformation->GetTransformedBounds(r);
}

TColor32 TTransformer::SampleWide(int64_t X, int64_t Y) {
  double u, v;
  FTransformation->ReverseTransformDouble(static_cast<double>(X) / 65536.0, static_cast<double>(Y) / 65536.0, u, v);
  // Takes off the half pixel that the callers added before the mapping, which leads back from
  // positions measured at pixel centres to the sampler's own coordinates.
  return SampleFixed64(Nested(), ToFixed64(u) - 0x7FFF, ToFixed64(v) - 0x7FFF);
}

// X and Y arrive with the half-pixel offset already added, and it is removed after the mapping.
// Under an identity matrix pixel 3 enters as 3 * 65536 + 0x7FFF and leaves as exactly 3 * 65536.
// The range is tested for each call as well, since FWide only describes the prepared areas.
TColor32 TTransformer::SampleAtFixed(int64_t X, int64_t Y) {
  if (!FWide && X >= -FixedReach16 && X <= FixedReach16 && Y >= -FixedReach16 && Y <= FixedReach16) {
    if (FAffine) {
      // The fixed reverse mapping (FixedMultiply of each term, a 64-bit product shifted by
      // 16), held in 64 bits so that a position mapped far away is noticed.
      const TFixedMatrix& M = FAffine->InverseFixedMatrix();
      const int64_t u = ((int64_t(M[0][0]) * X) >> 16) + ((int64_t(M[1][0]) * Y) >> 16) + M[2][0];
      const int64_t v = ((int64_t(M[0][1]) * X) >> 16) + ((int64_t(M[1][1]) * Y) >> 16) + M[2][1];
      // An affine result beyond the reach is dropped and mapped again in double by SampleWide,
      // rather than being cut to 32 bits and reading an unrelated pixel.
      if (u >= -FixedReach16 && u <= FixedReach16 && v >= -FixedReach16 && v <= FixedReach16)
        return Nested()->GetSampleFixed(static_cast<TFixed>(u - 0x7FFF), static_cast<TFixed>(v - 0x7FFF));
    } else {
      TFixed u, v;
      FTransformation->ReverseTransformFixed(static_cast<TFixed>(X), static_cast<TFixed>(Y), u, v);
      // The subtraction is unsigned because it may wrap near the lowest value, which would be
      // undefined in signed arithmetic.
      return Nested()->GetSampleFixed(static_cast<TFixed>(uint32_t(u) - 0x7FFFu),
                                      static_cast<TFixed>(uint32_t(v) - 0x7FFFu));
    }
  }
  return SampleWide(X, Y);
}

TColor32 TTransformer::GetSampleInt(int32_t X, int32_t Y) {
  return SampleAtFixed(int64_t(X) * 65536 + 0x7FFF, int64_t(Y) * 65536 + 0x7FFF);
}

TColor32 TTransformer::GetSampleFixed(TFixed X, TFixed Y) {
  return SampleAtFixed(int64_t(X) + 0x7FFF, int64_t(Y) + 0x7FFF);
}

TColor32 TTransformer::GetSampleFixed64(int64_t X, int64_t Y) {
  return SampleAtFixed(X + 0x7FFF, Y + 0x7FFF);
}

TColor32 TTransformer::GetSampleFloat(float X, float Y) {
  float u, v;
  FTransformation->ReverseTransformFloat(X + 0.5f, Y + 0.5f, u, v);
  return Nested()->GetSampleFloat(u - 0.5f, v - 0.5f);
}

// ---------------------------------------------------------------------------------------
// Bound operations

namespace {

// Averages each channel on its own, without weighting colour by alpha. Pitch is counted in bytes,
// which is why the row pointer is a byte pointer.
TColor32 AverageBlockPortable(int32_t W, int32_t H, const TColor32* Src, int32_t Pitch) {
  uint64_t sum[4] = {0, 0, 0, 0};
  const auto* row = reinterpret_cast<const uint8_t*>(Src);
  for (int32_t y = 0; y < H; ++y, row += Pitch) {
    const auto* p = reinterpret_cast<const TColor32*>(row);
    for (int32_t x = 0; x < W; ++x) {
      const TColor32 c = p[x];
      sum[0] += c & 0xFF;
      sum[1] += (c >> 8) & 0xFF;
      sum[2] += (c >> 16) & 0xFF;
      sum[3] += c >> 24;
    }
  }
  const uint64_t n = uint64_t(W) * uint64_t(H);
  if (n == 0) return 0;
  // Multiplying by a 24-bit reciprocal replaces a division per channel, at the price of rounding
  // down twice. Three pixels of 255 give 765 * 5592405, which shifts down to 254. The SSE2 version
  // has to keep this formula to return the same values.
  const uint64_t k = 16777216u / n;
  TColor32 result = 0;
  for (int ch = 0; ch < 4; ++ch) {
    // Beyond 16777216 pixels k is 0; the plain truncated mean stands in.
    const uint64_t v = k != 0 ? (sum[ch] * k) >> 24 : sum[ch] / n;
    result |= static_cast<TColor32>(std::min<uint64_t>(v, 255)) << (8 * ch);
  }
  return result;
}

// WX weights the left pixels and WY the upper row C11, each from 0 to 256, so 256 for both returns
// C11[0] unchanged. Both pointers need two readable pixels.
TColor32 InterpolateBilinearPortable(int32_t WX, int32_t WY, const TColor32* C11, const TColor32* C21) {
  TColor32 result = 0;
  const uint32_t wx = static_cast<uint32_t>(WX), wy = static_cast<uint32_t>(WY);
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t c11 = (C11[0] >> shift) & 0xFF, c12 = (C11[1] >> shift) & 0xFF;
    const uint32_t c21 = (C21[0] >> shift) & 0xFF, c22 = (C21[1] >> shift) & 0xFF;
    const uint32_t top = (c11 * wx + c12 * (256 - wx)) >> 8;
    const uint32_t bottom = (c21 * wx + c22 * (256 - wx)) >> 8;
    result |= (((top * wy + bottom * (256 - wy)) >> 8) & 0xFF) << shift;
  }
  return result;
}

#if defined(__SSE2__)
// The same results four channels at a time.
TColor32 AverageBlockSSE2(int32_t W, int32_t H, const TColor32* Src, int32_t Pitch) {
  // A row's 32-bit lane sums hold up to 16,843,009 pixels of 255.
  if (W > 16000000) return AverageBlockPortable(W, H, Src, Pitch);
  const __m128i zero = _mm_setzero_si128();
  uint64_t sum[4] = {0, 0, 0, 0};
  const auto* row = reinterpret_cast<const uint8_t*>(Src);
  for (int32_t y = 0; y < H; ++y, row += Pitch) {
    const auto* p = reinterpret_cast<const TColor32*>(row);
    __m128i acc = zero;
    for (int32_t x = 0; x < W; ++x) {
      // Spreads the four channel bytes into four 32-bit lanes, lowest byte first, so lane order
      // matches the channel order of sum.
      const __m128i px = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(p[x])), zero), zero);
      acc = _mm_add_epi32(acc, px);
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    // The 32-bit lanes are emptied into 64-bit totals after each row, so the row width alone
    // decides whether they can overflow and not the height.
    for (int ch = 0; ch < 4; ++ch) sum[ch] += lanes[ch];
  }
  const uint64_t n = uint64_t(W) * uint64_t(H);
  if (n == 0) return 0;
  const uint64_t k = 16777216u / n;
  TColor32 result = 0;
  for (int ch = 0; ch < 4; ++ch) {
    const uint64_t v = k != 0 ? (sum[ch] * k) >> 24 : sum[ch] / n;
    result |= static_cast<TColor32>(std::min<uint64_t>(v, 255)) << (8 * ch);
  }
  return result;
}

TColor32 InterpolateBilinearSSE2(int32_t WX, int32_t WY, const TColor32* C11, const TColor32* C21) {
  const __m128i zero = _mm_setzero_si128();
  // Lanes 0-3: the left pixel's channels, 4-7: the right one's; every product fits 16 bits.
  const __m128i wx = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<int16_t>(WX)),
                                        _mm_set1_epi16(static_cast<int16_t>(256 - WX)));
  const __m128i top2 = _mm_mullo_epi16(
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(C11)), zero), wx);
  const __m128i bottom2 = _mm_mullo_epi16(
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(C21)), zero), wx);
  // Shifting by 8 bytes brings the right pixel's products onto the left pixel's lanes. The two
  // weights total 256, so each sum is at most 255 * 256 = 65280 and still fits an unsigned 16-bit
  // lane.
  const __m128i top = _mm_srli_epi16(_mm_add_epi16(top2, _mm_srli_si128(top2, 8)), 8);
  const __m128i bottom = _mm_srli_epi16(_mm_add_epi16(bottom2, _mm_srli_si128(bottom2, 8)), 8);
  const __m128i wy = _mm_set1_epi16(static_cast<int16_t>(WY)), wy2 = _mm_set1_epi16(static_cast<int16_t>(256 - WY));
  const __m128i mix = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(top, wy), _mm_mullo_epi16(bottom, wy2)), 8);
  return static_cast<TColor32>(_mm_cvtsi128_si32(_mm_packus_epi16(mix, zero)));
}
#endif

}  // namespace

// Both pointers start with the portable versions, a constant initialisation, so they can be called
// even before the registry has been set up.
TAverageBlockProc AverageBlock = AverageBlockPortable;
TInterpolateBilinearProc InterpolateBilinear = InterpolateBilinearPortable;

TFunctionRegistry& ResamplersRegistry() {
  // The initialiser runs once, on the first call. The pointers are registered first, then the
  // candidates with the CPU features they need, and RebindAll comes last so that every candidate
  // is known when it runs.
  static TFunctionRegistry& registry = [&]() -> TFunctionRegistry& {
    TFunctionRegistry& r = CreateFunctionRegistry("Raster32_Resamplers bindings");
    r.RegisterBinding(ResamplersFID::AverageBlock, &AverageBlock);
    r.RegisterBinding(ResamplersFID::InterpolateBilinear, &InterpolateBilinear);
    r.Add(ResamplersFID::AverageBlock, &AverageBlockPortable);
    r.Add(ResamplersFID::InterpolateBilinear, &InterpolateBilinearPortable);
#if defined(__SSE2__)
    r.Add(ResamplersFID::AverageBlock, &AverageBlockSSE2, TCPUFeatures{ciSSE2});
    r.Add(ResamplersFID::InterpolateBilinear, &InterpolateBilinearSSE2, TCPUFeatures{ciSSE2});
#endif
    r.RebindAll();
    return r;
  }();
  return registry;
}

namespace {
// Unit initialisation: the class registries and the bindings.
[[maybe_unused]] const bool gResamplersRegistered = [] {
  RegisterResampler(ResamplerClassOf<TNearestResampler>());
  RegisterResampler(ResamplerClassOf<TLinearResampler>());
  RegisterResampler(ResamplerClassOf<TDraftResampler>());
  RegisterResampler(ResamplerClassOf<TKernelResampler>());
  auto& k = KernelList();
  // The kernels are added only to an empty list, which avoids duplicates if it was filled earlier.
  if (k.Count() == 0) {
    k.Add(KernelClassOf<TBoxKernel>());
    k.Add(KernelClassOf<TLinearKernel>());
    k.Add(KernelClassOf<TCosineKernel>());
    k.Add(KernelClassOf<TSplineKernel>());
    k.Add(KernelClassOf<TCubicKernel>());
    k.Add(KernelClassOf<TMitchellKernel>());
    k.Add(KernelClassOf<TAlbrechtKernel>());
    k.Add(KernelClassOf<TLanczosKernel>());
    k.Add(KernelClassOf<TGaussianKernel>());
    k.Add(KernelClassOf<TBlackmanKernel>());
    k.Add(KernelClassOf<THannKernel>());
    k.Add(KernelClassOf<THammingKernel>());
    k.Add(KernelClassOf<TSinshKernel>());
    k.Add(KernelClassOf<THermiteKernel>());
  }
  ResamplersRegistry();
  return true;
}();
}  // namespace
