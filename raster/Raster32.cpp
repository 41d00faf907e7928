#include "raster/Raster32.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "raster/Raster32.Backends.h"
#include "raster/Raster32.Helpers.h"
#include "raster/Raster32.Resamplers.h"

uint8_t GammaTable[256];

void BuildGammaTable(double Gamma) {
  for (int i = 0; i < 256; ++i)
    GammaTable[i] = static_cast<uint8_t>(std::nearbyint(std::pow(i / 255.0, Gamma) * 255.0));
}

namespace {
[[maybe_unused]] const bool gGammaBuilt = (BuildGammaTable(1.6), true);
}  // namespace

std::string ClassNameOf(const std::type_info& Type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(Type.name(), nullptr, nullptr, &status),
                                                   std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : Type.name();
  size_t angle = name.find('<');
  size_t scope = name.rfind("::", angle == std::string::npos ? std::string::npos : angle);
  if (scope != std::string::npos) name.erase(0, scope + 2);
  return name;
}

// ---------------------------------------------------------------------------------------
// TPlainInterfacedPersistent

HRESULT TPlainInterfacedPersistent::QueryInterface(const TGUID& IID, IInterface** Obj) {
  if (::QueryInterfaceTable<IInterface>(this, IID, Obj)) return S_OK;
  *Obj = nullptr;
  return E_NOINTERFACE;
}

