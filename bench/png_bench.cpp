// PNG and JPEG 2000 on the JPEG benchmark's picture (6000 x 4000 plasma, seed 42).
//
// PNG: the picture as RGB and as RGBA (alpha a horizontal ramp), decoded with
// DecodePNGStream (RGB into ie24RGB; RGBA into ie32RGB, as the worker's loader asks) and
// encoded with EncodePNGStream at PNG_Compression 5 with the Sub filter only (RGBA from an
// ie24RGB bitmap and a mask, as the worker's saver gives it), each beside the same work as
// a bare libpng loop in this process; then python3-pil and vips as programs (PIL chooses
// its filters itself; vips saves with Sub at level 5).
// JPEG 2000: a 1600 x 1200 crop coded by opj_compress (lossless), decoded with
// DecodeJ2KStream into ie24RGB beside a bare openjpeg decode in this process and
// opj_decompress as a program.
// The summary prints milliseconds and our time as a multiple of the bare loop's. Goals:
// within 1.1x of the bare call (JPEG 2000: 1.2x).
#include <benchmark/benchmark.h>

#include <openjpeg.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "imaging/core/imgutils.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/io/jpeg2000/iej2000.h"
#include "imaging/io/png/pngfilt.h"
#include "imaging/io/png/pngfiltw.h"

namespace {

using benchtiming::BestCommandMs;

// The strings below are built from one another, so they must stay in this order: constants in one
// source file are initialised from top to bottom, and a path placed above its directory would be
// joined to a string not yet constructed.
const std::string kJpegDir = "/tmp/pwk_jpeg_bench";
const std::string kPpm = kJpegDir + "/plasma.ppm";
const std::string kDir = "/tmp/pwk_png_bench";
const std::string kRGB = kDir + "/rgb.png";
const std::string kRGBA = kDir + "/rgba.png";
const std::string kCropPpm = kDir + "/crop.ppm";
const std::string kJp2 = kDir + "/crop.jp2";
const std::string kPy = "/usr/bin/python3";

// Slurps the file in binary. A file that can't be opened gives an empty string and no error, so
// callers rely on Prepare having made it.
std::string ReadFile(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// Rows are stored top-down with no padding: pixel (x, y) starts at (y * w + x) * 3 in bgr and at
// (y * w + x) * 4 in bgra.
struct Pixels {
  int w = 0, h = 0;
  std::vector<uint8_t> bgr, bgra;
};

// Declared early because Prepare calls it. It reads kPpm, so that file must exist before the first
// call.
const Pixels& Source();

// ---- bare libpng ----

struct MemReader {
  // Borrowed: the string must outlive the decode.
  const std::string* data;
  size_t pos;
};
// libpng wants exactly n bytes or an error. png_error doesn't return; it jumps back to the setjmp
// in BarePngDecode, so the copy below runs only when all n bytes are there.
void MemRead(png_structp png, png_bytep out, size_t n) {
  auto* r = static_cast<MemReader*>(png_get_io_ptr(png));
  if (r->pos + n > r->data->size()) png_error(png, "short");
  std::memcpy(out, r->data->data() + r->pos, n);
  r->pos += n;
}
void MemWrite(png_structp png, png_bytep in, size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(in), n);
}
// Must be passed even though it does nothing: given a null flush function, libpng falls back on
// its own, which would treat the io pointer (here a std::string) as a FILE.
void MemFlush(png_structp) {}

// Decodes into B,G,R(,A) rows of a fresh block, stored bottom-up as the bitmap keeps them;
// the row count.
int BarePngDecode(const std::string& file, std::unique_ptr<uint8_t[]>& img) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  MemReader r{&file, 0};
  int rows = 0;
  // libpng reports errors by jumping back here with a nonzero value, which skips the block and
  // goes on to the clean-up.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &r, MemRead);
    png_read_info(png, info);
    // Has to come before png_read_update_info, which settles the chosen transformations; the row
    // size is asked for only after that.
    png_set_bgr(png);
    png_read_update_info(png, info);
    const size_t stride = png_get_rowbytes(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    // Plain new leaves the bytes uninitialised, so no time goes into clearing a block that the
    // rows overwrite.
    img.reset(new uint8_t[stride * h]);
    // File row 0 lands in the block's last row: with 4000 RGB rows of 18000 bytes it goes to
    // offset 18000 * 3999. One pass over the rows is enough because BarePngEncode writes without
    // interlacing.
    for (png_uint_32 y = 0; y < h; ++y, ++rows) png_read_row(png, img.get() + stride * (h - 1 - y), nullptr);
    png_read_end(png, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return rows;
}

// Serves twice: Prepare makes the decoders' input files with it, and BarePngEncodeRun times it.
// Changing a setting here therefore changes the decode figures too.
std::string BarePngEncode(const Pixels& p, bool alpha) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_write_fn(png, &out, MemWrite, MemFlush);
    // Colour type 6 is RGB with alpha and 2 is plain RGB, at 8 bits a channel; the first zero
    // after it means no interlacing.
    png_set_IHDR(png, info, png_uint_32(p.w), png_uint_32(p.h), 8, alpha ? 6 : 2, 0, 0, 0);
    // Pixels per metre: 300 dpi / 0.0254 = 11811, the same resolution CodecPngEncode sets.
    png_set_pHYs(png, info, 11811, 11811, 1);
    // Naming a single filter keeps libpng from trying several on each row, which would cost time
    // the codec's run doesn't spend.
    png_set_filter(png, 0, PNG_FILTER_SUB);
    png_set_compression_level(png, 5);
    png_set_bgr(png);
    png_write_info(png, info);
    const std::vector<uint8_t>& px = alpha ? p.bgra : p.bgr;
    const size_t stride = size_t(p.w) * (alpha ? 4 : 3);
    for (int y = 0; y < p.h; ++y) png_write_row(png, px.data() + stride * size_t(y));
    png_write_end(png, info);
  }
  png_destroy_write_struct(&png, &info);
  return out;
}

