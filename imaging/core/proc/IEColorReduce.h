// The colour-reduction kernels of the processing component: N-colour reduction in place or
// to a paletted image by error diffusion, 1-bit expansion, serpentine error diffusion to
// black and white and local adaptive thresholds.
#pragma once

#include <cstdint>

#include "imaging/core/bitmap/IEBitmapConvert.h"
#include "imaging/core/imagingproc.h"

// Replaces every pixel of an ie24RGB bitmap by the colour of its palette entry (a
// TIEQuantizer over the bitmap). ColorMap receives NCol entries (a temporary map when
// null); other formats and NCol <= 0 change nothing.
void QuantizeIEBitmap(TIEBitmap* Bitmap, int32_t NCol, TRGB* ColorMap, TObject* Sender,
                      const TIEProgressEvent& OnProgress);
// Dst becomes an ie8p image of Src (ie24RGB) with NCol (1..256) palette entries, by
// Floyd-Steinberg error diffusion clamped at each addition. False, Dst untouched, when Src
// is not ie24RGB, NCol is out of range or Dst cannot be allocated.
bool DitherToPaletteFS(TIEBitmap* Src, TIEBitmap* Dst, int32_t NCol);
// Dst becomes an ie24RGB copy of the ie1g Src (black and white).
void Convert1BitIEBitmapTo24(TIEBitmap* Src, TIEBitmap* Dst, const TIEKernelProgress* Progress = nullptr);
// Serpentine error diffusion of the gray levels of an ie24RGB bitmap to ie1g, in place.
void FloydSteinbergBitmap(TIEBitmap* Bitmap, TObject* Sender, const TIEProgressEvent& OnProgress);
// Source (ie24RGB) becomes ie1g in Dest (the same bitmap or another): a pixel stays white
// where its gray reaches the threshold of its WinSize window less Offset. WinSize below 2
// changes nothing. The cost is bounded by the image, whatever the window.
void LocalThresholdBitmap(TIEBitmap* Source, TIEBitmap* Dest, int32_t WinSize, TObject* Sender,
                          const TIEProgressEvent& OnProgress, int32_t Offset, TIEThreshMode Mode);
// The entry among the first Count with the smallest squared RGB distance to Color (the
// first on ties); 0 for an empty palette.
int32_t NearestPaletteIndex(const TRGB* Palette, int32_t Count, const TRGB& Color);
