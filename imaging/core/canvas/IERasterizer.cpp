#include "imaging/core/canvas/IERasterizer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>

#include <emmintrin.h>

#include "imaging/core/util/IEGeometry.h"
#include "imaging/core/util/IEThreadPool.h"

namespace IERaster {

namespace {

constexpr int32_t SubScanlines = 16;

struct TEdge {
  double X0, Y0, Y1, DxDy;
  int32_t Dir;
};

// A crossing of an edge and a sample row in a cell (sample row by column) where the
// shape's border may lie.
struct TCrossing {
  uint64_t Cell;
  int32_t Dir;
  double X;
};

// The sample rows [K0, K1) an edge crosses in a row, and the pixels of its first and last
// crossings there.
struct TEdgeSpan {
  int16_t K0, K1;
  int32_t First, Last;
};

// A crossing of a sample row.
struct TRowCrossing {
  double X;
  int32_t Dir;
};

// Such a cell and the winding number at its left side.
struct TBorderCell {
  uint64_t Cell;
  int64_t Winding;
};

// The cell columns of an edge's crossings on the sixteen sample rows at SampleY, as the
// scan's columnOf gives them antialiased: -1 left of the clip (Left), Limit right of it,
// else the crossing's distance from Left times Parts truncated. The same operations in
// the same order as one crossing at a time, two at a time.
void WholeRowColumns(const TEdge& E, const double* SampleY, double Left, double Parts, double Limit, int32_t* Col) {
  const __m128d x0 = _mm_set1_pd(E.X0), y0 = _mm_set1_pd(E.Y0), d = _mm_set1_pd(E.DxDy);
  const __m128d left = _mm_set1_pd(Left), parts = _mm_set1_pd(Parts), limit = _mm_set1_pd(Limit);
  const __m128d zero = _mm_setzero_pd();
  for (int32_t k = 0; k < SubScanlines; k += 4) {
    const __m128d xa = _mm_add_pd(x0, _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(SampleY + k), y0), d));
    const __m128d xb = _mm_add_pd(x0, _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(SampleY + k + 2), y0), d));
    const __m128d ta = _mm_mul_pd(_mm_sub_pd(xa, left), parts), tb = _mm_mul_pd(_mm_sub_pd(xb, left), parts);
    // Truncated within [0, Limit], less one where the crossing lies left of the clip.
    const __m128i ca = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(ta, zero), limit));
    const __m128i cb = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(tb, zero), limit));
    const __m128i c = _mm_unpacklo_epi64(ca, cb);
    // Each 64-bit mask narrowed to 32 bits: -1 where the crossing lies left of the clip.
    const __m128i neg =
        _mm_packs_epi32(_mm_castpd_si128(_mm_cmplt_pd(ta, zero)), _mm_castpd_si128(_mm_cmplt_pd(tb, zero)));
    _mm_store_si128(reinterpret_cast<__m128i*>(Col + k), _mm_add_epi32(c, neg));
  }
}

// One of those columns: the same operations on one crossing.
inline int32_t CellColumn(const TEdge& E, double SampleY, double Left, double Parts, double Limit) {
  const double t = ((E.X0 + (SampleY - E.Y0) * E.DxDy) - Left) * Parts;
  return int32_t(std::min(std::max(t, 0.0), Limit)) - int32_t(t < 0);
}

bool Finite(const TPointF& P) { return std::isfinite(P.X) && std::isfinite(P.Y); }

// Calls Edge(edge) for each edge of the piece that can cross a sample row of the clip
// rows [Top, Bottom): not horizontal, of a finite slope. False for a dropped piece.
template <class F>
bool PieceEdges(const TPointF* C, size_t N, int32_t Top, int32_t Bottom, F&& Edge) {
  if (N < 2 || !std::all_of(C, C + N, Finite)) return false;
  for (size_t i = 0; i < N; ++i) {
    const TPointF& a = C[i];
    const TPointF& b = C[i + 1 < N ? i + 1 : 0];
    if (a.Y == b.Y) continue;
    TEdge e;
    if (a.Y < b.Y) e = {a.X, a.Y, b.Y, (b.X - a.X) / (b.Y - a.Y), 1};
    else e = {b.X, b.Y, a.Y, (a.X - b.X) / (a.Y - b.Y), -1};
    if (!std::isfinite(e.DxDy)) continue;
    // Edges wholly above or below the clip never cross a sample.
    if (e.Y1 <= Top || e.Y0 >= Bottom) continue;
    Edge(e, a, b);
  }
  return true;
}

// The buffers of one scan of rows. They go back to a pool for the next scan while they hold
// at most 64 MB: the first touch of fresh memory costs more than most of a long path's
// scan, and a path is often drawn again. What a huge shape needed beyond that is not kept.
struct TScanBuffers {
  TContour scratch;
  std::vector<uint32_t> head, link;
  // The last row each piece reaches, the edges starting on each row (as differences along
  // the rows), and each band's pieces begun above it: for splitting a large shape.
  std::vector<uint32_t> lastRow;
  std::vector<int64_t> rowEdges;
  std::vector<std::vector<uint32_t>> carried;
  std::vector<std::vector<TEdge>> waiting;
  std::vector<TEdge> active;
  // Per cell (sample row k, column c; column -1 gathers what lies left of the clip):
  // upward crossings in the low half, downward ones in the high half. Stored by column,
  // the sample rows of each column side by side: a steep edge's crossings on one row fall
  // in a few neighbouring columns, so they touch a few cache lines, not one per sample row.
  std::vector<uint64_t> cells;
  std::vector<uint8_t> used, border;
  std::vector<int32_t> usedCols, borderBefore;
  std::vector<TBorderCell> borderCells;
  std::vector<TCrossing> crossings;
  std::vector<TEdgeSpan> spans;
  std::vector<TRowCrossing> sampled;
  std::vector<float> acc, cov;
  std::vector<int32_t> full;

  void Trim() {
    for (auto& v : waiting) std::vector<TEdge>().swap(v);
    for (auto& v : carried) v.clear();
    active.clear();
    const size_t held = (link.capacity() + lastRow.capacity()) * sizeof(uint32_t) +
                        active.capacity() * sizeof(TEdge) + spans.capacity() * sizeof(TEdgeSpan) +
                        crossings.capacity() * sizeof(TCrossing) + sampled.capacity() * sizeof(TRowCrossing) +
                        cells.capacity() * sizeof(uint64_t) + border.capacity();
    if (held <= (size_t(64) << 20)) return;
    if (link.capacity() > 65536) std::vector<uint32_t>().swap(link);
    if (lastRow.capacity() > 65536) std::vector<uint32_t>().swap(lastRow);
    if (active.capacity() > 65536) std::vector<TEdge>().swap(active);
    if (spans.capacity() > 65536) std::vector<TEdgeSpan>().swap(spans);
    if (crossings.capacity() > 65536) std::vector<TCrossing>().swap(crossings);
    if (sampled.capacity() > 65536) std::vector<TRowCrossing>().swap(sampled);
    if (cells.capacity() > (size_t(1) << 20)) {
      std::vector<uint64_t>().swap(cells);
      std::vector<uint8_t>().swap(border);
    }
  }
};

