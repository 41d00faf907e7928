/*
 * Turns font attributes into platform font handles and text into positioned glyph outlines. A font
 * keeps its handle until an attribute that shapes it changes, and makes a new one when next asked;
 * the interface wrapper forwards to such a font and may own it. Both text routines run the same
 * layout object, which walks the decoded text once, moving a pen and breaking lines. Horizontal
 * alignment shifts a line's polygons once its width is known, and vertical alignment moves the
 * whole text at the end.
 */
#include "raster/Raster32.Fonts.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <strings.h>
#include <vector>

#include "raster/Raster32.Paths.h"

namespace {

// A * B / C rounded half away from zero (the platform's MulDiv); 0 for C = 0.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  // The 64-bit product cannot overflow: two 32-bit factors give at most 2^62.
  const int64_t p = int64_t(a) * b;
  // Adding half the divisor before dividing rounds to nearest, and working on absolute values
  // makes negative input mirror positive input. For -11 * 72 / 96: (792 + 48) / 96 = 8, and the
  // sign is put back below.
  const int64_t q = (std::llabs(p) + std::llabs(int64_t(c)) / 2) / std::llabs(int64_t(c));
  const int64_t r = ((p < 0) != (c < 0)) ? -q : q;
  // Kept symmetric, so that the callers' negation cannot overflow.
  return static_cast<int32_t>(std::clamp<int64_t>(r, -INT32_MAX, INT32_MAX));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TFont

void TFont::Changed() {
  // The handle is dropped before the event, so a listener that calls Handle() gets one made from
  // the new attributes.
  FHandle = 0;
  if (OnChange) OnChange(this);
}

void TFont::SetName(const TFontName& Value) {
  // An empty name is ignored and the current one stays.
  if (Value.empty() || Value == FName) return;
  FName = Value;
  Changed();
}

// The minus sign turns the usual negative character height into a positive size: a height of -11
// at 96 pixels per inch gives 8 points.
int32_t TFont::Size() const { return -MulDiv(FHeight, 72, FPixelsPerInch); }

// 10 points at 96 pixels per inch: (960 + 36) / 72 = 13, so the height becomes -13, which Size()
// reads back as 10.
void TFont::SetSize(int32_t Value) { SetHeight(-MulDiv(Value, FPixelsPerInch, 72)); }

void TFont::SetHeight(int32_t Value) {
  // As in the other setters, an equal value returns early, so it neither discards the handle nor
  // runs OnChange.
  if (Value == FHeight) return;
  FHeight = Value;
  Changed();
}

void TFont::SetCharset(TFontCharset Value) {
  if (Value == FCharset) return;
  FCharset = Value;
  Changed();
}

void TFont::SetColor(TColor Value) {
  if (Value == FColor) return;
  FColor = Value;
  if (OnChange) OnChange(this);  // the colour is not part of the handle
}

void TFont::SetPitch(TFontPitch Value) {
  if (Value == FPitch) return;
  FPitch = Value;
  Changed();
}

void TFont::SetStyle(TFontStyles Value) {
  // Unknown bits are removed before the comparison, so they can neither be stored nor count as a
  // change.
  Value &= fsBold | fsItalic | fsUnderline | fsStrikeOut;
  if (Value == FStyle) return;
  FStyle = Value;
  Changed();
}

void TFont::SetOrientation(int32_t Value) {
  if (Value == FOrientation) return;
  FOrientation = Value;
  Changed();
}

void TFont::SetQuality(uint8_t Value) {
  if (Value == FQuality) return;
  FQuality = Value;
  Changed();
}

// Quality is a separate argument so that a caller can ask for another rendering than the font's
// own; Handle() passes FQuality.
PlatformFonts::TLogFont LogFontOf(const TFont& Font, uint8_t Quality) {
  PlatformFonts::TLogFont lf;
  lf.Height = Font.Height();
  lf.Width = 0;
  lf.Escapement = lf.Orientation = Font.Orientation();
  // Bold is one bit here, so a weight of 600 taken over by SetHandle becomes 700 when the font is
  // made again.
  lf.Weight = (Font.Style() & fsBold) ? 700 : 400;
  lf.Italic = Font.Style() & fsItalic;
  lf.Underline = Font.Style() & fsUnderline;
  lf.StrikeOut = Font.Style() & fsStrikeOut;
  lf.CharSet = Font.Charset();
  lf.FaceName = strcasecmp(Font.Name().c_str(), "Default") == 0 ? "MS Sans Serif" : Font.Name();
  lf.Quality = Quality;
  lf.OutPrecision = Font.Orientation() != 0 ? 7 : 0;  // TrueType-only when turned
  lf.ClipPrecision = 0;
  lf.PitchAndFamily = Font.Pitch() == fpVariable ? PlatformFonts::VARIABLE_PITCH
                      : Font.Pitch() == fpFixed  ? PlatformFonts::FIXED_PITCH
                                                 : PlatformFonts::DEFAULT_PITCH;
  return lf;
}

HFONT TFont::Handle() {
  // Zero means "not made yet"; if creation returns zero, the next call tries again.
  if (FHandle == 0) FHandle = PlatformFonts::CreateFontIndirect(LogFontOf(*this, FQuality));
  return FHandle;
}

// Writes the fields directly instead of using the setters, so listeners hear one change instead of
// one per attribute. Colour and pixels per inch are not taken from the logical font and keep their
// values.
void TFont::SetHandle(HFONT AHandle) {
  PlatformFonts::TLogFont lf;
  if (!PlatformFonts::GetLogFont(AHandle, lf)) return;
  FName = lf.FaceName;
  FHeight = lf.Height;
  FOrientation = lf.Orientation;
  FStyle = (lf.Weight >= 600 ? fsBold : 0) | (lf.Italic ? fsItalic : 0) | (lf.Underline ? fsUnderline : 0) |
           (lf.StrikeOut ? fsStrikeOut : 0);
  FCharset = lf.CharSet;
  FQuality = lf.Quality;
  // Just the low two bits are compared as the pitch; the other bits of the field are dropped.
  FPitch = (lf.PitchAndFamily & 3) == PlatformFonts::VARIABLE_PITCH ? fpVariable
           : (lf.PitchAndFamily & 3) == PlatformFonts::FIXED_PITCH  ? fpFixed
                                                                    : fpDefault;
  Changed();
  // Must follow Changed(), which resets FHandle to zero; the other way round the given handle
  // would be lost.
  FHandle = AHandle;
}

// Copies the fields and notifies once, even if nothing differs. The handle and OnChange are not
// copied: this font makes its own handle on demand and keeps its own listener.
void TFont::Assign(const TFont& Source) {
  if (&Source == this) return;
  FPixelsPerInch = Source.FPixelsPerInch;
  FName = Source.FName;
  FHeight = Source.FHeight;
  FCharset = Source.FCharset;
  FPitch = Source.FPitch;
  FStyle = Source.FStyle;
  FOrientation = Source.FOrientation;
  FQuality = Source.FQuality;
  FColor = Source.FColor;
  Changed();
}

// ---------------------------------------------------------------------------------------
// TFontImp

TFontImp::TFontImp() : FFont(new TFont()), FOwnsFont(true) {}

TFontImp::TFontImp(HFONT AHandle) : FFont(new TFont()), FOwnsFont(true) { FFont->SetHandle(AHandle); }

TFontImp::TFontImp(TFont* BaseFont, bool AOwnsFont) : FFont(BaseFont), FOwnsFont(AOwnsFont) {}

TFontImp::~TFontImp() {
  if (FOwnsFont) delete FFont;
}

void TFontImp::ChangeFont(TFont* NewFont, bool AOwnsFont) {
  // Passing the font already wrapped does not free it, so such a call can be used to change
  // ownership alone.
  if (FOwnsFont && NewFont != FFont) delete FFont;
  FFont = NewFont;
  FOwnsFont = AOwnsFont;
}

// Goes through the setters, so each attribute that differs sends its own notification. Orientation
// and quality are not part of IFont1 and stay as they are.
void TFontImp::Assign(IFont1* Source) {
  if (!Source) return;
  FFont->SetPixelsPerInch(Source->GetFontPixelsPerInch());
  FFont->SetName(Source->GetFontName());
  FFont->SetHeight(Source->GetFontHeight());
  FFont->SetPitch(Source->GetFontPitch());
  FFont->SetStyle(Source->GetFontStyle());
  FFont->SetColor(Source->GetFontColor());
  FFont->SetCharset(Source->GetFontCharset());
}

// ---------------------------------------------------------------------------------------
// Text outlines

namespace {

// Close to the largest float, so comparing a pen position with it never causes a line break.
constexpr float NoLimit = 3.4e38f;

// The polygons of a flattened path, for moving laid-out glyphs.
struct TPathAccess : TFlattenedPath {
  // Naming FPath through the derived struct satisfies protected access, yet the member pointer
  // belongs to TFlattenedPath and so works on any such path; P need not be a TPathAccess.
  static TArrayOfArrayOfFloatPoint& Polygons(TFlattenedPath& P) { return P.*(&TPathAccess::FPath); }
};

struct TPathDelete {
  void operator()(TCustomPath* p) const { delete p; }
};

// Lays out one text and is meant for a single Run, since the pen and line state start from the
// member initialisers. FX and FY are the pen on the baseline. FPolys[k] is the polygon count
// before character k, so that character owns the polygons from FPolys[k] up to FPolys[k + 1].
// Without a path the counts stay zero and just the pen moves.
class TLayout {
 public:
  TLayout(HFONT Font, TFlattenedPath* Path, const TFloatRect& R, uint32_t Flags, std::u16string_view Text)
      : FFont(Font), FPath(Path), FRect(R), FFlags(Flags) {
    FText = PlatformFonts::DecodeUtf16(Text);
  }

