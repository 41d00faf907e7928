// The desktop's data-transfer vocabulary, in-process: result codes, format descriptions and
// storage media, movable memory blocks, byte streams and structured storages, and the
// interfaces of data objects, drop sources and drop targets. Objects count their own
// references (this layer lies below the framework's object model), and everything here is
// thread-safe where the desktop's is: a memory block or a stream may be handed between
// threads, but is used by one at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Ole {

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
inline constexpr HRESULT E_POINTER = HRESULT(0x80004003u);
inline constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
inline constexpr HRESULT DV_E_FORMATETC = HRESULT(0x80040064u);
inline constexpr HRESULT DV_E_TYMED = HRESULT(0x80040069u);
inline constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = HRESULT(0x80040003u);
inline constexpr HRESULT STG_E_FILENOTFOUND = HRESULT(0x80030002u);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = HRESULT(0x80030001u);
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = HRESULT(0x80030050u);
inline constexpr HRESULT STG_E_READFAULT = HRESULT(0x8003001Eu);
inline constexpr HRESULT STG_E_MEDIUMFULL = HRESULT(0x80030070u);
inline constexpr HRESULT DRAGDROP_S_DROP = 0x00040100;
inline constexpr HRESULT DRAGDROP_S_CANCEL = 0x00040101;
inline constexpr HRESULT DRAGDROP_S_USEDEFAULTCURSORS = 0x00040102;
inline constexpr HRESULT DRAGDROP_E_NOTREGISTERED = HRESULT(0x80040100u);
inline constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = HRESULT(0x80040101u);
inline constexpr HRESULT DRAGDROP_E_INVALIDHWND = HRESULT(0x80040102u);

inline constexpr bool Succeeded(HRESULT r) { return r >= 0; }
inline constexpr bool Failed(HRESULT r) { return r < 0; }

// Media kinds (bits of a tymed set).
inline constexpr int32_t TYMED_NULL = 0;
inline constexpr int32_t TYMED_HGLOBAL = 1;
inline constexpr int32_t TYMED_FILE = 2;
inline constexpr int32_t TYMED_ISTREAM = 4;
inline constexpr int32_t TYMED_ISTORAGE = 8;
inline constexpr int32_t TYMED_GDI = 16;
inline constexpr int32_t TYMED_MFPICT = 32;
inline constexpr int32_t TYMED_ENHMF = 64;

inline constexpr uint32_t DVASPECT_CONTENT = 1;

inline constexpr int32_t DROPEFFECT_NONE = 0;
inline constexpr int32_t DROPEFFECT_COPY = 1;
inline constexpr int32_t DROPEFFECT_MOVE = 2;
inline constexpr int32_t DROPEFFECT_LINK = 4;
inline constexpr int32_t DROPEFFECT_SCROLL = int32_t(0x80000000u);

// Key and button states of a drag.
inline constexpr int32_t MK_LBUTTON = 0x01;
inline constexpr int32_t MK_RBUTTON = 0x02;
inline constexpr int32_t MK_SHIFT = 0x04;
inline constexpr int32_t MK_CONTROL = 0x08;
inline constexpr int32_t MK_MBUTTON = 0x10;
inline constexpr int32_t MK_ALT = 0x20;

// Predefined clipboard formats that this layer itself names.
inline constexpr uint16_t CF_TEXT = 1;
inline constexpr uint16_t CF_UNICODETEXT = 13;
inline constexpr uint16_t CF_HDROP = 15;

struct TGUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  std::array<uint8_t, 8> Data4{};
  friend bool operator==(const TGUID&, const TGUID&) = default;
};

