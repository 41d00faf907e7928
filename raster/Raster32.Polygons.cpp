// Scanline rasterizer and polygon renderers. Built with -frounding-math: the rasterizer
// runs under downward rounding and the compiler must not fold or reorder across it.
#include "raster/Raster32.Polygons.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "imaging/core/util/IEImageLimits.h"
#include "raster/Raster32.LowLevel.h"
#include "raster/Raster32.Math.h"
#include "raster/Raster32.Polygons.Cells.h"
#include "raster/Raster32.Transforms.h"

namespace {

// Sets downward rounding for the calling thread and restores the previous mode on every exit.
class TRoundDownScope {
 public:
  TRoundDownScope() : FSaved(std::fegetround()) { std::fesetround(FE_DOWNWARD); }
  ~TRoundDownScope() { std::fesetround(FSaved); }
  TRoundDownScope(const TRoundDownScope&) = delete;
  TRoundDownScope& operator=(const TRoundDownScope&) = delete;

 private:
  int FSaved;
};

// floor of a finite value already limited to the integer range.
inline int32_t FloorInt(double v) { return static_cast<int32_t>(std::floor(v)); }

// Keeps a float rectangle edge within a range where integer conversions are exact.
inline float LimitCoord(float v) {
  // The limit fits int32_t, whose largest value is 2147483647, and leaves room for the small
  // column offsets added later. NaN is tested first because std::clamp would hand it back
  // unchanged.
  constexpr float Lim = 1.0e9f;
  if (std::isnan(v)) return 0;
  return std::clamp(v, -Lim, Lim);
}

// Turns signed winding coverage into 16.16 opacity from 0 to 65536. The sign, which depends on the
// ring's direction, is dropped. Even-odd repeats every 2.0, so 17 bits are kept and the upper half
// is mirrored: 1.25 becomes 81920, and 81920 ^ 0x1FFFF gives 49151, just under 0.75. Non-zero
// stops at 65536 instead.
inline uint32_t FoldColorValue(float c, bool EvenOdd) {
  const int64_t r = static_cast<int64_t>(std::floor(static_cast<double>(c) * 65536.0));
  uint32_t V = static_cast<uint32_t>(r < 0 ? -r : r);
  if (EvenOdd) {
    V &= 0x1FFFF;
    if (V >= 0x10000) V ^= 0x1FFFF;
  } else if (V > 65536) {
    V = 65536;
  }
  return V;
}

template <bool EvenOdd>
void ColorAlpha(const float* Coverage, void* AlphaValues, int32_t Count, TColor32 Color) {
  auto* out = static_cast<TColor32*>(AlphaValues);
  // Multiplying by 257 spreads an alpha of 0..255 over 0..65535, so the product with V still fits
  // 32 bits: 65536 * 65535 is 4294901760, whose top byte is 255. Half coverage, 32768, at full
  // alpha gives 127 before the gamma lookup.
  const uint32_t M = (Color >> 24) * 257u;
  const TColor32 rgb = Color & 0x00FFFFFFu;
  uint32_t last = 0;
  TColor32 lastOut = 0;
  for (int32_t i = 0; i < Count; ++i) {
    const uint32_t bits = std::bit_cast<uint32_t>(Coverage[i]);
    // Neighbouring columns with bit-identical coverage, as inside a shape, reuse the previous
    // result. The test for i == 0 is needed because last starts as the bits of 0.0: a first
    // coverage of 0.0 would otherwise return the initial lastOut, which lacks the colour's RGB
    // part.
    if (i == 0 || bits != last) {
      const uint32_t V = FoldColorValue(Coverage[i], EvenOdd);
      lastOut = rgb | (static_cast<TColor32>(GammaTable[(V * M) >> 24]) << 24);
      last = bits;
    }
    out[i] = lastOut;
  }
}

// Writes plain alpha numbers for a filler instead of pixels, so the colour is not used. Coverage
// is scaled to 256 steps; even-odd mirrors 256..511, so 1.0 gives 256 ^ 511 = 255 and 1.25 gives
// 320 ^ 511 = 191. Both rules end in 0..255, the range used to index GammaTable.
template <bool EvenOdd>
void FillerAlpha(const float* Coverage, void* AlphaValues, int32_t Count, TColor32 /*Color*/) {
  auto* out = static_cast<uint32_t*>(AlphaValues);
  for (int32_t i = 0; i < Count; ++i) {
    const double a = std::fabs(static_cast<double>(Coverage[i])) * 256.0;
    // The cap keeps the value within int64_t, since converting a floating-point number beyond that
    // range is undefined.
    int64_t v = static_cast<int64_t>(std::floor(std::min(a, 1.0e15)));
    uint32_t V;
    if (EvenOdd) {
      V = static_cast<uint32_t>(v) & 0x1FF;
      if (V >= 0x100) V ^= 0x1FF;
    } else {
      V = static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255));
    }
    out[i] = GammaTable[V];
  }
}

