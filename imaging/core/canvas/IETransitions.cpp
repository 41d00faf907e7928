/*
 * Composes the frames of a transition between a source and a target shot, or of a pan and zoom
 * over one large image, into a single 24-bit view. PrepareBitmap keeps frame-size copies of both
 * shots, while PreparePlaced takes over the pictures and places them on a background colour.
 * ComposeFrame then turns a percentage into a step from 0 to 1024 and has DrawEffect draw it,
 * reading either kind of shot through the same span interface. Several effects paint only what the
 * target gains and keep the rest of the previous frame, so a prepare call must come first and
 * progress should rise from frame to frame.
 */
#include "imaging/core/canvas/IETransitions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/bitmap/IERenderOps.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "platform/PlatformBitmap.h"

const TEffect IETransitionEffectNames[30] = {
    {"Cross Fade", tcGeneral, true},
    {"Fade Out", tcUnattractive, false},
    {"Fade In", tcUnattractive, false},
    {"Fade Out then In", tcGeneral, false},
    {"Wipe Left to Right", tcWipes, true},
    {"Wipe Left to Right 2", tcWipes, true},
    {"Wipe Right to Left", tcWipes, true},
    {"Wipe Right to Left 2", tcWipes, true},
    {"Wipe Top to Bottom", tcWipes, true},
    {"Wipe Top to Bottom 2", tcWipes, true},
    {"Wipe Bottom to Top", tcWipes, true},
    {"Wipe Bottom to Top 2", tcWipes, true},
    {"Slide from Top Left", tcSlides, false},
    {"Slide from Top Right", tcSlides, false},
    {"Slide from Bottom Left", tcSlides, false},
    {"Slide from Bottom Right", tcSlides, false},
    {"Push Left to Right", tcPushes, false},
    {"Slide Out Left to Right", tcSlides, false},
    {"Push Right to Left", tcPushes, false},
    {"Slide Out Right to Left", tcSlides, false},
    {"Push Top to Bottom", tcPushes, false},
    {"Slide Out Top to Bottom", tcSlides, false},
    {"Push Bottom to Top", tcPushes, false},
    {"Slide Out Bottom to Top", tcSlides, false},
    {"Random Points", tcRandoms, true},
    {"Random Boxes", tcRandoms, true},
    {"Wipe Out from Center", tcWipes, true},
    {"Wipe In to Center", tcWipes, true},
    {"Expand Out from Center", tcExpands, false},
    {"Expand In to Center", tcExpands, false},
};

const char* const IEPanZoomEffectNames[46] = {
    "Pan from Top Left to Bottom Right", "Pan from Top Right to Bottom Left", "Pan from Bottom Left to Top Right",
    "Pan from Bottom Right to Top Left", "Pan from Top Left to Center", "Pan from Top Right to Center",
    "Pan from Bottom Left to Center", "Pan from Bottom Right to Center", "Pan from Center to Top Left",
    "Pan from Center to Top Right", "Pan from Center to Bottom Left", "Pan from Center to Bottom Right",
    "Pan from Left to Right/Top to Bottom", "Pan from Left to Center/Top to Center",
    "Pan from Right to Center/Bottom to Center", "Pan from Right to Left/Bottom to Top",
    "Pan from Center to Left/Center to Top", "Pan from Center to Right/Center to Bottom", "Zoom in to Top Left",
    "Zoom in to Top Right", "Zoom in to Center", "Zoom in to Bottom Left", "Zoom in to Bottom Right",
    "Zoom out from Top Left", "Zoom out from Top Right", "Zoom out from Center", "Zoom out from Bottom Left",
    "Zoom out from Bottom Right", "Full Zoom in to Top Left", "Full Zoom in to Top", "Full Zoom in to Top Right",
    "Full Zoom in to Left", "Full Zoom in to Center", "Full Zoom in to Right", "Full Zoom in to Bottom Left",
    "Full Zoom in to Bottom", "Full Zoom in to Bottom Right", "Full Zoom out from Top Left", "Full Zoom out from Top",
    "Full Zoom out from Top Right", "Full Zoom out from Left", "Full Zoom out from Center", "Full Zoom out from Right",
    "Full Zoom out from Bottom Left", "Full Zoom out from Bottom", "Full Zoom out from Bottom Right",
};

