/*
 * Decodes a JPEG stream into a bitmap and encodes a bitmap as JPEG, with one TIOParamsVals object
 * supplying the options and receiving what the file states. Decoding goes from header and markers
 * through metadata, profile choice, scale and size limits to a row loop, then a closing stage that
 * always follows those stages unless an exception escapes. Encoding sets up the compressor, writes
 * the kept markers and then the rows. Many failures show only in the abort flag, which both
 * directions share with the library's error handler, so callers must look at it and not just at
 * the row count.
 */
#include "imaging/io/jpeg/JpegCodec.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/codeclib/ieextra.h"
#include "imaging/core/imgutils.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/IEEXIFParams.h"
#include "imaging/core/bitmap/IEOrientation.h"

namespace {

// What the coder holds besides the coefficients: its row groups and tables.
constexpr int64_t kJpegCoderSlackBytes = int64_t(16) << 20;

// Both directions fetch the library here before making any coder object, and a missing library
// raises EIEJpegException instead of setting the abort flag. The decoder calls it after its
// signature check, so a stream that is not JPEG ends as an abort even without the library.
IPtr<TIELib> RequireIELib() {
  IPtr<TIELib> lib;
  if (IsIELibAvailable()) GetIELib(lib);
  if (!lib) throw EIEJpegException(IELibNotFoundText);
  return lib;
}

// Adapts StandardColorConversion to the hook's plain integers and untyped pointer. The cast is
// unchecked, so IOParams has to be a TIOParamsVals pointer.
void StandardConvert(const void* InputScanline, int32_t InputColorSpace, void* OutputScanline,
                     int32_t OutputColorSpace, int32_t ImageWidth, void* IOParams) {
  StandardColorConversion(InputScanline, TIEColorSpace(InputColorSpace), OutputScanline,
                          TIEColorSpace(OutputColorSpace), ImageWidth, static_cast<TIOParamsVals*>(IOParams));
}

// The format layer's row conversion becomes the settings' default before main, so every
// settings object starts with it and no decoding thread ever writes the hook.
const bool kStandardConversionRegistered = (IESetDefaultConvertColorFunction(StandardConvert), true);

// The target is fixed to iecmsBGR, three bytes a pixel, so callers filling a 32-bit row must pass
// the result through Widen.
void Convert(const void* in, TIEColorSpace from, void* out, int32_t width, TIOParamsVals* params) {
  // Only read here: decoding threads share the settings. A caller that cleared the hook
  // gets the standard conversion for this row.
  const TIEConvertColorFunction f = GetIEGlobalSettings().ConvertColorFunction;
  (f ? f : StandardConvert)(in, int32_t(from), out, int32_t(iecmsBGR), width, params);
}

// Three bytes per pixel to four, the fourth 255.
void Widen(const uint8_t* in, uint8_t* out, int32_t width) {
  // The buffers must not overlap: going forward in one buffer, the 255 written for pixel 0 at byte
  // 3 would destroy the first byte of pixel 1 before it is read.
  for (int32_t x = 0; x < width; ++x) {
    out[x * 4 + 0] = in[x * 3 + 0];
    out[x * 4 + 1] = in[x * 3 + 1];
    out[x * 4 + 2] = in[x * 3 + 2];
    out[x * 4 + 3] = 255;
  }
}

// Works in place on three-byte pixels, so it has to run before Widen, not after it.
void SwapRB(uint8_t* row, int32_t width) {
  for (int32_t x = 0; x < width; ++x) std::swap(row[x * 3], row[x * 3 + 2]);
}

}  // namespace

