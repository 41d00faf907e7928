// Rotation of TIEBitmap images by any angle in degrees; a positive angle turns the picture
// counter-clockwise on the screen (rows run top to bottom). Four families: three shears
// with optional smoothing (24 and 8 bits, 1-bit images by their own quantised mapping),
// nearest pixel (every format), bilinear or bicubic interpolation (24 bits and one byte),
// and the bit accessors of 1-bit rows. Every kernel leaves the image as it was, and
// answers false, for an angle that is no usable number (NaN, infinite, beyond 1e15) or a
// rotated size beyond the per-image limit; sizes are worked out in 64 bits first.
#pragma once

#include <cstdint>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEProgress.h"

// The bit Index of Buf (most significant bit first): the mask of that bit when set (80h
// for index 0), 0 when clear.
uint8_t GetBitAt(const void* Buf, uint32_t Index);
void SetBitAt(void* Buf, uint32_t Index, bool Value);

// In place. ie24RGB by three shears after reducing the angle to thousandths and turning
// whole quarters off; other formats (ie1g) by RotateMonochrome with the unreduced angle,
// background set when all three channels of Background are nonzero.
bool RotateRGBShear(TIEBitmap* Bitmap, bool Antialias, TObject* Sender, const TIEProgressEvent& OnProgress,
                    const TRGB& Background, double Angle);
// The same shears on ie8g or ie8p images; other formats and an angle of 0 change nothing.
bool RotateByteShear(TIEBitmap* Bitmap, bool Antialias, uint8_t Background, TObject* Sender,
                     const TIEProgressEvent& OnProgress, double Angle);
// ie1g: exact quarter and half turns, else the mapping with sine and cosine cut to four
// decimals; positions outside the source set when BackgroundSet. An angle that is a
// whole number of turns leaves the image as it is.
bool RotateMonochrome(TIEBitmap* Bitmap, bool BackgroundSet, TObject* Sender, const TIEProgressEvent& OnProgress,
                      double Angle);
// ie8g or ie8p by the mapping of RotateMonochrome, the rest Background.
bool RotateByteNearest(TIEBitmap* Bitmap, uint8_t Background, double Angle);
// Dst becomes Src turned by the nearest pixel (any format): exact turns for whole
// multiples of 90, else the centred mapping with Background (0 for ie1g) outside.
bool RotateNearestInto(TIEBitmap* Src, TIEBitmap* Dst, double Background, TObject* Sender,
                       const TIEProgressEvent& OnProgress, double Angle);
bool RotateNearestInPlace(TIEBitmap* Bitmap, double Background, TObject* Sender, const TIEProgressEvent& OnProgress,
                          double Angle);
// Bilinear or bicubic (a = -1) rotation; the size comes from W - 1 and H - 1. 24 bits read
// the edge pixel up to one position outside, one-byte images take Background at once.
// Modes other than ierBilinear and ierBicubic change nothing.
bool RotateRGBInterpolated(TIEBitmap* Src, TIEBitmap* Dst, TColor Background, TObject* Sender,
                           const TIEProgressEvent& OnProgress, TIEAntialiasMode Mode, double Angle);
bool RotateRGBInterpolatedInPlace(TIEBitmap* Bitmap, TColor Background, TIEAntialiasMode Mode, TObject* Sender,
                                  const TIEProgressEvent& OnProgress, double Angle);
bool RotateByteInterpolated(TIEBitmap* Src, TIEBitmap* Dst, uint8_t Background, TIEAntialiasMode Mode,
                            double Angle);
bool RotateByteInterpolatedInPlace(TIEBitmap* Bitmap, uint8_t Background, TIEAntialiasMode Mode, double Angle);
// An 8-bit plane of an image of ImageFormat turned as TIEBitmap::RotateEx turns that image's
// alpha channel (the same geometry as the image, 0 outside); false when it is not turned.
bool RotateAlphaPlane(TIEBitmap* Plane, TIEPixelFormat ImageFormat, TIEAntialiasMode Mode, double Angle);
// The cover of a turn of a picture of ImageFormat and of Plane's size, as TIEBitmap::RotateEx
// turns it: Plane becomes the turned size, Full where the turned picture's pixel is made of
// the picture alone (no weight on the background), less elsewhere; false when not turned.
bool RotateCoverPlane(TIEBitmap* Plane, TIEPixelFormat ImageFormat, TIEAntialiasMode Mode, double Angle,
                      uint8_t Full);
