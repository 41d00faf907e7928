// Small services of the image library's start-up unit: GPS angle conversions, the nearest
// palette colour and the availability of touch gestures.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/Guid.h"
#include "imaging/core/IEBaseTypes.h"
#include "imaging/core/bitmap/IERenderOps.h"
#include "platform/ColorValue.h"

struct TIELayerMagnification;

enum TResampleFilter : uint8_t;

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

// Exchanges of two variables of one type (the layer code of the viewers swaps layer
// properties with them).
inline void SwapInteger(int32_t& A, int32_t& B) noexcept { std::swap(A, B); }
inline void SwapDouble(double& A, double& B) noexcept { std::swap(A, B); }
inline void SwapBoolean(bool& A, bool& B) noexcept { std::swap(A, B); }
inline void SwapPointer(void*& A, void*& B) noexcept { std::swap(A, B); }
inline void SwapAnsiString(std::string& A, std::string& B) noexcept { A.swap(B); }
inline void SwapGUID(TGUID& A, TGUID& B) noexcept { std::swap(A, B); }
// The two arrays exchange their contents (no element is copied).
inline void SwapRGBArray(std::vector<TRGB>& A, std::vector<TRGB>& B) noexcept { A.swap(B); }
inline void SwapRenderOperation(TIERenderOperation& A, TIERenderOperation& B) noexcept { std::swap(A, B); }
inline void SwapResampleFilter(TResampleFilter& A, TResampleFilter& B) noexcept { std::swap(A, B); }
// The viewers' layer lens settings (enabled, rate, style, source), all four at once.
void SwapLayerMagnification(TIELayerMagnification& A, TIELayerMagnification& B) noexcept;
