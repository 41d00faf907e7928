// ieconv preview IN PAGE.png [-size fit|fill|normal|stretch]
//   draws the print preview of IN onto a page picture: the default printer's page (A4 at
//   300 dpi) scaled into at most 600 x 600 pixels, one-inch margins with their dotted grey
//   frame, the picture centred on the page at the chosen size (default fit). IN: any format
//   the image library loads; its resolution decides the normal size.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "framework/SaveFile.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/frontend/ImagingIOPrint.h"

namespace {

int PreviewUsage() {
  std::fprintf(stderr, "usage: ieconv preview IN PAGE.png [-size fit|fill|normal|stretch]\n");
  return 2;
}

bool SizeByName(const std::string& Name, TIESize& Size) {
  static const struct {
    const char* name;
    TIESize size;
  } sizes[] = {{"fit", iesFitToPage}, {"fill", iesFillPage}, {"normal", iesNormal}, {"stretch", iesFitToPageStretch}};
  for (const auto& s : sizes)
    if (Name == s.name) {
      Size = s.size;
      return true;
    }
  return false;
}

}  // namespace

int IeconvPreviewCommand(int argc, char** argv) {
  if (argc != 4 && argc != 6) return PreviewUsage();
  const std::string in = argv[2], out = argv[3];
  TIESize size = iesFitToPage;
  if (argc == 6 && (std::strcmp(argv[4], "-size") != 0 || !SizeByName(argv[5], size))) return PreviewUsage();
  try {
    TImagingIO io;
    if (!io.LoadFromFile(in) || io.IEBitmap()->IsEmpty()) {
      std::fprintf(stderr, "ieconv: cannot read %s\n", in.c_str());
      return 1;
    }
    TIEBitmap page;
    const TIEPrintMargins margins{1, 1, 1, 1};
    PreviewPrintImage(io, page, 600, 600, nullptr, margins, ievpCenter, iehpCenter, size, 0, 0, 1);
    if (page.IsEmpty()) {
      std::fprintf(stderr, "ieconv: no preview drawn\n");
      return 1;
    }
    std::unique_ptr<TImagingIO> writer = TImagingIO::CreateFromBitmap(&page);
    writer->SaveToFile(out);
    if (writer->Aborting()) {
      // The writer reports a failure by its flag; the save file keeps the system's cause.
      const std::string& why = TSaveFile::LastFailure();
      std::fprintf(stderr, "ieconv: cannot write %s%s%s\n", out.c_str(), why.empty() ? "" : ": ", why.c_str());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    // A writer that raises on a short write says only that ("Write error on the JPEG
    // stream"): the save file kept the system's cause.
    const std::string& why = TSaveFile::LastFailure();
    if (!why.empty()) std::fprintf(stderr, "ieconv: cannot write %s: %s\n", out.c_str(), why.c_str());
    else std::fprintf(stderr, "ieconv: %s\n", e.what());
    return 1;
  }
}
