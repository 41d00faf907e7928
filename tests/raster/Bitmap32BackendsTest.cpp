#include "raster/Raster32.Backends.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "framework/IdleMemory.h"
#include "tests/support/TestSupport.h"

// The address sanitizer's shadow of our own mappings.
#if defined(__SANITIZE_ADDRESS__)
#define PWK_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PWK_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(PWK_TEST_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstdint>
#endif

namespace bitmap32_backends_test {

namespace {

struct TBitmapDeleter {
  void operator()(TCustomBitmap32* b) const { delete b; }
};
template <class T>
using TOwned = std::unique_ptr<T, TBitmapDeleter>;

// A bitmap whose backend is made with arguments.
template <class TBackend, class... A>
TOwned<TCustomBitmap32> BitmapOver(A... args) {
  TOwned<TCustomBitmap32> b(New<TCustomBitmap32>());
  New<TBackend>(b.get(), args...);
  return b;
}

// The memory file refuses once, as a full paging area would.
class TRefusingMMFBackend : public TMMFBackend {
 public:
  using TMMFBackend::TMMFBackend;
  int Calls = 0;

 protected:
  void DoCreateFileMapping(int32_t NewWidth, int32_t NewHeight) override {
    if (++Calls == 1) throw EBitmapException("Failed to map file");
    TMMFBackend::DoCreateFileMapping(NewWidth, NewHeight);
  }
};

bool AllPixels(const TCustomBitmap32& b, TColor32 value) {
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x)
      if (b.GetPixel(x, y) != value) return false;
  return true;
}

TEST(Bitmap32Backends, PlatformSectionStartsTransparentMemoryOpaque) {
  TOwned<TBitmap32> platform(New<TBitmap32>(3, 3));
  TOwned<TCustomBitmap32> memory(New<TCustomBitmap32>(3, 3));
  EXPECT_TRUE(AllPixels(*platform, 0));
  EXPECT_TRUE(AllPixels(*memory, 0xFF000000u));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(memory->Bits()) % 64, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(platform->Bits()) % 4096, 0u);

  platform->SetSize(0, 5);
  memory->SetSize(0, 5);
  EXPECT_EQ(platform->Bits(), nullptr);
  EXPECT_EQ(memory->Bits(), nullptr);
  EXPECT_TRUE(platform->Backend()->Empty());
  EXPECT_FALSE(memory->Backend()->Empty());  // a memory backend is never empty itself
  EXPECT_TRUE(memory->Empty());
  EXPECT_EQ(platform->BitmapHandle(), 0u);
}

// Large stores freed are kept for the next one of about their size; whichever backend
// freed it, a store taken again starts as a fresh one of the taker's: a platform section
// zeroed, memory opaque black. Sizes: huge-page multiples and not, one that takes a larger
// kept store, one below the huge page (never kept).
TEST(Bitmap32Backends, LargeStoresTakenAgainStartAsFreshOnes) {
  struct Case {
    bool freedByPlatform;
    int32_t freedW, freedH;
    bool takenByPlatform;
    int32_t takenW, takenH;
  } cases[] = {
      {true, 1500, 1000, true, 1500, 1000},  {false, 1500, 1000, true, 1500, 1000},
      {true, 1500, 1000, false, 1500, 1000}, {false, 1024, 512, false, 1024, 512},
      {false, 1500, 1000, true, 1000, 1000}, {true, 1500, 1000, true, 700, 500},
  };
  for (const Case& c : cases) {
    TOwned<TCustomBitmap32> freed(c.freedByPlatform ? New<TBitmap32>(c.freedW, c.freedH)
                                                    : New<TCustomBitmap32>(c.freedW, c.freedH));
    freed->Clear(0x12345678u);
    freed->SetSize(0, 0);
    TOwned<TCustomBitmap32> taken(c.takenByPlatform ? New<TBitmap32>(c.takenW, c.takenH)
                                                    : New<TCustomBitmap32>(c.takenW, c.takenH));
    ASSERT_NE(taken->Bits(), nullptr);
    EXPECT_TRUE(AllPixels(*taken, c.takenByPlatform ? 0u : 0xFF000000u))
        << c.freedW << "x" << c.freedH << " -> " << c.takenW << "x" << c.takenH << " " << c.takenByPlatform;
    freed.reset();
    taken.reset();
  }
}

