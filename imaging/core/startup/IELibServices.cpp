#include "imaging/core/startup/IELibServices.h"

#include <cmath>

double DMSToDegrees(const std::string& Ref, double Degrees, double Minutes, double Seconds) {
  const double v = Degrees + Minutes / 60 + Seconds / 3600;
  return Ref == "W" || Ref == "S" ? -v : v;
}

void DegreesToDMS(const std::string& Refs, double Value, std::string& Ref, double& Degrees, double& Minutes,
                  double& Seconds) {
  const size_t pick = Value < 0 ? 0 : 1;
  Ref = pick < Refs.size() ? Refs.substr(pick, 1) : std::string();
  const double a = std::fabs(Value);
  Degrees = std::trunc(a);
  const double m = (a - Degrees) * 60;
  Minutes = std::trunc(m);
  Seconds = (m - Minutes) * 60;
}

int32_t NearestPaletteIndex(const TRGB* Palette, int32_t Count, TRGB Color) {
  if (!Palette || Count <= 0) return 0;
  int32_t best = 0;
  int32_t bestDist = INT32_MAX;
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t dr = int32_t(Palette[i].r) - Color.r, dg = int32_t(Palette[i].g) - Color.g,
                  db = int32_t(Palette[i].b) - Color.b;
    const int32_t d = dr * dr + dg * dg + db * db;
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

bool GesturesAvailable() { return false; }
