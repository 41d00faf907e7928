// Exchanges between a TIEBitmap and a TIEMask, and the merge of two alpha channels over a
// rectangle. Every copy is limited to the rows and bytes both sides hold.
#include <algorithm>
#include <cstring>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEGlobalSettings.h"

// Moves pixels between bitmaps and masks and combines alpha channels. The two mask conversions
// copy row by row, with 24-bit pixels turned to gray on the way out. MergeAlphaRectTo works on the
// alpha channels alone, after clipping its rectangle to both. The CopyWithMask methods prepare the
// destination here and leave the choice of pixels to the mask's CopyIEBitmap.
void TIEBitmap::CopyFromTIEMask(TIEMask* Source) {
  if (!Source) {
    Fill(255);
    return;
  }
  const int32_t bits = Source->BitsPerPixel();
  if (bits != 1 && bits != 8) return;
  if (!Allocate(Source->Width(), Source->Height(), bits == 1 ? ie1g : ie8g)) return;
  // Row lengths can differ when the two sides pad their rows differently, so the shorter one
  // limits the copy.
  const int64_t n = std::min(Rowlen(), Source->Rowlen());
  for (int32_t y = 0; y < Height(); ++y) {
    const uint8_t* s = Source->GetScanLine(y);
    uint8_t* d = ScanLine(y);
    if (!s || !d) break;
    std::memcpy(d, s, size_t(n));
  }
  fFull = Source->Full();
  ReleaseWorkingView();
}

void TIEBitmap::CopyToTIEMask(TIEMask* Dest) {
  if (!Dest) return;
  const TIEPixelFormat f = PixelFormat();
  if (f != ie1g && f != ie8g && f != ie24RGB) return;
  Dest->AllocateBits(Width(), Height(), f == ie1g ? 1 : 8);
  const int64_t n = std::min(Rowlen(), Dest->Rowlen());
  // The gray coefficients are read once for the whole image.
  const auto& gs = GetIEGlobalSettings();
  const int32_t cr = gs.RedToGrayCoef, cg = gs.GreenToGrayCoef, cb = gs.BlueToGrayCoef;
  for (int32_t y = 0; y < Height(); ++y) {
    const uint8_t* s = ScanLine(y);
    uint8_t* d = Dest->GetScanLine(y);
    if (!s || !d) break;
    if (f == ie24RGB) {
      for (int32_t x = 0; x < Width(); ++x) {
        const uint8_t* p = s + 3 * int64_t(x);  // b, g, r
        // Weights are in hundredths. With coefficients 30, 59 and 11, the pixel r=200, g=100, b=50
        // gives (6000 + 5900 + 550) / 100 = 124. The clamp covers coefficients that add up to more
        // than 100 or are negative.
        d[x] = uint8_t(std::clamp((p[2] * cr + p[1] * cg + p[0] * cb) / 100, 0, 255));
      }
    } else {
      std::memcpy(d, s, size_t(n));
    }
  }
  ReleaseWorkingView();
  // The bounding box follows the copied pixels, so the mask reads as what it holds.
  Dest->SyncRect();
  // For the gray formats the mask holds the same bytes as this bitmap, so the flag carries over.
  // After a 24-bit conversion the bytes are new, and the flag is not copied.
  if (f != ie24RGB) Dest->SetFull(fFull);
}