// A shot as the effects read it, a span of a row at a time: a frame-size bitmap (the view
// fills its shots itself), or a picture placed on the background colour (offline frames
// keep only the picture, so the frame being composed is the only frame-size memory).
class TIETransitionShot {
 public:
  TIETransitionShot(Platform::TPlatformBitmap* Full, int64_t W, int64_t H) : FFull(Full), FW(W), FH(H) {}
  TIETransitionShot(Platform::TPlatformBitmap* Picture, int64_t Left, int64_t Top, const uint8_t Bg[3], int64_t W, int64_t H)
      : FPicture(Picture), FLeft(Left), FTop(Top), FW(W), FH(H) {
    std::memcpy(FBg, Bg, 3);
  }
  int64_t Width() const { return FW; }
  int64_t Height() const { return FH; }
  // Columns X0 .. X1 - 1 of row Y (all inside the frame) into Dst.
  void Span(int64_t Y, int64_t X0, int64_t X1, uint8_t* Dst) const {
    // Empty spans are normal here: at step 0 a push asks for zero columns of the incoming shot.
    if (X1 <= X0) return;
    if (FFull) {
      std::memcpy(Dst, FFull->ScanLine(int32_t(Y)) + X0 * 3, size_t(X1 - X0) * 3);
      return;
    }
    // The span is cut into background up to a, picture from a to b, and background from b on. With
    // FLeft 10, a picture 20 wide and columns 0..99 asked for, a is 10 and b is 30. With FLeft -5,
    // a is 0, b is 15 and copying starts at picture column 5. A row above or below the picture
    // gets a = b = X1, so all of it is background.
    const int64_t py = Y - FTop;
    const int64_t a = py >= 0 && py < FPicture->Height() ? std::clamp<int64_t>(FLeft, X0, X1) : X1;
    const int64_t b = a < X1 ? std::clamp<int64_t>(FLeft + FPicture->Width(), a, X1) : X1;
    for (int64_t x = X0; x < a; ++x) std::memcpy(Dst + (x - X0) * 3, FBg, 3);
    if (b > a) std::memcpy(Dst + (a - X0) * 3, FPicture->ScanLine(int32_t(py)) + (a - FLeft) * 3, size_t(b - a) * 3);
    for (int64_t x = b; x < X1; ++x) std::memcpy(Dst + (x - X0) * 3, FBg, 3);
  }

 private:
  // One of these two is set, depending on the constructor, and Span chooses by FFull. Neither is
  // owned, so a shot must not outlive the bitmap it reads.
  Platform::TPlatformBitmap* FFull = nullptr;
  Platform::TPlatformBitmap* FPicture = nullptr;
  int64_t FLeft = 0, FTop = 0;
  uint8_t FBg[3] = {0, 0, 0};
  int64_t FW, FH;
};

