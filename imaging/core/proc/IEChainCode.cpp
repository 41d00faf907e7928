// Contour tracing of mask regions on a magnified grid, Freeman chain codes, and the object
// finder that boxes the objects by their traced outer borders.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/mask/IEMask.h"
#include "imaging/core/proc/IEAnalysis.h"
#include "imaging/core/util/IEGeometry.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"

TIEChainCode::TIEChainCode(int32_t aSCALE) : Scale(aSCALE), fCode(512, 0) {}

void TIEChainCode::add(char c) {
  if (fLength >= Capacity() - 1) fCode.resize(fCode.size() * 2, 0);
  fCode[size_t(fLength)] = c;
  ++fLength;
  fCode[size_t(fLength)] = 0;
}

TIEChainCode* TIEChainCode::postProcess() const {
  auto* r = new TIEChainCode(1);
  const int32_t S = std::max(Scale, 1);
  auto allEqual = [this](int32_t p, int32_t n) {
    for (int32_t i = 1; i < n; ++i)
      if (fCode[size_t(p + i)] != fCode[size_t(p)]) return false;
    return true;
  };
  int32_t p = 0;
  while (p < fLength) {
    if (int64_t(p) + S - 1 < fLength && allEqual(p, S)) {
      r->add(fCode[size_t(p)]);
      p += S;
    } else if (S >= 2 && int64_t(p) + S - 2 < fLength && allEqual(p, S - 1)) {
      p += S - 1;
    } else {
      r->add(fCode[size_t(p)]);
      ++p;
    }
  }
  return r;
}

namespace {

// The chain character of the step (dx, dy), at [dx + 1][dy + 1].
constexpr char kStepChar[3][3] = {{'3', '4', '5'}, {'2', 0, '6'}, {'1', '0', '7'}};

}  // namespace

TIEChainCode* TIEChainCode::reduceFrom(int32_t OffsetX, int32_t OffsetY) const {
  auto* r = new TIEChainCode(1);
  const int64_t S = std::max(Scale, 1);
  // Cell positions relative to the start block's corner; the block of a cell by floor
  // division, so a walk that leaves the start block upwards or leftwards counts right.
  auto block = [S](int64_t v) { return v >= 0 ? v / S : -((-v + S - 1) / S); };
  int64_t cx = OffsetX, cy = OffsetY, bx = block(cx), by = block(cy);
  for (int32_t i = 0; i < fLength; ++i) {
    int32_t dx = 0, dy = 0;
    if (!ChainStep(fCode[size_t(i)], dx, dy)) continue;
    cx += dx;
    cy += dy;
    const int64_t nx = block(cx), ny = block(cy);
    if (nx == bx && ny == by) continue;
    // One cell step moves into a side or corner neighbour block, never further.
    r->add(kStepChar[nx - bx + 1][ny - by + 1]);
    bx = nx;
    by = ny;
  }
  return r;
}

bool ChainStep(char c, int32_t& dx, int32_t& dy) {
  static constexpr int32_t kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
  static constexpr int32_t kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
  if (c < '0' || c > '7') return false;
  dx = kDx[c - '0'];
  dy = kDy[c - '0'];
  return true;
}

namespace {

// The tracer's neighbour order: the four sides, then the four diagonals.
constexpr int32_t kTx[8] = {1, 0, -1, 0, 1, -1, -1, 1};
constexpr int32_t kTy[8] = {0, -1, 0, 1, -1, -1, 1, 1};
constexpr char kTc[8] = {'0', '2', '4', '6', '1', '3', '5', '7'};

constexpr uint8_t kInside = 0, kOutside = 1, kBoundary = 2, kTraced = 3;

bool MaskSet(TIEMask* Mask, int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= Mask->Width() || y >= Mask->Height()) return false;
  if (Mask->BitsPerPixel() == 8) return Mask->GetScanLine(y)[x] != 0;
  return Mask->GetPixel(x, y) != 0;
}

