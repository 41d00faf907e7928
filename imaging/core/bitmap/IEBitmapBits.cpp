/*
 * Inverts raw bytes and whole image rows, and packs an image of exactly two colours into one bit
 * per pixel. The packing gives bit 0 to the first colour met and bit 1 to the second, in a single
 * pass. Only then are the gray levels compared: if the first colour is the lighter, the finished
 * bits are inverted and the two colours swapped, so bits and colours stay in step.
 */
#include "imaging/core/bitmap/IEBitmapBits.h"

#include <cmath>
#include <memory>

#include "imaging/core/util/IEGlobalSettings.h"

void InvertBytes(void* Buffer, int64_t Len) {
  uint8_t* p = static_cast<uint8_t*>(Buffer);
  for (int64_t i = 0; i < Len; ++i) p[i] = uint8_t(~p[i]);
}

void InvertBitmapBits(TIEBitmap* Bitmap) {
  if (!Bitmap || Bitmap->IsEmpty()) return;
  const int64_t words = Bitmap->Rowlen() / 2;
  for (int32_t y = 0; y < Bitmap->Height(); ++y) InvertBytes(Bitmap->ScanLine(y), words * 2);
}

namespace {

int32_t RoundedGray(const TRGB& c) {
  const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
  const double sum = double(c.r) * gs.RedToGrayCoef + double(c.g) * gs.GreenToGrayCoef + double(c.b) * gs.BlueToGrayCoef;
  return int32_t(std::nearbyint(sum / 100.0));
}

}  // namespace

TIEBitmap* ConvertTwoColorImageTo1Bit(TIEBitmap* Bitmap, TRGB& Color0, TRGB& Color1) {
  if (!Bitmap || Bitmap->IsEmpty()) return nullptr;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  auto result = std::make_unique<TIEBitmap>();
  if (!result->Allocate(w, h, ie1g)) return nullptr;
  int32_t count = 0;
  for (int32_t y = 0; y < h && count <= 2; ++y) {
    uint8_t* row = result->ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      const TRGB c = Bitmap->GetPixels(x, y);
      const bool known = (count >= 1 && c == Color0) || (count >= 2 && c == Color1);
      if (!known) {
        if (count == 0) Color0 = c;
        else Color1 = c;
        ++count;
      }
      if (c == Color0) row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
      else row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  }
  // A one-colour image ends with count 1 and a third colour raises it past 2; both give null, with
  // Color0 and perhaps Color1 already overwritten.
  if (count != 2) return nullptr;
  if (RoundedGray(Color1) < RoundedGray(Color0)) {
    InvertBitmapBits(result.get());
    std::swap(Color0, Color1);
  }
  return result.release();
}
