// The dispatchers of TImagingIO: a file name, a stream, a memory buffer or a file-type
// number turned into the call of one format's member, or of a reader or writer that other
// code registered in the format registry.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "framework/SysUtils.h"
#include "imaging/core/proc/IEView.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/io/IEFileFormats.h"
#include "imaging/io/IEFormatDetection.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/frontend/ImagingIOAVI.h"
#include "imaging/io/frontend/ImagingIOURL.h"
#include "imaging/io/frontend/ImagingIOSupport.h"
#include "imaging/io/imagingio.h"

using namespace ImagingIOSupport;

namespace {

// One saveable format: a file goes to Save when either the caller's number or the file's extension
// matches the row.
struct TSaveRow {
  int32_t Number;
  const char* Exts;  // lower case, with dots, blank-separated
  void (TImagingIO::*Save)(const std::string&);
};

// Tested in this order; the number and the extension together, so "x.jpg" is JPEG whatever
// number is passed.
const TSaveRow kSaveRows[] = {
    {ioJPEG, ".jpg .jpeg .jpe .jif", &TImagingIO::SaveToFileJpeg},
    {ioJP2, ".jp2", &TImagingIO::SaveToFileJP2},
    {ioJ2K, ".j2k .jpc .j2c", &TImagingIO::SaveToFileJ2K},
    {ioPCX, ".pcx", &TImagingIO::SaveToFilePCX},
    {ioDCX, ".dcx", &TImagingIO::SaveToFileDCX},
    {ioGIF, ".gif", &TImagingIO::SaveToFileGIF},
    {ioTIFF, ".tif .tiff .fax .g3f .g3n", &TImagingIO::SaveToFileTIFF},
    {ioPNG, ".png", &TImagingIO::SaveToFilePNG},
    {ioBMP, ".bmp .dib .rle", &TImagingIO::SaveToFileBMP},
    {ioTGA, ".tga .targa .vda .icb .vst .win", &TImagingIO::SaveToFileTGA},
    {ioPXM, ".pxm .pbm .pgm .ppm", &TImagingIO::SaveToFilePXM},
    {ioICO, ".ico", &TImagingIO::SaveToFileICO},
    {ioWBMP, ".wbmp", &TImagingIO::SaveToFileWBMP},
    {ioPS, ".ps .eps", &TImagingIO::SaveToFilePS},
    {ioPSD, ".psd .psb", &TImagingIO::SaveToFilePSD},
};

bool ExtInList(const std::string& Ext, const char* List) {
  if (Ext.empty()) return false;
  const std::string padded = std::string(" ") + List + " ";
  return padded.find(" " + Ext + " ") != std::string::npos;
}

// The registry's own formats carry do-nothing markers instead of functions; they are no
// reader or writer.
bool CanRead(const TIEFileFormatInfo* Info) { return Info && Info->ReadFunction && Info->ReadFunction != &InternalFormatRead; }
bool CanWrite(const TIEFileFormatInfo* Info) { return Info && Info->WriteFunction && Info->WriteFunction != &InternalFormatWrite; }

}  // namespace

namespace {
// Set by the two IESet functions below and read by loads that may run on an I/O thread, hence
// atomic. While gObjectFormats is null, saving an object file raises and loading one fails.
std::atomic<TIELayersFlattener> gLayersFlattener{nullptr};
std::atomic<const TIEObjectFormats*> gObjectFormats{nullptr};
}  // namespace

// ---- saving -----------------------------------------------------------------------------------