// The tracing grid of the inclusive mask rectangle: every mask pixel a Scale x Scale block of
// cells, inside (set pixels) or outside, in a frame of two outside cells; then the boundary
// cells labelled. False when the grid would pass the per-image limit.
bool MakeTraceGrid(TIEMask* Mask, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t Scale,
                   std::vector<uint8_t>& grid, int32_t& gw, int32_t& gh) {
  const int64_t gw64 = int64_t(Scale) * (int64_t(x2) - x1 + 1) + 4;
  const int64_t gh64 = int64_t(Scale) * (int64_t(y2) - y1 + 1) + 4;
  if (!IEImageSizeAllowed(gw64, gh64, 8)) return false;
  gw = int32_t(gw64);
  gh = int32_t(gh64);
  grid.assign(size_t(gw) * size_t(gh), kOutside);
  auto cell = [&](int32_t cx, int32_t cy) -> uint8_t& { return grid[size_t(cy) * size_t(gw) + size_t(cx)]; };
  const bool hasBits = Mask->HasBits() && Mask->Width() > 0 && Mask->Height() > 0;
  if (hasBits)
    for (int32_t y = y1; y <= y2; ++y)
      for (int32_t x = x1; x <= x2; ++x)
        if (MaskSet(Mask, x, y)) {
          const int32_t cx = Scale * (x - x1) + 2, cy = Scale * (y - y1) + 2;
          for (int32_t j = 0; j < Scale; ++j) std::memset(&cell(cx, cy + j), kInside, size_t(Scale));
        }
  // The boundary: inside cells with an outside cell on one of their four sides (the grid's
  // frame of two outside cells keeps every inside cell's sides within it).
  for (int32_t cy = 1; cy < gh - 1; ++cy)
    for (int32_t cx = 1; cx < gw - 1; ++cx)
      if (cell(cx, cy) == kInside &&
          (cell(cx - 1, cy) == kOutside || cell(cx + 1, cy) == kOutside || cell(cx, cy - 1) == kOutside ||
           cell(cx, cy + 1) == kOutside))
        cell(cx, cy) = kBoundary;
  return true;
}

// One walk over boundary cells: where it started, its chain code (closed by a step back to
// the start when it ends next to it) and the box of the cells it took.
struct TOutlineWalk {
  int32_t sx = 0, sy = 0;
  TIEChainCode code;
  int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
  explicit TOutlineWalk(int32_t Scale) : code(Scale) {}
};

