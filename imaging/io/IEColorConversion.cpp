// The row colour-space conversion that codecs call through the global settings, and the
// plain and profiled CMYK conversions.
#include <lcms2.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/core/proc/IEDibImport.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/io/imagingio.h"

namespace {

// The process-wide CMYK / sRGB pair, made on first use, freed when the I/O unit stops.
struct TCMYKProfiles {
  std::unique_ptr<TIEICC> CMYK;
  // Set only when Usable is true and null otherwise, so it may be dereferenced only after
  // InitCMYKProfiles has returned true.
  std::unique_ptr<TIEICC> sRGB;
  bool Usable = false;
};
std::mutex gProfilesMake;  // serialises making and freeing the two objects below
std::atomic<TCMYKProfiles*> gProfiles{nullptr};

// The sRGB profile that profiled CMYK rows convert to, and the lock that serialises the
// transforms over it (the engine reads a shared profile lazily).
std::atomic<TIEICC*> gSRGB{nullptr};
// Where both locks are needed this one is taken first, then gProfilesMake, as
// ConvertCMYKRowToRGBProfiled (through SharedSRGB) and FreeCMYKProfiles do; the reverse order in
// one place could deadlock.
std::mutex gProfiledLock;

// Double-checked creation: the acquire load serves later calls without the lock, and the release
// store publishes the object only after its profile is assigned. The reference lasts until
// FreeCMYKProfiles, so the caller holds gProfiledLock while using it.
TIEICC& SharedSRGB() {
  if (TIEICC* p = gSRGB.load(std::memory_order_acquire)) return *p;
  std::lock_guard<std::mutex> lock(gProfilesMake);
  if (!gSRGB.load(std::memory_order_relaxed)) {
    auto* p = new TIEICC();
    p->Assign_sRGBProfile();
    gSRGB.store(p, std::memory_order_release);
  }
  return *gSRGB.load(std::memory_order_relaxed);
}

// The setting is tested first, so no pair is made here while profiles are switched off.
bool UseProfiles() { return GetIEGlobalSettings().UseCMYKProfile && InitCMYKProfiles(); }

// Moves d towards n by w / 2^18, so w runs from 0 (keep d) to 262144 (take n). With d = 100, n =
// 200 and w = 131072 the step is 50 and the result 150. The shift rounds down: 200 towards 199 at
// w = 1 already gives 199, while 199 towards 200 stays at 199.
inline uint8_t Blend(uint8_t d, int32_t n, int32_t w) {
  return uint8_t(int32_t(d) + int32_t((int64_t(n - int32_t(d)) * w) >> 18));
}

// The settings' hook passes colour spaces as plain integers and the parameters untyped; IOParams
// must be null or point to a TIOParamsVals, since the cast checks nothing.
void AdaptConvert(const void* InputScanline, int32_t InputColorSpace, void* OutputScanline, int32_t OutputColorSpace,
                  int32_t ImageWidth, void* IOParams) {
  StandardColorConversion(InputScanline, TIEColorSpace(InputColorSpace), OutputScanline,
                          TIEColorSpace(OutputColorSpace), ImageWidth, static_cast<TIOParamsVals*>(IOParams));
}

}  // namespace

void IEInstallStandardColorConversion() {
  TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
  // A converter that is already set stays in place.
  if (!gs.ConvertColorFunction) gs.ConvertColorFunction = AdaptConvert;
}

// Tells whether the pair can be used, not whether it exists. An unusable pair is stored too, so
// later calls return false at once, without another try until FreeCMYKProfiles has run.
bool InitCMYKProfiles() {
  if (TCMYKProfiles* made = gProfiles.load(std::memory_order_acquire)) return made->Usable;
  // Made under the lock: the first callers used to race on creating the pair.
  std::lock_guard<std::mutex> lock(gProfilesMake);
  if (!gProfiles.load(std::memory_order_relaxed)) {
    auto* p = new TCMYKProfiles();
    // The library carries no built-in CMYK profile yet: the CMYK object stays empty and
    // invalid, so every CMYK conversion takes the plain formulas.
    p->CMYK = std::make_unique<TIEICC>();
    p->Usable = p->CMYK->IsValid();
    if (p->Usable) {
      p->sRGB = std::make_unique<TIEICC>();
      p->sRGB->Assign_sRGBProfile();
    }
    // Stored last, because callers on the lock-free path read Usable as soon as they see the
    // pointer.
    gProfiles.store(p, std::memory_order_release);
  }
  return gProfiles.load(std::memory_order_relaxed)->Usable;
}

