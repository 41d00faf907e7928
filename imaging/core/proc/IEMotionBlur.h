// The one-sided directional blur: each pixel takes a half-Gaussian weighted sum of the
// pixels that trail it along a direction, on 8-bit gray and 24-bit pictures and their alpha.
#pragma once

#include <cstdint>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEProgress.h"

// Angle in degrees (0: each pixel takes from the pixels to its right), Radius the trail
// (2 Radius + 1 taps, at least 3), Sigma the Gaussian's width in taps; nothing happens for
// Sigma < 1, an Angle that is no finite number or a format other than ie8g / ie24RGB
// (false). Threads: 0 for the core count; worker 0 reports its progress directly.
// Past the tap from which every pixel's trail rests on one pixel (every coordinate that
// moves sits on the picture's edge) more taps only add weight to that pixel: the trail is
// cut there with that weight on its last tap, and each pixel stops summing at its own
// resting tap, so a radius past what the picture can show costs no more than one that
// reaches across it. Where that resting tap lies past TableTaps taps (0: a length set by
// the picture's size; a direction all but parallel to an edge) the trail is summed per run
// of equal source pixels with the Gaussian's closed form instead.
bool MotionBlurBitmap(TIEBitmap* Bitmap, int32_t Radius, int32_t Sigma, TObject* Sender,
                      const TIEProgressEvent& OnProgress, double Angle, int32_t Threads = 0, int64_t TableTaps = 0);