// Scan buffers lent to one scan (or one band of it) at a time, whichever thread runs it.
class TScanBufferLease {
 public:
  TScanBufferLease() {
    std::lock_guard<std::mutex> l(Mutex());
    auto& free = Free();
    if (!free.empty()) {
      FB = std::move(free.back());
      free.pop_back();
    }
    if (!FB) FB = std::make_unique<TScanBuffers>();
  }
  ~TScanBufferLease() {
    FB->Trim();
    std::lock_guard<std::mutex> l(Mutex());
    // As many as the threads that ever scanned at once, within reason.
    if (Free().size() < 32) Free().push_back(std::move(FB));
  }
  TScanBufferLease(const TScanBufferLease&) = delete;
  TScanBufferLease& operator=(const TScanBufferLease&) = delete;
  TScanBuffers& operator*() const { return *FB; }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::unique_ptr<TScanBuffers>>& Free() {
    static std::vector<std::unique_ptr<TScanBuffers>> free;
    return free;
  }
  std::unique_ptr<TScanBuffers> FB;
};

// The threads a large shape's scan may use: one per processor core, no more than this
// process may run on at once, at most 16.
int32_t ScanThreads() {
  return std::clamp(std::min(GetCoresCount(), UsableProcessors()), 1, 16);
}

// Calls Row(y, x0, x1, coverage) for each row of the clip that the shape touches, with
// the coverage of columns x0..x1-1 (absolute columns; coverage indexed from x0).
//
// Each row only touches the edges crossing it: a piece is linked to the first row it
// reaches, its edges are made when the scan gets there (an edge starting further down
// waits in that row's list) and stay in the row's active list until their last sample row.
//
// A row is worked out by pixels, one sample row at a time, each pixel split into eight
// cells. Each edge adds its crossings to the cells they fall in as counts of upward and
// downward crossings, a run of sample rows within one cell at a time (a steep edge costs
// two additions per row, not one per sample row). The winding number at a pixel's left
// side is the sum of the counts to its left; when no order of each cell's own crossings
// can bring it down to zero (the common case inside a stroke whose pieces overlap many
// times), the pixel is covered on that sample row without ordering anything. Only the
// pixels that can hold the shape's border have their crossings gathered and ordered, and
// their covered length measured exactly. So a row costs its edges' runs plus its cells,
// not the sorting of every crossing, and a pixel's coverage is the fraction of its square
// inside the shape (to 1/16 in y), as a scan of sorted crossings gives.
//
// A row's coverage depends only on the edges crossing it, not on their order, so the rows
// of a large shape are split into bands scanned on threads (Threads of them, or with 0 as
// many as the processor cores and the shape's edge rows call for): a band starts from the
// edges of the pieces begun above it that reach into it. Row is then called from several
// threads at once, each time for a different row.
template <class F>
void Scan(const TTarget& T, const TShape& S, TFillRule Rule, bool AntiAlias, int32_t Threads, F&& Row) {
  int32_t cl = std::max(0, T.ClipLeft);
  const int32_t ct = std::max(0, T.ClipTop);
  int32_t cr = std::min(T.Width, T.ClipRight);
  const int32_t cb = std::min(T.Height, T.ClipBottom);
  if (cl >= cr || ct >= cb) return;
  constexpr uint32_t None = UINT32_MAX;
  const size_t pieces = S.Count();
  if (pieces == 0 || pieces >= None) return;
  TScanBufferLease lease;
  TScanBuffers& M = *lease;
  const size_t rows = size_t(cb - ct);
  M.head.assign(rows, None);
  M.link.resize(pieces);
  M.lastRow.resize(pieces);
  // Each piece's first row (in link for now) and last row, and the shape's extent; for a
  // shape of many pieces on threads, each range of pieces with sums of its own.
  struct TExtent {
    double YMin = INFINITY, YMax = -INFINITY, XMin = INFINITY, XMax = -INFINITY;
    int64_t EdgeRows = 0;
    std::vector<int64_t> OwnRowEdges;
    std::vector<int64_t>* RowEdges = nullptr;
  };
  auto extent = [&](size_t From, size_t To, TExtent& X, TContour& Scratch) {
    std::vector<int64_t>& rowEdges = *X.RowEdges;
    rowEdges.assign(rows + 1, 0);
    for (size_t i = From; i < To; ++i) {
      size_t n = 0;
      const TPointF* c = S.Piece(i, n, Scratch);
      double first = INFINITY, last = -INFINITY;
      PieceEdges(c, n, ct, cb, [&](const TEdge& e, const TPointF& a, const TPointF& b) {
        first = std::min(first, e.Y0);
        last = std::max(last, e.Y1);
        X.XMin = std::min({X.XMin, a.X, b.X});
        X.XMax = std::max({X.XMax, a.X, b.X});
        const int32_t r0 = int32_t(std::max<double>(ct, std::floor(e.Y0)) - ct);
        const int32_t r1 = int32_t(std::min<double>(cb, std::ceil(e.Y1)) - ct);
        ++rowEdges[size_t(r0)];
        --rowEdges[size_t(r1)];
        X.EdgeRows += r1 - r0;
      });
      if (first == INFINITY) {
        M.link[i] = None;
        continue;
      }
      X.YMin = std::min(X.YMin, first);
      X.YMax = std::max(X.YMax, last);
      M.link[i] = uint32_t(std::max<double>(ct, std::floor(first)) - ct);
      M.lastRow[i] = uint32_t(std::min<double>(cb - 1, std::floor(last)) - ct);
    }
  };
  // Threads given, or one for each share of the work worth starting a thread for.
  auto threadsFor = [&](int64_t Shares) {
    return Threads > 0 ? std::min(Threads, 64) : Shares <= 1 ? 1 : int32_t(std::min<int64_t>(Shares, ScanThreads()));
  };
  const int32_t ranges = int32_t(std::min(pieces, size_t(threadsFor(int64_t(pieces >> 16)))));
  std::vector<TExtent> extents(static_cast<size_t>(ranges));
  extents[0].RowEdges = &M.rowEdges;
  if (ranges == 1) {
    extent(0, pieces, extents[0], M.scratch);
  } else {
    TIEThreadPool pool;
    auto range = [&](int32_t R) {
      return std::pair<size_t, size_t>(pieces * size_t(R) / size_t(ranges), pieces * size_t(R + 1) / size_t(ranges));
    };
    for (int32_t r = 1; r < ranges; ++r)
      pool.Add(new TIEFunctionThread([&, r] {
        TExtent& x = extents[size_t(r)];
        x.RowEdges = &x.OwnRowEdges;
        TContour scratch;
        extent(range(r).first, range(r).second, x, scratch);
      }));
    extent(range(0).first, range(0).second, extents[0], M.scratch);
    pool.Join();
  }
  double ymin = INFINITY, ymax = -INFINITY, xmin = INFINITY, xmax = -INFINITY;
  int64_t edgeRows = 0;
  for (const TExtent& x : extents) {
    ymin = std::min(ymin, x.YMin);
    ymax = std::max(ymax, x.YMax);
    xmin = std::min(xmin, x.XMin);
    xmax = std::max(xmax, x.XMax);
    edgeRows += x.EdgeRows;
    if (&x != &extents[0])
      for (size_t r = 0; r <= rows; ++r) M.rowEdges[r] += x.OwnRowEdges[r];
  }
  if (ymin == INFINITY) return;
  // Each row's pieces linked, in the order of the pieces.
  for (size_t i = 0; i < pieces; ++i) {
    const uint32_t r = M.link[i];
    if (r == None) continue;
    M.link[i] = M.head[r];
    M.head[r] = uint32_t(i);
  }
  const int32_t y0 = int32_t(std::max<double>(ct, std::floor(ymin)));
  const int32_t y1 = int32_t(std::min<double>(cb, std::ceil(ymax)));
  // Only the columns the shape can reach (spans outside them are clamped to them).
  if (!(xmin < cr) || !(xmax >= cl)) return;
  cl = int32_t(std::max<double>(cl, std::floor(xmin)));
  cr = int32_t(std::min<double>(cr, std::floor(xmax) + 1));
  if (cl >= cr) return;
  const int32_t cw = cr - cl;
  // Antialiased, the cells are an eighth of a pixel wide: the pieces of a thin stroke
  // are about a pixel wide, so in a pixel covered many times over the winding number could
  // fall to zero for all the pixel's own counts tell, but not for its eighths'. A clip
  // too wide for that many cells has one per pixel (the same coverage, sorted more often).
  const int32_t parts = AntiAlias && cw <= (1 << 13) ? 8 : 1;
  const int32_t cells1 = cw * parts;      // cells per sample row inside the clip
  // Column -1 first, and last a column that gathers what lies right of the clip (never
  // read: crossings there change no winding number inside the clip).
  const size_t stride = size_t(cells1) + 2;
  const int32_t subs = AntiAlias ? SubScanlines : 1;
  const float w = 1.0f / float(subs);
  double offsets[SubScanlines];
  for (int32_t k = 0; k < subs; ++k) offsets[k] = (k + 0.5) / subs;
  const bool alternate = Rule == frAlternate;
  auto inside = [alternate](int64_t Winding) { return alternate ? (Winding & 1) != 0 : Winding != 0; };
  // The cell column of a crossing, -1 left of the clip and cells1 right of it:
  // antialiased, the eighth of a pixel it lies in; aliased, the first pixel whose centre
  // it precedes (the pixels whose centres lie in [xa, xb) are those of the span [xa, xb)).
  // Monotonic in X.
  const double left = cl;
  auto columnOf = [&](double X) -> int32_t {
    if (!(X >= left)) return -1;
    const double t = X - left;
    if (!(t < double(cw))) return cells1;
    return AntiAlias ? int32_t(t * parts) : std::min(int32_t(std::ceil(t - 0.5)), cells1);
  };
  const int32_t shift = parts == 8 ? 3 : 0;
  auto pixelOf = [&](int32_t Cell) { return Cell >> shift; };
  const std::vector<uint32_t>& head = M.head;
  const std::vector<uint32_t>& link = M.link;
  // Rows [Ya, Yb) with buffers W; Carried: the pieces begun above Ya that reach it;
  // MostActive: the most edges a row of them can have.
  auto scanRows = [&](int32_t Ya, int32_t Yb, const std::vector<uint32_t>* Carried, size_t MostActive,
                      TScanBuffers& W) {
    TContour& scratch = W.scratch;
    auto& waiting = W.waiting;
    auto& active = W.active;
    auto& cells = W.cells;
    auto& used = W.used;
    auto& border = W.border;
    auto& usedCols = W.usedCols;
    auto& borderBefore = W.borderBefore;
    auto& borderCells = W.borderCells;
    auto& crossings = W.crossings;
    auto& spans = W.spans;
    auto& sampled = W.sampled;
    auto& acc = W.acc;
    auto& cov = W.cov;
    auto& full = W.full;
    if (waiting.size() < rows) waiting.resize(rows);
    active.clear();
    active.reserve(MostActive);
    if (Carried) {
      // The edges the rows above would hand on: those begun above Ya still crossing a
      // sample row of it, those starting on it, and those waiting for a later row.
      for (uint32_t i : *Carried) {
        size_t n = 0;
        const TPointF* c = S.Piece(i, n, scratch);
        PieceEdges(c, n, ct, cb, [&](const TEdge& e, const TPointF&, const TPointF&) {
          const double f = std::floor(e.Y0);
          if (f < Ya) {
            if (e.Y1 > Ya + offsets[0]) active.push_back(e);
          } else if (f == Ya) {
            active.push_back(e);
          } else if (f < Yb) {
            waiting[size_t(int32_t(f) - ct)].push_back(e);
          }
        });
      }
    }
    bool cellsReady = false;  // the cells are made at the first row that needs them
    acc.assign(size_t(cw) + 1, 0.0f);
    full.assign(size_t(cw) + 1, 0);
    cov.assign(size_t(cw), 0.0f);
    // Row y's coverage from the partial cells (acc) and the sample rows wholly covered
    // (full, as differences along the row) of columns minx..maxx.
    auto emit = [&](int32_t y, int32_t minx, int32_t maxx) {
      if (maxx < minx) return;
      int32_t run = 0;
      for (int32_t x = minx; x <= maxx; ++x) {
        run += full[size_t(x)];
        cov[size_t(x)] = std::min(1.0f, std::max(0.0f, acc[size_t(x)] + float(run) * w));
      }
      Row(y, cl + minx, cl + maxx + 1, cov.data() + minx);
      std::fill(acc.begin() + minx, acc.begin() + maxx + 2, 0.0f);
      std::fill(full.begin() + minx, full.begin() + maxx + 2, 0);
    };
    for (int32_t y = Ya; y < Yb; ++y) {
      const size_t r = size_t(y - ct);
      for (const TEdge& e : waiting[r]) active.push_back(e);
      std::vector<TEdge>().swap(waiting[r]);
      for (uint32_t i = head[r]; i != None; i = link[i]) {
        size_t n = 0;
        const TPointF* c = S.Piece(i, n, scratch);
        PieceEdges(c, n, ct, cb, [&](const TEdge& e, const TPointF&, const TPointF&) {
          const double f = std::floor(e.Y0);
          if (f <= y) active.push_back(e);
          else if (f < Yb) waiting[size_t(int32_t(f) - ct)].push_back(e);
        });
      }
      // The sample rows [K0, K1) of this row that an edge crosses: those at or below its
      // top and above its bottom.
      const double last = y + offsets[subs - 1], next = (y + 1) + offsets[0];
      auto sampleRows = [&](const TEdge& e, int32_t& K0, int32_t& K1) {
        K0 = 0;
        if (e.Y0 > y + offsets[0])
          while (K0 < subs && e.Y0 > y + offsets[K0]) ++K0;
        K1 = subs;
        if (!(e.Y1 > last))
          while (K1 > K0 && !(e.Y1 > y + offsets[K1 - 1])) --K1;
      };
      auto crossingAt = [&](const TEdge& e, int32_t K) { return e.X0 + ((y + offsets[K]) - e.Y0) * e.DxDy; };
      double sampleY[SubScanlines];  // y + offsets[k], as crossingAt has it
      for (int32_t k = 0; k < subs; ++k) sampleY[k] = y + offsets[k];
      if (active.size() < size_t(4) * size_t(cw)) {
        // Few edges for the row's width (most shapes): each sample row's crossings sorted and
        // walked by the fill rule, each span between two of them inside the shape added.
        int32_t minx = cw, maxx = -1;
        auto addSpan = [&](double XA, double XB) {
          const double xa = std::max(XA, left) - left, xb = std::min(XB, double(cr)) - left;
          if (!(xb > xa)) return;
          if (AntiAlias) {
            // Both are non-negative here: truncation is the floor.
            const int32_t ia = int32_t(xa), ib = int32_t(xb);
            if (ia == ib) {
              acc[size_t(ia)] += float(xb - xa) * w;
            } else {
              acc[size_t(ia)] += float(ia + 1 - xa) * w;
              ++full[size_t(ia) + 1];
              --full[size_t(ib)];
              acc[size_t(ib)] += float(xb - ib) * w;
            }
            minx = std::min(minx, ia);
            maxx = std::max(maxx, std::min(ib, cw - 1));
          } else {
            // Pixels whose centres lie in [xa, xb).
            const double pa = std::ceil(xa - 0.5), pb = std::ceil(xb - 0.5);
            const int32_t ia = int32_t(std::clamp(pa, 0.0, double(cw))), ib = int32_t(std::clamp(pb, 0.0, double(cw)));
            if (ia >= ib) return;
            ++full[size_t(ia)];
            --full[size_t(ib)];
            minx = std::min(minx, ia);
            maxx = std::max(maxx, ib - 1);
          }
        };
        if (sampled.size() < active.size()) sampled.resize(active.size());
        for (int32_t k = 0; k < subs; ++k) {
          const double sy = y + offsets[k];
          size_t n = 0;
          for (const TEdge& e : active)
            if (!(e.Y0 > sy) && e.Y1 > sy) sampled[n++] = {e.X0 + (sy - e.Y0) * e.DxDy, e.Dir};
          if (n < 2) continue;
          // Equal crossings may come in any order: the spans between them are empty.
          std::sort(sampled.begin(), sampled.begin() + ptrdiff_t(n),
                    [](const TRowCrossing& A, const TRowCrossing& B) { return A.X < B.X; });
          int64_t winding = 0;
          for (size_t i = 0; i + 1 < n; ++i) {
            winding += alternate ? 1 : sampled[i].Dir;
            if (inside(winding)) addSpan(sampled[i].X, sampled[i + 1].X);
          }
        }
        active.erase(std::remove_if(active.begin(), active.end(), [&](const TEdge& e) { return !(e.Y1 > next); }),
                     active.end());
        emit(y, minx, maxx);
        continue;
      }
      if (!cellsReady) {
        cells.assign(stride * size_t(subs), 0);
        border.assign(size_t(cw) * size_t(subs), 0);
        used.assign(size_t(cw) + 2, 0);
        borderBefore.assign(size_t(cw) + 1, 0);
        cellsReady = true;
      }
      // Each edge's crossing on each of its sample rows counted in its cell, and the pixel
      // marked as holding crossings (used[p + 1]; the pixels left and right of the clip
      // gather in used[0] and used[cw + 1]). Computing every crossing costs less than finding
      // where an edge changes cells, and no count waits on another.
      if (spans.size() < active.size()) spans.resize(active.size());
      for (size_t i = 0; i < active.size(); ++i) {
        const TEdge& e = active[i];
        TEdgeSpan& sp = spans[i];
        int32_t k0, k1;
        sampleRows(e, k0, k1);
        sp.K0 = int16_t(k0);
        sp.K1 = int16_t(k1);
        if (k0 >= k1) continue;
        const uint64_t v = alternate || e.Dir > 0 ? 1 : uint64_t(1) << 32;
        alignas(16) int32_t col[SubScanlines];
        if (AntiAlias && k0 == 0 && k1 == SubScanlines) {
          // A steep edge whose first and last crossings share a cell (so all between do
          // too): its column's sixteen counts side by side, two at a time.
          col[0] = CellColumn(e, sampleY[0], left, double(parts), double(cells1));
          col[SubScanlines - 1] = CellColumn(e, sampleY[SubScanlines - 1], left, double(parts), double(cells1));
          if (col[0] == col[SubScanlines - 1]) {
            uint64_t* to = cells.data() + size_t(col[0] + 1) * SubScanlines;
            const __m128i vv = _mm_set1_epi64x(int64_t(v));
            for (int32_t k = 0; k < SubScanlines; k += 2) {
              __m128i* q = reinterpret_cast<__m128i*>(to + k);
              _mm_storeu_si128(q, _mm_add_epi64(_mm_loadu_si128(q), vv));
            }
            const int32_t a = pixelOf(col[0]);
            used[size_t(a + 1)] = 1;
            sp.First = sp.Last = a;
            continue;
          }
        }
        if (AntiAlias) {
          // Every sample row's column, those the edge misses too (a fixed loop, two at a
          // time), then the counts of those it crosses.
          WholeRowColumns(e, sampleY, left, double(parts), double(cells1), col);
        } else {
          col[0] = columnOf(crossingAt(e, 0));
        }
        for (int32_t k = k0; k < k1; ++k) cells[size_t(col[k] + 1) * size_t(subs) + size_t(k)] += v;
        // The crossings are monotonic in y, so the pixels they fall in are those from the
        // first to the last (marking one between that holds none changes nothing: a pixel
        // without crossings is inside or outside whole either way).
        const int32_t a = pixelOf(col[k0]), b = pixelOf(col[k1 - 1]);
        used[size_t(a + 1)] = used[size_t(b + 1)] = 1;
        for (int32_t p = std::min(a, b) + 1, q = std::max(a, b); p < q; ++p) used[size_t(p + 1)] = 1;
        sp.First = a;
        sp.Last = b;
      }
      // Edges that end in this row still count in it; they leave the list after it.
      auto retire = [&] {
        active.erase(std::remove_if(active.begin(), active.end(), [&](const TEdge& e) { return !(e.Y1 > next); }),
                     active.end());
      };
      usedCols.clear();
      for (int32_t c = 0; c < cw; ++c)
        if (used[size_t(c) + 1]) usedCols.push_back(c);
      used[0] = used[size_t(cw) + 1] = 0;
      auto clear = [&](size_t Col, size_t N) {
        std::fill_n(cells.data() + Col * size_t(subs), N * size_t(subs), 0);
      };
      if (usedCols.empty()) {
        // Nothing crosses the clip's columns: each sample row is inside or outside whole.
        bool leftOnly = false;
        for (int32_t k = 0; k < subs && !leftOnly; ++k) leftOnly = cells[size_t(k)] != 0;
        if (!leftOnly) {
          clear(0, 1);
          clear(stride - 1, 1);
          retire();
          continue;
        }
      }
      // Each sample row walked by the columns with crossings: the columns between them are
      // wholly inside or outside; a column whose crossings keep the winding number away from
      // zero is wholly inside; the others are border cells.
      int32_t minx = cw, maxx = -1;
      auto fullRun = [&](int32_t A, int32_t B) {  // columns A..B-1 covered on one sample row
        if (A >= B) return;
        ++full[size_t(A)];
        --full[size_t(B)];
        minx = std::min(minx, A);
        maxx = std::max(maxx, B - 1);
      };
      borderCells.clear();
      for (int32_t k = 0; k < subs; ++k) {
        const uint64_t* row = cells.data() + k;  // column -1 of sample row k
        int64_t winding = int64_t(uint32_t(row[0])) - int64_t(row[0] >> 32);
        int32_t from = 0;  // first column not yet decided
        for (int32_t c : usedCols) {
          if (inside(winding)) fullRun(from, c);
          const uint64_t* cell = row + (size_t(c) * size_t(parts) + 1) * size_t(subs);
          if (!AntiAlias) {
            // The crossings take effect from this pixel's centre on.
            winding += int64_t(uint32_t(cell[0])) - int64_t(cell[0] >> 32);
            if (inside(winding)) fullRun(c, c + 1);
            from = c + 1;
            continue;
          }
          // Wholly inside when no order of each eighth's crossings can bring the
          // winding number to zero.
          const int64_t start = winding;
          bool covered = true, crossed = false;
          for (int32_t j = 0; j < parts; ++j) {
            const uint64_t n = cell[size_t(j) * size_t(subs)];
            const int64_t up = int64_t(uint32_t(n)), down = int64_t(n >> 32);
            crossed = crossed || up + down != 0;
            if (alternate) {
              covered = covered && up == 0 && inside(winding);
              winding += up;
            } else {
              covered = covered && (winding - down > 0 || winding + up < 0);
              winding += up - down;
            }
          }
          if (!crossed) {
            if (inside(start)) fullRun(c, c + 1);
          } else if (covered) {
            fullRun(c, c + 1);
          } else {
            borderCells.push_back({uint64_t(k) * uint64_t(cw) + uint64_t(c), start});
            border[size_t(k) * size_t(cw) + size_t(c)] = 1;
            borderBefore[size_t(c) + 1] = 1;
          }
          from = c + 1;
        }
        if (inside(winding)) fullRun(from, cw);
      }
      if (!borderCells.empty()) {
        // The crossings of the border cells, by cell and then position.
        for (int32_t c = 0; c < cw; ++c) borderBefore[size_t(c) + 1] += borderBefore[size_t(c)];
        crossings.clear();
        for (size_t i = 0; i < active.size(); ++i) {
          const TEdge& e = active[i];
          const TEdgeSpan& sp = spans[i];
          const int32_t k0 = sp.K0, k1 = sp.K1;
          if (k0 >= k1) continue;
          int32_t ca = sp.First, cz = sp.Last;
          if (ca > cz) std::swap(ca, cz);
          ca = std::max(ca, 0);
          cz = std::min(cz, cw - 1);
          if (ca > cz || borderBefore[size_t(cz) + 1] == borderBefore[size_t(ca)]) continue;
          for (int32_t k = k0; k < k1; ++k) {
            const double x = crossingAt(e, k);
            const int32_t c = pixelOf(columnOf(x));
            if (c >= 0 && c < cw && border[size_t(k) * size_t(cw) + size_t(c)])
              crossings.push_back({uint64_t(k) * uint64_t(cw) + uint64_t(c), e.Dir, x});
          }
        }
        std::sort(crossings.begin(), crossings.end(), [](const TCrossing& A, const TCrossing& B) {
          return A.Cell != B.Cell ? A.Cell < B.Cell : A.X < B.X;
        });
        // Each border cell's covered length, its crossings walked in order from the
        // winding number at its left side.
        size_t j = 0;
        for (const TBorderCell& b : borderCells) {
          const int32_t c = int32_t(b.Cell % uint64_t(cw));
          const double lo = c, hi = c + 1.0;
          double at = lo, length = 0;
          int64_t winding = b.Winding;
          while (j < crossings.size() && crossings[j].Cell < b.Cell) ++j;
          for (; j < crossings.size() && crossings[j].Cell == b.Cell; ++j) {
            const double x = crossings[j].X - left;
            if (inside(winding)) length += x - at;
            at = x;
            winding += alternate ? 1 : crossings[j].Dir;
          }
          if (inside(winding)) length += hi - at;
          acc[size_t(c)] += float(length) * w;
          minx = std::min(minx, c);
          maxx = std::max(maxx, c);
          border[size_t(b.Cell)] = 0;
        }
        std::fill(borderBefore.begin(), borderBefore.end(), 0);
      }
      clear(0, 1);
      clear(stride - 1, 1);
      for (int32_t c : usedCols) {
        clear(size_t(c) * size_t(parts) + 1, size_t(parts));
        used[size_t(c) + 1] = 0;
      }
      retire();
      emit(y, minx, maxx);
    }
  };
  // The edges reaching each row (the most a row's active list can hold), and bands of
  // about equal edge rows, on as many threads.
  std::vector<int64_t> load(size_t(y1 - y0));
  int64_t total = 0;
  {
    int64_t reaching = 0;
    for (int32_t y = ct; y < y1; ++y) {
      reaching += M.rowEdges[size_t(y - ct)];
      if (y >= y0) total += load[size_t(y - y0)] = reaching;
    }
  }
  // The band's active list made large enough at once: growing it by copies touches fresh
  // memory several times over.
  auto mostActive = [&](int32_t Ya, int32_t Yb) {
    return size_t(*std::max_element(load.begin() + (Ya - y0), load.begin() + (Yb - y0)));
  };
  const int32_t bands = std::clamp(threadsFor(edgeRows >> 18), 1, y1 - y0);
  if (bands == 1) {
    scanRows(y0, y1, nullptr, mostActive(y0, y1), M);
    return;
  }
  std::vector<int32_t> from(size_t(bands) + 1, y1);
  {
    // Each row weighs its edges and one more (rows without edges still cost their cells).
    total += y1 - y0;
    int64_t sum = 0;
    int32_t b = 1;
    from[0] = y0;
    for (int32_t y = y0; y < y1 && b < bands; ++y) {
      sum += load[size_t(y - y0)] + 1;
      if (sum * bands >= total * b) from[size_t(b++)] = y + 1;
    }
    // Bands left empty at the end.
    for (; b < bands; ++b) from[size_t(b)] = y1;
  }
  if (M.carried.size() < size_t(bands)) M.carried.resize(size_t(bands));
  for (int32_t y = ct; y < y1; ++y)
    for (uint32_t i = head[size_t(y - ct)]; i != None; i = link[i]) {
      const int32_t last = int32_t(M.lastRow[i]) + ct;
      for (int32_t b = 1; b < bands && from[size_t(b)] <= last; ++b)
        if (from[size_t(b)] > y && from[size_t(b)] < from[size_t(b) + 1]) M.carried[size_t(b)].push_back(i);
    }
  TIEThreadPool pool;
  for (int32_t b = 1; b < bands; ++b) {
    if (from[size_t(b)] >= from[size_t(b) + 1]) continue;
    pool.Add(new TIEFunctionThread([&, b] {
      TScanBufferLease own;
      const int32_t ya = from[size_t(b)], yb = from[size_t(b) + 1];
      scanRows(ya, yb, &M.carried[size_t(b)], mostActive(ya, yb), *own);
    }));
  }
  scanRows(from[0], from[1], nullptr, mostActive(from[0], from[1]), M);
  pool.Join();
}

