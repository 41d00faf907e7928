// Backends own the pixel memory of one bitmap. The bitmap never allocates pixels itself:
// every size change goes through its backend's ChangeSize, and platform-specific
// services are reached by asking the backend for an optional interface.
//
// - TMemoryBackend: heap memory, new pixels opaque black.
// - TMMFBackend: a shared memory mapping, over an anonymous memory file or over a file on
//   disk (named, or temporary and deleted on close); new pixels opaque black.
// - TGDIBackend: the off-screen device-independent section, 32 bits per pixel, top-down,
//   page-aligned and zero-filled like a fresh platform section (so a new TBitmap32 is
//   transparent black).
// - TGDIMMFBackend: that section placed in a mapping as TMMFBackend makes it.
//
// A backend is reference counted: its owner holds one reference from construction until
// it releases the backend; ReleaseBackend hands out more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "raster/Raster32.Fonts.h"
#include "raster/Raster32.LowLevel.h"
#include "raster/Raster32.h"

// The backend's device-independent section: header and handle.
struct IBitmapContextSupport : virtual IInterface {
  PWK_INTERFACE(IInterface, "{DF0F9475-BA13-4C6B-81C3-D138624C4D08}");
  virtual TBitmapInfo GetBitmapInfo() = 0;
  virtual uintptr_t GetBitmapHandle() = 0;
};

// The backend's device context and the copies between it and other contexts.
struct IDeviceContextSupport : virtual IInterface {
  PWK_INTERFACE(IInterface, "{DD1109DA-4019-4A5C-A450-3631A73CF288}");
  virtual HDC GetHandle() = 0;
  virtual void Draw(const TRect& DstRect, const TRect& SrcRect, HDC hSrc) = 0;
  virtual void DrawTo(HDC hDst, int32_t DstX, int32_t DstY) = 0;
  virtual void DrawTo(HDC hDst, const TRect& DstRect, const TRect& SrcRect) = 0;
};

// The canvas over the backend's device context.
struct ICanvasSupport : virtual IInterface {
  PWK_INTERFACE(IInterface, "{5ACFEEC7-0123-4AD8-8AE6-145718438E01}");
  virtual TNotifyEvent GetCanvasChange() = 0;
  virtual void SetCanvasChange(TNotifyEvent Handler) = 0;
  virtual TCanvas* GetCanvas() = 0;
  virtual void DeleteCanvas() = 0;
  virtual bool CanvasAllocated() = 0;
};

// Painting a buffer bitmap onto a display canvas. The paint box is represented by its
// viewport rectangle, the part of the buffer it shows.
struct IPaintSupport : virtual IInterface {
  PWK_INTERFACE(IInterface, "{CE64DBEE-C4A9-4E8E-ABCA-1B1FD6F45924}");
  virtual void ImageNeeded() = 0;
  virtual void CheckPixmap() = 0;
  virtual void DoPaint(TBitmap32* ABuffer, TRectList* AInvalidRects, TCanvas* ACanvas, const TRect& AViewportRect) = 0;
};

class TCustomBackend : public TThreadPersistent {
 public:
  // The backend carries one reference for its owner from the start.
  TCustomBackend();
  // Attaches to Owner (through Owner's SetBackend) once construction is complete.
  explicit TCustomBackend(TCustomBitmap32* Owner);

  void AfterConstruction() override;

  // From another backend, when this one has an owner: the source owner's size (without
  // clearing) and, unless the source is empty, its pixels.
  void Assign(TObject* Source) override;
  // Sizes the surface to 0 x 0.
  virtual void Clear();
  virtual bool Empty() const { return false; }
  // Changing, free the surface, Width = Height = 0, allocate when both new extents are
  // positive, then the new size and Changed (also when the allocation fails, which leaves
  // 0 x 0 and no pixels).
  virtual void ChangeSize(int32_t& Width, int32_t& Height, int32_t NewWidth, int32_t NewHeight, bool ClearBuffer);
  // Makes the surface NewWidth x NewHeight keeping its bytes from the start (what lies past
  // the old bytes is undefined) without a second surface beside it, then the new size and
  // Changed. False, changing nothing, where the store cannot do that (a heap block, a file
  // mapping): the caller makes a new surface then.
  bool ResizeInPlace(int32_t& Width, int32_t& Height, int32_t NewWidth, int32_t NewHeight);

