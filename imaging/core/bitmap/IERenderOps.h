// The render operations by which one colour is drawn onto another (bitmap rendering and
// alpha merging go through BlendPixelRGB once per pixel).
#pragma once

#include <cstdint>

#include "imaging/core/IEBaseTypes.h"

enum TIERenderOperation : int32_t {
  ielNormal, ielAdd, ielSub, ielDiv, ielMul, ielOR, ielAND, ielXOR, ielMAX, ielMIN, ielAverage, ielScreen,
  ielNegation, ielExclusion, ielOverlay, ielHardLight, ielSoftLight, ielXFader, ielColorEdge, ielColorBurn,
  ielInverseColorDodge, ielInverseColorBurn, ielSoftDodge, ielSoftBurn, ielReflect, ielGlow, ielFreeze, ielEat,
  ielSubtractive, ielInterpolation, ielStamp, ielRed, ielGreen, ielBlue, ielHue, ielSaturation, ielColor,
  ielLuminosity, ielStereoBW, ielStereoColor, ielStereoColorDubois, ielStereoEven, ielStereoOdd, ielLuminosity2
};

// Dest := Operation(Source, Dest). Row (the destination row) matters to ielStereoEven and
// ielStereoOdd only; an operation beyond ielLuminosity2 leaves Dest unchanged.
void BlendPixelRGB(const TRGB* Source, TRGB* Dest, TIERenderOperation Operation, int32_t Row);