bool HatchBit(int32_t Hatch, int32_t X, int32_t Y) {
  const int32_t px = X & 7, py = Y & 7;
  switch (Hatch) {
    case 0: return py == 0;
    case 1: return px == 0;
    case 2: return px == py;
    case 3: return px + py == 7;
    case 4: return px == 0 || py == 0;
    default: return px == py || px + py == 7;
  }
}

inline uint32_t MixRGB(uint32_t Dst, uint32_t ColorRGB, int32_t A) {
  // ColorRGB is $00BBGGRR; the surface holds blue in the low byte.
  const int32_t sr = ColorRGB & 0xFF, sg = (ColorRGB >> 8) & 0xFF, sb = (ColorRGB >> 16) & 0xFF;
  if (A >= 255) return (Dst & 0xFF000000u) | uint32_t(sr << 16) | uint32_t(sg << 8) | uint32_t(sb);
  const int32_t db = Dst & 0xFF, dg = (Dst >> 8) & 0xFF, dr = (Dst >> 16) & 0xFF;
  // v / 255 rounded, exactly, for v up to 255 * 255.
  auto div255 = [](int32_t v) { return (v + 128 + ((v + 128) >> 8)) >> 8; };
  const int32_t b = div255(sb * A + db * (255 - A)), g = div255(sg * A + dg * (255 - A)),
                r = div255(sr * A + dr * (255 - A));
  return (Dst & 0xFF000000u) | uint32_t(r << 16) | uint32_t(g << 8) | uint32_t(b);
}