// Spreads the weight of each sub-pixel over three neighbouring bytes, so A[i] ends as the sum of
// the weights of i - 2, i - 1 and i. AlphaValues must have room for Count + 4 bytes.
template <bool EvenOdd>
void SubpixelAlpha(const float* Coverage, void* AlphaValues, int32_t Count, TColor32 Color) {
  auto* A = static_cast<uint8_t*>(AlphaValues);
  // At full coverage and full alpha a weight is 65536 * (255 * 86) >> 24 = 85, so the three
  // weights that meet in one byte add up to 255 at most and do not wrap.
  const uint32_t M = (Color >> 24) * 86u;
  A[0] = 0;
  A[1] = 0;
  uint32_t last = 0, w = 0;
  for (int32_t i = 0; i < Count; ++i) {
    const uint32_t bits = std::bit_cast<uint32_t>(Coverage[i]);
    if (i == 0 || bits != last) {
      w = (FoldColorValue(Coverage[i], EvenOdd) * M) >> 24;
      last = bits;
    }
    // Column i brings the last share of A[i], so gamma can be applied here and no earlier. A[i +
    // 2] is assigned rather than added to, because no earlier column has reached it; A[0] and A[1]
    // get no such assignment and are therefore cleared before the loop.
    A[i] = GammaTable[(A[i] + w) & 255];
    A[i + 1] = static_cast<uint8_t>((A[i + 1] + w) & 255);
    A[i + 2] = static_cast<uint8_t>(w);
  }
  // The tail A[Count], A[Count + 1] keeps its raw sums: it is not gamma-corrected.
  A[Count + 2] = 0;
  A[Count + 3] = 0;
}

// Smooths the result of SubpixelAlpha once more by averaging each byte with the two before it.
// This moves the weights further right, which the caller makes up for when it reads them.
template <bool EvenOdd>
void SubpixelAlpha2(const float* Coverage, void* AlphaValues, int32_t Count, TColor32 Color) {
  SubpixelAlpha<EvenOdd>(Coverage, AlphaValues, Count, Color);
  auto* A = static_cast<uint8_t*>(AlphaValues);
  uint32_t m2 = 0, m1 = 0;  // the values before this pass at k - 2 and k - 1
  for (int32_t k = 0; k <= Count + 3; ++k) {
    // The pass works in place, so the old value is saved before A[k] is overwritten; reading A[k -
    // 1] back would filter it twice. A step 0, 0, 255, 255, 255 becomes 0, 0, 85, 170, 255. The
    // two zeros SubpixelAlpha leaves at the end take up the filter's tail.
    const uint32_t cur = A[k];
    A[k] = static_cast<uint8_t>((m2 + m1 + cur) / 3);
    m2 = m1;
    m1 = cur;
  }
}

// The crossing of A->B with the edge of the given bit at value v.
TFloatPoint Crossing(const TFloatPoint& A, const TFloatPoint& B, int bit, float v) {
  const long double ax = A.X, ay = A.Y, bx = B.X, by = B.Y, lv = v;
  // The crossing lies between the end points; kept there, it cannot round past the float
  // range (downward rounding would take a value just below -FLT_MAX to -inf).
  auto between = [](long double r, long double p, long double q) {
    return static_cast<float>(std::clamp(r, std::min(p, q), std::max(p, q)));
  };
  // The coordinate across the edge is set to v itself, so the new point passes that edge's inside
  // test. The divisor is not zero, because one end passes the test at v and the other fails it.
  // From (0, 0) to (10, 20) with v = 5 on the right edge the result is (5, 10).
  if (bit == 1 || bit == 2) return {v, between(ay + (by - ay) * ((lv - ax) / (bx - ax)), ay, by)};
  return {between(ax + (bx - ax) * ((lv - ay) / (by - ay)), ax, bx), v};
}

// Gives one bit per edge, set when the point is on the inner side or on the edge itself: 1 left, 2
// right, 4 top, 8 bottom. So 15 means inside the rectangle, and a point beyond both the left and
// the top edge gives 10.
inline uint8_t InsideCode(const TFloatPoint& P, const TFloatRect& R) {
  uint8_t c = 0;
  if (P.X >= R.Left) c |= 1;
  if (!(P.X > R.Right)) c |= 2;
  if (P.Y >= R.Top) c |= 4;
  if (!(P.Y > R.Bottom)) c |= 8;
  return c;
}

}  // namespace

// The row selects the output form: 0 coloured pixels, 1 alpha for a filler, 2 sub-pixel weights, 3
// sub-pixel weights filtered twice. The column is 0 for even-odd and 1 for non-zero, matching the
// FFillMode ? 1 : 0 used by the renderers.
const TFillProc FillProcTable[4][2] = {
    {ColorAlphaEvenOdd, ColorAlphaNonZero},
    {FillerAlphaEvenOdd, FillerAlphaNonZero},
    {SubpixelAlphaEvenOdd, SubpixelAlphaNonZero},
    {SubpixelAlphaEvenOdd2, SubpixelAlphaNonZero2},
};

void ColorAlphaEvenOdd(const float* C, void* A, int32_t N, TColor32 Color) { ColorAlpha<true>(C, A, N, Color); }
void ColorAlphaNonZero(const float* C, void* A, int32_t N, TColor32 Color) { ColorAlpha<false>(C, A, N, Color); }
void FillerAlphaEvenOdd(const float* C, void* A, int32_t N, TColor32 Color) { FillerAlpha<true>(C, A, N, Color); }
void FillerAlphaNonZero(const float* C, void* A, int32_t N, TColor32 Color) { FillerAlpha<false>(C, A, N, Color); }
void SubpixelAlphaEvenOdd(const float* C, void* A, int32_t N, TColor32 Color) {
  SubpixelAlpha<true>(C, A, N, Color);
}
void SubpixelAlphaNonZero(const float* C, void* A, int32_t N, TColor32 Color) {
  SubpixelAlpha<false>(C, A, N, Color);
}
void SubpixelAlphaEvenOdd2(const float* C, void* A, int32_t N, TColor32 Color) {
  SubpixelAlpha2<true>(C, A, N, Color);
}
void SubpixelAlphaNonZero2(const float* C, void* A, int32_t N, TColor32 Color) {
  SubpixelAlpha2<false>(C, A, N, Color);
}

// ---------------------------------------------------------------------------------------
// Point lists

