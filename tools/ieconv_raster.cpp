/*
 * Reads and writes pictures by file extension, choosing the codec and translating the command
 * options into the parameters it takes. On reading, the decoder fills the bitmap and may hand back
 * a separate mask, which becomes the alpha channel once the load has succeeded. On writing, PAM
 * and the formats of ieconv_formats go to writers of their own; the rest are encoded inside a
 * TSaveFile::Save callback. Option values are parsed one at a time, and whether they suit the
 * output is a separate check that the writer does not repeat, so it belongs before writing.
 * Extensions are compared in lower case without the dot.
 */
#include "tools/ieconv_raster.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "framework/Classes.h"
#include "framework/SaveFile.h"
#include "framework/SysUtils.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/io/raster/bmpfilt.h"
#include "imaging/io/raster/icofilt.h"
#include "imaging/io/raster/pcxfilt.h"
#include "tools/ieconv_formats.h"
#include "tools/tool_usage.h"

namespace {

// Reads whole numbers from 0 to 100000 separated by commas: "16,32" gives 16 and 32. An empty text
// and a doubled comma are refused; a single comma at the end is accepted. After a refusal Out may
// hold the numbers read so far.
bool ParseList(const char* Value, std::vector<int32_t>& Out) {
  Out.clear();
  const char* p = Value;
  while (*p) {
    char* end = nullptr;
    // strtol would skip leading blanks and take a sign, so the first character must be a digit.
    if (*p < '0' || *p > '9') return false;
    const long v = std::strtol(p, &end, 10);
    // A number too large for long comes back from strtol as LONG_MAX, which the upper limit
    // refuses too.
    if (end == p || v < 0 || v > 100000) return false;
    Out.push_back(int32_t(v));
    p = *end == ',' ? end + 1 : end;
    if (*end && *end != ',') return false;
  }
  return !Out.empty();
}

// The mask the readers hand back becomes the bitmap's alpha channel.
void TakeMask(TIEBitmap& Bitmap, std::unique_ptr<TIEMask>& Mask) {
  // A mask of another size is ignored, since the loop below reads both at the same coordinates.
  if (!Mask || Bitmap.Width() != Mask->Width() || Bitmap.Height() != Mask->Height()) return;
  TIEBitmap* a = Bitmap.AlphaChannel();
  if (!a) return;
  for (int32_t y = 0; y < Bitmap.Height(); ++y)
    for (int32_t x = 0; x < Bitmap.Width(); ++x) a->SetPixels_ie8(x, y, uint8_t(Mask->GetPixel(x, y)));
  // Cleared for every mask taken over, even one whose values are all 255.
  a->SetFull(false);
}

// Writes a text header, then the rows from the top down with four bytes a pixel: red, green, blue,
// alpha. The result is true whenever Save returns, so a failure can reach the caller only as an
// exception.
bool WritePam(const std::string& Path, TIEBitmap& Bitmap) {
  const int32_t w = Bitmap.Width(), h = Bitmap.Height();
  TSaveFile::Save(Path, [&](TStream& f) {
    const std::string head = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                             "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    f.WriteBuffer(head.data(), int64_t(head.size()));
    TIEBitmap* a = Bitmap.AlphaChannelOpt();
    // One row buffer serves all rows, as each pass overwrites every byte. The width is widened
    // before multiplying so that the product is not formed in 32 bits.
    std::string row(size_t(w) * 4, '\0');
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const TRGB c = Bitmap.GetPixels(x, y);
        row[size_t(x) * 4] = char(c.r);
        row[size_t(x) * 4 + 1] = char(c.g);
        row[size_t(x) * 4 + 2] = char(c.b);
        // Without an alpha channel each pixel is written opaque, since TUPLTYPE promises a fourth
        // sample.
        row[size_t(x) * 4 + 3] = char(a ? a->GetPixels_ie8(x, y) : 255);
      }
      f.WriteBuffer(row.data(), int64_t(row.size()));
    }
  });
  return true;
}

}  // namespace

