/*
 * Owns the pixels and colour table of a bitmap and changes their size and depth. SetBitCount and
 * SetSize go through Reshape, which has the new buffer ready before it replaces the old one;
 * ConvertBitCount fills a second bitmap and takes over its buffers. ScanLine turns a row counted
 * from the top into a place in the bottom-up buffer, and its pointers do not outlive a change of
 * size or depth.
 */
#include "platform/PlatformBitmap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace Platform {

int64_t TPlatformBitmap::RowLenOf(int32_t Width, int32_t BitCount) {
  if (BitCount == 0) BitCount = 24;
  // Rounds the row up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) >> 5 is
  // 4 words, so 16 bytes.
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
    // The picture stays fixed at its top edge. Growing from 2 to 3 rows moves the top row from
    // memory row 1 to 2 and leaves memory row 0, the new bottom, zero.
    for (int32_t r = 0; r < rows; ++r)
      std::memcpy(pixels.data() + (Height - 1 - r) * newRow, FPixels.data() + (FHeight - 1 - r) * oldRow, size_t(n));
  }
  FPixels.swap(pixels);
  FWidth = Width;
  FHeight = Height;
  // The colour table is made anew only for a new depth, so a plain resize keeps its entries.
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

bool TPlatformBitmap::ConvertBitCount(int32_t Bits) {
  if (Bits != 24 && Bits != 32) return false;
  const int32_t from = FBitCount == 0 ? 24 : FBitCount;
  if (from == Bits) return SetBitCount(Bits);
  TPlatformBitmap out;
  // The depth is set while out is still empty, so the pixels are allocated just once, by SetSize.
  if (!out.SetBitCount(Bits) || !out.SetSize(FWidth, FHeight)) return false;
  // ColorTable() lets callers resize the table, so an index past its end reads as black.
  auto entry = [this](uint32_t i) { return i < FColors.size() ? FColors[i] : 0u; };
  const int32_t step = Bits / 8;
  for (int32_t y = 0; y < FHeight; ++y) {
    const uint8_t* s = ScanLine(y);
    uint8_t* d = out.ScanLine(y);
    for (int32_t x = 0; x < FWidth; ++x) {
      uint32_t rgb;  // 0x00RRGGBB
      switch (from) {
        // The leftmost pixel is the top bit: x = 10 is bit 5 of byte 1.
        case 1: rgb = entry((s[x >> 3] >> (7 - (x & 7))) & 1); break;
        case 4: rgb = entry((x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4)); break;
        case 8: rgb = entry(s[x]); break;
        case 16: {
          const uint32_t v = uint32_t(s[2 * x]) | (uint32_t(s[2 * x + 1]) << 8);
          // Channels are scaled by shifting, so full 5-6-5 white becomes 0xF8FCF8.
          rgb = (((v >> 11) & 0x1F) * 8) << 16 | (((v >> 5) & 0x3F) * 4) << 8 | ((v & 0x1F) * 8);
          break;
        }
        case 24: rgb = uint32_t(s[3 * x]) | (uint32_t(s[3 * x + 1]) << 8) | (uint32_t(s[3 * x + 2]) << 16); break;
        default: rgb = uint32_t(s[4 * x]) | (uint32_t(s[4 * x + 1]) << 8) | (uint32_t(s[4 * x + 2]) << 16); break;
      }
      uint8_t* p = d + int64_t(x) * step;
      // Blue comes first in memory. At 32 bits the fourth byte keeps the zero it was allocated
      // with.
      p[0] = uint8_t(rgb);
      p[1] = uint8_t(rgb >> 8);
      p[2] = uint8_t(rgb >> 16);
    }
  }
  FPixels.swap(out.FPixels);
  FColors.swap(out.FColors);
  FBitCount = Bits;
  return true;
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
