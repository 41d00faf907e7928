// ieconv [-scale 1/N] [-quality Q] IN OUT: converts images through the image library's
// codecs; reads .jpg (at full size or 1/2, 1/4, 1/8) and writes .jpg (quality Q, default 90)
// or a binary .ppm of the decoded pixels.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "imaging/io/jpeg/JpegCodec.h"

namespace {

std::string Ext(const std::string& n) {
  size_t d = n.rfind('.');
  std::string e = d == std::string::npos ? "" : n.substr(d + 1);
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

int Usage() {
  std::fprintf(stderr, "usage: ieconv [-scale 1/N] [-quality Q] IN.jpg OUT.jpg|OUT.ppm\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int scale = 1, quality = 90, i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    if (std::strcmp(argv[i], "-scale") == 0 && std::sscanf(argv[i + 1], "1/%d", &scale) == 1) continue;
    if (std::strcmp(argv[i], "-quality") == 0 && std::sscanf(argv[i + 1], "%d", &quality) == 1) continue;
    return Usage();
  }
  if (argc - i != 2) return Usage();
  const std::string in = argv[i], out = argv[i + 1];
  const std::string ie = Ext(in), oe = Ext(out);
  if ((ie != "jpg" && ie != "jpeg") || (oe != "jpg" && oe != "jpeg" && oe != "ppm")) return Usage();
  try {
    TFileStream src(in, fmOpenRead | fmShareDenyWrite);
    TIEBitmap bmp;
    TIOParamsVals params;
    params.JPEG_Scale = scale == 8 ? ioJPEG_EIGHTH : scale == 4 ? ioJPEG_QUARTER : scale == 2 ? ioJPEG_HALF : ioJPEG_FULLSIZE;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    DecodeJPEGStream(&src, nullptr, &bmp, params, progress, false, false, true, false, true, true, -1, false);
    if (aborting) {
      std::fprintf(stderr, "ieconv: cannot read %s\n", in.c_str());
      return 1;
    }
    if (oe == "ppm") {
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
    params.JPEG_Quality = quality;
    aborting = false;
    EncodeJPEGStream(dst, &bmp, params, progress);
    return aborting ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ieconv: %s\n", e.what());
    return 1;
  }
}