int32_t TPlainInterfacedPersistent::_AddRef() { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

int32_t TPlainInterfacedPersistent::_Release() {
  const int32_t r = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (r == 0) delete this;
  return r;
}

void TPlainInterfacedPersistent::AfterConstruction() {
  if (FRefCounted) FRefCount.fetch_sub(1, std::memory_order_acq_rel);
}

void TPlainInterfacedPersistent::BeforeDestruction() {
  const int32_t c = RefCount();
  if (FRefCounted && c != 0)
    throw Exception(std::string(RTLConsts::SIntfStillReferenced) + std::to_string(c) + " " + ClassName());
}

TObject* TPlainInterfacedPersistent::ActAsObject() {
  if (FRefCounted) {
    FRefCounted = false;
    FRefCount.fetch_add(1, std::memory_order_acq_rel);
  }
  return this;
}

IPtr<IInterface> TPlainInterfacedPersistent::ActAsInterface() {
  IPtr<IInterface> result(static_cast<IInterface*>(this));
  if (!FRefCounted) {
    FRefCounted = true;
    FRefCount.fetch_sub(1, std::memory_order_acq_rel);
  }
  return result;
}

void TPlainInterfacedPersistent::Assign(TObject* Source) {
  if (auto* p = dynamic_cast<TPlainInterfacedPersistent*>(Source)) {
    p->AssignTo(this);
    return;
  }
  AssignError(Source);
}

void TPlainInterfacedPersistent::AssignTo(TObject* Dest) {
  throw EConvertError(
      Format(LoadResString("%s kann nicht zu %s zugewiesen werden"), ClassName(), Dest ? Dest->ClassName() : "nil"));
}

void TPlainInterfacedPersistent::AssignError(TObject* Source) {
  throw EConvertError(
      Format(LoadResString("%s kann nicht zu %s zugewiesen werden"), Source ? Source->ClassName() : std::string("nil"),
             ClassName()));
}

// ---------------------------------------------------------------------------------------
// TNotifiablePersistent, TThreadPersistent, TCustomMap

void TNotifiablePersistent::Changed() {
  if (FUpdateCount == 0 && OnChange) OnChange(this);
}

void TThreadPersistent::Lock() {
  FLockCount.fetch_add(1, std::memory_order_acq_rel);
  FLock.lock();
}

void TThreadPersistent::Unlock() {
  FLock.unlock();
  FLockCount.fetch_sub(1, std::memory_order_acq_rel);
}

void TCustomMap::Resized() {
  if (OnResize) OnResize(this);
}

bool TCustomMap::SetSize(int32_t NewWidth, int32_t NewHeight) {
  if (NewWidth < 0) NewWidth = 0;
  if (NewHeight < 0) NewHeight = 0;
  if (NewWidth == FWidth && NewHeight == FHeight) return false;
  ChangeSize(FWidth, FHeight, NewWidth, NewHeight);
  Changed();
  Resized();
  return true;
}

bool TCustomMap::SetSizeFrom(TObject* Source) {
  if (!Source) return SetSize(0, 0);
  if (auto* map = dynamic_cast<TCustomMap*>(Source)) return SetSize(map->Width(), map->Height());
  throw Exception(Format("Can't set size from '%s'", Source->ClassName()));
}

void TCustomMap::ChangeSize(int32_t& Width, int32_t& Height, int32_t NewWidth, int32_t NewHeight) {
  Width = NewWidth;
  Height = NewHeight;
}

// ---------------------------------------------------------------------------------------
// Samplers

TColor32 TCustomSampler::GetSampleInt(int32_t X, int32_t Y) {
  return GetSampleFixed(IntToFixed(X), IntToFixed(Y));
}

TColor32 TCustomSampler::GetSampleFixed(TFixed X, TFixed Y) {
  return GetSampleFloat(static_cast<float>(X) / 65536.0f, static_cast<float>(Y) / 65536.0f);
}

TColor32 TCustomSampler::GetSampleFloat(float X, float Y) {
  return GetSampleFixed(RoundToInt(X * 65536.0f), RoundToInt(Y * 65536.0f));
}

TFloatRect TCustomSampler::GetSampleBounds() {
  constexpr float inf = std::numeric_limits<float>::infinity();
  return {-inf, -inf, inf, inf};
}

void TCustomResampler::AfterConstruction() {
  TCustomSampler::AfterConstruction();
  if (FBitmap) FBitmap->SetResampler(this);
}

void TCustomResampler::Changed() {
  if (FBitmap) FBitmap->Changed();
}

void TCustomResampler::PrepareSampling() {
  if (FBitmap) FClipRect = FBitmap->ClipRect();
}

bool TCustomResampler::HasBounds() { return FPixelAccessMode != pamWrap; }

TFloatRect TCustomResampler::GetSampleBounds() {
  TFloatRect r = FBitmap ? FloatRect(FBitmap->ClipRect()) : TFloatRect{};
  if (FPixelAccessMode == pamTransparentEdge) InflateFloatRect(r, 1, 1);
  return r;
}

void TCustomResampler::SetPixelAccessMode(TPixelAccessMode Value) {
  if (FPixelAccessMode != Value) {
    FPixelAccessMode = Value;
    Changed();
  }
}

void TCustomResampler::AssignTo(TObject* Dest) {
  if (auto* r = dynamic_cast<TCustomResampler*>(Dest)) {
    r->SetPixelAccessMode(FPixelAccessMode);
    return;
  }
  TCustomSampler::AssignTo(Dest);
}

TClassList<TCustomResamplerClass>& ResamplerList() {
  static TClassList<TCustomResamplerClass> list;
  return list;
}

void RegisterResampler(TCustomResamplerClass ResamplerClass) {
  if (ResamplerClass && ResamplerList().IndexOf(ResamplerClass) < 0) ResamplerList().Add(ResamplerClass);
}

// ---------------------------------------------------------------------------------------
// TCustomBitmap32: construction and size

namespace {

// The bilinear mix of a 2 x 2 neighbourhood without rounding bias: WX weighs the left
// column, WY the upper row (both 0..256).
TColor32 InterpolateBilinear2x2(uint32_t WX, uint32_t WY, const TColor32* C11, const TColor32* C21) {
  TColor32 result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t c11 = (C11[0] >> shift) & 0xFF, c12 = (C11[1] >> shift) & 0xFF;
    const uint32_t c21 = (C21[0] >> shift) & 0xFF, c22 = (C21[1] >> shift) & 0xFF;
    const uint32_t top = (c11 * WX + c12 * (256 - WX)) >> 8;
    const uint32_t bottom = (c21 * WX + c22 * (256 - WX)) >> 8;
    result |= (((top * WY + bottom * (256 - WY)) >> 8) & 0xFF) << shift;
  }
  return result;
}

// (V + 127) shifted right arithmetically by 8, without overflowing near the range's end.
inline int32_t FixedTo256(TFixed V) { return static_cast<int32_t>((static_cast<int64_t>(V) + 127) >> 8); }

}  // namespace

