// The TIFF writer: one image as a classic little-endian TIFF, a new file or an image
// inserted into an existing little-endian TIFF, or a tags-only TIFF (the EXIF block);
// removing images from a TIFF of either byte order; and the two probes format sniffing uses.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEProgress.h"

class TIOParamsVals;

// Writes Bitmap (null: the descriptive tags only) at the stream's position (a new file must
// start at position 0: its offsets are absolute). Insert appends an image to the TIFF
// beginning at the position and links it in at TIFF_ImageIndex (beyond the chain: at its
// end). Params' photometric, sample layout and compression are normalised in place.
// Returns the image count of the file now, 0 when an insertion was refused (not "II", a
// looping or damaged chain: Aborting set, nothing written). Short writes set Aborting.
int32_t EncodeTIFFStream(TStream& Stream, bool Insert, TIEBitmap* Bitmap, TIOParamsVals& Params,
                         TProgressRec& Progress);

// Rebuilds the TIFF at the stream's position without the images listed (0-based,
// ascending); kept images keep their strips, values and EXIF, GPS and interoperability
// directories. Returns the images kept; 0 and the stream unchanged when it is not a classic
// TIFF, its chain loops, a directory or a value lies outside the stream, or no image would
// be left.
int32_t DeleteTIFFImages(TStream& Stream, const std::vector<int32_t>& Indexes);
int32_t DeleteTIFFImage(TStream& Stream, int32_t Index);

// A TIFF (classic or BigTIFF) longer than 20 bytes whose IFD 0 is readable and has
// ImageWidth and ImageLength. The position is restored.
bool IsTIFFStream(TStream& Stream);
// A classic TIFF at the position whose IFD 0 marks a camera RAW file (DNG version, CFA or
// LinearRaw photometric, or SubIFDs with a TIFF/EP id on a small preview). Position restored.
bool IsCameraRawTIFF(TStream& Stream);

// PackBits of one row: runs of 4 or more as a repeat, the rest as literals of at most 128.
void PackBitsEncodeRow(const uint8_t* Row, int32_t Len, TStream& Stream, std::atomic<bool>& Aborting);