namespace {

using TBitmap = Platform::TPlatformBitmap;

// Nearest integer, halves to even.
inline int64_t Nearest(double X) { return int64_t(std::nearbyint(X)); }

// Copies the rectangle (X, Y, W, H) of the shot to the same place of Dst, clipped.
void CopyRect(TBitmap& Dst, const TIETransitionShot& Src, int64_t X, int64_t Y, int64_t W, int64_t H) {
  const int64_t x0 = std::max<int64_t>(X, 0), x1 = std::min<int64_t>(X + W, Dst.Width());
  const int64_t y0 = std::max<int64_t>(Y, 0), y1 = std::min<int64_t>(Y + H, Dst.Height());
  if (x0 >= x1 || y0 >= y1) return;
  for (int64_t y = y0; y < y1; ++y) Src.Span(y, x0, x1, Dst.ScanLine(int32_t(y)) + x0 * 3);
}

// Draws the whole shot with its top-left corner at (X, Y) of Dst, clipped.
void DrawAt(TBitmap& Dst, const TIETransitionShot& Src, int64_t X, int64_t Y) {
  // Clipping happens in Dst coordinates and is then shifted back to the shot's own. With X = -30
  // the visible part starts at column 0 of Dst and column 30 of the shot. Span does no clipping of
  // a frame-size shot, so this is what keeps its reads in range.
  const int64_t x0 = std::max<int64_t>(X, 0), x1 = std::min<int64_t>(X + Src.Width(), Dst.Width());
  const int64_t y0 = std::max<int64_t>(Y, 0), y1 = std::min<int64_t>(Y + Src.Height(), Dst.Height());
  if (x0 >= x1 || y0 >= y1) return;
  for (int64_t y = y0; y < y1; ++y) Src.Span(y - Y, x0 - X, x1 - X, Dst.ScanLine(int32_t(y)) + x0 * 3);
}

void CopyAll(TBitmap& Dst, const TIETransitionShot& Src) { DrawAt(Dst, Src, 0, 0); }

void CopyAll(TBitmap& Dst, TBitmap& Src) {
  // Only the area common to both bitmaps is copied, and the rest of Dst keeps its pixels.
  const int32_t w = std::min(Dst.Width(), Src.Width()), h = std::min(Dst.Height(), Src.Height());
  if (w <= 0) return;
  for (int32_t y = 0; y < h; ++y) std::memcpy(Dst.ScanLine(y), Src.ScanLine(y), size_t(w) * 3);
}

// Stretches the whole shot into (X, Y, W, H) of Dst, each pixel the rounded mean of its
// footprint (columns floor(i * SW / W) .. ceil((i + 1) * SW / W) - 1, at least one; rows
// alike). The footprint's rows are summed once per row of Dst, its columns from those sums.
void HalftoneStretch(TBitmap& Dst, const TIETransitionShot& Src, int64_t X, int64_t Y, int64_t W, int64_t H) {
  const int64_t sw = Src.Width(), sh = Src.Height();
  if (W <= 0 || H <= 0 || sw <= 0 || sh <= 0) return;
  const int64_t x0 = std::max<int64_t>(X, 0), x1 = std::min<int64_t>(X + W, Dst.Width());
  const int64_t y0 = std::max<int64_t>(Y, 0), y1 = std::min<int64_t>(Y + H, Dst.Height());
  if (x0 >= x1 || y0 >= y1) return;
  // Maps pixel i of n to source cells a .. b - 1 of m, rounding the start down and the end up.
  // Shrinking 10 columns to 4, pixel 1 reads 10 / 4 = 2 up to ceil(20 / 4) = 5, so columns 2..4,
  // and shares column 2 with pixel 0. Since i < n, b stays within m.
  auto span = [](int64_t i, int64_t n, int64_t m, int64_t& a, int64_t& b) {
    a = i * m / n;
    b = std::max(a + 1, ((i + 1) * m + n - 1) / n);
  };
  // The source columns the clipped part reads.
  int64_t c0, c1, unused;
  // Footprints move right with x, so the first and last visible pixels bound every column needed.
  // The sums start at c0, which is why later lookups subtract it.
  span(x0 - X, W, sw, c0, unused);
  span(x1 - 1 - X, W, sw, unused, c1);
  const size_t cols = size_t(c1 - c0);
  std::vector<uint64_t> sums(cols * 3);
  std::vector<uint8_t> row(cols * 3);
  int64_t sumA = -1, sumB = -1;
  for (int64_t y = y0; y < y1; ++y) {
    int64_t ra, rb;
    span(y - Y, H, sh, ra, rb);
    // When the shot is enlarged, neighbouring rows of Dst often have the same footprint and reuse
    // the sums. The initial -1 matches no footprint, so the first row computes them.
    if (ra != sumA || rb != sumB) {
      std::fill(sums.begin(), sums.end(), 0);
      for (int64_t sy = ra; sy < rb; ++sy) {
        Src.Span(sy, c0, c1, row.data());
        for (size_t i = 0; i < cols * 3; ++i) sums[i] += row[i];
      }
      sumA = ra;
      sumB = rb;
    }
    uint8_t* d = Dst.ScanLine(int32_t(y));
    for (int64_t x = x0; x < x1; ++x) {
      int64_t ca, cb;
      span(x - X, W, sw, ca, cb);
      uint64_t s[3] = {0, 0, 0};
      for (int64_t sx = ca; sx < cb; ++sx)
        for (int c = 0; c < 3; ++c) s[c] += sums[size_t(sx - c0) * 3 + size_t(c)];
      // n is the number of source pixels in the footprint, and adding half of it rounds to
      // nearest: a sum of 5 over 2 pixels gives (5 + 1) / 2 = 3.
      const uint64_t n = uint64_t((rb - ra) * (cb - ca));
      for (int c = 0; c < 3; ++c) d[x * 3 + c] = uint8_t((s[c] + n / 2) / n);
    }
  }
}

// A vertical line of Width columns at X (rows 0..H-1) or a horizontal one at Y.
void VLine(TBitmap& V, int64_t X, int64_t Width, const uint8_t Bgr[3]) {
  // Clipped to the view, so a line at X equal to the width draws nothing. The left-to-right wipe
  // relies on this at step 1024, where its line would lie just past the last column.
  for (int64_t x = std::max<int64_t>(X, 0); x < std::min<int64_t>(X + Width, V.Width()); ++x)
    for (int32_t y = 0; y < V.Height(); ++y) std::memcpy(V.ScanLine(y) + x * 3, Bgr, 3);
}
void HLine(TBitmap& V, int64_t Y, int64_t Width, const uint8_t Bgr[3]) {
  for (int64_t y = std::max<int64_t>(Y, 0); y < std::min<int64_t>(Y + Width, V.Height()); ++y) {
    uint8_t* row = V.ScanLine(int32_t(y));
    for (int32_t x = 0; x < V.Width(); ++x) std::memcpy(row + x * 3, Bgr, 3);
  }
}

// V = (A * (1024 - s) + B * s) >> 10 per channel; a null shot stands for the colour.
void Mix(TBitmap& V, const TIETransitionShot* A, const TIETransitionShot* B, const uint8_t Color[3], int32_t S) {
  // The weights add up to 1024, so S = 0 gives A exactly and S = 1024 gives B exactly; in between
  // the shift rounds down. For 100 and 200 at S = 256 the result is (100 * 768 + 200 * 256) >> 10
  // = 125. The colour row is built once and stands in for a missing shot on every row.
  const size_t n = size_t(V.Width()) * 3;
  std::vector<uint8_t> plain(n), a(n), b(n);
  for (size_t i = 0; i < n; ++i) plain[i] = Color[i % 3];
  for (int32_t y = 0; y < V.Height(); ++y) {
    uint8_t* d = V.ScanLine(y);
    if (A) A->Span(y, 0, V.Width(), a.data());
    if (B) B->Span(y, 0, V.Width(), b.data());
    const uint8_t* pa = A ? a.data() : plain.data();
    const uint8_t* pb = B ? b.data() : plain.data();
    for (size_t i = 0; i < n; ++i) d[i] = uint8_t((int32_t(pa[i]) * (1024 - S) + int32_t(pb[i]) * S) >> 10);
  }
}

}  // namespace

