#include "imaging/core/codeclib/IEUICJpeg.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <vector>

#include "imaging/core/codeclib/IEJpegParallel.h"
#include "imaging/core/codeclib/ieextra.h"
#include "imaging/core/util/IEImageLimits.h"

namespace {

// The library's byte access over the caller's stream.
class TUICStreamProvider : public TInterfacedObject, public TIEExtraCustomStreamProvider {
 public:
  explicit TUICStreamProvider(IUICStream* Stream) : fStream(Stream) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, TIEExtraCustomStreamProvider)

  bool size(int64_t& Size) override {
    uint64_t s = 0;
    const bool ok = fStream->Size(s) == stOk;
    Size = int64_t(s);
    return ok;
  }
  bool seek(int64_t Offset, int32_t Origin) override {
    switch (Origin) {
      case 0: return fStream->Seek(Offset, soUICBeginning) == stOk;
      case 1: return fStream->Seek(Offset, soUICCurrent) == stOk;
      case 2: return fStream->Seek(Offset, soUICEnd) == stOk;
      default: return true;
    }
  }
  bool tell(int64_t& Position) override {
    uint64_t p = 0;
    const bool ok = fStream->Position(p) == stOk;
    Position = int64_t(p);
    return ok;
  }
  bool silent_read(void* Buffer, int64_t Count, int64_t& Read) override {
    uint64_t got = 0;
    const bool ok = Count >= 0 && fStream->Read(Buffer, uint64_t(Count), got) == stOk;
    Read = int64_t(std::min<uint64_t>(got, uint64_t(std::max<int64_t>(Count, 0))));
    return ok;
  }
  bool silent_write(const void* Buffer, int64_t Count, int64_t& Written) override {
    uint64_t put = 0;
    const bool ok = Count >= 0 && fStream->Write(Buffer, uint64_t(Count), put) == stOk;
    Written = int64_t(put);
    return ok;
  }
  bool silent_getc(int32_t& Value) override {
    uint8_t b = 0;
    int64_t got = 0;
    const bool ok = silent_read(&b, 1, got);
    Value = ok && got == 1 ? b : -1;
    return ok;
  }
  bool eof(int32_t& Value) override {
    int64_t p = 0, s = 0;
    const bool ok = tell(p) && size(s);
    Value = ok && p >= s ? -1 : 0;
    return ok;
  }

 private:
  IUICStream* fStream;
};

// A large picture's rows decoded on several threads into Base; false when the file does
// not allow it (the stream back where it was) and the rows are to be read one by one.
bool ParallelRows(IUICStream* Stream, uint64_t Start, const TIELibJpegDecompressor& D, uint8_t* Base, size_t Pitch) {
  // Smaller pictures decode in a few milliseconds; threads would not pay for themselves.
  constexpr int64_t kMinPixels = int64_t(1) << 21;
  const jpeg_decompress_struct* info = D.Info();
  if (!info || !JpegParallelDecoding() || int64_t(D.OutputWidth()) * D.OutputHeight() < kMinPixels) return false;
  const int32_t threads = JpegDecodingThreads();
  uint64_t size = 0, kept = 0;
  if (threads < 2 || Stream->Size(size) != stOk || size <= Start || size - Start > uint64_t(INT32_MAX) ||
      Stream->Position(kept) != stOk)
    return false;
  const size_t length = static_cast<size_t>(size - Start);
  TJpegParallelBytes file;
  uint8_t* bytes = file.Resize(length);
  uint64_t got = 0;
  const bool read = bytes && Stream->Seek(int64_t(Start), soUICBeginning) == stOk &&
                    Stream->Read(bytes, length, got) == stOk && got == length;
  if (read && DecodeJpegRowsParallel(bytes, length, info, threads,
                                     [&](int32_t y) { return Base + size_t(y) * Pitch; }, nullptr))
    return true;
  Stream->Seek(int64_t(kept), soUICBeginning);
  return false;
}

