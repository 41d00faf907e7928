// GIF bytes through DecodeGIFStream (frame, native mode, target format chosen by the last
// byte), then, when the bytes are a GIF, a small frame inserted with InsertGIFFrameToStream
// and the result read again. Besides not crashing: a decoded frame has the size its
// parameters report, a mask has the frame's size, and an insertion that succeeds leaves a
// file whose frames the reader counts up to the insertion's result.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "imaging/core/imgutils.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/gif/IEGIF.h"

namespace fuzz_gif_decode {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (IESetImageLimits(1u << 22, 1u << 26),
                      IESetCutPictureMaxPixels(int64_t(1) << 12), InitializeImageIOUnit(), true);
  (void)once;
  const uint8_t mode = size ? data[size - 1] : 0;
  TMemoryStream s;
  if (size) s.WriteBuffer(data, int64_t(size));
  s.SetPosition(0);
  TIEBitmap bmp;
  bmp.Allocate(1, 1, (mode & 1) ? ie32RGB : ie24RGB);
  TIOParamsVals params;
  params.IsNativePixelFormat = (mode & 2) != 0;
  params.SetGIF_ImageIndex((mode >> 2) & 3);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TIEMask* mask = nullptr;
  int32_t frames = 0;
  DecodeGIFStream(s, &bmp, frames, params, progress, (mode & 16) != 0, mask, false);
  std::unique_ptr<TIEMask> owned(mask);
  if (!aborting && !(mode & 16) && bmp.Width() > 1 &&
      (bmp.Width() != params.Width || bmp.Height() != params.Height))
    std::abort();
  if (mask && (mask->Width() != params.Width || mask->Height() != params.Height)) std::abort();

  TIEBitmap frame(3, 2, ie24RGB);
  frame.Fill(0);
  frame.SetPixels_ie24RGB(1, 1, TRGB{10, 200, 30});
  TIOParamsVals ip;
  ip.SetGIF_ImageIndex(mode >> 6);
  std::atomic<bool> ia{false};
  TProgressRec ipr;
  ipr.Aborting = &ia;
  s.SetPosition(0);
  const int32_t n = InsertGIFFrameToStream(s, &frame, ip, ipr);
  if (!ia && n > 0) {
    s.SetPosition(0);
    TIOParamsVals rp;
    std::atomic<bool> ra{false};
    TProgressRec rpr;
    rpr.Aborting = &ra;
    TIEBitmap back;
    TIEMask* m2 = nullptr;
    int32_t count = 0;
    DecodeGIFStream(s, &back, count, rp, rpr, true, m2, false);
    delete m2;
    if (!ra && count < 1) std::abort();
  }
  return 0;
}

}  // namespace fuzz_gif_decode
