// TImagingIO: the image library's load and save front end. It works on one working bitmap
// (its own, or an attached TIEBitmap, platform bitmap or view), owns the per-image
// parameters (Params), and hands both to the readers and writers with a progress record
// whose abort flag is the success signal of every operation.
//
// Every entry point follows one protocol: optional hand-over to an I/O thread (an attached
// target, AsyncMode, and a caller that is not already one of this object's threads),
// PrepareWorkingBitmap, the codec, the parameter and resolution updates, and DoFinishWork,
// which runs on every path (also when an exception passes). Loads return !Aborting(), or
// True at once after a hand-over.
//
// Threads: several I/O threads of one object may run at once and share the working bitmap
// and Params; callers that start more than one wait (WaitThreads) before reading them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/SaveFile.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEProgress.h"

class TIOParamsVals;
class TIEView;
class TIEBitmap;
namespace PlatformUI {
class TImage;
}
using TIEReadImageStream = void (*)(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals* IOParams,
                                    TProgressRec& Progress, bool Preview);
class TIEIOThread;
struct TImagingIOThreads;
struct TPostScriptContext;
namespace PlatformMetafile {
class TMetafile;
}

enum TIEDialogsMeasureUnit : uint8_t { ieduInches, ieduCm, ieduSelectableDefInches, ieduSelectableDefCm };
enum TIOPreviewsParam : uint8_t { ioppDefaultLockPreview = 1, ioppApplyButton = 2 };
enum TIEIOSeekDestination : uint8_t { ieioSeekFirst, ieioSeekPrior, ieioSeekNext, ieioSeekLast };
enum TIETextFormat : uint8_t { ietfPascal, ietfHex, ietfBase64, ietfASCIIArt };

class TImagingIO : public TObject {
 public:
  // Owns a new empty working bitmap and a parameter set whose owner is this object.
  explicit TImagingIO(TObject* Owner = nullptr);
  // Works on the caller's bitmap, which it never frees.
  static std::unique_ptr<TImagingIO> CreateFromBitmap(TIEBitmap* Bitmap);
  static std::unique_ptr<TImagingIO> CreateFromBitmap(TBitmap* Bitmap);
  // Waits for the I/O threads, closes an open PostScript document, frees what it owns.
  ~TImagingIO() override;
  TImagingIO(const TImagingIO&) = delete;
  TImagingIO& operator=(const TImagingIO&) = delete;

  TObject* Owner() const { return fOwner; }

  // ---- attachment -------------------------------------------------------------------
  // The working bitmap (never null after construction, unless a null IEBitmap was set).
  TIEBitmap* IEBitmap() const { return fIEBitmap; }
  // Frees an owned working bitmap and works on Value (not owned, may be null).
  void SetIEBitmap(TIEBitmap* Value);
  TIEBitmap* AttachedIEBitmap() const { return fIEBitmapCreated ? nullptr : fIEBitmap; }
  // Null while a view is attached keeps the view (no longer notified of its changes).
  void SetAttachedIEBitmap(TIEBitmap* Value);
  // The platform bitmap the working bitmap keeps its pixels in, else the attached one.
  TBitmap* Bitmap();
  void SetBitmap(TBitmap* Value);
  TBitmap* AttachedBitmap() const { return fBitmap; }
  void SetAttachedBitmap(TBitmap* Value);
  TIEView* AttachedImaging() const { return fImagingView; }
  // The view lends its bitmap; its bitmap-change callback keeps the link current. Null
  // gives the object a new bitmap of its own.
  void SetAttachedImaging(TIEView* Value);
  // The image control whose picture bitmap the working bitmap wraps (loads land in it and
  // repaint the control). Freeing the control detaches it: the working bitmap lets go of
  // the picture. Null frees the working bitmap's image.
  PlatformUI::TImage* AttachedTImage() const { return fTImage; }
  void SetAttachedTImage(PlatformUI::TImage* Value);
  bool OwnsBitmap() const { return fIEBitmapCreated; }

