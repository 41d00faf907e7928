#include "imaging/io/IEInit.h"

#include <mutex>

#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/io/IEFileFormats.h"
#include "imaging/io/tiff/IECCITT.h"
#include "imaging/io/tiff/IETIFFLZW.h"

namespace {
std::mutex gUnitLock;
}

void InitializeImageIOUnit() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIEImagingGlobalSettings& g = GetIEGlobalSettings();
    // Only empty slots: a program that installed its own coders keeps them.
    if (!g.DefTIFF_LZWDECOMPFUNC) g.DefTIFF_LZWDECOMPFUNC = reinterpret_cast<void*>(&TIFFLZWDecompress);
    if (!g.DefTIFF_LZWCOMPFUNC) g.DefTIFF_LZWCOMPFUNC = reinterpret_cast<void*>(&TIFFLZWCompress);
    BuildCCITTCodeTrees();
  });
  // The format registry and the plug-in list follow the unit's start and stop, so a
  // program may stop the unit and start it again.
  std::lock_guard<std::mutex> lock(gUnitLock);
  if (!FileFormatRegistry()) BuildFileFormatRegistry();
  CreateIOPluginList();
}

void FinalizeImageIOUnit() {
  std::lock_guard<std::mutex> lock(gUnitLock);
  UnloadIOPlugins();
  FreeFileFormatRegistry();
  FreeIOPluginList();
}
