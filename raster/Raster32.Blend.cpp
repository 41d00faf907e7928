/*
 * Holds the variables through which pixel blending is called, the lookup tables beside them, and
 * the start-up step that ties both to the processor. The variables and the two arithmetic tables
 * have constant initial values, while the vector tables are filled at run time by BuildBlendUnit.
 * That function then gives a registry the address of each variable under its BlendFID number, adds
 * the portable and vector candidates under the same numbers, and lets the registry rebind.
 * BlendRegistry guards the sequence so that it runs once, on whichever call comes first.
 */
#include "raster/Raster32.Blend.h"

#include <cstring>

#include "raster/Raster32.Bindings.h"
#include "raster/Raster32.Blend.Impl.h"
#include "raster/Raster32.Blend.Portable.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
// Gates the one direct use of an SSE intrinsic here, the rounding setup in BuildLineWeightTables;
// elsewhere that step is compiled out.
#define PWK_RASTER_X86 1
#endif

// ---------------------------------------------------------------------------------------
// The two arithmetic tables are computed by the compiler, so they are complete before any
// code of the program runs.

namespace {

// The array is wrapped in a struct because a function cannot return a bare array, and the
// constexpr builders return their table by value.
struct TByteTable256 {
  uint8_t V[256][256];
};

// a * b / 255 to nearest; a product is never exactly halfway, so no tie rule is needed.
constexpr TByteTable256 BuildMulDiv255() {
  TByteTable256 t{};
  // Adding 255 before dividing by 510 is adding one half to a * b / 255, so truncation rounds to
  // nearest. For 128 * 128 the sum is 32768 + 255 = 33023, and 33023 / 510 gives 64 (exact value
  // 64.25).
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t b = 0; b < 256; ++b) t.V[a][b] = static_cast<uint8_t>((2 * a * b + 255) / 510);
  return t;
}

// v * 255 / a to nearest with ties to even, low 8 bits; row 0 stays zero.
constexpr TByteTable256 BuildUnpremul() {
  TByteTable256 t{};
  // Starts at 1 to avoid dividing by zero; row 0 keeps the zeros from the initialiser above.
  for (uint32_t a = 1; a < 256; ++a)
    for (uint32_t v = 0; v < 256; ++v) {
      uint32_t q = v * 255 / a;
      const uint32_t r = v * 255 % a;
      // Compares twice the remainder with the divisor, so no fractions are needed. For v = 1, a =
      // 2 the quotient is 127 with remainder 1, a tie, and the odd 127 goes up to 128.
      if (2 * r > a || (2 * r == a && (q & 1))) ++q;
      // The mask matters only when v exceeds a, where the quotient passes 255 and wraps instead of
      // saturating: v = 3, a = 2 gives 382, stored as 126.
      t.V[a][v] = static_cast<uint8_t>(q & 0xFF);
    }
  return t;
}

constexpr TByteTable256 kMulDiv255 = BuildMulDiv255();
constexpr TByteTable256 kUnpremul = BuildUnpremul();

static_assert(kMulDiv255.V[255][255] == 255 && kMulDiv255.V[128][128] == 64 && kMulDiv255.V[0][200] == 0);
// The first check is the tie case 127.5, which must go to the even 128.
static_assert(kUnpremul.V[2][1] == 128 && kUnpremul.V[255][17] == 17 && kUnpremul.V[0][9] == 0);

// The vector tables are filled during start-up, before the registry binds.
alignas(16) uint16_t gWeightTable16[256][8];
// 256 entries of 16 bytes make exactly 4096 bytes, so with this alignment the table fills one
// 4096-byte block.
alignas(4096) uint16_t gLineWeightTable16[256][8];
alignas(4096) uint8_t gLineWeightTable8[256][16];
alignas(64) uint8_t gSSEConstants[SSEConstantEntries][16];

// T and N are deduced from the array; the assertion keeps the copy to exactly one table entry, so
// a wrong lane count fails to compile instead of spilling into the next entry.
template <class T, size_t N>
void SetLanes(uint8_t* entry, const T (&lanes)[N]) {
  static_assert(sizeof(T) * N == 16);
  std::memcpy(entry, lanes, 16);
}

// N appears in no parameter, so callers must spell out both the lane type and the count.
template <class T, size_t N>
void FillLanes(uint8_t* entry, T value) {
  T lanes[N];
  for (auto& l : lanes) l = value;
  SetLanes(entry, lanes);
}