TCustomBitmap32::TCustomBitmap32() { Construct(GetPlatformBackendClass()); }

TCustomBitmap32::TCustomBitmap32(TCustomBackendClass Backend) { Construct(Backend); }

TCustomBitmap32::TCustomBitmap32(int32_t Width, int32_t Height) {
  Construct(GetPlatformBackendClass());
  try {
    SetSize(Width, Height);
  } catch (...) {
    ReleaseOwnBackend();
    delete FResampler;
    throw;
  }
}

void TCustomBitmap32::Construct(TCustomBackendClass Backend) {
  // The backend attaches itself through SetBackend once it is complete.
  Backend(this);
  FOuterColor = 0;
  FMasterAlpha = 255;
  FPenColor = 0xFFFFFFFFu;
  FStippleStep = 1.0f;
  FCombineMode = cmBlend;
  BlendProc = BlendInPlace;
  WrapProcHorz = PlainWrapProc(FWrapMode);
  WrapProcVert = PlainWrapProc(FWrapMode);
  try {
    New<TNearestResampler>(this);
  } catch (...) {
    ReleaseOwnBackend();
    throw;
  }
}

TCustomBitmap32::~TCustomBitmap32() {
  BeginUpdate();
  Lock();
  try {
    if (FBackend) SetSize(0, 0);
  } catch (...) {
    // Freeing a store does not fail; a handler's exception must not escape a destructor.
  }
  delete FResampler;
  FResampler = nullptr;
  ReleaseOwnBackend();
  Unlock();
}

HRESULT TCustomBitmap32::QueryInterface(const TGUID& IID, IInterface** Obj) {
  if (FBackend && FBackend->QueryInterface(IID, Obj) == S_OK) return S_OK;
  return TCustomMap::QueryInterface(IID, Obj);
}

TCustomBackendClass TCustomBitmap32::GetPlatformBackendClass() { return &CreateBackendOf<TMemoryBackend>; }

void TCustomBitmap32::ChangeSize(int32_t& Width, int32_t& Height, int32_t NewWidth, int32_t NewHeight) {
  FBackend->ChangeSize(Width, Height, NewWidth, NewHeight, true);
}

bool TCustomBitmap32::Empty() const { return !FBackend || FBackend->Empty() || FWidth == 0 || FHeight == 0; }

void TCustomBitmap32::Clear() { Clear(0xFF000000u); }

void TCustomBitmap32::Clear(TColor32 FillColor) {
  if (Empty()) return;
  if (!FMeasuringMode) {
    if (FClipping)
      FillRect(FClipRect.Left, FClipRect.Top, FClipRect.Right, FClipRect.Bottom, FillColor);
    else
      FillPixelRun(FBits, PixelCount(FWidth, FHeight), FillColor);
  }
  Changed();
}

bool TCustomBitmap32::GrowInPlace(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom, TColor32 Fill) {
  if (Empty() || FMeasuringMode || Left < 0 || Top < 0 || Right < 0 || Bottom < 0) return false;
  const int64_t nw = int64_t(FWidth) + Left + Right, nh = int64_t(FHeight) + Top + Bottom;
  if (nw > INT32_MAX || nh > INT32_MAX) return false;
  const size_t w = size_t(FWidth), h = size_t(FHeight), stride = size_t(nw);
  if (!FBackend->ResizeInPlace(FWidth, FHeight, int32_t(nw), int32_t(nh))) return false;
  PColor32 bits = FBits;
  // Each row lands at or after where it stood, so moving them from the last one up never
  // overwrites a row still to move.
  for (size_t y = h; y-- > 0;)
    std::memmove(bits + (y + size_t(Top)) * stride + size_t(Left), bits + y * w, w * sizeof(TColor32));
  FillPixelRun(bits, size_t(Top) * stride + size_t(Left), Fill);
  for (size_t y = size_t(Top); y + 1 < size_t(Top) + h; ++y)
    FillPixelRun(bits + y * stride + size_t(Left) + w, size_t(Right) + size_t(Left), Fill);
  FillPixelRun(bits + (size_t(Top) + h - 1) * stride + size_t(Left) + w,
               size_t(Right) + (size_t(nh) - size_t(Top) - h) * stride, Fill);
  Changed();
  Resized();
  return true;
}

