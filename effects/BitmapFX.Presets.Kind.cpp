#include "effects/BitmapFX.Presets.Kind.h"

#include <cstring>

#include "effects/BitmapFX.FramePiece.h"
#include "effects/BitmapFXInt.h"
#include "raster/Bitmap32Imp.h"
#include "raster/BitmapTools.h"
#include "raster/ImageLoader.h"
#include "raster/Raster32.Transforms.h"

bool IsLoadablePicture(const std::string& File) {
  IPtr<IVFSFile> file = TVFSTools::GetFile(File);
  if (!file || !IsLoadableFile(file)) return false;
  // Loaded as the effects load their pictures, into the shared picture cache: the effect
  // that renders the thumbnail next takes the picture from there instead of decoding the
  // file a second time.
  IPtr<IBitmap32> bmp;
  LoadFramePiece(file, 0, 0, bmp);
  return bool(bmp);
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
