// The 32-bit raster of the whole program: TCustomBitmap32 keeps a rectangle of TColor32
// pixels, row by row, top row first, without padding, in memory that a pluggable backend
// owns (Raster32.Backends.h). Around the store it keeps a clip rectangle, the settings
// other bitmaps read when this one is drawn onto them, a change-notification protocol
// with update counting, and families of pixel reads and writes that differ in how
// coordinates are given (integer, 16.16 fixed point, float) and in what happens at the
// edges (unchecked, clipped, wrapped, blended).
//
// Objects of this unit follow the construction protocol of the object model: make them
// with New<T>(...), so that backends and resamplers attach to their bitmap once they are
// complete.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>

#include "framework/InterfaceImp.h"
#include "platform/Canvas.h"
#include "raster/Raster32.Blend.h"
#include "raster/Raster32.Color.h"
#include "raster/Raster32.Containers.h"
#include "raster/Raster32.Math.h"
#include "raster/Raster32.Types.h"

class TStream;
class TCustomBackend;
class TCustomBitmap32;
class TCustomResampler;
class TFont;
struct TSize;

PWK_DECLARE_EXCEPTION(EBitmapException, Exception);

// How a resampler treats positions outside the clip rectangle.
enum TPixelAccessMode : uint8_t { pamUnsafe, pamSafe, pamWrap, pamTransparentEdge };

using TNotifyEvent = std::function<void(TObject* Sender)>;
// Device contexts and canvases of the off-screen canvas (platform/Canvas.h).
using HDC = PlatformCanvas::HDC;
using TCanvas = PlatformCanvas::TCanvas;
// F is the source pixel, B the destination pixel, M the source's master alpha.
using TPixelCombineEvent = std::function<void(TColor32 F, TColor32& B, TColor32 M)>;
using TAreaChangedEvent = std::function<void(TObject* Sender, const TRect& Area, uint32_t Info)>;

// Info of an area notification: a rectangle of changed pixels, or a line whose end points
// Area holds, or'ed with the line's width.
inline constexpr uint32_t AreaInfoRect = 0x80000000u;
inline constexpr uint32_t AreaInfoLine = 0x40000000u;

// The weights of every sub-pixel operation: entry i = Round((i / 255) ^ Gamma * 255).
// Built with Gamma 1.6 at start-up; nothing rebuilds it later.
extern uint8_t GammaTable[256];
void BuildGammaTable(double Gamma);

// The class name as TObject::ClassName gives it, for a type rather than an instance.
std::string ClassNameOf(const std::type_info& Type);

// ---------------------------------------------------------------------------------------
// The persistent bases.

// A persistent object with a switchable reference count: it starts with one reference;
// after construction the count is dropped again when FRefCounted is True (then the last
// _Release frees it); otherwise the unit stays with the owner, who frees it.
class TPlainInterfacedPersistent : public TObject, public virtual IInterface {
 public:
  HRESULT QueryInterface(const TGUID& IID, IInterface** Obj) override;
  int32_t _AddRef() override;
  int32_t _Release() override;
  int32_t RefCount() const noexcept { return FRefCount.load(std::memory_order_acquire); }

  void AfterConstruction() override;
  // Raises "Interface wird noch referenziert! " when a counted object still has references.
  void BeforeDestruction() override;

  // Leaves counted mode: the last release no longer frees the object.
  TObject* ActAsObject();
  // Enters counted mode and hands out a reference.
  IPtr<IInterface> ActAsInterface();

  // Copies Source into this object: Source's AssignTo decides; nil and unknown classes
  // raise the assignment error (EConvertError).
  virtual void Assign(TObject* Source);

 protected:
  // The base raises the assignment error.
  virtual void AssignTo(TObject* Dest);
  [[noreturn]] void AssignError(TObject* Source);

  bool FRefCounted = false;
  std::atomic<int32_t> FRefCount{1};
};

// Change notification with update counting. BeginUpdate and EndUpdate only count; Changed
// fires OnChange when no update is open.
class TNotifiablePersistent : public TPlainInterfacedPersistent {
 public:
  virtual void Changed();
  virtual void BeginUpdate() { ++FUpdateCount; }
  virtual void EndUpdate() { --FUpdateCount; }
  int32_t UpdateCount() const { return FUpdateCount; }

  TNotifyEvent OnChange;

 protected:
  int32_t FUpdateCount = 0;
};

