/*
 * Stores a picture's pixels in one heap block, in several row fragments, in a file mapped row by
 * row, in a platform bitmap, or nowhere when rows are rendered on request, and hands out rows the
 * same way for all of these. Allocation derives the bit count and row length from size and format
 * and then picks the storage; copying, conversion, relocation and filling all reach the pixels
 * through the row functions. Operations that change storage first move the old image into a second
 * bitmap, allocate anew and copy the rows back. fPhysFast must be refreshed after every storage
 * change, and in file storage a new row request may end the previous row's pointer.
 */
#include "imaging/core/bitmap/IEBitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "framework/SysUtils.h"
#include "imaging/core/color/IEColorSpace.h"
#include "imaging/core/startup/IEDefs.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEUtils.h"

namespace {

// Both tables are indexed by the numeric value of TIEPixelFormat, so their entries must stay in
// the order of that enumeration: entry 5 is ie24RGB, with 24 bits and 3 channels.
constexpr int32_t BitsTable[11] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
constexpr int32_t ChannelsTable[11] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};

// For example, 0x00FF8000 gives r 0, g 128 and b 255.
TRGB ColorOf(int64_t V) {
  // A platform colour 0x00BBGGRR; the high byte (system colours) is not resolved here
  // beyond dropping it.
  TColor c = TColor(uint64_t(V) & 0x00FFFFFF);
  return MakeRGB(GetRValue(c), GetGValue(c), GetBValue(c));
}

bool IsWhite(const TRGB& c) { return c.r == 255 && c.g == 255 && c.b == 255; }

