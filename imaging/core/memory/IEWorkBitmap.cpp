/*
 * Allocates, frees and copies two kinds of scratch pixel storage. TIEWorkBitmap tries one block
 * and then, if the global setting allows, equal fragments of rows; its accessors pick the layout
 * by testing fBits. TIEDibbitmap keeps its rows in a vector, and its Allocate and Assign go
 * through AllocateBits. Both pad rows to 4 bytes, ask the image limit before requesting memory,
 * and drop the old pixels before a new allocation.
 */
#include "imaging/core/memory/IEWorkBitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/SysUtils.h"
#include "imaging/core/startup/IEDefs.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEUtils.h"

// ---- TIEWorkBitmap --------------------------------------------------------------------

TIEWorkBitmap::TIEWorkBitmap(int32_t BmpWidth, int32_t BmpHeight, int32_t BmpBitCount) {
  if (BmpWidth > 0 && BmpHeight > 0) AllocateBits(BmpWidth, BmpHeight, BmpBitCount);
}

TIEWorkBitmap::~TIEWorkBitmap() { FreeBits(); }

// Also the clean-up of a failed AllocateBits, so after EOutOfMemory the object reports 0 x 0.
void TIEWorkBitmap::FreeBits() {
  BigFreeMem(fBits);
  for (auto* f : fFragments) std::free(f);
  fFragments.clear();
  fRowsPerFragment = 0;
  fWidth = fHeight = fBitCount = 0;
  fRowLen = 0;
}

void TIEWorkBitmap::AllocateBits(int32_t BmpWidth, int32_t BmpHeight, int32_t BmpBitCount) {
  // The same geometry keeps the block with its old contents; nothing is cleared for the caller.
  if (BmpWidth == fWidth && BmpHeight == fHeight && BmpBitCount == fBitCount && (fBits || !fFragments.empty())) return;
  FreeBits();
  if (BmpWidth <= 0 || BmpHeight <= 0 || BmpBitCount <= 0) return;  // nothing to hold
  fWidth = BmpWidth;
  fHeight = BmpHeight;
  fBitCount = BmpBitCount;
  // Rounds the bits up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, 8 words, 32
  // bytes.
  fRowLen = ((int64_t(BmpWidth) * BmpBitCount + 31) >> 5) * 4;
  // Tested by division because the product itself could overflow.
  if (fRowLen > INT64_MAX / fHeight) {
    FreeBits();
    throw EOutOfMemory("Out of memory");
  }
  // The whole size in 64 bits: a 32-bit product wraps to a small block for large images.
  int64_t size = fRowLen * fHeight;
  if (IEImageBytesAllowed(size)) fBits = BigGetMem(size);
  if (!fBits && IEImageBytesAllowed(size) && GetIEGlobalSettings().AutoFragmentBitmap) {
    int32_t n = 4;
    for (;;) {
      // Rounded up so that n fragments cover every row. With 10 rows and n = 4 each holds 3, so
      // row 7 is row 1 of fragment 2, and the last fragment has room to spare.
      int32_t rowsPer = int32_t((int64_t(fHeight) + n - 1) / n);
      int64_t F = int64_t(rowsPer) * fRowLen;
      // Splitting stops once pieces would fall below 10 MiB; the first try with 4 pieces is
      // exempt.
      if (F < 10485760 && n > 4) break;
      std::vector<uint8_t*> frags(size_t(n), nullptr);
      bool ok = true;
      for (int32_t i = 0; ok && i < n; ++i) ok = (frags[size_t(i)] = static_cast<uint8_t*>(GlobalAllocZero(F))) != nullptr;
      if (ok) {
        fFragments = std::move(frags);
        fRowsPerFragment = rowsPer;
        break;
      }
      // One missing piece makes the set useless, so all are returned before trying twice as many
      // smaller ones. Freeing a null entry does nothing.
      for (auto* f : frags) std::free(f);
      n *= 2;
      if (n >= fHeight) break;
    }
  }
  if (!fBits && fFragments.empty()) {
    FreeBits();
    throw EOutOfMemory("Out of memory");
  }
}

