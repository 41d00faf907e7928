// The front end object itself: construction, attachment, the progress and finish
// notifications, resolution clean-up, the I/O threads and the print log.
#include "imaging/io/frontend/ImagingIO.h"

#include "platform/Controls.h"
#include "platform/MainThread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "imaging/core/proc/IEResample.h"
#include "imaging/core/proc/IEView.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/io/frontend/IEIOThread.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/raster/psfilt.h"

// ---- construction ---------------------------------------------------------------------

TImagingIO::TImagingIO(TObject* Owner)
    : PrintingFilterOnSubsampling(rfFastLinear),
      fOwner(Owner),
      fIEBitmap(new TIEBitmap()),
      fIEBitmapCreated(true),
      fParams(std::make_unique<TIOParamsVals>(this)),
      fThreads(std::make_unique<TImagingIOThreads>()) {}

std::unique_ptr<TImagingIO> TImagingIO::CreateFromBitmap(TIEBitmap* Bitmap) {
  auto io = std::make_unique<TImagingIO>(nullptr);
  io->SetAttachedIEBitmap(Bitmap);
  return io;
}

std::unique_ptr<TImagingIO> TImagingIO::CreateFromBitmap(TBitmap* Bitmap) {
  auto io = std::make_unique<TImagingIO>(nullptr);
  io->SetAttachedBitmap(Bitmap);
  return io;
}

TImagingIO::~TImagingIO() {
  WaitThreads(false);
  try {
    ClosePSFile();
  } catch (...) {
    // Nobody is left to hear what became of a document that could not be put in place.
  }
  DetachView();
  ForgetTImage();
  fParams.reset();
  if (fIEBitmapCreated) delete fIEBitmap;
  fIEBitmap = nullptr;
}

// ---- attachment -----------------------------------------------------------------------

void TImagingIO::DetachView() {
  if (fImagingView && fImagingViewBitmapChangeHandle) fImagingView->RemoveBitmapChangeEvent(fImagingViewBitmapChangeHandle);
  fImagingViewBitmapChangeHandle = 0;
}

void TImagingIO::SetIEBitmap(TIEBitmap* Value) {
  fBitmap = nullptr;
  if (fIEBitmapCreated && fIEBitmap != Value) delete fIEBitmap;
  fIEBitmapCreated = false;
  fIEBitmap = Value;
}

void TImagingIO::SetAttachedIEBitmap(TIEBitmap* Value) {
  DetachView();
  if (!Value && (fImagingView || fTImage)) return;
  SetIEBitmap(Value);
  if (Value) {
    fImagingView = nullptr;
    ForgetTImage();
  }
}

TBitmap* TImagingIO::Bitmap() {
  if (fIEBitmap && fIEBitmap->Location() == ieTBitmap && fIEBitmap->VclBitmap()) return fIEBitmap->VclBitmap();
  return fBitmap;
}

void TImagingIO::SetBitmap(TBitmap* Value) {
  fBitmap = Value;
  if (fIEBitmap && Value) fIEBitmap->EncapsulateTBitmap(Value, true);
}

void TImagingIO::SetAttachedBitmap(TBitmap* Value) {
  DetachView();
  if (!Value && (fImagingView || fTImage)) return;
  fBitmap = Value;
  if (Value && fIEBitmap) fIEBitmap->EncapsulateTBitmap(Value, true);
  if (fBitmap) {
    fImagingView = nullptr;
    ForgetTImage();
  }
}

struct TImagingIO::TTImageLink : PlatformUI::TComponent {
  explicit TTImageLink(TImagingIO* IO) : PlatformUI::TComponent(nullptr), Owner(IO) {}
  ~TTImageLink() override { DestroyComponents(); }
  void Notification(PlatformUI::TComponent* Component, PlatformUI::TOperation Operation) override {
    PlatformUI::TComponent::Notification(Component, Operation);
    if (Operation == PlatformUI::opRemove && Component == Watched) Owner->TImageFreed();
  }
  TImagingIO* Owner;
  PlatformUI::TComponent* Watched = nullptr;
};

void TImagingIO::ForgetTImage() {
  if (fTImageLink && fTImageLink->Watched) fTImageLink->RemoveFreeNotification(fTImageLink->Watched);
  if (fTImageLink) fTImageLink->Watched = nullptr;
  fTImage = nullptr;
}

void TImagingIO::TImageFreed() {
  // The picture bitmap goes with the control: nothing may keep pointing into it.
  if (fTImageLink) fTImageLink->Watched = nullptr;
  fTImage = nullptr;
  fBitmap = nullptr;
  if (fIEBitmap) fIEBitmap->FreeImage(true);
}

