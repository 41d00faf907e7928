// Decoded TIFF rows into bitmap rows and alpha. The layout is chosen once per page; rows
// arrive unpacked to at least a byte per sample (below 8 bits) and de-predicted.
#include <algorithm>
#include <cstring>

#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/io/tiff/IETIFFReader.h"

namespace {

// Assembles the sample from single bytes, so p may have any alignment and the host's byte order
// does not matter: the bytes 12 34 (hex) give 0x3412 for a little-endian file and 0x1234 for a
// big-endian one.
inline uint16_t Word(const uint8_t* p, bool littleEndian) {
  return littleEndian ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
}

// Colour divided by its (associated) alpha, clamped: a colour above its alpha is damage,
// and wrapping it would turn a bright pixel dark.
inline uint32_t Unpremultiply(uint32_t Value, uint32_t Alpha, uint32_t Max) {
  // Avoids a division by zero. With alpha 0 a colour of 0 stays 0 and any other colour ends at Max
  // through the clamp below.
  if (Alpha == 0) Alpha = 1;
  // The quotient is cut, not rounded: Value 64 with Alpha 128 and Max 255 gives 16320 / 128 = 127.
  const uint64_t v = uint64_t(Value) * Max / Alpha;
  return uint32_t(std::min<uint64_t>(v, Max));
}

// Compares the first 15 characters only, so a longer Software text with this beginning matches
// too. The Gray16 case takes its shift from it.
bool LookMolli(const TTIFFReaderContext& C) { return C.Software.compare(0, 15, "Look@Molli v1.1") == 0; }

// An index past the end of the colour map gives a default TRGB, so damaged pixel data cannot read
// outside the map.
TRGB MapEntry(const TTIFFReaderContext& C, uint32_t Index) {
  return Index < C.ColorMap.size() ? C.ColorMap[Index] : TRGB{};
}

// Extra sample j (0-based) of an RGB or CMYK pixel: alpha kind 1 (associated), 2
// (unassociated) or 0 (not alpha).
int32_t ExtraKind(const TTIFFReaderContext& C, int32_t j) {
  // The count comes with the page while the array has a fixed size, so j is held below both.
  if (j < 0 || j >= C.ExtraSamplesCount || j >= int32_t(C.ExtraSamplesVal.size())) return 0;
  const int32_t v = C.ExtraSamplesVal[size_t(j)];
  return v == 1 || v == 2 ? v : 0;
}

}  // namespace

void TIFFConvertColor(const TTIFFReaderContext& Ctx, const void* In, TIEColorSpace Space, void* Out, int32_t Width) {
  TIEConvertColorFunction f = GetIEGlobalSettings().ConvertColorFunction;
  if (f) f(In, Space, Out, iecmsBGR, Width, Ctx.RefParams);
  else StandardColorConversion(In, Space, Out, iecmsBGR, Width, Ctx.RefParams);
}