TEST(Bitmap32Backends, SectionHeaderAndHandleFollowTheSize) {
  TOwned<TBitmap32> b(New<TBitmap32>());
  int handleChanges = 0;
  b->OnHandleChanged = [&](TObject*) { ++handleChanges; };
  b->SetSize(7, 5);
  const TBitmapInfoHeader h = b->BitmapInfo().bmiHeader;
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biWidth, 7);
  EXPECT_EQ(h.biHeight, -5);
  EXPECT_EQ(h.biPlanes, 1);
  EXPECT_EQ(h.biBitCount, 32);
  EXPECT_EQ(h.biCompression, 0u);
  EXPECT_EQ(h.biSizeImage, 7u * 5u * 4u);
  const uintptr_t first = b->BitmapHandle();
  EXPECT_NE(first, 0u);
  b->SetSize(8, 5);
  EXPECT_NE(b->BitmapHandle(), first);
  EXPECT_EQ(handleChanges, 2);
}

TEST(Bitmap32Backends, SwitchingBackendsKeepsThePixels) {
  TOwned<TBitmap32> b(New<TBitmap32>(4, 4));
  for (int32_t i = 0; i < 16; ++i) b->Bits()[i] = 0x01010101u * static_cast<uint32_t>(i + 1);
  IPtr<TCustomBackend> old = b->ReleaseBackend();
  EXPECT_EQ(old->RefCount(), 2);
  New<TMemoryBackend>(b.get());
  EXPECT_NE(dynamic_cast<TMemoryBackend*>(b->Backend()), nullptr);
  EXPECT_EQ(b->Width(), 4);
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(b->Bits()[i], 0x01010101u * static_cast<uint32_t>(i + 1));
  // The released backend lives on with its pixels and without an owner.
  EXPECT_EQ(old->RefCount(), 1);
  EXPECT_EQ(old->Owner(), nullptr);
  EXPECT_EQ(old->Bits()[15], 0x10101010u);
  EXPECT_EQ(b->ClipRect(), MakeRect(0, 0, 4, 4));
}

TEST(Bitmap32Backends, RequireAndRestoreSwapForOneOperation) {
  TOwned<TBitmap32> b(New<TBitmap32>(TBitmap32::GetPlatformBackendClass()));
  New<TMemoryBackend>(b.get());
  b->SetSize(2, 2);
  b->Clear(0xFF112233u);
  IPtr<TCustomBackend> saved;
  RequireBackendSupport(b.get(), {IBitmapContextSupport::IID}, brmAll, false, saved);
  ASSERT_TRUE(saved);
  EXPECT_NE(dynamic_cast<TGDIBackend*>(b->Backend()), nullptr);
  EXPECT_TRUE(AllPixels(*b, 0xFF112233u));
  b->SetPixel(1, 1, 0xFF445566u);
  TCustomBackend* original = saved.get();
  RestoreBackend(b.get(), saved);
  EXPECT_FALSE(saved);
  EXPECT_EQ(b->Backend(), original);
  EXPECT_EQ(original->RefCount(), 1);
  EXPECT_EQ(b->GetPixel(1, 1), 0xFF445566u);

  // A backend that qualifies stays; ReleasePixels empties before the switch.
  IPtr<TCustomBackend> none;
  RequireBackendSupport(b.get(), {}, brmAll, false, none);
  EXPECT_FALSE(none);
  RequireBackendSupport(b.get(), {IBitmapContextSupport::IID}, brmAny, true, saved);
  EXPECT_TRUE(b->Empty());
  RestoreBackend(b.get(), saved);
  EXPECT_EQ(b->Backend(), original);
}