void TImagingIO::SetAttachedTImage(PlatformUI::TImage* Value) {
  DetachView();
  if (Value == fTImage && Value) return;
  ForgetTImage();
  fTImage = Value;
  if (!Value) {
    // The working bitmap may still wrap the picture of the image control just let go.
    fBitmap = nullptr;
    if (fIEBitmap) fIEBitmap->FreeImage(true);
    return;
  }
  // A view's bitmap (the view is let go here) or none: the control gets one of our own.
  if (!fIEBitmap || (fImagingView && !fIEBitmapCreated)) {
    fIEBitmap = new TIEBitmap();
    fIEBitmapCreated = true;
  }
  fBitmap = &Value->Bitmap();
  fIEBitmap->EncapsulateTBitmap(fBitmap, true);
  if (!fTImageLink) fTImageLink = std::make_unique<TTImageLink>(this);
  fTImageLink->Watched = Value;
  fTImageLink->FreeNotification(Value);
  fImagingView = nullptr;
}

void TImagingIO::SetAttachedImaging(TIEView* Value) {
  DetachView();
  if (Value && fTImage) {
    ForgetTImage();
    fBitmap = nullptr;
  }
  fImagingView = Value;
  if (!Value) {
    if (!fIEBitmapCreated) {
      fIEBitmap = new TIEBitmap();
      fIEBitmapCreated = true;
    }
    fBitmap = nullptr;
    return;
  }
  if (fIEBitmapCreated) delete fIEBitmap;
  fIEBitmapCreated = false;
  fBitmap = Value->Bitmap();
  fIEBitmap = Value->IEBitmap();
  if (fIEBitmap) {
    fBitmap = nullptr;
  } else {
    fIEBitmap = new TIEBitmap();
    fIEBitmapCreated = true;
    if (fBitmap) fIEBitmap->EncapsulateTBitmap(fBitmap, false);
  }
  fImagingViewBitmapChangeHandle =
      Value->RegisterBitmapChangeEvent([this](TObject*, bool Destroying) { BitmapChanged(Destroying); });
}

void TImagingIO::BitmapChanged(bool Destroying) {
  if (!fImagingView) return;
  if (Destroying) {
    // The view takes its bitmap with it: from now on the object works on one of its own.
    fImagingViewBitmapChangeHandle = 0;
    fImagingView = nullptr;
    if (!fIEBitmapCreated) {
      fIEBitmap = new TIEBitmap();
      fIEBitmapCreated = true;
    }
    fBitmap = nullptr;
    return;
  }
  if (TIEBitmap* b = fImagingView->IEBitmap()) {
    if (fIEBitmapCreated) delete fIEBitmap;
    fIEBitmapCreated = false;
    fIEBitmap = b;
    fBitmap = nullptr;
  } else if (fBitmap) {
    fBitmap = fImagingView->Bitmap();
    if (fIEBitmapCreated && fBitmap) fIEBitmap->EncapsulateTBitmap(fBitmap, false);
  }
  fParams->SetDpiX(fImagingView->DPIX());
  fParams->SetDpiY(fImagingView->DPIY());
}

// ---- properties -----------------------------------------------------------------------

TColor TImagingIO::Background() { return fImagingView ? fImagingView->Background() : fBackground; }

void TImagingIO::SetBackground(TColor Value) {
  if (!fImagingView) fBackground = Value;
  else if (ChangeBackground) fImagingView->SetBackground(Value);
}

bool TImagingIO::NativePixelFormat() const { return fParams && fParams->IsNativePixelFormat; }
void TImagingIO::SetNativePixelFormat(bool Value) {
  if (fParams) fParams->IsNativePixelFormat = Value;
}

void TImagingIO::SetDefaultDitherMethod(TIEDitherMethod Value) {
  fDefaultDitherMethod = Value;
  if (fIEBitmap) fIEBitmap->DefaultDitherMethod = Value;
}

void TImagingIO::AssignParams(TObject* Source) {
  if (auto* io = dynamic_cast<TImagingIO*>(Source)) {
    if (io != this) fParams->Assign(io->Params());
  } else if (auto* p = dynamic_cast<TIOParamsVals*>(Source)) {
    if (p != fParams.get()) fParams->Assign(*p);
  }
}

// ---- acquisition ----------------------------------------------------------------------

void TImagingIO::DoAcquireBitmap(TIEBitmap* ABitmap, TIOParamsVals*& IOParams) {
  if (!ABitmap || !PrepareWorkingBitmap(0)) return;
  bool handled = false;
  if (OnAcquireBitmap) OnAcquireBitmap(this, ABitmap, handled);
  if (handled) return;
  IOParams = fParams.get();
  fIEBitmap->Assign(ABitmap);
  if (AutoAdjustDPI) AdjustDPI();
  Update();
}

