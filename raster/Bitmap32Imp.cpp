/*
 * Puts the TBitmap32 raster engine behind the IBitmap32 interface and hooks bitmaps and their
 * transformer into the interface factory. A bitmap on a file-mapped backend can go dormant, giving
 * up the view of its pixels, so the forwards that touch pixels wake it before calling the base
 * class. Bitmap arguments come in as interfaces; ObjectOf turns them into objects and wakes them
 * on the way. SetOptions chooses the backend, and Assign and Clone carry that choice to the copy.
 * The transformer at the end draws one bitmap into another, smoothing the source first when asked
 * and when the matrix shrinks it strongly.
 */
#include "raster/Bitmap32Imp.h"

#include <cmath>
#include <memory>
#include <typeinfo>

#include "framework/InterfaceFactory.h"
#include "framework/StreamImp.h"
#include "framework/SysUtils.h"
#include "platform/Resources.h"
#include "raster/ImageLoader.h"
#include "raster/BitmapTools.h"
#include "raster/Raster32.Resamplers.h"

// ---------------------------------------------------------------------------------------
// TBitmap32Imp

TBitmap32Imp::TBitmap32Imp(bool AActAsInterface) { FRefCounted = AActAsInterface; }

TBitmap32Imp::~TBitmap32Imp() {
  // Every backend surface goes before the backend itself.
  try {
    // Releasing the surfaces may throw, and an exception that leaves a destructor ends the
    // program, so it is swallowed here.
    TBitmap32::SetSize(0, 0);
  } catch (...) {
  }
}

// The interfaces added by this class are tried first; any other IID is left to the base class.
HRESULT TBitmap32Imp::QueryInterface(const TGUID& IID, IInterface** Obj) {
  if (::QueryInterfaceTable<IBitmap32, IGetTBitmap32, IBitmapHandle, IInterfaceModuleHandle>(this, IID, Obj))
    return S_OK;
  return TBitmap32::QueryInterface(IID, Obj);
}

// The return value is built before keep is released. For a fresh object the count goes 1, 2, 1 and
// does not fall back to 0 on the way.
IPtr<IBitmap32> TBitmap32Imp::ActAsInterface() {
  // The base's reference lives until ours is taken, so a count of 0 never frees it.
  IPtr<IInterface> keep = TPlainInterfacedPersistent::ActAsInterface();
  return IPtr<IBitmap32>(static_cast<IBitmap32*>(this));
}

TBitmap32Imp* TBitmap32Imp::ActAsObject() {
  TPlainInterfacedPersistent::ActAsObject();
  return this;
}

// Gives null for a null interface and for an implementation that does not offer IGetTBitmap32. The
// pointer carries no reference, so the caller's interface must outlive its use.
TBitmap32Imp* TBitmap32Imp::ObjectOf(const IPtr<IBitmap32>& Bitmap) {
  if (!Bitmap) return nullptr;
  IPtr<IGetTBitmap32> g = Supports<IGetTBitmap32>(Bitmap);
  return g ? g->GetTBitmap32() : nullptr;
}

// Waking the bitmap here means that whoever gets the object through ObjectOf, such as Draw for its
// source or DrawTo for its target, finds its pixels mapped without a call of its own.
TBitmap32Imp* TBitmap32Imp::GetTBitmap32() {
  Active();
  return this;
}

// Null when the backend has no file mapping or when there is no backend at all, since a
// dynamic_cast of a null pointer yields null. Callers test the result instead of the option flags.
IBitmap32ImpMMFBackend* TBitmap32Imp::MMF() { return dynamic_cast<IBitmap32ImpMMFBackend*>(FBackend); }

// Two flags select one of four backends: memory alone gives plain memory, memory with file mapping
// gives a mapped store, file mapping alone gives a mapped store usable by GDI, and neither gives
// the platform's own. The backend is replaced only when its class differs from the wanted one, so
// setting the same options again keeps the pixels and handles in place.
void TBitmap32Imp::SetOptions(TBitmap32Options Value) {
  enum { kPlatform, kMemory, kMMF, kGDIMMF } kind = kPlatform;
  if (Value & boSetMemoryBackend)
    kind = (Value & boSetUseFileMapping) ? kMMF : kMemory;
  else if (Value & boSetUseFileMapping)
    kind = kGDIMMF;
  const std::type_info* want = nullptr;
  switch (kind) {
    case kMemory: want = &typeid(TMemoryBackend); break;
    case kMMF: want = &typeid(TBitmap32ImpMMFBackEnd); break;
    case kGDIMMF: want = &typeid(TBitmap32ImpGDIMMFBackEnd); break;
    case kPlatform: want = &typeid(TGDIBackend); break;
  }
  // The exact class is compared, so a class derived from the wanted one counts as different. The
  // null test comes first because typeid on a dereferenced null pointer throws.
  if (!FBackend || typeid(*FBackend) != *want) {
    // A dormant store is copied from its mapping, so its view comes back first.
    EnsureActive();
    // The results of New are dropped because a backend attaches itself to the bitmap passed as its
    // owner.
    switch (kind) {
      case kMemory: New<TMemoryBackend>(this); break;
      case kMMF: New<TBitmap32ImpMMFBackEnd>(this, false, std::string()); break;
      case kGDIMMF: New<TBitmap32ImpGDIMMFBackEnd>(this, false, std::string()); break;
      case kPlatform: TBitmap32::GetPlatformBackendClass()(this); break;
    }
  }
  // Stored last because Active acts only when the file mapping flag is set: until the swap is
  // done, the options must describe the backend still attached. If creating the new one throws,
  // the old options remain.
  FOptions = Value;
}

