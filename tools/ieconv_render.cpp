// ieconv render IN OUT WxH [-filter F] [-gamma G] [-hint T]
//   draws a picture onto a W x H canvas the way printing does (TIEBitmap::RenderToCanvas:
//   resampled by filter F, gamma G, sent in strips), optionally with a hint box reading T
//   in the top-left corner, and writes the canvas as .png or .ppm. IN: .jpg .jpeg .png and
//   the raster formats ieconv reads. F: none triangle hermite bell bspline lanczos3 mitchell
//   nearest linear fastlinear bilinear bicubic projectbw projectwb wicnearest wiclinear
//   wiccubic wicfant (default triangle); G default 1 (none).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "framework/SaveFile.h"
#include "framework/SysUtils.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/render/IECanvasRender.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "imaging/io/png/pngfilt.h"
#include "imaging/io/png/pngfiltw.h"
#include "platform/Canvas.h"
#include "tools/ieconv_raster.h"
#include "tools/tool_usage.h"

namespace {

std::string LowerExt(const std::string& n) {
  const size_t d = n.rfind('.');
  std::string e = d == std::string::npos ? "" : n.substr(d + 1);
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

bool FilterByName(const std::string& Name, TResampleFilter& F) {
  static const char* const names[] = {"none",      "triangle",   "hermite",    "bell",       "bspline",
                                      "lanczos3",  "mitchell",   "nearest",    "linear",     "fastlinear",
                                      "bilinear",  "bicubic",    "projectbw",  "projectwb",  "wicnearest",
                                      "wiclinear", "wiccubic",   "wicfant"};
  for (size_t i = 0; i < sizeof names / sizeof *names; ++i)
    if (Name == names[i]) {
      F = TResampleFilter(i);
      return true;
    }
  return false;
}

int RenderUsage() {
  std::fprintf(stderr, "usage: ieconv render IN OUT WxH [-filter F] [-gamma G] [-hint TEXT]\n");
  return 2;
}

bool ReadPicture(const std::string& In, TIEBitmap& Bmp) {
  const std::string ext = LowerExt(In);
  TIOParamsVals params;
  if (IeconvReadsRaster(ext)) return IeconvReadRaster(In, ext, Bmp, params, TIeconvRasterOptions{});
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TFileStream src(In, fmOpenRead | fmShareDenyWrite);
  if (ext == "jpg" || ext == "jpeg")
    DecodeJPEGStream(&src, nullptr, &Bmp, params, progress, false, false, true, false, true, true, -1, false);
  else if (ext == "png")
    DecodePNGStream(src, &Bmp, params, false, progress);
  else
    return false;
  return !aborting && !Bmp.IsEmpty();
}

// A 24-bit picture as PNG; Out is replaced only when the picture is written whole.
void WritePNG24(const std::string& Out, TIEBitmap& Bitmap) {
  TIOParamsVals params;
  params.SamplesPerPixel = 3;
  params.BitsPerSample = 8;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TSaveFile::Save(Out, [&](TStream& dst) {
    EncodePNGStream(dst, &Bitmap, params, nullptr, progress);
    if (aborting) throw Exception("cannot write " + Out);
  });
}

// Runs Write for Out; false, with the one line "ieconv: cannot write OUT: reason" on
// stderr, when it throws (a full disk, say) or refuses the name: callers say nothing more.
template <class F>
bool Written(const std::string& Out, F&& Write) {
  try {
    if (Write()) return true;
    std::fprintf(stderr, "ieconv: cannot write %s: the name ends in neither .png nor .ppm\n", Out.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ieconv: cannot write %s: %s\n", Out.c_str(), e.what());
  }
  return false;
}

bool WriteCanvas(const std::string& Out, const std::vector<uint32_t>& Pixels, int32_t W, int32_t H) {
  const std::string ext = LowerExt(Out);
  if (ext == "ppm") {
    TSaveFile::Save(Out, [&](TStream& f) {
      const std::string head = "P6\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
      f.WriteBuffer(head.data(), int64_t(head.size()));
      std::string row(size_t(W) * 3, '\0');
      for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
          const uint32_t v = Pixels[size_t(y) * size_t(W) + size_t(x)];
          row[size_t(x) * 3] = char(v >> 16);
          row[size_t(x) * 3 + 1] = char(v >> 8);
          row[size_t(x) * 3 + 2] = char(v);
        }
        f.WriteBuffer(row.data(), int64_t(row.size()));
      }
    });
    return true;
  }
  if (ext != "png") return false;
  TIEBitmap b(W, H, ie24RGB);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* d = b.ScanLine(y);
    for (int32_t x = 0; x < W; ++x) {
      const uint32_t v = Pixels[size_t(y) * size_t(W) + size_t(x)];
      d[x * 3] = uint8_t(v);
      d[x * 3 + 1] = uint8_t(v >> 8);
      d[x * 3 + 2] = uint8_t(v >> 16);
    }
  }
  WritePNG24(Out, b);
  return true;
}

}  // namespace