void TImagingIO::SaveToFile(const std::string& FileName, int32_t ImageFormat) {
  if (FileName.empty()) return;
  const std::string ext = ExtractFileExtLower(FileName, true);
  // The first row matching in either way wins, so the order of the rows matters: "a.tif" with
  // ioPNG is saved as TIFF, because the TIFF row comes before the PNG row.
  for (const TSaveRow& row : kSaveRows)
    if (row.Number == ImageFormat || ExtInList(ext, row.Exts)) return (this->*row.Save)(FileName);
  // A vector view keeps its layers and objects in one file.
  if (fImagingView && (ImageFormat == ioALL || ext == ".all")) {
    // Loaded once into a local, so the null test and the call use the same pointer even if another
    // thread replaces it.
    const TIEObjectFormats* formats = gObjectFormats.load();
    if (!formats) throw EInvalidCast("Invalid class typecast");
    return formats->SaveAll(fImagingView, FileName, -1);
  }
  // A layered view keeps its layers in a layers file.
  if (fImagingView && (ImageFormat == ioLYR || ext == ".lyr")) {
    // Only a TImagingView has layers to save; another kind of view raises instead of writing a
    // file without them.
    auto* view = dynamic_cast<::TImagingView*>(fImagingView);
    if (!view) throw EInvalidCast("Invalid class typecast");
    return view->LayersSaveToFile(FileName, -1);
  }
  SaveRegistry(nullptr, FileName, ImageFormat);
}

// A stream has no extension, so the number alone decides here, unlike in SaveToFile.
void TImagingIO::SaveToStream(TStream& Stream, int32_t FileType) {
  switch (FileType) {
    case ioTIFF: return SaveToStreamTIFF(Stream);
    case ioGIF: return SaveToStreamGIF(Stream);
    case ioJPEG: return SaveToStreamJpeg(Stream);
    case ioPCX: return SaveToStreamPCX(Stream);
    case ioBMP: return SaveToStreamBMP(Stream);
    case ioICO: return SaveToStreamICO(Stream);
    case ioPNG: return SaveToStreamPNG(Stream);
    case ioTGA: return SaveToStreamTGA(Stream);
    case ioPXM: return SaveToStreamPXM(Stream);
    case ioJP2: return SaveToStreamJP2(Stream);
    case ioJ2K: return SaveToStreamJ2K(Stream);
    case ioWBMP: return SaveToStreamWBMP(Stream);
    case ioPS: return SaveToStreamPS(Stream);
    case ioDCX: return SaveToStreamDCX(Stream);
    case ioPSD: return SaveToStreamPSD(Stream);
    default: return SaveRegistry(&Stream, "", FileType);
  }
}

// Serves both forms: a non-null Stream is written directly, otherwise FileName is created.
void TImagingIO::SaveRegistry(TStream* Stream, const std::string& FileName, int32_t ImageFormat) {
  if (Stream) fAborting = false;
  // The stream form and a number from 0 up look the format up by number; a negative number leaves
  // the choice to the extension.
  TIEFileFormatInfo* info = Stream || ImageFormat >= 0 ? FindFileFormatByType(ImageFormat)
                                                       : FindFileFormatByExtension(ExtractFileExtLower(FileName, true));
  // A format without a writer of its own (the library's formats without a member here)
  // is a failure: no empty file reported as written.
  if (!CanWrite(info)) {
    fAborting = true;
    return;
  }
  if (Stream) {
    // The handed-over job repeats the public call from the start. The stream is captured by
    // address, so the caller must keep it alive until the job has run; the file name is copied.
    if (HandOver([this, Stream, ImageFormat] { SaveToStream(*Stream, ImageFormat); })) return;
  } else if (HandOver([this, FileName, ImageFormat] { SaveToFile(FileName, ImageFormat); })) {
    return;
  }
  TFinishGuard finish(*this);
  // Failure is assumed until the writer is about to start, so an early return or an exception
  // while the file is being created leaves Aborting set.
  fAborting = true;
  if (!PrepareWorkingBitmap(0)) return;
  To24Unless(fIEBitmap);
  const TIEWriteImageStream write = info->WriteFunction;
  TProgressRec progress = MakeProgress();
  if (Stream) {
    fAborting = false;
    write(*Stream, fIEBitmap, fParams.get(), progress);
    return;
  }
  TSaveFile file(FileName);
  fAborting = false;
  fParams->FileName = FileName;
  fParams->FileType = info->FileType;
  write(file.Stream(), fIEBitmap, fParams.get(), progress);
  // The file is committed only if the writer finished without aborting; a partial result is
  // discarded.
  if (fAborting) {
    file.Discard();
  } else if (!file.Commit()) {
    fAborting = true;
    file.RaiseIfWrittenInPlace();
  }
  // Set a second time because the writer was given fParams and may have changed them.
  fParams->FileName = FileName;
  fParams->FileType = info->FileType;
}

