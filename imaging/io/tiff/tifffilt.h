// The TIFF reader (classic and BigTIFF): one page, sub-IFD or tile of a TIFF stream into a
// TIEBitmap, an optional 8-bit alpha mask and the I/O parameters (every tag it knows, the
// EXIF, GPS, IPTC, XMP, ICC and annotation blocks). Also what the EXIF code uses to read
// the TIFF structure inside an EXIF block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/tiff/IETIFFTags.h"

// What a caller asks of one read beyond the parameters, and what it learns.
struct TTIFFReadOptions {
  // In. The page goes into a 32-bit bitmap (allocated ie32RGB at the page's size, keeping
  // a row provider the bitmap has): alpha in each pixel's fourth byte, 255 without alpha,
  // and no mask is made; rows not decoded are opaque black. Pixel formats stay those of
  // IsNativePixelFormat off.
  bool Into32Bit = false;
  // In. A page whose data cannot fill it (a header's claim rather than a picture) is
  // refused before any pixel storage is taken; a page cut short by the stream's end whose
  // directory's data could have filled it is kept when it holds at most CutPageMaxPixels
  // pixels.
  // Whatever this says, a page above CutPageMaxPixels that its data cannot fill is refused
  // unread unless the target can take storage that costs nothing where no row is written (a
  // fresh bitmap in memory, not widened to 32 bits). 0: the process-wide cut-picture bound.
  bool RefuseUnfillable = false;
  int64_t CutPageMaxPixels = 0;
  // Out. How many rows from the top of the page (in file order) were decoded whole; a
  // cut page that aborts still shows them.
  int32_t RowsDecoded = 0;
};

// Reads page IOParams.TIFF_ImageIndex() (its sub-IFD TIFF_SubIndex when that is 0 or more,
// its tile TIFF_GetTile when that is 0 or more) of the TIFF in Stream.
//  Bitmap: the target, allocated here; may be null only with Preview.
//  numi: receives the number of pages of the main chain.
//  Preview: the parameters only, no pixels and no mask.
//  AlphaChannel: when the page has alpha and it is null, a mask is created here (the
//    caller owns it); a given one is reallocated at the image size.
//  TranslateBase: the offsets count from the stream's position at entry (else from 0).
//  IsExifThumb: pages above 400 pixels are refused. IsEXIFData: the stream is an EXIF
//    block (the EXIF sub-IFD shares its base; without one, the page itself is read as it).
//  ProvidedHeader: when not null, taken instead of the stream's first eight bytes.
//  Options: see TTIFFReadOptions (may be null).
// Failures set Progress's Aborting and leave what was written (rows not decoded are zero);
// a page whose data breaks off where the stream ends (a file cut short), after it gave rows,
// keeps them, shows the rest as missing rows and is no failure;
// a page past the end of the chain loads nothing without Aborting. Every size is checked
// against the process-wide image limits before it is allocated. Never raises.
void DecodeTIFFStream(TIEBitmap* Bitmap, TStream& Stream, int32_t& numi, TIOParamsVals& IOParams,
                      TProgressRec& Progress, bool Preview, std::unique_ptr<TIEMask>& AlphaChannel,
                      bool TranslateBase, bool IgnoreAlpha, bool IsExifThumb, bool IsEXIFData,
                      const TTIFFHeader* ProvidedHeader, TTIFFReadOptions* Options = nullptr);

// The EXIF user comment (tag 37510 of R) into EXIF_UserCommentCode and EXIF_UserComment:
// an 8-byte character code, then the text, wherever the entry keeps its bytes. "UNICODE" text
// is UTF-16 in the byte order of R's file, other codes are read as Windows-1252; zeros at
// the end are dropped. Without a text: code "UNICODE", empty comment.
void IEReadEXIFUserComment(TIETIFFIFDReader& R, TIOParamsVals& P);

// The GPS version bytes as "2.3.0.0" style text (each byte up to the first zero in
// decimal, joined by dots); an empty list gives "2.2.0.0".
std::string GPSVersionBytesToText(const std::vector<uint8_t>& Bytes);
// The inverse for the writer: each dot-separated number (not a number: 0) one byte,
// padded with zeros and cut at four bytes.
std::vector<uint8_t> GPSVersionTextToBytes(const std::string& Text);

// One PackBits row: at most RowBytes bytes into Dest from Src[Consumed..SrcSize), which
// advances; a run crossing the row's end loses its tail. Returns the bytes stored (short
// when the source ends first). FillOrder 2 reverses every byte's bits.
int64_t PackBitsDecodeRow(uint8_t* Dest, int64_t RowBytes, const uint8_t* Src, int64_t SrcSize, int64_t& Consumed,
                          int32_t FillOrder);
// Inflates a zlib (Deflate) strip into at most MaxOut bytes; the bytes produced. Output
// beyond MaxOut is never produced, so a small input cannot claim a huge buffer.
int64_t InflateStrip(const uint8_t* Src, int64_t SrcSize, std::vector<uint8_t>& Out, int64_t MaxOut);