TIETransitionEffects::TIETransitionEffects()
    : fSourceShot(std::make_unique<TBitmap>()),
      fTargetShot(std::make_unique<TBitmap>()),
      fCurrentView(std::make_unique<TBitmap>()) {
  // The three bitmaps exist from the start at 1 x 1, so the other methods can use them without
  // null checks.
  for (TBitmap* b : {fSourceShot.get(), fTargetShot.get(), fCurrentView.get()}) {
    b->SetBitCount(24);
    b->SetSize(1, 1);
  }
}

TIETransitionEffects::~TIETransitionEffects() = default;

// Scales a 32-bit draw to 0 .. N - 1 by keeping the high half of the product: a draw of 0x80000000
// with N = 10 gives 5. N = 0 returns 0 without advancing the generator.
uint32_t TIETransitionEffects::Random(uint32_t N) {
  return N == 0 ? 0 : uint32_t((uint64_t(fRandom.NextDWORD()) * N) >> 32);
}

void TIETransitionEffects::SetSizes(int32_t Width, int32_t Height) {
  Stop();
  DropPictures();
  // A refused size becomes 0 x 0, and one failed allocation below takes all three bitmaps to 0 x
  // 0. ShotsReady then answers false, so nothing is drawn into bitmaps of differing sizes.
  if (!IEImageSizeAllowed(Width, Height, 24)) Width = Height = 0;
  fWidth = Width;
  fHeight = Height;
  for (TBitmap* b : {fCurrentView.get(), fSourceShot.get(), fTargetShot.get()}) {
    b->SetBitCount(24);
    if (!b->SetSize(Width, Height)) {
      fWidth = fHeight = 0;
    }
  }
  if (fWidth == 0)
    for (TBitmap* b : {fCurrentView.get(), fSourceShot.get(), fTargetShot.get()}) b->SetSize(0, 0);
  // Zero in these two makes PanZoomEffect start its remembered edges afresh.
  FMinLeft = 0;
  FMaxRight = 0;
}

void TIETransitionEffects::Stop() {
  // Does nothing unless fRunning is set, which is why the prepare methods set it just before they
  // get here.
  if (!fRunning || fTransition == iettNone) return;
  fRunning = false;
  for (TBitmap* b : {fSourceShot.get(), fTargetShot.get(), fCurrentView.get()}) b->SetSize(1, 1);
  DropPictures();
}

void TIETransitionEffects::DropPictures() {
  fSourcePicture.reset();
  fTargetPicture.reset();
}

bool TIETransitionEffects::ShotsReady() const {
  if (fWidth <= 0 || fHeight <= 0) return false;
  // Stop shrinks the bitmaps but leaves fWidth and fHeight alone, so the height of a bitmap has to
  // be compared too. With placed pictures the shot bitmaps stay 1 x 1 by design, and the view is
  // the one to check.
  return fSourcePicture ? fCurrentView->Height() == fHeight : fSourceShot->Height() == fHeight;
}

TIETransitionShot TIETransitionEffects::Shot(bool Target) const {
  // fSourcePicture decides the mode for both shots. If PreparePlaced got no end picture, the
  // source picture also serves as the target. The margins use fPictureBackground, not the
  // fBackground that the fades and the pan and zoom use.
  if (!fSourcePicture) return TIETransitionShot(Target ? fTargetShot.get() : fSourceShot.get(), fWidth, fHeight);
  const uint8_t bg[3] = {GetBValue(fPictureBackground), GetGValue(fPictureBackground), GetRValue(fPictureBackground)};
  if (Target && fTargetPicture) return TIETransitionShot(fTargetPicture.get(), fTargetAt.x, fTargetAt.y, bg, fWidth, fHeight);
  return TIETransitionShot(fSourcePicture.get(), fSourceAt.x, fSourceAt.y, bg, fWidth, fHeight);
}

