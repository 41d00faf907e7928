// Small helpers the bitmap's source files share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/InterfaceImp.h"
#include "framework/SysUtils.h"
#include "raster/Raster32.h"

// Width × Height as a pixel count; 0 when either side is not positive.
inline size_t PixelCount(int32_t Width, int32_t Height) {
  return Width > 0 && Height > 0 ? static_cast<size_t>(Width) * static_cast<size_t>(Height) : 0;
}

// The bitmap's interface I; a bitmap without it (or none at all) raises EIntfCastError.
template <class I>
IPtr<I> Require(TBitmap32* Bitmap) {
  IPtr<I> r = Supports<I>(static_cast<IInterface*>(Bitmap));
  if (!r) throw EIntfCastError(RTLConsts::SIntfCastError);
  return r;
}