// A re-entrant lock per object for callers that share it between threads.
class TThreadPersistent : public TNotifiablePersistent {
 public:
  void Lock();
  void Unlock();
  int32_t LockCount() const { return FLockCount.load(std::memory_order_acquire); }

 private:
  std::atomic<int32_t> FLockCount{0};
  std::recursive_mutex FLock;
};

// A two-dimensional map of some size; descendants own the values.
class TCustomMap : public TThreadPersistent {
 public:
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  virtual void SetWidth(int32_t NewWidth) { SetSize(NewWidth, FHeight); }
  virtual void SetHeight(int32_t NewHeight) { SetSize(FWidth, NewHeight); }

  virtual void Delete() { SetSize(0, 0); }
  virtual bool Empty() const { return FWidth == 0 || FHeight == 0; }
  // Fires OnResize.
  virtual void Resized();
  // Negative sizes become 0. False (and no notification) when the size stays; otherwise
  // ChangeSize, Changed, Resized and True.
  virtual bool SetSize(int32_t NewWidth, int32_t NewHeight);
  // The size of another map; nil gives 0 x 0; any other class raises
  // "Can't set size from '%s'".
  bool SetSizeFrom(TObject* Source);

  TNotifyEvent OnResize;

 protected:
  // Stores the new size into Width and Height (the map's own fields).
  virtual void ChangeSize(int32_t& Width, int32_t& Height, int32_t NewWidth, int32_t NewHeight);

  int32_t FHeight = 0;
  int32_t FWidth = 0;
};

// ---------------------------------------------------------------------------------------
// Samplers. The concrete resamplers and kernels live in their own unit; the bitmap needs
// only the bases and the class registry.

class TCustomSampler : public TNotifiablePersistent {
 public:
  // GetSampleFixed(X shl 16, Y shl 16).
  virtual TColor32 GetSampleInt(int32_t X, int32_t Y);
  // GetSampleFloat(X / 65536, Y / 65536); a concrete sampler overrides this or the float
  // form.
  virtual TColor32 GetSampleFixed(TFixed X, TFixed Y);
  // GetSampleFixed(Round(X * 65536), Round(Y * 65536)).
  virtual TColor32 GetSampleFloat(float X, float Y);
  virtual void PrepareSampling() {}
  virtual void FinalizeSampling() {}
  virtual bool HasBounds() { return false; }
  // Unbounded: (-inf, -inf, +inf, +inf).
  virtual TFloatRect GetSampleBounds();
};

class TCustomResampler : public TCustomSampler {
 public:
  TCustomResampler() = default;
  // Installs itself as ABitmap's resampler once construction is complete (the bitmap
  // frees the previous one).
  explicit TCustomResampler(TCustomBitmap32* ABitmap) : FBitmap(ABitmap) {}
  void AfterConstruction() override;

  // Forwards to the bitmap's Changed.
  void Changed() override;
  // Takes the bitmap's clip rectangle.
  void PrepareSampling() override;
  // True unless the mode is pamWrap.
  bool HasBounds() override;
  // The bitmap's clip rectangle, widened by 1 on every side for pamTransparentEdge.
  TFloatRect GetSampleBounds() override;

  // The kernel's reach; 0 here.
  virtual float GetWidth() { return 0; }
  virtual void Resample(TCustomBitmap32* Dst, const TRect& DstRect, const TRect& DstClip, TCustomBitmap32* Src,
                        const TRect& SrcRect, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) = 0;

  TCustomBitmap32* Bitmap() const { return FBitmap; }
  TPixelAccessMode PixelAccessMode() const { return FPixelAccessMode; }
  void SetPixelAccessMode(TPixelAccessMode Value);

 protected:
  // Into another resampler: its settings (PixelAccessMode here; descendants add theirs).
  void AssignTo(TObject* Dest) override;

  TCustomBitmap32* FBitmap = nullptr;
  TRect FClipRect;
  TPixelAccessMode FPixelAccessMode = pamSafe;
};

// A resampler class: its name and its constructor over a bitmap.
struct TCustomResamplerClassInfo {
  std::string Name;
  TCustomResampler* (*Create)(TCustomBitmap32* ABitmap);
  const std::string& ClassName() const { return Name; }
};
using TCustomResamplerClass = const TCustomResamplerClassInfo*;

