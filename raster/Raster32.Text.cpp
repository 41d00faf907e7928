// Text on bitmaps: the text, font and text-outline services of the section backend, and
// the text operations of TBitmap32 that reach them.
#include <algorithm>
#include <memory>
#include <vector>

#include "raster/Raster32.Backends.h"
#include "raster/Raster32.Fonts.h"
#include "raster/Raster32.Helpers.h"
#include "raster/Raster32.Paths.h"
#include "raster/Raster32.h"

namespace {

using PlatformFonts::DecodeUtf16;
using PlatformFonts::DecodeUtf8;

// The largest temporary RenderText makes, in pixels; larger texts are not rendered.
constexpr int64_t MaxRenderPixels = int64_t(1) << 28;

// The measuring context of the unit: text extents of backends without pixels.
std::recursive_mutex& StockCanvasLock() {
  // Recursive, so a thread that holds it through RenderTextW can measure text again, for example
  // from a change handler, without blocking itself.
  static std::recursive_mutex lock;
  return lock;
}

TSize FontExtent(HFONT Font, std::u32string_view Text) {
  TSize s;
  PlatformFonts::TextExtent(Font, Text, s.cx, s.cy);
  return s;
}

uint32_t TextRGBOf(TColor Color) {
  // System colours resolve to their scheme colour; the platform form is $00BBGGRR.
  return static_cast<uint32_t>(Color32ToWinColor(WinColorToColor32(Color)));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TGDIBackend: fonts and text

std::unique_ptr<TFont> TGDIBackend::CreateBackendFont() {
  auto font = std::make_unique<TFont>();
  // The handler keeps a bare pointer to this backend, so the font must not report changes after
  // the backend is gone.
  font->OnChange = [this](TObject*) { FontChanged(); };
  return font;
}

// A zero FFontHandle marks the selection as stale: UpdateFont fetches a handle only then, so a
// change that skipped this reset would leave text drawn in the old font.
void TGDIBackend::FontChanged() {
  // The selected handle is given up (the stock font takes its place) so that the next
  // text operation selects the changed font.
  if (FFontHandle != 0) {
    if (FHDC != HDC::None) PlatformCanvas::SelectFont(FHDC, PlatformFonts::StockSystemFont());
    FFontHandle = 0;
  }
  if (FOnFontChange) FOnFontChange(this);
}

void TGDIBackend::SetFont(TFont* Font) {
  if (Font) {
    // Assign can raise the font's OnChange, which ends in FOnFontChange through FontChanged. The
    // event is taken out meanwhile so that listeners hear of the change once, from the call at the
    // end. A null Font assigns nothing but still raises the event.
    const TNotifyEvent saved = std::move(FOnFontChange);
    FOnFontChange = nullptr;
    FFont->Assign(*Font);
    FOnFontChange = saved;
  }
  if (FOnFontChange) FOnFontChange(this);
}

void TGDIBackend::UpdateFont() {
  // Without pixels a zero FFontHandle stays 0, and the measuring methods fall back to the font's
  // own handle. The colour is copied on each call, whether or not the handle is renewed.
  if (FFontHandle == 0 && FBits) FFontHandle = FFont->Handle();
  FTextColor = FFont->Color();
  // The context carries the same font and colour, for canvases drawn over it.
  if (FHDC != HDC::None) {
    if (FFontHandle) PlatformCanvas::SelectFont(FHDC, FFontHandle);
    PlatformCanvas::SetTextColor(FHDC, TextRGBOf(FTextColor));
    PlatformCanvas::SetBkMode(FHDC, PlatformCanvas::TRANSPARENT);
  }
}

namespace {

PlatformFonts::TSurface SurfaceOf(PColor32 Bits, TCustomBitmap32* Owner) {
  PlatformFonts::TSurface s;
  s.Bits = Bits;
  s.Width = Owner ? Owner->Width() : 0;
  s.Height = Owner ? Owner->Height() : 0;
  if (!Owner) s.Bits = nullptr;
  return s;
}

uint32_t TextRGB(TColor Color) { return TextRGBOf(Color); }

}  // namespace

// Draws when there are pixels and a handle, then reports the text's area in either case, so a
// measuring bitmap learns the extent without being painted.
void TGDIBackend::DrawLine(int32_t X, int32_t Y, const TRect* ClipRect, std::u32string_view Text) {
  UpdateFont();
  if (!FOwner) return;
  if (!FOwner->MeasuringMode() && FBits && FFontHandle) {
    // A given ClipRect replaces the owner's clip rectangle; the two are not intersected here.
    TRect clip = FOwner->BoundsRect();
    if (ClipRect)
      clip = *ClipRect;
    else if (FOwner->Clipping())
      clip = FOwner->ClipRect();
    PlatformFonts::DrawTextLine(FFontHandle, SurfaceOf(FBits, FOwner), {clip.Left, clip.Top, clip.Right, clip.Bottom},
                                X, Y, Text, TextRGB(FTextColor));
  }
  const TSize size = FontExtent(FFontHandle ? FFontHandle : FFont->Handle(), Text);
  // Sums are formed in 64 bits and held at INT32_MAX: text 50 wide at X = INT32_MAX - 10 ends at
  // INT32_MAX instead of wrapping to a negative edge. At X = 10 the reported right edge is 61, one
  // pixel of margin included.
  auto sat = [](int64_t v) { return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX)); };
  FOwner->Changed(MakeRect(X, Y, sat(int64_t(X) + size.cx + 1), sat(int64_t(Y) + size.cy + 1)), AreaInfoRect);
}