// Casting a NaN or an out-of-range double to an integer is undefined in C++, so NaN becomes 0 and
// large values stop at the ends of the range. The bound 9.2e18 lies just below 2^63 (about
// 9.223e18).
int64_t TruncToInt64(double v) {
  if (!(v == v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return int64_t(v);
}

}  // namespace

// Takes a plain integer, so a number outside the enumeration is answered with 0 instead of reading
// past the table.
int32_t IEBitsPerPixel(int32_t PixelFormat) {
  return PixelFormat >= 0 && PixelFormat <= 10 ? BitsTable[PixelFormat] : 0;
}
int32_t IEChannelsPerPixel(int32_t PixelFormat) {
  return PixelFormat >= 0 && PixelFormat <= 10 ? ChannelsTable[PixelFormat] : 0;
}

// The clamp matters because a weighted sum above 255 would otherwise wrap in the cast: 256 would
// turn into black.
uint8_t IEGray8(const TRGB& c) {
  int32_t g = GetIEGlobalSettings().GrayOf(c.r, c.g, c.b);
  return uint8_t(std::clamp(g, 0, 255));
}

// The channels are stored so that 255 means full light: each colour is scaled by k, and k 0 gives
// black whatever the others hold.
TRGB IECMYKToRGB(const TCMYK& c) {
  return MakeRGB(uint8_t(c.c * c.k / 255), uint8_t(c.m * c.k / 255), uint8_t(c.y * c.k / 255));
}

// The brightest channel becomes k and the others are stretched relative to it. For r 100, g 50, b
// 200, k is 200 and the result is 127, 63, 255, 200; IECMYKToRGB turns that into 99, 49, 200, so a
// round trip can lose a step to truncation. Black is answered early because k would be the
// divisor.
TCMYK IERGBToCMYK(const TRGB& c) {
  int32_t k = std::max({c.r, c.g, c.b});
  if (k == 0) return TCMYK{0, 0, 0, 0};
  return TCMYK{uint8_t(c.r * 255 / k), uint8_t(c.g * 255 / k), uint8_t(c.b * 255 / k), uint8_t(k)};
}

// ---- construction ---------------------------------------------------------------------

TIEBitmap::TIEBitmap() : fmemmap(std::make_unique<TIEFileBuffer>()) {
  const auto& gs = GetIEGlobalSettings();
  // MinFileSize is the byte count above which AllocateImage moves a memory image into a file. A
  // global default of -1 means that none is configured.
  if (gs.DefMinFileSize != -1) {
    MinFileSize = gs.DefMinFileSize;
  } else {
    // Without a configured value the threshold is about 91 % of the physical memory, or 32 MiB
    // when the memory size is reported as 0.
    int64_t phys = GetPhysicalMemory(false);
    MinFileSize = phys != 0 ? int64_t(double(phys) / 1.1) : 33554432;
  }
  fRenderColorProfile.Assign_sRGBProfile();
}

// A refused allocation is not reported here; the object is then an empty image, so callers have to
// check for that.
TIEBitmap::TIEBitmap(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat) : TIEBitmap() {
  Allocate(ImageWidth, ImageHeight, ImagePixelFormat);
}

TIEBitmap::TIEBitmap(TIEBitmap* Image) : TIEBitmap() { Assign(Image); }

// The region is written back first, while this bitmap's pixels still exist. Both steps catch
// everything because an exception leaving a destructor ends the program.
TIEBitmap::~TIEBitmap() {
  try {
    WriteBackROI();
  } catch (...) {
    // The origin keeps what it had; there is nobody to report to here.
  }
  try {
    FreeImage(true);
  } catch (...) {
    // A failed write-back of a file row has nobody to report to here.
  }
  FreeCanvasAccess();
  // The provider is owned by the bitmap; FreeImage leaves it in place, so it is deleted only here,
  // on replacement or when another bitmap's provider is moved in.
  delete fVirtualBitmapProvider;
}

// Builds an 8-bit grey bitmap filled with 255, which means opaque. A platform bitmap is never
// chosen for it; memory is used in its place. If the allocation fails the caller still gets an
// object, but an empty one. The caller owns the result.
TIEBitmap* TIEBitmap::CreateAsAlphaChannel(int32_t ImageWidth, int32_t ImageHeight, TIELocation ImageLocation) {
  auto* a = new TIEBitmap();
  a->fIsAlpha = true;
  a->fLocation = ImageLocation == ieTBitmap ? ieMemory : ImageLocation;
  if (a->Allocate(ImageWidth, ImageHeight, ie8g)) a->Fill(255);
  return a;
}

// ---- simple getters -------------------------------------------------------------------

int32_t TIEBitmap::GetBitCount() {
  // A platform bitmap can be resized or given another depth through its own methods, so the cached
  // shape is refreshed before it is reported. The other getters below do this for the same reason.
  if (fLocation == ieTBitmap) UpdateFromTBitmap();
  return fBitCount;
}
int32_t TIEBitmap::GetHeight() {
  if (fLocation == ieTBitmap) UpdateFromTBitmap();
  return fHeight;
}
int32_t TIEBitmap::GetWidth() {
  if (fLocation == ieTBitmap) UpdateFromTBitmap();
  return fWidth;
}
TIEPixelFormat TIEBitmap::GetPixelFormat() {
  if (fLocation == ieTBitmap) UpdateFromTBitmap();
  return fPixelFormat;
}
int64_t TIEBitmap::GetRowLen() {
  if (fLocation == ieTBitmap) UpdateFromTBitmap();
  return fRowLen;
}
int32_t TIEBitmap::ChannelCount() {
  if (fLocation == ieTBitmap) UpdateFromTBitmap();
  return fChannelCount;
}

// Returns the address of the last row, since both the heap block and this view of a platform
// bitmap start at the bottom. File and fragment storage have no single block and give null.
void* TIEBitmap::Memory() {
  if (fLocation == ieTBitmap && fBitmap) return fBitmap->ScanLine(fBitmap->Height() - 1);
  return fMemory;
}

// An index outside the palette, or any index when there is no palette, gives black.
TRGB TIEBitmap::GetPalette(int32_t Index) {
  if (Index < 0 || Index >= int32_t(fRGBPalette.size())) return TRGB{};
  return fRGBPalette[size_t(Index)];
}

// Writes outside the palette are ignored. In platform storage the change must also reach the
// bitmap's own colour table, because UpdateFromTBitmap overwrites this palette from it.
void TIEBitmap::SetPalette(int32_t Index, const TRGB& Value) {
  if (Index < 0 || Index >= int32_t(fRGBPalette.size())) return;
  fRGBPalette[size_t(Index)] = Value;
  if (fLocation == ieTBitmap) CopyTBitmapPalette();
}

void TIEBitmap::CopyTBitmapPalette() {
  if (!fBitmap) return;
  auto& table = fBitmap->ColorTable();
  // Table entries are 0x00RRGGBB, the reverse of the platform colour that ColorOf reads: red is
  // 0x00FF0000 here. The loop ends at the shorter of the two tables.
  for (size_t i = 0; i < table.size() && i < fRGBPalette.size(); ++i)
    table[i] = (uint32_t(fRGBPalette[i].r) << 16) | (uint32_t(fRGBPalette[i].g) << 8) | fRGBPalette[i].b;
}

// Takes ownership of the new provider and deletes the old one. Setting the same pointer again has
// to return early, or the provider still in use would be deleted.
void TIEBitmap::SetVirtualBitmapProvider(TIEVirtualBitmapProvider* Value) {
  if (Value == fVirtualBitmapProvider) return;
  delete fVirtualBitmapProvider;
  fVirtualBitmapProvider = Value;
  UpdateFast();
}

// The flag promises that all rows lie in one block starting at fMemory, which lets Fill write them
// in one call. Call this after any change to the memory, the location, the fragments or the
// provider.
void TIEBitmap::UpdateFast() {
  fPhysFast = fMemory != nullptr && fLocation == ieMemory && fFragmentsCount == 0 && !IsVirtual();
}

// ---- storage --------------------------------------------------------------------------

void TIEBitmap::ReleaseWorkingView() {
  // The member is cleared before the unmapping, so if that throws, no pointer to a dead view stays
  // behind.
  if (fWorkingMap) {
    void* p = fWorkingMap;
    fWorkingMap = nullptr;
    fmemmap->UnMap(p);
  }
}

// This ends the working view and all views from GetRow at once, so row pointers obtained earlier
// are invalid afterwards.
void TIEBitmap::ReleaseAllViews() {
  fWorkingMap = nullptr;
  fScanlinesToUnMap.clear();
  fmemmap->UnMapAll();
}

// Frees with the routine that matches fBlockAllocator, the allocator recorded when the block was
// made, because MemoryAllocator may have been changed since. It frees fRealMemory, not fMemory,
// which can be a rounded-up address inside the block. Memory that a caller lent is only forgotten.
void TIEBitmap::FreeBlock() {
  if (fRealMemory && !fEncapsulatedFromMemory) {
    switch (fBlockAllocator) {
      case iemaVCL: std::free(fRealMemory); break;
      case iemaSystem: GlobalFreeAndNil(fRealMemory); break;
      case iemaAuto: BigFreeMem(fRealMemory); break;
    }
  }
  fRealMemory = nullptr;
  fMemory = nullptr;
}

void TIEBitmap::FreeFragments() {
  for (auto*& f : fFragments) {
    void* p = f;
    GlobalFreeAndNil(p);
  }
  fFragments.clear();
  fFragmentsCount = 0;
  fRowsPerFragment = 0;
}

// Releases every kind of storage and leaves a 0 x 0 image, while pixel format, location and origin
// keep their values. With freeAlpha false the alpha channel survives, which AssignImage needs when
// it replaces only the pixels.
void TIEBitmap::FreeImage(bool freeAlpha) {
  if (freeAlpha) {
    delete fAlphaChannel;
    fAlphaChannel = nullptr;
  }
  fRGBPalette.clear();
  fRGBPalette.shrink_to_fit();
  try {
    fWorkingMap = nullptr;
    fScanlinesToUnMap.clear();
    fmemmap->DeAllocate();
  } catch (...) {
    // A file buffer that failed while releasing its file is replaced by a new one, so the bitmap
    // stays usable and the remaining storage is still freed.
    fmemmap = std::make_unique<TIEFileBuffer>();
  }
  FreeBlock();
  // A platform bitmap lent through EncapsulateTBitmap belongs to the caller and is not deleted.
  if (!fEncapsulatedFromTBitmap) delete fBitmap;
  fBitmap = nullptr;
  fBitmapScanlines.clear();
  FreeFragments();
  fVirtualBitmapRowBuffer.clear();
  fWidth = fHeight = fBitCount = fChannelCount = 0;
  fRowLen = 0;
  fFull = false;
  // The ownership flags are cleared only now, because FreeBlock and the deletion of fBitmap above
  // depend on them.
  fEncapsulatedFromMemory = fEncapsulatedFromTBitmap = false;
  fColorProfile.Clear();
  UpdateFast();
}

// An image that already has the requested shape keeps its storage and its pixels, unless
// fFullReallocate forces a new start. In all other cases the old picture and its alpha channel are
// gone, and on failure the image is left with size 0 x 0.
bool TIEBitmap::Allocate(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat) {
  if (!fFullReallocate && ImageWidth == fWidth && ImageHeight == fHeight && ImagePixelFormat == fPixelFormat) return true;
  // A lent platform bitmap is kept and reshaped in place by AllocateTBitmap, so its owner goes on
  // seeing this image; only the alpha channel is dropped.
  if (fEncapsulatedFromTBitmap) {
    delete fAlphaChannel;
    fAlphaChannel = nullptr;
  } else {
    FreeImage(true);
  }
  fWidth = ImageWidth;
  fHeight = ImageHeight;
  fPixelFormat = ImagePixelFormat;
  bool ok = AllocateImage();
  if (!ok) {
    fWidth = fHeight = fBitCount = fChannelCount = 0;
    fRowLen = 0;
  }
  fFullReallocate = false;
  UpdateFast();
  return ok;
}

// Expects fWidth, fHeight and fPixelFormat to be set by the caller and derives the rest from them.
// fLocation goes in as a wish and comes out as the place really used. On false the caller has to
// reset the sizes.
bool TIEBitmap::AllocateImage() {
  if (fWidth <= 0 || fHeight <= 0 || fPixelFormat == ienull || fPixelFormat > ie32RGB) return false;
  if (fPixelFormat == ie8p) {
    fRGBPalette.assign(256, TRGB{});
  }
  fBitCount = BitsTable[fPixelFormat];
  fChannelCount = ChannelsTable[fPixelFormat];
  fRowLen = ComputeRowLen(fWidth, fBitCount, fBitAlignment);
  // A virtual bitmap stores no rows, so it needs only the derived numbers and is not held to the
  // storage limits below.
  if (IsVirtual()) return true;
  // The process-wide limit is checked before any storage is taken (and before the size is
  // multiplied out, which could overflow for absurd sizes).
  if (!IEImageSizeAllowed(fWidth, fHeight, fBitCount) || fRowLen > INT32_MAX) return false;
  // With the row length held to INT32_MAX and a 32-bit height, this 64-bit product cannot
  // overflow.
  int64_t Size = fRowLen * fHeight;
  if (!IEImageBytesAllowed(Size)) return false;
  // The size overrides the wished location both ways, but platform bitmaps are left alone. With a
  // threshold of 33554432, a picture of 3000 rows of 12000 bytes takes 36000000 bytes and goes to
  // a file, while one of 1000 such rows stays in memory even if a file was asked for.
  if (fLocation == ieFile && Size <= MinFileSize) fLocation = ieMemory;
  else if (fLocation == ieMemory && Size > MinFileSize) fLocation = ieFile;
  // If the file cannot be had, memory is tried even though the image is above the threshold.
  if (fLocation == ieFile && !AllocateFileStore(Size)) fLocation = ieMemory;
  if (fLocation == ieMemory) {
    // The order of attempts is one block, then fragments, then a file, and the last only if the
    // global setting allows it.
    if (!AllocateBlock(Size) && !AllocateFragments()) {
      if (!GetIEGlobalSettings().AutoLocateOnDisk) return false;
      fLocation = ieFile;
      if (!AllocateFileStore(Size)) return false;
    }
    // Readers and effects write a 1-bit row's pixels, not the bits after its last one,
    // which writers then copy into files with the row's bytes: cleared here (at a 24th of
    // the cost of an RGB picture of the size), they are zeros instead of earlier heap
    // contents, and the same picture gives the same file.
    if (fPixelFormat == ie1g && fMemory && fFragments.empty()) std::memset(fMemory, 0, size_t(Size));
  } else if (fLocation == ieTBitmap) {
    if (!AllocateTBitmap(Size)) return false;
  }
  fFull = false;
  UpdateFast();
  return true;
}

bool TIEBitmap::AllocateFileStore(int64_t Size) { return fmemmap->AllocateFile(Size, "IMG", true); }

// Asks for 128 bytes more than the pixels need, so that the start can be moved up to a multiple of
// 64 without running past the end. fRealMemory keeps the original address for freeing.
bool TIEBitmap::AllocateBlock(int64_t Size) {
  int64_t request = Size + 128;
  void* p = nullptr;
  switch (MemoryAllocator) {
    case iemaVCL: TryGetMem(p, request); break;
    case iemaSystem: p = IEImageBytesAllowed(request) ? GlobalAllocZero(request) : nullptr; break;
    case iemaAuto:
      // The content of new storage is undefined, so no zero-filling allocator: a block that
      // the heap hands out again would otherwise be cleared just before it is filled.
      TryGetMem(p, request);
      if (!p) p = BigGetMem(request);
      else {
        // The block came from the ordinary heap, so the heap allocator is recorded instead of
        // iemaAuto; FreeBlock would otherwise pass it to BigFreeMem.
        fBlockAllocator = iemaVCL;
        fRealMemory = p;
        fMemory = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63));
        return true;
      }
      break;
  }
  if (!p) return false;
  // With iemaAuto this point is reached only for a block from BigGetMem, which is what FreeBlock
  // expects for that value.
  fBlockAllocator = MemoryAllocator;
  fRealMemory = p;
  // Rounds up to the next multiple of 64: address 0x1010 becomes 0x1040, and 0x1040 stays as it
  // is.
  fMemory = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63));
  return true;
}

