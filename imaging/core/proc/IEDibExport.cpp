/*
 * Packs a rectangle of a bitmap into a block of header, colour table and bottom-up rows, and draws
 * such blocks back into platform bitmaps. _CopyBitmaptoDIBEx does the packing; CreateDIB and
 * CopyMaskedToDIB only choose its bitmap, rectangle and resolution. DrawDIBToDibBitmap runs the
 * other way, decoding into a temporary TIEBitmap that is then copied to the destination. The
 * remaining helpers move bit runs and copy or compare bitmaps, keeping no state between calls.
 */
#include "imaging/core/proc/IEDibExport.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imaging/core/memory/IEWorkBitmap.h"
#include "imaging/core/proc/IEDibImport.h"
#include "imaging/core/proc/IEProcUnit.h"
#include "imaging/core/proc/IEProcUtils.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"

namespace {

void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void PutLE32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

}  // namespace

TIEDib _CopyBitmaptoDIBEx(TIEBitmap* Bitmap, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t DPIX,
                          int32_t DPIY) {
  if (!Bitmap) return {};
  IEProcWritePrintLog("_CopyBitmaptoDIBEx: begin");
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  if (Bitmap->IsEmpty()) return {};
  // Zero is replaced by the far edge before clipping; a negative X2 or Y2 is kept and ends as an
  // empty rectangle.
  if (X2 == 0) X2 = W;
  if (Y2 == 0) Y2 = H;
  // Only the part inside the image; an inverted or outside rectangle is empty.
  X1 = std::max(X1, 0);
  Y1 = std::max(Y1, 0);
  X2 = std::min(X2, W);
  Y2 = std::min(Y2, H);
  if (X2 <= X1 || Y2 <= Y1) return {};

  const TIEPixelFormat pf = Bitmap->PixelFormat();
  int32_t bits, table;
  const char* line;
  switch (pf) {
    case ie1g: bits = 1, table = 8, line = "_CopyBitmaptoDIBEx: ie1g"; break;
    case ie8p:
    case ie8g: bits = 8, table = 1024, line = "_CopyBitmaptoDIBEx: ie8g or ie8p"; break;
    case ie24RGB: bits = 24, table = 0, line = "_CopyBitmaptoDIBEx: ie24RGB"; break;
    default: {
      IEProcWritePrintLog("_CopyBitmaptoDIBEx: not supported pixel format, converting to 24bit and recurse");
      TIEBitmap tmp;
      // Converting a copy leaves the caller's bitmap in its own format. The second call gets the
      // clipped rectangle, whose X2 and Y2 are above 0, so the zero rule cannot widen it.
      tmp.Assign(Bitmap);
      if (tmp.IsEmpty()) return {};
      tmp.SetPixelFormat(ie24RGB);
      if (tmp.PixelFormat() != ie24RGB || tmp.IsEmpty()) return {};
      return _CopyBitmaptoDIBEx(&tmp, X1, Y1, X2, Y2, DPIX, DPIY);
    }
  }
  const int32_t w = X2 - X1, h = Y2 - Y1;
  // Rows are padded to whole 32-bit words: 10 pixels of 24 bits give (240 + 31) / 32 = 8 words, 32
  // bytes.
  const int64_t rowLen = (int64_t(w) * bits + 31) / 32 * 4;
  const int64_t size = int64_t(table) + rowLen * h + 44;
  IEProcWritePrintLog("_CopyBitmaptoDIBEx: allocate " + std::to_string(size) + " bytes");
  IEProcWritePrintLog(line);
  if (!IEImageBytesAllowed(size)) return {};
  TIEDib dib;
  try {
    // The zero fill is relied on below: the header fields not written, the row padding, black
    // palette entries and the four bytes after the last row stay 0.
    dib.assign(size_t(size), 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  uint8_t* p = dib.data();
  PutLE32(p, 40);
  PutLE32(p + 4, uint32_t(w));
  PutLE32(p + 8, uint32_t(h));
  Put16(p + 12, 1);
  Put16(p + 14, uint32_t(bits));
  // The fraction is dropped: 96 DPI is 3779.53 pixels per metre and is stored as 3779.
  PutLE32(p + 24, uint32_t(TruncToInt(DPIX * 39.3700787)));
  PutLE32(p + 28, uint32_t(TruncToInt(DPIY * 39.3700787)));
  uint8_t* tab = p + 40;
  if (pf == ie1g) {
    std::memset(tab + 4, 0xFF, 4);
  } else if (pf == ie8p) {
    const int32_t n = std::min(Bitmap->GetPaletteLength(), 256);
    for (int32_t i = 0; i < n; ++i) {
      const TRGB c = Bitmap->GetPalette(i);
      tab[i * 4] = c.b;
      tab[i * 4 + 1] = c.g;
      tab[i * 4 + 2] = c.r;
    }
  } else if (pf == ie8g) {
    for (int32_t i = 0; i < 256; ++i) tab[i * 4] = tab[i * 4 + 1] = tab[i * 4 + 2] = uint8_t(i);
  }
  uint8_t* rows = tab + table;
  const int32_t srcLimit = int32_t(std::min<int64_t>(Bitmap->Rowlen(), INT32_MAX));
  for (int32_t i = 0; i < h; ++i) {
    const uint8_t* src = Bitmap->ScanLine(Y2 - 1 - i);
    uint8_t* dst = rows + int64_t(i) * rowLen;
    // X1 may fall inside a byte, so one-bit rows are shifted to begin at bit 0 of the stored row.
    if (bits == 1) CopyBitRange(dst, src, 0, X1, w, srcLimit);
    else if (bits == 8) std::memcpy(dst, src + X1, size_t(w));
    else std::memcpy(dst, src + int64_t(X1) * 3, size_t(w) * 3);
  }
  return dib;
}

TIEDib CopyMaskedToDIB(TIEBitmap* Bitmap, int32_t DPIX, int32_t DPIY, TColor Background, TIEMask* Mask) {
  if (!Bitmap || !Mask || Mask->IsEmpty()) return {};
  TIEBitmap tmp;
  Bitmap->CopyWithMask1(&tmp, Mask, Background);
  return _CopyBitmaptoDIBEx(&tmp, 0, 0, 0, 0, DPIX, DPIY);
}

// Builds each destination byte from at most two source bytes, then merges it under a mask. With
// SrcBit 5, DstBit 3 and BitCount 10, the first byte takes source bits 2 to 9, which puts bit 5 at
// position 3, and keeps its top 3 bits (0xE0); the second takes bits 10 to 17 and keeps its low 3
// bits (0x07).
void CopyBitRange(uint8_t* Dst, const uint8_t* Src, int32_t DstBit, int32_t SrcBit, int32_t BitCount,
                  int32_t SrcLimit) {
  if (BitCount < 1 || DstBit < 0 || SrcBit < 0 || !Dst) return;
  const int64_t base = SrcBit >> 3;
  // Readable bytes from the byte of SrcBit (none without a source: the run reads as 0).
  const int64_t avail = Src ? int64_t(SrcLimit) - base : 0;
  const int32_t s0 = SrcBit & 7, d0 = DstBit & 7;
  auto srcByte = [&](int64_t i) -> uint32_t { return (i >= 0 && i < avail) ? Src[base + i] : 0u; };
  uint8_t* d = Dst + (DstBit >> 3);
  const int64_t total = int64_t(BitCount) + d0;  // destination bits from the first byte's start
  const int64_t outBytes = (total + 7) >> 3;
  for (int64_t k = 0; k < outBytes; ++k) {
    const int64_t q = 8 * k - d0 + s0;
    uint8_t v;
    // Happens only in the first byte, when the source run starts at a lower bit than the
    // destination run: from bit 1 to bit 4, q is -3 and the byte moves right by 3.
    if (q < 0) {
      v = uint8_t(srcByte(0) >> (-q));
    } else {
      const int64_t i = q >> 3;
      const int32_t sh = int32_t(q & 7);
      v = uint8_t(((srcByte(i) << 8 | srcByte(i + 1)) >> (8 - sh)) & 0xFF);
    }
    uint8_t keep = 0;
    if (k == 0) keep = uint8_t(0xFF00 >> d0);  // bits before DstBit
    // A run inside a single byte is both first and last, so this mask is added to the one above.
    if (k == outBytes - 1) {
      const int32_t used = int32_t(total - 8 * k);  // 1..8 bits of this byte are written
      keep |= uint8_t(0xFF >> used);
    }
    d[k] = uint8_t((d[k] & keep) | (v & ~keep));
  }
}

void CopyBitsOneByOne(uint8_t* Dst, const uint8_t* Src, int32_t DstBit, int32_t SrcBit, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) {
    const int64_t s = int64_t(SrcBit) + i, t = int64_t(DstBit) + i;
    const bool on = (Src[s >> 3] & (0x80 >> (s & 7))) != 0;
    if (on) Dst[t >> 3] |= uint8_t(0x80 >> (t & 7));
    else Dst[t >> 3] &= uint8_t(~(0x80 >> (t & 7)));
  }
}

void CopyTBitmapPixels(TBitmap* Src, TBitmap* Dst) {
  if (!Src || !Dst) return;
  const int32_t bits = Src->BitCount() ? Src->BitCount() : 24;
  // An empty source gives a 1 x 1 destination, not an empty one.
  if (Src->Width() == 0 || Src->Height() == 0) {
    Dst->SetBitCount(bits);
    Dst->SetSize(1, 1);
    return;
  }
  // The depth is changed while the picture is 1 x 1, and only then is the full size set; if that
  // fails, neither colours nor pixels are copied.
  if (Dst->Width() != Src->Width() || Dst->Height() != Src->Height() || Dst->BitCount() != Src->BitCount()) {
    Dst->SetSize(1, 1);
    Dst->SetBitCount(bits);
    if (!Dst->SetSize(Src->Width(), Src->Height())) return;
  }
  Dst->ColorTable() = Src->ColorTable();
  const int64_t n = Dst->RowLen() * Dst->Height();
  if (Src->Bits() && Dst->Bits() && n == Src->RowLen() * Src->Height()) std::memcpy(Dst->Bits(), Src->Bits(), size_t(n));
}

// A null Bitmap gives a new, untouched TBitmap, so the result is never null.
std::unique_ptr<TBitmap> CloneTBitmap(TBitmap* Bitmap) {
  auto r = std::make_unique<TBitmap>();
  CopyTBitmapPixels(Bitmap, r.get());
  return r;
}

bool SameIEBitmap(TIEBitmap* A, TIEBitmap* B) {
  if (!A || !B) return A == B;
  if (A->Width() != B->Width() || A->Height() != B->Height() || A->HasAlphaChannel() != B->HasAlphaChannel())
    return false;
  // Rows of different lengths (other pixel formats) cannot be equal byte for byte. Only
  // the pixels' bits count: the rest of a row holds what its memory held before.
  if (A->Rowlen() != B->Rowlen()) return false;
  const size_t len = size_t(A->Rowlen());
  std::vector<uint8_t> ra(len), rb(len);
  for (int32_t y = 0; y < A->Height(); ++y) {
    IECopyRowPixels(*A, y, ra.data());
    IECopyRowPixels(*B, y, rb.data());
    if (ra != rb) return false;
  }
  // Alpha channels are compared by the same rules, row by row, only after the colour rows have
  // matched.
  if (A->HasAlphaChannel()) return SameIEBitmap(A->AlphaChannel(), B->AlphaChannel());
  return true;
}

std::vector<uint8_t> TIEBitmap::CreateDIB() { return CreateDIB(0, 0, 0, 0); }

std::vector<uint8_t> TIEBitmap::CreateDIB(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // The resolution comes from the global defaults, not from this bitmap.
  const TIEImagingGlobalSettings& g = GetIEGlobalSettings();
  return _CopyBitmaptoDIBEx(this, x1, y1, x2, y2, g.DefaultDPIX, g.DefaultDPIY);
}

uint16_t DrawDIBToDibBitmap(const void* DIB, size_t DIBSize, TIEDibbitmap* Dest, const void* Bits, size_t BitsSize) {
  if (!DIB || DIBSize < 40) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(DIB);
  auto rd32 = [p](size_t at) {
    uint32_t v;
    std::memcpy(&v, p + at, 4);
    return v;
  };
  uint16_t bits;
  std::memcpy(&bits, p + 14, 2);
  // Held in 64 bits so that negating the lowest 32-bit height cannot overflow.
  const int64_t W = int32_t(rd32(4)), RawH = int32_t(rd32(8));
  const int64_t H = RawH < 0 ? -RawH : RawH;
  const uint32_t comp = rd32(16);
  int32_t destBits;
  switch (bits) {
    case 1: destBits = 1; break;
    case 4: case 8: case 16: case 24: case 32: destBits = 24; break;
    default: return bits;
  }
  if (!Dest || W <= 0 || H <= 0 || !IEImageSizeAllowed(W, H, destBits)) return bits;
  // Allocated before decoding, so a DIB refused from here on still leaves Dest with its new size
  // and depth. The bit count is returned either way and does not signal success.
  if (!Dest->AllocateBits(uint32_t(W), uint32_t(H), uint32_t(destBits))) return bits;
  // 32-bit DIBs are drawn only uncompressed or with bit fields.
  if (bits == 32 && comp != 0 && comp != 3) return bits;
  TIEBitmap decoded;
  decoded.SetLocation(ieMemory);
  if (CopyDIBToIEBitmap(DIB, DIBSize, &decoded, Bits, BitsSize) == 0) return bits;
  // A 1-bit picture decoded from a 24-bit path (or the reverse) takes the destination's depth.
  const TIEPixelFormat want = destBits == 1 ? ie1g : ie24RGB;
  if (decoded.PixelFormat() != want) decoded.SetPixelFormat(want);
  decoded.CopyToTDibBitmap(Dest, 0, 0, int32_t(W), int32_t(H));
  return bits;
}