  // ---- properties ---------------------------------------------------------------------
  TIOParamsVals& Params() { return *fParams; }
  bool Aborting() const { return fAborting.load(); }
  void SetAborting(bool Value) { fAborting.store(Value); }
  std::atomic<bool>& AbortingFlag() { return fAborting; }
  // The view's background when a view is attached.
  TColor Background();
  // Stored without a view; passed to a view only with ChangeBackground.
  void SetBackground(TColor Value);
  bool NativePixelFormat() const;
  void SetNativePixelFormat(bool Value);
  std::string ImagingVersion() const { return "5.2.0"; }
  void SetImagingVersion(const std::string&) {}
  TIEDitherMethod DefaultDitherMethod() const { return fDefaultDitherMethod; }
  void SetDefaultDitherMethod(TIEDitherMethod Value);
  bool AsyncMode() const { return fAsyncMode; }
  void SetAsyncMode(bool Value) { fAsyncMode = Value; }

  bool ChangeBackground = false;
  bool StreamHeaders = false;
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  bool SimplifiedParamsDialogs = true;
  bool PreviewFontEnabled = false;
  bool ResetPrinter = true;
  uint8_t PreviewsParams = 0;  // a set of TIOPreviewsParam
  TIEDialogsMeasureUnit DialogsMeasureUnit = ieduInches;
  TResampleFilter PrintingFilterOnSubsampling;
  std::string ProxyAddress, ProxyUser, ProxyPassword;

  // Events: progress (a whole percentage) and the end of every operation.
  TIEProgressEvent OnProgress;
  std::function<void(TObject* Sender)> OnFinishWork;

  // ---- I/O threads --------------------------------------------------------------------
  int32_t ThreadsCount() const;
  bool AsyncRunning() const { return ThreadsCount() > 0; }
  // Until no thread is left; Aborts sets Aborting first (on every round) so codecs stop.
  void WaitThreads(bool Aborts);
  // Holds each running thread at its next progress report; ResumeThreads lets them go on.
  void SuspendThreads();
  void ResumeThreads();
  bool IsInsideAsyncThread() const;
  // With an attached target and AsyncMode, from a caller that is not one of this object's
  // threads: runs Call on a new I/O thread and answers true (the caller returns at once).
  // The entry points of the front end and of its helper units (URLs, AVI, capture) use it.
  bool HandOver(std::function<void()> Call);

  // ---- the protocol -------------------------------------------------------------------
  // False without a working bitmap; else wraps an attached platform bitmap and converts to
  // an allowed format (an empty set allows any).
  bool PrepareWorkingBitmap(TIEPixelFormatSet AllowedFormats = 0);
  virtual void DoProgress(TObject* Sender, int32_t per);
  // Reports 100 %, then OnFinishWork.
  virtual void DoFinishWork();
  // Passes Params' resolution to an attached view (views keep their own).
  virtual void SyncViewDPI();
  // Resolutions below 2 become the library's defaults.
  void ApplyDefaultDPI();
  // Makes the pixels square when the two resolutions differ.
  void AdjustDPI();
  // Refreshes whatever shows the working bitmap.
  void Update();
  // A progress record bound to DoProgress, this object and its abort flag.
  TProgressRec MakeProgress();

  // ---- dispatch by name, number or content -------------------------------------------
  // The first row of the writer table whose number equals ImageFormat or whose list holds
  // the name's extension ("x.jpg" is JPEG whatever the number); else the registry's writer.
  // A format without a writer of its own sets Aborting and leaves no file.
  virtual void SaveToFile(const std::string& FileName, int32_t ImageFormat = -1);
  virtual void SaveToStream(TStream& Stream, int32_t FileType);
  // ImageFormat > 0 forces the format; 0 and -1 choose it by the extension; -9 by the
  // extension and, failing that, by the content.
  virtual bool LoadFromFile(const std::string& FileName, int32_t ImageFormat = -1);
  // The same as ImageFormat -9; the flag is kept for callers that pass it and not consulted.
  virtual bool LoadFromFile(const std::string& FileName, bool bCheckUnknown);
  // The format the content shows, else by the extension.
  virtual bool LoadFromFileAuto(const std::string& FileName);
  virtual bool LoadFromFileFormat(const std::string& FileName, int32_t FileFormat);
  // By content from the stream's position; an undetected format sets Aborting only.
  virtual bool LoadFromStream(TStream& Stream);
  // 0 detects by content; an unregistered number is False.
  virtual bool LoadFromStreamFormat(TStream& Stream, int32_t FileFormat);
  // A null buffer or a zero size only sets Aborting; Format 0 detects by content.
  bool LoadFromBuffer(const void* Buffer, int32_t BufferSize, int32_t Format);
  // Multi-frame files: moves Params.ImageIndex and reloads by the extension of FileName (or
  // of Params.FileName) when a name is given or the index changes. Returns the new index.
  int32_t Seek(TIEIOSeekDestination Destination, const std::string& FileName = "");