TEST(Bitmap32Backends, AnonymousMappingHoldsThePixels) {
  auto b = BitmapOver<TMMFBackend>(false, std::string());
  b->SetSize(3, 2);
  auto* mmf = static_cast<TMMFBackend*>(b->Backend());
  EXPECT_TRUE(mmf->MapFileName().empty());
  EXPECT_FALSE(mmf->MapIsTemporary());
  ASSERT_NE(mmf->MapHandle(), -1);
  EXPECT_EQ(mmf->MapFileHandle(), -1);
  EXPECT_TRUE(AllPixels(*b, 0xFF000000u));
  b->SetPixel(2, 1, 0x12345678u);
  TColor32 stored = 0;
  ASSERT_EQ(pread(mmf->MapHandle(), &stored, 4, 5 * 4), 4);
  EXPECT_EQ(stored, 0x12345678u);
  EXPECT_EQ(lseek(mmf->MapHandle(), 0, SEEK_END), 3 * 2 * 4);
}

#if defined(PWK_TEST_ADDRESS_SANITIZER)
// How many of the address sanitizer's shadow pages that lie wholly within the shadow of
// [At, At + Length) are resident.
size_t ResidentShadowPages(uintptr_t At, size_t Length) {
  size_t scale = 0, offset = 0;
  __asan_get_shadow_mapping(&scale, &offset);
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t from = ((At >> scale) + offset + page - 1) & ~(page - 1);
  const uintptr_t to = (((At + Length) >> scale) + offset) & ~(page - 1);
  if (to <= from) return 0;
  std::vector<unsigned char> resident((to - from) / page);
  if (mincore(reinterpret_cast<void*>(from), to - from, resident.data()) != 0) return SIZE_MAX;
  return size_t(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

// A store that goes back to the kernel takes the sanitizer's shadow of its pixels along (the
// sanitized worker kept an eighth of every large picture it had held): one too large to be
// kept goes at once, a kept one when idle memory is released; on the memory backend and on
// an anonymous memory-file mapping.
TEST(Bitmap32Backends, AStoreGivenBackTakesTheSanitizersShadowAlong) {
  struct Case {
    bool mapFile;
    int32_t w, h;
  } cases[] = {{false, 8192, 9000}, {false, 2048, 2048}, {true, 8192, 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.mapFile ? " memory file" : " memory"));
    TOwned<TCustomBitmap32> b =
        c.mapFile ? BitmapOver<TMMFBackend>(false, std::string()) : TOwned<TCustomBitmap32>(New<TCustomBitmap32>());
    b->SetSize(c.w, c.h);
    ASSERT_NE(b->Bits(), nullptr);
    b->Clear(0x12345678u);
    for (int32_t y = 0; y < c.h; y += 64) b->SetPixel(y % c.w, y, 0x01020304u);
    const uintptr_t at = reinterpret_cast<uintptr_t>(b->Bits());
    const size_t length = size_t(c.w) * size_t(c.h) * 4;
    ASSERT_GT(ResidentShadowPages(at, length), 0u) << "the pixels were checked against their shadow";
    b.reset();
    ReleaseIdleMemory();
    EXPECT_EQ(ResidentShadowPages(at, length), 0u);
  }
}
#endif

TEST(Bitmap32Backends, RefusedMemoryRetriesOnceWithATemporaryFile) {
  TOwned<TCustomBitmap32> b(New<TCustomBitmap32>());
  auto* backend = New<TRefusingMMFBackend>(b.get(), false, std::string());
  b->SetSize(4, 4);
  EXPECT_EQ(backend->Calls, 2);
  EXPECT_TRUE(backend->MapIsTemporary());
  EXPECT_FALSE(backend->MapFileName().empty());  // the generated name is kept
  EXPECT_NE(backend->MapFileHandle(), -1);
  // Deleted on close: no file of that name remains while the pixels are in use.
  EXPECT_FALSE(std::filesystem::exists(backend->MapFileName()));
  EXPECT_TRUE(AllPixels(*b, 0xFF000000u));
}

TEST(Bitmap32Backends, NamedMapFileGetsItsFoldersAndGoesAtDestruction) {
  testsupport::TempDir dir;
  const std::string name = dir.File("a/b/pixels.map");
  {
    auto b = BitmapOver<TMMFBackend>(false, name);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("a/b")));
    b->SetSize(5, 3);
    EXPECT_EQ(std::filesystem::file_size(name), 5u * 3u * 4u);
    b->SetPixel(0, 0, 0xCAFEBABEu);
    std::string bytes = testsupport::ReadFile(name);
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xBE);
    b->SetSize(2, 2);  // a new mapping in a new file of the same name
    EXPECT_EQ(std::filesystem::file_size(name), 16u);
  }
  EXPECT_FALSE(std::filesystem::exists(name));
}