template <class T>
TCustomResamplerClass ResamplerClassOf() {
  static const TCustomResamplerClassInfo info{ClassNameOf(typeid(T)),
                                              [](TCustomBitmap32* b) -> TCustomResampler* { return New<T>(b); }};
  return &info;
}

// The resampler classes known by name (ResamplerClassName). The resampler unit registers
// its classes at start-up; the bitmap's default is the one named "TNearestResampler".
TClassList<TCustomResamplerClass>& ResamplerList();
void RegisterResampler(TCustomResamplerClass ResamplerClass);

// ---------------------------------------------------------------------------------------
// The bitmap.

// Creates a backend of some class for an owner (which it attaches to).
using TCustomBackendClass = TCustomBackend* (*)(TCustomBitmap32* Owner);
template <class T>
TCustomBackend* CreateBackendOf(TCustomBitmap32* Owner) {
  return New<T>(Owner);
}

// The header of a 32-bit top-down device-independent bitmap.
struct TBitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // negated: rows run top-down
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 32;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
struct TBitmapInfo {
  TBitmapInfoHeader bmiHeader;
};

class TCustomBitmap32 : public TCustomMap {
 public:
  // A bitmap over a backend of the platform class (memory here).
  TCustomBitmap32();
  explicit TCustomBitmap32(TCustomBackendClass Backend);
  TCustomBitmap32(int32_t Width, int32_t Height);
  ~TCustomBitmap32() override;

  // Asks the backend first, so the backend's optional interfaces are reached through the
  // bitmap; then the bitmap itself.
  HRESULT QueryInterface(const TGUID& IID, IInterface** Obj) override;

  static TCustomBackendClass GetPlatformBackendClass();
  // The platform backend class of the object's own class.
  virtual TCustomBackendClass PlatformBackendClass() const { return GetPlatformBackendClass(); }

  // Assignment: nil empties the bitmap; another bitmap gives its size, pixels and drawing
  // settings; anything else raises the assignment error.
  void Assign(TObject* Source) override;
  // Dst gets this size and, unless empty, these pixels.
  virtual void CopyPixelsTo(TCustomBitmap32* Dst);
  // DrawMode, CombineMode, WrapMode, MasterAlpha, OuterColor and the resampler with its
  // settings.
  virtual void CopyDrawSettingsTo(TCustomBitmap32* Dst);

  // Change notification: OnAreaChanged (with the bounds) when no update is open or while
  // measuring, then, unless measuring, OnChange.
  void Changed() override;
  virtual void Changed(const TRect& Area, uint32_t Info);
  // OnChange only.
  void PropertyChanged();
  // Until EndMeasuring, drawing reports the areas it would touch through Callback and
  // writes no pixel.
  void BeginMeasuring(const TAreaChangedEvent& Callback);
  void EndMeasuring();
  bool MeasuringMode() const { return FMeasuringMode; }