// ---- TIEDibbitmap ---------------------------------------------------------------------

bool TIEDibbitmap::AllocateBits(uint32_t BmpWidth, uint32_t BmpHeight, uint32_t BmpBitCount) {
  // A zero size returns before FreeBits, so the present pixels survive; later failures have
  // already dropped them.
  if (BmpWidth == 0 || BmpHeight == 0) return false;
  FreeBits();
  fWidth = BmpWidth;
  fHeight = BmpHeight;
  fBitCount = BmpBitCount;
  fRowLen = ((int64_t(BmpWidth) * BmpBitCount + 31) >> 5) * 4;
  if (BmpWidth > 0x7FFFFFFF || BmpHeight > 0x7FFFFFFF || BmpBitCount > 1024) return false;
  int64_t size = fRowLen * int64_t(BmpHeight);
  if (!IEImageBytesAllowed(size)) return false;
  try {
    // The zero fill makes a new bitmap black.
    fBits.assign(size_t(size), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void TIEDibbitmap::FreeBits() {
  fBits.clear();
  // clear alone keeps the capacity, so the memory has to be given up separately.
  fBits.shrink_to_fit();
  fWidth = fHeight = fBitCount = 0;
}

void* TIEDibbitmap::GetScanLine(int32_t Row) {
  if (fBits.empty()) return nullptr;
  // Rows are stored bottom-up: with a height of 100, row 0 starts 99 row lengths in. Row is not
  // checked and must lie in 0..fHeight - 1.
  return fBits.data() + (int64_t(fHeight) - 1 - Row) * fRowLen;
}

void TIEDibbitmap::SetWidth(int32_t) { throw EIEException("Cannot resize TIEDibBitmap"); }
void TIEDibbitmap::SetHeight(int32_t) { throw EIEException("Cannot resize TIEDibBitmap"); }

TIEPixelFormat TIEDibbitmap::GetPixelFormat() {
  return fBitCount == 1 ? ie1g : fBitCount == 24 ? ie24RGB : ienull;
}

bool TIEDibbitmap::Allocate(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat) {
  // Checked before the casts, which would turn -1 into 4294967295.
  if (ImageWidth < 0 || ImageHeight < 0) return false;
  if (ImagePixelFormat == ie1g) return AllocateBits(uint32_t(ImageWidth), uint32_t(ImageHeight), 1);
  if (ImagePixelFormat == ie24RGB) return AllocateBits(uint32_t(ImageWidth), uint32_t(ImageHeight), 24);
  return false;
}

void TIEDibbitmap::Assign(TIEBaseBitmap* Source) {
  auto* src = dynamic_cast<TIEDibbitmap*>(Source);
  // A source of another class is ignored without an error, and the current pixels stay.
  if (!src || src == this) return;
  if (!AllocateBits(src->fWidth, src->fHeight, src->fBitCount)) return;
  std::memcpy(fBits.data(), src->fBits.data(), fBits.size());
}

void TIEDibbitmap::CopyToTBitmap(TBitmap* Dest) {
  if (!Dest) return;
  // The depth is changed while Dest is only 1 x 1, so hardly any old pixels are involved.
  Dest->SetSize(1, 1);
  if (fBitCount == 1) Dest->SetBitCount(1);
  else if (fBitCount == 24) Dest->SetBitCount(24);
  if (!Dest->SetSize(int32_t(fWidth), int32_t(fHeight))) return;
  // The two row lengths may differ, so only the bytes both rows have are copied.
  int64_t n = std::min(fRowLen, Dest->RowLen());
  for (uint32_t r = 0; r < fHeight; ++r)
    std::memcpy(Dest->ScanLine(int32_t(r)), GetScanLine(int32_t(r)), size_t(n));
}
