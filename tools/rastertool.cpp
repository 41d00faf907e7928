// rastertool: look at what the raster library makes of a picture.
//
//   rastertool resize IN.bmp OUT.bmp WIDTH HEIGHT [FILTER]
//       stretches IN onto a WIDTH x HEIGHT bitmap through the bitmap's draw
//   rastertool rotate IN.bmp OUT.bmp DEGREES [FILTER] [DX DY]
//       rotates IN by DEGREES about its origin with Transform onto a bitmap the size of the
//       rotated bounds (transparent outside the picture), moved by (DX, DY); prints the
//       forward matrix "m00 m10 m20 m01 m11 m21" (x' = m00 x + m10 y + m20, ...)
//   rastertool tone IN.bmp OUT.bmp OPERATION ARGS...
//       the tonal operations on IN: "bc BRIGHTNESS CONTRAST", "gamma R G B [invert]",
//       "shift DR DG DB", "levels BLACK WHITE min|middle|max|separate" (grey levels of the
//       black and white points; prints the red, green and blue histograms, their
//       statistics and percentiles first), "sharpen AMOUNT"
//   rastertool shadow IN.bmp OUT.bmp FACTOR [ALPHA] [fast]
//       the rescaled silhouette shadow of IN at FACTOR with master alpha ALPHA (255)
//   rastertool orient IN.bmp OUT.bmp N
//       IN stored with EXIF orientation N turned upright (N outside 2..8 copies IN)
//   rastertool kernel NAME [TABLESIZE]
//       prints the kernel's samples ("filter X VALUE") over a grid and the kernel
//       resampler's weights per fraction: "dynamic F W..." and, with TABLESIZE,
//       "table ROW W..." and "nearest F W...", "linear F W..."
//   rastertool gallery OUT.bmp
//       draws every primitive (spans, lines of each accuracy, fills, frames, bevels,
//       stipples, the whole-image operations), some text, text turned by the font's
//       orientation, a small picture tiled and stretched through device contexts and
//       stars, rings and overlapping squares with every polygon renderer under both rules
//       into OUT.bmp to look at
//   rastertool extent FAMILY PIXELS TEXT
//       prints the width and height of TEXT (UTF-8) in the font FAMILY with a character
//       height of PIXELS, as TextExtent measures it
//   rastertool lines
//       reads "WIDTH HEIGHT CLIPLEFT CLIPTOP CLIPRIGHT CLIPBOTTOM" and then lines
//       "FORM X1 Y1 X2 Y2 COLOR L" (FORM one of Line LineS LineT LineTS LineA LineAS;
//       COLOR in hexadecimal; L 0 or 1) from standard input, draws them in order onto a
//       bitmap of opaque black and prints "WIDTH HEIGHT\n" and the pixels as raw bytes in
//       memory order (blue, green, red, alpha), top row first
//
//   rastertool microtiles < COMMANDS
//       changed-area tiles: adds rectangles and lines, unites sets and prints the tiles and
//       their rectangles (see rastertool_microtiles.cpp)
//
//   rastertool polygons < RINGS
//       fills rings with one polygon renderer (see rastertool_polygons.cpp) and prints the
//       pixels as raw bytes like lines
//
//   rastertool convert IN OUT [--size WxH] [--options JSON]
//       loads IN through the image loaders (at about WxH when the format can decode smaller)
//       and saves it through the image savers in the format of OUT's extension with the
//       saver options JSON (rastertool --help lists each format's keys; any other key or type is
//       refused); prints "loaded W H original W H error E" and "saved error E"
//
// FILTER is nearest (default), draft, linear, or a kernel class name (TLanczosKernel,
// TMitchellKernel, TSplineKernel, ...) for the kernel resampler. Look at the result with
// /usr/bin/convert OUT.bmp OUT.png. Exit code 0 on success, 1 on failure, 2 on wrong usage.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "framework/InterfaceImp.h"
#include "framework/InterfaceFactory.h"
#include "framework/StreamImp.h"
#include "json/jsonobject.h"
#include "raster/Bitmap32Imp.h"
#include "raster/ImageLoader.h"
#include "raster/ImageSaver.h"
#include "vfs/FileAccessTools.h"
#include "raster/BitmapTools.h"
#include "raster/Raster32.Backends.h"
#include "raster/Raster32.Fonts.h"
#include "raster/Raster32.Resamplers.h"
#include "raster/Raster32.Transforms.h"
#include "raster/Raster32.h"
#include "tools/tool_usage.h"