// Used when no single block is available: splits the rows over 4 equal blocks and doubles their
// number after each failure, so that smaller gaps in the address space will do. Either all
// fragments are obtained or none is kept.
bool TIEBitmap::AllocateFragments() {
  if (!GetIEGlobalSettings().AutoFragmentBitmap) return false;
  int32_t n = 4;
  for (;;) {
    // Rounded up so that no row is left over: 1001 rows in 4 fragments give 251 each, and the last
    // fragment uses 248 of them.
    int32_t rowsPer = int32_t((int64_t(fHeight) + n - 1) / n);
    // 64-bit: rows per fragment times a long row easily passes 4 GiB.
    int64_t F = int64_t(rowsPer) * fRowLen;
    // Fragments under 10485760 bytes are not tried, except in the first round with 4, which is
    // attempted at any size.
    if (F < 10485760 && n > 4) return false;
    std::vector<uint8_t*> frags(size_t(n), nullptr);
    bool ok = IEImageBytesAllowed(F);
    for (int32_t i = 0; ok && i < n; ++i) {
      frags[size_t(i)] = static_cast<uint8_t*>(GlobalAllocZero(F));
      ok = frags[size_t(i)] != nullptr;
    }
    if (ok) {
      fFragments = std::move(frags);
      fFragmentsCount = n;
      fRowsPerFragment = rowsPer;
      return true;
    }
    for (auto* f : frags) std::free(f);
    n *= 2;
    // Stops before there would be as many fragments as rows.
    if (n >= fHeight) return false;
  }
}

bool TIEBitmap::AllocateTBitmap(int64_t Size) {
  int64_t phys = GetPhysicalMemory(false);
  if (phys != 0 && Size > phys) return false;
  int32_t bits;
  switch (fPixelFormat) {
    case ie1g: bits = 1; break;
    case ie8p: case ie8g: bits = 8; break;
    // 16-bit grey has no platform counterpart, so the image becomes 8-bit grey. Callers must read
    // fPixelFormat again after the allocation instead of relying on what they asked for.
    case ie16g:
      bits = 8;
      fPixelFormat = ie8g;
      break;
    case ie24RGB: bits = 24; break;
    case ie32RGB: bits = 32; break;
    default:
      // ie32f, ieCMYK, ie48RGB and ieCIELab cannot live in a platform bitmap.
      return false;
  }
  bool created = false;
  if (!fBitmap) {
    fBitmap = new TBitmap();
    created = true;
  }
  // Shrinking to 1 x 1 first means the change of depth is applied to a single pixel and not to the
  // whole old picture.
  if (!fBitmap->SetSize(1, 1) || !fBitmap->SetBitCount(bits) || !fBitmap->SetSize(fWidth, fHeight)) {
    // Only a bitmap made in this call is deleted; one that was there before may belong to a
    // caller.
    if (created) {
      delete fBitmap;
      fBitmap = nullptr;
    }
    return false;
  }
  // Set again because the format may have changed above, which makes the values from AllocateImage
  // stale.
  fBitCount = BitsTable[fPixelFormat];
  fChannelCount = ChannelsTable[fPixelFormat];
  // The platform bitmap's rows are what the pixels live in.
  fRowLen = fBitmap->RowLen();
  // The grey ramp is also how UpdateFromTBitmap recognises ie8g: with any other table it would
  // report the bitmap as ie8p.
  if (fPixelFormat == ie8g) {
    auto& t = fBitmap->ColorTable();
    for (uint32_t i = 0; i < t.size(); ++i) t[i] = (i << 16) | (i << 8) | i;
  }
  RebuildScanlineCache();
  return true;
}

// The cache holds one pointer per physical row and is valid only until the platform bitmap moves
// its rows, so it has to be rebuilt after every resize or change of depth.
void TIEBitmap::RebuildScanlineCache() {
  fBitmapScanlines.clear();
  if (!fBitmap) return;
  fBitmapScanlines.resize(size_t(fBitmap->Height()));
  for (int32_t r = 0; r < fBitmap->Height(); ++r) fBitmapScanlines[size_t(r)] = fBitmap->ScanLine(r);
}

// Makes the cached shape, row pointers and palette follow the platform bitmap, which is the
// authority in this storage. It is cheap when nothing has changed, as it runs on each getter call.
void TIEBitmap::UpdateFromTBitmap() {
  if (fLocation != ieTBitmap || IsVirtual() || !fBitmap) return;
  TIEPixelFormat pf;
  switch (fBitmap->BitCount()) {
    case 1: pf = ie1g; break;
    // Eight bits can mean grey or palette: the image is grey if entry i holds i in all three
    // colours for the whole table. An alpha channel counts as grey whatever its table says.
    case 8: {
      bool gray = true;
      const auto& t = fBitmap->ColorTable();
      for (uint32_t i = 0; gray && i < t.size(); ++i) gray = t[i] == ((i << 16) | (i << 8) | i);
      pf = fIsAlpha || gray ? ie8g : ie8p;
      break;
    }
    case 32: pf = ie32RGB; break;
    default: pf = ie24RGB; break;
  }
  if (fBitmap->Width() != fWidth || fBitmap->Height() != fHeight || pf != fPixelFormat) {
    fWidth = fBitmap->Width();
    fHeight = fBitmap->Height();
    fPixelFormat = pf;
    fBitCount = BitsTable[pf];
    fChannelCount = ChannelsTable[pf];
    fRowLen = fBitmap->RowLen();
    // An alpha channel of another size no longer fits the pixels and is allocated anew, which
    // discards its contents.
    if (fAlphaChannel && (fAlphaChannel->fWidth != fWidth || fAlphaChannel->fHeight != fHeight))
      fAlphaChannel->Allocate(fWidth, fHeight, ie8g);
    RebuildScanlineCache();
  } else if (fBitmapScanlines.empty() != (fBitmap->Height() == 0) ||
             (!fBitmapScanlines.empty() && fBitmapScanlines[0] != fBitmap->ScanLine(0))) {
    // The shape is the same, but the first row has a new address or the cache does not fit the
    // height, so the stored pointers are stale.
    RebuildScanlineCache();
  }
  // Read on each call, as the colours can change without any change of shape.
  if (pf == ie8p) {
    if (fRGBPalette.size() != 256) fRGBPalette.assign(256, TRGB{});
    const auto& t = fBitmap->ColorTable();
    for (size_t i = 0; i < t.size() && i < 256; ++i)
      fRGBPalette[i] = MakeRGB(uint8_t(t[i] >> 16), uint8_t(t[i] >> 8), uint8_t(t[i]));
  }
}

