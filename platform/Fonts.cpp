/*
 * Turns logical font descriptions into text measurements, pixels and vector outlines. A handle
 * leads to a description, the description to a FreeType face picked by fontconfig, and the face
 * with a size to a cached record that serves advances and glyph images. One process-wide engine
 * holds these caches behind a recursive lock, kept while a record is in use. Sizes share faces, so
 * the size must be selected again before a glyph is loaded or size metrics are read. Upright text
 * is blended from cached coverage images; turned text renders its outlines directly into the
 * surface.
 */
#include "platform/Fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <array>
#include <memory>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define PWK_FONTS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PWK_FONTS_ASAN 1
#endif
#endif
#ifdef PWK_FONTS_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace PlatformFonts {

namespace {

// Sizes beyond this many pixels per em are drawn at this size: glyph images stay bounded
// whatever height a font asks for.
constexpr int32_t MaxPixelsPerEm = 2048;
// Used for a Height of 0, which Sized leaves untouched.
constexpr int32_t DefaultPixelsPerEm = 12;
// Rendered glyphs kept per process before the caches start over, by count and by bytes
// (large sizes make large images).
constexpr size_t MaxCachedGlyphs = 8192;
// 64 shifted by 20 bits is 67,108,864 bytes.
constexpr size_t MaxCachedGlyphBytes = size_t(64) << 20;

// An opened face. Its FT_Face carries one current size and one glyph slot, shared by the fonts
// that resolve to it.
struct TFace {
  FT_Face Face = nullptr;
  std::string FamilyName, FileName;
};

// Coverage holds Width * Rows bytes, top row first and without padding, 0 for empty to 255 for
// full. Left and Top place the first pixel relative to the pen and the baseline, Top counting
// upwards. An image with no rows stands for a glyph that could not be rendered.
struct TGlyphImage {
  int32_t Left = 0, Top = 0, Width = 0, Rows = 0;
  std::vector<uint8_t> Coverage;
};

// A resolved logical font: its face at a size.
struct TSizedFont {
  TFace* Face = nullptr;
  int32_t PixelsPerEm = DefaultPixelsPerEm;
  int32_t Ascent = 0, Descent = 0;
  int64_t UnderlinePos = 0, UnderlineThickness = 64;  // 1/64 pixel, below the baseline
  // Glyphs are rendered without grey levels.
  bool Mono = false;
  // Set when the weight asks for bold but the face is not bold itself; outlines and advances are
  // then thickened by 1/64 em.
  bool Bold = false;
  bool Underline = false, StrikeOut = false;
  // The angle of the baseline in tenths of a degree, counter-clockwise, 0..3599.
  int32_t Escapement = 0;
  std::unordered_map<char32_t, int64_t> Advances;
  // The common characters without a lookup: advances (-1: not yet known) and glyphs per
  // sub-pixel phase.
  std::array<int64_t, 128> AsciiAdvances = MakeUnknown();
  // Indexed by character * 4 + phase: 'A' (65) at phase 2 is entry 262.
  std::array<std::unique_ptr<TGlyphImage>, 128 * 4> AsciiGlyphs;

  static std::array<int64_t, 128> MakeUnknown() {
    std::array<int64_t, 128> a;
    a.fill(-1);
    return a;
  }
};


class TFontEngine {
 public:
  static TFontEngine& Instance() {
    static TFontEngine* engine = new TFontEngine();  // lives to the end of the process
    return *engine;
  }

  // Recursive because callers already holding it reach Get through Sized, and Get locks again.
  std::recursive_mutex Lock;

  // A handle is the index in FFonts plus one, which leaves 0 free to mean no font. Entries are not
  // removed, so a handle keeps its meaning for the life of the process.
  HFONT Create(const TLogFont& Font) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    for (size_t i = 0; i < FFonts.size(); ++i)
      if (FFonts[i] == Font) return static_cast<HFONT>(i + 1);
    FFonts.push_back(Font);
    return static_cast<HFONT>(FFonts.size());
  }