// Walks the labelled grid outline by outline, handing each walk to Sink. A walk at a dead end
// goes back along its own steps to the last cell that still has a neighbour to trace and
// goes on from there, so a spur does not cut an outline short. Without WholeBorder a dead end
// next to the start closes the outline at once; with it the walk takes every boundary cell it
// can reach through neighbours, which are then all of one 8-connected piece's outer border
// (and any hole borders touching it).
template <class Sink>
void WalkOutlines(std::vector<uint8_t>& grid, int32_t gw, int32_t gh, int32_t Scale, bool WholeBorder, Sink&& sink) {
  auto cell = [&](int32_t cx, int32_t cy) -> uint8_t& { return grid[size_t(cy) * size_t(gw) + size_t(cx)]; };
  // Walks only turn boundary cells into traced ones: the search for the next start goes on
  // from the last start, so a row of many objects is looked through once, not once per object.
  int32_t startRow = 0, startCol = 1;
  for (;;) {
    int32_t sx = -1, sy = -1;
    for (int32_t cy = startRow; cy < gh && sx < 0; ++cy, startCol = 1)
      for (int32_t cx = startCol; cx < gw; ++cx)
        if (cell(cx, cy) == kBoundary) {
          sx = cx;
          sy = cy;
          break;
        }
    if (sx < 0) break;
    startRow = sy;
    startCol = sx;
    TOutlineWalk walk(Scale);
    walk.sx = walk.minX = walk.maxX = sx;
    walk.sy = walk.minY = walk.maxY = sy;
    TIEChainCode& code = walk.code;
    int32_t cx = sx, cy = sy, d = 4;
    cell(cx, cy) = kTraced;
    auto boundaryAt = [&](int32_t i) {
      const int32_t nx = cx + kTx[i], ny = cy + kTy[i];
      return nx >= 0 && ny >= 0 && nx < gw && ny < gh && cell(nx, ny) == kBoundary;
    };
    // The walk: its cells from the start and the steps between them (neighbour indices).
    std::vector<TIEPoint> cells{TIEPoint{sx, sy}};
    std::vector<uint8_t> steps;
    auto moveTo = [&](int32_t i) {
      cx += kTx[i];
      cy += kTy[i];
      cell(cx, cy) = kTraced;
      code.add(kTc[i]);
      cells.push_back(TIEPoint{cx, cy});
      steps.push_back(uint8_t(i));
      walk.minX = std::min(walk.minX, cx);
      walk.maxX = std::max(walk.maxX, cx);
      walk.minY = std::min(walk.minY, cy);
      walk.maxY = std::max(walk.maxY, cy);
    };
    auto firstBoundary = [&] {
      int32_t i = 0;
      while (i < 8 && !boundaryAt(i)) ++i;
      return i;
    };
    for (;;) {
      if (boundaryAt(d)) {
        moveTo(d);
        continue;
      }
      if (int32_t i = firstBoundary(); i < 8) {
        moveTo(i);
        d = i;
        continue;
      }
      // A dead end. Next to the start the outline has closed (unless the whole border is
      // wanted). Elsewhere the walk ran into a spur of the outline, or past a part it has
      // not traced: when a cell of the walk still has a neighbour to trace, the walk goes
      // back along its own steps to the last such cell and goes on from there, so one
      // outline is one walk (a piece left for later would be taken for an object of its own).
      if (!WholeBorder && std::abs(cx - sx) <= 1 && std::abs(cy - sy) <= 1) break;
      size_t j = cells.size() - 1;
      bool onward = false;
      while (j > 0 && !onward) {
        --j;
        cx = cells[j].x;
        cy = cells[j].y;
        onward = firstBoundary() < 8;
      }
      if (!onward) {
        cx = cells.back().x;
        cy = cells.back().y;
        break;
      }
      for (size_t k = steps.size(); k > j; --k) code.add(kStepChar[1 - kTx[steps[k - 1]]][1 - kTy[steps[k - 1]]]);
      cells.resize(j + 1);
      steps.resize(j);
    }
    for (int32_t i = 0; i < 8; ++i)
      if (cx + kTx[i] == sx && cy + kTy[i] == sy) {
        code.add(kTc[i]);
        break;
      }
    sink(walk);
  }
}

void Unite(TIERect& a, const TIERect& b) {
  a.Left = std::min(a.Left, b.Left);
  a.Top = std::min(a.Top, b.Top);
  a.Right = std::max(a.Right, b.Right);
  a.Bottom = std::max(a.Bottom, b.Bottom);
}