bool IeconvRasterOption(const char* Name, const char* Value, TIeconvRasterOptions& Options) {
  if (std::strcmp(Name, "-index") == 0) {
    long long index = 0;
    // The upper limit is that of the field, so the cast below loses nothing.
    if (!toolusage::WholeNumber(Value, 0, INT32_MAX, index)) return false;
    Options.Index = int32_t(index);
    return true;
  }
  if (std::strcmp(Name, "-sizes") == 0) return ParseList(Value, Options.Sizes);
  if (std::strcmp(Name, "-bits") == 0) return ParseList(Value, Options.Bits);
  return false;
}

// Returns the first problem found, sizes before depths, with the option's own text in front:
// "-sizes 16,512" for an icon gives "-sizes 16,512: an icon's sizes are 1 to 256".
std::string IeconvRasterOptionsProblem(const std::string& OutExt, const TIeconvRasterOptions& Options) {
  auto list = [](const std::vector<int32_t>& Values) {
    std::string text;
    for (int32_t v : Values) text += (text.empty() ? "" : ",") + std::to_string(v);
    return text;
  };
  const std::string e = OutExt;
  if (!Options.Sizes.empty()) {
    const std::string what = "-sizes " + list(Options.Sizes) + ": ";
    if (e != "ico") return what + "only an icon (.ico) takes sizes";
    for (int32_t v : Options.Sizes)
      if (v < 1 || v > 256) return what + "an icon's sizes are 1 to 256";
  }
  if (Options.Bits.empty()) return std::string();
  const std::string what = "-bits " + list(Options.Bits) + ": ";
  // The depths each writer writes as asked; any other it would write as another depth.
  struct TDepths {
    const char* Ext;
    std::vector<int32_t> Bits;
    const char* Text;
  };
  // Bits decides and Text is only shown in the message, so the two must be changed together.
  static const TDepths depths[] = {{"bmp", {1, 4, 8, 24, 32}, "1, 4, 8, 24 or 32"},
                                   {"ico", {1, 4, 8, 24, 32}, "1, 4, 8, 24 or 32"},
                                   {"pcx", {1, 4, 8, 24}, "1, 4, 8 or 24"},
                                   {"dcx", {1, 4, 8, 24}, "1, 4, 8 or 24"},
                                   {"tga", {1, 4, 8, 24, 32}, "1, 4, 8, 24 or 32"},
                                   {"targa", {1, 4, 8, 24, 32}, "1, 4, 8, 24 or 32"},
                                   {"pnm", {24, 48}, "24 or 48"},
                                   {"pbm", {1}, "1"},
                                   {"pgm", {8}, "8"},
                                   {"tif", {1, 2, 4, 8, 16, 24}, "1, 2, 4, 8, 16 or 24"},
                                   {"tiff", {1, 2, 4, 8, 16, 24}, "1, 2, 4, 8, 16 or 24"}};
  for (const TDepths& d : depths) {
    if (e != d.Ext) continue;
    for (int32_t v : Options.Bits)
      if (std::find(d.Bits.begin(), d.Bits.end(), v) == d.Bits.end())
        return what + "a ." + e + " file is written with " + d.Text + " bits a pixel";
    // An icon takes up to one depth for each size, and counts as one image when no sizes are
    // given. With "-sizes 16,32", "-bits 8,32,24" is refused (3 > 2), while "-bits 8" passes and
    // the writer repeats it.
    const size_t images = e == "ico" ? std::max<size_t>(1, Options.Sizes.size()) : 1;
    if (Options.Bits.size() > images)
      return what + (e == "ico" ? "more depths than icon sizes" : "a ." + e + " file takes one depth");
    return std::string();
  }
  // Reached only by extensions absent from the table, such as pam.
  return what + "a ." + e + " file takes no bit depth (.bmp .ico .pcx .dcx .tga .pnm .pbm .pgm .tif do)";
}

