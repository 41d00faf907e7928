#pragma once
// What the ruler, angle and text object tests share: the Python reference of the measure and
// text drawing, a DejaVu Sans font record, and a painter over a fresh object store drawing
// into white 24-bit bitmaps probed for ink (any channel below a threshold).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/canvas/IECanvas.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/IEVectPainter.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace vecttext {

inline std::string Oracle(const std::string& Args) {
  return imagingtest::Sh(testsupport::Python() + " " + testsupport::SourceDir().string() + "/tests/imaging/vect_text_oracle.py " +
                         Args);
}

inline TIELogFontW DejaVu(int32_t Height, int32_t Escapement = 0) {
  TIELogFontW f;
  f.lfHeight = Height;
  f.lfEscapement = Escapement;
  f.lfWeight = 400;
  const std::u16string name = u"DejaVu Sans";
  for (size_t i = 0; i < name.size(); ++i) f.lfFaceName[i] = name[i];
  return f;
}

// InkBelow: a pixel counts as ink when one channel is below it (anti-aliased edges of thin
// ruler ticks are lighter than text strokes).
template <int InkBelow>
class PainterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGDIPlusState();
    GetIEGlobalSettings().UseGDIPlus = true;
  }
  void TearDown() override { ResetGDIPlusState(); }

  TIEVectObjects V;
  TIEVectPainter P{V};

  static std::unique_ptr<TIEBitmap> White(int32_t W, int32_t H) {
    auto b = std::make_unique<TIEBitmap>();
    b->Allocate(W, H, ie24RGB);
    b->Fill(0xFFFFFF);
    return b;
  }
  static bool Inked(TIEBitmap* B, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= B->Width() || y >= B->Height()) return false;
    const TRGB c = B->GetPixels_ie24RGB(x, y);
    return c.r < InkBelow || c.g < InkBelow || c.b < InkBelow;
  }
  // Any ink within the inclusive box.
  static bool InkIn(TIEBitmap* B, int32_t l, int32_t t, int32_t r, int32_t b) {
    for (int32_t y = t; y <= b; ++y)
      for (int32_t x = l; x <= r; ++x)
        if (Inked(B, x, y)) return true;
    return false;
  }
};

}  // namespace vecttext
