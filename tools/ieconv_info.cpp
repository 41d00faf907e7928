// ieconv info FILE...: what the image library tells of each file without decoding its
// pixels, one tab-separated line each: the format in words, width x height, samples per
// pixel x bits per sample, the number of frames or pages, the file name. A file it cannot
// read prints "-" for all of them, a line "ieconv: FILE: reason" on standard error, and makes
// the exit status 1. Formats that have no content test are taken by their extension.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "imaging/io/IEFileFormats.h"
#include "imaging/io/IEFormatDetection.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "tools/tool_usage.h"

namespace {

// Why a file gave no picture: the system's reason when it cannot be read, else its content.
std::string UnreadableReason(const char* Name) {
  const std::string why = toolusage::CannotRead(Name);
  if (!why.empty()) return why;
  std::error_code ec;
  if (std::filesystem::file_size(Name, ec) == 0 && !ec) return "the file is empty";
  return "not a picture of a format the library reads";
}

}  // namespace

int InfoCommand(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ieconv info FILE...\n");
    return 2;
  }
  int rc = 0;
  TImagingIO io;
  for (int i = 2; i < argc; ++i) {
    io.ParamsFromFile(argv[i]);
    TIOParamsVals& p = io.Params();
    // Formats without a content test (the wireless bitmap) are read by their extension; a
    // file whose content is not of that format still fails there.
    if (p.FileType == 0) {
      const std::string name = argv[i];
      const size_t dot = name.rfind('.');
      const int32_t byExt = dot == std::string::npos ? 0 : FileTypeFromExtension(name.substr(dot + 1));
      if (byExt != 0) io.ParamsFromFileFormat(name, byExt);
      // A camera RAW file under an extension the registry does not list (a DNG) is taken by
      // its content.
      if (p.FileType == 0 && DetectFileFormat(name, false) == ioRAW) io.ParamsFromFileFormat(name, ioRAW);
    }
    if (p.FileType == 0) {
      // The row keeps the table whole for scripts; the reason goes to standard error.
      std::printf("-\t-\t-\t-\t%s\n", argv[i]);
      std::fflush(stdout);
      std::fprintf(stderr, "ieconv: %s: %s\n", argv[i], UnreadableReason(argv[i]).c_str());
      rc = 1;
      continue;
    }
    std::printf("%s\t%dx%d\t%dx%d\t%d\t%s\n", p.FileTypeStr().c_str(), p.Width, p.Height, p.SamplesPerPixel,
                p.BitsPerSample, std::max(1, p.ImageCount()), argv[i]);
  }
  return rc;
}
