// ieconv -params FILE [NAME...]: reads a parameter record and prints NAME=value for the
// given names, or for every name (the colour map as COLORMAPITEM<n>, then the colour map
// count again). Exit 1 when the record cannot be read.
#include <cstdio>
#include <exception>
#include <string>

#include "imaging/io/imagingio.h"

int PrintParamsRecord(int argc, char** argv) {
  TIOParamsVals p;
  try {
    p.LoadFromFile(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ieconv: %s\n", e.what());
    return 1;
  }
  std::vector<std::string> names;
  for (int i = 3; i < argc; ++i) names.push_back(argv[i]);
  if (names.empty()) {
    for (const std::string& n : TIOParamsVals::PropertyNames()) {
      if (n != "COLORMAPITEM") {
        names.push_back(n);
        continue;
      }
      for (int32_t i = 0; i < p.ColorMapCount(); ++i) names.push_back(n + std::to_string(i));
    }
  }
  for (const std::string& n : names) std::printf("%s=%s\n", n.c_str(), p.GetProperty(n).c_str());
  return 0;
}