// Turns a logical row into a physical one and finds it in the current storage. For file storage
// and rendered rows the pointer lasts only until the next row is asked for; use GetRow to hold
// several file rows at once. Null means that there is no storage for the row.
uint8_t* TIEBitmap::SlowScanLine(int32_t Row) {
  int32_t p = Phys(Row);
  if (IsVirtual()) {
    if (fVirtualBitmapProvider) return static_cast<uint8_t*>(fVirtualBitmapProvider->GetSegment(this, p, 0, fWidth));
    // The buffer holds at least 3 bytes per pixel, since the render callback writes a TRGB
    // whatever the row length says. For 100 pixels that is 300 bytes.
    if (fVirtualBitmapRowBuffer.size() < size_t(std::max<int64_t>(fRowLen, int64_t(fWidth) * 3)))
      fVirtualBitmapRowBuffer.assign(size_t(std::max<int64_t>(fRowLen, int64_t(fWidth) * 3)), 0);
    for (int32_t x = 0; x < fWidth; ++x)
      OnRenderVirtualPixel(this, x, p, *reinterpret_cast<TRGB*>(fVirtualBitmapRowBuffer.data() + x * 3));
    return fVirtualBitmapRowBuffer.data();
  }
  switch (fLocation) {
    case ieTBitmap:
      if (fLocation == ieTBitmap && fBitmap && size_t(p) < fBitmapScanlines.size()) return fBitmapScanlines[size_t(p)];
      return nullptr;
    case ieFile:
      if (!fmemmap->IsAllocated()) break;
      // The same row asked for again with the same access is the view already held: what
      // a release and a new read would hand back, without the two copies.
      if (fWorkingMap && fWorkingRow == p && fWorkingAccess == Access) return static_cast<uint8_t*>(fWorkingMap);
      // One working view exists at a time. Releasing the old one is also what writes a changed row
      // back, so the row that a caller just edited reaches the file here. In the file, physical
      // row 0 comes first.
      ReleaseWorkingView();
      fWorkingMap = fmemmap->Map(int64_t(p) * fRowLen, fRowLen, Access);
      fWorkingRow = p;
      fWorkingAccess = Access;
      return static_cast<uint8_t*>(fWorkingMap);
    default:
      break;
  }
  // Inside fragments the rows run from the top down: with 250 rows per fragment, physical row 300
  // is row 50 of fragment 1.
  if (fFragmentsCount > 0)
    return fFragments[size_t(p / fRowsPerFragment)] + int64_t(p % fRowsPerFragment) * fRowLen;
  // A single block runs from the bottom up: with 100 rows of 300 bytes, physical row 0 starts at
  // offset 29700 and row 99 at offset 0.
  if (fMemory) return fMemory + int64_t(fHeight - 1 - p) * fRowLen;
  return nullptr;
}

// For file storage this maps a view of its own for each call, so several rows can be held
// together. Every call needs a matching FreeRow. Other storages simply return the row pointer.
void* TIEBitmap::GetRow(int32_t Row) {
  if (IsVirtual() || fLocation != ieFile || !fmemmap->IsAllocated()) return ScanLine(Row);
  int32_t p = Phys(Row);
  // The working view may hold unsaved changes to this same row; releasing it first lets the new
  // view read them.
  ReleaseWorkingView();
  void* v = fmemmap->Map(int64_t(p) * fRowLen, fRowLen, Access);
  fScanlinesToUnMap.emplace_back(v, p);
  return v;
}

// Finds the view by its physical row and releases one per call, so a row taken twice must be freed
// twice. Rows that are not held are ignored.
void TIEBitmap::FreeRow(int32_t Row) {
  if (fLocation != ieFile) return;
  int32_t p = Phys(Row);
  for (size_t i = 0; i < fScanlinesToUnMap.size(); ++i)
    if (fScanlinesToUnMap[i].second == p) {
      void* v = fScanlinesToUnMap[i].first;
      fScanlinesToUnMap.erase(fScanlinesToUnMap.begin() + std::ptrdiff_t(i));
      fmemmap->UnMap(v);
      return;
    }
}

void* TIEBitmap::GetSegment(int32_t Row, int32_t Col, int32_t Width) {
  // For stored images Width is not used. A 1-bit format gives an offset of 0, so the result is the
  // start of the row whatever Col is; callers then have to address the bit themselves.
  if (!IsVirtual()) return ScanLine(Row) + int64_t(Col) * (fBitCount >> 3);
  // Here Row is passed on as a physical row, without the conversion that ScanLine makes, which is
  // why CopyRowsFrom calls Phys before it gets here.
  if (fVirtualBitmapProvider) return fVirtualBitmapProvider->GetSegment(this, Row, Col, Width);
  size_t need = size_t(std::max<int64_t>(fRowLen, int64_t(std::max(Width, 0)) * 3));
  if (fVirtualBitmapRowBuffer.size() < need) fVirtualBitmapRowBuffer.assign(need, 0);
  for (int32_t i = 0; i < Width; ++i)
    OnRenderVirtualPixel(this, Col + i, Row, *reinterpret_cast<TRGB*>(fVirtualBitmapRowBuffer.data() + i * 3));
  return fVirtualBitmapRowBuffer.data();
}

// Moves the image to the target by handing over the pointers, without copying pixels, and leaves
// this bitmap empty but usable. The target's former image is freed first. MinFileSize, BlackValue
// and WhiteValue are not moved, so callers that need them must carry them over themselves.
void TIEBitmap::SwitchTo(TIEBitmap* Target) {
  if (!Target || Target == this) return;
  Target->FreeImage(true);
  Target->fWidth = fWidth;
  Target->fHeight = fHeight;
  Target->fBitCount = fBitCount;
  Target->fChannelCount = fChannelCount;
  Target->fRowLen = fRowLen;
  Target->fWorkingMap = fWorkingMap;
  Target->fWorkingRow = fWorkingRow;
  Target->fWorkingAccess = fWorkingAccess;
  Target->fPixelFormat = fPixelFormat;
  Target->fRGBPalette = std::move(fRGBPalette);
  Target->fAlphaChannel = fAlphaChannel;
  Target->fIsAlpha = fIsAlpha;
  Target->fMemory = fMemory;
  Target->fRealMemory = fRealMemory;
  Target->fBlockAllocator = fBlockAllocator;
  Target->fBitmap = fBitmap;
  Target->fBitmapScanlines = std::move(fBitmapScanlines);
  Target->fLocation = fLocation;
  Target->fFull = fFull;
  Target->fEncapsulatedFromMemory = fEncapsulatedFromMemory;
  Target->fEncapsulatedFromTBitmap = fEncapsulatedFromTBitmap;
  Target->fFragments = std::move(fFragments);
  Target->fFragmentsCount = fFragmentsCount;
  Target->fRowsPerFragment = fRowsPerFragment;
  Target->fOrigin = fOrigin;
  // The views copied above belong to this file buffer, so view pointers and buffer must move
  // together.
  Target->fmemmap = std::move(fmemmap);
  Target->fScanlinesToUnMap = std::move(fScanlinesToUnMap);
  Target->DefaultDitherMethod = DefaultDitherMethod;
  Target->fBitAlignment = fBitAlignment;
  Target->MemoryAllocator = MemoryAllocator;
  Target->OnRenderVirtualPixel = std::move(OnRenderVirtualPixel);
  if (Target->fVirtualBitmapProvider != fVirtualBitmapProvider) delete Target->fVirtualBitmapProvider;
  Target->fVirtualBitmapProvider = fVirtualBitmapProvider;
  Target->fColorProfile.Assign(&fColorProfile);
  Target->UpdateFast();

  // Every owning pointer is cleared from here on. Otherwise this bitmap's next FreeImage or its
  // destructor would free storage that the target now owns.
  fWidth = fHeight = fBitCount = fChannelCount = 0;
  fRowLen = 0;
  fPixelFormat = ienull;
  fRGBPalette.clear();
  fAlphaChannel = nullptr;
  fMemory = nullptr;
  fRealMemory = nullptr;
  fBitmap = nullptr;
  fBitmapScanlines.clear();
  fWorkingMap = nullptr;
  fWorkingRow = -1;
  fmemmap = std::make_unique<TIEFileBuffer>();
  fScanlinesToUnMap.clear();
  fFragments.clear();
  fFragmentsCount = fRowsPerFragment = 0;
  fOrigin = ieboBOTTOMLEFT;
  OnRenderVirtualPixel = nullptr;
  fVirtualBitmapProvider = nullptr;
  fVirtualBitmapRowBuffer.clear();
  fFull = false;
  // Makes sure that the next Allocate does real work and does not take the shortcut for an
  // unchanged shape.
  fFullReallocate = true;
  fEncapsulatedFromMemory = fEncapsulatedFromTBitmap = false;
  fColorProfile.Clear();
  UpdateFast();
}

