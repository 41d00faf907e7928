// The one bitmap type every other part of the program sees. Effects, loaders, savers and
// the bitmap cache hold IBitmap32 references only and create bitmaps through the
// interface factory (CreateInterface with IBitmap32's GUID).
//
// Pixel-touching operations take a dormant bitmap's view back first. Device contexts are
// those of the off-screen canvas (platform/Canvas.h); the draws with them do not take a
// dormant view back, as GetHandle does.
#pragma once

#include <cstdint>
#include <string>

#include "framework/InterfaceImp.h"
#include "framework/StreamInt.h"
#include "raster/Raster32.h"
#include "raster/Raster32.Transforms.h"

// A forward declaration is enough, since IGetTBitmap32 only returns a pointer. Including the
// class's header instead would be circular, because that header includes this one.
class TBitmap32Imp;

// The values are bit positions and not masks. Testing Options & boMemoryBackend would look at bit
// 0, which belongs to the other option, and Options & boUseFileMapping always gives 0. Turn a
// value into a mask with BitmapOption or use the boSet constants.
enum TBitmap32Option : uint8_t { boUseFileMapping = 0, boMemoryBackend = 1 };
// A set of TBitmap32Option in one byte: bit 0 boUseFileMapping, bit 1 boMemoryBackend.
using TBitmap32Options = uint8_t;
// Turns a position into its mask: boMemoryBackend is 1, and 1u << 1 gives 2. The set is one byte,
// so positions 0 to 7 fit; position 8 would give 256, which the cast cuts to 0.
inline constexpr TBitmap32Options BitmapOption(TBitmap32Option O) { return TBitmap32Options(1u << O); }
// Has to stay equal to BitmapOption(boUseFileMapping), which is 1u << 0. Masks combine with the or
// operator: 1 | 2 gives 3, with both bits set.
inline constexpr TBitmap32Options boSetUseFileMapping = 1;
// Equal to BitmapOption(boMemoryBackend), so it changes along with the position in the enum.
inline constexpr TBitmap32Options boSetMemoryBackend = 2;

// The values follow from the order, from sfNearest at 0 to sfMitchell at 6. Inserting a filter in
// the middle renumbers those after it, which matters wherever the number itself is kept or
// converted, so new ones belong at the end.
enum TStretchFilter : uint8_t { sfNearest, sfDraft, sfLinear, sfCosine, sfSpline, sfLanczos, sfMitchell };