// Returns the number of rows decoded, which is 0 for a parameters-only run and for a picture taken
// from the thumbnail. Bitmap may be null only with ParamsOnly; a negative MaxRows means all rows.
int32_t DecodeJPEGStream(TStream* Stream, TStream* TablesStream, TIEBitmap* Bitmap, TIOParamsVals& Params,
                         TProgressRec& Progress, bool ParamsOnly, bool RawYCbCr, bool ReadMetadata, bool InvertCMYK,
                         bool DropAppliedProfile, bool ReadICC, int32_t MaxRows, bool NativePixelFormat) {
  // 1. The EXIF thumbnail instead of the image, when the file has one.
  if (Params.JPEG_GetExifThumbnail() && Stream && Bitmap) {
    // The old thumbnail goes first, because the check after the nested call takes a non-empty
    // EXIF_Bitmap as belonging to this file.
    if (Params.EXIF_Bitmap()) Params.EXIF_Bitmap()->FreeImage(true);
    Params.SetJPEG_GetExifThumbnail(false);
    // The nested run overwrites Width and Height with the file's size, while ioJPEG_AUTOCALC reads
    // them as the size the caller wants. They are kept here so that the fallback to the full
    // picture still sees the request.
    const int32_t w = Params.Width, h = Params.Height;
    const int64_t at0 = Stream->GetPosition();
    // Reads parameters only, with a null bitmap and metadata forced on, since the thumbnail comes
    // out of the EXIF marker. The null bitmap also keeps the nested call out of this branch.
    DecodeJPEGStream(Stream, TablesStream, nullptr, Params, Progress, true, RawYCbCr, true, InvertCMYK,
                     DropAppliedProfile, false, -1, NativePixelFormat);
    Params.SetJPEG_GetExifThumbnail(true);
    if (Params.EXIF_Bitmap() && !Params.EXIF_Bitmap()->IsEmpty()) {
      Bitmap->Assign(Params.EXIF_Bitmap());
      return 0;
    }
    // No thumbnail was found, so the main picture is decoded instead. An abort raised by the
    // nested run must not stop this second attempt.
    if (Progress.Aborting) Progress.Aborting->store(false);
    Stream->Seek(at0, soBeginning);
    Params.Width = w, Params.Height = h;
    Params.OriginalWidth = w, Params.OriginalHeight = h;
  }
  int32_t result = 0;
  Params.JPEG_WarningTot = 0;
  Params.JPEG_WarningCode = 0;
  // A null stream gives -1, the same as a stream without a JPEG. Otherwise the result is the
  // offset where the JPEG begins, which the data-size check further down subtracts from the
  // stream's size.
  const int64_t at = Stream ? IsJPEG(*Stream, true) : -1;
  if (at < 0) {
    Progress.SetAborting();
    return 0;
  }
  Stream->Seek(at, soBeginning);
  // Has to come before stage 7, which assigns Adobe RGB only when there is no input profile yet: a
  // profile from the file takes precedence.
  if (ReadICC) LoadJpegICCProfile(*Stream, Params);

  IPtr<TIELib> lib = RequireIELib();
  std::atomic<bool> localAbort{false};
  // A caller without an abort flag gets a local one, so the handler and the stages below can use
  // the flag without testing for null.
  std::atomic<bool>* abortFlag = Progress.Aborting ? Progress.Aborting : &localAbort;
  auto aborting = [&] { return abortFlag->load(); };
  auto setAborting = [&] { abortFlag->store(true); };
  IPtr<TIELibJpegErrorHandler> handler = lib->JpegErrorHandler(abortFlag);
  IPtr<TIELibJpegDecompressor> d = lib->JpegDecompressor(handler);
  bool started = false, cms = false, orient = false;

  // The stages run inside a lambda called on the spot: a return in them ends the decoding but
  // still reaches stage 13, which settles profile, warnings and orientation.
  [&] {
    if (aborting()) return;
    try {
      // Tables kept in a separate stream are loaded first, so that they are already in the
      // decompressor when the picture's own stream is opened. ReadHeader(false) accepts a stream
      // without a picture.
      if (TablesStream && TablesStream != Stream && !ParamsOnly) {
        d->SetSource(lib->StreamFromProvider(Make<TIEVCLStreamProvider>(TablesStream)));
        d->ReadHeader(false);
      }
      d->SetSource(lib->StreamFromProvider(Make<TIEVCLStreamProvider>(Stream)));
      if (aborting()) return;
      // Must precede ReadHeader(true), which is when the markers are parsed; those not asked for
      // by then are lost. 0xFE is the comment marker, 0xE0 to 0xEF are APP0 to APP15.
      d->KeepMarkers(0xFE, 65535);
      for (int32_t m = 0xE0; m <= 0xEF; ++m) d->KeepMarkers(m, 65535);
      d->ReadHeader(true);
    } catch (const EIESafeCallException&) {
      setAborting();
      return;
    }
    // 4. Density; unit 0 (an aspect ratio) is taken as dots per inch, as unit 1.
    const int32_t unit = d->DensityUnit();
    if (unit == 0 || unit == 1) {
      Params.SetDpiX(d->XDensity());
      Params.SetDpiY(d->YDensity());
    } else if (unit == 2) {
      // Unit 2 is dots per centimetre, and the fraction is dropped: 118 gives 299.72 and is stored
      // as 299.
      Params.SetDpiX(int32_t(std::trunc(d->XDensity() * 2.54)));
      Params.SetDpiY(int32_t(std::trunc(d->YDensity() * 2.54)));
    }
    // 5. Markers, without the first APP0 (the JFIF header).
    TIEMarkerList& list = Params.JPEG_MarkerList();
    // Emptied so that a parameter object used for several reads, or the second pass after a
    // thumbnail attempt, does not collect markers twice.
    list.Clear();
    bool firstAPP0 = true;
    for (const TIELibJpegMarker& m : d->Markers()) {
      // EncodeJPEGStream writes the list back, so a kept JFIF header would return with the old
      // density beside the one set there.
      if (m.Type == 0xE0 && firstAPP0) {
        firstAPP0 = false;
        continue;
      }
      list.AddMarker(uint8_t(m.Type), reinterpret_cast<const char*>(m.Data), uint16_t(m.Length));
    }
    // 6. Metadata (IPTC, XMP and annotations; the EXIF block has its own reader).
    if (ReadMetadata) {
      // Each flag stays false until a marker of that kind loads, after which later ones are
      // ignored. EXIF, XMP and annotations can all arrive as 0xE1, so one marker may be offered to
      // all three readers.
      bool iptc = false, xmp = false, annot = false, exif = false;
      // Saved before the EXIF reader runs, so that the JFIF density can be put back afterwards.
      const int32_t dpiX = Params.DpiX(), dpiY = Params.DpiY();
      for (int32_t i = 0; i < list.Count(); ++i) {
        const uint8_t t = list.GetMarkerType(i);
        const char* data = list.GetMarkerData(i);
        const int32_t len = list.GetMarkerLength(i);
        if (t == 0xED && !iptc) iptc = Params.IPTC_Info().LoadFromStandardBuffer(data, len);
        if (t == 0xE1 && !exif && LoadEXIFFromMarker(data, len, Params)) {
          exif = true;
          // The JFIF density wins unless it only states the aspect ratio 1:1.
          if (dpiX == 1 && dpiY == 1) {
            // EXIF unit 3 is the centimetre, so 100 becomes 254 dots per inch. Any other unit,
            // including an unset 0, is taken as the inch.
            const double f = Params.EXIF_ResolutionUnit == 3 ? 2.54 : 1.0;
            const double xr = Params.EXIF_XResolution(), yr = Params.EXIF_YResolution();
            // The rational may say up to 4294967295: a density the picture's integer
            // cannot hold is capped, not wrapped (nor converted out of range).
            auto dpi = [](double v) {
              v = std::trunc(v);
              // The test is written as !(v > 0) so that NaN, for which every comparison is false,
              // gives 0 just like zero and negative values.
              return !(v > 0) ? int32_t(0) : v >= double(INT32_MAX) ? INT32_MAX : int32_t(v);
            };
            Params.SetDpiX(dpi(xr * f));
            Params.SetDpiY(dpi(yr * f));
          } else {
            Params.SetDpiX(dpiX);
            Params.SetDpiY(dpiY);
          }
          // Only noted here; the pixels are turned in stage 13, once the rows are in the bitmap.
          orient = Params.JPEG_EnableAdjustOrientation;
        }
        if (t == 0xE1 && !xmp) xmp = ReadXMPFromAPP1(data, len, Params);
        if (t == 0xE1 && !annot && TIEImagingAnnot::BufferContainsImagingAnnot(data, len)) {
          Params.ImagingAnnot().LoadFromBuffer(data, len);
          annot = true;
        }
      }
    }
    // 7. Interoperability index "R03": the pixels are Adobe RGB (1998).
    const auto usage = GetIEGlobalSettings().EXIFInteroperabilityIndexUsage;
    if (Params.EXIF_InteropIndex == "R03" && !Params.InputICCProfileIfAny() &&
        (usage == ieiiApplyOnly || usage == ieiiApplyAndReset))
      Params.InputICCProfile().Assign_AdobeRGB1998();
    // 8. Colour management.
    cms = Params.InputICCProfileIfAny() && GetIEGlobalSettings().EnableCMS;
    if (aborting()) return;
    // 9.
    Params.SetImageCount(1);
    Params.BitsPerSample = 8;
    const int32_t fileCS = d->JpegColorSpace();
    // YCCK is delivered as CMYK, and the step from CMYK to RGB is left to the row loop. An
    // unlisted colour space keeps the decompressor's own output choice; if the row loop has no
    // branch for it, the loop stops at its first row.
    switch (fileCS) {
      case ielibGray:
        Params.JPEG_ColorSpace = ioJPEG_GRAYLEV;
        Params.SamplesPerPixel = 1;
        d->SetOutColorSpace(ielibGray);
        break;
      case ielibRGB:
        Params.JPEG_ColorSpace = ioJPEG_RGB;
        Params.SamplesPerPixel = 3;
        d->SetOutColorSpace(ielibRGB);
        break;
      case ielibYCbCr:
        Params.JPEG_ColorSpace = ioJPEG_YCbCr;
        Params.SamplesPerPixel = 3;
        d->SetOutColorSpace(RawYCbCr ? ielibYCbCr : ielibRGB);
        break;
      case ielibCMYK:
        Params.JPEG_ColorSpace = ioJPEG_CMYK;
        Params.SamplesPerPixel = 4;
        d->SetOutColorSpace(ielibCMYK);
        break;
      case ielibYCCK:
        Params.JPEG_ColorSpace = ioJPEG_YCbCrK;
        Params.SamplesPerPixel = 4;
        d->SetOutColorSpace(ielibCMYK);
        break;
      default: break;
    }
    d->SetDCTMethod(int32_t(Params.JPEG_DCTMethod));
    Params.FreeColorMap();
    Params.JPEG_Progressive = d->Progressive();
    Params.OriginalWidth = d->ImageWidth();
    Params.OriginalHeight = d->ImageHeight();
    // 10. Scale.
    int32_t denom = 1;
    switch (Params.JPEG_Scale) {
      case ioJPEG_HALF: denom = 2; break;
      case ioJPEG_QUARTER: denom = 4; break;
      case ioJPEG_EIGHTH: denom = 8; break;
      case ioJPEG_FULLSIZE: denom = 1; break;
      case ioJPEG_AUTOCALC:
        // Takes the strongest reduction that still covers the wanted size in both directions. For
        // 4000 x 3000 and a wanted 900 x 700, 1/8 gives 500 x 375, too small, and 1/4 gives 1000 x
        // 750, so denom is 4. Without a wanted size, or when no reduction fits, it stays 1.
        if (Params.Width > 0 && Params.Height > 0)
          for (int32_t c : {8, 4, 2})
            if (d->ImageWidth() / c >= Params.Width && d->ImageHeight() / c >= Params.Height) {
              denom = c;
              break;
            }
        break;
    }
    d->SetScale(denom);
    Params.JPEG_Scale_Used = denom;
    // 11.
    if (ParamsOnly) {
      // A parameters-only run reports the unscaled size, whereas a real decode stores the scaled
      // one.
      Params.Width = d->ImageWidth();
      Params.Height = d->ImageHeight();
      return;
    }
    d->CalcOutputDimensions();
    const int32_t ow = d->OutputWidth(), oh = d->OutputHeight(), oc = d->OutputComponents();
    const int32_t outCS = d->OutColorSpace();
    // Native mode follows the file; otherwise the bitmap's present format decides, and anything
    // but ie32RGB becomes ie24RGB.
    TIEPixelFormat pf;
    if (NativePixelFormat)
      pf = outCS == ielibGray ? ie8g : outCS == ielibCMYK ? ieCMYK : ie24RGB;
    else
      pf = Bitmap->PixelFormat() == ie32RGB ? ie32RGB : ie24RGB;
    // Limits before the library decodes anything or the bitmap allocates; a large picture
    // the file's bytes cannot fill even at one or two bits a block, or whose arithmetic-coded
    // data ends long before it, is a header's claim, not a picture cut short.
    if (!IEImageSizeAllowed(ow, oh, IEBitsPerPixel(pf)) || !IEImageSizeAllowed(ow, oh, 8 * oc) ||
        !IEDataCanFillPicture(int64_t(d->ImageWidth()) * d->ImageHeight(), Stream->GetSize() - at,
                              d->LeastCodedBytes(), 1) ||
        !d->ArithDataReachesPicture()) {
      setAborting();
      return;
    }
    try {
      d->Start();
      // Stage 13 calls Finish only when this is set, so a decoder that failed to start is never
      // finished.
      started = true;
    } catch (const EIESafeCallException&) {
      setAborting();
      return;
    }
    if (aborting()) return;
    Params.Width = ow;
    Params.Height = oh;
    if (!Bitmap->Allocate(ow, oh, pf)) {
      setAborting();
      return;
    }
    std::vector<uint8_t> buf(size_t(ow) * 4 + 16);
    // 12. Rows.
    const int32_t maxRows = MaxRows < 0 ? Bitmap->Height() : MaxRows;
    Progress.per1 = 100.0 / double(oh);
    Progress.val = 0;
    int32_t lastPer = -1;
    const bool fileRGB = fileCS == ielibRGB;
    try {
      while (result < oh && result < maxRows && !aborting()) {
        uint8_t* sl = static_cast<uint8_t*>(Bitmap->GetScanLine(result));
        if (!sl) break;
        int32_t n = 0;
        if (outCS == ielibGray) {
          if (pf == ie8g) {
            n = d->ReadRow(sl);
          } else {
            n = d->ReadRow(buf.data());
            const int32_t step = pf == ie32RGB ? 4 : 3;
            for (int32_t x = 0; x < ow; ++x) {
              uint8_t* p = sl + x * step;
              p[0] = p[1] = p[2] = buf[size_t(x)];
              if (step == 4) p[3] = 255;
            }
          }
        } else if (outCS == ielibRGB) {
          // Converted rows come as B,G,R; an RGB file's rows keep the file's R,G,B order.
          if (cms) {
            const TIEColorSpace from = fileRGB ? iecmsRGB : iecmsBGR;
            if (pf == ie32RGB) {
              // The scan line doubles as scratch space: its four bytes a pixel easily hold the
              // three-byte row, which is converted into buf and then widened back.
              n = d->ReadRow(sl);
              Convert(sl, from, buf.data(), ow, &Params);
              Widen(buf.data(), sl, ow);
            } else {
              n = d->ReadRow(buf.data());
              Convert(buf.data(), from, sl, ow, &Params);
            }
          } else if (pf == ie32RGB) {
            n = d->ReadRow(buf.data());
            if (fileRGB) SwapRB(buf.data(), ow);
            Widen(buf.data(), sl, ow);
          } else {
            n = d->ReadRow(sl);
            if (!RawYCbCr && fileRGB) SwapRB(sl, ow);
          }
        } else if (outCS == ielibYCbCr) {
          n = d->ReadRow(pf == ie24RGB ? sl : buf.data());
          if (pf == ie32RGB) Widen(buf.data(), sl, ow);
        } else if (outCS == ielibCMYK) {
          if (pf == ieCMYK) {
            n = d->ReadRow(sl);
          } else {
            n = d->ReadRow(buf.data());
            // The plain CMYK conversions read 255 as no ink, so rows stored the other way round
            // are complemented first, 240 becoming 15. Rows kept as ieCMYK do not pass here.
            if (InvertCMYK)
              for (int32_t i = 0; i < ow * 4; ++i) buf[size_t(i)] = uint8_t(~buf[size_t(i)]);
            if (pf == ie24RGB) {
              Convert(buf.data(), iecmsCMYK, sl, ow, &Params);
            } else {
              std::vector<uint8_t> rgb(size_t(ow) * 3);
              Convert(buf.data(), iecmsCMYK, rgb.data(), ow, &Params);
              Widen(rgb.data(), sl, ow);
            }
          }
        } else {
          break;
        }
        if (n <= 0) break;
        result += n;
        Progress.val += n;
        if (Progress.fOnProgress) {
          // Percent is measured against the full height, so reading 50 of 200 rows ends at 25. The
          // callback runs only when the whole percent changes.
          int32_t per = int32_t(std::trunc(Progress.val * Progress.per1));
          if (per != lastPer) {
            lastPer = per;
            Progress.fOnProgress(Progress.Sender, per);
          }
        }
      }
    } catch (const EIESafeCallException&) {
      setAborting();
    }
    // A short picture counts as a failure, yet the rows already decoded stay in the bitmap and are
    // still counted in the result.
    if (result < std::min(maxRows, oh)) setAborting();
  }();

  // 13. End.
  TIEICC* in = Params.InputICCProfileIfAny();
  // Once the rows have gone through the profile, it no longer describes them. Its transform is
  // freed and the APP2 markers are removed, so a later save does not write them back from the
  // list.
  if (DropAppliedProfile && cms && in && in->IsTransforming()) {
    in->FreeTransform();
    Params.JPEG_MarkerList().DeleteMarkerInstances(0xE2);
    // With the texts left in place, a saved copy could be read as "R03" again and its pixels
    // converted a second time.
    if (GetIEGlobalSettings().EXIFInteroperabilityIndexUsage == ieiiApplyAndReset) {
      Params.EXIF_InteropIndex.clear();
      Params.EXIF_InteropVersion.clear();
    }
  } else if (in && Bitmap) {
    // The pixels were not converted, or the caller keeps the profile, so the bitmap receives it
    // too.
    Bitmap->ColorProfile().Assign(in);
  }
  if (started && !aborting() && !ParamsOnly) {
    try {
      d->Finish();
    } catch (const EIESafeCallException&) {
      setAborting();
    }
  }
  if (handler->WarningCount() != 0) {
    Params.JPEG_WarningTot = handler->WarningCount();
    Params.JPEG_WarningCode = handler->LastWarningCode();
  }
  // The tag becomes 1, upright, after the turn; otherwise a later reader or a save would cause the
  // picture to be turned again.
  if (orient) {
    if (Bitmap && !ParamsOnly) ApplyOrientationToBitmap(Bitmap, Params.EXIF_Orientation());
    Params.SetEXIF_Orientation(1);
  }
  return result;
}