TEST(Bitmap32Backends, FailuresLeaveNoPixelsAndStillNotify) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("file"), "x");
  const std::string name = dir.File("file/pixels.map");  // a folder that is a file
  auto b = BitmapOver<TMMFBackend>(false, name);
  int backendChanges = 0;
  TNotifyEvent bound = b->Backend()->OnChange;
  b->Backend()->OnChange = [&backendChanges, bound](TObject* sender) {
    ++backendChanges;
    bound(sender);
  };
  try {
    b->SetSize(4, 4);
    ADD_FAILURE();
  } catch (const EBitmapException& e) {
    EXPECT_EQ(e.Message(), "Failed to create map file (" + name + ")");
  }
  EXPECT_EQ(b->Width(), 0);
  EXPECT_EQ(b->Height(), 0);
  EXPECT_EQ(b->Bits(), nullptr);
  EXPECT_EQ(backendChanges, 1);

  // A temporary file that cannot be created falls back to memory.
  auto t = BitmapOver<TMMFBackend>(true, name);
  t->SetSize(2, 2);
  EXPECT_TRUE(static_cast<TMMFBackend*>(t->Backend())->MapFileName().empty());
  EXPECT_TRUE(AllPixels(*t, 0xFF000000u));
}

TEST(Bitmap32Backends, SectionInAMappedFileIsZeroFilled) {
  testsupport::TempDir dir;
  const std::string name = dir.File("section.map");
  {
    TOwned<TBitmap32> b(New<TBitmap32>());
    New<TGDIMMFBackend>(b.get(), false, name);
    b->SetSize(3, 3);
    EXPECT_TRUE(AllPixels(*b, 0));
    EXPECT_EQ(std::filesystem::file_size(name), 36u);
    EXPECT_NE(b->BitmapHandle(), 0u);
    b->SetPixel(1, 0, 0x0A0B0C0Du);
    std::string bytes = testsupport::ReadFile(name);
    EXPECT_EQ(static_cast<uint8_t>(bytes[4]), 0x0D);
  }
  EXPECT_FALSE(std::filesystem::exists(name));

  TOwned<TBitmap32> t(New<TBitmap32>());
  New<TGDIMMFBackend>(t.get(), true, std::string());
  t->SetSize(2, 2);
  EXPECT_TRUE(AllPixels(*t, 0));
  EXPECT_FALSE(std::filesystem::exists(static_cast<TGDIMMFBackend*>(t->Backend())->MapFileName()));
}

}  // namespace