class TUICJpegDecoder : public TInterfacedObject, public IUICDecoder {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IUICDecoder)

  int32_t Init(const TUICDecoderParams& Params) override {
    fParams = Params;
    fParams.SetInt(TUICDecoderParams::KindOffset, 0);
    return 0;
  }
  void GetInfo(TUICDecoderParams& Info) override { Info = fParams; }

  int32_t Decode(IUICStream* Stream, TUICImageResult& ImageResult, TUICAllocate Allocate, void* UserData) override {
    fParams.SetInt(TUICDecoderParams::KindOffset, 0);
    if (!Stream) return UICFailed;
    try {
      return DoDecode(Stream, ImageResult, Allocate, UserData);
    } catch (...) {
      // Library failures (damaged data, the stream failing) and anything else alike.
      return UICFailed;
    }
  }

 private:
  int32_t DoDecode(IUICStream* Stream, TUICImageResult& ImageResult, TUICAllocate Allocate, void* UserData) {
    IPtr<TIELib> lib;
    if (IsIELibAvailable()) GetIELib(lib);
    if (!lib) return UICFailed;
    // Only a stream that starts with a JPEG signature is read at all.
    uint64_t start = 0, got = 0;
    uint8_t sig[3] = {};
    if (Stream->Position(start) != stOk) return UICFailed;
    const bool readOk = Stream->Read(sig, 3, got) == stOk;
    if (Stream->Seek(int64_t(start), soUICBeginning) != stOk) return UICFailed;
    if (!readOk || got < 3 || sig[0] != 0xFF || sig[1] != 0xD8 || sig[2] != 0xFF) return UICNotHandled;

    std::atomic<bool> aborting{false};
    IPtr<TIELibJpegDecompressor> d = lib->JpegDecompressor(lib->JpegErrorHandler(&aborting));
    d->SetSource(lib->StreamFromProvider(Make<TUICStreamProvider>(Stream)));
    d->ReadHeader(true);
    const int32_t cs = d->JpegColorSpace();
    if (cs != ielibGray && cs != ielibRGB && cs != ielibYCbCr) return UICNotHandled;
    const int32_t w = d->ImageWidth(), h = d->ImageHeight();
    if (w <= 0 || h <= 0) return UICFailed;
    fParams.SetInt(TUICDecoderParams::KindOffset, UICKindJPEG);
    ImageResult.SetInt(TUICImageResult::WidthOffset, w);
    ImageResult.SetInt(TUICImageResult::HeightOffset, h);
    // A large picture the file's bytes cannot fill even at one or two bits a block is a
    // header's claim, not a picture cut short: refused before anything is allocated.
    uint64_t size = 0;
    if (Stream->Size(size) == stOk &&
        !IEDataCanFillPicture(int64_t(w) * h, int64_t(size) - int64_t(start), d->LeastCodedBytes(), 1))
      return UICFailed;
    // Arithmetic coding has no such bound; a large picture whose first scan's data ends long
    // before it is refused as well.
    if (!d->ArithDataReachesPicture()) return UICFailed;

    d->SetScaleEighths(UICScaleEighths(w, h, fParams.GetInt(TUICDecoderParams::DesiredWidthOffset),
                                       fParams.GetInt(TUICDecoderParams::DesiredHeightOffset)));
    d->SetOutBGRA();
    d->CalcOutputDimensions();
    const int32_t ow = d->OutputWidth(), oh = d->OutputHeight();
    // The memory comes from the caller, whose allocator applies the image limits.
    TUICAllocationRequest request{ow, oh, UserData};
    void* bits = nullptr;
    if (!Allocate || Allocate(&request, &bits) == 0 || !bits) return UICFailed;

    d->Start();
    const size_t pitch = size_t(ow) * 4;
    uint8_t* base = static_cast<uint8_t*>(bits);
    if (ParallelRows(Stream, start, *d, base, pitch)) {
      d->Finish();
      return aborting.load() ? UICFailed : 0;
    }
    std::vector<uint8_t*> rows(size_t(d->RowsPerCall()));
    while (d->OutputScanline() < oh) {
      const int32_t at = d->OutputScanline();
      const int32_t count = std::min<int32_t>(int32_t(rows.size()), oh - at);
      for (int32_t i = 0; i < count; ++i) rows[size_t(i)] = base + size_t(at + i) * pitch;
      if (d->ReadRows(rows.data(), count) <= 0) return UICFailed;
    }
    d->Finish();
    return aborting.load() ? UICFailed : 0;
  }

  TUICDecoderParams fParams;
};

}  // namespace

int32_t UICScaleEighths(int32_t Width, int32_t Height, int32_t DesiredWidth, int32_t DesiredHeight) {
  if (DesiredWidth <= 0 && DesiredHeight <= 0) return 8;
  for (int32_t n = 1; n < 8; ++n) {
    // The library's output size at n/8: the size times n/8, rounded up.
    const int64_t ow = (int64_t(Width) * n + 7) / 8, oh = (int64_t(Height) * n + 7) / 8;
    if ((DesiredWidth <= 0 || ow >= DesiredWidth) && (DesiredHeight <= 0 || oh >= DesiredHeight)) return n;
  }
  return 8;
}

int32_t UICCreate(const TGUID& ClassID, IPtr<IUICDecoder>& Decoder) {
  Decoder = nullptr;
  if (ClassID != CLSID_UICJpegDecoder || !IsIELibAvailable()) return -1;
  Decoder = IPtr<IUICDecoder>(Make<TUICJpegDecoder>());
  return 0;
}
