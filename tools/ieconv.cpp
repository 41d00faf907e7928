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
//   ieconv [-frame N] [-raw] [-layers] IN OUT   (.gif .psd .psb, see ieconv_layers.cpp;
//       -page N is -frame N there)
//   ieconv -io IN OUT [-frame N [-raw]] [-text FORM]
//       any format through the front end's LoadFromFile and SaveToFile by OUT's extension,
//       composed GIF frames, text dumps (see ieconv_frontend.cpp)
//   ieconv -tags F [-page N] [-ifd exif|gps|interop] [-makernote]
//       prints the directories of a TIFF (or of an EXIF block, with or without its
//       "Exif" prefix) as the TIFF tag classes read them, in tiffdump's layout: every
//       directory, or only page N, its EXIF / GPS / Interoperability sub-directory, or the
//       maker note of its EXIF directory
//   ieconv IN OUT [-index N] [-sizes 16,32] [-bits 8,32] [-rle]
//       also reads .bmp .dib .rle .ico .cur .pcx .dcx (image or page N) and writes .bmp
//       (-bits 1/4/8/24/32, -rle), .ico (one image per size and depth), .pcx (-bits
//       1/4/8/24), .dcx (page N inserted into an existing file) and .pam (RGB and alpha);
//       -page N of an icon, cursor or DCX is -index N. An index or page a file does not
//       have is refused with the images it has (a file of one image: only 0), -index on a
//       road that does not take it (a TIFF's pages: -page) is wrong usage
//   ieconv [-raw WxH:FORMAT[:planar][:bgr][:dec|:hex][:align=N][:header=N]] [-bits B] IN OUT
//       also reads and writes .tga (-bits 1/4/8/24/32), .pgm .pbm .pnm (-bits 48: 16-bit
//       samples), .wbmp and, with -raw, .raw pixel dumps of that size and format; reads .ppm
//   ieconv [-ps rle|g4|g3|jpeg] [-title T] IN... OUT.ps
//       writes a PostScript document with one page per input
//   ieconv [-size WxH] [-alpha] IN.wmf|IN.emf OUT, ieconv -merge IN.wmf BASE OUT X Y [-size WxH]
//       metafiles rasterised or painted over BASE (see ieconv_metafile.cpp)
//   ieconv -probe F
//       prints which of the Targa, Netpbm, EMF and WMF probes take the file
//   ieconv [-compression C] [-bits B] [-insert N] IN OUT.tif
//       writes a TIFF (C: none lzw packbits zip g3 g3-2d g4 ccitt jpeg oldjpeg, default
//       none; B: 1 2 4 8 16 bits at one sample, 24 colour, default the picture's own);
//       -insert adds the picture to OUT as page N (beyond the last: at the end)
//   -read thumbnail takes a JPEG's EXIF thumbnail instead of the picture, -read orient
//   turns a JPEG upright by its EXIF orientation
//   ieconv render IN OUT WxH [-filter F] [-gamma G] [-hint T]
//       draws IN onto a W x H canvas as printing does (see ieconv_render.cpp)
//   ieconv preview IN PAGE.png [-size fit|fill|normal|stretch]
//       the print preview of IN on a page (see ieconv_preview.cpp)
//   ieconv canvas-gallery OUT
//       every shape of the library's canvas, platform canvas and anti-aliased layer
//   ieconv canvas-shape plain|layer|smooth W H PEN SHAPE ARG... OUT
//       one shape of the library's canvas (see ieconv_canvas.cpp)
//   ieconv transition A B EFFECT N DIR [-seed S] [-size WxH] [-background RRGGBB]
//       N frames of a transition from A to B (see ieconv_canvas.cpp)
//   ieconv -delete N F.tif
//       removes page N of a TIFF in place
//   ieconv -exif IN.jpg OUT.jpg
//       copies a JPEG with its EXIF block read and written again by the library
//   ieconv [-page N] [-sub N] [-tile N] IN.tif OUT
//       reads page N (its sub-IFD, its tile) of a TIFF or fax file (.tif .tiff .fax .g3n
//       .g3f), prints the parameters as name=value lines and writes OUT as .png, .ppm or
//       .pam (RGBA, the alpha mask in the fourth sample)
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "framework/InterfaceImp.h"
#include "framework/SaveFile.h"
#include "framework/SysUtils.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "imaging/io/jpeg2000/iej2000.h"
#include "imaging/io/png/pngfilt.h"
#include "imaging/io/png/pngfiltw.h"
#include "imaging/io/IEInit.h"
#include "tools/ieconv_ops.h"
#include "imaging/io/tiff/IETIFFTags.h"
#include "imaging/io/tiff/IETIFFWriter.h"
#include "raster/Raster32.h"
#include "tools/ieconv_raster.h"
#include "tools/ieconv_formats.h"
#include "tools/ieconv_avi.h"
#include "tools/tool_usage.h"

bool IsLayersRoad(int argc, char** argv);
bool IsFrontendRoad(int argc, char** argv);
bool IeconvIsMetafileRoad(int argc, char** argv);
int IeconvRunMetafileRoad(int argc, char** argv);
int RunFrontendRoad(int argc, char** argv);
int RunLayersRoad(int argc, char** argv);