namespace {
// Small surfaces freed and taken again (from the small-surface pool where it is used)
// start as fresh ones of the taker's, whichever backend freed them; sizes at the pool's
// 4 KB class edges, the thumbnail size and the largest pooled size.
TEST(Bitmap32Backends, SmallSurfacesTakenAgainStartAsFreshOnes) {
  const int32_t sizes[][2] = {{1, 1}, {1024, 1}, {1025, 1}, {96, 72}, {256, 256}, {257, 255}};
  for (const auto& s : sizes)
    for (int order = 0; order < 4; ++order) {
      const bool freedByPlatform = order & 1, takenByPlatform = order & 2;
      TOwned<TCustomBitmap32> freed(freedByPlatform ? New<TBitmap32>(s[0], s[1]) : New<TCustomBitmap32>(s[0], s[1]));
      freed->Clear(0x12345678u);
      freed.reset();
      TOwned<TCustomBitmap32> taken(takenByPlatform ? New<TBitmap32>(s[0], s[1]) : New<TCustomBitmap32>(s[0], s[1]));
      ASSERT_NE(taken->Bits(), nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(taken->Bits()) % (takenByPlatform ? 4096 : 64), 0u);
      EXPECT_TRUE(AllPixels(*taken, takenByPlatform ? 0u : 0xFF000000u))
          << s[0] << "x" << s[1] << " freed by platform " << freedByPlatform << " taken by platform "
          << takenByPlatform;
    }
}

// Blocks of the pool: page-aligned, a freed block is the next one of its class, blocks
// alive together never overlap (each keeps its own fill), sizes outside the pool refused.
TEST(SmallSurfacePool, BlocksAreAlignedDistinctAndReused) {
  TSmallSurfacePool pool;
  constexpr size_t kPage = TSmallSurfacePool::kClassBytes, kMax = TSmallSurfacePool::kMaxBytes;
  EXPECT_EQ(pool.Allocate(0), nullptr);
  EXPECT_EQ(pool.Allocate(kMax + 1), nullptr);
  const size_t sizes[] = {1, kPage - 1, kPage, kPage + 1, 2 * kPage, 96 * 72 * 4, kMax - 1, kMax};
  struct TBlock {
    uint8_t* At;
    size_t Bytes;
    uint8_t Fill;
  };
  std::vector<TBlock> blocks;
  for (int round = 0; round < 12; ++round)
    for (size_t bytes : sizes) {
      auto* p = static_cast<uint8_t*>(pool.Allocate(bytes));
      ASSERT_NE(p, nullptr) << bytes;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kPage, 0u) << bytes;
      const auto fill = static_cast<uint8_t>(blocks.size() * 7 + 1);
      std::memset(p, fill, bytes);
      blocks.push_back({p, bytes, fill});
    }
  for (const TBlock& b : blocks)
    for (size_t i = 0; i < b.Bytes; ++i)
      ASSERT_EQ(b.At[i], b.Fill) << "block of " << b.Bytes << " overwritten at " << i;
  // Freed: the next block of the same class (not just the same size) is that one.
  const size_t classEdges[][2] = {{kPage, 1}, {kPage + 1, 2 * kPage}, {kMax, kMax - kPage + 1}};
  for (const auto& e : classEdges) {
    void* p = pool.Allocate(e[0]);
    ASSERT_NE(p, nullptr);
    pool.Release(p, e[0]);
    void* q = pool.Allocate(e[1]);
    EXPECT_EQ(q, p) << e[0] << " then " << e[1];
    pool.Release(q, e[1]);
  }
  for (const TBlock& b : blocks) pool.Release(b.At, b.Bytes);
}

// Chunks whose blocks are all freed go back to the kernel, but for the one carved from and
// one spare; a pool used again after that still hands out working blocks.
TEST(SmallSurfacePool, FreedChunksAreGivenBack) {
  TSmallSurfacePool pool;
  constexpr size_t bytes = 96 * 72 * 4;
  const size_t perChunk = TSmallSurfacePool::kChunkBytes / (7 * TSmallSurfacePool::kClassBytes);
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<void*> blocks;
    for (size_t i = 0; i < 5 * perChunk; ++i) {
      blocks.push_back(pool.Allocate(bytes));
      ASSERT_NE(blocks.back(), nullptr);
      std::memset(blocks.back(), int(i), bytes);
    }
    EXPECT_GE(pool.MappedChunks(), 5u);
    // Every other block first: no chunk is empty until the second half goes.
    for (size_t i = 0; i < blocks.size(); i += 2) pool.Release(blocks[i], bytes);
    EXPECT_GE(pool.MappedChunks(), 5u);
    for (size_t i = 1; i < blocks.size(); i += 2) pool.Release(blocks[i], bytes);
    EXPECT_LE(pool.MappedChunks(), 2u) << "pass " << pass;
  }
}