// ---- loading ----------------------------------------------------------------------------------

int32_t TImagingIO::LoadInternalFile(const std::string& FileName, int32_t FileType, bool ByFormat) {
  // The answer has three values: 1 loaded, 0 failed, and -1 when this table has no loader for the
  // type, which sends the caller on to the registry. ByFormat is true when the format was named by
  // number rather than found by the file's extension.
  switch (FileType) {
    // For TIFF and GIF, success is read from fAborting instead of the loader's return value.
    case ioTIFF: LoadFromFileTIFF(FileName); return !fAborting;
    case ioGIF: LoadFromFileGIF(FileName); return !fAborting;
    case ioJPEG: return LoadFromFileJpeg(FileName);
    case ioPCX: return LoadFromFilePCX(FileName);
    case ioBMP: return LoadFromFileBMP(FileName);
    case ioICO: return LoadFromFileICO(FileName);
    case ioCUR: return LoadFromFileCUR(FileName);
    case ioPNG: return LoadFromFilePNG(FileName);
    case ioTGA: return LoadFromFileTGA(FileName);
    case ioPXM: return LoadFromFilePXM(FileName);
    case ioJP2: return LoadFromFileJP2(FileName);
    case ioJ2K: return LoadFromFileJ2K(FileName);
    case ioWBMP: return LoadFromFileWBMP(FileName);
    case ioDCX: return LoadFromFileDCX(FileName);
    case ioPSD: return LoadFromFilePSD(FileName);
    case ioWMF:
    case ioEMF: return ImportMetafile(FileName, -1, -1, true);
    case ioLYR: {
      // The stream lives only in this block, which is enough because LoadLayersFile finishes its
      // work before returning.
      TIEWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
      return LoadLayersFile(file, true);
    }
    case ioIEV:
    case ioALL: {
      TIEWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
      return LoadObjectsFile(file, FileType, true);
    }
    case ioRAW: return LoadFromFileRAW(FileName);
    case ioBMPRAW: return ByFormat ? int32_t(LoadFromFileBMPRAW(FileName)) : -1;
    // With -1 LoadFromFile goes by the extension. If that leads back here, ByFormat is false and
    // the answer is -1, so the calls cannot go round in circles.
    default: return ByFormat ? int32_t(LoadFromFile(FileName, -1)) : -1;
  }
}

void IESetLayersFlattener(TIELayersFlattener Flattener) { gLayersFlattener.store(Flattener); }

void IESetObjectFormats(const TIEObjectFormats* Formats) { gObjectFormats.store(Formats); }

bool TImagingIO::LoadObjectsFile(TStream& Stream, int32_t FileType, bool FileForm) {
  TFinishGuard finish(*this);
  fAborting = false;
  bool result = false;
  try {
    if (const TIEObjectFormats* formats = gObjectFormats.load()) {
      // A negative answer means the view did not take the file, 0 that loading failed and 1 that
      // it worked. Only a negative one goes on to flattening, and then only for a file: a stream
      // without a view to take it fails.
      const int32_t into = fImagingView ? formats->LoadIntoView(fImagingView, Stream, FileType) : -1;
      if (into >= 0) {
        result = into == 1;
      } else if (FileForm && PrepareWorkingBitmap(0)) {
        result = formats->Flatten(Stream, FileType, fIEBitmap);
        Update();
      }
    }
  } catch (const Exception&) {
    // A damaged file is a failed load, as for every other format.
    result = false;
  }
  // This also covers the case where no object formats are installed, since result is then still
  // false.
  if (!result) fAborting = true;
  fParams->FileType = FileType;
  return result;
}