// rastertool_polygons.cpp
int PolygonsMode();
int MicroTilesMode();
void DrawPolygonGallery(TCustomBitmap32* Bitmap, int32_t Top);

namespace {

const char kUsage[] =
    "usage: rastertool resize IN OUT WIDTH HEIGHT [FILTER] | rotate IN OUT DEGREES [FILTER] [DX DY] | "
    "kernel NAME [TABLESIZE] | tone IN OUT OPERATION ARGS... | shadow IN OUT FACTOR [ALPHA] [fast] | "
    "orient IN OUT N | "
    "gallery OUT.bmp | extent FAMILY PIXELS TEXT | lines < LINES | polygons < RINGS | "
    "convert IN OUT [--size WxH] [--options JSON]\n";

// --help: the usage and the options convert's savers take.
const std::string kHelp = std::string(kUsage) +
    "convert --options JSON: a JSON object of the options of OUT's format; a key the saver does not\n"
    "read, or a value of another type, is refused:\n"
    "  .jpg .jpeg  {\"quality\": a number 0 to 1 (beyond: clamped; default 0.5), \"progressive\": true|false,\n"
    "               \"bgcolor\": whole number $AARRGGBB the picture is composed onto (default -1, white)}\n"
    "  .png        {\"quality\": a number 0 to 1 (compression 9 to 0; default 1), \"interlaced\": true|false,\n"
    "               \"bgcolor\": whole number $AARRGGBB, \"filter\": \"none\"|\"sub\"|\"up\"|\"avg\"|\"paeth\"|\"all\",\n"
    "               \"text\": {\"KEY\": \"TEXT\", ...} (members that are no text are skipped)}\n"
    "  .bmp        {} (no options)\n"
    "e.g. --options '{\"quality\": 0.9, \"progressive\": true}'\n";

int Usage() { return toolusage::WrongUsage(kUsage); }

// Installs the resampler FILTER names on Bitmap; false for an unknown name.
bool SetFilter(TCustomBitmap32* Bitmap, const std::string& Filter) {
  if (Filter == "nearest") {
    New<TNearestResampler>(Bitmap);
  } else if (Filter == "draft") {
    New<TDraftResampler>(Bitmap);
  } else if (Filter == "linear") {
    New<TLinearResampler>(Bitmap);
  } else {
    TCustomKernelClass cls = KernelList().Find(Filter);
    if (!cls) return false;
    TKernelResampler* r = New<TKernelResampler>(Bitmap);
    r->SetKernelClassName(Filter);
    r->SetKernelMode(kmTableNearest);
  }
  return true;
}

void PrintWeights(const char* Label, double F, const std::vector<int32_t>& W) {
  std::printf("%s %.9g", Label, F);
  for (int32_t w : W) std::printf(" %d", w);
  std::printf("\n");
}

int Kernel(const std::string& Name, int32_t TableSize) {
  TCustomKernelClass cls = KernelList().Find(Name);
  if (!cls) {
    std::fprintf(stderr, "unknown kernel %s\n", Name.c_str());
    return 1;
  }
  TCustomBitmap32* bitmap = New<TCustomBitmap32>();
  std::unique_ptr<TCustomBitmap32> owner(bitmap);
  bitmap->SetSize(4, 4);
  TKernelResampler* r = New<TKernelResampler>(bitmap);
  r->SetKernelClassName(Name);
  TCustomKernel* k = r->Kernel();
  const float width = k->GetWidth();
  std::printf("width %.9g clamps %d\n", width, k->NeedsClamping() ? 1 : 0);
  for (int32_t i = -64 * (int32_t(std::ceil(width)) + 1); i <= 64 * (int32_t(std::ceil(width)) + 1); ++i) {
    const float x = static_cast<float>(i) / 64.0f + 1.0f / 256.0f * static_cast<float>(i % 3);
    std::printf("filter %.9g %.9g\n", x, k->Filter(x));
  }
  const int32_t a = static_cast<int32_t>(std::ceil(width));
  std::vector<int32_t> w(static_cast<size_t>(2 * a + 1));
  for (int32_t i = 0; i < 97; ++i) {
    const float f = static_cast<float>(i) / 97.0f;
    r->ComputeWeights(f, w.data(), a);
    PrintWeights("dynamic", f, w);
  }
  if (TableSize > 0) {
    r->SetTableSize(TableSize);
    for (TKernelMode mode : {kmTableNearest, kmTableLinear}) {
      r->SetKernelMode(mode);
      r->PrepareSampling();
      if (mode == kmTableNearest) {
        TIntegerMap* t = r->WeightTable();
        for (int32_t row = 0; row < t->Height(); ++row) {
          std::vector<int32_t> v(t->Scanline(row), t->Scanline(row) + t->Width());
          PrintWeights("table", row, v);
        }
      }
      for (int32_t i = 0; i < 97; ++i) {
        const float f = static_cast<float>(i) / 97.0f;
        r->ComputeWeights(f, w.data(), a);
        PrintWeights(mode == kmTableNearest ? "nearest" : "linear", f, w);
      }
      r->FinalizeSampling();
    }
  }
  return 0;
}

void PrintHistograms(const IPtr<IBitmap32>& Bitmap) {
  const char* names[3] = {"R", "G", "B"};
  for (int c = 0; c < 3; ++c) {
    TDNHistogram* h = nullptr;
    BuildChannelHistogram(TDNHistogramChannel(c), Bitmap, h);
    std::unique_ptr<TDNHistogram> owner(h);
    std::printf("hist %s", names[c]);
    for (int32_t f : h->Frequency()) std::printf(" %d", f);
    std::printf("\n");
    int32_t n = 0;
    uint8_t mn = 0, mx = 0, mode = 0, median = 0;
    double mean = 0, sd = 0, skew = 0, kurt = 0;
    h->GetStatistics(n, mn, mx, mode, median, mean, sd, skew, kurt);
    std::printf("stats %s %d %d %d %d %d %.9g %.9g %.9g %.9g\n", names[c], n, mn, mx, mode, median, mean, sd, skew,
                kurt);
    for (double p : {0.0, 0.5, 1.0, 5.0, 25.0, 50.0, 75.0, 95.0, 99.0, 99.5, 100.0})
      std::printf("percentile %s %g %d\n", names[c], p, h->GetPercentileLevel(p));
  }
}

// The tonal operations on a loaded bitmap; -1 for wrong usage.
int Tone(IPtr<IBitmap32>& Bitmap, const std::vector<std::string>& Args) {
  if (Args.empty()) return -1;
  const std::string& op = Args[0];
  // Every value is read whole: "12abc" is no number, not 12.
  auto num = [&](size_t i) { return toolusage::RealArg(op + " value", Args[i], -1e9, 1e9); };
  auto whole = [&](size_t i, long long lo, long long hi) {
    return int32_t(toolusage::IntArg(op + " value", Args[i], lo, hi));
  };
  if (op == "bc" && Args.size() == 3) {
    ApplyBrightnessContrast(Bitmap, whole(1, INT32_MIN, INT32_MAX), whole(2, INT32_MIN, INT32_MAX));
  } else if (op == "gamma" && (Args.size() == 4 || (Args.size() == 5 && Args[4] == "invert"))) {
    ApplyGammaCorrection(Bitmap, Args.size() == 5, num(1), num(2), num(3));
  } else if (op == "shift" && Args.size() == 4) {
    ShiftColorChannels(Bitmap, whole(1, INT32_MIN, INT32_MAX), whole(2, INT32_MIN, INT32_MAX),
                       whole(3, INT32_MIN, INT32_MAX));
  } else if (op == "levels" && Args.size() == 4) {
    const std::string m = Args[3];
    TDNHistogramChannelCombineMode mode = m == "min" ? hgccmMin : m == "middle" ? hgccmMiddle : m == "max" ? hgccmMax
                                                                                                        : hgccmSeparate;
    if (m != "min" && m != "middle" && m != "max" && m != "separate") return -1;
    PrintHistograms(Bitmap);
    auto grey = [](double v) { return 0xFF000000u | (uint32_t(uint8_t(v)) * 0x010101u); };
    const TColor32 black = grey(whole(1, 0, 255)), white = grey(whole(2, 0, 255));
    IPtr<IBitmap32> out;
    ApplyHistogramCorrection(Bitmap, out, black, white, hgcsRGB, mode);
    Bitmap = out;
  } else if (op == "sharpen" && Args.size() == 2) {
    IPtr<IBitmap32> out;
    SharpenBitmap(Bitmap, whole(1, INT32_MIN, INT32_MAX), out);
    Bitmap = out;
  } else {
    return -1;
  }
  return 0;
}

struct TDelete {
  void operator()(TCustomBitmap32* b) const { delete b; }
};

int Lines() {
  int32_t w, h;
  TRect clip;
  if (!(std::cin >> w >> h >> clip.Left >> clip.Top >> clip.Right >> clip.Bottom) || w <= 0 || h <= 0 ||
      int64_t(w) * h > (1 << 26))
    return Usage();
  std::unique_ptr<TCustomBitmap32, TDelete> b(New<TCustomBitmap32>(w, h));
  b->Clear(0xFF000000u);
  b->SetClipRect(clip);
  std::string form;
  int32_t x1, y1, x2, y2;
  std::string color;
  int l;
  while (std::cin >> form >> x1 >> y1 >> x2 >> y2 >> color >> l) {
    const TColor32 c = static_cast<TColor32>(std::stoul(color, nullptr, 16));
    if (form == "Line")
      b->Line(x1, y1, x2, y2, c, l != 0);
    else if (form == "LineS")
      b->LineS(x1, y1, x2, y2, c, l != 0);
    else if (form == "LineT")
      b->LineT(x1, y1, x2, y2, c, l != 0);
    else if (form == "LineTS")
      b->LineTS(x1, y1, x2, y2, c, l != 0);
    else if (form == "LineA")
      b->LineA(x1, y1, x2, y2, c, l != 0);
    else if (form == "LineAS")
      b->LineAS(x1, y1, x2, y2, c, l != 0);
    else
      return Usage();
  }
  std::printf("%d %d\n", w, h);
  std::fflush(stdout);
  std::fwrite(b->Bits(), sizeof(TColor32), static_cast<size_t>(w) * h, stdout);
  return 0;
}

void Gallery(const std::string& FileName) {
  std::unique_ptr<TBitmap32, TDelete> b(New<TBitmap32>(640, 860));
  b->Clear(0xFFF4F1EAu);
  // Spans and fills.
  b->FillRectS(10, 10, 110, 60, 0xFF3060C0u);
  b->FillRectTS(60, 35, 160, 85, 0x80E04020u);
  b->FrameRectS(10, 95, 110, 145, 0xFF202020u);
  b->FrameRectTS(20, 105, 100, 135, 0x80008000u);
  b->RaiseRectTS(120, 95, 220, 145, 60);
  b->RaiseRectTS(230, 95, 330, 145, -60);
  for (int i = 0; i < 10; ++i) {
    b->HorzLineS(180, 10 + i * 5, 320, 0xFF000000u | (i * 25) << 16);
    b->VertLineTS(330 + i * 5, 10, 80, 0x80000000u | (i * 25));
  }
  // A fan of lines in each accuracy.
  const int32_t cx[4] = {90, 250, 410, 570};
  for (int i = 0; i < 24; ++i) {
    const double a = i * 3.14159265358979 / 12;
    const int32_t dx = static_cast<int32_t>(70 * std::cos(a)), dy = static_cast<int32_t>(70 * std::sin(a));
    b->LineS(cx[0], 240, cx[0] + dx, 240 + dy, 0xFF802020u, true);
    b->LineAS(cx[1], 240, cx[1] + dx, 240 + dy, 0xFF202080u, true);
    b->LineFS(cx[2], 240, cx[2] + 70 * std::cos(a), 240 + 70 * std::sin(a), 0xFF208020u, true);
    b->SetStipple({0xFF000000u, 0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu});
    b->LineFSP(cx[3], 240, cx[3] + 70 * std::cos(a), 240 + 70 * std::sin(a), true);
  }
  // Anti-aliased spans, a stippled frame and a clipped line from far outside.
  b->HorzLineXS(IntToFixed(20) + 0x4000, IntToFixed(330) + 0x8000, IntToFixed(300), 0xFF000000u);
  b->VertLineXS(IntToFixed(320) + 0xC000, IntToFixed(320), IntToFixed(400), 0xFF000000u);
  b->SetStipple({0xFFFF0000u, 0xFFFF0000u, 0xFF0000FFu, 0xFF0000FFu});
  b->FrameRectTSP(340, 320, 460, 400);
  b->LineAS(-100000, -30000, 700, 470, 0xFF000000u, true);
  b->LineS(-2000000000, 470, 2000000000, 350, 0xFF0080FFu, true);
  // Text, when fonts are available.
  {
    TBitmap32* text = b.get();
    try {
      text->Font()->SetName("DejaVu Sans");
      text->Font()->SetSize(12);
      text->Font()->SetColor(0x00000000);
      text->Textout(480, 320, "Textout");
      text->RenderText(480, 345, "RenderText -1", -1, 0xFF204080u);
      text->RenderText(480, 370, "RenderText 2", 2, 0xC0802040u);
      text->RenderText(480, 395, "RenderText 0", 0, 0xFF000000u);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "rastertool: text skipped: %s\n", e.what());
    }
  }
  // A corner of the picture rolled, flipped and turned.
  std::unique_ptr<TCustomBitmap32, TDelete> corner(New<TCustomBitmap32>(80, 60));
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 80; ++x) corner->SetPixel(x, y, b->GetPixel(10 + x, 10 + y));
  std::unique_ptr<TCustomBitmap32, TDelete> turned(New<TCustomBitmap32>());
  corner->Rotate90(turned.get());
  for (int32_t y = 0; y < turned->Height(); ++y)
    for (int32_t x = 0; x < turned->Width(); ++x) b->SetPixel(20 + x, 400 + y - 80 + 0, turned->GetPixel(x, y));
  corner->FlipHorz();
  corner->Roll(10, 5, true, 0xFFFFFFFFu);
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 80; ++x) b->SetPixel(100 + x, 400 + y, corner->GetPixel(x, y));
  // Text turned by the font's orientation, a fan in steps of 30 degrees.
  try {
    b->Font()->SetName("DejaVu Sans");
    b->Font()->SetHeight(-12);
    b->Font()->SetColor(0x00802000);
    for (int32_t tenth = 0; tenth < 3600; tenth += 300) {
      b->Font()->SetOrientation(tenth);
      b->Textout(140, 560, "  turned " + std::to_string(tenth / 10));
    }
    b->Font()->SetOrientation(0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rastertool: turned text skipped: %s\n", e.what());
  }
  // A 4 x 3 picture tiled (stretched through its resampler) and stretched by a plain copy
  // between device contexts.
  std::unique_ptr<TBitmap32, TDelete> small(New<TBitmap32>(4, 3));
  const TColor32 colours[3] = {0xFFC03030u, 0xFF30A030u, 0xFF3050C0u};
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) small->SetPixel(x, y, (x + y) % 2 ? 0xFFFFFFFFu : colours[y]);
  New<TLinearResampler>(small.get());
  small->TileTo(b->Handle(), MakeRect(300, 490, 460, 630), small->BoundsRect());
  small->DrawTo(b->Handle(), MakeRect(470, 490, 630, 630), small->BoundsRect());
  // Anti-aliased polygons with every renderer under both rules.
  DrawPolygonGallery(b.get(), 645);
  b->SaveToFile(FileName);
}


}  // namespace