  void Run() {
    PlatformFonts::TTextMetrics tm;
    // Without metrics nothing is laid out, and the path receives no glyphs.
    if (!PlatformFonts::GetTextMetrics(FFont, tm)) return;
    FHeight = static_cast<float>(tm.Height);
    FAscent = static_cast<float>(tm.Ascent);
    FBlank = Advance(' ');
    FX = FRect.Left;
    FY = FRect.Top + FAscent;
    const bool hasWidth = FRect.Right > FRect.Left;
    // The break inside a word applies when drawing into a rectangle with a width; a layout without
    // a path can still break at blanks through FRight.
    FMaxX = FPath && hasWidth ? FRect.Right : NoLimit;
    FSingle = FFlags & TextSingleLine;
    if (FSingle || !hasWidth) {
      // Justifying and wrapping need a width and several lines; clearing both bits turns justify
      // into left alignment, whose value is 0.
      if ((FFlags & 3) == TextAlignJustify) FFlags &= ~3u;
      FFlags &= ~TextWordWrap;
      FMaxX = NoLimit;
    }
    FRight = hasWidth ? FRect.Right : NoLimit;
    const size_t n = FText.size();
    // One entry more than there are characters, so that FPolys[k + 1] exists for the last one.
    FPolys.assign(n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
      FPolys[i] = Count();
      char32_t c = FText[i];
      if (c > 32) {
        const float adv = Advance(c);
        if (FX + adv > FMaxX) {
          // A blank just before the break would count as line width and as a gap to stretch, so it
          // is taken back before the line is aligned.
          if (i > 0 && FText[i - 1] == ' ') {
            FX -= FBlank;
            --FBlanks;
          }
          NewLine(i, false);
          // Still too wide on a fresh line: the character can never fit, so layout stops here and
          // the rest of the text is left out.
          if (FX + adv > FMaxX) {
            FStopped = i;
            break;
          }
        }
        AddGlyph(c);
        FX += adv;
        FWidest = std::max(FWidest, FX);
        continue;
      }
      // In single-line mode every control character acts as a blank. Otherwise those other than a
      // line feed are skipped, so a CR LF pair breaks the line once.
      if (FSingle) c = ' ';
      if (c == '\n') {
        NewLine(i, true);
      } else if (c == ' ') {
        float need = FBlank;
        // With word wrap the question is whether the next word fits, not whether the blank does.
        // At FX = 90 with a right edge of 100, a word 24 wide gives 114, so the line breaks here
        // and the blank is swallowed.
        if (FFlags & TextWordWrap) {
          need = 0;
          for (size_t k = i + 1; k < n && FText[k] != ' ' && FText[k] != '\r' && FText[k] != '\n'; ++k)
            need += Advance(FText[k]);
        }
        if (FX + need > FRight) {
          NewLine(i, false);
        } else {
          FX += FBlank;
          ++FBlanks;
        }
      }
    }
    const size_t end = std::min(FStopped, n);
    FPolys[end] = Count();
    // The last line never passes through NewLine, so it is aligned here; a justified last line
    // stays at the left.
    if (FPath && ((FFlags & 3) == TextAlignCenter || (FFlags & 3) == TextAlignRight)) AlignLine(end, true);
    const float bottom = FY - FAscent + FHeight;
    if (FPath && (FFlags & (TextVCenter | TextBottom))) {
      // For a rectangle from 0 to 100 and two lines of 20, bottom is 40 and the offset 60, or 30
      // when centred. Text taller than the rectangle gives a negative offset and moves up.
      float offset = FRect.Bottom - bottom;
      if (FFlags & TextVCenter) offset *= 0.5f;
      for (auto& poly : TPathAccess::Polygons(*FPath))
        for (TFloatPoint& p : poly) p.Y += offset;
    }
  }

