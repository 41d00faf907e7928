/*
 * Blends and scales 32-bit pixel rectangles line by line, with the pool's threads taking their
 * next line from an atomic counter. TMultiThreadedBlender applies a row function to pairs of rows.
 * For the scalers, FillExtents checks the rectangles and fills ScaleData, then position tables are
 * built, which the threads only read while each writes its own target lines. The nearest scaler
 * picks one source pixel per target pixel; the kernel scaler sums weighted ones, first down the
 * columns, then along the row. UseManyThreads decides whether a scaling job is large enough to
 * share out.
 */
#include "raster/MultiThreadScalers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "raster/Raster32.Resamplers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---------------------------------------------------------------------------------------
// Line-limit calibration

TLineLimits& LineLimits(int32_t Index) {
  // The lists start empty, and UseManyThreads falls back on its fixed rule for an empty one. An
  // index outside 0 to 47 goes to the nearest end.
  static TLineLimits lists[48];
  return lists[std::clamp(Index, 0, 47)];
}

// List[n] is the smallest First worth several threads when Second is n; a Second past the end uses
// the last entry. Without a list the product must exceed 400: 20 by 20 stays on one thread, 21 by
// 20 does not.
bool UseManyThreads(int32_t First, int32_t Second, const TLineLimits& List) {
  if (List.empty()) return Second > 1 && int64_t(First) * Second > 400;
  return First >= List[static_cast<size_t>(std::min<int64_t>(Second, int64_t(List.size()) - 1))];
}