double SignedArea(const TPointF* C, size_t N) {
  double a = 0;
  for (size_t i = 0; i < N; ++i) {
    const TPointF& p = C[i];
    const TPointF& q = C[i + 1 < N ? i + 1 : 0];  // no division: every stroke piece comes here
    a += p.X * q.Y - q.X * p.Y;
  }
  return a / 2;
}

// Turns C to the positive direction (the one every stroke piece takes).
void Orient(TContour& C) {
  if (SignedArea(C.data(), C.size()) < 0) std::reverse(C.begin(), C.end());
}

// Vertices for a full turn of an ellipse with these radii: enough that the polygon's
// area is within a thousandth of the ellipse's, bounded.
int32_t TurnVertices(double Rx, double Ry) {
  const double r = std::max(std::fabs(Rx), std::fabs(Ry));
  const double n = std::ceil(2 * std::numbers::pi * r / 2);
  return int32_t(std::clamp(std::isfinite(n) ? n : 4096.0, 96.0, 4096.0));
}

}  // namespace

TTarget WholeSurface(uint32_t* Bits, int32_t Width, int32_t Height) {
  return {Bits, Width, Height, 0, 0, Width, Height};
}

void FillContours(const TTarget& Target, const std::vector<TContour>& Contours, TFillRule Rule, const TPaint& Paint,
                  bool AntiAlias) {
  FillShape(Target, TContourShape(Contours), Rule, Paint, AntiAlias);
}

