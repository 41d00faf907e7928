#include "raster/Raster32.Backends.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "framework/IdleMemory.h"
#include "platform/TempDir.h"
#include "raster/Raster32.Helpers.h"

#if defined(__SANITIZE_ADDRESS__)
#define PWK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PWK_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(PWK_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// The address sanitizer keeps a shadow byte for every 8 bytes the code touched; for its own
// heap it drops the shadow with the memory, but our mappings it never sees go (or move). So
// under it the shadow pages that lie wholly within a range we give up go first (they hold
// only zeros, as nothing poisons our mappings: dropped, they read as zeros again), or a
// sanitized process keeps an eighth of every large picture it ever held.
void ForgetShadow([[maybe_unused]] void* At, [[maybe_unused]] size_t Length) {
#if defined(PWK_ADDRESS_SANITIZER)
  size_t scale = 0, offset = 0;
  __asan_get_shadow_mapping(&scale, &offset);
  const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
  const uintptr_t from = (((reinterpret_cast<uintptr_t>(At) >> scale) + offset) + page - 1) & ~(page - 1);
  const uintptr_t to = (((reinterpret_cast<uintptr_t>(At) + Length) >> scale) + offset) & ~(page - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
#endif
}

void Unmap(void* At, size_t Length) {
  ForgetShadow(At, Length);
  ::munmap(At, Length);
}

constexpr const char* kOutOfMemory = "Zu wenig Arbeitsspeicher";

// Large stores come and go at the same few sizes (a photo decoded, resampled, dropped, then
// the next photo): handing their pages back to the kernel makes the next store of that size
// fault every page in again, and on a virtual machine that returns freed memory to its host
// each of those faults waits for the host too; this cost as much as the whole JPEG decode.
// Freed large mappings are kept instead, up to kKeptBytes (a 6000 x 4000 photo and its
// resampled copy, twice over) in at most kKeptBlocks, and the next store that fits takes
// the smallest of them that is at most twice its size. Kept pages are marked free for the
// kernel to take back under memory pressure (MADV_FREE); pages it took come back zeroed on
// the next touch, pages it left keep their old pixels, so a store that must start zeroed
// is cleared by its taker.
class TKeptMappings {
 public:
  static constexpr size_t kKeptBytes = size_t(256) << 20;
  static constexpr size_t kKeptBlocks = 8;

  // A kept mapping of at least Length bytes (a multiple of the huge page), or nullptr.
  void* Take(size_t Length, size_t& Mapped) {
    std::lock_guard<std::mutex> lock(FLock);
    size_t best = FBlocks.size();
    for (size_t i = 0; i < FBlocks.size(); ++i)
      if (FBlocks[i].Length >= Length && FBlocks[i].Length / 2 <= Length &&
          (best == FBlocks.size() || FBlocks[i].Length < FBlocks[best].Length))
        best = i;
    if (best == FBlocks.size()) return nullptr;
    const TBlock b = FBlocks[best];
    FBlocks.erase(FBlocks.begin() + std::ptrdiff_t(best));
    FBytes -= b.Length;
    Mapped = b.Length;
    return b.At;
  }

  // Keeps a huge-page mapping for the next Take, or unmaps it; the oldest kept go first.
  void Give(void* At, size_t Length) {
    if (Length > kKeptBytes) {
      Unmap(At, Length);
      return;
    }
    ::madvise(At, Length, MADV_FREE);
    std::vector<TBlock> dropped;
    {
      std::lock_guard<std::mutex> lock(FLock);
      FBlocks.push_back(TBlock{At, Length});
      FBytes += Length;
      while (FBytes > kKeptBytes || FBlocks.size() > kKeptBlocks) {
        dropped.push_back(FBlocks.front());
        FBytes -= FBlocks.front().Length;
        FBlocks.erase(FBlocks.begin());
      }
    }
    for (const TBlock& b : dropped) Unmap(b.At, b.Length);
  }

  // Unmaps every kept mapping. Pages marked free stay counted as the process's own until the
  // kernel is short of memory, so an idle process hands them back outright.
  void Clear() {
    std::vector<TBlock> dropped;
    {
      std::lock_guard<std::mutex> lock(FLock);
      dropped.swap(FBlocks);
      FBytes = 0;
    }
    for (const TBlock& b : dropped) Unmap(b.At, b.Length);
  }

 private:
  struct TBlock {
    void* At;
    size_t Length;
  };
  std::mutex FLock;
  std::vector<TBlock> FBlocks;
  size_t FBytes = 0;
};

// Never destroyed: bitmaps freed by static destructors may still give their stores back.
TKeptMappings& KeptMappings() {
  static auto* kept = new TKeptMappings;
  // The kept mappings only save page faults of the next large store: idle, they go.
  static const bool released = (RegisterIdleRelease([] { kept->Clear(); }), true);
  (void)released;
  return *kept;
}

// Large stores come straight from the kernel, 2 MB aligned and marked for transparent huge
// pages: first touching a 100 MB image then costs a few dozen page faults instead of tens
// of thousands. Small ones (below one huge page) are plain page mappings.
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kSmallSection = size_t(256) << 10;

size_t HugeLength(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

void* MapAnonymous(size_t bytes, size_t& mapped) {
  if (bytes < kHugePage) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mapped = bytes;
    return p == MAP_FAILED ? nullptr : p;
  }
  const size_t length = HugeLength(bytes);
  const size_t total = length + kHugePage;
  void* raw = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto base = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t start = (base + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  const size_t head = start - base, tail = total - head - length;
  if (head) Unmap(raw, head);
  if (tail) Unmap(reinterpret_cast<void*>(start + length), tail);
  ::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
  mapped = length;
  return reinterpret_cast<void*>(start);
}

// A large anonymous mapping of Mapped bytes at Bits holding Bytes: the slack of its last huge
// page, or the kernel moving its pages to a longer range (no copy of the pixels, no second
// store beside them).
bool GrowMapping(PColor32& Bits, size_t& Mapped, size_t Bytes) {
  if (Bytes <= Mapped) return true;
  const size_t length = HugeLength(Bytes);
  ForgetShadow(Bits, Mapped);  // the pages may move
  void* p = ::mremap(Bits, Mapped, length, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return false;
  ::madvise(p, length, MADV_HUGEPAGE);
  Bits = static_cast<PColor32>(p);
  Mapped = length;
  return true;
}

// The address sanitizer only sees overruns between blocks of its own allocator: under it
// small surfaces stay plain heap blocks.
constexpr bool UseSmallSurfacePool() {
#if defined(PWK_ADDRESS_SANITIZER)
  return false;
#else
  return true;
#endif
}

void CloseHandle(int& fd) {
  if (fd != -1) {
    ::close(fd);
    fd = -1;
  }
}

}  // namespace

void FillPixelRun(PColor32 Dest, size_t Count, TColor32 Value) {
  constexpr size_t chunk = size_t(1) << 30;
  while (Count > 0) {
    const size_t n = std::min(Count, chunk);
    FillLongs(Dest, static_cast<int32_t>(n), Value);
    Dest += n;
    Count -= n;
  }
}

void MovePixelRun(const TColor32* Source, PColor32 Dest, size_t Count) {
  constexpr size_t chunk = size_t(1) << 30;
  while (Count > 0) {
    const size_t n = std::min(Count, chunk);
    MoveLongs(Source, Dest, static_cast<int32_t>(n));
    Source += n;
    Dest += n;
    Count -= n;
  }
}

// ---------------------------------------------------------------------------------------
// TSmallSurfacePool

struct TSmallSurfacePool::TState {
  static constexpr size_t kClasses = kMaxBytes / kClassBytes;
  struct TChunk {
    size_t Used = 0;  // bytes carved so far (from the chunk's start)
    size_t Live = 0;  // blocks handed out and not released
  };
  mutable std::mutex Lock;
  std::vector<void*> Free[kClasses];
  std::map<uintptr_t, TChunk> Chunks;  // by start address, each kChunkBytes aligned
  uintptr_t Current = 0;               // the chunk new blocks are carved from (0: none)
  uintptr_t Spare = 0;                 // an emptied chunk kept for the next one (0: none)

  // A fresh chunk, 2 MB aligned so that it can be one huge page, faulted in now.
  static uintptr_t MapChunk() {
    size_t mapped = 0;
    void* p = MapAnonymous(kChunkBytes, mapped);
    if (!p) return 0;
#ifdef MADV_POPULATE_WRITE
    // Older kernels refuse the advice: the pages then fault in on first use as before.
    ::madvise(p, kChunkBytes, MADV_POPULATE_WRITE);
#endif
    return reinterpret_cast<uintptr_t>(p);
  }

  // Blocks of an emptied chunk leave the free lists; the chunk becomes the spare, or is
  // unmapped when there is one already.
  void Retire(uintptr_t At) {
    for (auto& list : Free)
      std::erase_if(list, [At](void* b) {
        const auto a = reinterpret_cast<uintptr_t>(b);
        return a >= At && a < At + kChunkBytes;
      });
    if (At == Current) {
      Chunks[At].Used = 0;
      return;
    }
    if (!Spare) {
      Spare = At;
      Chunks[At].Used = 0;
      return;
    }
    Chunks.erase(At);
    Unmap(reinterpret_cast<void*>(At), kChunkBytes);
  }
};

TSmallSurfacePool::TSmallSurfacePool() : FState(std::make_unique<TState>()) {}

TSmallSurfacePool::~TSmallSurfacePool() {
  for (const auto& [at, chunk] : FState->Chunks) Unmap(reinterpret_cast<void*>(at), kChunkBytes);
}

void* TSmallSurfacePool::Allocate(size_t Bytes) {
  if (Bytes == 0 || Bytes > kMaxBytes) return nullptr;
  const size_t cls = (Bytes - 1) / kClassBytes, size = (cls + 1) * kClassBytes;
  TState& s = *FState;
  std::lock_guard<std::mutex> lock(s.Lock);
  if (!s.Free[cls].empty()) {
    void* b = s.Free[cls].back();
    s.Free[cls].pop_back();
    ++s.Chunks[reinterpret_cast<uintptr_t>(b) & ~uintptr_t(kChunkBytes - 1)].Live;
    return b;
  }
  if (!s.Current || s.Chunks[s.Current].Used + size > kChunkBytes) {
    // A chunk left behind with no live blocks would never be retired: do it now.
    if (s.Current && s.Chunks[s.Current].Live == 0) {
      const uintptr_t old = s.Current;
      s.Current = 0;
      s.Retire(old);
    }
    if (s.Spare) {
      s.Current = s.Spare;
      s.Spare = 0;
    } else {
      const uintptr_t at = TState::MapChunk();
      if (!at) return nullptr;
      s.Chunks[at] = TState::TChunk{};
      s.Current = at;
    }
  }
  TState::TChunk& c = s.Chunks[s.Current];
  void* b = reinterpret_cast<void*>(s.Current + c.Used);
  c.Used += size;
  ++c.Live;
  return b;
}

void TSmallSurfacePool::Release(void* Block, size_t Bytes) {
  if (!Block) return;
  const size_t cls = (Bytes - 1) / kClassBytes;
  TState& s = *FState;
  std::lock_guard<std::mutex> lock(s.Lock);
  const uintptr_t at = reinterpret_cast<uintptr_t>(Block) & ~uintptr_t(kChunkBytes - 1);
  auto it = s.Chunks.find(at);
  if (it == s.Chunks.end()) return;
  s.Free[cls].push_back(Block);
  if (--it->second.Live == 0) s.Retire(at);
}

size_t TSmallSurfacePool::MappedChunks() const {
  std::lock_guard<std::mutex> lock(FState->Lock);
  return FState->Chunks.size();
}

TSmallSurfacePool& TSmallSurfacePool::Shared() {
  static auto* pool = new TSmallSurfacePool;
  return *pool;
}

// ---------------------------------------------------------------------------------------
// TCustomBackend

TCustomBackend::TCustomBackend() {
  FRefCounted = true;
  // The owner's reference; construction's own unit is dropped by AfterConstruction.
  FRefCount.fetch_add(1, std::memory_order_relaxed);
}

TCustomBackend::TCustomBackend(TCustomBitmap32* Owner) : TCustomBackend() { FOwner = Owner; }

void TCustomBackend::AfterConstruction() {
  TThreadPersistent::AfterConstruction();
  if (FOwner) FOwner->SetBackend(this);
}

size_t TCustomBackend::SurfaceBytes(int32_t NewWidth, int32_t NewHeight) {
  size_t pixels = 0, bytes = 0;
  if (NewWidth < 0 || NewHeight < 0 ||
      __builtin_mul_overflow(static_cast<size_t>(NewWidth), static_cast<size_t>(NewHeight), &pixels) ||
      __builtin_mul_overflow(pixels, size_t(4), &bytes) || bytes > static_cast<size_t>(PTRDIFF_MAX))
    throw EOutOfMemory(kOutOfMemory);
  return bytes;
}

void TCustomBackend::Changing() {
  if (OnChanging) OnChanging(this);
}

void TCustomBackend::ChangeSize(int32_t& Width, int32_t& Height, int32_t NewWidth, int32_t NewHeight,
                                bool ClearBuffer) {
  try {
    Changing();
    FreeSurface();
    Width = 0;
    Height = 0;
    if (NewWidth > 0 && NewHeight > 0) AllocateSurface(NewWidth, NewHeight, ClearBuffer);
    Width = NewWidth;
    Height = NewHeight;
  } catch (...) {
    Changed();
    throw;
  }
  Changed();
}

bool TCustomBackend::ResizeInPlace(int32_t& Width, int32_t& Height, int32_t NewWidth, int32_t NewHeight) {
  if (!FBits || NewWidth <= 0 || NewHeight <= 0) return false;
  const size_t bytes = SurfaceBytes(NewWidth, NewHeight);
  Changing();
  if (!GrowSurfaceInPlace(NewWidth, NewHeight, bytes)) {
    Changed();
    return false;
  }
  Width = NewWidth;
  Height = NewHeight;
  Changed();
  return true;
}

void TCustomBackend::Clear() {
  if (FOwner) {
    ChangeSize(FOwner->FWidth, FOwner->FHeight, 0, 0, false);
  } else {
    int32_t w = 0, h = 0;
    ChangeSize(w, h, 0, 0, false);
  }
}

void TCustomBackend::Assign(TObject* Source) {
  if (auto* src = dynamic_cast<TCustomBackend*>(Source)) {
    if (FOwner) {
      const int32_t w = src->FOwner ? src->FOwner->Width() : 0;
      const int32_t h = src->FOwner ? src->FOwner->Height() : 0;
      ChangeSize(FOwner->FWidth, FOwner->FHeight, w, h, false);
      if (!src->Empty() && src->FBits && FBits) MovePixelRun(src->FBits, FBits, PixelCount(w, h));
    }
    return;
  }
  TThreadPersistent::Assign(Source);
}

// ---------------------------------------------------------------------------------------
// TMemoryBackend

TMemoryBackend::~TMemoryBackend() { Clear(); }

void TMemoryBackend::AllocateSurface(int32_t NewWidth, int32_t NewHeight, bool ClearBuffer) {
  const size_t bytes = SurfaceBytes(NewWidth, NewHeight);
  void* p = nullptr;
  if (bytes >= kHugePage) {
    p = KeptMappings().Take(HugeLength(bytes), FMappedBytes);
    if (!p) p = MapAnonymous(bytes, FMappedBytes);
    if (!p) throw EOutOfMemory(kOutOfMemory);
  } else if (UseSmallSurfacePool() && bytes <= TSmallSurfacePool::kMaxBytes &&
             (p = TSmallSurfacePool::Shared().Allocate(bytes)) != nullptr) {
    FPooledBytes = bytes;
  } else if (posix_memalign(&p, 64, bytes) != 0 || !p) {
    // Cache-line alignment lets the vector fills and blends run on whole lines.
    throw EOutOfMemory(kOutOfMemory);
  }
  FBits = static_cast<PColor32>(p);
  if (ClearBuffer) FillPixelRun(FBits, PixelCount(NewWidth, NewHeight), 0xFF000000u);
}

void TMemoryBackend::FreeSurface() {
  if (FPooledBytes)
    TSmallSurfacePool::Shared().Release(FBits, FPooledBytes);
  else if (FMappedBytes >= kHugePage)
    KeptMappings().Give(FBits, FMappedBytes);
  else if (FMappedBytes)
    Unmap(FBits, FMappedBytes);
  else
    std::free(FBits);
  FBits = nullptr;
  FMappedBytes = 0;
  FPooledBytes = 0;
}

bool TMemoryBackend::GrowSurfaceInPlace(int32_t /*NewWidth*/, int32_t /*NewHeight*/, size_t NewBytes) {
  return FPooledBytes == 0 && FMappedBytes >= kHugePage && GrowMapping(FBits, FMappedBytes, NewBytes);
}

// ---------------------------------------------------------------------------------------
// TMMFBackend

TMMFBackend::TMMFBackend(TCustomBitmap32* Owner, bool IsTemporary, const std::string& MapFileName)
    : TMemoryBackend(Owner), FMapIsTemporary(IsTemporary), FMapFileName(MapFileName) {
  InitializeFileMapping(FMapHandle, FMapFileHandle, FMapFileName);
}

TMMFBackend::~TMMFBackend() {
  Clear();
  // A temporary file was unlinked when it was made; its name may belong to someone else
  // by now.
  DeinitializeFileMapping(FMapHandle, FMapFileHandle, FMapIsTemporary ? std::string() : FMapFileName);
}

void TMMFBackend::InitializeFileMapping(int& MapHandle, int& MapFileHandle, std::string& MapFileName) {
  MapHandle = -1;
  MapFileHandle = -1;
  if (!MapFileName.empty()) {
    const std::filesystem::path folder = std::filesystem::path(MapFileName).parent_path();
    std::error_code ec;
    // A folder that cannot be made shows up as the file that cannot be created.
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  }
}

void TMMFBackend::DeinitializeFileMapping(int MapHandle, int MapFileHandle, const std::string& MapFileName) {
  CloseHandle(MapHandle);
  CloseHandle(MapFileHandle);
  if (!MapFileName.empty()) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(MapFileName, ec)) std::filesystem::remove(MapFileName, ec);
  }
}