// IInterface is inherited virtually, here and in the other interfaces below. A class that
// implements several of them then shares one IInterface base among them, and converting to it
// stays unambiguous.
struct IBitmap32 : virtual IInterface {
  // The GUID is the interface's identity for QueryInterface and for the interface factory. It must
  // be unique, and changing it breaks each lookup that uses the old value.
  PWK_INTERFACE(IInterface, "{80E9A2DD-9D90-49DA-AD77-343238EBBD13}");
  virtual void SetPixelFS(float X, float Y, TColor32 Value) = 0;
  // Options first, then size, pixels and drawing settings of Source.
  virtual void Assign(const IPtr<IBitmap32>& Source) = 0;
  virtual TRect BoundsRect() = 0;
  virtual bool Empty() = 0;
  virtual void Clear() = 0;
  virtual void Clear(TColor32 FillColor) = 0;
  virtual void Delete() = 0;
  // The copy comes back as a counted reference and lives as long as someone holds one.
  virtual IPtr<IBitmap32> Clone() = 0;
  // Through the image loader with the extension ("bmp" for the first form). A failed load
  // leaves the bitmap empty.
  virtual void LoadFromStream(const IPtr<IStream>& Stream) = 0;
  // The extension is written without a dot, like the "bmp" the short form stands for.
  virtual void LoadFromStream(const IPtr<IStream>& Stream, const std::string& FileExt) = 0;
  // The BMP form, bottom row last (a negative height).
  virtual void SaveToStream(const IPtr<IStream>& Stream) = 0;
  // Through the image loader; raises "Die Datei "<name>" kann nicht geladen werden." when
  // the file does not load.
  virtual void LoadFromFile(const std::string& FileName) = 0;
  virtual void SaveToFile(const std::string& FileName) = 0;
  // This form and the next one return nothing. A caller that has to know whether the resource was
  // found and loaded uses the bool overload with the extension.
  virtual void LoadFromResourceID(NativeUInt Instance, int32_t ResID) = 0;
  virtual void LoadFromResourceName(NativeUInt Instance, const std::string& ResName) = 0;
  // The raw-data resource ResName through the image loader with the extension; False when
  // it is missing or does not load.
  virtual bool LoadFromResourceName(NativeUInt Instance, const std::string& ResName,
                                    const std::string& FileFormatExt) = 0;
  // Changing both dimensions through SetWidth and SetHeight means two separate size changes;
  // SetSize takes both in one call.
  virtual void SetWidth(int32_t Value) = 0;
  virtual int32_t GetWidth() = 0;
  virtual void SetHeight(int32_t Value) = 0;
  virtual int32_t GetHeight() = 0;
  virtual bool SetSize(int32_t NewWidth, int32_t NewHeight) = 0;
  virtual void ResetAlpha() = 0;
  virtual void ResetAlpha(uint8_t AlphaValue) = 0;
  // In the Draw forms this bitmap is the target and the source comes last. In the DrawTo forms
  // this bitmap is the source and the target comes first.
  virtual void Draw(int32_t DstX, int32_t DstY, const IPtr<IBitmap32>& Src) = 0;
  virtual void Draw(int32_t DstX, int32_t DstY, const TRect& SrcRect, const IPtr<IBitmap32>& Src) = 0;
  // The destination comes before the source. Both are TRect, so a call with the two swapped still
  // compiles.
  virtual void Draw(const TRect& DstRect, const TRect& SrcRect, const IPtr<IBitmap32>& Src) = 0;
  virtual void Draw(const TRect& DstRect, const TRect& SrcRect, HDC hSrc) = 0;
  virtual void SetPixelT(int32_t X, int32_t Y, TColor32 Value) = 0;
  // The pointer is taken by non-const reference, so the call can move it. It needs a named
  // variable; the direct result of GetPixelPtr will not bind.
  virtual void SetPixelT(PColor32& Ptr, TColor32 Value) = 0;
  virtual void SetPixelTS(int32_t X, int32_t Y, TColor32 Value) = 0;
  virtual void DrawTo(const IPtr<IBitmap32>& Dst) = 0;
  virtual void DrawTo(const IPtr<IBitmap32>& Dst, int32_t DstX, int32_t DstY, const TRect& SrcRect) = 0;
  virtual void DrawTo(const IPtr<IBitmap32>& Dst, int32_t DstX, int32_t DstY) = 0;
  virtual void DrawTo(const IPtr<IBitmap32>& Dst, const TRect& DstRect) = 0;
  virtual void DrawTo(const IPtr<IBitmap32>& Dst, const TRect& DstRect, const TRect& SrcRect) = 0;
  virtual void DrawTo(HDC hDst, int32_t DstX, int32_t DstY) = 0;
  virtual void DrawTo(HDC hDst, const TRect& DstRect, const TRect& SrcRect) = 0;
  virtual void TileTo(HDC hDst, const TRect& DstRect, const TRect& SrcRect) = 0;
  virtual void SetStipple(const TArrayOfColor32& NewStipple) = 0;
  // Lets a short pattern be written in braces at the call, without building an array first.
  virtual void SetStipple(std::initializer_list<TColor32> NewStipple) = 0;
  // Pattern, counter and step belong to the bitmap and not to a single line. Set them before
  // drawing a stippled shape, and expect other holders of the same reference to see the change.
  virtual void AdvanceStippleCounter(float LengthPixels) = 0;
  virtual TColor32 GetStippleColor() = 0;
  virtual void HorzLine(int32_t X1, int32_t Y, int32_t X2, TColor32 Value) = 0;
  virtual void HorzLineS(int32_t X1, int32_t Y, int32_t X2, TColor32 Value) = 0;
  virtual void HorzLineT(int32_t X1, int32_t Y, int32_t X2, TColor32 Value) = 0;
  virtual void HorzLineTS(int32_t X1, int32_t Y, int32_t X2, TColor32 Value) = 0;
  // The drawing methods ending in P have no colour argument; their colour comes from the stipple
  // pattern, so SetStipple has to come first.
  virtual void HorzLineTSP(int32_t X1, int32_t Y, int32_t X2) = 0;
  virtual void VertLine(int32_t X, int32_t Y1, int32_t Y2, TColor32 Value) = 0;
  virtual void VertLineS(int32_t X, int32_t Y1, int32_t Y2, TColor32 Value) = 0;
  virtual void VertLineT(int32_t X, int32_t Y1, int32_t Y2, TColor32 Value) = 0;
  virtual void VertLineTS(int32_t X, int32_t Y1, int32_t Y2, TColor32 Value) = 0;
  virtual void VertLineTSP(int32_t X, int32_t Y1, int32_t Y2) = 0;
  // The default for the last argument is repeated in TBitmap32Imp. C++ takes a default from the
  // static type at the call and not from the override that runs, so both declarations must keep
  // the same value.
  virtual void Line(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L = false) = 0;
  virtual void LineS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L = false) = 0;
  virtual void LineT(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L = false) = 0;
  virtual void LineTS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L = false) = 0;
  virtual void LineA(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L = false) = 0;
  virtual void LineAS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L = false) = 0;
  virtual void LineX(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, TColor32 Value, bool L = false) = 0;
  virtual void LineF(float X1, float Y1, float X2, float Y2, TColor32 Value, bool L = false) = 0;
  virtual void LineXS(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, TColor32 Value, bool L = false) = 0;
  virtual void LineFS(float X1, float Y1, float X2, float Y2, TColor32 Value, bool L = false) = 0;
  virtual void LineXP(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, bool L = false) = 0;
  virtual void LineFP(float X1, float Y1, float X2, float Y2, bool L = false) = 0;
  virtual void LineXSP(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, bool L = false) = 0;
  virtual void LineFSP(float X1, float Y1, float X2, float Y2, bool L = false) = 0;
  virtual TColor32 GetPenColor() = 0;
  virtual void SetPenColor(TColor32 Value) = 0;
  virtual void MoveTo(int32_t X, int32_t Y) = 0;
  // The LineTo forms receive neither a start point nor a colour. The start is the current
  // position, so a MoveTo has to come before the first of them, and the forms without P at the end
  // draw in the pen colour.
  virtual void LineToS(int32_t X, int32_t Y) = 0;
  virtual void LineToTS(int32_t X, int32_t Y) = 0;
  virtual void LineToAS(int32_t X, int32_t Y) = 0;
  // Use this or MoveToF ahead of the LineTo forms with TFixed or float coordinates, so that the
  // start point is given with the same precision as the end point.
  virtual void MoveToX(TFixed X, TFixed Y) = 0;
  virtual void MoveToF(float X, float Y) = 0;
  virtual void LineToXS(TFixed X, TFixed Y) = 0;
  virtual void LineToFS(float X, float Y) = 0;
  virtual void LineToXSP(TFixed X, TFixed Y) = 0;
  virtual void LineToFSP(float X, float Y) = 0;
  virtual void FillRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) = 0;
  virtual void FillRectS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) = 0;
  virtual void FillRectT(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) = 0;
  virtual void FillRectTS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) = 0;
  // The shortcut with a TRect exists for this form and FillRectTS; FillRect and FillRectT take
  // four coordinates only.
  virtual void FillRectS(const TRect& ARect, TColor32 Value) = 0;
  virtual void FillRectTS(const TRect& ARect, TColor32 Value) = 0;
  virtual void FrameRectS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) = 0;
  virtual void FrameRectTS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) = 0;
  virtual void FrameRectTSP(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) = 0;
  virtual void FrameRectS(const TRect& ARect, TColor32 Value) = 0;
  virtual void FrameRectTS(const TRect& ARect, TColor32 Value) = 0;
  virtual void RaiseRectTS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t Contrast) = 0;
  virtual void RaiseRectTS(const TRect& ARect, int32_t Contrast) = 0;
  virtual void UpdateFont() = 0;
  virtual void Textout(int32_t X, int32_t Y, const std::string& Text) = 0;
  // The rectangle limits the output here and X and Y still place the text, whereas the next form
  // places the text by its rectangle.
  virtual void Textout(int32_t X, int32_t Y, const TRect& ClipRect, const std::string& Text) = 0;
  virtual void Textout(const TRect& DstRect, uint32_t Flags, const std::string& Text) = 0;
  virtual TSize TextExtent(const std::string& Text) = 0;
  virtual int32_t TextHeight(const std::string& Text) = 0;
  virtual int32_t TextWidth(const std::string& Text) = 0;
  // Colour is an argument here, while the Textout forms have none.
  virtual void RenderText(int32_t X, int32_t Y, const std::string& Text, int32_t AALevel, TColor32 Color) = 0;
  // The W forms repeat the text calls with UTF-16 strings. A character above U+FFFF takes two
  // units, so the string's size is not always its number of characters.
  virtual void TextoutW(int32_t X, int32_t Y, const std::u16string& Text) = 0;
  virtual void TextoutW(int32_t X, int32_t Y, const TRect& ClipRect, const std::u16string& Text) = 0;
  virtual void TextoutW(const TRect& DstRect, uint32_t Flags, const std::u16string& Text) = 0;
  virtual TSize TextExtentW(const std::u16string& Text) = 0;
  virtual int32_t TextHeightW(const std::u16string& Text) = 0;
  virtual int32_t TextWidthW(const std::u16string& Text) = 0;
  virtual void RenderTextW(int32_t X, int32_t Y, const std::u16string& Text, int32_t AALevel, TColor32 Color) = 0;
  virtual void Roll(int32_t Dx, int32_t Dy, bool FillBack, TColor32 FillColor) = 0;
  virtual void FlipHorz(const IPtr<IBitmap32>& Dst) = 0;
  virtual void FlipVert(const IPtr<IBitmap32>& Dst) = 0;
  // A quarter turn exchanges the dimensions: a 640 by 480 bitmap needs a target of 480 by 640.
  // Rotate270 does the same, while Rotate180 and the two flips keep the size.
  virtual void Rotate90(const IPtr<IBitmap32>& Dst) = 0;
  virtual void Rotate180(const IPtr<IBitmap32>& Dst) = 0;
  virtual void Rotate270(const IPtr<IBitmap32>& Dst) = 0;
  virtual void ResetClipRect() = 0;
  // The device context of the backend's canvas (made on first use).
  virtual HDC GetCanvasHandle() = 0;
  // Asks without side effect, whereas GetCanvasHandle would create the canvas in order to answer.
  virtual bool CanvasAllocated() = 0;
  // Device contexts obtained earlier from GetCanvasHandle must not be used after this call.
  virtual void DeleteCanvas() = 0;
  // Even a read may have to map a dormant view again. Pixel getters can therefore change the
  // bitmap's state and raise an exception when the mapping fails.
  virtual TColor32 GetPixel(int32_t X, int32_t Y) = 0;
  virtual TColor32 GetPixelS(int32_t X, int32_t Y) = 0;
  virtual TColor32 GetPixelF(float X, float Y) = 0;
  virtual TColor32 GetPixelFS(float X, float Y) = 0;
  virtual TColor32 GetPixelX(TFixed X, TFixed Y) = 0;
  virtual TColor32 GetPixelXS(TFixed X, TFixed Y) = 0;
  // The pointer leads straight into the view and holds nothing alive. It is dead once the bitmap
  // goes dormant, and after Active the view may lie at another address, so fetch it again.
  virtual PColor32 GetPixelPtr(int32_t X, int32_t Y) = 0;
  virtual void SetPixel(int32_t X, int32_t Y, TColor32 Value) = 0;
  virtual void SetPixelS(int32_t X, int32_t Y, TColor32 Value) = 0;
  virtual void SetPixelF(float X, float Y, TColor32 Value) = 0;
  virtual void SetPixelX(TFixed X, TFixed Y, TColor32 Value) = 0;
  virtual void SetPixelXS(TFixed X, TFixed Y, TColor32 Value) = 0;
  virtual uintptr_t GetBitmapHandle() = 0;
  virtual TBitmapInfo GetBitmapInfo() = 0;
  // The backend's device context (takes a dormant view back first).
  virtual HDC GetHandle() = 0;
  // The same lifetime applies as for GetPixelPtr. A caller that keeps the pointer over a longer
  // stretch must see to it that nobody calls Dormant or resizes the bitmap meanwhile.
  virtual PColor32 GetBits() = 0;
  virtual TRect GetClipRect() = 0;
  virtual void SetClipRect(const TRect& Value) = 0;
  // There is no matching setter; clipping is controlled through SetClipRect and ResetClipRect.
  virtual bool GetClipping() = 0;
  virtual PColor32 GetScanLine(int32_t Y) = 0;
  virtual float GetStippleCounter() = 0;
  virtual void SetStippleCounter(float Value) = 0;
  virtual float GetStippleStep() = 0;
  virtual void SetStippleStep(float Value) = 0;
  virtual TDrawMode GetDrawMode() = 0;
  virtual void SetDrawMode(TDrawMode Value) = 0;
  virtual TCombineMode GetCombineMode() = 0;
  virtual void SetCombineMode(TCombineMode Value) = 0;
  virtual uint32_t GetMasterAlpha() = 0;
  virtual void SetMasterAlpha(uint32_t Value) = 0;
  virtual TColor32 GetOuterColor() = 0;
  virtual void SetOuterColor(TColor32 Value) = 0;
  virtual TStretchFilter GetStretchFilter() = 0;
  virtual void SetStretchFilter(TStretchFilter Value) = 0;
  virtual TNotifyEvent GetOnHandleChanged() = 0;
  // Each event holds one handler, and setting replaces the present one. To add a handler, fetch
  // the old one first and call it from the new one.
  virtual void SetOnHandleChanged(const TNotifyEvent& Value) = 0;
  virtual TPixelCombineEvent GetOnPixelCombine() = 0;
  virtual void SetOnPixelCombine(const TPixelCombineEvent& Value) = 0;
  virtual TNotifyEvent GetOnResize() = 0;
  virtual void SetOnResize(const TNotifyEvent& Value) = 0;
  virtual TNotifyEvent GetOnChange() = 0;
  virtual void SetOnChange(const TNotifyEvent& Value) = 0;
  virtual void SetTag(uint32_t Value) = 0;
  virtual uint32_t GetTag() = 0;
  virtual TBitmap32Options GetOptions() = 0;
  // Takes the whole set and not a single option. To add the memory backend to a set holding 1,
  // pass GetOptions() | boSetMemoryBackend, which is 3; passing 2 alone would drop the file
  // mapping bit.
  virtual void SetOptions(TBitmap32Options Value) = 0;
  // The mapping of a file-mapped backend; 0 for the others and while there is no mapping.
  virtual intptr_t GetSectionHandle() = 0;
  // File-mapped bitmaps only: release the view of the pixels (size, options and content
  // stay in the mapping) and take it again.
  virtual void Dormant() = 0;
  // Rarely needed before pixel operations, which do this themselves; call it before drawing with a
  // foreign device context.
  virtual void Active() = 0;
  virtual bool IsDormant() = 0;
};

