/*
 * Reads and writes TGA, Netpbm, WBMP and headerless raw pixels, writes PostScript, and probes
 * files for a few formats. IeconvFormatsOption stores the option values in file-level variables
 * that the readers and writers use later, so options must be parsed before the format queries and
 * the conversions. Single pictures go through IeconvReadFormat and IeconvWriteFormat, which choose
 * a codec by lower-case extension; IeconvRunPSRoad instead joins several pictures into one
 * document.
 */
#include "tools/ieconv_formats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>

#include "framework/Classes.h"
#include "framework/SaveFile.h"
#include "framework/SysUtils.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "imaging/io/png/pngfilt.h"
#include "imaging/io/raster/psfilt.h"
#include "imaging/io/raster/pxmfilt.h"
#include "imaging/io/raster/rawfilt.h"
#include "imaging/io/raster/tgafilt.h"
#include "imaging/io/raster/wbmpfilt.h"
#include "tools/ieconv_raster.h"
#include "tools/tool_usage.h"

namespace {

// Layout of a raw pixel file, which nothing in the stream describes. Given stays false until a
// -raw option has parsed completely, and while it is false the raw extension is neither read nor
// written.
struct TRawOptions {
  bool Given = false;
  int32_t Width = 0, Height = 0;
  TIEPixelFormat Format = ie24RGB;
  TIOBMPRAWPlanes Planes = plInterleaved;
  TIOBMPRAWChannelOrder Order = coRGB;
  TIOBMPRAWDataFormat Data = dfBinary;
  int32_t Align = 8, Header = 0;
} gRaw;

TIOPSCompression gPSCompression = ioPS_G4FAX;
std::string gPSTitle;
// Tells an empty title that was asked for from no title at all; without a -title option PS_Title
// keeps the default of TIOParamsVals.
bool gPSTitleGiven = false;
bool gNative = false;

// The position in the table is the enum value, so the names must stay in the order of
// TIEPixelFormat: ie8g is found at 3 and becomes TIEPixelFormat(3). The search starts at 1, so
// ienull is refused.
bool ParsePixelFormat(const std::string& s, TIEPixelFormat& pf) {
  static const char* const names[] = {"ienull", "ie1g",   "ie8p",    "ie8g",     "ie16g",  "ie24RGB",
                                      "ie32f",  "ieCMYK", "ie48RGB", "ieCIELab", "ie32RGB"};
  for (int i = 1; i <= 10; ++i)
    if (s == names[i]) {
      pf = TIEPixelFormat(i);
      return true;
    }
  return false;
}

// Parses WxH:FORMAT followed by optional items in any order. For example
// 640x480:ie24RGB:bgr:align=32 gives a width of 640, a height of 480, BGR order and a row
// alignment of 32, while planes, data format and header keep their defaults. Malformed syntax
// returns false, but a bad size throws EWrongArgument with its own message.
bool ParseRaw(const std::string& v) {
  TRawOptions o;
  o.Given = true;
  size_t colon = v.find(':');
  if (colon == std::string::npos) return false;
  {
    const std::string size = v.substr(0, colon);
    const size_t x = size.find('x');
    long long w = 0, h = 0;
    if (x == std::string::npos || !toolusage::WholeNumber(size.substr(0, x), 1, 1 << 20, w) ||
        !toolusage::WholeNumber(size.substr(x + 1), 1, 1 << 20, h))
      throw toolusage::EWrongArgument{"-raw " + v + ": WxH is not two whole numbers from 1 to 1048576"};
    o.Width = int32_t(w);
    o.Height = int32_t(h);
  }
  std::string rest = v.substr(colon + 1);
  bool first = true;
  while (!rest.empty()) {
    const size_t c = rest.find(':');
    // With no further colon c is npos, so substr takes all that remains and the next line empties
    // rest, which ends the loop.
    const std::string item = rest.substr(0, c);
    rest = c == std::string::npos ? "" : rest.substr(c + 1);
    if (first) {
      if (!ParsePixelFormat(item, o.Format)) return false;
      first = false;
    } else if (item == "planar") o.Planes = plPlanar;
    else if (item == "bgr") o.Order = coBGR;
    else if (item == "dec") o.Data = dfTextDecimal;
    else if (item == "hex") o.Data = dfTextHex;
    else if (item.rfind("align=", 0) == 0) o.Align = int32_t(toolusage::IntArg("-raw align=", item.substr(6), 1, 4096));
    else if (item.rfind("header=", 0) == 0)
      o.Header = int32_t(toolusage::IntArg("-raw header=", item.substr(7), 0, INT32_MAX));
    else return false;
  }
  // No item was seen, as in 640x480: with nothing after the colon; the pixel format is mandatory.
  if (first) return false;
  // Stored only after the whole text has been accepted, so a refused option leaves the earlier
  // settings alone. A second -raw replaces the first entirely, since o began from the defaults.
  gRaw = o;
  return true;
}

// Carries over only what the codec parameters hold. Size and pixel format are applied to the
// bitmap itself, by Allocate when reading and SetPixelFormat when writing.
void RawParams(TIOParamsVals& p) {
  p.BMPRAW_ChannelOrder = gRaw.Order;
  p.BMPRAW_Planes = gRaw.Planes;
  p.BMPRAW_RowAlign = gRaw.Align;
  p.BMPRAW_HeaderSize = gRaw.Header;
  p.BMPRAW_DataFormat = gRaw.Data;
}

bool IsPnm(const std::string& e) { return e == "ppm" || e == "pgm" || e == "pbm" || e == "pnm" || e == "pxm"; }

std::string ExtOf(const std::string& n) {
  const size_t d = n.rfind('.');
  std::string e = d == std::string::npos ? "" : n.substr(d + 1);
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// A picture of any format ieconv reads, as ie1g or ie24RGB.
bool LoadPage(const std::string& Path, TIEBitmap& Bitmap) {
  const std::string e = ExtOf(Path);
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  if (IeconvReadsRaster(e)) {
    if (!IeconvReadRaster(Path, e, Bitmap, params, TIeconvRasterOptions())) return false;
  } else {
    TFileStream src(Path, fmOpenRead | fmShareDenyWrite);
    if (e == "png") DecodePNGStream(src, &Bitmap, params, false, progress);
    else if (e == "jpg" || e == "jpeg")
      DecodeJPEGStream(&src, nullptr, &Bitmap, params, progress, false, false, false, false, true, false, -1, false);
    else {
      std::fprintf(stderr, "ieconv: cannot read %s as a page\n", Path.c_str());
      return false;
    }
    // A decoder can fail without throwing, by raising the abort flag or leaving the bitmap without
    // a width, so both are checked.
    if (aborting || Bitmap.Width() <= 0) {
      std::fprintf(stderr, "ieconv: cannot read %s\n", Path.c_str());
      return false;
    }
  }
  Bitmap.RemoveAlphaChannel(false, 0);
  if (Bitmap.PixelFormat() != ie1g && Bitmap.PixelFormat() != ie24RGB) Bitmap.SetPixelFormat(ie24RGB);
  return true;
}

}  // namespace

// Returns false both for an unknown name and for a value that is not accepted. A bad number inside
// -raw may leave as an exception instead.
bool IeconvFormatsOption(const char* Name, const char* Value) {
  if (std::strcmp(Name, "-raw") == 0) return ParseRaw(Value);
  if (std::strcmp(Name, "-ps") == 0) {
    const std::string v = Value;
    if (v == "rle") gPSCompression = ioPS_RLE;
    else if (v == "g4") gPSCompression = ioPS_G4FAX;
    else if (v == "g3") gPSCompression = ioPS_G3FAX2D;
    else if (v == "jpeg") gPSCompression = ioPS_JPEG;
    else return false;
    return true;
  }
  if (std::strcmp(Name, "-native") == 0) {
    // Any value other than 1 switches the setting off, but only 0 and 1 are reported as valid.
    gNative = std::strcmp(Value, "1") == 0;
    return gNative || std::strcmp(Value, "0") == 0;
  }
  if (std::strcmp(Name, "-title") == 0) {
    gPSTitle = Value;
    gPSTitleGiven = true;
    return true;
  }
  return false;
}

// Expects the extension in lower case and without its dot. The answer for raw depends on whether
// -raw has already been parsed, because without it the picture's size is unknown.
bool IeconvReadsFormat(const std::string& e) {
  return e == "tga" || e == "targa" || IsPnm(e) || e == "wbmp" || (e == "raw" && gRaw.Given);
}

// .ppm output stays ieconv's own djpeg-like pixmap; .pnm is the codec's pixmap.
bool IeconvWritesFormat(const std::string& e) { return (IeconvReadsFormat(e) && e != "ppm") || e == "ps" || e == "eps"; }

// Ext must be one that IeconvReadsFormat accepts, since whatever is not matched by name falls
// through to the raw branch and uses the stored layout.
bool IeconvReadFormat(TStream& Stream, const std::string& Ext, TIEBitmap& Bitmap, TIOParamsVals& Params,
                      std::unique_ptr<TIEMask>& Mask) {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  if (Ext == "tga" || Ext == "targa") DecodeTGAStream(Stream, &Bitmap, Params, progress, false, Mask, false);
  else if (IsPnm(Ext)) {
    Params.IsNativePixelFormat = gNative;
    DecodePXMStream(Stream, &Bitmap, Params, progress, false);
  }
  else if (Ext == "wbmp") DecodeWBMPStream(Stream, &Bitmap, Params, progress, false);
  else {
    if (!Bitmap.Allocate(gRaw.Width, gRaw.Height, gRaw.Format)) return false;
    // Clears the rows first, so pixels the decoder does not fill are zero rather than leftover
    // memory.
    for (int32_t y = 0; y < gRaw.Height; ++y) std::memset(Bitmap.ScanLine(y), 0, size_t(Bitmap.Rowlen()));
    RawParams(Params);
    DecodeRawPixelStream(Stream, &Bitmap, Params, progress);
  }
  return !aborting && Bitmap.Width() > 0;
}

// May convert Bitmap in place and overwrites fields of Params, so the caller should not count on
// either staying as passed. Bits is the requested depth, with 0 leaving the choice to the bitmap's
// format where the depth matters. A failed save leaves as an exception, not as a false result.
bool IeconvWriteFormat(const std::string& Path, const std::string& Ext, TIEBitmap& Bitmap, TIOParamsVals& Params,
                       int32_t Bits) {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  // Written beside Path, which the file replaces only when whole.
  auto save = [&](const std::function<void(TStream&)>& Write) {
    TSaveFile::Save(Path, [&](TStream& dst) {
      Write(dst);
      // Turns the codec's abort flag into an exception while Save is still running, so that an
      // incomplete result does not replace Path.
      if (aborting) throw Exception("cannot write " + Path);
    });
    return true;
  };
  if (Ext == "ps" || Ext == "eps") {
    Bitmap.RemoveAlphaChannel(false, 0);
    if (Bitmap.PixelFormat() != ie1g && Bitmap.PixelFormat() != ie24RGB) Bitmap.SetPixelFormat(ie24RGB);
    Params.PS_Compression = gPSCompression;
    if (gPSTitleGiven) Params.PS_Title = gPSTitle;
    return save([&](TStream& dst) { SavePSStream(dst, &Bitmap, Params, progress); });
  }
  if (Ext == "raw") {
    // The file must have the pixel format named in -raw, whatever the source picture was, so that
    // the same option reads it back.
    if (Bitmap.PixelFormat() != gRaw.Format) Bitmap.SetPixelFormat(gRaw.Format);
    RawParams(Params);
    return save([&](TStream& dst) { EncodeRawPixelStream(dst, &Bitmap, Params, progress); });
  }
  const TIEPixelFormat pf = Bitmap.PixelFormat();
  if (Ext == "tga" || Ext == "targa") {
    // The writer takes ie1g and ie24RGB; an alpha channel goes as a mask (32 bits).
    if (pf != ie1g && pf != ie24RGB) Bitmap.SetPixelFormat(ie24RGB);
    if (Bits == 0) Bits = Bitmap.PixelFormat() == ie1g ? 1 : 24;
    // Depths 1 and 4 are passed on as they are and the others use 8 bits per sample, with one
    // sample up to depth 8 and three above. So 4 gives 4 bits by 1 sample, 8 gives 8 by 1, and 24
    // or 32 gives 8 by 3.
    Params.BitsPerSample = Bits == 1 || Bits == 4 ? Bits : 8;
    Params.SamplesPerPixel = Bits <= 8 ? 1 : 3;
    std::unique_ptr<TIEMask> mask;
    TIEBitmap* alpha = Bitmap.AlphaChannelOpt();
    // A fully opaque alpha channel is written only when 32 bits are asked for; one with any
    // transparency is also kept at 24. At depths up to 8 the mask is withheld below.
    if (alpha && (Bits == 32 || !alpha->Full())) {
      mask = std::make_unique<TIEMask>();
      alpha->CopyToTIEMask(mask.get());
    }
    return save([&](TStream& dst) { EncodeTGAStream(dst, &Bitmap, Params, Bits > 8 ? mask.get() : nullptr, progress); });
  }
  if (Ext == "wbmp") {
    return save([&](TStream& dst) { EncodeWBMPStream(dst, &Bitmap, Params, progress); });
  }
  // Netpbm: .pbm one bit, .pgm gray, .pnm colour (48 bits: 16 per sample) or one bit.
  if (Ext == "pbm") Params.BitsPerSample = 1, Params.SamplesPerPixel = 1;
  else if (Ext == "pgm") Params.BitsPerSample = 8, Params.SamplesPerPixel = 1;
  else if (Bits == 48 || (Bits == 0 && Ext == "pnm" && pf == ie48RGB)) {
    // Both ie48RGB and ie24RGB go to the encoder unconverted; other formats become ie24RGB first,
    // and 16 bits per sample are requested in either case.
    if (pf != ie48RGB && pf != ie24RGB) Bitmap.SetPixelFormat(ie24RGB);
    Params.BitsPerSample = 16, Params.SamplesPerPixel = 3;
  } else if (Ext == "pnm" && pf == ie1g) {
    Params.BitsPerSample = 1, Params.SamplesPerPixel = 1;
  } else {
    // Taken by the remaining colour cases, such as .pnm from a gray picture, which is written as
    // 8-bit RGB.
    if (pf != ie24RGB) Bitmap.SetPixelFormat(ie24RGB);
    Params.BitsPerSample = 8, Params.SamplesPerPixel = 3;
  }
  return save([&](TStream& dst) { EncodePXMStream(dst, &Bitmap, Params, progress); });
}

// Tests one file against each signature check and prints all that match, so a file claimed by two
// shows both names.
int IeconvProbe(const char* Path) {
  try {
    TFileStream f(Path, fmOpenRead | fmShareDenyWrite);
    std::string names;
    if (IsTGAStream(f)) names += " tga";
    if (IsPXMStream(f)) names += " pxm";
    if (IsEMFStream(f)) names += " emf";
    if (IsWMFStream(f)) names += " wmf";
    // Every probe leaves the position where it found it.
    if (f.GetPosition() != 0) names += " moved";
    // Each name is added with a leading space, which the + 1 skips: " tga pxm" prints as "tga
    // pxm".
    std::printf("%s\n", names.empty() ? "none" : names.c_str() + 1);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ieconv: %s\n", e.what());
    return 1;
  }
}

// Accepts one or more inputs followed by a .ps or .eps output, as in a.png b.jpg out.ps. A single
// argument starting with a dash, wherever it stands, rules this road out.
bool IeconvIsPSRoad(int argc, char** argv) {
  if (argc < 3) return false;
  const std::string e = ExtOf(argv[argc - 1]);
  if (e != "ps" && e != "eps") return false;
  for (int k = 1; k < argc; ++k)
    if (argv[k][0] == '-') return false;
  return true;
}

// Relies on the argument shape checked by IeconvIsPSRoad: the last argument is the output and
// those before it are pages, in order. Header, pages and trailer share one context and must be
// written in that sequence.
int IeconvRunPSRoad(int argc, char** argv) {
  try {
    TIOParamsVals params;
    params.PS_Compression = gPSCompression;
    if (gPSTitleGiven) params.PS_Title = gPSTitle;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    // The document replaces OUT only when every page and the trailer are written. A page
    // that cannot be read (LoadPage says why) leaves OUT as it was.
    struct TUnreadablePage {};
    try {
      TSaveFile::Save(argv[argc - 1], [&](TStream& dst) {
        std::unique_ptr<TPostScriptContext> doc = WritePSHeader(dst, params);
        for (int k = 1; k < argc - 1; ++k) {
          TIEBitmap page;
          // Leaves the Save callback by exception so that the output is not replaced. The type is
          // not a std::exception, so the handler that prints a message is passed by and the cause
          // is reported only once, by LoadPage.
          if (!LoadPage(argv[k], page)) throw TUnreadablePage();
          AddPSPage(*doc, dst, &page, params, progress);
        }
        WritePSTrailer(doc, dst);
        // All pages share the one abort flag, so a single check after the trailer covers the whole
        // document.
        if (aborting) throw Exception(std::string("cannot write ") + argv[argc - 1]);
      });
    } catch (const TUnreadablePage&) {
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ieconv: %s\n", e.what());
    return 1;
  }
}
