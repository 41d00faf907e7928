#include "imaging/core/util/IEImagingAnnot.h"

#include <cstring>

void TIEImagingAnnot::Assign(TIEImagingAnnot* Source) {
  if (!Source || Source == this) return;
  Clear();
  if (Source->fData.GetSize()) fData.WriteBuffer(Source->fData.Memory(), Source->fData.GetSize());
}

namespace {
constexpr char kAnnotSignature[] = "IMAGINGANNOT";
constexpr int32_t kAnnotSignatureLen = 12;
}  // namespace

bool TIEImagingAnnot::BufferContainsImagingAnnot(const void* buffer, int32_t buflen) {
  return buffer && buflen >= kAnnotSignatureLen && std::memcmp(buffer, kAnnotSignature, kAnnotSignatureLen) == 0;
}

void TIEImagingAnnot::LoadFromBuffer(const void* buffer, int32_t buflen) {
  Clear();
  if (!BufferContainsImagingAnnot(buffer, buflen)) return;
  if (buflen > kAnnotSignatureLen)
    fData.WriteBuffer(static_cast<const uint8_t*>(buffer) + kAnnotSignatureLen, buflen - kAnnotSignatureLen);
  fData.SetPosition(0);
}