// Entry numbers are a contract with the code that reads SSEConstants, so entries must not be moved
// or renumbered without changing the layout described in the header too.
void BuildSSEConstants() {
  // Entries 341, 342, 344 and 345 are not written below and stay zero.
  std::memset(gSSEConstants, 0, sizeof gSSEConstants);
  // Four consecutive floats per entry make the first 64 entries one flat float array: the value n
  // lies at byte offset 4 * n, so 200 is lane 0 of entry 50.
  for (int i = 0; i < 64; ++i) {
    const float f[4] = {float(4 * i), float(4 * i + 1), float(4 * i + 2), float(4 * i + 3)};
    SetLanes(gSSEConstants[i], f);
  }
  FillLanes<uint16_t, 8>(gSSEConstants[64], 255);
  // The index is 64 plus the divisor, and the division truncates: divisor 2 gives 127 in entry 66,
  // divisor 255 gives 1 in entry 319. Entry 64 would be divisor 0, so it is set separately.
  for (int i = 1; i < 256; ++i) FillLanes<uint16_t, 8>(gSSEConstants[64 + i], static_cast<uint16_t>(255 / i));
  const float floats[5] = {0.5f, 1.0f, 2.0f, 64.0f, 127.0f};
  for (int i = 0; i < 5; ++i) FillLanes<float, 4>(gSSEConstants[320 + i], floats[i]);
  const uint32_t ints[5] = {7, 63, 127, 128, 255};
  for (int i = 0; i < 5; ++i) FillLanes<uint32_t, 4>(gSSEConstants[325 + i], ints[i]);
  const uint16_t shorts[4] = {63, 64, 127, 255};
  for (int i = 0; i < 4; ++i) FillLanes<uint16_t, 8>(gSSEConstants[330 + i], shorts[i]);
  FillLanes<uint8_t, 16>(gSSEConstants[334], 0xFF);
  // The names count lanes from one: oddOnes sets lanes 0, 2, 4 and 6. Read as little-endian 32-bit
  // lanes, it holds 1 and evenOnes holds 65536.
  const uint16_t oddOnes[8] = {1, 0, 1, 0, 1, 0, 1, 0}, evenOnes[8] = {0, 1, 0, 1, 0, 1, 0, 1};
  SetLanes(gSSEConstants[335], oddOnes);
  SetLanes(gSSEConstants[336], evenOnes);
  FillLanes<uint32_t, 4>(gSSEConstants[337], 0x00FFFFFFu);
  FillLanes<uint16_t, 8>(gSSEConstants[338], 1);
  const uint32_t alternate[4] = {0, 1, 0, 1}, upperPair[4] = {0, 0, 1, 1};
  SetLanes(gSSEConstants[339], alternate);
  SetLanes(gSSEConstants[340], upperPair);
  FillLanes<uint32_t, 4>(gSSEConstants[343], 0x7FFFu);
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t lanes[4];
    // Bit k of i selects lane k, so i = 5 sets lanes 0 and 2, and i = 15 sets all four.
    for (uint32_t k = 0; k < 4; ++k) lanes[k] = (i >> k) & 1 ? 0xFFFFFFFFu : 0;
    SetLanes(gSSEConstants[346 + i], lanes);
  }
}

// On x86 this also changes the SSE control register, which belongs to the running thread; the
// rounding mode stays in force after the return.
void BuildLineWeightTables() {
#ifdef PWK_RASTER_X86
  // Round to nearest, keeping the other control bits.
  _mm_setcsr(_mm_getcsr() & ~0x6000u);
#endif
  for (int i = 0; i < 256; ++i) {
    for (auto& lane : gLineWeightTable16[i]) lane = static_cast<uint16_t>(i);
    for (auto& lane : gLineWeightTable8[i]) lane = static_cast<uint8_t>(i);
  }
}

void BuildWeightTable16() {
  for (int i = 0; i < 256; ++i)
    for (auto& lane : gWeightTable16[i]) lane = static_cast<uint16_t>(i);
}

}  // namespace

// These references give other units a read-only view, while the writable vector arrays stay
// private to this one.
const uint8_t (&MulDiv255Table)[256][256] = kMulDiv255.V;
const uint8_t (&UnpremulTable)[256][256] = kUnpremul.V;
const uint16_t (&WeightTable16)[256][8] = gWeightTable16;
// Stays null on a processor with neither MMX nor SSE2; otherwise points at eight lanes of 128, the
// amount added before a shift right by 8.
const uint16_t* WeightTable16Bias = nullptr;
const uint16_t (&LineWeightTable16)[256][8] = gLineWeightTable16;
const uint8_t (&LineWeightTable8)[256][16] = gLineWeightTable8;
const uint8_t (&SSEConstants)[SSEConstantEntries][16] = gSSEConstants;
bool MMXActive = false;

// ---------------------------------------------------------------------------------------
// The binding variables start out on the portable forms, so they are usable even before
// start-up binding has run; the registry then chooses the fastest form.

