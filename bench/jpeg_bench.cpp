// JPEG on a 24-megapixel picture (6000 x 4000 plasma, cjpeg -quality 90): our codec library
// decoding at full size and at 1/8, and encoding at quality 90, each beside the same work
// as a bare libjpeg-turbo loop in this process; then djpeg -scale 1/8, vips (shrink 8 on
// load) and cjpeg -quality 90 as programs. The summary prints milliseconds and our time as
// a multiple of the bare loop's. Goal: within 1.1x of the bare call.
#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "imaging/core/codeclib/ieextra.h"
#include "imaging/core/imgutils.h"
#include "imaging/io/jpeg/JpegCodec.h"

namespace {

using benchtiming::BestCommandMs;

// kPpm and kJpg are built from this string when the program starts, so it has to stay above them.
const std::string kDir = "/tmp/pwk_jpeg_bench";
const std::string kPpm = kDir + "/plasma.ppm";
const std::string kJpg = kDir + "/plasma.jpg";

// Reads the whole file as bytes, without newline translation. A file that cannot be opened gives
// an empty string, not an error.
std::string ReadFile(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

void Prepare() {
  // The static's initialiser runs the shell command once per process, whichever of main, Jpeg or
  // Source calls first. Later calls cost only the check of the static.
  static bool done = [] {
    // Only the JPEG is tested for, and a non-empty one is reused by later runs. The PPM has to be
    // made first because cjpeg reads it. The fixed seed gives the same plasma whenever the picture
    // is made again.
    std::string cmd = "mkdir -p " + kDir + " && ( test -s " + kJpg + " || ( /usr/bin/convert -seed 42 -size 6000x4000 plasma: -depth 8 " +
                      kPpm + " && cjpeg -quality 90 " + kPpm + " > " + kJpg + " ) )";
    if (std::system(cmd.c_str()) != 0) std::abort();
    return true;
  }();
  (void)done;
}

const std::string& Jpeg() {
  // The comma operator makes sure the picture exists before it is read. The static keeps the bytes
  // in memory, so the benchmarks, which call this ahead of their loops, never time the disk.
  static std::string j = (Prepare(), ReadFile(kJpg));
  return j;
}

// The picture's pixels (B,G,R rows for ours; the bare loop takes R,G,B: same cost).
struct Pixels {
  // Rows are packed without padding: row y starts at byte y * w * 3. For 6000 x 4000 a row is
  // 18,000 bytes and px holds 72,000,000.
  int w, h;
  std::vector<uint8_t> px;
};
const Pixels& Source() {
  static Pixels p = [] {
    Prepare();
    std::string b = ReadFile(kPpm);
    Pixels r{};
    int maxv = 0, off = 0;
    // %n stores how many characters the header took up to the end of the maximum value. For
    // "P6\n6000 4000\n255\n" that is 16; one whitespace byte follows, so the pixels begin at off +
    // 1 = 17.
    std::sscanf(b.c_str(), "P6 %d %d %d%n", &r.w, &r.h, &maxv, &off);
    r.px.assign(b.begin() + off + 1, b.end());
    return r;
  }();
  return p;
}

void OursDecode(benchmark::State& state) {
  const std::string& j = Jpeg();
  // The benchmark's argument is the denominator of the scale: 1 for full size, 8 for 1/8.
  const int scale = int(state.range(0));
  for (auto _ : state) {
    TMemoryStream s;
    // The JPEG is copied into a fresh stream in every iteration, so this copy counts towards our
    // time. Writing leaves the position at the end, hence the return to 0 before the decoder
    // reads.
    s.WriteBuffer(j.data(), int64_t(j.size()));
    s.SetPosition(0);
    // The stream and this flag are declared before lib and d, so they are destroyed after the
    // objects that were handed their addresses.
    std::atomic<bool> aborting{false};
    IPtr<TIELib> lib;
    GetIELib(lib);
    auto d = lib->JpegDecompressor(lib->JpegErrorHandler(&aborting));
    d->SetSource(lib->StreamFromProvider(Make<TIEVCLStreamProvider>(&s)));
    d->ReadHeader(true);
    // Colour space and scale are set between reading the header and Start, the same order as in
    // BareDecode. The output size is asked for only after Start.
    d->SetOutColorSpace(ielibRGB);
    d->SetScale(scale);
    d->Start();
    // The size follows the scale: 72,000,000 bytes at full size, but 750 * 3 * 500 = 1,125,000 at
    // 1/8. Allocating and zeroing the buffer is timed here and in BareDecode alike.
    std::vector<uint8_t> img(size_t(d->OutputWidth()) * 3 * size_t(d->OutputHeight()));
    const size_t stride = size_t(d->OutputWidth()) * 3;
    for (int y = 0; y < d->OutputHeight(); ++y) d->ReadRow(img.data() + stride * size_t(y));
    d->Finish();
    benchmark::DoNotOptimize(img.data());
  }
}

void BareDecode(benchmark::State& state) {
  const std::string& j = Jpeg();
  const int scale = int(state.range(0));
  for (auto _ : state) {
    jpeg_decompress_struct c;
    jpeg_error_mgr e;
    // The error manager must be in place before jpeg_create_decompress, which may already report
    // through it. The standard one ends the process on a fatal error, so the calls below need no
    // checks of their own.
    c.err = jpeg_std_error(&e);
    jpeg_create_decompress(&c);
    // libjpeg reads straight from j's memory, without a copy, so j must outlive the decompressor.
    jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(j.data()), j.size());
    jpeg_read_header(&c, TRUE);
    // jpeg_read_header fills in default decoding parameters, so the colour space and scale must be
    // set after it. They must also precede jpeg_start_decompress, which computes output_width and
    // output_height from them.
    c.out_color_space = JCS_EXT_BGR;
    c.scale_num = 1;
    c.scale_denom = unsigned(scale);
    jpeg_start_decompress(&c);
    std::vector<uint8_t> img(size_t(c.output_width) * 3 * c.output_height);
    const size_t stride = size_t(c.output_width) * 3;
    // jpeg_read_scanlines advances output_scanline itself. The loop therefore needs no counter,
    // and the row pointer is worked out afresh from that field each time.
    while (c.output_scanline < c.output_height) {
      unsigned char* row = img.data() + stride * c.output_scanline;
      jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    benchmark::DoNotOptimize(img.data());
  }
}

void OursEncode(benchmark::State& state) {
  const Pixels& p = Source();
  for (auto _ : state) {
    TMemoryStream out;
    std::atomic<bool> aborting{false};
    IPtr<TIELib> lib;
    GetIELib(lib);
    auto e = lib->JpegCompressor(lib->JpegErrorHandler(&aborting));
    e->SetDestination(lib->StreamFromProvider(Make<TIEVCLStreamProvider>(&out)));
    // The calls follow BareEncode's order: image description, defaults, quality, start. Both sides
    // are told that the bytes are B,G,R and both use quality 90.
    e->SetImage(p.w, p.h, 3, ielibRGB);
    e->SetDefaults();
    e->SetQuality(90);
    e->Start();
    for (int y = 0; y < p.h; ++y) {
      // WriteRows takes pointers to writable rows, while Source hands out a const picture, hence
      // the cast. The picture is shared by all encoding benchmarks and iterations.
      uint8_t* row = const_cast<uint8_t*>(p.px.data()) + size_t(y) * size_t(p.w) * 3;
      e->WriteRows(&row, 1);
    }
    e->Finish();
    benchmark::DoNotOptimize(out.Memory());
  }
}

void BareEncode(benchmark::State& state) {
  const Pixels& p = Source();
  for (auto _ : state) {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    // A null pointer and size 0 make jpeg_mem_dest allocate the output buffer itself and enlarge
    // it as needed. mem holds the final address only after jpeg_finish_compress.
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(p.w);
    c.image_height = JDIMENSION(p.h);
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    // jpeg_set_defaults needs in_color_space to be set already. It also resets the quantisation
    // tables, so a quality chosen before this call would be lost.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      unsigned char* row = const_cast<uint8_t*>(p.px.data()) + size_t(c.next_scanline) * size_t(p.w) * 3;
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    benchmark::DoNotOptimize(mem);
    // jpeg_destroy_compress does not release the memory destination's buffer; without this call
    // every iteration would leak one encoded picture.
    std::free(mem);
  }
}

// The codec entry points over TIEBitmap (what the loader and saver call).
void CodecDecode(benchmark::State& state) {
  const std::string& j = Jpeg();
  for (auto _ : state) {
    TMemoryStream s;
    s.WriteBuffer(j.data(), int64_t(j.size()));
    s.SetPosition(0);
    // The bitmap is new in every iteration, so the time includes giving it its memory.
    TIEBitmap b;
    TIOParamsVals p;
    p.JPEG_Scale = state.range(0) == 8 ? ioJPEG_EIGHTH : ioJPEG_FULLSIZE;
    std::atomic<bool> ab{false};
    TProgressRec pr;
    pr.Aborting = &ab;
    DecodeJPEGStream(&s, nullptr, &b, p, pr, false, false, false, false, true, false, -1, false);
    benchmark::DoNotOptimize(b.GetScanLine(0));
  }
}

void CodecEncode(benchmark::State& state) {
  const Pixels& px = Source();
  TIEBitmap b(px.w, px.h, ie24RGB);
  // The source bitmap is filled once, ahead of the timed loop. Copying row by row through
  // GetScanLine avoids assuming that the bitmap's rows lie next to each other as they do in px.
  for (int y = 0; y < px.h; ++y) std::memcpy(b.GetScanLine(y), px.px.data() + size_t(y) * size_t(px.w) * 3, size_t(px.w) * 3);
  for (auto _ : state) {
    TMemoryStream out;
    TIOParamsVals p;
    p.JPEG_Quality = 90;
    p.JPEG_CromaSubsampling = ioJPEG_HIGH;
    TProgressRec pr;
    EncodeJPEGStream(out, &b, p, pr);
    benchmark::DoNotOptimize(out.Memory());
  }
}

// main passes these names to rep.Of, so a name must be changed in both places. MinTime(2) asks for
// at least two seconds of measuring per benchmark.
BENCHMARK(CodecDecode)->Name("codec decode full")->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(CodecDecode)->Name("codec decode 1/8")->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(CodecEncode)->Name("codec encode q90")->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OursDecode)->Name("ours decode full")->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BareDecode)->Name("bare decode full")->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OursDecode)->Name("ours decode 1/8")->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BareDecode)->Name("bare decode 1/8")->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OursEncode)->Name("ours encode q90")->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BareEncode)->Name("bare encode q90")->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Making the picture here keeps that work out of the benchmarks, and the commands below need
  // both files on disk.
  Prepare();
  benchtiming::TTimeCollector rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  auto t = [&](const char* n) { return rep.Of(n); };
  const double djpeg8 = BestCommandMs("djpeg -scale 1/8 " + kJpg + " > /dev/null", 5);
  const double vips8 = BestCommandMs("vips jpegload " + kJpg + " " + kDir + "/out.v --shrink 8", 5);
  const double cjpeg = BestCommandMs("cjpeg -quality 90 " + kPpm + " > /dev/null", 5);
  std::printf("\n6000 x 4000 plasma, cjpeg -quality 90; milliseconds (programs: best of 5, file I/O included)\n");
  std::printf("%-18s %10s %10s %10s %10s\n", "", "ours", "bare", "ours/bare", "program");
  // Ratios are our time over the bare time, so 110 ms against 100 ms prints 1.100x and lower is
  // better.
  std::printf("%-18s %10.1f %10.1f %9.3fx %10s\n", "decode full", t("ours decode full"), t("bare decode full"),
              t("ours decode full") / t("bare decode full"), "");
  std::printf("%-18s %10.1f %10.1f %9.3fx %7.1f djpeg -scale 1/8, %.1f vips shrink 8\n", "decode 1/8",
              t("ours decode 1/8"), t("bare decode 1/8"), t("ours decode 1/8") / t("bare decode 1/8"), djpeg8, vips8);
  std::printf("%-18s %10.1f %10.1f %9.3fx %7.1f cjpeg\n", "encode q90", t("ours encode q90"), t("bare encode q90"),
              t("ours encode q90") / t("bare encode q90"), cjpeg);
  std::printf("%-18s %10.1f %10.1f %9.3fx  (DecodeJPEGStream into ie24RGB)\n", "codec decode full",
              t("codec decode full"), t("bare decode full"), t("codec decode full") / t("bare decode full"));
  std::printf("%-18s %10.1f %10.1f %9.3fx\n", "codec decode 1/8", t("codec decode 1/8"), t("bare decode 1/8"),
              t("codec decode 1/8") / t("bare decode 1/8"));
  std::printf("%-18s %10.1f %10.1f %9.3fx  (EncodeJPEGStream)\n", "codec encode q90", t("codec encode q90"),
              t("bare encode q90"), t("codec encode q90") / t("bare encode q90"));
  std::printf("(ours: the codec library's objects; codec: the JPEG entry points; goal: within 1.1x of bare)\n");
  return 0;
}
