// Transfers and transformations with arbitrary rectangles, positions, matrices, modes and
// resamplers on small bitmaps: nothing may crash, hang, or read or write outside the
// bitmaps (the sanitizers watch), and pixels outside the destination's clip stay as they
// were.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "raster/Raster32.Resamplers.h"
#include "raster/Raster32.Transforms.h"
#include "raster/Raster32.h"

namespace fuzz_resample {

namespace {

// Turns a byte string into one drawing scenario and aborts if the drawing spills. TReader hands
// out the input front to back, so the order of reads decides what each byte means. The entry point
// builds a source and a destination bitmap from it, gives the source its modes and a resampler,
// sets both clips, then runs one of four operations. The destination starts in one flat colour,
// which lets the closing loop spot stray writes by comparing pixels.
struct TReader {
  const uint8_t* P;
  size_t N;
  template <class T>
  T Get() {
    // Zeroing first defines reads past the end: with 2 bytes left, a uint32_t takes both and keeps
    // 0 in the rest, and later reads yield 0.
    T v{};
    const size_t n = std::min(sizeof(T), N);
    std::memcpy(&v, P, n);
    P += n;
    N -= n;
    return v;
  }
  TRect Rect() {
    // Small values mostly, the full range sometimes.
    const uint8_t mode = Get<uint8_t>();
    TRect r;
    // An odd mode byte spends 16 more bytes on the edges, an even one 4, giving edges from -128 to
    // 127. Nothing orders the edges, so Right may be less than Left.
    if (mode & 1) {
      r.Left = Get<int32_t>();
      r.Top = Get<int32_t>();
      r.Right = Get<int32_t>();
      r.Bottom = Get<int32_t>();
    } else {
      r.Left = Get<int8_t>();
      r.Top = Get<int8_t>();
      r.Right = Get<int8_t>();
      r.Bottom = Get<int8_t>();
    }
    return r;
  }
};

struct TDeleter {
  void operator()(TCustomBitmap32* b) const { delete b; }
};

// Unlike assert, this still fires when NDEBUG is defined.
void Check(bool c) {
  if (!c) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TReader in{data, size};
  // Sides run from 0 to 23, so empty bitmaps occur too.
  const int32_t sw = in.Get<uint8_t>() % 24, sh = in.Get<uint8_t>() % 24;
  const int32_t dw = in.Get<uint8_t>() % 24, dh = in.Get<uint8_t>() % 24;
  std::unique_ptr<TCustomBitmap32, TDeleter> src(New<TCustomBitmap32>(sw, sh)), dst(New<TCustomBitmap32>(dw, dh));
  // The unsigned product wraps, and its odd factor keeps the pixels distinct: i = 0 gives
  // 0x80000000, i = 1 gives 0x1E3779B1.
  for (int32_t i = 0; i < sw * sh; ++i) src->Bits()[i] = 0x80000000u + uint32_t(i) * 2654435761u;
  dst->Clear(0x11223344u);
  src->SetDrawMode(static_cast<TDrawMode>(in.Get<uint8_t>() % 4));
  src->SetCombineMode(static_cast<TCombineMode>(in.Get<uint8_t>() % 2));
  src->SetMasterAlpha(in.Get<uint8_t>());
  src->SetWrapMode(static_cast<TWrapMode>(in.Get<uint8_t>() % 3));
  src->SetOuterColor(in.Get<uint32_t>());
  switch (in.Get<uint8_t>() % 4) {
    case 0:
      New<TNearestResampler>(src.get());
      break;
    case 1:
      New<TLinearResampler>(src.get());
      break;
    case 2:
      New<TDraftResampler>(src.get());
      break;
    default: {
      TKernelResampler* k = New<TKernelResampler>(src.get());
      // The count test prevents a modulo by zero; with an empty list no byte is consumed here.
      if (KernelList().Count() > 0) k->SetKernelClassName(KernelList().Items(in.Get<uint8_t>() % KernelList().Count())->ClassName());
      k->SetKernelMode(static_cast<TKernelMode>(in.Get<uint8_t>() % 3));
      k->SetTableSize(in.Get<uint8_t>());
      break;
    }
  }
  src->Resampler()->SetPixelAccessMode(static_cast<TPixelAccessMode>(1 + in.Get<uint8_t>() % 3));
  src->SetClipRect(in.Rect());
  const TRect clip = in.Rect();
  dst->SetClipRect(clip);
  // Where the operation may write: Dst's clip, or the clip TransferBlock is given.
  TRect dclip = dst->ClipRect();

  switch (in.Get<uint8_t>() % 4) {
    case 0: {
      const int32_t x = in.Get<int32_t>(), y = in.Get<int32_t>();
      // Separate declarations fix the reading order, which call arguments would leave unspecified.
      const TRect blockClip = in.Rect(), srcRect = in.Rect();
      const auto mode = static_cast<TDrawMode>(in.Get<uint8_t>() % 4);
      IntersectRects(dclip, blockClip, dst->BoundsRect());
      TransferBlock(dst.get(), x, y, blockClip, src.get(), srcRect, mode);
      break;
    }
    case 1: {
      const TRect dstRect = in.Rect(), srcRect = in.Rect();
      src->DrawTo(dst.get(), dstRect, srcRect);
      break;
    }
    case 2: {
      std::unique_ptr<TAffineTransformation> t(New<TAffineTransformation>());
      TFloatMatrix m;
      // Raw bits can form NaN, infinities or a singular matrix.
      for (auto& c : m)
        for (float& v : c) v = in.Get<float>();
      t->SetMatrix(m);
      TFloatRect r;
      r.Left = in.Get<float>();
      r.Top = in.Get<float>();
      r.Right = in.Get<float>();
      r.Bottom = in.Get<float>();
      t->SetSrcRect(r);
      const TRect transformClip = in.Rect();
      Transform(dst.get(), src.get(), t.get(), transformClip);
      break;
    }
    default: {
      // The samples are taken between PrepareSampling and FinalizeSampling, and their colours are
      // dropped.
      src->Resampler()->PrepareSampling();
      for (int i = 0; i < 8; ++i) {
        const float x = in.Get<float>(), y = in.Get<float>();
        src->Resampler()->GetSampleFloat(x, y);
      }
      src->Resampler()->FinalizeSampling();
      break;
    }
  }
  // Nothing outside the destination's clip changed (blends included).
  for (int32_t y = 0; y < dh; ++y)
    for (int32_t x = 0; x < dw; ++x)
      if (x < dclip.Left || x >= dclip.Right || y < dclip.Top || y >= dclip.Bottom) Check(dst->GetPixel(x, y) == 0x11223344u);
  return 0;
}

}  // namespace fuzz_resample