void FillShape(const TTarget& Target, const TShape& Shape, TFillRule Rule, const TPaint& Paint, bool AntiAlias,
               int32_t Threads) {
  if (!Target.Bits || Target.Width <= 0 || Target.Height <= 0) return;
  if (Paint.Hatch < 0 && Paint.Alpha == 0) return;
  if (Paint.Hatch >= 0 && Paint.Alpha == 0 && Paint.BackAlpha == 0) return;
  Scan(Target, Shape, Rule, AntiAlias, Threads, [&](int32_t y, int32_t x0, int32_t x1, const float* c) {
    uint32_t* row = Target.Bits + int64_t(y) * Target.Width;
    // The next row's pixels lie a whole surface row further, beyond what the hardware
    // fetches ahead: asking for them now lets their fetch overlap this row's sampling,
    // which for thin shapes is most of the time.
    if (y + 1 < Target.Height) {
      __builtin_prefetch(row + Target.Width + x0, 1);
      __builtin_prefetch(row + Target.Width + (x1 - 1), 1);
    }
    for (int32_t x = x0; x < x1; ++x) {
      const float cv = c[x - x0];
      if (cv <= 0) continue;
      uint32_t color = Paint.Color;
      int32_t alpha = Paint.Alpha;
      if (Paint.Hatch >= 0 && !HatchBit(Paint.Hatch, x, y)) {
        color = Paint.BackColor;
        alpha = Paint.BackAlpha;
      }
      const int32_t a = int32_t(cv * float(alpha) + 0.5f);
      if (a > 0) row[x] = MixRGB(row[x], color, a);
    }
  });
}