bool TImagingIO::LoadLayersFile(TStream& Stream, bool FileForm) {
  TFinishGuard finish(*this);
  fAborting = false;
  bool result = false;
  try {
    // The cast gives null both without a view and for a view that is not a TImagingView. The
    // layers are then merged into the working bitmap, but only for a file and with a flattener
    // installed.
    if (auto* view = dynamic_cast<::TImagingView*>(fImagingView)) {
      result = view->LayersLoadFromStream(Stream);
    } else if (TIELayersFlattener flatten = gLayersFlattener.load(); FileForm && flatten && PrepareWorkingBitmap(0)) {
      result = flatten(Stream, fIEBitmap);
      Update();
    }
  } catch (const Exception&) {
    // A damaged layers file is a failed load, as for every other format.
    result = false;
  }
  if (!result) fAborting = true;
  fParams->FileType = ioLYR;
  return result;
}

bool TImagingIO::LoadRegistryFile(const std::string& FileName, TIEReadImageStream Read, int32_t ImageFormat) {
  // Cleared before anything can fail, so a failed load does not show the details of the previous
  // file.
  fParams->FileName.clear();
  fParams->FileType = 0;
  fParams->ResetInfo();
  if (!Read) {
    TFinishGuard finish(*this);
    fAborting = true;
    return false;
  }
  // The job calls LoadFromFile again with the same number, so the format is chosen anew on the I/O
  // thread. True here means only that the load was handed over; its outcome shows later in
  // Aborting.
  if (HandOver([this, FileName, ImageFormat] { LoadFromFile(FileName, ImageFormat); })) return true;
  // Created after the handover, so the finish notification comes from the call that does the work
  // and not from the one that queued it.
  TFinishGuard finish(*this);
  if (!BeginRegistryRead()) return false;
  TIEWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  const TIEFileFormatInfo* info = FindFileFormatByExtension(ExtractFileExtLower(FileName, true));
  fParams->FileName = FileName;
  fParams->FileType = info ? info->FileType : 0;
  return FinishRegistryRead(file, Read);
}

bool TImagingIO::BeginRegistryRead() {
  fAborting = false;
  if (!PrepareWorkingBitmap(0)) {
    fAborting = true;
    return false;
  }
  // An alpha channel left from the previous picture would otherwise stay attached to the new one.
  fIEBitmap->RemoveAlphaChannel(false, 0xFFFFFF);
  return true;
}

bool TImagingIO::FinishRegistryRead(TStream& Stream, TIEReadImageStream Read) {
  TProgressRec progress = MakeProgress();
  // An exception from a registered reader becomes a failed load. The steps after it still run, so
  // the resolution and the display are brought up to date in that case too.
  try {
    Read(Stream, fIEBitmap, fParams.get(), progress, false);
  } catch (...) {
    fAborting = true;
  }
  ApplyDefaultDPI();
  if (AutoAdjustDPI) AdjustDPI();
  SyncViewDPI();
  Update();
  return !fAborting;
}

// There is no handover here because both callers have already offered the load to the I/O thread.
bool TImagingIO::LoadRegistryStream(TStream& Stream, TIEReadImageStream Read) {
  fParams->ResetInfo();
  fParams->FileName.clear();
  fParams->FileType = 0;
  TFinishGuard finish(*this);
  if (!Read) {
    fAborting = true;
    return false;
  }
  return BeginRegistryRead() && FinishRegistryRead(Stream, Read);
}

