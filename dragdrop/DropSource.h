// Drop sources: the component that starts a drag out of the program and answers the drop
// target through its faces (drop source, data object, asynchronous operation), turns the
// outcome into a drag result and reports it through its events; the multi-format source that
// serves its data from a list of data formats and enumerates them; the drag image and drop
// description hooks. A drag runs on the calling thread or on a drag thread of its own, whose
// mailbox stands for its message queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dragdrop/DragDropFormats.h"
#include "platform/PlatformBitmap.h"

class TWaitEvent;
class TDropSourceThread;

enum TDragResult { drDropCopy, drDropMove, drDropLink, drCancel, drOutMemory, drAsync, drUnknown };

// The exact drop effects: none cancels, copy, move, link; anything else is unknown.
TDragResult DropEffectToDragResult(int32_t Effect);

inline constexpr uint32_t DATADIR_GET = 1;
inline constexpr uint32_t DATADIR_SET = 2;
inline constexpr Ole::HRESULT DATA_S_SAMEFORMATETC = 0x00040130;
inline constexpr uint32_t DSH_ALLOWDROPDESCRIPTIONTEXT = 1;

struct IEnumFORMATETC : Ole::IUnknown {
  static constexpr Ole::TGUID IID{0x00000103, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual Ole::HRESULT Next(uint32_t Celt, TFormatEtc* Elt, uint32_t* pCeltFetched) = 0;
  virtual Ole::HRESULT Skip(uint32_t Celt) = 0;
  virtual Ole::HRESULT Reset() = 0;
  virtual Ole::HRESULT Clone(IEnumFORMATETC** Enum) = 0;
};

// The data object's methods beyond those of the transfer layer's data object: the format
// enumeration, the canonical format and the advise sinks.
struct IDataObjectFormats : Ole::IUnknown {
  static constexpr Ole::TGUID IID{0x0000010E, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x47}};
  virtual Ole::HRESULT GetCanonicalFormatEtc(const TFormatEtc& In, TFormatEtc& Out) = 0;
  virtual Ole::HRESULT EnumFormatEtc(uint32_t Direction, IEnumFORMATETC** Enum) = 0;
  virtual Ole::HRESULT DAdvise(const TFormatEtc& FormatEtc, uint32_t Advf, Ole::IUnknown* Sink, uint32_t* Connection) = 0;
  virtual Ole::HRESULT DUnadvise(uint32_t Connection) = 0;
  virtual Ole::HRESULT EnumDAdvise(Ole::IUnknown** Enum) = 0;
};

struct IAsyncOperation : Ole::IUnknown {
  static constexpr Ole::TGUID IID{0x3D8B0590, 0xF691, 0x11D2, {0x8E, 0xA9, 0x00, 0x60, 0x97, 0xDF, 0x5B, 0xD4}};
  virtual Ole::HRESULT SetAsyncMode(int32_t fDoOpAsync) = 0;
  virtual Ole::HRESULT GetAsyncMode(int32_t* pfIsOpAsync) = 0;
  virtual Ole::HRESULT StartOperation(void* pbcReserved) = 0;
  virtual Ole::HRESULT InOperation(int32_t* pfInAsyncOp) = 0;
  virtual Ole::HRESULT EndOperation(Ole::HRESULT hResult, void* pbcReserved, uint32_t dwEffects) = 0;
};

// Bitmaps handed over by handle, as the desktop's drag-image object takes them: whoever
// holds a handle owns the bitmap and frees it with DeleteDragBitmap. Handles are never
// reused, so a stale one names nothing.
using HBITMAP = uintptr_t;
HBITMAP AddDragBitmap(std::unique_ptr<Platform::TPlatformBitmap> Bitmap);
// The bitmap of a live handle; null for 0, a freed or an unknown handle.
Platform::TPlatformBitmap* DragBitmap(HBITMAP Handle);
// Frees the bitmap of a handle; false when the handle is not live.
bool DeleteDragBitmap(HBITMAP Handle);
// The number of live handles.
size_t DragBitmapCount();

// The drag image handed to the desktop's drag-image object.
struct TSHDragImage {
  Ole::TPoint sizeDragImage;
  Ole::TPoint ptOffset;
  uintptr_t hbmpDragImage = 0;
  uint32_t crColorKey = 0;
};

