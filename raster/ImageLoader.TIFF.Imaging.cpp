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
    // A page cut short by the end of its file shows the rows it decoded up to the shared
    // cut-picture bound; a larger one whose data in the file cannot fill it is refused
    // unread, as are pages whose directory's data could never have filled them.
    options.CutPageMaxPixels = IECutPictureMaxPixels();
    std::unique_ptr<TIEMask> mask;
    int32_t pages = 0;
    DecodeTIFFStream(&read.Bitmap, *FStream, pages, read.Params, read.Progress, false, mask, true, false, false, false,
                     nullptr, &options);
    FInfo->ImageInfo()->Orientation = read.Params.TIFF_Orientation();
    if (read.Bitmap.IsEmpty() || read.Wrapper->AllocationError() || !read.Wrapper->Memory())
      return read.Finish(*FInfo, false);
    // A page cut inside its data shows the rows decoded and opaque black below, as a cut
    // PNG or JPEG does, up to the cut-picture bound; a page that gave no row at all, or a
    // larger one whose data breaks off, is refused (as the image library's own load
    // refuses it): a garbage strip may decode to rows, and above the bound those rows cost
    // the memory of the page a claim asked for.
    if (read.Aborting.load()) {
      const int64_t pixels = int64_t(read.Bitmap.Width()) * read.Bitmap.Height();
      if (options.RowsDecoded <= 0 || pixels > options.CutPageMaxPixels) return read.Finish(*FInfo, false);
      read.Aborting = false;
    }
    return read.Finish(*FInfo, true);
  } catch (...) {
    return false;
  }
}
