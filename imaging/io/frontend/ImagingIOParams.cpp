// Reading a picture's parameters without its pixels: every reader in preview mode, over a
// scratch bitmap, so the working bitmap keeps its pixels whatever the bytes hold.
#include <filesystem>
#include <memory>
#include <system_error>

#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/IEFileFormats.h"
#include "imaging/io/IEFormatDetection.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/gif/IEGIF.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "imaging/io/jpeg2000/iej2000.h"
#include "imaging/io/png/pngfilt.h"
#include "imaging/io/psd/IEPSD.h"
#include "imaging/io/raster/bmpfilt.h"
#include "imaging/io/raster/icofilt.h"
#include "imaging/io/raster/pcxfilt.h"
#include "imaging/io/raster/psfilt.h"
#include "imaging/io/raster/pxmfilt.h"
#include "imaging/io/raster/tgafilt.h"
#include "imaging/io/raster/wbmpfilt.h"
#include "imaging/io/raw/ieraw.h"
#include "imaging/io/tiff/tifffilt.h"

namespace {
constexpr int32_t kParamsBuffer = 8192;
}

// Reading parameters never raises, not even from a finish handler.
void TImagingIO::FinishQuietly() {
  // Both format-specific entry points call this last, once FileType is settled, so an exception
  // swallowed here leaves the recorded result standing.
  try {
    DoFinishWork();
  } catch (...) {
  }
}

// The reader of Params.FileType on Stream, preview only.
void TImagingIO::ReadParams(TStream& Stream) {
  // A reference to the object's own parameters, so readers given p write straight into them and a
  // reader that throws midway can leave some fields filled. The callers then mark failure by
  // setting FileType to 0.
  TIOParamsVals& p = *fParams;
  TProgressRec progress;
  // Readers get the address of fAborting, not a copy, so a flag raised during decoding is still
  // visible when the entry points test it afterwards.
  progress.Aborting = &fAborting;
  TIEBitmap scratch;
  std::unique_ptr<TIEMask> mask;
  switch (p.FileType) {
    case ioTIFF: {
      int32_t pages = 0;
      DecodeTIFFStream(&scratch, Stream, pages, p, progress, true, mask, false, false, false, false, nullptr);
      break;
    }
    case ioGIF: {
      int32_t frames = 0;
      // The GIF reader takes a raw pointer instead of the unique_ptr handed to other readers, so
      // whatever it leaves there is deleted by hand. Deleting null is harmless.
      TIEMask* gifMask = nullptr;
      DecodeGIFStream(Stream, &scratch, frames, p, progress, true, gifMask, false);
      delete gifMask;
      break;
    }
    case ioJPEG:
      DecodeJPEGStream(&Stream, nullptr, &scratch, p, progress, true, false, true, false, true, true, -1,
                       p.IsNativePixelFormat);
      break;
    case ioPCX: DecodePCXStream(Stream, &scratch, p, Stream.GetSize(), progress, true); break;
    case ioBMP:
      DecodeBMPStream(Stream, &scratch, Stream.GetSize(), p, progress, true, false, mask, false);
      break;
    case ioICO: DecodeICOStream(Stream, &scratch, p, true, progress, mask, false, true); break;
    case ioCUR: DecodeCURStream(Stream, &scratch, p, true, progress, mask, false); break;
    case ioPNG: DecodePNGStream(Stream, &scratch, p, true, progress); break;
    case ioWMF:
    case ioEMF: ReadMetafileParams(Stream); break;
    case ioTGA: DecodeTGAStream(Stream, &scratch, p, progress, true, mask, false); break;
    case ioPXM: DecodePXMStream(Stream, &scratch, p, progress, true); break;
    case ioJP2:
    case ioJ2K: DecodeJ2KStream(Stream, &scratch, p, progress, true); break;
    case ioWBMP: DecodeWBMPStream(Stream, &scratch, p, progress, true); break;
    case ioDCX: DecodeDCXStream(Stream, &scratch, p, progress, true); break;
    case ioPSD: DecodePSDStream(Stream, nullptr, p, progress, false, nullptr); break;
    case ioRAW: DecodeRAWStream(Stream, &scratch, p, progress, true); break;
    // No reader runs for these types, yet this isn't a failure: FileType keeps the requested
    // format and the other fields stay as ResetInfo left them.
    case ioAVI:
    case ioPS:
    case ioPDF:
      break;
    default:
      // Formats outside the built-in list go through the registered format table. An unknown type,
      // or one without a read function, is passed over without an exception, so FileType stays as
      // requested.
      if (TIEFileFormatInfo* info = FindFileFormatByType(p.FileType))
        if (info->ReadFunction) info->ReadFunction(Stream, &scratch, &p, progress, true);
      break;
  }
}

