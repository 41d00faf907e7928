// Small services of the image library's start-up unit: GPS angle conversions, the nearest
// palette colour and the availability of touch gestures.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/core/IEBaseTypes.h"
#include "platform/ColorValue.h"

namespace PlatformCanvas {
enum class HDC : uint32_t;
}
namespace PlatformFonts {
struct TClip;
}

// Degrees + Minutes / 60 + Seconds / 3600, negative for the references "W" and "S".
double DMSToDegrees(const std::string& Ref, double Degrees, double Minutes, double Seconds);
// Splits Value into whole degrees, whole minutes and seconds; Ref is Refs' first letter
// for a negative Value, its second otherwise (Refs such as "SN" or "WE").
void DegreesToDMS(const std::string& Refs, double Value, std::string& Ref, double& Degrees, double& Minutes,
                  double& Seconds);
// NearestPaletteIndex is the colour reduction's (proc/IEColorReduce.h).
// Fills Rect on DC with a linear blend from Color1 at its top-left corner to Color2 at its
// bottom-right corner (system colours resolved): across the columns, or down the rows
// when Vertical. False for an unknown context.
bool GradientFillRect(const PlatformFonts::TClip& Rect, PlatformCanvas::HDC DC, TColor Color1, TColor Color2,
                      bool Vertical);
// Touch gestures need the platform's gesture functions, which this platform lacks.
bool GesturesAvailable();