  PColor32 Bits() const { return FBits; }
  TCustomBitmap32* Owner() const { return FOwner; }

  TNotifyEvent OnChanging;

 protected:
  friend class TCustomBitmap32;

  // Fires OnChanging.
  virtual void Changing();
  virtual void AllocateSurface(int32_t NewWidth, int32_t NewHeight, bool ClearBuffer) = 0;
  virtual void FreeSurface() = 0;
  // The store of ResizeInPlace: NewBytes in the same memory, or false. The base has none.
  virtual bool GrowSurfaceInPlace(int32_t /*NewWidth*/, int32_t /*NewHeight*/, size_t /*NewBytes*/) { return false; }

  // NewWidth * NewHeight * 4 in bytes; EOutOfMemory when it does not fit the address space.
  static size_t SurfaceBytes(int32_t NewWidth, int32_t NewHeight);

  PColor32 FBits = nullptr;
  TCustomBitmap32* FOwner = nullptr;
};

class TMemoryBackend : public TCustomBackend {
 public:
  using TCustomBackend::TCustomBackend;
  ~TMemoryBackend() override;

 protected:
  // Aligned memory (large stores in huge pages); with ClearBuffer filled with $FF000000.
  void AllocateSurface(int32_t NewWidth, int32_t NewHeight, bool ClearBuffer) override;
  void FreeSurface() override;
  bool GrowSurfaceInPlace(int32_t NewWidth, int32_t NewHeight, size_t NewBytes) override;

 private:
  size_t FMappedBytes = 0;  // 0: heap memory
  size_t FPooledBytes = 0;  // not 0: a block of TSmallSurfacePool::Shared() of this size
};

class TMMFBackend : public TMemoryBackend {
 public:
  // Without a name and not temporary the mapping lies in an anonymous memory file; with
  // IsTemporary in a temporary file deleted on close (a name is generated when none is
  // given); otherwise in the named file, whose folders are created now.
  TMMFBackend(TCustomBitmap32* Owner, bool IsTemporary, const std::string& MapFileName);
  ~TMMFBackend() override;

  int MapHandle() const { return FMapHandle; }
  int MapFileHandle() const { return FMapFileHandle; }
  bool MapIsTemporary() const { return FMapIsTemporary; }
  const std::string& MapFileName() const { return FMapFileName; }

  // Both handles -1; the folders of a named file are created.
  static void InitializeFileMapping(int& MapHandle, int& MapFileHandle, std::string& MapFileName);
  // Closes the open handles and deletes a named file that exists.
  static void DeinitializeFileMapping(int MapHandle, int MapFileHandle, const std::string& MapFileName);
  // A mapping object (a descriptor) of exactly NewWidth * NewHeight * 4 bytes, its space
  // reserved, over the file or an anonymous memory file. "Failed to create map file (%s)"
  // when a non-temporary file cannot be created (a temporary one falls back to memory);
  // "Failed to map file" when the mapping cannot be made.
  static void CreateFileMapping(int& MapHandle, int& MapFileHandle, std::string& MapFileName, bool IsTemporary,
                                int32_t NewWidth, int32_t NewHeight);

 protected:
  // Creates the mapping (retrying once with a temporary file when memory refuses) and maps
  // a view: "Failed to map view of file." when that fails.
  void AllocateSurface(int32_t NewWidth, int32_t NewHeight, bool ClearBuffer) override;
  // Unmaps the view; the handles stay open until the next mapping or destruction.
  void FreeSurface() override;
  // The mapping step of AllocateSurface.
  virtual void DoCreateFileMapping(int32_t NewWidth, int32_t NewHeight);

  int FMapHandle = -1;
  bool FMapIsTemporary = false;
  int FMapFileHandle = -1;
  std::string FMapFileName;

 private:
  size_t FViewBytes = 0;
};