TClearMMXStateProc ClearMMXState = &BlendPortable::ClearMMXState;
TBlendReg MergeValue = &BlendPortable::MergeValue;
TBlendMem MergeInPlace = &BlendPortable::MergeInPlace;
TBlendLine MergeRow = &BlendPortable::MergeRow;
TBlendRegEx MergeValueEx = &BlendPortable::MergeValueEx;
TBlendMemEx MergeInPlaceEx = &BlendPortable::MergeInPlaceEx;
TBlendLineEx MergeRowEx = &BlendPortable::MergeRowEx;
TCombineReg CombineValue = &BlendPortable::CombineValue;
TCombineMem CombineInPlace = &BlendPortable::CombineInPlace;
TCombineLine CombineRow = &BlendPortable::CombineRow;
TBlendReg BlendValue = &BlendPortable::BlendValue;
TBlendMem BlendInPlace = &BlendPortable::BlendInPlace;
TBlendRun BlendRun = &BlendPortable::BlendRun;
TBlendLine BlendLine = &BlendPortable::BlendLine;
TBlendRegEx BlendValueEx = &BlendPortable::BlendValueEx;
TBlendMemEx BlendMemEx = &BlendPortable::BlendMemEx;
TBlendLineEx BlendLineEx = &BlendPortable::BlendLineEx;
TBlendReg ChannelMax = &BlendPortable::ChannelMax;
TBlendReg ChannelMin = &BlendPortable::ChannelMin;
TBlendReg ChannelAverage = &BlendPortable::ChannelAverage;
TBlendReg ChannelAdd = &BlendPortable::ChannelAdd;
TBlendReg ChannelSubtract = &BlendPortable::ChannelSubtract;
TBlendReg ChannelDivide = &BlendPortable::ChannelDivide;
TBlendReg ChannelModulate = &BlendPortable::ChannelModulate;
TBlendReg ChannelDifference = &BlendPortable::ChannelDifference;
TBlendReg ChannelExclusion = &BlendPortable::ChannelExclusion;
TBlendReg ChannelScale = &BlendPortable::ChannelScale;
TLightenReg LightenValue = &BlendPortable::LightenValue;
TCombineReg BlendValueRGB = &BlendPortable::BlendValueRGB;
TCombineMem BlendInPlaceRGB = &BlendPortable::BlendInPlaceRGB;

