// The processor's access to the clipboard: opening with retries, formats looked up by name
// among those present, and the importers of the clipboard formats the core cannot decode
// itself (PNG files and enhanced metafiles), which the file-format layer lends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/core/bitmap/IEBitmap.h"

// Opens the clipboard for the calling thread: up to 10 attempts 20 ms apart.
bool OpenClipboardRetry();
// The identifier of the format registered as Name when such data is on the clipboard now,
// else 0.
uint32_t FindClipboardFormat(const std::string& Name);

// Closes the clipboard when it goes out of scope (also on exceptions).
class TIEClipboardGuard {
 public:
  TIEClipboardGuard() : fOpen(OpenClipboardRetry()) {}
  ~TIEClipboardGuard();
  TIEClipboardGuard(const TIEClipboardGuard&) = delete;
  TIEClipboardGuard& operator=(const TIEClipboardGuard&) = delete;
  bool Opened() const { return fOpen; }

 private:
  bool fOpen;
};

// Replaces Bitmap with the picture of the Size bytes at Data; false (Bitmap unchanged or
// emptied by the decoder) when the bytes hold no such picture.
using TIEClipboardImportHook = bool (*)(TIEBitmap* Bitmap, const void* Data, size_t Size);
// Set by the file-format layer's start-up; null removes an importer.
void IESetClipboardImportHooks(TIEClipboardImportHook PNG, TIEClipboardImportHook MetaFile);
// Through the hooks; false without one.
bool IEImportClipboardPNG(TIEBitmap* Bitmap, const void* Data, size_t Size);
bool IEImportClipboardMetaFile(TIEBitmap* Bitmap, const void* Data, size_t Size);
