// The load and save front end: TImagingIO::ParamsFromFile over 1,000 files (334 JPEG with
// EXIF, 333 PNG, 333 TIFF, photo-sized, made once by python3-pil in /tmp/pwk_frontend_bench)
// beside one vipsheader run over the same files. The summary prints both times and ours as
// a multiple of vipsheader's. Goal: at or below 1.0.
// Then a 6000 x 4000 photo as JPEG (quality 90), PNG and LZW TIFF: LoadFromFile +
// SaveToFile beside the bare codec calls on the same streams (goal: within 1.05x) and
// beside "vips copy" on one thread (ratio printed).
// Last, the JPEG from a loopback HTTP server (python3's http.server): LoadFromFile of its
// address beside "curl -o" of it plus LoadFromFile of the copy (goal: within 1.1x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "imaging/io/png/pngfilt.h"
#include "imaging/io/png/pngfiltw.h"
#include "imaging/io/tiff/IETIFFWriter.h"
#include "imaging/io/tiff/tifffilt.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"

namespace {

const std::string kDir = "/tmp/pwk_frontend_bench";

// The list is built once, by the initialiser of the static, and later calls return the same
// vector. Both sides of the comparison take their paths from here, so they read the same files in
// the same order.
const std::vector<std::string>& Files() {
  static const std::vector<std::string> files = [] {
    // The script writes this marker as its last step, so an interrupted run leaves none and the
    // next start makes the files again. While the marker exists the script is not run, so a change
    // to it takes effect only once the folder is removed.
    if (!std::filesystem::exists(kDir + "/done")) {
      std::filesystem::create_directories(kDir);
      // rotate() keeps the 1200 x 800 canvas at each angle, and ParamsPass relies on that width.
      // The kind follows i % 3, so f0000 is a JPEG, f0001 a PNG and f0002 a TIFF.
      const std::string py =
          "import sys\n"
          "from PIL import Image\n"
          "d=sys.argv[1]\n"
          "base=Image.radial_gradient('L').resize((1200,800)).convert('RGB')\n"
          "exif=Image.Exif(); exif[0x010F]='Bench'; exif[0x0110]='Model 1'\n"
          "for i in range(1000):\n"
          "  im=base.rotate(i%360)\n"
          "  k=i%3\n"
          "  if k==0: im.save(f'{d}/f{i:04d}.jpg',quality=85,exif=exif,dpi=(300,300))\n"
          "  elif k==1: im.save(f'{d}/f{i:04d}.png',dpi=(72,72))\n"
          "  else: im.save(f'{d}/f{i:04d}.tif',compression='tiff_lzw')\n"
          "open(d+'/done','w').close()\n";
      const std::string script = kDir + "/make.py";
      if (std::FILE* f = std::fopen(script.c_str(), "w")) {
        std::fputs(py.c_str(), f);
        std::fclose(f);
      }
      if (std::system(("/usr/bin/python3 " + script + " " + kDir).c_str()) != 0) std::abort();
    }
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(kDir)) {
      const std::string ext = e.path().extension().string();
      // The extension test keeps make.py and the marker out of the list. Directory order is
      // unspecified, hence the sort below.
      if (ext == ".jpg" || ext == ".png" || ext == ".tif") out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }();
  return files;
}

// Our pass: every file's parameters; aborts when one is not read.
void ParamsPass() {
  TImagingIO io;
  for (const std::string& f : Files()) {
    io.ParamsFromFile(f);
    // A file type of 0 counts as unread. The width test also catches a header that was parsed
    // wrongly.
    if (io.Params().FileType == 0 || io.Params().Width != 1200) std::abort();
  }
}

void BM_ParamsFromFile(benchmark::State& state) {
  InitializeImageIOUnit();
  for (auto _ : state) ParamsPass();
  // Items are files, so the reported rate is files per second, not passes per second.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Files().size()));
}
BENCHMARK(BM_ParamsFromFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

using benchtiming::BestMs;

void Summary() {
  InitializeImageIOUnit();
  std::string cmd = "/usr/bin/vipsheader";
  // Calling Files() here also makes the files, if need be, before either side is timed. The paths
  // reach the shell as one argument, which Linux limits to 128 KiB: 1,000 paths of 33 characters
  // and a space take about 34,000 bytes, so several times more files would need more than one
  // command.
  for (const std::string& f : Files()) cmd += " " + f;
  cmd += " > /dev/null";
  const double ours = BestMs(ParamsPass, 5);
  const double vips = BestMs([&] {
    if (std::system(cmd.c_str()) != 0) std::abort();
  }, 5);
  std::printf("\nParamsFromFile over %zu files: %.1f ms; vipsheader: %.1f ms; ratio %.2f (goal <= 1.0)\n",
              Files().size(), ours, vips, ours / vips);
}

// ---- one large photo through the front end and through the bare codecs ----

const std::string kPhotoDir = "/tmp/pwk_frontend_bench_photo";

// This folder is separate from kDir because the rounds write their results beside the photos. In
// kDir, an out.jpg 6000 pixels wide would join the list of Files() and make ParamsPass abort.
void MakePhotos() {
  if (std::filesystem::exists(kPhotoDir + "/done")) return;
  std::filesystem::create_directories(kPhotoDir);
  const std::string py =
      "import sys\n"
      "from PIL import Image, ImageFilter\n"
      "d=sys.argv[1]\n"
      "g=Image.radial_gradient('L').resize((6000,4000))\n"
      "n=Image.effect_noise((6000,4000),40).filter(ImageFilter.GaussianBlur(2))\n"
      "im=Image.merge('RGB',(g,n,Image.linear_gradient('L').resize((6000,4000))))\n"
      "im.save(d+'/photo.jpg',quality=90)\n"
      "im.save(d+'/photo.png')\n"
      "im.save(d+'/photo.tif',compression='tiff_lzw')\n"
      "open(d+'/done','w').close()\n";
  const std::string script = kPhotoDir + "/make.py";
  if (std::FILE* f = std::fopen(script.c_str(), "w")) {
    std::fputs(py.c_str(), f);
    std::fclose(f);
  }
  if (std::system(("/usr/bin/python3 " + script + " " + kPhotoDir).c_str()) != 0) std::abort();
}

// Loads and saves through one TImagingIO. Quality and compression are set between the two steps,
// to the values BareRound and the vips command use, so that the three encode alike.
void FrontEndRound(const std::string& Ext) {
  TImagingIO io;
  if (!io.LoadFromFile(kPhotoDir + "/photo." + Ext, int32_t(-1))) std::abort();
  if (Ext == "jpg") io.Params().JPEG_Quality = 90;
  if (Ext == "tif") io.Params().TIFF_Compression = ioTIFF_LZW;
  io.SaveToFile(kPhotoDir + "/out." + Ext, -1);
  if (io.Aborting()) std::abort();
}

// Does the work of FrontEndRound with direct codec calls. One params object goes from the decoder
// to the encoder, and one flag, reached through p, tells of failure in either; it is tested after
// each step, so a failed load is never encoded and timed.
void BareRound(const std::string& Ext) {
  std::atomic<bool> aborting{false};
  TProgressRec p;
  p.Aborting = &aborting;
  TIEBitmap bmp;
  TIOParamsVals params;
  {
    // The inner block closes the input and frees the mask before the output file is created.
    TIEWideFileStream in(kPhotoDir + "/photo." + Ext, fmOpenRead | fmShareDenyWrite);
    std::unique_ptr<TIEMask> mask;
    if (Ext == "jpg") {
      TIEBufferedReadStream b(in, 65536, GetIEGlobalSettings().UseRelativeStreams);
      DecodeJPEGStream(&b, nullptr, &bmp, params, p, false, false, true, false, true, true, -1, false);
    } else if (Ext == "png") {
      DecodePNGStream(in, &bmp, params, false, p);
    } else {
      TIEBufferedReadStream b(in, 8192, GetIEGlobalSettings().UseRelativeStreams);
      int32_t pages = 0;
      DecodeTIFFStream(&bmp, b, pages, params, p, false, mask, true, false, false, false, nullptr);
    }
  }
  if (aborting) std::abort();
  TFileStream out(kPhotoDir + "/bare." + Ext, fmCreate);
  if (Ext == "jpg") {
    params.JPEG_Quality = 90;
    EncodeJPEGStream(out, &bmp, params, p);
  } else if (Ext == "png") {
    EncodePNGStream(out, &bmp, params, nullptr, p);
  } else {
    params.TIFF_Compression = ioTIFF_LZW;
    EncodeTIFFStream(out, false, &bmp, params, p);
  }
  if (aborting) std::abort();
}

void PhotoSummary() {
  MakePhotos();
  for (const std::string ext : {"jpg", "png", "tif"}) {
    const double front = BestMs([&] { FrontEndRound(ext); }, 3);
    const double bare = BestMs([&] { BareRound(ext); }, 3);
    // PNG gets no save option; the suffixes for the other two repeat the quality and compression
    // of the rounds above.
    const std::string cmd = "VIPS_CONCURRENCY=1 /usr/bin/vips copy " + kPhotoDir + "/photo." + ext + " " + kPhotoDir +
                            "/vips." + ext + (ext == "jpg" ? "[Q=90]" : ext == "tif" ? "[compression=lzw]" : "");
    const double vips = BestMs([&] {
      if (std::system(cmd.c_str()) != 0) std::abort();
    }, 3);
    std::printf("6000x4000 %s load+save: front end %.0f ms, bare codecs %.0f ms (ratio %.3f, goal <= 1.05), "
                "vips copy %.0f ms (ratio %.2f)\n",
                ext.c_str(), front, bare, front / bare, vips, front / vips);
  }
}

// The photo folder served on a free loopback port for the life of the object.
class TLoopbackServer {
 public:
  // Url is empty at first, so the loop starts with Up() false. The shell puts python3 in the
  // background and reports success even if the port is taken, so only polling shows whether it
  // serves: up to 50 tries with 0.1 s pauses, about 5 s, before Stop() clears Url and the next
  // port is tried.
  TLoopbackServer() {
    for (int port = 18650; port < 18700 && !Up(); ++port) {
      const std::string cmd = "cd " + kPhotoDir + " && /usr/bin/python3 -m http.server --bind 127.0.0.1 " +
                              std::to_string(port) + " > /dev/null 2>&1 & echo $! > " + kPhotoDir + "/server.pid";
      if (std::system(cmd.c_str()) != 0) continue;
      Url = "http://127.0.0.1:" + std::to_string(port) + "/";
      for (int i = 0; i < 50 && !Up(); ++i) std::system("sleep 0.1");
      if (!Up()) Stop();
    }
  }
  ~TLoopbackServer() { Stop(); }
  // Asks for the marker file that MakePhotos leaves in the folder, so the photos must be made
  // before a server is constructed. With -f, curl also fails on an HTTP error status.
  bool Up() const {
    return !Url.empty() && std::system(("/usr/bin/curl -sf -o /dev/null " + Url + "done").c_str()) == 0;
  }
  std::string Url;

 private:
  // The process is known only by the pid file the start command wrote. Clearing Url makes Up()
  // false, which lets the constructor go on to another port.
  void Stop() {
    std::system(("kill $(cat " + kPhotoDir + "/server.pid) 2>/dev/null").c_str());
    Url.clear();
  }
};

void URLSummary() {
  MakePhotos();
  TLoopbackServer server;
  if (!server.Up()) {
    std::printf("LoadFromURL: no loopback server could start\n");
    return;
  }
  const std::string url = server.Url + "photo.jpg", copy = kPhotoDir + "/fetched.jpg";
  const double ours = BestMs([&] {
    TImagingIO io;
    if (!io.LoadFromFile(url, int32_t(-1)) || io.IEBitmap()->Width() != 6000) std::abort();
  }, 3);
  // The peer's time covers the download to disk and the load of the copy, with a new TImagingIO
  // each round as on our side.
  const double peer = BestMs([&] {
    if (std::system(("/usr/bin/curl -sf -o " + copy + " " + url).c_str()) != 0) std::abort();
    TImagingIO io;
    if (!io.LoadFromFile(copy, int32_t(-1)) || io.IEBitmap()->Width() != 6000) std::abort();
  }, 3);
  std::printf("6000x4000 JPEG over loopback HTTP: LoadFromURL %.0f ms, curl -o + LoadFromFile %.0f ms "
              "(ratio %.3f, goal <= 1.1)\n", ours, peer, ours / peer);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Summary comes first because it initialises the image unit; the two after it do not, and a
  // benchmark filter may have left BM_ParamsFromFile out.
  Summary();
  PhotoSummary();
  URLSummary();
  benchmark::Shutdown();
  return 0;
}