class TGDIBackend : public TCustomBackend,
                    public IBitmapContextSupport,
                    public ITextSupport,
                    public IFontSupport,
                    public ITextToPathSupport,
                    public IDeviceContextSupport,
                    public ICanvasSupport,
                    public IPaintSupport {
 public:
  TGDIBackend();
  explicit TGDIBackend(TCustomBitmap32* Owner);
  ~TGDIBackend() override;

  PWK_QUERY_INTERFACES(TCustomBackend, IBitmapContextSupport, ITextSupport, IFontSupport, ITextToPathSupport,
                       IDeviceContextSupport, ICanvasSupport, IPaintSupport)

  // Gives an existing canvas the current device context again, then notifies.
  void Changed() override;

  // --- Device context and canvas (Raster32.Canvas.cpp).
  HDC GetHandle() override { return FHDC; }
  // Nothing when the bitmap is empty; unless measuring, a plain stretch copy of hSrc's
  // SrcRect onto DstRect; then the owner is notified of DstRect.
  void Draw(const TRect& DstRect, const TRect& SrcRect, HDC hSrc) override;
  // The whole section, straight from the pixel memory.
  void DrawTo(HDC hDst, int32_t DstX, int32_t DstY) override;
  void DrawTo(HDC hDst, const TRect& DstRect, const TRect& SrcRect) override;
  TNotifyEvent GetCanvasChange() override { return FOnCanvasChange; }
  void SetCanvasChange(TNotifyEvent Handler) override { FOnCanvasChange = std::move(Handler); }
  TCanvas* GetCanvas() override;
  void DeleteCanvas() override;
  bool CanvasAllocated() override { return FCanvas != nullptr; }
  void ImageNeeded() override {}
  void CheckPixmap() override {}
  // Block copies from ABuffer's context to ACanvas: the viewport rectangle when there are
  // no invalid rectangles, else each of them at its own place.
  void DoPaint(TBitmap32* ABuffer, TRectList* AInvalidRects, TCanvas* ACanvas, const TRect& AViewportRect) override;

  // --- Text, font and text outlines (Raster32.Text.cpp). Every text form updates the
  // font first and draws nothing while the owner is measuring.
  void Textout(int32_t X, int32_t Y, const std::string& Text) override;
  void Textout(int32_t X, int32_t Y, const TRect& ClipRect, const std::string& Text) override;
  void Textout(TRect& DstRect, uint32_t Flags, const std::string& Text) override;
  TSize TextExtent(const std::string& Text) override;
  void TextoutW(int32_t X, int32_t Y, const std::u16string& Text) override;
  void TextoutW(int32_t X, int32_t Y, const TRect& ClipRect, const std::u16string& Text) override;
  void TextoutW(TRect& DstRect, uint32_t Flags, const std::u16string& Text) override;
  TSize TextExtentW(const std::u16string& Text) override;
  TNotifyEvent GetOnFontChange() override { return FOnFontChange; }
  void SetOnFontChange(TNotifyEvent Handler) override { FOnFontChange = std::move(Handler); }
  TFont* GetFont() override { return FFont.get(); }
  // Copies Font's attributes and fires OnFontChange.
  void SetFont(TFont* Font) override;
  // Selects the font's handle (once per change of the font) and its colour.
  void UpdateFont() override;
  void TextToPath(TCustomPath* Path, float X, float Y, const std::u16string& Text) override;
  void TextToPath(TCustomPath* Path, const TFloatRect& DstRect, const std::u16string& Text, uint32_t Flags) override;
  TFloatRect MeasureText(const TFloatRect& DstRect, const std::u16string& Text, uint32_t Flags) override;
  HFONT FontHandle() const { return FFontHandle; }

  // True while there is no section.
  bool Empty() const override { return FBits == nullptr; }

  TBitmapInfo GetBitmapInfo() override { return FBitmapInfo; }
  // A process-unique number per section; 0 when there is none.
  uintptr_t GetBitmapHandle() override { return FBitmapHandle; }

 protected:
  // Header, PrepareSection, then the section: zero-filled pages, in the mapping when
  // FMapHandle is set. "Can't allocate the DIB handle" when there is no memory.
  void AllocateSurface(int32_t NewWidth, int32_t NewHeight, bool ClearBuffer) override;
  void FreeSurface() override;
  bool GrowSurfaceInPlace(int32_t NewWidth, int32_t NewHeight, size_t NewBytes) override;
  virtual void PrepareSection(int32_t /*NewWidth*/, int32_t /*NewHeight*/) {}

  TBitmapInfo FBitmapInfo;
  uintptr_t FBitmapHandle = 0;
  int FMapHandle = -1;
  // The memory device context holding the section while there is one.
  HDC FHDC = HDC::None;
  std::unique_ptr<TCanvas> FCanvas;
  TNotifyEvent FOnCanvasChange;

 private:
  size_t FSectionBytes = 0;
  bool FSectionOnHeap = false;  // a small section's memory is the heap's, not a mapping
  bool FSectionPooled = false;  // a small section's memory is a TSmallSurfacePool block
  bool FSectionKeepable = false;  // a large anonymous mapping, kept for the next section when freed
  void ReleaseSection(void* Bits);

  // Text state: the font (owned, its change event bound to FontChanged), the handle
  // selected for text output (0: none) and the text colour.
  std::unique_ptr<TFont> CreateBackendFont();
  void FontChanged();
  void DrawLine(int32_t X, int32_t Y, const TRect* ClipRect, std::u32string_view Text);
  void DrawFormatted(TRect& DstRect, uint32_t Flags, std::u32string_view Text);
  std::unique_ptr<TFont> FFont = CreateBackendFont();
  HFONT FFontHandle = 0;
  TColor FTextColor = 0;
  TNotifyEvent FOnFontChange;
};

