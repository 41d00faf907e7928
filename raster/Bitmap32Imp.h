// TBitmap32Imp: the raster bitmap behind IBitmap32, with a choice of pixel backend
// (platform section, heap memory, or one of two file-mapped backends that can release
// their view while the bitmap waits), a tag, and the creator and transformer the
// interface factory hands out.
#pragma once

#include <cstdint>

#include "framework/InterfaceFactory.h"
#include "raster/Bitmap32Int.h"
#include "raster/Raster32.Backends.h"

// The file-mapped backends can release their view while the bitmap waits. Dormant unmaps
// the view and keeps the mapping with the pixels; Active maps it again through the
// ordinary allocation, with the step that would create a fresh mapping skipped (the
// derived class asks Reviving()). Base is one of the two mapping backends.
template <class Base>
class TDormantMappingBackEnd : public Base, public IBitmap32ImpMMFBackend {
 public:
  using Base::Base;
  PWK_QUERY_INTERFACES(Base, IBitmap32ImpMMFBackend)
  void Dormant() override {
    // With no view mapped there is nothing to release: the bitmap is already dormant or has no
    // pixels. Returning here also keeps Changing and Changed from being called when nothing
    // changes.
    if (!this->FBits) return;
    // Changing and Changed bracket the release of the surface, the same pair that Active puts
    // around taking it back.
    this->Changing();
    // IsDormant recognises the released state by a null FBits beside a mapping handle that is
    // still set. FreeSurface therefore has to clear the first and leave the second alone, or
    // Active would find nothing to map again.
    this->FreeSurface();
    this->Changed();
  }
  // Dormancy is worked out from the backend's state on each call and never stored, so there is no
  // flag that could disagree with the real mapping.
  bool IsDormant() override {
    // The value -1 in FMapHandle means there is no mapping. A 640 by 480 owner with a mapping and
    // a null FBits is dormant; the same backend with an owner 0 pixels wide is not, because there
    // are no pixels to take back. The owner is tested for null before its size is read.
    return this->FMapHandle != -1 && !this->FBits && this->FOwner && this->FOwner->Width() > 0 &&
           this->FOwner->Height() > 0;
  }
  // Takes the view back by running the ordinary AllocateSurface with FReviving raised, so the
  // existing mapping is used instead of a new one. An exception from the allocation reaches the
  // caller after the state has been tidied up.
  void Active() override {
    // A bitmap that still has its view, or never had a mapping, leaves here, so callers may call
    // Active without asking IsDormant first.
    if (!IsDormant()) return;
    this->Changing();
    // Must be set before AllocateSurface, because the overrides in the derived classes read it
    // during that call. Without it they would create a fresh mapping, and the pixels kept in the
    // old one would be lost to the bitmap.
    FReviving = true;
    try {
      // The size comes from the owner, which keeps its width and height while dormant. It has to
      // be the size the mapping was created for.
      this->AllocateSurface(this->FOwner->Width(), this->FOwner->Height(), false);
    } catch (...) {
      // The flag falls first, so that a later ordinary allocation creates its mapping again.
      // FreeSurface then drops whatever the failed attempt had set up, and Changed closes the pair
      // opened above before the exception goes on.
      FReviving = false;
      this->FreeSurface();
      this->Changed();
      throw;
    }
    // Needed after success as well: a later resize runs the same allocation and, with the flag
    // still up, would skip creating a mapping for the new size.
    FReviving = false;
    this->Changed();
  }
  // The mapping handle; 0 while there is no mapping (never had a size).
  intptr_t GetSectionHandle() override { return this->FMapHandle >= 0 ? this->FMapHandle : 0; }

 protected:
  // For the derived classes' overrides; true only while Active is inside AllocateSurface.
  bool Reviving() const { return FReviving; }

 private:
  // Raised and lowered in Active alone, on both its normal and its failing way out. Any other code
  // that allocates must find it false.
  bool FReviving = false;
};

// A memory mapping without a device context.
class TBitmap32ImpMMFBackEnd : public TDormantMappingBackEnd<TMMFBackend> {
 public:
  using TDormantMappingBackEnd::TDormantMappingBackEnd;