  // ---- text dumps ---------------------------------------------------------------------
  // The image encoded in ImageFormat as source text, hex, Base64 (76 columns) or, for
  // ietfASCIIArt, one character per pixel; lines end with CR LF.
  virtual void SaveToText(const std::string& FileName, int32_t ImageFormat, TIETextFormat TextFormat);
  virtual void SaveToText(TStream& Stream, int32_t ImageFormat, TIETextFormat TextFormat);
  // Only Base64 reads back; the other forms raise "Unsupported text format".
  bool LoadFromText(const std::string& FileName, TIETextFormat TextFormat);
  bool LoadFromText(TStream& Stream, TIETextFormat TextFormat);

  // ---- TIFF ---------------------------------------------------------------------------
  // The page count, -1 when aborted. The stream form expects the 12-byte "TIFF" header
  // with StreamHeaders and then reads within the length it gives.
  virtual int32_t LoadFromFileTIFF(const std::string& FileName);
  virtual int32_t LoadFromStreamTIFF(TStream& Stream);
  virtual void SaveToFileTIFF(const std::string& FileName);
  virtual void SaveToStreamTIFF(TStream& Stream);
  // Insert the working bitmap as page TIFF_ImageIndex; the new page count, 0 when the file
  // cannot be extended. The file forms edit a copy renamed over the file when complete.
  virtual int32_t InsertToFileTIFF(const std::string& FileName);
  virtual int32_t InsertToStreamTIFF(TStream& Stream);
  virtual int32_t ReplaceFileTIFF(const std::string& FileName);
  int32_t ReplaceStreamTIFF(TStream& Stream);

  // ---- GIF ----------------------------------------------------------------------------
  // The frame count. Unless GIF_RAWLoad, frame GIF_ImageIndex is composed over the frames
  // before it with their disposal actions, the way an animation shows it.
  virtual int32_t LoadFromFileGIF(const std::string& FileName);
  virtual int32_t LoadFromStreamGIF(TStream& Stream);
  virtual void SaveToFileGIF(const std::string& FileName);
  virtual void SaveToStreamGIF(TStream& Stream);
  virtual int32_t InsertToFileGIF(const std::string& FileName);
  virtual int32_t ReplaceFileGIF(const std::string& FileName);

  // ---- PCX, DCX, Targa ----------------------------------------------------------------
  virtual bool LoadFromFilePCX(const std::string& FileName);
  virtual bool LoadFromStreamPCX(TStream& Stream);
  virtual void SaveToFilePCX(const std::string& FileName);
  virtual void SaveToStreamPCX(TStream& Stream);
  virtual bool LoadFromFileDCX(const std::string& FileName);
  virtual bool LoadFromStreamDCX(TStream& Stream);
  virtual void SaveToFileDCX(const std::string& FileName);
  // Empties the stream first.
  virtual void SaveToStreamDCX(TStream& Stream);
  virtual void InsertToFileDCX(const std::string& FileName);
  virtual bool LoadFromFileTGA(const std::string& FileName);
  virtual bool LoadFromStreamTGA(TStream& Stream);
  virtual void SaveToFileTGA(const std::string& FileName);
  virtual void SaveToStreamTGA(TStream& Stream);