// Moves the picture by parking it in T, allocating under the new location and copying the rows.
// The request is a preference: the size rules in AllocateImage may overrule it, and then the
// picture returns unchanged to where it was.
void TIEBitmap::SetLocation(TIELocation Value) {
  if (Value == fLocation || IsVirtual()) return;
  if (IsEmpty()) {
    // No image to move: the next allocation starts from the new preference.
    fLocation = Value;
    fFullReallocate = true;
    return;
  }
  fFullReallocate = true;
  TIEBitmap T;
  SwitchTo(&T);
  fLocation = Value;
  bool ok = Allocate(T.fWidth, T.fHeight, T.fPixelFormat);
  if (!ok || fLocation == T.fLocation) {
    // The size rules sent the image back where it was, or no storage could be had: the
    // old storage is taken back untouched.
    FreeImage(true);
    T.SwitchTo(this);
    fFullReallocate = false;
    return;
  }
  // SwitchTo has reset the origin, and it decides how logical rows map to physical ones, so it
  // must be set before the rows are copied.
  fOrigin = T.fOrigin;
  UpdateFast();
  CopyRowsFrom(&T);
  for (size_t i = 0; i < T.fRGBPalette.size() && i < fRGBPalette.size(); ++i) fRGBPalette[i] = T.fRGBPalette[i];
  if (fRGBPalette.empty() && !T.fRGBPalette.empty()) fRGBPalette = T.fRGBPalette;
  if (fLocation == ieTBitmap) CopyTBitmapPalette();
  fIsAlpha = T.fIsAlpha;
  fAlphaChannel = T.fAlphaChannel;
  // The channel has changed owner; without this, T's destructor would delete it.
  T.fAlphaChannel = nullptr;
  fFull = T.fFull;
  // The profile describes the pixels, which did not change: it stays with them.
  fColorProfile.Assign(&T.fColorProfile);
}

// Copies logical rows, so two bitmaps with different origins still show the same picture. Formats
// are not converted; both sides must already have the same one. Access is narrowed on both sides,
// so file rows of the source are not written back, and it is restored even if a copy throws.
void TIEBitmap::CopyRowsFrom(TIEBitmap* Src) {
  TIEDataAccess srcAccess = Src->Access, ownAccess = Access;
  Src->Access = iedRead;
  Access = iedWrite;
  try {
    // Two files with the same layout are copied as a whole. The open views are released first, so
    // that pending row changes are in the source file and no view overwrites the target later.
    if (fLocation == ieFile && Src->fLocation == ieFile && fmemmap->IsAllocated() && Src->fmemmap->IsAllocated() &&
        fRowLen == Src->fRowLen && fHeight == Src->fHeight && fOrigin == Src->fOrigin) {
      ReleaseAllViews();
      Src->ReleaseAllViews();
      Src->fmemmap->CopyTo(*fmemmap, 0, fRowLen * fHeight);
    } else {
      // Row lengths may differ through alignment, so only the shared part is copied: rows of 16
      // and 20 bytes copy 16.
      int64_t n = std::min(fRowLen, Src->fRowLen);
      int32_t rows = std::min(fHeight, Src->fHeight);
      for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* s = static_cast<const uint8_t*>(Src->IsVirtual() ? Src->GetSegment(Src->Phys(r), 0, Src->fWidth)
                                                                       : Src->ScanLine(r));
        uint8_t* d = ScanLine(r);
        if (s && d) std::memcpy(d, s, size_t(n));
      }
      ReleaseWorkingView();
      Src->ReleaseWorkingView();
    }
  } catch (...) {
    Src->Access = srcAccess;
    Access = ownAccess;
    throw;
  }
  Src->Access = srcAccess;
  Access = ownAccess;
}

bool TIEBitmap::PrepareTBitmapCopy(TIEBitmap* Src) {
  // Platform-bitmap storage is reshaped in place (or made) through the allocation rules.
  fWidth = Src->fWidth;
  fHeight = Src->fHeight;
  fPixelFormat = Src->fPixelFormat;
  return AllocateImage();
}

// Makes a full copy of pixels, alpha channel, palette, colour profile and display settings. A
// source of another class, a null one or this bitmap itself is ignored.
void TIEBitmap::Assign(TIEBaseBitmap* Source) {
  auto* src = dynamic_cast<TIEBitmap*>(Source);
  if (!src || src == this) return;
  fFullReallocate = true;
  bool ok;
  if (fLocation == ieTBitmap) {
    // With platform storage an empty source leaves the target as it was; with the other storages
    // the target becomes empty, because the allocation below is refused.
    if (src->IsEmpty()) return;
    fBitAlignment = src->fBitAlignment;
    ok = PrepareTBitmapCopy(src);
  } else {
    FreeImage(true);
    fWidth = src->fWidth;
    fHeight = src->fHeight;
    fPixelFormat = src->fPixelFormat;
    fBitAlignment = src->fBitAlignment;
    ok = AllocateImage();
  }
  if (!ok) {
    // Nothing to copy into: the target stays an empty image.
    FreeImage(true);
    fFullReallocate = true;
    UpdateFast();
    return;
  }
  fOrigin = src->fOrigin;
  UpdateFast();
  CopyRowsFrom(src);
  fFull = src->fFull;
  // An alpha channel has no alpha channel of its own, so the nested Assign skips this part and the
  // copying ends one level down.
  if (!fIsAlpha) {
    if (src->fAlphaChannel) {
      if (!fAlphaChannel) {
        fAlphaChannel = new TIEBitmap();
        fAlphaChannel->fIsAlpha = true;
        fAlphaChannel->fLocation = fLocation == ieTBitmap ? ieMemory : fLocation;
      }
      fAlphaChannel->Assign(src->fAlphaChannel);
      fAlphaChannel->fIsAlpha = true;
    } else {
      delete fAlphaChannel;
      fAlphaChannel = nullptr;
    }
  }
  // Comes after the allocation, which has filled a new palette with black.
  src->CopyPaletteTo(this);
  DefaultDitherMethod = src->DefaultDitherMethod;
  BlackValue = src->BlackValue;
  WhiteValue = src->WhiteValue;
  std::copy(std::begin(src->ChannelOffset), std::end(src->ChannelOffset), ChannelOffset);
  EnableChannelOffset = src->EnableChannelOffset;
  Contrast = src->Contrast;
  fColorProfile.Assign(&src->fColorProfile);
}

// Replaces only pixels, palette and colour profile. The target keeps its own alpha channel,
// origin, bit alignment and display settings. Unlike Assign, it throws if the source is null or of
// another class, and an empty source changes nothing.
void TIEBitmap::AssignImage(TIEBaseBitmap* Source) {
  auto* src = dynamic_cast<TIEBitmap*>(Source);
  if (!src) throw EInvalidCast("Invalid class typecast");
  if (src == this || src->IsEmpty()) return;
  fFullReallocate = true;
  bool ok;
  if (fLocation == ieTBitmap) {
    ok = PrepareTBitmapCopy(src);
  } else {
    FreeImage(false);
    fWidth = src->fWidth;
    fHeight = src->fHeight;
    fPixelFormat = src->fPixelFormat;
    ok = AllocateImage();
  }
  fFull = false;
  if (!ok) {
    FreeImage(false);
    fFullReallocate = true;
    UpdateFast();
    return;
  }
  UpdateFast();
  CopyRowsFrom(src);
  src->CopyPaletteTo(this);
  fColorProfile.Assign(&src->fColorProfile);
}

