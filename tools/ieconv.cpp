// ieconv: pictures through the image library, to look at what it does.
//
//   ieconv [-scale 1/N] [-quality Q] [-rate R] IN OUT
//       reads a JPEG (at full size or 1/2, 1/4, 1/8), PNG, JP2 or J2K through the codecs
//       and writes a JPEG (quality Q, default 90), PNG (with the alpha as a mask; gray
//       pictures stay gray), JP2 or J2K (rate R, the coded size as a fraction of the raw
//       samples, default 1 = lossless) or a binary PPM of the decoded pixels; the format
//       goes by the extension (.jpg .jpeg .png .jp2 .j2k .ppm)
//   ieconv IN.bmp OUT.bmp FORMAT
//       converts a picture through the pixel format FORMAT (ie1g, ie8p, ie8g, ie16g,
//       ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB) and back to colour
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <fstream>
#include <string>

#include "framework/InterfaceImp.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "imaging/io/jpeg2000/iej2000.h"
#include "imaging/io/png/pngfilt.h"
#include "imaging/io/png/pngfiltw.h"
#include "raster/Raster32.h"

namespace {

std::string Ext(const std::string& n) {
  size_t d = n.rfind('.');
  std::string e = d == std::string::npos ? "" : n.substr(d + 1);
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

int Usage() {
  std::fprintf(stderr,
               "usage: ieconv [-scale 1/N] [-quality Q] [-rate R] IN OUT (.jpg .jpeg .png .jp2 .j2k; OUT also .ppm) | "
               "ieconv IN.bmp OUT.bmp FORMAT "
               "(ie1g ie8p ie8g ie16g ie24RGB ie32f ieCMYK ie48RGB ieCIELab ie32RGB)\n");
  return 2;
}


int ConvertThroughFormat(int argc, char** argv) {
  static const char* const names[] = {"ienull", "ie1g",   "ie8p",    "ie8g",     "ie16g",  "ie24RGB",
                                      "ie32f",  "ieCMYK", "ie48RGB", "ieCIELab", "ie32RGB"};
  int format = -1;
  if (argc == 4)
    for (int i = 1; i <= 10; ++i)
      if (std::strcmp(argv[3], names[i]) == 0) format = i;
  if (format < 0) {
    return Usage();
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

bool IsJpegExt(const std::string& e) { return e == "jpg" || e == "jpeg"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && argv[1][0] != '-') return ConvertThroughFormat(argc, argv);
  int scale = 1, quality = 90, i = 1;
  double rate = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    if (std::strcmp(argv[i], "-scale") == 0 && std::sscanf(argv[i + 1], "1/%d", &scale) == 1) continue;
    if (std::strcmp(argv[i], "-quality") == 0 && std::sscanf(argv[i + 1], "%d", &quality) == 1) continue;
    if (std::strcmp(argv[i], "-rate") == 0 && std::sscanf(argv[i + 1], "%lf", &rate) == 1 && rate > 0) continue;
    return Usage();
  }
  if (argc - i != 2) return Usage();
  const std::string in = argv[i], out = argv[i + 1];
  const std::string ie = Ext(in), oe = Ext(out);
  const bool inOk = IsJpegExt(ie) || ie == "png" || ie == "jp2" || ie == "j2k";
  const bool outOk = IsJpegExt(oe) || oe == "png" || oe == "jp2" || oe == "j2k" || oe == "ppm";
  if (!inOk || !outOk) return Usage();
  try {
    TFileStream src(in, fmOpenRead | fmShareDenyWrite);
    TIEBitmap bmp;
    TIOParamsVals params;
    params.JPEG_Scale = scale == 8   ? ioJPEG_EIGHTH
                        : scale == 4 ? ioJPEG_QUARTER
                        : scale == 2 ? ioJPEG_HALF
                                     : ioJPEG_FULLSIZE;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    if (IsJpegExt(ie))
      DecodeJPEGStream(&src, nullptr, &bmp, params, progress, false, false, true, false, true, true, -1, false);
    else if (ie == "png") {
      // Gray and palette pictures keep their own format.
      params.IsNativePixelFormat = true;
      DecodePNGStream(src, &bmp, params, false, progress);
    }
    else DecodeJ2KStream(src, &bmp, params, progress, false);
    if (aborting) {
      std::fprintf(stderr, "ieconv: cannot read %s\n", in.c_str());
      return 1;
    }
    const TIEPixelFormat pf = bmp.PixelFormat();
    const bool gray = pf == ie1g || pf == ie8g || pf == ie16g;
    if (oe == "ppm") {
      if (pf != ie24RGB) bmp.SetPixelFormat(ie24RGB);
      std::ofstream f(out, std::ios::binary);
      f << "P6\n" << bmp.Width() << " " << bmp.Height() << "\n255\n";
      std::string row(size_t(bmp.Width()) * 3, '\0');
      for (int32_t y = 0; y < bmp.Height(); ++y) {
        const uint8_t* s = static_cast<const uint8_t*>(bmp.GetScanLine(y));
        for (int32_t x = 0; x < bmp.Width(); ++x) {
          row[size_t(x) * 3] = char(s[x * 3 + 2]);
          row[size_t(x) * 3 + 1] = char(s[x * 3 + 1]);
          row[size_t(x) * 3 + 2] = char(s[x * 3]);
        }
        f.write(row.data(), std::streamsize(row.size()));
      }
      return f ? 0 : 1;
    }
    TFileStream dst(out, fmCreate);
    aborting = false;
    if (IsJpegExt(oe)) {
      params.JPEG_Quality = quality;
      EncodeJPEGStream(dst, &bmp, params, progress);
    } else if (oe == "png") {
      params.SamplesPerPixel = gray ? 1 : 3;
      params.BitsPerSample = pf == ie1g ? 1 : pf == ie16g ? 16 : 8;
      TIEMask mask;
      TIEBitmap* alpha = bmp.AlphaChannelOpt();
      if (alpha && !alpha->Full()) alpha->CopyToTIEMask(&mask);
      EncodePNGStream(dst, &bmp, params, alpha && !alpha->Full() ? &mask : nullptr, progress);
    } else {
      params.J2000_Rate = rate;
      params.J2000_ColorSpace = gray ? ioJ2000_GRAYLEV : ioJ2000_RGB;
      EncodeJ2KStream(dst, &bmp, params, progress, oe == "j2k" ? 1 : 0);
    }
    return aborting ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ieconv: %s\n", e.what());
    return 1;
  }
}