void FreeCMYKProfiles() {
  // Waits for a running transform, so that no profile is deleted under it.
  std::lock_guard<std::mutex> transforms(gProfiledLock);
  std::lock_guard<std::mutex> lock(gProfilesMake);
  delete gProfiles.exchange(nullptr);
  delete gSRGB.exchange(nullptr);
}

bool CMYKProfilesMade() { return gProfiles.load() != nullptr || gSRGB.load() != nullptr; }

// C is the low byte and K the high one, stored inverted: 255 means no ink, 0 full ink. The plain
// formula scales each by K, so C = 100 with K = 128 gives red 100 * 128 / 255 = 50.
void ConvertCMYKToRGB(uint32_t CMYK, TRGB& Result) {
  const uint32_t c = CMYK & 0xFF, m = (CMYK >> 8) & 0xFF, y = (CMYK >> 16) & 0xFF, k = CMYK >> 24;
  if (UseProfiles()) {
    // The engine counts 0 as no ink, so the bytes are inverted; the factor 257 stretches 0..255
    // over exactly 0..65535.
    const uint16_t in[4] = {uint16_t((255 - c) * 257), uint16_t((255 - m) * 257), uint16_t((255 - y) * 257),
                            uint16_t((255 - k) * 257)};
    uint16_t out[3] = {0, 0, 0};
    std::lock_guard<std::mutex> lock(gProfiledLock);
    gProfiles.load()->CMYK->Transform(*gProfiles.load()->sRGB, TYPE_CMYK_16, TYPE_RGB_16, 0, 0, in, out, 1);
    Result = MakeRGB(uint8_t(out[0] >> 8), uint8_t(out[1] >> 8), uint8_t(out[2] >> 8));
    return;
  }
  Result = MakeRGB(uint8_t(c * k / 255), uint8_t(m * k / 255), uint8_t(y * k / 255));
}

// Takes blue in the low byte. K is the brightest channel and the others are stated relative to it:
// red 200, green 100, blue 50 give K = 200 and C, M, Y = 255, 127, 63. Truncation makes the plain
// way back slightly darker: 200, 99, 49.
uint32_t ConvertRGBToCMYK(uint32_t BGR) {
  const uint32_t b = BGR & 0xFF, g = (BGR >> 8) & 0xFF, r = (BGR >> 16) & 0xFF;
  if (UseProfiles()) {
    const uint16_t in[3] = {uint16_t(r * 257), uint16_t(g * 257), uint16_t(b * 257)};
    uint16_t out[4] = {0, 0, 0, 0};
    std::lock_guard<std::mutex> lock(gProfiledLock);
    gProfiles.load()->sRGB->Transform(*gProfiles.load()->CMYK, TYPE_RGB_16, TYPE_CMYK_16, 0, 0, in, out, 1);
    return uint32_t(255 - (out[0] >> 8)) | (uint32_t(255 - (out[1] >> 8)) << 8) |
           (uint32_t(255 - (out[2] >> 8)) << 16) | (uint32_t(255 - (out[3] >> 8)) << 24);
  }
  const uint32_t k = std::max(r, std::max(g, b));
  if (k == 0) return 0x00FFFFFF;  // C = M = Y = 255, K = 0: black
  return (r * 255 / k) | ((g * 255 / k) << 8) | ((b * 255 / k) << 16) | (k << 24);
}