void TCustomBitmap32::ResetAlpha() { ResetAlpha(255); }

void TCustomBitmap32::ResetAlpha(uint8_t AlphaValue) {
  if (!FMeasuringMode && FBits) {
    const TColor32 alpha = static_cast<TColor32>(AlphaValue) << 24;
    const size_t n = PixelCount(FWidth, FHeight);
    for (size_t i = 0; i < n; ++i) FBits[i] = (FBits[i] & 0x00FFFFFFu) | alpha;
  }
  Changed();
}

void TCustomBitmap32::FillRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) {
  if (!FMeasuringMode && FBits && Y1 < Y2 && X1 < X2)
    for (int32_t y = Y1; y < Y2; ++y) FillLongs(GetPixelPtr(X1, y), X2 - X1, Value);
  Changed(MakeRect(X1, Y1, X2, Y2), AreaInfoRect);
}

// ---------------------------------------------------------------------------------------
// Backend

void TCustomBitmap32::SetBackend(TCustomBackend* Value) {
  if (!Value || Value == FBackend) return;
  BeginUpdate();
  try {
    Value->FOwner = this;
    if (FBackend) {
      Value->Assign(FBackend);
      ReleaseOwnBackend();
    }
    FBackend = Value;
    Value->OnChange = [this](TObject*) { BackendBitsChanged(); };
    Value->OnChanging = [this](TObject*) { BackendBitsChanging(); };
    FBackend->Changed();
    Changed();
  } catch (...) {
    if (Value != FBackend) Value->FOwner = nullptr;
    EndUpdate();
    throw;
  }
  EndUpdate();
}

IPtr<TCustomBackend> TCustomBitmap32::ReleaseBackend() { return IPtr<TCustomBackend>(FBackend); }

void TCustomBitmap32::ReleaseOwnBackend() {
  TCustomBackend* old = FBackend;
  if (!old) return;
  FBackend = nullptr;
  old->FOwner = nullptr;
  old->OnChange = nullptr;
  old->OnChanging = nullptr;
  old->_Release();
}

void TCustomBitmap32::BackendBitsChanged() {
  FBits = FBackend ? FBackend->Bits() : nullptr;
  ResetClipRect();
}

// ---------------------------------------------------------------------------------------
// Change notification

void TCustomBitmap32::Changed() { Changed(BoundsRect(), AreaInfoRect); }

void TCustomBitmap32::Changed(const TRect& Area, uint32_t Info) {
  if ((FUpdateCount == 0 || FMeasuringMode) && OnAreaChanged) OnAreaChanged(this, Area, Info);
  if (!FMeasuringMode) TCustomMap::Changed();
}

void TCustomBitmap32::PropertyChanged() { TCustomMap::Changed(); }

void TCustomBitmap32::BeginMeasuring(const TAreaChangedEvent& Callback) {
  FMeasuringMode = true;
  FOldOnAreaChanged = OnAreaChanged;
  OnAreaChanged = Callback;
}

void TCustomBitmap32::EndMeasuring() {
  FMeasuringMode = false;
  OnAreaChanged = FOldOnAreaChanged;
}

// ---------------------------------------------------------------------------------------
// Integer pixel access

TColor32 TCustomBitmap32::GetPixelS(int32_t X, int32_t Y) const {
  if (X >= FClipRect.Left && X < FClipRect.Right && Y >= FClipRect.Top && Y < FClipRect.Bottom)
    return GetPixel(X, Y);
  return FOuterColor;
}

void TCustomBitmap32::SetPixelS(int32_t X, int32_t Y, TColor32 Value) {
  if (X >= FClipRect.Left && X < FClipRect.Right && Y >= FClipRect.Top && Y < FClipRect.Bottom) SetPixel(X, Y, Value);
}