bool IeconvReadsRaster(const std::string& e) {
  return e == "bmp" || e == "dib" || e == "rle" || e == "ico" || e == "cur" || e == "pcx" || e == "dcx" ||
         IeconvReadsFormat(e);
}
bool IeconvWritesRaster(const std::string& e) {
  return e == "bmp" || e == "ico" || e == "pcx" || e == "dcx" || e == "pam" || IeconvWritesFormat(e);
}

// Decodes by extension; Params takes the image index in and carries what the decoder reports out.
// An index past the last image gets its own message, and the alpha channel is set only on success.
bool IeconvReadRaster(const std::string& Path, const std::string& Ext, TIEBitmap& Bitmap, TIOParamsVals& Params,
                      const TIeconvRasterOptions& Options) {
  TFileStream src(Path, fmOpenRead | fmShareDenyWrite);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  // The decoders get the flag by pointer and report failure through it, so it is declared here to
  // outlive the calls.
  progress.Aborting = &aborting;
  std::unique_ptr<TIEMask> mask;
  Params.SetImageIndex(Options.Index);
  // The last branch is the BMP decoder, which thus serves bmp, dib and rle, and would also be
  // tried for an extension none of the other tests knows.
  if (Ext == "ico") DecodeICOStream(src, &Bitmap, Params, false, progress, mask, false, false);
  else if (Ext == "cur") DecodeCURStream(src, &Bitmap, Params, false, progress, mask, false);
  else if (Ext == "pcx") DecodePCXStream(src, &Bitmap, Params, src.GetSize(), progress, false);
  else if (Ext == "dcx") DecodeDCXStream(src, &Bitmap, Params, progress, false);
  else if (IeconvReadsFormat(Ext)) aborting = !IeconvReadFormat(src, Ext, Bitmap, Params, mask);
  else DecodeBMPStream(src, &Bitmap, 0, Params, progress, false, false, mask, false);
  // An index past the images of an icon, a cursor or a DCX is no damage of the file: the
  // icon readers load nothing for it, the DCX reader would load its last page instead.
  if (!aborting && (Ext == "ico" || Ext == "cur" || Ext == "dcx") && Options.Index > 0) {
    int32_t count = Params.ImageCount();
    if (Ext != "dcx") {
      // The count of the icon's directory (a PNG entry leaves the count of its own reader):
      // its sixth and seventh bytes; a bitmap read as an icon is one image.
      uint8_t head[6] = {};
      // The decoder has already moved through the stream, so the header is read again from the
      // start.
      src.SetPosition(0);
      // The count is stored low byte first: head[4] = 44 and head[5] = 1 give 44 + 256 = 300. A
      // file shorter than six bytes gives 0, which skips the index message and leaves the verdict
      // to the check below.
      count = src.Read(head, 6) != 6 ? 0 : head[0] == 'B' && head[1] == 'M' ? 1 : head[4] | head[5] << 8;
    }
    // Indexes start at 0, so with 3 images index 3 is already refused, and the message says "0 to
    // 2".
    if (count > 0 && Options.Index >= count) {
      std::fprintf(stderr, "ieconv: %s: no %s %d (the file holds %d, 0 to %d)\n", Path.c_str(),
                   Ext == "dcx" ? "page" : "image", Options.Index, count, count - 1);
      return false;
    }
  }
  // The width test catches a decoder that loaded nothing without raising the flag.
  if (aborting || Bitmap.Width() <= 0) {
    std::fprintf(stderr, "ieconv: cannot read %s\n", Path.c_str());
    return false;
  }
  TakeMask(Bitmap, mask);
  return true;
}