// Does nothing unless the file mapping flag is set and the backend really is a mapped one. Pixel
// pointers taken before this call belong to the view that is given up and must be fetched again
// afterwards.
void TBitmap32Imp::Dormant() {
  if (!(FOptions & boSetUseFileMapping)) return;
  if (auto* m = MMF()) m->Dormant();
}

// Counterpart of Dormant with the same two conditions, so for a bitmap in plain memory it costs a
// flag test and nothing else.
void TBitmap32Imp::Active() {
  if (!(FOptions & boSetUseFileMapping)) return;
  if (auto* m = MMF()) m->Active();
}

// Asks the backend rather than the options; a backend without file mapping is reported as not
// dormant.
bool TBitmap32Imp::IsDormant() {
  auto* m = MMF();
  return m && m->IsDormant();
}

intptr_t TBitmap32Imp::GetSectionHandle() {
  auto* m = MMF();
  // Backends without a file mapping have no section to hand out.
  return m ? m->GetSectionHandle() : 0;
}

// The cast to const selects the overload below; without it the method would call itself without
// end.
bool TBitmap32Imp::Empty() { return static_cast<const TBitmap32Imp*>(this)->Empty(); }

bool TBitmap32Imp::Empty() const {
  // A dormant bitmap keeps its width and height although its pixels are not mapped, so the size
  // alone decides and the view need not come back just to answer.
  if (const_cast<TBitmap32Imp*>(this)->IsDormant()) return FWidth == 0 || FHeight == 0;
  return TBitmap32::Empty();
}

void TBitmap32Imp::Assign(const IPtr<IBitmap32>& Source) {
  // The options are taken over before the pixels, so the copy lands in a backend of the same kind
  // as the source's instead of being moved a second time. A null source leaves the options alone.
  if (Source) SetOptions(Source->GetOptions());
  EnsureActive();
  TBitmap32::Assign(ObjectOf(Source));
}

// Copies options and pixels through Assign and then the drawing settings. The caller gets a bare
// object: a counted clone comes back with the count it had when created, and the first interface
// taken on it becomes its owner.
TBitmap32Imp* TBitmap32Imp::CloneAsObject() {
  TBitmap32Imp* result = CreateSame(FRefCounted);
  IPtr<IBitmap32> hold;
  // A counted object with no reference would be freed as soon as a temporary interface to it was
  // released. This reference protects it while it is being filled.
  if (FRefCounted) hold = IPtr<IBitmap32>(static_cast<IBitmap32*>(result));
  try {
    result->Assign(IPtr<IBitmap32>(static_cast<IBitmap32*>(this)));
    result->SetDrawMode(FDrawMode);
    result->SetCombineMode(FCombineMode);
    // The filter travels as a TStretchFilter value, so a resampler that GetStretchFilter does not
    // recognise becomes sfNearest in the clone.
    result->SetStretchFilter(GetStretchFilter());
  } catch (...) {
    // A counted clone is freed by hold during unwinding; deleting it here as well would free it
    // twice.
    if (!FRefCounted) delete result;
    throw;
  }
  if (FRefCounted) {
    // Hand the object over without freeing it: one unit stays for the caller's
    // ActAsInterface.
    result->_AddRef();
    hold = nullptr;
    // The counter is lowered directly instead of through a release, which would free the object at
    // zero. The steps add up to nothing: +1 from hold, +1 from _AddRef, -1 when hold is cleared,
    // -1 here.
    result->FRefCount.fetch_sub(1, std::memory_order_acq_rel);
  }
  return result;
}

// ActAsInterface takes the first lasting reference on the fresh clone, so the returned interface
// owns it.
IPtr<IBitmap32> TBitmap32Imp::Clone() { return CloneAsObject()->ActAsInterface(); }