namespace {

// Passes the addresses of the variables, not their values, so that binding can replace what they
// point to. A new operation needs a BlendFID number, a variable, a line here and one in
// RegisterPortable.
void RegisterBindings(TFunctionRegistry& r) {
  using namespace BlendFID;
  // Both sides must be qualified: the using directive makes a bare name ambiguous between the
  // identifier and the variable.
  r.RegisterBinding(BlendFID::ClearMMXState, &::ClearMMXState);
  r.RegisterBinding(BlendFID::MergeValue, &::MergeValue);
  r.RegisterBinding(BlendFID::MergeInPlace, &::MergeInPlace);
  r.RegisterBinding(BlendFID::MergeRow, &::MergeRow);
  r.RegisterBinding(BlendFID::MergeValueEx, &::MergeValueEx);
  r.RegisterBinding(BlendFID::MergeInPlaceEx, &::MergeInPlaceEx);
  r.RegisterBinding(BlendFID::MergeRowEx, &::MergeRowEx);
  r.RegisterBinding(BlendFID::CombineValue, &::CombineValue);
  r.RegisterBinding(BlendFID::CombineInPlace, &::CombineInPlace);
  r.RegisterBinding(BlendFID::CombineRow, &::CombineRow);
  r.RegisterBinding(BlendFID::BlendValue, &::BlendValue);
  r.RegisterBinding(BlendFID::BlendInPlace, &::BlendInPlace);
  r.RegisterBinding(BlendFID::BlendRun, &::BlendRun);
  r.RegisterBinding(BlendFID::BlendLine, &::BlendLine);
  r.RegisterBinding(BlendFID::BlendValueEx, &::BlendValueEx);
  r.RegisterBinding(BlendFID::BlendMemEx, &::BlendMemEx);
  r.RegisterBinding(BlendFID::BlendLineEx, &::BlendLineEx);
  r.RegisterBinding(BlendFID::ChannelMax, &::ChannelMax);
  r.RegisterBinding(BlendFID::ChannelMin, &::ChannelMin);
  r.RegisterBinding(BlendFID::ChannelAverage, &::ChannelAverage);
  r.RegisterBinding(BlendFID::ChannelAdd, &::ChannelAdd);
  r.RegisterBinding(BlendFID::ChannelSubtract, &::ChannelSubtract);
  r.RegisterBinding(BlendFID::ChannelDivide, &::ChannelDivide);
  r.RegisterBinding(BlendFID::ChannelModulate, &::ChannelModulate);
  r.RegisterBinding(BlendFID::ChannelDifference, &::ChannelDifference);
  r.RegisterBinding(BlendFID::ChannelExclusion, &::ChannelExclusion);
  r.RegisterBinding(BlendFID::ChannelScale, &::ChannelScale);
  r.RegisterBinding(BlendFID::LightenValue, &::LightenValue);
  r.RegisterBinding(BlendFID::BlendValueRGB, &::BlendValueRGB);
  r.RegisterBinding(BlendFID::BlendInPlaceRGB, &::BlendInPlaceRGB);
}

// Gives each of the 30 operations a portable candidate, so none depends on a vector form being
// available.
void RegisterPortable(TFunctionRegistry& r) {
  namespace P = BlendPortable;
  r.Add(BlendFID::ClearMMXState, &P::ClearMMXState);
  r.Add(BlendFID::MergeValue, &P::MergeValue);
  r.Add(BlendFID::MergeInPlace, &P::MergeInPlace);
  r.Add(BlendFID::MergeRow, &P::MergeRow);
  r.Add(BlendFID::MergeValueEx, &P::MergeValueEx);
  r.Add(BlendFID::MergeInPlaceEx, &P::MergeInPlaceEx);
  r.Add(BlendFID::MergeRowEx, &P::MergeRowEx);
  r.Add(BlendFID::CombineValue, &P::CombineValue);
  r.Add(BlendFID::CombineInPlace, &P::CombineInPlace);
  r.Add(BlendFID::CombineRow, &P::CombineRow);
  r.Add(BlendFID::BlendValue, &P::BlendValue);
  r.Add(BlendFID::BlendInPlace, &P::BlendInPlace);
  r.Add(BlendFID::BlendRun, &P::BlendRun);
  r.Add(BlendFID::BlendLine, &P::BlendLine);
  r.Add(BlendFID::BlendValueEx, &P::BlendValueEx);
  r.Add(BlendFID::BlendMemEx, &P::BlendMemEx);
  r.Add(BlendFID::BlendLineEx, &P::BlendLineEx);
  r.Add(BlendFID::ChannelMax, &P::ChannelMax);
  r.Add(BlendFID::ChannelMin, &P::ChannelMin);
  r.Add(BlendFID::ChannelAverage, &P::ChannelAverage);
  r.Add(BlendFID::ChannelAdd, &P::ChannelAdd);
  r.Add(BlendFID::ChannelSubtract, &P::ChannelSubtract);
  r.Add(BlendFID::ChannelDivide, &P::ChannelDivide);
  r.Add(BlendFID::ChannelModulate, &P::ChannelModulate);
  r.Add(BlendFID::ChannelDifference, &P::ChannelDifference);
  r.Add(BlendFID::ChannelExclusion, &P::ChannelExclusion);
  r.Add(BlendFID::ChannelScale, &P::ChannelScale);
  r.Add(BlendFID::LightenValue, &P::LightenValue);
  r.Add(BlendFID::BlendValueRGB, &P::BlendValueRGB);
  r.Add(BlendFID::BlendInPlaceRGB, &P::BlendInPlaceRGB);
}

// The order matters: the constants and line weights come before any vector form can be bound, and
// bindings and candidates must be registered before RebindAll chooses among them.
TFunctionRegistry& BuildBlendUnit() {
  BuildSSEConstants();
  BuildLineWeightTables();
  TFunctionRegistry& r = CreateFunctionRegistry("Raster32_Blend bindings");
  RegisterBindings(r);
  RegisterPortable(r);
  // Both vector sets are offered without a processor test here; the choice is left to the
  // registry.
  RegisterBlendSSE2(r);
  RegisterBlendAVX2(r);
  r.RebindAll();
  const TCPUFeatures features = DetectedCPUFeatures();
  MMXActive = features.Contains(ciMMX);
  // Either feature is enough to fill the table; without both, it stays zero.
  if (features.Contains(ciMMX) || features.Contains(ciSSE2)) {
    BuildWeightTable16();
    WeightTable16Bias = gWeightTable16[128];
  }
  return r;
}

}  // namespace

// The local static makes the first caller run the build and concurrent callers wait for it, so a
// unit initialised earlier still gets a bound registry. The build must not call this function,
// since re-entering the initialisation is undefined; its helpers receive the registry as a
// parameter instead.
TFunctionRegistry& BlendRegistry() {
  static TFunctionRegistry& registry = BuildBlendUnit();
  return registry;
}

namespace {
// Binds at start-up, like every unit that owns bound routines.
[[maybe_unused]] const bool gBlendBound = (BlendRegistry(), true);
}  // namespace