// An empty clip rectangle has no pixel to wrap to: reads give the outer colour, writes
// do nothing.
TColor32 TCustomBitmap32::GetPixelW(int32_t X, int32_t Y) const {
  if (RectIsEmpty(FClipRect)) return FOuterColor;
  return GetPixel(WrapProcHorz(X, FClipRect.Left, FClipRect.Right - 1),
                  WrapProcVert(Y, FClipRect.Top, FClipRect.Bottom - 1));
}

void TCustomBitmap32::SetPixelW(int32_t X, int32_t Y, TColor32 Value) {
  if (RectIsEmpty(FClipRect)) return;
  SetPixel(WrapProcHorz(X, FClipRect.Left, FClipRect.Right - 1), WrapProcVert(Y, FClipRect.Top, FClipRect.Bottom - 1),
           Value);
}

void TCustomBitmap32::SetPixelTS(int32_t X, int32_t Y, TColor32 Value) {
  if (X >= FClipRect.Left && X < FClipRect.Right && Y >= FClipRect.Top && Y < FClipRect.Bottom)
    SetPixelT(X, Y, Value);
}

// ---------------------------------------------------------------------------------------
// Sub-pixel cores

void TCustomBitmap32::WriteSplat(int32_t X256, int32_t Y256, TColor32 Color, const TRect& Area) {
  const int32_t x = X256 >> 8, y = Y256 >> 8;
  const uint32_t fx = static_cast<uint32_t>(X256) & 255u, fy = static_cast<uint32_t>(Y256) & 255u;
  const uint8_t* G = GammaTable;
  uint32_t wTL, wTR, wBR, wBL;
  const bool merge = FCombineMode == cmMerge;
  if (!merge) {
    const uint32_t a = Color >> 24;
    wTL = (a * G[255 - fx] * G[255 - fy]) >> 16;
    wTR = (a * G[fx] * G[255 - fy]) >> 16;
    wBR = (a * G[fx] * G[fy]) >> 16;
    wBL = (a * G[255 - fx] * G[fy]) >> 16;
  } else {
    wTL = (G[255 - fx] * G[255 - fy]) >> 8;
    wTR = (G[fx] * G[255 - fy]) >> 8;
    wBR = (G[fx] * G[fy]) >> 8;
    wBL = (G[255 - fx] * G[fy]) >> 8;
  }
  auto put = [&](int32_t px, int32_t py, uint32_t w) {
    TColor32& p = *GetPixelPtr(px, py);
    if (merge)
      CombineInPlace(MergeValue(Color, p), p, w);
    else
      CombineInPlace(Color, p, w);
  };
  if (x >= Area.Left && x < Area.Right - 1 && y >= Area.Top && y < Area.Bottom - 1) {
    put(x, y, wTL);
    put(x + 1, y, wTR);
    put(x + 1, y + 1, wBR);
    put(x, y + 1, wBL);
    return;
  }
  // At the edge: only the pixels inside the area, in the same order.
  const bool left = x >= Area.Left && x < Area.Right;
  const bool right = x + 1 >= Area.Left && x + 1 < Area.Right;
  const bool top = y >= Area.Top && y < Area.Bottom;
  const bool bottom = y + 1 >= Area.Top && y + 1 < Area.Bottom;
  if (left && top) put(x, y, wTL);
  if (right && top) put(x + 1, y, wTR);
  if (right && bottom) put(x + 1, y + 1, wBR);
  if (left && bottom) put(x, y + 1, wBL);
}

void TCustomBitmap32::SubPixelWrite(int32_t X256, int32_t Y256, TColor32 Color) {
  if (!FBits) return;
  // The bounds keep the splat inside the store even when a caller's position is off.
  WriteSplat(X256, Y256, Color, BoundsRect());
}

void TCustomBitmap32::SafeSubPixelWrite(int32_t X256, int32_t Y256, TColor32 Color) {
  if (!FBits) return;
  const int64_t x = X256, y = Y256;
  if (x < int64_t(FClipRect.Left) * 256 - 256 || x >= int64_t(FClipRect.Right) * 256 ||
      y < int64_t(FClipRect.Top) * 256 - 256 || y >= int64_t(FClipRect.Bottom) * 256)
    return;
  WriteSplat(X256, Y256, Color, FClipRect);
}

