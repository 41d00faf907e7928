// TIEBitmap's one-call loads and saves, through a front end bound to the bitmap.
#include <filesystem>
#include <system_error>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"

namespace {

// Runs one load or save on a temporary TImagingIO attached to Bitmap. The caller's parameters go
// in before Call and, when Back is true, come out after it, even if the operation aborted. Success
// is judged by the Aborting flag alone, so Call has to set that flag for a failure it learns of in
// another way.
template <class F>
bool ThroughFrontEnd(TIEBitmap* Bitmap, TIOParamsVals* IOParams, bool Back, F&& Call) {
  auto io = TImagingIO::CreateFromBitmap(Bitmap);
  if (IOParams) io->Params().Assign(*IOParams);
  Call(*io);
  if (IOParams && Back) IOParams->Assign(io->Params());
  return !io->Aborting();
}

}  // namespace

bool TIEBitmap::Read(const std::string& FileName, TIOParamsVals* IOParams) {
  // A file that is not there is a failed read, not an error to raise.
  std::error_code ec;
  // Only kind 0 names are looked up on disk; others go straight to the loader. The error_code
  // overload makes a failed lookup return false instead of throwing.
  if (GetURLKind(FileName) == 0 && !std::filesystem::exists(FileName, ec)) return false;
  return ThroughFrontEnd(this, IOParams, true, [&](TImagingIO& io) { io.LoadFromFile(FileName, int32_t(-1)); });
}

bool TIEBitmap::Read(TStream& Stream, TIOParamsVals* IOParams) {
  return ThroughFrontEnd(this, IOParams, true, [&](TImagingIO& io) {
    // Turns a false result into the flag that ThroughFrontEnd reports; otherwise it would be lost.
    if (!io.LoadFromStream(Stream)) io.SetAborting(true);
  });
}

bool TIEBitmap::Read(const void* Buffer, int32_t BufferSize, int32_t Format, TIOParamsVals* IOParams) {
  return ThroughFrontEnd(this, IOParams, true, [&](TImagingIO& io) {
    if (!io.LoadFromBuffer(Buffer, BufferSize, Format)) io.SetAborting(true);
  });
}

bool TIEBitmap::Write(const std::string& FileName, TIOParamsVals* IOParams) {
  return ThroughFrontEnd(this, IOParams, false, [&](TImagingIO& io) {
    // Without caller parameters, the sample layout follows the bitmap: ie24RGB gives 8 bits times
    // 3 samples, 24 bits per pixel. Formats not listed keep the front end's defaults.
    if (!IOParams) {
      TIOParamsVals& p = io.Params();
      switch (PixelFormat()) {
        case ie1g: p.BitsPerSample = 1, p.SamplesPerPixel = 1; break;
        case ie8p: p.BitsPerSample = 8, p.SamplesPerPixel = 1; break;
        case ie8g:
          p.BitsPerSample = 8, p.SamplesPerPixel = 1;
          p.JPEG_ColorSpace = ioJPEG_GRAYLEV;
          break;
        case ie16g: p.BitsPerSample = 16, p.SamplesPerPixel = 1; break;
        case ie24RGB: p.BitsPerSample = 8, p.SamplesPerPixel = 3; break;
        default: break;
      }
    }
    io.SaveToFile(FileName, -1);
  });
}

bool TIEBitmap::Write(TStream& Stream, int32_t FileType, TIOParamsVals* IOParams) {
  return ThroughFrontEnd(this, IOParams, false, [&](TImagingIO& io) { io.SaveToStream(Stream, FileType); });
}

// Read's result is dropped, so a missing file still yields a constructed bitmap.
TIEBitmap::TIEBitmap(const std::string& FileName, TIOParamsVals* IOParams) : TIEBitmap() { Read(FileName, IOParams); }

TIEBitmap::TIEBitmap(const void* Buffer, int32_t BufferSize, int32_t Format) : TIEBitmap() {
  Read(Buffer, BufferSize, Format, nullptr);
}
