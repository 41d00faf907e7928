/*
 * Decodes device-independent bitmaps into a TIEBitmap and converts raw pixel rows.
 * CopyDIBToIEBitmap checks the header and sends compression codes above 3 to ImportYUV; for the
 * others it locates masks, colour table and pixels itself. Both paths check that the stored rows
 * fit the data before they allocate, write through TRows, which hides the row order, and call
 * ReleaseRows after the last row. The CopyFromDIB methods are thin wrappers over this. Gamma,
 * depth conversion and the red-blue swaps work directly on caller buffers and do not depend on the
 * import.
 */
#include "imaging/core/proc/IEDibImport.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>

#include "imaging/core/bitmap/IEQuantizer.h"
#include "imaging/core/proc/IEResampleInternal.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IELittleEndian.h"
#include "imaging/core/util/IEUtils.h"

using namespace ieresample;

namespace {


// The first character goes to the low byte, matching how Rd32 reads the header field: "YUY2" is
// 0x32595559.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

uint8_t ClampByteI(int64_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
// The negated test also sends NaN to 0. Fractions are cut off, so callers round first.
uint8_t ClampByteD(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return uint8_t(v);
}

// One colour of a bit-field pixel, wherever its mask lies: the masked bits moved down to
// bit 0, then their top bit moved to bit 7 (narrow fields shifted up: 5-bit 31 is 248).
struct TMaskField {
  int32_t Low = 0, Width = 0;
  uint32_t Mask = 0;
  // Width spans the lowest to the highest set bit: 0x03E0 gives Low 5 and Width 5. A zero mask
  // stops here, as its Low would be 32, an invalid shift; Get then returns 0.
  explicit TMaskField(uint32_t M) : Mask(M) {
    if (!M) return;
    Low = std::countr_zero(M);
    Width = 32 - std::countl_zero(M) - Low;
  }
  uint8_t Get(uint32_t v) const {
    if (!Mask) return 0;
    const uint32_t f = (v & Mask) >> Low;
    // Wide fields lose their low bits: a 10-bit 1023 is shifted right by 2 and gives 255.
    return uint8_t(Width >= 8 ? f >> (Width - 8) : f << (8 - Width));
  }
};

// The integer conversion of YUY2.
TRGB YUY2ToRGB(int32_t Y, int32_t U, int32_t V) {
  // Fixed point with 8 fraction bits. 4640 is 298 x 16 less 128, so the luma offset and the
  // rounding half are taken in one step: Y 16 leaves 128, which divides to 0, and Y 235 gives
  // 65390 / 256 = 255.
  const int32_t c = 298 * Y - 4640, d = V - 128, e = U - 128;
  return MakeRGB(ClampByteI((c + 409 * d) / 256), ClampByteI((c - 100 * e - 208 * d) / 256),
                 ClampByteI((c + 516 * e) / 256));
}

// Maps stored rows to image rows without owning the bitmap. In a bottom-up picture of 10 rows,
// stored row 0 is image row 9.
struct TRows {
  TIEBitmap* B;
  int32_t H;
  bool TopDown;  // first stored row = image row 0
  uint8_t* Row(int32_t stored) { return B->ScanLine(TopDown ? stored : H - 1 - stored); }
};

uint16_t ImportYUV(uint32_t comp, const uint8_t* data, size_t size, TIEBitmap* Bitmap, int32_t W, int32_t H,
                   int32_t RawHeight, uint16_t bits) {
  const bool opposite = comp == FourCC("Y41P") || comp == FourCC("cyuv");
  // A positive height means top row first here, the reverse of the uncompressed formats, except
  // for Y41P and cyuv, where it means bottom row first.
  const bool firstIsTop = (RawHeight > 0) != opposite;
  const int64_t w = W, h = H;
  // Planar formats: a Y plane, then two chroma planes of (W div s) x (H div s).
  int32_t sub = 0;
  bool uFirst = true;
  if (comp == FourCC("I420") || comp == FourCC("IYUV")) sub = 2;
  else if (comp == FourCC("YV12")) sub = 2, uFirst = false;
  else if (comp == FourCC("YVU9")) sub = 4, uFirst = false;
  if (sub) {
    // The division drops odd edges, so the chroma index is clamped below: with W 5 and sub 2, cw
    // is 2 and column 4 uses chroma column 1 instead of reading past the row. A picture smaller
    // than sub in either direction has no chroma and uses the neutral 128.
    const int64_t cw = w / sub, ch = h / sub;
    if (w * h + 2 * cw * ch > int64_t(size)) return 0;
    if (!IEImageSizeAllowed(W, H, 24) || !Bitmap->Allocate(W, H, ie24RGB)) return 0;
    const uint8_t* Yp = data;
    // The second chroma plane starts cw * ch bytes after the first; uFirst decides which of U and
    // V that is.
    const uint8_t* Up = data + w * h + (uFirst ? 0 : cw * ch);
    const uint8_t* Vp = data + w * h + (uFirst ? cw * ch : 0);
    TRows rows{Bitmap, H, firstIsTop};
    for (int32_t s = 0; s < H; ++s) {
      uint8_t* d = rows.Row(s);
      const uint8_t* y = Yp + int64_t(s) * w;
      const int64_t cr = ch > 0 ? std::min<int64_t>(s / sub, ch - 1) : 0;
      for (int32_t x = 0; x < W; ++x) {
        int32_t U = 128, V = 128;
        if (cw > 0 && ch > 0) {
          const int64_t cx = std::min<int64_t>(x / sub, cw - 1);
          U = Up[cr * cw + cx];
          V = Vp[cr * cw + cx];
        }
        const TRGB c = IEYUVToRGB(y[x], U, V);
        std::memcpy(d + int64_t(x) * 3, &c, 3);
      }
    }
    ReleaseRows(Bitmap);
    return bits;
  }
  // Packed formats: groups of G pixels in GB bytes; a partial last group is stored whole.
  int32_t G, GB;
  if (comp == FourCC("YUY2") || comp == FourCC("YUNV") || comp == FourCC("UYVY") || comp == FourCC("UYNV") ||
      comp == FourCC("cyuv") || comp == FourCC("YVYU"))
    G = 2, GB = 4;
  else if (comp == FourCC("Y211")) G = 4, GB = 4;
  else if (comp == FourCC("IYU1")) G = 4, GB = 6;
  else if (comp == FourCC("IYU2")) G = 1, GB = 3;
  else if (comp == FourCC("Y41P")) G = 8, GB = 12;
  else if (comp == FourCC("CLJR")) G = 4, GB = 4;
  else return 0;
  // Rounded up to whole groups: 5 pixels in groups of 2 take 3 groups, 12 bytes for YUY2. Rows
  // follow each other without further padding.
  const int64_t groups = (w + G - 1) / G, rowBytes = groups * GB;
  if (rowBytes > int64_t(size) / h) return 0;  // (a division: the product may pass 2^63)
  if (!IEImageSizeAllowed(W, H, 24) || !Bitmap->Allocate(W, H, ie24RGB)) return 0;
  TRows rows{Bitmap, H, firstIsTop};
  TRGB px[8];
  for (int32_t s = 0; s < H; ++s) {
    uint8_t* d = rows.Row(s);
    const uint8_t* row = data + int64_t(s) * rowBytes;
    for (int64_t g = 0; g < groups; ++g) {
      const uint8_t* q = row + g * GB;
      // Only these two codes use the integer conversion; the other packed formats go through
      // IEYUVToRGB, whose rounding can differ.
      if (comp == FourCC("YUY2") || comp == FourCC("YUNV")) {
        px[0] = YUY2ToRGB(q[0], q[1], q[3]);
        px[1] = YUY2ToRGB(q[2], q[1], q[3]);
      } else if (comp == FourCC("YVYU")) {
        px[0] = IEYUVToRGB(q[0], q[3], q[1]);
        px[1] = IEYUVToRGB(q[2], q[3], q[1]);
      } else if (G == 2) {  // UYVY, UYNV, cyuv
        px[0] = IEYUVToRGB(q[1], q[0], q[2]);
        px[1] = IEYUVToRGB(q[3], q[0], q[2]);
      } else if (comp == FourCC("Y211")) {
        px[0] = px[1] = IEYUVToRGB(q[0], q[1], q[3]);
        px[2] = px[3] = IEYUVToRGB(q[2], q[1], q[3]);
      } else if (comp == FourCC("IYU1")) {
        px[0] = IEYUVToRGB(q[1], q[0], q[3]);
        px[1] = IEYUVToRGB(q[2], q[0], q[3]);
        px[2] = IEYUVToRGB(q[4], q[0], q[3]);
        px[3] = IEYUVToRGB(q[5], q[0], q[3]);
      } else if (comp == FourCC("IYU2")) {
        px[0] = IEYUVToRGB(q[1], q[0], q[2]);
      } else if (comp == FourCC("Y41P")) {
        // Eight pixels share two chroma pairs: the first four use q[0] and q[2], the last four
        // q[4] and q[6]. The luma bytes alternate with chroma up to q[7] and then run on.
        const uint8_t Y[8] = {q[1], q[3], q[5], q[7], q[8], q[9], q[10], q[11]};
        for (int k = 0; k < 8; ++k) px[k] = k < 4 ? IEYUVToRGB(Y[k], q[0], q[2]) : IEYUVToRGB(Y[k], q[4], q[6]);
      } else {  // CLJR: 5-bit Y, 6-bit U and V, used as they are
        // Luma of pixel k starts at bit 12 + 5 * k, so pixel 0 lies in bits 12 to 16 and pixel 3
        // in bits 27 to 31.
        const uint32_t word = Rd32(q);
        for (int k = 0; k < 4; ++k)
          px[k] = IEYUVToRGB(int32_t((word >> (12 + 5 * k)) & 31), int32_t((word >> 6) & 63), int32_t(word & 63));
      }
      for (int k = 0; k < G; ++k) {
        const int64_t x = g * G + k;
        // Drops the pixels of the last group that lie past the right edge; with 5 pixels in groups
        // of 2, x = 5 is skipped.
        if (x < w) std::memcpy(d + x * 3, &px[k], 3);
      }
    }
  }
  ReleaseRows(Bitmap);
  return bits;
}

}  // namespace

TRGB IEYUVToRGB(int32_t Y, int32_t U, int32_t V) {
  const double d = (Y - 16) * 1.164;
  return MakeRGB(ClampByteD(RoundEven(d + (V - 128) * 1.596)),
                 ClampByteD(RoundEven(d - (V - 128) * 0.813 - (U - 128) * 0.391)),
                 ClampByteD(RoundEven(d + (U - 128) * 2.018)));
}

uint16_t CopyDIBToIEBitmap(const void* DIB, size_t DIBSize, TIEBitmap* Bitmap, const void* Bits, size_t BitsSize) {
  if (!DIB || !Bitmap || DIBSize < 40) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(DIB);
  const uint32_t hdr = Rd32(p);
  if (hdr < 40 || hdr > DIBSize) return 0;
  const int32_t W = int32_t(Rd32(p + 4)), RawH = int32_t(Rd32(p + 8));
  const uint16_t bits = Rd16(p + 14);
  const uint32_t comp = Rd32(p + 16), clrUsed = Rd32(p + 32);
  // INT32_MIN is refused because its positive value does not fit in 32 bits.
  if (W <= 0 || RawH == 0 || RawH == INT32_MIN) return 0;
  const int32_t H = RawH < 0 ? -RawH : RawH;
  // With separate Bits the offset inside the DIB is ignored and BitsSize is the limit; otherwise
  // the pixels are what remains of the block after off.
  auto pixels = [&](size_t off, const uint8_t*& data, size_t& size) {
    if (Bits) {
      data = static_cast<const uint8_t*>(Bits);
      size = BitsSize;
      return true;
    }
    if (off > DIBSize) return false;
    data = p + off;
    size = DIBSize - off;
    return true;
  };
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (comp > 3) {
    if (!pixels(hdr, data, size)) return 0;
    return ImportYUV(comp, data, size, Bitmap, W, H, RawH, bits);
  }
  size_t off = hdr;
  uint32_t entries = 0;
  // The 5-5-5 layout for 16-bit pixels without masks of their own, in the order red, green, blue.
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  switch (bits) {
    case 1:
    case 4:
    case 8:
      // Run-length data (1, 2) is not decoded, and bit fields do not exist at these depths.
      if (comp != 0) return 0;
      // Zero stands for the full table: 2, 16 or 256 entries. The table must lie inside the DIB
      // even when the pixels are passed separately.
      entries = clrUsed ? clrUsed : 1u << bits;
      if (entries > (1u << bits)) return 0;
      if (uint64_t(hdr) + uint64_t(entries) * 4 > DIBSize) return 0;
      off = hdr + size_t(entries) * 4;
      break;
    case 16:
    case 24:
    case 32: {
      if (comp == 1 || comp == 2 || (bits == 24 && comp != 0)) return 0;
      uint64_t at = hdr;
      if (comp == 3) {
        // The masks: inside a header of 52 bytes or more, else right after it.
        const size_t m = hdr >= 52 ? 40 : hdr;
        if (m + 12 > DIBSize) return 0;
        for (int i = 0; i < 3; ++i) masks[i] = Rd32(p + m + 4 * i);
        if (hdr < 52) at += 12;
      } else if (bits == 32) {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
      }
      // A colour table at these depths is a display hint; the pixels follow it.
      at += uint64_t(clrUsed) * 4;
      if (!Bits && at > DIBSize) return 0;
      off = size_t(std::min<uint64_t>(at, DIBSize));
      break;
    }
    default:
      return 0;
  }
  if (!pixels(off, data, size)) return 0;
  const int64_t stride = (int64_t(W) * bits + 31) / 32 * 4;
  // Requires H whole rows in the data; dividing avoids the product of stride and height.
  if (stride > int64_t(size) / H) return 0;
  const TIEPixelFormat pf = bits == 1 ? ie1g : ie24RGB;
  if (!IEImageSizeAllowed(W, H, bits == 1 ? 1 : 24) || !Bitmap->Allocate(W, H, pf)) return 0;
  const uint8_t* table = p + hdr;
  // Copies the table's blue, green and red bytes in that order. An index past a short table gives
  // black and reads nothing.
  auto color = [&](uint32_t idx, uint8_t* d) {
    if (idx < entries) {
      d[0] = table[idx * 4];
      d[1] = table[idx * 4 + 1];
      d[2] = table[idx * 4 + 2];
    } else {
      d[0] = d[1] = d[2] = 0;
    }
  };
  // A colour table that starts with white: the set bits are the dark ones.
  const bool invert = bits == 1 && entries > 0 && table[2] == 0xFF;
  const TMaskField fr(masks[0]), fg(masks[1]), fb(masks[2]);
  // Uncompressed rows run bottom-up unless the height is negative.
  TRows rows{Bitmap, H, RawH < 0};
  const int64_t rowLen = Bitmap->Rowlen();
  for (int32_t s = 0; s < H; ++s) {
    const uint8_t* src = data + int64_t(s) * stride;
    uint8_t* d = rows.Row(s);
    if (!d) continue;
    switch (bits) {
      case 1: {
        // The two row lengths may be padded differently, so the shorter one limits the copy.
        const int64_t n = std::min(stride, rowLen);
        for (int64_t i = 0; i < n; ++i) d[i] = invert ? uint8_t(~src[i]) : src[i];
        break;
      }
      case 4:
        // The left pixel of each pair is in the high four bits.
        for (int32_t x = 0; x < W; ++x) color((src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15, d + int64_t(x) * 3);
        break;
      case 8:
        for (int32_t x = 0; x < W; ++x) color(src[x], d + int64_t(x) * 3);
        break;
      case 16:
        for (int32_t x = 0; x < W; ++x) {
          const uint32_t v = Rd16(src + int64_t(x) * 2);
          uint8_t* q = d + int64_t(x) * 3;
          q[2] = fr.Get(v), q[1] = fg.Get(v), q[0] = fb.Get(v);
        }
        break;
      case 24:
        std::memcpy(d, src, size_t(std::min(stride, rowLen)));
        break;
      case 32:
        for (int32_t x = 0; x < W; ++x) {
          const uint32_t v = Rd32(src + int64_t(x) * 4);
          uint8_t* q = d + int64_t(x) * 3;
          q[2] = fr.Get(v), q[1] = fg.Get(v), q[0] = fb.Get(v);
        }
        break;
      default: break;
    }
  }
  ReleaseRows(Bitmap);
  return bits;
}

// Works in place on uncompressed 24-bit DIBs whose pixels directly follow the header, and leaves
// anything else unchanged. Row padding is not touched.
void ApplyGammaToDIB(void* DIB, size_t DIBSize, double Gamma) {
  if (!DIB || DIBSize < 40 || !(Gamma > 0) || !std::isfinite(Gamma)) return;
  uint8_t* p = static_cast<uint8_t*>(DIB);
  const uint32_t hdr = Rd32(p);
  const int32_t W = int32_t(Rd32(p + 4)), RawH = int32_t(Rd32(p + 8));
  if (hdr < 40 || hdr > DIBSize || Rd16(p + 14) != 24 || Rd32(p + 16) != 0 || W <= 0 || RawH == 0 ||
      RawH == INT32_MIN)
    return;
  const int64_t H = RawH < 0 ? -int64_t(RawH) : RawH;
  const int64_t stride = (int64_t(W) * 24 + 31) / 32 * 4;
  if (stride > int64_t(DIBSize - hdr) / H) return;
  uint8_t T[256];
  // One table serves the three channels. 0 and 255 map to themselves; with Gamma 2, level 64
  // becomes 127.75, rounded to 128.
  for (int i = 0; i < 256; ++i) T[i] = ClampByteD(RoundEven(std::pow(i / 255.0, 1 / Gamma) * 255));
  for (int64_t y = 0; y < H; ++y) {
    uint8_t* row = p + hdr + y * stride;
    for (int64_t i = 0; i < int64_t(W) * 3; ++i) row[i] = T[row[i]];
  }
}

// Returns the byte length of a destination row, also when Src or Dst is null, which lets a caller
// ask for the size alone. An unsupported DstBits gives 0; an unsupported pair of depths gives the
// length but writes nothing.
int32_t ConvertRowBitDepth(const void* Src, void* Dst, int32_t SrcBits, TIEQuantizer* Quantizer,
                           const std::vector<TRGB>& Palette, int32_t Width, int32_t DstBits) {
  if (Width < 0) Width = 0;
  const int64_t w = Width;
  int32_t result;
  switch (DstBits) {
    case 1: result = int32_t((w + 7) / 8); break;
    case 4: result = int32_t((w + 1) / 2); break;
    case 8: result = Width; break;
    case 24: result = int32_t(std::min<int64_t>(w * 3, INT32_MAX)); break;
    default: return 0;
  }
  if (!Src || !Dst) return result;
  const uint8_t* s = static_cast<const uint8_t*>(Src);
  uint8_t* d = static_cast<uint8_t*>(Dst);
  auto bit = [&](int64_t x) { return (s[x >> 3] >> (7 - (x & 7))) & 1; };
  auto nib = [&](int64_t x) { return (s[x >> 1] >> ((x & 1) ? 0 : 4)) & 15; };
  auto pal = [&](uint32_t i, uint8_t* q) {
    const TRGB c = i < Palette.size() ? Palette[i] : TRGB{};
    std::memcpy(q, &c, 3);
  };
  // Bits are only added, so the caller must clear Dst before a conversion from 1 or 24 bits to 4.
  auto putNib = [&](int64_t x, int v) { d[x >> 1] |= uint8_t((v & 15) << ((x & 1) ? 0 : 4)); };
  // Joins both depths in one number: 24 to 8 bits is 2408.
  const int32_t key = SrcBits * 100 + DstBits;
  switch (key) {
    case 101: std::memcpy(d, s, size_t((w + 7) / 8)); break;
    case 104: for (int64_t x = 0; x < w; ++x) putNib(x, bit(x)); break;
    case 108: for (int64_t x = 0; x < w; ++x) d[x] = uint8_t(bit(x)); break;
    case 124: for (int64_t x = 0; x < w; ++x) pal(uint32_t(bit(x)), d + x * 3); break;
    case 404: std::memcpy(d, s, size_t((w + 1) / 2)); break;
    case 408: for (int64_t x = 0; x < w; ++x) d[x] = uint8_t(nib(x)); break;
    case 424: for (int64_t x = 0; x < w; ++x) pal(uint32_t(nib(x)), d + x * 3); break;
    // Keeps only the lowest bit of each index and clears its own output first.
    case 801:
      std::memset(d, 0, size_t((w + 7) / 8));
      for (int64_t x = 0; x < w; ++x) d[x >> 3] |= uint8_t((s[x] & 1) << (7 - (x & 7)));
      break;
    case 808: std::memcpy(d, s, size_t(w)); break;
    case 824: for (int64_t x = 0; x < w; ++x) pal(s[x], d + x * 3); break;
    case 2404:
      // Without a quantizer the row stays unwritten, though its length is still returned.
      if (!Quantizer) break;
      for (int64_t x = 0; x < w; ++x) {
        TRGB c;
        std::memcpy(&c, s + x * 3, 3);
        putNib(x, Quantizer->GetRGBIndex(c));
      }
      break;
    case 2408:
      if (!Quantizer) break;
      for (int64_t x = 0; x < w; ++x) {
        TRGB c;
        std::memcpy(&c, s + x * 3, 3);
        d[x] = uint8_t(Quantizer->GetRGBIndex(c));
      }
      break;
    case 2424: std::memcpy(d, s, size_t(w * 3)); break;
    case 3224: for (int64_t x = 0; x < w; ++x) std::memcpy(d + x * 3, s + x * 4, 3); break;
    default: break;
  }
  return result;
}

namespace {

// Four pixels a step with one byte shuffle, while 16 bytes lie inside the row. The shuffle
// leaves bytes 12-15 as they were, so working in place reads them unchanged. The count of
// pixels done.
__attribute__((target("ssse3"))) int64_t CopySwapRBSsse3(uint8_t* d, const uint8_t* s, int64_t Count) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
  int64_t i = 0;
  // A step reads 16 bytes but finishes only 12, so 6 pixels (18 bytes) must remain. For Count 10
  // it runs at 0 and 4 and returns 8, leaving two pixels to the caller's loop.
  for (; i + 6 <= Count; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * i), _mm_shuffle_epi8(v, order));
  }
  return i;
}

}  // namespace