void TMMFBackend::CreateFileMapping(int& MapHandle, int& MapFileHandle, std::string& MapFileName, bool IsTemporary,
                                    int32_t NewWidth, int32_t NewHeight) {
  CloseHandle(MapHandle);
  CloseHandle(MapFileHandle);
  const size_t bytes = SurfaceBytes(NewWidth, NewHeight);

  if (!MapFileName.empty() || IsTemporary) {
    int fd = -1;
    if (MapFileName.empty()) {
      // A fresh name, created exclusively with mode 0600.
      std::string pattern = PlatformFolders::TempFolder() + "Bitmap32-XXXXXX";
      fd = ::mkostemp(pattern.data(), O_CLOEXEC);
      if (fd >= 0) MapFileName = pattern;
    } else {
      ::unlink(MapFileName.c_str());
      fd = ::open(MapFileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd >= 0) {
      // Deleted on close: the pixels live as long as the descriptors.
      if (IsTemporary) ::unlink(MapFileName.c_str());
      MapFileHandle = fd;
    } else {
      if (!IsTemporary) throw EBitmapException(Format("Failed to create map file (%s)", MapFileName));
      if (!MapFileName.empty()) ::unlink(MapFileName.c_str());
      MapFileName.clear();
    }
  }

  const int fd = MapFileHandle != -1 ? ::fcntl(MapFileHandle, F_DUPFD_CLOEXEC, 0) : ::memfd_create("Bitmap32", MFD_CLOEXEC);
  if (fd < 0) throw EBitmapException("Failed to map file");
  // Reserving the space now turns a full disk or memory into this error instead of a
  // fault on first touch of a page.
  if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0 || ::posix_fallocate(fd, 0, static_cast<off_t>(bytes)) != 0) {
    ::close(fd);
    throw EBitmapException("Failed to map file");
  }
  MapHandle = fd;
}

