/*
 * Converts GPS angles between signed degrees and a reference letter with degrees, minutes and
 * seconds, and passes gradient fills on to the platform canvas, keeping no state between calls.
 */
#include "imaging/core/startup/IELibServices.h"

#include <cmath>

#include "imaging/core/layer/IELayer.h"
#include "platform/Canvas.h"
#include "platform/SystemColors.h"

double DMSToDegrees(const std::string& Ref, double Degrees, double Minutes, double Seconds) {
  const double v = Degrees + Minutes / 60 + Seconds / 3600;
  return Ref == "W" || Ref == "S" ? -v : v;
}

void DegreesToDMS(const std::string& Refs, double Value, std::string& Ref, double& Degrees, double& Minutes,
                  double& Seconds) {
  // With Refs "SN", -12.5 picks "S" and splits into 12, 30 and 0. Refs too short for the pick
  // gives an empty Ref.
  const size_t pick = Value < 0 ? 0 : 1;
  Ref = pick < Refs.size() ? Refs.substr(pick, 1) : std::string();
  const double a = std::fabs(Value);
  Degrees = std::trunc(a);
  const double m = (a - Degrees) * 60;
  Minutes = std::trunc(m);
  Seconds = (m - Minutes) * 60;
}

bool GesturesAvailable() { return false; }

bool GradientFillRect(const PlatformFonts::TClip& Rect, PlatformCanvas::HDC DC, TColor Color1, TColor Color2,
                      bool Vertical) {
  // The mask keeps the low 24 bits, so no top byte from ColorToRGB reaches GradientFill.
  const uint32_t c1 = uint32_t(Platform::ColorToRGB(Color1)) & 0x00FFFFFF;
  const uint32_t c2 = uint32_t(Platform::ColorToRGB(Color2)) & 0x00FFFFFF;
  return PlatformCanvas::GradientFill(DC, Rect, c1, c2, Vertical);
}

void SwapLayerMagnification(TIELayerMagnification& A, TIELayerMagnification& B) noexcept { std::swap(A, B); }