// Threads allocating and freeing blocks of mixed sizes at once: each block keeps its
// owner's mark until freed, and a block is never handed to two owners.
TEST(SmallSurfacePool, ManyThreadsAllocateAndFree) {
  TSmallSurfacePool pool;
  constexpr int kThreads = 8, kSteps = 400;
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&pool, &faults, t] {
      struct TBlock {
        uint32_t* At;
        size_t Bytes;
        uint32_t Mark;
      };
      std::vector<TBlock> held;
      uint32_t seed = 0x9E3779B9u * uint32_t(t + 1);
      for (int step = 0; step < kSteps; ++step) {
        seed = seed * 1664525u + 1013904223u;
        if (held.size() > 24 || (!held.empty() && (seed >> 28) < 6)) {
          const size_t k = (seed >> 8) % held.size();
          const TBlock b = held[k];
          for (size_t i = 0; i < b.Bytes / 4; ++i)
            if (b.At[i] != b.Mark) {
              ++faults;
              break;
            }
          pool.Release(b.At, b.Bytes);
          held.erase(held.begin() + std::ptrdiff_t(k));
        } else {
          const size_t bytes = 4 * (1 + (seed >> 4) % (TSmallSurfacePool::kMaxBytes / 4));
          auto* p = static_cast<uint32_t*>(pool.Allocate(bytes));
          if (!p) {
            ++faults;
            continue;
          }
          const uint32_t mark = uint32_t(t) << 24 | uint32_t(step);
          std::fill(p, p + bytes / 4, mark);
          held.push_back({p, bytes, mark});
        }
      }
      for (const TBlock& b : held) pool.Release(b.At, b.Bytes);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_LE(pool.MappedChunks(), 2u);
}

}  // namespace

namespace growth {

TColor32 Pattern(int32_t x, int32_t y) { return 0xFF000000u | (TColor32(x * 7919 + y * 104729) & 0xFFFFFFu); }

void Paint(TCustomBitmap32& b) {
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) b.SetPixel(x, y, Pattern(x, y));
}

// The first wrong pixel of a picture of W x H placed at (L, T) with Fill around it, or "".
std::string Misplaced(const TCustomBitmap32& b, int32_t W, int32_t H, int32_t L, int32_t T, TColor32 Fill) {
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      const bool inside = x >= L && x < L + W && y >= T && y < T + H;
      if (b.GetPixel(x, y) != (inside ? Pattern(x - L, y - T) : Fill))
        return std::to_string(x) + "," + std::to_string(y);
    }
  return "";
}

}  // namespace growth

