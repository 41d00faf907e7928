/*
 * Connects the application's streams and bitmaps to the JPEG 2000 codec library. Decoding checks
 * the signature, lets the library decode the stream into components, chooses a layout rule, copies
 * each component in use into a matrix and converts the matrices into bitmap rows. Encoding goes
 * the other way: bitmap rows become component samples, and a single library call then writes the
 * stream. Both directions start the library on demand through a flag that the shut-down function
 * clears. Both also poll an abort flag before each row, which is the caller's if Progress has one.
 */
#include "imaging/io/jpeg2000/iej2000.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/codeclib/ieextra.h"
#include "imaging/core/imgutils.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"

namespace {

// True from the first StartCodec until FinalizeJPEG2000Codec. It is atomic because both change it
// with exchange, so that one caller alone acts on each change.
std::atomic<bool> gStarted{false};

// Throws if the library is absent or gives no interface, so callers can use the result without a
// null test.
IPtr<TIELib> StartCodec() {
  IPtr<TIELib> lib;
  if (IsIELibAvailable()) GetIELib(lib);
  if (!lib) throw EIEJPEG2000Exception(IELibNotFoundText);
  // exchange returns the old value, so J2KStartup runs only for the caller that finds the flag
  // clear.
  if (!gStarted.exchange(true)) lib->J2KStartup();
  return lib;
}

// YCbCr to RGB offsets per 8-bit chroma value, from the weights 0.299, 0.587, 0.114 in
// single precision, rounded half to even.
struct TYCbCrTables {
  // The green tables hold negated values, so the decoder adds every offset. Chroma 128 is neutral
  // and gives 0. For Cr = 255 the distance is 127: red gets 1.402 * 127 = 178.05, so 178, and
  // green gets -(0.714 * 127) = -90.7, so -91.
  std::array<int32_t, 256> CrR{}, CbB{}, CrG{}, CbG{};
  TYCbCrTables() {
    const float kr = 0.299f, kb = 0.114f, kg = 0.587f;
    const float crr = 2.0f - 2.0f * kr, cbb = 2.0f - 2.0f * kb;
    const float crg = kr * crr / kg, cbg = kb * cbb / kg;
    for (int32_t i = 0; i < 256; ++i) {
      const double r = i - 128;
      CrR[size_t(i)] = int32_t(std::nearbyint(double(crr) * r));
      CbB[size_t(i)] = int32_t(std::nearbyint(double(cbb) * r));
      CrG[size_t(i)] = -int32_t(std::nearbyint(double(crg) * r));
      CbG[size_t(i)] = -int32_t(std::nearbyint(double(cbg) * r));
    }
  }
};

// Built on the first call and shared afterwards; the language makes this initialisation
// thread-safe.
const TYCbCrTables& Tables() {
  static const TYCbCrTables t;
  return t;
}

// Luma plus an offset can leave the byte range: 255 + 178 = 433 becomes 255, and 0 - 179 becomes
// 0.
uint8_t Clamp8(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

// n must not exceed the 16 bytes of the buffer. A stream shorter than n compares as unequal.
bool PeekEquals(TStream& s, const uint8_t* bytes, int32_t n) {
  uint8_t b[16] = {};
  const int32_t got = s.Read(b, n);
  // Goes back by the count really read, not by n, so a short stream also returns to its old
  // position.
  if (got > 0) s.Seek(-int64_t(got), soCurrent);
  return got == n && std::memcmp(b, bytes, size_t(n)) == 0;
}

// Image column (row) to component sample: (x - top-left) div step, truncated toward zero;
// results outside the component become 0.
std::vector<int32_t> MapTable(int32_t Count, int32_t TopLeft, int32_t Step, int32_t Size) {
  std::vector<int32_t> t(size_t(std::max(Count, 0)));
  for (int32_t i = 0; i < Count; ++i) {
    // With Step 2 and TopLeft 0, columns 0 to 4 give samples 0, 0, 1, 1, 2. If Size is 2, the last
    // is out of range and becomes 0. A Step of 0 or less gives sample 0 throughout and avoids a
    // division by zero.
    const int32_t v = Step > 0 ? (i - TopLeft) / Step : 0;
    t[size_t(i)] = v < 0 || v >= Size ? 0 : v;
  }
  return t;
}

}  // namespace

bool IsJP2(TStream& Stream) {
  static const uint8_t sig[12] = {0, 0, 0, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
  return PeekEquals(Stream, sig, 12);
}

bool IsJ2K(TStream& Stream) {
  static const uint8_t sig[4] = {0xFF, 0x4F, 0xFF, 0x51};
  return PeekEquals(Stream, sig, 4);
}

void FinalizeJPEG2000Codec() {
  if (!gStarted.load() || !IsIELibAvailable()) return;
  IPtr<TIELib> lib;
  GetIELib(lib);
  // The flag is cleared only once the interface is in hand, so a failed GetIELib leaves it set.
  // After a shut-down the next StartCodec starts the library again.
  if (lib && gStarted.exchange(false)) lib->J2KShutdown();
}

// Failures of the data or the layout set the abort flag and return. StartCodec stays outside the
// try block, so its exception reaches the caller. Params is filled before the layout is judged, so
// it can hold values even when the call then aborts.
void DecodeJ2KStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                     bool ParamsOnly) {
  std::atomic<bool> localAbort{false};
  // The local flag stands in when the caller has none, so the code below needs no null test.
  std::atomic<bool>* abortFlag = Progress.Aborting ? Progress.Aborting : &localAbort;
  auto fail = [&] { abortFlag->store(true); };
  // 1.
  IPtr<TIELib> lib = StartCodec();
  // Both tests restore the position, so the library reads from the signature on.
  if (!IsJP2(Stream) && !IsJ2K(Stream)) return fail();
  try {
    IPtr<TIELibJP2KImage> img = lib->J2KDecode(lib->StreamFromProvider(Make<TIEVCLStreamProvider>(&Stream)));
    if (!img) return fail();
    // 2.
    const int32_t w = img->Width(), h = img->Height();
    int32_t n = img->ComponentCount();
    const int32_t family = img->Family();
    int32_t ci[3] = {0, 0, 0};  // gray; or red, green, blue; or Y, Cb, Cr
    int32_t c;
    if (family == ielibJ2KGray) {
      const int32_t g = img->ComponentIndex(0);
      // An index above 255 counts as "no such component" here and below; gray then takes component
      // 0.
      ci[0] = g > 255 ? 0 : g;
      c = 1;
    } else if (family == ielibJ2KRGB || family == ielibJ2KYCbCr) {
      for (int32_t t = 0; t < 3; ++t) {
        const int32_t k = img->ComponentIndex(t);
        // Without a mark, RGB goes by position, so component 2 is blue, while YCbCr falls back to
        // component 0.
        ci[t] = k > 255 ? (family == ielibJ2KRGB ? t : 0) : k;
      }
      c = 3;
    } else {
      return fail();
    }
    Params.BitsPerSample = img->Precision(ci[0]);
    // Counts colour samples only; an opacity component is not included.
    Params.SamplesPerPixel = c;
    Params.SetImageCount(1);
    // 3.
    const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
    // The resolution comes from the global defaults, not from the image.
    Params.SetDpiX(gs.DefaultDPIX);
    Params.SetDpiY(gs.DefaultDPIY);
    Params.FreeColorMap();
    Params.Width = w;
    Params.Height = h;
    Params.OriginalWidth = w;
    Params.OriginalHeight = h;
    // 4.
    if (ParamsOnly || !Bitmap) return;
    // The opacity component: the one marked so, else the last of two (gray) or of four
    // (colour) unmarked ones, as other readers take it. It is never a colour component:
    // a colour transform (MCT, sYCC) covers the first three colour components only.
    int32_t ai = -1;
    {
      const int32_t marked = img->ComponentIndex(ielibJ2KOpacity);
      if (marked <= 255) ai = marked;
      else if ((family == ielibJ2KGray && n == 2) || (family != ielibJ2KGray && n == 4)) ai = n - 1;
    }
    // Two unmarked gray components give ai = 1 and one colour; four unmarked RGB components give
    // ai = 3 and three colours. The rule below depends on this count.
    const int32_t colours = ai >= 0 ? n - 1 : n;
    // The rule for the layout; those without one abort rather than leave pixels unwritten.
    enum { rGray, rPack, rRGB, rYCbCr } rule;
    // True when the component has a sample for each pixel starting at the origin, so pixel
    // coordinates can index its matrix directly.
    auto onGrid = [&](int32_t k) {
      return img->StepX(k) == 1 && img->StepY(k) == 1 && img->TopLeftX(k) == 0 && img->TopLeftY(k) == 0 &&
             img->ComponentWidth(k) >= w && img->ComponentHeight(k) >= h;
    };
    // The number of entries of ci, m and prec in use. An RGB image with one colour component and a
    // marked opacity has c = 3 but needs one matrix.
    const int32_t used = colours == 1 ? 1 : c;
    if (colours == 1) {
      // One colour component: the first that is not opacity.
      const int32_t g = img->ComponentIndex(0);
      ci[0] = g > 255 ? 0 : g;
    }
    bool grid = true;
    for (int32_t k = 0; k < used; ++k) {
      // Rejects indexes the image does not have, and a colour component that is also the opacity.
      if (ci[k] < 0 || ci[k] >= img->ComponentCount() || ci[k] == ai) return fail();
      const int32_t p = img->Precision(ci[k]);
      // Samples travel as int32_t, which holds unsigned values of up to 31 bits.
      if (p < 1 || p > 31) return fail();
      grid = grid && onGrid(ci[k]);
    }
    if (ai >= 0 && (img->Precision(ai) < 1 || img->Precision(ai) > 31)) return fail();
    // rPack needs every colour component on the grid; one that is subsampled or offset moves the
    // whole image to rRGB. A gray image with four or more colours shows only its first, and one
    // with two or three fails.
    if (colours == 3 && family == ielibJ2KRGB) rule = grid ? rPack : rRGB;
    else if (colours == 3 && family == ielibJ2KYCbCr) rule = rYCbCr;
    else if (colours == 1 || (family == ielibJ2KGray && colours >= 4)) rule = rGray;
    else return fail();
    // 4. One matrix per component in use.
    std::vector<IPtr<TIELibJP2KMatrix>> m(3);
    for (int32_t k = 0; k < used; ++k) {
      const int32_t idx = ci[k];
      bool done = false;
      // Entries of ci may name the same component, for example after the YCbCr fallback to 0. They
      // then share one matrix and the component is read once.
      for (int32_t j = 0; j < k; ++j)
        if (ci[j] == idx) m[size_t(k)] = m[size_t(j)], done = true;
      if (done) continue;
      // The matrix takes rows before columns, as Get(y, x) does, while ReadComponent takes x
      // before y and width before height.
      m[size_t(k)] = lib->J2KMatrix(img->ComponentHeight(idx), img->ComponentWidth(idx));
      img->ReadComponent(idx, 0, 0, img->ComponentWidth(idx), img->ComponentHeight(idx), *m[size_t(k)]);
    }
    IPtr<TIELibJP2KMatrix> am;
    if (ai >= 0) {
      am = lib->J2KMatrix(img->ComponentHeight(ai), img->ComponentWidth(ai));
      img->ReadComponent(ai, 0, 0, img->ComponentWidth(ai), img->ComponentHeight(ai), *am);
    }
    // 5.
    const int32_t prec0 = img->Precision(ci[0]);
    TIEPixelFormat pf;
    if (Bitmap->Location() == ieTBitmap) {
      pf = Params.BitsPerSample == 1 && Params.SamplesPerPixel == 1 ? ie1g : ie24RGB;
    } else if (rule == rGray && family == ielibJ2KGray) {
      // A 12-bit gray image becomes ie16g and a 4-bit one ie24RGB. The rules other than rGray
      // write three bytes a pixel, and both branches give them ie24RGB.
      pf = prec0 == 1 ? ie1g : prec0 == 8 ? ie8g : prec0 < 8 ? ie24RGB : ie16g;
    } else {
      pf = ie24RGB;
    }
    // The limits are tested first, so Allocate is not called for a refused size.
    if (!IEImageSizeAllowed(w, h, IEBitsPerPixel(pf)) || !Bitmap->Allocate(w, h, pf)) return fail();
    // 6./7. Row and column tables for components off the grid.
    std::vector<std::vector<int32_t>> cols(3), rows(3);
    // One component off the grid sends them all through tables. A full-size component with step 1
    // at the origin maps each position to itself.
    if (!grid)
      for (int32_t k = 0; k < used; ++k) {
        const int32_t idx = ci[k];
        cols[size_t(k)] = MapTable(w, img->TopLeftX(idx), img->StepX(idx), img->ComponentWidth(idx));
        rows[size_t(k)] = MapTable(h, img->TopLeftY(idx), img->StepY(idx), img->ComponentHeight(idx));
      }
    std::vector<int32_t> alphaCols, alphaRows;
    // Opacity is judged apart from the colours, so it can need tables when they do not, and the
    // reverse.
    const bool alphaGrid = ai >= 0 && onGrid(ai);
    if (ai >= 0 && !alphaGrid) {
      alphaCols = MapTable(w, img->TopLeftX(ai), img->StepX(ai), img->ComponentWidth(ai));
      alphaRows = MapTable(h, img->TopLeftY(ai), img->StepY(ai), img->ComponentHeight(ai));
    }
    TIEBitmap* alpha = nullptr;
    if (ai >= 0) {
      alpha = Bitmap->AlphaChannel();
      // Pixels are about to get their own alpha. EncodeJ2KStream leaves out a channel that is
      // still marked full.
      if (alpha) alpha->SetFull(false);
    }
    const int32_t alphaPrec = ai >= 0 ? img->Precision(ai) : 8;
    // k is a position in ci, not a component index. The tables are empty when grid is true, so
    // that test must come first.
    auto sample = [&](int32_t k, int32_t x, int32_t y) -> int32_t {
      if (grid) return m[size_t(k)]->Get(y, x);
      return m[size_t(k)]->Get(rows[size_t(k)][size_t(y)], cols[size_t(k)][size_t(x)]);
    };
    // Unused entries stay 0; the rules that read entries 1 and 2 have three components in use.
    int32_t prec[3] = {prec0, 0, 0};
    for (int32_t k = 1; k < used; ++k) prec[k] = img->Precision(ci[k]);
    // 8.
    Progress.per1 = 100.0 / double(h);
    const TYCbCrTables& t = Tables();
    for (int32_t y = 0; y < h && !abortFlag->load(); ++y) {
      uint8_t* sl = Bitmap->ScanLine(y);
      if (!sl) break;
      switch (rule) {
        case rPack:
          // Components go in as blue, green, red, with their precisions in the same order,
          // matching the byte order of the row.
          lib->J2KPackRow(*m[2], *m[1], *m[0], y, prec[2], prec[1], prec[0], sl, w, true);
          break;
        case rRGB:
          for (int32_t x = 0; x < w; ++x) {
            sl[x * 3] = IELibJ2KTop8(sample(2, x, y), prec[2]);
            sl[x * 3 + 1] = IELibJ2KTop8(sample(1, x, y), prec[1]);
            sl[x * 3 + 2] = IELibJ2KTop8(sample(0, x, y), prec[0]);
          }
          break;
        case rYCbCr:
          for (int32_t x = 0; x < w; ++x) {
            // Each sample is brought to 8 bits first, which keeps the chroma within the 256 table
            // entries. Y = 200, Cb = 128, Cr = 255 gives red 378, clamped to 255, green 200 - 91 =
            // 109 and blue 200.
            const int32_t Y = IELibJ2KTop8(sample(0, x, y), prec[0]);
            const uint8_t cb = IELibJ2KTop8(sample(1, x, y), prec[1]);
            const uint8_t cr = IELibJ2KTop8(sample(2, x, y), prec[2]);
            sl[x * 3 + 2] = Clamp8(Y + t.CrR[cr]);
            sl[x * 3 + 1] = Clamp8(Y + t.CbG[cb] + t.CrG[cr]);
            sl[x * 3] = Clamp8(Y + t.CbB[cb]);
          }
          break;
        case rGray:
          for (int32_t x = 0; x < w; ++x) {
            const int32_t v = sample(0, x, y);
            switch (pf) {
              case ie1g:
                // The leftmost pixel is the highest bit: x = 10 is mask 0x20 of byte 1. Bits are
                // both set and cleared, so the row's earlier contents do not matter.
                if (IELibJ2KTop8(v, prec0)) sl[x >> 3] |= uint8_t(0x80 >> (x & 7));
                else sl[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
                break;
              case ie8g: sl[x] = IELibJ2KTop8(v, prec0); break;
              case ie16g: {
                const uint16_t s = IELibJ2KTop16(v, prec0);
                std::memcpy(sl + int64_t(x) * 2, &s, 2);
                break;
              }
              default: sl[x * 3] = sl[x * 3 + 1] = sl[x * 3 + 2] = IELibJ2KTop8(v, prec0); break;
            }
          }
          break;
      }
      // A missing alpha channel or alpha row does not stop the colours from loading.
      if (alpha)
        if (uint8_t* ar = alpha->ScanLine(y))
          for (int32_t x = 0; x < w; ++x)
            ar[x] = IELibJ2KTop8(alphaGrid ? am->Get(y, x) : am->Get(alphaRows[size_t(y)], alphaCols[size_t(x)]),
                                 alphaPrec);
      // Reports the row's start: with 200 rows the last call gives 199 * 0.5 = 99.5, cut to 99.
      if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, int32_t(std::trunc(y * Progress.per1)));
    }
    if (alpha) alpha->SyncFull();
  } catch (const EIESafeCallException&) {
    // Only library call failures end here; other exceptions pass to the caller.
    fail();
  }
}

// lrcp orders the data by quality layer first, rlcp by resolution first. Every setting other than
// ioJ2000_Resolution gives lrcp.
std::string J2KOptionText(const TIOParamsVals& Params) {
  return "rate=" + FloatToStrDot(Params.J2000_Rate) +
         (Params.J2000_ScalableBy == ioJ2000_Resolution ? " prg=rlcp" : " prg=lrcp");
}

// Nothing is caught here, so library errors reach the caller. The library is started before the
// bitmap is tested, so a missing one raises even for an empty bitmap.
void EncodeJ2KStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                     int32_t Format) {
  std::atomic<bool> localAbort{false};
  std::atomic<bool>* abortFlag = Progress.Aborting ? Progress.Aborting : &localAbort;
  // 1.
  IPtr<TIELib> lib = StartCodec();
  if (!Bitmap || Bitmap->IsEmpty()) {
    abortFlag->store(true);
    return;
  }
  // These formats fix both settings, and the caller sees the change in Params. For other formats
  // the caller's colour space decides, so an ie24RGB bitmap can also be written as gray.
  switch (Bitmap->PixelFormat()) {
    case ie1g: Params.BitsPerSample = 1, Params.J2000_ColorSpace = ioJ2000_GRAYLEV; break;
    case ie8g: Params.BitsPerSample = 8, Params.J2000_ColorSpace = ioJ2000_GRAYLEV; break;
    case ie16g: Params.BitsPerSample = 16, Params.J2000_ColorSpace = ioJ2000_GRAYLEV; break;
    default: break;
  }
  // The clamp is local and leaves Params as it was. 12 bits give a maxValue of 4095.
  const int32_t bits = std::clamp(Params.BitsPerSample, 1, 16);
  const int32_t maxValue = (1 << bits) - 1;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  Progress.per1 = h > 0 ? 100.0 / double(h) : 0;
  // Formats the row code cannot take go through ie24RGB.
  std::unique_ptr<TIEBitmap> temp;
  TIEBitmap* src = Bitmap;
  const bool gray = Params.J2000_ColorSpace == ioJ2000_GRAYLEV;
  const TIEPixelFormat pf = Bitmap->PixelFormat();
  if (gray ? !(pf == ie24RGB || pf == ie16g || pf == ie8g || pf == ie1g) : pf != ie24RGB) {
    // Converts a copy, so the caller's bitmap keeps its format; temp owns the copy until the
    // function returns.
    temp = std::make_unique<TIEBitmap>(Bitmap);
    temp->SetPixelFormat(ie24RGB);
    src = temp.get();
  }
  const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
  IPtr<TIELibJP2KImage> img;
  if (gray) {
    // 2.
    std::vector<TIELibJP2KComponentParams> cp = lib->J2KComponentParams(1);
    cp[0].Width = w, cp[0].Height = h, cp[0].Precision = bits;
    img = lib->J2KImage(1, cp, ielibJ2KGray);
    img->SetComponentType(0, 0);
    const TIEPixelFormat sf = src->PixelFormat();
    for (int32_t y = 0; y < h && !abortFlag->load(); ++y) {
      const uint8_t* sl = src->ScanLine(y);
      for (int32_t x = 0; x < w; ++x) {
        int32_t v;
        if (sf == ie24RGB) {
          const uint8_t* p = sl + x * 3;
          // The weights are percentages applied to bytes stored as blue, green, red.
          const int32_t g = (p[2] * gs.RedToGrayCoef + p[1] * gs.GreenToGrayCoef + p[0] * gs.BlueToGrayCoef) / 100;
          // Spreads 0..255 over the target precision: g = 128 at 12 bits gives 128 / 255 * 4095 =
          // 2055.5, cut to 2055.
          v = int32_t(std::trunc(double(g) / 255.0 * maxValue));
        } else if (sf == ie16g) {
          uint16_t s;
          std::memcpy(&s, sl + int64_t(x) * 2, 2);
          v = s;
        } else if (sf == ie8g) {
          v = sl[x];
        } else {
          v = (sl[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
        }
        // Keeps the sample within the precision even if the configured gray weights add up to more
        // than 100.
        img->SetSample(0, x, y, std::min(v, maxValue));
      }
      if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, int32_t(std::trunc(y * Progress.per1)));
    }
  } else {
    // 3. ioJ2000_RGB and ioJ2000_YCbCr alike.
    TIEBitmap* alpha = src->AlphaChannelOpt() ? src->AlphaChannelOpt() : nullptr;
    // A full alpha carries no information, and one of another size does not match the w by h
    // pixels read below.
    if (alpha && (alpha->Full() || alpha->Width() != w || alpha->Height() != h)) alpha = nullptr;
    const int32_t count = alpha ? 4 : 3;
    std::vector<TIELibJP2KComponentParams> cp = lib->J2KComponentParams(count);
    for (auto& p : cp) p.Width = w, p.Height = h, p.Precision = bits;
    // The family is RGB even for ioJ2000_YCbCr, since the rows hold RGB values.
    img = lib->J2KImage(count, cp, ielibJ2KRGB);
    // These are the type numbers DecodeJ2KStream passes to ComponentIndex to find the colours and
    // the opacity.
    for (int32_t k = 0; k < 3; ++k) img->SetComponentType(k, k);
    if (alpha) img->SetComponentType(3, ielibJ2KOpacity);
    for (int32_t y = 0; y < h && !abortFlag->load(); ++y) {
      img->SetColorRow(w, y, src->ScanLine(y), alpha ? alpha->ScanLine(y) : nullptr, maxValue);
      if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, int32_t(std::trunc(y * Progress.per1)));
    }
  }
  // 5.
  lib->J2KEncode(lib->StreamFromProvider(Make<TIEVCLStreamProvider>(&Stream)), *img, Format, J2KOptionText(Params));
}

