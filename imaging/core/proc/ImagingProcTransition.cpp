// The processor's drawing services: transition frames between two platform bitmaps and
// text drawn onto the image.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "framework/SysUtils.h"
#include "imaging/core/canvas/IECanvas.h"
#include "imaging/core/canvas/IETransitions.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IEColorReduce.h"
#include "imaging/core/proc/IEResample.h"
#include "imaging/core/proc/ImagingProcTransition.h"
#include "imaging/core/render/IEStripResample.h"
#include "imaging/core/util/IEGeometry.h"
#include "imaging/core/util/IEImageLimits.h"
#include "platform/Canvas.h"
#include "platform/Fonts.h"

// The expansion runs on two TIEBitmap copies and goes back into Bitmap as the last step, so giving
// up earlier leaves the 1-bit picture whole. Nothing reports the outcome: PictureAs24Bits reads
// BitCount afterwards to learn it.
void Convert1BitTBitmapTo24InPlace(TBitmap* Bitmap) {
  if (!Bitmap || Bitmap->BitCount() != 1) return;
  TIEBitmap src, dst;
  src.CopyFromTBitmap(Bitmap);
  Convert1BitIEBitmapTo24(&src, &dst);
  // An expansion that did not produce a picture of the same size is dropped instead of overwriting
  // the original.
  if (dst.Width() != Bitmap->Width() || dst.Height() != Bitmap->Height()) return;
  dst.CopyToTBitmap(Bitmap);
}

// Source and result are both held whole here, unlike WriteFittedRows, which keeps a band of rows.
// A null Bitmap, a size that is not positive or one past the limit leaves the picture as it was,
// without a report, so a caller that cares must compare the size afterwards.
void ResizeTBitmap(TBitmap* Bitmap, int32_t NewWidth, int32_t NewHeight, TResampleFilter Filter) {
  if (!Bitmap || NewWidth <= 0 || NewHeight <= 0 || !IEImageSizeAllowed(NewWidth, NewHeight, 24)) return;
  TIEBitmap src, dst;
  src.CopyFromTBitmap(Bitmap);
  // The new size is not an argument of the resampler and reaches it only through dst, so dst is
  // allocated first.
  if (!dst.Allocate(NewWidth, NewHeight, ie24RGB)) return;
  ResampleIEBitmap(&src, &dst, Filter, nullptr, {});
  dst.CopyToTBitmap(Bitmap);
}

