// The first loader plug-in for JPEG files: the codec library's fast decoder reads the file
// through a small stream interface, decodes at the smallest n/8 scale that covers the
// desired size, and writes B,G,R,A rows straight into the memory of the load's allocator.
// A stream the decoder does not take (not a JPEG, CMYK, YCCK) is declined with
// ileFormatNotSupported, position unchanged, for the image library's JPEG plug-in.
#pragma once

#include <cstdint>
#include <string>

#include "framework/Classes.h"
#include "framework/InterfaceImp.h"
#include "imaging/core/codeclib/IEUICJpeg.h"
#include "raster/ImageLoader.h"

// The decoder's view of a plain stream. Every operation answers stOk, or stFail when the
// stream raised (the exception is swallowed).
class TUICStream : public TInterfacedObject, public IUICStream {
 public:
  TUICStream(TStream* Stream, bool AOwnsStream) : FStream(Stream), FOwnsStream(AOwnsStream) {}
  ~TUICStream() override;
  PWK_QUERY_INTERFACES(TInterfacedObject, IUICStream)

  TStatus Size(uint64_t& Size) override;
  TStatus Position(uint64_t& Pos) override;
  // From the current position, the start or the end; other origins do nothing (stOk).
  TStatus Seek(int64_t Offset, TUICSeekOrigin Origin) override;
  // The low 32 bits of Size.
  TStatus Read(void* Buffer, uint64_t Size, uint64_t& Count) override;
  TStatus Write(const void* Buffer, uint64_t Size, uint64_t& Count) override;
  TStream* AsTStream() const { return FStream; }

 private:
  TStream* FStream;
  bool FOwnsStream;
};

class TIPPJpegLoaderPlugin : public TImageLoaderPlugin {
 public:
  static void RegisterFormats(TLoaderPlugins& Plugins);
  static std::string BaseFileFormatExt() { return "JPG"; }
  static TImageLoaderPluginCapabilities GetCapabilities() {
    return lpcSetCanLoadDesiredSize | lpcSetCanLoadInAllocator;
  }
  bool Load(const TImageAllocator& Allocator) override;

 private:
  // Whether the decoder takes the stream; the position is restored.
  bool Probe(IUICDecoder* Decoder);
  static int32_t Allocate(const TUICAllocationRequest* Request, void** Bits);
  const TImageAllocator* FAllocator = nullptr;
};
