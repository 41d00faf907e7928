// Platform-bitmap helpers of the transition frames: fitting a picture into a frame size,
// rescaling and expanding 1-bit pictures.
#pragma once

#include <cstdint>

#include "imaging/core/IEBaseTypes.h"

namespace Platform {
class TPlatformBitmap;
}
enum TResampleFilter : uint8_t;

// Bitmap becomes a 24-bit Width x Height picture: itself centred on Background, shrunk
// to fit (enlarged only with StretchSmall), aspect kept. Already of that size (and not
// 1-bit): only made 24-bit. False, with Bitmap unchanged, for a size that is not positive
// or is past the per-image limit, or when memory for the frame cannot be had. Besides the
// picture and the frame, only a band of rescaled rows is held.
bool FitTBitmapInto(Platform::TPlatformBitmap* Bitmap, int32_t Width, int32_t Height, TResampleFilter Filter,
                    TColor Background, bool StretchSmall);
// The picture FitTBitmapInto would put on the frame, without the frame: Bitmap becomes the
// part of the fitted (rescaled) picture that lies inside the Width x Height frame, at 24
// bits, and At where its top-left pixel lies in the frame (the rest of the frame is the
// background). No frame-size memory is taken. False for the sizes FitTBitmapInto refuses
// or when memory cannot be had.
bool FitTBitmapPlaced(Platform::TPlatformBitmap* Bitmap, int32_t Width, int32_t Height, TResampleFilter Filter,
                      bool StretchSmall, TIEPoint& At);
// Bitmap resampled to NewWidth x NewHeight at 24 bits.
void ResizeTBitmap(Platform::TPlatformBitmap* Bitmap, int32_t NewWidth, int32_t NewHeight, TResampleFilter Filter);
// A 1-bit Bitmap expanded to 24 bits in place (other depths: nothing).
void Convert1BitTBitmapTo24InPlace(Platform::TPlatformBitmap* Bitmap);