void TMMFBackend::DoCreateFileMapping(int32_t NewWidth, int32_t NewHeight) {
  CreateFileMapping(FMapHandle, FMapFileHandle, FMapFileName, FMapIsTemporary, NewWidth, NewHeight);
}

void TMMFBackend::AllocateSurface(int32_t NewWidth, int32_t NewHeight, bool ClearBuffer) {
  try {
    DoCreateFileMapping(NewWidth, NewHeight);
  } catch (const Exception&) {
    if (!FMapFileName.empty() || FMapIsTemporary) throw;
    FMapIsTemporary = true;
    DoCreateFileMapping(NewWidth, NewHeight);
  }
  const size_t bytes = SurfaceBytes(NewWidth, NewHeight);
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, FMapHandle, 0);
  if (p == MAP_FAILED) throw EBitmapException("Failed to map view of file.");
  FBits = static_cast<PColor32>(p);
  FViewBytes = bytes;
  if (ClearBuffer) FillPixelRun(FBits, PixelCount(NewWidth, NewHeight), 0xFF000000u);
}

void TMMFBackend::FreeSurface() {
  if (FBits) Unmap(FBits, FViewBytes);
  FBits = nullptr;
  FViewBytes = 0;
}

// ---------------------------------------------------------------------------------------
// TGDIBackend