// Estimates the compressor's whole-picture coefficient buffer. For 100 x 50 the size rounds up to
// 112 x 64, giving 14336 bytes of luma, and 21504 in all with ioJPEG_HIGH. The 64-bit arithmetic
// keeps large pictures from overflowing.
int64_t JpegCoefficientBytes(int32_t W, int32_t H, const TIOParamsVals& P) {
  // Luma is stored per 16 x 16 block group, 2 bytes a coefficient: the chroma planes add 1/2
  // (2 x 2), 1 (2 x 1) or 2 (none) luma planes.
  const int64_t luma = (int64_t(W) + 15) / 16 * 16 * ((int64_t(H) + 15) / 16 * 16) * 2;
  // Subsampling counts for YCbCr alone, as in the encoder; the other colour spaces are reckoned
  // with every plane at full size.
  switch (P.JPEG_ColorSpace) {
    case ioJPEG_GRAYLEV: return luma;
    case ioJPEG_RGB: return luma * 3;
    case ioJPEG_YCbCr: break;
    default: return luma * 4;
  }
  switch (P.JPEG_CromaSubsampling) {
    case ioJPEG_HIGH: return luma * 3 / 2;
    case ioJPEG_MEDIUM: return luma * 2;
    default: return luma * 3;
  }
}

