// The image buffer of the image library. A TIEBitmap holds one image of one of eleven pixel
// formats, rows padded to BitAlignment bits, addressed by logical row (0 = top) whatever
// the storage: one 64-byte-aligned memory block (bottom-up by default), row fragments, a
// temporary file (rows copied in and out through views), a platform bitmap, or a virtual
// provider that supplies rows on demand. A bitmap is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "framework/Classes.h"
#include "imaging/core/IEBaseTypes.h"
#include "imaging/core/color/IEICC.h"
#include "imaging/core/memory/IEFileBuffer.h"
#include "platform/PlatformBitmap.h"

class TIEDibbitmap;
using TBitmap = Platform::TPlatformBitmap;
namespace PlatformCanvas {
class TCanvas;
}
class TIECanvas;

struct TRGBA {
  uint8_t b = 0, g = 0, r = 0, a = 0;
  friend bool operator==(const TRGBA&, const TRGBA&) = default;
};
struct TRGB48 {
  uint16_t r = 0, g = 0, b = 0;
  friend bool operator==(const TRGB48&, const TRGB48&) = default;
};
struct TCMYK {
  uint8_t c = 0, m = 0, y = 0, k = 0;
  friend bool operator==(const TCMYK&, const TCMYK&) = default;
};
static_assert(sizeof(TRGBA) == 4 && sizeof(TRGB48) == 6 && sizeof(TCMYK) == 4);

inline TRGBA MakeRGBA(uint8_t R, uint8_t G, uint8_t B, uint8_t A) { return TRGBA{B, G, R, A}; }
inline TRGB48 MakeRGB48(uint16_t R, uint16_t G, uint16_t B) { return TRGB48{R, G, B}; }

// Set of pixel formats, bit n = format n.
using TIEPixelFormatSet = uint16_t;
constexpr TIEPixelFormatSet IEPF(TIEPixelFormat f) { return TIEPixelFormatSet(1u << f); }

enum TIEBitmapOrigin : uint8_t { ieboBOTTOMLEFT = 0, ieboTOPLEFT = 1 };
enum TIELocation : uint8_t { ieMemory = 0, ieFile = 1, ieTBitmap = 2 };
enum TIEMemoryAllocator : uint8_t { iemaVCL = 0, iemaSystem = 1, iemaAuto = 2 };
enum TIEDitherMethod : uint8_t { ieOrdered = 0, ieThreshold = 1, ieDithering = 2 };
enum TIEHAlign : uint8_t { iehLeft, iehCenter, iehRight };
enum TIEVAlign : uint8_t { ievTop, ievCenter, ievBottom };
// Declared with the flip routine (IEOrientation.h) and the global settings.
enum TFlipDir : uint8_t;
enum TResampleFilter : uint8_t;
enum TIEAntialiasMode : uint8_t;
// Declared by the rendering code; only passed through here.
enum TIERenderOperation : int32_t;

// Bits per pixel and channels of each format (index = TIEPixelFormat); 0 for values
// beyond the last format.
int32_t IEBitsPerPixel(int32_t PixelFormat);
int32_t IEChannelsPerPixel(int32_t PixelFormat);

class TIEBitmap;
class TIEMask;
class TIOParamsVals;

// Row Y of B into Dest (B.Rowlen() bytes): the bits of its pixels as they are and every bit
// after the last pixel 0. Those bits and the row's padding belong to no pixel and hold what
// the memory held before, so nothing written or compared may depend on them.
void IECopyRowPixels(TIEBitmap& B, int32_t Y, uint8_t* Dest);

class TIEBaseBitmap {
 public:
  virtual ~TIEBaseBitmap() = default;
  virtual void* GetScanLine(int32_t Row) = 0;
  virtual int32_t GetBitCount() = 0;
  virtual int32_t GetHeight() = 0;
  virtual int32_t GetWidth() = 0;
  virtual void SetWidth(int32_t Value) = 0;
  virtual void SetHeight(int32_t Value) = 0;
  virtual TIEPixelFormat GetPixelFormat() = 0;
  virtual int64_t GetRowLen() = 0;
  virtual TRGB* GetPaletteBuffer() = 0;
  virtual TRGB GetPalette(int32_t Index) = 0;
  virtual void SetPalette(int32_t Index, const TRGB& Value) = 0;
  virtual int32_t GetPaletteLength() = 0;
  virtual int32_t GetPaletteUsed() = 0;
  virtual void SetPaletteUsed(int32_t Value) = 0;
  virtual bool Allocate(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat) = 0;
  virtual void Assign(TIEBaseBitmap* Source) = 0;
  virtual void AssignImage(TIEBaseBitmap* Source) = 0;
  virtual void CopyPaletteTo(TIEBaseBitmap* Dest) = 0;

  TIEDataAccess Access = iedRead | iedWrite;
};