// The first test that matches decides, and None refuses the page. Target has no influence here:
// the converters look at C.TargetFormat themselves. A layout added here also needs its case in
// ConvertRow or ConvertPlanarRow, and in DecodedRowNeed if its row size does not follow the
// default.
TTIFFLayout ChooseLayout(const TTIFFReaderContext& C, TIEPixelFormat Target) {
  const int32_t P = C.PhotometricInterpretation, S = C.SamplesPerPixel, B = C.BitsPerSample;
  // Sample format 3 is floating point, for which there is no conversion.
  if (C.SampleFormat == 3 || S < 1 || B < 1 || B > 16) return TTIFFLayout::None;
  (void)Target;
  // With a single sample per pixel planar and chunky data are the same, so such a page goes on to
  // the chunky layouts.
  if (C.PlanarConfiguration == 2 && S > 1) {
    if (S > kTIFFMaxPlanes) return TTIFFLayout::None;
    if (P == 2 && (S == 3 || S == 4) && B == 8) return TTIFFLayout::PlanarRGB8;
    if (P == 2 && (S == 3 || S == 4) && B == 16) return TTIFFLayout::PlanarRGB16;
    // More than four planes are accepted, but the converter reads only the first four.
    if (P == 5 && S >= 4 && B == 8) return TTIFFLayout::PlanarCMYK8;
    return TTIFFLayout::None;
  }
  switch (P) {
    case 2:
      if ((S == 3 || S == 4) && B == 8) return TTIFFLayout::RGB8;
      if (S >= 5 && B == 8 && C.ExtraSamplesCount > 0) return TTIFFLayout::RGB8Extra;
      if (S == 3 && B == 16) return TTIFFLayout::RGB16;
      if (S == 4 && B == 16) return TTIFFLayout::RGBA16;
      if (S == 1 && B == 16) return TTIFFLayout::RGB555;
      // The Bilevel case inverts for P 0 and 1 only, so these bits are copied as they are.
      if (S == 1 && B == 1) return TTIFFLayout::Bilevel;
      return TTIFFLayout::None;
    case 3:
      if (S == 1 && B == 1) return TTIFFLayout::Palette1;
      if (S == 2 && B == 8) return TTIFFLayout::PaletteA8;
      // One bit was taken by Palette1 above, so this is 2 to 8 bits, with one index in each byte
      // by the time the row is converted.
      if (S == 1 && B <= 8) return TTIFFLayout::Palette;
      return TTIFFLayout::None;
    case 0:
    case 1:
      if (S == 1 && (B == 8 || B == 4 || B == 2 || B == 7)) return TTIFFLayout::Gray;
      // Samples below 8 bits arrive a byte each, scaled to 0-255.
      if (S >= 2 && (B == 8 || B == 4 || B == 2 || B == 1)) return TTIFFLayout::GrayA8;
      if (S >= 2 && B == 16) return TTIFFLayout::GrayA16;
      if (S == 1 && B == 16) return TTIFFLayout::Gray16;
      if (S == 1 && B == 12 && P == 1) return TTIFFLayout::Gray12;
      if (S == 1 && B == 1) return TTIFFLayout::Bilevel;
      return TTIFFLayout::None;
    case 5:
      if (S == 4 && B == 8) return TTIFFLayout::CMYK8;
      if (S >= 5 && B == 8) return TTIFFLayout::CMYKExtra8;
      if (S == 4 && B == 16) return TTIFFLayout::CMYK16;
      return TTIFFLayout::None;
    case 8:
      if (S == 3 && B == 8) return TTIFFLayout::Lab8;
      return TTIFFLayout::None;
    case 6:
      // The converter knows only groups of two pixels on one row. Any other subsampling, including
      // the context's initial 2 x 2, is refused.
      if (S == 3 && B == 8 && C.YCbCrSubSampling[0] == 2 && C.YCbCrSubSampling[1] == 1) return TTIFFLayout::YCbCr21;
      return TTIFFLayout::None;
    default:
      return TTIFFLayout::None;
  }
}

// Has to agree with what ConvertRow reads for each layout, since a smaller figure would let it
// read past the decoded row. The sums are done in 64 bits so that a wide row cannot overflow them.
int64_t DecodedRowNeed(const TTIFFReaderContext& C, int32_t Width) {
  const int64_t W = Width, S = C.SamplesPerPixel, B = C.BitsPerSample;
  switch (C.Layout) {
    case TTIFFLayout::Bilevel:
    case TTIFFLayout::Palette1:
      return (W + 7) / 8;
    case TTIFFLayout::Gray12:
      // Two pixels share three bytes: a width of 3 needs (36 + 7) / 8 = 5 bytes.
      return (W * 12 + 7) / 8;
    case TTIFFLayout::YCbCr21:
      // Each pair of pixels is a group of four bytes, and an odd last pixel still needs a whole
      // group: a width of 5 takes 3 groups, 12 bytes.
      return (W + 1) / 2 * 4;
    default:
      // Samples below 8 bits have been unpacked to a byte each, so B no longer counts.
      if (B < 8) return W * S;
      return W * S * (B / 8);
  }
}