// The result is added to a base index for LineLimits, 16 in the nearest scaler and 28 in the
// kernel scaler, so that modes with a blending pass are judged by limits of their own. Transparent
// drawing shares 0 with plain opaque drawing.
int32_t ScalerModeNumber(const TCustomBitmap32* Src) {
  switch (Src->DrawMode()) {
    case dmOpaque:
      return Src->MasterAlpha() < 255 ? 1 : 0;
    case dmBlend:
      return Src->CombineMode() == cmMerge ? 3 : 2;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------------------
// TMultiThreadedBlender

bool TMultiThreadedBlender::ForceSingleThread(int32_t Width, int32_t Height) {
  // Both conditions must hold: 100 by 5 has 500 pixels and a height under 16, so it stays on one
  // thread, while 20 by 20 has only 400 pixels but is shared out.
  return int64_t(Width) * Height < 512 && (Height < 16 || Width < 8);
}

void TMultiThreadedBlender::Blend(const TColor32* SrcP, TColor32* DstP, int32_t Width, int32_t Height,
                                  int32_t PitchSrc, int32_t PitchDst, TBlendLine BlendFunc) {
  BlendData.SrcP = SrcP;
  BlendData.DstP = DstP;
  BlendData.Width = Width;
  BlendData.Height = Height;
  BlendData.PitchSrc = PitchSrc;
  BlendData.PitchDst = PitchDst;
  BlendData.MasterAlpha = 255;
  BlendData.Ex = false;
  BlendData.BlendFunc = BlendFunc;
  // One before the first line, since ExecThread adds 1 to the value it fetches. The fields must be
  // complete before Start, which may wake other threads.
  BlendData.LineCounter.store(-1);
  Start();
}

void TMultiThreadedBlender::BlendEx(const TColor32* SrcP, TColor32* DstP, int32_t Width, int32_t Height,
                                    int32_t PitchSrc, int32_t PitchDst, TBlendLineEx BlendFunc, uint8_t MasterAlpha) {
  BlendData.SrcP = SrcP;
  BlendData.DstP = DstP;
  BlendData.Width = Width;
  BlendData.Height = Height;
  BlendData.PitchSrc = PitchSrc;
  BlendData.PitchDst = PitchDst;
  BlendData.MasterAlpha = MasterAlpha;
  BlendData.Ex = true;
  BlendData.BlendFuncEx = BlendFunc;
  BlendData.LineCounter.store(-1);
  Start();
}

void TMultiThreadedBlender::Start() { Run(ForceSingleThread(BlendData.Width, BlendData.Height)); }

void TMultiThreadedBlender::DoLine(int32_t Y) {
  // Pitches count pixels, not bytes, because they step a TColor32 pointer.
  const TColor32* s = BlendData.SrcP + static_cast<ptrdiff_t>(Y) * BlendData.PitchSrc;
  TColor32* d = BlendData.DstP + static_cast<ptrdiff_t>(Y) * BlendData.PitchDst;
  if (BlendData.Ex)
    BlendData.BlendFuncEx(s, d, BlendData.Width, static_cast<TColor32>(BlendData.MasterAlpha));
  else
    BlendData.BlendFunc(s, d, BlendData.Width);
}

void TMultiThreadedBlender::InitThread(TWorkThread* Thread) {
  Thread->FData = &BlendData;
  Thread->StartEvent.SetEvent();
}

void TMultiThreadedBlender::ExecThread(TWorkThread*) {
  for (;;) {
    const int32_t y = BlendData.LineCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    if (y >= BlendData.Height) break;
    DoLine(y);
  }
  ClearMMXState();
}

void TMultiThreadedBlender::RunSimple() {
  for (int32_t y = 0; y < BlendData.Height; ++y) DoLine(y);
  ClearMMXState();
}

// ---------------------------------------------------------------------------------------
// Kernel mapping

TMappingTable BuildKernelMappingTable(int32_t DstLo, int32_t DstHi, int32_t ClipLo, int32_t ClipHi, int32_t SrcLo,
                                      int32_t SrcHi, TCustomKernel* Kernel, int32_t Mult) {
  // Gives each clipped target pixel a cluster of source positions and weights. A cluster is never
  // empty, which DoScale relies on, and its weights add up to 1 within float rounding, so flat
  // areas keep their colour. An empty source or clip gives an empty table. Mult turns an index
  // into an offset: 1 for columns, the bitmap's width for rows.
  TMappingTable table;
  const int32_t count = ClipHi - ClipLo;
  if (SrcHi <= SrcLo || count <= 0) return table;
  table.resize(static_cast<size_t>(count));
  const int32_t last = SrcHi - 1;
  if (SrcHi - SrcLo == 1) {
    for (auto& c : table) c.assign(1, TPointRec{Mult * SrcLo, 1.0f});
    return table;
  }
  const float scale = static_cast<float>(DstHi - DstLo) / static_cast<float>(SrcHi - SrcLo);
  if (!(scale > 0)) {
    // A target of no extent: everything maps to the middle of the source.
    for (auto& c : table) c.assign(1, TPointRec{Mult * ((SrcHi + SrcLo) / 2), 1.0f});
    return table;
  }
  const float r = 1.0f / scale;
  const float w = Kernel->GetWidth();
  for (int32_t i = 0; i < count; ++i) {
    TCluster& cluster = table[static_cast<size_t>(i)];
    // The 0.5 terms align pixel centres rather than edges. Shrinking source 0 to 4 onto target 0
    // to 2 gives r = 2 and centres at 0.5 and 2.5, each midway between two source pixels.
    const float center = static_cast<float>(SrcLo) - 0.5f + (static_cast<float>(i + ClipLo - DstLo) + 0.5f) * r;
    // When shrinking, the kernel is stretched to cover all the source pixels that fall together:
    // at scale 0.5 a width of 1 reaches 2 pixels each way. The weights are multiplied by scale in
    // turn, which keeps their sum near 1.
    const float radius = scale < 1 ? w * r : w;
    const double lo = std::floor(double(center) - radius), hi = std::ceil(double(center) + radius);
    // Beyond the source every index clamps to its edge; the loop need not run further.
    const int64_t jlo = static_cast<int64_t>(std::max(lo, double(SrcLo) - double(radius) - 2));
    const int64_t jhi = static_cast<int64_t>(std::min(hi, double(last) + double(radius) + 2));
    float sum = 0;
    for (int64_t j = jlo; j <= jhi; ++j) {
      const float weight = scale < 1 ? scale * Kernel->Filter((center - static_cast<float>(j)) * scale)
                                     : Kernel->Filter(center - static_cast<float>(j));
      if (weight != 0) {
        // Positions outside the source repeat the edge pixel, so one index may occur several times
        // in a cluster, each time with its own weight.
        const int32_t idx = static_cast<int32_t>(std::clamp<int64_t>(j, SrcLo, last));
        cluster.push_back({Mult * idx, weight});
        sum += weight;
      }
    }
    if (!cluster.empty()) {
      // The middle entry takes up the remainder: if the weights add up to 1.02, it loses 0.02.
      cluster[(cluster.size() - 1) / 2].Weight -= sum - 1.0f;
    } else {
      // The kernel gave no weight at all, so the pixel at or just below the centre is taken whole.
      const int32_t idx = static_cast<int32_t>(std::clamp<double>(std::floor(center), SrcLo, last));
      cluster.push_back({Mult * idx, 1.0f});
    }
  }
  return table;
}

// ---------------------------------------------------------------------------------------
// TCustomMultiThreadedScaler

void TCustomMultiThreadedScaler::SetupBlending() {
  TCustomBitmap32* src = ScaleData.Src;
  ScaleData.SrcDrawMode = src->DrawMode();
  ScaleData.SrcOuterColor = src->OuterColor();
  ScaleData.MasterAlpha = src->MasterAlpha();
  // Both are cleared first, because DoBlendBuffer chooses by whether BlendLine is set, and one
  // left from an earlier call would win. Opaque drawing at full alpha leaves both empty and writes
  // straight to the target.
  ScaleData.BlendLine = nullptr;
  ScaleData.BlendLineEx = nullptr;
  if (ScaleData.SrcDrawMode == dmOpaque) {
    ScaleData.DoBlending = ScaleData.MasterAlpha < 255;
    if (ScaleData.DoBlending) ScaleData.BlendLineEx = CombineRow;
  } else {
    ScaleData.DoBlending = true;
    if (ScaleData.MasterAlpha == 255)
      ScaleData.BlendLine = BlendLineOf(src->CombineMode());
    else
      ScaleData.BlendLineEx = BlendLineExOf(src->CombineMode());
  }
}

void TCustomMultiThreadedScaler::DoBlendBuffer(TColor32* Buffer, TColor32* Target, int32_t Count) {
  // Tested first, since SetupBlending sets a row function for transparent drawing too. Here pixels
  // of the outer colour are skipped and the others copied unblended.
  if (ScaleData.SrcDrawMode == dmTransparent) {
    for (int32_t i = 0; i < Count; ++i)
      if (Buffer[i] != ScaleData.SrcOuterColor) Target[i] = Buffer[i];
  } else if (ScaleData.BlendLine) {
    ScaleData.BlendLine(Buffer, Target, Count);
  } else {
    ScaleData.BlendLineEx(Buffer, Target, Count, ScaleData.MasterAlpha);
  }
}

// False means that nothing is drawn. A source rectangle or clip that reaches outside its bitmap is
// refused whole, not trimmed; DstRect may extend beyond the target, as only the clip is held to
// it.
bool TCustomMultiThreadedScaler::FillExtents(TCustomBitmap32* Src, TCustomBitmap32* Dst, const TRect& SrcRect,
                                             const TRect& DstRect, const TRect& DstClip) {
  // Nothing outside either bitmap is ever touched.
  if (RectIsEmpty(SrcRect) || RectIsEmpty(DstClip) || RectIsEmpty(DstRect)) return false;
  if (SrcRect.Left < 0 || SrcRect.Top < 0 || SrcRect.Right > Src->Width() || SrcRect.Bottom > Src->Height())
    return false;
  if (DstClip.Left < 0 || DstClip.Top < 0 || DstClip.Right > Dst->Width() || DstClip.Bottom > Dst->Height())
    return false;
  ScaleData.Src = Src;
  ScaleData.Dst = Dst;
  ScaleData.SrcRect = SrcRect;
  ScaleData.DstRect = DstRect;
  ScaleData.DstClip = DstClip;
  ScaleData.SrcWidth = SrcRect.Width();
  ScaleData.SrcHeight = SrcRect.Height();
  ScaleData.DstWidth = DstRect.Width();
  ScaleData.DstHeight = DstRect.Height();
  ScaleData.DstWidthClipped = DstClip.Width();
  ScaleData.DstHeightClipped = DstClip.Height();
  ScaleData.ClipXOffset = DstClip.Left - DstRect.Left;
  ScaleData.PitchSrc = Src->Width() * 4;
  ScaleData.PitchDst = Dst->Width() * 4;
  ScaleData.SrcBits = Src->Bits();
  ScaleData.DstLineCounter.store(DstClip.Top - 1);
  ScaleData.DstLineEnd = DstClip.Bottom;
  return ScaleData.DstWidthClipped > 0;
}

void TCustomMultiThreadedScaler::DoScale(TCustomBitmap32* Src, TCustomBitmap32* Dst, const TRect& SrcRect,
                                         const TRect& DstRect, const TRect& DstClip) {
  if (!FillExtents(Src, Dst, SrcRect, DstRect, DstClip)) return;
  // Needs the extents from FillExtents. Table and blending setup must both be finished before Run,
  // since the threads read them without a lock.
  BuildMappingTable();
  SetupBlending();
  Run(SingleThreaded());
  ClearMMXState();
}

size_t TCustomMultiThreadedScaler::ScratchBytes() { return size_t(ScaleData.DstWidthClipped) * 4; }

void TCustomMultiThreadedScaler::InitThread(TWorkThread* Thread) {
  Thread->FData = &ScaleData;
  Thread->StartEvent.SetEvent();
}

void TCustomMultiThreadedScaler::ExecThread(TWorkThread* Thread) {
  // Must come before LocalData is read, because growing replaces the block.
  Thread->CheckLocalMemory(static_cast<int32_t>(ScratchBytes()));
  auto* scratch = static_cast<uint8_t*>(Thread->LocalData);
  for (;;) {
    const int32_t y = ScaleData.DstLineCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    if (y >= ScaleData.DstLineEnd) break;
    ProcessLine(y, scratch);
  }
  ClearMMXState();
}

void TCustomMultiThreadedScaler::RunSimple() {
  // There may be no work thread to lend its block, so the memory is allocated here, with room to
  // round the address up to the 16 bytes that the aligned SSE loads in DoKernelLine require.
  const size_t bytes = ScratchBytes() + 32;
  std::unique_ptr<uint8_t[]> raw(new uint8_t[bytes]);
  auto* scratch = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw.get()) + 15) & ~uintptr_t(15));
  for (int32_t y = ScaleData.DstLineCounter.load() + 1; y < ScaleData.DstLineEnd; ++y) ProcessLine(y, scratch);
  ClearMMXState();
}