  bool Get(HFONT Font, TLogFont& Out) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    if (Font == 0 || Font > FFonts.size()) return false;
    Out = FFonts[Font - 1];
    return true;
  }

  // The face and size of a handle; nullptr when no face can be loaded. Unknown handles
  // take the stock font.
  TSizedFont* Sized(HFONT Font) {
    // The caller holds Lock. A failed lookup leaves an entry with a null Face, so the next call
    // returns nullptr without searching again. FSized is a map whose entries stay in place, so the
    // returned pointer remains good after other fonts are added.
    auto it = FSized.find(Font);
    if (it != FSized.end()) return it->second.Face ? &it->second : nullptr;
    TLogFont lf;
    // The default description has an empty face name and a Height of 0, which lead to "sans-serif"
    // at 12 pixels per em.
    if (!Get(Font, lf)) lf = TLogFont{};
    TSizedFont& s = FSized[Font];
    s.Face = Resolve(lf);
    if (!s.Face) return nullptr;
    FT_Face face = s.Face->Face;
    // INT32_MIN has no positive counterpart in 32 bits, so it is caught before the negation.
    if (lf.Height < 0)
      s.PixelsPerEm = lf.Height == INT32_MIN ? MaxPixelsPerEm : -lf.Height;
    else if (lf.Height > 0) {
      // Converts a cell height to an em height. With an ascender of 1900, a descender of -500 and
      // 2048 units per em, a Height of 16 gives 16 * 2048 / 2400 = 13.65, rounded to 14.
      const double cell = static_cast<double>(face->ascender) - face->descender;
      s.PixelsPerEm = cell > 0 ? static_cast<int32_t>(std::min<double>(
                                     MaxPixelsPerEm, std::lround(lf.Height * double(face->units_per_EM) / cell)))
                               : lf.Height;
    }
    s.PixelsPerEm = std::clamp(s.PixelsPerEm, 1, MaxPixelsPerEm);
    s.Mono = lf.Quality == fqNonAntialiased || lf.Quality == fqDraft;
    s.Underline = lf.Underline;
    s.StrikeOut = lf.StrikeOut;
    // The second remainder brings negative angles into range: -900 becomes 2700.
    s.Escapement = static_cast<int32_t>(((int64_t(lf.Escapement) % 3600) + 3600) % 3600);
    s.Bold = lf.Weight >= 600 && !(s.Face->Face->style_flags & FT_STYLE_FLAG_BOLD);
    // Must come before the metrics are read, as the face may still be set to the size of another
    // font.
    Select(s);
    // FreeType gives these in 1/64 pixel; both are rounded up so that the cell holds the full
    // extent. 705 becomes (705 + 63) >> 6 = 12.
    s.Ascent = static_cast<int32_t>((face->size->metrics.ascender + 63) >> 6);
    s.Descent = static_cast<int32_t>((-face->size->metrics.descender + 63) >> 6);
    // The underline fields are in font units, which need a scalable face; other faces keep the
    // defaults of 0 and 64. FreeType counts the position upwards from the baseline, hence the
    // change of sign, and the thickness is held to at least one pixel.
    if (FT_IS_SCALABLE(face)) {
      s.UnderlinePos = -FT_MulFix(face->underline_position, face->size->metrics.y_scale);
      s.UnderlineThickness = std::max<int64_t>(64, FT_MulFix(face->underline_thickness, face->size->metrics.y_scale));
    }
    return &s;
  }

  // Cheap enough to repeat before a load, and needed there: an advance served from the cache does
  // not touch the face's size.
  void Select(const TSizedFont& S) { FT_Set_Pixel_Sizes(S.Face->Face, 0, static_cast<FT_UInt>(S.PixelsPerEm)); }

  // Returns 1/64 pixels, unrounded, so that sums over a line do not gather rounding errors. A
  // cache miss loads the character and overwrites the face's glyph slot, so a caller that needs
  // its own glyph must ask for the advance first. A character that fails to load has an advance of
  // 0 before any bold widening.
  int64_t Advance(TSizedFont& S, char32_t Ch) {
    if (Ch < 128 && S.AsciiAdvances[Ch] >= 0) return S.AsciiAdvances[Ch];
    auto it = S.Advances.find(Ch);
    if (it != S.Advances.end()) return it->second;
    Select(S);
    int64_t adv = 0;
    if (FT_Load_Char(S.Face->Face, Ch, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0)
      adv = S.Face->Face->glyph->advance.x;
    // PixelsPerEm counts as 1/64 pixels here: at 32 pixels per em the advance grows by 32/64, half
    // a pixel.
    if (S.Bold) adv += S.PixelsPerEm;  // emboldening widens by 1/64 em
    if (Ch < 128)
      S.AsciiAdvances[Ch] = adv;
    else if (S.Advances.size() < 65536)
      S.Advances.emplace(Ch, adv);
    return adv;
  }

  // The coverage of one glyph at a sub-pixel phase (0..3 quarters of a pixel).
  const TGlyphImage* Glyph(HFONT Font, TSizedFont& S, char32_t Ch, int Phase) {
    // Images handed out earlier are no longer in use when the next one is asked for, so
    // the caches may start over here.
    if (FGlyphBytes > MaxCachedGlyphBytes) {
      // Both stores count towards FGlyphBytes, so both are emptied before it returns to zero.
      // Image pointers from earlier calls dangle after this.
      FGlyphs.clear();
      for (auto& [handle, sized] : FSized)
        for (auto& g : sized.AsciiGlyphs) g.reset();
      FGlyphBytes = 0;
    }
    TGlyphImage* entry;
    if (Ch < 128) {
      auto& cached = S.AsciiGlyphs[Ch * 4 + static_cast<uint32_t>(Phase)];
      if (cached) return cached.get();
      // The empty image enters the cache before rendering, so a glyph that fails below is
      // remembered as empty and not tried again.
      cached = std::make_unique<TGlyphImage>();
      entry = cached.get();
    } else {
      // The phase takes bits 0 and 1, the character starts at bit 2 and the handle at bit 34.
      // Handle 1, U+00E9 and phase 3 give 0x4000003A7.
      const uint64_t key = (uint64_t(Font) << 34) | (uint64_t(Ch) << 2) | uint64_t(Phase);
      auto it = FGlyphs.find(key);
      if (it != FGlyphs.end()) return &it->second;
      if (FGlyphs.size() >= MaxCachedGlyphs) {
        // The ASCII images survive this clearing, so the total is reduced instead of reset. Images
        // left empty by a failure were not added to it, and the min keeps the unsigned total from
        // wrapping below zero.
        for (const auto& [key, img] : FGlyphs) FGlyphBytes -= std::min(FGlyphBytes, img.Coverage.size() + sizeof(TGlyphImage));
        FGlyphs.clear();
      }
      // An unordered_map keeps its elements in place when it grows, so the pointer holds until the
      // map is cleared.
      entry = &FGlyphs[key];
    }
    TGlyphImage& img = *entry;
    Select(S);
    FT_Face face = S.Face->Face;
    if (FT_Load_Char(face, Ch, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return &img;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return &img;
    // The strength is in 1/64 pixel and equals the widening added by Advance, so shape and spacing
    // agree.
    if (S.Bold) FT_Outline_Embolden(&slot->outline, S.PixelsPerEm);
    // 16/64 is a quarter of a pixel: phase 3 moves the outline right by 48/64. This has to precede
    // rendering, because coverage depends on where the edges fall within a pixel.
    FT_Outline_Translate(&slot->outline, Phase * 16, 0);
    if (FT_Render_Glyph(slot, S.Mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return &img;
    const FT_Bitmap& bm = slot->bitmap;
    img.Left = slot->bitmap_left;
    img.Top = slot->bitmap_top;
    img.Width = static_cast<int32_t>(bm.width);
    img.Rows = static_cast<int32_t>(bm.rows);
    img.Coverage.assign(static_cast<size_t>(img.Width) * img.Rows, 0);
    FGlyphBytes += img.Coverage.size() + sizeof(TGlyphImage);
    for (int32_t y = 0; y < img.Rows; ++y) {
      // Rows lie pitch bytes apart, which can differ from the width, above all for one-bit
      // bitmaps.
      const uint8_t* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
      for (int32_t x = 0; x < img.Width; ++x) {
        uint8_t c;
        // One-bit rows hold eight pixels to a byte, leftmost in the highest bit: x = 10 tests 0x20
        // in byte 1. Expanding them to 0 or 255 lets the drawing code treat both kinds of image
        // alike.
        if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
          c = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        else
          c = row[x];
        img.Coverage[static_cast<size_t>(y) * img.Width + x] = c;
      }
    }
    return &img;
  }

 private:
  TFontEngine() {
    {
      // fontconfig loses a block while it parses its configuration, once per process. The
      // leak checker of sanitized builds ignores what is allocated here: a suppression would
      // have it start the symbolizer at the exit of every process that draws text (half a
      // second each).
#ifdef PWK_FONTS_ASAN
      __lsan::ScopedDisabler configuration;
#endif
      FcInit();
    }
    // Without a library Resolve returns nullptr, so Sized fails for whatever font is asked for.
    if (FT_Init_FreeType(&FLibrary) != 0) FLibrary = nullptr;
  }

  // Looks in two caches: FByName by what was requested, then FFaces by the file and index that
  // fontconfig chose. Different names can therefore share one opened face. Height plays no part,
  // since size belongs to TSizedFont.
  TFace* Resolve(const TLogFont& Font) {
    if (!FLibrary) return nullptr;
    std::string name = Font.FaceName.empty() ? "sans-serif" : Font.FaceName;
    // The flags follow a separator: "Sans" in bold, upright and fixed pitch ends in 101.
    const std::string key = name + '\x01' + std::to_string(Font.Weight >= 600) + std::to_string(Font.Italic) +
                            std::to_string(Font.PitchAndFamily & 3);
    auto it = FByName.find(key);
    if (it != FByName.end()) return it->second;
    std::string file;
    int index = 0;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, Font.Weight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, Font.Italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    if ((Font.PitchAndFamily & 3) == FIXED_PITCH) FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // fontconfig expects both substitutions before a match; they apply the configured aliases and
    // fill in the properties left unset.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
      // The string belongs to the match, so it is copied into file before the match is destroyed.
      FcChar8* f = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &f) == FcResultMatch && f) file = reinterpret_cast<const char*>(f);
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    TFace* face = nullptr;
    if (!file.empty()) {
      // A font collection holds several faces in one file, so the file name alone would not
      // identify a face.
      const std::string faceKey = file + '\x01' + std::to_string(index);
      auto f = FFaces.find(faceKey);
      if (f != FFaces.end())
        face = &f->second;
      else {
        FT_Face ft = nullptr;
        if (FT_New_Face(FLibrary, file.c_str(), index, &ft) == 0) {
          FT_Select_Charmap(ft, FT_ENCODING_UNICODE);
          // TSizedFont and FByName keep pointers to this entry; std::map does not move it when
          // others are added.
          TFace& nf = FFaces[faceKey];
          nf.Face = ft;
          nf.FileName = file;
          nf.FamilyName = ft->family_name ? ft->family_name : "";
          face = &nf;
        }
      }
    }
    // A null result is stored as well, so a font that cannot be opened costs one search per key.
    FByName[key] = face;
    return face;
  }

  FT_Library FLibrary = nullptr;
  std::vector<TLogFont> FFonts;
  std::map<std::string, TFace> FFaces;
  std::map<std::string, TFace*> FByName;
  // Filled on first use of a handle by Sized.
  std::map<HFONT, TSizedFont> FSized;
  std::unordered_map<uint64_t, TGlyphImage> FGlyphs;
  // The coverage bytes, plus a fixed share per image, of FGlyphs and the AsciiGlyphs arrays
  // together.
  size_t FGlyphBytes = 0;
};

// Red and blue are blended in one multiplication, with a gap of eight bits between them. The
// weights add up to 256, so a channel reaches at most 255 * 256 + 128 and cannot spill into its
// neighbour. Coverage 255 becomes weight 256 and gives the pure colour; coverage 128 becomes 129,
// so 200 over 0 yields (25800 + 128) >> 8 = 101.
uint32_t Mix(uint32_t Pixel, uint32_t Color, uint32_t Coverage) {
  // Colour channels by coverage (taken as 0..256); alpha stays.
  const uint32_t w = Coverage + (Coverage >> 7), nw = 256 - w;
  const uint32_t rb = (((Color & 0x00FF00FFu) * w + (Pixel & 0x00FF00FFu) * nw + 0x00800080u) >> 8) & 0x00FF00FFu;
  const uint32_t g = (((Color & 0x0000FF00u) * w + (Pixel & 0x0000FF00u) * nw + 0x00008000u) >> 8) & 0x0000FF00u;
  return (Pixel & 0xFF000000u) | rb | g;
}

// $BBGGRR to the surface's blue, green, red order.
uint32_t SurfaceColor(uint32_t ColorRGB) {
  // 0x336699 becomes 0x996633. The top byte comes out zero, which lets callers combine the result
  // with a pixel's alpha by a plain OR.
  return ((ColorRGB & 0xFF) << 16) | (ColorRGB & 0xFF00) | ((ColorRGB >> 16) & 0xFF);
}

// Clips that do not overlap the surface can come back with Left >= Right or Top >= Bottom; the
// caller has to test for that.
TClip Intersect(const TClip& a, const TSurface& s) {
  return {std::max(a.Left, 0), std::max(a.Top, 0), std::min(a.Right, s.Width), std::min(a.Bottom, s.Height)};
}

// Right and bottom edges are exclusive. C must already lie within the surface, since the writes
// are checked against nothing else.
void FillSpan(const TSurface& S, const TClip& C, int64_t X1, int64_t X2, int64_t Y1, int64_t Y2, uint32_t Color) {
  for (int64_t y = std::max<int64_t>(Y1, C.Top); y < std::min<int64_t>(Y2, C.Bottom); ++y)
    for (int64_t x = std::max<int64_t>(X1, C.Left); x < std::min<int64_t>(X2, C.Right); ++x) {
      uint32_t& p = S.Bits[y * S.Width + x];
      p = (p & 0xFF000000u) | Color;
    }
}

// Turned text: each glyph outline is rotated about its origin and rendered straight into
// the surface, so the letters keep their shape at any angle.
struct TSpanTarget {
  const TSurface* Surface;
  // Must lie within Surface, because RenderSpans tests against this rectangle alone.
  TClip Clip;
  // In surface order with a zero top byte, as SurfaceColor returns it.
  uint32_t Color;
  bool Mono;
};

// Spans come in the outline's frame, y upwards: span row y covers the device row -y - 1.
void RenderSpans(int y, int count, const FT_Span* spans, void* user) {
  const auto* t = static_cast<const TSpanTarget*>(user);
  // Span row -1 is device row 0, and span row -5 is device row 4.
  const int64_t row = -int64_t(y) - 1;
  if (row < t->Clip.Top || row >= t->Clip.Bottom) return;
  uint32_t* line = t->Surface->Bits + row * t->Surface->Width;
  for (int i = 0; i < count; ++i) {
    uint32_t c = spans[i].coverage;
    // The rasterizer delivers grey levels in this mode, so one-bit text is made by a threshold at
    // half coverage.
    if (t->Mono) c = c >= 128 ? 255 : 0;
    if (c == 0) continue;
    const int64_t x0 = std::max<int64_t>(spans[i].x, t->Clip.Left);
    const int64_t x1 = std::min<int64_t>(int64_t(spans[i].x) + spans[i].len, t->Clip.Right);
    for (int64_t x = x0; x < x1; ++x) line[x] = c == 255 ? (line[x] & 0xFF000000u) | t->Color : Mix(line[x], t->Color, c);
  }
}

// Direct mode hands the spans to RenderSpans instead of filling a bitmap. The clip box is in whole
// pixels of the y-upwards frame, so top and bottom change places: device rows 10 to 20 become -20
// to -10.
void RenderOutline(FT_Library Library, FT_Outline* Outline, TSpanTarget& Target) {
  FT_Raster_Params params{};
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = RenderSpans;
  params.user = &Target;
  params.clip_box.xMin = Target.Clip.Left;
  params.clip_box.xMax = Target.Clip.Right;
  params.clip_box.yMin = -static_cast<FT_Pos>(Target.Clip.Bottom);
  params.clip_box.yMax = -static_cast<FT_Pos>(Target.Clip.Top);
  FT_Outline_Render(Library, Outline, &params);
}

// A bar of the line (underline, strike-out) from U1 to U2 along the baseline and from V1
// to V2 below it (pixels), turned like the text about the baseline origin (OX, OY).
void RenderBar(FT_Library Library, double OX, double OY, double C, double S, double U1, double U2, double V1, double V2,
               TSpanTarget& Target) {
  FT_Vector pts[4];
  // The corners run around the rectangle in order; another order would make the edges cross.
  const double us[4] = {U1, U2, U2, U1}, vs[4] = {V1, V1, V2, V2};
  for (int i = 0; i < 4; ++i) {
    // Along the baseline (C, -S), below it (S, C) in device space.
    const double x = OX + us[i] * C + vs[i] * S, y = OY - us[i] * S + vs[i] * C;
    // Rounded to 1/64 pixel, with y flipped into the outline's upward frame.
    pts[i].x = static_cast<FT_Pos>(std::llround(x * 64));
    pts[i].y = static_cast<FT_Pos>(std::llround(-y * 64));
  }
  char tags[4] = {FT_CURVE_TAG_ON, FT_CURVE_TAG_ON, FT_CURVE_TAG_ON, FT_CURVE_TAG_ON};
  // A contour is given by the index of its last point; FreeType closes it back to the first.
  short contours[1] = {3};
  FT_Outline o{};
  o.n_contours = 1;
  o.n_points = 4;
  o.points = pts;
  o.tags = tags;
  o.contours = contours;
  RenderOutline(Library, &o, Target);
}

// The caller holds the engine's lock and passes a non-empty Clip already cut to the surface.
// Turned glyphs bypass the image cache, so their outlines are loaded and rendered on each draw.
void DrawTurnedLocked(TSizedFont& SF, const TSurface& Surface, const TClip& Clip, int64_t X, int64_t Y,
                      std::u32string_view Text, uint32_t Color) {
  TFontEngine& e = TFontEngine::Instance();
  FT_Face face = SF.Face->Face;
  FT_Library library = face->glyph->library;
  // Tenths of a degree to radians: 900 gives a quarter turn, and the text runs upwards.
  const double a = SF.Escapement * 3.14159265358979323846 / 1800.0;
  const double c = std::cos(a), s = std::sin(a);
  // The cell's top-left corner stays at (X, Y); the baseline origin lies Ascent below it
  // along the turned vertical.
  const double ox = double(X) + SF.Ascent * s, oy = double(Y) + SF.Ascent * c;
  // A counter-clockwise rotation in 16.16 fixed point, where 65536 is 1. It acts in the y-upwards
  // frame of the outline, so its signs differ from the device formulas for gx and gy.
  const FT_Matrix m{static_cast<FT_Fixed>(std::lround(c * 65536)), static_cast<FT_Fixed>(std::lround(-s * 65536)),
                    static_cast<FT_Fixed>(std::lround(s * 65536)), static_cast<FT_Fixed>(std::lround(c * 65536))};
  TSpanTarget target{&Surface, Clip, Color, SF.Mono};
  // Glyphs whose origin lies farther than this from the clip cannot reach it.
  const double reach = 2.0 * SF.PixelsPerEm + 2;
  int64_t pen = 0;  // 1/64 pixel along the baseline
  for (char32_t ch : Text) {
    const int64_t adv = e.Advance(SF, ch);
    const double gx = ox + (pen / 64.0) * c, gy = oy - (pen / 64.0) * s;
    // Moved on before the tests below, so skipped characters and blanks still take up their space.
    pen += adv;
    if (ch <= 32 || gx < Clip.Left - reach || gx > Clip.Right + reach || gy < Clip.Top - reach ||
        gy > Clip.Bottom + reach)
      continue;
    e.Select(SF);
    if (FT_Load_Char(face, ch, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) continue;
    // Thickened before the turn, so the letter has the same shape as upright bold text.
    if (SF.Bold) FT_Outline_Embolden(&slot->outline, SF.PixelsPerEm);
    FT_Outline_Transform(&slot->outline, &m);
    FT_Outline_Translate(&slot->outline, static_cast<FT_Pos>(std::llround(gx * 64)),
                         static_cast<FT_Pos>(std::llround(-gy * 64)));
    RenderOutline(library, &slot->outline, target);
  }
  if (SF.Underline || SF.StrikeOut) {
    // Rounded up to whole pixels: a pen of 650 gives 11.
    const double len = static_cast<double>((pen + 63) >> 6);
    const double thick = static_cast<double>(std::max<int64_t>(1, (SF.UnderlineThickness + 32) >> 6));
    if (SF.Underline) {
      const double v = static_cast<double>(std::max<int64_t>(1, (SF.UnderlinePos + 32) >> 6));
      RenderBar(library, ox, oy, c, s, 0, len, v, v + thick, target);
    }
    if (SF.StrikeOut) {
      // Negative values lie above the baseline: an ascent of 12 puts the bar 4 pixels up.
      const double v = -static_cast<double>(SF.Ascent / 3);
      RenderBar(library, ox, oy, c, s, 0, len, v, v + thick, target);
    }
  }
}

// The caller holds the engine's lock. Upright text is composed here from cached images; a font
// with an escapement goes to DrawTurnedLocked.
void DrawLineLocked(HFONT Font, TSizedFont& SF, const TSurface& Surface, const TClip& ClipIn, int64_t X, int64_t Y,
                    std::u32string_view Text, uint32_t ColorRGB) {
  TFontEngine& e = TFontEngine::Instance();
  const TClip clip = Intersect(ClipIn, Surface);
  if (!Surface.Bits || clip.Left >= clip.Right || clip.Top >= clip.Bottom) return;
  const uint32_t color = SurfaceColor(ColorRGB);
  if (SF.Escapement != 0) {
    DrawTurnedLocked(SF, Surface, clip, X, Y, Text, color);
    return;
  }
  const int64_t baseline = Y + SF.Ascent;
  // The pen keeps its fraction of a pixel along the line; rounding happens per glyph and does not
  // add up.
  int64_t pen = X * 64;
  const int64_t right = int64_t(clip.Right) * 64;
  for (char32_t ch : Text) {
    const int64_t adv = e.Advance(SF, ch);
    // Glyphs wholly left of the clip are skipped without rendering, and the line ends
    // once the pen has passed its right edge.
    if (pen > right + 64) break;
    // The extra 128 per pixel of em size is a margin of two ems, for glyphs that reach beyond
    // their advance: 24 pixels at size 12. Blanks and control characters move the pen but draw
    // nothing.
    if (pen + adv + int64_t(SF.PixelsPerEm) * 128 >= int64_t(clip.Left) * 64 && ch > 32) {
      // Shift and mask round down together, which also holds left of zero: a pen of -10 gives
      // pixel -1 and remainder 54, hence phase 3, a quarter pixel before zero.
      const int64_t whole = pen >> 6;
      const int phase = static_cast<int>((pen & 63) >> 4);
      // The image may be dropped by the next call to Glyph, so it is used up within this
      // iteration.
      const TGlyphImage* g = e.Glyph(Font, SF, ch, phase);
      const int64_t gx = whole + g->Left, gy = baseline - g->Top;
      for (int32_t r = 0; r < g->Rows; ++r) {
        const int64_t y = gy + r;
        if (y < clip.Top || y >= clip.Bottom) continue;
        uint32_t* line = Surface.Bits + y * Surface.Width;
        const uint8_t* cov = g->Coverage.data() + static_cast<size_t>(r) * g->Width;
        // Clamping to the image and the clip also keeps x - gx within the coverage row.
        const int64_t x0 = std::max<int64_t>(gx, clip.Left), x1 = std::min<int64_t>(gx + g->Width, clip.Right);
        for (int64_t x = x0; x < x1; ++x) {
          const uint32_t c = cov[x - gx];
          if (c == 255)
            line[x] = (line[x] & 0xFF000000u) | color;
          else if (c)
            line[x] = Mix(line[x], color, c);
        }
      }
    }
    pen += adv;
  }
  if (SF.Underline || SF.StrikeOut) {
    // If the loop ended early, the pen already lies beyond the clip's right edge, so the bars
    // still reach that edge.
    const int64_t x1 = X, x2 = (pen + 63) >> 6;
    const int64_t thick = std::max<int64_t>(1, (SF.UnderlineThickness + 32) >> 6);
    if (SF.Underline) {
      const int64_t y = baseline + std::max<int64_t>(1, (SF.UnderlinePos + 32) >> 6);
      FillSpan(Surface, clip, x1, x2, y, y + thick, color);
    }
    if (SF.StrikeOut) {
      const int64_t y = baseline - SF.Ascent / 3;
      FillSpan(Surface, clip, x1, x2, y, y + thick, color);
    }
  }
}

}  // namespace

HFONT CreateFontIndirect(const TLogFont& Font) { return TFontEngine::Instance().Create(Font); }

bool GetLogFont(HFONT Font, TLogFont& Out) { return TFontEngine::Instance().Get(Font, Out); }

HFONT StockSystemFont() {
  // Created once, on the first call; the language makes this initialization thread-safe. The
  // positive Height asks for a cell of 16 pixels, not an em of 16.
  static const HFONT font = [] {
    TLogFont lf;
    lf.Height = 16;
    lf.Weight = 700;
    lf.FaceName = "System";
    return CreateFontIndirect(lf);
  }();
  return font;
}

bool GetTextMetrics(HFONT Font, TTextMetrics& Out) {
  TFontEngine& e = TFontEngine::Instance();
  std::lock_guard<std::recursive_mutex> g(e.Lock);
  TSizedFont* s = e.Sized(Font);
  // Out is left as it was on failure.
  if (!s) return false;
  Out.Ascent = s->Ascent;
  Out.Descent = s->Descent;
  Out.Height = s->Ascent + s->Descent;
  // A cell of 16 pixels with an em of 14 leaves 2; a cell smaller than the em gives 0.
  Out.InternalLeading = std::max(0, Out.Height - s->PixelsPerEm);
  Out.FamilyName = s->Face->FamilyName;
  Out.FileName = s->Face->FileName;
  return true;
}

std::u32string DecodeUtf8(std::string_view Text) {
  std::u32string out;
  // No byte yields more than one character, so this is enough for the whole result.
  out.reserve(Text.size());
  size_t i = 0;
  const size_t n = Text.size();
  while (i < n) {
    const uint8_t b = static_cast<uint8_t>(Text[i]);
    int len;
    char32_t cp;
    char32_t min;
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07, min = 0x10000;
    } else {
      // A stray continuation byte, or one that cannot start a sequence, is replaced on its own.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    int k = 1;
    // Stops at the first byte that is not a continuation, leaving k as the number of bytes that
    // belonged together.
    for (; k < len && i + k < n; ++k) {
      const uint8_t c = static_cast<uint8_t>(Text[i + k]);
      if ((c & 0xC0) != 0x80) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects truncated sequences, overlong forms, values above the Unicode range and surrogates.
    // Only the k bytes read are skipped, so E2 82 41 gives one U+FFFD followed by 'A'.
    if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      i += static_cast<size_t>(std::max(k, 1));
      continue;
    }
    out.push_back(cp);
    i += static_cast<size_t>(len);
  }
  return out;
}

std::u32string DecodeUtf16(std::u16string_view Text) {
  std::u32string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    const char16_t c = Text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      out.push_back(0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(Text[i + 1]) - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner; the unit after it is decoded afresh.
      out.push_back(0xFFFD);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

int64_t CharAdvance64(HFONT Font, char32_t Ch) {
  TFontEngine& e = TFontEngine::Instance();
  std::lock_guard<std::recursive_mutex> g(e.Lock);
  TSizedFont* s = e.Sized(Font);
  // A font without a face measures 0, which a caller cannot tell from a character of zero width.
  return s ? e.Advance(*s, Ch) : 0;
}

int64_t TextAdvance64(HFONT Font, std::u32string_view Text) {
  TFontEngine& e = TFontEngine::Instance();
  std::lock_guard<std::recursive_mutex> g(e.Lock);
  TSizedFont* s = e.Sized(Font);
  if (!s) return 0;
  int64_t total = 0;
  for (char32_t ch : Text) total += e.Advance(*s, ch);
  return total;
}

void TextExtent(HFONT Font, std::u32string_view Text, int32_t& Width, int32_t& Height) {
  TTextMetrics tm;
  Width = Height = 0;
  if (!GetTextMetrics(Font, tm)) return;
  // Rounded to the nearest pixel, so 650 gives 10, whereas DT_CALCRECT rounds up and gives 11.
  const int64_t w = (TextAdvance64(Font, Text) + 32) >> 6;
  Width = static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX));
  Height = tm.Height;
}

void DrawTextLine(HFONT Font, const TSurface& Surface, const TClip& Clip, int32_t X, int32_t Y,
                  std::u32string_view Text, uint32_t ColorRGB) {
  TFontEngine& e = TFontEngine::Instance();
  // Held for the whole draw, since glyph images and the faces' glyph slots are shared between
  // threads.
  std::lock_guard<std::recursive_mutex> g(e.Lock);
  TSizedFont* s = e.Sized(Font);
  if (s) DrawLineLocked(Font, *s, Surface, Clip, X, Y, Text, ColorRGB);
}

// Works in three passes: split Text into ranges, measure the widest, then align and draw. Rect's
// width must be set even with DT_CALCRECT when words are to be broken, because it decides where
// lines end.
int32_t DrawTextFormatted(HFONT Font, const TSurface& Surface, const TClip& Clip, TClip& Rect,
                          std::u32string_view Text, uint32_t Flags, uint32_t ColorRGB) {
  TFontEngine& e = TFontEngine::Instance();
  std::lock_guard<std::recursive_mutex> g(e.Lock);
  TSizedFont* s = e.Sized(Font);
  if (!s) return 0;
  const int64_t lineHeight = s->Ascent + s->Descent;
  const int64_t avail = (int64_t(Rect.Right) - Rect.Left) * 64;
  // Lines as ranges of Text.
  std::vector<std::pair<size_t, size_t>> lines;
  const bool single = Flags & DT_SINGLELINE;
  size_t start = 0;
  int64_t width = 0;
  size_t lastBlank = std::u32string_view::npos;
  // Runs one step past the end so that the last line is stored too; an empty text therefore counts
  // as one empty line.
  for (size_t i = 0; i <= Text.size(); ++i) {
    const bool end = i == Text.size();
    const char32_t ch = end ? 0 : Text[i];
    if (end || (!single && ch == '\n')) {
      size_t stop = i;
      if (stop > start && Text[stop - 1] == '\r') --stop;
      lines.push_back({start, stop});
      start = i + 1;
      width = 0;
      lastBlank = std::u32string_view::npos;
      continue;
    }
    width += e.Advance(*s, ch);
    if (ch == ' ') lastBlank = i;
    // Requiring i > start leaves at least one character on a line, so the split moves forward even
    // when Rect is narrower than a character.
    if ((Flags & DT_WORDBREAK) && !single && width > avail && i > start) {
      // Break at the last blank of the line, or before this character in a word too long
      // for the line.
      const size_t brk = lastBlank != std::u32string_view::npos ? lastBlank : i;
      lines.push_back({start, brk});
      // The blank at a break belongs to neither line. With 10-pixel characters and 35 pixels of
      // room, "ab cd" overflows at 'c': the first line is "ab" and the next starts at 'c'.
      start = lastBlank != std::u32string_view::npos ? brk + 1 : brk;
      width = 0;
      // Characters from the new start up to the current one are already consumed by the loop, so
      // their width is summed again here.
      for (size_t k = start; k <= i; ++k) width += e.Advance(*s, Text[k]);
      lastBlank = std::u32string_view::npos;
    }
  }
  const int64_t total = lineHeight * static_cast<int64_t>(lines.size());
  int64_t maxWidth = 0;
  for (auto [a, b] : lines) {
    int64_t w = 0;
    for (size_t k = a; k < b; ++k) w += e.Advance(*s, Text[k]);
    maxWidth = std::max(maxWidth, w);
  }
  if (Flags & DT_CALCRECT) {
    // Rounded up, so the reported width is not smaller than the text.
    Rect.Right = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, Rect.Left + ((maxWidth + 63) >> 6)));
    Rect.Bottom = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, Rect.Top + total));
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  }
  TClip clip = Clip;
  if (!(Flags & DT_NOCLIP)) {
    clip.Left = std::max(clip.Left, Rect.Left);
    clip.Top = std::max(clip.Top, Rect.Top);
    clip.Right = std::min(clip.Right, Rect.Right);
    clip.Bottom = std::min(clip.Bottom, Rect.Bottom);
  }
  int64_t y = Rect.Top;
  if (single && (Flags & DT_BOTTOM))
    y = int64_t(Rect.Bottom) - lineHeight;
  else if (single && (Flags & DT_VCENTER))
    y = Rect.Top + (int64_t(Rect.Bottom) - Rect.Top - lineHeight) / 2;
  for (auto [a, b] : lines) {
    // Lines run downwards, so nothing after this one can be visible.
    if (y >= clip.Bottom) break;
    const std::u32string_view line = Text.substr(a, b - a);
    int64_t w = 0;
    for (char32_t ch : line) w += e.Advance(*s, ch);
    int64_t x = Rect.Left;
    if (Flags & DT_CENTER)
      x = Rect.Left + ((int64_t(Rect.Right) - Rect.Left) * 64 - w) / 128;
    else if (Flags & DT_RIGHT)
      x = int64_t(Rect.Right) - ((w + 63) >> 6);
    // Lines wholly above the clip are not drawn but still move y on.
    if (y + lineHeight > clip.Top) DrawLineLocked(Font, *s, Surface, clip, x, y, line, ColorRGB);
    y += lineHeight;
  }
  // The full laid-out height, including lines that were clipped away.
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

