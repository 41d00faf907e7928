// The image library's simpler raster formats on the JPEG benchmark's picture (6000 x 4000
// plasma): each row decodes one file with our codec, in this process from memory, beside
// python3-pil (Image.open().load(), timed inside Python, so without its start) and vips
// (copy to its own format; the same command on a 1 x 1 file is subtracted, so without its
// start). One run each by default (formats_bench NAME RUNS: the rows named, medians of RUNS
// runs taken in turn); ratios are ours over the faster peer. Goal: within 1.2x. A format adds its rows to kRows: a name, how to make the
// file from the plasma PPM, and how our codec decodes its bytes. A GIF is timed twice, each
// against the same work of PIL: palette indices against load(), 24-bit colour against
// convert('RGB') (vips gives colour only, so it is a peer of the second line alone).
//
// Camera RAW apart: a 24 MP DNG (6000 x 4000, 16-bit RGGB, from tests/imaging/raw_samples.py)
// through our RAW reader, beside a bare libraw loop with the same settings (open from
// memory, unpack, process, image in memory) and dcraw_emu (its process start subtracted as
// above, with a 64 x 48 DNG). Linear interpolation (-q 0), the reader's default. Goal: within
// 1.1x of the bare loop.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "imaging/core/imgutils.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/gif/IEGIF.h"
#include "imaging/io/psd/IEPSD.h"
#include "imaging/io/raster/bmpfilt.h"
#include "imaging/io/raster/pxmfilt.h"
#include "imaging/io/raster/tgafilt.h"
#include "imaging/io/raw/ieraw.h"

#include <libraw/libraw.h>