// Each static initialiser runs once per process, so later calls cost next to nothing. The order
// matters: the second block calls Source, which needs the picture the first one provides.
void Prepare() {
  static bool done = [] {
    // A plasma.ppm that is already there and not empty is kept; convert runs only without one. If
    // the shell line fails the benchmark aborts, as nothing could be measured.
    std::string cmd = "mkdir -p " + kJpegDir + " " + kDir + " && ( test -s " + kPpm +
                      " || /usr/bin/convert -seed 42 -size 6000x4000 plasma: -depth 8 " + kPpm + " )";
    if (std::system(cmd.c_str()) != 0) std::abort();
    return true;
  }();
  (void)done;
  static bool files = [] {
    const Pixels& p = Source();
    // Both PNGs are written anew in every process, unlike the picture and the JP2 file, so they
    // follow the current encoder settings. Each temporary stream closes at the end of its
    // statement, so the file is complete before File reads it.
    std::ofstream(kRGB, std::ios::binary) << BarePngEncode(p, false);
    std::ofstream(kRGBA, std::ios::binary) << BarePngEncode(p, true);
    // Crops from the top left corner; +repage drops the offset and page size that convert would
    // otherwise keep from the full picture. An existing JP2 file is reused, so delete it after
    // changing the crop or the coder's options.
    std::string cmd = "test -s " + kJp2 + " || ( /usr/bin/convert " + kPpm + " -crop 1600x1200+0+0 +repage " +
                      kCropPpm + " && /usr/bin/opj_compress -i " + kCropPpm + " -o " + kJp2 + " >/dev/null )";
    if (std::system(cmd.c_str()) != 0) std::abort();
    return true;
  }();
  (void)files;
}

const Pixels& Source() {
  static Pixels p = [] {
    std::string b = ReadFile(kPpm);
    Pixels r;
    int maxv = 0, off = 0;
    // %n stores how many characters were read up to the end of the maximum value. One whitespace
    // byte follows it, hence the + 1 below: for the header "P6 6000 4000 255" off is 16 and the
    // pixels start at byte 17.
    std::sscanf(b.c_str(), "P6 %d %d %d%n", &r.w, &r.h, &maxv, &off);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(b.data()) + off + 1;
    r.bgr.resize(size_t(r.w) * r.h * 3);
    r.bgra.resize(size_t(r.w) * r.h * 4);
    for (size_t i = 0; i < size_t(r.w) * r.h; ++i) {
      // PPM holds R,G,B; both buffers take B first, so source bytes 0 and 2 change places.
      r.bgr[i * 3] = r.bgra[i * 4] = s[i * 3 + 2];
      r.bgr[i * 3 + 1] = r.bgra[i * 4 + 1] = s[i * 3 + 1];
      r.bgr[i * 3 + 2] = r.bgra[i * 4 + 2] = s[i * 3];
      // The ramp depends on the column alone: at width 6000, column 0 gives 0, column 3000 gives
      // 127 and the last column 254, so no pixel is fully opaque.
      r.bgra[i * 4 + 3] = uint8_t((i % size_t(r.w)) * 255 / size_t(r.w));
    }
    return r;
  }();
  return p;
}