// What kept the loaders from reading File, in words. The loader reports no error of its
// own when the file did not open or no loader is registered for its extension.
std::string LoadFailure(const std::string& File, TImageLoadError Error) {
  switch (Error) {
    case ileOutOfMemory:
      return "the picture is too large for the memory";
    case ileGeneric:
      return "the file is damaged, or its content is not the format its name says";
    case ileOk:
    case ileFormatNotSupported:
      break;
  }
  if (std::FILE* f = std::fopen(File.c_str(), "rb")) {
    const bool readable = std::fgetc(f) != EOF || !std::ferror(f);
    const int error = errno;
    std::fclose(f);
    if (!readable) return std::strerror(error);
    return "no image loader reads this format";
  }
  return std::strerror(errno);
}

// What kept the savers from writing File, in words.
std::string SaveFailure(const std::string& File, TImageSaveError Error) {
  const std::string name = std::filesystem::path(File).filename().string();
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  switch (Error) {
    case iseFormatNotRegistered:
      return ext.empty() ? "the name has no extension to choose the format by"
                         : "no image saver writes the format of \"" + ext + "\" files";
    case iseNotImplemented:
      return "the saver of \"" + ext + "\" files cannot write this picture";
    case iseOutOfMemory:
      return "not enough memory to encode the picture";
    case iseGeneric:
    case iseOk:
      break;
  }
  return "the picture could not be encoded or written (the saver options, or the disk)";
}