void TIETransitionEffects::PreparePlaced(TBitmap& StartPicture, TIEPoint StartAt, TBitmap* EndPicture, TIEPoint EndAt,
                                         int32_t Width, int32_t Height, TColor Background) {
  if (fTransition == iettNone) return;
  // Setting the flag first gets Stop past its early return, so pictures and frames of an earlier
  // run are released even if it was not running. Stop clears the flag again.
  fRunning = true;
  Stop();
  fStep = 0;
  FFirstStep = true;
  fAccum1 = 0;
  fFrames = 0;
  FMinLeft = 0;
  FMaxRight = 0;
  // Only the frame being composed takes the frame's size; the shots stay 1 x 1.
  for (TBitmap* b : {fSourceShot.get(), fTargetShot.get()}) b->SetSize(1, 1);
  // Until every check has passed the size stays 0, which makes ComposeFrame return null. The
  // pictures are swapped in only after that, so on refusal the caller's bitmaps are untouched.
  fWidth = fHeight = 0;
  if (!IEImageSizeAllowed(Width, Height, 24) || StartPicture.BitCount() != 24 ||
      (EndPicture && EndPicture->BitCount() != 24))
    return;
  fCurrentView->SetBitCount(24);
  if (!fCurrentView->SetSize(Width, Height)) {
    fCurrentView->SetSize(1, 1);
    return;
  }
  fWidth = Width;
  fHeight = Height;
  fPictureBackground = Background;
  fSourcePicture = std::make_unique<TBitmap>();
  // Swapping avoids a second copy of the picture; the caller is left holding the new, empty
  // bitmap.
  fSourcePicture->Swap(StartPicture);
  fSourceAt = StartAt;
  if (EndPicture) {
    fTargetPicture = std::make_unique<TBitmap>();
    fTargetPicture->Swap(*EndPicture);
    fTargetAt = EndAt;
  }
  // Puts the source in the view at once, for effects that draw over what is already there.
  CopyAll(*fCurrentView, Shot(false));
}

TIETransitionEffects::TBitmap* TIETransitionEffects::ComposeFrame(float TransitionProgress) {
  // The step is set before drawing and FFirstStep cleared after it, because DrawEffect reads both.
  // The returned bitmap still belongs to this object and is overwritten by the next frame; null
  // means there are no usable shots.
  fStep = ProgressToStep(TransitionProgress);
  ++fFrames;
  const bool ready = ShotsReady();
  if (ready) DrawEffect();
  FFirstStep = false;
  return ready ? fCurrentView.get() : nullptr;
}

void TIETransitionEffects::PrepareBitmap(TBitmap* OriginalBitmap, TBitmap* TargetBitmap) {
  if (fTransition == iettNone || !OriginalBitmap || !TargetBitmap) return;
  fRunning = true;
  fStep = 0;
  FFirstStep = true;
  fAccum1 = 0;
  fFrames = 0;
  // The original's size becomes the frame size. A target of another size is not stretched: it is
  // placed at the top left, cut at the frame's edges and padded with black.
  SetSizes(OriginalBitmap->Width(), OriginalBitmap->Height());
  if (fWidth == 0) return;
  // Copies at 24 bits; pictures of another depth are converted on the way.
  auto take = [&](TBitmap& Dst, TBitmap& Src) {
    TBitmap tmp;
    TBitmap* s = &Src;
    if (Src.BitCount() != 24) {
      // The conversion works on a copy, so the caller's bitmap keeps its depth. Depth and size are
      // set before the raw copy so the rows match, and the colour table goes over before
      // ConvertBitCount, which needs it to turn palette indices into colours.
      tmp.SetBitCount(Src.BitCount());
      tmp.SetSize(Src.Width(), Src.Height());
      if (Src.Bits() && tmp.Bits())
        std::memcpy(tmp.Bits(), Src.Bits(), size_t(Src.RowLen()) * size_t(Src.Height()));
      tmp.ColorTable() = Src.ColorTable();
      tmp.ConvertBitCount(24);
      s = &tmp;
    }
    for (int32_t y = 0; y < fHeight; ++y) std::memset(Dst.ScanLine(y), 0, size_t(fWidth) * 3);
    DrawAt(Dst, TIETransitionShot(s, s->Width(), s->Height()), 0, 0);
  };
  take(*fSourceShot, *OriginalBitmap);
  take(*fCurrentView, *OriginalBitmap);
  take(*fTargetShot, *TargetBitmap);
}

int32_t TIETransitionEffects::ProgressToStep(double TransitionProgress) {
  // Positive infinity counts as finished; NaN and negative infinity count as the start, since
  // neither is greater than 0.
  if (!std::isfinite(TransitionProgress)) return TransitionProgress > 0 ? 1024 : 0;
  // 100 percent is 1024 steps: 50 gives 512, and 33.3 gives 340.99, rounded to 341. Values outside
  // 0..100 end at the nearer limit.
  const double v = std::nearbyint(std::clamp(TransitionProgress * 1024 / 100, -1.0, 2048.0));
  return int32_t(std::clamp(v, 0.0, 1024.0));
}

void TIETransitionEffects::CreateBitmap(float TransitionProgress, TBitmap* DestBitmap) {
  if (!DestBitmap) return;
  DestBitmap->SetBitCount(24);
  // A failed resize returns before ComposeFrame, so it does not use up the first step.
  if (!DestBitmap->SetSize(fWidth, fHeight)) return;
  if (TBitmap* view = ComposeFrame(TransitionProgress)) CopyAll(*DestBitmap, *view);
}

