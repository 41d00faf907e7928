// Fitting an image into a box: the rectangle a view or a paste gives an image of one size
// inside a box of another.
#pragma once

#include <cstdint>

#include "imaging/core/IEBaseTypes.h"

// The image scaled along its limiting side (the side that fills the box first; the other
// one with Fill, so that the image covers the box) when it is larger than the box and
// CanShrink, or not larger and CanEnlarge; CropPercent > 0 enlarges so that that share
// of the limiting side lies outside, kept within the other side of the box. Sizes are
// rounded to nearest (halves to even) and limited to the 32-bit range; the centring
// offsets are truncated. A size of 0 anywhere gives (BoxLeft, BoxTop, 0, 0).
void CalcFitRect(int32_t ImageWidth, int32_t ImageHeight, int32_t BoxWidth, int32_t BoxHeight, int32_t BoxLeft,
                 int32_t BoxTop, bool CanEnlarge, bool CanShrink, bool CenterHorz, bool CenterVert, int32_t CropPercent,
                 bool Fill, TIERect& R);
// The size of CalcFitRect with the box at (0, 0), shrinking allowed, no centring, no crop.
void CalcFitSize(int32_t ImageWidth, int32_t ImageHeight, int32_t BoxWidth, int32_t BoxHeight, bool CanEnlarge, bool Fill,
                 TIEPoint& Size);
// The largest size of the image's aspect ratio inside MaxWidth x MaxHeight, scaled up or
// down: scale = min(MaxWidth / Width, MaxHeight / Height), sizes truncated and at least 1.
// A Width or Height of 0 (or less) leaves NewWidth and NewHeight as they are.
void ScaleSizeToFit(int32_t Width, int32_t Height, int32_t MaxWidth, int32_t MaxHeight, int32_t& NewWidth,
                    int32_t& NewHeight);