// Model for the forwards that follow: the view is restored first, because the base class works on
// the mapped pixels, and the TBitmap32:: qualifier keeps the call from coming back to this
// override.
void TBitmap32Imp::SetPixelFS(float X, float Y, TColor32 Value) {
  EnsureActive();
  TBitmap32::SetPixelFS(X, Y, Value);
}
void TBitmap32Imp::Clear() {
  EnsureActive();
  TBitmap32::Clear();
}
void TBitmap32Imp::Clear(TColor32 FillColor) {
  EnsureActive();
  TBitmap32::Clear(FillColor);
}
// A stream has no name to tell its format, so without an extension it is taken as a BMP.
void TBitmap32Imp::LoadFromStream(const IPtr<IStream>& Stream) { LoadFromStream(Stream, "bmp"); }
// A failed load raises no error here: the caller notices it by the bitmap being empty.
void TBitmap32Imp::LoadFromStream(const IPtr<IStream>& Stream, const std::string& FileExt) {
  EnsureActive();
  TImageLoader loader;
  loader.SetStream(Stream, FileExt);
  // A failed load would leave whatever the plug-in got to write: the bitmap is emptied instead.
  if (!loader.LoadAsBitmap32(*this)) TBitmap32::Delete();
}
// Unlike the stream version, a load that the loader reports as failed raises an exception naming
// the file, and the bitmap is not emptied first.
void TBitmap32Imp::LoadFromFile(const std::string& FileName) {
  EnsureActive();
  TImageLoader loader;
  loader.SetFilename(FileName, nullptr);
  if (!loader.LoadAsBitmap32(*this))
      throw Exception(Format(LoadResString("Die Datei \"%s\" kann nicht geladen werden."), FileName));
}
// Turns failures into false, exceptions included: no resource service in the factory, a resource
// that is not found, or data the loader rejects. The bitmap is not touched before the resource has
// been opened, so a wrong name leaves the old picture in place.
bool TBitmap32Imp::LoadFromResourceName(NativeUInt Instance, const std::string& ResName,
                                        const std::string& FileFormatExt) {
  try {
    IPtr<IResourceStream> res;
    if (!GetInterfaceFactory()->TryCreateInterface(res, HInstance) || !res) return false;
    if (!res->OpenResource(Instance, ResName, RT_RCDATA)) return false;
    EnsureActive();
    TImageLoader loader;
    loader.SetStream(IPtr<IStream>(res), FileFormatExt);
    return loader.LoadAsBitmap32(*this);
  } catch (...) {
    return false;
  }
}
void TBitmap32Imp::SaveToStream(const IPtr<IStream>& Stream) {
  EnsureActive();
  // Adapts the interface to the stream class the base expects; it lives only for this call, so the
  // base must not keep it.
  TIStreamWrapper w(Stream);
  TBitmap32::SaveToStream(w, false);
}
void TBitmap32Imp::SaveToFile(const std::string& FileName) {
  EnsureActive();
  TBitmap32::SaveToFile(FileName, false);
}
void TBitmap32Imp::LoadFromResourceID(NativeUInt Instance, int32_t ResID) {
  EnsureActive();
  TBitmap32::LoadFromResourceID(Instance, ResID);
}
void TBitmap32Imp::LoadFromResourceName(NativeUInt Instance, const std::string& ResName) {
  EnsureActive();
  TBitmap32::LoadFromResourceName(Instance, ResName);
}
void TBitmap32Imp::ResetAlpha() {
  EnsureActive();
  TBitmap32::ResetAlpha();
}
void TBitmap32Imp::ResetAlpha(uint8_t AlphaValue) {
  EnsureActive();
  TBitmap32::ResetAlpha(AlphaValue);
}
// Only the target needs waking here, because ObjectOf wakes the source. A null source and one of a
// foreign implementation both reach the base class as a null pointer.
void TBitmap32Imp::Draw(int32_t DstX, int32_t DstY, const IPtr<IBitmap32>& Src) {
  EnsureActive();
  TBitmap32::Draw(DstX, DstY, ObjectOf(Src));
}
void TBitmap32Imp::Draw(int32_t DstX, int32_t DstY, const TRect& SrcRect, const IPtr<IBitmap32>& Src) {
  EnsureActive();
  TBitmap32::Draw(DstX, DstY, SrcRect, ObjectOf(Src));
}
void TBitmap32Imp::Draw(const TRect& DstRect, const TRect& SrcRect, const IPtr<IBitmap32>& Src) {
  EnsureActive();
  TBitmap32::Draw(DstRect, SrcRect, ObjectOf(Src));
}
void TBitmap32Imp::SetPixelT(int32_t X, int32_t Y, TColor32 Value) {
  EnsureActive();
  TBitmap32::SetPixelT(X, Y, Value);
}
// Ptr already points into the pixels, so waking the bitmap here would come too late. The caller
// must have fetched it from an active bitmap, for example with GetPixelPtr, and must not let the
// bitmap go dormant in between.
void TBitmap32Imp::SetPixelT(PColor32& Ptr, TColor32 Value) { TBitmap32::SetPixelT(Ptr, Value); }
void TBitmap32Imp::SetPixelTS(int32_t X, int32_t Y, TColor32 Value) {
  EnsureActive();
  TBitmap32::SetPixelTS(X, Y, Value);
}
// Unlike Draw, the DrawTo family tests the other bitmap itself: with a null or foreign target
// nothing is drawn and no error is raised.
void TBitmap32Imp::DrawTo(const IPtr<IBitmap32>& Dst) {
  EnsureActive();
  if (auto* d = ObjectOf(Dst)) TBitmap32::DrawTo(d);
}
void TBitmap32Imp::DrawTo(const IPtr<IBitmap32>& Dst, int32_t DstX, int32_t DstY, const TRect& SrcRect) {
  EnsureActive();
  if (auto* d = ObjectOf(Dst)) TBitmap32::DrawTo(d, DstX, DstY, SrcRect);
}
void TBitmap32Imp::DrawTo(const IPtr<IBitmap32>& Dst, int32_t DstX, int32_t DstY) {
  EnsureActive();
  if (auto* d = ObjectOf(Dst)) TBitmap32::DrawTo(d, DstX, DstY);
}
void TBitmap32Imp::DrawTo(const IPtr<IBitmap32>& Dst, const TRect& DstRect) {
  EnsureActive();
  if (auto* d = ObjectOf(Dst)) TBitmap32::DrawTo(d, DstRect);
}
void TBitmap32Imp::DrawTo(const IPtr<IBitmap32>& Dst, const TRect& DstRect, const TRect& SrcRect) {
  EnsureActive();
  if (auto* d = ObjectOf(Dst)) TBitmap32::DrawTo(d, DstRect, SrcRect);
}
void TBitmap32Imp::FillRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) {
  EnsureActive();
  TBitmap32::FillRect(X1, Y1, X2, Y2, Value);
}
// The stipple calls change or read only the pattern and its counter, not pixels, so a dormant
// bitmap can stay dormant.
void TBitmap32Imp::SetStipple(const TArrayOfColor32& NewStipple) {
  TBitmap32::SetStipple(NewStipple);
}
void TBitmap32Imp::SetStipple(std::initializer_list<TColor32> NewStipple) {
  TBitmap32::SetStipple(NewStipple);
}
void TBitmap32Imp::AdvanceStippleCounter(float LengthPixels) {
  TBitmap32::AdvanceStippleCounter(LengthPixels);
}
TColor32 TBitmap32Imp::GetStippleColor() {
  return TBitmap32::GetStippleColor();
}
void TBitmap32Imp::HorzLine(int32_t X1, int32_t Y, int32_t X2, TColor32 Value) {
  EnsureActive();
  TBitmap32::HorzLine(X1, Y, X2, Value);
}
void TBitmap32Imp::HorzLineS(int32_t X1, int32_t Y, int32_t X2, TColor32 Value) {
  EnsureActive();
  TBitmap32::HorzLineS(X1, Y, X2, Value);
}
void TBitmap32Imp::HorzLineT(int32_t X1, int32_t Y, int32_t X2, TColor32 Value) {
  EnsureActive();
  TBitmap32::HorzLineT(X1, Y, X2, Value);
}
void TBitmap32Imp::HorzLineTS(int32_t X1, int32_t Y, int32_t X2, TColor32 Value) {
  EnsureActive();
  TBitmap32::HorzLineTS(X1, Y, X2, Value);
}
// Has no colour argument because the colours come from the stipple pattern, so SetStipple has to
// be called beforehand.
void TBitmap32Imp::HorzLineTSP(int32_t X1, int32_t Y, int32_t X2) {
  EnsureActive();
  TBitmap32::HorzLineTSP(X1, Y, X2);
}
void TBitmap32Imp::VertLine(int32_t X, int32_t Y1, int32_t Y2, TColor32 Value) {
  EnsureActive();
  TBitmap32::VertLine(X, Y1, Y2, Value);
}
void TBitmap32Imp::VertLineS(int32_t X, int32_t Y1, int32_t Y2, TColor32 Value) {
  EnsureActive();
  TBitmap32::VertLineS(X, Y1, Y2, Value);
}
void TBitmap32Imp::VertLineT(int32_t X, int32_t Y1, int32_t Y2, TColor32 Value) {
  EnsureActive();
  TBitmap32::VertLineT(X, Y1, Y2, Value);
}
void TBitmap32Imp::VertLineTS(int32_t X, int32_t Y1, int32_t Y2, TColor32 Value) {
  EnsureActive();
  TBitmap32::VertLineTS(X, Y1, Y2, Value);
}
void TBitmap32Imp::VertLineTSP(int32_t X, int32_t Y1, int32_t Y2) {
  EnsureActive();
  TBitmap32::VertLineTSP(X, Y1, Y2);
}
void TBitmap32Imp::Line(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L) {
  EnsureActive();
  TBitmap32::Line(X1, Y1, X2, Y2, Value, L);
}
void TBitmap32Imp::LineS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L) {
  EnsureActive();
  TBitmap32::LineS(X1, Y1, X2, Y2, Value, L);
}
void TBitmap32Imp::LineT(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L) {
  EnsureActive();
  TBitmap32::LineT(X1, Y1, X2, Y2, Value, L);
}
void TBitmap32Imp::LineTS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L) {
  EnsureActive();
  TBitmap32::LineTS(X1, Y1, X2, Y2, Value, L);
}
void TBitmap32Imp::LineA(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L) {
  EnsureActive();
  TBitmap32::LineA(X1, Y1, X2, Y2, Value, L);
}
void TBitmap32Imp::LineAS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L) {
  EnsureActive();
  TBitmap32::LineAS(X1, Y1, X2, Y2, Value, L);
}
void TBitmap32Imp::LineX(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, TColor32 Value, bool L) {
  EnsureActive();
  TBitmap32::LineX(X1, Y1, X2, Y2, Value, L);
}
void TBitmap32Imp::LineF(float X1, float Y1, float X2, float Y2, TColor32 Value, bool L) {
  EnsureActive();
  TBitmap32::LineF(X1, Y1, X2, Y2, Value, L);
}
void TBitmap32Imp::LineXS(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, TColor32 Value, bool L) {
  EnsureActive();
  TBitmap32::LineXS(X1, Y1, X2, Y2, Value, L);
}
void TBitmap32Imp::LineFS(float X1, float Y1, float X2, float Y2, TColor32 Value, bool L) {
  EnsureActive();
  TBitmap32::LineFS(X1, Y1, X2, Y2, Value, L);
}
void TBitmap32Imp::LineXP(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, bool L) {
  EnsureActive();
  TBitmap32::LineXP(X1, Y1, X2, Y2, L);
}
void TBitmap32Imp::LineFP(float X1, float Y1, float X2, float Y2, bool L) {
  EnsureActive();
  TBitmap32::LineFP(X1, Y1, X2, Y2, L);
}
void TBitmap32Imp::LineXSP(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, bool L) {
  EnsureActive();
  TBitmap32::LineXSP(X1, Y1, X2, Y2, L);
}
void TBitmap32Imp::LineFSP(float X1, float Y1, float X2, float Y2, bool L) {
  EnsureActive();
  TBitmap32::LineFSP(X1, Y1, X2, Y2, L);
}
// Only sets the position from which a later LineTo call starts. No pixel changes, so the view is
// not needed until the line is drawn.
void TBitmap32Imp::MoveTo(int32_t X, int32_t Y) {
  TBitmap32::MoveTo(X, Y);
}
void TBitmap32Imp::LineToS(int32_t X, int32_t Y) {
  EnsureActive();
  TBitmap32::LineToS(X, Y);
}
void TBitmap32Imp::LineToTS(int32_t X, int32_t Y) {
  EnsureActive();
  TBitmap32::LineToTS(X, Y);
}
void TBitmap32Imp::LineToAS(int32_t X, int32_t Y) {
  EnsureActive();
  TBitmap32::LineToAS(X, Y);
}
// Like MoveTo, this and MoveToF only record a starting point and leave a dormant bitmap asleep.
void TBitmap32Imp::MoveToX(TFixed X, TFixed Y) {
  TBitmap32::MoveToX(X, Y);
}
void TBitmap32Imp::MoveToF(float X, float Y) {
  TBitmap32::MoveToF(X, Y);
}
void TBitmap32Imp::LineToXS(TFixed X, TFixed Y) {
  EnsureActive();
  TBitmap32::LineToXS(X, Y);
}
void TBitmap32Imp::LineToFS(float X, float Y) {
  EnsureActive();
  TBitmap32::LineToFS(X, Y);
}
void TBitmap32Imp::LineToXSP(TFixed X, TFixed Y) {
  EnsureActive();
  TBitmap32::LineToXSP(X, Y);
}
void TBitmap32Imp::LineToFSP(float X, float Y) {
  EnsureActive();
  TBitmap32::LineToFSP(X, Y);
}
void TBitmap32Imp::FillRectS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) {
  EnsureActive();
  TBitmap32::FillRectS(X1, Y1, X2, Y2, Value);
}
void TBitmap32Imp::FillRectT(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) {
  EnsureActive();
  TBitmap32::FillRectT(X1, Y1, X2, Y2, Value);
}
void TBitmap32Imp::FillRectTS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) {
  EnsureActive();
  TBitmap32::FillRectTS(X1, Y1, X2, Y2, Value);
}
void TBitmap32Imp::FillRectS(const TRect& ARect, TColor32 Value) {
  EnsureActive();
  TBitmap32::FillRectS(ARect, Value);
}
void TBitmap32Imp::FillRectTS(const TRect& ARect, TColor32 Value) {
  EnsureActive();
  TBitmap32::FillRectTS(ARect, Value);
}
void TBitmap32Imp::FrameRectS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) {
  EnsureActive();
  TBitmap32::FrameRectS(X1, Y1, X2, Y2, Value);
}
void TBitmap32Imp::FrameRectTS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) {
  EnsureActive();
  TBitmap32::FrameRectTS(X1, Y1, X2, Y2, Value);
}
void TBitmap32Imp::FrameRectTSP(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  EnsureActive();
  TBitmap32::FrameRectTSP(X1, Y1, X2, Y2);
}
void TBitmap32Imp::FrameRectS(const TRect& ARect, TColor32 Value) {
  EnsureActive();
  TBitmap32::FrameRectS(ARect, Value);
}
void TBitmap32Imp::FrameRectTS(const TRect& ARect, TColor32 Value) {
  EnsureActive();
  TBitmap32::FrameRectTS(ARect, Value);
}
void TBitmap32Imp::RaiseRectTS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t Contrast) {
  EnsureActive();
  TBitmap32::RaiseRectTS(X1, Y1, X2, Y2, Contrast);
}
void TBitmap32Imp::RaiseRectTS(const TRect& ARect, int32_t Contrast) {
  EnsureActive();
  TBitmap32::RaiseRectTS(ARect, Contrast);
}
// A change of font affects later text output but no existing pixel, hence no EnsureActive.
void TBitmap32Imp::UpdateFont() {
  TBitmap32::UpdateFont();
}
void TBitmap32Imp::Textout(int32_t X, int32_t Y, const std::string& Text) {
  EnsureActive();
  TBitmap32::Textout(X, Y, Text);
}
void TBitmap32Imp::Textout(int32_t X, int32_t Y, const TRect& ClipRect, const std::string& Text) {
  EnsureActive();
  TBitmap32::Textout(X, Y, ClipRect, Text);
}
void TBitmap32Imp::Textout(const TRect& DstRect, uint32_t Flags, const std::string& Text) {
  EnsureActive();
  // DstRect is const, so the base works on a local copy; whatever it writes into the rectangle is
  // not handed back to the caller.
  TRect r = DstRect;
  TBitmap32::Textout(r, Flags, Text);
}
// Measuring text does not bring a dormant view back, unlike the Textout and RenderText calls,
// which draw.
TSize TBitmap32Imp::TextExtent(const std::string& Text) {
  return TBitmap32::TextExtent(Text);
}
int32_t TBitmap32Imp::TextHeight(const std::string& Text) {
  return TBitmap32::TextHeight(Text);
}
int32_t TBitmap32Imp::TextWidth(const std::string& Text) {
  return TBitmap32::TextWidth(Text);
}
void TBitmap32Imp::RenderText(int32_t X, int32_t Y, const std::string& Text, int32_t AALevel, TColor32 Color) {
  EnsureActive();
  TBitmap32::RenderText(X, Y, Text, AALevel, Color);
}
void TBitmap32Imp::TextoutW(int32_t X, int32_t Y, const std::u16string& Text) {
  EnsureActive();
  TBitmap32::TextoutW(X, Y, Text);
}
void TBitmap32Imp::TextoutW(int32_t X, int32_t Y, const TRect& ClipRect, const std::u16string& Text) {
  EnsureActive();
  TBitmap32::TextoutW(X, Y, ClipRect, Text);
}
void TBitmap32Imp::TextoutW(const TRect& DstRect, uint32_t Flags, const std::u16string& Text) {
  EnsureActive();
  // A local copy for the same reason as in the narrow Textout: changes to the rectangle stay here.
  TRect r = DstRect;
  TBitmap32::TextoutW(r, Flags, Text);
}
TSize TBitmap32Imp::TextExtentW(const std::u16string& Text) {
  return TBitmap32::TextExtentW(Text);
}
int32_t TBitmap32Imp::TextHeightW(const std::u16string& Text) {
  return TBitmap32::TextHeightW(Text);
}
int32_t TBitmap32Imp::TextWidthW(const std::u16string& Text) {
  return TBitmap32::TextWidthW(Text);
}
void TBitmap32Imp::RenderTextW(int32_t X, int32_t Y, const std::u16string& Text, int32_t AALevel, TColor32 Color) {
  EnsureActive();
  TBitmap32::RenderTextW(X, Y, Text, AALevel, Color);
}
void TBitmap32Imp::Roll(int32_t Dx, int32_t Dy, bool FillBack, TColor32 FillColor) {
  EnsureActive();
  TBitmap32::Roll(Dx, Dy, FillBack, FillColor);
}
// For the flips and rotations a null Dst and a foreign one look alike to the base class, since
// ObjectOf gives null for both.
void TBitmap32Imp::FlipHorz(const IPtr<IBitmap32>& Dst) {
  EnsureActive();
  TBitmap32::FlipHorz(ObjectOf(Dst));
}
void TBitmap32Imp::FlipVert(const IPtr<IBitmap32>& Dst) {
  EnsureActive();
  TBitmap32::FlipVert(ObjectOf(Dst));
}
void TBitmap32Imp::Rotate90(const IPtr<IBitmap32>& Dst) {
  EnsureActive();
  TBitmap32::Rotate90(ObjectOf(Dst));
}
void TBitmap32Imp::Rotate180(const IPtr<IBitmap32>& Dst) {
  EnsureActive();
  TBitmap32::Rotate180(ObjectOf(Dst));
}
void TBitmap32Imp::Rotate270(const IPtr<IBitmap32>& Dst) {
  EnsureActive();
  TBitmap32::Rotate270(ObjectOf(Dst));
}
TColor32 TBitmap32Imp::GetPixel(int32_t X, int32_t Y) {
  EnsureActive();
  return TBitmap32::GetPixel(X, Y);
}
TColor32 TBitmap32Imp::GetPixelS(int32_t X, int32_t Y) {
  EnsureActive();
  return TBitmap32::GetPixelS(X, Y);
}
TColor32 TBitmap32Imp::GetPixelF(float X, float Y) {
  EnsureActive();
  return TBitmap32::GetPixelF(X, Y);
}
TColor32 TBitmap32Imp::GetPixelFS(float X, float Y) {
  EnsureActive();
  return TBitmap32::GetPixelFS(X, Y);
}
TColor32 TBitmap32Imp::GetPixelX(TFixed X, TFixed Y) {
  EnsureActive();
  return TBitmap32::GetPixelX(X, Y);
}
TColor32 TBitmap32Imp::GetPixelXS(TFixed X, TFixed Y) {
  EnsureActive();
  return TBitmap32::GetPixelXS(X, Y);
}
// The pointer is good only while the current store is mapped: a call of Dormant, a change of size
// or a change of backend through SetOptions makes it stale.
PColor32 TBitmap32Imp::GetPixelPtr(int32_t X, int32_t Y) {
  EnsureActive();
  return TBitmap32::GetPixelPtr(X, Y);
}
void TBitmap32Imp::SetPixel(int32_t X, int32_t Y, TColor32 Value) {
  EnsureActive();
  TBitmap32::SetPixel(X, Y, Value);
}
void TBitmap32Imp::SetPixelS(int32_t X, int32_t Y, TColor32 Value) {
  EnsureActive();
  TBitmap32::SetPixelS(X, Y, Value);
}
void TBitmap32Imp::SetPixelF(float X, float Y, TColor32 Value) {
  EnsureActive();
  TBitmap32::SetPixelF(X, Y, Value);
}
void TBitmap32Imp::SetPixelX(TFixed X, TFixed Y, TColor32 Value) {
  EnsureActive();
  TBitmap32::SetPixelX(X, Y, Value);
}
void TBitmap32Imp::SetPixelXS(TFixed X, TFixed Y, TColor32 Value) {
  EnsureActive();
  TBitmap32::SetPixelXS(X, Y, Value);
}
uintptr_t TBitmap32Imp::GetBitmapHandle() {
  Active();
  return BitmapHandle();
}
HDC TBitmap32Imp::GetHandle() {
  Active();
  return Handle();
}
// FBits is read after Active because restoring the view may place the pixels at another address.
// Fetch the pointer again after anything that may have made the bitmap dormant or replaced its
// store.
PColor32 TBitmap32Imp::GetBits() {
  Active();
  return FBits;
}
PColor32 TBitmap32Imp::GetScanLine(int32_t Y) {
  Active();
  return TBitmap32::GetScanLine(Y);
}

