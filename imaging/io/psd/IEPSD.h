// Photoshop documents, version 1 (PSD) and version 2 (PSB, the large-document form): the
// merged image of every colour mode and depth the table below lists, layers with their user
// masks, the image resources the library uses (resolution, IPTC, JPEG thumbnail, ICC
// profile, transparency index, XMP), and writing of all of it.
//
//   depth 1 Bitmap -> ie1g; 8 Gray/Multichannel/Duotone -> ie8g; 8 Indexed -> ie8p;
//   8 RGB -> ie24RGB; 8/16 CMYK -> ieCMYK (as stored); 8/16 Lab -> ieCIELab;
//   16 Gray/Duotone -> ie16g; 16 RGB -> ie48RGB.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/layer/IELayer.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/io/imagingio.h"

// The 26-byte header, big-endian on disk.
struct TPSDHeader {
  char Signature[4] = {};
  uint16_t Version = 0;
  uint16_t Channels = 0;
  int32_t Rows = 0, Columns = 0;
  uint16_t Depth = 0, Mode = 0;
};

// Reads the document at the stream's position. Bitmap (may be nil) receives the merged
// image, ie24RGB (a 1-bit image ie1g) unless Params.IsNativePixelFormat; Layers (may be
// nil) receives the layers, mask layers included, which the caller owns. Sizes beyond the
// image limits, an unsupported mode and depth where pixels are wanted, compressed data this
// reader cannot decode where pixels are wanted, damage and a cut file set the abort flag.
void DecodePSDStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                     bool LoadLayers, std::vector<TIELayer*>* Layers);

// Writes Bitmap (the merged image, ienull and ie32f refused) and the layers (converted to
// the merged image's mode in place) as version 2 when Params.PSD_LargeDocumentFormat, else
// version 1. Counts a version-1 file cannot hold set the abort flag.
void EncodePSDStream(TStream& Stream, TIOParamsVals& Params, TProgressRec& Progress, TIEBitmap* Bitmap,
                     std::vector<TIELayer*>& Layers);

// True when the 26 bytes at the stream's position form a header the reader accepts; the
// position is restored.
bool IsPSDStream(TStream& Stream);

// The pixel format the reader uses for a depth and colour mode; ienull when unsupported.
TIEPixelFormat PSDPixelFormatOf(int32_t Depth, int32_t Mode);