TArrayOfFloatPoint EnsureClosed(const TArrayOfFloatPoint& Points) {
  // The ends are compared exactly, so a ring whose last point differs by the smallest step still
  // gets a closing edge. Lists of fewer than two points come back as they are.
  if (Points.size() >= 2 && (Points.back().X != Points.front().X || Points.back().Y != Points.front().Y)) {
    TArrayOfFloatPoint r;
    r.reserve(Points.size() + 1);
    r = Points;
    r.push_back(Points.front());
    return r;
  }
  return Points;
}

// Clips a ring against the four edges in turn. Points sit in slots joined by next, so cutting a
// run of outside points only relinks slots and moves nothing. The ring is taken as closed from the
// last point to the first. Coordinates must be finite and the rectangle must have a positive size.
TArrayOfFloatPoint ClipPolygonToRect(const TArrayOfFloatPoint& Points, const TFloatRect& Rect) {
  const size_t n = Points.size();
  if (n == 0) return {};
  uint8_t andCode = 15, orCode = 0;
  std::vector<uint8_t> code;
  code.reserve(5 * n);
  for (const auto& p : Points) {
    const uint8_t c = InsideCode(p, Rect);
    code.push_back(c);
    andCode &= c;
    orCode |= c;
  }
  if (andCode == 15) return Points;
  // A bit missing from orCode means that the whole ring lies beyond that one edge, so nothing of
  // it can reach the rectangle.
  if (orCode != 15) return {};

  size_t room = n;
  // An edge of the ring needs one crossing for each bit in which its end codes differ. From 15 to
  // 10 the codes differ by 5, which has two bits set, so two slots are reserved.
  for (size_t k = 0; k < n; ++k) room += std::popcount(static_cast<unsigned>(code[(k + n - 1) % n] ^ code[k]));
  std::vector<TFloatPoint> pts;
  std::vector<size_t> next;
  pts.reserve(room);
  next.reserve(room);
  pts = Points;
  for (size_t k = 0; k < n; ++k) next.push_back(k + 1 < n ? k + 1 : 0);
  size_t live = n;

  // Slots are added by push_back, so a rounding that creates more crossings than counted
  // only grows the arrays.
  auto addSlot = [&](const TFloatPoint& p) {
    pts.push_back(p);
    code.push_back(InsideCode(p, Rect));
    next.push_back(0);
    ++live;
    return pts.size() - 1;
  };

  static constexpr int Bits[4] = {1, 2, 4, 8};
  const float Values[4] = {Rect.Left, Rect.Right, Rect.Top, Rect.Bottom};
  for (int e = 0; e < 4; ++e) {
    const int b = Bits[e];
    // When the original points are all inside this edge no pass is needed: a crossing lies between
    // two points and is then inside it too.
    if (andCode & b) continue;
    const float v = Values[e];
    size_t start = pts.size();
    for (size_t k = 0; k < pts.size(); ++k)
      if (code[k] & b) {
        start = k;
        break;
      }
    // Earlier passes may have left no point inside this edge even though some original point was,
    // and then the ring is clipped away completely.
    if (start == pts.size()) return {};
    size_t P = start;
    for (;;) {
      // P is always inside the edge here. When the next point is outside, the run of outside
      // points is replaced by an exit and an entry crossing: P, e1, e2, Q. One cut corner thus
      // turns a triangle into four points. The inner walk ends because start itself is inside.
      size_t Q = next[P];
      if (!(code[Q] & b)) {
        const size_t e1 = addSlot(Crossing(pts[P], pts[Q], b, v));
        next[P] = e1;
        size_t L = Q;
        while (!(code[Q] & b)) {
          // Code 0 marks a dropped slot. A live point cannot have it, because no finite point is
          // beyond both the left and the right edge. The mark also keeps later passes from
          // choosing the slot as their start.
          code[Q] = 0;
          --live;
          L = Q;
          Q = next[Q];
        }
        const size_t e2 = addSlot(Crossing(pts[L], pts[Q], b, v));
        next[e1] = e2;
        // The last dropped slot is linked to the entry crossing, so following next from a dropped
        // slot leads back into the live ring. The search for the first output point depends on
        // this.
        next[L] = e2;
        next[e2] = Q;
      }
      if (Q == start) break;
      P = Q;
    }
  }

  TArrayOfFloatPoint out;
  out.reserve(live);
  size_t s = 0;
  // Slot 0 may have been dropped, so its links are followed to a live slot. From there the live
  // slots form one closed loop in the original order.
  for (size_t guard = 0; code[s] == 0 && guard < pts.size(); ++guard) s = next[s];
  size_t cur = s;
  for (size_t i = 0; i < live; ++i) {
    out.push_back(pts[cur]);
    cur = next[cur];
  }
  return out;
}

TFloatRect PointsBounds(const TArrayOfFloatPoint& Points) {
  if (Points.empty()) return {};
  TFloatRect r{Points[0].X, Points[0].Y, Points[0].X, Points[0].Y};
  for (const auto& p : Points) {
    r.Left = std::min(r.Left, p.X);
    r.Top = std::min(r.Top, p.Y);
    r.Right = std::max(r.Right, p.X);
    r.Bottom = std::max(r.Bottom, p.Y);
  }
  return r;
}

TArrayOfFloatPoint ScalePoints(const TArrayOfFloatPoint& Points, float Sx, float Sy) {
  TArrayOfFloatPoint r(Points.size());
  for (size_t i = 0; i < Points.size(); ++i) r[i] = {Points[i].X * Sx, Points[i].Y * Sy};
  return r;
}

TArrayOfArrayOfFloatPoint ScalePointLists(const TArrayOfArrayOfFloatPoint& Polygons, float Sx, float Sy) {
  TArrayOfArrayOfFloatPoint r;
  r.reserve(Polygons.size());
  for (const auto& p : Polygons) r.push_back(ScalePoints(p, Sx, Sy));
  return r;
}