  // ---- JPEG ---------------------------------------------------------------------------
  virtual bool LoadFromStreamJpeg(TStream& Stream);
  virtual bool LoadFromFileJpeg(const std::string& FileName);
  virtual void SaveToStreamJpeg(TStream& Stream);
  // Never writes the stream header.
  virtual void SaveToFileJpeg(const std::string& FileName);

  // ---- the other formats ----------------------------------------------------------------
  virtual bool LoadFromStreamBMP(TStream& Stream);
  virtual bool LoadFromFileBMP(const std::string& FileName);
  virtual void SaveToStreamBMP(TStream& Stream);
  virtual void SaveToFileBMP(const std::string& FileName);
  virtual bool LoadFromStreamPNG(TStream& Stream);
  virtual bool LoadFromFilePNG(const std::string& FileName);
  virtual void SaveToStreamPNG(TStream& Stream);
  virtual void SaveToFilePNG(const std::string& FileName);
  virtual bool LoadFromStreamICO(TStream& Stream);
  virtual bool LoadFromFileICO(const std::string& FileName);
  virtual void SaveToStreamICO(TStream& Stream);
  virtual void SaveToFileICO(const std::string& FileName);
  virtual bool LoadFromStreamCUR(TStream& Stream);
  virtual bool LoadFromFileCUR(const std::string& FileName);
  virtual bool LoadFromStreamPXM(TStream& Stream);
  virtual bool LoadFromFilePXM(const std::string& FileName);
  virtual void SaveToStreamPXM(TStream& Stream);
  virtual void SaveToFilePXM(const std::string& FileName);
  virtual bool LoadFromStreamJP2(TStream& Stream);
  virtual bool LoadFromFileJP2(const std::string& FileName);
  virtual bool LoadFromStreamJ2K(TStream& Stream);
  virtual bool LoadFromFileJ2K(const std::string& FileName);
  virtual void SaveToStreamJP2(TStream& Stream);
  virtual void SaveToFileJP2(const std::string& FileName);
  virtual void SaveToStreamJ2K(TStream& Stream);
  virtual void SaveToFileJ2K(const std::string& FileName);
  virtual bool LoadFromStreamWBMP(TStream& Stream);
  virtual bool LoadFromFileWBMP(const std::string& FileName);
  virtual void SaveToStreamWBMP(TStream& Stream);
  virtual void SaveToFileWBMP(const std::string& FileName);
  virtual void SaveToStreamPS(TStream& Stream);
  virtual void SaveToFilePS(const std::string& FileName);
  virtual bool LoadFromStreamBMPRAW(TStream& Stream);
  virtual bool LoadFromFileBMPRAW(const std::string& FileName);
  virtual void SaveToStreamBMPRAW(TStream& Stream);
  virtual void SaveToFileBMPRAW(const std::string& FileName);
  virtual bool LoadFromStreamPSD(TStream& Stream);
  virtual bool LoadFromFilePSD(const std::string& FileName);
  virtual void SaveToStreamPSD(TStream& Stream);
  // A name ending in .psb (any case) writes the large document format.
  virtual void SaveToFilePSD(const std::string& FileName);
  // Camera RAW through the codec library's decoder (a format registered for the extension
  // RAW takes the stream instead); without the library EIERAWException after the finish
  // notification.
  virtual bool LoadFromStreamRAW(TStream& Stream);
  virtual bool LoadFromFileRAW(const std::string& FileName);
  // The largest JPEG preview embedded in a CRW file; false for an empty name.
  bool LoadJpegFromFileCRW(const std::string& FileName);

  // Multi-page PostScript: a document stays open between CreatePSFile and ClosePSFile.
  void CreatePSFile(const std::string& FileName);
  void SaveToPS();
  void ClosePSFile();

  // Metadata written into an existing JPEG file; the file keeps its bytes when the copy
  // fails (not a JPEG, say).
  bool InjectJpegIPTC(const std::string& FileName);
  bool InjectJpegEXIF(const std::string& FileName);
  bool InjectJpegIPTCStream(TStream& InputStream, TStream& OutputStream);
  bool InjectJpegEXIFStream(TStream& InputStream, TStream& OutputStream);

