// Scratch bitmaps beside TIEBitmap. TIEWorkBitmap is the typed two-dimensional scratch
// array of the image filters: any bit count, rows 32-bit aligned, one block (bottom-up) or
// row fragments (top-down). TIEDibbitmap is a bottom-up 1- or 24-bit pixel buffer on the
// heap with a black and white colour table, the device-independent bitmap of the platform
// drawing code.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"

class TIEWorkBitmap {
 public:
  // Allocates when both sizes are above 0. Raises EOutOfMemory when neither one block nor
  // fragments can be had (including sizes beyond the process-wide image limit).
  TIEWorkBitmap(int32_t BmpWidth, int32_t BmpHeight, int32_t BmpBitCount);
  ~TIEWorkBitmap();
  TIEWorkBitmap(const TIEWorkBitmap&) = delete;
  TIEWorkBitmap& operator=(const TIEWorkBitmap&) = delete;

  void AllocateBits(int32_t BmpWidth, int32_t BmpHeight, int32_t BmpBitCount);
  void FreeBits();

  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  int32_t BitCount() const { return fBitCount; }
  int64_t Rowlen() const { return fRowLen; }
  void* Bits() const { return fBits; }
  int32_t FragmentsCount() const { return int32_t(fFragments.size()); }

  uint8_t* GetScanline(int32_t row) const {
    if (fBits) return static_cast<uint8_t*>(fBits) + fRowLen * (fHeight - 1 - row);
    return fFragments[size_t(row / fRowsPerFragment)] + int64_t(row % fRowsPerFragment) * fRowLen;
  }
  uint8_t* GetPByte(int32_t row, int32_t col) const { return GetScanline(row) + col; }
  uint16_t* GetPWord(int32_t row, int32_t col) const { return reinterpret_cast<uint16_t*>(GetScanline(row) + int64_t(col) * 2); }
  TRGB* GetPRGB(int32_t row, int32_t col) const { return reinterpret_cast<TRGB*>(GetScanline(row) + int64_t(col) * 3); }
  float* GetPSingle(int32_t row, int32_t col) const { return reinterpret_cast<float*>(GetScanline(row) + int64_t(col) * 4); }
  int32_t* GetPInteger(int32_t row, int32_t col) const { return reinterpret_cast<int32_t*>(GetScanline(row) + int64_t(col) * 4); }
  double* GetPDouble(int32_t row, int32_t col) const { return reinterpret_cast<double*>(GetScanline(row) + int64_t(col) * 8); }
  void SetBit(int32_t row, int32_t col, int32_t value) {
    uint8_t* p = GetScanline(row) + (col >> 3);
    if (value != 0) *p |= uint8_t(0x80 >> (col & 7));
    else *p &= uint8_t(~(0x80 >> (col & 7)));
  }

 private:
  int32_t fWidth = 0, fHeight = 0, fBitCount = 0;
  int64_t fRowLen = 0;  // 64-bit: a wide row of wide elements passes 2^31
  void* fBits = nullptr;
  int32_t fRowsPerFragment = 0;
  std::vector<uint8_t*> fFragments;
};

class TIEDibbitmap : public TIEBaseBitmap {
 public:
  TIEDibbitmap() = default;
  ~TIEDibbitmap() override { FreeBits(); }

  // False for a zero size (nothing changed) or when the pixels cannot be had.
  bool AllocateBits(uint32_t BmpWidth, uint32_t BmpHeight, uint32_t BmpBitCount);
  void FreeBits();
  // Dest takes this bitmap's size and depth (1 or 24 bits) and a copy of every row.
  void CopyToTBitmap(TBitmap* Dest);
  uint8_t* Bits() const { return fBits.empty() ? nullptr : const_cast<uint8_t*>(fBits.data()); }
  // The colour table (0x00RRGGBB): entry 0 black, entry 1 white.
  const uint32_t* ColorTable() const { return fColors; }

  void* GetScanLine(int32_t Row) override;
  int32_t GetBitCount() override { return int32_t(fBitCount); }
  int32_t GetHeight() override { return int32_t(fHeight); }
  int32_t GetWidth() override { return int32_t(fWidth); }
  // Raise EIEException "Cannot resize TIEDibBitmap".
  void SetWidth(int32_t Value) override;
  void SetHeight(int32_t Value) override;
  TIEPixelFormat GetPixelFormat() override;
  int64_t GetRowLen() override { return fRowLen; }
  TRGB* GetPaletteBuffer() override { return nullptr; }
  TRGB GetPalette(int32_t) override { return TRGB{}; }
  void SetPalette(int32_t, const TRGB&) override {}
  int32_t GetPaletteLength() override { return 0; }
  int32_t GetPaletteUsed() override { return 0; }
  void SetPaletteUsed(int32_t) override {}
  bool Allocate(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat) override;
  void Assign(TIEBaseBitmap* Source) override;
  void AssignImage(TIEBaseBitmap* Source) override { Assign(Source); }
  void CopyPaletteTo(TIEBaseBitmap*) override {}

 private:
  uint32_t fWidth = 0, fHeight = 0, fBitCount = 0;
  int64_t fRowLen = 0;
  std::vector<uint8_t> fBits;
  uint32_t fColors[2] = {0x000000, 0xFFFFFF};
};