// The way from the interface to the implementing object, kept out of IBitmap32 itself. The result
// is a bare pointer, so hold the interface reference for as long as the object is in use.
struct IGetTBitmap32 : virtual IInterface {
  PWK_INTERFACE(IInterface, "{0C254EEE-FF18-4029-BA52-188AFA2900C9}");
  // Makes the bitmap active and hands out the object behind the interface.
  virtual TBitmap32Imp* GetTBitmap32() = 0;
};

// A narrow view for code that needs only the two handles. Both signatures match those in
// IBitmap32, so one implementation answers for both.
struct IBitmapHandle : virtual IInterface {
  PWK_INTERFACE(IInterface, "{388831FF-7E33-441B-8DB6-9565821DA250}");
  virtual HDC GetCanvasHandle() = 0;
  virtual uintptr_t GetBitmapHandle() = 0;
};

// Implemented by the file-mapped backends and not by the bitmap, whose own methods of the same
// names belong to IBitmap32.
struct IBitmap32ImpMMFBackend : virtual IInterface {
  PWK_INTERFACE(IInterface, "{16C6EC12-A386-4AEB-808F-552E6700B431}");
  virtual void Active() = 0;
  virtual void Dormant() = 0;
  virtual bool IsDormant() = 0;
  virtual intptr_t GetSectionHandle() = 0;
};