// DstRect goes in as the layout rectangle and comes back as the platform routine left it, which is
// how DT_CALCRECT returns a measured size. In measuring mode it stays as given and is reported
// whole.
void TGDIBackend::DrawFormatted(TRect& DstRect, uint32_t Flags, std::u32string_view Text) {
  UpdateFont();
  if (!FOwner) return;
  if (!FOwner->MeasuringMode()) {
    const HFONT font = FFontHandle ? FFontHandle : FFont->Handle();
    PlatformFonts::TClip rect{DstRect.Left, DstRect.Top, DstRect.Right, DstRect.Bottom};
    // Like the point form, the output keeps to the owner's clip rectangle while it clips.
    const TRect clip = FOwner->Clipping() ? FOwner->ClipRect() : FOwner->BoundsRect();
    if (FBits || (Flags & PlatformFonts::DT_CALCRECT))
      PlatformFonts::DrawTextFormatted(font, SurfaceOf(FBits, FOwner), {clip.Left, clip.Top, clip.Right, clip.Bottom},
                                       rect, Text, Flags, TextRGB(FTextColor));
    DstRect = MakeRect(rect.Left, rect.Top, rect.Right, rect.Bottom);
  }
  FOwner->Changed(DstRect, AreaInfoRect);
}

void TGDIBackend::Textout(int32_t X, int32_t Y, const std::string& Text) { DrawLine(X, Y, nullptr, DecodeUtf8(Text)); }

void TGDIBackend::Textout(int32_t X, int32_t Y, const TRect& ClipRect, const std::string& Text) {
  DrawLine(X, Y, &ClipRect, DecodeUtf8(Text));
}

void TGDIBackend::Textout(TRect& DstRect, uint32_t Flags, const std::string& Text) {
  DrawFormatted(DstRect, Flags, DecodeUtf8(Text));
}

TSize TGDIBackend::TextExtent(const std::string& Text) {
  UpdateFont();
  std::lock_guard<std::recursive_mutex> g(StockCanvasLock());
  return FontExtent(FFontHandle ? FFontHandle : FFont->Handle(), DecodeUtf8(Text));
}

void TGDIBackend::TextoutW(int32_t X, int32_t Y, const std::u16string& Text) {
  DrawLine(X, Y, nullptr, DecodeUtf16(Text));
}

void TGDIBackend::TextoutW(int32_t X, int32_t Y, const TRect& ClipRect, const std::u16string& Text) {
  DrawLine(X, Y, &ClipRect, DecodeUtf16(Text));
}

void TGDIBackend::TextoutW(TRect& DstRect, uint32_t Flags, const std::u16string& Text) {
  DrawFormatted(DstRect, Flags, DecodeUtf16(Text));
}