 protected:
  // Creates a mapping only for an ordinary allocation. During a revival the handle already refers
  // to the mapping that holds the pixels, so the step does nothing and the allocation carries on
  // with that handle.
  void DoCreateFileMapping(int32_t NewWidth, int32_t NewHeight) override {
    // The call names TMMFBackend explicitly; without the qualifier the method would call itself.
    if (!Reviving()) TMMFBackend::DoCreateFileMapping(NewWidth, NewHeight);
  }
};

// A memory mapping behind a platform section.
class TBitmap32ImpGDIMMFBackEnd : public TDormantMappingBackEnd<TGDIMMFBackend> {
 public:
  using TDormantMappingBackEnd::TDormantMappingBackEnd;

 protected:
  // The same guard for the section backend, placed on PrepareSection because that is the step
  // which would set up a new mapping there. The rest of the allocation runs unchanged in both
  // cases.
  void PrepareSection(int32_t NewWidth, int32_t NewHeight) override {
    if (!Reviving()) TGDIMMFBackend::PrepareSection(NewWidth, NewHeight);
  }
};

// Joins the working TBitmap32 with the interfaces through which the program sees it. Many
// overrides only forward to TBitmap32 or read its fields. They are still required: a method
// inherited from TBitmap32 does not implement a pure virtual method of the same signature that
// comes from the separate base IBitmap32.
class TBitmap32Imp : public TBitmap32,
                     public IBitmap32,
                     public IGetTBitmap32,
                     public IBitmapHandle,
                     public IInterfaceModuleHandle {
 public:
  // By default the bitmap is made for use through interface references; pass false for one that is
  // handled as a plain object. InterfaceMode() tells the two apart afterwards.
  explicit TBitmap32Imp(bool AActAsInterface = true);
  ~TBitmap32Imp() override;

  // The own interfaces first, then the backend's, then the object's again.
  HRESULT QueryInterface(const TGUID& IID, IInterface** Obj) override;
  // Sends reference counting from all the interface bases to the one counter in TBitmap32, so
  // references taken through IBitmap32 and through IBitmapHandle add up on the same object.
  int32_t _AddRef() override { return TBitmap32::_AddRef(); }
  int32_t _Release() override { return TBitmap32::_Release(); }

  // Code that receives the bare object can ask here whether references govern its lifetime before
  // deciding how to let go of it.
  bool InterfaceMode() const { return FRefCounted; }
  IPtr<IBitmap32> ActAsInterface();
  TBitmap32Imp* ActAsObject();
  // A new bitmap of this class with the same options, size, pixels, draw and combine
  // modes and stretch filter; counted like this one.
  virtual TBitmap32Imp* CloneAsObject();
  // Virtual so that a descendant can supply an object of its own class. The flag is passed on to
  // the constructor, which leaves the choice between counted and plain to the caller.
  virtual TBitmap32Imp* CreateSame(bool AActAsInterface) { return New<TBitmap32Imp>(AActAsInterface); }

  // The object behind Bitmap (made active), or nil.
  static TBitmap32Imp* ObjectOf(const IPtr<IBitmap32>& Bitmap);

  // IBitmap32
  void SetPixelFS(float X, float Y, TColor32 Value) override;
  // Declaring Assign here hides the overloads of TBitmap32, so the using line after it brings them
  // back. The same pattern follows for LoadFromStream, SaveToStream, LoadFromFile, SaveToFile,
  // Draw and DrawTo; a new overload set needs its own using line.
  void Assign(const IPtr<IBitmap32>& Source) override;
  using TBitmap32::Assign;
  // The qualifier matters in this and the other forwarding methods: an unqualified call would find
  // the override itself and recurse without end.
  TRect BoundsRect() override { return TBitmap32::BoundsRect(); }
  // Two versions are needed because IBitmap32 declares Empty without const while the object side
  // declares it const. A signature that differs in const does not override the other.
  bool Empty() override;
  bool Empty() const override;
  void Clear() override;
  void Clear(TColor32 FillColor) override;
  void Delete() override { TBitmap32::Delete(); }
  IPtr<IBitmap32> Clone() override;
  void LoadFromStream(const IPtr<IStream>& Stream) override;
  void LoadFromStream(const IPtr<IStream>& Stream, const std::string& FileExt) override;
  using TBitmap32::LoadFromStream;
  void SaveToStream(const IPtr<IStream>& Stream) override;
  using TBitmap32::SaveToStream;
  void LoadFromFile(const std::string& FileName) override;
  using TBitmap32::LoadFromFile;
  void SaveToFile(const std::string& FileName) override;
  using TBitmap32::SaveToFile;
  void LoadFromResourceID(NativeUInt Instance, int32_t ResID) override;
  void LoadFromResourceName(NativeUInt Instance, const std::string& ResName) override;
  bool LoadFromResourceName(NativeUInt Instance, const std::string& ResName, const std::string& FileFormatExt) override;
  void SetWidth(int32_t Value) override { TCustomMap::SetWidth(Value); }
  // Answered from the field without touching pixels, so asking a dormant bitmap for its size does
  // not map the view back.
  int32_t GetWidth() override { return FWidth; }
  void SetHeight(int32_t Value) override { TCustomMap::SetHeight(Value); }
  int32_t GetHeight() override { return FHeight; }
  bool SetSize(int32_t NewWidth, int32_t NewHeight) override { return TBitmap32::SetSize(NewWidth, NewHeight); }
  void ResetAlpha() override;
  void ResetAlpha(uint8_t AlphaValue) override;
  void Draw(int32_t DstX, int32_t DstY, const IPtr<IBitmap32>& Src) override;
  void Draw(int32_t DstX, int32_t DstY, const TRect& SrcRect, const IPtr<IBitmap32>& Src) override;
  void Draw(const TRect& DstRect, const TRect& SrcRect, const IPtr<IBitmap32>& Src) override;
  using TBitmap32::Draw;
  void SetPixelT(int32_t X, int32_t Y, TColor32 Value) override;
  void SetPixelT(PColor32& Ptr, TColor32 Value) override;
  void SetPixelTS(int32_t X, int32_t Y, TColor32 Value) override;
  void DrawTo(const IPtr<IBitmap32>& Dst) override;
  void DrawTo(const IPtr<IBitmap32>& Dst, int32_t DstX, int32_t DstY, const TRect& SrcRect) override;
  void DrawTo(const IPtr<IBitmap32>& Dst, int32_t DstX, int32_t DstY) override;
  void DrawTo(const IPtr<IBitmap32>& Dst, const TRect& DstRect) override;
  void DrawTo(const IPtr<IBitmap32>& Dst, const TRect& DstRect, const TRect& SrcRect) override;
  void SetStipple(const TArrayOfColor32& NewStipple) override;
  void SetStipple(std::initializer_list<TColor32> NewStipple) override;
  void AdvanceStippleCounter(float LengthPixels) override;
  TColor32 GetStippleColor() override;
  void HorzLine(int32_t X1, int32_t Y, int32_t X2, TColor32 Value) override;
  void HorzLineS(int32_t X1, int32_t Y, int32_t X2, TColor32 Value) override;
  void HorzLineT(int32_t X1, int32_t Y, int32_t X2, TColor32 Value) override;
  void HorzLineTS(int32_t X1, int32_t Y, int32_t X2, TColor32 Value) override;
  void HorzLineTSP(int32_t X1, int32_t Y, int32_t X2) override;
  void VertLine(int32_t X, int32_t Y1, int32_t Y2, TColor32 Value) override;
  void VertLineS(int32_t X, int32_t Y1, int32_t Y2, TColor32 Value) override;
  void VertLineT(int32_t X, int32_t Y1, int32_t Y2, TColor32 Value) override;
  void VertLineTS(int32_t X, int32_t Y1, int32_t Y2, TColor32 Value) override;
  void VertLineTSP(int32_t X, int32_t Y1, int32_t Y2) override;
  void Line(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L = false) override;
  void LineS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L = false) override;
  void LineT(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L = false) override;
  void LineTS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L = false) override;
  void LineA(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L = false) override;
  void LineAS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L = false) override;
  void LineX(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, TColor32 Value, bool L = false) override;
  void LineF(float X1, float Y1, float X2, float Y2, TColor32 Value, bool L = false) override;
  void LineXS(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, TColor32 Value, bool L = false) override;
  void LineFS(float X1, float Y1, float X2, float Y2, TColor32 Value, bool L = false) override;
  void LineXP(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, bool L = false) override;
  void LineFP(float X1, float Y1, float X2, float Y2, bool L = false) override;
  void LineXSP(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, bool L = false) override;
  void LineFSP(float X1, float Y1, float X2, float Y2, bool L = false) override;
  using TBitmap32::DrawTo;
  // The pen colour is a bare field. Setting it draws nothing and sends no change event.
  TColor32 GetPenColor() override { return FPenColor; }
  void SetPenColor(TColor32 Value) override { FPenColor = Value; }
  void MoveTo(int32_t X, int32_t Y) override;
  void LineToS(int32_t X, int32_t Y) override;
  void LineToTS(int32_t X, int32_t Y) override;
  void LineToAS(int32_t X, int32_t Y) override;
  void MoveToX(TFixed X, TFixed Y) override;
  void MoveToF(float X, float Y) override;
  void LineToXS(TFixed X, TFixed Y) override;
  void LineToFS(float X, float Y) override;
  void LineToXSP(TFixed X, TFixed Y) override;
  void LineToFSP(float X, float Y) override;
  void FillRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) override;
  void FillRectS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) override;
  void FillRectT(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) override;
  void FillRectTS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) override;
  void FillRectS(const TRect& ARect, TColor32 Value) override;
  void FillRectTS(const TRect& ARect, TColor32 Value) override;
  void FrameRectS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) override;
  void FrameRectTS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) override;
  void FrameRectTSP(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) override;
  void FrameRectS(const TRect& ARect, TColor32 Value) override;
  void FrameRectTS(const TRect& ARect, TColor32 Value) override;
  void RaiseRectTS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t Contrast) override;
  void RaiseRectTS(const TRect& ARect, int32_t Contrast) override;
  void UpdateFont() override;
  void Textout(int32_t X, int32_t Y, const std::string& Text) override;
  void Textout(int32_t X, int32_t Y, const TRect& ClipRect, const std::string& Text) override;
  void Textout(const TRect& DstRect, uint32_t Flags, const std::string& Text) override;
  TSize TextExtent(const std::string& Text) override;
  int32_t TextHeight(const std::string& Text) override;
  int32_t TextWidth(const std::string& Text) override;
  void RenderText(int32_t X, int32_t Y, const std::string& Text, int32_t AALevel, TColor32 Color) override;
  void TextoutW(int32_t X, int32_t Y, const std::u16string& Text) override;
  void TextoutW(int32_t X, int32_t Y, const TRect& ClipRect, const std::u16string& Text) override;
  void TextoutW(const TRect& DstRect, uint32_t Flags, const std::u16string& Text) override;
  TSize TextExtentW(const std::u16string& Text) override;
  int32_t TextHeightW(const std::u16string& Text) override;
  int32_t TextWidthW(const std::u16string& Text) override;
  void RenderTextW(int32_t X, int32_t Y, const std::u16string& Text, int32_t AALevel, TColor32 Color) override;
  void Roll(int32_t Dx, int32_t Dy, bool FillBack, TColor32 FillColor) override;
  void FlipHorz(const IPtr<IBitmap32>& Dst) override;
  void FlipVert(const IPtr<IBitmap32>& Dst) override;
  void Rotate90(const IPtr<IBitmap32>& Dst) override;
  void Rotate180(const IPtr<IBitmap32>& Dst) override;
  void Rotate270(const IPtr<IBitmap32>& Dst) override;
  void ResetClipRect() override { TBitmap32::ResetClipRect(); }
  TColor32 GetPixel(int32_t X, int32_t Y) override;
  TColor32 GetPixelS(int32_t X, int32_t Y) override;
  TColor32 GetPixelF(float X, float Y) override;
  TColor32 GetPixelFS(float X, float Y) override;
  TColor32 GetPixelX(TFixed X, TFixed Y) override;
  TColor32 GetPixelXS(TFixed X, TFixed Y) override;
  PColor32 GetPixelPtr(int32_t X, int32_t Y) override;
  void SetPixel(int32_t X, int32_t Y, TColor32 Value) override;
  void SetPixelS(int32_t X, int32_t Y, TColor32 Value) override;
  void SetPixelF(float X, float Y, TColor32 Value) override;
  void SetPixelX(TFixed X, TFixed Y, TColor32 Value) override;
  void SetPixelXS(TFixed X, TFixed Y, TColor32 Value) override;
  // One override serves two interfaces, since IBitmap32 and IBitmapHandle declare this method with
  // the same signature. GetCanvasHandle works the same way.
  uintptr_t GetBitmapHandle() override;
  // Handed out by value, so a caller that alters the result does not alter the bitmap.
  TBitmapInfo GetBitmapInfo() override { return BitmapInfo(); }
  HDC GetHandle() override;
  // Forwarded without EnsureActive, like the other device context draws below. With a bitmap that
  // may be dormant, call Active before these.
  void Draw(const TRect& DstRect, const TRect& SrcRect, HDC hSrc) override { TBitmap32::Draw(DstRect, SrcRect, hSrc); }
  void DrawTo(HDC hDst, int32_t DstX, int32_t DstY) override { TBitmap32::DrawTo(hDst, DstX, DstY); }
  void DrawTo(HDC hDst, const TRect& DstRect, const TRect& SrcRect) override {
    TBitmap32::DrawTo(hDst, DstRect, SrcRect);
  }
  void TileTo(HDC hDst, const TRect& DstRect, const TRect& SrcRect) override {
    TBitmap32::TileTo(hDst, DstRect, SrcRect);
  }
  // Canvas() makes the canvas on first use, so this getter can allocate. CanvasAllocated() answers
  // without creating one.
  HDC GetCanvasHandle() override { return Canvas()->Handle(); }
  bool CanvasAllocated() override { return TBitmap32::CanvasAllocated(); }
  void DeleteCanvas() override { TBitmap32::DeleteCanvas(); }
  PColor32 GetBits() override;
  TRect GetClipRect() override { return FClipRect; }
  void SetClipRect(const TRect& Value) override { TBitmap32::SetClipRect(Value); }
  bool GetClipping() override { return FClipping; }
  PColor32 GetScanLine(int32_t Y) override;
  float GetStippleCounter() override { return FStippleCounter; }
  void SetStippleCounter(float Value) override { FStippleCounter = Value; }
  float GetStippleStep() override { return FStippleStep; }
  void SetStippleStep(float Value) override { FStippleStep = Value; }
  TDrawMode GetDrawMode() override { return FDrawMode; }
  // Draw mode, combine mode, master alpha and clip rectangle are set through TBitmap32, whereas
  // pen colour, outer colour and the stipple numbers are stored directly. A direct store bypasses
  // whatever the TBitmap32 setter does besides storing.
  void SetDrawMode(TDrawMode Value) override { TBitmap32::SetDrawMode(Value); }
  TCombineMode GetCombineMode() override { return FCombineMode; }
  void SetCombineMode(TCombineMode Value) override { TBitmap32::SetCombineMode(Value); }
  uint32_t GetMasterAlpha() override { return FMasterAlpha; }
  void SetMasterAlpha(uint32_t Value) override { TBitmap32::SetMasterAlpha(Value); }
  TColor32 GetOuterColor() override { return FOuterColor; }
  void SetOuterColor(TColor32 Value) override { FOuterColor = Value; }
  TStretchFilter GetStretchFilter() override;
  void SetStretchFilter(TStretchFilter Value) override;
  // The four events are the object's own handler fields. A handler set through the interface
  // therefore replaces one set on the object, and the other way round.
  TNotifyEvent GetOnHandleChanged() override { return OnHandleChanged; }
  void SetOnHandleChanged(const TNotifyEvent& Value) override { OnHandleChanged = Value; }
  TPixelCombineEvent GetOnPixelCombine() override { return OnPixelCombine; }
  void SetOnPixelCombine(const TPixelCombineEvent& Value) override { OnPixelCombine = Value; }
  TNotifyEvent GetOnResize() override { return OnResize; }
  void SetOnResize(const TNotifyEvent& Value) override { OnResize = Value; }
  TNotifyEvent GetOnChange() override { return OnChange; }
  void SetOnChange(const TNotifyEvent& Value) override { OnChange = Value; }
  void SetTag(uint32_t Value) override { FTag = Value; }
  uint32_t GetTag() override { return FTag; }
  TBitmap32Options GetOptions() override { return FOptions; }
  void SetOptions(TBitmap32Options Value) override;
  intptr_t GetSectionHandle() override;
  void Dormant() override;
  void Active() override;
  bool IsDormant() override;

  // IGetTBitmap32, IInterfaceModuleHandle
  TBitmap32Imp* GetTBitmap32() override;
  // HInstance is the instance handle of the module this code belongs to.
  NativeUInt GetModuleHandle() override { return HInstance; }

 protected:
  // Every pixel access of the interface goes through here: a dormant bitmap takes its
  // view back first, so no caller ever reads a released mapping.
  void EnsureActive() {
    // Must run before FBits is read or a pixel address is computed. A 640 by 480 bitmap with a
    // null FBits calls Active; a bitmap 0 wide and 480 high has no pixels and is left alone. With
    // a view present the cost is a single pointer test, and an exception from Active passes
    // through to the caller.
    if (!FBits && FWidth > 0 && FHeight > 0) Active();
  }

 private:
  // A bare pointer that holds no reference, so it must not be kept beyond the life of the backend
  // it came from.
  IBitmap32ImpMMFBackend* MMF();
  uint32_t FTag = 0;
  // Zero has neither option bit set: no file mapping and no memory backend is asked for.
  TBitmap32Options FOptions = 0;
};