// The caller's Bitmap and Params may be changed: the pixel format can be converted to ie24RGB, and
// a BMP depth of 24 or 32 removes or adds the alpha channel.
bool IeconvWriteRaster(const std::string& Path, const std::string& Ext, TIEBitmap& Bitmap, TIOParamsVals& Params,
                       const TIeconvRasterOptions& Options) {
  if (Ext == "pam") return WritePam(Path, Bitmap);
  // A depth of 0 stands for none asked. These formats leave here, before the conversion below,
  // with the bitmap as it came.
  if (IeconvWritesFormat(Ext))
    return IeconvWriteFormat(Path, Ext, Bitmap, Params, Options.Bits.empty() ? 0 : Options.Bits[0]);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  // Taken before the conversion; the BMP branch uses it later to recognise a paletted or grey
  // picture.
  const TIEPixelFormat pf = Bitmap.PixelFormat();
  // The writers take ie1g and ie24RGB (and ie8p / ie8g for paletted BMP).
  if (pf != ie1g && pf != ie24RGB && !(Ext == "bmp" && (pf == ie8p || pf == ie8g))) Bitmap.SetPixelFormat(ie24RGB);
  // Without -bits a one-bit picture stays at 1, and anything else gets 0, meaning no depth was
  // chosen.
  const int32_t bits = Options.Bits.empty() ? (Bitmap.PixelFormat() == ie1g ? 1 : 0) : Options.Bits[0];
  Params.BitsPerSample = bits == 1 || bits == 4 ? bits : 8;
  // The depth is split into bits per sample and samples: 4 gives 4 x 1, 8 gives 8 x 1, 24 gives 8
  // x 3 and 32 gives 8 x 4. A depth of 0 falls through to 8 x 3.
  Params.SamplesPerPixel = bits == 1 || bits == 4 || bits == 8 ? 1 : bits == 32 ? 4 : 3;
  // The file is written beside OUT and replaces it only whole; a DCX page goes into a copy
  // of an existing file.
  TSaveFile::Save(
      Path,
      [&](TStream& dst) {
        if (Ext == "bmp") {
          // With no depth asked the split above gave three samples; an 8-bit picture is brought
          // back to one here, so it is not written as 24 bits.
          if (bits == 0 && (pf == ie8p || pf == ie8g)) Params.SamplesPerPixel = 1;
          // 24 bits drops an alpha channel; 32 keeps it (an opaque one when there is none).
          if (bits == 24) Bitmap.RemoveAlphaChannel(false, 0);
          if (bits == 32) Bitmap.AlphaChannel();
          Params.BMP_Compression = Options.Rle ? ioBMP_RLE : ioBMP_UNCOMPRESSED;
          EncodeBMPStream(dst, &Bitmap, Params, true, progress);
        } else if (Ext == "ico") {
          std::vector<TIOICOSize> sizes;
          for (int32_t s : Options.Sizes) sizes.push_back({s, s});
          if (sizes.empty()) sizes.push_back({Bitmap.Width(), Bitmap.Height()});
          std::vector<int32_t> counts = Options.Bits;
          // Each size needs a depth, so the last one given is repeated: sizes 16,32,48 with bits
          // 8,32 become 8,32,32. With no -bits every image gets 32.
          counts.resize(sizes.size(), counts.empty() ? 32 : counts.back());
          EncodeICOStream(dst, &Bitmap, Params, counts, sizes, progress);
        } else if (Ext == "pcx") {
          // A depth of 32 was split into four samples above; here it is cut to three.
          if (bits == 0 || bits == 32) Params.SamplesPerPixel = 3;
          EncodePCXStream(dst, &Bitmap, Params, progress);
        } else {
          if (bits == 0 || bits == 32) Params.SamplesPerPixel = 3;
          // For a DCX the index names the page position at which the picture is inserted.
          Params.SetImageIndex(Options.Index);
          EncodeDCXStream(dst, &Bitmap, Params, progress);
        }
        // An encoder reports failure only by the flag, so it is turned into an exception to keep
        // the callback from ending as if the file were whole.
        if (aborting) throw Exception("cannot write " + Path);
      },
      Ext == "dcx" && std::filesystem::exists(Path));
  return true;
}
