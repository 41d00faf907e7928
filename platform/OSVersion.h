// The operating-system version the program's version tests answer from. The worker was
// written against another platform's version numbers (major.minor); on Linux the layer
// reports the newest of those the tests know of, 10.0, unless a test sets another.
#pragma once

namespace PlatformVersion {

struct TOSVersion {
  int Major = 10;
  int Minor = 0;
};

// The version reported now.
TOSVersion Reported();
// Replaces the reported version (tests); ResetReported returns to the default.
void SetReported(int Major, int Minor);
void ResetReported();

}  // namespace PlatformVersion