namespace {

// Where a picture fitted into a Width x Height frame lies: the fitted rectangle R (the
// picture rescaled to it) and the part of it inside the frame, columns X0 .. X1 - 1 and
// rows Y0 .. Y1 - 1 (empty when none).
struct TFitPlace {
  // Right and Bottom are exclusive: the fitted width is Right - Left. R may reach outside the
  // frame, while X0 .. Y1 are cut to it.
  TIERect R{};
  int64_t X0 = 0, X1 = 0, Y0 = 0, Y1 = 0;
  bool Empty() const { return X1 <= X0 || Y1 <= Y0; }
};

// Cuts the fitted rectangle to the frame. With Width 100 and R running from -10 to 110, X0 becomes
// 0 and X1 becomes 100, and callers find the skipped 10 columns again as X0 - R.Left. A rectangle
// without area returns early with the zero defaults, which Empty() reports as nothing to draw.
TFitPlace PlaceFitted(TBitmap* Bitmap, int32_t Width, int32_t Height, bool StretchSmall) {
  TFitPlace p;
  CalcFitRect(Bitmap->Width(), Bitmap->Height(), Width, Height, 0, 0, StretchSmall, true, true, true, 0, false, p.R);
  const int64_t rw = int64_t(p.R.Right) - p.R.Left, rh = int64_t(p.R.Bottom) - p.R.Top;
  if (rw <= 0 || rh <= 0) return p;
  p.X0 = std::max<int64_t>(p.R.Left, 0);
  p.X1 = std::min<int64_t>(int64_t(p.R.Left) + rw, Width);
  p.Y0 = std::max<int64_t>(p.R.Top, 0);
  p.Y1 = std::min<int64_t>(int64_t(p.R.Top) + rh, Height);
  return p;
}

// The picture as 24 bits (a 1-bit one expanded through its colours); false when it cannot be.
bool PictureAs24Bits(TBitmap* Bitmap) {
  // The 1-bit case comes first so that the picture's own two colours are expanded. If that works
  // the depth is already 24 and the next line does nothing; if not, ConvertBitCount still gets its
  // try, and the last line judges by the depth reached.
  if (Bitmap->BitCount() == 1) Convert1BitTBitmapTo24InPlace(Bitmap);
  if (Bitmap->BitCount() != 24) Bitmap->ConvertBitCount(24);
  return Bitmap->BitCount() == 24;
}

// Writes the rows of the fitted picture inside the frame (P's part) through Row(y), which
// answers where frame row y's pixels from column X0 on go. A picture rescaled on the way
// is made a band of rows at a time (as ResizeTBitmap would): no rescaled copy of it.
bool WriteFittedRows(TBitmap* Bitmap, const TFitPlace& P, TResampleFilter Filter,
                     const std::function<uint8_t*(int64_t)>& Row) {
  // A picture with no part inside the frame counts as success: the caller's frame simply keeps its
  // background.
  if (P.Empty()) return true;
  const int64_t rw = int64_t(P.R.Right) - P.R.Left, rh = int64_t(P.R.Bottom) - P.R.Top;
  const size_t bytes = size_t(P.X1 - P.X0) * 3;
  if (rw == Bitmap->Width() && rh == Bitmap->Height()) {
    // At its own size the picture is copied straight from its rows. Frame row y is picture row y -
    // R.Top, and with R.Left = -10 and X0 = 0 the copy starts 10 pixels, or 30 bytes, into that
    // row.
    for (int64_t y = P.Y0; y < P.Y1; ++y)
      std::memcpy(Row(y), Bitmap->ScanLine(int32_t(y - P.R.Top)) + (P.X0 - P.R.Left) * 3, bytes);
    return true;
  }
  TIEBitmap src;
  src.EncapsulateTBitmap(Bitmap, false);
  const int32_t cols = int32_t(P.X1 - P.X0);
  // The resampler is told the full fitted size but only the visible columns, counted from R.Left,
  // so a picture reaching far outside the frame costs no work on its hidden columns.
  TIEStripResampler rows(&src, int32_t(rw), int32_t(rh), Filter, int32_t(P.X0 - P.R.Left), cols);
  // The copies below take three bytes per pixel, so a filter that yields another format is
  // refused.
  if (rows.Format() != ie24RGB) return false;
  TIEBitmap band;
  band.MinFileSize = INT64_MAX;  // a band of rows: kept in memory
  // Bands are 64 rows high, or as high as the visible part when that is less.
  const int32_t bandRows = int32_t(std::clamp<int64_t>(std::min<int64_t>(64, P.Y1 - P.Y0), 1, 64));
  if (!band.Allocate(cols, bandRows, ie24RGB)) return false;
  for (int64_t y = P.Y0; y < P.Y1; y += bandRows) {
    rows.Produce(int32_t(y - P.R.Top), &band);
    // The last band may reach past the visible part, so the copy stops at P.Y1. For 150 visible
    // rows the bands start at 0, 64 and 128, and the last one gives only 22 rows.
    for (int64_t k = 0; k < bandRows && y + k < P.Y1; ++k) std::memcpy(Row(y + k), band.ScanLine(int32_t(k)), bytes);
  }
  return true;
}

}  // namespace

// Composes the frame in a bitmap of its own and swaps it in at the end, so a refused size never
// leaves a half-drawn picture. Width and Height are checked after the same-size shortcut, which
// needs no new memory for a frame.
bool FitTBitmapInto(TBitmap* Bitmap, int32_t Width, int32_t Height, TResampleFilter Filter, TColor Background,
                    bool StretchSmall) {
  if (!Bitmap) return false;
  // A 1-bit picture of the right size does not take this shortcut: it goes on to PictureAs24Bits,
  // which expands it through its colours.
  if (Bitmap->Width() == Width && Bitmap->Height() == Height && Bitmap->BitCount() != 1) {
    if (Bitmap->BitCount() != 24) Bitmap->ConvertBitCount(24);
    return Bitmap->BitCount() == 24;
  }
  if (Width <= 0 || Height <= 0 || !IEImageSizeAllowed(Width, Height, 24)) return false;
  TBitmap fitted;
  fitted.SetBitCount(24);
  // The frame's memory is taken before the picture is converted, so when it cannot be had the
  // picture still has its old depth.
  if (!fitted.SetSize(Width, Height)) return false;
  if (!PictureAs24Bits(Bitmap)) return false;
  // 24-bit rows hold blue, green, red in that order, hence the reversed order here.
  const uint8_t bg[3] = {GetBValue(Background), GetGValue(Background), GetRValue(Background)};
  // The whole frame is painted first and the picture then overwrites its part, so whatever the
  // picture does not cover stays background.
  for (int32_t y = 0; y < Height; ++y) {
    uint8_t* row = fitted.ScanLine(y);
    for (int32_t x = 0; x < Width; ++x) std::memcpy(row + x * 3, bg, 3);
  }
  const TFitPlace p = PlaceFitted(Bitmap, Width, Height, StretchSmall);
  // WriteFittedRows expects a pointer to the first visible column, so X0 pixels are added to the
  // start of each frame row.
  if (!WriteFittedRows(Bitmap, p, Filter, [&](int64_t y) { return fitted.ScanLine(int32_t(y)) + p.X0 * 3; }))
    return false;
  // Only a complete frame gets here; the old picture moves into fitted and goes away with it on
  // return.
  Bitmap->Swap(fitted);
  return true;
}