// Does not call PrepareTransform; TransformPointLists does so once before it transforms its lists.
TArrayOfFloatPoint TransformPoints(const TArrayOfFloatPoint& Points, TTransformation* Transformation) {
  TArrayOfFloatPoint r(Points.size());
  for (size_t i = 0; i < Points.size(); ++i) Transformation->TransformFloat(Points[i].X, Points[i].Y, r[i].X, r[i].Y);
  return r;
}

TArrayOfArrayOfFloatPoint TransformPointLists(const TArrayOfArrayOfFloatPoint& Polygons,
                                              TTransformation* Transformation) {
  Transformation->PrepareTransform();
  TArrayOfArrayOfFloatPoint r;
  r.reserve(Polygons.size());
  for (const auto& p : Polygons) r.push_back(TransformPoints(p, Transformation));
  return r;
}

// A ring with NaN or infinity must be kept from the rasterizer, since converting such a value to a
// row or column number is undefined.
bool PointsFinite(const TArrayOfFloatPoint& Points) {
  for (const auto& p : Points)
    if (!std::isfinite(p.X) || !std::isfinite(p.Y)) return false;
  return true;
}

// ---------------------------------------------------------------------------------------
// The rasterizer

namespace {

// Adds one edge's share to the row segment counts (Counts[r - Ymin]).
inline void CountEdgeRows(const TFloatPoint& A, const TFloatPoint& B, int32_t Ymin, std::vector<int32_t>& Counts) {
  // Counts both end rows and the rows between, an upper bound on what SplitEdgeIntoRows writes. An
  // edge from Y 1.5 to 4.0 counts rows 1 to 4 but fills 1 to 3, because it only touches the top
  // line of row 4. Changing one of the two functions without the other could overrun a row's
  // storage.
  int32_t a = FloorInt(A.Y), b = FloorInt(B.Y);
  if (a > b) std::swap(a, b);
  for (int32_t r = a; r <= b; ++r) ++Counts[static_cast<size_t>(r - Ymin)];
}

// The rasterizer's rows: a row's segments lie in storage of the whole fill, taken without
// initialisation (a star of long edges has millions of them, each written before it is read).
struct TRowSegment {
  float X1, Y1, X2, Y2;
};
// Segments points into a block owned by the TSegmentStore, so copying a row is cheap but the store
// must outlive it. Count is the number written so far, not the room available.
struct TRow {
  TRowSegment* Segments = nullptr;
  int32_t Count = 0;
  int32_t Y = 0;
};
using TRows = std::vector<TRow>;

class TSegmentStore {
 public:
  TRowSegment* Take(size_t Count) {
    // Growing FBlocks moves the owning pointers and not the segments, so pointers handed out
    // earlier stay valid until the store is destroyed.
    FBlocks.emplace_back(new TRowSegment[Count]);
    return FBlocks.back().get();
  }

