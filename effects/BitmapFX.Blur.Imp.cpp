/*
 * Blurs a bitmap by a factor of its shorter side, along two paths: the preview shrinks and
 * re-enlarges the picture, the final quality runs a weighted kernel over the rows and then the
 * columns, in place. For the latter, ApplyEffect turns the factor into an odd kernel length,
 * Execute derives integer weights and starts one run per pass, and the workers draw line numbers
 * from LineIndex. Each line is copied into the worker's padded buffer and filtered from there back
 * into the bitmap. The kernel data and the pass flag are set before a run starts and only read
 * during it.
 */
#include "effects/BitmapFX.Blur.Imp.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.PropertyChunk.h"
#include "framework/Gettext.h"
#include "raster/Bitmap32Imp.h"
#include "raster/BitmapTools.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---- Parameters ------------------------------------------------------------------------------

bool TFXBlurProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  return SaveFXSubChunk(DNF, 0, [&] { DNF->WriteSingle(FFactor); });
}

bool TFXBlurProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  return LoadFXSubChunk(DNF, [&](int32_t) {
    FFactor = DNF->ReadSingle();
    // The version tested is that of the property header, not of the sub-chunk, which the lambda
    // ignores. An old stored 5 becomes 0.5.
    if (Header.Version < 2) FFactor = FFactor / 10;
  });
}

IPtr<IGUIDList> TFXBlurProperty::GetPropertySheets() {
  IPtr<IGUIDList> sheets = TBitmapFXProperty::GetPropertySheets();
  sheets->Add(TGUID::Parse("{421D058D-92A5-4C9E-8D63-2D4408D254E0}"));
  return sheets;
}

// ---- The separable blur ------------------------------------------------------------------------

void TMultiThreadedBlur::CalcWeights() {
  HalfSize = Size / 2;
  std::vector<double> w(size_t(Size), 0.0);
  if (Size == 9) {
    static const double profile[9] = {0.1, 0.18, 0.55, 0.9, 1, 0.9, 0.55, 0.18, 0.1};
    std::copy(profile, profile + 9, w.begin());
  } else {
    // A triangle that never reaches 0 at its ends: Size 5 gives 1/3, 2/3, 1, 2/3, 1/3.
    w[size_t(HalfSize)] = 1;
    for (int32_t i = 0; i < HalfSize; ++i) w[size_t(i)] = w[size_t(Size - 1 - i)] = double(i + 1) / (HalfSize + 1);
  }
  double s = 0;
  for (double v : w) s += v;
  Weights.assign(size_t(Size), 0);
  // Truncating keeps the sum of the weights from exceeding 8192, so a filtered channel stays
  // within 255. Size 5 gives 910, 1820, 2730, 1820, 910, together 8190.
  for (int32_t i = 0; i < Size; ++i) Weights[size_t(i)] = uint32_t(std::trunc(w[size_t(i)] / s * 8192));

  // Runs of equal non-zero weights; a long triangle has few distinct truncated values.
  FRuns.clear();
  for (int32_t i = 0; i < Size;) {
    int32_t j = i;
    while (j < Size && Weights[size_t(j)] == Weights[size_t(i)]) ++j;
    // Zero weights at the kernel's ends add nothing to a sum, so they get no run.
    if (Weights[size_t(i)] != 0) FRuns.push_back({i, j - i, Weights[size_t(i)]});
    i = j;
  }
  // Runs pay off only when they are few against the length. Size 5 has five runs and is summed
  // directly; Size 401 has weights up to 40, hence at most 79 runs, and takes the run form.
  FUseRuns = int64_t(FRuns.size()) * 2 < Size;
}

// Reads Size pixels from Pixels on. It truncates where FilterBuffer rounds: white under the Size 5
// weights sums to 8190 * 255, which gives 254 here and 255 there.
TColor32 TMultiThreadedBlur::Combine(const TColor32* Pixels, const uint32_t* AWeights) const {
  uint64_t sum[4] = {0, 0, 0, 0};
  for (int32_t k = 0; k < Size; ++k)
    for (int c = 0; c < 4; ++c) sum[c] += uint64_t(AWeights[k]) * ((Pixels[k] >> (8 * c)) & 0xFF);
  TColor32 r = 0;
  for (int c = 0; c < 4; ++c) r |= TColor32(std::min<uint64_t>(255, sum[c] / 8192)) << (8 * c);
  return r;
}