struct IDragSourceHelper : Ole::IUnknown {
  static constexpr Ole::TGUID IID{0xDE5BF786, 0x477A, 0x11D2, {0x83, 0x9D, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0xD0}};
  virtual Ole::HRESULT InitializeFromBitmap(const TSHDragImage& Image, IDataObject* DataObject) = 0;
};

struct IDragSourceHelper2 : IDragSourceHelper {
  static constexpr Ole::TGUID IID{0x83E07D0D, 0x0C5F, 0x4163, {0xBF, 0x1A, 0x60, 0xB2, 0x74, 0x05, 0x1E, 0x40}};
  virtual Ole::HRESULT SetFlags(uint32_t Flags) = 0;
};

// The desktop's drag-image object: there is none unless one is installed (tests record with
// one); the factory answers a new counted object or nil.
void SetDragSourceHelperFactory(std::function<IDragSourceHelper*()> Factory);

// The images a drag can show: their count, size and background colour.
class TDragImageList {
 public:
  virtual ~TDragImageList() = default;
  virtual int32_t Count() const = 0;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  // A colour value: clNone ($1FFFFFFF), clDefault ($20000000) or $00BBGGRR.
  virtual uint32_t BkColor() const = 0;
  // Draws image Index over Dest at (0, 0). Dest is Width x Height at 32 bits, each pixel
  // blue, green, red, alpha (row 0 the top, through ScanLine); the list blends its image
  // over what Dest holds and sets the alpha of the pixels it covers.
  virtual void Draw(int32_t Index, Platform::TPlatformBitmap& Dest) const = 0;
};

// Messages the drag sends where the desktop would draw or tell its drag window, one line each
// ("ImageList_BeginDrag 0 16 16", "DragWindow 0x0402 3", ...); tests and the tool read them.
std::vector<std::string> DragLog();
void ClearDragLog();
// The image list of an image-list drag started in this process and its hot spot (a drop
// target shows its image while the drag is over it); false when none runs.
bool ImageListDragImage(int32_t& HotSpotX, int32_t& HotSpotY);
// Adds a line to the drag log (the drop target's image-list calls).
void LogDragImage(const std::string& Line);