  // ---- metafiles (WMF, EMF) ----------------------------------------------------------
  // Width and Height: both positive give the size; one negative keeps the picture's aspect
  // from the other; both negative keep its own size; a 0 stops. The size is capped to the
  // library's maximum metafile size (and to the image limits). WithAlpha makes the area
  // the picture leaves unpainted transparent (and whatever paints exactly 0x010203).
  bool ImportMetaFile(PlatformMetafile::TMetafile& Meta, int32_t Width, int32_t Height, bool WithAlpha);
  // Hands over to an I/O thread; a file that is no metafile raises EInvalidGraphic after
  // the finish notification.
  bool ImportMetafile(const std::string& FileName, int32_t Width, int32_t Height, bool WithAlpha);
  bool ImportMetafile(TStream& Stream, int32_t Width, int32_t Height, bool WithAlpha);
  // Paints the file's picture over the working bitmap at (x, y), clipped to it; the
  // picture's last row and column are left unpainted, and it is capped at 16000 pixels.
  void MergeMetafile(const std::string& FileName, int32_t x, int32_t y, int32_t Width, int32_t Height);

  // ---- parameters without loading ----------------------------------------------------
  // None of them raises or hands over to a thread; a failure leaves Params.FileType 0.
  virtual void ParamsFromFile(const std::string& FileName);
  virtual void ParamsFromFileFormat(const std::string& FileName, int32_t Format);
  virtual void ParamsFromStream(TStream& Stream);
  virtual void ParamsFromStreamFormat(TStream& Stream, int32_t Format);
  // A null buffer or a zero size only sets Aborting; Format 0 detects by content.
  void ParamsFromBuffer(const void* Buffer, int32_t BufferSize, int32_t Format);

  // ---- acquisition (a scanner or camera source calls these) -------------------------
  // OnAcquireBitmap may take the picture itself (Handled); otherwise the working bitmap
  // takes it and IOParams is pointed at Params.
  virtual void DoAcquireBitmap(TIEBitmap* ABitmap, TIOParamsVals*& IOParams);
  virtual void DoAcquireClose();
  std::function<void(TObject* Sender, TIEBitmap* ABitmap, bool& Handled)> OnAcquireBitmap;
  std::function<void(TObject* Sender)> OnAcquireClose;

  // Source a TImagingIO or a TIOParamsVals; anything else changes nothing.
  void AssignParams(TObject* Source);

  // ---- print log (one per process) ---------------------------------------------------
  static std::string PrintLogFile();
  // Creates the named file empty; an empty name switches the log off.
  static void SetPrintLogFile(const std::string& FileName);
  // One line "date time : Text", appended and flushed; whole lines even from many threads.
  static void WritePrintLog(const std::string& Text);