// The filter is not stored but worked out from the resampler in use, so it also fits one set by
// other means. A resampler or kernel outside the known ones is reported as sfNearest.
TStretchFilter TBitmap32Imp::GetStretchFilter() {
  const std::string name = ResamplerClassName();
  if (name == "TDraftResampler") return sfDraft;
  if (name == "TLinearResampler") return sfLinear;
  if (name == "TKernelResampler") {
    // The cast relies on the class name compared just above; FResampler is known here only through
    // its base type.
    const std::string kernel = static_cast<TKernelResampler*>(FResampler)->KernelClassName();
    if (kernel == "TCosineKernel") return sfCosine;
    if (kernel == "TSplineKernel") return sfSpline;
    if (kernel == "TLanczosKernel") return sfLanczos;
    if (kernel == "TMitchellKernel") return sfMitchell;
  }
  return sfNearest;
}

// The three simple filters are resampler classes of their own and are set by name. The other four
// share TKernelResampler and differ only in the kernel, so they need an object built for them. An
// unknown value leaves the resampler as it is.
void TBitmap32Imp::SetStretchFilter(TStretchFilter Value) {
  TCustomKernel* kernel = nullptr;
  switch (Value) {
    case sfNearest: SetResamplerClassName("TNearestResampler"); return;
    case sfDraft: SetResamplerClassName("TDraftResampler"); return;
    case sfLinear: SetResamplerClassName("TLinearResampler"); return;
    case sfCosine: kernel = New<TCosineKernel>(); break;
    case sfSpline: kernel = New<TSplineKernel>(); break;
    case sfLanczos: kernel = New<TLanczosKernel>(); break;
    case sfMitchell: kernel = New<TMitchellKernel>(); break;
    default: return;
  }
  // The resampler attaches itself to the bitmap given to its constructor, which is why the pointer
  // is not stored here.
  auto* r = New<TKernelResampler>(static_cast<TCustomBitmap32*>(this));
  // The kernel passes to the resampler, so it is not freed here.
  r->SetKernel(kernel);
  // Weights are then looked up in a precomputed table instead of evaluating the kernel for each
  // sample.
  r->SetKernelMode(kmTableNearest);
}