// Turns 4-byte C, M, Y, K pixels into 3-byte B, G, R ones. Null Weights overwrite Dest; otherwise
// Weights holds one entry per pixel and the new colour is blended into what Dest already contains.
void ConvertCMYKRowToRGB(const void* Source, void* Dest, int32_t Count, const int32_t* Weights) {
  if (UseProfiles()) {
    ConvertCMYKRowToRGBProfiled(Source, Dest, Count, *gProfiles.load()->CMYK, Weights);
    return;
  }
  const uint8_t* s = static_cast<const uint8_t*>(Source);
  uint8_t* d = static_cast<uint8_t*>(Dest);
  for (int32_t i = 0; i < Count; ++i, s += 4, d += 3) {
    const int32_t k = s[3];
    const int32_t R = s[0] * k / 255, G = s[1] * k / 255, B = s[2] * k / 255;
    if (!Weights) {
      d[0] = uint8_t(B);
      d[1] = uint8_t(G);
      d[2] = uint8_t(R);
    } else {
      const int32_t w = Weights[i];
      d[0] = Blend(d[0], B, w);
      d[1] = Blend(d[1], G, w);
      d[2] = Blend(d[2], R, w);
    }
  }
}

void ConvertCMYKRowToRGBProfiled(const void* Source, void* Dest, int32_t Count, TIEICC& Profile,
                                 const int32_t* Weights) {
  if (Count <= 0) return;
  const uint8_t* s = static_cast<const uint8_t*>(Source);
  std::vector<uint16_t> inks(size_t(Count) * 4), rgb(size_t(Count) * 3);
  // Widened before the lock is taken, so other threads wait only for the transform itself.
  for (size_t i = 0; i < inks.size(); ++i) inks[i] = uint16_t((255 - s[i]) * 257);
  {
    std::lock_guard<std::mutex> lock(gProfiledLock);
    Profile.Transform(SharedSRGB(), TYPE_CMYK_16, TYPE_RGB_16, 0, 0, inks.data(), rgb.data(), Count);
  }
  uint8_t* d = static_cast<uint8_t*>(Dest);
  for (int32_t i = 0; i < Count; ++i, d += 3) {
    const int32_t R = rgb[size_t(i) * 3] >> 8, G = rgb[size_t(i) * 3 + 1] >> 8, B = rgb[size_t(i) * 3 + 2] >> 8;
    if (!Weights) {
      d[0] = uint8_t(B);
      d[1] = uint8_t(G);
      d[2] = uint8_t(R);
    } else {
      d[0] = Blend(d[0], B, Weights[i]);
      d[1] = Blend(d[1], G, Weights[i]);
      d[2] = Blend(d[2], R, Weights[i]);
    }
  }
}