// Boxes (inclusive, on a W x H page) by number in the order they were added, for finding the
// boxes that may share a pixel with a given one. A box is kept on the level of a pyramid of
// grids (cells of 16, 32, 64, ... pixels) whose cells are about its size, in the at most
// 2 x 2 cells it covers there; a box that grows moves to its new level and cells, and a
// removed one is taken out, so no dead or far-off box is ever visited again. A search looks
// on every level at the cells the searched box covers, or at the level's boxes one by one
// where they are fewer than those cells: its cost follows the boxes near it, whatever the
// shapes (speckle, long slanted lines, frames that cross, rings inside rings).
class TBoxIndex {
 public:
  TBoxIndex(int32_t W, int32_t H) {
    for (int64_t cell = kCell;; cell *= 2) {
      TLevel l;
      l.Shift = int32_t(std::countr_zero(uint64_t(cell)));
      l.Cols = int32_t(std::max<int64_t>((W + cell - 1) / cell, 1));
      l.Rows = int32_t(std::max<int64_t>((H + cell - 1) / cell, 1));
      l.Cells.resize(size_t(l.Cols) * size_t(l.Rows));
      fLevels.push_back(std::move(l));
      if (cell >= W && cell >= H) break;
    }
  }
  int32_t Count() const { return int32_t(fBoxes.size()); }
  // The boxes handed out by Each so far.
  int64_t Visits() const { return fVisits; }
  const TIERect& Box(int32_t id) const { return fBoxes[size_t(id)].R; }
  bool Alive(int32_t id) const { return fBoxes[size_t(id)].Level >= 0; }
  void Add(const TIERect& b) {
    fBoxes.push_back(TEntry{b, -1, 0});
    Insert(int32_t(fBoxes.size() - 1));
  }
  void Grow(int32_t id, const TIERect& b) {
    Take(id);
    Unite(fBoxes[size_t(id)].R, b);
    Insert(id);
  }
  void Remove(int32_t id) {
    if (Alive(id)) Take(id);
  }
  // Each live box that may share a pixel with b (a box may come more than once).
  template <class F>
  void Each(const TIERect& b, F&& f) const {
    for (const TLevel& l : fLevels) {
      if (l.Members.empty()) continue;
      int32_t c1, r1, c2, r2;
      Span(l, b, c1, r1, c2, r2);
      if (int64_t(c2 - c1 + 1) * (r2 - r1 + 1) > int64_t(l.Members.size())) {
        fVisits += int64_t(l.Members.size());
        for (int32_t id : l.Members) f(id);
        continue;
      }
      for (int32_t r = r1; r <= r2; ++r)
        for (int32_t c = c1; c <= c2; ++c) {
          const std::vector<int32_t>& cell = l.Cells[size_t(r) * size_t(l.Cols) + size_t(c)];
          fVisits += int64_t(cell.size());
          for (int32_t id : cell) f(id);
        }
    }
  }
  // The lowest number of a live box that may share a pixel with b and passes Test; -1 for none.
  template <class P>
  int32_t First(const TIERect& b, P&& Test) const {
    int32_t best = -1;
    Each(b, [&](int32_t id) {
      if ((best < 0 || id < best) && Test(id)) best = id;
    });
    return best;
  }

 private:
  static constexpr int64_t kCell = 16;
  struct TLevel {
    int32_t Shift = 0, Cols = 1, Rows = 1;
    std::vector<std::vector<int32_t>> Cells;
    std::vector<int32_t> Members;  // the level's boxes, each once
  };
  struct TEntry {
    TIERect R;
    int32_t Level;  // -1 once removed
    size_t Slot;    // its place in its level's Members
  };
  static void Span(const TLevel& l, const TIERect& b, int32_t& c1, int32_t& r1, int32_t& c2, int32_t& r2) {
    c1 = std::clamp(b.Left >> l.Shift, 0, l.Cols - 1);
    c2 = std::clamp(b.Right >> l.Shift, 0, l.Cols - 1);
    r1 = std::clamp(b.Top >> l.Shift, 0, l.Rows - 1);
    r2 = std::clamp(b.Bottom >> l.Shift, 0, l.Rows - 1);
  }
  // The first level on which the box covers at most two cells each way (the last level has
  // one cell for the whole page).
  int32_t LevelOf(const TIERect& b) const {
    for (size_t i = 0; i + 1 < fLevels.size(); ++i) {
      int32_t c1, r1, c2, r2;
      Span(fLevels[i], b, c1, r1, c2, r2);
      if (c2 - c1 <= 1 && r2 - r1 <= 1) return int32_t(i);
    }
    return int32_t(fLevels.size() - 1);
  }
  void Insert(int32_t id) {
    TEntry& e = fBoxes[size_t(id)];
    e.Level = LevelOf(e.R);
    TLevel& l = fLevels[size_t(e.Level)];
    e.Slot = l.Members.size();
    l.Members.push_back(id);
    int32_t c1, r1, c2, r2;
    Span(l, e.R, c1, r1, c2, r2);
    for (int32_t r = r1; r <= r2; ++r)
      for (int32_t c = c1; c <= c2; ++c) l.Cells[size_t(r) * size_t(l.Cols) + size_t(c)].push_back(id);
  }
  void Take(int32_t id) {
    TEntry& e = fBoxes[size_t(id)];
    TLevel& l = fLevels[size_t(e.Level)];
    const int32_t last = l.Members.back();
    l.Members[e.Slot] = last;
    fBoxes[size_t(last)].Slot = e.Slot;
    l.Members.pop_back();
    int32_t c1, r1, c2, r2;
    Span(l, e.R, c1, r1, c2, r2);
    for (int32_t r = r1; r <= r2; ++r)
      for (int32_t c = c1; c <= c2; ++c) {
        std::vector<int32_t>& cell = l.Cells[size_t(r) * size_t(l.Cols) + size_t(c)];
        cell.erase(std::find(cell.begin(), cell.end(), id));
      }
    e.Level = -1;
  }
  std::vector<TLevel> fLevels;
  std::vector<TEntry> fBoxes;
  mutable int64_t fVisits = 0;
};

}  // namespace