// Output x is made from Buffer[x .. x + Size - 1], whose centre is Buffer[x + HalfSize]. Out may
// be the bitmap line the buffer was copied from, because the input is read from the buffer alone.
void TMultiThreadedBlur::FilterBuffer(TColor32* Buffer, int32_t N, TColor32* Out, int64_t Step) {
  if (FUseRuns) {
    // Prefix sums per channel; differences are taken modulo 2^32, which is exact because a
    // run's box sum stays far below 2^32.
    thread_local std::vector<uint32_t> prefix;
    const int64_t len = int64_t(N) + 2 * int64_t(HalfSize);
    // Entry i holds the channel sums of the first i pixels, so there is one entry more than there
    // are pixels.
    prefix.resize(size_t(4 * (len + 1)));
    uint32_t* p = prefix.data();
    p[0] = p[1] = p[2] = p[3] = 0;
    for (int64_t i = 0; i < len; ++i) {
      const TColor32 c = Buffer[i];
      uint32_t* q = p + 4 * i;
      q[4] = q[0] + (c & 0xFF);
      q[5] = q[1] + ((c >> 8) & 0xFF);
      q[6] = q[2] + ((c >> 16) & 0xFF);
      q[7] = q[3] + (c >> 24);
    }
    for (int32_t x = 0; x < N; ++x) {
      uint32_t sum[4] = {0, 0, 0, 0};
      for (const TRun& r : FRuns) {
        // The entries at the run's first pixel and just past its last one differ by the run's box
        // sum. The furthest entry read is N - 1 + Size, which is exactly len.
        const uint32_t* a = p + 4 * (int64_t(x) + r.Start);
        const uint32_t* b = a + 4 * int64_t(r.Length);
        for (int c = 0; c < 4; ++c) sum[c] += r.Weight * (b[c] - a[c]);
      }
      TColor32 res = 0;
      // Worked halves: a sum of 12288 (1.5 * 8192) becomes 16384 >> 13 = 2, and 20480 (2.5 * 8192)
      // becomes 24575 >> 13 = 2.
      for (int c = 0; c < 4; ++c) {
        // Division by 8192 rounded half to even, as the packed form rounds.
        const uint32_t v = (sum[c] + 4095 + ((sum[c] >> 13) & 1)) >> 13;
        res |= TColor32(std::min<uint32_t>(v, 255)) << (8 * c);
      }
      Out[x * Step] = res;
    }
    return;
  }
  const uint32_t* w = Weights.data();
#if defined(__SSE2__)
  thread_local std::vector<float> wf;
  // Refilled on each call, since the thread's vector may still hold the weights of another kernel.
  wf.assign(Weights.begin(), Weights.end());
  const __m128i zero = _mm_setzero_si128();
  const __m128 scale = _mm_set1_ps(1.0f / 8192.0f);
  for (int32_t x = 0; x < N; ++x) {
    const TColor32* px = Buffer + x;
    __m128 acc = _mm_setzero_ps();
    for (int32_t k = 0; k < Size; ++k) {
      __m128i v = _mm_cvtsi32_si128(int32_t(px[k]));
      // Widens the four bytes of the pixel to four 32-bit lanes, one per channel.
      v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(v, zero), zero);
      // Products and sums stay below 2^24, so the single-precision sums are exact.
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(wf[size_t(k)])));
    }
    // The conversion follows the thread's rounding mode, by default nearest with halves to even,
    // which is what the integer forms compute by hand.
    __m128i r = _mm_cvtps_epi32(_mm_mul_ps(acc, scale));
    r = _mm_packs_epi32(r, r);
    r = _mm_packus_epi16(r, r);
    Out[x * Step] = TColor32(_mm_cvtsi128_si32(r));
  }
