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

bool GesturesAvailable() { return false; }
