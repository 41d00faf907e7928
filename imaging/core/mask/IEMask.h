// A selection or alpha mask of 1 or 8 bits per pixel with the inclusive bounding box of its
// set pixels and a Full flag. Rows are stored bottom-up and 32-bit aligned; a 1-bit mask
// packs pixels most significant bit first (set = 1), an 8-bit one stores 0..255. Storage
// is allocated zero-filled on the first pixel access. Used by one thread at a time.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"

// The x of the point that separates polygons in DrawPolygon's list.
inline constexpr int32_t IEPolygonSeparator = 1048575;
// Polygon coordinates beyond +-2^24 are refused (the polygon is not filled).
inline constexpr int32_t IEPolygonCoordLimit = 1 << 24;

class TIEMask {
 public:
  TIEMask() = default;
  ~TIEMask() = default;
  TIEMask(const TIEMask&) = delete;
  TIEMask& operator=(const TIEMask&) = delete;

  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  int32_t BitsPerPixel() const { return fBitsperpixel; }
  int64_t Rowlen() const { return fRowlen; }
  // The storage, allocated on first use; Out-of-memory (EOutOfMemory) beyond the image limit.
  uint8_t* Bits() {
    EnsureBits();
    return fBits.data();
  }
  bool HasBits() const { return fAllocated; }
  int32_t X1() const { return fX1; }
  int32_t Y1() const { return fY1; }
  int32_t X2() const { return fX2; }
  int32_t Y2() const { return fY2; }
  bool Full() const { return fFull; }
  void SetFull(bool Value) { fFull = Value; }

  void AllocateBits(int32_t width, int32_t height, int32_t bitsperpixel);
  void FreeBits();
  uint8_t* GetScanLine(int32_t Row);
  void Resize(int32_t NewWidth, int32_t NewHeight);
  void Assign(const TIEMask* Source);
  // The caller owns the result.
  TIEMask* CreateResampledMask(int32_t NewWidth, int32_t NewHeight);

  void SetPixel(int32_t x, int32_t y, int32_t Alpha);
  int32_t GetPixel(int32_t x, int32_t y);
  bool IsPointInside(int32_t x, int32_t y);
  // Returns the pixels written; a row outside the mask writes nothing.
  int32_t DrawHorizontalSpan(int32_t Alpha, int32_t x1, int32_t y, int32_t x2);
  void SetRectangle(const TIERect& Rect, int32_t Alpha) { SetRectangle(Rect.Left, Rect.Top, Rect.Right, Rect.Bottom, Alpha); }
  void SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t Alpha);
  void SetEllipse(int32_t CenterX, int32_t CenterY, int32_t EWidth, int32_t EHeight, int32_t Alpha);
  void DrawPolygon(int32_t Alpha, const TIEPoint* SelPoly, int32_t SelPolyCount);
  void Fill(int32_t Alpha);
  void Empty();
  bool IsEmpty() const { return fX1 == INT32_MAX; }
  void Negative(int32_t MaxVal);
  void Intersect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // Pixels of the source falling outside the mask (also at negative offsets) are skipped.
  void CombineWithAlpha(TIEBitmap* SourceAlpha, int32_t ox, int32_t oy, bool SynchronizeBoundingRect);
  void SyncRect();
  void SyncFull();
  void TranslateBitmap(int32_t& ox, int32_t& oy, bool CutSel);

  // Masked copies; pixels that fall outside either bitmap are skipped.
  void CopyIEBitmap(TIEBitmap* Dest, TIEBitmap* Source, bool dstonlymask, bool srconlymask, bool UseAlphaChannel);
  void CopyIEBitmapAlpha(TIEBitmap* Dest, TIEBitmap* Source, bool dstonlymask, bool srconlymask);
  void CopyBitmap(TBitmap* Dest, TBitmap* Source, bool dstonlymask, bool srconlymask);

  // Paints over the unselected part of a 24-bit platform bitmap: mask area (xMask, yMask,
  // dxMask, dyMask) stretched onto destination rectangle (xDst, yDst, dxDst, dyDst).
  // AlphaBlend -1 paints a (97, 97, 97) checkerboard, otherwise each channel becomes
  // Trunc((1 - a) d + a c) with a = AlphaBlend / 255. Only pixels inside Dest are touched.
  void DrawOuter(TBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xMask,
                 int32_t yMask, int32_t dxMask, int32_t dyMask, int32_t AlphaBlend, TColor Color);

  // Inverts the 24-bit Dest (every channel xor 255) where the mask area (xMask, yMask,
  // dxMask, dyMask), stretched nearest-neighbour onto (xDst, yDst, dxDst, dyDst), is
  // selected. Only a non-empty 1-bit mask; pixels outside Dest are left out.
  void InvertCanvas(TIEBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xMask,
                    int32_t yMask, int32_t dxMask, int32_t dyMask);
  // The border of the selected area stretched as above, dashed in 4 + 4 pixels along the
  // diagonal: Color2 where (x + y + AniCounter) and 7 < 4 (Dest coordinates), else Color1.
  // actualRect (when given) receives the drawn range shrunk by one pixel, edges inclusive.
  void DrawOutline(TIEBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xMask,
                   int32_t yMask, int32_t dxMask, int32_t dyMask, int32_t AniCounter, TColor Color1, TColor Color2,
                   TIERect* actualRect);

 private:
  void EnsureBits();
  // The scratch buffer of the painters: dxDst x dyDst pixels, 1 = selected.
  void StretchMaskToBuffer(int32_t dxDst, int32_t dyDst, int32_t xMask, int32_t yMask, int32_t dxMask,
                           int32_t dyMask, int64_t xStep, int64_t yStep);
  std::vector<uint8_t> fTmpBmp;
  int32_t fTmpBmpWidth = 0, fTmpBmpHeight = 0;
  uint8_t* Row(int32_t y) { return fBits.data() + int64_t(fHeight - 1 - y) * fRowlen; }
  void FillPolygon(int32_t Alpha, const TIEPoint* P, int32_t n);
  void ClampBox();
  void EmptyBox() {
    fX1 = fY1 = INT32_MAX;
    fX2 = fY2 = 0;
  }
  bool FullValue(int32_t Alpha) const { return fBitsperpixel == 1 ? Alpha != 0 : uint8_t(Alpha) == 255; }
  // Clipped ranges of a masked copy: mask columns cx1..cx2 and rows cy1..cy2.
  bool CopyRange(int32_t dw, int32_t dh, int32_t sw, int32_t sh, bool dstonlymask, bool srconlymask, int32_t& cx1,
                 int32_t& cy1, int32_t& cx2, int32_t& cy2, int32_t& dx, int32_t& dy, int32_t& sx, int32_t& sy);

  int32_t fWidth = 0, fHeight = 0, fBitsperpixel = 0;
  int64_t fRowlen = 0;
  std::vector<uint8_t> fBits;
  bool fAllocated = false;
  int32_t fX1 = INT32_MAX, fY1 = INT32_MAX, fX2 = 0, fY2 = 0;
  bool fFull = false;
};