// The convert mode: the image loaders and savers on the command line.
int Convert(int argc, char** argv) {
  int32_t w = 0, h = 0;
  std::string options;
  bool optionsGiven = false;
  for (int i = 4; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) {
      const std::string v = argv[++i];
      const size_t x = v.find('x');
      long long sw = 0, sh = 0;
      if (x == std::string::npos || !toolusage::WholeNumber(v.substr(0, x), 0, 1 << 16, sw) ||
          !toolusage::WholeNumber(v.substr(x + 1), 0, 1 << 16, sh)) {
        const std::string line = "--size " + v + ": not WxH with whole numbers from 0 to 65536";
        return toolusage::WrongArgument("rastertool", line.c_str());
      }
      w = int32_t(sw);
      h = int32_t(sh);
    } else if (a == "--options" && i + 1 < argc) {
      options = argv[++i];
      optionsGiven = true;
    } else {
      return Usage();
    }
  }
  if (optionsGiven) {
    // Options the saver cannot read (an unknown key, a value of another type) would be
    // dropped without a word, and the picture saved with the defaults as if they had been
    // taken. The format goes by OUT's extension as the save chooses it.
    const std::string name = std::filesystem::path(argv[3]).filename().string();
    const size_t dot = name.rfind('.');
    const std::string format = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    InitializeImageSavers();
    std::string problem = TImageSaverPlugin::OptionsProblem(format, options);
    if (problem.empty() && !IsJsonType(ParseJSONText(options), stObject)) problem = "not a JSON object";
    if (!problem.empty()) {
      const std::string line = "--options " + options + ": " + problem;
      return toolusage::WrongArgument("rastertool", line.c_str());
    }
  }
  InitializeInterfaceFactories();
  RegisterFileAccessService();
  RegisterBitmap32Classes();
  RegisterOnDemandByTypeInfo<IResourceStream>(IPtr<ICreator>(New<TIResourceStreamCreator>()), HInstance);
  InitializeImageLoaders();
  InitializeImageSavers();
  TImageLoader loader;
  loader.SetFilename(argv[2], nullptr);
  loader.SetDesiredSize(w, h);
  IPtr<IBitmap32> bitmap = loader.LoadAsBitmap32();
  std::printf("loaded %d %d original %d %d error %d\n", bitmap ? bitmap->GetWidth() : 0,
              bitmap ? bitmap->GetHeight() : 0, loader.ImageInfo()->OriginalWidth, loader.ImageInfo()->OriginalHeight,
              int(loader.LoadError()));
  if (!bitmap) {
    std::fflush(stdout);
    std::fprintf(stderr, "rastertool: cannot load %s: %s\n", argv[2], LoadFailure(argv[2], loader.LoadError()).c_str());
    return 1;
  }
  TImageSaver saver;
  saver.SetFileName(argv[3]);
  saver.SetOptions(options);
  const bool saved = saver.SaveBitmap32(bitmap);
  std::printf("saved error %d\n", int(saver.LastError()));
  if (!saved) {
    std::fflush(stdout);
    // The system's reason when there is one (a full disk, the file size limit; and what
    // became of the old file when it was being written in place).
    const std::string cause = saver.FailureCause();
    std::fprintf(stderr, "rastertool: cannot save %s: %s\n", argv[3],
                 (cause.empty() ? SaveFailure(argv[3], saver.LastError()) : cause).c_str());
  }
  return saved ? 0 : 1;
}