// ---------------------------------------------------------------------------------------

IPtr<IInterface> TIBitmap32Creator::CreateInterface() {
  // The true turns reference counting on; the caller's interfaces then decide when the bitmap is
  // freed.
  return IPtr<IInterface>(static_cast<IInterface*>(static_cast<IBitmap32*>(New<TBitmap32Imp>(true))));
}

// Goes through the factory so that a registered implementation is used, and makes a TBitmap32Imp
// directly when nothing is registered or the factory yields null. Callers therefore need no null
// test.
IPtr<IBitmap32> NewBitmap32() {
  IPtr<IBitmap32> b;
  if (!GetInterfaceFactory()->TryCreateInterface(b, HInstance) || !b)
    b = IPtr<IBitmap32>(static_cast<IBitmap32*>(New<TBitmap32Imp>(true)));
  return b;
}

// Bitmaps are registered on demand, so a request runs the creator and gets a bitmap of its own.
// The transformer is one shared instance, which works because its methods here keep nothing
// between calls.
void RegisterBitmap32Classes() {
  RegisterOnDemandByTypeInfo<IBitmap32>(IPtr<ICreator>(New<TIBitmap32Creator>()), HInstance);
  RegisterSingletonByTypeInfo<IBitmap32Transformer>(
      IPtr<IInterface>(static_cast<IInterface*>(static_cast<IBitmap32Transformer*>(New<TBitmap32Transformer>()))),
      HInstance);
}

