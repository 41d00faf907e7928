/*
 * Turns a picture file into a bitmap set up for blending, trying the bitmap cache first and the
 * decoder second. A fresh decode is handed to the cache under the file's virtual URI; a missing
 * file or a failed decode leaves Bitmap null.
 */
#include "effects/BitmapFX.FramePiece.h"

#include "framework/InterfaceFactory.h"
#include "raster/Bitmap32Cache.h"
#include "raster/ImageLoader.h"

void LoadFramePiece(const IPtr<IVFSFile>& File, int32_t Width, int32_t Height, IPtr<IBitmap32>& Bitmap) {
  Bitmap = nullptr;
  if (!File) return;
  IPtr<IBitmap32Cache> cache;
  GetInterfaceFactory()->TryCreateInterface(cache, HInstance);
  const std::string key = File->GetVirtualURI();
  if (cache) {
    IPtr<IBitmap32> cached = cache->GetBitmapReference(key);
    const bool sized = Width != 0 && Height != 0;
    // Cloned because the draw mode is changed below, which must not reach the cached picture.
    if (cached && !(sized && cached->GetWidth() != Width && cached->GetHeight() != Height)) Bitmap = cached->Clone();
  }
  bool loaded = false;
  if (!Bitmap) {
    try {
      TImageLoader loader;
      loader.SetVFSFile(File);
      loader.SetDesiredSize(Width, Height);
      Bitmap = loader.LoadAsBitmap32();
    } catch (...) {
      Bitmap = nullptr;
    }
    // A file that decodes to nothing is no picture either.
    if (Bitmap && Bitmap->Empty()) Bitmap = nullptr;
    loaded = bool(Bitmap);
  }
  if (!Bitmap) return;
  Bitmap->SetDrawMode(dmBlend);
  // A cache hit leaves loaded false, so it is not stored again.
  if (loaded && cache) {
    if (Width != 0 && Height != 0)
      cache->AddBitmapResize(Bitmap, key, Bitmap->GetWidth(), Bitmap->GetHeight(), true);
    else
      cache->AddBitmap(Bitmap, key);
  }
}
