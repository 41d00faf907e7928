// The registry of image file formats: one entry per format with its file-type number,
// display name, extensions, the extension proposed when saving, the options-dialog pages
// and whether it can be read, written and recognised by content. Built when the image I/O
// unit starts, freed when it stops; registration order decides between formats that claim
// the same extension. Filled at start-up and only read afterwards (no lock).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEProgress.h"

class TIOParamsVals;

// The pages of the options dialog, as a set in 2 bytes.
enum TPreviewParam : uint16_t {
  ppALL = 1 << 0, ppAUTO = 1 << 1, ppJPEG = 1 << 2, ppTIFF = 1 << 3, ppGIF = 1 << 4,
  ppBMP = 1 << 5, ppPCX = 1 << 6, ppPNG = 1 << 7, ppTGA = 1 << 8, ppJ2000 = 1 << 9
};
using TPreviewParams = uint16_t;

using TIEReadImageStream = void (*)(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals* IOParams,
                                    TProgressRec& Progress, bool Preview);
using TIEWriteImageStream = void (*)(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals* IOParams,
                                     TProgressRec& Progress);
using TIETryImageStream = bool (*)(TStream& Stream, int32_t TryingFormat);

class TIEFileFormatInfo : public TObject {
 public:
  TIEFileFormatInfo() = default;
  TIEFileFormatInfo(int32_t AFileType, std::string AFullName, std::string AExtensions,
                    std::string ASuitableExtension, bool AInternalFormat, TPreviewParams ADialogPage,
                    TIEReadImageStream AReadFunction, TIEWriteImageStream AWriteFunction,
                    TIETryImageStream ATryFunction);

  int32_t FileType = 0;
  std::string FullName;
  std::string Extensions;  // without dots, ";"-separated
  std::string SuitableExtension;
  bool InternalFormat = false;
  TPreviewParams DialogPage = 0;
  TIEReadImageStream ReadFunction = nullptr;    // null: cannot be read
  TIEWriteImageStream WriteFunction = nullptr;  // null: cannot be written
  TIETryImageStream TryFunction = nullptr;      // null: no content test
};

// The markers of the library's own formats (their codecs are called by file type).
void InternalFormatRead(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals* IOParams, TProgressRec& Progress,
                        bool Preview);
void InternalFormatWrite(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals* IOParams, TProgressRec& Progress);
bool InternalFormatTry(TStream& Stream, int32_t TryingFormat);

// An empty SuitableExtension becomes the first of the extensions; the registry owns Info.
void RegisterFileFormat(TIEFileFormatInfo* Info);
void UnregisterFileFormat(int32_t FileType);
// Null for 0 and for types without an entry; the first entry in registration order.
TIEFileFormatInfo* FindFileFormatByType(int32_t FileType);
// Case-insensitive, one leading "." removed; the first entry in registration order.
TIEFileFormatInfo* FindFileFormatByExtension(const std::string& Ext);
int32_t FileTypeFromExtension(const std::string& Ext);
// The Index-th item of the entry's extensions as written; empty when absent.
std::string GetFileFormatExtension(int32_t FileType, int32_t Index);
// Items up to the first empty one.
int32_t GetFileFormatExtensionCount(int32_t FileType);

// The built-in table; an earlier list is freed. The global settings' FileFormats points at
// the list.
void BuildFileFormatRegistry();
// Frees every entry and the list; the global settings' FileFormats becomes null.
void FreeFileFormatRegistry();
// The registry's list; null before it is built and after it is freed.
std::vector<TIEFileFormatInfo*>* FileFormatRegistry();

// ---- External I/O plug-ins ----------------------------------------------------------------

// One loaded plug-in library and the file type it registered.
struct TIEIOPlugin {
  static constexpr uint32_t ieplNoLock = 1;  // the plug-in needs no serialising lock
  int32_t FileType = 0;
  uint32_t Flags = 0;
  void* LibHandle = nullptr;  // from dlopen; closed when unloaded
  std::mutex* Lock = nullptr;
};
// The list of loaded plug-ins; null before the I/O unit starts and after it stops.
std::vector<TIEIOPlugin*>* IOPlugins();
void CreateIOPluginList();
// For each plug-in: unregisters its file type, frees its lock unless it has none, closes
// its library and frees the record; then empties the list.
void UnloadIOPlugins();
void FreeIOPluginList();