 private:
  std::vector<std::unique_ptr<TRowSegment[]>> FBlocks;
};

inline void AddSegment(TRows& Lines, int32_t Ymin, int32_t Row, const TFloatPoint& P1, const TFloatPoint& P2) {
  TRow& s = Lines[static_cast<size_t>(Row - Ymin)];
  s.Segments[s.Count++] = {P1.X, P1.Y, P2.X, P2.Y};
}

// Cuts an edge at the row lines and stores each piece with Y relative to its row, from 0 at the
// top line to 1 at the bottom line. The edge (0, 0.5) to (4, 2.5) has slope 2 and gives (0,
// 0.5)-(1, 1) in row 0, (1, 0)-(3, 1) in row 1 and (3, 0)-(4, 0.5) in row 2.
void SplitEdgeIntoRows(TRows& Lines, int32_t Ymin, const TFloatPoint& A, const TFloatPoint& B) {
  const int32_t a = FloorInt(A.Y), b = FloorInt(B.Y);
  if (a == b) {
    const float y1 = A.Y - a, y2 = B.Y - a;
    // A piece lying on the row's top line encloses no area with that line, so it is left out.
    if (y1 != 0 || y2 != 0) AddSegment(Lines, Ymin, a, {A.X, y1}, {B.X, y2});
    return;
  }
  // The stepped X accumulates rounding over long edges: it is kept within the edge's own
  // X range, which also keeps every column inside the coverage buffer.
  const float lo = std::min(A.X, B.X), hi = std::max(A.X, B.X);
  auto in = [lo, hi](float x) { return std::clamp(x, lo, hi); };
  const float s = (B.X - A.X) / (B.Y - A.Y);
  // An edge spanning a row line by less than a float step has an infinite slope; its
  // crossing is then interpolated (infinity times a zero distance would give NaN).
  auto at = [&](float lineY) {
    if (std::isfinite(s)) return in(A.X + s * (lineY - A.Y));
    return in(static_cast<float>(A.X + (double(B.X) - A.X) * ((double(lineY) - A.Y) / (double(B.Y) - A.Y))));
  };
  if (a < b) {
    float x = at(static_cast<float>(a + 1));
    AddSegment(Lines, Ymin, a, {A.X, A.Y - a}, {x, 1});
    for (int32_t r = a + 1; r <= b - 1; ++r) {
      const float nx = in(x + s);
      AddSegment(Lines, Ymin, r, {x, 0}, {nx, 1});
      x = nx;
    }
    if (B.Y - b != 0) AddSegment(Lines, Ymin, b, {x, 0}, {B.X, B.Y - b});
  } else {
    float x = at(static_cast<float>(a));
    // Going upwards, an edge that starts exactly on a row line has nothing in row a and begins
    // with the bottom line of the row above.
    if (A.Y - a != 0) AddSegment(Lines, Ymin, a, {A.X, A.Y - a}, {x, 0});
    for (int32_t r = a - 1; r >= b + 1; --r) {
      const float nx = in(x - s);
      AddSegment(Lines, Ymin, r, {x, 1}, {nx, 0});
      x = nx;
    }
    AddSegment(Lines, Ymin, b, {x, 1}, {B.X, B.Y - b});
  }
}

// Budget of one rasterization: segments and rows count against the per-image byte limit.
struct TBudget {
  uint64_t Bytes = 0;
  // The sum runs over all rings of one fill, and Add is called before the memory it counts is
  // allocated, so an oversized fill throws first. The cap keeps the conversion to int64_t from
  // turning negative.
  void Add(uint64_t b) {
    Bytes += b;
    if (!IEImageBytesAllowed(static_cast<int64_t>(std::min<uint64_t>(Bytes, INT64_MAX))))
      throw EPolygonTooLarge("polygon fill exceeds the image size limit");
  }
};

// Sorts the edges of a closed ring into rows in two passes: the first counts segments per row, the
// second writes them into one shared block. Fewer than three points enclose nothing and give no
// rows.
TRows BuildScanLines(const TArrayOfFloatPoint& Points, TBudget& Budget, TSegmentStore& Store) {
  const size_t n = Points.size();
  if (n < 3) return {};
  int32_t Ymin = INT32_MAX, Ymax = INT32_MIN;
  for (const auto& p : Points) {
    const int32_t y = FloorInt(p.Y);
    Ymin = std::min(Ymin, y);
    Ymax = std::max(Ymax, y);
  }
  // The subtraction is done in 64 bits because Ymax - Ymin can exceed int32_t when the coordinates
  // lie near both limits.
  const size_t rows = static_cast<size_t>(static_cast<int64_t>(Ymax) - Ymin + 2);
  Budget.Add(rows * sizeof(TScanLine));
  std::vector<int32_t> counts(rows, 0);
  uint64_t total = 0;
  for (size_t k = 1; k < n; ++k) {
    total += static_cast<uint64_t>(std::abs(static_cast<int64_t>(FloorInt(Points[k].Y)) - FloorInt(Points[k - 1].Y))) + 1;
  }
  Budget.Add(total * sizeof(TLineSegment));
  for (size_t k = 1; k < n; ++k) CountEdgeRows(Points[k - 1], Points[k], Ymin, counts);
  TRows lines(rows);
  size_t all = 0;
  for (size_t k = 0; k < rows; ++k) all += static_cast<size_t>(counts[k]);
  TRowSegment* next = Store.Take(all);
  for (size_t k = 0; k < rows; ++k) {
    lines[k].Y = Ymin + static_cast<int32_t>(k);
    // Each row gets a consecutive part of the block: counts of 2, 3 and 1 start at offsets 0, 2
    // and 5.
    lines[k].Segments = next;
    next += counts[k];
  }
  for (size_t k = 1; k < n; ++k) SplitEdgeIntoRows(lines, Ymin, Points[k - 1], Points[k]);
  return lines;
}

// Merges two lists sorted by Y into Acc, which stays sorted with one entry per row. Where both
// have the row, the segments are copied together into a new block; their order is free because
// each segment just adds to the coverage. New is left empty.
void MergeScanLines(TRows& New, TRows& Acc, TSegmentStore& Store) {
  if (New.empty()) return;
  TRows r;
  r.reserve(New.size() + Acc.size());
  size_t i = 0, j = 0;
  while (i < New.size() || j < Acc.size()) {
    if (j == Acc.size() || (i < New.size() && New[i].Y < Acc[j].Y)) {
      r.push_back(New[i++]);
    } else if (i == New.size() || Acc[j].Y < New[i].Y) {
      r.push_back(Acc[j++]);
    } else {
      TRow m;
      m.Y = New[i].Y;
      m.Count = New[i].Count + Acc[j].Count;
      m.Segments = Store.Take(static_cast<size_t>(m.Count));
      std::copy(New[i].Segments, New[i].Segments + New[i].Count, m.Segments);
      std::copy(Acc[j].Segments, Acc[j].Segments + Acc[j].Count, m.Segments + New[i].Count);
      r.push_back(m);
      ++i;
      ++j;
    }
  }
  Acc = std::move(r);
  New.clear();
}

// Clipping computes crossings in extended precision and stores Singles: a crossing may lie
// an ulp outside the rectangle. Such rings are pulled onto it so that no row or column
// outside the clip is ever addressed.
void ClampInto(TArrayOfFloatPoint& Points, const TFloatRect& R) {
  for (auto& p : Points) {
    p.X = std::clamp(p.X, R.Left, R.Right);
    p.Y = std::clamp(p.Y, R.Top, R.Bottom);
  }
}

}  // namespace