// A positive ImageFormat names the format. With -9 the extension is tried first and the content
// after it; other values use the extension alone. A URL or an ".avi" name is dealt with before the
// number is looked at.
bool TImagingIO::LoadFromFile(const std::string& FileName, int32_t ImageFormat) {
  if (!fIEBitmap) return false;
  if (FileName.empty()) {
    TFinishGuard finish(*this);
    fAborting = true;
    return false;
  }
  if (GetURLKind(FileName) != 0)
    return LoadFromURL(*this, FileName, [this](TStream& Stream) { return LoadFromStream(Stream); });
  if (ExtractFileExtLower(FileName, true) == ".avi") {
    // The reader below lives only for this call: the whole call goes to the I/O thread.
    if (HandOver([this, FileName, ImageFormat] { LoadFromFile(FileName, ImageFormat); })) return true;
    TImagingIOAVI avi(*this);
    // A count of 0 means the file could not be opened or has no frames. The frame taken is the one
    // ImageIndex names, and the local object closes the file on return.
    if (!(avi.OpenAVIFile(FileName) > 0 && avi.LoadFromAVI(fParams->ImageIndex()))) return false;
    fParams->FileName = FileName;
    fParams->FileType = ioAVI;
    return true;
  }
  if (ImageFormat > 0) return LoadFromFileFormat(FileName, ImageFormat);
  TIEFileFormatInfo* info = FindFileFormatByExtension(ExtractFileExtLower(FileName, true));
  bool result = false, hasRow = false;
  if (!info) {
    TFinishGuard finish(*this);
    fAborting = true;
  } else {
    // Zero or more means a built-in loader ran and its answer stands; -1 leads on to a registered
    // reader, if there is one.
    const int32_t internal = info->InternalFormat ? LoadInternalFile(FileName, info->FileType, false) : -1;
    hasRow = internal >= 0;
    if (hasRow) result = internal != 0;
    else if (CanRead(info)) result = LoadRegistryFile(FileName, info->ReadFunction, ImageFormat);
    else {
      fParams->FileName.clear();
      fParams->FileType = 0;
      fParams->ResetInfo();
    }
  }
  if (!result && ImageFormat == -9) {
    const int32_t detected = DetectFileFormat(FileName, false);
    // A type that has just failed is not tried again. A PNG file named "a.jpg" fails as JPEG, is
    // detected as ioPNG and is then loaded as PNG.
    if (detected > 0 && !(info && info->FileType == detected)) {
      // Clears the failure left by the first attempt before the second one starts.
      fAborting = false;
      return LoadFromFileFormat(FileName, detected);
    }
  }
  // Reports the failure when no loader ran at all. The branch for an unknown extension and
  // LoadRegistryFile have finish guards of their own, so they are left out here.
  if (info && !result && !hasRow && !CanRead(info)) {
    TFinishGuard finish(*this);
    fAborting = true;
  }
  return result;
}

// The bool is not read: both values give the extension first and then the content.
bool TImagingIO::LoadFromFile(const std::string& FileName, bool) { return LoadFromFile(FileName, int32_t(-9)); }

// Content comes first here, the reverse of -9 in LoadFromFile. The extension is used only when the
// content is not recognised, and -1 avoids a second detection.
bool TImagingIO::LoadFromFileAuto(const std::string& FileName) {
  const int32_t detected = DetectFileFormat(FileName, false);
  return detected > 0 ? LoadFromFileFormat(FileName, detected) : LoadFromFile(FileName, int32_t(-1));
}

bool TImagingIO::LoadFromFileFormat(const std::string& FileName, int32_t FileFormat) {
  TIEFileFormatInfo* info = FindFileFormatByType(FileFormat);
  if (!info) return false;
  if (info->InternalFormat) {
    const int32_t r = LoadInternalFile(FileName, FileFormat, true);
    if (r >= 0) return r != 0;
  }
  // Without a usable reader a null is passed on purpose: LoadRegistryFile then clears the file
  // details, sets Aborting and gives the finish notification.
  return LoadRegistryFile(FileName, CanRead(info) ? info->ReadFunction : nullptr, FileFormat);
}