// Tries a profile transform first and falls back to the plain conversions, which need BGR on at
// least one side. A pair with no conversion leaves OutputScanline as it was and reports nothing.
void StandardColorConversion(const void* InputScanline, TIEColorSpace InputColorSpace, void* OutputScanline,
                             TIEColorSpace OutputColorSpace, int32_t ImageWidth, TIOParamsVals* IOParams) {
  if (ImageWidth <= 0) return;
  TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
  // 1. and 2. Colour management with the parameters' profiles.
  if (IOParams) {
    TIEICC* prof = IOParams->InputICCProfileIfAny();
    if (IOParams->DefaultICCProfileIfAny() && (!prof || !prof->IsValid())) prof = IOParams->DefaultICCProfileIfAny();
    // A profile marked as applied is not applied again, and a transform that returns false drops
    // through to the plain conversions.
    if (gs.EnableCMS && prof && prof->IsValid() && !prof->IsApplied() && IOParams->OutputICCProfile().IsValid() &&
        prof->Transform(IOParams->OutputICCProfile(), IEColorSpaceToCMSFormat(InputColorSpace),
                        IEColorSpaceToCMSFormat(OutputColorSpace), 0, 0, InputScanline, OutputScanline, ImageWidth))
      return;
  }
  // 3. The plain conversions.
  const uint8_t* in = static_cast<const uint8_t*>(InputScanline);
  uint8_t* out = static_cast<uint8_t*>(OutputScanline);
  const int32_t n = ImageWidth;
  if (OutputColorSpace == iecmsBGR) {
    switch (InputColorSpace) {
      case iecmsRGB:
        CopySwapRB(out, in, n);
        return;
      case iecmsBGR:
        std::memmove(out, in, size_t(n) * 3);
        return;
      case iecmsCMYK:
        ConvertCMYKRowToRGB(in, out, n, nullptr);
        return;
      case iecmsCMYK6:
        // Of the six bytes a pixel takes, the last two are skipped.
        for (int32_t i = 0; i < n; ++i, in += 6, out += 3) {
          // A copy is inverted: the caller's row stays as it was.
          const uint32_t v = uint32_t(uint8_t(~in[0])) | (uint32_t(uint8_t(~in[1])) << 8) |
                             (uint32_t(uint8_t(~in[2])) << 16) | (uint32_t(uint8_t(~in[3])) << 24);
          TRGB c;
          ConvertCMYKToRGB(v, c);
          std::memcpy(out, &c, 3);
        }
        return;
      case iecmsCIELab:
        for (int32_t i = 0; i < n; ++i, in += 3, out += 3) {
          TCIELab lab;
          std::memcpy(&lab, in, 3);
          const TRGB c = CIELabToRGB(lab);
          std::memcpy(out, &c, 3);
        }
        return;
      case iecmsGray8:
        // One 8-bit grey sample per pixel: grey g becomes (g, g, g).
        for (int32_t i = 0; i < n; ++i, out += 3) out[0] = out[1] = out[2] = in[i];
        return;
      case iecmsRGB48:
        for (int32_t i = 0; i < n; ++i, in += 6, out += 3) {
          // The second byte of each 16-bit sample is the high one here: 0x1234 stored as 34 12
          // gives 0x12.
          const uint8_t r = in[1], g = in[3], b = in[5];
          out[2] = r;
          out[1] = g;
          out[0] = b;
        }
        return;
      case iecmsRGB48_SE:
        for (int32_t i = 0; i < n; ++i, in += 6, out += 3) {
          // Here the high byte comes first. All three are read before any is written: in a row
          // converted in place, out[2] is also in[2], the first pixel's green.
          const uint8_t r = in[0], g = in[2], b = in[4];
          out[2] = r;
          out[1] = g;
          out[0] = b;
        }
        return;
      case iecmsYCBCR:
        for (int32_t i = 0; i < n; ++i, in += 3, out += 3) {
          TRGB c;
          YCbCrToRGB(c, in[0], in[1], in[2]);
          std::memcpy(out, &c, 3);
        }
        return;
    }
    return;
  }
  if (InputColorSpace != iecmsBGR) return;
  switch (OutputColorSpace) {
    case iecmsCMYK:
      // The output takes 4 bytes for every 3 read, so converting in place would overwrite pixels
      // not yet read.
      for (int32_t i = 0; i < n; ++i, in += 3, out += 4) {
        const uint32_t v = ConvertRGBToCMYK(uint32_t(in[0]) | (uint32_t(in[1]) << 8) | (uint32_t(in[2]) << 16));
        out[0] = uint8_t(v);
        out[1] = uint8_t(v >> 8);
        out[2] = uint8_t(v >> 16);
        out[3] = uint8_t(v >> 24);
      }
      return;
    case iecmsCIELab:
      for (int32_t i = 0; i < n; ++i, in += 3, out += 3) {
        TRGB c;
        std::memcpy(&c, in, 3);
        const TCIELab lab = RGBToCIELab(c);
        std::memcpy(out, &lab, 3);
      }
      return;
    case iecmsGray8:
      for (int32_t i = 0; i < n; ++i, in += 3) out[i] = uint8_t(gs.GrayOf(in[2], in[1], in[0]));
      return;
    default:
      return;
  }
}