int IeconvRenderCommand(int argc, char** argv) {
  if (argc < 5) return RenderUsage();
  const std::string in = argv[2], out = argv[3];
  int32_t W = 0, H = 0;
  char tail = 0;
  if (std::sscanf(argv[4], "%dx%d%c", &W, &H, &tail) != 2 || W <= 0 || H <= 0 || int64_t(W) * H > (int64_t(1) << 28))
    return RenderUsage();
  TResampleFilter filter = rfTriangle;
  double gamma = 1;
  std::string hint;
  bool withHint = false;
  for (int i = 5; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return RenderUsage();
    const std::string v = argv[++i];
    if (a == "-filter") {
      if (!FilterByName(v, filter)) return RenderUsage();
    } else if (a == "-gamma") {
      if (!toolusage::RealNumber(v, 0.01, 100, gamma)) {
        const std::string line = "-gamma " + v + ": not a number from 0.01 to 100";
        return toolusage::WrongArgument("ieconv", line.c_str());
      }
    } else if (a == "-hint") {
      hint = v;
      withHint = true;
    } else {
      return RenderUsage();
    }
  }
  try {
    TIEBitmap picture;
    if (!ReadPicture(in, picture)) {
      std::fprintf(stderr, "ieconv: cannot read %s\n", in.c_str());
      return 1;
    }
    std::vector<uint32_t> pixels(size_t(W) * size_t(H), 0x00FFFFFF);
    PlatformCanvas::TCanvas canvas(PlatformCanvas::CreateMemoryDC());
    PlatformCanvas::SelectSurface(canvas.Handle(), {pixels.data(), W, H});
    picture.RenderToCanvas(&canvas, 0, 0, W, H, filter, gamma);
    if (withHint) {
      PlatformFonts::TLogFont lf;
      lf.Height = -13;
      lf.FaceName = "DejaVu Sans";
      int32_t x = 8, y = 8;
      std::unique_ptr<Platform::TPlatformBitmap> saved;
      // Frame white over gray, the info-tip yellow behind black text.
      DrawHintBox(&canvas, x, y, 0x808080, 0xFFFFFF, H, W, saved, 0xE1FFFF,
                  PlatformFonts::CreateFontIndirect(lf), 0, hint);
    }
    PlatformCanvas::DeleteDC(canvas.Handle());
    if (!Written(out, [&] { return WriteCanvas(out, pixels, W, H); })) return 1;
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ieconv: %s\n", e.what());
    return 1;
  }
}

// The picture reader and the canvas and picture writers for the other drawing commands of
// ieconv.
bool IeconvReadPicture(const std::string& In, TIEBitmap& Bmp) { return ReadPicture(In, Bmp); }
bool IeconvWriteCanvas(const std::string& Out, const std::vector<uint32_t>& Pixels, int32_t W, int32_t H) {
  return Written(Out, [&] { return WriteCanvas(Out, Pixels, W, H); });
}
bool IeconvWritePNG24(const std::string& Out, TIEBitmap& Bitmap) {
  return Written(Out, [&] {
    WritePNG24(Out, Bitmap);
    return true;
  });
}