// Handles of a transformation and a rasterizer object.
struct ITransformation : virtual IInterface {
  PWK_INTERFACE(IInterface, "{CFCDAF25-1D4F-4230-82C1-9489DF270C59}");
  // A borrowed pointer: the handle keeps ownership, so never delete it and keep the handle
  // referenced while using it.
  virtual TTransformation* GetTransformation() = 0;
};
struct IRasterizer : virtual IInterface {
  PWK_INTERFACE(IInterface, "{992329CD-1560-4DD8-BA45-D6E5CFDF8C32}");
  // Borrowed in the same way as the transformation.
  virtual TRasterizer* GetRasterizer() = 0;
};

// The basic form of the transformer, with no say over supersampling. It has its own GUID, so it
// can be asked for separately from the extended interface.
struct IBitmap32Transformer1 : virtual IInterface {
  PWK_INTERFACE(IInterface, "{72F97AC0-E915-42EB-9310-124CA816149B}");
  virtual void Transform(const IPtr<IBitmap32>& Src, const IPtr<IBitmap32>& Dst,
                         const IPtr<ITransformation>& Transformation, const IPtr<IRasterizer>& Rasterizer) = 0;
  virtual void Transform(const IPtr<IBitmap32>& Src, const IPtr<IBitmap32>& Dst, const TFloatMatrix& Transformation,
                         const IPtr<IRasterizer>& Rasterizer) = 0;
};

// Adds the forms with a supersampling switch. Declaring Transform again hides the inherited pair,
// which is why the using line is needed for calling all four through this interface.
struct IBitmap32Transformer : IBitmap32Transformer1 {
  PWK_INTERFACE(IBitmap32Transformer1, "{A3501F28-A832-4517-875B-8F2DC8795CD2}");
  using IBitmap32Transformer1::Transform;
  virtual void Transform(const IPtr<IBitmap32>& Src, const IPtr<IBitmap32>& Dst,
                         const IPtr<ITransformation>& Transformation, bool SuperSampling,
                         const IPtr<IRasterizer>& Rasterizer) = 0;
  // With supersampling on, a low-pass copy of the source is used when the matrix shrinks below
  // half, for example at a scale of 0.25. At 0.8 no copy is made and the source is used as it is.
  virtual void Transform(const IPtr<IBitmap32>& Src, const IPtr<IBitmap32>& Dst, const TFloatMatrix& Transformation,
                         bool SuperSampling, const IPtr<IRasterizer>& Rasterizer) = 0;
};