void CopySwapRB(void* Dst, const void* Src, int64_t Count) {
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  uint8_t* d = static_cast<uint8_t*>(Dst);
  const uint8_t* s = static_cast<const uint8_t*>(Src);
  const size_t bytes = size_t(std::max<int64_t>(Count, 0)) * 3;
  int64_t i = 0;
  // The shuffle only in place or between rows that do not overlap.
  if (ssse3 && (d == s || s + bytes <= d || d + bytes <= s)) i = CopySwapRBSsse3(d, s, Count);
  // Finishes the tail, or the whole row when the shuffle was not used. The three bytes are read
  // before any is written, which makes Dst equal to Src work.
  for (; i < Count; ++i) {
    const uint8_t b0 = s[i * 3], b1 = s[i * 3 + 1], b2 = s[i * 3 + 2];
    d[i * 3] = b2;
    d[i * 3 + 1] = b1;
    d[i * 3 + 2] = b0;
  }
}

void SwapRBInPlace(void* Buf, int64_t Count) { CopySwapRB(Buf, Buf, Count); }

// Pixels are three 2-byte samples: the first and third change places with their byte order kept,
// and the middle one stays.
void SwapRB48InPlace(void* Buf, int64_t Count) {
  uint8_t* b = static_cast<uint8_t*>(Buf);
  for (int64_t i = 0; i < Count; ++i) {
    std::swap(b[i * 6], b[i * 6 + 4]);
    std::swap(b[i * 6 + 1], b[i * 6 + 5]);
  }
}

void SwapPaletteRB(std::vector<TRGB>& Palette, int32_t Count) {
  // A negative Count swaps nothing, and one past the palette stops at its end.
  const size_t n = std::min(Palette.size(), size_t(std::max(Count, 0)));
  for (size_t i = 0; i < n; ++i) std::swap(Palette[i].r, Palette[i].b);
}

bool TIEBitmap::CopyFromDIB(const void* DIB, size_t Size) { return CopyDIBToIEBitmap(DIB, Size, this) != 0; }

bool TIEBitmap::CopyFromDIB(const void* BitmapInfo, size_t InfoSize, const void* Pixels, size_t PixelsSize) {
  // Null Pixels is refused here because CopyDIBToIEBitmap would take it to mean that the pixels
  // follow the header.
  return Pixels && CopyDIBToIEBitmap(BitmapInfo, InfoSize, this, Pixels, PixelsSize) != 0;
}