namespace {
std::atomic<uintptr_t> gNextSectionHandle{0};
}  // namespace

TGDIBackend::TGDIBackend() = default;

TGDIBackend::TGDIBackend(TCustomBitmap32* Owner) : TCustomBackend(Owner) {}

TGDIBackend::~TGDIBackend() {
  DeleteCanvas();
  Clear();
}

void TGDIBackend::AllocateSurface(int32_t NewWidth, int32_t NewHeight, bool /*ClearBuffer*/) {
  FBitmapInfo.bmiHeader.biWidth = NewWidth;
  FBitmapInfo.bmiHeader.biHeight = -NewHeight;
  FBitmapInfo.bmiHeader.biSizeImage = static_cast<uint32_t>(PixelCount(NewWidth, NewHeight) * 4);
  PrepareSection(NewWidth, NewHeight);
  const size_t bytes = SurfaceBytes(NewWidth, NewHeight);
  // Fresh pages: zero-filled and page-aligned, as a new section is.
  void* p = nullptr;
  if (FMapHandle != -1) {
    p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, FMapHandle, 0);
    if (p == MAP_FAILED) p = nullptr;
    FSectionBytes = bytes;
  } else if (bytes < kSmallSection) {
    // Small sections come from the small-surface pool (page-aligned blocks of memory that
    // is present already) or else from the heap, zero-filled: a mapping of their own would
    // cost system calls and a page fault per page on every thumbnail.
    if (UseSmallSurfacePool() && bytes <= TSmallSurfacePool::kMaxBytes) {
      p = TSmallSurfacePool::Shared().Allocate(bytes);
      FSectionPooled = p != nullptr;
    }
    if (!p) {
      if (posix_memalign(&p, 4096, bytes) != 0) p = nullptr;
#ifdef MADV_POPULATE_WRITE
      // Heap pages met for the first time are made present in one call rather than by a
      // fault per page; pages the heap had already are left as they are.
      if (p) ::madvise(p, bytes, MADV_POPULATE_WRITE);
#endif
      FSectionOnHeap = p != nullptr;
    }
    if (p) std::memset(p, 0, bytes);
    FSectionBytes = bytes;
  } else {
    if (bytes >= kHugePage) p = KeptMappings().Take(HugeLength(bytes), FSectionBytes);
    // A kept store holds the pixels of its last picture; a section starts out zeroed.
    if (p)
      std::memset(p, 0, bytes);
    else
      p = MapAnonymous(bytes, FSectionBytes);
    FSectionKeepable = p && bytes >= kHugePage;
  }
  if (!p) throw EBitmapException("Can't allocate the DIB handle");
  // The memory device context that holds the section.
  const HDC dc = PlatformCanvas::CreateMemoryDC();
  if (dc == HDC::None) {
    ReleaseSection(p);
    throw EBitmapException("Can't create compatible DC");
  }
  PlatformCanvas::SelectSurface(dc, {static_cast<uint32_t*>(p), NewWidth, NewHeight});
  FHDC = dc;
  FBits = static_cast<PColor32>(p);
  FBitmapHandle = ++gNextSectionHandle;
}