// Reads each path once and keeps it. The returned reference stays good when other files are added,
// since a std::map doesn't move its elements.
const std::string& File(const std::string& path) {
  static std::map<std::string, std::string> files;
  Prepare();
  auto it = files.find(path);
  if (it == files.end()) it = files.emplace(path, ReadFile(path)).first;
  return it->second;
}

// ---- PNG ----

void CodecPngDecode(benchmark::State& state) {
  const bool alpha = state.range(0) != 0;
  const std::string& f = File(alpha ? kRGBA : kRGB);
  // The file's bytes are in memory for both sides.
  TMemoryStream s;
  s.WriteBuffer(f.data(), int64_t(f.size()));
  for (auto _ : state) {
    // All passes share the stream, so each has to go back to the first byte.
    s.SetPosition(0);
    // A new bitmap in each pass puts its allocation and release inside the timing, as the bare
    // loop does with its block.
    TIEBitmap b;
    // Sets the pixel format before decoding; the 1 x 1 size is only a placeholder. For RGB the
    // bitmap is left as constructed.
    if (alpha) b.Allocate(1, 1, ie32RGB);
    TIOParamsVals p;
    std::atomic<bool> ab{false};
    TProgressRec pr;
    pr.Aborting = &ab;
    DecodePNGStream(s, &b, p, false, pr);
    // The decoder gets this flag through pr.Aborting, and finding it set afterwards is how a
    // failed decode is noticed here.
    if (ab) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(b.GetScanLine(0));
  }
}

void BarePngDecodeRun(benchmark::State& state) {
  const std::string& f = File(state.range(0) ? kRGBA : kRGB);
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> img;
    if (BarePngDecode(f, img) == 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(img.get());
  }
}

// The bitmap and the mask are filled once, before the loop, so only the encoding and its output
// stream are timed.
void CodecPngEncode(benchmark::State& state) {
  const bool alpha = state.range(0) != 0;
  Prepare();
  const Pixels& px = Source();
  TIEBitmap b(px.w, px.h, ie24RGB);
  // Copied row by row through GetScanLine, so nothing is assumed about the bitmap's padding or row
  // order; the source rows are tightly packed.
  for (int y = 0; y < px.h; ++y)
    std::memcpy(b.GetScanLine(y), px.bgr.data() + size_t(y) * size_t(px.w) * 3, size_t(px.w) * 3);
  TIEMask mask;
  if (alpha) {
    mask.AllocateBits(px.w, px.h, 8);
    for (int y = 0; y < px.h; ++y) {
      uint8_t* m = mask.GetScanLine(y);
      // Picks the fourth byte of each B,G,R,A pixel, giving the mask the same ramp that the bare
      // encoder writes as alpha.
      for (int x = 0; x < px.w; ++x) m[x] = px.bgra[(size_t(y) * px.w + x) * 4 + 3];
    }
    // The ramp stays below 255, so the mask must not count as full.
    mask.SetFull(false);
  }
  for (auto _ : state) {
    TMemoryStream out;
    TIOParamsVals p;
    // Level, filter and resolution have to match those in BarePngEncode, or the ratio would
    // compare different work.
    p.PNG_Compression = 5;
    p.PNG_Filter = ioPNG_FILTER_SUB;
    p.SetDpiX(300);
    p.SetDpiY(300);
    std::atomic<bool> ab{false};
    TProgressRec pr;
    pr.Aborting = &ab;
    EncodePNGStream(out, &b, p, alpha ? &mask : nullptr, pr);
    benchmark::DoNotOptimize(out.Memory());
  }
}

