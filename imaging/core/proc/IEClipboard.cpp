/*
 * Wraps the platform clipboard and forwards PNG and metafile bytes to two process-wide hooks,
 * which start null, so both imports return false until IESetClipboardImportHooks stores decoders.
 */
#include "imaging/core/proc/IEClipboard.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Clipboard.h"

namespace {
std::atomic<TIEClipboardImportHook> gPNGHook{nullptr};
std::atomic<TIEClipboardImportHook> gMetaFileHook{nullptr};
}  // namespace

bool OpenClipboardRetry() {
  for (int32_t attempt = 0; attempt < 10; ++attempt) {
    // Ten attempts have nine pauses between them, so a clipboard that stays busy holds the caller
    // for at least 180 ms.
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Platform::OpenClipboard(0)) return true;
  }
  return false;
}

uint32_t FindClipboardFormat(const std::string& Name) {
  const uint32_t id = Platform::FindClipboardFormat(Name);
  return id != 0 && Platform::IsClipboardFormatAvailable(id) ? id : 0;
}

TIEClipboardGuard::~TIEClipboardGuard() {
  if (fOpen) Platform::CloseClipboard();
}

void IESetClipboardImportHooks(TIEClipboardImportHook PNG, TIEClipboardImportHook MetaFile) {
  gPNGHook = PNG;
  gMetaFileHook = MetaFile;
}

bool IEImportClipboardPNG(TIEBitmap* Bitmap, const void* Data, size_t Size) {
  // Loaded once, so the pointer tested is the one called even if another thread replaces the hook
  // meanwhile.
  TIEClipboardImportHook h = gPNGHook;
  return h && Bitmap && Data && Size > 0 && h(Bitmap, Data, Size);
}

bool IEImportClipboardMetaFile(TIEBitmap* Bitmap, const void* Data, size_t Size) {
  TIEClipboardImportHook h = gMetaFileHook;
  return h && Bitmap && Data && Size > 0 && h(Bitmap, Data, Size);
}