std::vector<TIEPoint> TraceMaskOutlines(TIEMask* Mask, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t Scale) {
  std::vector<TIEPoint> out;
  if (!Mask || Scale < 1 || x2 < x1 || y2 < y1) return out;
  std::vector<uint8_t> grid;
  int32_t gw = 0, gh = 0;
  if (!MakeTraceGrid(Mask, x1, y1, x2, y2, Scale, grid, gw, gh)) return out;
  WalkOutlines(grid, gw, gh, Scale, false, [&](const TOutlineWalk& walk) {
    // The start is where its block's first cell of the trace lies, which is not always the
    // block's corner (the top row of a hole's outline lies at the bottom of its blocks).
    std::unique_ptr<TIEChainCode> reduced(walk.code.reduceFrom((walk.sx - 2) % Scale, (walk.sy - 2) % Scale));
    out.push_back(IEOutlineSeparator);
    int32_t px = (walk.sx - 2) / Scale + x1, py = (walk.sy - 2) / Scale + y1;
    const char* s = reduced->Code();
    const int32_t n = reduced->Length();
    for (int32_t i = 0; i < n; ++i) {
      if (i == 0 || i == n - 1 || s[i] != s[i - 1]) out.push_back(TIEPoint{px, py});
      int32_t dx = 0, dy = 0;
      ChainStep(s[i], dx, dy);
      px += dx;
      py += dy;
    }
  });
  out.push_back(IEOutlineSeparator);
  return out;
}

