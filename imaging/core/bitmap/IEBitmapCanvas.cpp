// Drawing access to a bitmap through the platform canvas. The canvas draws on a 32-bit
// surface; the bitmap's pixels live in its platform bitmap (1 to 32 bits). The outermost
// drawing operation copies the pixels onto the surface first and, when it ends, writes
// back only the surface pixels that changed, so pixels nobody drew keep their exact
// stored value (indexes of a colour table with duplicate entries included).
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/canvas/IECanvas.h"
#include "imaging/core/util/IEImageLimits.h"
#include "platform/Canvas.h"

struct TIEBitmap::TCanvasLink {
  PlatformCanvas::TCanvas Canvas{PlatformCanvas::CreateMemoryDC()};
  std::vector<uint32_t> Surface, Pulled;  // $00RRGGBB, top row first
  int32_t W = 0, H = 0;
  int32_t Depth = 0;  // nesting of drawing operations in progress
  TCanvasLink() = default;
  TCanvasLink(const TCanvasLink&) = delete;
  TCanvasLink& operator=(const TCanvasLink&) = delete;
  ~TCanvasLink() { PlatformCanvas::DeleteDC(Canvas.Handle()); }
};

namespace {

bool SurfaceDepth(int32_t Bits) { return Bits == 1 || Bits == 4 || Bits == 8 || Bits == 24 || Bits == 32; }

uint32_t ReadPixel(const uint8_t* Row, int32_t X, int32_t Bits, const std::vector<uint32_t>& Table) {
  uint32_t index;
  switch (Bits) {
    case 32: {
      uint32_t v;
      std::memcpy(&v, Row + int64_t(X) * 4, 4);
      return v;
    }
    case 24: {
      const uint8_t* p = Row + int64_t(X) * 3;
      return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
    case 8: index = Row[X]; break;
    case 4: index = (Row[X >> 1] >> ((X & 1) ? 0 : 4)) & 0x0F; break;
    default: index = (Row[X >> 3] >> (7 - (X & 7))) & 1; break;
  }
  return index < Table.size() ? Table[index] & 0x00FFFFFF : 0;
}

// The table entry nearest to Color (the first of equally near ones).
uint32_t NearestIndex(uint32_t Color, const std::vector<uint32_t>& Table) {
  uint32_t best = 0;
  int64_t bestDist = INT64_MAX;
  for (uint32_t i = 0; i < Table.size(); ++i) {
    int64_t d = 0;
    for (int s = 0; s < 24; s += 8) {
      const int64_t c = int64_t((Color >> s) & 0xFF) - int64_t((Table[i] >> s) & 0xFF);
      d += c * c;
    }
    if (d < bestDist) {
      bestDist = d;
      best = i;
      if (d == 0) break;
    }
  }
  return best;
}

void WritePixel(uint8_t* Row, int32_t X, int32_t Bits, uint32_t Color, uint32_t Index) {
  switch (Bits) {
    case 32: std::memcpy(Row + int64_t(X) * 4, &Color, 4); break;
    case 24: {
      uint8_t* p = Row + int64_t(X) * 3;
      p[0] = uint8_t(Color);
      p[1] = uint8_t(Color >> 8);
      p[2] = uint8_t(Color >> 16);
      break;
    }
    case 8: Row[X] = uint8_t(Index); break;
    case 4: {
      const int shift = (X & 1) ? 0 : 4;
      Row[X >> 1] = uint8_t((Row[X >> 1] & ~(0x0F << shift)) | ((Index & 0x0F) << shift));
      break;
    }
    default: {
      const uint8_t bit = uint8_t(0x80 >> (X & 7));
      Row[X >> 3] = uint8_t((Index & 1) ? (Row[X >> 3] | bit) : (Row[X >> 3] & ~bit));
      break;
    }
  }
}

}  // namespace

void TIEBitmap::FreeCanvasAccess() {
  delete fIECanvas;  // before the platform canvas it draws on
  fIECanvas = nullptr;
  delete fCanvasLink;
  fCanvasLink = nullptr;
}

PlatformCanvas::TCanvas* TIEBitmap::Canvas() {
  SetLocation(ieTBitmap);
  AdjustCanvasOrientation();
  if (!fCanvasLink) {
    fCanvasLink = new TCanvasLink();
    TCanvasLink* l = fCanvasLink;
    // Canvas row y and platform-bitmap row r, per the orientation in force.
    auto platformRow = [this, l](int32_t y) { return fBitmap->ScanLine(fCanvasMirrored ? l->H - 1 - y : y); };
    auto pull = [this, l, platformRow] {
      TBitmap* pb = fLocation == ieTBitmap ? fBitmap : nullptr;
      if (!pb || pb->Width() <= 0 || pb->Height() <= 0 || !SurfaceDepth(pb->BitCount()) ||
          !IEImageSizeAllowed(pb->Width(), pb->Height(), 32)) {
        l->W = l->H = 0;
        l->Surface.clear();
        l->Pulled.clear();
        PlatformCanvas::SelectSurface(l->Canvas.Handle(), {});
        return;
      }
      l->W = pb->Width();
      l->H = pb->Height();
      const int32_t bits = pb->BitCount();
      const auto& table = pb->ColorTable();
      l->Surface.resize(size_t(l->W) * size_t(l->H));
      for (int32_t y = 0; y < l->H; ++y) {
        const uint8_t* row = platformRow(y);
        uint32_t* d = l->Surface.data() + size_t(y) * size_t(l->W);
        if (bits == 24) {
          // The common case, without a choice of depth per pixel.
          for (int32_t x = 0; x < l->W; ++x, row += 3)
            d[x] = uint32_t(row[0]) | uint32_t(row[1]) << 8 | uint32_t(row[2]) << 16;
        } else {
          for (int32_t x = 0; x < l->W; ++x) d[x] = ReadPixel(row, x, bits, table);
        }
      }
      l->Pulled = l->Surface;
      PlatformCanvas::SelectSurface(l->Canvas.Handle(), {l->Surface.data(), l->W, l->H});
    };
    auto push = [this, l, platformRow] {
      TBitmap* pb = fLocation == ieTBitmap ? fBitmap : nullptr;
      // Storage that changed shape while drawing takes nothing back.
      if (!pb || l->W == 0 || pb->Width() != l->W || pb->Height() != l->H) return;
      const int32_t bits = pb->BitCount();
      const auto& table = pb->ColorTable();
      const bool indexed = bits <= 8;
      uint32_t lastColor = 0, lastIndex = 0;
      bool haveLast = false;
      for (int32_t y = 0; y < l->H; ++y) {
        const size_t o = size_t(y) * size_t(l->W);
        uint8_t* row = nullptr;
        const uint32_t* now = l->Surface.data() + o;
        const uint32_t* was = l->Pulled.data() + o;
        if (bits == 24) {
          for (int32_t x = 0; x < l->W; ++x) {
            if (now[x] == was[x]) continue;
            if (!row) row = platformRow(y);
            uint8_t* p = row + int64_t(x) * 3;
            p[0] = uint8_t(now[x]);
            p[1] = uint8_t(now[x] >> 8);
            p[2] = uint8_t(now[x] >> 16);
          }
          continue;
        }
        for (int32_t x = 0; x < l->W; ++x) {
          const uint32_t c = now[x];
          if (c == was[x]) continue;
          if (!row) row = platformRow(y);
          uint32_t index = 0;
          if (indexed) {
            const uint32_t rgb = c & 0x00FFFFFF;
            if (!haveLast || rgb != lastColor) {
              lastColor = rgb;
              lastIndex = NearestIndex(rgb, table);
              haveLast = true;
            }
            index = lastIndex;
          }
          WritePixel(row, x, bits, c, index);
        }
      }
      l->Pulled = l->Surface;
    };
    l->Canvas.OnChanging = [l, pull](PlatformCanvas::TCanvas*) {
      if (l->Depth++ == 0) pull();
    };
    l->Canvas.OnChange = [l, push](PlatformCanvas::TCanvas*) {
      if (l->Depth > 0 && --l->Depth == 0) push();
    };
  }
  // Bring the surface up to date for those who read it (copies from this canvas) or make
  // a library canvas over it.
  if (fCanvasLink->Depth == 0) {
    fCanvasLink->Canvas.OnChanging(&fCanvasLink->Canvas);
    --fCanvasLink->Depth;
  }
  return &fCanvasLink->Canvas;
}

TBitmap* TIEBitmap::VclBitmap() {
  SetLocation(ieTBitmap);
  AdjustCanvasOrientation();
  return fBitmap;
}

void TIEBitmap::SetVclBitmap(TBitmap* Value) {
  if (Value && Value == fBitmap) return;
  if (Value) {
    const int32_t bits = Value->BitCount();
    // Rows of 4 or 16 bits are no pixel format of ours: read as 24 bits they would run
    // past their ends.
    if ((bits == 4 || bits == 16) && !Value->ConvertBitCount(24)) return;
  }
  const int32_t oldW = fWidth, oldH = fHeight;
  // Everything held so far goes, the old platform bitmap only when it is ours (FreeImage
  // decides by fEncapsulatedFromTBitmap); the row-pointer cache goes with it.
  FreeImage(false);
  fLocation = ieTBitmap;
  if (!Value) {
    UpdateFast();
    return;
  }
  EncapsulateTBitmap(Value, false);
  UpdateFromTBitmap();
  if (fAlphaChannel && (fWidth != oldW || fHeight != oldH || fAlphaChannel->fWidth != fWidth ||
                        fAlphaChannel->fHeight != fHeight)) {
    if (fAlphaChannel->Allocate(fWidth, fHeight, ie8g)) fAlphaChannel->Fill(255);
  }
}

TIECanvas* TIEBitmap::IECanvas() {
  PlatformCanvas::TCanvas* c = Canvas();
  if (!fIECanvas) fIECanvas = new TIECanvas(c, true, true);
  return fIECanvas;
}

void TIEBitmap::SetCanvasCurrentAlpha(int32_t Value) {
  if (fCanvasCurrentAlpha == -1) {
    SetLocation(ieTBitmap);
    if (PixelFormat() != ie8g) SetPixelFormat(ie8g);
    if (fLocation == ieTBitmap && fBitmap && fBitmap->BitCount() == 8) {
      auto& t = fBitmap->ColorTable();
      for (uint32_t i = 0; i < t.size(); ++i) t[i] = (i << 16) | (i << 8) | i;
    }
  }
  if (Value != -1) {
    const uint32_t v = uint32_t(std::clamp(Value, 0, 255));
    // Palette-relative: the nearest entry of the gray table, which is v itself.
    const uint32_t color = 0x02000000u | v << 16 | v << 8 | v;
    PlatformCanvas::TCanvas* c = Canvas();
    c->SetPenColor(color);
    c->SetBrushColor(color);
  }
  fCanvasCurrentAlpha = Value;
}

void TIEBitmap::AdjustCanvasOrientation() { fCanvasMirrored = fOrigin == ieboTOPLEFT; }

TIECanvas* TIEBitmap::CreateROICanvas(const TIERect& Rect, bool AntiAlias, bool UseGDIPlus) {
  return ::CreateROICanvas(this, Rect, AntiAlias, UseGDIPlus);
}
