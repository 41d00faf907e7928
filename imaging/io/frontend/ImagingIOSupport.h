// Pieces the front end's member files share: the save file renamed into place, the finish
// guard, the writers' pixel-format rule and the reader mask hand-over. Internal to
// imaging/io/frontend.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "framework/Classes.h"
#include "framework/SaveFile.h"
#include "framework/SysUtils.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "platform/SafeReplace.h"

namespace ImagingIOSupport {

// A file written under a temporary name beside the target and renamed over it only when
// complete and flushed (the framework's TSaveFile): a failed save leaves an existing file
// as it was. With CopyExisting the temporary file starts as a copy of the target
// (insertions and replacements edit the copy, so a failure anywhere keeps the original
// bytes).
using TSaveFile = ::TSaveFile;

// The finish notification on every path out of an entry point, exceptions included.
class TFinishGuard {
 public:
  explicit TFinishGuard(TImagingIO& IO) : fIO(IO) {}
  ~TFinishGuard() noexcept(false) {
    try {
      fIO.DoFinishWork();
    } catch (...) {
      // A handler that raises while another exception passes must not end the program.
      if (!std::uncaught_exceptions()) throw;
    }
  }
  TFinishGuard(const TFinishGuard&) = delete;
  TFinishGuard& operator=(const TFinishGuard&) = delete;

 private:
  TImagingIO& fIO;
};

// The working bitmap in ie24RGB unless it is ie24RGB or ie1g (or one of Extra).
inline void To24Unless(TIEBitmap* Bitmap, TIEPixelFormat Extra = ienull) {
  const TIEPixelFormat pf = Bitmap->PixelFormat();
  if (pf != ie24RGB && pf != ie1g && (Extra == ienull || pf != Extra)) Bitmap->SetPixelFormat(ie24RGB);
}

// A reader's mask becomes the working bitmap's (8-bit) alpha channel.
inline void TakeMask(TIEBitmap* Bitmap, std::unique_ptr<TIEMask>& Mask) {
  if (!Mask) return;
  if (TIEBitmap* alpha = Bitmap->AlphaChannel()) {
    alpha->CopyFromTIEMask(Mask.get());
    if (alpha->PixelFormat() != ie8g) alpha->SetPixelFormat(ie8g);
  }
  Mask.reset();
}

}  // namespace ImagingIOSupport

// What a load member adds to the stream core.
struct TImagingIO::TLoadSteps {
  std::function<void(TStream&, TProgressRec&, std::unique_ptr<TIEMask>&)> Read;
  std::function<void(TStream&)> Before;  // after ResetInfo, before the reader
  std::function<void(TStream&)> After;   // after ApplyDefaultDPI
  bool DefaultDPI = true, Adjust = true, SyncView = true;
  // The file type is stored even when there is no working bitmap (JPEG 2000).
  bool TypeAlways = false;
};