bool TGDIBackend::GrowSurfaceInPlace(int32_t NewWidth, int32_t NewHeight, size_t NewBytes) {
  if (!FSectionKeepable || FHDC == HDC::None || !GrowMapping(FBits, FSectionBytes, NewBytes)) return false;
  FBitmapInfo.bmiHeader.biWidth = NewWidth;
  FBitmapInfo.bmiHeader.biHeight = -NewHeight;
  FBitmapInfo.bmiHeader.biSizeImage = static_cast<uint32_t>(PixelCount(NewWidth, NewHeight) * 4);
  PlatformCanvas::SelectSurface(FHDC, {reinterpret_cast<uint32_t*>(FBits), NewWidth, NewHeight});
  // A section of another size is another section to whoever keeps its number.
  FBitmapHandle = ++gNextSectionHandle;
  return true;
}

void TGDIBackend::ReleaseSection(void* Bits) {
  if (FSectionPooled)
    TSmallSurfacePool::Shared().Release(Bits, FSectionBytes);
  else if (FSectionOnHeap)
    std::free(Bits);
  else if (FSectionKeepable)
    KeptMappings().Give(Bits, FSectionBytes);
  else
    Unmap(Bits, FSectionBytes);
  FSectionBytes = 0;
  FSectionOnHeap = false;
  FSectionPooled = false;
  FSectionKeepable = false;
}