// Src is working space as well as input: several layouts pack or invert the row in place, so a row
// can be converted only once. Where a case does not test the target format it writes three bytes
// per pixel, blue first.
void ConvertRow(const TTIFFReaderContext& C, uint8_t* Src, uint8_t* Dst, uint8_t* Alpha, int32_t Width) {
  const int32_t S = C.SamplesPerPixel, P = C.PhotometricInterpretation;
  const TIEPixelFormat T = C.TargetFormat;
  const bool le = C.LittleEndian;
  switch (C.Layout) {
    case TTIFFLayout::RGB8:
      if (S == 4 && Alpha && ExtraKind(C, 0) == 1) {
        // Associated alpha: the colours were multiplied by it.
        for (int32_t x = 0; x < Width; ++x, Src += 4, Dst += 3) {
          const uint32_t a = Src[3];
          Dst[0] = uint8_t(Unpremultiply(Src[2], a, 255));
          Dst[1] = uint8_t(Unpremultiply(Src[1], a, 255));
          Dst[2] = uint8_t(Unpremultiply(Src[0], a, 255));
          Alpha[x] = uint8_t(a);
        }
      } else if (S == 4 && Alpha) {
        // The fourth sample becomes alpha even if the extra sample is not declared as one; the
        // 16-bit layout is stricter.
        for (int32_t x = 0; x < Width; ++x, Src += 4, Dst += 3) {
          Dst[0] = Src[2];
          Dst[1] = Src[1];
          Dst[2] = Src[0];
          Alpha[x] = Src[3];
        }
      } else if (S == 4) {
        // No alpha is wanted, so the pixels are closed up from four bytes to three. Going forwards
        // is safe because the target never lies ahead of the source, but the two can overlap
        // (bytes 3-5 from 4-6 for pixel 1), hence memmove.
        for (int32_t x = 0; x < Width; ++x) std::memmove(Src + x * 3, Src + x * 4, 3);
        TIFFConvertColor(C, Src, iecmsRGB, Dst, Width);
      } else {
        TIFFConvertColor(C, Src, iecmsRGB, Dst, Width);
      }
      return;
    case TTIFFLayout::RGB8Extra:
      for (int32_t x = 0; x < Width; ++x, Src += S, Dst += 3) {
        uint32_t r = Src[0], g = Src[1], b = Src[2];
        // Goes through every sample after the colours. If several are alpha, the last one stays in
        // Alpha, and each associated one divides the colours again.
        for (int32_t j = 0; j + 3 < S; ++j) {
          const int32_t kind = ExtraKind(C, j);
          if (!kind || !Alpha) continue;
          const uint8_t a = Src[3 + j];
          Alpha[x] = a;
          if (kind == 1) {
            r = Unpremultiply(r, a, 255);
            g = Unpremultiply(g, a, 255);
            b = Unpremultiply(b, a, 255);
          }
        }
        Dst[0] = uint8_t(b);
        Dst[1] = uint8_t(g);
        Dst[2] = uint8_t(r);
      }
      return;
    case TTIFFLayout::RGB16:
      // The 48-bit row keeps all 16 bits and the red, green, blue order; only the byte order
      // changes, to the host's.
      if (T == ie48RGB) {
        for (int32_t i = 0; i < Width * 3; ++i) {
          const uint16_t v = Word(Src + i * 2, le);
          std::memcpy(Dst + i * 2, &v, 2);
        }
      } else {
        TIFFConvertColor(C, Src, le ? iecmsRGB48 : iecmsRGB48_SE, Dst, Width);
      }
      return;
    case TTIFFLayout::RGBA16:
      for (int32_t x = 0; x < Width; ++x, Src += 8, Dst += 3) {
        uint32_t r = Word(Src, le), g = Word(Src + 2, le), b = Word(Src + 4, le);
        const uint32_t a = Word(Src + 6, le);
        const int32_t kind = ExtraKind(C, 0);
        // An extra sample that is not alpha leaves Alpha untouched and the colours as stored.
        if (kind && Alpha) {
          // 65535 / 257 is exactly 255, so full alpha stays full.
          Alpha[x] = uint8_t(a / 257);
          if (kind == 1) {
            // Divided at 16 bits, before the cut to 8, to keep precision: 16384 with alpha 32768
            // gives 32767, which is stored as 127.
            r = Unpremultiply(r, a, 65535);
            g = Unpremultiply(g, a, 65535);
            b = Unpremultiply(b, a, 65535);
          }
        }
        Dst[0] = uint8_t(b >> 8);
        Dst[1] = uint8_t(g >> 8);
        Dst[2] = uint8_t(r >> 8);
      }
      return;
    case TTIFFLayout::RGB555:
      for (int32_t x = 0; x < Width; ++x, Src += 2, Dst += 3) {
        const uint32_t v = uint32_t(Src[0] | Src[1] << 8);
        // Five bits become the top five of the byte, so the brightest level is 31 * 8 = 248, not
        // 255.
        Dst[2] = uint8_t(((v >> 10) & 31) << 3);
        Dst[1] = uint8_t(((v >> 5) & 31) << 3);
        Dst[0] = uint8_t((v & 31) << 3);
      }
      return;
    case TTIFFLayout::Palette1:
      for (int32_t x = 0; x < Width; ++x) {
        // The leftmost pixel is the highest bit: pixel 10 is in byte 1, shifted down by 5.
        const uint32_t i = (Src[x >> 3] >> (7 - (x & 7))) & 1;
        // A palette bitmap keeps the index; any other target gets the colour from the map.
        if (T == ie8p) Dst[x] = uint8_t(i);
        else {
          const TRGB c = MapEntry(C, i);
          std::memcpy(Dst + x * 3, &c, 3);
        }
      }
      return;
    case TTIFFLayout::PaletteA8:
      for (int32_t x = 0; x < Width; ++x, Src += 2, Dst += 3) {
        // The colour is used as stored: the kind of the extra sample is not looked at and nothing
        // is divided by alpha.
        const TRGB c = MapEntry(C, Src[0]);
        std::memcpy(Dst, &c, 3);
        if (Alpha) Alpha[x] = Src[1];
      }
      return;
    case TTIFFLayout::Palette:
      if (T == ie8p) {
        std::memcpy(Dst, Src, size_t(Width));
      } else {
        for (int32_t x = 0; x < Width; ++x) {
          const TRGB c = MapEntry(C, Src[x]);
          std::memcpy(Dst + x * 3, &c, 3);
        }
      }
      return;
    case TTIFFLayout::Gray:
      if (T == ie8g) {
        // In photometric 0 zero is white, so the levels are turned round for a bitmap where zero
        // is black.
        if (P == 0)
          for (int32_t x = 0; x < Width; ++x) Dst[x] = uint8_t(255 - Src[x]);
        else
          std::memcpy(Dst, Src, size_t(Width));
      } else {
        for (int32_t x = 0; x < Width; ++x, Dst += 3) Dst[0] = Dst[1] = Dst[2] = P == 0 ? uint8_t(255 - Src[x]) : Src[x];
      }
      return;
    case TTIFFLayout::GrayA8: {
      // Associated alpha: the gray level was multiplied by it.
      const bool associated = Alpha && ExtraKind(C, 0) == 1;
      if (P == 0) {
        for (int32_t x = 0; x < Width; ++x, Src += S, Dst += 3) {
          uint32_t g = 255u - Src[0];
          if (associated) g = Unpremultiply(g, Src[1], 255);
          Dst[0] = Dst[1] = Dst[2] = uint8_t(g);
          if (Alpha) Alpha[x] = Src[1];
        }
      } else {
        // The gray bytes gathered in place at the row's start (each before its source).
        for (int32_t x = 0; x < Width; ++x) {
          // Both samples are read before Src[x] is written, since for pixel 0 the target is the
          // gray sample itself. The second sample is taken as alpha whatever its declared kind,
          // and further ones are skipped by the step of S.
          const uint8_t g = Src[x * S], a = Src[x * S + 1];
          if (Alpha) Alpha[x] = a;
          Src[x] = associated ? uint8_t(Unpremultiply(g, a, 255)) : g;
        }
        TIFFConvertColor(C, Src, iecmsGray8, Dst, Width);
      }
      return;
    }
    case TTIFFLayout::GrayA16: {
      const bool associated = Alpha && ExtraKind(C, 0) == 1;
      for (int32_t x = 0; x < Width; ++x, Src += S * 2, Dst += 3) {
        uint32_t g = Word(Src, le);
        const uint32_t a = Word(Src + 2, le);
        if (P == 0) g = 65535 - g;
        if (associated) g = Unpremultiply(g, a, 65535);
        Dst[0] = Dst[1] = Dst[2] = uint8_t(g >> 8);
        if (Alpha) Alpha[x] = uint8_t(a / 257);
      }
      return;
    }
    case TTIFFLayout::Gray16: {
      // Files of this program have their 8 bits taken from bits 4 to 11 instead of the top byte:
      // 0x0ABC gives 0xAB with a shift of 4 and 0x0A with 8. The 16-bit target does not use the
      // shift.
      const int32_t k = LookMolli(C) ? 4 : 8;
      for (int32_t x = 0; x < Width; ++x) {
        uint32_t v = Word(Src + x * 2, le);
        // Signed samples are moved up by half the range so that their order holds as unsigned:
        // -32768 becomes 0, -1 becomes 32767 and 0 becomes 32768.
        if (P == 1 && C.SampleFormat == 2) v = (v + 32768) & 0xFFFF;
        if (T == ie16g) {
          const uint16_t o = uint16_t(P == 0 ? 65535 - v : v);
          std::memcpy(Dst + x * 2, &o, 2);
        } else {
          const uint8_t g = uint8_t(((P == 0 ? 65535 - v : v) >> k) & 255);
          Dst[x * 3] = Dst[x * 3 + 1] = Dst[x * 3 + 2] = g;
        }
      }
      return;
    }
    case TTIFFLayout::Gray12:
      for (int32_t x = 0; x < Width; ++x) {
        const uint8_t* g = Src + (x / 2) * 3;
        // The bytes AB CD EF (hex) hold the pixels 0xABC and 0xDEF: the even one ends in the
        // middle byte's high half, the odd one begins with its low half.
        const uint32_t s = (x & 1) == 0 ? uint32_t(g[0] << 4 | g[1] >> 4) : uint32_t((g[1] & 15) << 8 | g[2]);
        if (T == ie16g) {
          // Twelve bits are moved to the top of the 16, so the brightest level is 0xFFF0.
          const uint16_t o = uint16_t(s << 4);
          std::memcpy(Dst + x * 2, &o, 2);
        } else {
          Dst[x * 3] = Dst[x * 3 + 1] = Dst[x * 3 + 2] = uint8_t(s >> 4);
        }
      }
      return;
    case TTIFFLayout::Bilevel: {
      const int64_t n = (int64_t(Width) + 7) / 8;
      const uint16_t comp = C.Compression;
      // For uncompressed data photometric 0 is flipped so that a 1 bit is white, as in photometric
      // 1. For the fax compressions 2 to 4 the test is the other way round. Changing one half
      // without the other would show some pages as negatives.
      const bool invert = (P == 0 && (comp == 1 || comp >= 5)) || (P == 1 && comp >= 2 && comp <= 4);
      if (invert)
        for (int64_t i = 0; i < n; ++i) Dst[i] = uint8_t(~Src[i]);
      else
        std::memcpy(Dst, Src, size_t(n));
      return;
    }
    case TTIFFLayout::CMYK8:
    case TTIFFLayout::CMYKExtra8:
      for (int32_t x = 0; x < Width; ++x) {
        const uint8_t* p = Src + x * S;
        // The inks are turned round, full ink 255 becoming 0, both for a CMYK bitmap and for the
        // colour conversion.
        uint8_t inv[4] = {uint8_t(255 - p[0]), uint8_t(255 - p[1]), uint8_t(255 - p[2]), uint8_t(255 - p[3])};
        // The fifth sample is taken as alpha if the page has extra samples at all; its kind is not
        // checked and the inks are not divided by it.
        if (C.Layout == TTIFFLayout::CMYKExtra8 && Alpha && C.ExtraSamples >= 1) Alpha[x] = p[4];
        // In place: pixel x's four bytes never lie after its source.
        std::memcpy(Src + x * 4, inv, 4);
      }
      if (T == ieCMYK) std::memcpy(Dst, Src, size_t(Width) * 4);
      else TIFFConvertColor(C, Src, iecmsCMYK, Dst, Width);
      return;
    case TTIFFLayout::CMYK16:
      // Keeps the high byte of each sample and packs in place: sample x is read from bytes 2x and
      // 2x + 1 before byte x is written, so no unread sample is lost.
      for (int32_t x = 0; x < Width * 4; ++x) Src[x] = uint8_t(255 - (Word(Src + x * 2, le) >> 8));
      if (T == ieCMYK) std::memcpy(Dst, Src, size_t(Width) * 4);
      else TIFFConvertColor(C, Src, iecmsCMYK, Dst, Width);
      return;
    case TTIFFLayout::Lab8:
      TIFFConvertColor(C, Src, iecmsCIELab, Dst, Width);
      return;
    case TTIFFLayout::YCbCr21: {
      // Pixels expanded from the end backwards, so the groups are read before they are
      // overwritten (3 bytes per pixel out of 2 per pixel in).
      std::vector<uint8_t> ycc(size_t(Width) * 3);
      // Goes forwards into a separate buffer, leaving Src unchanged. A group is Y0 Y1 Cb Cr: pixel
      // 3 takes the second Y of group 1 and shares its Cb and Cr with pixel 2.
      for (int32_t x = 0; x < Width; ++x) {
        const uint8_t* g = Src + (x / 2) * 4;
        ycc[size_t(x) * 3] = g[x & 1];
        ycc[size_t(x) * 3 + 1] = g[2];
        ycc[size_t(x) * 3 + 2] = g[3];
      }
      // The position modulo 3 picks the table: 0 for Y, 1 for Cb, 2 for Cr.
      if (C.YCbCrRescale)
        for (size_t i = 0; i < ycc.size(); ++i) ycc[i] = C.YCbCrLut[i % 3][ycc[i]];
      TIFFConvertColor(C, ycc.data(), iecmsYCBCR, Dst, Width);
      return;
    }
    default:
      return;
  }
}