// Follows the steps of FitTBitmapInto, but the target holds just the visible rectangle and there
// is no background to paint. At is cleared first, so it is the frame's corner on failure and for a
// picture that already has the frame's size.
bool FitTBitmapPlaced(TBitmap* Bitmap, int32_t Width, int32_t Height, TResampleFilter Filter, bool StretchSmall,
                      TIEPoint& At) {
  At = {};
  if (!Bitmap) return false;
  if (Bitmap->Width() == Width && Bitmap->Height() == Height && Bitmap->BitCount() != 1) {
    if (Bitmap->BitCount() != 24) Bitmap->ConvertBitCount(24);
    return Bitmap->BitCount() == 24;
  }
  if (Width <= 0 || Height <= 0 || !IEImageSizeAllowed(Width, Height, 24)) return false;
  if (!PictureAs24Bits(Bitmap)) return false;
  const TFitPlace p = PlaceFitted(Bitmap, Width, Height, StretchSmall);
  TBitmap placed;
  placed.SetBitCount(24);
  // With nothing visible no size is set: Bitmap then swaps with a bitmap that has no pixels, and
  // the call still succeeds.
  if (!p.Empty() && !placed.SetSize(int32_t(p.X1 - p.X0), int32_t(p.Y1 - p.Y0))) return false;
  // The target starts at the visible corner, so rows count from Y0 and no column offset is added.
  if (!WriteFittedRows(Bitmap, p, Filter, [&](int64_t y) { return placed.ScanLine(int32_t(y - p.Y0)); })) return false;
  At = {int32_t(p.X0), int32_t(p.Y0)};
  Bitmap->Swap(placed);
  return true;
}

// The short form: empty start and end rectangles, aspect kept, no enlarging of small pictures and
// linear timing.
void TImagingProc::PrepareTransitionBitmaps(TBitmap* StartBitmap, TBitmap* EndBitmap, TIETransitionType Effect,
                                            int32_t iWidth, int32_t iHeight, TColor BackgroundColor,
                                            TResampleFilter ResamplingFilter) {
  PrepareTransitionBitmapsEx(StartBitmap, EndBitmap, Effect, {}, {}, true, iWidth, iHeight, false, BackgroundColor,
                             ResamplingFilter, iettLinear);
}