namespace {

// Carried through FreeType's outline callbacks. Open tells whether a contour has been started and
// still needs its Close.
struct TDecompose {
  std::vector<TOutlineCommand>* Out;
  bool Open = false;
};

float Px(FT_Pos v) { return static_cast<float>(v) / 64.0f; }

// FreeType reports no end of a contour, so the start of the next one closes the one before. A
// return value of 0 lets the decomposition go on; y is negated here and in the other callbacks to
// point downwards.
int MoveFn(const FT_Vector* to, void* user) {
  auto* d = static_cast<TDecompose*>(user);
  if (d->Open) d->Out->push_back({TOutlineCommand::Close, {}, {}});
  d->Out->push_back({TOutlineCommand::Move, {Px(to->x)}, {-Px(to->y)}});
  d->Open = true;
  return 0;
}

int LineFn(const FT_Vector* to, void* user) {
  static_cast<TDecompose*>(user)->Out->push_back({TOutlineCommand::Line, {Px(to->x)}, {-Px(to->y)}});
  return 0;
}

int ConicFn(const FT_Vector* c, const FT_Vector* to, void* user) {
  static_cast<TDecompose*>(user)->Out->push_back(
      {TOutlineCommand::Conic, {Px(c->x), Px(to->x)}, {-Px(c->y), -Px(to->y)}});
  return 0;
}

int CubicFn(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  static_cast<TDecompose*>(user)->Out->push_back(
      {TOutlineCommand::Cubic, {Px(c1->x), Px(c2->x), Px(to->x)}, {-Px(c1->y), -Px(c2->y), -Px(to->y)}});
  return 0;
}

}  // namespace

