// The text control's layout and painting: lines, wrapping, alignment and justification,
// margins, zoom, selection highlight, automatic height and the caret position.
#include <algorithm>
#include <cmath>
#include <climits>

#include "imaging/view/IEVectMath.h"
#include "imaging/view/ietextc.h"

namespace IEViews {

using namespace PlatformUI;

namespace {

using IEVectMath::TruncSat;
// Positions are summed in 64 bits and pinned to the 32-bit range here, so a huge offset stays at
// the edge instead of wrapping to the other side.
int32_t Sat64(int64_t V) { return int32_t(std::clamp<int64_t>(V, INT32_MIN, INT32_MAX)); }

// Font heights beyond this draw at it: a glyph taller than the largest surface shows nothing
// more and would only cost the font engine.
constexpr int32_t kMaxFontHeight = 2048;

// The clamp works on both sides of zero, so a negative height keeps its sign: -5000 becomes -2048.
// Bold is the one style that sets a weight, 700 against 400.
PlatformFonts::HFONT MakeFont(const std::string& Name, int32_t Height, TFontStyles Style) {
  PlatformFonts::TLogFont lf;
  lf.FaceName = Name;
  lf.Height = std::clamp(Height, -kMaxFontHeight, kMaxFontHeight);
  lf.Weight = (Style & fsBold) ? 700 : 400;
  lf.Italic = (Style & fsItalic) != 0;
  lf.Underline = (Style & fsUnderline) != 0;
  lf.StrikeOut = (Style & fsStrikeOut) != 0;
  lf.Quality = PlatformFonts::fqAntialiased;
  return PlatformFonts::CreateFontIndirect(lf);
}

// The mask drops the top byte, leaving a plain 24-bit colour: 0x0000FF turns into 0xFFFF00.
uint32_t InvertRGB(uint32_t C) { return ~C & 0xFFFFFF; }

}  // namespace

// LineStart has to be the first character of a laid-out line, because that one character decides
// for the whole line. With the font locked, the alignments stored per character are ignored.
TIEAlignment TIETextControl::LineAlign(int32_t LineStart) const {
  if (fFontLocked) return fDefaultAlign;
  // A line takes the alignment its own characters carry (the paragraph's); an empty
  // last line the one typing would give.
  if (LineStart < fTextLength) return FormatOf(LineStart).align;
  return fInsertingCharInfo.align;
}

void TIETextControl::MeasureChar(int32_t I) {
  if (fcache_w[size_t(I)] != 0 || fcache_h[size_t(I)] != 0) return;
  const TIECharInfo* f = I < fTextLength ? &FormatOf(I) : &fInsertingCharInfo;
  const bool locked = fFontLocked;
  const PlatformFonts::HFONT font = locked ? MakeFont(fDefaultFont.Name, fDefaultFont.Height, fDefaultFont.Style)
                                           : MakeFont(f->name, f->height, f->style);
  // Control characters, the line break among them, are measured as a space, which gives a break a
  // height for its line.
  char32_t c = I < fTextLength ? char32_t(fText[size_t(I)]) : U' ';
  if (c < 31 || c == 127) c = U' ';
  int32_t w = 0, h = 0;
  PlatformFonts::TextExtent(font, std::u32string_view(&c, 1), w, h);
  PlatformFonts::TTextMetrics tm;
  PlatformFonts::GetTextMetrics(font, tm);
  // A fixed height replaces the font's own. With the descent at zero, the baseline computed in
  // PaintTo falls on the bottom edge of the line.
  if (fFixedHeight != 0) {
    h = fFixedHeight;
    tm.InternalLeading = tm.Descent = 0;
  } else {
    h = tm.Height;
  }
  fcache_w[size_t(I)] = uint16_t(std::clamp(w, 0, 65535));
  // A zero height would look unmeasured: one pixel is the least a line takes.
  fcache_h[size_t(I)] = uint16_t(std::clamp(h, 1, 65535));
  fcache_InternalLeading[size_t(I)] = uint8_t(std::clamp(tm.InternalLeading, 0, 255));
  fcache_Descent[size_t(I)] = uint8_t(std::clamp(tm.Descent, 0, 255));
}

// Prepares the canvas for DrawChar, which reads font, colours and brush style back from it, so
// this has to run before each character. Setters are called only for values that differ, which
// keeps runs of equal format cheap.
bool TIETextControl::ApplyFormat(TIECanvas* C, const TIECharInfo& F, double Zoom) {
  PlatformCanvas::TCanvas* pc = C->GDICanvas();
  if (!pc) return false;
  const bool locked = fFontLocked;
  const std::string& name = locked ? fDefaultFont.Name : F.name;
  const int32_t height = TruncSat(double(locked ? fDefaultFont.Height : F.height) * Zoom);
  const TFontStyles style = locked ? fDefaultFont.Style : F.style;
  // A small zoom can truncate the height to 0, as with -13 * 0.05 = -0.65; one pixel is then used,
  // with the sign of the character's height.
  const PlatformFonts::HFONT font = MakeFont(name, height == 0 ? (F.height < 0 ? -1 : 1) : height, style);
  if (pc->Font() != font) pc->SetFont(font);
  // With forced colours the font and brush colours already on the canvas stay in effect; the font
  // and the brush style are still applied.
  if (!ForceDefaultColors) {
    const uint32_t col = uint32_t(locked ? fDefaultFont.Color : F.color) & 0xFFFFFF;
    if (pc->FontColor() != col) pc->SetFontColor(col);
    const uint32_t bk = uint32_t(locked ? fDefaultFontBrush.Color : F.brushColor) & 0xFFFFFF;
    if (pc->BrushColor() != bk) pc->SetBrushColor(bk);
  }
  const TIEBrushStyle bs = locked ? fDefaultFontBrush.Style : F.brushStyle;
  if (pc->BrushStyle() != int32_t(bs)) pc->SetBrushStyle(int32_t(bs));
  return true;
}

// Draws one character with its baseline at the given height, using the state ApplyFormat left on
// the canvas. GapTo is the X up to which the background is continued; INT32_MIN means there is no
// gap to fill.
void TIETextControl::DrawChar(TIECanvas* C, int32_t I, int32_t X, int32_t Baseline, const PlatformFonts::TClip& Clip,
                              int32_t GapTo) {
  PlatformCanvas::TCanvas* pc = C->GDICanvas();
  if (!pc) return;
  const PlatformCanvas::HDC dc = pc->Handle();
  // The selection is half open: 2 to 5 highlights characters 2, 3 and 4. If the start is not below
  // the stop, nothing is highlighted.
  const bool selected = I >= fSelStart && I < fSelStop;
  // A selected character gets a filled background even when its brush is clear, or the inverted
  // colours would have nothing behind them.
  const bool opaque = selected || pc->BrushStyle() == int32_t(::bsSolid);
  const uint32_t fore = selected ? InvertRGB(pc->FontColor()) : pc->FontColor();
  const uint32_t back = selected ? InvertRGB(pc->BrushColor()) : pc->BrushColor();
  PlatformFonts::TTextMetrics tm;
  PlatformFonts::GetTextMetrics(pc->Font(), tm);
  char32_t c = char32_t(fText[size_t(I)]);
  if (c < 32 || c == 127) c = U' ';
  const std::u32string_view text(&c, 1);
  const int32_t top = Sat64(int64_t(Baseline) - tm.Ascent);
  // A cell wholly outside the clip or the surface draws nothing: skip the glyph's cost.
  PlatformFonts::TSurface surf;
  int32_t ox = 0, oy = 0;
  PlatformCanvas::GetSurface(dc, surf);
  PlatformCanvas::GetViewportOrgEx(dc, ox, oy);
  // The clip is in logical coordinates, so the surface's edges are shifted by the viewport origin
  // before the two are intersected. An origin of 10 on a surface 100 wide makes -10 to 90 the
  // visible range.
  const int64_t sl = std::max<int64_t>(Clip.Left, -int64_t(ox)), sr = std::min<int64_t>(Clip.Right, int64_t(surf.Width) - ox);
  const int64_t st = std::max<int64_t>(Clip.Top, -int64_t(oy)), sb = std::min<int64_t>(Clip.Bottom, int64_t(surf.Height) - oy);
  // The glyph has not been measured yet, so four times the font height stands as a generous width;
  // a gap reaching further extends it.
  const int64_t cellRight = std::max<int64_t>(int64_t(X) + int64_t(tm.Height) * 4, GapTo);
  if (int64_t(X) >= sr || cellRight <= sl || int64_t(top) >= sb || int64_t(top) + tm.Height <= st) return;
  // The change is announced before it is made, so a canvas over a bitmap that shares one
  // exchange among many drawing calls keeps its count balanced.
  if (pc->OnChanging) pc->OnChanging(pc);
  const PlatformFonts::HFONT old = PlatformCanvas::SelectFont(dc, pc->Font());
  PlatformCanvas::SetTextColor(dc, fore);
  PlatformCanvas::SetBkColor(dc, back);
  PlatformCanvas::SetBkMode(dc, opaque ? PlatformCanvas::OPAQUE : PlatformCanvas::TRANSPARENT);
  PlatformCanvas::ExtTextOut(dc, X, top, &Clip, text);
  // A justified or zoomed gap after the character takes its background, as spaces would.
  if (opaque && GapTo > X) {
    int32_t w = 0, h = 0;
    // The width comes from the font selected into the device context, so this has to precede the
    // reselection of the old one.
    PlatformCanvas::GetTextExtent(dc, text, w, h);
    // The fill starts where the character's cell ends and is cut to the clip by hand, because
    // FillRect is not given the clip.
    PlatformFonts::TClip g{std::max(Sat64(int64_t(X) + w), Clip.Left), std::max(top, Clip.Top),
                           std::min(GapTo, Clip.Right), std::min(Sat64(int64_t(top) + tm.Height), Clip.Bottom)};
    if (g.Left < g.Right && g.Top < g.Bottom) PlatformCanvas::FillRect(dc, g, back);
  }
  PlatformCanvas::SelectFont(dc, old);
  if (pc->OnChange) pc->OnChange(pc);
}

// Lays out in unzoomed units relative to the destination corner, then places the caret. At zoom 1
// characters are drawn as their line is laid out; at other zooms they are collected, drawn scaled
// afterwards, and the stored positions, lines and caret are scaled too. The selection, caret and
// position accessors thus speak of destination pixels. Calling it changes the control's layout
// state, even for a foreign canvas.
void TIETextControl::PaintTo(TIECanvas* DestCanvas, int32_t DestX, int32_t DestY, int32_t NonZoomDestWidth,
                             int32_t NonZoomDestHeight) {
  if (!DestCanvas || !DestCanvas->GDICanvas() || NonZoomDestWidth <= 1 || NonZoomDestHeight <= 1) return;
  const double zoom = fZoom;
  // No size at all (or no number) draws nothing, as a destination of one pixel does.
  if (!(zoom > 0) || !std::isfinite(zoom)) return;
  if (fTextLength > 0 && fCharInfo.empty()) Init();
  EnsureArrays();
  fFormattedString.clear();
  const bool collect = zoom != 1.0;
  TIECanvas* C = DestCanvas;
  PlatformCanvas::TCanvas* pc = C->GDICanvas();
  const double W = NonZoomDestWidth, H = NonZoomDestHeight;

  // Frame and background.
  C->Pen()->SetWidth(1);
  // This colour survives only when default colours are forced; otherwise the next line replaces it
  // with the border's.
  C->Pen()->SetColor(fDefaultFont.Color);
  if (!ForceDefaultColors) C->Pen()->SetColor(fBorderPen.Color);
  C->Pen()->SetStyle(fBorderPen.Style);
  C->Pen()->SetMode(::pmCopy);
  C->Brush()->SetColor(fBrush.Color);
  C->Brush()->SetStyle(fBrush.Style);
  if (fBrush.Style != ::bsClear || fBorderPen.Style != psClear)
    C->Rectangle(DestX, DestY, Sat64(int64_t(DestX) + std::llround(std::min(W * zoom, 4e9))),
                 Sat64(int64_t(DestY) + std::llround(std::min(H * zoom, 4e9))));
  C->Pen()->SetStyle(::psSolid);

  // The inner area, unzoomed. Margins are percentages of the box: one that is no number
  // counts as none, and none reaches past the whole box.
  auto pct = [](double M) { return std::isfinite(M) ? std::clamp(M, 0.0, 100.0) : 0.0; };
  const double mLeft = pct(MarginLeft), mTop = pct(MarginTop), mRight = pct(MarginRight), mBottom = pct(MarginBottom);
  // The 2 leaves one pixel on each side for the frame. A box 200 wide with margins of 10 % left
  // and 5 % right gives 200 - 10 - 20 - 2 = 168, starting at 21.
  const int32_t innerW = TruncSat(W - W * mRight / 100 - W * mLeft / 100 - 2);
  const int32_t innerH = TruncSat(H - H * mBottom / 100 - H * mTop / 100 - 2);
  const int32_t left = TruncSat(W * mLeft / 100 + 1);
  const int32_t top = TruncSat(H * mTop / 100 + 1);
  // Unlike the inner area, the clip is in zoomed destination pixels: at DestX 0 and zoom 2, a left
  // of 21 and a width of 168 give 42 to 378.
  const PlatformFonts::TClip clip{TruncSat(DestX + std::trunc(left * zoom)), TruncSat(DestY + std::trunc(top * zoom)),
                                  TruncSat(DestX + left * zoom + zoom * innerW), TruncSat(DestY + top * zoom + zoom * innerH)};

  struct TGlyph {
    int32_t X, Baseline, I;
  };
  std::vector<TGlyph> glyphs;
  if (collect) glyphs.reserve(size_t(fTextLength));

  const int32_t len = fTextLength;
  fLines.clear();
  // The value -1 marks a character as not laid out; the caret search and the final scaling both
  // test for it.
  std::fill(fposxarray.begin(), fposxarray.end(), -1);
  std::fill(fposyarray.begin(), fposyarray.end(), -1);
  int64_t lineY = 0;
  int32_t s = 0;
  bool ended = false;  // layout stopped before the end of the text
  const int64_t innerBottom = int64_t(DestY) + top + innerH;

  while (!ended) {
    if (s >= len) {
      // The empty line after a final line break holds the caret.
      if (len > 0 && fText[size_t(len - 1)] == u'\n') {
        // There is no character at this index, so the line takes its height and alignment from the
        // inserting format.
        MeasureChar(len);
        const int32_t h = fcache_h[size_t(len)];
        const TIEAlignment al = LineAlign(len);
        const int32_t off = al == iejRight ? innerW - 1 : al == iejCenter ? innerW / 2 : 0;
        fposxarray[size_t(len)] = Sat64(int64_t(left) + off);
        fposyarray[size_t(len)] = Sat64(top + lineY);
        fLines.push_back({len, len, len, Sat64(top + lineY), h});
      }
      break;
    }
    // Measuring pass.
    int32_t j = s, endDraw = s, next = s, lastSpace = -1;
    int64_t xx = 0;
    bool paragraph = false, noFit = false;
    for (;;) {
      // The end of the text counts as the end of a paragraph, so the last line is not stretched by
      // justification.
      if (j >= len) {
        endDraw = next = len;
        paragraph = true;
        break;
      }
      MeasureChar(j);
      const char16_t c = fText[size_t(j)];
      if (c == u'\n') {
        endDraw = j;
        next = j + 1;
        paragraph = true;
        break;
      }
      const int32_t w = fcache_w[size_t(j)];
      // Two pixels are kept free at the right. With innerW 100 and 90 already used, a width of 7
      // still fits (99) while 8 wraps (100).
      if (xx + w + 2 >= innerW) {
        // Not even the first character fits, so no progress is possible; going on would repeat the
        // same line forever.
        if (j == s) {
          noFit = true;
          break;
        }
        // Wraps after the last space, or before the character that did not fit when the line has
        // none. In "ab cd", if "d" does not fit, the space at 2 makes the next line start at 3.
        endDraw = next = lastSpace >= s ? lastSpace + 1 : j;
        break;
      }
      if (c == u' ') lastSpace = j;
      xx += w;
      ++j;
    }
    if (noFit) {
      ended = true;
      break;
    }
    int32_t lineH = 0, lineDesc = 0;
    // The line break is included in the metrics, so a line holding nothing else still has a
    // height.
    const int32_t metricsEnd = (endDraw < len && fText[size_t(endDraw)] == u'\n') ? endDraw + 1 : endDraw;
    for (int32_t k = s; k < metricsEnd; ++k) {
      lineH = std::max<int32_t>(lineH, fcache_h[size_t(k)]);
      lineDesc = std::max<int32_t>(lineDesc, fcache_Descent[size_t(k)]);
    }
    // Start offset and justification from the last visible character.
    int32_t a = endDraw - 1;
    while (a >= s && fText[size_t(a)] == u' ') --a;
    // The width used for alignment leaves out trailing spaces, so a space at the wrap point does
    // not push right-aligned or centred text off its place.
    int64_t naturalEnd = 0;
    for (int32_t k = s; k <= a; ++k) naturalEnd += fcache_w[size_t(k)];
    const TIEAlignment al = LineAlign(s);
    int64_t offset = 0;
    // Justification stretches every advance, not only the spaces. An innerW of 100 and a natural
    // width of 79 give 100 / 80 = 1.25. Lines that end a paragraph keep 1.
    double factor = 1;
    if (al == iejRight) offset = int64_t(innerW) - naturalEnd - 1;
    else if (al == iejCenter) offset = (int64_t(innerW) - naturalEnd) / 2;
    else if (al == iejJustify && !paragraph && naturalEnd > 0) factor = double(innerW) / double(naturalEnd + 1);

    const int64_t lineTop = top + lineY;
    // Characters of different sizes share one baseline, set by the deepest descent: a line top of
    // 21, height 16 and descent 4 put it at DestY + 33.
    const int64_t baseline = int64_t(DestY) + lineTop + lineH - lineDesc;
    // While text is being collected, layout ends at the first line whose baseline lies below the
    // inner area, so that line stays out of FormattedString. Otherwise such lines are laid out
    // too, and the clip cuts them.
    if (WriteFormattedString && baseline > innerBottom) {
      ended = true;
      break;
    }
    const int64_t lineBottom = int64_t(DestY) + lineTop + lineH;
    // The control only grows here, to the line's bottom plus the bottom margin, scaled by the
    // zoom. The pass then stops before the caret is placed, since the height it was laid out for
    // no longer holds.
    if (lineBottom > innerBottom && fAutoSize && Visible() && Parent()) {
      const int32_t wanted = TruncSat((double(lineBottom - DestY) + std::trunc(H * mBottom / 100) + 1) * zoom);
      if (wanted > Height()) {
        SetBounds(Left(), Top(), Width(), wanted);
        return;
      }
    }
    // Drawing pass.
    int64_t x = offset, natural = 0;
    for (int32_t i = s; i < endDraw; ++i) {
      fposxarray[size_t(i)] = Sat64(left + x);
      fposyarray[size_t(i)] = Sat64(lineTop);
      natural += fcache_w[size_t(i)];
      // Each position is scaled from the unrounded running sum, so truncation does not pile up:
      // widths of 7 at 1.25 give 8, 17 and 26, where adding truncated advances would reach only
      // 24.
      const int64_t nx = offset + int64_t(std::trunc(double(natural) * factor));
      const int32_t px = Sat64(int64_t(DestX) + left + x);
      if (collect) {
        glyphs.push_back({px, Sat64(baseline), i});
      } else {
        const TIECharInfo& f = FormatOf(i);
        ApplyFormat(C, f, 1.0);
        DrawChar(C, i, px, Sat64(baseline), clip, factor != 1 ? Sat64(int64_t(DestX) + left + nx) : INT32_MIN);
      }
      if (WriteFormattedString) fFormattedString.push_back(fText[size_t(i)]);
      x = nx;
    }
    // A line break, and the end of the text, sit at the line's end.
    if (endDraw < len && fText[size_t(endDraw)] == u'\n') {
      fposxarray[size_t(endDraw)] = Sat64(left + x);
      fposyarray[size_t(endDraw)] = Sat64(lineTop);
    } else if (endDraw == len) {
      fposxarray[size_t(len)] = Sat64(left + x);
      fposyarray[size_t(len)] = Sat64(lineTop);
    }
    if (WriteFormattedString) fFormattedString.push_back(u'\n');
    // On a wrapped line, next already belongs to the following line, so the caret's end is one
    // before it; a line from 0 with next 3 ends at 2.
    const int32_t caretEnd = paragraph ? endDraw : std::max(s, next - 1);
    fLines.push_back({s, next, caretEnd, Sat64(lineTop), lineH});
    lineY += int64_t(lineH) + fLineSpace;
    s = next;
  }

  // The caret.
  const int32_t caret = std::clamp(fInsertPos, 0, len);
  // Nothing was laid out, because the text is empty or its first character is too wide; the caret
  // goes to the inner corner with the inserting format's height.
  if (fLines.empty()) {
    fCaretX = left;
    fCaretY = top;
    MeasureChar(len);
    fCaretH = fcache_h[size_t(len)];
  } else {
    // If the caret's character was not laid out, the nearest earlier one that was gives the
    // position.
    int32_t p = caret;
    while (p > 0 && fposxarray[size_t(p)] < 0) --p;
    const int32_t l = LineOf(p);
    fCaretX = fposxarray[size_t(p)] < 0 ? left : fposxarray[size_t(p)];
    fCaretY = fposyarray[size_t(p)] < 0 ? top : fposyarray[size_t(p)];
    fCaretH = l >= 0 ? fLines[size_t(l)].Height : fLines.back().Height;
  }

  if (collect) {
    for (size_t g = 0; g < glyphs.size(); ++g) {
      const TGlyph& gl = glyphs[g];
      ApplyFormat(C, FormatOf(gl.I), zoom);
      // Only the distance from the destination corner is scaled: with DestX 100 and zoom 2, an X
      // of 121 lands at 142.
      const int32_t gx = TruncSat(DestX + std::trunc((double(gl.X) - DestX) * zoom));
      const int32_t gy = TruncSat(DestY + std::trunc((double(gl.Baseline) - DestY) * zoom));
      int32_t gapTo = INT32_MIN;
      // An equal baseline is taken to mean the same line; the background then runs on to the next
      // character, closing gaps left by rounding the zoomed positions.
      if (g + 1 < glyphs.size() && glyphs[g + 1].Baseline == gl.Baseline)
        gapTo = TruncSat(DestX + std::trunc((double(glyphs[g + 1].X) - DestX) * zoom));
      DrawChar(C, gl.I, gx, gy, clip, gapTo);
    }
    // Negative entries pass unscaled, which keeps the -1 mark intact at small zooms, where it
    // would otherwise truncate to 0.
    auto z = [zoom](int32_t v) { return v < 0 ? v : TruncSat(std::trunc(double(v) * zoom)); };
    for (size_t k = 0; k < fposxarray.size(); ++k) {
      fposxarray[k] = z(fposxarray[k]);
      fposyarray[k] = z(fposyarray[k]);
    }
    for (TLine& l : fLines) {
      l.Top = z(l.Top);
      l.Height = z(l.Height);
    }
    fCaretX = z(fCaretX);
    fCaretY = z(fCaretY);
    fCaretH = z(fCaretH);
  }

  // The empty line after a final break is laid out without the height check above, so a caret
  // below the inner area gets its own chance to enlarge the control.
  if (fAutoSize && Visible() && Parent() && int64_t(fCaretY) + fCaretH > TruncSat(innerH * zoom)) {
    const int32_t l = LineOf(caret);
    const int32_t wanted = Sat64(int64_t(fCaretY) + fCaretH + (l >= 0 ? std::max(0, fLines[size_t(l)].Height - fCaretH) : 0));
    if (wanted > Height()) SetBounds(Left(), Top(), Width(), wanted);
  }
  // Makes the position arrays agree with the caret, also where its character had no position of
  // its own.
  if (size_t(caret) < fposxarray.size()) {
    fposxarray[size_t(caret)] = fCaretX;
    fposyarray[size_t(caret)] = fCaretY;
  }
  (void)pc;
}

// Composes the control in a memory buffer and copies it to the window in one step, so no
// half-drawn state is seen. The system caret is removed first and created anew at the end, as its
// height may change with the text.
void TIETextControl::Paint() {
  if (!Visible() || !Parent() || !HandleAllocated()) return;
  if (CaretOwner() == FHandle) DestroyCaret();
  const int32_t cw = ClientWidth(), ch = ClientHeight();
  if (cw <= 0 || ch <= 0 || int64_t(cw) * ch > MaxSurfacePixels) return;
  fBackbuf.assign(size_t(cw) * size_t(ch), 0xFF000000u | (uint32_t(fBrush.Color) & 0xFFFFFF));
  // Background: the picture under a see-through control, then the brush.
  if (fBrush.Style != ::bsSolid && UnderBuffer.Bits) {
    // The picture uses the parent's coordinates, hence the shift by Left and Top; pixels beyond
    // its edges keep the brush colour.
    for (int32_t y = 0; y < ch; ++y) {
      const int64_t sy = int64_t(Top()) + y;
      if (sy < 0 || sy >= UnderBuffer.Height) continue;
      for (int32_t x = 0; x < cw; ++x) {
        const int64_t sx = int64_t(Left()) + x;
        if (sx < 0 || sx >= UnderBuffer.Width) continue;
        fBackbuf[size_t(y) * size_t(cw) + size_t(x)] = UnderBuffer.Bits[size_t(sy) * size_t(UnderBuffer.Width) + size_t(sx)];
      }
    }
  }
  const PlatformCanvas::HDC dc = PlatformCanvas::CreateMemoryDC();
  if (dc == PlatformCanvas::HDC::None) return;
  // The surface points straight into fBackbuf, which must not be resized until the device context
  // is deleted.
  PlatformCanvas::SelectSurface(dc, PlatformFonts::TSurface{fBackbuf.data(), cw, ch});
  {
    PlatformCanvas::TCanvas pcv(dc);
    TIECanvas c(&pcv, false, false);
    // PaintTo expects unzoomed sizes, so the client area is divided by the zoom: 300 pixels at
    // zoom 2 are passed as 150.
    PaintTo(&c, 0, 0, TruncSat(cw / fZoom), TruncSat(ch / fZoom));
  }
  PlatformCanvas::BitBlt(Canvas().Handle(), 0, 0, cw, ch, dc, 0, 0);
  PlatformCanvas::DeleteDC(dc);
  // This has to follow PaintTo, which computes the caret's position and height.
  if (Focused()) {
    CreateCaret(FHandle, 1, fCaretH);
    SetCaretPos(fCaretX, fCaretY);
    ShowCaret(FHandle);
  }
}

}  // namespace IEViews