// Clips each ring, gathers the segments of all rings by row, then sums each row into signed
// coverage and hands it to the handler as one span. Rings share their rows, so overlaps and holes
// are settled by the fill rule rather than ring by ring.
void RasterizePolyPolygon(const TArrayOfArrayOfFloatPoint& Polygons, const TFloatRect& ClipRect,
                          TSpanHandler Handler, void* Data) {
  if (Polygons.empty()) return;
  // Rounding downwards keeps a row-relative Y below 1 unless it is really on the bottom line. A Y
  // of -1e-10 lies in row -1, and its distance from the row's top rounds to just under 1; rounding
  // to nearest would give exactly 1, which the row loop below treats as the bottom line.
  TRoundDownScope rounding;

  TFloatRect clip{LimitCoord(ClipRect.Left), LimitCoord(ClipRect.Top), LimitCoord(ClipRect.Right),
                  LimitCoord(ClipRect.Bottom)};
  // An empty or inverted rectangle ends the fill here, which is also how a clip that misses the
  // bitmap is handled.
  if (!(clip.Right > clip.Left) || !(clip.Bottom > clip.Top)) return;

  TBudget budget;
  TSegmentStore store;
  TRows acc;
  float minX = std::numeric_limits<float>::max(), maxX = -std::numeric_limits<float>::max();
  for (const auto& poly : Polygons) {
    if (!PointsFinite(poly)) continue;
    TArrayOfFloatPoint clipped = ClipPolygonToRect(poly, clip);
    if (clipped.size() < 2) continue;
    ClampInto(clipped, clip);
    TArrayOfFloatPoint ring = EnsureClosed(clipped);
    for (const auto& p : ring) {
      minX = std::min(minX, p.X);
      maxX = std::max(maxX, p.X);
    }
    TRows lines = BuildScanLines(ring, budget, store);
    MergeScanLines(lines, acc, store);
  }
  if (acc.empty()) return;

  // The coverage buffer spans the clip's columns, but not beyond the rings' own extent: a
  // huge clip rectangle costs nothing for small shapes.
  const int32_t L = std::max(FloorInt(clip.Left), FloorInt(minX));
  const int32_t R = std::min(static_cast<int32_t>(std::ceil(clip.Right)), FloorInt(maxX) + 2);
  const int32_t Top = FloorInt(clip.Top);
  const int32_t Bottom = static_cast<int32_t>(std::ceil(clip.Bottom));
  // The guard columns L - 1 and R + 1 are part of the width. A point on a right clip edge of 100
  // writes to columns 100 and 101, while R is 100.
  const int64_t width = static_cast<int64_t>(R) - L + 3;
  budget.Add(static_cast<uint64_t>(width) * sizeof(float));
  std::vector<float> buffer(static_cast<size_t>(width), 0.0f);
  float* C = buffer.data() - (static_cast<ptrdiff_t>(L) - 1);  // C[x] for x in L - 1 .. R + 1

  for (TRow& line : acc) {
    if (line.Count <= 0) continue;
    if (line.Y < Top || line.Y >= Bottom) continue;
    int32_t MinX = INT32_MAX, MaxX = INT32_MIN;
    for (int32_t s = 0; s < line.Count; ++s) {
      const TRowSegment& seg = line.Segments[s];
      for (int endPoint = 0; endPoint < 2; ++endPoint) {
        const TFloatPoint p = endPoint ? TFloatPoint{seg.X2, seg.Y2} : TFloatPoint{seg.X1, seg.Y1};
        const int32_t x0 = FloorInt(p.X);
        MinX = std::min(MinX, x0);
        int32_t col = x0;
        // An end on the bottom line changes the coverage of everything to its right, so its step
        // is noted here and spread by CumulativeSum. For a full row between x = 2.25 and x = 5,
        // the start takes 0.75 from column 2 and 0.25 from column 3, and the end adds 1 to column
        // 5. The sums are -0.75, -1, -1, 0 for columns 2 to 5.
        if (p.Y == 1) {
          const float f = p.X - static_cast<float>(x0);
          if (endPoint) {
            C[x0] += 1 - f;
            C[x0 + 1] += f;
          } else {
            C[x0] -= 1 - f;
            C[x0 + 1] -= f;
          }
          col = x0 + 1;
        }
        MaxX = std::max(MaxX, col);
      }
    }
    CumulativeSum(C + MinX, MaxX - MinX + 1);
    for (int32_t s = 0; s < line.Count; ++s) {
      const TRowSegment& seg = line.Segments[s];
      const TFloatPoint P{seg.X1, seg.Y1}, Q{seg.X2, seg.Y2};
      const int32_t i = FloorInt(P.X), j = FloorInt(Q.X);
      if (i == j) {
        // After the steps, each segment adds the signed area between itself and the row's top
        // line. This must follow CumulativeSum, or the areas would be carried on to the right.
        C[i] += (Q.X - P.X) * (P.Y + Q.Y) / 2;
      } else if (i < j) {
        // g is the change of Y per column and h the Y at the next column border. From (1.5, 0) to
        // (3.5, 1), g is 0.5 and the columns get 0.0625, 0.5 and 0.4375, together the whole area
        // of 1.
        const float g = (Q.Y - P.Y) / (Q.X - P.X);
        const float w = 1 - (P.X - static_cast<float>(i));
        float h = P.Y + g * w;
        C[i] += w * (P.Y + h) / 2;
        for (int32_t k = i + 1; k <= j - 1; ++k) {
          C[k] += h + g / 2;
          h += g;
        }
        C[j] += (Q.X - static_cast<float>(j)) * (h + Q.Y) / 2;
      } else {
        // The same walk from right to left. The areas are subtracted because X decreases along the
        // segment.
        const float g = (Q.Y - P.Y) / (Q.X - P.X);
        const float w = P.X - static_cast<float>(i);
        float h = P.Y - w * g;
        C[i] -= w * (P.Y + h) / 2;
        for (int32_t k = i - 1; k >= j + 1; --k) {
          C[k] -= h - g / 2;
          h -= g;
        }
        C[j] -= (1 - (Q.X - static_cast<float>(j))) * (h + Q.Y) / 2;
      }
    }
    TValueSpan span;
    span.X1 = std::max(MinX, L);
    span.X2 = std::min(MaxX, R - 1);
    // Values points into the shared buffer, which is cleared right after the call, so a handler
    // has to use the coverage before it returns.
    span.Values = C + span.X1;
    if (span.X2 >= span.X1) Handler(Data, span, line.Y);
    // Every column a row touched is reset, including the guard columns.
    const int32_t lo = std::max(MinX, L - 1), hi = std::min(MaxX + 1, R + 1);
    if (hi >= lo) std::fill(C + lo, C + hi + 1, 0.0f);
  }
}

