#include "raster/ImageSaver.PNG.Imaging.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <new>

#include "framework/SysUtils.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/io/png/pngfiltw.h"

void TImagingPngImageSaverPlugin::FillParams(const IPtr<IJsonObject>& Options, TIOParamsVals& Params) {
  Params.PNG_Interlaced = GetBoolOption(Options, "interlaced", false);
  double q = 1.0;
  IPtr<IJsonObject> v;
  if (GetOption(Options, "quality", v) && (v->IsType(stDouble) || v->IsType(stInt) || v->IsType(stCurrency)))
    q = v->AsDouble();
  if (!(q >= 0.0)) q = 0.0;
  q = std::min(q, 1.0);
  Params.PNG_Compression = 9 - int32_t(std::trunc(q * 9.0));
  const uint32_t bg = uint32_t(GetIntOption(Options, "bgcolor", -1));
  Params.PNG_Background = TRGB{uint8_t(bg), uint8_t(bg >> 8), uint8_t(bg >> 16)};
  std::string filter;
  GetStringOption(Options, "filter", filter, "none");
  for (char& c : filter) c = char(std::tolower(static_cast<unsigned char>(c)));
  Params.PNG_Filter = filter == "sub"     ? ioPNG_FILTER_SUB
                      : filter == "paeth" ? ioPNG_FILTER_PAETH
                      : filter == "up"    ? ioPNG_FILTER_UP
                      : filter == "avg"   ? ioPNG_FILTER_AVG
                      : filter == "all"   ? ioPNG_FILTER_ALL
                                          : ioPNG_FILTER_NONE;
  Params.PNG_TextKeys().Clear();
  Params.PNG_TextValues().Clear();
  IPtr<IJsonObject> text;
  if (GetOption(Options, "text", text) && text->IsType(stObject)) {
    IPtr<IJsonObject> names = text->AsObject()->GetNames(), values = text->AsObject()->GetValues();
    TJsonArray* n = names ? names->AsArray() : nullptr;
    TJsonArray* vs = values ? values->AsArray() : nullptr;
    for (int32_t i = 0; n && vs && i < n->Length() && i < vs->Length(); ++i) {
      IPtr<IJsonObject> key = n->GetO(i), val = vs->GetO(i);
      if (!key || !val || !key->IsType(stString) || !val->IsType(stString)) continue;
      Params.PNG_TextKeys().Add(key->AsString());
      Params.PNG_TextValues().Add(val->AsString());
    }
  }
}

bool TImagingPngImageSaverPlugin::Save(const IPtr<IBitmap32>& Bitmap, TImageSaver& Saver) {
  return GuardedSave(Bitmap, Saver, [&] {
    TIOParamsVals params(nullptr);
    FillParams(ParseOptions(Saver), params);
    // The resolution the picture was made for, else the default a JPEG result states too:
    // never the 0 x 0 pixels per metre of no resolution at all.
    const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
    const int32_t dpi = StatedDPI(Saver);
    params.SetDpiX(dpi ? dpi : gs.DefaultDPIX);
    params.SetDpiY(dpi ? dpi : gs.DefaultDPIY);
    const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    if (w <= 0 || h <= 0) return false;
    // Rows go to the encoder straight from the bitmap, one at a time: the picture is not
    // copied (a 24-bit copy with an alpha mask beside it would cost most of a second picture).
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    EncodePNGStreamBGRA(*Saver.Stream(), reinterpret_cast<const uint8_t*>(Bitmap->GetBits()), w, h,
                        size_t(w) * sizeof(TColor32), params, progress);
    return !aborting.load();
  });
}
