// ieconv IN.bmp OUT.bmp FORMAT: reads a picture, converts it through the image library's
// pixel format FORMAT (ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab,
// ie32RGB) and back to colour, and writes it, to look at what a conversion does.
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "framework/InterfaceImp.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "raster/Raster32.h"

int main(int argc, char** argv) {
  static const char* const names[] = {"ienull", "ie1g",   "ie8p",    "ie8g",     "ie16g",  "ie24RGB",
                                      "ie32f",  "ieCMYK", "ie48RGB", "ieCIELab", "ie32RGB"};
  int format = -1;
  if (argc == 4)
    for (int i = 1; i <= 10; ++i)
      if (std::strcmp(argv[3], names[i]) == 0) format = i;
  if (format < 0) {
    std::fprintf(stderr, "usage: ieconv IN.bmp OUT.bmp FORMAT (ie1g ie8p ie8g ie16g ie24RGB ie32f ieCMYK ie48RGB ieCIELab ie32RGB)\n");
    return 2;
  }
  TCustomBitmap32* bitmap = New<TCustomBitmap32>();
  int rc = 0;
  try {
    bitmap->LoadFromFile(argv[1]);
    const int32_t w = bitmap->Width(), h = bitmap->Height();
    TIEBitmap ie;
    if (w <= 0 || h <= 0 || !ie.Allocate(w, h, ie32RGB)) throw std::runtime_error("cannot hold the picture");
    for (int32_t y = 0; y < h; ++y) std::memcpy(ie.ScanLine(y), bitmap->Bits() + int64_t(y) * w, size_t(w) * 4);
    ie.SetPixelFormat(TIEPixelFormat(format));
    ie.SetPixelFormat(ie24RGB);
    if (ie.PixelFormat() != ie24RGB) throw std::runtime_error("conversion failed (out of memory?)");
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = ie.ScanLine(y);
      uint8_t* d = reinterpret_cast<uint8_t*>(bitmap->Bits() + int64_t(y) * w);
      for (int32_t x = 0; x < w; ++x) {
        std::memcpy(d + 4 * x, s + 3 * x, 3);
        d[4 * x + 3] = 255;
      }
    }
    bitmap->SaveToFile(argv[2], false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ieconv: %s\n", e.what());
    rc = 1;
  }
  delete bitmap;
  return rc;
}