void CombineSubpixelLine(const uint8_t* Weights, PColor32 Dst, TColor32 Color, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) {
    const uint8_t* w = Weights + 3 * static_cast<ptrdiff_t>(i);
    // Four bytes are read for three sub-pixels, the last being the first weight of the next pixel,
    // so Weights needs 3 * Count + 1 readable bytes.
    const uint32_t word = uint32_t(w[0]) | (uint32_t(w[1]) << 8) | (uint32_t(w[2]) << 16) | (uint32_t(w[3]) << 24);
    if (word == 0xFFFFFFFFu)
      Dst[i] = Color;
    else
      BlendInPlaceRGB(Color, Dst[i], word);
  }
  ClearMMXState();
}

// ---------------------------------------------------------------------------------------
// Renderers

void TCustomPolygonRenderer::PolyPolygonFS(const TArrayOfArrayOfFloatPoint& Points, const TFloatRect& ClipRect,
                                           TTransformation* Transformation) {
  if (Transformation)
    PolyPolygonFS(TransformPointLists(Points, Transformation), ClipRect);
  else
    PolyPolygonFS(Points, ClipRect);
}

void TCustomPolygonRenderer::PolygonFS(const TArrayOfFloatPoint& Points, const TFloatRect& ClipRect,
                                       TTransformation* Transformation) {
  PolyPolygonFS(TArrayOfArrayOfFloatPoint{Points}, ClipRect, Transformation);
}

void TCustomPolygonRenderer::PolygonFS(const TArrayOfFloatPoint& Points, const TFloatRect& ClipRect) {
  PolyPolygonFS(TArrayOfArrayOfFloatPoint{Points}, ClipRect);
}

namespace {
TFloatRect ToFloatRect(const TRect& r) {
  return {static_cast<float>(r.Left), static_cast<float>(r.Top), static_cast<float>(r.Right),
          static_cast<float>(r.Bottom)};
}
}  // namespace

// A bitmap must be assigned before this call, because its clip rectangle is read here.
void TPolygonRenderer32::PolygonFS(const TArrayOfFloatPoint& Points) {
  PolyPolygonFS(TArrayOfArrayOfFloatPoint{Points}, ToFloatRect(FBitmap->ClipRect()));
}

void TPolygonRenderer32::PolyPolygonFS(const TArrayOfArrayOfFloatPoint& Points) {
  PolyPolygonFS(Points, ToFloatRect(FBitmap->ClipRect()));
}

void TPolygonRenderer32::SetBitmap(TCustomBitmap32* Value) {
  if (FBitmap == Value) return;
  FBitmap = Value;
  Changed();
}

void TPolygonRenderer32::SetColor(TColor32 Value) {
  if (FColor == Value) return;
  FColor = Value;
  Changed();
}

void TPolygonRenderer32::SetFiller(TCustomPolygonFiller* Value) {
  if (FFiller == Value) return;
  FFiller = Value;
  Changed();
}

// Intersects the clip with the bitmap, which keeps spans within its pixels. On a bitmap 10 wide,
// -5..20 becomes 0..10, while 12..20 becomes the inverted 12..10 that RasterizePolyPolygon
// rejects.
TFloatRect TPolygonRenderer32::BitmapClip(const TFloatRect& ClipRect) const {
  TFloatRect r{LimitCoord(ClipRect.Left), LimitCoord(ClipRect.Top), LimitCoord(ClipRect.Right),
               LimitCoord(ClipRect.Bottom)};
  r.Left = std::max(r.Left, 0.0f);
  r.Top = std::max(r.Top, 0.0f);
  r.Right = std::min(r.Right, static_cast<float>(FBitmap->Width()));
  r.Bottom = std::min(r.Bottom, static_cast<float>(FBitmap->Height()));
  return r;
}

void TPolygonRenderer32::NotifyPolygons(const TArrayOfArrayOfFloatPoint& Points) {
  if (FBitmap->UpdateCount() > 0) return;
  for (const auto& poly : Points) {
    if (poly.empty()) continue;
    TFloatRect b = PointsBounds(poly);
    // Limits the box before MakeRect turns it into integers. The box comes from the unclipped
    // points, so it can reach beyond the bitmap.
    b = {LimitCoord(b.Left), LimitCoord(b.Top), LimitCoord(b.Right), LimitCoord(b.Bottom)};
    FBitmap->Changed(MakeRect(b, rrClosest), AreaInfoRect);
  }
}

namespace {
void RenderSpanThunk(void* Data, const TValueSpan& Span, int32_t DstY) {
  static_cast<TPolygonRenderer32VPR*>(Data)->RenderSpan(Span, DstY);
}
void FillerSpanThunk(void* Data, const TValueSpan& Span, int32_t DstY) {
  static_cast<TPolygonRenderer32VPR*>(Data)->FillerSpan(Span, DstY);
}
}  // namespace

TSpanHandler TPolygonRenderer32VPR::SpanHandler() { return FFiller ? FillerSpanThunk : RenderSpanThunk; }