  // Size and content.
  bool Empty() const override;
  TRect BoundsRect() const { return {0, 0, FWidth, FHeight}; }
  // Fills the clip rectangle (all pixels when not clipping) with opaque black / FillColor.
  void Clear();
  void Clear(TColor32 FillColor);
  // Sets margins of Fill around the picture, the picture moving to (Left, Top) of the
  // larger bitmap, in the store the picture already has: a large store grows where it lies,
  // so no second picture ever stands beside it. False, changing nothing, when the store
  // cannot grow so (a small or file-mapped one) or a margin is negative.
  bool GrowInPlace(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom, TColor32 Fill);
  // Sets the alpha byte of every pixel.
  void ResetAlpha();
  void ResetAlpha(uint8_t AlphaValue);
  // Stores Value into columns X1..X2-1 of rows Y1..Y2-1 (inside the bitmap, X1 <= X2), then
  // notifies the rectangle.
  void FillRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value);

  // --- Drawing (Raster32.Drawing.cpp). Suffixes: S clipped to the clip rectangle (the
  // others trust the caller), T blended with BlendProc, P coloured by the stipple pattern,
  // A anti-aliased integer line, X 16.16 fixed point anti-aliased, F Single turned into X.
  // L draws the end point too.
  void HorzLine(int32_t X1, int32_t Y, int32_t X2, TColor32 Value);
  void HorzLineS(int32_t X1, int32_t Y, int32_t X2, TColor32 Value);
  void HorzLineT(int32_t X1, int32_t Y, int32_t X2, TColor32 Value);
  void HorzLineTS(int32_t X1, int32_t Y, int32_t X2, TColor32 Value);
  void HorzLineTSP(int32_t X1, int32_t Y, int32_t X2);
  void HorzLineX(TFixed X1, TFixed Y, TFixed X2, TColor32 Value);
  void HorzLineXS(TFixed X1, TFixed Y, TFixed X2, TColor32 Value);
  void VertLine(int32_t X, int32_t Y1, int32_t Y2, TColor32 Value);
  void VertLineS(int32_t X, int32_t Y1, int32_t Y2, TColor32 Value);
  void VertLineT(int32_t X, int32_t Y1, int32_t Y2, TColor32 Value);
  void VertLineTS(int32_t X, int32_t Y1, int32_t Y2, TColor32 Value);
  void VertLineTSP(int32_t X, int32_t Y1, int32_t Y2);
  void VertLineX(TFixed X, TFixed Y1, TFixed Y2, TColor32 Value);
  void VertLineXS(TFixed X, TFixed Y1, TFixed Y2, TColor32 Value);

  void Line(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L = false);
  void LineS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L = false);
  void LineT(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L = false);
  void LineTS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L = false);
  void LineA(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L = false);
  void LineAS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L = false);
  void LineX(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, TColor32 Value, bool L = false);
  void LineF(float X1, float Y1, float X2, float Y2, TColor32 Value, bool L = false);
  void LineXS(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, TColor32 Value, bool L = false);
  void LineFS(float X1, float Y1, float X2, float Y2, TColor32 Value, bool L = false);
  void LineXP(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, bool L = false);
  void LineFP(float X1, float Y1, float X2, float Y2, bool L = false);
  void LineXSP(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, bool L = false);
  void LineFSP(float X1, float Y1, float X2, float Y2, bool L = false);

  void MoveTo(int32_t X, int32_t Y);
  void LineToS(int32_t X, int32_t Y);
  void LineToTS(int32_t X, int32_t Y);
  void LineToAS(int32_t X, int32_t Y);
  void MoveToX(TFixed X, TFixed Y);
  void MoveToF(float X, float Y);
  void LineToXS(TFixed X, TFixed Y);
  void LineToFS(float X, float Y);
  void LineToXSP(TFixed X, TFixed Y);
  void LineToFSP(float X, float Y);

  void FillRectS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value);
  void FillRectS(const TRect& ARect, TColor32 Value);
  void FillRectT(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value);
  void FillRectTS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value);
  void FillRectTS(const TRect& ARect, TColor32 Value);
  void FrameRectS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value);
  void FrameRectS(const TRect& ARect, TColor32 Value);
  void FrameRectTS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value);
  void FrameRectTS(const TRect& ARect, TColor32 Value);
  void FrameRectTSP(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  void RaiseRectTS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t Contrast);
  void RaiseRectTS(const TRect& ARect, int32_t Contrast);

  // The stipple pattern: setting it restarts the counter at 0.
  void SetStipple(const TArrayOfColor32& NewStipple);
  void SetStipple(std::initializer_list<TColor32> NewStipple);
  const TArrayOfColor32& StipplePattern() const { return FStipplePattern; }
  void AdvanceStippleCounter(float LengthPixels);
  // The pattern colour at the counter (mixed between neighbours), then one step on.
  TColor32 GetStippleColor();

  // Whole-image operations. A nil Dst (or, for the flips, Dst = this) works in place.
  void Roll(int32_t Dx, int32_t Dy, bool FillBack, TColor32 FillColor);
  void FlipHorz(TCustomBitmap32* Dst = nullptr);
  void FlipVert(TCustomBitmap32* Dst = nullptr);
  void Rotate90(TCustomBitmap32* Dst = nullptr);
  void Rotate180(TCustomBitmap32* Dst = nullptr);
  void Rotate270(TCustomBitmap32* Dst = nullptr);
  // --- end of drawing

  // The pixel store. Neither accessor checks its arguments.
  PColor32 Bits() const { return FBits; }
  PColor32 GetScanLine(int32_t Y) const { return FBits + static_cast<ptrdiff_t>(Y) * FWidth; }
  PColor32 ScanLine(int32_t Y) const { return GetScanLine(Y); }
  PColor32 GetPixelPtr(int32_t X, int32_t Y) const { return FBits + X + static_cast<ptrdiff_t>(Y) * FWidth; }
  PColor32 PixelPtr(int32_t X, int32_t Y) const { return GetPixelPtr(X, Y); }

  // The backend. The setter copies size and pixels into Value and releases the old one.
  TCustomBackend* Backend() const { return FBackend; }
  virtual void SetBackend(TCustomBackend* Value);
  // A counted reference to the current backend, which keeps it alive after a switch.
  IPtr<TCustomBackend> ReleaseBackend();

  // Integer access: unchecked, clipped (S) and wrapped into the clip (W).
  TColor32 GetPixel(int32_t X, int32_t Y) const { return *GetPixelPtr(X, Y); }
  void SetPixel(int32_t X, int32_t Y, TColor32 Value) { *GetPixelPtr(X, Y) = Value; }
  TColor32 GetPixelS(int32_t X, int32_t Y) const;
  void SetPixelS(int32_t X, int32_t Y, TColor32 Value);
  TColor32 GetPixelW(int32_t X, int32_t Y) const;
  void SetPixelW(int32_t X, int32_t Y, TColor32 Value);
  // Blended writes with the combine mode's single-pixel blend.
  void SetPixelT(int32_t X, int32_t Y, TColor32 Value) { BlendProc(Value, *GetPixelPtr(X, Y)); }
  void SetPixelT(PColor32& Ptr, TColor32 Value) {
    BlendProc(Value, *Ptr);
    ++Ptr;
  }
  void SetPixelTS(int32_t X, int32_t Y, TColor32 Value);

  // Sub-pixel access in 16.16 fixed point (X), Single (F), wrapped (XW, FW) and through
  // the resampler (FR, XR). The plain forms expect the 2 x 2 neighbourhood inside the
  // bitmap; the S forms clip.
  TColor32 GetPixelX(TFixed X, TFixed Y) const;
  void SetPixelX(TFixed X, TFixed Y, TColor32 Value);
  TColor32 GetPixelXS(TFixed X, TFixed Y) const;
  void SetPixelXS(TFixed X, TFixed Y, TColor32 Value);
  TColor32 GetPixelF(float X, float Y) const;
  void SetPixelF(float X, float Y, TColor32 Value);
  TColor32 GetPixelFS(float X, float Y) const;
  void SetPixelFS(float X, float Y, TColor32 Value);
  TColor32 GetPixelXW(TFixed X, TFixed Y) const;
  void SetPixelXW(TFixed X, TFixed Y, TColor32 Value);
  TColor32 GetPixelFW(float X, float Y) const;
  void SetPixelFW(float X, float Y, TColor32 Value);
  TColor32 GetPixelFR(float X, float Y) const;
  TColor32 GetPixelXR(TFixed X, TFixed Y) const;

  // The sub-pixel cores in 1/256 pixel units. Writes touch only pixels inside the bitmap
  // (the safe form: inside the clip rectangle); reads: see GetPixelX / GetPixelXS.
  void SubPixelWrite(int32_t X256, int32_t Y256, TColor32 Color);
  void SafeSubPixelWrite(int32_t X256, int32_t Y256, TColor32 Color);
  TColor32 SubPixelRead(int32_t X256, int32_t Y256) const;
  TColor32 SafeSubPixelRead(int32_t X256, int32_t Y256) const;

  // Drawing settings.
  TDrawMode DrawMode() const { return FDrawMode; }
  void SetDrawMode(TDrawMode Value);
  TCombineMode CombineMode() const { return FCombineMode; }
  void SetCombineMode(TCombineMode Value);
  TWrapMode WrapMode() const { return FWrapMode; }
  void SetWrapMode(TWrapMode Value);
  uint32_t MasterAlpha() const { return FMasterAlpha; }
  void SetMasterAlpha(uint32_t Value);
  TColor32 OuterColor() const { return FOuterColor; }
  void SetOuterColor(TColor32 Value) { FOuterColor = Value; }
  TColor32 PenColor() const { return FPenColor; }
  void SetPenColor(TColor32 Value) { FPenColor = Value; }
  float StippleCounter() const { return FStippleCounter; }
  void SetStippleCounter(float Value) { FStippleCounter = Value; }
  float StippleStep() const { return FStippleStep; }
  void SetStippleStep(float Value) { FStippleStep = Value; }

  // The clip rectangle, always inside the bounds; setting it sends no notification.
  const TRect& ClipRect() const { return FClipRect; }
  void SetClipRect(const TRect& Value);
  void ResetClipRect() { SetClipRect(BoundsRect()); }
  bool Clipping() const { return FClipping; }
  const TFixedRect& FixedClipRect() const { return FFixedClipRect; }
  const TRect& ClipRect256() const { return F256ClipRect; }

  // The resampler: the bitmap owns it. Setting nil or the current one does nothing.
  TCustomResampler* Resampler() const { return FResampler; }
  void SetResampler(TCustomResampler* Value);
  std::string ResamplerClassName() const;
  // Creates a resampler of the named registered class; empty, current or unknown names
  // change nothing.
  void SetResamplerClassName(std::string_view Value);

  // Drawing onto another bitmap (block and stretch transfer): the Draw forms call Src's
  // DrawTo (a nil Src draws nothing); DrawTo passes Dst's clip rectangle, this bitmap's
  // draw mode and OnPixelCombine, and for the stretched forms its resampler.
  void Draw(int32_t DstX, int32_t DstY, TCustomBitmap32* Src);
  void Draw(int32_t DstX, int32_t DstY, const TRect& SrcRect, TCustomBitmap32* Src);
  void Draw(const TRect& DstRect, const TRect& SrcRect, TCustomBitmap32* Src);
  void DrawTo(TCustomBitmap32* Dst);
  void DrawTo(TCustomBitmap32* Dst, int32_t DstX, int32_t DstY);
  void DrawTo(TCustomBitmap32* Dst, int32_t DstX, int32_t DstY, const TRect& SrcRect);
  void DrawTo(TCustomBitmap32* Dst, const TRect& DstRect);
  void DrawTo(TCustomBitmap32* Dst, const TRect& DstRect, const TRect& SrcRect);

  // The BMP stream form: a 54-byte header, then the pixels. SaveTopDown = False writes
  // the store in one piece with a negative height; True writes the rows last to first
  // with a positive height.
  void SaveToStream(TStream& Stream, bool SaveTopDown = false);
  // Reads 24- and 32-bit uncompressed and bit-field BMP streams from the pixel offset
  // their header gives. Other forms raise EBitmapException; a stream shorter than the
  // pixels it announces raises the stream read error before anything is allocated.
  void LoadFromStream(TStream& Stream);
  // Writes a temporary file beside FileName and renames it over FileName when complete.
  void SaveToFile(const std::string& FileName, bool SaveTopDown = false);
  void LoadFromFile(const std::string& FileName);
  // A bitmap resource of the program (a BMP without its file header, in the forms
  // LoadFromStream reads); Changed runs also when loading fails.
  void LoadFromResourceName(NativeUInt Instance, const std::string& ResName);
  void LoadFromResourceID(NativeUInt Instance, int32_t ResID);

  // The binary "Data" property of component streaming: Width and Height (32-bit little
  // endian) and the pixels in memory order.
  void ReadDataProperty(TStream& Stream);
  void WriteDataProperty(TStream& Stream);
  // Whether "Data" is written: a non-empty bitmap, or one that differs from Ancestor.
  bool DataPropertyStored(TObject* Ancestor) const;
  // Same class and either both empty or both with the same size and pixels.
  bool EqualContent(const TCustomBitmap32* Other) const;

  TWrapProcEx WrapProcHorz = nullptr;
  TWrapProcEx WrapProcVert = nullptr;
  // The single-pixel blend of the combine mode.
  TBlendMem BlendProc = nullptr;
  int32_t RasterX = 0, RasterY = 0;
  TFixed RasterXF = 0, RasterYF = 0;

  TPixelCombineEvent OnPixelCombine;
  TAreaChangedEvent OnAreaChanged;

 protected:
  void ChangeSize(int32_t& Width, int32_t& Height, int32_t NewWidth, int32_t NewHeight) override;
  // The backend's pixels moved: take its pointer and reset the clip rectangle.
  virtual void BackendBitsChanged();
  virtual void BackendBitsChanging() {}
  // Detaches the backend and drops the owner's reference.
  virtual void ReleaseOwnBackend();

  TCustomBackend* FBackend = nullptr;
  PColor32 FBits = nullptr;
  TRect FClipRect;
  TFixedRect FFixedClipRect;
  TRect F256ClipRect;
  bool FClipping = false;
  TDrawMode FDrawMode = dmOpaque;
  TCombineMode FCombineMode = cmBlend;
  TWrapMode FWrapMode = wmClamp;
  uint32_t FMasterAlpha = 255;
  TColor32 FOuterColor = 0;
  TColor32 FPenColor = 0xFFFFFFFFu;
  float FStippleCounter = 0;
  TArrayOfColor32 FStipplePattern;
  float FStippleStep = 1.0f;
  TAreaChangedEvent FOldOnAreaChanged;
  bool FMeasuringMode = false;
  TCustomResampler* FResampler = nullptr;

 private:
  friend class TCustomBackend;
  void Construct(TCustomBackendClass Backend);
  // Writes the four pixels of a splat at (x, y) that lie inside Area.
  void WriteSplat(int32_t X256, int32_t Y256, TColor32 Color, const TRect& Area);
};

