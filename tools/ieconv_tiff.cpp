// ieconv's TIFF input: one page, sub-IFD or tile through the TIFF reader, its parameters
// printed as "name=value" lines, the pixels written as PNG (alpha kept), binary PPM or
// PAM (RGB_ALPHA, the alpha mask in the fourth sample, 255 without one).
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "framework/Classes.h"
#include "framework/SaveFile.h"
#include "framework/SysUtils.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/png/pngfiltw.h"
#include "imaging/io/tiff/IETIFFTags.h"
#include "imaging/io/tiff/tifffilt.h"

namespace {

const char* CompressionName(TIOTIFFCompression c) {
  static const char* const n[] = {"none", "ccitt1d", "g3fax1d", "g3fax2d", "g4fax", "lzw",
                                  "oldjpeg", "jpeg", "packbits", "zip", "deflate", "unknown"};
  return c <= ioTIFF_UNKNOWN ? n[c] : "?";
}

void PrintParams(TIOParamsVals& p, int32_t pages, bool alpha) {
  std::printf("Pages=%d\nWidth=%d\nHeight=%d\nBitsPerSample=%d\nSamplesPerPixel=%d\n", pages, p.Width, p.Height,
              p.BitsPerSample, p.SamplesPerPixel);
  std::printf("Compression=%s\nPhotometric=%d\nPlanarConf=%d\nOrientation=%d\nByteOrder=%s\nBigTIFF=%d\n",
              CompressionName(p.TIFF_Compression), int(p.TIFF_PhotometInterpret), p.TIFF_PlanarConf,
              p.TIFF_Orientation(), p.TIFF_ByteOrder == ioLittleEndian ? "II" : "MM", p.TIFF_BigTIFF ? 1 : 0);
  std::printf("DpiX=%d\nDpiY=%d\nFillOrder=%d\nColorMapCount=%d\nAlpha=%d\n", p.DpiX(), p.DpiY(), p.TIFF_FillOrder,
              p.ColorMapCount(), alpha ? 1 : 0);
  std::printf("DocumentName=%s\nImageDescription=%s\nPageName=%s\nMake=%s\nModel=%s\nSoftware=%s\nArtist=%s\n",
              p.TIFF_DocumentName.c_str(), p.TIFF_ImageDescription.c_str(), p.TIFF_PageName.c_str(),
              p.EXIF_Make.c_str(), p.EXIF_Model.c_str(), p.EXIF_Software.c_str(), p.EXIF_Artist.c_str());
  std::printf("DateTime=%s\nCopyright=%s\nDateTimeOriginal=%s\nExposureTime=%g\nFNumber=%g\nISO=%d\n",
              p.EXIF_DateTime.c_str(), p.EXIF_Copyright.c_str(), p.EXIF_DateTimeOriginal.c_str(),
              p.EXIF_ExposureTime(), p.EXIF_FNumber(), p.GetEXIF_ISOSpeedRatings(0));
  std::printf("FocalLength=%g\nGPSLatitude=%.6f\nGPSLongitude=%.6f\nGPSAltitude=%g\n", p.EXIF_FocalLength(),
              p.EXIF_GPSLatitude(), p.EXIF_GPSLongitude(), p.EXIF_GPSAltitude);
  std::printf("IPTCCount=%d\nIPTCCaption=%s\nIPTCKeyword=%s\nXMPLength=%zu\nICCLength=%d\n", p.IPTC_Info().Count(),
              p.ReadIPTCField(2, 120).c_str(), p.ReadIPTCField(2, 25).c_str(), p.XMP_Info().size(),
              p.InputICCProfileIfAny() ? p.InputICCProfileIfAny()->RawLength() : 0);
  std::printf("ExifVersion=%s\nUserComment=%s\nGPSVersionID=%s\nMakerNote=%d\n", p.EXIF_ExifVersion.c_str(),
              p.EXIF_UserComment.c_str(), p.EXIF_GPSVersionID.c_str(), p.EXIF_MakerNote().Data().GetSize() > 0);
}

}  // namespace