void TPolygonRenderer32VPR::PolyPolygonFS(const TArrayOfArrayOfFloatPoint& Points, const TFloatRect& ClipRect) {
  if (!FBitmap) return;
  // Chosen anew for each fill, so that changes to the filler or the fill mode take effect. It must
  // agree with SpanHandler: FillerSpan expects plain alpha, RenderSpan coloured pixels.
  FFillProc = FillProcTable[FFiller ? 1 : 0][FFillMode ? 1 : 0];
  const TFloatRect clip = BitmapClip(ClipRect);
  if (FFiller) {
    FFiller->BeginRendering();
    try {
      RasterizePolyPolygon(Points, clip, SpanHandler(), this);
    } catch (...) {
      // EndRendering has to match BeginRendering even when the fill throws, for example on
      // exceeding the byte budget. The exception then goes on to the caller and NotifyPolygons is
      // not reached.
      FFiller->EndRendering();
      throw;
    }
    FFiller->EndRendering();
  } else {
    RasterizePolyPolygon(Points, clip, SpanHandler(), this);
  }
  NotifyPolygons(Points);
}

void TPolygonRenderer32VPR::RenderSpan(const TValueSpan& Span, int32_t DstY) {
  const int32_t n = Span.X2 - Span.X1 + 1;
  std::vector<TColor32> buffer(static_cast<size_t>(n));
  FFillProc(Span.Values, buffer.data(), n, FColor);
  BlendLine(buffer.data(), FBitmap->PixelPtr(Span.X1, DstY), n);
  ClearMMXState();
}

void TPolygonRenderer32VPR::FillerSpan(const TValueSpan& Span, int32_t DstY) {
  const int32_t n = Span.X2 - Span.X1 + 1;
  std::vector<TColor32> buffer(static_cast<size_t>(n));
  FFillProc(Span.Values, buffer.data(), n, FColor);
  // Without a fill function the span is left undrawn. The function gets one alpha value per pixel.
  if (TFillLineEvent fill = FFiller->GetFillLine())
    fill(FBitmap->PixelPtr(Span.X1, DstY), Span.X1, DstY, n, buffer.data());
  ClearMMXState();
}

namespace {
void LcdSpanThunk(void* Data, const TValueSpan& Span, int32_t DstY) {
  static_cast<TPolygonRenderer32LCD*>(Data)->RenderSpan(Span, DstY);
}
}  // namespace

void TPolygonRenderer32LCD::PolyPolygonFS(const TArrayOfArrayOfFloatPoint& Points, const TFloatRect& ClipRect) {
  if (!FBitmap) return;
  TFloatRect clip = BitmapClip(ClipRect);
  // The clip and the points are both stretched threefold in X, so one raster column is one
  // sub-pixel: a bitmap 10 wide gives columns 0 to 29. NotifyPolygons gets the unscaled points.
  clip.Left *= 3;
  clip.Right *= 3;
  RasterizePolyPolygon(ScalePointLists(Points, 3, 1), clip, LcdSpanThunk, this);
  NotifyPolygons(Points);
}

void TPolygonRenderer32LCD::RenderSubpixels(const TValueSpan& Span, int32_t DstY, TFillProc Proc, int32_t Shift) {
  const int32_t n = Span.X2 - Span.X1 + 1;
  int32_t P = Span.X1 / 3, S = Span.X1 % 3;
  // Proc writes from index 5, since S can reach 5 and the read position 5 + Shift - S must not go
  // below 0. The room behind covers the four extra bytes Proc writes and the fourth byte read for
  // the last pixel.
  std::vector<uint8_t> B(static_cast<size_t>(n) + 11, 0);
  // Starting one pixel earlier lets the pixel left of the span see the first weight in its four
  // bytes. With Span.X1 = 7 and n = 4, P becomes 1 and S becomes 4, and (4 + 4 + 2) / 3 = 3 pixels
  // are blended, 1 to 3.
  if (P > 0) {
    --P;
    S += 3;
  }
  Proc(Span.Values, B.data() + 5, n, FColor);
  CombineSubpixelLine(B.data() + 5 + Shift - S, FBitmap->PixelPtr(P, DstY), FColor, (n + S + 2) / 3);
}

void TPolygonRenderer32LCD::RenderSpan(const TValueSpan& Span, int32_t DstY) {
  RenderSubpixels(Span, DstY, FillProcTable[2][FFillMode ? 1 : 0], 0);
}

void TPolygonRenderer32LCD2::RenderSpan(const TValueSpan& Span, int32_t DstY) {
  // The twice-filtered weights are read one sub-pixel further right.
  RenderSubpixels(Span, DstY, FillProcTable[3][FFillMode ? 1 : 0], 1);
}

// ---------------------------------------------------------------------------------------
// Renderer classes

namespace {
TClassList<TCustomPolygonRendererClass>*& RendererList() {
  static TClassList<TCustomPolygonRendererClass>* list = nullptr;
  return list;
}

// Registers the built-in renderers during static initialisation and frees the list when the
// program ends.
struct TRendererClassesUnit {
  TRendererClassesUnit() {
    AddRendererClass(PolygonRendererClassOf<TPolygonRenderer32VPR>());
    AddRendererClass(PolygonRendererClassOf<TPolygonRenderer32LCD>());
    AddRendererClass(PolygonRendererClassOf<TPolygonRenderer32LCD2>());
    AddRendererClass(PolygonRendererClassOf<TPolygonRenderer32VPR2>());
    AddRendererClass(PolygonRendererClassOf<TPolygonRenderer32VPR2X>());
  }
  ~TRendererClassesUnit() {
    delete RendererList();
    RendererList() = nullptr;
  }
} RendererClassesUnit;
}  // namespace

TClassList<TCustomPolygonRendererClass>& RendererClasses() {
  // The list is created on first use, so another unit's static constructor can register a class
  // before or after this unit's own has run.
  if (!RendererList()) RendererList() = new TClassList<TCustomPolygonRendererClass>();
  return *RendererList();
}

void AddRendererClass(TCustomPolygonRendererClass RendererClass) { RendererClasses().Add(RendererClass); }