void TIETransitionEffects::DrawEffect() {
  TBitmap& V = *fCurrentView;
  const TIETransitionShot S = Shot(false), T = Shot(true);
  const int64_t W = fWidth, H = fHeight;
  const int32_t s = fStep;
  const bool alt = GetIEGlobalSettings().TransitionsDrawAlternative;
  const uint8_t bg[3] = {GetBValue(fBackground), GetGValue(fBackground), GetRValue(fBackground)};
  // A run whose first frame is past step 0 also counts as a start, so the source still gets laid
  // down under the target's part.
  const bool atStart = s == 0 || FFirstStep;
  // In blue, green, red order: a red line one pixel wide, or a mid-grey one two pixels wide in the
  // alternative style.
  const uint8_t lineColor[3] = {uint8_t(alt ? 0x80 : 0), uint8_t(alt ? 0x80 : 0), uint8_t(alt ? 0x80 : 0xFF)};
  const int64_t lineWidth = alt ? 2 : 1;
  switch (fTransition) {
    case iettNone: return;
    case iettCrossDissolve: Mix(V, &S, &T, bg, s); return;
    case iettFadeOut: Mix(V, &S, nullptr, bg, s); return;
    case iettFadeIn: Mix(V, nullptr, &T, bg, s); return;
    case iettFadeOutIn:
      // Each half runs over the full mixing range: step 256 mixes at 512, and step 512 gives 2 *
      // 512 - 1024 = 0, a frame of plain background colour.
      if (s < 512) Mix(V, &S, nullptr, bg, 2 * s);
      else Mix(V, nullptr, &T, bg, 2 * s - 1024);
      return;
    case iettPanZoom: PanZoomEffect(s); return;
    default: break;
  }
  // Extents of the target's part and of what remains. For W = 800 at step 256, a, b and cw are
  // 200, while xr, dx and b2 are 600.
  const int64_t a = (int64_t(s) * W) >> 10;
  const int64_t xr = Nearest(double(W) * (1024 - s) / 1024), cw = Nearest(double(s) * W / 1024);
  const int64_t ch = Nearest(double(s) * H / 1024), yb = Nearest(double(H) * (1024 - s) / 1024);
  const int64_t dx = (int64_t(1024 - s) * W) >> 10, dy = (int64_t(1024 - s) * H) >> 10;
  const int64_t b = (int64_t(s) * W) >> 10, b2 = (int64_t(1024 - s) * W) >> 10;
  const int64_t h = (int64_t(s) * H) >> 10, h2 = (int64_t(1024 - s) * H) >> 10;
  // Fills the first split columns from one shot and the rest from the other, so each row is
  // complete whatever the rounding of split. Spans are not clipped, so each From plus its length
  // must stay within W.
  auto rowMove = [&](int64_t split, const TIETransitionShot& Left, int64_t LeftFrom, const TIETransitionShot& Right, int64_t RightFrom) {
    for (int32_t y = 0; y < H; ++y) {
      uint8_t* d = V.ScanLine(y);
      Left.Span(y, LeftFrom, LeftFrom + split, d);
      Right.Span(y, RightFrom, RightFrom + W - split, d + split * 3);
    }
  };
  auto colMove = [&](int64_t split, const TIETransitionShot& Top, int64_t TopFrom, const TIETransitionShot& Bottom, int64_t BottomFrom) {
    for (int64_t y = 0; y < H; ++y) {
      if (y < split)
        Top.Span(TopFrom + y, 0, W, V.ScanLine(int32_t(y)));
      else
        Bottom.Span(BottomFrom + y - split, 0, W, V.ScanLine(int32_t(y)));
    }
  };
  // A box centred in the frame at p / 1024 of its size. For W = 800 and p = 256 it starts at 400 -
  // 100 = 300 and is 200 wide; at p = 1024 it is the whole frame.
  auto cx = [&](int64_t p) { return W / 2 - ((p * (W / 2)) >> 10); };
  auto cy = [&](int64_t p) { return H / 2 - ((p * (H / 2)) >> 10); };
  auto wp = [&](int64_t p) { return (p * W) >> 10; };
  auto hp = [&](int64_t p) { return (p * H) >> 10; };
  switch (fTransition) {
    case iettLeftRight1:
    case iettLeftRight2:
    case iettRightLeft1:
    case iettRightLeft2:
    case iettUpDown1:
    case iettUpDown2:
    case iettDownUp1:
    case iettDownUp2:
    case iettFromUpLeft:
    case iettFromUpRight:
    case iettFromBottomLeft:
    case iettFromBottomRight:
    case iettCenter1:
    case iettCenterZoom1:
      // These effects draw only the target's part, so the source must be in the view beforehand.
      // Later frames build on the earlier ones, and a step backwards would leave target pixels
      // standing.
      if (atStart) CopyAll(V, S);
      break;
    default: break;
  }
  switch (fTransition) {
    case iettLeftRight1: CopyRect(V, T, 0, 0, a, H); break;
    case iettLeftRight2:
      CopyRect(V, T, 0, 0, a, H);
      VLine(V, a, lineWidth, lineColor);
      break;
    case iettRightLeft1: CopyRect(V, T, xr, 0, cw, H); break;
    case iettRightLeft2:
      CopyRect(V, T, xr, 0, cw, H);
      VLine(V, xr, lineWidth, lineColor);
      break;
    case iettUpDown1: CopyRect(V, T, 0, 0, W, ch); break;
    case iettUpDown2:
      CopyRect(V, T, 0, 0, W, ch);
      HLine(V, ch, lineWidth, lineColor);
      break;
    case iettDownUp1: CopyRect(V, T, 0, yb, W, ch); break;
    case iettDownUp2:
      CopyRect(V, T, 0, yb, W, ch);
      HLine(V, yb, lineWidth, lineColor);
      break;
    // The target slides in from a corner. At step 256 with W = 800 it lies at X = -600, so its
    // last 200 columns show at the left edge. At step 0 it is wholly outside and nothing is drawn.
    case iettFromUpLeft: DrawAt(V, T, -dx, -dy); break;
    case iettFromUpRight: DrawAt(V, T, dx, -dy); break;
    case iettFromBottomLeft: DrawAt(V, T, -dx, dy); break;
    case iettFromBottomRight: DrawAt(V, T, dx, dy); break;
    // A push moves both shots: with W = 800 and b = 200, the target's columns 600..799 come first,
    // then the source's 0..599. The next case reads the target from column 0 instead, so it stays
    // in place while the source slides off it.
    case iettMoveLeftRight1: rowMove(b, T, W - b, S, 0); break;
    case iettMoveLeftRight2: rowMove(b, T, 0, S, 0); break;
    case iettMoveRightLeft1: rowMove(b2, S, W - b2, T, 0); break;
    case iettMoveRightLeft2: rowMove(b2, S, 0, T, 0); break;
    case iettMoveUpDown1: colMove(h, T, H - h, S, 0); break;
    case iettMoveUpDown2: colMove(h, T, 0, S, 0); break;
    case iettMoveDownUp1: colMove(h2, S, H - h2, T, 0); break;
    // The target is read from row h2, its own position in the frame, so it stands still while the
    // source moves up and away.
    case iettMoveDownUp2: colMove(h2, S, H - h2, T, h2); break;
    case iettRandomPoints: {
      if (atStart) CopyAll(V, S);
      if (s <= 0) break;
      // The total number of points per row so far, growing with the square of the step: W = 800 at
      // step 512 gives 2.844 * 400, about 1138. fAccum1 holds the total already drawn, so only the
      // difference is added; a lower step gives a negative k and draws none.
      const int64_t n = Nearest(double(s) / 180 * double(int64_t(s) * W) / 1024);
      const int64_t k = n - fAccum1;
      fAccum1 = int32_t(n);
      for (int32_t y = 0; y < H; ++y) {
        uint8_t* d = V.ScanLine(y);
        for (int64_t i = 0; i < k; ++i) {
          const int64_t x = Random(uint32_t(W));
          // The alternative style copies a dash of up to six pixels, cut at the right edge of the
          // frame.
          const int64_t last = alt ? std::min<int64_t>(x + 5, W - 1) : x;
          T.Span(y, x, last + 1, d + x * 3);
        }
      }
      break;
    }
    case iettRandomBoxes: {
      const int64_t box = alt ? 16 : 8;
      // Unlike the points, only step 0 lays down the source here. A first frame at a later step
      // relies on the prepare method having put it in the view.
      if (s == 0) {
        CopyAll(V, S);
        break;
      }
      const int64_t n = Nearest(double(s) / 180 * double(int64_t(s) * ((W * H) / (box * box))) / 1024);
      const int64_t k = n - fAccum1;
      fAccum1 = int32_t(n);
      for (int64_t i = 0; i < k; ++i) {
        // Corners are rounded down to multiples of 8 (13 becomes 8) even for 16-pixel boxes, which
        // can therefore overlap by half. CopyRect cuts boxes that cross the right or bottom edge.
        const int64_t x = Random(uint32_t(W)) & ~7u, y = Random(uint32_t(H)) & ~7u;
        CopyRect(V, T, x, y, box, box);
      }
      break;
    }
    case iettCenter1: CopyRect(V, T, cx(s), cy(s), wp(s), hp(s)); break;
    case iettCenter2: {
      const int64_t p = 1024 - s;
      // The target covers the whole frame first, then the source goes back into a shrinking centre
      // box. This redraws everything, so no earlier frame is needed.
      CopyAll(V, T);
      CopyRect(V, S, cx(p), cy(p), wp(p), hp(p));
      break;
    }
    case iettCenterZoom1: HalftoneStretch(V, T, cx(s), cy(s), wp(s), hp(s)); break;
    case iettCenterZoom2: {
      const int64_t p = 1024 - s;
      CopyAll(V, T);
      HalftoneStretch(V, S, cx(p), cy(p), wp(p), hp(p));
      break;
    }
    default: break;
  }
}