// ---------------------------------------------------------------------------------------
// TMultiThreadedNearestScaler

bool TMultiThreadedNearestScaler::SingleThreaded() {
  return !UseManyThreads(ScaleData.DstClip.Width(), ScaleData.DstClip.Height(),
                         LineLimits(16 + ScalerModeNumber(ScaleData.Src)));
}

void TMultiThreadedNearestScaler::BuildMappingTable() {
  TScaleData& d = ScaleData;
  d.fSrcXStep = static_cast<float>(d.SrcWidth) / static_cast<float>(d.DstWidth < 2 ? 1 : d.DstWidth);
  d.fSrcYStep = static_cast<float>(d.SrcHeight) / static_cast<float>(d.DstHeight < 2 ? 1 : d.DstHeight);
  // Sized to the clipped width, however wide.
  d.MappingTable.resize(static_cast<size_t>(d.DstWidthClipped));
  // The last source column without a fraction, so float rounding cannot carry an entry past the
  // right edge.
  const int64_t hi = int64_t(d.SrcRect.Right - 1) * 256;
  for (int32_t i = 0; i < d.DstWidthClipped; ++i) {
    // Fixed point with 8 fraction bits, which DoLine shifts away. Ten source columns onto four
    // target columns give a step of 2.5; i = 1 stores 640, and 640 >> 8 is column 2.
    const float v = (static_cast<float>(d.SrcRect.Left) + static_cast<float>(i + d.ClipXOffset) * d.fSrcXStep) * 256.0f;
    const int64_t t = static_cast<int64_t>(std::clamp<double>(std::trunc(double(v)), 0.0, double(hi)));
    d.MappingTable[static_cast<size_t>(i)] = static_cast<int32_t>(t);
  }
}

