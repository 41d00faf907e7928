/*
 * Keeps clipboard and drag data in process memory and can lay a storage tree out as a compound
 * file. The base is a resizable byte block; streams are cursors over such a block, storages are
 * trees of named streams and storages, and a data object holds media that wrap any of these.
 * Copying a medium builds a new block, stream or storage from the same factories, so the copy
 * shares no bytes with its source. The compound-file writer first flattens the tree into a list of
 * entries, then assigns sectors, and only then resizes and fills the target block. Objects are
 * born with a count of 0, so each factory adds the caller's reference before handing one out.
 */
#include "platform/Ole.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

namespace Ole {

// --- memory blocks ------------------------------------------------------------------------

struct TGlobalBlock {
  // The bytes may move when the block is resized, while the TGlobalBlock address, which serves as
  // the handle, stays the same. Streams therefore keep the handle and fetch the data pointer anew
  // for each access.
  std::vector<uint8_t> Data;
  // A plain count that GlobalLock and GlobalUnlock report from. Resizing and freeing do not
  // consult it.
  int32_t Locks = 0;
};

namespace {

constexpr uint64_t kMaxBlock = 0x7FFFFFFF;
std::atomic<int64_t> gAlive{0};
std::mutex gFailLock;
uint32_t gFailSkip = 0;
uint32_t gFailCount = 0;

// Decides whether the present allocation is made to fail, and uses up one step of the plan. With
// Skip 2 and Count 1 the first two calls return false, the third returns true, and later calls
// return false again. One mutex covers both counters because they change together.
bool AllocationFails() {
  std::lock_guard<std::mutex> g(gFailLock);
  // Tested before the skip counter, so a plan with a Count of 0 is off whatever Skip holds.
  if (gFailCount == 0) return false;
  if (gFailSkip > 0) {
    --gFailSkip;
    return false;
  }
  --gFailCount;
  return true;
}

}  // namespace

// The flags are ignored. An oversized request is turned down before AllocationFails runs, so it
// does not use up a step of a planned failure.
HGLOBAL GlobalAlloc(uint32_t, uint64_t Size) {
  if (Size > kMaxBlock || AllocationFails()) return nullptr;
  try {
    auto* b = new TGlobalBlock;
    // The block object exists before its bytes do, so a failure to get the bytes must delete the
    // object here. The alive count rises only after both have succeeded.
    try {
      b->Data.assign(size_t(Size), 0);
    } catch (...) {
      delete b;
      return nullptr;
    }
    ++gAlive;
    return b;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Resizes in place and returns the same handle, which is what lets several streams share one block
// while any of them grows it. New bytes are zero. A pointer obtained earlier from GlobalLock must
// be fetched again afterwards, since the bytes may have moved. Shrinking calls also count as
// allocations for the failure plan.
HGLOBAL GlobalReAlloc(HGLOBAL Block, uint64_t Size, uint32_t) {
  if (!Block || Size > kMaxBlock || AllocationFails()) return nullptr;
  try {
    Block->Data.resize(size_t(Size), 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return Block;
}

uint64_t GlobalSize(HGLOBAL Block) { return Block ? Block->Data.size() : 0; }

void* GlobalLock(HGLOBAL Block) {
  if (!Block) return nullptr;
  ++Block->Locks;
  // A block of size 0 still locks to a valid (if unusable) address.
  return Block->Data.empty() ? static_cast<void*>(Block) : Block->Data.data();
}

// True means that locks remain. The unlock that brings the count to 0 returns false, and so does a
// call on a null or unlocked block, so false alone does not signal an error.
bool GlobalUnlock(HGLOBAL Block) {
  if (!Block || Block->Locks == 0) return false;
  return --Block->Locks > 0;
}

HGLOBAL GlobalFree(HGLOBAL Block) {
  if (Block) {
    delete Block;
    --gAlive;
  }
  return nullptr;
}

void FailGlobalAllocations(uint32_t Skip, uint32_t Count) {
  std::lock_guard<std::mutex> g(gFailLock);
  gFailSkip = Skip;
  gFailCount = Count;
}

int64_t GlobalBlocksAlive() { return gAlive; }

// --- streams on memory blocks ---------------------------------------------------------------

namespace {

bool SameIID(const TGUID& a, const TGUID& b) { return a == b; }

// A read/write position over a block that other streams may share. Clones see each other's writes
// and size changes at once, but each has its own FPos.
class THGlobalStream final : public IStream {
  OLE_COUNTED_OBJECT

 public:
  THGlobalStream(HGLOBAL Block, bool DeleteOnRelease, std::shared_ptr<int> Owner)
      : FBlock(Block), FDelete(DeleteOnRelease), FOwner(std::move(Owner)) {}
  ~THGlobalStream() override {
    // Clones share the block; the last of them frees it when the original asked to.
    if (FDelete && FOwner.use_count() == 1) GlobalFree(FBlock);
  }
  HGLOBAL Block() const { return FBlock; }

  HRESULT QueryInterface(const TGUID& IID, void** Obj) override {
    if (!Obj) return E_POINTER;
    if (SameIID(IID, IStream::IID) || SameIID(IID, Ole::IID_IUnknown)) {
      *Obj = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *Obj = nullptr;
    return E_NOINTERFACE;
  }
  // Reading at or past the end succeeds with 0 bytes, and callers use that as their end signal.
  // With 10 bytes, FPos 8 and cb 4, it copies 2 and leaves FPos at 10. Testing FPos against size
  // first keeps the unsigned subtraction from wrapping.
  HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) override {
    if (!pv && cb) return E_POINTER;
    const uint64_t size = GlobalSize(FBlock);
    const uint64_t n = FPos >= size ? 0 : std::min<uint64_t>(cb, size - FPos);
    if (n) std::memcpy(pv, FBlock->Data.data() + FPos, size_t(n));
    FPos += n;
    if (pcbRead) *pcbRead = uint32_t(n);
    return S_OK;
  }
  // Writes all of cb or nothing; on failure the position stays and the reported count is 0. A
  // position beyond the end is allowed: with 4 bytes in the block and FPos 10, writing 2 bytes
  // grows it to 12 and leaves bytes 4 to 9 zero.
  HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return E_POINTER;
    // An empty write returns before the size check, so it never extends the block, even when the
    // position lies past the end.
    if (cb == 0) return S_OK;
    const uint64_t end = FPos + cb;
    if (end > GlobalSize(FBlock) && !GlobalReAlloc(FBlock, end, GMEM_MOVEABLE)) return STG_E_MEDIUMFULL;
    std::memcpy(FBlock->Data.data() + FPos, pv, cb);
    FPos = end;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }
  // A target before the start is refused and leaves the position alone. A target past the end is
  // accepted without growing the block; a later Write does that.
  HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) override {
    int64_t base;
    switch (dwOrigin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = int64_t(FPos); break;
      case STREAM_SEEK_END: base = int64_t(GlobalSize(FBlock)); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    const int64_t pos = base + dlibMove;
    if (pos < 0) return STG_E_INVALIDFUNCTION;
    FPos = uint64_t(pos);
    if (plibNewPosition) *plibNewPosition = FPos;
    return S_OK;
  }
  // Leaves FPos where it is, so after shrinking it may lie past the end, a state that Read and
  // Write both handle.
  HRESULT SetSize(uint64_t libNewSize) override {
    return GlobalReAlloc(FBlock, libNewSize, GMEM_MOVEABLE) ? S_OK : STG_E_MEDIUMFULL;
  }
  // Copies from the current position, with cb cut down to what is left, so UINT64_MAX means "up to
  // the end".
  HRESULT CopyTo(IStream* pstm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) override {
    if (!pstm) return E_POINTER;
    const uint64_t size = GlobalSize(FBlock);
    const uint64_t n = FPos >= size ? 0 : std::min<uint64_t>(cb, size - FPos);
    uint64_t written = 0;
    HRESULT r = S_OK;
    while (written < n && Succeeded(r)) {
      // Write takes a 32-bit count, so the 64-bit amount goes out in pieces of at most 1 MiB.
      const uint32_t chunk = uint32_t(std::min<uint64_t>(n - written, 1u << 20));
      uint32_t w = 0;
      r = pstm->Write(FBlock->Data.data() + FPos + written, chunk, &w);
      written += w;
      // A target that reports success but takes less than it was offered is treated as full. This
      // also ends the loop when it takes 0 bytes, which would otherwise repeat forever.
      if (Succeeded(r) && w < chunk) r = STG_E_MEDIUMFULL;
    }
    FPos += n;
    if (pcbRead) *pcbRead = n;
    if (pcbWritten) *pcbWritten = written;
    return r;
  }
  HRESULT Commit(uint32_t) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT Stat(TStatStg* pstatstg, uint32_t) override {
    if (!pstatstg) return E_POINTER;
    *pstatstg = TStatStg{};
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize = GlobalSize(FBlock);
    return S_OK;
  }
  HRESULT Clone(IStream** ppstm) override {
    if (!ppstm) return E_POINTER;
    // Passing FOwner on is what makes the new stream count as a sharer of the block; a fresh
    // pointer would let both streams believe they were the last.
    auto* c = new THGlobalStream(FBlock, FDelete, FOwner);
    c->FPos = FPos;
    c->AddRef();
    *ppstm = c;
    return S_OK;
  }

 private:
  HGLOBAL FBlock;
  bool FDelete;
  // The integer's value is unused. Its use count is the number of streams made from one original,
  // which the destructor reads to find the last one.
  std::shared_ptr<int> FOwner;
  uint64_t FPos = 0;
};

// Folds ASCII letters only and leaves all other bytes as they are, so names that differ in the
// case of an accented letter are different elements to Find.
std::string FoldName(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return r;
}

// A storage whose elements stay in creation order and are looked up by folded name. Each element
// holds one reference to its stream or storage, so handles given to callers remain usable after
// the element is replaced or the storage is gone.
class TMemoryStorage final : public IStorage {
  OLE_COUNTED_OBJECT

 public:
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override {
    if (!Obj) return E_POINTER;
    if (SameIID(IID, IStorage::IID) || SameIID(IID, Ole::IID_IUnknown)) {
      *Obj = static_cast<IStorage*>(this);
      AddRef();
      return S_OK;
    }
    *Obj = nullptr;
    return E_NOINTERFACE;
  }
  // An existing name is an error unless Mode has STGM_CREATE, in which case the element is emptied
  // and may even change from storage to stream. It keeps its place and the spelling of its first
  // creation. The new stream is made before the element is touched, so a failed allocation leaves
  // the old contents in place.
  HRESULT CreateStream(const std::string& Name, uint32_t Mode, IStream** ppstm) override {
    if (!ppstm) return E_POINTER;
    *ppstm = nullptr;
    if (!ValidName(Name)) return STG_E_INVALIDFUNCTION;
    TElement* e = Find(Name);
    if (e && !(Mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
    IStream* s = nullptr;
    HRESULT r = CreateStreamOnHGlobal(nullptr, true, &s);
    if (Failed(r)) return r;
    if (!e) {
      FElements.push_back({Name, STGTY_STREAM, {}, {}});
      e = &FElements.back();
    }
    e->Type = STGTY_STREAM;
    e->Storage = nullptr;
    // The factory's reference goes to the element, and the AddRef that follows is the caller's.
    // Both point to the same object, so the creator's reads and writes also move the element's own
    // position.
    e->Stream = ComPtr<IStream>::Attach(s);
    s->AddRef();
    *ppstm = s;
    return S_OK;
  }
  HRESULT OpenStream(const std::string& Name, uint32_t, IStream** ppstm) override {
    if (!ppstm) return E_POINTER;
    *ppstm = nullptr;
    TElement* e = Find(Name);
    if (!e || e->Type != STGTY_STREAM) return STG_E_FILENOTFOUND;
    // Each opening has its own position over the same bytes.
    HRESULT r = e->Stream->Clone(ppstm);
    // The clone starts at the position of the element's stream, which the creator may have moved,
    // so it is rewound here.
    if (Succeeded(r)) (*ppstm)->Seek(0, STREAM_SEEK_SET, nullptr);
    return r;
  }
  HRESULT CreateStorage(const std::string& Name, uint32_t Mode, IStorage** ppstg) override {
    if (!ppstg) return E_POINTER;
    *ppstg = nullptr;
    if (!ValidName(Name)) return STG_E_INVALIDFUNCTION;
    TElement* e = Find(Name);
    if (e && !(Mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
    if (!e) {
      FElements.push_back({Name, STGTY_STORAGE, {}, {}});
      e = &FElements.back();
    }
    e->Type = STGTY_STORAGE;
    e->Stream = nullptr;
    // The new storage starts with a count of 0; the ComPtr makes it 1 for the element and the next
    // AddRef makes it 2 for the caller.
    e->Storage = ComPtr<IStorage>(new TMemoryStorage);
    e->Storage->AddRef();
    *ppstg = e->Storage.get();
    return S_OK;
  }
  HRESULT OpenStorage(const std::string& Name, uint32_t, IStorage** ppstg) override {
    if (!ppstg) return E_POINTER;
    *ppstg = nullptr;
    TElement* e = Find(Name);
    if (!e || e->Type != STGTY_STORAGE) return STG_E_FILENOTFOUND;
    e->Storage->AddRef();
    *ppstg = e->Storage.get();
    return S_OK;
  }
  // Merges into the destination: elements with the same name are replaced, others there are left
  // alone. It stops at the first failure, keeping what was copied so far. Only elements are
  // copied, not this storage's own class id, which is why the class of each nested storage is set
  // before descending into it.
  HRESULT CopyTo(IStorage* pstgDest) override {
    if (!pstgDest) return E_POINTER;
    if (pstgDest == this) return S_OK;
    for (TElement& e : FElements) {
      if (e.Type == STGTY_STREAM) {
        IStream* d = nullptr;
        HRESULT r = pstgDest->CreateStream(e.Name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &d);
        if (Failed(r)) return r;
        ComPtr<IStream> dest = ComPtr<IStream>::Attach(d);
        IStream* s = nullptr;
        r = e.Stream->Clone(&s);
        if (Failed(r)) return r;
        // Reading goes through a clone so that the position of the stored stream, which its
        // creator may be using, does not change.
        ComPtr<IStream> src = ComPtr<IStream>::Attach(s);
        src->Seek(0, STREAM_SEEK_SET, nullptr);
        r = src->CopyTo(dest.get(), UINT64_MAX, nullptr, nullptr);
        if (Failed(r)) return r;
      } else {
        IStorage* d = nullptr;
        HRESULT r = pstgDest->CreateStorage(e.Name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &d);
        if (Failed(r)) return r;
        ComPtr<IStorage> dest = ComPtr<IStorage>::Attach(d);
        TStatStg st;
        e.Storage->Stat(&st, STATFLAG_NONAME);
        dest->SetClass(st.clsid);
        r = e.Storage->CopyTo(dest.get());
        if (Failed(r)) return r;
      }
    }
    return S_OK;
  }
  HRESULT EnumElements(std::vector<TStatStg>& Elements) override {
    Elements.clear();
    for (TElement& e : FElements) {
      TStatStg st;
      if (e.Type == STGTY_STREAM)
        e.Stream->Stat(&st, STATFLAG_NONAME);
      else
        e.Storage->Stat(&st, STATFLAG_NONAME);
      st.pwcsName = e.Name;
      Elements.push_back(std::move(st));
    }
    return S_OK;
  }
  HRESULT Stat(TStatStg* pstatstg, uint32_t) override {
    if (!pstatstg) return E_POINTER;
    *pstatstg = TStatStg{};
    pstatstg->type = STGTY_STORAGE;
    pstatstg->clsid = FClass;
    return S_OK;
  }
  HRESULT SetClass(const TGUID& clsid) override {
    FClass = clsid;
    return S_OK;
  }

 private:
  struct TElement {
    std::string Name;
    uint32_t Type;
    ComPtr<IStream> Stream;
    ComPtr<IStorage> Storage;
  };
  // The limit of 93 bytes is a coarse bound, since one UTF-16 unit needs at most 3 bytes of UTF-8.
  // A name of 40 ASCII letters passes here and is refused by Collect, which counts the real units.
  static bool ValidName(const std::string& Name) {
    // A compound file keeps at most 31 UTF-16 units of a name; these characters are not allowed.
    return !Name.empty() && Name.size() <= 31 * 3 && Name.find_first_of("/\\:!") == std::string::npos;
  }
  TElement* Find(const std::string& Name) {
    const std::string f = FoldName(Name);
    for (TElement& e : FElements)
      if (FoldName(e.Name) == f) return &e;
    return nullptr;
  }
  std::deque<TElement> FElements;
  TGUID FClass;
};

}  // namespace

// With DeleteOnRelease the block belongs to the stream and its clones, and the caller must not
// free it. Without it the caller frees the block, after the last stream has gone.
HRESULT CreateStreamOnHGlobal(HGLOBAL Block, bool DeleteOnRelease, IStream** ppstm) {
  if (!ppstm) return E_POINTER;
  *ppstm = nullptr;
  if (!Block) {
    Block = GlobalAlloc(GHND, 0);
    if (!Block) return E_OUTOFMEMORY;
  }
  auto* s = new (std::nothrow) THGlobalStream(Block, DeleteOnRelease, std::make_shared<int>(0));
  if (!s) return E_OUTOFMEMORY;
  s->AddRef();
  *ppstm = s;
  return S_OK;
}

// The block is lent, not handed over: its ownership stays as set when the stream was made. A null
// stream or another implementation of IStream fails the cast and gives E_INVALIDARG.
HRESULT GetHGlobalFromStream(IStream* Stream, HGLOBAL* Block) {
  if (!Block) return E_POINTER;
  auto* s = dynamic_cast<THGlobalStream*>(Stream);
  if (!s) return E_INVALIDARG;
  *Block = s->Block();
  return S_OK;
}

HRESULT StgCreateStorageInMemory(IStorage** ppstg) {
  if (!ppstg) return E_POINTER;
  auto* s = new TMemoryStorage;
  s->AddRef();
  *ppstg = s;
  return S_OK;
}

// --- compound files -------------------------------------------------------------------------

namespace {

// Marks for table slots that do not lead to a next sector: unused, last of a chain, or occupied by
// the table itself. kNoStream has the same value as kFreeSect but is used for links between
// directory entries.
constexpr uint32_t kFreeSect = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr uint32_t kSector = 512;
constexpr uint32_t kMiniSector = 64;
constexpr uint32_t kMiniCutoff = 4096;

// Decodes UTF-8 and puts U+FFFD in place of malformed sequences instead of failing. The bytes C3
// A9 give (3 << 6) | 0x29 = 0xE9. A code point above 0xFFFF becomes a pair: 0x1F600 less 0x10000
// is 0xF600, which splits into D83D and DE00.
std::u16string ToUTF16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = uint8_t(s[i]);
    char32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      n = 4;
    } else {
      cp = 0xFFFD;
      n = 1;
    }
    // A sequence cut off by the end of the string uses up the remaining bytes and yields one
    // replacement, so the loop below cannot read past the end.
    if (i + n > s.size()) n = s.size() - i, cp = 0xFFFD;
    for (size_t k = 1; k < n && cp != 0xFFFD; ++k) {
      const uint8_t t = uint8_t(s[i + k]);
      if ((t & 0xC0) != 0x80) {
        cp = 0xFFFD;
        // Only the bytes before the unexpected one are consumed, and that byte is decoded afresh:
        // C3 41 gives U+FFFD and then "A".
        n = k;
        break;
      }
      cp = (cp << 6) | (t & 0x3F);
    }
    i += n;
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp > 0x10FFFF ? 0xFFFD : cp));
    }
  }
  return out;
}

// Upper case for ASCII and Latin-1, where the two cases lie 32 apart (0xE9 becomes 0xC9). 0xF7 is
// the division sign, not a letter, and 0xFF is left out because its capital lies outside Latin-1.
char16_t UpperUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return char16_t(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);
  return c;
}

// The order of siblings in a compound file: shorter names first, then unit by unit in
// upper case.
bool NameLess(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    const char16_t x = UpperUnit(a[i]), y = UpperUnit(b[i]);
    if (x != y) return x < y;
  }
  return false;
}

// One directory entry. Its index in the vector is also its slot in the written directory, so
// Children, Left, Right and Child all hold such indexes.
struct TEntry {
  std::u16string Name;
  uint8_t Type = 0;  // 1 storage, 2 stream, 5 root
  TGUID Clsid;
  std::vector<uint8_t> Data;
  std::vector<uint32_t> Children;
  uint32_t Left = kNoStream, Right = kNoStream, Child = kNoStream;
  // A mini-sector number for streams below kMiniCutoff, an ordinary sector number for larger ones.
  // Empty streams keep kEndOfChain.
  uint32_t Start = kEndOfChain;
};

// Flattens the tree depth first, reading every stream fully into memory. Parents are appended
// before their contents, and the root must already be in slot 0. The depth limit ends the
// recursion with an error on very deep nesting.
HRESULT Collect(IStorage* Storage, std::vector<TEntry>& Entries, uint32_t Self, int Depth) {
  if (Depth > 64) return STG_E_INVALIDFUNCTION;
  std::vector<TStatStg> elements;
  HRESULT r = Storage->EnumElements(elements);
  if (Failed(r)) return r;
  for (const TStatStg& el : elements) {
    TEntry e;
    e.Name = ToUTF16(el.pwcsName);
    if (e.Name.empty() || e.Name.size() > 31) return STG_E_INVALIDFUNCTION;
    const uint32_t index = uint32_t(Entries.size());
    if (el.type == STGTY_STREAM) {
      e.Type = 2;
      IStream* s = nullptr;
      r = Storage->OpenStream(el.pwcsName, STGM_READ | STGM_SHARE_EXCLUSIVE, &s);
      if (Failed(r)) return r;
      ComPtr<IStream> stream = ComPtr<IStream>::Attach(s);
      stream->Seek(0, STREAM_SEEK_SET, nullptr);
      for (;;) {
        uint8_t buf[65536];
        uint32_t got = 0;
        r = stream->Read(buf, sizeof buf, &got);
        if (Failed(r)) return r;
        if (got == 0) break;
        e.Data.insert(e.Data.end(), buf, buf + got);
        if (e.Data.size() > 0x7FFFFFFF) return STG_E_MEDIUMFULL;
      }
      Entries.push_back(std::move(e));
    } else {
      e.Type = 1;
      e.Clsid = el.clsid;
      Entries.push_back(std::move(e));
      IStorage* sub = nullptr;
      r = Storage->OpenStorage(el.pwcsName, STGM_READ | STGM_SHARE_EXCLUSIVE, &sub);
      if (Failed(r)) return r;
      ComPtr<IStorage> child = ComPtr<IStorage>::Attach(sub);
      r = Collect(child.get(), Entries, index, Depth + 1);
      if (Failed(r)) return r;
    }
    // The parent is reached by index each time, because appending entries during the recursion may
    // move the whole vector and would leave a reference dangling.
    Entries[Self].Children.push_back(index);
  }
  return S_OK;
}

// A balanced search tree over the sorted children; returns its root.
uint32_t BuildTree(std::vector<TEntry>& Entries, const std::vector<uint32_t>& Sorted, int64_t Lo, int64_t Hi) {
  if (Lo > Hi) return kNoStream;
  const int64_t mid = (Lo + Hi) / 2;
  const uint32_t root = Sorted[size_t(mid)];
  Entries[root].Left = BuildTree(Entries, Sorted, Lo, mid - 1);
  Entries[root].Right = BuildTree(Entries, Sorted, mid + 1, Hi);
  return root;
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void PutGuid(uint8_t* p, const TGUID& g) {
  Put32(p, g.Data1);
  Put16(p + 4, g.Data2);
  Put16(p + 6, g.Data3);
  std::memcpy(p + 8, g.Data4.data(), 8);
}

}  // namespace

// Validation and layout come first, so a refused storage leaves Block as it was. Running out of
// memory is reported as a result code, not as an exception.
HRESULT WriteStorageToCompoundFile(IStorage* Storage, HGLOBAL Block) {
  if (!Storage || !Block) return E_POINTER;
  try {
    std::vector<TEntry> entries(1);
    entries[0].Name = u"Root Entry";
    entries[0].Type = 5;
    TStatStg rootStat;
    if (Succeeded(Storage->Stat(&rootStat, STATFLAG_NONAME))) entries[0].Clsid = rootStat.clsid;
    HRESULT r = Collect(Storage, entries, 0, 0);
    if (Failed(r)) return r;
    for (TEntry& e : entries) {
      if (e.Children.empty()) continue;
      std::vector<uint32_t> sorted = e.Children;
      std::stable_sort(sorted.begin(), sorted.end(),
                       [&](uint32_t a, uint32_t b) { return NameLess(entries[a].Name, entries[b].Name); });
      // After sorting, equal names are neighbours, and the sibling tree needs strictly rising
      // names. Duplicates can get this far because UpperUnit folds Latin-1 letters that FoldName
      // keeps apart.
      for (size_t i = 1; i < sorted.size(); ++i)
        if (!NameLess(entries[sorted[i - 1]].Name, entries[sorted[i]].Name)) return STG_E_FILEALREADYEXISTS;
      e.Child = BuildTree(entries, sorted, 0, int64_t(sorted.size()) - 1);
    }

    // Small streams live in the mini stream, the others in sectors of their own.
    std::vector<uint8_t> mini;
    std::vector<uint32_t> miniFat;
    uint64_t bigSectors = 0;
    for (TEntry& e : entries) {
      if (e.Type != 2 || e.Data.empty()) continue;
      if (e.Data.size() < kMiniCutoff) {
        // The mini stream is always padded to whole mini sectors, so this division is exact. A
        // first stream of 100 bytes takes mini sectors 0 and 1, pads the buffer to 128 bytes and
        // adds the chain 1, end; the next stream starts at 2.
        const uint32_t first = uint32_t(mini.size() / kMiniSector);
        const uint32_t count = uint32_t((e.Data.size() + kMiniSector - 1) / kMiniSector);
        e.Start = first;
        mini.insert(mini.end(), e.Data.begin(), e.Data.end());
        mini.resize(size_t(first + count) * kMiniSector, 0);
        for (uint32_t i = 0; i < count; ++i) miniFat.push_back(i + 1 < count ? first + i + 1 : kEndOfChain);
      } else {
        bigSectors += (e.Data.size() + kSector - 1) / kSector;
      }
    }
    // A directory entry takes 128 bytes, so four fit in a sector and five entries need two. A
    // table sector holds 128 numbers of 4 bytes.
    const uint64_t dirSectors = (entries.size() + 3) / 4;
    const uint64_t miniFatSectors = (miniFat.size() + 127) / 128;
    const uint64_t miniSectors = (mini.size() + kSector - 1) / kSector;
    const uint64_t others = dirSectors + miniFatSectors + miniSectors + bigSectors;
    // The table must also describe its own sectors, so its size is searched for upwards. With 127
    // other sectors one table sector is enough (128 slots); with 128 others there would be 129 to
    // describe, so two are needed.
    uint64_t fatSectors = 1;
    while (fatSectors * 128 < others + fatSectors) ++fatSectors;
    // The header has room for 109 table sector numbers and no further list is written. That caps
    // the file at 109 * 128 sectors, just under 7 MiB.
    if (fatSectors > 109) return STG_E_MEDIUMFULL;
    const uint64_t total = fatSectors + others;

    std::vector<uint32_t> fat(size_t(fatSectors * 128), kFreeSect);
    uint32_t next = 0;
    // Allots the next count sectors as one unbroken run and links them. With next at 3 and count
    // 3, slots 3, 4 and 5 get 4, 5 and the end mark, and 3 is returned. The writing code below
    // depends on these runs, as it copies each part in one piece.
    auto chain = [&](uint64_t count) -> uint32_t {
      if (count == 0) return kEndOfChain;
      const uint32_t first = next;
      for (uint64_t i = 0; i < count; ++i, ++next) fat[next] = i + 1 < count ? next + 1 : kEndOfChain;
      return first;
    };
    // The table comes first, at sectors 0 upwards. The header's list further down relies on this
    // when it writes i as the place of table sector i.
    for (uint64_t i = 0; i < fatSectors; ++i) fat[next++] = kFatSect;
    const uint32_t dirStart = chain(dirSectors);
    const uint32_t miniFatStart = chain(miniFatSectors);
    const uint32_t miniStart = chain(miniSectors);
    // The root entry owns the mini stream: its start and size describe the ordinary sectors in
    // which all small streams are packed.
    entries[0].Start = mini.empty() ? kEndOfChain : miniStart;
    entries[0].Data.clear();
    for (TEntry& e : entries)
      if (e.Type == 2 && e.Data.size() >= kMiniCutoff) e.Start = chain((e.Data.size() + kSector - 1) / kSector);

    const uint64_t fileSize = kSector * (1 + total);
    // Must happen before the lock, since resizing can move the bytes. Old leading bytes survive a
    // resize, so the whole range is cleared afterwards; later code counts on zeros for padding and
    // unset fields.
    if (!GlobalReAlloc(Block, fileSize, GMEM_MOVEABLE)) return E_OUTOFMEMORY;
    uint8_t* file = static_cast<uint8_t*>(GlobalLock(Block));
    std::memset(file, 0, size_t(fileSize));
    static const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(file, sig, 8);
    Put16(file + 0x18, 0x003E);
    Put16(file + 0x1A, 0x0003);
    Put16(file + 0x1C, 0xFFFE);
    // Sector sizes are stored as powers of two: 2^9 is kSector and 2^6, in the next field, is
    // kMiniSector. They must change together with those constants.
    Put16(file + 0x1E, 9);
    Put16(file + 0x20, 6);
    Put32(file + 0x2C, uint32_t(fatSectors));
    Put32(file + 0x30, dirStart);
    Put32(file + 0x38, kMiniCutoff);
    Put32(file + 0x3C, miniFatSectors ? miniFatStart : kEndOfChain);
    Put32(file + 0x40, uint32_t(miniFatSectors));
    Put32(file + 0x44, kEndOfChain);
    for (uint32_t i = 0; i < 109; ++i) Put32(file + 0x4C + 4 * i, i < fatSectors ? i : kFreeSect);
    // The header fills the first 512 bytes, so sector 0 begins at offset 512 and sector n at 512 *
    // (n + 1).
    auto sector = [&](uint32_t n) { return file + kSector * (uint64_t(n) + 1); };
    for (size_t i = 0; i < fat.size(); ++i) Put32(sector(0) + 4 * i, fat[i]);
    // Directory: unused slots of the last sector are empty entries.
    for (uint64_t i = 0; i < dirSectors * 4; ++i) {
      uint8_t* d = sector(dirStart) + 128 * i;
      if (i >= entries.size()) {
        Put32(d + 0x44, kNoStream);
        Put32(d + 0x48, kNoStream);
        Put32(d + 0x4C, kNoStream);
        continue;
      }
      const TEntry& e = entries[i];
      for (size_t k = 0; k < e.Name.size(); ++k) Put16(d + 2 * k, e.Name[k]);
      // The length is in bytes and includes the terminating zero: "Root Entry" has 10 units, so 22
      // is stored. Collect's limit of 31 units leaves room for that zero in the 64-byte name
      // field.
      Put16(d + 0x40, uint16_t((e.Name.size() + 1) * 2));
      d[0x42] = e.Type;
      d[0x43] = 1;  // black
      Put32(d + 0x44, e.Left);
      Put32(d + 0x48, e.Right);
      Put32(d + 0x4C, e.Child);
      if (e.Type != 2) PutGuid(d + 0x50, e.Clsid);
      Put32(d + 0x74, e.Start);
      Put32(d + 0x78, uint32_t(e.Type == 5 ? mini.size() : e.Data.size()));
    }
    for (size_t i = 0; i < miniFatSectors * 128; ++i)
      Put32(sector(miniFatStart) + 4 * i, i < miniFat.size() ? miniFat[i] : kFreeSect);
    if (!mini.empty()) std::memcpy(sector(miniStart), mini.data(), mini.size());
    for (const TEntry& e : entries)
      if (e.Type == 2 && e.Data.size() >= kMiniCutoff) std::memcpy(sector(e.Start), e.Data.data(), e.Data.size());
    GlobalUnlock(Block);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// --- data objects in memory -----------------------------------------------------------------

namespace {

// Owns one medium for each pair of format and aspect. The mutex covers whole copies, because
// copying a stream briefly moves the position of the stored one.
class TMemoryDataObject final : public IDataObject {
  OLE_COUNTED_OBJECT

 public:
  ~TMemoryDataObject() override {
    for (TItem& i : FItems) ReleaseStgMedium(i.Medium);
  }
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override {
    if (!Obj) return E_POINTER;
    if (IID == IDataObject::IID || IID == Ole::IID_IUnknown) {
      *Obj = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *Obj = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetData(const TFormatEtc& FormatEtc, TStgMedium& Medium) override {
    Medium = TStgMedium{};
    std::lock_guard<std::mutex> g(FLock);
    TItem* i = Find(FormatEtc);
    if (!i) return DV_E_FORMATETC;
    if (!(i->Medium.tymed & FormatEtc.tymed)) return DV_E_TYMED;
    // The caller gets an independent copy and must release it; the stored medium stays for later
    // requests.
    if (!CopyStgMedium(i->Medium, Medium)) return E_OUTOFMEMORY;
    if (Medium.tymed == TYMED_ISTREAM) Medium.stm->Seek(0, STREAM_SEEK_SET, nullptr);
    return S_OK;
  }
  HRESULT GetDataHere(const TFormatEtc&, TStgMedium&) override { return E_NOTIMPL; }
  HRESULT QueryGetData(const TFormatEtc& FormatEtc) override {
    std::lock_guard<std::mutex> g(FLock);
    TItem* i = Find(FormatEtc);
    if (!i) return DV_E_FORMATETC;
    return (i->Medium.tymed & FormatEtc.tymed) ? S_OK : DV_E_TYMED;
  }
  // With Release the medium's contents move in and the caller's variable is cleared on success, so
  // that two owners never free the same thing. On an error return the caller still owns it.
  // Without Release a copy is made, before the lock is taken. Setting a format again releases the
  // medium held before.
  HRESULT SetData(const TFormatEtc& FormatEtc, TStgMedium& Medium, bool Release) override {
    if (FormatEtc.cfFormat == 0 || Medium.tymed == TYMED_NULL) return E_INVALIDARG;
    TStgMedium kept;
    if (Release) {
      kept = Medium;
    } else if (!CopyStgMedium(Medium, kept)) {
      return E_OUTOFMEMORY;
    }
    std::lock_guard<std::mutex> g(FLock);
    if (TItem* i = Find(FormatEtc)) {
      ReleaseStgMedium(i->Medium);
      i->Medium = kept;
    } else {
      FItems.push_back({FormatEtc, kept});
    }
    if (Release) Medium = TStgMedium{};
    return S_OK;
  }

 private:
  struct TItem {
    TFormatEtc Format;
    TStgMedium Medium;
  };
  // Device, index and medium kind are not compared. The callers test the medium kind themselves,
  // which lets them tell an unknown format from an unsuitable medium.
  TItem* Find(const TFormatEtc& f) {
    for (TItem& i : FItems)
      if (i.Format.cfFormat == f.cfFormat && i.Format.dwAspect == f.dwAspect) return &i;
    return nullptr;
  }
  std::mutex FLock;
  std::vector<TItem> FItems;
};

}  // namespace

HRESULT CreateDataObjectInMemory(IDataObject** ppdo) {
  if (!ppdo) return E_POINTER;
  auto* d = new TMemoryDataObject;
  d->AddRef();
  *ppdo = d;
  return S_OK;
}

// --- media ----------------------------------------------------------------------------------

void ReleaseStgMedium(TStgMedium& Medium) {
  if (Medium.unkForRelease) {
    Medium.unkForRelease->Release();
  } else {
    switch (Medium.tymed) {
      case TYMED_HGLOBAL: GlobalFree(Medium.hGlobal); break;
      case TYMED_ISTREAM:
        if (Medium.stm) Medium.stm->Release();
        break;
      case TYMED_ISTORAGE:
        if (Medium.stg) Medium.stg->Release();
        break;
      default: break;
    }
  }
  Medium = TStgMedium{};
}

// Dest is cleared without being released, so it must not own anything and must not be the same
// object as Source. The copy carries no release object, so it owns its contents outright.
// Source.tymed has to be a single kind; a combination of bits returns false.
bool CopyStgMedium(const TStgMedium& Source, TStgMedium& Dest) {
  Dest = TStgMedium{};
  switch (Source.tymed) {
    case TYMED_HGLOBAL: {
      if (!Source.hGlobal) return false;
      HGLOBAL b = GlobalAlloc(GHND, GlobalSize(Source.hGlobal));
      if (!b) return false;
      if (!b->Data.empty()) std::memcpy(b->Data.data(), Source.hGlobal->Data.data(), b->Data.size());
      Dest.tymed = TYMED_HGLOBAL;
      Dest.hGlobal = b;
      return true;
    }
    case TYMED_ISTREAM: {
      if (!Source.stm) return false;
      IStream* s = nullptr;
      if (Failed(CreateStreamOnHGlobal(nullptr, true, &s))) return false;
      ComPtr<IStream> copy = ComPtr<IStream>::Attach(s);
      uint64_t pos = 0;
      // Copying needs the source at 0, so its position is saved first and put back even when the
      // copy fails. The source is thus moved for a moment, although it is passed as const.
      if (Failed(Source.stm->Seek(0, STREAM_SEEK_CUR, &pos))) return false;
      if (Failed(Source.stm->Seek(0, STREAM_SEEK_SET, nullptr))) return false;
      const HRESULT r = Source.stm->CopyTo(copy.get(), UINT64_MAX, nullptr, nullptr);
      Source.stm->Seek(int64_t(pos), STREAM_SEEK_SET, nullptr);
      if (Failed(r)) return false;
      copy->Seek(int64_t(pos), STREAM_SEEK_SET, nullptr);
      Dest.tymed = TYMED_ISTREAM;
      Dest.stm = copy.Detach();
      return true;
    }
    case TYMED_ISTORAGE: {
      if (!Source.stg) return false;
      IStorage* s = nullptr;
      if (Failed(StgCreateStorageInMemory(&s))) return false;
      ComPtr<IStorage> copy = ComPtr<IStorage>::Attach(s);
      if (Failed(Source.stg->CopyTo(copy.get()))) return false;
      Dest.tymed = TYMED_ISTORAGE;
      Dest.stg = copy.Detach();
      return true;
    }
    case TYMED_FILE:
      // Only the name is copied. Both media then refer to the same file on disk, and releasing
      // either leaves the file in place.
      Dest.tymed = TYMED_FILE;
      Dest.lpszFileName = Source.lpszFileName;
      return true;
    default: return false;
  }
}

}  // namespace Ole
