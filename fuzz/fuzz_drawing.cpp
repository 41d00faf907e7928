// The clipped drawing forms, text (also turned by any orientation) and the vector
// utilities on arbitrary coordinates (integers near the ends of the range, NaN and
// infinite floats, huge radii) and texts (invalid UTF-8 and UTF-16). Besides not crashing,
// the clipped forms must leave every pixel outside the clip rectangle untouched. Copies
// and tiles between device contexts (not clipped by the clip rectangle) go to a second
// bitmap, with any rectangles and stale or made-up handles.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/FuzzBytes.h"
#include "raster/Raster32.Backends.h"
#include "raster/Raster32.Fonts.h"
#include "raster/Raster32.Paths.h"
#include "raster/Raster32.VectorUtils.h"
#include "raster/Raster32.h"

namespace fuzz_drawing {

namespace {

// Marks the pixels no drawing may reach. The whole bitmap is filled with it, the clip rectangle is
// then painted over, and the last loop looks for it everywhere else. A stray write of this very
// value would go unnoticed.
constexpr TColor32 kOutside = 0x5A5A5A5Au;

struct TReader : fuzzbytes::TBytes {
  bool Empty() const { return N == 0; }
  uint8_t Byte() { return U8(); }
  // Bit 7 of the 32 bits read picks the range. When it is clear, the result lies from -40 to 79, a
  // little beyond each side of the 37 by 29 bitmap: 5 gives -35 and 256 gives -24. When it is set,
  // the bits are taken as they are.
  int32_t Int() {
    const uint32_t v = U32();
    // Small values most of the time, the whole range otherwise.
    return (v & 0x80) ? static_cast<int32_t>(v) : static_cast<int32_t>(v % 120) - 40;
  }
  // Builds on Int(): a multiple of 4 is reused as raw bits, anything else is divided by 7. So -35
  // becomes -5.0, while -4 has the bits 0xFFFFFFFC and becomes NaN, and 8 becomes a tiny denormal.
  float Float() {
    const int32_t i = Int();
    float f;
    if ((i & 3) == 0) {
      std::memcpy(&f, &i, 4);  // any bit pattern: NaN, infinities, denormals
      return f;
    }
    return static_cast<float>(i) / 7.0f;
  }
};

// Lets unique_ptr own what New returns. One deleter serves bitmaps and paths alike, which relies
// on TObject having a virtual destructor.
struct TDelete {
  void operator()(TObject* o) const { delete o; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TReader r{{data, size}};
  std::unique_ptr<TBitmap32, TDelete> b(New<TBitmap32>(37, 29));
  b->Clear(kOutside);
  // Left is 0 to 19 and Right 20 to 37, Top 0 to 14 and Bottom 15 to 29, so the rectangle is never
  // empty or inverted and stays within the bitmap. At its largest it covers everything, and the
  // final check then has no pixel to test.
  const TRect clip = MakeRect(r.Byte() % 20, r.Byte() % 15, 20 + r.Byte() % 18, 15 + r.Byte() % 15);
  b->SetClipRect(clip);
  b->FillRect(clip.Left, clip.Top, clip.Right, clip.Bottom, 0xFF000000u);
  b->SetStipple({0xFFFF0000u, 0x8000FF00u, 0x000000FFu});
  b->Font()->SetName("DejaVu Sans");
  std::unique_ptr<TBitmap32, TDelete> t(New<TBitmap32>(23, 17));
  // Each step takes at least its op byte, so short inputs end the loop early; the cap of 64 bounds
  // the time spent on long ones.
  for (int steps = 0; steps < 64 && !r.Empty(); ++steps) {
    // One byte decides the case, the flag L and the colour. For 0x83 (131) the remainder by 26 is
    // 1, so LineTS runs with L set and colour 0xC0840789. The alpha stays near 0xC0, never opaque.
    const uint8_t op = r.Byte();
    const bool L = op & 0x80;
    const TColor32 c = 0xC0000000u | (uint32_t(op) * 0x010203u);
    switch (op % 26) {
      case 0: b->LineS(r.Int(), r.Int(), r.Int(), r.Int(), c, L); break;
      case 1: b->LineTS(r.Int(), r.Int(), r.Int(), r.Int(), c, L); break;
      case 2: b->LineAS(r.Int(), r.Int(), r.Int(), r.Int(), c, L); break;
      case 3: b->LineXS(r.Int(), r.Int(), r.Int(), r.Int(), c, L); break;
      case 4: b->LineFS(r.Float(), r.Float(), r.Float(), r.Float(), c, L); break;
      case 5: b->LineXSP(r.Int(), r.Int(), r.Int(), r.Int(), L); break;
      case 6: b->LineFSP(r.Float(), r.Float(), r.Float(), r.Float(), L); break;
      case 7: b->HorzLineS(r.Int(), r.Int(), r.Int(), c); break;
      case 8: b->HorzLineTS(r.Int(), r.Int(), r.Int(), c); break;
      case 9: b->HorzLineTSP(r.Int(), r.Int(), r.Int()); break;
      case 10: b->HorzLineXS(r.Int(), r.Int(), r.Int(), c); break;
      case 11: b->VertLineS(r.Int(), r.Int(), r.Int(), c); break;
      case 12: b->VertLineTSP(r.Int(), r.Int(), r.Int()); break;
      case 13: b->VertLineXS(r.Int(), r.Int(), r.Int(), c); break;
      case 14: b->FillRectS(r.Int(), r.Int(), r.Int(), r.Int(), c); break;
      case 15: b->FillRectTS(r.Int(), r.Int(), r.Int(), r.Int(), c); break;
      case 16: b->FrameRectTS(r.Int(), r.Int(), r.Int(), r.Int(), c); break;
      case 17: b->FrameRectTSP(r.Int(), r.Int(), r.Int(), r.Int()); break;
      case 18: b->RaiseRectTS(r.Int(), r.Int(), r.Int(), r.Int(), r.Int()); break;
      // Both values stay in the bitmap, so a NaN or infinite counter set here also affects the
      // stippled lines of later steps.
      case 19: b->SetStippleCounter(r.Float()); b->SetStippleStep(r.Float()); break;
      // Height runs from -128 to 127, zero included. The font belongs to the bitmap, so this
      // height and orientation also apply to a later case 21.
      case 20: {
        std::string text;
        for (int n = r.Byte() % 24; n > 0 && !r.Empty(); --n) text.push_back(static_cast<char>(r.Byte()));
        b->Font()->SetHeight(static_cast<int32_t>(r.Byte()) - 128);
        b->Font()->SetOrientation(op & 0x40 ? r.Int() : 0);
        b->TextExtent(text);
        b->Textout(r.Int(), r.Int(), text);
        TRect box = MakeRect(r.Int(), r.Int(), r.Int(), r.Int());
        b->Textout(box, r.Byte(), text);
        break;
      }
      case 21: {
        std::u16string text;
        for (int n = r.Byte() % 12; n > 0 && !r.Empty(); --n) text.push_back(static_cast<char16_t>(r.Int()));
        b->RenderTextW(r.Int(), r.Int(), text, static_cast<int8_t>(r.Byte()), c);
        std::unique_ptr<TFlattenedPath, TDelete> path(New<TFlattenedPath>());
        ::TextToPath(b->Font()->Handle(), path.get(), FloatRect(r.Float(), r.Float(), r.Float(), r.Float()), r.Byte(),
                     text);
        break;
      }
      case 22: {
        const TFloatPoint p{r.Float(), r.Float()};
        ArcPoints(p, r.Float(), r.Float(), r.Float());
        // The remainder keeps the count between -4999 and 4999, which bounds the size of the
        // polygon but still lets zero and negative counts through.
        const auto circle = CirclePoints(p, r.Float(), r.Int() % 5000);
        OffsetPolygon(circle, r.Float(), static_cast<TJoinStyle>(r.Byte() % 3), L, r.Float());
        int32_t x1 = r.Int(), y1 = r.Int(), x2 = r.Int(), y2 = r.Int();
        ClipLineToRect(x1, y1, x2, y2, r.Int(), r.Int(), r.Int(), r.Int());
        break;
      }
      case 23: {
        // Here b is the source and t the target, so these copies should leave b's border as it
        // was; t's pixels are not checked.
        const TRect d = MakeRect(r.Int(), r.Int(), r.Int(), r.Int()), src = MakeRect(r.Int(), r.Int(), r.Int(), r.Int());
        b->DrawTo(t->Handle(), r.Int(), r.Int());
        b->DrawTo(t->Handle(), d, src);
        t->Draw(d, src, b->Handle());
        // A handle that may be stale or made up.
        b->DrawTo(static_cast<HDC>(static_cast<uint32_t>(r.Int())), d, src);
        // Either side may become 0. Later steps ask t for its handle again instead of keeping one
        // across the resize.
        if (L) t->SetSize(r.Byte() % 30, r.Byte() % 30);
        break;
      }
      case 24: {
        const TRect d = MakeRect(r.Int(), r.Int(), r.Int(), r.Int()), src = MakeRect(r.Int(), r.Int(), r.Int(), r.Int());
        // The mode is not put back, so it holds for every later step until another case 24 changes
        // it.
        b->SetDrawMode(L ? dmBlend : dmOpaque);
        b->TileTo(t->Handle(), d, src);
        break;
      }
      // Reached only for remainder 25. MoveTo comes first because the curves start from the path's
      // current point.
      default: {
        std::unique_ptr<TFlattenedPath, TDelete> path(New<TFlattenedPath>());
        path->MoveTo(r.Float(), r.Float());
        path->CurveTo(r.Float(), r.Float(), r.Float(), r.Float(), r.Float(), r.Float());
        path->ConicTo(r.Float(), r.Float(), r.Float(), r.Float());
        path->RoundRect(FloatRect(r.Float(), r.Float(), r.Float(), r.Float()), r.Float());
        break;
      }
    }
  }
  // Right and Bottom are exclusive: with a clip from 5 to 20, column 19 may change and column 20
  // may not. The check runs once after all steps, so a failure does not tell which step caused it.
  for (int32_t y = 0; y < b->Height(); ++y)
    for (int32_t x = 0; x < b->Width(); ++x)
      if ((x < clip.Left || x >= clip.Right || y < clip.Top || y >= clip.Bottom) && b->GetPixel(x, y) != kOutside)
        std::abort();
  return 0;
}

}  // namespace fuzz_drawing
