/*
 * Writes one frame of an AVI video as a PNG or JPEG file. IeconvIsAVIRoad looks through the
 * command line for an AVI name, and IeconvRunAVIRoad does the work: it parses the arguments, loads
 * the frame into the TImagingIO that the AVI reader is attached to, and encodes that object's
 * bitmap through TSaveFile.
 */
#include "tools/ieconv_avi.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/tool_usage.h"
#include "framework/Classes.h"
#include "framework/SaveFile.h"
#include "framework/SysUtils.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/frontend/ImagingIOAVI.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "imaging/io/png/pngfiltw.h"

namespace {

// The cast to uint8_t keeps bytes above 127 from reaching tolower as negative values, which it
// does not accept.
std::string LowerExt(const std::string& p) {
  const size_t dot = p.rfind('.');
  std::string e = dot == std::string::npos ? std::string() : p.substr(dot + 1);
  for (char& c : e) c = char(std::tolower(uint8_t(c)));
  return e;
}

}  // namespace

// An AVI name counts in any position and any letter case, so both clip.avi and CLIP.AVI match.
bool IeconvIsAVIRoad(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-' && LowerExt(argv[i]) == "avi") return true;
  return false;
}

int IeconvRunAVIRoad(int argc, char** argv) {
  int frame = 0, i = 1;
  if (argc == 5 && std::strcmp(argv[1], "-frame") == 0) {
    frame = int(toolusage::IntArg("-frame", argv[2], 0, INT32_MAX));
    // Steps past -frame and its number, so argv[3] is the input and argv[4] the output.
    i = 3;
  } else if (argc != 3) {
    std::fprintf(stderr, "usage: ieconv [-frame N] IN.avi OUT.png|OUT.jpg\n");
    return 2;
  }
  const std::string in = argv[i], out = argv[i + 1], oe = LowerExt(out);
  if (oe != "png" && oe != "jpg" && oe != "jpeg") return 2;
  try {
    TImagingIO io;
    TImagingIOAVI avi(io);
    if (avi.OpenAVIFile(in) <= 0 || !avi.LoadFromAVI(frame)) {
      std::fprintf(stderr, "ieconv: cannot read frame %d of %s\n", frame, in.c_str());
      return 1;
    }
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    TIOParamsVals params;
    params.SamplesPerPixel = 3;
    params.BitsPerSample = 8;
    TSaveFile::Save(out, [&](TStream& dst) {
      if (oe == "png")
        EncodePNGStream(dst, io.IEBitmap(), params, nullptr, progress);
      else
        EncodeJPEGStream(dst, io.IEBitmap(), params, progress);
      if (aborting) throw Exception("cannot write " + out);
    });
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ieconv: %s\n", e.what());
    return 1;
  }
}
