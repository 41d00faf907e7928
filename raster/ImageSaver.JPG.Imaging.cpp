#include "raster/ImageSaver.JPG.Imaging.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <vector>

#include "framework/SysUtils.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "raster/Bitmap32Imp.h"
#include "raster/Raster32.Blend.h"

int32_t TImagingJpgImageSaverPlugin::QualityFor(const IPtr<IJsonObject>& Options) {
  // Options that do not name a quality (a recipe's sink hands "{}" when it names none)
  // keep the default, like no options at all: quality 1 would ruin the photo.
  IPtr<IJsonObject> v;
  if (!Options || !GetOption(Options, "quality", v) || !v) return 50;
  double q = 0.0;
  if (v->IsType(stDouble) || v->IsType(stInt) || v->IsType(stCurrency)) q = v->AsDouble();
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

namespace {

// The rows the encoder reads: each composed on demand from the source onto the background
// colour with the source's blend of its draw (dmBlend with its combine mode and master
// alpha, as DrawTo composes), as B,G,R. No full-size intermediate picture is made.
class TComposedRows : public TIEVirtualBitmapProvider {
 public:
  TComposedRows(const TColor32* Bits, int32_t Width, TColor32 Background, TCombineMode Mode, uint8_t MasterAlpha)
      : FBits(Bits), FWidth(Width), FBackground(Background), FMode(Mode), FMasterAlpha(MasterAlpha),
        FRow(size_t(Width)), FBGR(size_t(Width) * 3) {}
  ~TComposedRows() override { ClearMMXState(); }
  void* GetSegment(TIEBitmap*, int32_t Row, int32_t Col, int32_t) override {
    if (Row != FLast) {
      std::fill(FRow.begin(), FRow.end(), FBackground);
      const TColor32* s = FBits + int64_t(Row) * FWidth;
      if (FMasterAlpha == 255) BlendLineOf(FMode)(s, FRow.data(), FWidth);
      else BlendLineExOf(FMode)(s, FRow.data(), FWidth, FMasterAlpha);
      uint8_t* d = FBGR.data();
      for (int32_t x = 0; x < FWidth; ++x, d += 3) {
        const TColor32 c = FRow[size_t(x)];
        d[0] = uint8_t(c), d[1] = uint8_t(c >> 8), d[2] = uint8_t(c >> 16);
      }
      FLast = Row;
    }
    return FBGR.data() + int64_t(Col) * 3;
  }

 private:
  const TColor32* FBits;
  int32_t FWidth;
  TColor32 FBackground;
  TCombineMode FMode;
  uint8_t FMasterAlpha;
  std::vector<TColor32> FRow;
  std::vector<uint8_t> FBGR;
  int32_t FLast = -1;
};

}  // namespace

bool TImagingJpgImageSaverPlugin::Save(const IPtr<IBitmap32>& Bitmap, TImageSaver& Saver) {
  return GuardedSave(Bitmap, Saver, [&] {
    const IPtr<IJsonObject> options = ParseOptions(Saver);
    TIOParamsVals params(nullptr);
    FillParams(options, params);
    // 0 leaves the encoder's default resolution.
    params.SetDpiX(StatedDPI(Saver));
    params.SetDpiY(StatedDPI(Saver));
    const TColor32 background = TColor32(uint32_t(GetIntOption(options, "bgcolor", -1)));
    // The source draws by blending; the caller's bitmap keeps these settings.
    Bitmap->SetDrawMode(dmBlend);
    Bitmap->SetCombineMode(cmMerge);
    const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    const TColor32* bits = Bitmap->GetBits();
    if (w <= 0 || h <= 0 || !bits) return false;
    TIEBitmap ie;
    ie.SetVirtualBitmapProvider(new TComposedRows(bits, w, background, Bitmap->GetCombineMode(),
                                                  uint8_t(std::min<uint32_t>(Bitmap->GetMasterAlpha(), 255))));
    if (!ie.Allocate(w, h, ie24RGB)) return false;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    EncodeJPEGStream(*Saver.Stream(), &ie, params, progress);
    // The encoder reports a refused bitmap, damaged state or a short write by its flag.
    return !aborting.load();
  });
}