int main(int argc, char** argv) {
  toolusage::WritesFailAndSayWhy();
  if (toolusage::HelpAsked(argc, argv)) return toolusage::Help(kHelp.c_str());
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  try {
    if (mode == "convert" && argc >= 4) return Convert(argc, argv);
    if (mode == "tone" || mode == "shadow" || mode == "orient") {
      // The bitmap reads its file through the file-access service.
      InitializeInterfaceFactories();
      RegisterFileAccessService();
    }
    if (mode == "gallery" && argc == 3) {
      Gallery(argv[2]);
      return 0;
    }
    if (mode == "lines" && argc == 2) return Lines();
    if (mode == "polygons" && argc == 2) return PolygonsMode();
    if (mode == "microtiles" && argc == 2) return MicroTilesMode();
    if (mode == "extent" && argc == 5) {
      std::unique_ptr<TBitmap32, TDelete> b(New<TBitmap32>());
      b->Font()->SetName(argv[2]);
      b->Font()->SetHeight(-int32_t(toolusage::IntArg("SIZE", argv[3], 1, 4096)));
      const TSize s = b->TextExtent(argv[4]);
      std::printf("%d %d\n", s.cx, s.cy);
      return 0;
    }
    if (argc < 3) return Usage();
    if (mode == "kernel") {
      if (argc > 4) return Usage();
      return Kernel(argv[2], argc == 4 ? int32_t(toolusage::IntArg("TABLESIZE", argv[3], 0, 1 << 16)) : 0);
    }
    if (argc < 5) return Usage();
    if (mode == "tone" || mode == "shadow" || mode == "orient") {
      IPtr<IBitmap32> bitmap(static_cast<IBitmap32*>(New<TBitmap32Imp>(true)));
      TBitmap32Imp::ObjectOf(bitmap)->LoadFromFile(argv[2]);
      if (mode == "tone") {
        if (Tone(bitmap, std::vector<std::string>(argv + 4, argv + argc)) != 0) return Usage();
      } else if (mode == "orient") {
        if (argc != 5) return Usage();
        ApplyExifOrientation(bitmap, int32_t(toolusage::IntArg("ORIENTATION", argv[4], -1, 9)));
      } else {
        if (argc > 7) return Usage();
        const double factor = toolusage::RealArg("FACTOR", argv[4], 0, 1e6);
        const int alpha = argc >= 6 ? int(toolusage::IntArg("ALPHA", argv[5], 0, 255)) : 255;
        if (argc == 7 && std::string(argv[6]) != "fast") return Usage();
        RenderRescaledShadow(bitmap, uint8_t(alpha), true, factor, argc == 7);
      }
      bitmap->SaveToFile(argv[3]);
      return 0;
    }
    TCustomBitmap32* src = New<TCustomBitmap32>();
    std::unique_ptr<TCustomBitmap32> srcOwner(src);
    TCustomBitmap32* dst = New<TCustomBitmap32>();
    std::unique_ptr<TCustomBitmap32> dstOwner(dst);
    src->LoadFromFile(argv[2]);
    if (mode == "resize" && (argc == 6 || argc == 7)) {
      const int w = int(toolusage::IntArg("W", argv[4], 1, 1 << 16)), h = int(toolusage::IntArg("H", argv[5], 1, 1 << 16));
      if (!SetFilter(src, argc == 7 ? argv[6] : "nearest")) return Usage();
      dst->SetSize(w, h);
      dst->Clear(0);
      dst->Draw(MakeRect(0, 0, w, h), src->BoundsRect(), src);
    } else if (mode == "rotate" && (argc == 5 || argc == 6 || argc == 8)) {
      const float degrees = float(toolusage::RealArg("DEGREES", argv[4], -1e6, 1e6));
      if (!SetFilter(src, argc >= 6 ? argv[5] : "nearest")) return Usage();
      const float dx = argc == 8 ? float(toolusage::RealArg("DX", argv[6], -1e6, 1e6)) : 0,
                  dy = argc == 8 ? float(toolusage::RealArg("DY", argv[7], -1e6, 1e6)) : 0;
      TAffineTransformation* t = New<TAffineTransformation>();
      std::unique_ptr<TAffineTransformation> tOwner(t);
      t->SetSrcRect(FloatRect(src->BoundsRect()));
      t->Rotate(degrees);
      const TFloatRect b = t->GetTransformedBounds();
      t->Translate(-b.Left + dx, -b.Top + dy);
      // Single-precision sines leave quarter turns a hair beyond whole pixels.
      constexpr float slack = 1e-3f;
      const TRect size = MakeRect(FloatRect(b.Left + slack, b.Top + slack, b.Right - slack, b.Bottom - slack), rrOutside);
      dst->SetSize(size.Width(), size.Height());
      dst->Clear(0);
      Transform(dst, src, t);
      const TFloatMatrix& m = t->Matrix();
      std::printf("%.9g %.9g %.9g %.9g %.9g %.9g\n", m[0][0], m[1][0], m[2][0], m[0][1], m[1][1], m[2][1]);
    } else {
      return Usage();
    }
    dst->SaveToFile(argv[3]);
  } catch (const toolusage::EWrongArgument& e) {
    return toolusage::Refuse("rastertool", e);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rastertool: %s\n", e.what());
    return 1;
  }
  return 0;
}
