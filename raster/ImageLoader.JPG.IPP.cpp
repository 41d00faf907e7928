/*
 * Decodes JPEG streams with the codec library's decoder. Load creates and initialises the decoder,
 * lets Probe test the stream, and then decodes it with Allocate as the memory callback. FAllocator
 * carries the caller's allocator to that static callback and is set only around the decoding call.
 * TUICStream presents the TStream to the decoder and turns its exceptions into status codes.
 */
#include "raster/ImageLoader.JPG.IPP.h"

TUICStream::~TUICStream() {
  if (FOwnsStream) delete FStream;
}

TStatus TUICStream::Size(uint64_t& Size) {
  try {
    Size = uint64_t(FStream->GetSize());
    return stOk;
  } catch (...) {
    return stFail;
  }
}

TStatus TUICStream::Position(uint64_t& Pos) {
  try {
    Pos = uint64_t(FStream->GetPosition());
    return stOk;
  } catch (...) {
    return stFail;
  }
}

TStatus TUICStream::Seek(int64_t Offset, TUICSeekOrigin Origin) {
  try {
    switch (Origin) {
      case soUICCurrent: FStream->Seek(Offset, soCurrent); break;
      case soUICBeginning: FStream->Seek(Offset, soBeginning); break;
      case soUICEnd: FStream->Seek(Offset, soEnd); break;
      default: break;
    }
    return stOk;
  } catch (...) {
    return stFail;
  }
}

// Count is cleared first, so a failure reports nothing transferred. A short read is still stOk and
// shows only in Count.
TStatus TUICStream::Read(void* Buffer, uint64_t Size, uint64_t& Count) {
  Count = 0;
  try {
    // The mask leaves 31 bits, so the int32_t length cannot become negative; a Size of 0x80000010
    // asks for 16 bytes.
    const int32_t n = FStream->Read(Buffer, int32_t(uint32_t(Size) & 0x7FFFFFFF));
    Count = n > 0 ? uint64_t(n) : 0;
    return stOk;
  } catch (...) {
    return stFail;
  }
}

// Follows the rules of Read: the length is cut to 31 bits, and a short or negative result shows
// only in Count.
TStatus TUICStream::Write(const void* Buffer, uint64_t Size, uint64_t& Count) {
  Count = 0;
  try {
    const int32_t n = FStream->Write(Buffer, int32_t(uint32_t(Size) & 0x7FFFFFFF));
    Count = n > 0 ? uint64_t(n) : 0;
    return stOk;
  } catch (...) {
    return stFail;
  }
}

void TIPPJpegLoaderPlugin::RegisterFormats(TLoaderPlugins& Plugins) {
  AddFormat(Plugins, BaseFileFormatExt(), PluginClassOf<TIPPJpegLoaderPlugin>());
  AddFormat(Plugins, "JPEG", PluginClassOf<TIPPJpegLoaderPlugin>());
}

namespace {
// Turns down each request, so that Probe can run the decoder without giving it pixel memory.
int32_t RefuseMemory(const TUICAllocationRequest*, void** Bits) {
  *Bits = nullptr;
  return 0;
}
}  // namespace

// Runs a decode whose memory is refused and ignores its status, since the refusal is expected.
// What counts is the image kind the decoder reports afterwards.
bool TIPPJpegLoaderPlugin::Probe(IUICDecoder* Decoder) {
  if (!FStream || !Decoder) return false;
  const int64_t at = FStream->GetPosition();
  bool accepted = false;
  try {
    IPtr<IUICStream> s(Make<TUICStream>(FStream, false));
    TUICImageResult scratch;
    Decoder->Decode(s.get(), scratch, RefuseMemory, nullptr);
    TUICDecoderParams info;
    Decoder->GetInfo(info);
    accepted = info.GetInt(TUICDecoderParams::KindOffset) == UICKindJPEG;
  } catch (...) {
    // The position is restored on this path too, before the exception travels on to Load.
    FStream->Seek(at, soBeginning);
    throw;
  }
  FStream->Seek(at, soBeginning);
  return accepted;
}

int32_t TIPPJpegLoaderPlugin::Allocate(const TUICAllocationRequest* Request, void** Bits) {
  *Bits = nullptr;
  // UserData is the plug-in that Load passed along with this callback; a return of 0 refuses the
  // memory.
  auto* self = static_cast<TIPPJpegLoaderPlugin*>(Request->UserData);
  if (!self || !self->FAllocator || !*self->FAllocator) return 0;
  TImageAllocatorOptions o;
  o.Width = Request->Width;
  o.Height = Request->Height;
  // Four bytes a pixel without padding: a width of 640 gives a pitch of 2560.
  o.PitchBytes = Request->Width * 4;
  void* b = nullptr;
  const bool ok = (*self->FAllocator)(o, b);
  *Bits = ok ? b : nullptr;
  return ok && b ? 1 : 0;
}

bool TIPPJpegLoaderPlugin::Load(const TImageAllocator& Allocator) {
  try {
    IPtr<IUICDecoder> decoder;
    if (UICCreate(CLSID_UICJpegDecoder, decoder) < 0 || !decoder) return false;
    TUICDecoderParams params;
    params.SetInt(TUICDecoderParams::DesiredWidthOffset, FInfo ? FInfo->DesiredWidth() : 0);
    params.SetInt(TUICDecoderParams::DesiredHeightOffset, FInfo ? FInfo->DesiredHeight() : 0);
    if (decoder->Init(params) < 0) return false;
    if (!Probe(decoder.get())) {
      if (FInfo) FInfo->SetLoadError(ileFormatNotSupported);
      return false;
    }
    IPtr<IUICStream> s(Make<TUICStream>(FStream, false));
    // Borrowed from the caller for the one call below, and cleared on the normal and the exception
    // path so that no pointer to it remains.
    FAllocator = &Allocator;
    TUICImageResult result;
    const int32_t status = decoder->Decode(s.get(), result, &TIPPJpegLoaderPlugin::Allocate, this);
    FAllocator = nullptr;
    if (status == UICNotHandled && FInfo) FInfo->SetLoadError(ileFormatNotSupported);
    if (status < 0) return false;
    if (FInfo) {
      FInfo->ImageInfo()->OriginalWidth = result.GetInt(TUICImageResult::WidthOffset);
      FInfo->ImageInfo()->OriginalHeight = result.GetInt(TUICImageResult::HeightOffset);
    }
    return true;
  } catch (...) {
    FAllocator = nullptr;
    return false;
  }
}
