// The cached picture loading of the effects that draw shipped pictures (frame pieces, masks,
// overlays): a picture is decoded once per process and kept in the bitmap cache under its
// file's virtual URI; every caller gets a copy of its own.
#pragma once

#include <cstdint>

#include "raster/Bitmap32Int.h"
#include "vfs/VFSInt.h"

// The picture of File drawing in dmBlend, nil when it cannot be loaded. Width and Height
// both non-zero ask for about that size: a cached picture of another size is loaded anew,
// and the new one is kept scaled into that size. 0, 0 takes the picture at its own size.
// Without a bitmap cache service the file is loaded every time.
void LoadFramePiece(const IPtr<IVFSFile>& File, int32_t Width, int32_t Height, IPtr<IBitmap32>& Bitmap);
