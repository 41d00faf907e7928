#include "raster/ImageLoader.TIFF.Imaging.h"

#include <memory>

#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/tiff/tifffilt.h"
#include "raster/ImageLoader.Imaging.h"

void TImagingTIFFLoaderPlugin::RegisterFormats(TLoaderPlugins& Plugins) {
  for (const char* ext : {"TIFF", "TIF", "FAX", "G3N", "G3F"})
    AddFormat(Plugins, ext, PluginClassOf<TImagingTIFFLoaderPlugin>());
  // The reader takes its LZW and fax decoders from the image library's start-up.
  InitializeImageIOUnit();
}

bool TImagingTIFFLoaderPlugin::Load(const TImageAllocator& Allocator) {
  if (!FStream || !FInfo) return false;
  try {
    TImagingRead read(Allocator, *FInfo);
    read.Params.IsNativePixelFormat = false;
    // The reader writes the page's rows, alpha in the fourth byte, straight into the
    // allocator's memory: no page of the file's own format and no copy of it are held.
    TTIFFReadOptions options;
    options.Into32Bit = true;
    options.RefuseUnfillable = true;
    // A page whose data in the file cannot fill it (a header's claim) is refused unread,
    // above the cut-picture bound even when its directory's data could have filled it.
    options.CutPageMaxPixels = IECutPictureMaxPixels();
    std::unique_ptr<TIEMask> mask;
    int32_t pages = 0;
    DecodeTIFFStream(&read.Bitmap, *FStream, pages, read.Params, read.Progress, false, mask, true, false, false, false,
                     nullptr, &options);
    FInfo->ImageInfo()->Orientation = read.Params.TIFF_Orientation();
    if (read.Bitmap.IsEmpty() || read.Wrapper->AllocationError() || !read.Wrapper->Memory())
      return read.Finish(*FInfo, false);
    // A page whose data breaks off shows the rows decoded and opaque black below, as a cut
    // PNG or JPEG does, whatever its size: its data passed the fill check, so its rows cost
    // no more than its bytes could give. A page that gave no row at all is refused.
    if (read.Aborting.load()) {
      if (options.RowsDecoded <= 0) return read.Finish(*FInfo, false);
      read.Aborting = false;
    }
    return read.Finish(*FInfo, true);
  } catch (...) {
    return false;
  }
}
