// ieconv's metafile road: a WMF or EMF picture rasterised by the front end, or painted over
// another picture.
//
//   ieconv [-size WxH] [-alpha] IN.wmf|IN.emf OUT
//       imports IN at W x H (-1 keeps the aspect from the other side; default the picture's
//       own size), with -alpha its unpainted area transparent, and writes OUT by extension
//   ieconv -merge IN.wmf|IN.emf BASE OUT X Y [-size WxH]
//       paints IN over BASE at (X, Y) and writes OUT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "tools/tool_usage.h"

namespace {

bool IsMetafileName(const std::string& Name) {
  const size_t d = Name.rfind('.');
  if (d == std::string::npos) return false;
  std::string e = Name.substr(d + 1);
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e == "wmf" || e == "emf";
}

// WxH, either side also negative (the metafile's own size scaled to the other side).
bool ParseSize(const char* Text, int32_t& W, int32_t& H) {
  const std::string s = Text;
  const size_t x = s.find('x', 1);
  long long w = 0, h = 0;
  if (x == std::string::npos || !toolusage::WholeNumber(s.substr(0, x), -65536, 65536, w) ||
      !toolusage::WholeNumber(s.substr(x + 1), -65536, 65536, h) || w == 0 || h == 0)
    return false;
  W = int32_t(w);
  H = int32_t(h);
  return true;
}

}  // namespace

bool IeconvIsMetafileRoad(int argc, char** argv) {
  if (argc >= 2 && !std::strcmp(argv[1], "-merge")) return true;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-io")) return false;
    if (argv[i][0] != '-' && IsMetafileName(argv[i])) return i + 1 < argc && argv[i + 1][0] != '-';
    if (!std::strcmp(argv[i], "-size")) ++i;
  }
  return false;
}

int IeconvRunMetafileRoad(int argc, char** argv) {
  int32_t w = -1, h = -1;
  bool alpha = false, merge = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-merge") merge = true;
    else if (a == "-alpha") alpha = true;
    else if (a == "-size" && i + 1 < argc && ParseSize(argv[i + 1], w, h)) ++i;
    else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) return 2;
    else files.push_back(a);
  }
  try {
    TImagingIO io;
    io.SetBackground(0xFFFFFF);
    std::string out;
    if (merge) {
      if (files.size() != 5) return 2;
      if (!io.LoadFromFile(files[1], int32_t(-9))) {
        std::fprintf(stderr, "ieconv: cannot read %s\n", files[1].c_str());
        return 1;
      }
      io.MergeMetafile(files[0], int32_t(toolusage::IntArg("X", files[3], INT32_MIN, INT32_MAX)),
                       int32_t(toolusage::IntArg("Y", files[4], INT32_MIN, INT32_MAX)), w, h);
      out = files[2];
    } else {
      if (files.size() != 2) return 2;
      if (!io.ImportMetafile(files[0], w, h, alpha)) {
        std::fprintf(stderr, "ieconv: cannot read %s\n", files[0].c_str());
        return 1;
      }
      out = files[1];
    }
    if (io.Aborting()) {
      std::fprintf(stderr, "ieconv: cannot paint %s\n", files[0].c_str());
      return 1;
    }
    std::printf("type %d size %dx%d\n", io.Params().FileType, io.IEBitmap()->Width(), io.IEBitmap()->Height());
    io.Params().BitsPerSample = 8;
    io.Params().SamplesPerPixel = 3;
    io.SaveToFile(out, -1);
    if (io.Aborting()) {
      std::fprintf(stderr, "ieconv: cannot write %s\n", out.c_str());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ieconv: %s\n", e.what());
    return 1;
  }
}