TColor32 TCustomBitmap32::SubPixelRead(int32_t X256, int32_t Y256) const {
  const int32_t x = X256 >> 8, y = Y256 >> 8;
  const uint32_t fx = static_cast<uint32_t>(X256) & 255u, fy = static_cast<uint32_t>(Y256) & 255u;
  const TColor32* p = GetPixelPtr(x, y);
  return InterpolateBilinear2x2(GammaTable[255 - fx], GammaTable[255 - fy], p, p + FWidth);
}

TColor32 TCustomBitmap32::SafeSubPixelRead(int32_t X256, int32_t Y256) const {
  const int64_t x = X256, y = Y256;
  const int64_t r1 = int64_t(FClipRect.Right) - 1, b1 = int64_t(FClipRect.Bottom) - 1;
  if (x < int64_t(FClipRect.Left) * 256 || y < int64_t(FClipRect.Top) * 256) return FOuterColor;
  if (x < r1 * 256 && y < b1 * 256) return SubPixelRead(X256, Y256);
  if (x == r1 * 256 && y <= b1 * 256) return GetPixel(static_cast<int32_t>(r1), Y256 / 256);
  if (x <= r1 * 256 && y == b1 * 256) return GetPixel(X256 / 256, static_cast<int32_t>(b1));
  return FOuterColor;
}

// ---------------------------------------------------------------------------------------
// Fixed, float and wrapped access

TColor32 TCustomBitmap32::GetPixelX(TFixed X, TFixed Y) const {
  const auto x256 = static_cast<int32_t>((static_cast<uint32_t>(X) + 127u) >> 8);
  const auto y256 = static_cast<int32_t>((static_cast<uint32_t>(Y) + 127u) >> 8);
  return SubPixelRead(x256, y256);
}

void TCustomBitmap32::SetPixelX(TFixed X, TFixed Y, TColor32 Value) {
  const auto x256 = static_cast<int32_t>((static_cast<uint32_t>(X) + 127u) >> 8);
  const auto y256 = static_cast<int32_t>((static_cast<uint32_t>(Y) + 127u) >> 8);
  SubPixelWrite(x256, y256, Value);
}

TColor32 TCustomBitmap32::GetPixelXS(TFixed X, TFixed Y) const { return SafeSubPixelRead(FixedTo256(X), FixedTo256(Y)); }

void TCustomBitmap32::SetPixelXS(TFixed X, TFixed Y, TColor32 Value) {
  SafeSubPixelWrite(FixedTo256(X), FixedTo256(Y), Value);
}

TColor32 TCustomBitmap32::GetPixelF(float X, float Y) const {
  return SubPixelRead(RoundToInt(X * 256.0f), RoundToInt(Y * 256.0f));
}

void TCustomBitmap32::SetPixelF(float X, float Y, TColor32 Value) {
  SubPixelWrite(RoundToInt(X * 256.0f), RoundToInt(Y * 256.0f), Value);
}

TColor32 TCustomBitmap32::GetPixelFS(float X, float Y) const {
  return SafeSubPixelRead(RoundToInt(X * 256.0f), RoundToInt(Y * 256.0f));
}

void TCustomBitmap32::SetPixelFS(float X, float Y, TColor32 Value) {
  SafeSubPixelWrite(RoundToInt(X * 256.0f), RoundToInt(Y * 256.0f), Value);
}

TColor32 TCustomBitmap32::GetPixelXW(TFixed X, TFixed Y) const {
  if (RectIsEmpty(FClipRect)) return FOuterColor;
  const int32_t l = FClipRect.Left, r = FClipRect.Right - 1, t = FClipRect.Top, b = FClipRect.Bottom - 1;
  const int32_t xi = X >> 16, yi = Y >> 16;
  const int32_t x0 = WrapProcHorz(xi, l, r), x1 = WrapProcHorz(xi + 1, l, r);
  const int32_t y0 = WrapProcVert(yi, t, b), y1 = WrapProcVert(yi + 1, t, b);
  const uint32_t wx = (static_cast<uint32_t>(X) >> 8) & 255u, wy = (static_cast<uint32_t>(Y) >> 8) & 255u;
  const TColor32 upper = CombineValue(GetPixel(x1, y0), GetPixel(x0, y0), wx);
  const TColor32 lower = CombineValue(GetPixel(x1, y1), GetPixel(x0, y1), wx);
  return CombineValue(lower, upper, wy);
}