class TGDIMMFBackend : public TGDIBackend {
 public:
  TGDIMMFBackend(TCustomBitmap32* Owner, bool IsTemporary, const std::string& MapFileName);
  ~TGDIMMFBackend() override;

  const std::string& MapFileName() const { return FMapFileName; }

 protected:
  // The mapping the section is then placed in (no retry with a temporary file).
  void PrepareSection(int32_t NewWidth, int32_t NewHeight) override;

  int FMapFileHandle = -1;
  bool FMapIsTemporary = false;
  std::string FMapFileName;
};

// Switching a bitmap's backend for one operation.
enum TBackendRequireMode : uint8_t { brmAll, brmAny };

// When the bitmap's backend lacks the interfaces (all of them, or any one), the bitmap
// gets a backend of its platform class for the time being (sized 0 x 0 first when
// ReleasePixels) and SavedBackend keeps the old one; otherwise SavedBackend is nil.
void RequireBackendSupport(TCustomBitmap32* Bitmap, std::initializer_list<TGUID> Interfaces,
                           TBackendRequireMode Mode, bool ReleasePixels, IPtr<TCustomBackend>& SavedBackend);
// Installs SavedBackend again (with the current size and pixels) when it is not nil.
void RestoreBackend(TCustomBitmap32* Bitmap, IPtr<TCustomBackend>& SavedBackend);

// Small surfaces (thumbnails, icons, glyph tiles) carved from 2 MB chunks that are faulted
// in at once: on virtual machines every first touch of a fresh page costs a trap to the
// host, and a thousand 96 x 72 thumbnails would otherwise take seven such faults each.
// Blocks come in size classes of 4 KB up to kMaxBytes; a freed block goes on its class's
// free list for the next surface of that class. A chunk whose blocks are all free again is
// kept as the one spare or given back to the kernel. Blocks are 64-byte aligned (4 KB in
// fact). Thread-safe.
class TSmallSurfacePool {
 public:
  static constexpr size_t kChunkBytes = size_t(2) << 20;
  static constexpr size_t kClassBytes = size_t(4) << 10;
  static constexpr size_t kMaxBytes = size_t(256) << 10;

  TSmallSurfacePool();
  ~TSmallSurfacePool();
  TSmallSurfacePool(const TSmallSurfacePool&) = delete;
  TSmallSurfacePool& operator=(const TSmallSurfacePool&) = delete;

  // A block of at least Bytes (1..kMaxBytes), or nullptr when the kernel refuses a chunk.
  void* Allocate(size_t Bytes);
  // Gives back a block Allocate returned for the same Bytes.
  void Release(void* Block, size_t Bytes);

  // Chunks mapped now (in use or the spare).
  size_t MappedChunks() const;

  // The pool memory backends use (never destroyed: static destructors may free bitmaps).
  static TSmallSurfacePool& Shared();

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};

// Fill and copy of pixel runs of any length (the 32-bit routines take int32 counts).
void FillPixelRun(PColor32 Dest, size_t Count, TColor32 Value);
void MovePixelRun(const TColor32* Source, PColor32 Dest, size_t Count);