// Sets up the engine that CreateTransitionBitmap draws from, so it has to run first. Both pictures
// are changed in place into 24-bit frames of the common size; for iettPanZoom EndBitmap is only
// tested for null and otherwise ignored.
void TImagingProc::PrepareTransitionBitmapsEx(TBitmap* StartBitmap, TBitmap* EndBitmap, TIETransitionType Effect,
                                              const TIERect& StartRect, const TIERect& EndRect,
                                              bool RectMaintainAspectRatio, int32_t iWidth, int32_t iHeight,
                                              bool bStretchSmall, TColor BackgroundColor,
                                              TResampleFilter ResamplingFilter, TIETransitionTiming Timing) {
  if (!StartBitmap || !EndBitmap) return;
  if (!fTransitionEffects) fTransitionEffects = std::make_shared<TIETransitionEffects>();
  // A BackgroundColor of -1 stands for the processor's own background.
  if (BackgroundColor == TColor(-1)) BackgroundColor = GetBackground();
  TIETransitionEffects& e = *fTransitionEffects;
  e.SetTransition(Effect);
  e.SetTiming(Timing);
  e.SetBackground(BackgroundColor);
  // One negative dimension is enough to have both derived. Pictures of 640x480 and 800x400 give
  // 800x480, which holds either one; iettPanZoom takes the start picture's size alone.
  if (iWidth < 0 || iHeight < 0) {
    iWidth = StartBitmap->Width();
    iHeight = StartBitmap->Height();
    if (Effect != iettPanZoom) {
      iWidth = std::max(iWidth, EndBitmap->Width());
      iHeight = std::max(iHeight, EndBitmap->Height());
    }
  }
  if (Effect == iettPanZoom) {
    // This copy has to be made before FitTBitmapInto shrinks StartBitmap to the frame, because
    // panning and zooming work on the full-size pixels. The rectangles below are also measured
    // against its size.
    if (!fFullImageBitmap) fFullImageBitmap = std::make_shared<TIEBitmap>();
    fFullImageBitmap->CopyFromTBitmap(StartBitmap);
  }
  // Only iettPanZoom with the aspect kept adjusts the rectangles to the frame's proportions;
  // otherwise they go to the engine as given. The other branch relies on fFullImageBitmap, which
  // was filled just above for this effect.
  if (!RectMaintainAspectRatio || Effect != iettPanZoom) {
    e.SetStartRect(StartRect);
    e.SetEndRect(EndRect);
  } else {
    TIERect s, t;
    CoverRectWithAspect(StartRect, iWidth, iHeight, fFullImageBitmap->Width(), fFullImageBitmap->Height(), s);
    CoverRectWithAspect(EndRect, iWidth, iHeight, fFullImageBitmap->Width(), fFullImageBitmap->Height(), t);
    e.SetStartRect(s);
    e.SetEndRect(t);
  }
  // A frame size the pictures cannot be fitted to (past the per-image limit, or no memory)
  // leaves no engine behind: frames of the pictures' own sizes would be wrong frames.
  if (!FitTBitmapInto(StartBitmap, iWidth, iHeight, ResamplingFilter, BackgroundColor, bStretchSmall) ||
      (Effect != iettPanZoom &&
       !FitTBitmapInto(EndBitmap, iWidth, iHeight, ResamplingFilter, BackgroundColor, bStretchSmall))) {
    // With the engine gone, a later CreateTransitionBitmap throws rather than drawing from a
    // half-prepared one. When it is the end picture that fails, StartBitmap has already been
    // turned into a frame.
    fTransitionEffects.reset();
    throw Exception("Transition frames of " + std::to_string(iWidth) + "x" + std::to_string(iHeight) +
                    " cannot be made: the size is refused");
  }
  if (Effect == iettPanZoom) {
    // The engine gets a plain pointer, so the full image is kept in a member that lasts beyond
    // this call. The fitted start picture serves as both ends of the transition.
    e.SetFullImage(fFullImageBitmap.get());
    e.PrepareBitmap(StartBitmap, StartBitmap);
  } else {
    e.PrepareBitmap(StartBitmap, EndBitmap);
  }
}

// Draws one frame from the prepared engine; it can be called again for other progress values
// without preparing anew.
void TImagingProc::CreateTransitionBitmap(float TransitionProgress, TBitmap* DestBitmap) {
  if (!fTransitionEffects) throw Exception("Transition has not been prepared!");
  fTransitionEffects->CreateBitmap(TransitionProgress, DestBitmap);
}

namespace {

// The pixel height of a font size: points at 96 dots per inch, negative sizes are pixels.
int32_t FontPixels(int32_t Size) {
  // Negating INT32_MIN would overflow, so it becomes the largest height. The result is never
  // negative, which lets TextOut negate it again. Adding 36, half of 72, rounds to nearest: 11
  // points give (1056 + 36) / 72 = 15 pixels.
  if (Size < 0) return Size == INT32_MIN ? INT32_MAX : -Size;
  return int32_t(std::min<int64_t>((int64_t(Size) * 96 + 36) / 72, INT32_MAX));
}

}  // namespace