// The caller must supply a row for each plane the layout uses. Unlike ConvertRow this does not
// change its input.
void ConvertPlanarRow(const TTIFFReaderContext& C, uint8_t* const* Planes, uint8_t* Dst, uint8_t* Alpha,
                      int32_t Width) {
  const bool le = C.LittleEndian;
  switch (C.Layout) {
    case TTIFFLayout::PlanarRGB8: {
      // As in the chunky 8-bit layout, a fourth plane is alpha whatever its declared kind; the
      // kind only decides whether the colours are divided.
      const bool alpha = Alpha && C.SamplesPerPixel >= 4;
      const bool associated = alpha && ExtraKind(C, 0) == 1;
      for (int32_t x = 0; x < Width; ++x, Dst += 3) {
        uint32_t r = Planes[0][x], g = Planes[1][x], b = Planes[2][x];
        if (alpha) {
          const uint32_t a = Planes[3][x];
          Alpha[x] = uint8_t(a);
          if (associated) r = Unpremultiply(r, a, 255), g = Unpremultiply(g, a, 255), b = Unpremultiply(b, a, 255);
        }
        Dst[2] = uint8_t(r);
        Dst[1] = uint8_t(g);
        Dst[0] = uint8_t(b);
      }
      return;
    }
    case TTIFFLayout::PlanarRGB16:
      // This branch writes three bytes per pixel without looking at the target format, so a page
      // with four or more samples needs a 24-bit target.
      if (C.SamplesPerPixel >= 4) {
        // With an alpha plane, as the chunky 16-bit RGBA layout: alpha only when the extra
        // sample says it is one.
        const int32_t kind = ExtraKind(C, 0);
        for (int32_t x = 0; x < Width; ++x, Dst += 3) {
          uint32_t r = Word(Planes[0] + x * 2, le), g = Word(Planes[1] + x * 2, le), b = Word(Planes[2] + x * 2, le);
          const uint32_t a = Word(Planes[3] + x * 2, le);
          if (kind && Alpha) {
            Alpha[x] = uint8_t(a / 257);
            if (kind == 1) r = Unpremultiply(r, a, 65535), g = Unpremultiply(g, a, 65535), b = Unpremultiply(b, a, 65535);
          }
          Dst[2] = uint8_t(r >> 8);
          Dst[1] = uint8_t(g >> 8);
          Dst[0] = uint8_t(b >> 8);
        }
      } else if (C.TargetFormat == ie48RGB) {
        for (int32_t x = 0; x < Width; ++x) {
          // Red comes first here, in the host's byte order, unlike the 24-bit rows with blue
          // first.
          const uint16_t v[3] = {Word(Planes[0] + x * 2, le), Word(Planes[1] + x * 2, le), Word(Planes[2] + x * 2, le)};
          std::memcpy(Dst + x * 6, v, 6);
        }
      } else {
        for (int32_t x = 0; x < Width; ++x, Dst += 3) {
          Dst[2] = uint8_t(Word(Planes[0] + x * 2, le) >> 8);
          Dst[1] = uint8_t(Word(Planes[1] + x * 2, le) >> 8);
          Dst[0] = uint8_t(Word(Planes[2] + x * 2, le) >> 8);
        }
      }
      return;
    case TTIFFLayout::PlanarCMYK8: {
      // The four planes are interleaved and inverted in a buffer of their own, giving the same
      // pixels as the chunky CMYK layout. Alpha is not written.
      std::vector<uint8_t> inv(size_t(Width) * 4);
      for (int32_t x = 0; x < Width; ++x)
        for (int32_t c = 0; c < 4; ++c) inv[size_t(x) * 4 + size_t(c)] = uint8_t(255 - Planes[c][x]);
      if (C.TargetFormat == ieCMYK) std::memcpy(Dst, inv.data(), inv.size());
      else TIFFConvertColor(C, inv.data(), iecmsCMYK, Dst, Width);
      return;
    }
    default:
      return;
  }
}