// The bitmap with the platform side: its default backend is the off-screen
// device-independent section (zero-filled).
class TBitmap32 : public TCustomBitmap32 {
 public:
  TBitmap32();
  explicit TBitmap32(TCustomBackendClass Backend);
  TBitmap32(int32_t Width, int32_t Height);

  static TCustomBackendClass GetPlatformBackendClass();
  TCustomBackendClass PlatformBackendClass() const override { return GetPlatformBackendClass(); }

  // Fires OnHandleChanged.
  virtual void HandleChanged();

  // --- Text (Raster32.Text.cpp), through the backend's text and font interfaces; a
  // backend without them raises the interface-not-supported error (EIntfCastError).
  void Textout(int32_t X, int32_t Y, const std::string& Text);
  void Textout(int32_t X, int32_t Y, const TRect& ClipRect, const std::string& Text);
  void Textout(TRect& DstRect, uint32_t Flags, const std::string& Text);
  TSize TextExtent(const std::string& Text);
  int32_t TextHeight(const std::string& Text);
  int32_t TextWidth(const std::string& Text);
  void TextoutW(int32_t X, int32_t Y, const std::u16string& Text);
  void TextoutW(int32_t X, int32_t Y, const TRect& ClipRect, const std::u16string& Text);
  void TextoutW(TRect& DstRect, uint32_t Flags, const std::u16string& Text);
  TSize TextExtentW(const std::u16string& Text);
  int32_t TextHeightW(const std::u16string& Text);
  int32_t TextWidthW(const std::u16string& Text);
  void UpdateFont();
  TFont* Font();
  void SetFont(TFont* Value);
  // Text in Color with Color's alpha as master alpha: AALevel 1..4 supersamples with a
  // font 2^AALevel times larger; -1 renders the antialiased font quality, 0 the plain one.
  void RenderText(int32_t X, int32_t Y, const std::string& Text, int32_t AALevel, TColor32 Color);
  void RenderTextW(int32_t X, int32_t Y, const std::u16string& Text, int32_t AALevel, TColor32 Color);
  // --- end of text
  // The section handle and header, when the backend offers them (0 / an empty header
  // otherwise).
  uintptr_t BitmapHandle();
  TBitmapInfo BitmapInfo();