// The identity every object of this layer answers to.
inline constexpr TGUID IID_IUnknown{0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IUnknown {
  virtual HRESULT QueryInterface(const TGUID& IID, void** Obj) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

// A counted reference to an object of this layer.
template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  ComPtr(T* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) noexcept : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  ComPtr(const ComPtr<U>& o) noexcept : ComPtr(static_cast<T*>(o.get())) {}
  ~ComPtr() {
    if (p_) p_->Release();
  }
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Takes over a reference the caller already holds.
  static ComPtr Attach(T* p) noexcept {
    ComPtr r;
    r.p_ = p;
    return r;
  }
  T* Detach() noexcept { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

// In the body of an implementation: a count that starts at 0, the last Release deletes.
#define OLE_COUNTED_OBJECT                                                  \
 public:                                                                    \
  uint32_t AddRef() override { return ++FRefCount_; }                       \
  uint32_t Release() override {                                             \
    const uint32_t r = --FRefCount_;                                        \
    if (r == 0) delete this;                                                \
    return r;                                                               \
  }                                                                         \
                                                                            \
 private:                                                                   \
  std::atomic<uint32_t> FRefCount_{0};

// --- movable memory blocks ----------------------------------------------------------------

struct TGlobalBlock;
using HGLOBAL = TGlobalBlock*;
inline constexpr uint32_t GMEM_MOVEABLE = 0x0002;
inline constexpr uint32_t GMEM_ZEROINIT = 0x0040;
inline constexpr uint32_t GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// A block of Size bytes (always zero-filled); nil when the memory is not there or the size
// exceeds 2^31 - 1.
HGLOBAL GlobalAlloc(uint32_t Flags, uint64_t Size);
// A new size, keeping the leading bytes; nil (and the block unchanged) on failure.
HGLOBAL GlobalReAlloc(HGLOBAL Block, uint64_t Size, uint32_t Flags);
uint64_t GlobalSize(HGLOBAL Block);
void* GlobalLock(HGLOBAL Block);
bool GlobalUnlock(HGLOBAL Block);
// Nil on success (the desktop's convention), the block when it could not be freed.
HGLOBAL GlobalFree(HGLOBAL Block);
// The allocations that fail from now on: the Count allocations after the next Skip ones
// answer nil (tests of out-of-memory paths); 0, 0 switches the failures off.
void FailGlobalAllocations(uint32_t Skip, uint32_t Count);
// Blocks alive (tests show that nothing leaks).
int64_t GlobalBlocksAlive();

// --- streams and storages ----------------------------------------------------------------

inline constexpr uint32_t STREAM_SEEK_SET = 0;
inline constexpr uint32_t STREAM_SEEK_CUR = 1;
inline constexpr uint32_t STREAM_SEEK_END = 2;
inline constexpr uint32_t STATFLAG_DEFAULT = 0;
inline constexpr uint32_t STATFLAG_NONAME = 1;
inline constexpr uint32_t STGTY_STORAGE = 1;
inline constexpr uint32_t STGTY_STREAM = 2;
inline constexpr uint32_t STGM_READ = 0x0;
inline constexpr uint32_t STGM_READWRITE = 0x2;
inline constexpr uint32_t STGM_SHARE_EXCLUSIVE = 0x10;
inline constexpr uint32_t STGM_CREATE = 0x1000;

struct TStatStg {
  std::string pwcsName;  // UTF-8; empty with STATFLAG_NONAME
  uint32_t type = 0;
  uint64_t cbSize = 0;
  TGUID clsid;
};

struct IStream : IUnknown {
  static constexpr TGUID IID{0x0000000C, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) = 0;
  virtual HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) = 0;
  virtual HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) = 0;
  virtual HRESULT SetSize(uint64_t libNewSize) = 0;
  virtual HRESULT CopyTo(IStream* pstm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) = 0;
  virtual HRESULT Commit(uint32_t grfCommitFlags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT Stat(TStatStg* pstatstg, uint32_t grfStatFlag) = 0;
  virtual HRESULT Clone(IStream** ppstm) = 0;
};

struct IStorage : IUnknown {
  static constexpr TGUID IID{0x0000000B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual HRESULT CreateStream(const std::string& Name, uint32_t Mode, IStream** ppstm) = 0;
  virtual HRESULT OpenStream(const std::string& Name, uint32_t Mode, IStream** ppstm) = 0;
  virtual HRESULT CreateStorage(const std::string& Name, uint32_t Mode, IStorage** ppstg) = 0;
  virtual HRESULT OpenStorage(const std::string& Name, uint32_t Mode, IStorage** ppstg) = 0;
  // Copies every element (streams with their bytes, storages with their contents).
  virtual HRESULT CopyTo(IStorage* pstgDest) = 0;
  // The elements in the order they were created (a stand-in for the enumerator).
  virtual HRESULT EnumElements(std::vector<TStatStg>& Elements) = 0;
  virtual HRESULT Stat(TStatStg* pstatstg, uint32_t grfStatFlag) = 0;
  virtual HRESULT SetClass(const TGUID& clsid) = 0;
};

// A stream over a memory block; the block goes with the stream when DeleteOnRelease.
// A nil block gets a new empty one.
HRESULT CreateStreamOnHGlobal(HGLOBAL Block, bool DeleteOnRelease, IStream** ppstm);
// The block under a stream made by CreateStreamOnHGlobal.
HRESULT GetHGlobalFromStream(IStream* Stream, HGLOBAL* Block);
// An empty storage in memory.
HRESULT StgCreateStorageInMemory(IStorage** ppstg);
// The storage as a compound file (the structured-storage file that other programs read),
// written into the block (which grows to fit). STG_E_MEDIUMFULL when the storage is too
// large for the file layout used (no more than 109 allocation-table sectors).
HRESULT WriteStorageToCompoundFile(IStorage* Storage, HGLOBAL Block);

// --- format descriptions and media -------------------------------------------------------

struct DVTARGETDEVICE;

struct TFormatEtc {
  uint16_t cfFormat = 0;
  DVTARGETDEVICE* ptd = nullptr;
  uint32_t dwAspect = 0;
  int32_t lindex = 0;
  int32_t tymed = 0;
};

struct TStgMedium {
  int32_t tymed = TYMED_NULL;
  HGLOBAL hGlobal = nullptr;
  IStream* stm = nullptr;
  IStorage* stg = nullptr;
  std::string lpszFileName;  // TYMED_FILE
  IUnknown* unkForRelease = nullptr;
};

// Frees what the medium holds (the block, or the reference to a stream or storage; with a
// release object only that object's reference) and zeroes it.
void ReleaseStgMedium(TStgMedium& Medium);
// A copy of the medium's contents: a new block with the same bytes, a new stream with the
// same bytes positioned at the source's position, a new storage with the same elements.
// False (Dest zeroed) for an empty or unknown medium, or when memory is short.
bool CopyStgMedium(const TStgMedium& Source, TStgMedium& Dest);

struct IDataObject : IUnknown {
  static constexpr TGUID IID{0x0000010E, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual HRESULT GetData(const TFormatEtc& FormatEtc, TStgMedium& Medium) = 0;
  virtual HRESULT GetDataHere(const TFormatEtc& FormatEtc, TStgMedium& Medium) = 0;
  virtual HRESULT QueryGetData(const TFormatEtc& FormatEtc) = 0;
  // With Release the object takes over the medium when it succeeds.
  virtual HRESULT SetData(const TFormatEtc& FormatEtc, TStgMedium& Medium, bool Release) = 0;
};

// A data object that keeps what is set into it, one medium per format id: GetData hands out
// a copy (a stream positioned at 0), QueryGetData answers S_OK when the format is there on a
// medium the request names. The clipboard of the process and the scripted drop targets use it.
HRESULT CreateDataObjectInMemory(IDataObject** ppdo);

struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct IDropSource : IUnknown {
  static constexpr TGUID IID{0x00000121, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  // S_OK goes on, DRAGDROP_S_DROP drops, DRAGDROP_S_CANCEL cancels.
  virtual HRESULT QueryContinueDrag(bool EscapePressed, int32_t KeyState) = 0;
  virtual HRESULT GiveFeedback(int32_t Effect) = 0;
};

struct IDropTarget : IUnknown {
  static constexpr TGUID IID{0x00000122, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual HRESULT DragEnter(IDataObject* DataObj, int32_t KeyState, TPoint Pt, int32_t& Effect) = 0;
  virtual HRESULT DragOver(int32_t KeyState, TPoint Pt, int32_t& Effect) = 0;
  virtual HRESULT DragLeave() = 0;
  virtual HRESULT Drop(IDataObject* DataObj, int32_t KeyState, TPoint Pt, int32_t& Effect) = 0;
};

}  // namespace Ole