// The target's palette is dropped even if this bitmap has none, so an old palette cannot stay with
// new pixels.
void TIEBitmap::CopyPaletteTo(TIEBaseBitmap* Dest) {
  auto* d = dynamic_cast<TIEBitmap*>(Dest);
  if (!d) return;
  if (!d->fRGBPalette.empty()) {
    d->fRGBPalette.clear();
    d->fPaletteUsed = 256;
  }
  if (!fRGBPalette.empty()) {
    d->fRGBPalette = fRGBPalette;
    d->fPaletteUsed = fPaletteUsed;
    if (d->fLocation == ieTBitmap) d->CopyTBitmapPalette();
  }
}

// Uses the caller's buffer directly, without a copy. The buffer must stay alive as long as the
// image uses it, must hold the full row length times the height, and must have its last physical
// row first, as SlowScanLine expects. It is never freed here. Invalid arguments give false, but
// with DoFreeImage the old image is already gone by then.
bool TIEBitmap::EncapsulateMemory(void* mem, int32_t bmpWidth, int32_t bmpHeight, TIEPixelFormat bmpPixelFormat,
                                  bool DoFreeImage, TIEBitmapOrigin Origin) {
  if (DoFreeImage) FreeImage(true);
  if (!mem || bmpWidth <= 0 || bmpHeight <= 0 || bmpPixelFormat == ienull || bmpPixelFormat > ie32RGB) return false;
  if (!DoFreeImage) FreeBlock();
  fWidth = bmpWidth;
  fHeight = bmpHeight;
  fPixelFormat = bmpPixelFormat;
  fBitCount = BitsTable[bmpPixelFormat];
  fChannelCount = ChannelsTable[bmpPixelFormat];
  fRowLen = ComputeRowLen(fWidth, fBitCount, fBitAlignment);
  fLocation = ieMemory;
  fEncapsulatedFromMemory = true;
  fMemory = static_cast<uint8_t*>(mem);
  fRealMemory = mem;
  fOrigin = Origin;
  if (bmpPixelFormat == ie8p && fRGBPalette.empty()) fRGBPalette.assign(256, TRGB{});
  UpdateFast();
  return true;
}

void TIEBitmap::EncapsulateTBitmap(TBitmap* obj, bool DoFreeImage) {
  if (DoFreeImage) FreeImage(true);
  if (!obj) return;
  TIEPixelFormat pf = fPixelFormat;
  switch (obj->BitCount()) {
    case 1: pf = ie1g; break;
    // An 8-bit bitmap is first taken as palette-based; if its table is a grey ramp, the next call
    // of a getter turns the format into ie8g.
    case 8: pf = ie8p; break;
    case 24: pf = ie24RGB; break;
    case 32: pf = ie32RGB; break;
    default: break;
  }
  if (obj == fBitmap && obj->Width() == fWidth && obj->Height() == fHeight && pf == fPixelFormat) return;
  // The previous platform bitmap is deleted only if this object made it.
  if (fBitmap != obj && !fEncapsulatedFromTBitmap) delete fBitmap;
  fPixelFormat = pf;
  if (pf == ie8p) {
    if (fRGBPalette.size() != 256) fRGBPalette.assign(256, TRGB{});
    const auto& t = obj->ColorTable();
    for (size_t i = 0; i < t.size() && i < 256; ++i)
      fRGBPalette[i] = MakeRGB(uint8_t(t[i] >> 16), uint8_t(t[i] >> 8), uint8_t(t[i]));
  }
  fWidth = obj->Width();
  fHeight = obj->Height();
  fBitCount = BitsTable[pf];
  fChannelCount = ChannelsTable[pf];
  fRowLen = obj->RowLen();
  fLocation = ieTBitmap;
  fEncapsulatedFromTBitmap = true;
  fBitmap = obj;
  RebuildScanlineCache();
  UpdateFast();
}

// Accepts whole bytes only. A new alignment changes the row length and so the address of each row,
// which is why a memory image is parked in T and copied row by row into new storage.
void TIEBitmap::SetBitAlignment(int32_t Value) {
  if (Value == fBitAlignment || Value <= 0 || Value % 8 != 0) return;
  if (IsVirtual()) {
    fBitAlignment = Value;
    return;
  }
  fFullReallocate = true;
  if (fLocation != ieMemory) return;
  if (IsEmpty()) {
    fBitAlignment = Value;
    return;
  }
  TIEBitmap T;
  SwitchTo(&T);
  fLocation = ieMemory;
  fBitAlignment = Value;
  if (!Allocate(T.fWidth, T.fHeight, T.fPixelFormat)) return;
  fOrigin = T.fOrigin;
  UpdateFast();
  CopyRowsFrom(&T);
  T.CopyPaletteTo(this);
  if (T.fAlphaChannel) {
    fAlphaChannel = T.fAlphaChannel;
    // Ownership has passed to this bitmap, so T must not delete the channel when it goes out of
    // scope.
    T.fAlphaChannel = nullptr;
  }
  fColorProfile.Assign(&T.fColorProfile);
}

void TIEBitmap::SetOrigin(TIEBitmapOrigin Value) {
  if (Value == fOrigin) return;
  // A virtual bitmap has no rows of its own to reorder.
  if (IsVirtual() || IsEmpty()) {
    fOrigin = Value;
    AdjustCanvasOrientation();
    return;
  }
  // Reversing the physical row order under the new origin keeps every logical row where it
  // was. Swapping logical rows r and Height - 1 - r is that reversal for every storage.
  // Rows go through copies, so file storage (one row view at a time) is served as well.
  const size_t n = size_t(fRowLen);
  std::vector<uint8_t> top(n), bottom(n);
  const TIEDataAccess saved = Access;
  Access = iedRead | iedWrite;  // file rows are written back when their view is released
  // Restores the access mode on the early returns and on exceptions as well. The view is released
  // first, while writing is still in force.
  struct TRestore {
    TIEBitmap* b;
    TIEDataAccess a;
    ~TRestore() {
      if (b->fLocation == ieFile) b->ReleaseWorkingView();
      b->Access = a;
    }
  } restore{this, saved};
  // With 5 rows this swaps 0 with 4 and 1 with 3; the middle row stays where it is.
  for (int32_t r = 0, q = fHeight - 1; r < q; ++r, --q) {
    uint8_t* a = ScanLine(r);
    if (!a) return;
    std::memcpy(top.data(), a, n);
    uint8_t* b = ScanLine(q);
    if (!b) return;
    std::memcpy(bottom.data(), b, n);
    std::memcpy(b, top.data(), n);
    // In file storage, asking for row q has ended the view of row r, so its pointer must be
    // fetched again.
    a = ScanLine(r);
    if (!a) return;
    std::memcpy(a, bottom.data(), n);
  }
  fOrigin = Value;
  AdjustCanvasOrientation();
}

// ---- pixel format ---------------------------------------------------------------------

