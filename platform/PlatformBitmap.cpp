#include "platform/PlatformBitmap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace Platform {

int64_t TPlatformBitmap::RowLenOf(int32_t Width, int32_t BitCount) {
  if (BitCount == 0) BitCount = 24;
  return ((int64_t(Width) * BitCount + 31) >> 5) * 4;
}

bool TPlatformBitmap::Reshape(int32_t Width, int32_t Height, int32_t Bits, bool Keep) {
  if (Width < 0 || Height < 0) return false;
  int64_t newRow = RowLenOf(Width, Bits);
  int64_t total = newRow * Height;
  std::vector<uint8_t> pixels;
  try {
    pixels.assign(size_t(total), 0);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  if (Keep && !FPixels.empty()) {
    int64_t oldRow = RowLen();
    int64_t n = std::min(oldRow, newRow);
    int32_t rows = std::min(FHeight, Height);
    for (int32_t r = 0; r < rows; ++r)
      std::memcpy(pixels.data() + (Height - 1 - r) * newRow, FPixels.data() + (FHeight - 1 - r) * oldRow, size_t(n));
  }
  FPixels.swap(pixels);
  FWidth = Width;
  FHeight = Height;
  if (Bits != FBitCount) {
    FBitCount = Bits;
    int32_t eff = Bits == 0 ? 24 : Bits;
    FColors.assign(eff <= 8 ? size_t(1) << eff : 0, 0);
    // A two-colour bitmap starts black and white, as the platform makes them.
    if (eff == 1) FColors[1] = 0x00FFFFFF;
  }
  return true;
}

bool TPlatformBitmap::SetBitCount(int32_t Bits) {
  switch (Bits) {
    case 0: case 1: case 4: case 8: case 16: case 24: case 32:
      break;
    default:
      return false;
  }
  if (Bits == FBitCount) return true;
  return Reshape(FWidth, FHeight, Bits, false);
}

bool TPlatformBitmap::SetSize(int32_t Width, int32_t Height) {
  if (Width == FWidth && Height == FHeight) return true;
  return Reshape(Width, Height, FBitCount, true);
}

uint8_t* TPlatformBitmap::ScanLine(int32_t Row) {
  if (Row < 0 || Row >= FHeight || FPixels.empty()) return nullptr;
  return FPixels.data() + int64_t(FHeight - 1 - Row) * RowLen();
}

}  // namespace Platform
