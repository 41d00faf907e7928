// Arrow heads at line ends and the clean-up of faint alpha left by anti-aliasing.
#pragma once

#include <cstdint>

#include "imaging/view/ievect.h"

class TIECanvas;

// One arrow head with the canvas's current pen and brush. P is the arrow's end point, Q the
// other end of the line (target coordinates); the point B lies Length from P toward Q
// (each coordinate truncated toward zero). iesINARROW: base of Width centred on P, tip at
// B; iesOUTARROW: base centred on B, tip at P. DrawnBox grows by the three points. Nothing
// for iesNONE or an unknown shape. Answers whether a head was drawn.
bool DrawArrowHead(TIECanvas* Canvas, TIERect& DrawnBox, int32_t Length, int32_t Width, TIEShape Shape, TIEPoint P,
                   TIEPoint Q);
// The three corners DrawArrowHead fills: base ends, then the tip.
void ArrowHeadPoints(int32_t Length, int32_t Width, TIEShape Shape, TIEPoint P, TIEPoint Q, TIEPoint Out[3]);

// Every byte of an 8-bit plane that is 7 or less becomes 0.
void ClearFaintAlpha(TIEBitmap* Alpha);
// The same within the inclusive rectangle (clipped).
void ClearFaintAlpha(TIEBitmap* Alpha, const TIERect& Area);