std::vector<float> Coverage(const TTarget& Target, const std::vector<TContour>& Contours, TFillRule Rule,
                            bool AntiAlias) {
  return Coverage(Target, TContourShape(Contours), Rule, AntiAlias);
}

bool ShapeBounds(const TShape& Shape, double& Left, double& Top, double& Right, double& Bottom) {
  Left = Top = INFINITY;
  Right = Bottom = -INFINITY;
  TContour scratch;
  for (size_t i = 0, n = Shape.Count(); i < n; ++i) {
    size_t k = 0;
    const TPointF* c = Shape.Piece(i, k, scratch);
    for (size_t j = 0; j < k; ++j) {
      Left = std::min(Left, c[j].X);
      Top = std::min(Top, c[j].Y);
      Right = std::max(Right, c[j].X);
      Bottom = std::max(Bottom, c[j].Y);
    }
  }
  return Left <= Right && Top <= Bottom;
}

std::vector<float> Coverage(const TTarget& Target, const TShape& Shape, TFillRule Rule, bool AntiAlias,
                            int32_t Threads) {
  const int32_t cl = std::max(0, Target.ClipLeft), ct = std::max(0, Target.ClipTop);
  const int32_t cr = std::min(Target.Width, Target.ClipRight), cb = std::min(Target.Height, Target.ClipBottom);
  if (cl >= cr || ct >= cb) return {};
  std::vector<float> out(size_t(cr - cl) * size_t(cb - ct), 0.0f);
  Scan(Target, Shape, Rule, AntiAlias, Threads, [&](int32_t y, int32_t x0, int32_t x1, const float* c) {
    std::copy(c, c + (x1 - x0), out.begin() + (int64_t(y - ct) * (cr - cl) + (x0 - cl)));
  });
  return out;
}