TEST(Bitmap32Backends, GrowInPlaceSetsMarginsAroundThePictureInItsOwnLargeStore) {
  using growth::Misplaced;
  using growth::Paint;
  const TColor32 fill = 0x11223344u;
  struct {
    const char* name;
    std::function<TOwned<TCustomBitmap32>()> make;
    bool large;     // one huge page or more of pixels
    bool grows;     // whether the store can grow where it lies
  } stores[] = {
      {"platform section, large", [] { return TOwned<TCustomBitmap32>(New<TBitmap32>()); }, true, true},
      {"memory, large", [] { return TOwned<TCustomBitmap32>(New<TCustomBitmap32>()); }, true, true},
      {"platform section, small", [] { return TOwned<TCustomBitmap32>(New<TBitmap32>()); }, false, false},
      {"memory, small", [] { return TOwned<TCustomBitmap32>(New<TCustomBitmap32>()); }, false, false},
      {"memory file, large", [] { return BitmapOver<TMMFBackend>(false, std::string()); }, true, false},
  };
  struct {
    int32_t l, t, r, b;
  } margins[] = {{1, 1, 1, 1}, {0, 0, 0, 0}, {3, 0, 0, 5}, {0, 2, 7, 0},
                 // beyond the slack of the store's last huge page: the mapping moves
                 {2, 300, 1, 300}};
  for (const auto& s : stores)
    for (const auto& m : margins) {
      SCOPED_TRACE(std::string(s.name) + " margins " + std::to_string(m.l) + "," + std::to_string(m.t) + "," +
                   std::to_string(m.r) + "," + std::to_string(m.b));
      int resized = 0;  // outlives the bitmap, whose destruction resizes it too
      TOwned<TCustomBitmap32> b = s.make();
      const int32_t w = s.large ? 1100 : 9, h = s.large ? 1000 : 7;
      b->SetSize(w, h);
      Paint(*b);
      b->OnResize = [&](TObject*) { ++resized; };
      auto* section = dynamic_cast<TBitmap32*>(b.get());
      const uintptr_t handle = section ? section->BitmapHandle() : 0;
      ASSERT_EQ(b->GrowInPlace(m.l, m.t, m.r, m.b, fill), s.grows);
      if (!s.grows) {
        EXPECT_EQ(b->Width(), w);
        EXPECT_EQ(b->Height(), h);
        EXPECT_EQ(Misplaced(*b, w, h, 0, 0, fill), "");
        EXPECT_EQ(resized, 0);
        continue;
      }
      EXPECT_EQ(b->Width(), w + m.l + m.r);
      EXPECT_EQ(b->Height(), h + m.t + m.b);
      EXPECT_EQ(b->ClipRect(), b->BoundsRect());
      EXPECT_EQ(resized, 1);
      if (section) {
        // The section's header and number follow its size, as a new section's would.
        EXPECT_NE(section->BitmapHandle(), handle);
        EXPECT_EQ(section->BitmapInfo().bmiHeader.biWidth, b->Width());
        EXPECT_EQ(section->BitmapInfo().bmiHeader.biHeight, -b->Height());
      }
      EXPECT_EQ(Misplaced(*b, w, h, m.l, m.t, fill), "");
    }
  TOwned<TCustomBitmap32> b(New<TCustomBitmap32>(1100, 1000));
  EXPECT_FALSE(b->GrowInPlace(-1, 0, 0, 0, fill));
  EXPECT_FALSE(b->GrowInPlace(0, 0, INT32_MAX, 0, fill));
  TOwned<TCustomBitmap32> empty(New<TCustomBitmap32>());
  EXPECT_FALSE(empty->GrowInPlace(1, 1, 1, 1, fill));
}

TEST(Bitmap32Backends, GrowInPlaceNeedsNoSecondPicture) {
  // 64 MB of pixels with a margin of one: a new store and a copy would cost 64 MB more.
  for (const bool platform : {true, false}) {
    TOwned<TCustomBitmap32> b(platform ? New<TBitmap32>(4000, 4000) : New<TCustomBitmap32>(4000, 4000));
    std::memset(b->Bits(), 0x5A, size_t(4000) * 4000 * 4);
    bool grew = false;
    const int64_t peak = testsupport::PeakResidentGrowth([&] { grew = b->GrowInPlace(1, 1, 1, 1, 0); });
    EXPECT_TRUE(grew) << platform;
    EXPECT_LT(peak, int64_t(16) << 20) << platform;
    EXPECT_EQ(b->GetPixel(1, 1), 0x5A5A5A5Au);
    EXPECT_EQ(b->GetPixel(4000, 4000), 0x5A5A5A5Au);
    EXPECT_EQ(b->GetPixel(4001, 4001), 0u);
    EXPECT_EQ(b->GetPixel(0, 2000), 0u);
  }
}

}  // namespace bitmap32_backends_test