void TIETransitionEffects::ClearPanZoomFrame(TBitmap& V) {
  const uint8_t bg[3] = {GetBValue(fBackground), GetGValue(fBackground), GetRValue(fBackground)};
  for (int32_t r = 0; r < V.Height(); ++r)
    for (int32_t c = 0; c < V.Width(); ++c) std::memcpy(V.ScanLine(r) + c * 3, bg, 3);
}

void TIETransitionEffects::PanZoomEffect(int32_t Step) {
  TBitmap& V = *fCurrentView;
  // Without a usable image the view is left as it was.
  if (!fFullImage || fFullImage->Width() <= 0 || fFullImage->Height() <= 0) return;
  const int64_t FW = fFullImage->Width(), FH = fFullImage->Height();
  const TIERect& S = fStartRect;
  const TIERect& E = fEndRect;
  const double s = Step;
  // Each edge moves on its own from start to end: from 0 to 500 at step 256 gives 125. Width and
  // height follow from the edges.
  auto lerp = [&](int32_t a, int32_t b) { return std::trunc(double(a) - s * (double(a) - double(b)) / 1024); };
  int64_t x = int64_t(lerp(S.Left, E.Left)), y = int64_t(lerp(S.Top, E.Top));
  int64_t w = int64_t(lerp(S.Right, E.Right)) - x, h = int64_t(lerp(S.Bottom, E.Bottom)) - y;
  bool adjusted = false;
  // Brings the rectangle inside the image. The size is capped before the position is shifted, so
  // FW - w cannot go negative: x = 900 with w = 200 in an image 1000 wide becomes x = 800.
  if (x < 0) x = 0, adjusted = true;
  if (w > FW) w = FW, adjusted = true;
  if (x + w > FW) x = FW - w, adjusted = true;
  if (y < 0) y = 0, adjusted = true;
  if (h > FH) h = FH, adjusted = true;
  if (y + h > FH) y = FH - h, adjusted = true;
  int64_t dl = 0, dt = 0, dw = fWidth, dh = fHeight;
  if (adjusted) {
    if (w > 0 && h > 0) {
      // A changed rectangle may no longer have the frame's proportions, so it is fitted whole and
      // centred. For a 1000 x 500 part in an 800 x 600 frame the scale is 0.8, giving 800 x 400 at
      // top 100; the bands above and below are why the frame is cleared.
      const double scale = double(w) / fWidth > double(h) / fHeight ? double(fWidth) / w : double(fHeight) / h;
      dw = Nearest(w * scale);
      dh = Nearest(h * scale);
      dl = int64_t(std::trunc(fWidth / 2.0 - dw / 2.0));
      dt = int64_t(std::trunc(fHeight / 2.0 - dh / 2.0));
    } else {
      dl = dt = dw = dh = 0;
    }
    ClearPanZoomFrame(V);
  }
  auto clamp32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  // Restarts the remembered edges at the current rectangle, so the limits below do not hold this
  // frame back.
  if (Step == 0 || FFirstStep || FMinLeft == 0 || FMaxRight == 0 || adjusted) {
    FMinLeft = FMaxLeft = clamp32(x);
    FMinTop = FMaxTop = clamp32(y);
    FMinRight = FMaxRight = clamp32(x + w);
    FMinBottom = FMaxBottom = clamp32(y + h);
  }
  // Each edge may move only towards its end position, so rounding cannot make the picture jitter.
  // If left is heading right and stood at 125, a computed 124 stays 125. The right and bottom
  // edges are taken from the held left and top plus the size, then held the same way.
  const int64_t left = E.Left < S.Left ? std::min<int64_t>(FMinLeft, x) : std::max<int64_t>(FMaxLeft, x);
  const int64_t top = E.Top < S.Top ? std::min<int64_t>(FMinTop, y) : std::max<int64_t>(FMaxTop, y);
  const int64_t right = E.Right < S.Right ? std::min<int64_t>(FMinRight, w + left) : std::max<int64_t>(FMaxRight, w + left);
  const int64_t bottom =
      E.Bottom < S.Bottom ? std::min<int64_t>(FMinBottom, h + top) : std::max<int64_t>(FMaxBottom, h + top);
  if (dw > 0 && dh > 0 && right > left && bottom > top)
    fFullImage->RenderToTBitmapEx(&V, clamp32(dl), clamp32(dt), clamp32(dw), clamp32(dh), clamp32(left), clamp32(top),
                                  clamp32(right - left), clamp32(bottom - top), 255,
                                  int32_t(GetIEGlobalSettings().PanZoomQualityFilter), ielNormal, 1.0);
  // Records this frame's edges as the limits for the next one.
  FMinLeft = clamp32(std::min<int64_t>(FMinLeft, left));
  FMinTop = clamp32(std::min<int64_t>(FMinTop, top));
  FMinRight = clamp32(std::min<int64_t>(FMinRight, right));
  FMinBottom = clamp32(std::min<int64_t>(FMinBottom, bottom));
  FMaxLeft = clamp32(std::max<int64_t>(FMaxLeft, left));
  FMaxTop = clamp32(std::max<int64_t>(FMaxTop, top));
  FMaxRight = clamp32(std::max<int64_t>(FMaxRight, right));
  FMaxBottom = clamp32(std::max<int64_t>(FMaxBottom, bottom));
}
