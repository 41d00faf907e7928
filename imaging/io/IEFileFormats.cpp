// The format registry over the global settings' FileFormats list.
#include "imaging/io/IEFileFormats.h"

#include <dlfcn.h>

#include "imaging/core/util/IEGlobalSettings.h"

namespace {

using TFormatList = std::vector<TIEFileFormatInfo*>;

// The registry's owner. The global settings' FileFormats shows the same list, but the
// settings object may be destroyed and made anew while the unit runs; the list must
// neither leak with it nor be lost to the lookups.
TFormatList* gRegistry = nullptr;

// Deletes the entries as well as the list, so pointers obtained from earlier lookups end here too.
// The argument is a copy of the pointer: the caller has to reset or replace gRegistry itself.
void FreeList(TFormatList* list) {
  if (!list) return;
  for (TIEFileFormatInfo* info : *list) delete info;
  delete list;
}

// Changes only A to Z, whatever the locale, so bytes of multi-byte characters pass through
// unaltered.
std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// The ";"-separated items of a list, as written.
std::vector<std::string> SplitItems(const std::string& list) {
  std::vector<std::string> items;
  // No items, rather than one empty item. Otherwise an empty extension would match type 21, whose
  // Extensions is empty, and a file name without an extension would find that entry.
  if (list.empty()) return items;
  size_t start = 0;
  for (;;) {
    const size_t semi = list.find(';', start);
    // In "JPG;JPEG" the first pass finds the separator at 3 and takes "JPG"; the second starts at
    // 4, finds none and takes the rest.
    items.push_back(list.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return items;
}

}  // namespace

TIEFileFormatInfo::TIEFileFormatInfo(int32_t AFileType, std::string AFullName, std::string AExtensions,
                                     std::string ASuitableExtension, bool AInternalFormat, TPreviewParams ADialogPage,
                                     TIEReadImageStream AReadFunction, TIEWriteImageStream AWriteFunction,
                                     TIETryImageStream ATryFunction)
    : FileType(AFileType),
      FullName(std::move(AFullName)),
      Extensions(std::move(AExtensions)),
      SuitableExtension(std::move(ASuitableExtension)),
      InternalFormat(AInternalFormat),
      DialogPage(ADialogPage),
      ReadFunction(AReadFunction),
      WriteFunction(AWriteFunction),
      TryFunction(ATryFunction) {}

// Only the address matters: not being null, it marks the format as readable. A call does nothing
// and reports nothing, so a caller has to pick the codec by file type.
void InternalFormatRead(TStream&, TIEBitmap*, TIOParamsVals*, TProgressRec&, bool) {}
void InternalFormatWrite(TStream&, TIEBitmap*, TIOParamsVals*, TProgressRec&) {}
// Always answers no, so the registry pass in DetectStreamFormat cannot choose a built-in entry.
bool InternalFormatTry(TStream&, int32_t) { return false; }

TFormatList* FileFormatRegistry() { return gRegistry; }

// Duplicates are not refused: a second entry with the same type is hidden from the lookup by type
// until the first is removed, but can still be found by an extension of its own.
void RegisterFileFormat(TIEFileFormatInfo* Info) {
  if (!Info) return;
  // "JPG;JPEG" gives "JPG"; with no separator find returns npos and the whole string is taken.
  if (Info->SuitableExtension.empty()) Info->SuitableExtension = Info->Extensions.substr(0, Info->Extensions.find(';'));
  if (!gRegistry) {
    gRegistry = new TFormatList;
    GetIEGlobalSettings().FileFormats = gRegistry;
  }
  gRegistry->push_back(Info);
}

// Removes one entry, the first with this type, and destroys it; pointers to it from earlier
// lookups become invalid.
void UnregisterFileFormat(int32_t FileType) {
  TIEFileFormatInfo* info = FindFileFormatByType(FileType);
  if (!info) return;
  TFormatList* list = FileFormatRegistry();
  for (auto it = list->begin(); it != list->end(); ++it)
    if (*it == info) {
      list->erase(it);
      // erase has invalidated the iterator, so the loop must not go on.
      break;
    }
  delete info;
}

TIEFileFormatInfo* FindFileFormatByType(int32_t FileType) {
  TFormatList* list = FileFormatRegistry();
  // 0 stands for no format, which is also what FileTypeFromExtension returns when nothing matches,
  // so its result can be passed on unchecked.
  if (FileType == 0 || !list) return nullptr;
  for (TIEFileFormatInfo* info : *list)
    if (info->FileType == FileType) return info;
  return nullptr;
}

TIEFileFormatInfo* FindFileFormatByExtension(const std::string& Ext) {
  std::string e = LowerAscii(Ext);
  // ".TIF" and "tif" both become "tif"; a second leading dot would remain.
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  TFormatList* list = FileFormatRegistry();
  if (!list) return nullptr;
  for (TIEFileFormatInfo* info : *list)
    for (const std::string& item : SplitItems(info->Extensions))
      if (LowerAscii(item) == e) return info;
  return nullptr;
}

int32_t FileTypeFromExtension(const std::string& Ext) {
  TIEFileFormatInfo* info = FindFileFormatByExtension(Ext);
  return info ? info->FileType : 0;
}

std::string GetFileFormatExtension(int32_t FileType, int32_t Index) {
  TIEFileFormatInfo* info = FindFileFormatByType(FileType);
  // The negative check must come before the cast to size_t below, which would turn -1 into a huge
  // index.
  if (!info || Index < 0) return {};
  const std::vector<std::string> items = SplitItems(info->Extensions);
  return size_t(Index) < items.size() ? items[size_t(Index)] : std::string();
}

// Counts by asking for items until an empty string comes back, which also happens past the end and
// for an unknown type: type 21 gives 0, and "A;;B" would give 1.
int32_t GetFileFormatExtensionCount(int32_t FileType) {
  int32_t n = 0;
  while (!GetFileFormatExtension(FileType, n).empty()) ++n;
  return n;
}

// Replaces the whole registry, including entries registered from outside, so those must be added
// after this call. The row order is the registration order the lookups follow.
void BuildFileFormatRegistry() {
  struct Row {
    int32_t type;
    const char* name;
    const char* exts;
    const char* suitable;
    TPreviewParams page;
    bool read, write;
  };
  static const Row rows[] = {
      {ioTIFF, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", "tiff", ppTIFF, true, true},
      {ioGIF, "CompuServe Bitmap", "GIF", "gif", ppGIF, true, true},
      {ioJPEG, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", "jpeg", ppJPEG, true, true},
      {ioPCX, "PaintBrush", "PCX", "pcx", ppPCX, true, true},
      {ioBMP, "Windows Bitmap", "BMP;DIB;RLE", "bmp", ppBMP, true, true},
      {21, "Raw Bitmap", "", "", 0, true, true},
      {ioICO, "Windows Icon", "ICO", "ico", 0, true, true},
      {ioCUR, "Windows Cursor", "CUR", "cur", 0, true, false},
      {ioPNG, "Portable Network Graphics", "PNG", "png", ppPNG, true, true},
      {ioWMF, "Windows Metafile", "WMF", "wmf", 0, true, false},
      {ioEMF, "Enhanced Windows Metafile", "EMF", "emf", 0, true, false},
      {ioTGA, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", "targa", ppTGA, true, true},
      {ioPXM, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", "pxm", 0, true, true},
      {ioWBMP, "Wireless Bitmap", "WBMP", "wbmp", 0, true, true},
      {ioJP2, "JPEG2000", "JP2", "jp2", ppJ2000, true, true},
      {ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", "j2k", ppJ2000, true, true},
      {17, "PostScript Level 2", "PS;EPS", "eps", 0, false, true},
      {18, "Adobe PDF", "PDF", "pdf", 0, false, true},
      {19, "Multipage PCX", "DCX", "dcx", 0, true, true},
      {20, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", "raw", 0, true, false},
      {24, "Photoshop PSD", "PSD;PSB", "psd", 0, true, true},
      {25, "Vectorial objects", "IEV", "iev", 0, true, true},
      {26, "Layers", "LYR", "lyr", 0, true, true},
      {27, "Layers and objects", "ALL", "all", 0, true, true},
  };
  // A new list; an older one is freed rather than left behind.
  FreeList(gRegistry);
  gRegistry = new TFormatList;
  // Published by hand because RegisterFileFormat does so only when it creates the list itself.
  GetIEGlobalSettings().FileFormats = gRegistry;
  for (const Row& r : rows)
    RegisterFileFormat(new TIEFileFormatInfo(r.type, r.name, r.exts, r.suitable, true, r.page,
                                             r.read ? &InternalFormatRead : nullptr,
                                             r.write ? &InternalFormatWrite : nullptr, &InternalFormatTry));
}

// With both pointers null the lookups find nothing, and a later registration starts a new list.
void FreeFileFormatRegistry() {
  FreeList(gRegistry);
  gRegistry = nullptr;
  GetIEGlobalSettings().FileFormats = nullptr;
}

namespace {
std::vector<TIEIOPlugin*>* gIOPlugins = nullptr;
}

std::vector<TIEIOPlugin*>* IOPlugins() { return gIOPlugins; }

// A second call keeps the existing list and the plug-ins in it.
void CreateIOPluginList() {
  if (!gIOPlugins) gIOPlugins = new std::vector<TIEIOPlugin*>;
}

void UnloadIOPlugins() {
  if (!gIOPlugins) return;
  for (TIEIOPlugin* p : *gIOPlugins) {
    // Unregistered before the library is closed, so no lookup can return an entry whose functions
    // lie in unloaded code.
    UnregisterFileFormat(p->FileType);
    if (!(p->Flags & TIEIOPlugin::ieplNoLock)) delete p->Lock;
    if (p->LibHandle) dlclose(p->LibHandle);
    delete p;
  }
  // The records are gone but the list stays, ready for further plug-ins.
  gIOPlugins->clear();
}

// Frees only the list, not the records, locks or libraries, so UnloadIOPlugins has to run first.
void FreeIOPluginList() {
  delete gIOPlugins;
  gIOPlugins = nullptr;
}
