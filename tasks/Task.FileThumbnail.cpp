#include "tasks/Task.FileThumbnail.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "framework/App.Global.h"
#include "framework/FileTools.h"
#include "framework/InterfaceFactory.h"
#include "imaging/core/util/IEImageLimits.h"
#include "json/jsonobject.h"
#include "raster/BitmapTools.h"
#include "raster/ImageLoader.h"
#include "raster/Raster32.Color.h"
#include "tasks/App.ProcessUtils.h"
#include "tasks/Task.CalcThumbnail.h"

namespace {

int32_t ClampToInt32(double v) {
  if (!(v >= 1.0)) return 1;
  if (v >= 2147483647.0) return 2147483647;
  return int32_t(v);
}

// The picture encoded as MimeType; nil when there is none or no stream came of it.
IPtr<IStream> Encode(const IPtr<IBitmap32>& Bitmap, const std::string& MimeType) {
  IPtr<IMemoryStream> memory;
  if (!Bitmap || Bitmap->Empty() || !EncodeBitmap(Bitmap, MimeType, memory) || !memory || memory->GetSize() <= 0)
    return nullptr;
  memory->SetPosition(0);
  return IPtr<IStream>(memory.get());
}

}  // namespace

IPtr<IBitmap32> LoadThumbnailSource(const std::string& FileName, int32_t Width, int32_t Height) {
  if (FileName.empty()) return nullptr;
  TImageLoader loader;
  loader.SetVFSFilename(FileName, nullptr);
  if (!loader.Stream()) return nullptr;
  loader.SetDesiredSize(std::max(Width, 0), std::max(Height, 0));
  IPtr<IBitmap32> bitmap = loader.LoadAsBitmap32();
  if (bitmap && bitmap->Empty()) bitmap = nullptr;
  // The orientation a plug-in found in the file itself (a TIFF's tag) turns the picture
  // upright, as the file source turns it for "apply".
  if (bitmap) ApplyExifOrientation(bitmap, loader.ImageInfo()->Orientation);
  return bitmap;
}

IPtr<IBitmap32> MakeFileThumbnail(const IPtr<IBitmap32>& Source, int32_t Width, int32_t Height) {
  Width = std::max(Width, 0);
  Height = std::max(Height, 0);
  // The size the thumbnail takes: a side of 0 follows the source's aspect.
  int32_t w = Width, h = Height;
  if (Source && !Source->Empty()) {
    const double sw = Source->GetWidth(), sh = Source->GetHeight();
    if (w == 0 && h != 0) w = ClampToInt32(std::nearbyint(sw / sh * h));
    if (h == 0 && w != 0) h = ClampToInt32(std::nearbyint(w * sh / sw));
  }
  if (w <= 0 || h <= 0 || !IEImageSizeAllowed(w, h, 32)) return nullptr;

  IPtr<IBitmap32> target;
  if (!GetInterfaceFactory()->TryCreateInterface(target) || !target) return nullptr;
  if (Source && !Source->Empty()) {
    Source->SetStretchFilter(sfLanczos);
    DrawBitmapResized(Source, target, clTransparent32, Width, Height, true, true);
  } else {
    // The picture of a file that is not there: a cross on transparency, corner pixel to
    // corner pixel (lines that start on the far edge would be clipped short of the
    // corners).
    if (!target->SetSize(w, h)) return nullptr;
    target->Clear(clTransparent32);
    target->LineS(0, 0, w - 1, h - 1, clBlack32, true);
    target->LineS(w - 1, 0, 0, h - 1, clBlack32, true);
  }
  if (target->Empty()) return nullptr;
  return target;
}

bool RenderFileThumbnail(const std::string& FileName, int32_t Width, int32_t Height, const std::string& MimeType,
                         IPtr<IStream>& Stream) {
  Stream = nullptr;
  try {
    IPtr<IBitmap32> source = LoadThumbnailSource(FileName, Width, Height);
    Stream = Encode(MakeFileThumbnail(source, Width, Height), MimeType);
  } catch (...) {
    Stream = nullptr;
  }
  return bool(Stream);
}

int CheckProcessFileNames(const std::string& RecipeSrc, const std::string& PID, const std::string& FID) {
  if (int code = CheckStoreNames(RecipeSrc, PID)) return code;
  if (!IsSafeProcessFileName(FID) || FID.size() > MaxStoreNameLength) return ProcessStoreErrors::ProcessNotWritable;
  return 0;
}

bool RenderProcessFileThumbnail(const std::string& RecipeSrc, const std::string& PID, const std::string& FID,
                                int32_t Width, int32_t Height, const std::string& MimeType, IPtr<IStream>& Stream) {
  Stream = nullptr;
  if (CheckProcessFileNames(RecipeSrc, PID, FID) != 0) return false;
  try {
    std::string processDir = GetProcessFile(RecipeSrc, PID);
    if (!IsInsideRealStore(processDir)) return false;
    std::string file = CombinePath({processDir, FID});
    // Only a plain file of the folder is opened; anything else stands for a missing file.
    struct stat st {};
    bool plain = ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (plain && IsProcessItemFile(file)) {
      IPtr<IJsonObject> item;
      LoadProcessItem(file, item);
      file = GetProcessItemTarget(item);
    } else if (!plain) {
      file.clear();
    }
    IPtr<IBitmap32> source = LoadThumbnailSource(file, Width, Height);
    Stream = Encode(MakeFileThumbnail(source, Width, Height), MimeType);
  } catch (...) {
    Stream = nullptr;
  }
  return bool(Stream);
}