// Draws through a memory canvas: the working bitmap's pixels are widened to 32 bits, the text is
// drawn over them and the result is narrowed back. X and Y are pixel positions or one of the
// placing codes handled by place. Without AFont the canvas's current font and colour are used.
void TImagingProc::TextOut(int32_t X, int32_t Y, const std::string& sText, const TIEFont* AFont, int32_t Angle,
                           bool bAntiAlias) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, "TextOut", bmp, mask)) return;
  const int32_t W = bmp->Width(), H = bmp->Height();
  std::vector<uint32_t> pixels;
  // An image too large for the 32-bit copy gets no text, but the processing begun above is still
  // closed at the end.
  if (W > 0 && H > 0 && IEImageSizeAllowed(W, H, 32)) {
    pixels.resize(size_t(W) * size_t(H));
    for (int32_t y = 0; y < H; ++y) {
      const uint8_t* s = static_cast<const uint8_t*>(bmp->ScanLine(y));
      uint32_t* d = pixels.data() + size_t(y) * W;
      // The three bytes of a pixel go into the low 24 bits in their stored order and the top byte
      // is zero; the loop after the drawing undoes exactly this.
      for (int32_t x = 0; x < W; ++x) d[x] = uint32_t(s[x * 3]) | uint32_t(s[x * 3 + 1]) << 8 | uint32_t(s[x * 3 + 2]) << 16;
    }
    PlatformCanvas::TCanvas canvas(PlatformCanvas::CreateMemoryDC());
    if (canvas.HandleAllocated()) {
      // The canvas draws directly into the vector, which must therefore not be resized while the
      // canvas is in use.
      PlatformCanvas::SelectSurface(canvas.Handle(), {pixels.data(), W, H});
      PlatformFonts::TLogFont lf;
      // Starting from an existing font fills the fields that AFont does not set.
      PlatformFonts::GetLogFont(canvas.Font() ? canvas.Font() : PlatformFonts::StockSystemFont(), lf);
      TColor color = canvas.FontColor();
      if (AFont) {
        lf.FaceName = AFont->Name;
        // By the usual log-font convention a negative height means the height of the characters,
        // not of the whole text cell.
        lf.Height = -FontPixels(AFont->Size);
        lf.Weight = (AFont->Style & fsBold) ? 700 : 400;
        lf.Italic = (AFont->Style & fsItalic) != 0;
        lf.Underline = (AFont->Style & fsUnderline) != 0;
        lf.StrikeOut = (AFont->Style & fsStrikeOut) != 0;
        color = AFont->Color;
      }
      // Angles are given to the font in tenths of a degree, reduced to one turn: 405 degrees
      // become 4050, then 450. The 64-bit product keeps a large Angle from overflowing.
      const int64_t tenths = int64_t(Angle) * 10;
      lf.Escapement = lf.Orientation = int32_t(tenths % 3600);
      lf.Quality = bAntiAlias ? PlatformFonts::fqAntialiased : PlatformFonts::fqNonAntialiased;
      const PlatformFonts::HFONT savedFont = canvas.Font();
      const int32_t savedBrush = canvas.BrushStyle();
      const uint32_t savedColor = canvas.FontColor();
      canvas.SetFont(PlatformFonts::CreateFontIndirect(lf));
      canvas.SetBrushStyle(1);
      canvas.SetFontColor(ColorToTRGB(color).r | uint32_t(ColorToTRGB(color).g) << 8 | uint32_t(ColorToTRGB(color).b) << 16);
      int32_t tw = 0, th = 0;
      // The text is measured after the new font is selected, since the centred and far-edge
      // positions depend on its size.
      canvas.TextExtent(sText, tw, th);
      const int32_t mx = W / 20, my = H / 20;
      // Turns a placing code into a position. For an image 400 wide, text 100 wide and so a margin
      // of 20, -901 gives 20, -902 centres at 150, -903 gives 280 and -904 gives 300, flush with
      // the far edge. Other values pass unchanged, and text larger than the image can get a
      // negative position.
      auto place = [](int32_t V, int32_t Size, int32_t Extent, int32_t Margin) {
        auto sat = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
        switch (V) {
          case -901: return Margin;
          case -902: return sat((int64_t(Size) - Extent) / 2);
          case -903: return sat(int64_t(Size) - Extent - Margin);
          case -904: return sat(int64_t(Size) - Extent);
          default: return V;
        }
      };
      canvas.TextOut(place(X, W, tw, mx), place(Y, H, th, my), sText);
      canvas.SetFont(savedFont);
      canvas.SetBrushStyle(savedBrush);
      canvas.SetFontColor(savedColor);
      PlatformCanvas::DeleteDC(canvas.Handle());
      // The pixels belong to the vector, so they can still be read after the canvas's DC has been
      // deleted.
      for (int32_t y = 0; y < H; ++y) {
        uint8_t* d = static_cast<uint8_t*>(bmp->ScanLine(y));
        const uint32_t* s = pixels.data() + size_t(y) * W;
        for (int32_t x = 0; x < W; ++x) {
          d[x * 3] = uint8_t(s[x]);
          d[x * 3 + 1] = uint8_t(s[x] >> 8);
          d[x * 3 + 2] = uint8_t(s[x] >> 16);
        }
      }
    }
  }
  // Closes what BeginImageProcessing opened, whether or not text was drawn.
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

// Packs the separate values into a temporary TIEFont for TextOut, so a negative iFontSize means
// pixels here as well.
void TImagingProc::TextOutByFontName(int32_t X, int32_t Y, const std::string& sText, const std::string& sFontName,
                                     int32_t iFontSize, TColor cFontColor, TFontStyles Style, int32_t Angle,
                                     bool bAntiAlias) {
  TIEFont f;
  f.Name = sFontName;
  f.Size = iFontSize;
  f.Color = cFontColor;
  f.Style = Style;
  TextOut(X, Y, sText, &f, Angle, bAntiAlias);
}
