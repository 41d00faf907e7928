#include "effects/BitmapFX.Presets.Kind.h"

#include <cstring>

#include "effects/BitmapFXInt.h"
#include "raster/Bitmap32Imp.h"
#include "raster/BitmapTools.h"
#include "raster/ImageLoader.h"
#include "raster/Raster32.Transforms.h"

bool IsLoadablePicture(const std::string& File) {
  IPtr<IVFSFile> file = TVFSTools::GetFile(File);
  if (!file || !IsLoadableFile(file)) return false;
  try {
    TImageLoader loader;
    loader.SetVFSFile(file);
    loader.SetDesiredSize(8, 8);
    IPtr<IBitmap32> bmp = loader.LoadAsBitmap32();
    return bmp && !bmp->Empty();
  } catch (...) {
    return false;
  }
}

void RenderKindThumbnail(const TGUID& EffectGUID, TColor32 Fallback, const std::string& File, int32_t Width,
                         int32_t Height, IPtr<IBitmap32>& Bitmap) {
  Bitmap = nullptr;
  IPtr<IBitmapFXFactory> factory;
  IPtr<IBitmapFX> fx;
  // Without the effect the thumbnail would be the bare sample, and it would be cached as
  // if it were the preset's: no thumbnail at all is the honest answer.
  if (!GetInterfaceFactory()->TryCreateInterface(factory, HInstance) || !factory ||
      !factory->CreateBitmapFX(EffectGUID, fx) || !fx) {
    return;
  }
  IPtr<IFilename> name = Supports<IFilename>(fx);
  if (!name) return;
  name->SetFilename(File);

  IPtr<IBitmap32> sample;
  LoadBitmap32FromResource(HInstance, "BitmapFXToolboxPreset_Object", "png", dmOpaque, sample);
  if (!sample) {
    sample = NewBitmap32();
    sample->SetSize(120, 90);
    sample->Clear(Fallback);
  }
  sample->SetStretchFilter(sfLanczos);
  TFloatMatrix matrix;
  std::memcpy(matrix, IdentityMatrix, sizeof(matrix));
  fx->ApplyEffect(sample, matrix, nullptr, nullptr);
  if (!sample || sample->Empty()) return;
  sample->SetDrawMode(dmBlend);
  sample->SetCombineMode(cmMerge);
  CreateFittedBitmap(sample, Width, Height, 0, false, true, Bitmap);
}
