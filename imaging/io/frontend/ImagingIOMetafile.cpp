// Metafiles (WMF, EMF) rasterised into the working bitmap or painted over it: the picture
// plays onto a 32-bit surface of the software canvas, whose pixels go through a 24-bit
// device-independent bitmap into the working bitmap.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/codeclib/IELib.h"
#include "imaging/core/memory/IEWorkBitmap.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/frontend/ImagingIOSupport.h"
#include "imaging/io/imagingio.h"
#include "platform/Canvas.h"
#include "platform/Metafile.h"
#include "platform/SystemColors.h"

using PlatformMetafile::TMetafile;
using namespace ImagingIOSupport;

namespace {

// The bytes from the stream's position to its end; false past the metafile size limit.
bool ReadRest(TStream& Stream, std::vector<uint8_t>& Out) {
  const int64_t left = Stream.GetSize() - Stream.GetPosition();
  if (left < 0 || uint64_t(left) > PlatformMetafile::MaxMetafileBytes) return false;
  Out.resize(size_t(left));
  size_t got = 0;
  while (got < Out.size()) {
    const int32_t n = Stream.Read(Out.data() + got, int32_t(std::min<size_t>(Out.size() - got, 1 << 30)));
    if (n <= 0) break;
    got += size_t(n);
  }
  Out.resize(got);
  return true;
}

void LoadMeta(TMetafile& Meta, TStream& Stream) {
  std::vector<uint8_t> bytes;
  if (!ReadRest(Stream, bytes) || !Meta.LoadFromBytes(bytes.data(), bytes.size()))
    throw EInvalidGraphic("Invalid metafile");
}

void LoadMeta(TMetafile& Meta, const std::string& FileName) {
  if (!Meta.LoadFromFile(FileName)) throw EInvalidGraphic("Invalid metafile");
}

// The size arguments applied to the picture. A picture without width or height keeps it
// (the caller refuses it): its aspect cannot be kept.
void ApplySize(TMetafile& Meta, int32_t Width, int32_t Height) {
  const int64_t w = Meta.Width(), h = Meta.Height();
  if (Width > 0 && Height > 0) {
    Meta.SetWidth(Width);
    Meta.SetHeight(Height);
  } else if (Width < 0 && Height > 0) {
    if (h == 0) return;
    Meta.SetWidth(int32_t(std::clamp<int64_t>(w * Height / h, INT32_MIN, INT32_MAX)));
    Meta.SetHeight(Height);
  } else if (Height < 0 && Width > 0) {
    if (w == 0) return;
    Meta.SetHeight(int32_t(std::clamp<int64_t>(h * Width / w, INT32_MIN, INT32_MAX)));
    Meta.SetWidth(Width);
  }
}

// The longer side brought down to Max, the other in proportion.
void CapSize(TMetafile& Meta, int64_t Max) {
  const int64_t w = Meta.Width(), h = Meta.Height();
  if (w <= Max && h <= Max) return;
  if (h > w) {
    Meta.SetWidth(int32_t(w * Max / h));
    Meta.SetHeight(int32_t(Max));
  } else {
    Meta.SetHeight(int32_t(h * Max / w));
    Meta.SetWidth(int32_t(Max));
  }
}

// Plays the picture at its size onto a surface that holds Dib's pixels, and writes the
// surface back into Dib.
void PlayIntoDib(const TMetafile& Meta, TIEDibbitmap& Dib) {
  const int32_t w = Dib.GetWidth(), h = Dib.GetHeight();
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y) {
    const auto* s = static_cast<const uint8_t*>(Dib.GetScanLine(y));
    uint32_t* d = px.data() + size_t(y) * size_t(w);
    for (int32_t x = 0; x < w; ++x) d[x] = uint32_t(s[3 * x]) | uint32_t(s[3 * x + 1]) << 8 | uint32_t(s[3 * x + 2]) << 16;
  }
  const PlatformCanvas::HDC dc = PlatformCanvas::CreateMemoryDC();
  if (dc == PlatformCanvas::HDC::None) return;
  PlatformCanvas::SelectSurface(dc, PlatformFonts::TSurface{px.data(), w, h});
  Meta.Play(dc, PlatformCanvas::TClip{0, 0, Meta.Width(), Meta.Height()});
  PlatformCanvas::DeleteDC(dc);
  for (int32_t y = 0; y < h; ++y) {
    auto* d = static_cast<uint8_t*>(Dib.GetScanLine(y));
    const uint32_t* s = px.data() + size_t(y) * size_t(w);
    for (int32_t x = 0; x < w; ++x) {
      d[3 * x] = uint8_t(s[x]);
      d[3 * x + 1] = uint8_t(s[x] >> 8);
      d[3 * x + 2] = uint8_t(s[x] >> 16);
    }
  }
}

// Every pixel of Dib in the colour $00BBGGRR.
void FillDib(TIEDibbitmap& Dib, uint32_t ColorRGB) {
  const uint8_t b = uint8_t(ColorRGB >> 16), g = uint8_t(ColorRGB >> 8), r = uint8_t(ColorRGB);
  for (int32_t y = 0; y < Dib.GetHeight(); ++y) {
    auto* d = static_cast<uint8_t*>(Dib.GetScanLine(y));
    for (int32_t x = 0; x < Dib.GetWidth(); ++x) d[3 * x] = b, d[3 * x + 1] = g, d[3 * x + 2] = r;
  }
}

// A surface and a DIB of W x H within the image limits.
bool SizeAllowed(int64_t W, int64_t H) { return W > 0 && H > 0 && IEImageSizeAllowed(W, H, 32); }

