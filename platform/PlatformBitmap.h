// The platform bitmap of the image library on Linux: a small pixel buffer of our own with
// 1 to 32 bits per pixel, a colour table and row pointers. Rows are padded to 32 bits and
// stored bottom-up, like a device-independent bitmap, so row 0 (the top) is the last row
// in memory. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace Platform {

class TPlatformBitmap {
 public:
  TPlatformBitmap() = default;
  TPlatformBitmap(const TPlatformBitmap&) = delete;
  TPlatformBitmap& operator=(const TPlatformBitmap&) = delete;

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  // 1, 4, 8, 16, 24 or 32; 0 for the device format (24 bits here).
  int32_t BitCount() const { return FBitCount; }
  int64_t RowLen() const { return RowLenOf(FWidth, FBitCount); }
  static int64_t RowLenOf(int32_t Width, int32_t BitCount);

  // Changes the depth keeping the size; pixels become zero. False for an unsupported depth
  // or when the memory cannot be had.
  bool SetBitCount(int32_t Bits);
  // Changes the depth to 24 or 32 bits keeping the picture: 1, 4 and 8 bits through the
  // colour table, 16 bits as 5-6-5, 32 to 24 bits dropping the fourth byte, 24 to 32 bits
  // with a fourth byte of 0. False (nothing changed) for any other depth or when the memory
  // cannot be had.
  bool ConvertBitCount(int32_t Bits);
  // Changes the size keeping the depth; pixels of the kept area stay, new ones are zero.
  // False (nothing changed) for a negative size or when the memory cannot be had.
  bool SetSize(int32_t Width, int32_t Height);

  // Exchanges everything with Other.
  void Swap(TPlatformBitmap& Other) noexcept {
    std::swap(FWidth, Other.FWidth);
    std::swap(FHeight, Other.FHeight);
    std::swap(FBitCount, Other.FBitCount);
    FPixels.swap(Other.FPixels);
    FColors.swap(Other.FColors);
  }
  // Row Row (0 = top); null outside the image.
  uint8_t* ScanLine(int32_t Row);
  // Colour table entries as 0x00RRGGBB, 2^BitCount entries for 1 to 8 bits, none otherwise.
  std::vector<uint32_t>& ColorTable() { return FColors; }
  const std::vector<uint32_t>& ColorTable() const { return FColors; }
  uint8_t* Bits() { return FPixels.empty() ? nullptr : FPixels.data(); }

  // Set by whoever hands the bitmap a new picture on its holder's behalf (a view copying
  // its selection into it), so the holder can tell that it must be shown again; the holder
  // clears it.
  bool Modified = false;

 private:
  bool Reshape(int32_t Width, int32_t Height, int32_t Bits, bool Keep);
  int32_t FWidth = 0, FHeight = 0, FBitCount = 24;
  std::vector<uint8_t> FPixels;
  std::vector<uint32_t> FColors;
};

}  // namespace Platform