TContour EllipseContour(double Left, double Top, double Width, double Height) {
  TContour c;
  const double rx = std::fabs(Width) / 2, ry = std::fabs(Height) / 2;
  const double cx = Left + Width / 2, cy = Top + Height / 2;
  if (!std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(cx) || !std::isfinite(cy)) return c;
  // Vertices at most a tenth of a pixel inside the curve, the radii widened so that the
  // polygon's area equals the ellipse's (its centroid is the centre either way).
  const double r = std::max(rx, ry);
  const double step = r > 0.1 ? std::acos(1 - 0.1 / r) : std::numbers::pi;
  const int32_t n = int32_t(std::clamp(std::ceil(std::numbers::pi / step), 16.0, 4096.0));
  const double a = 2 * std::numbers::pi / n, f = std::sqrt(a / std::sin(a));
  c.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    const double t = -a * i;
    c.push_back({cx + f * rx * std::cos(t), cy + f * ry * std::sin(t)});
  }
  return c;
}

void AppendArc(TContour& Out, double Left, double Top, double Width, double Height, double StartDeg, double SweepDeg) {
  if (!std::isfinite(StartDeg) || !std::isfinite(SweepDeg)) return;
  const double rx = std::fabs(Width) / 2, ry = std::fabs(Height) / 2;
  const double cx = Left + Width / 2, cy = Top + Height / 2;
  if (!std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(cx) || !std::isfinite(cy)) return;
  SweepDeg = std::clamp(SweepDeg, -360.0, 360.0);
  StartDeg = std::fmod(StartDeg, 360.0);
  const int32_t n = std::max(2, int32_t(std::ceil(TurnVertices(rx, ry) * std::fabs(SweepDeg) / 360.0)) + 1);
  for (int32_t i = 0; i < n; ++i) {
    const double a = (StartDeg + SweepDeg * i / (n - 1)) * std::numbers::pi / 180;
    // The point of the ellipse seen from the centre under angle a.
    const double t = std::atan2(std::sin(a) * rx, std::cos(a) * ry);
    Out.push_back({cx + rx * std::cos(t), cy + ry * std::sin(t)});
  }
}

namespace {
// Points and width never change after a stroke shape is made, so this id names the normals
// of the shape and of its copies.
uint64_t NewStrokeId() {
  static std::atomic<uint64_t> shapes{0};
  return ++shapes;
}
}  // namespace

TStrokeShape::TStrokeShape(const std::vector<TIEPoint>& Points, bool Closed, const TStroke& Pen) {
  FId = NewStrokeId();
  const size_t n = Points.size();
  bool plain = Pen.Dashes.empty() && n >= 2 && !(Closed && Points.front() == Points.back());
  for (size_t i = 1; plain && i < n; ++i) plain = !(Points[i] == Points[i - 1]);
  if (!plain) {
    // Repeats to drop or dashes to cut: made from a copy in doubles.
    TContour c;
    c.reserve(n);
    for (const TIEPoint& q : Points) c.push_back({double(q.x), double(q.y)});
    Init(std::move(c), Closed, Pen);
    return;
  }
  // Solid and without repeats: the pieces read the caller's points, no copy of a long path.
  SetPen(Pen);
  FInts = Points.data();
  FIntCount = n;
  AddRun(0, Closed);
}

TStrokeShape::TStrokeShape(TContour Points, bool Closed, const TStroke& Pen) {
  FId = NewStrokeId();
  Init(std::move(Points), Closed, Pen);
}

void TStrokeShape::SetPen(const TStroke& Pen) {
  const double width = std::isfinite(Pen.Width) && Pen.Width > 0 ? Pen.Width : 1;
  const double hw = width / 2;
  FHw = hw;
  FJoin = Pen.Join;
  if (FJoin == ljRound) {
    // Clamped before converting: a pen of any finite width.
    const int32_t k = int32_t(std::clamp(std::ceil(hw * 2), 8.0, 256.0));
    for (int32_t i = 0; i < k; ++i) {
      const double t = 2 * std::numbers::pi * i / k;
      FRound.push_back({std::cos(t), std::sin(t)});
    }
  }
}

void TStrokeShape::Init(TContour Points, bool Closed, const TStroke& Pen) {
  // Repeated points dropped in place: each kept point moves only down the array.
  TContour p = std::move(Points);
  size_t kept = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const TPointF q = p[i];
    if (!Finite(q)) return;
    if (kept == 0 || p[kept - 1].X != q.X || p[kept - 1].Y != q.Y) p[kept++] = q;
  }
  p.resize(kept);
  if (Closed && p.size() > 1 && p.front().X == p.back().X && p.front().Y == p.back().Y) p.pop_back();
  if (p.size() < 2) return;
  SetPen(Pen);
  const double width = std::isfinite(Pen.Width) && Pen.Width > 0 ? Pen.Width : 1;
  double pattern = 0;
  for (double d : Pen.Dashes) pattern += d;
  auto solid = [&] {
    FPoints = std::move(p);
    AddRun(0, Closed);
  };
  if (Pen.Dashes.empty() || !(pattern > 0)) {
    solid();
    return;
  }
  // Dashes: the on-pieces of the pattern (in units of the width) along the path.
  const size_t segs = Closed ? p.size() : p.size() - 1;
  // The clip box grown by what a stroke can reach beyond its centre line (mitres included).
  const double grow = width * 6 + 2;
  const double cl = Pen.ClipLeft - grow, ct = Pen.ClipTop - grow, cr = Pen.ClipRight + grow, cb = Pen.ClipBottom + grow;
  // The part [T0, T1] of segment A-B inside the box; false when none is.
  auto visible = [&](const TPointF& a, const TPointF& b, double& T0, double& T1) {
    T0 = 0;
    T1 = 1;
    if (!Pen.HasClip) return true;
    return ClipSegmentToBox(a.X, a.Y, b.X - a.X, b.Y - a.Y, cl, ct, cr, cb, T0, T1) && T0 < T1;
  };
  // The length the dashes are made along: the whole path, or its part inside the clip. More
  // than 100,000 dashes over it (a pen of a tiny width) draw solid, with or without a clip:
  // each dash costs its own piece, and no pixel could show them apart.
  double drawn = 0;
  for (size_t i = 0; i < segs; ++i) {
    const TPointF a = p[i], b = p[(i + 1) % p.size()];
    double t0, t1;
    if (visible(a, b, t0, t1)) drawn += std::hypot(b.X - a.X, b.Y - a.Y) * (t1 - t0);
  }
  if (!std::isfinite(drawn) || drawn / (pattern * width) > 100000) {
    solid();
    return;
  }
  // One period of the pattern brings back both the dash index and the on/off state.
  const double period = pattern * width * (Pen.Dashes.size() % 2 ? 2 : 1);
  size_t di = 0;
  double left = Pen.Dashes[0] * width;
  bool on = true;
  // The dash being made: FPoints from piece on.
  size_t piece = 0;
  FPoints.push_back(p[0]);
  auto dash = [&] { AddRun(piece, false); };
  auto restart = [&](const TPointF& B) {
    FPoints.resize(piece);
    FPoints.push_back(B);
  };
  // Advances the pattern by Len without drawing; the next piece starts at B.
  auto skip = [&](double Len, const TPointF& B) {
    if (on && FPoints.size() - piece > 1) {
      dash();
      piece = FPoints.size();
    }
    double d = Len >= period ? std::fmod(Len, period) : Len;
    while (d >= left) {
      d -= left;
      on = !on;
      di = (di + 1) % Pen.Dashes.size();
      left = Pen.Dashes[di] * width;
    }
    left -= d;
    restart(B);
  };
  auto walk = [&](TPointF a, const TPointF& b) {
    double len = std::hypot(b.X - a.X, b.Y - a.Y);
    while (len > 0) {
      const double step = std::min(left, len);
      const double t = step / len;
      const TPointF m{a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t};
      if (on) FPoints.push_back(m);
      a = m;
      len -= step;
      left -= step;
      if (left <= 1e-12) {
        if (on) {
          dash();
          piece = FPoints.size();
        }
        restart(a);
        on = !on;
        di = (di + 1) % Pen.Dashes.size();
        left = Pen.Dashes[di] * width;
      }
    }
  };
  for (size_t i = 0; i < segs; ++i) {
    const TPointF a = p[i];
    const TPointF b = p[(i + 1) % p.size()];
    double t0, t1;
    if (!Pen.HasClip) {
      walk(a, b);
      continue;
    }
    const double dx = b.X - a.X, dy = b.Y - a.Y, len = std::hypot(dx, dy);
    if (!visible(a, b, t0, t1)) {
      skip(len, b);
      continue;
    }
    const TPointF pa{a.X + dx * t0, a.Y + dy * t0}, pb{a.X + dx * t1, a.Y + dy * t1};
    if (t0 > 0) skip(len * t0, pa);
    walk(pa, pb);
    if (t1 < 1) skip(len * (1 - t1), b);
  }
  if (on && FPoints.size() - piece > 1) dash();
  else FPoints.resize(piece);
}