 private:
  // Advances come in 1/64 pixel: 352 means 5.5 pixels.
  float Advance(char32_t c) { return static_cast<float>(PlatformFonts::CharAdvance64(FFont, c)) / 64.0f; }
  size_t Count() const { return FPath ? FPath->Path().size() : 0; }

  void AddGlyph(char32_t c) {
    if (!FPath) return;
    std::vector<PlatformFonts::TOutlineCommand> cmds;
    // A character without an outline adds nothing, but Run still advances the pen past it.
    if (!PlatformFonts::GlyphOutline(FFont, c, cmds)) return;
    for (const auto& cmd : cmds) {
      switch (cmd.Kind) {
        case PlatformFonts::TOutlineCommand::Move:
          FPath->MoveTo(cmd.X[0] + FX, cmd.Y[0] + FY);
          break;
        case PlatformFonts::TOutlineCommand::Line:
          FPath->LineTo(cmd.X[0] + FX, cmd.Y[0] + FY);
          break;
        case PlatformFonts::TOutlineCommand::Conic:
          FPath->ConicTo(cmd.X[0] + FX, cmd.Y[0] + FY, cmd.X[1] + FX, cmd.Y[1] + FY);
          break;
        case PlatformFonts::TOutlineCommand::Cubic:
          FPath->CurveTo(cmd.X[0] + FX, cmd.Y[0] + FY, cmd.X[1] + FX, cmd.Y[1] + FY, cmd.X[2] + FX, cmd.Y[2] + FY);
          break;
        case PlatformFonts::TOutlineCommand::Close:
          FPath->ClosePath();
          break;
      }
    }
  }