std::vector<TIERect> FindObjectRects(TIEBitmap* Bitmap, bool MergeCommonAreas, int32_t Quality,
                                     const TRGB& BackgroundColorEnd, const TRGB& BackgroundColorBegin, bool UseRange,
                                     TObjectSearchCost* Cost) {
  std::vector<TIERect> rects;
  if (!Bitmap || Bitmap->IsEmpty() || Quality < 1) return rects;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  // The tracing grid is the largest block: refuse before the mask is made.
  if (!IEImageSizeAllowed(int64_t(Quality) * W + 4, int64_t(Quality) * H + 4, 8)) return rects;
  // The objects are the set pixels of the mask and their outlines are traced, not the holes
  // they leave in the background: a hole's outline runs on background pixels, which two
  // objects a pixel or two apart share, and it slips through every place where an object's
  // pixels meet at a corner only, cutting the object apart. An object's own outer border
  // holds its every extreme pixel and is one 8-connected piece, which one whole walk takes.
  TIEMask mask;
  mask.AllocateBits(W, H, 8);
  mask.Fill(0);
  const TIEPixelFormat pf = Bitmap->PixelFormat();
  const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
  int32_t averageGray = 0;
  if (pf == ie24RGB && !UseRange) {
    int64_t sr = 0, sg = 0, sb = 0;
    for (int32_t y = 0; y < H; ++y) {
      const TRGB* p = reinterpret_cast<const TRGB*>(Bitmap->ScanLine(y));
      for (int32_t x = 0; x < W; ++x) {
        sr += p[x].r;
        sg += p[x].g;
        sb += p[x].b;
      }
    }
    const int64_t n = int64_t(W) * H;
    averageGray = gs.GrayOf(uint8_t(sr / n), uint8_t(sg / n), uint8_t(sb / n));
  }
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* row = Bitmap->ScanLine(y);
    uint8_t* m = mask.GetScanLine(y);
    for (int32_t x = 0; x < W; ++x) {
      bool background;
      if (pf == ie1g) {
        background = (row[x >> 3] & (0x80 >> (x & 7))) != 0;
      } else if (pf == ie24RGB) {
        const TRGB& c = reinterpret_cast<const TRGB*>(row)[x];
        if (UseRange)
          // The range is the background: its pixels surround the objects as white ones do.
          background = BackgroundColorBegin.r <= c.r && c.r <= BackgroundColorEnd.r &&
                       BackgroundColorBegin.g <= c.g && c.g <= BackgroundColorEnd.g &&
                       BackgroundColorBegin.b <= c.b && c.b <= BackgroundColorEnd.b;
        else
          background = !(gs.GrayOf(c.r, c.g, c.b) < averageGray);
      } else {
        const TRGB c = Bitmap->GetPixels(x, y);
        background = !(gs.GrayOf(c.r, c.g, c.b) < 200);
      }
      m[x] = background ? 0 : 255;
    }
  }
  std::vector<uint8_t> grid;
  int32_t gw = 0, gh = 0;
  if (!MakeTraceGrid(&mask, 0, 0, W - 1, H - 1, Quality, grid, gw, gh)) return rects;
  auto matches = [MergeCommonAreas](const TIERect& box, const TIERect& r) {
    if (MergeCommonAreas) return BoxIntersectsRect(box.Left, box.Top, box.Right, box.Bottom, r.Left, r.Top, r.Right, r.Bottom);
    return ClassifyRectInRect(box.Left, box.Top, box.Right, box.Bottom, r.Left, r.Top, r.Right, r.Bottom) == 2;
  };
  // Boxes that match share a pixel under either rule: a box's candidates are the boxes
  // listed in the cells of a coarse grid that it covers, so finding them costs about the
  // boxes near it, not every box of the page (a speckled page has some hundred thousand).
  TBoxIndex index(W, H);
  int64_t outlines = 0;
  // Each walk's box (the pixels of the cells it took) joins the first box it matches, or
  // starts one. A hole's border that the walk around its object did not reach lies inside
  // that object's box.
  WalkOutlines(grid, gw, gh, Quality, true, [&](const TOutlineWalk& walk) {
    ++outlines;
    const TIERect box{(walk.minX - 2) / Quality, (walk.minY - 2) / Quality, (walk.maxX - 2) / Quality,
                      (walk.maxY - 2) / Quality};
    const int32_t first = index.First(box, [&](int32_t id) { return matches(box, index.Box(id)); });
    if (first >= 0) index.Grow(first, box);
    else index.Add(box);
  });
  // Then, box by box in list order, every box that matches it joins it, until none does: a
  // box that grows may come to match a box before it that it did not match when that one was
  // looked at. Which boxes join one does not depend on the order they are taken in (a box
  // only grows, and a grown box matches all that it matched), so they are taken all at once.
  std::vector<int32_t> found;
  for (bool merged = true; merged;) {
    merged = false;
    for (int32_t p = 0; p < index.Count(); ++p) {
      if (!index.Alive(p)) continue;
      for (;;) {
        found.clear();
        const TIERect at = index.Box(p);
        index.Each(at, [&](int32_t q) {
          if (q != p && matches(at, index.Box(q))) found.push_back(q);
        });
        if (found.empty()) break;
        TIERect grown = at;
        for (int32_t q : found)
          if (index.Alive(q)) {
            Unite(grown, index.Box(q));
            index.Remove(q);
          }
        index.Grow(p, grown);
        merged = true;
      }
    }
  }
  for (int32_t id = 0; id < index.Count(); ++id)
    if (index.Alive(id)) rects.push_back(index.Box(id));
  if (Cost) {
    Cost->Outlines += outlines;
    Cost->Candidates += index.Visits();
  }
  return rects;
}