// The creator registered for IBitmap32. A request to the interface factory for that GUID ends in
// CreateInterface, so other parts can make bitmaps without knowing TBitmap32Imp.
class TIBitmap32Creator : public TInterfacedObject, public ICreator {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  IPtr<IInterface> CreateInterface() override;
};

// A TTransformation or TRasterizer object behind its handle interface; the handle owns it.
class TTransformationHandle : public TInterfacedObject, public ITransformation {
 public:
  // Takes over the object, which must come from new. The caller must not delete it afterwards or
  // wrap it in a second handle, since both handles would delete it.
  explicit TTransformationHandle(TTransformation* ATransformation) : FObject(ATransformation) {}
  // Ends the object together with the handle, so pointers obtained from GetTransformation are dead
  // from here on. A null pointer is fine, as delete ignores it.
  ~TTransformationHandle() override { delete FObject; }
  PWK_QUERY_INTERFACES(TInterfacedObject, ITransformation)
  TTransformation* GetTransformation() override { return FObject; }

 private:
  TTransformation* FObject;
};
// Follows the same ownership rule as the transformation handle: one handle for each rasterizer,
// created with new and never deleted by the caller.
class TRasterizerHandle : public TInterfacedObject, public IRasterizer {
 public:
  explicit TRasterizerHandle(TRasterizer* ARasterizer) : FObject(ARasterizer) {}
  // Whoever uses the pointer from GetRasterizer has to hold the handle for as long as the
  // rasterizer is working.
  ~TRasterizerHandle() override { delete FObject; }
  PWK_QUERY_INTERFACES(TInterfacedObject, IRasterizer)
  TRasterizer* GetRasterizer() override { return FObject; }