TSize TGDIBackend::TextExtentW(const std::u16string& Text) {
  UpdateFont();
  std::lock_guard<std::recursive_mutex> g(StockCanvasLock());
  return FontExtent(FFontHandle ? FFontHandle : FFont->Handle(), DecodeUtf16(Text));
}

// The point becomes a rectangle of zero size at (X, Y). The leading :: selects the free function;
// without it the name would be looked up among the members first.
void TGDIBackend::TextToPath(TCustomPath* Path, float X, float Y, const std::u16string& Text) {
  ::TextToPath(FFont->Handle(), Path, FloatRect(X, Y, X, Y), 0, Text);
}

void TGDIBackend::TextToPath(TCustomPath* Path, const TFloatRect& DstRect, const std::u16string& Text, uint32_t Flags) {
  ::TextToPath(FFont->Handle(), Path, DstRect, Flags, Text);
}

TFloatRect TGDIBackend::MeasureText(const TFloatRect& DstRect, const std::u16string& Text, uint32_t Flags) {
  return ::MeasureText(FFont->Handle(), DstRect, Text, Flags);
}

// ---------------------------------------------------------------------------------------
// TBitmap32: text

namespace {

// Re-creates Font from its attributes with Quality.
void RecreateFont(TFont* Font, uint8_t Quality) { Font->SetHandle(PlatformFonts::CreateFontIndirect(LogFontOf(*Font, Quality))); }

// A temporary picture of RenderText: pixels in the bitmap's layout, zero-filled.
struct TTempPixels {
  int32_t Width = 0, Height = 0;
  std::vector<TColor32> Bits;
  // Clears every pixel even when the size stays the same: the buffers of Render are reused, and
  // remains of the last text would show through. The product is formed in size_t, so it does not
  // overflow 32 bits.
  void SetSize(int32_t W, int32_t H) {
    Width = W;
    Height = H;
    Bits.assign(static_cast<size_t>(W) * static_cast<size_t>(H), 0);
  }
  PlatformFonts::TSurface Surface() { return {Bits.data(), Width, Height}; }
};

// Composites Src onto Dst at (X, Y) inside Dst's clip rectangle with the blend of Dst's
// combine mode, Src's alpha weighted by MasterAlpha.
void BlendOnto(TCustomBitmap32* Dst, const TTempPixels& Src, int32_t X, int32_t Y, uint32_t MasterAlpha) {
  if (Dst->Empty() || Src.Bits.empty() || MasterAlpha == 0) return;
  // The overlap in 64 bits: a picture placed near the end of the range must not wrap.
  const TRect& clip = Dst->ClipRect();
  const int64_t left = std::max<int64_t>(X, clip.Left), top = std::max<int64_t>(Y, clip.Top);
  // With X = -5, a source 20 wide and a clip from 0 to 100, left is 0 and right 15; the row
  // pointer below then starts at source column 5.
  const int64_t right = std::min<int64_t>(int64_t(X) + Src.Width, clip.Right);
  const int64_t bottom = std::min<int64_t>(int64_t(Y) + Src.Height, clip.Bottom);
  if (left >= right || top >= bottom) return;
  const TRect r = MakeRect(static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                           static_cast<int32_t>(bottom));
  if (!Dst->MeasuringMode()) {
    const TBlendLineEx lineEx = BlendLineExOf(Dst->CombineMode());
    const TBlendLine line = BlendLineOf(Dst->CombineMode());
    // Blending leaves a pixel under a transparent source as it is, so the blend family
    // takes each row only from its first to its last visible pixel; merging changes
    // transparent destinations and takes whole rows.
    const bool trim = Dst->CombineMode() == cmBlend;
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
      const TColor32* s = Src.Bits.data() + static_cast<size_t>(y - Y) * Src.Width + (r.Left - X);
      PColor32 d = Dst->GetPixelPtr(r.Left, y);
      int32_t first = 0, last = r.Width();
      if (trim) {
        while (first < last && (s[first] >> 24) == 0) ++first;
        while (last > first && (s[last - 1] >> 24) == 0) --last;
      }
      if (last <= first) continue;
      if (MasterAlpha >= 255)
        line(s + first, d + first, last - first);
      else
        lineEx(s + first, d + first, last - first, MasterAlpha);
    }
    ClearMMXState();
  }
  Dst->Changed(r, AreaInfoRect);
}