void TImagingIO::DoAcquireClose() {
  fgrec = nullptr;
  if (OnAcquireClose) OnAcquireClose(this);
}

// ---- the protocol -----------------------------------------------------------------------

bool TImagingIO::PrepareWorkingBitmap(TIEPixelFormatSet AllowedFormats) {
  if (!fIEBitmap) return false;
  if (fBitmap) fIEBitmap->EncapsulateTBitmap(fBitmap, false);
  return fIEBitmap->CheckFormat(AllowedFormats, true);
}

TProgressRec TImagingIO::MakeProgress() {
  TProgressRec p;
  p.fOnProgress = [this](TObject* Sender, int32_t per) { DoProgress(Sender, per); };
  p.Sender = this;
  p.Aborting = &fAborting;
  return p;
}

void TImagingIO::DoProgress(TObject* Sender, int32_t per) {
  // A suspended I/O thread stops here until it is resumed.
  if (TIEIOThread* t = TIEIOThread::Current(); t && t->Owner() == this) t->SuspensionPoint();
  // On an I/O thread an attached image view hears of the progress on its own (main)
  // thread, through its events; the events are not called on the I/O thread then.
  if (fImagingView && IsInsideAsyncThread() && IEPostToView(fImagingView, iepProgress, per)) return;
  if (OnProgress) OnProgress(Sender, per);
}

void TImagingIO::DoFinishWork() {
  DoProgress(this, 100);
  if (fImagingView && IsInsideAsyncThread() && IEPostToView(fImagingView, iepFinishWork)) return;
  if (OnFinishWork) OnFinishWork(this);
}

void TImagingIO::SyncViewDPI() {
  // An attached image view shows and prints the picture at the resolution it was read with.
  if (fImagingView) IEPostToView(fImagingView, iepDpi, Params().DpiX(), Params().DpiY());
}

void TImagingIO::Update() {
  if (fBitmap && fIEBitmap && !fImagingView) fIEBitmap->RemoveAlphaChannel(false, 0xFFFFFF);
  // The attached platform bitmap now holds a new picture: its holder learns that it must
  // show it again (a view is told below instead).
  if (fBitmap && !fImagingView) fBitmap->Modified = true;
  if (fImagingView) {
    // The view belongs to the main thread: an I/O thread posts the repaint and the news
    // of the changed image to it (an image view of the view library), or leaves it alone.
    if (!IsInsideAsyncThread()) {
      fImagingView->Update();
      fImagingView->ImageChange();
    } else {
      IEPostToView(fImagingView, iepUpdate);
    }
  }
  // The control shows its picture bitmap, which now holds the new image. Windows belong
  // to the main thread: an I/O thread leaves the repaint to it.
  if (fTImage) {
    if (TMainThread::Instance().IsMainThread()) {
      fTImage->Invalidate();
    } else {
      PlatformUI::TImage* image = fTImage;
      TMainThread::Instance().Post([image, alive = image->AliveToken()] {
        if (*alive) image->Invalidate();
      });
    }
  }
}

void TImagingIO::ApplyDefaultDPI() {
  const TIEImagingGlobalSettings& g = GetIEGlobalSettings();
  if (fParams->DpiX() < 2) fParams->SetDpiX(g.DefaultDPIX);
  if (fParams->DpiY() < 2) fParams->SetDpiY(g.DefaultDPIY);
}

