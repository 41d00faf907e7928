/*
 * Lets a test treat any blend operation as a function on one pixel: a name becomes an operation
 * ID, the registry yields the implementation for one exact feature set, and a switch on the ID
 * restores the pointer's real type before the call. The ID and the pointer must therefore belong
 * together. The wanted feature set reaches the registry's callback through a file-level variable,
 * so lookups must not overlap across threads.
 */
#include "tests/raster/BlendTestSupport.h"

#include <stdexcept>

namespace blendtest {

namespace {
TCPUFeatures gExact;
// Equality, not containment: a request for {ciSSE2} turns down the portable entry with its empty
// set too, so no other family stands in.
int32_t ExactPriority(const TFunctionInfo& info) { return info.CPUFeatures == gExact ? 0 : UnusablePriority; }
}  // namespace

PCodePointer FindImpl(uint32_t fid, TCPUFeatures exact) {
  gExact = exact;
  return BlendRegistry().FindFunction(fid, &ExactPriority);
}

TColor32 CallOne(uint32_t fid, PCodePointer proc, TColor32 a, TColor32 b, int32_t x) {
  namespace F = BlendFID;
  // Negative amounts wrap here, -1 becoming 0xFFFFFFFF; LightenValue is therefore given the signed
  // x instead.
  const TColor32 w = static_cast<TColor32>(x);
  switch (fid) {
    case F::MergeValue:
    case F::BlendValue:
    case F::ChannelMax:
    case F::ChannelMin:
    case F::ChannelAverage:
    case F::ChannelAdd:
    case F::ChannelSubtract:
    case F::ChannelDivide:
    case F::ChannelModulate:
    case F::ChannelDifference:
    case F::ChannelExclusion:
      return reinterpret_cast<TBlendReg>(proc)(a, b);
    case F::ChannelScale:
      return reinterpret_cast<TBlendReg>(proc)(a, w);
    case F::MergeInPlace:
    case F::BlendInPlace:
      // The write lands in this function's own copy of b, so the result has to be returned; the
      // caller's colour stays unchanged.
      reinterpret_cast<TBlendMem>(proc)(a, b);
      return b;
    case F::MergeValueEx:
    case F::BlendValueEx:
      return reinterpret_cast<TBlendRegEx>(proc)(a, b, w);
    case F::MergeInPlaceEx:
    case F::BlendMemEx:
      reinterpret_cast<TBlendMemEx>(proc)(a, b, w);
      return b;
    case F::CombineValue:
    case F::BlendValueRGB:
      return reinterpret_cast<TCombineReg>(proc)(a, b, w);
    case F::CombineInPlace:
    case F::BlendInPlaceRGB:
      reinterpret_cast<TCombineMem>(proc)(a, b, w);
      return b;
    case F::BlendRun:
      // A run takes one source colour by value, whereas the line forms below take a pointer to
      // source pixels.
      reinterpret_cast<TBlendRun>(proc)(a, &b, 1);
      return b;
    case F::MergeRow:
    case F::BlendLine:
      reinterpret_cast<TBlendLine>(proc)(&a, &b, 1);
      return b;
    case F::MergeRowEx:
    case F::BlendLineEx:
      reinterpret_cast<TBlendLineEx>(proc)(&a, &b, 1, w);
      return b;
    case F::CombineRow:
      reinterpret_cast<TCombineLine>(proc)(&a, &b, 1, w);
      return b;
    case F::LightenValue:
      return reinterpret_cast<TLightenReg>(proc)(a, x);
    case F::ClearMMXState:
      reinterpret_cast<TClearMMXStateProc>(proc)();
      return 0;
  }
  throw std::invalid_argument("unknown blend operation");
}

uint32_t FunctionIDOf(const std::string& name) {
  // A name's position is its ID ("MergeValue" at index 1 returns 1), so the order must follow
  // BlendFID; a missing entry would leave a null pointer for the comparison below.
  static const char* const names[BlendFID::Count] = {
      "ClearMMXState", "MergeValue",      "MergeInPlace",   "MergeRow",        "MergeValueEx",
      "MergeInPlaceEx", "MergeRowEx",     "CombineValue",   "CombineInPlace",  "CombineRow",
      "BlendValue",    "BlendInPlace",    "BlendRun",       "BlendLine",       "BlendValueEx",
      "BlendMemEx",    "BlendLineEx",     "ChannelMax",     "ChannelMin",      "ChannelAverage",
      "ChannelAdd",    "ChannelSubtract", "ChannelDivide",  "ChannelModulate", "ChannelDifference",
      "ChannelExclusion", "ChannelScale", "LightenValue",   "BlendValueRGB",   "BlendInPlaceRGB"};
  for (uint32_t i = 0; i < BlendFID::Count; ++i)
    if (name == names[i]) return i;
  throw std::invalid_argument("unknown blend operation " + name);
}

}  // namespace blendtest