// Supplies the rows of a virtual bitmap; implemented by the worker's image loaders.
class TIEVirtualBitmapProvider {
 public:
  virtual ~TIEVirtualBitmapProvider() = default;
  // Draws into an ie24RGB destination of DestWidth x DestHeight whose row y starts at
  // DestScanlines[y] (only the rows DestY1..DestY2 are given): pixel (x, y) of the inclusive
  // area DestX1..DestX2, DestY1..DestY2 takes the container's pixel at column
  // SrcCols[x - DestX1], row SrcRows[y - DestY1]. RenderToTIEBitmap calls it for a virtual
  // ie24RGB container, with Transparency 255 and Opacity 1 when nothing is to be blended.
  // This one reads the container's rows (so GetSegment) and draws them as the ie24RGB
  // kernels do: channel offsets and contrast, the operation, then the weight
  // Trunc(Opacity x Transparency); table entries outside the container are skipped.
  virtual void Render(TIEBitmap* Container, int32_t DestWidth, int32_t DestHeight, void** DestScanlines,
                      int32_t DestX1, int32_t DestY1, int32_t DestX2, int32_t DestY2, const int32_t* SrcCols,
                      const int32_t* SrcRows, int32_t Transparency, TIERenderOperation RenderOperation,
                      double Opacity);
  // Width pixels of row Row from column Col in the container's pixel format.
  virtual void* GetSegment(TIEBitmap* Container, int32_t Row, int32_t Col, int32_t Width) = 0;
};

// Sender, SrcX, SrcY, the pixel to fill.
using TIERenderVirtualPixel = std::function<void(TIEBitmap*, int32_t, int32_t, TRGB&)>;

// A destination area, all four edges inclusive.
struct TIEUpdRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class TIEBitmap : public TIEBaseBitmap {
 public:
  TIEBitmap();
  TIEBitmap(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat);
  explicit TIEBitmap(TIEBitmap* Image);
  ~TIEBitmap() override;
  TIEBitmap(const TIEBitmap&) = delete;
  TIEBitmap& operator=(const TIEBitmap&) = delete;
  // An 8-bit alpha bitmap filled with 255; ieTBitmap becomes ieMemory. The caller owns it.
  static TIEBitmap* CreateAsAlphaChannel(int32_t ImageWidth, int32_t ImageHeight, TIELocation ImageLocation);

  // ---- the base operations
  void* GetScanLine(int32_t Row) override { return ScanLine(Row); }
  int32_t GetBitCount() override;
  int32_t GetHeight() override;
  int32_t GetWidth() override;
  // Resize keeping the top-left pixels (alpha channel included); the new area is undefined.
  // A virtual bitmap, one without a pixel format or one whose other dimension is 0 only
  // records the value (0 empties the storage). When the new storage cannot be had the
  // image stays as it was; a negative value changes nothing.
  void SetWidth(int32_t Value) override;
  void SetHeight(int32_t Value) override;
  TIEPixelFormat GetPixelFormat() override;
  int64_t GetRowLen() override;
  TRGB* GetPaletteBuffer() override { return fRGBPalette.empty() ? nullptr : fRGBPalette.data(); }
  TRGB GetPalette(int32_t Index) override;
  void SetPalette(int32_t Index, const TRGB& Value) override;
  int32_t GetPaletteLength() override { return int32_t(fRGBPalette.size()); }
  int32_t GetPaletteUsed() override { return fPaletteUsed; }
  void SetPaletteUsed(int32_t Value) override { fPaletteUsed = Value; }
  bool Allocate(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat) override;
  void Assign(TIEBaseBitmap* Source) override;
  void AssignImage(TIEBaseBitmap* Source) override;
  void CopyPaletteTo(TIEBaseBitmap* Dest) override;

  // ---- properties
  int32_t Width() { return GetWidth(); }
  int32_t Height() { return GetHeight(); }
  TIEPixelFormat PixelFormat() { return GetPixelFormat(); }
  int32_t BitCount() { return GetBitCount(); }
  int32_t ChannelCount();
  int64_t Rowlen() { return GetRowLen(); }
  void* Memory();
  const std::vector<uint8_t*>& TBitmapScanlines() const { return fBitmapScanlines; }
  bool EncapsulatedFromTBitmap() const { return fEncapsulatedFromTBitmap; }
  bool EncapsulatedFromMemory() const { return fEncapsulatedFromMemory; }
  bool Full() const { return fFull; }
  void SetFull(bool Value) { fFull = Value; }
  int64_t MinFileSize = 0;
  TIEDitherMethod DefaultDitherMethod = ieThreshold;
  double BlackValue = 0, WhiteValue = 0;
  int32_t ChannelOffset[4] = {0, 0, 0, 0};
  bool EnableChannelOffset = false;
  int32_t Contrast = 0;
  TIEMemoryAllocator MemoryAllocator = iemaAuto;
  void* UndoInfo = nullptr;
  TIERenderVirtualPixel OnRenderVirtualPixel;
  TIELocation Location() const { return fLocation; }
  void SetLocation(TIELocation Value);
  TIEBitmapOrigin Origin() const { return fOrigin; }
  // Reverses the physical row order along with the origin, so the logical image (row 0 at
  // the top) stays the same; the alpha channel keeps its own origin and is not touched.
  void SetOrigin(TIEBitmapOrigin Value);
  int32_t BitAlignment() const { return fBitAlignment; }
  void SetBitAlignment(int32_t Value);
  int32_t FragmentsCount() const { return fFragmentsCount; }
  TIEVirtualBitmapProvider* VirtualBitmapProvider() const { return fVirtualBitmapProvider; }
  // Takes ownership; frees a previous, different provider.
  void SetVirtualBitmapProvider(TIEVirtualBitmapProvider* Value);
  bool IsVirtual() const { return fVirtualBitmapProvider != nullptr || static_cast<bool>(OnRenderVirtualPixel); }
  TIEICC& ColorProfile() { return fColorProfile; }
  TIEICC& RenderColorProfile() { return fRenderColorProfile; }
  bool FullReallocate() const { return fFullReallocate; }