bool GlyphOutline(HFONT Font, char32_t Ch, std::vector<TOutlineCommand>& Out) {
  Out.clear();
  TFontEngine& e = TFontEngine::Instance();
  std::lock_guard<std::recursive_mutex> g(e.Lock);
  TSizedFont* s = e.Sized(Font);
  if (!s) return false;
  // The shared face may be at another font's size.
  e.Select(*s);
  FT_Face face = s->Face->Face;
  if (FT_Load_Char(face, Ch, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return true;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return true;
  if (s->Bold) FT_Outline_Embolden(&face->glyph->outline, s->PixelsPerEm);
  // Zeroed shift and delta leave the coordinates in 1/64 pixel, as Px expects.
  FT_Outline_Funcs funcs{};
  funcs.move_to = MoveFn;
  funcs.line_to = LineFn;
  funcs.conic_to = ConicFn;
  funcs.cubic_to = CubicFn;
  TDecompose d{&Out};
  FT_Outline_Decompose(&face->glyph->outline, &funcs, &d);
  // The last contour has no following move to close it.
  if (d.Open) Out.push_back({TOutlineCommand::Close, {}, {}});
  return true;
}

}  // namespace PlatformFonts

#ifdef PWK_FONTS_ASAN
// Whatever fontconfig still holds at exit is its own (see TFontEngine); a leak there is
// never reported for code of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// Keeps the leak checker from printing a list of matched suppressions at exit.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