void BarePngEncodeRun(benchmark::State& state) {
  Prepare();
  const Pixels& px = Source();
  for (auto _ : state) {
    std::string out = BarePngEncode(px, state.range(0) != 0);
    benchmark::DoNotOptimize(out.data());
  }
}

// ---- JPEG 2000 ----

void CodecJ2KDecode(benchmark::State& state) {
  const std::string& f = File(kJp2);
  TMemoryStream s;
  s.WriteBuffer(f.data(), int64_t(f.size()));
  for (auto _ : state) {
    s.SetPosition(0);
    TIEBitmap b;
    TIOParamsVals p;
    std::atomic<bool> ab{false};
    TProgressRec pr;
    pr.Aborting = &ab;
    DecodeJ2KStream(s, &b, p, pr, false);
    if (ab) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(b.GetScanLine(0));
  }
}

struct OpjMem {
  const std::string* data;
  size_t pos;
};
// openjpeg expects -1, not 0, at the end of the data. With 100 bytes left, a request for 4096
// copies and returns 100, and the next call returns -1. The subtraction is unsigned, so pos must
// not pass the size.
OPJ_SIZE_T OpjRead(void* buf, OPJ_SIZE_T n, void* u) {
  auto* m = static_cast<OpjMem*>(u);
  const size_t left = m->data->size() - m->pos;
  if (left == 0) return OPJ_SIZE_T(-1);
  n = std::min(n, left);
  std::memcpy(buf, m->data->data() + m->pos, n);
  m->pos += n;
  return n;
}
// A skip beyond the data stops at its end, so the next OpjRead finds nothing left and reports the
// end.
OPJ_OFF_T OpjSkip(OPJ_OFF_T n, void* u) {
  auto* m = static_cast<OpjMem*>(u);
  m->pos = size_t(std::min<OPJ_OFF_T>(OPJ_OFF_T(m->data->size()), OPJ_OFF_T(m->pos) + n));
  return n;
}
// Seeking exactly to the end is allowed; anything outside the data is refused and leaves pos as it
// was.
OPJ_BOOL OpjSeek(OPJ_OFF_T n, void* u) {
  auto* m = static_cast<OpjMem*>(u);
  if (n < 0 || size_t(n) > m->data->size()) return OPJ_FALSE;
  m->pos = size_t(n);
  return OPJ_TRUE;
}

void BareJ2KDecode(benchmark::State& state) {
  const std::string& f = File(kJp2);
  for (auto _ : state) {
    OpjMem m{&f, 0};
    opj_stream_t* s = opj_stream_default_create(OPJ_TRUE);
    // The null is the function that would free the user data: m lives on the stack, so openjpeg
    // must not release it.
    opj_stream_set_user_data(s, &m, nullptr);
    // openjpeg can't measure a stream made of callbacks, so it has to be told the length.
    opj_stream_set_user_data_length(s, f.size());
    opj_stream_set_read_function(s, OpjRead);
    opj_stream_set_skip_function(s, OpjSkip);
    opj_stream_set_seek_function(s, OpjSeek);
    opj_codec_t* c = opj_create_decompress(OPJ_CODEC_JP2);
    opj_dparameters_t dp;
    opj_set_default_decoder_parameters(&dp);
    opj_setup_decoder(c, &dp);
    opj_image_t* img = nullptr;
    // The calls must run in this order, and the first failure stops the chain. The result stays as
    // one plane of 32-bit integers per component; packing them into 24-bit pixels is extra work
    // that only the codec's run does.
    if (!opj_read_header(s, c, &img) || !opj_decode(c, s, img) || !opj_end_decompress(c, s))
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(img);
    opj_image_destroy(img);
    opj_destroy_codec(c);
    opj_stream_destroy(s);
  }
}