// What a metafile picture reports of itself: 24-bit RGB at the default resolution.
void FillMetafileParams(TIOParamsVals& P, bool Enhanced, int32_t Width, int32_t Height) {
  P.FileName.clear();
  P.FileType = Enhanced ? ioEMF : ioWMF;
  P.BitsPerSample = 8;
  P.SamplesPerPixel = 3;
  P.Width = P.OriginalWidth = Width;
  P.Height = P.OriginalHeight = Height;
  P.SetDpiX(GetIEGlobalSettings().DefaultDPIX);
  P.SetDpiY(GetIEGlobalSettings().DefaultDPIY);
  P.FreeColorMap();
}

}  // namespace

bool TImagingIO::ImportMetaFile(TMetafile& Meta, int32_t Width, int32_t Height, bool WithAlpha) {
  fAborting = false;
  if (Meta.Width() == 0 || Meta.Height() == 0) {
    fAborting = true;
    return false;
  }
  if (Width == 0 || Height == 0 || !PrepareWorkingBitmap(0)) return false;
  fParams->ResetInfo();
  ApplySize(Meta, Width, Height);
  CapSize(Meta, GetIEGlobalSettings().MaxImageEMFSize);
  const int32_t w = Meta.Width(), h = Meta.Height();
  // A size that scaled down to nothing or past the image limits is refused before any
  // pixel is allocated.
  TIEDibbitmap dib;
  if (!SizeAllowed(w, h) || !dib.AllocateBits(uint32_t(w), uint32_t(h), 24)) {
    fAborting = true;
    return false;
  }
  FillMetafileParams(*fParams, Meta.Enhanced(), int32_t(dib.GetWidth()), int32_t(dib.GetHeight()));
  SyncViewDPI();
  FillDib(dib, uint32_t(Platform::ColorToRGB(Background())));
  PlayIntoDib(Meta, dib);
  fIEBitmap->CopyFromTDibBitmap(&dib);
  fIEBitmap->RemoveAlphaChannel(false, 0xFFFFFF);
  if (WithAlpha) {
    // The key colour's bytes blue 1, green 2, red 3 where the picture leaves the ground.
    TIEDibbitmap key;
    if (key.AllocateBits(uint32_t(w), uint32_t(h), 24)) {
      FillDib(key, 0x010203);
      PlayIntoDib(Meta, key);
      TIEBitmap* alpha = fIEBitmap->AlphaChannel();
      for (int32_t y = 0; alpha && y < h && y < alpha->Height(); ++y) {
        const auto* s = static_cast<const uint8_t*>(key.GetScanLine(y));
        uint8_t* a = alpha->ScanLine(y);
        for (int32_t x = 0; x < w && x < alpha->Width(); ++x)
          a[x] = s[3 * x] == 1 && s[3 * x + 1] == 2 && s[3 * x + 2] == 3 ? 0 : 255;
      }
      if (alpha) alpha->SyncFull();
    }
  }
  Update();
  return !fAborting;
}

bool TImagingIO::ImportMetafile(const std::string& FileName, int32_t Width, int32_t Height, bool WithAlpha) {
  if (HandOver([this, FileName, Width, Height, WithAlpha] { ImportMetafile(FileName, Width, Height, WithAlpha); }))
    return true;
  TFinishGuard finish(*this);
  TMetafile meta;
  LoadMeta(meta, FileName);
  const bool result = ImportMetaFile(meta, Width, Height, WithAlpha);
  fParams->FileName = FileName;
  return result;
}

bool TImagingIO::ImportMetafile(TStream& Stream, int32_t Width, int32_t Height, bool WithAlpha) {
  TFinishGuard finish(*this);
  TMetafile meta;
  LoadMeta(meta, Stream);
  const bool result = ImportMetaFile(meta, Width, Height, WithAlpha);
  fParams->FileName.clear();
  return result;
}

void TImagingIO::MergeMetafile(const std::string& FileName, int32_t x, int32_t y, int32_t Width, int32_t Height) {
  TFinishGuard finish(*this);
  fAborting = false;
  if (Width == 0 || Height == 0 || !PrepareWorkingBitmap(0)) return;
  TMetafile meta;
  LoadMeta(meta, FileName);
  ApplySize(meta, Width, Height);
  if (meta.Width() == 0 || meta.Height() == 0) {
    fAborting = true;
    return;
  }
  CapSize(meta, 16000);
  meta.SetTransparent(true);
  // One pixel narrower and lower than the picture: its last column and row stay unpainted.
  const int32_t w = meta.Width() - 1, h = meta.Height() - 1;
  if (!SizeAllowed(w, h)) return;
  if (fIEBitmap->PixelFormat() != ie24RGB) fIEBitmap->SetPixelFormat(ie24RGB);
  TIEDibbitmap dib;
  if (!dib.AllocateBits(uint32_t(w), uint32_t(h), 24)) {
    fAborting = true;
    return;
  }
  // Both copies clip to the working bitmap: the parts of the picture outside it are
  // neither read nor written.
  fIEBitmap->CopyToTDibBitmap(&dib, x, y, w, h);
  PlayIntoDib(meta, dib);
  fIEBitmap->MergeFromTDibBitmap(&dib, x, y);
  Update();
}

void TImagingIO::ReadMetafileParams(TStream& Stream) {
  TMetafile meta;
  LoadMeta(meta, Stream);
  FillMetafileParams(*fParams, meta.Enhanced(), meta.Width(), meta.Height());
}
