// The image library's PostScript Level 2 writer (one bitmap per page, ASCII85 data over
// run-length, CCITT fax or JPEG coding) and the probes of enhanced and Windows metafiles.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/io/imagingio.h"

// An open document: where the page count line starts and where the next page goes.
struct TPostScriptContext {
  int64_t PagesLinePos = 0;
  int64_t EndPos = 0;
};

// Writes the document comments; the stream must stay readable and seekable while pages
// are added.
std::unique_ptr<TPostScriptContext> WritePSHeader(TStream& Stream, TIOParamsVals& IOParams);
// Appends Bitmap (ie1g or ie24RGB) as the next page and counts it in the header.
void AddPSPage(TPostScriptContext& Context, TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams,
               TProgressRec& Progress);
// Writes the trailer after the last page and frees the context; nil does nothing.
void WritePSTrailer(std::unique_ptr<TPostScriptContext>& Context, TStream& Stream);
// A one-page document.
void SavePSStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress);
// One page, numbered PageNumber, on paper of PaperWidth x PaperHeight points.
void WritePSPage(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress,
                 int32_t PageNumber, int32_t PaperWidth, int32_t PaperHeight);
// The page's ASCII85 image data; returns the count of base-85 characters.
int64_t WritePSImageData(TMemoryStream& Data, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress);
// Value in decimal, followed by blanks up to Width characters.
void IntToStrPadded(int64_t Value, int32_t Width, std::string& Text);

// Enhanced metafile: record type 1 and the " EMF" signature at offset 40 of 108 bytes.
// Windows metafile (plain or placeable): header type 1, header size 9 and parameter
// count 0. Both restore the position and answer False for streams shorter than they read.
bool IsEMFStream(TStream& Stream);
bool IsWMFStream(TStream& Stream);
