// The image library's icon (ICO) reader and writer and its cursor (CUR) reader. Icon
// images are device-independent bitmaps (XOR rows and a 1-bit AND mask) or whole PNG
// streams; the transparency comes back as an 8-bit mask.
#pragma once

#include <memory>
#include <vector>

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/io/imagingio.h"

// True when the stream holds an icon (IsICOStream) or a cursor (IsCURStream) directory at
// its position: more than 22 bytes, reserved 0, the type, a non-zero count and entries
// whose reserved byte is 0, size non-zero and offset past the directory read so far. The
// position is restored.
bool IsICOStream(TStream& Stream);
bool IsCURStream(TStream& Stream);

// Reads image ICO_ImageIndex of the icon at the stream's position into Bitmap (only the
// parameters for Preview), filling ImageCount, ICO_Sizes and ICO_BitCount for the whole
// directory. A stream that starts with "BM" is read as a bitmap; PNG entries go through the
// PNG reader (always in full, their alpha in the bitmap's alpha channel). Other entries:
// 1 bit as ie1g (transparent pixels take ICO_Background's side), 4 and 8 bits through the
// colour table as ie24RGB (transparent pixels ICO_Background) or with IsNativePixelFormat
// as ie8p, 24 and 32 bits as ie24RGB. Unless IgnoreAlpha, the transparency comes back in
// AlphaChannel (reset when every pixel is opaque). An index out of range returns with
// nothing changed. Damage, depths without a rule, sizes beyond the limits and data that
// ends early set Aborting; a depth the native mode cannot hold raises Exception
// "Unsupported pixel format"; with CheckIcon256 a 256 x 256 entry whose lower 190 rows are
// transparent raises EIEException "Not valid 256x256 Icon".
void DecodeICOStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, bool Preview,
                     TProgressRec& Progress, std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha,
                     bool CheckIcon256);

// The same for cursor CUR_ImageIndex: the hot spot goes to CUR_XHotSpot/CUR_YHotSpot, the
// colour table holds the entry's colour count, two-colour cursors load as ie1g and the
// rest as ie24RGB (transparent pixels CUR_Background).
void DecodeCURStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, bool Preview,
                     TProgressRec& Progress, std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha);

// Writes one icon file of Sizes.size() images of Bitmap (ie24RGB or ie1g) at the stream's
// position, image k at Sizes[k] with BitCounts[k] bits (1, 4, 8, 32, or 0 for the depth
// of BitsPerSample x SamplesPerPixel; anything else 24), its alpha channel as AND mask.
// Images are made at the source's own size only: an entry of another size, a size of 0 or
// above 256, a count of 0 or above 65535 set Aborting before anything is written.
void EncodeICOStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams,
                     const std::vector<int32_t>& BitCounts, const std::vector<TIOICOSize>& Sizes,
                     TProgressRec& Progress);
