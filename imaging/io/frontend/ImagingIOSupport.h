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
#include "framework/SysUtils.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/io/frontend/ImagingIO.h"

namespace ImagingIOSupport {

// A file written under a temporary name in its folder and renamed over the target only
// when complete, so a failed save leaves an existing file as it was. With CopyExisting the
// temporary file starts as a copy of the target (insertions and replacements edit the
// copy, so a failure anywhere keeps the original bytes).
class TSaveFile {
 public:
  explicit TSaveFile(const std::string& FileName, bool CopyExisting = false) : fTarget(FileName) {
    const std::filesystem::path target(FileName);
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::string templ = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(templ.data());
    if (fd < 0) throw EFCreateError(Format(RTLConsts::SFCreateErrorEx, FileName, std::strerror(errno)));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    fTemp = templ;
    try {
      if (CopyExisting) {
        // The original must exist and be readable: its absence is the caller's error.
        std::filesystem::copy_file(FileName, fTemp, std::filesystem::copy_options::overwrite_existing);
      }
      fStream = std::make_unique<TFileStream>(fTemp, fmOpenReadWrite);
    } catch (const std::filesystem::filesystem_error& e) {
      ::unlink(fTemp.c_str());
      throw EFOpenError(Format(RTLConsts::SFOpenErrorEx, FileName, e.code().message()));
    } catch (...) {
      ::unlink(fTemp.c_str());
      throw;
    }
  }
  ~TSaveFile() { Discard(); }
  TSaveFile(const TSaveFile&) = delete;
  TSaveFile& operator=(const TSaveFile&) = delete;

  TStream& Stream() { return *fStream; }
  const std::string& TempName() const { return fTemp; }
  // Closes the stream (routines that work on the temporary file by name run after this).
  void CloseStream() { fStream.reset(); }
  // Closes the file and puts it in place; false (nothing in place) when that fails.
  bool Commit() {
    fStream.reset();
    const bool ok = ::rename(fTemp.c_str(), fTarget.c_str()) == 0;
    if (!ok) ::unlink(fTemp.c_str());
    fTemp.clear();
    return ok;
  }
  void Discard() {
    fStream.reset();
    if (!fTemp.empty()) ::unlink(fTemp.c_str());
    fTemp.clear();
  }

 private:
  std::string fTarget, fTemp;
  std::unique_ptr<TStream> fStream;
};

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
