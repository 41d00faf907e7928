#include "imaging/io/png/pngfiltw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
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
void WriteInfoChunks(TIELibPNGWriter& wr, TIOParamsVals& Params, TIEQuantizer* quant, bool palAlpha,
                     int32_t colorType, int32_t depth) {
  wr.SetPHYs(DpiToPngPpm(Params.DpiX()), DpiToPngPpm(Params.DpiY()), 1);
  wr.SetFilter(FilterMask(Params.PNG_Filter));
  {
    TIECodecColor bg;
    RGBToCodecColor(Params.PNG_Background, bg);
    if (quant) {
      int32_t index = palAlpha ? 0 : std::clamp(quant->GetRGBIndex(Params.PNG_Background), 0, 255);
      const int32_t gray = colorType == 0 ? (depth == 16 ? index << 8 : index) : 0;
      wr.SetBackground(index, TIECodecColor{}, gray);
    } else {
      const int32_t g8 = IEGray8(Params.PNG_Background);
      wr.SetBackground(0, bg, depth == 1 ? (g8 >= 128 ? 1 : 0) : g8);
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
  if (colorType == 2 && withAlpha) colorType = 6;
  // 5. Palette.
  std::unique_ptr<TIEQuantizer> quant;
  std::vector<TIECodecColor> pal;
  const bool palAlpha = colorType == 3 && withAlpha;
  int32_t qCount = 0;
  if (colorType == 3) {
    std::vector<TRGB> map(256);
    if (withAlpha) {
      depth = 8;
      qCount = Params.BitsPerSample >= 8 ? 255 : std::min(1 << Params.BitsPerSample, 255);
      quant = std::make_unique<TIEQuantizer>(work, map.data(), qCount);
      const int32_t n = Params.BitsPerSample >= 8 ? 256 : std::min((1 << Params.BitsPerSample) + 1, 256);
      TIECodecColor c;
      RGBToCodecColor(Params.PNG_Background, c);
      pal.push_back(c);
      for (int32_t i = 1; i < n; ++i) {
        RGBToCodecColor(map[size_t(i - 1)], c);
        pal.push_back(c);
      }
      wr->SetPalette(pal);
      wr->SetTransparency(std::vector<uint8_t>{0});
    } else {
      qCount = 256;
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
  }
  // 6.
  wr->SetIHDR(uint32_t(w), uint32_t(h), depth, colorType, Params.PNG_Interlaced ? 1 : 0);
  WriteInfoChunks(*wr, Params, quant.get(), palAlpha, colorType, depth);
  // 8.
  const int32_t passes = wr->InterlaceHandling();
  Progress.per1 = h > 0 ? 100.0 / (double(h) * passes) : 0;
  Progress.val = 0;
  std::vector<uint8_t> row(colorType == 6 ? size_t(w) * 4 : size_t(w) * size_t(std::max(1, depth / 8)) + 8);
  // 9.
  for (int32_t pass = 0; pass < passes && !abortFlag->load(); ++pass) {
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* sl = work->ScanLine(y);
      const uint8_t* out = row.data();
      if (colorType == 3 && !palAlpha) {
        if (wf == ie8p) out = sl;
        else
          for (int32_t x = 0; x < w; ++x)
            row[size_t(x)] = uint8_t(std::clamp(quant->GetRGBIndex(work->GetPixels(x, y)), 0, 255));
      } else if (palAlpha) {
        // Opaque pixels take their colour's entry of the written palette (from 1 on),
        // the others entry 0, the transparent one.
        for (int32_t x = 0; x < w; ++x) {
          if (MaskAlpha(Mask, x, y) != 255) {
            row[size_t(x)] = 0;
            continue;
          }
          const TRGB c = work->GetPixels(x, y);
          int32_t i = quant->GetRGBIndex(c);
          i = i >= 0 && i < qCount && i + 1 < int32_t(pal.size()) ? i + 1 : NearestIndex(pal, 1, c);
          row[size_t(x)] = uint8_t(i);
        }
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
  WriteInfoChunks(*wr, Params, nullptr, false, colorType, 8);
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