bool TIEBitmap::CheckFormat(TIEPixelFormatSet AllowedFormats, bool AutoConvert) {
  // Row by current format, in the order of the enumeration; each row lists the preferred targets,
  // best first, and is filled up with ienull.
  static const TIEPixelFormat Pref[11][7] = {
      {ienull, ienull, ienull, ienull, ienull, ienull, ienull},
      {ie8g, ie16g, ie32f, ie24RGB, ienull, ienull, ienull},
      {ie24RGB, ieCMYK, ie48RGB, ieCIELab, ienull, ienull, ienull},
      {ie16g, ie32f, ie24RGB, ieCMYK, ie48RGB, ienull, ienull},
      {ie32f, ie8g, ie48RGB, ie24RGB, ieCMYK, ienull, ienull},
      {ieCMYK, ieCIELab, ie48RGB, ie8p, ie16g, ie8g, ienull},
      {ie16g, ie8g, ie24RGB, ie48RGB, ieCIELab, ienull, ienull},
      {ie24RGB, ie48RGB, ieCIELab, ie8g, ienull, ienull, ienull},
      {ie24RGB, ieCMYK, ieCIELab, ie16g, ienull, ienull, ienull},
      {ie24RGB, ieCMYK, ie48RGB, ie8g, ienull, ienull, ienull},
      {ie24RGB, ieCMYK, ie48RGB, ie8g, ienull, ienull, ienull},
  };
  TIEPixelFormat cur = PixelFormat();
  // An empty set allows every format.
  bool result = AllowedFormats == 0 || (AllowedFormats & IEPF(cur)) != 0;
  if (result || !AutoConvert || cur > ie32RGB) return result;
  // For an ie8p image with ie8g and ie48RGB allowed, the row reads ie24RGB, ieCMYK, ie48RGB, so
  // ie48RGB is chosen.
  for (TIEPixelFormat f : Pref[cur])
    if (AllowedFormats & IEPF(f)) {
      SetPixelFormat(f);
      return true;
    }
  // None of the preferred formats is allowed, so the allowed format with the highest number is
  // taken.
  for (int f = ie32RGB; f >= ienull; --f)
    if (AllowedFormats & IEPF(TIEPixelFormat(f))) {
      SetPixelFormat(TIEPixelFormat(f));
      return true;
    }
  return false;
}

void TIEBitmap::SetPixelFormat(TIEPixelFormat Value) {
  if (Value > ie32RGB || Value == fPixelFormat) return;
  if (fLocation == ieTBitmap && fBitmap && !IsVirtual() && Value != ienull) {
    // The platform bitmap converts what it can; otherwise the format stays what the
    // platform bitmap holds (the next read takes it from there).
    ChangeTBitmapFormat(Value);
    return;
  }
  // Without stored pixels there is nothing to convert, so only the format is noted.
  if (IsVirtual() || fWidth == 0 || fHeight == 0 || Value == ienull) {
    fPixelFormat = Value;
    return;
  }
  // Conversion through a second bitmap: when its storage cannot be had the image stays as
  // it was, and nothing is written anywhere.
  TIEBitmap T;
  // These settings decide the storage and the row length, so they must be in place before T
  // allocates.
  T.MinFileSize = MinFileSize;
  T.fLocation = fLocation == ieTBitmap ? ieMemory : fLocation;
  T.fBitAlignment = fBitAlignment;
  if (!T.Allocate(fWidth, fHeight, Value)) return;
  T.BlackValue = BlackValue;
  T.WhiteValue = WhiteValue;
  T.DefaultDitherMethod = DefaultDitherMethod;
  // The alpha channel stays with this bitmap rather than being copied through T.
  TIEBitmap* alpha = fAlphaChannel;
  // SwitchTo frees the whole image of its target including the alpha channel, so the pointer has
  // to be taken out before the switch and put back after it.
  fAlphaChannel = nullptr;
  T.CopyAndConvertFormat(this);
  // Taken back from T because the conversion may set them and SwitchTo does not carry them.
  BlackValue = T.BlackValue;
  WhiteValue = T.WhiteValue;
  T.ReleaseWorkingView();
  ReleaseWorkingView();
  // The switch replaces this bitmap's profile with that of T, so it is kept aside and restored.
  TIEICC profile;
  profile.Assign(&fColorProfile);
  T.SwitchTo(this);
  fAlphaChannel = alpha;
  fColorProfile.Assign(&profile);
}

// ---- alpha ----------------------------------------------------------------------------

TIEBitmap* TIEBitmap::AlphaChannel() {
  // The channel is made on first use, fully opaque and at the size of the image, so even a mere
  // read through GetAlpha allocates one. An alpha channel itself answers null.
  if (fIsAlpha) return nullptr;
  if (!fAlphaChannel) fAlphaChannel = CreateAsAlphaChannel(Width(), Height(), fLocation);
  return fAlphaChannel;
}

// The bitmap owns the given channel from now on and deletes it in FreeImage(true). Null is ignored
// and does not remove a channel; use RemoveAlphaChannel for that.
void TIEBitmap::SetAlphaChannel(TIEBitmap* Value) {
  if (!Value) return;
  fAlphaChannel = Value;
  Value->fIsAlpha = true;
}

// Blending with the background is done only for ie24RGB; in other formats the channel is dropped
// and the colours stay as they are.
void TIEBitmap::RemoveAlphaChannel(bool Merge, TColor BackgroundColor) {
  if (fIsAlpha || !fAlphaChannel) return;
  if (Merge && fPixelFormat == ie24RGB && !fAlphaChannel->IsEmpty()) {
    TRGB bg = ColorOf(BackgroundColor);
    // Only the area that both bitmaps cover is blended, so a channel of another size cannot lead
    // outside either one.
    int32_t h = std::min(fHeight, fAlphaChannel->fHeight), w = std::min(fWidth, fAlphaChannel->fWidth);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        int32_t a = fAlphaChannel->GetPixels_ie8(x, y);
        // Each colour moves from the background towards the pixel by a/256: with background 200,
        // pixel 100 and alpha 128 the result is 200 + (-12800 >> 8), which is 150.
        TRGB* p = GetPPixels_ie24RGB(x, y);
        // Division by 256 (a shift), as the library always did: alpha 255 leaves white 254.
        p->b = uint8_t(bg.b + ((int32_t(p->b) - bg.b) * a >> 8));
        p->g = uint8_t(bg.g + ((int32_t(p->g) - bg.g) * a >> 8));
        p->r = uint8_t(bg.r + ((int32_t(p->r) - bg.r) * a >> 8));
      }
    ReleaseWorkingView();
  }
  delete fAlphaChannel;
  fAlphaChannel = nullptr;
}

uint8_t TIEBitmap::GetAlpha(int32_t x, int32_t y) {
  if (fIsAlpha) return GetPixels_ie8(x, y);
  return AlphaChannel()->GetPixels_ie8(x, y);
}

void TIEBitmap::SetAlpha(int32_t x, int32_t y, uint8_t Value) {
  TIEBitmap* a = fIsAlpha ? this : AlphaChannel();
  a->SetPixels_ie8(x, y, Value);
  // A single value below 255 is enough to end the fully opaque state. Writing 255 does not restore
  // it, since the other pixels are not looked at.
  if (Value != 255) fFull = false;
}

// ---- generic pixels -------------------------------------------------------------------

TRGB TIEBitmap::GetPixels(int32_t x, int32_t y) {
  switch (fPixelFormat) {
    case ie1g: return GetPixels_ie1g(x, y) ? TRGB{255, 255, 255} : TRGB{};
    case ie8p: return GetPalette(GetPixels_ie8(x, y));
    case ie8g: {
      uint8_t v = GetPixels_ie8(x, y);
      return TRGB{v, v, v};
    }
    case ie16g: {
      // Keeps the high byte, so 0x1234 reads as 0x12. This undoes the multiplication by 257 in
      // SetPixels exactly.
      uint8_t v = uint8_t(GetPixels_ie16g(x, y) >> 8);
      return TRGB{v, v, v};
    }
    case ie24RGB: return GetPixels_ie24RGB(x, y);
    case ie32f: {
      // Not clamped: values outside 0..1 wrap, as they always did.
      uint8_t v = uint8_t(int64_t(TruncToInt64(double(GetPixels_ie32f(x, y)) * 255.0)));
      return TRGB{v, v, v};
    }
    case ieCMYK: return IECMYKToRGB(GetPixels_ieCMYK(x, y));
    case ie48RGB: {
      TRGB48 p = GetPixels_ie48RGB(x, y);
      return MakeRGB(uint8_t(p.r >> 8), uint8_t(p.g >> 8), uint8_t(p.b >> 8));
    }
    case ieCIELab: return CIELabToRGB(GetPixels_ieCIELab(x, y));
    case ie32RGB: {
      TRGBA p = GetPixels_ie32RGB(x, y);
      return TRGB{p.b, p.g, p.r};
    }
    default: return TRGB{};
  }
}