// The clamp keeps float rounding inside the source rectangle, and the cast drops the fraction:
// with 3 rows scaled to 6 the step is 0.5, so target row 3 gives 1.5 and reads source row 1.
const TColor32* TMultiThreadedNearestScaler::SrcLinePtr(int32_t Y) {
  const TScaleData& d = ScaleData;
  float v = static_cast<float>(Y - d.DstRect.Top) * d.fSrcYStep + static_cast<float>(d.SrcRect.Top);
  v = std::clamp(v, static_cast<float>(d.SrcRect.Top), static_cast<float>(d.SrcRect.Bottom - 1));
  return d.Src->GetScanLine(static_cast<int32_t>(v));
}

void TMultiThreadedNearestScaler::DoLine(int32_t Y, TColor32* BlendBuffer) {
  const TScaleData& d = ScaleData;
  const TColor32* row = SrcLinePtr(Y);
  TColor32* target = d.Dst->GetPixelPtr(d.DstClip.Left, Y);
  TColor32* out = d.DoBlending ? BlendBuffer : target;
  const int32_t* map = d.MappingTable.data();
  const int32_t n = d.DstWidthClipped;
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    out[i] = row[map[i] >> 8];
    out[i + 1] = row[map[i + 1] >> 8];
    out[i + 2] = row[map[i + 2] >> 8];
    out[i + 3] = row[map[i + 3] >> 8];
  }
  for (; i < n; ++i) out[i] = row[map[i] >> 8];
  if (d.DoBlending) DoBlendBuffer(BlendBuffer, target, n);
}