void TImagingIO::ParamsFromFileFormat(const std::string& FileName, int32_t Format) {
  TIOParamsVals& p = *fParams;
  // ReadParams switches on this value after ResetInfo has run, so ResetInfo must leave FileType
  // alone.
  p.FileType = Format;
  std::unique_ptr<TIEWideFileStream> file;
  std::unique_ptr<TIEBufferedReadStream> buffered;
  try {
    p.ResetInfo();
    // Raised until the file is open, so a missing or unreadable file ends with fAborting true,
    // while an exception from a reader doesn't raise it by itself.
    fAborting = true;
    // Only regular files: opening a FIFO or a device would wait, or read without end.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(FileName, ec)) throw EFOpenError(FileName);
    file = std::make_unique<TIEWideFileStream>(FileName, fmOpenRead | fmShareDenyWrite);
    buffered = std::make_unique<TIEBufferedReadStream>(*file, kParamsBuffer, GetIEGlobalSettings().UseRelativeStreams);
    fAborting = false;
    ReadParams(*buffered);
  } catch (...) {
    p.FileType = 0;
  }
  // A reader may stop on the abort flag and return normally, without reaching the catch block, so
  // the flag is tested separately.
  if (fAborting) p.FileType = 0;
  p.FileName = FileName;
  // The buffer reads through the file stream and must go first. Both are released before
  // FinishQuietly, so the file is no longer held open when the finish work runs.
  buffered.reset();
  file.reset();
  FinishQuietly();
}

void TImagingIO::ParamsFromStreamFormat(TStream& Stream, int32_t Format) {
  TIOParamsVals& p = *fParams;
  try {
    // The outer try covers building the buffer, the inner one the reading. The buffer is destroyed
    // at the end of the outer block, before FinishQuietly.
    TIEBufferedReadStream buffered(Stream, kParamsBuffer, GetIEGlobalSettings().UseRelativeStreams);
    p.FileType = Format;
    try {
      p.ResetInfo();
      fAborting = false;
      ReadParams(buffered);
    } catch (...) {
      p.FileType = 0;
    }
  } catch (...) {
    p.FileType = 0;
  }
  if (fAborting) p.FileType = 0;
  FinishQuietly();
}

void TImagingIO::ParamsFromFile(const std::string& FileName) {
  try {
    // Detection runs before ParamsFromFileFormat enters its own try, hence this one. If detection
    // throws, FileName is not updated and no finish work runs.
    ParamsFromFileFormat(FileName, DetectFileFormat(FileName, true));
  } catch (...) {
    fParams->FileType = 0;
  }
}

void TImagingIO::ParamsFromStream(TStream& Stream) {
  try {
    // Nothing here rewinds the stream between the two steps, so decoding starts wherever
    // DetectStreamFormat leaves the position.
    ParamsFromStreamFormat(Stream, DetectStreamFormat(Stream));
  } catch (...) {
    fParams->FileType = 0;
  }
}

void TImagingIO::ParamsFromBuffer(const void* Buffer, int32_t BufferSize, int32_t Format) {
  if (!Buffer || BufferSize <= 0) {
    // An empty buffer is reported through fAborting alone: FileType keeps its earlier value and no
    // finish work runs.
    fAborting = true;
    return;
  }
  TIEMemStream s(Buffer, BufferSize);
  // Format 0 asks for detection; the same value in FileType afterwards means that reading failed.
  if (Format != 0) ParamsFromStreamFormat(s, Format);
  else ParamsFromStream(s);
}