void TCustomBitmap32::SetPixelXW(TFixed X, TFixed Y, TColor32 Value) {
  // Like the integer wrapped write: an empty clip has no pixel to wrap to.
  if (RectIsEmpty(FClipRect)) return;
  // WrapProcHorz/Vert may be the power-of-two forms chosen for the clip's pixel range;
  // the 1/256 range below is never a power of two long, so it takes the general rule.
  const TWrapProcEx wrap = PlainWrapProc(FWrapMode);
  const int32_t x256 = wrap(FixedTo256(X), F256ClipRect.Left, F256ClipRect.Right - 128);
  const int32_t y256 = wrap(FixedTo256(Y), F256ClipRect.Top, F256ClipRect.Bottom - 128);
  // The splat's right column and bottom row may lie one pixel beyond the clip; the
  // bounded write leaves out what would lie beyond the bitmap.
  SubPixelWrite(x256, y256, Value);
}

TColor32 TCustomBitmap32::GetPixelFW(float X, float Y) const {
  return GetPixelXW(RoundToInt(X * 65536.0f), RoundToInt(Y * 65536.0f));
}

void TCustomBitmap32::SetPixelFW(float X, float Y, TColor32 Value) {
  SetPixelXW(RoundToInt(X * 65536.0f), RoundToInt(Y * 65536.0f), Value);
}

TColor32 TCustomBitmap32::GetPixelFR(float X, float Y) const {
  return FResampler ? FResampler->GetSampleFloat(X, Y) : FOuterColor;
}

TColor32 TCustomBitmap32::GetPixelXR(TFixed X, TFixed Y) const {
  return FResampler ? FResampler->GetSampleFixed(X, Y) : FOuterColor;
}

// ---------------------------------------------------------------------------------------
// Drawing settings

void TCustomBitmap32::SetDrawMode(TDrawMode Value) {
  if (FDrawMode != Value) {
    FDrawMode = Value;
    Changed();
  }
}

void TCustomBitmap32::SetCombineMode(TCombineMode Value) {
  if (FCombineMode != Value) {
    FCombineMode = Value;
    BlendProc = BlendMemOf(Value);
    Changed();
  }
}

void TCustomBitmap32::SetWrapMode(TWrapMode Value) {
  if (FWrapMode != Value) {
    FWrapMode = Value;
    WrapProcHorz = ChooseWrapProc(Value, FClipRect.Left, FClipRect.Right - 1);
    WrapProcVert = ChooseWrapProc(Value, FClipRect.Top, FClipRect.Bottom - 1);
    Changed();
  }
}

void TCustomBitmap32::SetMasterAlpha(uint32_t Value) {
  if (FMasterAlpha != Value) {
    FMasterAlpha = Value;
    Changed();
  }
}

void TCustomBitmap32::SetClipRect(const TRect& Value) {
  IntersectRects(FClipRect, Value, BoundsRect());
  auto shl = [](int32_t v, int n) { return static_cast<int32_t>(static_cast<uint32_t>(v) << n); };
  FFixedClipRect = {shl(FClipRect.Left, 16), shl(FClipRect.Top, 16), shl(FClipRect.Right, 16),
                    shl(FClipRect.Bottom, 16)};
  F256ClipRect = {shl(FClipRect.Left, 8), shl(FClipRect.Top, 8), shl(FClipRect.Right, 8), shl(FClipRect.Bottom, 8)};
  FClipping = !(FClipRect == BoundsRect());
  WrapProcHorz = ChooseWrapProc(FWrapMode, FClipRect.Left, FClipRect.Right - 1);
  WrapProcVert = ChooseWrapProc(FWrapMode, FClipRect.Top, FClipRect.Bottom - 1);
}