// ---------------------------------------------------------------------------------------
// TMultiThreadedKernelScaler

bool TMultiThreadedKernelScaler::SingleThreaded() {
  const TScaleData& d = ScaleData;
  if (d.DstWidth <= 0 || d.DstHeight <= 0) return true;
  const int32_t cw = d.DstClip.Width(), ch = d.DstClip.Height();
  // Takes the larger of the target and source extents under the clip, as shrinking reads more than
  // it writes: 400 source columns onto 100, clipped to 50, count as 200.
  const int32_t first =
      std::max(cw, RoundToInt(static_cast<float>(d.SrcWidth) / static_cast<float>(d.DstWidth) * static_cast<float>(cw)));
  const int32_t second = std::max(
      ch, RoundToInt(static_cast<float>(d.SrcHeight) / static_cast<float>(d.DstHeight) * static_cast<float>(ch)));
  return !UseManyThreads(first, second, LineLimits(28 + ScalerModeNumber(d.Src)));
}

void TMultiThreadedKernelScaler::DoScale(TCustomBitmap32* Dst, const TRect& DstRect, const TRect& DstClip,
                                         TCustomBitmap32* Src, const TRect& SrcRect, TCustomKernel* Kernel,
                                         TDrawMode CombineOp, const TPixelCombineEvent&) {
  if (CombineOp == dmCustom) CombineOp = dmOpaque;
  if (CombineOp == dmBlend && Src->MasterAlpha() == 0) return;
  // Set on the source bitmap itself, because SetupBlending and ScalerModeNumber read the mode from
  // there; it stays set after the call.
  Src->SetDrawMode(CombineOp);
  if (!FillExtents(Src, Dst, SrcRect, DstRect, DstClip)) return;
  SetupBlending();
  TScaleData& d = ScaleData;
  d.MapX = BuildKernelMappingTable(DstRect.Left, DstRect.Right, DstClip.Left, DstClip.Right, SrcRect.Left,
                                   SrcRect.Right, Kernel, 1);
  d.MapY = BuildKernelMappingTable(DstRect.Top, DstRect.Bottom, DstClip.Top, DstClip.Bottom, SrcRect.Top,
                                   SrcRect.Bottom, Kernel, Src->Width());
  if (d.MapX.empty() || d.MapY.empty()) return;
  // front() is valid, as a table with entries has no empty cluster. The span from lowest to
  // highest position is the part of each source row that the vertical pass computes. With a lowest
  // position of 10, position 12 becomes float offset 8 below.
  int32_t lo = d.MapX.front().front().Pos, hi = lo;
  for (const TCluster& c : d.MapX)
    for (const TPointRec& p : c) {
      lo = std::min(lo, p.Pos);
      hi = std::max(hi, p.Pos);
    }
  MapXLoPos = lo;
  MapXHiPos = hi;
  // Positions become float offsets into the horizontal buffer (four lanes per column).
  for (TCluster& c : d.MapX)
    for (TPointRec& p : c) p.Pos = (p.Pos - lo) * 4;
  try {
    Run(SingleThreaded());
  } catch (...) {
    ClearMMXState();
    d.MapX.clear();
    d.MapY.clear();
    throw;
  }
  ClearMMXState();
  d.MapX.clear();
  d.MapY.clear();
}

// Four floats for each source column in use, then one blend row: columns 10 to 29 and a clipped
// width of 100 need 20 * 16 + 400 = 720 bytes. The floats come first so that they start on the
// aligned address.
size_t TMultiThreadedKernelScaler::ScratchBytes() {
  return size_t(MapXHiPos - MapXLoPos + 1) * 16 + size_t(ScaleData.DstWidthClipped) * 4;
}