// ---------------------------------------------------------------------------------------
// TBitmap32Transformer

IPtr<IBitmap32> TBitmap32Transformer::SuperSampledSource(const IPtr<IBitmap32>& Src, const TFloatMatrix& M) {
  // Measures how far the matrix shrinks a picture by sending the points (1, 1) and (0, 0) through
  // it. Taking the difference of the two images cancels any translation, and a rotation does not
  // change its length.
  const float one[3] = {1, 1, 1}, origin[3] = {0, 0, 1};
  float a[3], b[3];
  VectorTransform(M, one, a);
  VectorTransform(M, origin, b);
  // The vector (1, 1) has the length sqrt 2, so the division yields the scale. A matrix scaling by
  // 0.25 gives a length of about 0.354 and c = 0.25. Scales of 1 and 0.2 on the two axes give
  // about 0.72, so one strong axis alone may not reach the limit.
  const double c = std::hypot(double(a[0]) - b[0], double(a[1]) - b[1]) / std::sqrt(2.0);
  // Written as a negation so that a NaN from a broken matrix also ends here. At half size or more
  // the source is used unsmoothed.
  if (!(c < 0.5) || !Src) return nullptr;
  const int32_t w = Src->GetWidth(), h = Src->GetHeight();
  try {
    IPtr<IBitmap32> small, back;
    // Shrinking and enlarging again removes detail the small result could not show. At c = 0.25 an
    // 800 x 600 source goes down to about 200 x 150 and back to 800 x 600. Because the size is
    // unchanged at the end, the matrix still fits. Rounding up keeps at least one pixel for a
    // small positive scale.
    CreateResizedBitmap(Src, int32_t(std::ceil(w * c)), int32_t(std::ceil(h * c)), small);
    CreateResizedBitmap(small, w, h, back);
    return back;
  } catch (...) {
    // A half-built copy would show; the caller keeps the original source.
    return nullptr;
  }
}

