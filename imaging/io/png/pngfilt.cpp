#include "imaging/io/png/pngfilt.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/EncodingTools.h"
#include "imaging/core/codeclib/ieextra.h"
#include "imaging/core/imgutils.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"

namespace {

// The read callback: the whole count or what the stream had; a raising stream ends it.
size_t ReadFromStream(void* IOPtr, void* Buffer, size_t Count) noexcept {
  auto* s = static_cast<TStream*>(IOPtr);
  size_t done = 0;
  try {
    while (done < Count) {
      const int32_t want = int32_t(std::min<size_t>(Count - done, size_t(1) << 30));
      const int32_t got = s->Read(static_cast<uint8_t*>(Buffer) + done, want);
      if (got <= 0) break;
      done += size_t(got);
    }
  } catch (...) {
  }
  return done;
}

int32_t SamplesOf(int32_t ColorType) {
  switch (ColorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

// Pixels per metre to dots per inch, halves to even; 0 gives the default.
int32_t PpmToDpi(uint32_t Ppm, int32_t Default) {
  const int32_t d = int32_t(std::nearbyint(double(Ppm) * 2.54 / 100.0));
  return d == 0 ? Default : d;
}

}  // namespace

bool IsPNG(TStream& Stream) {
  uint8_t b[8] = {};
  const int32_t got = Stream.Read(b, 8);
  // Back by what was read, so a short stream keeps its position too.
  if (got > 0) Stream.Seek(-int64_t(got), soCurrent);
  if (got < 4 || !IsIELibAvailable()) return false;
  IPtr<TIELib> lib;
  GetIELib(lib);
  return lib && lib->PNGSigCmp(b, 0, 4) == 0;
}

void DecodePNGStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool ParamsOnly,
                     TProgressRec& Progress) {
  std::atomic<bool> localAbort{false};
  std::atomic<bool>* abortFlag = Progress.Aborting ? Progress.Aborting : &localAbort;
  auto aborting = [&] { return abortFlag->load(); };
  try {
    if (!IsIELibAvailable()) throw EIEPNGException(IELibNotFoundText);
    IPtr<TIELib> lib;
    GetIELib(lib);
    if (!lib) throw EIEPNGException(IELibNotFoundText);
    // 1.
    IPtr<TIELibPNGReader> rd = lib->PNGReader(abortFlag);
    if (!rd) {
      abortFlag->store(true);
      return;
    }
    const int64_t start = Stream.GetPosition();
    rd->SetReadFunc(&Stream, ReadFromStream);
    rd->ReadInfo();
    uint32_t uw = 0, uh = 0;
    int32_t depth = 0, ct = 0, interlace = 0, cm = 0, fm = 0;
    rd->GetIHDR(uw, uh, depth, ct, interlace, cm, fm);
    const int32_t w = int32_t(uw), h = int32_t(uh);
    // 2. Text: Latin chunks are Windows-1252, international ones UTF-8.
    Params.PNG_TextKeys().Clear();
    Params.PNG_TextValues().Clear();
    for (const TIELibPNGText& t : rd->Texts()) {
      Params.PNG_TextKeys().Add(EncodingTools::Windows1252ToUTF8(t.Key));
      Params.PNG_TextValues().Add(t.International ? t.Text : EncodingTools::Windows1252ToUTF8(t.Text));
    }
    // 3.
    TIECodecColor bg;
    RGBToCodecColor(Params.PNG_Background, bg);
    CodecColorToRGB(rd->Background(bg), Params.PNG_Background);
    // 4.
    const bool native = Params.IsNativePixelFormat && (depth == 8 || depth == 16) && (ct == 0 || ct == 3);
    // A 1-bit picture is kept packed (ie1g, or the two palette colours) only where that
    // loses nothing: a tRNS chunk needs the alpha of the expanded form, and a 32-bit
    // target has no room for packed bits, so there it is expanded like 2 to 7 bits.
    const bool to32 = Bitmap && Bitmap->PixelFormat() == ie32RGB;
    const bool expandOne = depth == 1 && !native && (rd->HasTransparency() || (ct == 0 && to32));
    const bool low = (depth >= 2 && depth <= 7) || expandOne;
    const bool converted = depth > 1 || expandOne;
    if (native) {
      if (depth == 16) rd->Swap16();
    } else {
      if (ct == 3 && (low || depth == 8)) rd->PaletteToRGB();
      if (ct == 0 && low) rd->ExpandGray();
      if (depth == 16) rd->Strip16();
      if (low) rd->Packing();
      if ((ct == 0 || ct == 4) && converted) rd->GrayToRGB();
      if (converted) rd->BGR();
      if (converted) rd->TRNSToAlpha();
    }
    // The target format, and the size checked against the limits before the library
    // makes its row buffers and before the bitmap allocates.
    const bool onePal = depth == 1 && ct == 3 && !expandOne;
    TIEPixelFormat pf;
    if (depth == 1 && ct != 3 && !expandOne) pf = ie1g;
    else if (native) pf = ct == 3 ? ie8p : depth == 8 ? ie8g : ie16g;
    else pf = Bitmap && Bitmap->PixelFormat() == ie32RGB ? ie32RGB : ie24RGB;
    // Whole-image buffers of interlaced pictures hold up to 4 bytes a pixel; one library
    // row up to 8.
    if (!IEImageSizeAllowed(w, h, IEBitsPerPixel(pf)) || !IEImageSizeAllowed(w, h, 32) ||
        !IEImageBytesAllowed(int64_t(w) * 8 + 64)) {
      abortFlag->store(true);
      return;
    }
    // 5.
    const int32_t passes = rd->InterlaceHandling();
    rd->UpdateInfo();
    Params.SetImageCount(1);
    Params.Width = w;
    Params.Height = h;
    Params.OriginalWidth = w;
    Params.OriginalHeight = h;
    Params.BitsPerSample = depth;
    Params.SamplesPerPixel = SamplesOf(ct);
    // 6.
    const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
    Params.SetDpiX(PpmToDpi(rd->XPixelsPerMeter(), gs.DefaultDPIX));
    Params.SetDpiY(PpmToDpi(rd->YPixelsPerMeter(), gs.DefaultDPIY));
    // 7.
    Params.FreeColorMap();
    if (ct == 3) {
      std::vector<TRGB> map;
      for (const TIECodecColor& c : rd->Palette()) {
        TRGB t;
        CodecColorToRGB(c, t);
        map.push_back(t);
      }
      Params.SetColorMap(map.data(), int32_t(map.size()));
    }
    Params.PNG_Interlaced = rd->InterlaceMethod() != 0;
    // 8.
    if (ParamsOnly || !Bitmap) return;
    // A large picture its compressed rows cannot fill even at zlib's utmost ratio (1032
    // bytes a byte) is a header's claim, not a picture cut short: refused before anything
    // is allocated. The stream's bytes from the signature on bound the image data.
    const int64_t fileRow = (int64_t(w) * depth * SamplesOf(ct) + 7) / 8;
    if (!IEDataCanFillPicture(int64_t(w) * h, Stream.GetSize() - start, (fileRow + 1) * h, 1032)) {
      abortFlag->store(true);
      return;
    }
    // 9.
    if (!Bitmap->Allocate(w, h, pf)) {
      abortFlag->store(true);
      return;
    }
    const int32_t mapCount = Params.ColorMapCount();
    const TRGB* map = Params.ColorMap();
    if (pf == ie8p) {
      // Entries the file's palette lacks stay black.
      const int32_t used = 1 << std::min(depth, 8);
      Bitmap->SetPaletteUsed(used);
      for (int32_t i = 0; i < used; ++i) Bitmap->SetPalette(i, i < mapCount ? map[i] : TRGB{});
    }
    // 10.
    const int32_t channels = rd->Channels();
    const int64_t libRow = rd->RowBytes();
    const bool interlaced = passes > 1;
    int64_t stride = 0;
    if (channels == 4) stride = std::max<int64_t>(int64_t(w) * 4, libRow);
    else if (channels == 3 && pf == ie32RGB) stride = std::max<int64_t>(int64_t(w) * 3, libRow);
    else if (onePal) stride = std::max<int64_t>(w / 8 + 1, libRow);
    // A pass fills only its own pixels of a row, so the rows of an interlaced picture
    // each keep their own slice; the size is 64-bit and was checked above.
    std::vector<uint8_t> buf;
    if (stride) buf.resize(size_t(interlaced ? stride * h : stride));
    TIEBitmap* alpha = nullptr;
    if (channels == 4) {
      alpha = Bitmap->AlphaChannel();
      if (alpha) alpha->SetFull(false);
    }
    // A one-entry palette has no entry 1: set bits are black.
    const TRGB c0 = mapCount > 0 ? map[0] : TRGB{};
    const TRGB c1 = mapCount > 1 ? map[1] : TRGB{};
    // Rows read straight into the bitmap must fit its rows.
    if (!stride && libRow > Bitmap->Rowlen()) {
      abortFlag->store(true);
      return;
    }
    // 11.
    Progress.per1 = 100.0 / (double(h) * passes);
    Progress.val = 0;
    // Where a cut file stopped: the first row of the first pass not yet written.
    int32_t firstUnwritten = 0;
    try {
      for (int32_t pass = 0; pass < passes && !aborting(); ++pass) {
        int32_t lastPer = -1;
        for (int32_t y = 0; y < h; ++y) {
          uint8_t* sl = Bitmap->ScanLine(y);
          if (!sl) break;
          uint8_t* rb = buf.empty() ? nullptr : buf.data() + (interlaced ? stride * y : 0);
          if (channels == 4) {
            rd->ReadRow(rb);
            if (pf == ie32RGB) {
              std::memcpy(sl, rb, size_t(w) * 4);
            } else {
              uint8_t* ar = alpha ? alpha->ScanLine(y) : nullptr;
              for (int32_t x = 0; x < w; ++x) {
                sl[x * 3] = rb[x * 4];
                sl[x * 3 + 1] = rb[x * 4 + 1];
                sl[x * 3 + 2] = rb[x * 4 + 2];
                if (ar) ar[x] = rb[x * 4 + 3];
              }
            }
          } else if (onePal && (pf == ie24RGB || pf == ie32RGB)) {
            rd->ReadRow(rb);
            const int32_t step = pf == ie32RGB ? 4 : 3;
            for (int32_t x = 0; x < w; ++x) {
              const TRGB& c = (rb[x >> 3] & (0x80 >> (x & 7))) ? c1 : c0;
              uint8_t* p = sl + int64_t(x) * step;
              p[0] = c.b, p[1] = c.g, p[2] = c.r;
              if (step == 4) p[3] = 255;
            }
          } else if (channels == 3 && pf == ie32RGB) {
            rd->ReadRow(rb);
            for (int32_t x = 0; x < w; ++x) {
              sl[x * 4] = rb[x * 3];
              sl[x * 4 + 1] = rb[x * 3 + 1];
              sl[x * 4 + 2] = rb[x * 3 + 2];
              sl[x * 4 + 3] = 255;
            }
          } else {
            rd->ReadRow(sl);
          }
          if (pass == 0) firstUnwritten = y + 1;
          ++Progress.val;
          if (Progress.fOnProgress) {
            const int32_t per = int32_t(std::trunc(Progress.val * Progress.per1));
            if (per != lastPer) {
              lastPer = per;
              Progress.fOnProgress(Progress.Sender, per);
            }
          }
          if (aborting()) break;
        }
      }
      // 12.
      if (!aborting()) rd->ReadEnd();
    } catch (const EIESilentAbort&) {
      // A file cut short keeps the rows decoded before the cut; the rows the first pass
      // never reached are zeros (later passes only refine rows already written). A
      // damaged file stays an error.
      if (!rd->CutShort() || aborting()) throw;
      for (int32_t y = firstUnwritten; y < h; ++y) {
        if (uint8_t* sl = Bitmap->ScanLine(y)) std::memset(sl, 0, size_t(Bitmap->Rowlen()));
        uint8_t* ar = alpha ? alpha->ScanLine(y) : nullptr;
        if (ar) std::memset(ar, 0, size_t(w));
      }
    }
    if (!aborting()) {
      if (native && ct == 3) {
        const std::vector<uint8_t> trns = rd->Transparency();
        if (!trns.empty()) {
          TIEBitmap* a = Bitmap->AlphaChannel();
          if (a) {
            a->SetFull(false);
            for (int32_t y = 0; y < h; ++y) {
              const uint8_t* s = Bitmap->ScanLine(y);
              uint8_t* d = a->ScanLine(y);
              for (int32_t x = 0; x < w; ++x) d[x] = s[x] < trns.size() ? trns[s[x]] : 255;
            }
          }
        }
      } else if (native && ct == 0) {
        // The grey key of the chunk, compared with every bit of the sample as stored.
        uint16_t key = 0;
        TIEBitmap* a = rd->TransparentGray(key) ? Bitmap->AlphaChannel() : nullptr;
        if (a) {
          a->SetFull(false);
          for (int32_t y = 0; y < h; ++y) {
            const uint8_t* s = Bitmap->ScanLine(y);
            uint8_t* d = a->ScanLine(y);
            for (int32_t x = 0; x < w; ++x) {
              uint16_t v = s[x];
              if (depth == 16) std::memcpy(&v, s + 2 * x, 2);
              d[x] = v == key ? 0 : 255;
            }
          }
        }
      }
    }
  } catch (...) {
    // 13. The reader never raises: a short read, a library error, a missing library.
    abortFlag->store(true);
  }
}
