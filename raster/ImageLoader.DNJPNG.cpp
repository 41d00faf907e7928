/*
 * Builds one 32-bit picture out of two images stored in a package. Load decodes the alpha entry
 * into a bitmap of its own, then lets a nested TImageLoader write the colour entry straight into
 * the memory granted by the caller's allocator. A final pass puts the alpha into the top byte of
 * the pixels in that memory. Failures end in false, and exceptions do not leave Load.
 */
#include "raster/ImageLoader.DNJPNG.h"

#include "framework/StreamImp.h"
#include "vfs/VFS.Package.Imp.h"
#include "vfs/VFS.Tools.h"

void TDNJPNGLoaderPlugin::RegisterFormats(TLoaderPlugins& Plugins) {
  AddFormat(Plugins, BaseFileFormatExt(), PluginClassOf<TDNJPNGLoaderPlugin>());
}

namespace {

// The entry Base + ".jpg", else Base + ".png"; Format receives the extension found.
bool FindEntry(IFilePackage& Package, const std::string& Base, IPtr<IStream>& Stream, std::string& Format) {
  for (const char* ext : {"jpg", "png"}) {
    if (Package.GetFile(Base + "." + ext, Stream) && Stream) {
      Format = ext;
      return true;
    }
  }
  return false;
}

}  // namespace

bool TDNJPNGLoaderPlugin::Load(const TImageAllocator& Allocator) {
  if (!FStream || !FInfo) return false;
  try {
    IPtr<IStream> own = StreamToIStream(FStream, false);
    IPtr<IVFSFile> file(Make<TVFSStreamFile>(own, ""));
    IPtr<IFilePackage> package(Make<TFilePackageReader>(file, ""));

    IPtr<IStream> alphaStream, imageStream;
    std::string alphaFormat, imageFormat;
    if (!FindEntry(*package, "alpha", alphaStream, alphaFormat)) return false;
    TImageLoader alphaLoader;
    alphaLoader.SetStream(alphaStream, alphaFormat);
    IPtr<IBitmap32> alpha = alphaLoader.LoadAsBitmap32();
    if (!alpha) return false;

    if (!FindEntry(*package, "image", imageStream, imageFormat)) return false;
    TImageLoader imageLoader;
    imageLoader.SetStream(imageStream, imageFormat);
    void* memory = nullptr;
    TImageAllocatorOptions granted;
    // Wraps the caller's allocator to note the block and its options, because the merge below
    // needs the address and pitch after the nested load has ended.
    const bool loaded = imageLoader.LoadInAllocator([&](const TImageAllocatorOptions& Options, void*& Bits) -> bool {
      const bool ok = Allocator(Options, Bits);
      memory = ok ? Bits : nullptr;
      granted = Options;
      return ok;
    });
    if (!loaded || !memory) {
      // Out of memory is the one inner error handed to the outer loader; other failures give a
      // plain false.
      if (imageLoader.LoadError() == ileOutOfMemory) FInfo->SetLoadError(ileOutOfMemory);
      return false;
    }
    const int32_t w = imageLoader.ImageInfo()->OriginalWidth, h = imageLoader.ImageInfo()->OriginalHeight;
    // The outer load reports the size of the image it delivers.
    FInfo->ImageInfo()->OriginalWidth = w;
    FInfo->ImageInfo()->OriginalHeight = h;
    // The merge treats both images as one run of w * h pixels, so the sizes must agree and rows
    // must have no padding: a width of 100 needs a pitch of exactly 400. A colour image granted at
    // a reduced size fails here too.
    if (w != alpha->GetWidth() || h != alpha->GetHeight() || granted.Width != w || granted.Height != h ||
        int64_t(granted.PitchBytes) != int64_t(w) * 4)
      return false;
    auto* dst = static_cast<TColor32*>(memory);
    const TColor32* src = alpha->GetScanLine(0);
    const int64_t n = int64_t(w) * h;
    // With src 0xFF112280 and dst 0xFF445566 the result is 0x80445566.
    for (int64_t i = 0; i < n; ++i) dst[i] = (src[i] & 0xFFu) << 24 | (dst[i] & 0x00FFFFFFu);
    return true;
  } catch (...) {
    return false;
  }
}