// Common end of the Transform overloads: picks the source, fills in a source rectangle and a
// rasterizer where they are lacking, then draws. A null or foreign bitmap on either side makes it
// return without drawing.
void TBitmap32Transformer::DoTransform(const IPtr<IBitmap32>& Src, const IPtr<IBitmap32>& Dst, TTransformation* T,
                                       const TFloatMatrix& M, bool SuperSampling,
                                       const IPtr<IRasterizer>& Rasterizer) {
  // Also keeps the smoothed copy alive: s below is a bare pointer into it, so source must last
  // until the drawing is done.
  IPtr<IBitmap32> source = Src;
  if (SuperSampling)
    if (IPtr<IBitmap32> low = SuperSampledSource(Src, M)) source = low;
  TBitmap32Imp* s = TBitmap32Imp::ObjectOf(source);
  TBitmap32Imp* d = TBitmap32Imp::ObjectOf(Dst);
  if (!s || !d) return;
  const TFloatRect& r = T->SrcRect();
  // A rectangle of four zeros stands for one not set and becomes the whole source. It is written
  // into T, so a caller's transformation still has it after the call.
  if (r.Left == 0 && r.Top == 0 && r.Right == 0 && r.Bottom == 0) T->SetSrcRect(FloatRect(s->BoundsRect()));
  // Owns only the fallback rasterizer made below; one passed in by the caller is borrowed and not
  // freed here.
  std::unique_ptr<TRasterizer> own;
  TRasterizer* rasterizer = Rasterizer ? Rasterizer->GetRasterizer() : nullptr;
  if (!rasterizer) {
    own.reset(New<TRegularRasterizer>());
    rasterizer = own.get();
  }
  ::Transform(d, s, T, d->BoundsRect(), rasterizer);
}

