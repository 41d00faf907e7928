#include "imaging/io/png/pngfiltw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "framework/EncodingTools.h"
#include "imaging/core/bitmap/IEBitmapBits.h"
#include "imaging/core/bitmap/IEQuantizer.h"
#include "imaging/core/codeclib/ieextra.h"
#include "imaging/core/imgutils.h"
#include "imaging/core/util/IEGlobalSettings.h"

namespace {

struct TWriteIO {
  TStream* Stream;
  std::atomic<bool>* Aborting;
};

// The write callback: a short (or raising) write sets Aborting and raises nothing.
size_t WriteToStream(void* IOPtr, const void* Buffer, size_t Count) noexcept {
  auto* io = static_cast<TWriteIO*>(IOPtr);
  size_t done = 0;
  try {
    while (done < Count) {
      const int32_t want = int32_t(std::min<size_t>(Count - done, size_t(1) << 30));
      const int32_t put = io->Stream->Write(static_cast<const uint8_t*>(Buffer) + done, want);
      if (put <= 0) break;
      done += size_t(put);
    }
  } catch (...) {
  }
  if (done < Count) io->Aborting->store(true);
  return done;
}

int32_t FilterMask(TIOPNGFilter f) {
  switch (f) {
    case ioPNG_FILTER_NONE: return 0x08;
    case ioPNG_FILTER_SUB: return 0x10;
    case ioPNG_FILTER_PAETH: return 0x80;
    case ioPNG_FILTER_UP: return 0x20;
    case ioPNG_FILTER_AVG: return 0x40;
    case ioPNG_FILTER_ALL: return 0xF8;
  }
  return 0x08;
}

uint32_t DpiToPngPpm(int32_t Dpi) { return uint32_t(std::max(0.0, std::nearbyint(double(Dpi) * 100.0 / 2.54))); }

// 0..255 of a mask pixel; a 1-bit mask's set pixels are opaque.
uint8_t MaskAlpha(TIEMask* Mask, int32_t x, int32_t y) {
  const int32_t v = Mask->GetPixel(x, y);
  return Mask->BitsPerPixel() == 1 ? (v ? 255 : 0) : uint8_t(v);
}

// How a grey or paletted picture with an alpha is written without losing either.
struct TAlphaLayout {
  int32_t ColorType = -1, Depth = 8;
  bool HasKey = false;
  uint16_t Key = 0;                // the transparent grey (HasKey)
  std::vector<uint8_t> EntryAlpha;  // the alpha of each palette entry (colour type 3)
};

// A grey pixel's sample at Depth (8 or 16) bits: 16-bit grey keeps all its bits or gives its
// high byte; 8-bit grey fills the high byte of a 16-bit sample, as the unmasked rows do.
uint16_t GraySample(TIEBitmap* Work, const uint8_t* Row, int32_t x, int32_t Depth) {
  if (Work->PixelFormat() == ie16g) {
    uint16_t v;
    std::memcpy(&v, Row + size_t(x) * 2, 2);
    return Depth == 16 ? v : uint16_t(v >> 8);
  }
  return Depth == 16 ? uint16_t(Row[x] << 8) : Row[x];
}

// Grey with a tRNS key when the alpha is only 0 and 255, all transparent pixels share one
// sample and no opaque pixel has it; else grey with alpha (colour type 4).
TAlphaLayout GrayAlphaLayout(TIEBitmap* Work, TIEMask* Mask, int32_t Depth) {
  TAlphaLayout r;
  r.Depth = Depth;
  r.ColorType = 4;
  std::vector<bool> opaque(size_t(1) << Depth);
  bool found = false, keyable = true;
  uint16_t key = 0;
  const int32_t w = Work->Width(), h = Work->Height();
  for (int32_t y = 0; y < h && keyable; ++y) {
    const uint8_t* sl = Work->ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t a = MaskAlpha(Mask, x, y);
      const uint16_t g = GraySample(Work, sl, x, Depth);
      if (a == 255) {
        opaque[g] = true;
      } else if (a != 0 || (found && g != key)) {
        keyable = false;
        break;
      } else {
        found = true, key = g;
      }
    }
  }
  if (keyable && found && !opaque[key]) r.ColorType = 0, r.HasKey = true, r.Key = key;
  return r;
}

// The entries of an ie8p picture's palette that are in use.
int32_t PaletteEntries(TIEBitmap* Work) {
  return std::clamp(Work->GetPaletteUsed(), 1, std::clamp(Work->GetPaletteLength(), 1, 256));
}