namespace {

using benchtiming::BestCommandMs;

const std::string kDir = "/tmp/pwk_formats_bench";
const std::string kPpm = kDir + "/plasma.ppm";
const std::string kPy = "/usr/bin/python3";

std::string ReadFile(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

void Shell(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "formats_bench: failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Our decoder over a memory stream of one file at its start; False when it failed.
using TOursDecode = std::function<bool(TStream& Stream)>;

struct TRow {
  const char* Name;
  const char* File;      // in kDir
  std::string Make;      // shell command making it from kPpm (run when the file is missing)
  const char* Tiny;      // a 1 x 1 file of the same kind, for the peers' start-up time
  std::string MakeTiny;
  TOursDecode Ours;
  // PIL's work for the same result, on the opened image im: its own decode, or the decode
  // and a conversion where ours gives another form (so like is timed against like).
  const char* Pil = "im.load()";
  bool Vips = true;  // vips decodes to its own form: compared only where that is ours
};

bool DecodeBmp(TStream& s) {
  TIEBitmap bmp;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  std::unique_ptr<TIEMask> mask;
  DecodeBMPStream(s, &bmp, 0, params, progress, false, false, mask, true);
  return !aborting && bmp.Width() == 6000;
}

// Native: the palette indices (ie8p), as PIL's load() gives them; else 24-bit colour.
bool DecodeGifAs(TStream& s, bool native) {
  TIEBitmap bmp;
  TIOParamsVals params;
  params.IsNativePixelFormat = native;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  int32_t frames = 0;
  TIEMask* mask = nullptr;
  DecodeGIFStream(s, &bmp, frames, params, progress, false, mask, false);
  delete mask;
  return !aborting && bmp.Width() == 6000 && bmp.PixelFormat() == (native ? ie8p : ie24RGB);
}
bool DecodeGifIndices(TStream& s) { return DecodeGifAs(s, true); }
bool DecodeGifRgb(TStream& s) { return DecodeGifAs(s, false); }

bool DecodePsd(TStream& s) {
  TIEBitmap bmp;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  DecodePSDStream(s, &bmp, params, progress, false, nullptr);
  return !aborting && bmp.Width() == 6000;
}

bool DecodeTga(TStream& s) {
  TIEBitmap bmp;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  std::unique_ptr<TIEMask> mask;
  DecodeTGAStream(s, &bmp, params, progress, false, mask, false);
  return !aborting && bmp.Width() == 6000;
}

bool DecodePxm(TStream& s) {
  TIEBitmap bmp;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  DecodePXMStream(s, &bmp, params, progress, false);
  return !aborting && bmp.Width() == 6000;
}

const std::vector<TRow>& Rows() {
  const std::string c = "/usr/bin/convert ";
  static const std::vector<TRow> rows = {
      {"bmp 24-bit", "plasma24.bmp", c + kPpm + " BMP3:" + kDir + "/plasma24.bmp", "tiny24.bmp",
       c + "-size 1x1 xc:red BMP3:" + kDir + "/tiny24.bmp", DecodeBmp},
      {"bmp rle8", "plasma_rle8.bmp",
       c + kPpm + " -dither None -colors 256 -type palette -compress RLE BMP3:" + kDir + "/plasma_rle8.bmp",
       "tiny_rle8.bmp", c + "-size 1x1 xc:red -type palette -compress RLE BMP3:" + kDir + "/tiny_rle8.bmp", DecodeBmp},
      {"gif indices", "plasma.gif", c + kPpm + " -dither None -colors 256 " + kDir + "/plasma.gif", "tiny.gif",
       c + "-size 1x1 xc:red " + kDir + "/tiny.gif", DecodeGifIndices, "im.load()", false},
      {"gif rgb", "plasma.gif", c + kPpm + " -dither None -colors 256 " + kDir + "/plasma.gif", "tiny.gif",
       c + "-size 1x1 xc:red " + kDir + "/tiny.gif", DecodeGifRgb, "im.convert('RGB')", true},
      {"psd rle8", "plasma.psd", c + kPpm + " -compress RLE " + kDir + "/plasma.psd", "tiny.psd",
       c + "-size 1x1 xc:red -compress RLE " + kDir + "/tiny.psd", DecodePsd},
      {"tga rle 24", "plasma_rle.tga", c + kPpm + " -compress RLE " + kDir + "/plasma_rle.tga", "tiny_rle.tga",
       c + "-size 1x1 xc:red -compress RLE " + kDir + "/tiny_rle.tga", DecodeTga},
      {"ppm", "plasma.ppm", "true", "tiny.ppm", c + "-size 1x1 xc:red " + kDir + "/tiny.ppm", DecodePxm},
  };
  return rows;
}

// The bare libraw loop the RAW reader is measured against.
bool BareLibraw(const std::string& bytes) {
  auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  raw->imgdata.params.user_qual = 0;
  if (raw->open_buffer(const_cast<char*>(bytes.data()), bytes.size()) != LIBRAW_SUCCESS) return false;
  if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS) return false;
  int err = 0;
  libraw_processed_image_t* img = raw->dcraw_make_mem_image(&err);
  const bool ok = img && img->width == 6000;
  LibRaw::dcraw_clear_mem(img);
  return ok;
}

void CameraRawRow() {
  const std::string samples = std::string(PWK_SOURCE_DIR) + "/tests/imaging/raw_samples.py";
  const std::string dng = kDir + "/shot24mp.dng", tiny = kDir + "/tiny.dng";
  Shell("test -s " + dng + " || " + kPy + " " + samples + " dng " + dng + " 6000 4000");
  Shell("test -s " + tiny + " || " + kPy + " " + samples + " dng " + tiny + " 64 48");
  const std::string bytes = ReadFile(dng);
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  stream.SetPosition(0);
  TIEBitmap bmp;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  auto t0 = std::chrono::steady_clock::now();
  DecodeRAWStream(stream, &bmp, params, progress, false);
  const double ours = Ms(std::chrono::steady_clock::now() - t0);
  const bool ok = !aborting && bmp.Width() == 6000;
  t0 = std::chrono::steady_clock::now();
  const bool bareOk = BareLibraw(bytes);
  const double bare = Ms(std::chrono::steady_clock::now() - t0);
  const std::string emu = "cd " + kDir + " && /usr/bin/dcraw_emu -q 0 ";
  const double emuBig = BestCommandMs(emu + dng + " 2>/dev/null");
  const double emuTiny = BestCommandMs(emu + tiny + " 2>/dev/null");
  const double e = emuBig < 0 || emuTiny < 0 ? -1 : emuBig - emuTiny;
  std::printf("\n24 MP DNG, -q 0; milliseconds, one run each.\n");
  std::printf("%-14s %10s %10s %10s %10s %10s\n", "", "ours", "libraw", "dcraw_emu", "ours/lib", "ours/emu");
  std::printf("%-14s %10.1f %10.1f %10.1f %9.2fx %9.2fx%s\n", "dng 16-bit", ours, bare, e, bare > 0 ? ours / bare : 0.0,
              e > 0 ? ours / e : 0.0, ok && bareOk ? "" : "  (a decode FAILED)");
  std::printf("(ours: the RAW reader over a memory stream into TIEBitmap; goal: within 1.1x of the bare libraw loop)\n");
}

}  // namespace

int main(int argc, char** argv) {
  // formats_bench [NAME [RUNS]]: only the rows whose name holds NAME (the DNG row is "dng"),
  // each timed RUNS times, ours and the peers in turn, and the medians printed.
  const std::string only = argc > 1 ? argv[1] : "";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  InitializeImageIOUnit();  // the GIF reader takes its LZW decoder from the unit's start-up
  Shell("mkdir -p " + kDir + " && ( test -s " + kPpm + " || /usr/bin/convert -seed 42 -size 6000x4000 plasma: -depth 8 " +
        kPpm + " )");
  std::printf("6000 x 4000 plasma; milliseconds, the median of %d run%s each, ours and the peers in turn "
              "(peers without their process start).\n",
              runs, runs == 1 ? "" : "s");
  std::printf("%-14s %10s %10s %10s %12s\n", "", "ours", "PIL", "vips", "ours/faster");
  auto median = [](std::vector<double> v) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  for (const TRow& r : Rows()) {
    if (!only.empty() && std::string(r.Name).find(only) == std::string::npos) continue;
    const std::string file = kDir + "/" + r.File, tiny = kDir + "/" + r.Tiny;
    Shell("test -s " + file + " || " + r.Make);
    Shell("test -s " + tiny + " || " + r.MakeTiny);
    const std::string bytes = ReadFile(file);
    std::vector<double> oursRuns, pilRuns, vipsRuns;
    bool ok = true;
    for (int run = 0; run < runs; ++run) {
      TMemoryStream stream;
      stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
      stream.SetPosition(0);
      const auto t0 = std::chrono::steady_clock::now();
      ok = r.Ours(stream) && ok;
      oursRuns.push_back(Ms(std::chrono::steady_clock::now() - t0));
      // PIL: the load alone, timed by Python.
      const std::string out = kDir + "/pil_ms.txt";
      const double pil =
          BestCommandMs(kPy + " -c \"import sys,time; from PIL import Image; t=time.perf_counter(); "
                            "im=Image.open(sys.argv[1]); " + r.Pil + "; print((time.perf_counter()-t)*1000)\" " +
                      file + " > " + out) < 0
              ? -1
              : std::atof(ReadFile(out).c_str());
      if (pil > 0) pilRuns.push_back(pil);
      const std::string vips = "/usr/bin/vips copy ";
      const double vipsBig = r.Vips ? BestCommandMs(vips + file + " " + kDir + "/out.v 2>/dev/null") : -1;
      const double vipsTiny = r.Vips ? BestCommandMs(vips + tiny + " " + kDir + "/tiny.v 2>/dev/null") : -1;
      if (vipsBig >= 0 && vipsTiny >= 0 && vipsBig > vipsTiny) vipsRuns.push_back(vipsBig - vipsTiny);
    }
    const double ours = median(oursRuns), pil = median(pilRuns), v = median(vipsRuns);
    double faster = pil > 0 ? pil : 1e300;
    if (v > 0) faster = std::min(faster, v);
    std::printf("%-14s %10.1f %10.1f %10.1f %11.2fx%s\n", r.Name, ours, pil, v, faster < 1e300 ? ours / faster : 0.0,
                ok ? "" : "  (our decode FAILED)");
  }
  std::printf("(ours: the codec over a memory stream into TIEBitmap; goal: within 1.2x of the faster peer)\n");
  if (only.empty() || std::string("dng").find(only) != std::string::npos) CameraRawRow();
  return 0;
}