int ConvertTIFF(const std::string& In, const std::string& Out, int32_t Page, int32_t Sub, int32_t Tile);

namespace {

std::string Ext(const std::string& n) {
  size_t d = n.rfind('.');
  std::string e = d == std::string::npos ? "" : n.substr(d + 1);
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

const char kUsage[] =
               "usage: ieconv [-scale 1/N] [-quality Q] [-rate R] IN OUT (.jpg .jpeg .png .jp2 .j2k; OUT also .ppm) | "
               "ieconv [-half] [-thumbnail] CAMERA.RAW OUT (.dng .crw .cr2 .nef ... by content) | "
               "ieconv IN.bmp OUT.bmp FORMAT "
               "(ie1g ie8p ie8g ie16g ie24RGB ie32f ieCMYK ie48RGB ieCIELab ie32RGB) | "
               "ieconv -tags F [-page N] [-ifd exif|gps|interop] [-makernote] | "
               "ieconv IN OUT with .bmp .dib .rle .ico .cur .pcx .dcx (read), .bmp .ico .pcx .dcx .pam (written) "
               "[-index N] [-sizes 16,32] [-bits 8,32] [-rle] | "
               "ieconv [-compression C] [-bits B] [-insert N] IN OUT.tif | ieconv -delete N F.tif | "
               "ieconv -exif IN.jpg OUT.jpg | ieconv info FILE... | "
               "ieconv render IN OUT WxH [-filter F] [-gamma G] [-hint T] | "
               "ieconv [-page N] [-sub N] [-tile N] IN.tif OUT (.png .ppm .pam) | "
               "ieconv [-size WxH] [-alpha] IN.wmf|IN.emf OUT | ieconv -merge IN.wmf BASE OUT X Y [-size WxH] | "
               "ieconv IN OUT -op 'Encrypt PASSPHRASE [ieeaTEA|ieeaTEA2]' (-op 'Decrypt ...' restores): "
               "a scrambling of the pixels, no protection\n";

int Usage() { return toolusage::WrongUsage(kUsage); }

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


// ---- -tags: directories as tiffdump lists them ----

const char* TagName(uint16_t t) {
  switch (t) {
    case 254: return "SubFileType";
    case 255: return "OldSubFileType";
    case 256: return "ImageWidth";
    case 257: return "ImageLength";
    case 258: return "BitsPerSample";
    case 259: return "Compression";
    case 262: return "Photometric";
    case 266: return "FillOrder";
    case 269: return "DocumentName";
    case 270: return "ImageDescription";
    case 271: return "Make";
    case 272: return "Model";
    case 273: return "StripOffsets";
    case 274: return "Orientation";
    case 277: return "SamplesPerPixel";
    case 278: return "RowsPerStrip";
    case 279: return "StripByteCounts";
    case 282: return "XResolution";
    case 283: return "YResolution";
    case 284: return "PlanarConfig";
    case 285: return "PageName";
    case 292: return "Group3Options";
    case 293: return "Group4Options";
    case 296: return "ResolutionUnit";
    case 297: return "PageNumber";
    case 305: return "Software";
    case 306: return "DateTime";
    case 315: return "Artist";
    case 317: return "Predictor";
    case 318: return "Whitepoint";
    case 320: return "Colormap";
    case 322: return "TileWidth";
    case 323: return "TileLength";
    case 324: return "TileOffsets";
    case 325: return "TileByteCounts";
    case 330: return "SubIFD";
    case 338: return "ExtraSamples";
    case 339: return "SampleFormat";
    case 33432: return "Copyright";
    case 531: return "YCbCrPositioning";
    default: return nullptr;
  }
}

const char* TypeName(uint16_t t) {
  static const char* names[] = {nullptr, "BYTE", "ASCII", "SHORT", "LONG", "RATIONAL", "SBYTE", "UNDEFINED",
                                "SSHORT", "SLONG", "SRATIONAL", "FLOAT", "DOUBLE", "IFD", nullptr, nullptr,
                                "LONG8", "SLONG8", "IFD8"};
  return t < sizeof(names) / sizeof(names[0]) ? names[t] : nullptr;
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  char buf[128];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

std::string ValueText(TIETIFFIFDReader& r, int32_t t) {
  const uint16_t type = r.GetDataType(t);
  const int64_t num = r.GetDataNum(t);
  std::string s;
  if (type == 2) {
    // All characters, with C escapes for the unprintable ones.
    const int64_t n = std::min<int64_t>(num, 1 << 20);
    for (int64_t i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(r.GetItem(t, i));
      if (c == 0) s += "\\0";
      else if (c == '\n') s += "\\n";
      else if (c == '\r') s += "\\r";
      else if (c == '\t') s += "\\t";
      else if (c < 32 || c >= 127) s += Format("\\%03o", c);
      else s += char(c);
    }
    return s;
  }
  const int64_t n = std::min<int64_t>(num, 24);
  for (int64_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    const int64_t v = r.GetItem(t, i);
    const uint64_t u = uint64_t(v);
    switch (type) {
      case 1:
      case 7: s += Format("%#02x", unsigned(u & 0xFF)); break;
      case 6: s += Format("%d", int(int8_t(u))); break;
      case 3: s += Format("%u", unsigned(u & 0xFFFF)); break;
      case 8: s += Format("%d", int(int16_t(u))); break;
      case 4: s += Format("%lu", static_cast<unsigned long>(u & 0xFFFFFFFF)); break;
      case 9: s += Format("%ld", static_cast<long>(int32_t(u))); break;
      case 13: s += Format("%#04lx", static_cast<unsigned long>(u & 0xFFFFFFFF)); break;
      case 5:
      case 10: {
        const uint32_t a = uint32_t(u), b = uint32_t(u >> 32);
        if (b == 0)
          s += type == 5 ? Format("Nan (%u/%u)", a, b) : Format("Nan (%d/%d)", int32_t(a), int32_t(b));
        else
          s += Format("%g", type == 5 ? double(a) / double(b) : double(int32_t(a)) / double(int32_t(b)));
        break;
      }
      case 11: {
        float f;
        const uint32_t bits = uint32_t(u);
        std::memcpy(&f, &bits, 4);
        s += Format("%g", double(f));
        break;
      }
      case 12: {
        double d;
        std::memcpy(&d, &u, 8);
        s += Format("%g", d);
        break;
      }
      case 16: s += Format("%llu", static_cast<unsigned long long>(u)); break;
      case 17: s += Format("%lld", static_cast<long long>(v)); break;
      case 18: s += Format("%#llx", static_cast<unsigned long long>(u)); break;
      default: s += Format("%lld", static_cast<long long>(v)); break;
    }
  }
  if (num > n) s += " ...";
  return s;
}

void PrintEntries(TIETIFFIFDReader& r) {
  for (int32_t t = 0; t < r.NumTags; ++t) {
    const uint16_t id = r.GetIdTag(t);
    const uint16_t type = r.GetDataType(t);
    const char* name = TagName(id);
    std::string line = name ? Format("%s (%u)", name, id) : Format("%u (%#x)", id, id);
    const char* tn = TypeName(type);
    line += tn ? Format(" %s (%u) ", tn, type) : Format(" %u (%#x) ", type, type);
    line += Format("%lld<", static_cast<long long>(r.GetDataNum(t)));
    line += ValueText(r, t) + ">";
    std::printf("%s\n", line.c_str());
  }
}

void PrintDirectory(TIETIFFIFDReader& r, const std::string& label) {
  std::printf("Directory %s: offset %lld (%#llx) next %lld (%#llx)\n", label.c_str(),
              static_cast<long long>(r.LoadedOffset), static_cast<unsigned long long>(r.LoadedOffset),
              static_cast<long long>(r.LoadedNext), static_cast<unsigned long long>(r.LoadedNext));
  PrintEntries(r);
}

int DumpTags(int argc, char** argv) {
  std::string file, ifd;
  int page = -1;
  bool makerNote = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-page" && i + 1 < argc) page = int(toolusage::IntArg(a, argv[++i], 0, INT32_MAX));
    else if (a == "-ifd" && i + 1 < argc) ifd = argv[++i];
    else if (a == "-makernote") makerNote = true;
    else if (file.empty() && a[0] != '-') file = a;
    else return Usage();
  }
  if (file.empty() || (!ifd.empty() && ifd != "exif" && ifd != "gps" && ifd != "interop")) return Usage();
  // The whole file in memory, from its TIFF header: an EXIF block's "Exif\0\0" is skipped.
  TMemoryStream mem;
  {
    TFileStream f(file, fmOpenRead | fmShareDenyWrite);
    mem.LoadFromStream(f);
  }
  if (mem.GetSize() >= 6 && std::memcmp(mem.Memory(), "Exif\0\0", 6) == 0) {
    TMemoryStream rest;
    rest.WriteBuffer(static_cast<uint8_t*>(mem.Memory()) + 6, mem.GetSize() - 6);
    mem.Clear();
    mem.WriteBuffer(rest.Memory(), rest.GetSize());
  }
  mem.SetPosition(0);
  TIETIFFIFDReader r;
  int32_t count = 0;
  if (!ReadTIFFHeaderAndIFD(mem, count, 0, r)) {
    std::fprintf(stderr, "ieconv: %s: no TIFF directory\n", file.c_str());
    return 1;
  }
  std::printf("%s:\n", file.c_str());
  std::printf("Magic: %#x <%s> Version: %#x <%s>\n", r.LittleEndian ? 0x4949u : 0x4D4Du,
              r.LittleEndian ? "little-endian" : "big-endian", r.IsBigTIFF ? 43u : 42u,
              r.IsBigTIFF ? "BigTIFF" : "ClassicTIFF");
  if (r.IsBigTIFF) std::printf("OffsetSize: 0x8 Unused: 0\n");
  const int32_t first = page < 0 ? 0 : page, last = page < 0 ? count - 1 : page;
  int32_t dummy = 0;
  for (int32_t p = first; p <= last; ++p) {
    // One walk down the chain: each directory is loaded from the one before it (a walk from
    // the start for every page would be quadratic in the pages).
    bool ok;
    if (p == first && p > 0) {
      mem.SetPosition(0);
      ok = ReadTIFFHeaderAndIFD(mem, dummy, p, r);
    } else {
      ok = p == 0 || (r.LoadedNext > 0 && r.ReadOneIFD(r.LoadedNext));
    }
    if (!ok) {
      std::fprintf(stderr, "ieconv: %s: no directory %d\n", file.c_str(), p);
      return 1;
    }
    if (ifd.empty() && !makerNote) {
      if (p > first) std::printf("\n");
      PrintDirectory(r, std::to_string(p));
      continue;
    }
    TIETIFFIFDReader sub;
    sub.Assign(r);
    const uint16_t subTag = ifd == "gps" ? 34853 : 34665;
    int32_t n = 0;
    if (!(r.FindTAG(subTag) >= 0 && sub.ReadIFD(0, r.ReadInteger(subTag, 0, 0), n))) {
      std::fprintf(stderr, "ieconv: %s: no %s directory\n", file.c_str(), ifd == "gps" ? "GPS" : "EXIF");
      return 1;
    }
    if (ifd == "interop") {
      TIETIFFIFDReader io;
      io.Assign(sub);
      if (!(sub.FindTAG(40965) >= 0 && io.ReadIFD(0, sub.ReadInteger(40965, 0, 0), n))) {
        std::fprintf(stderr, "ieconv: %s: no Interoperability directory\n", file.c_str());
        return 1;
      }
      sub.Assign(io);
    }
    if (!makerNote) {
      PrintDirectory(sub, ifd);
      continue;
    }
    const int32_t t = sub.FindTAG(37500);
    if (t < 0) {
      std::fprintf(stderr, "ieconv: %s: no maker note\n", file.c_str());
      return 1;
    }
    const int64_t len = sub.GetDataLengthInBytes(t);
    const int64_t at = len <= 4 ? 0 : sub.GetDataPos(t);
    TIETagsHandler note;
    if (len > 4 && at < mem.GetSize()) {
      mem.SetPosition(at);
      note.ReadFromStream(mem, int32_t(std::min<int64_t>(len, INT32_MAX)), r.LittleEndian, at);
    }
    std::printf("Maker note: offset %lld length %lld signature %zu bytes <%s>\n", static_cast<long long>(at),
                static_cast<long long>(len), note.MakerInfo().signature.size(),
                note.LittleEndian() ? "little-endian" : "big-endian");
    PrintEntries(note.IFD());
  }
  return 0;
}
struct TTiffOptions {
  TIOTIFFCompression compression = ioTIFF_UNCOMPRESSED;
  int32_t bits = 0;
  int32_t insert = -1;
};

bool TiffOption(TTiffOptions& o, const std::string& name, const std::string& v) {
  if (name == "compression") {
    static const std::pair<const char*, TIOTIFFCompression> names[] = {
        {"none", ioTIFF_UNCOMPRESSED}, {"lzw", ioTIFF_LZW},      {"packbits", ioTIFF_PACKBITS}, {"zip", ioTIFF_ZIP},
        {"deflate", ioTIFF_DEFLATE},   {"g3", ioTIFF_G3FAX1D},   {"g3-2d", ioTIFF_G3FAX2D},     {"g4", ioTIFF_G4FAX},
        {"ccitt", ioTIFF_CCITT1D},     {"jpeg", ioTIFF_JPEG},    {"oldjpeg", ioTIFF_OLDJPEG}};
    for (const auto& [n, c] : names)
      if (v == n) {
        o.compression = c;
        return true;
      }
    return false;
  }
  long long n = 0;
  if (!toolusage::WholeNumber(v, 0, INT32_MAX, n)) return false;
  if (name == "bits") {
    if (n != 1 && n != 2 && n != 4 && n != 8 && n != 16 && n != 24) return false;
    o.bits = int32_t(n);
  } else {
    o.insert = int32_t(n);
  }
  return true;
}

int WriteTiff(const std::string& out, TIEBitmap& bmp, TIOParamsVals& params, const TTiffOptions& o, int quality) {
  params.TIFF_Compression = o.compression;
  params.TIFF_JPEGQuality = quality;
  const TIEPixelFormat pf = bmp.PixelFormat();
  int32_t bits = o.bits;
  // The writer keeps an alpha on 8-bit RGB rows only: a grey picture with one goes as RGB
  // with alpha (16-bit grey at 8 bits a sample) rather than losing its transparency.
  TIEBitmap* alpha = bmp.AlphaChannelOpt();
  if (bits == 0 && alpha && !alpha->Full() && (pf == ie8g || pf == ie16g)) bits = 24;
  if (bits == 0) bits = pf == ie1g ? 1 : pf == ie8g ? 8 : pf == ie16g ? 16 : 24;
  if (bits == 24 || pf == ie48RGB || pf == ieCMYK) {
    params.SamplesPerPixel = 3;
    params.BitsPerSample = pf == ie48RGB ? 16 : 8;
    params.TIFF_PhotometInterpret = ioTIFF_RGB;
  } else {
    params.SamplesPerPixel = 1;
    params.BitsPerSample = bits;
    params.TIFF_PhotometInterpret = bits == 1 ? ioTIFF_BLACKISZERO : ioTIFF_RGB;
  }
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  // An insertion edits a copy of the file; either way the file is replaced only whole.
  if (o.insert >= 0) params.SetTIFF_ImageIndex(o.insert);
  TSaveFile::Save(
      out,
      [&](TStream& dst) {
        const int32_t n = EncodeTIFFStream(dst, o.insert >= 0, &bmp, params, progress);
        if (aborting || n == 0) throw Exception("cannot write " + out);
      },
      o.insert >= 0);
  return 0;
}

// Why -exif cannot read Stream: it holds no JPEG, or its segments before the picture data
// are cut short (where, as dnmeta says it); empty when neither explains the failure.
std::string ExifSourceProblem(TStream& Stream) {
  const int64_t size = Stream.GetSize();
  auto byteAt = [&](int64_t At) {
    uint8_t b = 0;
    Stream.Seek(At, soBeginning);
    return Stream.Read(&b, 1) == 1 ? int(b) : -1;
  };
  if (byteAt(0) != 0xFF || byteAt(1) != 0xD8) return "not a JPEG file (-exif copies a JPEG's EXIF block)";
  const std::string ends = "damaged: the file ends at byte " + std::to_string(size);
  for (int64_t at = 2;;) {
    if (at + 2 > size) return ends + ", after byte " + std::to_string(at);
    if (byteAt(at) != 0xFF) return {};
    const int m = byteAt(at + 1);
    if (m == 0xFF) {  // a fill byte
      ++at;
      continue;
    }
    if (m == 0xD9 || m == 0xDA) return {};  // the headers are whole
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      at += 2;
      continue;
    }
    char name[16];
    std::snprintf(name, sizeof name, m >= 0xE0 && m <= 0xEF ? "APP%d" : "0x%02X", m >= 0xE0 && m <= 0xEF ? m - 0xE0 : m);
    const std::string segment = std::string("its ") + name + " segment at byte " + std::to_string(at);
    if (at + 4 > size) return ends + ", inside " + segment;
    const int64_t length = int64_t(byteAt(at + 2)) << 8 | byteAt(at + 3);
    if (length < 2) return "damaged: " + segment + " has the length " + std::to_string(length) + ", shorter than its length field";
    if (at + 2 + length > size) return ends + ", inside " + segment + " of " + std::to_string(length + 2) + " bytes";
    at += 2 + length;
  }
}

// -delete N F.tif and -exif IN.jpg OUT.jpg.
int TiffAndExifCommands(int argc, char** argv) {
  if (argc != 4) return Usage();
  try {
    if (std::strcmp(argv[1], "-delete") == 0) {
      long long n = 0;
      if (!toolusage::WholeNumber(argv[2], 0, INT32_MAX, n)) {
        const std::string line = std::string("-delete ") + argv[2] + ": not a page number (0 or more)";
        return toolusage::WrongArgument("ieconv", line.c_str());
      }
      // A page the file does not have is refused before anything is written: the writer
      // would rebuild the file with every page kept.
      int32_t pages = 0;
      {
        // A FIFO or a device has no pages to delete (and reading one would wait for a writer).
        TSaveFile::CheckEditable(argv[3]);
        TFileStream f(argv[3], fmOpenRead | fmShareDenyWrite);
        TIETIFFIFDReader r;
        ReadTIFFHeaderAndIFD(f, pages, 0, r);
      }
      if (pages > 0 && n >= pages) {
        std::fprintf(stderr, "ieconv: %s: no page %lld to delete (the file has %d page%s, 0 to %d)\n", argv[3], n,
                     pages, pages == 1 ? "" : "s", pages - 1);
        return 1;
      }
      // The page is removed from a copy, which replaces the file only when complete.
      TSaveFile::Save(
          argv[3],
          [&](TStream& f) {
            if (DeleteTIFFImage(f, int32_t(n)) == 0)
              throw Exception("cannot delete page " + std::to_string(n) + " of " + argv[3]);
          },
          true);
      return 0;
    }
    TFileStream src(argv[2], fmOpenRead | fmShareDenyWrite);
    TIOParamsVals params;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    DecodeJPEGStream(&src, nullptr, nullptr, params, progress, true, false, true, false, true, false, -1, false);
    if (aborting) {
      const std::string why = ExifSourceProblem(src);
      if (!why.empty())
        std::fprintf(stderr, "ieconv: %s: %s\n", argv[2], why.c_str());
      else
        std::fprintf(stderr, "ieconv: cannot read %s\n", argv[2]);
      return 1;
    }
    src.Seek(0, soBeginning);
    TSaveFile::Save(argv[3], [&](TStream& dst) {
      if (!InjectEXIFIntoJpeg(src, dst, params, progress))
        throw Exception(std::string("cannot write the EXIF block into ") + argv[3]);
    });
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ieconv: %s\n", e.what());
    return 1;
  }
}
}  // namespace