void TStrokeShape::AddRun(size_t First, bool Closed) {
  const size_t n = (FInts ? FIntCount : FPoints.size()) - First;
  if (n < 2) return;
  const size_t segs = Closed ? n : n - 1, joins = Closed ? n : n - 2;
  FRuns.push_back({First, n, FCount, Closed});
  FCount += segs + joins * (FJoin == ljRound ? 1 : 2);
}

void TStrokeShape::SetTransform(const TMatrix& M, double AddX, double AddY) {
  FM = M;
  FAddX = AddX;
  FAddY = AddY;
  FTransform = true;
}

void TStrokeShape::AddPiece(TContour C) {
  Orient(C);
  FExtra.push_back(std::move(C));
}

const TPointF* TStrokeShape::Piece(size_t I, size_t& N, TContour& Scratch) const {
  Scratch.clear();
  if (I >= FCount) {
    const TContour& c = FExtra[I - FCount];
    Scratch.assign(c.begin(), c.end());
  } else {
    const auto run = std::prev(
        std::upper_bound(FRuns.begin(), FRuns.end(), I, [](size_t V, const TRun& R) { return V < R.FirstPiece; }));
    // Point i of the run.
    auto P = [&, first = run->First](size_t i) -> TPointF {
      if (FInts) return {double(FInts[first + i].x), double(FInts[first + i].y)};
      return FPoints[first + i];
    };
    const size_t n = run->Count, segs = run->Closed ? n : n - 1;
    const double Hw = FHw;
    // The last two normals made on this thread: the joins at a vertex are asked for one
    // after the other, and each needs the normals of the segments on both sides.
    struct TMemo {
      uint64_t Shape = 0;
      size_t Segment = 0;
      TPointF N;
    };
    thread_local TMemo memo[2];
    thread_local size_t memoNext = 0;
    auto normal = [&](size_t i) {
      const size_t segment = run->First + i;
      for (const TMemo& m : memo)
        if (m.Shape == FId && m.Segment == segment) return m.N;
      const TPointF a = P(i);
      const TPointF b = P((i + 1) % n);
      const double dx = b.X - a.X, dy = b.Y - a.Y, len = std::hypot(dx, dy);
      const TPointF r{-dy / len * Hw, dx / len * Hw};
      memo[memoNext] = {FId, segment, r};
      memoNext ^= 1;
      return r;
    };
    size_t local = I - run->FirstPiece;
    if (local < segs) {
      const TPointF a = P(local);
      const TPointF b = P((local + 1) % n);
      const TPointF nn = normal(local);
      Scratch = {{a.X + nn.X, a.Y + nn.Y}, {b.X + nn.X, b.Y + nn.Y}, {b.X - nn.X, b.Y - nn.Y},
                 {a.X - nn.X, a.Y - nn.Y}};
    } else {
      local -= segs;
      const bool round = FJoin == ljRound;
      const size_t j = (run->Closed ? 0 : 1) + (round ? local : local / 2);
      const TPointF v = P(j);
      if (round) {
        for (const TPointF& cs : FRound) Scratch.push_back({v.X + Hw * cs.X, v.Y + Hw * cs.Y});
      } else {
        const TPointF n0 = normal((j + n - 1) % n), n1 = normal(j);
        if (n0.X == n1.X && n0.Y == n1.Y) {
          // The path runs straight on: nothing to join.
          N = 0;
          return Scratch.data();
        }
        const int32_t side = local % 2 ? 1 : -1;
        const TPointF a{v.X + side * n0.X, v.Y + side * n0.Y}, b{v.X + side * n1.X, v.Y + side * n1.Y};
        const double dot = n0.X * n1.X + n0.Y * n1.Y;
        const double denom = Hw * Hw + dot;
        bool miter = FJoin == ljMiter || FJoin == ljMiterClipped;
        TPointF m{};
        if (miter && denom > 1e-12 * Hw * Hw) {
          const double f = Hw * Hw / denom;
          m = {v.X + side * (n0.X + n1.X) * f, v.Y + side * (n0.Y + n1.Y) * f};
          // The miter limit of 10 half-widths; longer miters are bevelled.
          if (std::hypot(m.X - v.X, m.Y - v.Y) > 10 * Hw) miter = false;
        } else {
          miter = false;
        }
        if (miter) Scratch = {v, a, m, b};
        else Scratch = {v, a, b};
      }
    }
    Orient(Scratch);
  }
  if (FTransform)
    for (TPointF& q : Scratch) {
      q = FM.Apply(q);
      q.X += FAddX;
      q.Y += FAddY;
    }
  N = Scratch.size();
  return Scratch.data();
}

TMatrix Multiply(const TMatrix& A, const TMatrix& B) {
  TMatrix r;
  r.M11 = A.M11 * B.M11 + A.M12 * B.M21;
  r.M12 = A.M11 * B.M12 + A.M12 * B.M22;
  r.M21 = A.M21 * B.M11 + A.M22 * B.M21;
  r.M22 = A.M21 * B.M12 + A.M22 * B.M22;
  r.Dx = A.Dx * B.M11 + A.Dy * B.M21 + B.Dx;
  r.Dy = A.Dx * B.M12 + A.Dy * B.M22 + B.Dy;
  return r;
}

}  // namespace IERaster