  // --- Device contexts and the canvas (Raster32.Canvas.cpp), through the backend's
  // device-context and canvas interfaces (EIntfCastError when it lacks them).
  // The backend's device context: a memory context holding the pixels.
  HDC Handle();
  // Stretches SrcRect of the context hSrc onto DstRect of this bitmap.
  void Draw(const TRect& DstRect, const TRect& SrcRect, HDC hSrc);
  // Copies the bitmap to (DstX, DstY) of hDst, or stretches SrcRect onto DstRect of hDst;
  // nothing when the bitmap is empty.
  void DrawTo(HDC hDst, int32_t DstX, int32_t DstY);
  void DrawTo(HDC hDst, const TRect& DstRect, const TRect& SrcRect);
  // Stretches SrcRect onto DstRect of hDst through this bitmap's resampler, draw mode and
  // combine handler, in tiles of at most 1024 x 1024 pixels.
  void TileTo(HDC hDst, const TRect& DstRect, const TRect& SrcRect);
  // The canvas over the device context, made on first use.
  TCanvas* Canvas();
  bool CanvasAllocated();
  // Frees the canvas; silently nothing when the backend has no canvas support.
  void DeleteCanvas();
  using TCustomBitmap32::Draw;
  using TCustomBitmap32::DrawTo;

  TNotifyEvent OnHandleChanged;

 protected:
  void BackendBitsChanged() override;
};