class TCustomDropSource : public TDragDropComponent,
                          public Ole::IDropSource,
                          public Ole::IDataObject,
                          public IDataObjectFormats,
                          public IAsyncOperation {
 public:
  using TDropEvent = std::function<void(TCustomDropSource* Sender, TDragType DragType, bool& ContinueDrop)>;
  using TAfterDropEvent = std::function<void(TCustomDropSource* Sender, TDragResult DragResult, bool Optimized)>;
  using TFeedbackEvent = std::function<void(TCustomDropSource* Sender, int32_t Effect, bool& UseDefaultCursors)>;
  using TDropDataEvent =
      std::function<void(TCustomDropSource* Sender, const TFormatEtc& FormatEtc, TStgMedium& Medium, bool& Handled)>;
  using TPasteEvent = std::function<void(TCustomDropSource* Sender, TDragResult Action, bool DeleteOnPaste)>;
  using TGetDragImageEvent =
      std::function<void(TCustomDropSource* Sender, IDragSourceHelper* DragSourceHelper, bool& Handled)>;
  using TDropDescriptionEvent = std::function<void(TCustomDropSource* Sender, int32_t Effects, int32_t& DropImage,
                                                   std::string& Description, std::string& Insert)>;

  explicit TCustomDropSource(TObject* AOwner);
  ~TCustomDropSource() override;

  // --- the faces ---
  Ole::HRESULT QueryInterface(const Ole::TGUID& IID, void** Obj) override;
  // Not counted: the source lives until it is freed.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  Ole::HRESULT QueryContinueDrag(bool EscapePressed, int32_t KeyState) override;
  Ole::HRESULT GiveFeedback(int32_t Effect) override;
  Ole::HRESULT GetData(const TFormatEtc& FormatEtc, TStgMedium& Medium) override;
  Ole::HRESULT GetDataHere(const TFormatEtc& FormatEtc, TStgMedium& Medium) override;
  Ole::HRESULT QueryGetData(const TFormatEtc& FormatEtc) override;
  // With Release the medium is the source's and is released exactly once, whatever the
  // outcome (and zeroed for the caller); without it the caller's medium is only read.
  Ole::HRESULT SetData(const TFormatEtc& FormatEtc, TStgMedium& Medium, bool Release) override;
  Ole::HRESULT GetCanonicalFormatEtc(const TFormatEtc& In, TFormatEtc& Out) override;
  Ole::HRESULT EnumFormatEtc(uint32_t Direction, IEnumFORMATETC** Enum) override;
  Ole::HRESULT DAdvise(const TFormatEtc&, uint32_t, Ole::IUnknown*, uint32_t*) override;
  Ole::HRESULT DUnadvise(uint32_t) override;
  Ole::HRESULT EnumDAdvise(Ole::IUnknown** Enum) override;
  Ole::HRESULT SetAsyncMode(int32_t fDoOpAsync) override;
  Ole::HRESULT GetAsyncMode(int32_t* pfIsOpAsync) override;
  Ole::HRESULT StartOperation(void* pbcReserved) override;
  Ole::HRESULT InOperation(int32_t* pfInAsyncOp) override;
  Ole::HRESULT EndOperation(Ole::HRESULT hResult, void* pbcReserved, uint32_t dwEffects) override;

  // --- the drag ---
  // Synchronous: the drag's result. Asynchronous: drAsync at once; the drag runs on a drag
  // thread and its result reaches OnAfterDrop.
  virtual TDragResult Execute(bool Asynchronous = false);
  bool DragInProgress() const { return FDragInProgress.load(); }
  bool AsyncTransfer() const { return FAsyncTargetTransfer.load(); }
  // Waits until no drag is in progress or TimeoutMs have passed, running the calling
  // thread's mail meanwhile; true when the drag has ended.
  bool WaitForDragEnd(uint32_t TimeoutMs) const;
  // The drag thread of an asynchronous drag while it runs (its mailbox is its queue).
  std::thread::id DragThreadId() const;
  // Asks the drag thread to quit, as a quit message in its queue does.
  bool PostQuitToDragThread() const;

  // --- clipboard ---
  bool CutToClipboard();
  bool CopyToClipboard();
  void FlushClipboard();
  void EmptyClipboard();
  bool LiveDataOnClipboard();

  // --- properties ---
  TDragTypes DragTypes{dtCopy};
  TDropEvent OnDrop;
  TAfterDropEvent OnAfterDrop;
  TFeedbackEvent OnFeedback;
  TDropDataEvent OnGetData;
  TDropDataEvent OnSetData;
  TPasteEvent OnPaste;
  TGetDragImageEvent OnGetDragImage;
  TDropDescriptionEvent OnDropSourceDropDescription;
  bool ShowImage = false;
  int32_t ImageHotSpotX = 16;
  int32_t ImageHotSpotY = 16;
  bool DropDescriptionEnabled = false;

  TDragImageList* Images() const { return FImages; }
  void SetImages(TDragImageList* Value);
  int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t Value);
  bool AllowAsyncTransfer() const { return FAllowAsync; }
  void SetAllowAsyncTransfer(bool Value);

  virtual int32_t GetPerformedDropEffect() const { return 0; }
  virtual int32_t GetLogicalPerformedDropEffect() const { return 0; }
  virtual void SetPerformedDropEffect(int32_t) {}
  virtual int32_t GetPreferredDropEffect() const { return 0; }
  virtual void SetPreferredDropEffect(int32_t) {}
  virtual bool GetInShellDragLoop() const { return false; }
  virtual TGUID GetTargetCLSID() const { return TGUID{}; }
  virtual void SetInShellDragLoop(bool) {}

  // --- drop descriptions ---
  const TDropDescription& DropDescription() const { return FDropDescription; }
  void SetDropDescriptionMessage(const std::string& Value);
  void SetDropDescriptionInsert(const std::string& Value);
  void SetDropDescriptionType(int32_t Value);
  int32_t InternalDescriptionKey() const { return FInternalDescriptionKey; }

 protected:
  friend class TDropSourceThread;
  friend class TSourceDataFormats;
  virtual Ole::HRESULT ProvideData(const TFormatEtc& FormatEtc, TStgMedium& Medium) = 0;
  // Reads the medium without taking it over.
  virtual Ole::HRESULT AcceptData(const TFormatEtc& FormatEtc, const TStgMedium& Medium);
  virtual bool CanProvideFormat(const TFormatEtc& FormatEtc) = 0;
  virtual IEnumFORMATETC* CreateFormatEnumerator(uint32_t Direction) = 0;
  virtual TDragResult RunDrag();
  virtual void DataChanging(TObject* Sender);
  virtual bool PutOnClipboard();
  virtual void PasteNotify(TDragResult Action, bool DeleteOnPaste);
  virtual bool PrepareDragImage();
  void PrepareDropDescription(int32_t Effects);
  bool UpdateDragWindowCursor(int32_t Effect);
  void DragEnded();
  // Waits for the drag thread of an earlier asynchronous drag; each destructor that frees
  // data the thread reads calls it first.
  void JoinDragThread();

 private:
  [[maybe_unused]] TObject* FOwner;
  int32_t FFeedbackEffect = 0;
  TDragImageList* FImages = nullptr;
  int32_t FImageIndex = -1;
  Ole::ComPtr<IDragSourceHelper> FDragSourceHelper;
  bool FAllowAsync = false;
  // Shared with the drag thread and with targets calling from other threads.
  std::atomic<bool> FRequestAsync{false};
  std::atomic<bool> FAsyncSourceTransfer{false};
  std::atomic<bool> FAsyncTargetTransfer{false};
  std::atomic<bool> FDragInProgress{false};
  std::shared_ptr<TWaitEvent> FAsyncTargetEvent;
  std::shared_ptr<TWaitEvent> FDragEnded;
  std::recursive_mutex FAsyncLock;
  mutable std::mutex FThreadLock;
  std::thread FThread;
  std::thread::id FThreadId;
  TDropDescription FDropDescription;
  int32_t FInternalDescriptionKey = -1;
  int32_t FActiveDescriptionKey = -1;
  bool FNeedSetCursor = true;
  int32_t FNeedSetCursorEffect = 0;
};

