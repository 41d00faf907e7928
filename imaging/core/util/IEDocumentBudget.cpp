/*
 * Keeps running totals of the pixels and bytes taken by accepted images and turns down one that
 * would push either total past its limit. Fits and Take share Sum, which works out the new totals
 * without storing them; Take stores them once Sum agrees, so a refused image leaves the budget
 * unchanged.
 */
#include "imaging/core/util/IEDocumentBudget.h"

#include "imaging/core/util/IEImageLimits.h"

bool TIEDocumentBudget::Sum(int64_t Width, int64_t Height, int32_t BitCount, uint64_t& Pixels, uint64_t& Bytes) const {
  if (Width < 0 || Height < 0 || BitCount <= 0) return false;
  // Sides past 2^31 fit no limit; below that the products stay within 64 bits.
  if (Width > INT32_MAX || Height > INT32_MAX || BitCount > 128) return false;
  // 10 pixels of 24 bits: (240 + 31) / 32 = 8 words, 32 bytes.
  const uint64_t rowBytes = (uint64_t(Width) * uint64_t(BitCount) + 31) / 32 * 4;
  Pixels = fPixels + uint64_t(Width) * uint64_t(Height);
  Bytes = fBytes + rowBytes * uint64_t(Height);
  return Pixels <= IEMaxImagePixels() && Bytes <= IEMaxImageBytes();
}

bool TIEDocumentBudget::Fits(int64_t Width, int64_t Height, int32_t BitCount) const {
  uint64_t p = 0, b = 0;
  return Sum(Width, Height, BitCount, p, b);
}

bool TIEDocumentBudget::Take(int64_t Width, int64_t Height, int32_t BitCount) {
  uint64_t p = 0, b = 0;
  if (!Sum(Width, Height, BitCount, p, b)) return false;
  fPixels = p;
  fBytes = b;
  return true;
}

bool TIEDocumentBudget::FitsBytes(int64_t Bytes) const {
  return Bytes >= 0 && fBytes + uint64_t(Bytes) <= IEMaxImageBytes();
}