// An ie8p copy of an ie24RGB picture whose entries are its distinct (colour, alpha) pairs
// (the alpha of each pixel equals its entry's), or null when it has more than 256.
std::unique_ptr<TIEBitmap> PairPalette(TIEBitmap* Work, TIEMask* Mask) {
  const int32_t w = Work->Width(), h = Work->Height();
  std::unordered_map<uint32_t, uint8_t> index;
  std::vector<TRGB> colours;
  auto out = std::make_unique<TIEBitmap>();
  if (!out->Allocate(w, h, ie8p)) return nullptr;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = Work->ScanLine(y);
    uint8_t* d = out->ScanLine(y);
    for (int32_t x = 0; x < w; ++x, s += 3) {
      const uint32_t key = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(MaskAlpha(Mask, x, y)) << 24;
      auto it = index.find(key);
      if (it == index.end()) {
        if (colours.size() == 256) return nullptr;
        it = index.emplace(key, uint8_t(colours.size())).first;
        colours.push_back(TRGB{s[0], s[1], s[2]});
      }
      d[x] = it->second;
    }
  }
  out->SetPaletteUsed(int32_t(colours.size()));
  for (size_t i = 0; i < colours.size(); ++i) out->SetPalette(int32_t(i), colours[i]);
  return out;
}

// The picture's own palette with each entry's alpha when every pixel of an entry has the
// same alpha; else RGB with alpha (colour type 6).
TAlphaLayout PaletteAlphaLayout(TIEBitmap* Work, TIEMask* Mask) {
  TAlphaLayout r;
  r.ColorType = 3;
  std::vector<int32_t> alpha(256, -1);
  const int32_t w = Work->Width(), h = Work->Height();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* sl = Work->ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t a = MaskAlpha(Mask, x, y);
      int32_t& e = alpha[sl[x]];
      if (e >= 0 && e != a) {
        r.ColorType = 6;
        return r;
      }
      e = a;
    }
  }
  // Indices past the palette have no colour to keep.
  const int32_t n = PaletteEntries(Work);
  for (int32_t i = n; i < 256; ++i)
    if (alpha[size_t(i)] >= 0) {
      r.ColorType = 6;
      return r;
    }
  for (int32_t a : alpha) r.EntryAlpha.push_back(uint8_t(a < 0 ? 255 : a));
  return r;
}

int32_t NearestIndex(const std::vector<TIECodecColor>& Pal, int32_t From, const TRGB& c) {
  int32_t best = From;
  int64_t bestD = INT64_MAX;
  for (int32_t i = From; i < int32_t(Pal.size()); ++i) {
    const int64_t dr = int64_t(Pal[size_t(i)].r) - c.r, dg = int64_t(Pal[size_t(i)].g) - c.g,
                  db = int64_t(Pal[size_t(i)].b) - c.b;
    const int64_t d = dr * dr + dg * dg + db * db;
    if (d < bestD) bestD = d, best = i;
  }
  return best;
}

// The chunks after IHDR up to the first row: resolution, filter, background, compression,
// the BGR order of the rows and the text (Windows-1252 text as Latin text, other text as
// UTF-8 iTXt); then the info is written.
void WriteInfoChunks(TIELibPNGWriter& wr, TIOParamsVals& Params, TIEQuantizer* quant, int32_t ownIndex,
                     int32_t colorType, int32_t depth) {
  wr.SetPHYs(DpiToPngPpm(Params.DpiX()), DpiToPngPpm(Params.DpiY()), 1);
  wr.SetFilter(FilterMask(Params.PNG_Filter));
  {
    TIECodecColor bg;
    RGBToCodecColor(Params.PNG_Background, bg);
    if (ownIndex >= 0) {
      wr.SetBackground(ownIndex, TIECodecColor{}, 0);
    } else if (quant) {
      int32_t index = std::clamp(quant->GetRGBIndex(Params.PNG_Background), 0, 255);
      const int32_t gray = colorType == 0 ? (depth == 16 ? index << 8 : index) : 0;
      wr.SetBackground(index, TIECodecColor{}, gray);
    } else {
      const int32_t g8 = IEGray8(Params.PNG_Background);
      wr.SetBackground(0, bg, depth == 1 ? (g8 >= 128 ? 1 : 0) : depth == 16 ? g8 * 257 : g8);
    }
  }
  wr.SetCompressionLevel(Params.PNG_Compression);
  wr.SetBGR();
  {
    const int32_t n = std::min(Params.PNG_TextKeys().GetCount(), Params.PNG_TextValues().GetCount());
    std::vector<TIELibPNGText> texts;
    for (int32_t i = 0; i < n; ++i) {
      TIELibPNGText t;
      t.Key = EncodingTools::UTF8ToWindows1252(Params.PNG_TextKeys().Get(i));
      const std::string v = Params.PNG_TextValues().Get(i);
      const std::string latin = EncodingTools::UTF8ToWindows1252(v);
      t.International = EncodingTools::Windows1252ToUTF8(latin) != v;
      t.Text = t.International ? v : latin;
      texts.push_back(std::move(t));
    }
    wr.SetText(texts);
  }
  wr.WriteInfo();
}