// Answers like LoadInternalFile: 1 loaded, 0 failed, -1 for a type that is left to the registry.
int32_t TImagingIO::LoadInternalStream(TStream& Stream, int32_t FileType, bool ByFormat) {
  switch (FileType) {
    case ioTIFF: LoadFromStreamTIFF(Stream); return !fAborting;
    case ioGIF: LoadFromStreamGIF(Stream); return !fAborting;
    case ioJPEG: return LoadFromStreamJpeg(Stream);
    case ioPCX: return LoadFromStreamPCX(Stream);
    case ioBMP: return LoadFromStreamBMP(Stream);
    case ioICO: return LoadFromStreamICO(Stream);
    case ioCUR: return LoadFromStreamCUR(Stream);
    case ioPNG: return LoadFromStreamPNG(Stream);
    case ioTGA: return LoadFromStreamTGA(Stream);
    case ioPXM: return LoadFromStreamPXM(Stream);
    case ioJP2: return LoadFromStreamJP2(Stream);
    case ioJ2K: return LoadFromStreamJ2K(Stream);
    case ioDCX: return LoadFromStreamDCX(Stream);
    case ioPSD: return LoadFromStreamPSD(Stream);
    // Not told by content: only a caller that names the format reads these.
    case ioWBMP: return ByFormat ? int32_t(LoadFromStreamWBMP(Stream)) : 0;
    case ioBMPRAW: return ByFormat ? int32_t(LoadFromStreamBMPRAW(Stream)) : 0;
    case ioWMF:
    case ioEMF:
      // A named metafile still goes through detection, which comes back here with ByFormat false
      // and reaches ImportMetafile below if the content is a metafile.
      if (ByFormat) return LoadFromStream(Stream);
      return ImportMetafile(Stream, -1, -1, true);
    case ioRAW: return LoadFromStreamRAW(Stream);
    case ioLYR: return LoadLayersFile(Stream, false);
    case ioIEV:
    case ioALL: return LoadObjectsFile(Stream, FileType, false);
    case 0: return ByFormat ? int32_t(LoadFromStream(Stream)) : 0;
    // These answer 0 and not -1, so the load fails here without asking the registry for a reader.
    case ioAVI:
    case ioPS:
    case ioPDF:
    case 22:
    case 23: return 0;
    default: return -1;
  }
}

bool TImagingIO::LoadFromStream(TStream& Stream) {
  // Detection reads from the stream, so the position is put back for the loader. The picture may
  // begin in the middle of a stream, hence the saved position and not 0.
  const int64_t start = Stream.GetPosition();
  const int32_t detected = DetectStreamFormat(Stream);
  Stream.SetPosition(start);
  TIEFileFormatInfo* info = detected > 0 ? FindFileFormatByType(detected) : nullptr;
  if (!info) {
    fAborting = true;
    return false;
  }
  if (info->InternalFormat) {
    const int32_t r = LoadInternalStream(Stream, detected, false);
    if (r >= 0) return r != 0;
  }
  // The stream is captured by reference and must stay alive until the I/O thread has read it.
  if (HandOver([this, &Stream] { LoadFromStream(Stream); })) return true;
  return LoadRegistryStream(Stream, CanRead(info) ? info->ReadFunction : nullptr);
}

bool TImagingIO::LoadFromStreamFormat(TStream& Stream, int32_t FileFormat) {
  if (FileFormat == 0) return LoadFromStream(Stream);
  TIEFileFormatInfo* info = FindFileFormatByType(FileFormat);
  if (!info) return false;
  if (info->InternalFormat) {
    const int32_t r = LoadInternalStream(Stream, FileFormat, true);
    // As for files, only -1 goes on to the registry; a built-in loader that failed is not followed
    // by a second attempt.
    if (r >= 0) return r != 0;
  }
  if (HandOver([this, &Stream, FileFormat] { LoadFromStreamFormat(Stream, FileFormat); })) return true;
  return LoadRegistryStream(Stream, CanRead(info) ? info->ReadFunction : nullptr);
}

bool TImagingIO::LoadFromBuffer(const void* Buffer, int32_t BufferSize, int32_t Format) {
  if (!Buffer || BufferSize <= 0) {
    fAborting = true;
    return false;
  }
  TIEMemStream stream(Buffer, BufferSize);
  // Format 0 leaves the choice to the content of the buffer; another number selects that format
  // directly.
  return Format != 0 ? LoadFromStreamFormat(stream, Format) : LoadFromStream(stream);
}