  void Shift(size_t FromPoly, size_t ToPoly, float Dx) {
    auto& polys = TPathAccess::Polygons(*FPath);
    for (size_t k = FromPoly; k < ToPoly && k < polys.size(); ++k)
      for (TFloatPoint& p : polys[k]) p.X += Dx;
  }

  // Aligns the line from FLineStart up to character End (exclusive).
  void AlignLine(size_t End, bool Last) {
    // Negative when the line is wider than the room, which also handles a rectangle without width.
    // With Left = Right = 100 and text 40 wide, FX is 140 and room is -41; centring shifts by -20,
    // so the text runs from 80 to 120.
    const float room = FRect.Right - FX - 1;
    switch (FFlags & 3) {
      case TextAlignCenter:
        Shift(FPolys[FLineStart], Count(), static_cast<float>(std::nearbyint(room * 0.5f)));
        break;
      case TextAlignRight:
        Shift(FPolys[FLineStart], Count(), static_cast<float>(std::nearbyint(room)));
        break;
      case TextAlignJustify: {
        if (Last || FBlanks <= 0) break;
        // On a first line with room 12 and three blanks, each blank adds 4: the words move by 0,
        // 4, 8 and 12.
        const float per = room / static_cast<float>(FBlanks);
        float acc = 0;
        for (size_t k = FLineStart; k < End; ++k) {
          if (FText[k] == ' ') acc += per;
          Shift(FPolys[k], FPolys[k + 1], acc);
        }
        break;
      }
      default:
        break;
    }
  }

  void NewLine(size_t At, bool LineFeed) {
    if (FSingle) return;
    // Closes the polygon range of the line's last character, which the justify loop reads as
    // FPolys[k + 1]. Aligning must also come before FX is reset, because the free room is worked
    // out from it.
    FPolys[At] = Count();
    if (FPath) AlignLine(At, LineFeed);
    FX = FRect.Left;
    FY += FHeight;
    FLineStart = At;
    FBlanks = 0;
  }

  HFONT FFont;
  TFlattenedPath* FPath;
  TFloatRect FRect;
  uint32_t FFlags;
  std::u32string FText;
  std::vector<size_t> FPolys;
  float FHeight = 0, FAscent = 0, FBlank = 0, FX = 0, FY = 0, FMaxX = NoLimit, FRight = NoLimit, FWidest = 0;
  bool FSingle = false;
  size_t FLineStart = 0;
  int32_t FBlanks = 0;
  size_t FStopped = SIZE_MAX;
};

}  // namespace

void TextToPath(HFONT Font, TCustomPath* Path, const TFloatRect& DstRect, uint32_t Flags, std::u16string_view Text) {
  std::unique_ptr<TCustomPath, TPathDelete> temp;
  TFlattenedPath* flat = nullptr;
  if (Path) {
    flat = dynamic_cast<TFlattenedPath*>(Path);
    if (flat) {
      // The vertical shift moves every polygon in the path, so it has to start out empty.
      flat->Clear();
    } else {
      // Other path classes do not expose polygons to shift, so the text is laid out in a temporary
      // flattened path and handed over with Assign.
      temp.reset(New<TFlattenedPath>());
      flat = static_cast<TFlattenedPath*>(temp.get());
    }
    flat->BeginPath();
  }
  TLayout(Font, flat, DstRect, Flags, Text).Run();
  if (temp)
    Path->Assign(temp.get());
  else if (flat)
    flat->EndPath();
}

TFloatRect MeasureText(HFONT Font, const TFloatRect& DstRect, std::u16string_view Text, uint32_t Flags) {
  TLayout(Font, nullptr, DstRect, Flags, Text).Run();
  // In the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
  auto r = [](float v) { return static_cast<float>(std::nearbyint(v)); };
  return {r(DstRect.Left), r(DstRect.Top), r(DstRect.Right), r(DstRect.Bottom)};
}