// The writer of the codec library with its output going to Stream; Io must outlive it.
IPtr<TIELibPNGWriter> NewWriter(TWriteIO& Io) {
  if (!IsIELibAvailable()) throw EIEPNGException(IELibNotFoundText);
  IPtr<TIELib> lib;
  GetIELib(lib);
  if (!lib) throw EIEPNGException(IELibNotFoundText);
  IPtr<TIELibPNGWriter> wr = lib->PNGWriter();
  if (!wr) throw EInvalidGraphic("Error on creating PNG");
  wr->SetWriteFunc(&Io, WriteToStream);
  return wr;
}

}  // namespace

void EncodePNGStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TIEMask* Mask,
                     TProgressRec& Progress) {
  std::atomic<bool> localAbort{false};
  std::atomic<bool>* abortFlag = Progress.Aborting ? Progress.Aborting : &localAbort;
  // 1.
  TWriteIO io{&Stream, abortFlag};
  IPtr<TIELibPNGWriter> wr = NewWriter(io);
  if (!Bitmap) throw EInvalidGraphic("Error on creating PNG");
  // 2.
  if (Params.SamplesPerPixel == 1 && Params.BitsPerSample != 1 && Params.BitsPerSample != 8 &&
      Params.BitsPerSample != 16)
    Params.BitsPerSample = 8;
  // 3. The work image; formats the row code cannot take go through ie24RGB.
  std::unique_ptr<TIEBitmap> temp;
  TIEBitmap* work = Bitmap;
  auto convertedCopy = [&](TIEPixelFormat pf) {
    temp = std::make_unique<TIEBitmap>(Bitmap);
    temp->SetPixelFormat(pf);
    work = temp.get();
  };
  if (Params.BitsPerSample == 1) {
    if (Bitmap->PixelFormat() != ie1g) {
      TRGB c0, c1;
      if (TIEBitmap* two = ConvertTwoColorImageTo1Bit(Bitmap, c0, c1)) {
        temp.reset(two);
        work = two;
      } else {
        convertedCopy(ie1g);
      }
    }
  } else if (Bitmap->PixelFormat() == ie1g) {
    convertedCopy(ie24RGB);
  }
  const bool oneSample = Params.SamplesPerPixel == 1;
  {
    const TIEPixelFormat f = work->PixelFormat();
    const bool grayOk = f == ie1g || f == ie8p || f == ie8g || f == ie16g || f == ie24RGB;
    if (oneSample ? !grayOk : f != ie24RGB) convertedCopy(ie24RGB);
  }
  const int32_t w = work->Width(), h = work->Height();
  const TIEPixelFormat wf = work->PixelFormat();
  // 4.
  int32_t colorType, depth;
  if (oneSample) {
    if (wf == ie1g) colorType = 0, depth = 1;
    else colorType = 3, depth = Params.BitsPerSample;
  } else {
    colorType = 2, depth = 8;
  }
  const bool withAlpha = Mask && !Mask->Full();
  // A picture of one sample with an alpha keeps its samples and its alpha: grey with the
  // tRNS key when one sample value marks exactly the transparent pixels, else grey with
  // alpha; a palette with the alpha of each entry in tRNS when each entry has one alpha,
  // else RGB with alpha. A colour picture (ie24RGB) goes as a palette of its (colour, alpha)
  // pairs when it has at most 256 of them, a grey one as grey. (Quantising into a palette
  // whose entry 0 stood for every pixel that is not opaque lost grey levels, the colours
  // under the key and every alpha between 0 and 255.)
  TAlphaLayout keep;
  if (oneSample && withAlpha && wf == ie24RGB) {
    if (work->IsGrayScale()) {
      convertedCopy(ie8g);
    } else if (std::unique_ptr<TIEBitmap> pairs = PairPalette(work, Mask)) {
      temp = std::move(pairs);
      work = temp.get();
    }
  }
  const TIEPixelFormat af = work->PixelFormat();
  if (oneSample && withAlpha && (af == ie8g || af == ie16g)) {
    keep = GrayAlphaLayout(work, Mask, af == ie16g && Params.BitsPerSample == 16 ? 16 : 8);
    colorType = keep.ColorType, depth = keep.Depth;
  } else if (oneSample && withAlpha && af == ie8p) {
    keep = PaletteAlphaLayout(work, Mask);
    if (keep.ColorType == 6) convertedCopy(ie24RGB);
    colorType = keep.ColorType, depth = 8;
  } else if (oneSample && withAlpha && af == ie24RGB) {
    colorType = 6, depth = 8;
  }
  const TIEPixelFormat kf = work->PixelFormat();
  if (colorType == 2 && withAlpha) colorType = 6;
  // 5. Palette.
  std::unique_ptr<TIEQuantizer> quant;
  std::vector<TIECodecColor> pal;
  const bool ownPalette = keep.ColorType == 3;
  int32_t ownIndex = -1;
  if (ownPalette) {
    // The picture's own palette and indices; the background is its nearest entry.
    const int32_t n = PaletteEntries(work);
    for (int32_t i = 0; i < n; ++i) {
      TIECodecColor c;
      RGBToCodecColor(work->GetPalette(i), c);
      pal.push_back(c);
    }
    wr->SetPalette(pal);
    std::vector<uint8_t> trns = keep.EntryAlpha;
    trns.resize(std::min(trns.size(), pal.size()));
    while (!trns.empty() && trns.back() == 255) trns.pop_back();
    if (!trns.empty()) wr->SetTransparency(trns);
    ownIndex = NearestIndex(pal, 0, Params.PNG_Background);
  } else if (colorType == 3) {
    // Without an alpha (every picture with one has its layout above).
    std::vector<TRGB> map(256);
    quant = std::make_unique<TIEQuantizer>(work, map.data(), 256);
    if (quant->GrayScale()) {
      colorType = 0;
    } else {
      // A palette holds at most 8 bits an index.
      depth = 8;
      for (const TRGB& m : map) {
        TIECodecColor c;
        RGBToCodecColor(m, c);
        pal.push_back(c);
      }
      wr->SetPalette(pal);
    }
  }
  // 6.
  wr->SetIHDR(uint32_t(w), uint32_t(h), depth, colorType, Params.PNG_Interlaced ? 1 : 0);
  if (keep.HasKey) wr->SetTransparentGray(keep.Key);
  WriteInfoChunks(*wr, Params, quant.get(), ownIndex, colorType, depth);
  // 8.
  const int32_t passes = wr->InterlaceHandling();
  Progress.per1 = h > 0 ? 100.0 / (double(h) * passes) : 0;
  Progress.val = 0;
  std::vector<uint8_t> row(colorType == 6 ? size_t(w) * 4
                           : colorType == 4 ? size_t(w) * 2 * size_t(depth / 8)
                                            : size_t(w) * size_t(std::max(1, depth / 8)) + 8);
  // 9.
  for (int32_t pass = 0; pass < passes && !abortFlag->load(); ++pass) {
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* sl = work->ScanLine(y);
      const uint8_t* out = row.data();
      if (colorType == 4) {
        // Grey and alpha, each at the depth (a 16-bit alpha is the 8-bit one scaled).
        for (int32_t x = 0; x < w; ++x) {
          const uint16_t g = GraySample(work, sl, x, depth);
          const uint8_t a = MaskAlpha(Mask, x, y);
          if (depth == 16) {
            uint8_t* p = &row[size_t(x) * 4];
            p[0] = uint8_t(g >> 8), p[1] = uint8_t(g), p[2] = a, p[3] = a;
          } else {
            row[size_t(x) * 2] = uint8_t(g), row[size_t(x) * 2 + 1] = a;
          }
        }
      } else if (colorType == 0 && keep.HasKey) {
        if (depth == 16)
          for (int32_t x = 0; x < w; ++x) {
            const uint16_t g = GraySample(work, sl, x, 16);
            row[size_t(x) * 2] = uint8_t(g >> 8), row[size_t(x) * 2 + 1] = uint8_t(g);
          }
        else
          for (int32_t x = 0; x < w; ++x) row[size_t(x)] = uint8_t(GraySample(work, sl, x, 8));
      } else if (colorType == 3) {
        if (kf == ie8p) out = sl;
        else
          for (int32_t x = 0; x < w; ++x)
            row[size_t(x)] = uint8_t(std::clamp(quant->GetRGBIndex(work->GetPixels(x, y)), 0, 255));
      } else if (colorType == 2) {
        out = sl;
      } else if (colorType == 6) {
        for (int32_t x = 0; x < w; ++x) {
          row[size_t(x) * 4] = sl[x * 3];
          row[size_t(x) * 4 + 1] = sl[x * 3 + 1];
          row[size_t(x) * 4 + 2] = sl[x * 3 + 2];
          row[size_t(x) * 4 + 3] = MaskAlpha(Mask, x, y);
        }
      } else if (depth == 1) {
        out = sl;
      } else if (depth == 16) {
        // The whole 16-bit sample, big-endian; 8-bit sources fill the high byte.
        for (int32_t x = 0; x < w; ++x) {
          uint16_t v;
          if (wf == ie16g) v = work->GetPixels_ie16g(x, y);
          else if (wf == ie8g) v = uint16_t(sl[x] << 8);
          else v = uint16_t(std::clamp(quant->GetRGBIndex(work->GetPixels(x, y)), 0, 255) << 8);
          row[size_t(x) * 2] = uint8_t(v >> 8);
          row[size_t(x) * 2 + 1] = uint8_t(v & 0xFF);
        }
      } else {
        if (wf == ie8g) out = sl;
        else if (wf == ie16g)
          for (int32_t x = 0; x < w; ++x) row[size_t(x)] = uint8_t(work->GetPixels_ie16g(x, y) >> 8);
        else
          for (int32_t x = 0; x < w; ++x)
            row[size_t(x)] = uint8_t(std::clamp(quant->GetRGBIndex(work->GetPixels(x, y)), 0, 255));
      }
      wr->WriteRow(out);
      ++Progress.val;
      if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, int32_t(std::trunc(Progress.val * Progress.per1)));
      if (abortFlag->load()) break;
    }
  }
  // 10.
  if (!abortFlag->load()) wr->WriteEnd();
}