void TGDIBackend::FreeSurface() {
  if (FHDC != HDC::None) PlatformCanvas::DeleteDC(FHDC);
  FHDC = HDC::None;
  if (FBits) ReleaseSection(FBits);
  FBits = nullptr;
  FBitmapHandle = 0;
}

// ---------------------------------------------------------------------------------------
// TGDIMMFBackend

TGDIMMFBackend::TGDIMMFBackend(TCustomBitmap32* Owner, bool IsTemporary, const std::string& MapFileName)
    : TGDIBackend(Owner), FMapIsTemporary(IsTemporary), FMapFileName(MapFileName) {
  TMMFBackend::InitializeFileMapping(FMapHandle, FMapFileHandle, FMapFileName);
}

TGDIMMFBackend::~TGDIMMFBackend() {
  Clear();
  TMMFBackend::DeinitializeFileMapping(FMapHandle, FMapFileHandle,
                                       FMapIsTemporary ? std::string() : FMapFileName);
  FMapHandle = -1;
}

void TGDIMMFBackend::PrepareSection(int32_t NewWidth, int32_t NewHeight) {
  TMMFBackend::CreateFileMapping(FMapHandle, FMapFileHandle, FMapFileName, FMapIsTemporary, NewWidth, NewHeight);
}

// ---------------------------------------------------------------------------------------
// Switching backends