void TCustomBitmap32::SetResampler(TCustomResampler* Value) {
  if (!Value || Value == FResampler) return;
  delete FResampler;
  FResampler = Value;
  Changed();
}

std::string TCustomBitmap32::ResamplerClassName() const { return FResampler ? FResampler->ClassName() : std::string(); }

void TCustomBitmap32::SetResamplerClassName(std::string_view Value) {
  if (Value.empty() || (FResampler && FResampler->ClassName() == Value)) return;
  if (TCustomResamplerClass cls = ResamplerList().Find(Value)) cls->Create(this);
}

// ---------------------------------------------------------------------------------------
// Assignment

void TCustomBitmap32::Assign(TObject* Source) {
  BeginUpdate();
  try {
    if (!Source) {
      SetSize(0, 0);
    } else if (auto* src = dynamic_cast<TCustomBitmap32*>(Source)) {
      src->CopyPixelsTo(this);
      src->CopyDrawSettingsTo(this);
    } else {
      TCustomMap::Assign(Source);
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  Changed();
}

void TCustomBitmap32::CopyPixelsTo(TCustomBitmap32* Dst) {
  Dst->SetSize(FWidth, FHeight);
  if (!Empty() && Dst->FBits) MovePixelRun(FBits, Dst->FBits, PixelCount(FWidth, FHeight));
}

void TCustomBitmap32::CopyDrawSettingsTo(TCustomBitmap32* Dst) {
  Dst->SetDrawMode(FDrawMode);
  Dst->SetCombineMode(FCombineMode);
  Dst->SetWrapMode(FWrapMode);
  Dst->SetMasterAlpha(FMasterAlpha);
  Dst->FOuterColor = FOuterColor;
  Dst->SetResamplerClassName(ResamplerClassName());
  if (Dst->FResampler && FResampler) Dst->FResampler->Assign(FResampler);
}

bool TCustomBitmap32::EqualContent(const TCustomBitmap32* Other) const {
  if (!Other || typeid(*Other) != typeid(*this)) return false;
  const bool e1 = Empty(), e2 = Other->Empty();
  if (e1 || e2) return e1 && e2;
  if (FWidth != Other->FWidth || FHeight != Other->FHeight) return false;
  return std::memcmp(FBits, Other->FBits, PixelCount(FWidth, FHeight) * 4) == 0;
}

bool TCustomBitmap32::DataPropertyStored(TObject* Ancestor) const {
  if (Ancestor) {
    auto* a = dynamic_cast<const TCustomBitmap32*>(Ancestor);
    return !(a && EqualContent(a));
  }
  return !Empty();
}

// ---------------------------------------------------------------------------------------
// TBitmap32

TBitmap32::TBitmap32() : TCustomBitmap32(GetPlatformBackendClass()) {}

TBitmap32::TBitmap32(TCustomBackendClass Backend) : TCustomBitmap32(Backend) {}

// A failing SetSize leaves the base complete, and its destructor releases the backend.
TBitmap32::TBitmap32(int32_t Width, int32_t Height) : TCustomBitmap32(GetPlatformBackendClass()) {
  SetSize(Width, Height);
}

TCustomBackendClass TBitmap32::GetPlatformBackendClass() { return &CreateBackendOf<TGDIBackend>; }

void TBitmap32::HandleChanged() {
  if (OnHandleChanged) OnHandleChanged(this);
}

void TBitmap32::BackendBitsChanged() {
  TCustomBitmap32::BackendBitsChanged();
  HandleChanged();
}

uintptr_t TBitmap32::BitmapHandle() {
  if (IPtr<IBitmapContextSupport> ctx = Supports<IBitmapContextSupport>(static_cast<IInterface*>(this)))
    return ctx->GetBitmapHandle();
  return 0;
}

TBitmapInfo TBitmap32::BitmapInfo() {
  if (IPtr<IBitmapContextSupport> ctx = Supports<IBitmapContextSupport>(static_cast<IInterface*>(this)))
    return ctx->GetBitmapInfo();
  return {};
}