#else
  // 32 bits are enough: 8192 * 255 stays below 2^21.
  for (int32_t x = 0; x < N; ++x) {
    const TColor32* px = Buffer + x;
    uint32_t sum[4] = {0, 0, 0, 0};
    for (int32_t k = 0; k < Size; ++k)
      for (int c = 0; c < 4; ++c) sum[c] += w[k] * ((px[k] >> (8 * c)) & 0xFF);
    TColor32 res = 0;
    for (int c = 0; c < 4; ++c) {
      const uint32_t v = (sum[c] + 4095 + ((sum[c] >> 13) & 1)) >> 13;
      res |= TColor32(std::min<uint32_t>(v, 255)) << (8 * c);
    }
    Out[x * Step] = res;
  }
#endif
  (void)w;
}

void TMultiThreadedBlur::BlurLine(int32_t Line, TColor32* Buffer) {
  TColor32* row = Bitmap->GetBits() + int64_t(Line) * Width;
  // Repeats the end pixels so that the kernel never reads outside the line: with HalfSize 2 the
  // row A B C becomes A A A B C C C.
  std::fill(Buffer, Buffer + HalfSize, row[0]);
  std::copy(row, row + Width, Buffer + HalfSize);
  std::fill(Buffer + HalfSize + Width, Buffer + 2 * HalfSize + Width, row[Width - 1]);
  FilterBuffer(Buffer, Width, row, 1);
}

void TMultiThreadedBlur::BlurColumn(int32_t Column, TColor32* Buffer) {
  TColor32* col = Bitmap->GetBits() + Column;
  // Pixels of a column lie Width apart; they are gathered into the buffer so that both passes
  // share FilterBuffer.
  const int64_t step = Width;
  std::fill(Buffer, Buffer + HalfSize, col[0]);
  for (int32_t y = 0; y < Height; ++y) Buffer[HalfSize + y] = col[y * step];
  std::fill(Buffer + HalfSize + Height, Buffer + 2 * HalfSize + Height, col[(Height - 1) * step]);
  FilterBuffer(Buffer, Height, col, step);
}

void TMultiThreadedBlur::BlurHorizontal(TColor32* Buffer) {
  for (;;) {
    // fetch_add returns the old value, so the start value -1 yields row 0 first. Relaxed order
    // suffices because only the uniqueness of the number matters here; rows do not overlap.
    const int32_t line = LineIndex.fetch_add(1, std::memory_order_relaxed) + 1;
    if (line >= Height) return;
    BlurLine(line, Buffer);
  }
}

void TMultiThreadedBlur::BlurVertical(TColor32* Buffer) {
  // Columns are claimed in runs of one cache line of pixels: the strided reads and writes of
  // a column then find the lines its neighbour just brought in. Each column is still blurred
  // on its own, so the pixels do not depend on the grouping.
  constexpr int64_t group = 16;
  for (;;) {
    // In this pass the counter numbers groups, not columns: a Width of 40 is handed out as 0..15,
    // 16..31 and 32..39.
    const int64_t first = int64_t(LineIndex.fetch_add(1, std::memory_order_relaxed) + 1) * group;
    if (first >= Width) return;
    const int64_t last = std::min<int64_t>(Width, first + group);
    for (int64_t column = first; column < last; ++column) BlurColumn(int32_t(column), Buffer);
  }
}

void TMultiThreadedBlur::InitThread(TWorkThread* Thread) {
  Thread->FData = this;
  Thread->StartEvent.SetEvent();
}

// Serves both passes, so the buffer is sized for the longer side plus the padding at both ends.
void TMultiThreadedBlur::ExecThread(TWorkThread* /*Thread*/) {
  // Floating-point exceptions stay masked on this platform's threads; the buffer is the
  // worker's own.
  std::vector<TColor32> buffer(size_t(std::max(Width, Height)) + 2 * size_t(HalfSize) + 2);
  if (CalcHorizontal)
    BlurHorizontal(buffer.data());
  else
    BlurVertical(buffer.data());
}