// The rendering of RenderText and RenderTextW once the text is decoded.
void Render(TBitmap32* B, int32_t X, int32_t Y, std::u32string_view Text, bool Wide, int32_t AALevel, TColor32 Color) {
  if (B->Empty()) return;
  // -1 uses the font's own smoothing, 0 draws without smoothing, and 1 to 4 average blocks of 2,
  // 4, 8 or 16 pixels a side.
  AALevel = std::clamp(AALevel, -1, 4);
  TFont* font = B->Font();
  RecreateFont(font, AALevel < 0 ? PlatformFonts::fqAntialiased : PlatformFonts::fqNonAntialiased);
  // The destructor puts the default quality back on each way out, including the early returns
  // below and exceptions; the bitmap's own font was changed, not a copy.
  struct TRestore {
    TFont* F;
    ~TRestore() { RecreateFont(F, PlatformFonts::fqDefault); }
  } restore{font};
  // Only the measuring uses the added blank: it widens the picture past the last glyph and keeps
  // an empty text from being measured as nothing. The drawing calls take Text itself.
  std::u32string withBlank(Text);
  withBlank.push_back(' ');
  const TColor32 rgb = Color & 0x00FFFFFFu;
  thread_local TTempPixels temp, big;
  if (AALevel > 0) {
    // The font 2^AALevel times larger, drawn in white.
    TFont bigFont;
    bigFont.Assign(*font);
    // Size 12 at level 2 becomes 48. A negative size keeps its sign, and the bounds are symmetric
    // so that the result can be negated.
    bigFont.SetSize(static_cast<int32_t>(std::clamp<int64_t>(int64_t(font->Size()) * (int64_t(1) << AALevel),
                                                             -INT32_MAX, INT32_MAX)));
    const HFONT bigHandle = PlatformFonts::CreateFontIndirect(LogFontOf(bigFont, PlatformFonts::fqNonAntialiased));
    int32_t w32, h32;
    PlatformFonts::TextExtent(bigHandle, withBlank, w32, h32);
    const int32_t step = 1 << AALevel;
    int64_t w64 = w32, h64 = h32;
    if (Wide) {
      // Each dimension becomes the next multiple of the block size that is strictly
      // larger.
      w64 = ((w64 >> AALevel) + 1) << AALevel;
      h64 = ((h64 >> AALevel) + 1) << AALevel;
    } else {
      // One block more than measured: 33 at level 2 becomes 37, and the shift below yields 9
      // columns, leaving the odd pixel unused. The Wide branch turns 33 and 32 alike into 36.
      w64 += step;
      h64 += step;
    }
    if (w64 * h64 > MaxRenderPixels) return;
    const int32_t w = static_cast<int32_t>(w64), h = static_cast<int32_t>(h64);
    big.SetSize(w, h);
    PlatformFonts::DrawTextLine(bigHandle, big.Surface(), {0, 0, w, h}, 0, 0, Text, 0x00FFFFFF);
    const int32_t tw = w >> AALevel, th = h >> AALevel;
    temp.SetSize(tw, th);
    const uint32_t area = uint32_t(step) * step;
    for (int32_t ty = 0; ty < th; ++ty)
      for (int32_t tx = 0; tx < tw; ++tx) {
        // White text on zeroed pixels makes the colour channels equal, so the low byte serves as
        // coverage. The sum is at most 256 * 255 = 65280.
        uint32_t sum = 0;
        for (int32_t sy = 0; sy < step; ++sy) {
          const TColor32* row = big.Bits.data() + static_cast<size_t>((ty << AALevel) + sy) * w + (tx << AALevel);
          for (int32_t sx = 0; sx < step; ++sx) sum += row[sx] & 0xFF;
        }
        // At level 1 a block with three of four pixels fully lit sums to 765, and 765 / 4 gives
        // alpha 191.
        temp.Bits[static_cast<size_t>(ty) * tw + tx] = ((sum / area) << 24) | rgb;
      }
    if (big.Bits.capacity() > (size_t(1) << 22)) big.Bits = {};  // large pictures are not kept
  } else {
    int32_t w, h;
    const HFONT handle = font->Handle();
    PlatformFonts::TextExtent(handle, withBlank, w, h);
    if (!Wide) {
      // The narrow form cuts the picture to the bitmap's size, counted from the start of the text
      // and not from X.
      w = std::min(w, B->Width());
      h = std::min(h, B->Height());
    }
    if (w <= 0 || h <= 0 || int64_t(w) * h > MaxRenderPixels) return;
    temp.SetSize(w, h);
    PlatformFonts::DrawTextLine(handle, temp.Surface(), {0, 0, w, h}, 0, 0, Text, 0x00FFFFFF);
    // A pixel of $00808080 with Color $FFFF0000 becomes $80FF0000; untouched pixels stay fully
    // zero, so the trimming in BlendOnto can skip them.
    for (TColor32& p : temp.Bits) p = p != 0 ? ((p & 0xFF) << 24) | rgb : 0;
  }
  // Color $80FF0000 arrives as RGB $FF0000 in the pixels and as 128 here, so its alpha is applied
  // once.
  BlendOnto(B, temp, X, Y, Color >> 24);
  if (temp.Bits.capacity() > (size_t(1) << 22)) temp.Bits = {};
}

}  // namespace