 private:
  friend class TIEIOThread;
  struct TLoadSteps;
  bool LoadCore(TStream& Stream, int32_t FileType, const TLoadSteps& Steps);
  bool LoadFile(const std::string& FileName, bool (TImagingIO::*StreamLoad)(TStream&));
  void SaveCore(TStream& Stream, int32_t FileType, const std::function<void(TProgressRec&)>& Write);
  void SaveFileBitmapFirst(const std::string& FileName, int32_t FileType,
                           const std::function<bool()>& Convert, const std::function<void(TStream&, TProgressRec&)>& Write);
  void SaveFileFirst(const std::string& FileName, int32_t FileType, void (TImagingIO::*StreamSave)(TStream&));
  void SaveJpegCore(TStream& Stream, bool WriteHeader);
  // Inside a handler: drops the open PostScript document and raises again (with the cause
  // of a failed write).
  [[noreturn]] void DropPSFile();
  int32_t LoadTIFFBody(TStream& Stream, bool Headers);
  bool LoadPCXBody(TStream& Stream, bool Headers);
  int32_t LoadGIFBody(TStream& Stream);
  int32_t InsertTIFFInto(TStream& Stream);
  // 1 or 0 for a format with an entry point of its own, -1 when the registry serves it.
  int32_t LoadInternalFile(const std::string& FileName, int32_t FileType, bool ByFormat);
  int32_t LoadInternalStream(TStream& Stream, int32_t FileType, bool ByFormat);
  // A layers file into the attached image view; without one (file form only) a temporary
  // view of the view library flattens it into the working bitmap.
  bool LoadLayersFile(TStream& Stream, bool FileForm);
  // An objects file (25) or a layers-and-objects file (27) into the attached vector view;
  // without one (file form only) a temporary view of the view library draws it into the
  // working bitmap.
  bool LoadObjectsFile(TStream& Stream, int32_t FileType, bool FileForm);
  bool LoadRegistryFile(const std::string& FileName, TIEReadImageStream Read, int32_t ImageFormat);
  bool LoadRegistryStream(TStream& Stream, TIEReadImageStream Read);
  // The two halves around a registry reader: the working bitmap made ready (false, Aborting,
  // when it cannot be), then the reading with progress and the DPI and view updates.
  bool BeginRegistryRead();
  bool FinishRegistryRead(TStream& Stream, TIEReadImageStream Read);
  void SaveRegistry(TStream* Stream, const std::string& FileName, int32_t ImageFormat);
  void ReadParams(TStream& Stream);
  void ReadMetafileParams(TStream& Stream);
  void FinishQuietly();
  void BitmapChanged(bool Destroying);
  void DetachView();

  TObject* fOwner;
  TBitmap* fBitmap = nullptr;
  TIEBitmap* fIEBitmap = nullptr;
  bool fIEBitmapCreated = false;
  TIEView* fImagingView = nullptr;
  intptr_t fImagingViewBitmapChangeHandle = 0;
  PlatformUI::TImage* fTImage = nullptr;
  // Hears the image control's free notification.
  struct TTImageLink;
  std::unique_ptr<TTImageLink> fTImageLink;
  void ForgetTImage();
  void TImageFreed();
  TColor fBackground = 0;
  TIEDitherMethod fDefaultDitherMethod = ieThreshold;
  bool fAsyncMode = false;
  std::unique_ptr<TIOParamsVals> fParams;
  std::atomic<bool> fAborting{false};
  std::unique_ptr<TImagingIOThreads> fThreads;
  std::unique_ptr<TSaveFile> fPS_stream;  // the document, put in place by ClosePSFile
  std::unique_ptr<TPostScriptContext> fPS_handle;
  void* fgrec = nullptr;  // the acquisition source's record
};

// Loads a layers file into a temporary image view and flattens it into Dest; False when the
// stream holds none. The view library installs it (null: layers files need an attached view).
using TIELayersFlattener = bool (*)(TStream& Stream, TIEBitmap* Dest);
void IESetLayersFlattener(TIELayersFlattener Flattener);

// Objects files (25) and layers-and-objects files (27) belong to the vector view of the view
// library, which installs these (null: such files are not read or written here).
struct TIEObjectFormats {
  // Reads the stream into View: 1 read, 0 refused (not the format), -1 when View is no
  // vector view. A damaged stream raises.
  int32_t (*LoadIntoView)(TIEView* View, TStream& Stream, int32_t FileType);
  // Reads the stream into a temporary vector view and draws its objects over its image
  // (the merged layers for 27) into Dest; False when the stream holds no such file.
  bool (*Flatten)(TStream& Stream, int32_t FileType, TIEBitmap* Dest);
  // Writes View's layers and objects; raises EInvalidCast when View is no vector view.
  void (*SaveAll)(TIEView* View, const std::string& FileName, int32_t ImageCompression);
};
void IESetObjectFormats(const TIEObjectFormats* Formats);

// Refreshes the resolution record (Photoshop resource 1005) inside the first APP13 marker
// of Params.JPEG_MarkerList to Params' DpiX/DpiY. A marker without such a record, or one
// too short or cut, is left as it is; nothing outside the record changes.
void UpdateJpegResolutionResource(TIOParamsVals& Params);
