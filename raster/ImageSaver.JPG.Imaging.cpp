#include "raster/ImageSaver.JPG.Imaging.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "framework/SysUtils.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "raster/Bitmap32Imp.h"

int32_t TImagingJpgImageSaverPlugin::QualityFor(const IPtr<IJsonObject>& Options) {
  if (!Options) return 50;
  double q = 0.0;
  IPtr<IJsonObject> v;
  if (GetOption(Options, "quality", v) && (v->IsType(stDouble) || v->IsType(stInt) || v->IsType(stCurrency)))
    q = v->AsDouble();
  if (!(q >= 0.0)) q = 0.0;  // NaN too
  q = std::min(q, 1.0);
  return int32_t(std::trunc(q * 99.0)) + 1;
}

void TImagingJpgImageSaverPlugin::FillParams(const IPtr<IJsonObject>& Options, TIOParamsVals& Params) {
  Params.JPEG_ColorSpace = ioJPEG_YCbCr;
  Params.JPEG_DCTMethod = ioJPEG_FLOAT;
  Params.JPEG_OptimalHuffman = true;
  Params.JPEG_Smooth = 0;
  Params.JPEG_Scale = ioJPEG_FULLSIZE;
  Params.JPEG_MarkerList().Clear();
  Params.JPEG_Quality = QualityFor(Options);
  Params.JPEG_Progressive = Options && Options->IsType(stObject) && Options->GetB("progressive");
}

bool TImagingJpgImageSaverPlugin::Save(const IPtr<IBitmap32>& Bitmap, TImageSaver& Saver) {
  try {
    if (!Bitmap || !Saver.Stream()) return false;
    const IPtr<IJsonObject> options = ParseOptions(Saver);
    TIOParamsVals params(nullptr);
    FillParams(options, params);
    const TColor32 background = TColor32(uint32_t(GetIntOption(options, "bgcolor", -1)));

    const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    IPtr<IBitmap32> composed = NewBitmap32();
    composed->SetSize(w, h);
    composed->Clear(background);
    Bitmap->SetDrawMode(dmBlend);
    Bitmap->SetCombineMode(cmMerge);
    Bitmap->DrawTo(composed, 0, 0);

    TIEBitmap ie;
    if (w <= 0 || h <= 0 || !ie.EncapsulateMemory(composed->GetBits(), w, h, ie32RGB, false, ieboTOPLEFT)) return false;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    EncodeJPEGStream(*Saver.Stream(), &ie, params, progress);
    // The encoder reports a refused bitmap, damaged state or a short write by its flag.
    return !aborting.load();
  } catch (const EOutOfMemory&) {
    Saver.SetLastError(iseOutOfMemory);
  } catch (const std::bad_alloc&) {
    Saver.SetLastError(iseOutOfMemory);
  } catch (const Exception&) {
    Saver.SetLastError(iseGeneric);
  }
  return false;
}