void TMultiThreadedKernelScaler::ProcessLine(int32_t Y, uint8_t* Scratch) {
  DoKernelLine(Y, reinterpret_cast<TColor32*>(Scratch + size_t(MapXHiPos - MapXLoPos + 1) * 16),
               reinterpret_cast<float*>(Scratch));
}

namespace {
// Weights can push a channel outside its byte: 300 becomes 255 and -20 becomes 0. Used where SSE2
// is not available.
[[maybe_unused]] inline uint32_t PackChannel(float v) {
  int32_t i = RoundToInt(v);
  i = std::clamp(i, -32768, 32767);  // the 16-bit saturation of the packing step
  return static_cast<uint32_t>(std::clamp(i, 0, 255));
}
}  // namespace

// Sums the source rows of the Y cluster into HorzBuffer, then builds each target pixel from the
// buffer columns of its X cluster. Channels stay unrounded floats between the passes, so rounding
// and clamping happen once, at the end.
void TMultiThreadedKernelScaler::DoKernelLine(int32_t Y, TColor32* BlendBuffer, float* HorzBuffer) {
  const TScaleData& d = ScaleData;
  const int32_t cols = MapXHiPos - MapXLoPos + 1;
  const TCluster& ycl = d.MapY[static_cast<size_t>(Y - d.DstClip.Top)];
  // Vertical pass: every needed source column, entry by entry (the same order for every
  // column, whichever thread runs the line).
  std::fill(HorzBuffer, HorzBuffer + size_t(cols) * 4, 0.0f);
  for (const TPointRec& e : ycl) {
    // e.Pos is already a row's pixel offset, because MapY was built with the bitmap's width as
    // Mult: row 3 of a bitmap 100 wide is 300, and with MapXLoPos 10 reading starts at pixel 310.
    const TColor32* row = d.SrcBits + e.Pos + MapXLoPos;
#if defined(__SSE2__)
    const __m128 w = _mm_set1_ps(e.Weight);
    const __m128i zero = _mm_setzero_si128();
    for (int32_t x = 0; x < cols; ++x) {
      // Widens the four bytes to four 32-bit lanes, low byte first, the same channel order as in
      // the plain loop below.
      const __m128i px = _mm_unpacklo_epi16(
          _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(row[x])), zero), zero);
      float* b = HorzBuffer + size_t(x) * 4;
      _mm_store_ps(b, _mm_add_ps(_mm_load_ps(b), _mm_mul_ps(_mm_cvtepi32_ps(px), w)));
    }
#else
    for (int32_t x = 0; x < cols; ++x) {
      const TColor32 c = row[x];
      float* b = HorzBuffer + size_t(x) * 4;
      b[0] += static_cast<float>(c & 0xFF) * e.Weight;
      b[1] += static_cast<float>((c >> 8) & 0xFF) * e.Weight;
      b[2] += static_cast<float>((c >> 16) & 0xFF) * e.Weight;
      b[3] += static_cast<float>(c >> 24) * e.Weight;
    }
#endif
  }
  // Horizontal pass.
  TColor32* target = d.Dst->GetPixelPtr(d.DstClip.Left, Y);
  // When blending, the line is built in scratch memory, since the target's old pixels are still
  // needed to combine with it.
  TColor32* out = d.DoBlending ? BlendBuffer : target;
  for (int32_t i = 0; i < d.DstWidthClipped; ++i) {
    const TCluster& xcl = d.MapX[static_cast<size_t>(i)];
#if defined(__SSE2__)
    __m128 acc = _mm_setzero_ps();
    for (const TPointRec& e : xcl) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(HorzBuffer + e.Pos), _mm_set1_ps(e.Weight)));
    // Round to nearest even, saturate to 16 bits, then to 0..255.
    const __m128i v32 = _mm_cvtps_epi32(acc);
    const __m128i v16 = _mm_packs_epi32(v32, v32);
    const __m128i v8 = _mm_packus_epi16(v16, v16);
    out[i] = static_cast<TColor32>(_mm_cvtsi128_si32(v8));
#else
    float acc[4] = {0, 0, 0, 0};
    for (const TPointRec& e : xcl)
      for (int k = 0; k < 4; ++k) acc[k] += HorzBuffer[e.Pos + k] * e.Weight;
    out[i] = PackChannel(acc[0]) | PackChannel(acc[1]) << 8 | PackChannel(acc[2]) << 16 | PackChannel(acc[3]) << 24;
#endif
  }
  if (d.DoBlending) DoBlendBuffer(BlendBuffer, target, d.DstWidthClipped);
}