void TIEBitmap::SetPixels(int32_t x, int32_t y, const TRGB& Value) {
  switch (fPixelFormat) {
    case ie1g: {
      uint8_t* p = ScanLine(y) + (x >> 3);
      // Any colour but pure black sets the bit; there is no threshold on brightness.
      if (Value.r || Value.g || Value.b) *p |= uint8_t(0x80 >> (x & 7));
      else *p &= uint8_t(~(0x80 >> (x & 7)));
      break;
    }
    case ie8g: SetPixels_ie8(x, y, IEGray8(Value)); break;
    // The factor 257 repeats the byte in both halves, so 255 becomes 65535 and 128 becomes 0x8080,
    // and the full range is used.
    case ie16g: SetPixels_ie16g(x, y, uint16_t(IEGray8(Value) * 257)); break;
    case ie24RGB: SetPixels_ie24RGB(x, y, Value); break;
    case ie32f: SetPixels_ie32f(x, y, float(IEGray8(Value)) / 255.0f); break;
    case ieCMYK: SetPixels_ieCMYK(x, y, IERGBToCMYK(Value)); break;
    case ie48RGB: SetPixels_ie48RGB(x, y, MakeRGB48(uint16_t(Value.r * 257), uint16_t(Value.g * 257), uint16_t(Value.b * 257))); break;
    case ieCIELab: SetPixels_ieCIELab(x, y, RGBToCIELab(Value)); break;
    case ie32RGB: SetPixels_ie32RGB(x, y, TRGBA{Value.b, Value.g, Value.r, 255}); break;
    default: break;  // ie8p: no palette search here
  }
}

// ---- filling --------------------------------------------------------------------------

void TIEBitmap::Fill(double Value) {
  if (IsEmpty() || fPixelFormat == ienull || IsVirtual()) return;
  TIEDataAccess saved = Access;
  Access = iedWrite;
  // What Value means depends on the format: a grey level or index, a platform colour for the
  // colour formats, or the plain number for ie32f, which therefore uses Value and not this
  // truncated copy.
  int64_t V = TruncToInt64(Value);
  TRGB C = ColorOf(V);
  std::vector<uint8_t> pattern;
  // Builds one complete row to be copied to all others. Bytes behind the last pixel stay zero: 3
  // pixels of 3 bytes in a row of 12 bytes leave 3 zero bytes.
  auto repeat = [&](const void* px, size_t n) {
    pattern.assign(size_t(fRowLen), 0);
    for (int64_t i = 0; i + int64_t(n) <= fRowLen && i / int64_t(n) < fWidth; i += int64_t(n))
      std::memcpy(pattern.data() + i, px, n);
  };
  try {
    switch (fPixelFormat) {
      case ie1g: pattern.assign(size_t(fRowLen), V != 0 ? 255 : 0); fFull = V != 0; break;
      case ie8p:
      // fFull says that every pixel has the highest value. The second test rejects values that
      // only wrap to 255: 511 fills the bytes with 255, but does not count as full.
      case ie8g: pattern.assign(size_t(fRowLen), uint8_t(V)); fFull = uint8_t(V) == 255 && V == 255; break;
      case ie16g: {
        uint16_t w = uint16_t(V);
        repeat(&w, 2);
        fFull = V == 65535;
        break;
      }
      case ie24RGB: repeat(&C, 3); fFull = IsWhite(C); break;
      case ie32f: {
        float f = float(Value);
        repeat(&f, 4);
        fFull = Value == 1.0;
        break;
      }
      case ieCMYK: {
        TCMYK k = IERGBToCMYK(C);
        repeat(&k, 4);
        fFull = IsWhite(C);
        break;
      }
      case ie48RGB: {
        TRGB48 p = MakeRGB48(uint16_t(C.r * 257), uint16_t(C.g * 257), uint16_t(C.b * 257));
        repeat(&p, 6);
        fFull = IsWhite(C);
        break;
      }
      case ieCIELab: {
        TCIELab l = RGBToCIELab(C);
        repeat(&l, 3);
        fFull = IsWhite(C);
        break;
      }
      case ie32RGB:
        // The fourth byte keeps its value, so each row is read as well.
        Access = iedRead | iedWrite;
        for (int32_t y = 0; y < fHeight; ++y) {
          uint8_t* row = ScanLine(y);
          for (int32_t x = 0; x < fWidth; ++x) std::memcpy(row + int64_t(x) * 4, &C, 3);
        }
        fFull = IsWhite(C);
        break;
      default: break;
    }
    bool byteFill = fPixelFormat == ie1g || fPixelFormat == ie8p || fPixelFormat == ie8g;
    if (byteFill && fPhysFast) {
      // One block of rows: one byte fill over all of it.
      std::memset(fMemory, pattern.empty() ? 0 : pattern[0], size_t(fRowLen * fHeight));
    } else if (byteFill) {
      for (int32_t y = 0; y < fHeight; ++y) std::memset(ScanLine(y), pattern[0], size_t(fRowLen));
    } else if (fPixelFormat != ie32RGB) {
      for (int32_t y = 0; y < fHeight; ++y) std::memcpy(ScanLine(y), pattern.data(), size_t(fRowLen));
    }
    // The last row's view is still open and must be released while write access is in force.
    ReleaseWorkingView();
  } catch (...) {
    Access = saved;
    throw;
  }
  Access = saved;
}

// Both corners are inclusive and are cut to the image; a rectangle outside it or with its corners
// reversed fills nothing.
void TIEBitmap::FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double Value) {
  if (IsEmpty() || IsVirtual()) return;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, fWidth - 1);
  y2 = std::min(y2, fHeight - 1);
  int64_t V = TruncToInt64(Value);
  TRGB C = ColorOf(V);
  if (x2 >= x1)
    for (int32_t y = y1; y <= y2; ++y) {
      // Bits are addressed from the start of the row, so the 1-bit case needs the whole row, while
      // the other formats get a pointer to column x1.
      uint8_t* row = fPixelFormat == ie1g ? ScanLine(y) : static_cast<uint8_t*>(GetSegment(y, x1, x2 - x1 + 1));
      int32_t n = x2 - x1 + 1;
      switch (fPixelFormat) {
        case ie1g:
          for (int32_t x = x1; x <= x2; ++x) {
            // The leftmost pixel is the highest bit: x 10 lies in byte 1 under the mask 0x20.
            if (V != 0) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            else row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
          }
          break;
        case ie8p: case ie8g: std::memset(row, uint8_t(V), size_t(n)); break;
        case ie16g: for (int32_t i = 0; i < n; ++i) Store(row + i * 2, uint16_t(V)); break;
        case ie24RGB: for (int32_t i = 0; i < n; ++i) Store(row + int64_t(i) * 3, C); break;
        case ie32f: for (int32_t i = 0; i < n; ++i) Store(row + int64_t(i) * 4, float(V)); break;
        case ieCMYK: for (int32_t i = 0; i < n; ++i) Store(row + int64_t(i) * 4, IERGBToCMYK(C)); break;
        case ie48RGB:
          for (int32_t i = 0; i < n; ++i)
            Store(row + int64_t(i) * 6, MakeRGB48(uint16_t(C.r * 257), uint16_t(C.g * 257), uint16_t(C.b * 257)));
          break;
        case ieCIELab: for (int32_t i = 0; i < n; ++i) Store(row + int64_t(i) * 3, RGBToCIELab(C)); break;
        case ie32RGB: for (int32_t i = 0; i < n; ++i) std::memcpy(row + int64_t(i) * 4, &C, 3); break;
        default: break;
      }
    }
  ReleaseWorkingView();
  // A partial fill can complete or end the fully opaque state of an alpha channel, so the whole
  // image is checked; the scan stops at the first value that is not 255.
  if (fIsAlpha && (fPixelFormat == ie8g || fPixelFormat == ie8p)) {
    bool full = true;
    for (int32_t y = 0; y < fHeight && full; ++y) {
      const uint8_t* row = ScanLine(y);
      for (int32_t x = 0; x < fWidth && full; ++x) full = row[x] == 255;
    }
    ReleaseWorkingView();
    fFull = full;
  }
}