// Does nothing without a transformation object. Smoothing needs a matrix to measure, so it is
// applied only to T3x3Transformation and its descendants and is switched off for others.
void TBitmap32Transformer::Transform(const IPtr<IBitmap32>& Src, const IPtr<IBitmap32>& Dst,
                                     const IPtr<ITransformation>& Transformation, bool SuperSampling,
                                     const IPtr<IRasterizer>& Rasterizer) {
  TTransformation* t = Transformation ? Transformation->GetTransformation() : nullptr;
  auto* affine = dynamic_cast<T3x3Transformation*>(t);
  if (!t) return;
  TFloatMatrix m;
  // For a transformation without a matrix the identity merely fills the parameter; DoTransform
  // reads M only when supersampling, which is off in that case.
  CopyMatrix(m, affine ? affine->Matrix() : IdentityMatrix);
  DoTransform(Src, Dst, t, m, SuperSampling && affine, Rasterizer);
}

void TBitmap32Transformer::Transform(const IPtr<IBitmap32>& Src, const IPtr<IBitmap32>& Dst,
                                     const TFloatMatrix& Transformation, bool SuperSampling,
                                     const IPtr<IRasterizer>& Rasterizer) {
  std::unique_ptr<TAffineTransformation> t(New<TAffineTransformation>());
  t->SetMatrix(Transformation);
  // Announces the new matrix, so that nothing prepared from the initial one is used for drawing.
  t->Changed();
  DoTransform(Src, Dst, t.get(), Transformation, SuperSampling, Rasterizer);
}

// Short form without smoothing: even a strong reduction samples the original source directly.
void TBitmap32Transformer::Transform(const IPtr<IBitmap32>& Src, const IPtr<IBitmap32>& Dst,
                                     const IPtr<ITransformation>& Transformation,
                                     const IPtr<IRasterizer>& Rasterizer) {
  Transform(Src, Dst, Transformation, false, Rasterizer);
}

void TBitmap32Transformer::Transform(const IPtr<IBitmap32>& Src, const IPtr<IBitmap32>& Dst,
                                     const TFloatMatrix& Transformation, const IPtr<IRasterizer>& Rasterizer) {
  Transform(Src, Dst, Transformation, false, Rasterizer);
}
