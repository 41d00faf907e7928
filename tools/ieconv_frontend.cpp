// The front-end road of ieconv: any picture the library reads, loaded through
// TImagingIO::LoadFromFile, saved by the output's extension through SaveToFile.
//
//   ieconv -io IN OUT [-frame N [-raw]] [-text FORM]      (-page N: the same as -frame N)
//   ieconv -frame N IN OUT          (N > 0 without -raw: the frame as the animation shows it)
//   ieconv -text FORM IN OUT
//       -frame N picks frame or page N (GIF frames composed over the frames before them
//       unless -raw); -text pascal|hex|base64|ascii writes OUT as a text dump of the image
//       encoded in the format of OUT's extension before a final ".txt" (PNG without one).
//       An IN ending in ".txt" or ".b64" is read as a Base64 dump.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "framework/SaveFile.h"
#include "imaging/io/IEFileFormats.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "tools/tool_usage.h"

namespace {

std::string LowerExt(const std::string& n) {
  const size_t slash = n.find_last_of('/');
  const size_t d = n.rfind('.');
  if (d == std::string::npos || (slash != std::string::npos && d < slash)) return "";
  std::string e = n.substr(d + 1);
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

}  // namespace

bool IsFrontendRoad(int argc, char** argv) {
  bool raw = false, laterFrame = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-io") || !std::strcmp(argv[i], "-text")) return true;
    if (!std::strcmp(argv[i], "-raw")) raw = true;
    if (!std::strcmp(argv[i], "-frame") && i + 1 < argc && std::atoi(argv[i + 1]) > 0) laterFrame = true;
  }
  return laterFrame && !raw;
}

int RunFrontendRoad(int argc, char** argv) {
  int frame = 0;
  bool raw = false;
  std::string text;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-io") continue;
    if (a == "-raw") raw = true;
    // A page of a TIFF or DCX is its frame here.
    else if ((a == "-frame" || a == "-page") && i + 1 < argc) frame = int(toolusage::IntArg(a, argv[++i], 0, INT32_MAX));
    else if (a == "-text" && i + 1 < argc) text = argv[++i];
    else if (!a.empty() && a[0] == '-') return 2;
    else files.push_back(a);
  }
  if (files.size() != 2 || frame < 0) return 2;
  TIETextFormat form = ietfBase64;
  if (!text.empty()) {
    if (text == "pascal") form = ietfPascal;
    else if (text == "hex") form = ietfHex;
    else if (text == "base64") form = ietfBase64;
    else if (text == "ascii") form = ietfASCIIArt;
    else return 2;
  }
  try {
    TImagingIO io;
    io.Params().SetImageIndex(frame);
    io.Params().GIF_RAWLoad = raw;
    // A TIFF is shown upright, as every viewer turns it by its orientation tag.
    io.Params().TIFF_EnableAdjustOrientation = true;
    const std::string& in = files[0];
    const std::string ie = LowerExt(in);
    const bool ok = ie == "txt" || ie == "b64" ? io.LoadFromText(in, ietfBase64) : io.LoadFromFile(in, int32_t(-9));
    if (frame > 0 && (!ok || frame >= io.Params().ImageCount())) {
      // A frame past the last is no damage of the file (some readers load the first one for
      // it, others nothing): the count of the file's frames, read from its first one.
      TImagingIO first;
      first.Params().GIF_RAWLoad = true;
      const bool firstOk =
          ie == "txt" || ie == "b64" ? first.LoadFromText(in, ietfBase64) : first.LoadFromFile(in, int32_t(-9));
      const int32_t count = firstOk ? std::max(1, first.Params().ImageCount()) : 0;
      if (count > 0 && frame >= count) {
        std::fprintf(stderr, "ieconv: %s: no frame or page %d (the file has %d, 0 to %d)\n", in.c_str(), frame, count,
                     count - 1);
        return 1;
      }
    }
    if (!ok) {
      std::fprintf(stderr, "ieconv: cannot read %s\n", in.c_str());
      return 1;
    }
    std::printf("type %d frames %d\n", io.Params().FileType, io.Params().ImageCount());
    const std::string& out = files[1];
    // The writers take depth and samples from the parameters: those of the pixels held.
    TIOParamsVals& p = io.Params();
    switch (io.IEBitmap()->PixelFormat()) {
      case ie1g: p.BitsPerSample = 1, p.SamplesPerPixel = 1; break;
      case ie8p: case ie8g: p.BitsPerSample = 8, p.SamplesPerPixel = 1; break;
      case ie16g: p.BitsPerSample = 16, p.SamplesPerPixel = 1; break;
      default: p.BitsPerSample = 8, p.SamplesPerPixel = 3; break;
    }
    if (!text.empty()) {
      std::string inner = out;
      if (LowerExt(inner) == "txt") inner.resize(inner.size() - 4);
      const int32_t type = LowerExt(inner).empty() ? ioPNG : FileTypeFromExtension(LowerExt(inner));
      io.SaveToText(out, type > 0 ? type : ioPNG, form);
    } else {
      io.SaveToFile(out, -1);
    }
    if (io.Aborting()) {
      // The writers report a failure by their flag; the save file keeps the system's cause
      // (a full disk, the file size limit).
      const std::string& why = TSaveFile::LastFailure();
      std::fprintf(stderr, "ieconv: cannot write %s%s%s\n", out.c_str(), why.empty() ? "" : ": ", why.c_str());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    // A writer that raises on a short write says only that ("Write error on the JPEG
    // stream"): the save file kept the system's cause.
    const std::string& why = TSaveFile::LastFailure();
    if (!why.empty()) std::fprintf(stderr, "ieconv: cannot write %s: %s\n", files[1].c_str(), why.c_str());
    else std::fprintf(stderr, "ieconv: %s\n", e.what());
    return 1;
  }
}