void TIEBitmap::MergeAlphaRectTo(TIEBitmap* Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY,
                                 int32_t RectWidth, int32_t RectHeight) {
  if (!Dest || Dest == this || fIsAlpha || Dest->fIsAlpha) return;
  TIEBitmap* sa = AlphaChannel();
  TIEBitmap* da = Dest->AlphaChannel();
  if (!sa || !da || sa->PixelFormat() != ie8g || da->PixelFormat() != ie8g) return;
  const int64_t sw = sa->Width(), sh = sa->Height(), dw = da->Width(), dh = da->Height();
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  // The same clipping as CopyRectTo: a negative destination start moves the source start on.
  if (DstX >= dw || DstY >= dh || int64_t(SrcX) - std::min(DstX, 0) >= sw || int64_t(SrcY) - std::min(DstY, 0) >= sh)
    return;
  auto clampi = [](int64_t v, int64_t lo, int64_t hi) { return std::max(lo, std::min(v, hi)); };
  const int64_t dx = clampi(DstX, 0, dw - 1), dy = clampi(DstY, 0, dh - 1);
  // A destination start of -3 with SrcX 10 gives sx = 13, and the width below shrinks by the same
  // 3. A negative SrcX is moved to 0 without shrinking the width.
  const int64_t sx = clampi(int64_t(SrcX) - std::min(DstX, 0), 0, sw - 1);
  const int64_t sy = clampi(int64_t(SrcY) - std::min(DstY, 0), 0, sh - 1);
  int64_t w = int64_t(RectWidth) + std::min(DstX, 0), h = int64_t(RectHeight) + std::min(DstY, 0);
  w = std::min({w, sw - sx, dw - dx});
  h = std::min({h, sh - sy, dh - dy});
  if (w <= 0 || h <= 0) return;
  for (int64_t i = 0; i < h; ++i) {
    const uint8_t* s = sa->ScanLine(int32_t(sy + i));
    uint8_t* d = da->ScanLine(int32_t(dy + i));
    if (!s || !d) break;
    // The larger alpha wins, so a destination byte can rise but not fall. A destination alpha
    // flagged Full therefore stays full without a rescan.
    for (int64_t j = 0; j < w; ++j) d[dx + j] = std::max(d[dx + j], s[sx + j]);
  }
  sa->ReleaseWorkingView();
  da->ReleaseWorkingView();
}

namespace {

// X2 and Y2 are inclusive: X1 = 10 and X2 = 19 give a width of 10. On a null or empty mask w and h
// stay unset, so callers must test the result before using them.
bool MaskBox(TIEMask* Mask, int32_t& w, int32_t& h) {
  if (!Mask || Mask->IsEmpty()) return false;
  w = Mask->X2() - Mask->X1() + 1;
  h = Mask->Y2() - Mask->Y1() + 1;
  return w > 0 && h > 0;
}

}  // namespace

void TIEBitmap::CopyWithMask1(TIEBitmap* Dest, TIEMask* SourceMask, TColor Background) {
  int32_t w, h;
  if (!Dest || Dest == this || !MaskBox(SourceMask, w, h)) return;
  if (!Dest->Allocate(w, h, PixelFormat())) return;
  // The background goes in first, so whatever CopyIEBitmap does not write keeps this colour.
  Dest->Fill(double(Background));
  SourceMask->CopyIEBitmap(Dest, this, true, false, true);
}

void TIEBitmap::CopyWithMask1(TIEBitmap* Dest, TIEMask* SourceMask) {
  int32_t w, h;
  if (!Dest || Dest == this || !MaskBox(SourceMask, w, h)) return;
  if (!Dest->Allocate(w, h, PixelFormat())) return;
  // Dest starts as a plain copy of the mask's box, so whatever CopyIEBitmap does not write shows
  // the source instead of a background colour.
  CopyRectTo(Dest, SourceMask->X1(), SourceMask->Y1(), 0, 0, w, h);
  SourceMask->CopyIEBitmap(Dest, this, true, false, true);
}

// Unlike CopyWithMask1, this does not allocate Dest: it keeps its size and format. The alpha goes
// through the same mask in a second pass, and a source without alpha leaves Dest's alpha as it
// was.
void TIEBitmap::CopyWithMask2(TIEBitmap* Dest, TIEMask* DestMask) {
  int32_t w, h;
  if (!Dest || Dest == this || !MaskBox(DestMask, w, h)) return;
  DestMask->CopyIEBitmap(Dest, this, false, true, false);
  if (HasAlphaChannel() && !fIsAlpha && !Dest->fIsAlpha) {
    TIEBitmap* da = Dest->AlphaChannel();
    if (!da) return;
    DestMask->CopyIEBitmap(da, fAlphaChannel, false, true, false);
    da->SetFull(false);
  }
}