 private:
  TRasterizer* FObject;
};

// Stateless; one instance serves every thread.
class TBitmap32Transformer : public TInterfacedObject, public IBitmap32Transformer {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IBitmap32Transformer)
  void Transform(const IPtr<IBitmap32>& Src, const IPtr<IBitmap32>& Dst, const IPtr<ITransformation>& Transformation,
                 const IPtr<IRasterizer>& Rasterizer) override;
  void Transform(const IPtr<IBitmap32>& Src, const IPtr<IBitmap32>& Dst, const TFloatMatrix& Transformation,
                 const IPtr<IRasterizer>& Rasterizer) override;
  // The bool sits between the transformation and the rasterizer. The forms without it take four
  // arguments and these take five, so a call cannot slip from one group into the other.
  void Transform(const IPtr<IBitmap32>& Src, const IPtr<IBitmap32>& Dst, const IPtr<ITransformation>& Transformation,
                 bool SuperSampling, const IPtr<IRasterizer>& Rasterizer) override;
  void Transform(const IPtr<IBitmap32>& Src, const IPtr<IBitmap32>& Dst, const TFloatMatrix& Transformation,
                 bool SuperSampling, const IPtr<IRasterizer>& Rasterizer) override;

  // The low-pass copy supersampling draws from when the matrix shrinks below half, else
  // nil. A failing step yields nil, so the caller goes on with the untouched source.
  static IPtr<IBitmap32> SuperSampledSource(const IPtr<IBitmap32>& Src, const TFloatMatrix& M);

 private:
  // T comes in as a bare pointer, so its handle or owner has to outlive the call. The matrix is
  // passed beside it because SuperSampledSource judges the shrinking from a TFloatMatrix.
  void DoTransform(const IPtr<IBitmap32>& Src, const IPtr<IBitmap32>& Dst, TTransformation* T,
                   const TFloatMatrix& M, bool SuperSampling, const IPtr<IRasterizer>& Rasterizer);
};

// A new empty bitmap from the interface factory.
IPtr<IBitmap32> NewBitmap32();
// The start-up registrations: the creator for IBitmap32 and the transformer singleton.
void RegisterBitmap32Classes();
