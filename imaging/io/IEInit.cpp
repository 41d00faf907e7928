#include "imaging/io/IEInit.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "imaging/core/proc/IEClipboard.h"
#include "imaging/core/proc/IEProcUnit.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/io/IEFileFormats.h"
#include "imaging/io/IEInternetLib.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/gif/IEGIFLZW.h"
#include "imaging/io/tiff/IECCITT.h"
#include "imaging/io/tiff/IETIFFLZW.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/png/pngfilt.h"
#include "imaging/io/raw/ieraw.h"
#include "platform/Metafile.h"

namespace {
std::mutex gUnitLock;

// A PNG pasted from the clipboard: decoded aside, so that damaged bytes leave the image.
bool ImportClipboardPNG(TIEBitmap* Bitmap, const void* Data, size_t Size) {
  TMemoryStream s;
  s.WriteBuffer(Data, int64_t(Size));
  s.SetPosition(0);
  if (!IsPNG(s)) return false;
  TIEBitmap decoded;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  DecodePNGStream(s, &decoded, params, false, progress);
  if (aborting || decoded.IsEmpty()) return false;
  Bitmap->Assign(&decoded);
  return true;
}

// An enhanced metafile pasted from the clipboard: imported at its own size, with the
// unpainted area transparent.
bool ImportClipboardMetaFile(TIEBitmap* Bitmap, const void* Data, size_t Size) {
  PlatformMetafile::TMetafile meta;
  if (!meta.LoadFromBytes(static_cast<const uint8_t*>(Data), Size)) return false;
  std::unique_ptr<TImagingIO> io = TImagingIO::CreateFromBitmap(Bitmap);
  return io->ImportMetaFile(meta, -1, -1, true);
}
}

void InitializeImageIOUnit() {
  static std::once_flag once;
  std::call_once(once, [] {
    BuildCCITTCodeTrees();
    // Clipboard pastes of PNG files and enhanced metafiles.
    IESetClipboardImportHooks(&ImportClipboardPNG, &ImportClipboardMetaFile);
  });
  // The format registry and the plug-in list follow the unit's start and stop, so a
  // program may stop the unit and start it again.
  std::lock_guard<std::mutex> lock(gUnitLock);
  // Every start installs this layer's hooks in the processing core: CMYK through this
  // layer's conversion (profiles included), the core's own steps into the print log.
  IESetProcHooks(
      [](const TCMYK& c) {
        TRGB r;
        ConvertCMYKToRGB(uint32_t(c.c) | uint32_t(c.m) << 8 | uint32_t(c.y) << 16 | uint32_t(c.k) << 24, r);
        return r;
      },
      &TImagingIO::WritePrintLog);
  // Every start fills the empty coder slots, so settings made anew after an earlier start
  // get them too; a program that installed its own coders keeps them.
  TIEImagingGlobalSettings& g = GetIEGlobalSettings();
  if (!g.DefTIFF_LZWDECOMPFUNC) g.DefTIFF_LZWDECOMPFUNC = reinterpret_cast<void*>(&TIFFLZWDecompress);
  if (!g.DefTIFF_LZWCOMPFUNC) g.DefTIFF_LZWCOMPFUNC = reinterpret_cast<void*>(&TIFFLZWCompress);
  if (!g.DefGIF_LZWDECOMPFUNC) g.DefGIF_LZWDECOMPFUNC = reinterpret_cast<void*>(&GIFLZWDecompress);
  if (!g.DefGIF_LZWCOMPFUNC) g.DefGIF_LZWCOMPFUNC = reinterpret_cast<void*>(&GIFLZWCompress);
  // The last content test of the format detection: camera RAW through the decoder.
  RegisterCameraRawProbe();
  if (!FileFormatRegistry()) BuildFileFormatRegistry();
  BindWinInet();
  CreateIOPluginList();
}

void FinalizeImageIOUnit() {
  std::lock_guard<std::mutex> lock(gUnitLock);
  FreeCMYKProfiles();
  UnloadIOPlugins();
  FreeFileFormatRegistry();
  UnbindWinInet();
  FreeIOPluginList();
}