void EncodePNGStreamBGRA(TStream& Stream, const uint8_t* Bits, int32_t Width, int32_t Height, size_t Stride,
                         TIOParamsVals& Params, TProgressRec& Progress) {
  std::atomic<bool> localAbort{false};
  std::atomic<bool>* abortFlag = Progress.Aborting ? Progress.Aborting : &localAbort;
  TWriteIO io{&Stream, abortFlag};
  IPtr<TIELibPNGWriter> wr = NewWriter(io);
  if (!Bits || Width <= 0 || Height <= 0) throw EInvalidGraphic("Error on creating PNG");
  const size_t w = size_t(Width);
  // Alpha goes into the file only when some pixel is not fully opaque.
  bool withAlpha = false;
  for (int32_t y = 0; y < Height && !withAlpha; ++y) {
    const uint8_t* p = Bits + size_t(y) * Stride;
    for (size_t x = 0; x < w; ++x)
      if (p[x * 4 + 3] != 255) {
        withAlpha = true;
        break;
      }
  }
  const int32_t colorType = withAlpha ? 6 : 2;
  wr->SetIHDR(uint32_t(Width), uint32_t(Height), 8, colorType, Params.PNG_Interlaced ? 1 : 0);
  WriteInfoChunks(*wr, Params, nullptr, -1, colorType, 8);
  const int32_t passes = wr->InterlaceHandling();
  Progress.per1 = 100.0 / (double(Height) * passes);
  Progress.val = 0;
  // One row at a time: BGRA rows go as they are, opaque ones lose their fourth byte.
  std::vector<uint8_t> row(withAlpha ? 0 : w * 3);
  for (int32_t pass = 0; pass < passes && !abortFlag->load(); ++pass) {
    for (int32_t y = 0; y < Height; ++y) {
      const uint8_t* p = Bits + size_t(y) * Stride;
      if (!withAlpha)
        for (size_t x = 0; x < w; ++x) {
          row[x * 3] = p[x * 4];
          row[x * 3 + 1] = p[x * 4 + 1];
          row[x * 3 + 2] = p[x * 4 + 2];
        }
      wr->WriteRow(withAlpha ? p : row.data());
      ++Progress.val;
      if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, int32_t(std::trunc(Progress.val * Progress.per1)));
      if (abortFlag->load()) break;
    }
  }
  if (!abortFlag->load()) wr->WriteEnd();
}