void TImagingIO::AdjustDPI() {
  if (!PrepareWorkingBitmap(0)) return;
  TIOParamsVals& p = *fParams;
  const int32_t dx = p.DpiX(), dy = p.DpiY();
  if (dx <= 0 || dy <= 0 || dx == dy) return;
  if (fIEBitmap->Width() <= 0 || fIEBitmap->Height() <= 0 || p.Width <= 0 || p.Height <= 0) return;
  // The new side in 64 bits: a very unequal pair of resolutions must not wrap the size.
  int64_t W = p.Width, H = p.Height;
  const bool shrinkHeight = H < W;
  if (shrinkHeight) H = int64_t(std::trunc(double(H) / dy * dx));
  else W = int64_t(std::trunc(double(W) / dx * dy));
  // A size the image limits refuse (or that rounds to nothing) leaves the image, and the
  // parameters that describe it, as they were loaded.
  const TIEPixelFormat pf = FilteredAdjustDPI ? ie24RGB : fIEBitmap->PixelFormat();
  int32_t bits = 24;
  switch (pf) {
    case ie1g: bits = 1; break;
    case ie8g: case ie8p: bits = 8; break;
    case ie16g: bits = 16; break;
    case ie48RGB: bits = 48; break;
    case ie32f: case ieCMYK: case ie32RGB: bits = 32; break;
    default: break;
  }
  if (W < 1 || H < 1 || W > INT32_MAX || H > INT32_MAX || !IEImageSizeAllowed(W, H, bits)) return;
  // Through the linked setters, so the EXIF resolution written later agrees with the
  // pixels.
  if (shrinkHeight) {
    p.Height = int32_t(H);
    p.SetDpiY(dx);
  } else {
    p.Width = int32_t(W);
    p.SetDpiX(dy);
  }
  std::unique_ptr<TIEBitmap> alpha;
  if (fIEBitmap->HasAlphaChannel()) alpha = std::make_unique<TIEBitmap>(fIEBitmap->AlphaChannelOpt());
  fIEBitmap->RemoveAlphaChannel(false, 0);
  TIEBitmap scaled;
  if (FilteredAdjustDPI) {
    if (fIEBitmap->PixelFormat() != ie24RGB) fIEBitmap->SetPixelFormat(ie24RGB);
    if (!scaled.Allocate(int32_t(W), int32_t(H), ie24RGB)) return;
    ResampleIEBitmap(fIEBitmap, &scaled, GetIEGlobalSettings().DefaultResampleFilter, nullptr, nullptr);
  } else {
    if (!scaled.Allocate(int32_t(W), int32_t(H), fIEBitmap->PixelFormat())) return;
    ResampleNearest(fIEBitmap, &scaled, nullptr, nullptr);
  }
  fIEBitmap->Assign(&scaled);
  if (alpha) {
    TIEBitmap* a = fIEBitmap->AlphaChannel();
    if (a) {
      TIEBitmap scaledAlpha;
      if (scaledAlpha.Allocate(int32_t(W), int32_t(H), alpha->PixelFormat())) {
        ResampleNearest(alpha.get(), &scaledAlpha, nullptr, nullptr);
        a->Assign(&scaledAlpha);
      }
    }
  }
}

// ---- I/O threads ------------------------------------------------------------------------

bool TImagingIO::HandOver(std::function<void()> Call) {
  if (fIEBitmapCreated || !fAsyncMode || IsInsideAsyncThread()) return false;
  TIEIOThread::Start(this, std::move(Call));
  return true;
}

int32_t TImagingIO::ThreadsCount() const {
  std::lock_guard<std::mutex> lock(fThreads->CS);
  return int32_t(fThreads->List.size());
}

bool TImagingIO::IsInsideAsyncThread() const {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(fThreads->CS);
  for (const auto& t : fThreads->List)
    if (t->ThreadID() == me) return true;
  return false;
}

void TImagingIO::WaitThreads(bool Aborts) {
  std::unique_lock<std::mutex> lock(fThreads->CS);
  for (;;) {
    if (Aborts) fAborting.store(true);
    if (fThreads->List.empty()) return;
    fThreads->Finished.wait(lock);
  }
}

void TImagingIO::SuspendThreads() {
  std::vector<std::shared_ptr<TIEIOThread>> list;
  {
    std::lock_guard<std::mutex> lock(fThreads->CS);
    list = fThreads->List;
  }
  for (const auto& t : list) t->Suspend();
}

void TImagingIO::ResumeThreads() {
  std::vector<std::shared_ptr<TIEIOThread>> list;
  {
    std::lock_guard<std::mutex> lock(fThreads->CS);
    list = fThreads->List;
  }
  for (const auto& t : list) t->Resume();
}

// ---- print log --------------------------------------------------------------------------

namespace {
// One log per process; the lock also keeps lines written by several threads whole.
std::mutex gPrintLogLock;
std::string gPrintLogFile;

std::string LogStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  const double days = double(t + tm.tm_gmtoff) / 86400.0 + 25569.0;
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return IEDateToStr(std::floor(days)) + " " + time;
}
}  // namespace

std::string TImagingIO::PrintLogFile() {
  std::lock_guard<std::mutex> lock(gPrintLogLock);
  return gPrintLogFile;
}

void TImagingIO::SetPrintLogFile(const std::string& FileName) {
  std::lock_guard<std::mutex> lock(gPrintLogLock);
  gPrintLogFile = FileName;
  if (FileName.empty()) return;
  if (std::FILE* f = std::fopen(FileName.c_str(), "w")) std::fclose(f);
}

void TImagingIO::WritePrintLog(const std::string& Text) {
  std::lock_guard<std::mutex> lock(gPrintLogLock);
  if (gPrintLogFile.empty()) return;
  std::FILE* f = std::fopen(gPrintLogFile.c_str(), "a");
  if (!f) return;
  const std::string line = LogStamp() + " : " + Text + "\n";
  std::fwrite(line.data(), 1, line.size(), f);
  std::fflush(f);
  std::fclose(f);
}
