// ieconv's camera RAW side: a file whose extension is a camera RAW one, or whose content
// the decoder identifies (a DNG), is read through the RAW reader; -half reads it at half
// size, -thumbnail reads its thumbnail instead.
#include <cstring>
#include <string>

#include "imaging/io/IEFileFormats.h"
#include "imaging/io/IEFormatDetection.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/raw/ieraw.h"

namespace {
bool gHalf = false, gThumbnail = false;
}

bool IeconvRawOption(const char* Name) {
  if (std::strcmp(Name, "-half") == 0) return gHalf = true;
  if (std::strcmp(Name, "-thumbnail") == 0) return gThumbnail = true;
  return false;
}

bool IeconvReadsCameraRaw(const std::string& Path) { return DetectFileFormat(Path, false) == ioRAW; }

void IeconvReadCameraRaw(TStream& Stream, TIEBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
  Params.RAW_HalfSize = gHalf;
  Params.SetGetThumbnail(gThumbnail);
  DecodeRAWStream(Stream, &Bitmap, Params, Progress, false);
}