void TBitmap32::Textout(int32_t X, int32_t Y, const std::string& Text) { Require<ITextSupport>(this)->Textout(X, Y, Text); }

void TBitmap32::Textout(int32_t X, int32_t Y, const TRect& ClipRect, const std::string& Text) {
  Require<ITextSupport>(this)->Textout(X, Y, ClipRect, Text);
}

void TBitmap32::Textout(TRect& DstRect, uint32_t Flags, const std::string& Text) {
  Require<ITextSupport>(this)->Textout(DstRect, Flags, Text);
}

TSize TBitmap32::TextExtent(const std::string& Text) { return Require<ITextSupport>(this)->TextExtent(Text); }

int32_t TBitmap32::TextHeight(const std::string& Text) { return TextExtent(Text).cy; }

int32_t TBitmap32::TextWidth(const std::string& Text) { return TextExtent(Text).cx; }

void TBitmap32::TextoutW(int32_t X, int32_t Y, const std::u16string& Text) {
  Require<ITextSupport>(this)->TextoutW(X, Y, Text);
}

void TBitmap32::TextoutW(int32_t X, int32_t Y, const TRect& ClipRect, const std::u16string& Text) {
  Require<ITextSupport>(this)->TextoutW(X, Y, ClipRect, Text);
}

void TBitmap32::TextoutW(TRect& DstRect, uint32_t Flags, const std::u16string& Text) {
  Require<ITextSupport>(this)->TextoutW(DstRect, Flags, Text);
}

TSize TBitmap32::TextExtentW(const std::u16string& Text) { return Require<ITextSupport>(this)->TextExtentW(Text); }

int32_t TBitmap32::TextHeightW(const std::u16string& Text) { return TextExtentW(Text).cy; }

int32_t TBitmap32::TextWidthW(const std::u16string& Text) { return TextExtentW(Text).cx; }

void TBitmap32::UpdateFont() { Require<IFontSupport>(this)->UpdateFont(); }

TFont* TBitmap32::Font() { return Require<IFontSupport>(this)->GetFont(); }

// TGDIBackend assigns Value to its own font and does not keep the pointer, so Value stays with the
// caller.
void TBitmap32::SetFont(TFont* Value) { Require<IFontSupport>(this)->SetFont(Value); }

void TBitmap32::RenderText(int32_t X, int32_t Y, const std::string& Text, int32_t AALevel, TColor32 Color) {
  Render(this, X, Y, DecodeUtf8(Text), false, AALevel, Color);
}

// Holds the lock for the whole rendering, and passes true so that the picture keeps the text's
// full extent instead of being cut to the bitmap.
void TBitmap32::RenderTextW(int32_t X, int32_t Y, const std::u16string& Text, int32_t AALevel, TColor32 Color) {
  std::lock_guard<std::recursive_mutex> g(StockCanvasLock());
  Render(this, X, Y, DecodeUtf16(Text), true, AALevel, Color);
}