void RequireBackendSupport(TCustomBitmap32* Bitmap, std::initializer_list<TGUID> Interfaces,
                           TBackendRequireMode Mode, bool ReleasePixels, IPtr<TCustomBackend>& SavedBackend) {
  SavedBackend = nullptr;
  TCustomBackend* backend = Bitmap->Backend();
  auto offers = [backend](const TGUID& iid) {
    IInterface* obj = nullptr;
    if (!backend || backend->QueryInterface(iid, &obj) != S_OK || !obj) return false;
    obj->_Release();
    return true;
  };
  const bool qualifies = Mode == brmAll ? std::all_of(Interfaces.begin(), Interfaces.end(), offers)
                                        : std::any_of(Interfaces.begin(), Interfaces.end(), offers);
  if (qualifies) return;
  if (ReleasePixels) Bitmap->SetSize(0, 0);
  SavedBackend = Bitmap->ReleaseBackend();
  try {
    // The new backend attaches itself, taking over size and pixels.
    Bitmap->PlatformBackendClass()(Bitmap);
  } catch (...) {
    // The bitmap still has its backend: nothing to restore.
    SavedBackend = nullptr;
    throw;
  }
}

void RestoreBackend(TCustomBitmap32* Bitmap, IPtr<TCustomBackend>& SavedBackend) {
  TCustomBackend* saved = SavedBackend.get();
  if (!saved) return;
  if (saved == Bitmap->Backend()) {
    SavedBackend = nullptr;
    return;
  }
  // The bitmap keeps the reference it is given as the owner's.
  saved->_AddRef();
  try {
    Bitmap->SetBackend(saved);
  } catch (...) {
    saved->_Release();
    throw;
  }
  SavedBackend = nullptr;
}