// The names are lookup keys: main builds them as "codec " or "bare " plus the row's text, so
// renaming one means changing its partner and the table too. Arg 0 selects RGB and 1 RGBA.
BENCHMARK(CodecPngDecode)->Name("codec png decode rgb")->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BarePngDecodeRun)->Name("bare png decode rgb")->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(CodecPngDecode)->Name("codec png decode rgba")->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BarePngDecodeRun)->Name("bare png decode rgba")->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(CodecPngEncode)->Name("codec png encode rgb")->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BarePngEncodeRun)->Name("bare png encode rgb")->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(CodecPngEncode)->Name("codec png encode rgba")->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BarePngEncodeRun)->Name("bare png encode rgba")->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(CodecJ2KDecode)->Name("codec j2k decode")->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BareJ2KDecode)->Name("bare j2k decode")->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Done before the benchmarks start, so that making the files isn't counted in any of them.
  Prepare();
  benchtiming::TTimeCollector rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  auto t = [&](const std::string& n) { return rep.Of(n); };
  // Image.open reads only the header; load() is what makes PIL decode the pixels.
  const std::string pilLoad = kPy + " -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).load()\" ";
  const std::string pilSave = kPy + " -c \"import sys; from PIL import Image; im=Image.open(sys.argv[1]); "
                                    "im.load(); im.save(sys.argv[2], compress_level=5)\" ";
  const double pilRGB = BestCommandMs(pilLoad + kRGB, 3);
  const double pilRGBA = BestCommandMs(pilLoad + kRGBA, 3);
  const double pilLoadOnly = BestCommandMs(pilLoad + kRGB, 3);
  // The save command also starts Python and decodes its input, so the time of a load of the same
  // file is taken off, leaving roughly the encoding and writing.
  const double pilSaveRGB = BestCommandMs(pilSave + kRGB + " " + kDir + "/pil.png", 3) - pilLoadOnly;
  const double pilSaveRGBA = BestCommandMs(pilSave + kRGBA + " " + kDir + "/pil.png", 3) - pilRGBA;
  // These loads also write the .v files that the pngsave commands below read, so they must come
  // first.
  const double vipsRGB = BestCommandMs("/usr/bin/vips pngload " + kRGB + " " + kDir + "/rgb.v", 3);
  const double vipsRGBA = BestCommandMs("/usr/bin/vips pngload " + kRGBA + " " + kDir + "/rgba.v", 3);
  const double vipsSaveRGB =
      BestCommandMs("/usr/bin/vips pngsave " + kDir + "/rgb.v " + kDir + "/vips.png --compression 5 --filter sub", 3);
  const double vipsSaveRGBA =
      BestCommandMs("/usr/bin/vips pngsave " + kDir + "/rgba.v " + kDir + "/vips.png --compression 5 --filter sub", 3);
  const double opj = BestCommandMs("/usr/bin/opj_decompress -i " + kJp2 + " -o " + kDir + "/opj.ppm >/dev/null", 3);
  std::printf("\nPNG: 6000 x 4000 plasma, level 5, Sub filter; JPEG 2000: 1600 x 1200 crop, lossless.\n");
  std::printf("Milliseconds; programs: best of 3, process start and file I/O included (PIL's save minus its load).\n");
  std::printf("%-18s %10s %10s %10s %10s %10s\n", "", "ours", "bare", "ours/bare", "PIL", "vips");
  const struct {
    const char* what;
    double pil, vips;
  } rows[] = {{"png decode rgb", pilRGB, vipsRGB},
              {"png decode rgba", pilRGBA, vipsRGBA},
              {"png encode rgb", pilSaveRGB, vipsSaveRGB},
              {"png encode rgba", pilSaveRGBA, vipsSaveRGBA}};
  // The text of each row completes the benchmark names. The ratio is our time over the bare
  // loop's: 110 ms against 100 ms prints 1.100x.
  for (const auto& r : rows) {
    const std::string w = r.what;
    std::printf("%-18s %10.1f %10.1f %9.3fx %10.1f %10.1f\n", r.what, t("codec " + w), t("bare " + w),
                t("codec " + w) / t("bare " + w), r.pil, r.vips);
  }
  std::printf("%-18s %10.1f %10.1f %9.3fx %10s %10s  opj_decompress %.1f\n", "j2k decode", t("codec j2k decode"),
              t("bare j2k decode"), t("codec j2k decode") / t("bare j2k decode"), "", "", opj);
  std::printf("(ours: DecodePNGStream/EncodePNGStream/DecodeJ2KStream over TIEBitmap; goals: PNG within 1.1x of bare, "
              "JPEG 2000 within 1.2x)\n");
  return 0;
}