void TMultiThreadedBlur::Execute(const IPtr<IBitmap32>& ABitmap, int32_t ASize, bool ForceSingleThread) {
  Bitmap = ABitmap;
  Width = Bitmap->GetWidth();
  Height = Bitmap->GetHeight();
  if (Width <= 0 || Height <= 0) return;
  Size = ASize;
  if (int64_t(Size) >= BlurZeroKernelSize) {
    // Every truncated weight is 0: both passes give transparent black, whatever the kernel.
    std::fill(Bitmap->GetBits(), Bitmap->GetBits() + int64_t(Width) * Height, TColor32(0));
    // The pixels were written directly through GetBits, so the bitmap object has to be told.
    if (auto* o = GetBitmap32Object(Bitmap)) o->Changed();
    return;
  }
  CalcWeights();
  LineIndex = -1;
  CalcHorizontal = true;
  Run(ForceSingleThread);
  // The row pass has left the counter at or beyond its last row; without the reset columns would
  // be skipped. The rows must all be finished by now, as the column pass reads their results.
  LineIndex = -1;
  CalcHorizontal = false;
  Run(ForceSingleThread);
  if (auto* o = GetBitmap32Object(Bitmap)) o->Changed();
}

// ---- The effect -------------------------------------------------------------------------------

int32_t BlurKernelSize(float Factor, int32_t W, int32_t H) {
  // A factor of 0.1 on 640 x 480 gives 0.1 * 480 * 0.25 = 12, raised to 13 so that the kernel has
  // a centre pixel.
  const float v = float(double(Factor) * std::min(W, H) * 0.25);
  int64_t size = FXRoundToInt32(v, "Factor");
  if (size < 3) size = 3;
  if (size % 2 == 0) ++size;
  return int32_t(size);
}

void BlurPreview(const IPtr<IBitmap32>& Bitmap, float Factor) {
  // Comparisons with NaN are false, so the limits below would let it through.
  if (std::isnan(Factor)) throw EBitmapFXError(LoadResString("Ungültiger Zahlenwert für Factor"));
  float c = Factor;
  if (c < 0.1f) c = 0.1f;
  if (c >= 0.9f) c = 0.9f;
  const float s = 1 - c;
  const TStretchFilter filter = Bitmap->GetStretchFilter();
  const TDrawMode mode = Bitmap->GetDrawMode();
  // Opaque, so that the enlarged copy replaces the sharp pixels instead of blending over them. The
  // caller's mode and filter are put back on both ways out.
  Bitmap->SetDrawMode(dmOpaque);
  Bitmap->SetStretchFilter(sfMitchell);
  try {
    IPtr<IBitmap32> t;
    CreateResizedBitmap(Bitmap, int32_t(std::nearbyint(Bitmap->GetWidth() * s)),
                        int32_t(std::nearbyint(Bitmap->GetHeight() * s)), t);
    t->SetStretchFilter(sfMitchell);
    // A very small picture can round down to nothing (4 pixels * 0.1) and then stays as it is.
    if (!t->Empty()) Bitmap->Draw(Bitmap->BoundsRect(), t->BoundsRect(), t);
  } catch (...) {
    Bitmap->SetStretchFilter(filter);
    Bitmap->SetDrawMode(mode);
    throw;
  }
  Bitmap->SetStretchFilter(filter);
  Bitmap->SetDrawMode(mode);
}

std::string TFXBlur::GetText() { return LoadResString("Weichzeichnen"); }

void TFXBlur::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& /*Environment*/,
                          const IPtr<IInterface>& /*Owner*/) {
  const float factor = Properties()->GetFactor();
  if (FQuality == fxqPreview) {
    BakeMatrix(Bitmap, Matrix, 0, 0);
    if (!Bitmap || Bitmap->Empty()) return;
    BlurPreview(Bitmap, factor);
    return;
  }
  // Unlike the preview, this path leaves Matrix alone and measures the kernel on the bitmap's own,
  // untransformed size.
  if (!Bitmap) return;
  Bitmap->Active();
  if (Bitmap->Empty()) return;
  const int32_t size = BlurKernelSize(factor, Bitmap->GetWidth(), Bitmap->GetHeight());
  TMultiThreadedBlur blur;
  blur.Execute(Bitmap, size);
}