  // ---- geometry (IEBitmapGeometry.cpp)
  // Changes the canvas size: the old content is placed by the alignments, the new area is
  // BackgroundValue (the alpha channel's AlphaValue). A virtual bitmap only takes the size.
  void Resize(int32_t NewWidth, int32_t NewHeight, double BackgroundValue, int32_t AlphaValue, TIEHAlign HorizAlign,
              TIEVAlign VertAlign);
  // Moves the inclusive rectangle (x1, y1)-(x2, y2) so that its top-left corner lands on
  // (DstX, DstY); FillSource first fills the rectangle with BackgroundValue. Only the part
  // of the rectangle inside the image moves, clipped at the destination; pixel pairs are
  // those CopyRectTo handles; the alpha channel stays.
  void MoveRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t DstX, int32_t DstY, double BackgroundValue,
                  bool FillSource);
  // Mirrors the image (and its alpha channel) with FlipIEBitmap.
  void Flip(TFlipDir Dir);
  // Resamples the image (alpha channel included) in place to the size ComputeResampleSize
  // makes of the request (IEResample.h); nothing for an empty image or an unchanged size.
  void Resample(int32_t NewWidth, int32_t NewHeight, TResampleFilter FilterType, bool bMaintainAspectRatio);
  // Turns the picture by Angle degrees (counter-clockwise on the screen), growing it to the
  // rotated bounds; the alpha channel follows with background 0. Nearest pixel for ierNone
  // and formats other than ie24RGB and ie1g, three shears for ierFast, whole quarter turns
  // and ie1g, else bilinear or bicubic (proc/IERotate.h). False, nothing changed, for an
  // angle that is no usable number or a rotated size beyond the per-image limit.
  void Rotate(double Angle, TIEAntialiasMode AntiAliasMode, TColor BackgroundColor);
  bool RotateEx(double Angle, TIEAntialiasMode AntialiasMode, TColor BackgroundColor,
                const std::function<void(TObject*, int32_t)>& OnProgress, TObject* Sender);

  // ---- alpha channel
  // Creates a fully opaque ie8g channel on first use; null for an alpha bitmap.
  TIEBitmap* AlphaChannel();
  // Takes Value as the alpha channel; the previous channel is not freed, so a caller that
  // replaces it must have taken it over (through AlphaChannelOpt) beforehand.
  void SetAlphaChannel(TIEBitmap* Value);
  TIEBitmap* AlphaChannelOpt() const { return fAlphaChannel; }
  bool HasAlphaChannel() const { return fAlphaChannel != nullptr; }
  bool IsAlpha() const { return fIsAlpha; }
  void SetIsAlpha(bool Value) { fIsAlpha = Value; }
  void RemoveAlphaChannel(bool Merge, TColor BackgroundColor);

  // ---- storage
  void FreeImage(bool freeAlpha);
  bool IsEmpty() const { return fWidth == 0 || fHeight == 0 || fRowLen == 0 || fBitCount == 0; }
  uint8_t* ScanLine(int32_t Row) {
    if (fMemory && fPhysFast) {
      int32_t p = fOrigin == ieboBOTTOMLEFT ? Row : fHeight - 1 - Row;
      return fMemory + int64_t(fHeight - 1 - p) * fRowLen;
    }
    return SlowScanLine(Row);
  }
  void* GetRow(int32_t Row);
  void FreeRow(int32_t Row);
  void* GetSegment(int32_t Row, int32_t Col, int32_t Width);
  void SwitchTo(TIEBitmap* Target);
  // The caller's memory as storage (never freed by the bitmap). False for a null mem or a
  // size or format that is not an image.
  bool EncapsulateMemory(void* mem, int32_t bmpWidth, int32_t bmpHeight, TIEPixelFormat bmpPixelFormat,
                         bool DoFreeImage, TIEBitmapOrigin Origin);
  void EncapsulateTBitmap(TBitmap* obj, bool DoFreeImage);
  void UpdateFromTBitmap();
  bool CheckFormat(TIEPixelFormatSet AllowedFormats, bool AutoConvert);
  void SetPixelFormat(TIEPixelFormat Value);
  // Fills this bitmap (allocated with its target format and Source's size) with Source's
  // pixels converted, then copies Source's alpha channel. Source may itself be converted
  // to ie24RGB on the way (it stays so).
  void CopyAndConvertFormat(TIEBitmap* Source);
  // Copies a clipped rectangle into Dest (same format, ie1g into ie1g or ie24RGB, or a
  // virtual-pixel callback into ie24RGB); alpha channels are not touched.
  // Composites Bitmap (ie24RGB, over this ie24RGB bitmap) at DstX, DstY through its alpha,
  // Transparency (0..255), Operation and Opacity (0..1); DstWidth/DstHeight -1 = Bitmap's
  // size. Both alpha channels are created opaque where missing. The source is read from
  // (SrcX, SrcY) and the area is clipped to both bitmaps.
  void MergeWithAlpha(TIEBitmap* Bitmap, int32_t DstX, int32_t DstY, int32_t DstWidth, int32_t DstHeight,
                      int32_t Transparency, TIERenderOperation Operation, int32_t SrcX, int32_t SrcY, double Opacity);
  // The same; with Resample and a destination size other than Bitmap's, Bitmap (alpha
  // included) is first resampled to that size by ResampleFilter and SrcX, SrcY address the
  // resampled picture.
  void MergeWithAlpha(TIEBitmap* Bitmap, int32_t DstX, int32_t DstY, int32_t DstWidth, int32_t DstHeight,
                      int32_t Transparency, TResampleFilter ResampleFilter, TIERenderOperation Operation, bool Resample,
                      int32_t SrcX, int32_t SrcY, double Opacity);
  // Dest takes this image: ie1g as 1 bit, ie8p/ie8g/ie16g/ie32f as 8 bits, ie24RGB and
  // ie32RGB as they are; ieCMYK, ie48RGB and ieCIELab raise Exception.
  void CopyToTBitmap(TBitmap* Dest);
  // This bitmap takes Source's image: 1 bit black and white as ie1g, other 1, 4 and 8 bits as
  // ie8p with Source's colour table (entries beyond it keep their content), 16 bits (5-6-5)
  // and 24 bits as ie24RGB, 32 bits as ie32RGB. On platform-bitmap storage only 1, 24 and
  // 32 bits are kept; other depths become ie24RGB. Full becomes False.
  void CopyFromTBitmap(TBitmap* Source);
  // Allocates SrcWidth x SrcHeight of SrcPixelFormat and copies the caller's rows (SrcRowLen
  // bytes apart, never more than a row of this bitmap each). False for a null buffer, a
  // row length below 1 or storage that cannot be had.
  bool CopyFromMemory(const void* SrcBuffer, int32_t SrcWidth, int32_t SrcHeight, TIEPixelFormat SrcPixelFormat,
                      TIEBitmapOrigin SrcOrigin, int32_t SrcRowLen);
  // ---- Exchanges with a device-independent bitmap (1 or 24 bits, rows bottom-up).
  // This bitmap takes Source's size and rows: on platform-bitmap storage a 1-bit Source
  // makes it ie1g, a 24-bit one ie24RGB and other depths keep the format; elsewhere 1, 8
  // and 24 bits allocate ie1g, ie8g and ie24RGB (other depths change nothing). Each row
  // copies min(RowLen, Source row length) bytes. Nil: nothing.
  void CopyFromTDibBitmap(TIEDibbitmap* Source);
  // Writes Source over this bitmap with its top-left corner at (x, y), clipped to this
  // bitmap (positions left of or above it too); only a 1-bit Source into ie1g and a 24-bit
  // one into ie24RGB. Nil: nothing.
  void MergeFromTDibBitmap(TIEDibbitmap* Source, int32_t x, int32_t y);
  // Copies the rectangle (source_x, source_y, sourceWidth, sourceHeight), cut to Dest's
  // size, into Dest from its top-left corner; the parts outside this bitmap are left out.
  // Only ie1g into a 1-bit Dest and ie24RGB into a 24-bit one.
  void CopyToTDibBitmap(TIEDibbitmap* Dest, int32_t source_x, int32_t source_y, int32_t sourceWidth,
                        int32_t sourceHeight);
  // This bitmap takes the packed DIB of Size bytes (header, colour table or masks, rows), or
  // the header and table of BitmapInfo with the rows at Pixels, as the DIB import reads
  // it (IEDibImport.h): ie1g for 1 bit, ie24RGB otherwise. False, the bitmap unchanged,
  // for a DIB the import refuses.
  bool CopyFromDIB(const void* DIB, size_t Size);
  bool CopyFromDIB(const void* BitmapInfo, size_t InfoSize, const void* Pixels, size_t PixelsSize);
  // A packed DIB (an owned byte block; empty for none) of the whole image or of the
  // rectangle x1..x2-1, y1..y2-1, at the settings' default resolution.
  std::vector<uint8_t> CreateDIB();
  std::vector<uint8_t> CreateDIB(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // ---- "TIEBITMAPRAW" snapshots (little-endian, rows top first)
  int64_t CalcRAWSize();
  // To Buffer (CalcRAWSize bytes) when not null, else to Stream (nothing when both are
  // null); StreamHasSize pre-grows the stream before the rows.
  void SaveRAWToBufferOrStream(void* Buffer, TStream* Stream, bool StreamHasSize);
  // From the BufferLen bytes of Buffer when not null, else from Stream. A wrong signature,
  // a negative version, an impossible header or data that ends early give False and leave
  // the bitmap unchanged.
  bool LoadRAWFromBufferOrStream(const void* Buffer, int64_t BufferLen, TStream* Stream);
  // ---- rendering into an ie24RGB bitmap (nearest neighbour; with a Filter other than
  // rfNone and sizes that differ, the clipped source rectangle is first resampled by the
  // engine (a 1-bit reduction without alpha box-averaged into gray) and drawn 1:1). XLUT/YLUT: source column
  // and row per destination column and row from xDst/yDst; empty = built here and handed
  // back when FreeTables is False. Entries outside the source are skipped, never read.
  // Destination rows are fetched one at a time, so file-backed bitmaps stay valid. A virtual
  // ie24RGB source draws through its provider's Render, then asks its virtual-pixel callback
  // for each destination pixel.
  void RenderToTIEBitmap(TIEBitmap* ABitmap, std::vector<int32_t>* XLUT, std::vector<int32_t>* YLUT,
                         const TIEUpdRect* UpdRect, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                         int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool EnableAlpha,
                         bool SolidBackground, int32_t Transparency, int32_t Filter, bool FreeTables,
                         TIERenderOperation RenderOperation, double Opacity);
  void RenderToTIEBitmapEx(TIEBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                           int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t Transparency,
                           int32_t Filter, TIERenderOperation RenderOperation, double Opacity);
  void DrawToTIEBitmap(TIEBitmap* Dest, int32_t XDest, int32_t YDest);
  // Nearest-neighbour copy of an ie24RGB or ie1g rectangle into an ie24RGB Dest, writing
  // Dest's alpha (created when missing); source positions outside this bitmap are skipped.
  // With a Filter other than rfNone and sizes that differ, the source rectangle (cut to
  // this bitmap) is resampled to the destination size first, alpha included.
  void StretchRectTo(TIEBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                     int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t Filter, int32_t Transparency,
                     double Opacity);
  // ---- drawing onto canvases and platform bitmaps (render/IECanvasRender.cpp)
  // The printing path: the whole image resampled to dxDst x dyDst by Filter (rfNone: one
  // DIB stretched onto the canvas), Gamma applied to 24-bit results (0 and 1: none), sent
  // in strips of bounded height; each step is written to the print log. Sizes below 1
  // draw nothing.
  void RenderToCanvas(PlatformCanvas::TCanvas* DestCanvas, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                      TResampleFilter Filter, double Gamma);
  void DrawToCanvas(PlatformCanvas::TCanvas* DestCanvas, int32_t xDst, int32_t yDst);
  // The canvas area is read back, the source rectangle blended over it as RenderToTIEBitmapEx
  // does, and the area written back.
  void RenderToCanvasWithAlpha(PlatformCanvas::TCanvas* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                               int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t Transparency,
                               TResampleFilter Filter, TIERenderOperation RenderOperation, double Opacity);
  void DrawToCanvasWithAlpha(PlatformCanvas::TCanvas* DestCanvas, int32_t xDst, int32_t yDst, int32_t Transparency,
                             double Opacity);
  // RenderToTIEBitmap into a 24-bit platform bitmap (other depths: nothing).
  void RenderToTBitmap(TBitmap* ABitmap, std::vector<int32_t>* XLUT, std::vector<int32_t>* YLUT,
                       const TIEUpdRect* UpdRect, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                       int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool EnableAlpha, bool SolidBackground,
                       int32_t Transparency, int32_t Filter, bool FreeTables, TIERenderOperation RenderOperation,
                       double Opacity);
  void RenderToTBitmapEx(TBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                         int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t Transparency, int32_t Filter,
                         TIERenderOperation RenderOperation, double Opacity);
  void SetChannelOffset(int32_t idx, int32_t value);
  int32_t GetChannelOffset(int32_t idx) const { return idx >= 0 && idx <= 3 ? ChannelOffset[idx] : 0; }
  void AutoCalcBWValues();
  void StretchValues();
  void FixContrast();
  void FixChannelOffset();
  // ie32RGB: fourth byte to the alpha channel (True) or back (False).
  void SynchronizeRGBA(bool RGBAtoAlpha);
  void SyncFull();
  bool IsAllBlack();
  bool IsGrayScale();
  void CopyRectTo(TIEBitmap* Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY, int32_t RectWidth,
                  int32_t RectHeight);
  // Each destination alpha value of the rectangle (clipped as CopyRectTo) becomes the larger
  // of the two alpha channels' values; both channels are created opaque where missing.
  // Nothing happens when either bitmap is itself an alpha channel.
  void MergeAlphaRectTo(TIEBitmap* Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY, int32_t RectWidth,
                        int32_t RectHeight);
  // A null mask fills the image with 255; a 1-bit mask becomes ie1g, an 8-bit one ie8g (rows
  // copied, Full taken from the mask); other depths change nothing.
  void CopyFromTIEMask(TIEMask* Source);
  // ie1g into a 1-bit mask and ie8g into an 8-bit one (rows and Full copied), ie24RGB into
  // an 8-bit mask of gray levels; other formats change nothing.
  void CopyToTIEMask(TIEMask* Dest);
  // Dest becomes the size of the mask's bounding box in this bitmap's format, filled with
  // Background (first form) or with the box's pixels (second form), then takes this
  // bitmap's pixels where the mask is set. Nothing for a null or empty mask.
  void CopyWithMask1(TIEBitmap* Dest, TIEMask* SourceMask, TColor Background);
  void CopyWithMask1(TIEBitmap* Dest, TIEMask* SourceMask);
  // The inverse: this bitmap holds the box's area and goes into Dest where DestMask is set,
  // alpha channel included (Dest's alpha then is not Full). Nothing for a null or empty mask.
  void CopyWithMask2(TIEBitmap* Dest, TIEMask* DestMask);

  // ---- pixel access (no bounds checks: x and y must lie inside the image)
  bool GetPixels_ie1g(int32_t x, int32_t y) { return (ScanLine(y)[x >> 3] & (0x80 >> (x & 7))) != 0; }
  void SetPixels_ie1g(int32_t x, int32_t y, bool Value) {
    uint8_t* p = ScanLine(y) + (x >> 3);
    if (Value) *p |= uint8_t(0x80 >> (x & 7));
    else { *p &= uint8_t(~(0x80 >> (x & 7))); fFull = false; }
  }
  uint8_t GetPixels_ie8(int32_t x, int32_t y) { return *Segment8(y, x); }
  void SetPixels_ie8(int32_t x, int32_t y, uint8_t Value) {
    ScanLine(y)[x] = Value;
    if (Value != 255) fFull = false;
  }
  uint16_t GetPixels_ie16g(int32_t x, int32_t y) { return Load<uint16_t>(Segment8(y, x)); }
  void SetPixels_ie16g(int32_t x, int32_t y, uint16_t Value) {
    Store(ScanLine(y) + int64_t(x) * 2, Value);
    if (Value != 65535) fFull = false;
  }
  float GetPixels_ie32f(int32_t x, int32_t y) { return Load<float>(Segment8(y, x)); }
  void SetPixels_ie32f(int32_t x, int32_t y, float Value) {
    Store(ScanLine(y) + int64_t(x) * 4, Value);
    if (!(Value >= 1.0f)) fFull = false;
  }
  TCMYK GetPixels_ieCMYK(int32_t x, int32_t y) { return Load<TCMYK>(Segment8(y, x)); }
  void SetPixels_ieCMYK(int32_t x, int32_t y, const TCMYK& Value) { Store(ScanLine(y) + int64_t(x) * 4, Value); }
  TCIELab GetPixels_ieCIELab(int32_t x, int32_t y) { return Load<TCIELab>(Segment8(y, x)); }
  void SetPixels_ieCIELab(int32_t x, int32_t y, const TCIELab& Value) { Store(ScanLine(y) + int64_t(x) * 3, Value); }
  TRGB GetPixels_ie24RGB(int32_t x, int32_t y) { return Load<TRGB>(Segment8(y, x)); }
  TRGB* GetPPixels_ie24RGB(int32_t x, int32_t y) { return reinterpret_cast<TRGB*>(ScanLine(y) + int64_t(x) * 3); }
  void SetPixels_ie24RGB(int32_t x, int32_t y, const TRGB& Value) {
    Store(ScanLine(y) + int64_t(x) * 3, Value);
    if (Value.r != 255 || Value.g != 255 || Value.b != 255) fFull = false;
  }
  TRGBA GetPixels_ie32RGB(int32_t x, int32_t y) { return Load<TRGBA>(Segment8(y, x)); }
  TRGBA* GetPPixels_ie32RGB(int32_t x, int32_t y) { return reinterpret_cast<TRGBA*>(ScanLine(y) + int64_t(x) * 4); }
  void SetPixels_ie32RGB(int32_t x, int32_t y, const TRGBA& Value) {
    Store(ScanLine(y) + int64_t(x) * 4, Value);
    if (Value.r != 255 || Value.g != 255 || Value.b != 255) fFull = false;
  }
  TRGB48 GetPixels_ie48RGB(int32_t x, int32_t y) { return Load<TRGB48>(ScanLine(y) + int64_t(x) * 6); }
  TRGB48* GetPPixels_ie48RGB(int32_t x, int32_t y) { return reinterpret_cast<TRGB48*>(ScanLine(y) + int64_t(x) * 6); }
  void SetPixels_ie48RGB(int32_t x, int32_t y, const TRGB48& Value) {
    Store(ScanLine(y) + int64_t(x) * 6, Value);
    if (Value.r != 65535 || Value.g != 65535 || Value.b != 65535) fFull = false;
  }
  TRGB GetPixels(int32_t x, int32_t y);
  void SetPixels(int32_t x, int32_t y, const TRGB& Value);
  uint8_t GetAlpha(int32_t x, int32_t y);
  void SetAlpha(int32_t x, int32_t y, uint8_t Value);
  void Fill(double Value);
  void FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double Value);

  // ---- region copies (IEBitmapRegion.cpp)
  // The inclusive rectangle of Image in its pixel format (its alpha channel too); the part
  // outside Image stays as allocated. An empty or inverted rectangle gives an empty bitmap.
  TIEBitmap(TIEBitmap* Image, const TIERect& Rect);
  // The rectangle of a platform bitmap: ie1g for 1 bit, ie8p for 4 and 8 bits, else ie24RGB.
  TIEBitmap(TBitmap* Image, const TIERect& Rect);
  // A copy of Rect (corners ordered), converted to ROIPixelFormat unless ienull, that writes
  // itself (and its alpha) back into this bitmap when freed. This bitmap must outlive it.
  TIEBitmap* CreateROIBitmap(const TIERect& Rect, TIEPixelFormat ROIPixelFormat);

  // ---- drawing access (IEBitmapCanvas.cpp)
  // Reading Canvas, VclBitmap or IECanvas, or writing CanvasCurrentAlpha, moves the image
  // to platform-bitmap storage for good. The canvas draws in logical coordinates (row 0 at
  // the top, whatever the origin): every drawing operation starts from the bitmap's
  // current pixels and writes back only the pixels it changed, so writes through ScanLine
  // between drawings are kept and the canvas follows a later resize. Pixels of 8 bits or
  // fewer take the nearest colour of the colour table. A bitmap without platform storage
  // (empty, or a format a platform bitmap cannot hold) gives a canvas that draws nothing.
  PlatformCanvas::TCanvas* Canvas();
  TBitmap* VclBitmap();
  // The image becomes Value's pixels, which stay the caller's (as EncapsulateTBitmap):
  // the storage held so far is released (a platform bitmap only when this bitmap made it),
  // the row pointers and the size follow Value, the alpha channel is kept (opaque again
  // when the size changes). Value of 4 or 16 bits is first turned into 24 bits (nothing
  // taken when that fails). Null leaves an empty image. Value itself: nothing.
  void SetVclBitmap(TBitmap* Value);
  // The library canvas over Canvas (anti-aliased, the anti-aliased layer when loaded),
  // made on first use and kept, valid as long as this bitmap.
  TIECanvas* IECanvas();
  int32_t CanvasCurrentAlpha() const { return fCanvasCurrentAlpha; }
  // The first write turns the image into an 8-bit gray platform bitmap; a value other than
  // -1 (clamped to 0..255) becomes the gray of the canvas's pen and brush.
  void SetCanvasCurrentAlpha(int32_t Value);
  // Makes canvas rows follow the origin, so canvas coordinates stay logical rows.
  void AdjustCanvasOrientation();
  // A canvas over a region copy of Rect drawn in this bitmap's coordinates, written back
  // when the caller frees it (CreateROICanvas of IECanvas.h).
  TIECanvas* CreateROICanvas(const TIERect& Rect, bool AntiAlias, bool UseGDIPlus);

  // ---- load and save through the front end (imaging/io/frontend/IEBitmapShortcuts.cpp)
  // IOParams, when given, goes into the front end's parameters first and, after a Read,
  // receives them back. The result is the front end's (failure: its abort flag).
  bool Read(const std::string& FileName, TIOParamsVals* IOParams = nullptr);
  bool Read(TStream& Stream, TIOParamsVals* IOParams = nullptr);
  bool Read(const void* Buffer, int32_t BufferSize, int32_t Format, TIOParamsVals* IOParams = nullptr);
  // Without IOParams the depth and samples written follow the pixel format.
  bool Write(const std::string& FileName, TIOParamsVals* IOParams = nullptr);
  bool Write(TStream& Stream, int32_t FileType, TIOParamsVals* IOParams = nullptr);
  // An empty bitmap, then Read.
  TIEBitmap(const std::string& FileName, TIOParamsVals* IOParams);
  TIEBitmap(const void* Buffer, int32_t BufferSize, int32_t Format);

 private:
  void WriteBackROI();
  TIEBitmap* fROIOriginalBitmap = nullptr;
  struct TCanvasLink;
  void FreeCanvasAccess();
  TCanvasLink* fCanvasLink = nullptr;
  TIECanvas* fIECanvas = nullptr;
  int32_t fCanvasCurrentAlpha = -1;
  bool fCanvasMirrored = false;  // canvas row y is platform-bitmap row Height - 1 - y
  TIERect fROIOriginalRect;
  template <class T>
  static T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  template <class T>
  static void Store(uint8_t* p, const T& v) {
    std::memcpy(p, &v, sizeof v);
  }
  uint8_t* Segment8(int32_t Row, int32_t Col) {
    if (IsVirtual()) return static_cast<uint8_t*>(GetSegment(Row, Col, 1));
    return ScanLine(Row) + int64_t(Col) * (fBitCount >> 3);
  }
  uint8_t* SlowScanLine(int32_t Row);
  int32_t Phys(int32_t Row) const { return fOrigin == ieboBOTTOMLEFT ? Row : fHeight - 1 - Row; }
  void ReleaseWorkingView();
  void ReleaseAllViews();
  bool AllocateImage();
  bool AllocateBlock(int64_t Size);
  bool AllocateFragments();
  bool AllocateFileStore(int64_t Size);
  bool AllocateTBitmap(int64_t Size);
  void FreeBlock();
  void FreeFragments();
  void RebuildScanlineCache();
  void UpdateFast();
  void CopyRowsFrom(TIEBitmap* Src);
  // The common part of SetWidth and SetHeight.
  void ChangeSize(int32_t NewWidth, int32_t NewHeight);
  // N becomes storage of NewWidth x NewHeight in this format and location holding the
  // top-left rows and bytes that fit; False when it cannot be had.
  bool MakeResized(int32_t NewWidth, int32_t NewHeight, TIEBitmap& N);
  // Takes N's storage as this bitmap's own, keeping alpha channel, palette and profile.
  void TakeResized(TIEBitmap& N);
  // Records a size without storage (storage held so far is released).
  void StoreSize(int32_t NewWidth, int32_t NewHeight);
  bool HoldsStorageFor(int32_t NewWidth, int32_t NewHeight) const {
    return fPixelFormat != ienull && fPixelFormat <= ie32RGB && NewWidth > 0 && NewHeight > 0;
  }
  // The virtual ie24RGB kernels of RenderToTIEBitmap: the provider's Render, then the
  // virtual-pixel callback per destination pixel. xt/yt: source column and row of each
  // destination column and row from xDst/yDst.
  void RenderVirtual(TIEBitmap* ABitmap, const std::vector<int32_t>& xt, const std::vector<int32_t>& yt, int32_t x1,
                     int32_t y1, int32_t x2, int32_t y2, int32_t xDst, int32_t yDst, bool Blend, bool UseAlpha,
                     bool OneToOne, int32_t Transparency, TIERenderOperation RenderOperation, double Opacity);
  void CopyTBitmapPalette();
  bool PrepareTBitmapCopy(TIEBitmap* Src);
  // The pixel-format change on platform-bitmap storage: the conversions the platform
  // bitmap itself can make. False when this pair of formats converts nothing.
  bool ChangeTBitmapFormat(TIEPixelFormat Value);

  std::unique_ptr<TIEFileBuffer> fmemmap;
  void* fWorkingMap = nullptr;
  int32_t fWorkingRow = -1;         // physical row of fWorkingMap
  TIEDataAccess fWorkingAccess = 0;  // the access it was mapped with
  std::vector<TRGB> fRGBPalette;
  int32_t fPaletteUsed = 256;
  TIEBitmap* fAlphaChannel = nullptr;
  uint8_t* fMemory = nullptr;
  void* fRealMemory = nullptr;
  TIEMemoryAllocator fBlockAllocator = iemaAuto;  // the allocator the block came from
  TBitmap* fBitmap = nullptr;
  std::vector<uint8_t*> fBitmapScanlines;
  std::vector<std::pair<void*, int32_t>> fScanlinesToUnMap;
  TIEBitmapOrigin fOrigin = ieboBOTTOMLEFT;
  int32_t fWidth = 0, fHeight = 0, fBitCount = 0, fChannelCount = 0;
  int64_t fRowLen = 0;
  TIEPixelFormat fPixelFormat = ienull;
  bool fIsAlpha = false;
  TIELocation fLocation = ieFile;
  bool fFull = false;
  bool fEncapsulatedFromTBitmap = false, fEncapsulatedFromMemory = false;
  TIEICC fColorProfile, fRenderColorProfile;
  int32_t fBitAlignment = 32;
  bool fFullReallocate = true;
  int32_t fFragmentsCount = 0, fRowsPerFragment = 0;
  std::vector<uint8_t*> fFragments;
  TIEVirtualBitmapProvider* fVirtualBitmapProvider = nullptr;
  std::vector<uint8_t> fVirtualBitmapRowBuffer;
  bool fPhysFast = false;  // one memory block: rows are reached without a call
};

// Gray level of a colour with the library's coefficients.
uint8_t IEGray8(const TRGB& c);
// Plain CMYK <-> RGB over the stored bytes (no profile): R = C x K / 255 and its inverse.
TRGB IECMYKToRGB(const TCMYK& c);
TCMYK IERGBToCMYK(const TRGB& c);