// In: a TIFF; Out: .png, .ppm or .pam. Page, Sub and Tile as the reader's selections.
int ConvertTIFF(const std::string& In, const std::string& Out, int32_t Page, int32_t Sub, int32_t Tile) {
  TFileStream src(In, fmOpenRead | fmShareDenyWrite);
  TIEBitmap bmp;
  TIOParamsVals params;
  params.SetTIFF_ImageIndex(Page);
  params.TIFF_SubIndex = Sub;
  params.TIFF_GetTile = Tile;
  params.IsNativePixelFormat = false;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  std::unique_ptr<TIEMask> mask;
  // A sub-IFD or a tile the page does not have would be passed over without a word (the
  // page read instead) or read as a picture of no size.
  if (Sub >= 0 || Tile >= 0) {
    TIETIFFIFDReader r;
    int32_t count = 0;
    if (ReadTIFFHeaderAndIFD(src, count, Page, r)) {
      const int32_t subs = r.FindTAG(330) >= 0 ? int32_t(r.GetDataNum(r.FindTAG(330))) : 0;
      const int32_t tiles = r.FindTAG(324) >= 0 ? int32_t(r.GetDataNum(r.FindTAG(324))) : 0;
      if (Sub >= subs) {
        std::fprintf(stderr, "ieconv: %s: page %d has no sub-IFD %d (it has %d)\n", In.c_str(), Page, Sub, subs);
        return 1;
      }
      if (Sub < 0 && Tile >= tiles) {
        std::fprintf(stderr, "ieconv: %s: page %d has no tile %d (it has %d)\n", In.c_str(), Page, Tile, tiles);
        return 1;
      }
    }
    src.SetPosition(0);
  }
  int32_t pages = 0;
  DecodeTIFFStream(&bmp, src, pages, params, progress, false, mask, false, false, false, false, nullptr);
  // A page past the end of the chain loads nothing and is no failure of the reader: said
  // as what it is, after the page count, without a record of empty fields.
  if (!aborting && bmp.IsEmpty() && pages > 0 && Page >= pages) {
    std::printf("Pages=%d\n", pages);
    std::fprintf(stderr, "ieconv: %s: no page %d (the file has %d page%s, 0 to %d)\n", In.c_str(), Page, pages,
                 pages == 1 ? "" : "s", pages - 1);
    return 1;
  }
  PrintParams(params, pages, mask != nullptr);
  if (aborting || bmp.IsEmpty()) {
    std::fprintf(stderr, "ieconv: cannot read %s\n", In.c_str());
    return 1;
  }
  if (bmp.PixelFormat() != ie24RGB) bmp.SetPixelFormat(ie24RGB);
  const int32_t w = bmp.Width(), h = bmp.Height();
  const size_t dot = Out.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : Out.substr(dot + 1);
  if (ext == "png") {
    params.SamplesPerPixel = 3;
    params.BitsPerSample = 8;
    TSaveFile::Save(Out, [&](TStream& dst) {
      EncodePNGStream(dst, &bmp, params, mask.get(), progress);
      if (aborting) throw Exception("cannot write " + Out);
    });
    return 0;
  }
  if (ext != "ppm" && ext != "pam") return 2;
  const int32_t n = ext == "pam" ? 4 : 3;
  const std::string W = std::to_string(w), H = std::to_string(h);
  TSaveFile::Save(Out, [&](TStream& f) {
    const std::string head = n == 4 ? "P7\nWIDTH " + W + "\nHEIGHT " + H + "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                                    : "P6\n" + W + " " + H + "\n255\n";
    f.WriteBuffer(head.data(), int64_t(head.size()));
    std::string row(size_t(w) * size_t(n), '\0');
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = bmp.ScanLine(y);
      const uint8_t* a = mask ? mask->GetScanLine(y) : nullptr;
      for (int32_t x = 0; x < w; ++x) {
        char* d = &row[size_t(x) * size_t(n)];
        d[0] = char(s[x * 3 + 2]);
        d[1] = char(s[x * 3 + 1]);
        d[2] = char(s[x * 3]);
        if (n == 4) d[3] = char(a ? a[x] : 255);
      }
      f.WriteBuffer(row.data(), int64_t(row.size()));
    }
  });
  return 0;
}