// The source that serves its data from its data formats.
class TCustomDropMultiSource : public TCustomDropSource {
 public:
  explicit TCustomDropMultiSource(TObject* AOwner);
  ~TCustomDropMultiSource() override;
  void GetCompatibleClipboardFormats(TDataFormatClass DataFormatClass, TClipboardFormats& ClipboardFormats) override;

  int32_t GetPerformedDropEffect() const override;
  int32_t GetLogicalPerformedDropEffect() const override;
  void SetPerformedDropEffect(int32_t Value) override;
  int32_t GetPreferredDropEffect() const override;
  void SetPreferredDropEffect(int32_t Value) override;
  bool GetInShellDragLoop() const override;
  TGUID GetTargetCLSID() const override;
  void SetInShellDragLoop(bool Value) override;

  TFeedbackDataFormat* FeedbackDataFormat() const { return FFeedbackDataFormat; }
  TRawDataFormat* RawDataFormat() const { return FRawDataFormat; }

 protected:
  Ole::HRESULT ProvideData(const TFormatEtc& FormatEtc, TStgMedium& Medium) override;
  Ole::HRESULT AcceptData(const TFormatEtc& FormatEtc, const TStgMedium& Medium) override;
  bool CanProvideFormat(const TFormatEtc& FormatEtc) override;
  IEnumFORMATETC* CreateFormatEnumerator(uint32_t Direction) override;

 private:
  void HandleFeedbackFormat(TCustomDataFormat* DataFormat, TClipboardFormat* ClipboardFormat);
  TFeedbackDataFormat* FFeedbackDataFormat;
  TRawDataFormat* FRawDataFormat;
};

// Data formats of a source: each change of one first flushes the source's data from the
// clipboard.
class TSourceDataFormats : public TDataFormats {
 public:
  explicit TSourceDataFormats(TCustomDropSource* AOwner) : FOwner(AOwner) {}
  int32_t Add(TCustomDataFormat* DataFormat) override;

 private:
  TCustomDropSource* FOwner;
};

// The clipboard formats of a source's data formats that hold data, for one direction,
// without repeating a format number.
class TEnumFormatEtc : public IEnumFORMATETC {
  OLE_COUNTED_OBJECT

 public:
  TEnumFormatEtc() = default;
  TEnumFormatEtc(TDataFormats* AFormats, TDataDirection Direction);
  static TEnumFormatEtc* CreateCopy(const std::vector<TClipboardFormat*>& Source, size_t Index);
  Ole::HRESULT QueryInterface(const Ole::TGUID& IID, void** Obj) override;
  Ole::HRESULT Next(uint32_t Celt, TFormatEtc* Elt, uint32_t* pCeltFetched) override;
  Ole::HRESULT Skip(uint32_t Celt) override;
  Ole::HRESULT Reset() override;
  Ole::HRESULT Clone(IEnumFORMATETC** Enum) override;

 private:
  std::vector<TClipboardFormat*> FFormats;
  size_t FIndex = 0;
};