// Writes the bitmap at the stream's position. Unlike the decoder it catches no library exceptions,
// so they reach the caller. Params is changed as well: its marker list is sorted and may gain the
// ICC profile.
void EncodeJPEGStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
  std::atomic<bool> localAbort{false};
  std::atomic<bool>* abortFlag = Progress.Aborting ? Progress.Aborting : &localAbort;
  std::unique_ptr<TIEBitmap> temp;
  TIEBitmap* bmp = Bitmap;
  if (bmp->PixelFormat() != ie24RGB) {
    // The conversion is done on a copy, which leaves the caller's bitmap in its own format.
    temp = std::make_unique<TIEBitmap>(Bitmap);
    temp->SetPixelFormat(ie24RGB);
    bmp = temp.get();
  }
  const int32_t w = bmp->Width(), h = bmp->Height();
  // The format is tested again because the copy may not have reached ie24RGB; the row code below
  // relies on three bytes a pixel.
  if (w == 0 || h == 0 || bmp->PixelFormat() != ie24RGB) {
    abortFlag->store(true);
    return;
  }
  IPtr<TIELib> lib = RequireIELib();
  IPtr<TIELibJpegCompressor> c = lib->JpegCompressor(lib->JpegErrorHandler(abortFlag));
  c->SetDestination(lib->StreamFromProvider(Make<TIEVCLStreamProvider>(&Stream)));
  if (abortFlag->load()) return;
  int32_t comps = 3, inCS = ielibRGB, jpegCS = ielibYCbCr;
  switch (Params.JPEG_ColorSpace) {
    case ioJPEG_RGB: jpegCS = ielibRGB; break;
    case ioJPEG_GRAYLEV: jpegCS = ielibGray; break;
    case ioJPEG_YCbCr: jpegCS = ielibYCbCr; break;
    case ioJPEG_CMYK: comps = 4, inCS = ielibCMYK, jpegCS = ielibCMYK; break;
    case ioJPEG_YCbCrK: comps = 4, inCS = ielibCMYK, jpegCS = ielibYCCK; break;
  }
  c->SetImage(w, h, comps, inCS);
  // The order matters, as in libjpeg: the defaults depend on the image's input colour space, and
  // choosing the file's colour space resets the sampling factors, so the individual settings have
  // to follow both calls.
  c->SetDefaults();
  c->SetJpegColorSpace(jpegCS);
  // A density of 0 means not set and takes the global default, each axis on its own: 300 by 0 is
  // stored as 300 by DefaultDPIY.
  const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
  // Densities above 65535 cannot be stored: they are clamped, not cut to their low bits.
  c->SetDensity(1, Params.DpiX() ? Params.DpiX() : gs.DefaultDPIX, Params.DpiY() ? Params.DpiY() : gs.DefaultDPIY);
  c->SetDCTMethod(int32_t(Params.JPEG_DCTMethod));
  // Optimal tables are counted in a first pass over the whole picture's coefficients, which
  // the codec keeps for the second: that buffer is part of what the result costs and is
  // bounded like any picture (the codec's memory cap is that bound). Only a buffer beyond it,
  // which the codec could not make, codes with the standard tables instead of failing the
  // save; a progressive file needs the buffer in any case.
  c->SetOptimalCoding(Params.JPEG_OptimalHuffman &&
                      (Params.JPEG_Progressive || IEImageBytesAllowed(JpegCoefficientBytes(w, h, Params) +
                                                                      kJpegCoderSlackBytes)));
  c->SetSmoothing(Params.JPEG_Smooth);
  c->SetQuality(Params.JPEG_Quality);
  if (Params.JPEG_ColorSpace == ioJPEG_YCbCr) {
    // These factors must agree with JpegCoefficientBytes. In 16 x 16 pixels there are 4 luma
    // blocks; ioJPEG_HIGH adds 2 chroma blocks, ioJPEG_MEDIUM 4 and ioJPEG_NONE 8, hence its 3/2,
    // 2 and 3.
    switch (Params.JPEG_CromaSubsampling) {
      case ioJPEG_MEDIUM: c->SetSampling(0, 2, 1); break;
      case ioJPEG_HIGH: c->SetSampling(0, 2, 2); break;
      case ioJPEG_NONE: c->SetSampling(0, 1, 1); break;
    }
    c->SetSampling(1, 1, 1);
    c->SetSampling(2, 1, 1);
  }
  // The compressor writes this marker (0xEE) itself, which is why the loop below passes over any
  // 0xEE kept in the list.
  if (Params.JPEG_ColorSpace == ioJPEG_CMYK) c->SetAdobeMarker(true);
  // The scan sequence depends on the components and colour space, so this comes after both are
  // set.
  if (Params.JPEG_Progressive) c->SimpleProgression();
  c->Start();
  TIEICC* icc = Params.InputICCProfileIfAny();
  // A profile already applied to the pixels would misdescribe them and is not embedded. This must
  // precede the loop that writes the list.
  if (icc && icc->IsValid() && !icc->IsApplied()) StoreICCInJpegMarkers(Params);
  TIEMarkerList& list = Params.JPEG_MarkerList();
  list.Sort();
  // Markers belong between Start and the first row; once row data has begun they can no longer be
  // placed in the header.
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list.GetMarkerType(i) != 0xEE)
      c->WriteMarker(list.GetMarkerType(i), reinterpret_cast<const uint8_t*>(list.GetMarkerData(i)),
                     list.GetMarkerLength(i));
  Progress.per1 = 100.0 / double(h);
  Progress.val = 0;
  int32_t lastPer = -1;
  std::vector<uint8_t> row(size_t(w) * 4);
  const bool cmyk = Params.JPEG_ColorSpace == ioJPEG_CMYK || Params.JPEG_ColorSpace == ioJPEG_YCbCrK;
  const bool rgb = Params.JPEG_ColorSpace == ioJPEG_RGB;
  // The compressor's own row counter drives the loop, and WriteRows advances it.
  while (c->NextRow() < h && !abortFlag->load()) {
    uint8_t* sl = static_cast<uint8_t*>(bmp->GetScanLine(c->NextRow()));
    uint8_t* out = sl;
    if (cmyk) {
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t bgr = uint32_t(sl[x * 3]) | uint32_t(sl[x * 3 + 1]) << 8 | uint32_t(sl[x * 3 + 2]) << 16;
        const uint32_t v = ConvertRGBToCMYK(bgr);
        // ConvertRGBToCMYK packs C in the lowest byte, so on a little-endian machine the copy lays
        // the bytes out as C, M, Y, K.
        std::memcpy(&row[size_t(x) * 4], &v, 4);
      }
      out = row.data();
    } else if (rgb) {
      // An RGB file is stored without colour conversion, so the bitmap's B,G,R order has to be
      // turned into R,G,B here. For YCbCr and gray the scan line is passed on as it is.
      for (int32_t x = 0; x < w; ++x) {
        row[size_t(x) * 3] = sl[x * 3 + 2];
        row[size_t(x) * 3 + 1] = sl[x * 3 + 1];
        row[size_t(x) * 3 + 2] = sl[x * 3];
      }
      out = row.data();
    }
    c->WriteRows(&out, 1);
    ++Progress.val;
    if (Progress.fOnProgress) {
      int32_t per = int32_t(std::trunc(Progress.val * Progress.per1));
      if (per != lastPer) {
        lastPer = per;
        Progress.fOnProgress(Progress.Sender, per);
      }
    }
  }
  // An aborted save is left unfinished, with the bytes written so far still in the stream;
  // discarding them is up to the caller.
  if (!abortFlag->load()) c->Finish();
}