int PrintParamsRecord(int argc, char** argv);  // ieconv_params.cpp
int IeconvRenderCommand(int argc, char** argv);  // ieconv_render.cpp
int DetectCommand(int argc, char** argv);       // ieconv_detect.cpp
bool IeconvRawOption(const char* Name);        // ieconv_raw.cpp
bool IeconvReadsCameraRaw(const std::string& Path);
void IeconvReadCameraRaw(TStream& Stream, TIEBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
int InfoCommand(int argc, char** argv);         // ieconv_info.cpp
int IeconvCanvasGalleryCommand(int argc, char** argv);  // ieconv_canvas.cpp
int IeconvTransitionCommand(int argc, char** argv);     // ieconv_canvas.cpp
int IeconvCanvasShapeCommand(int argc, char** argv);    // ieconv_canvas.cpp
int IeconvPreviewCommand(int argc, char** argv);        // ieconv_preview.cpp

namespace {

int Main(int argc, char** argv) {
  if (toolusage::HelpAsked(argc, argv)) return toolusage::Help(kUsage);
  InitializeImageIOUnit();
  if (argc >= 2 && (std::strcmp(argv[1], "-delete") == 0 || std::strcmp(argv[1], "-exif") == 0))
    return TiffAndExifCommands(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "detect") == 0) return DetectCommand(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "info") == 0) return InfoCommand(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "render") == 0) return IeconvRenderCommand(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "canvas-gallery") == 0) return IeconvCanvasGalleryCommand(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "transition") == 0) return IeconvTransitionCommand(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "canvas-shape") == 0) return IeconvCanvasShapeCommand(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "preview") == 0) return IeconvPreviewCommand(argc, argv);
  // The BMP, icon and PCX options may stand anywhere; the rest sees the arguments without them.
  TIeconvRasterOptions rasterOptions;
  std::vector<char*> args;
  for (int k = 0; k < argc; ++k) {
    if (std::strcmp(argv[k], "-rle") == 0) rasterOptions.Rle = true;
    else if (IeconvRawOption(argv[k])) continue;
    else if (k + 1 < argc && IeconvRasterOption(argv[k], argv[k + 1], rasterOptions)) ++k;
    else if (k + 1 < argc && IeconvFormatsOption(argv[k], argv[k + 1])) ++k;
    else if (!std::strcmp(argv[k], "-index") || !std::strcmp(argv[k], "-sizes") || !std::strcmp(argv[k], "-bits")) return Usage();
    else args.push_back(argv[k]);
  }
  argc = int(args.size());
  args.push_back(nullptr);
  argv = args.data();
  // Depths and sizes are read only by the writers of the plain road below: any other road
  // would drop them without a word.
  const bool depthsGiven = !rasterOptions.Bits.empty() || !rasterOptions.Sizes.empty();
  const std::string depthsElsewhere = std::string(rasterOptions.Bits.empty() ? "-sizes" : "-bits") +
                                      ": taken only when a picture is written as .bmp .ico .pcx .dcx .tga .pnm .pbm "
                                      ".pgm or .tif";
  std::vector<std::string> ops;  // -op pairs, run between load and save
  argc = TakeIEConvOps(argc, argv, ops);
  // A page of a GIF (PSD, PSB) is its frame: "-page N" is read as "-frame N" there, so that
  // a page the file does not have is said as such (the road would refuse the option
  // without a word).
  {
    static char frameOption[] = "-frame";
    int pageAt = -1;
    bool frameGiven = false, animation = false;
    for (int k = 1; k < argc; ++k) {
      const std::string e = Ext(argv[k]);
      if (!std::strcmp(argv[k], "-page") && k + 1 < argc) pageAt = k++;
      else if (!std::strcmp(argv[k], "-frame")) frameGiven = true;
      else if (argv[k][0] != '-' && (e == "gif" || e == "psd" || e == "psb")) animation = true;
    }
    if (pageAt > 0 && animation && argv[1] != std::string("-tags")) {
      if (frameGiven) return toolusage::WrongArgument("ieconv", "-page and -frame: give one of them");
      argv[pageAt] = frameOption;
    }
  }
  // -index chooses the image of an icon, a cursor or a DCX file read by the plain road
  // below (and the page a DCX is written into); any other road would drop it without a word.
  const bool indexElsewhere =
      rasterOptions.Index > 0 &&
      ((argc >= 2 && std::strcmp(argv[1], "-tags") == 0) || (argc >= 3 && std::strcmp(argv[1], "-params") == 0) ||
       (argc == 3 && std::strcmp(argv[1], "-probe") == 0) || IeconvIsAVIRoad(argc, argv) ||
       IeconvIsMetafileRoad(argc, argv) || IsFrontendRoad(argc, argv) || IsLayersRoad(argc, argv) ||
       IeconvIsPSRoad(argc, argv) || (argc == 4 && argv[1][0] != '-'));
  if (indexElsewhere) {
    const std::string line = "-index " + std::to_string(rasterOptions.Index) +
                             ": taken only when an icon, cursor or DCX file is read (or a DCX written); "
                             "-page and -frame choose the page or frame of other files";
    return toolusage::WrongArgument("ieconv", line.c_str());
  }
  if (depthsGiven &&
      ((argc >= 2 && std::strcmp(argv[1], "-tags") == 0) || (argc >= 3 && std::strcmp(argv[1], "-params") == 0) ||
       (argc == 3 && std::strcmp(argv[1], "-probe") == 0) || IeconvIsAVIRoad(argc, argv) || IeconvIsMetafileRoad(argc, argv) || IsFrontendRoad(argc, argv) ||
       IsLayersRoad(argc, argv) || IeconvIsPSRoad(argc, argv) || (argc == 4 && argv[1][0] != '-')))
    return toolusage::WrongArgument("ieconv", depthsElsewhere.c_str());
  if (argc >= 2 && std::strcmp(argv[1], "-tags") == 0) {
    try {
      return DumpTags(argc, argv);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ieconv: %s\n", e.what());
      return 1;
    }
  }
  if (argc >= 3 && std::strcmp(argv[1], "-params") == 0) return PrintParamsRecord(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "-probe") == 0) return IeconvProbe(argv[2]);
  if (IeconvIsAVIRoad(argc, argv)) return IeconvRunAVIRoad(argc, argv);
  if (IeconvIsMetafileRoad(argc, argv)) {
    const int rc = IeconvRunMetafileRoad(argc, argv);
    return rc == 2 ? Usage() : rc;
  }
  if (IsFrontendRoad(argc, argv)) {
    const int rc = RunFrontendRoad(argc, argv);
    return rc == 2 ? Usage() : rc;
  }
  if (IsLayersRoad(argc, argv)) return RunLayersRoad(argc, argv);
  if (IeconvIsPSRoad(argc, argv)) return IeconvRunPSRoad(argc, argv);
  if (argc == 4 && argv[1][0] != '-') return ConvertThroughFormat(argc, argv);
  int scale = 1, quality = 90, i = 1;
  int page = 0, sub = -1, tile = -1;
  double rate = 1;
  TTiffOptions tiffOpts;
  bool thumbnail = false, orient = false;
  // Numbers are taken whole and in range: "-quality 500" or "-page 1x" is wrong usage, not
  // a value the codec clamps or a prefix read.
  auto whole = [&](const char* value, long long lo, long long hi, int& into) {
    long long v = 0;
    if (!toolusage::WholeNumber(value, lo, hi, v)) return false;
    into = int(v);
    return true;
  };
  auto wrongNumber = [&](const char* what) {
    const std::string line = std::string(argv[i]) + " " + argv[i + 1] + ": " + what;
    return toolusage::WrongArgument("ieconv", line.c_str());
  };
  bool pageGiven = false;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    if (std::strcmp(argv[i], "-page") == 0) {
      pageGiven = true;
      if (whole(argv[i + 1], 0, INT32_MAX, page)) continue;
      return wrongNumber("not a page number (0 or more)");
    }
    if (std::strcmp(argv[i], "-sub") == 0 || std::strcmp(argv[i], "-tile") == 0) {
      if (whole(argv[i + 1], 0, INT32_MAX, argv[i][1] == 's' ? sub : tile)) continue;
      return wrongNumber("not an index (0 or more)");
    }
    if (std::strcmp(argv[i], "-scale") == 0) {
      // The decoder has these four scales; another one would be read at full size.
      char tail = 0;
      const bool one = std::sscanf(argv[i + 1], "1/%d%c", &scale, &tail) == 1;
      if (one && (scale == 1 || scale == 2 || scale == 4 || scale == 8)) continue;
      const std::string what = "-scale " + std::string(argv[i + 1]) + ": the scale is 1/1, 1/2, 1/4 or 1/8";
      return toolusage::WrongArgument("ieconv", what.c_str());
    }
    if (std::strcmp(argv[i], "-quality") == 0) {
      if (whole(argv[i + 1], 1, 100, quality)) continue;
      return wrongNumber("not a whole number from 1 to 100");
    }
    if (std::strcmp(argv[i], "-rate") == 0) {
      if (toolusage::RealNumber(argv[i + 1], 0, 1, rate) && rate > 0) continue;
      return wrongNumber("not a number above 0 and up to 1");
    }
    if (std::strcmp(argv[i], "-compression") == 0 && TiffOption(tiffOpts, "compression", argv[i + 1])) continue;
    if (std::strcmp(argv[i], "-insert") == 0) {
      if (TiffOption(tiffOpts, "insert", argv[i + 1])) continue;
      return wrongNumber("not a page number (0 or more)");
    }
    if (std::strcmp(argv[i], "-read") == 0 && std::strcmp(argv[i + 1], "thumbnail") == 0 && (thumbnail = true)) continue;
    if (std::strcmp(argv[i], "-read") == 0 && std::strcmp(argv[i + 1], "orient") == 0 && (orient = true)) continue;
    return Usage();
  }
  if (argc - i != 2) return Usage();
  const std::string in = argv[i], out = argv[i + 1];
  const std::string ie = Ext(in), oe = Ext(out);
  // A depth or size the writer does not write is refused before anything is read or written.
  if (const std::string problem = IeconvRasterOptionsProblem(oe, rasterOptions); !problem.empty())
    return toolusage::WrongArgument("ieconv", problem.c_str());
  const bool pages = ie == "tif" || ie == "tiff" || ie == "fax" || ie == "g3n" || ie == "g3f";
  const bool images = ie == "ico" || ie == "cur" || ie == "dcx";
  if (pages && rasterOptions.Index > 0) {
    const std::string line = "-index " + std::to_string(rasterOptions.Index) + ": the pages of " + in +
                             " are chosen with -page";
    return toolusage::WrongArgument("ieconv", line.c_str());
  }
  // The page of an icon, a cursor or a DCX file is its image.
  if (images && pageGiven) {
    if (rasterOptions.Index > 0 && rasterOptions.Index != page)
      return toolusage::WrongArgument("ieconv", "-page and -index: give one of them");
    rasterOptions.Index = page;
  }
  if (pages) {
    try {
      const int rc = ConvertTIFF(in, out, page, sub, tile);
      return rc == 2 ? Usage() : rc;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ieconv: %s\n", e.what());
      return 1;
    }
  }
  // -bits is taken with the raster options; a TIFF takes one depth.
  if ((oe == "tif" || oe == "tiff") && !rasterOptions.Bits.empty() &&
      (rasterOptions.Bits.size() != 1 || !TiffOption(tiffOpts, "bits", std::to_string(rasterOptions.Bits[0]))))
    return Usage();
  const bool cameraRaw = !IsJpegExt(ie) && ie != "png" && ie != "jp2" && ie != "j2k" && !IeconvReadsRaster(ie) &&
                         IeconvReadsCameraRaw(in);
  const bool inOk = IsJpegExt(ie) || ie == "png" || ie == "jp2" || ie == "j2k" || IeconvReadsRaster(ie) || cameraRaw;
  const bool outOk = IsJpegExt(oe) || oe == "png" || oe == "jp2" || oe == "j2k" || oe == "ppm" || oe == "tif" || oe == "tiff" ||
                     IeconvWritesRaster(oe);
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
    params.SetJPEG_GetExifThumbnail(thumbnail);
    params.JPEG_EnableAdjustOrientation = orient;
    if (IeconvReadsRaster(ie)) {
      if (!IeconvReadRaster(in, ie, bmp, params, rasterOptions)) return 1;
    } else if (cameraRaw) {
      IeconvReadCameraRaw(src, bmp, params, progress);
    } else if (IsJpegExt(ie))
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
    // A file of one image has no other: an index or page past it is refused before anything
    // is written (the readers would give image 0 for it). -index of a DCX written is the
    // page it goes into, not one of IN's.
    const int32_t asked = !images && pageGiven && page > 0 ? page : !images && oe != "dcx" ? rasterOptions.Index : 0;
    if (asked > 0) {
      std::fprintf(stderr, "ieconv: %s: no %s %d (the file holds one image, 0)\n", in.c_str(),
                   pageGiven && page > 0 ? "page" : "image", asked);
      return 1;
    }
    if (!ops.empty() && !RunIEConvOps(bmp, ops)) return 1;
    const TIEPixelFormat pf = bmp.PixelFormat();
    const bool gray = pf == ie1g || pf == ie8g || pf == ie16g;
    if (IeconvWritesRaster(oe)) return IeconvWriteRaster(out, oe, bmp, params, rasterOptions) ? 0 : 1;
    if (oe == "ppm") {
      if (pf != ie24RGB) bmp.SetPixelFormat(ie24RGB);
      TSaveFile::Save(out, [&](TStream& f) {
        const std::string head = "P6\n" + std::to_string(bmp.Width()) + " " + std::to_string(bmp.Height()) + "\n255\n";
        f.WriteBuffer(head.data(), int64_t(head.size()));
        std::string row(size_t(bmp.Width()) * 3, '\0');
        for (int32_t y = 0; y < bmp.Height(); ++y) {
          const uint8_t* s = static_cast<const uint8_t*>(bmp.GetScanLine(y));
          for (int32_t x = 0; x < bmp.Width(); ++x) {
            row[size_t(x) * 3] = char(s[x * 3 + 2]);
            row[size_t(x) * 3 + 1] = char(s[x * 3 + 1]);
            row[size_t(x) * 3 + 2] = char(s[x * 3]);
          }
          f.WriteBuffer(row.data(), int64_t(row.size()));
        }
      });
      return 0;
    }
    if (oe == "tif" || oe == "tiff") return WriteTiff(out, bmp, params, tiffOpts, quality);
    // The picture replaces OUT only when written whole: a full disk leaves the old file.
    aborting = false;
    TSaveFile::Save(out, [&](TStream& dst) {
      if (IsJpegExt(oe)) {
        params.JPEG_Quality = quality;
        EncodeJPEGStream(dst, &bmp, params, progress);
      } else if (oe == "png") {
        // A paletted picture keeps its palette (one index sample a pixel).
        params.SamplesPerPixel = gray || pf == ie8p ? 1 : 3;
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
      if (aborting) throw Exception("cannot write " + out);
    });
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ieconv: %s\n", e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  toolusage::WritesFailAndSayWhy();
  try {
    return Main(argc, argv);
  } catch (const toolusage::EWrongArgument& e) {
    return toolusage::Refuse("ieconv", e);
  }
}
