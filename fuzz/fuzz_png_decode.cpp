// PNG bytes through DecodePNGStream: conversion and native mode, into ie24RGB and ie32RGB
// (chosen by the last byte). Besides not crashing: a bitmap that was read has the size the
// parameters report, and the reader never raises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/core/imgutils.h"
#include "imaging/io/png/pngfilt.h"

namespace fuzz_png_decode {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (IESetImageLimits(1u << 22, 1u << 26), IESetCutPictureMaxPixels(int64_t(1) << 12), true);
  (void)once;
  TMemoryStream s;
  if (size) s.WriteBuffer(data, int64_t(size));
  s.SetPosition(0);
  const uint8_t mode = size ? data[size - 1] : 0;
  TIEBitmap bmp;
  if (mode & 1) bmp.Allocate(1, 1, ie32RGB);
  TIOParamsVals params;
  params.IsNativePixelFormat = (mode & 2) != 0;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  DecodePNGStream(s, &bmp, params, (mode & 4) != 0, progress);
  if (!aborting && !(mode & 4) && (bmp.Width() != params.Width || bmp.Height() != params.Height)) std::abort();
  return 0;
}

}  // namespace fuzz_png_decode
