/*
 * Keeps a selection mask of 1 or 8 bits per pixel, draws shapes into it, copies bitmaps through it
 * and paints it onto bitmaps. Rows are stored bottom-up and padded to 4 bytes; AllocateBits sets
 * the geometry and the zeroed buffer comes with the first EnsureBits. An inclusive box (fX1, fY1
 * to fX2, fY2) limits what copies and painters visit, so code that sets pixels must widen it;
 * fFull tells that all pixels are selected. SyncRect and SyncFull rebuild these two by scanning.
 * DrawOuter and DrawOutline first scale the mask into a scratch buffer that is kept between calls.
 */
#include "imaging/core/mask/IEMask.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "framework/SysUtils.h"
#include "imaging/core/util/IEImageLimits.h"
#include "platform/SystemColors.h"

namespace {

// A destination rectangle far larger than the bitmap is cut to the part inside it (the mask
// rectangle scaled alike), so that the scratch buffer never grows with the request. False:
// nothing of the rectangle lies inside.
bool CutToDestination(int64_t DestW, int64_t DestH, int32_t xDst, int32_t yDst, int32_t& dxDst, int32_t& dyDst,
                      int32_t& dxMask, int32_t& dyMask) {
  // Moderate enlargements pass unchanged. For a 100 x 100 bitmap the limit is 101 * 101 * 4 + 4096
  // = 44900 pixels: 200 x 200 is left alone, 300 x 300 is cut.
  if (int64_t(dxDst) * dyDst <= (DestW + 1) * (DestH + 1) * 4 + 4096) return true;
  const int64_t cw = std::min<int64_t>(dxDst, DestW - std::max(xDst, 0));
  const int64_t ch = std::min<int64_t>(dyDst, DestH - std::max(yDst, 0));
  if (cw < 1 || ch < 1) return false;
  // Scaled by the same ratio as the destination: with 300 columns cut to 100, a mask width of 60
  // becomes 20. It stays at least 1 because StretchMaskToBuffer divides by it.
  dxMask = int32_t(std::max<int64_t>(1, int64_t(double(dxMask) * cw / dxDst)));
  dyMask = int32_t(std::max<int64_t>(1, int64_t(double(dyMask) * ch / dyDst)));
  dxDst = int32_t(cw);
  dyDst = int32_t(ch);
  return true;
}

}  // namespace

void TIEMask::AllocateBits(int32_t width, int32_t height, int32_t bitsperpixel) {
  // Drops the old buffer, so that EnsureBits later builds one that fits the new geometry.
  FreeBits();
  fWidth = std::max(width, 0);
  fHeight = std::max(height, 0);
  fBitsperpixel = bitsperpixel;
  // Rounds a row up to whole 32-bit words: 33 pixels of 1 bit take (33 + 31) / 32 * 4 = 8 bytes.
  // The multiplication is done in 64 bits so that wide rows do not overflow.
  fRowlen = ((int64_t(fWidth) * std::max(bitsperpixel, 0) + 31) / 32) * 4;
  EmptyBox();
  fFull = false;
}

void TIEMask::FreeBits() {
  fBits.clear();
  // clear alone keeps the vector's capacity; this asks for the memory to be given back.
  fBits.shrink_to_fit();
  fAllocated = false;
  fWidth = fHeight = fBitsperpixel = 0;
  fRowlen = 0;
}

void TIEMask::EnsureBits() {
  if (fAllocated) return;
  // Written as a division because the product itself could overflow before it could be compared.
  if (fHeight > 0 && fRowlen > INT64_MAX / fHeight) throw EOutOfMemory("Out of memory");
  int64_t size = fRowlen * fHeight;
  if (!IEImageBytesAllowed(size)) throw EOutOfMemory("Out of memory");
  try {
    // Filled with 0, so a new mask has no pixel selected.
    fBits.assign(size_t(size), 0);
  } catch (const std::bad_alloc&) {
    // Gives callers one exception type for both the size limit and a failed allocation.
    throw EOutOfMemory("Out of memory");
  }
  fAllocated = true;
}

uint8_t* TIEMask::GetScanLine(int32_t RowIndex) {
  // The row is writable, and writes through it reach neither the box nor fFull; SyncRect and
  // SyncFull bring those up to date afterwards.
  EnsureBits();
  return Row(RowIndex);
}

void TIEMask::ClampBox() {
  // An empty box has no position to clamp and has to remain recognisable as empty.
  if (IsEmpty()) return;
  // The upper bound is kept at 0 or more because std::clamp needs its low bound not to exceed the
  // high one, even for a mask of no width.
  fX1 = std::clamp(fX1, 0, std::max(fWidth - 1, 0));
  fX2 = std::clamp(fX2, 0, std::max(fWidth - 1, 0));
  fY1 = std::clamp(fY1, 0, std::max(fHeight - 1, 0));
  fY2 = std::clamp(fY2, 0, std::max(fHeight - 1, 0));
}

void TIEMask::Resize(int32_t NewWidth, int32_t NewHeight) {
  NewWidth = std::max(NewWidth, 0);
  NewHeight = std::max(NewHeight, 0);
  int64_t newRowlen = ((int64_t(NewWidth) * std::max(fBitsperpixel, 0) + 31) / 32) * 4;
  // Without a buffer just the geometry changes. With one, the new buffer is complete before a
  // member is touched, so an exception leaves the mask as it was.
  if (fAllocated) {
    if (NewHeight > 0 && newRowlen > INT64_MAX / NewHeight) throw EOutOfMemory("Out of memory");
    int64_t size = newRowlen * NewHeight;
    if (!IEImageBytesAllowed(size)) throw EOutOfMemory("Out of memory");
    std::vector<uint8_t> nb(size_t(size), 0);
    int64_t n = std::min(fRowlen, newRowlen);
    int32_t rows = std::min(fHeight, NewHeight);
    // Row r keeps its number, so the content stays at the top left. Its place in memory depends on
    // the height, though: row 0 is the tenth stored row of a 10-row mask and the twentieth of a
    // 20-row one, hence a copy per row.
    for (int32_t r = 0; r < rows; ++r)
      std::memcpy(nb.data() + int64_t(NewHeight - 1 - r) * newRowlen, Row(r), size_t(n));
    fBits.swap(nb);
    // Bits beyond the old width in the last kept byte of a 1-bit row stay as they were;
    // the part of a row past the old width is cleared so added columns start clear.
    if (NewWidth > fWidth && fBitsperpixel == 1 && (fWidth & 7))
      for (int32_t r = 0; r < rows; ++r) fBits[size_t(int64_t(NewHeight - 1 - r) * newRowlen + fWidth / 8)] &= uint8_t(0xFF00 >> (fWidth & 7));
  }
  fRowlen = newRowlen;
  fWidth = NewWidth;
  fHeight = NewHeight;
  if (!IsEmpty()) {
    // Clamping to a size of 0 would give the box 0..0, which reads as one selected pixel.
    if (fWidth == 0 || fHeight == 0) EmptyBox();
    else ClampBox();
  }
}

void TIEMask::Assign(const TIEMask* Source) {
  if (!Source) return;
  AllocateBits(Source->fWidth, Source->fHeight, Source->fBitsperpixel);
  // A source without a buffer leaves this mask without one too; both then read as clear.
  if (Source->fAllocated) {
    fBits = Source->fBits;
    fAllocated = true;
  }
  // Copied after AllocateBits, which has emptied the box and cleared fFull.
  fX1 = Source->fX1;
  fY1 = Source->fY1;
  fX2 = Source->fX2;
  fY2 = Source->fY2;
  fFull = Source->fFull;
}

// Picks the nearest source pixel and does not average, so an 8-bit result holds no values that the
// source lacks. The caller owns the returned mask.
TIEMask* TIEMask::CreateResampledMask(int32_t NewWidth, int32_t NewHeight) {
  auto* m = new TIEMask();
  m->AllocateBits(NewWidth, NewHeight, fBitsperpixel);
  if (fWidth > 0 && fHeight > 0 && m->fWidth > 0 && m->fHeight > 0 && (fBitsperpixel == 1 || fBitsperpixel == 8)) {
    EnsureBits();
    m->EnsureBits();
    for (int32_t y = 0; y < m->fHeight; ++y) {
      int32_t sy = std::min(int32_t(double(y) * fHeight / m->fHeight), fHeight - 1);
      const uint8_t* s = Row(sy);
      uint8_t* d = m->Row(y);
      for (int32_t x = 0; x < m->fWidth; ++x) {
        // Going from 4 to 8 columns, x = 0 to 7 read source columns 0, 0, 1, 1, 2, 2, 3, 3. The
        // min keeps a rounding error in the double from reaching past the last column.
        int32_t sx = std::min(int32_t(double(x) * fWidth / m->fWidth), fWidth - 1);
        if (fBitsperpixel == 8) d[x] = s[sx];
        else if (s[sx >> 3] & (0x80 >> (sx & 7))) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
      }
    }
  }
  if (!IsEmpty() && fWidth > 0 && fHeight > 0) {
    m->fX1 = int32_t(double(fX1) * NewWidth / fWidth);
    m->fX2 = int32_t(double(fX2) * NewWidth / fWidth);
    m->fY1 = int32_t(double(fY1) * NewHeight / fHeight);
    m->fY2 = int32_t(double(fY2) * NewHeight / fHeight);
    m->ClampBox();
  }
  m->fFull = fFull;
  return m;
}

// ---- pixels and shapes ----------------------------------------------------------------

void TIEMask::SetPixel(int32_t x, int32_t y, int32_t Alpha) {
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight || (fBitsperpixel != 1 && fBitsperpixel != 8)) return;
  EnsureBits();
  // A set pixel widens the box; clearing one leaves it, so the box may be larger than the
  // selection until SyncRect runs.
  if (Alpha != 0) {
    fX1 = std::min(fX1, x);
    fY1 = std::min(fY1, y);
    fX2 = std::max(fX2, x);
    fY2 = std::max(fY2, y);
    ClampBox();
  }
  uint8_t* r = Row(y);
  if (fBitsperpixel == 1) {
    // The leftmost pixel is the highest bit of its byte: x = 10 lies in byte 1 under the bit 0x20.
    if (Alpha != 0) r[x >> 3] |= uint8_t(0x80 >> (x & 7));
    else r[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
  } else {
    r[x] = uint8_t(Alpha);
  }
  // The flag is only lowered here. Setting the last clear pixel does not raise it, as that takes
  // the scan in SyncFull.
  if (fFull && !FullValue(Alpha)) fFull = false;
}

int32_t TIEMask::GetPixel(int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight || (fBitsperpixel != 1 && fBitsperpixel != 8)) return 0;
  EnsureBits();
  const uint8_t* r = Row(y);
  // Returns the bit in its place, for example 0x20 for x = 10, so the result is to be compared
  // with 0 and not with 1.
  if (fBitsperpixel == 1) return r[x >> 3] & (0x80 >> (x & 7));
  return r[x];
}

// fAllocated is tested first because GetPixel would otherwise allocate the whole buffer just to
// find a clear pixel.
bool TIEMask::IsPointInside(int32_t x, int32_t y) { return fAllocated && GetPixel(x, y) != 0; }

// Writes columns x1 to x2, both included, after clipping them to the mask, and returns how many
// were written. It does not touch the box, so callers widen that themselves.
int32_t TIEMask::DrawHorizontalSpan(int32_t Alpha, int32_t x1, int32_t y, int32_t x2) {
  if (fBitsperpixel != 1 && fBitsperpixel != 8) return 0;
  // A row above or below the mask is not part of it.
  if (y < 0 || y >= fHeight) return 0;
  x1 = std::max(x1, 0);
  x2 = std::min(x2, fWidth - 1);
  if (x2 < x1) return 0;
  EnsureBits();
  uint8_t* r = Row(y);
  if (fBitsperpixel == 1) {
    // In a 1-bit mask the value 1 sets the span and any other value clears it.
    const bool set = Alpha == 1;
    // Partial bytes at the ends, whole bytes between them.
    const int32_t b1 = x1 >> 3, b2 = x2 >> 3;
    // For columns 3 to 12, head is 0x1F (columns 3 to 7 of byte 0) and tail is 0xF8 (columns 8 to
    // 12 of byte 1). Neighbouring pixels in the two end bytes keep their state.
    const uint8_t head = uint8_t(0xFF >> (x1 & 7)), tail = uint8_t(0xFF << (7 - (x2 & 7)));
    auto put = [&](uint8_t* p, uint8_t bits) {
      if (set) *p |= bits;
      else *p &= uint8_t(~bits);
    };
    if (b1 == b2) {
      // Both ends share one byte, so the masks are intersected: columns 2 to 4 give 0x3F & 0xF8 =
      // 0x38.
      put(r + b1, uint8_t(head & tail));
    } else {
      put(r + b1, head);
      if (b2 > b1 + 1) std::memset(r + b1 + 1, set ? 0xFF : 0x00, size_t(b2 - b1 - 1));
      put(r + b2, tail);
    }
    if (fFull && !set) fFull = false;
  } else {
    std::memset(r + x1, uint8_t(Alpha), size_t(x2 - x1 + 1));
    if (fFull && uint8_t(Alpha) != 255) fFull = false;
  }
  return x2 - x1 + 1;
}

void TIEMask::SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t Alpha) {
  // The loop is limited to the mask's rows, so a rectangle much taller than the mask costs no
  // extra steps.
  for (int32_t y = std::max(y1, 0); y <= y2 && y < fHeight; ++y) DrawHorizontalSpan(Alpha, x1, y, x2);
  if (fWidth == 0 || fHeight == 0) return;
  // The spans have left the box alone, so it is widened here and cut to the mask: x1 = -5 gives
  // fX1 = 0.
  if (x1 < fX1) fX1 = std::max(0, x1);
  if (x2 > fX2) fX2 = std::min(fWidth - 1, x2);
  if (y1 < fY1) fY1 = std::max(0, y1);
  if (y2 > fY2) fY2 = std::min(fHeight - 1, y2);
  ClampBox();
}

void TIEMask::SetEllipse(int32_t CenterX, int32_t CenterY, int32_t EWidth, int32_t EHeight, int32_t Alpha) {
  // Halving drops the remainder: widths 8 and 9 both give rx = 4, which covers 9 columns because
  // the centre column is counted as well.
  int64_t rx = EWidth / 2, ry = EHeight / 2;
  if (fWidth > 0 && fHeight > 0) {
    fX1 = int32_t(std::max<int64_t>(0, std::min<int64_t>(CenterX - rx, fX1)));
    fX2 = int32_t(std::min<int64_t>(fWidth - 1, std::max<int64_t>(CenterX + rx, fX2)));
    fY1 = int32_t(std::max<int64_t>(0, std::min<int64_t>(CenterY - ry, fY1)));
    fY2 = int32_t(std::min<int64_t>(fHeight - 1, std::max<int64_t>(CenterY + ry, fY2)));
  }
  // One step draws two rows mirrored about the centre. Rows may be drawn repeatedly, which does no
  // harm since a span stores a fixed value rather than adding to it.
  auto spans = [&](int64_t x, int64_t y) {
    int32_t l = int32_t(std::clamp<int64_t>(CenterX - x, INT32_MIN, INT32_MAX));
    int32_t r = int32_t(std::clamp<int64_t>(CenterX + x, INT32_MIN, INT32_MAX));
    int64_t ya = CenterY + y, yb = CenterY - y;
    if (ya >= 0 && ya < fHeight) DrawHorizontalSpan(Alpha, l, int32_t(ya), r);
    if (yb >= 0 && yb < fHeight) DrawHorizontalSpan(Alpha, l, int32_t(yb), r);
  };
  if (rx < 0 || ry < 0 || rx > 65535 || ry > 65535) return;  // beyond any image: products would overflow
  if (rx == 0 || ry == 0) {
    // A flat ellipse is a line; the midpoint steps below would never advance on it.
    for (int64_t y = 0; y <= ry; ++y) spans(rx, y);
    return;
  }
  int64_t a2 = rx * rx, b2 = ry * ry, twoA2 = 2 * a2, twoB2 = 2 * b2;
  {
    // The steep arc from the side: y advances on each pass, and x moves in when the error term
    // calls for it. stopX and stopY track 2 * b2 * x and 2 * a2 * y; where they cross, the slope
    // passes 45 degrees and the other arc takes over.
    int64_t x = rx, y = 0, dx = (1 - 2 * rx) * b2, dy = a2, err = 0, stopX = twoB2 * rx, stopY = 0;
    while (stopX >= stopY) {
      spans(x, y);
      ++y;
      stopY += twoA2;
      err += dy;
      dy += twoA2;
      if (2 * err + dx > 0) {
        --x;
        stopX -= twoB2;
        err += dx;
        dx += twoB2;
      }
    }
  }
  {
    // The flat arc from the top, with x advancing on each pass. For rx = 4 and ry = 2 the first
    // arc draws row 0 with half-width 4; this one draws rows at distance 2 up to half-width 2,
    // then distance 1 with half-width 3.
    int64_t x = 0, y = ry, dx = b2, dy = a2 * (1 - 2 * ry), err = 0, stopX = 0, stopY = twoA2 * ry;
    while (stopY >= stopX) {
      spans(x, y);
      ++x;
      stopX += twoB2;
      err += dx;
      dx += twoB2;
      if (2 * err + dy > 0) {
        --y;
        stopY -= twoA2;
        err += dy;
        dy += twoA2;
      }
    }
  }
}

void TIEMask::DrawPolygon(int32_t Alpha, const TIEPoint* SelPoly, int32_t SelPolyCount) {
  EnsureBits();
  if (SelPoly && SelPolyCount > 0) {
    int32_t start = 0;
    // The array may hold several polygons, divided by points whose x is IEPolygonSeparator. The
    // loop runs one past the end so that the last polygon needs no separator; two separators in a
    // row enclose nothing and are skipped.
    for (int32_t i = 0; i <= SelPolyCount; ++i) {
      if (i == SelPolyCount || SelPoly[i].x == IEPolygonSeparator) {
        if (i > start) FillPolygon(Alpha, SelPoly + start, i - start);
        start = i + 1;
      }
    }
  }
  // Spans can lower fFull but not raise it, so a scan has to find out whether the polygons
  // completed the mask.
  SyncFull();
}

// Fills one polygon row by row. Edges wait in starts until their first row, then move to active,
// which is ordered by x on insertion, and two neighbours in it bound one span. The right column
// and the bottom row are left out: the square (0,0), (4,0), (4,4), (0,4) fills columns 0 to 3 of
// rows 0 to 3.
void TIEMask::FillPolygon(int32_t Alpha, const TIEPoint* P, int32_t n) {
  if (Alpha != 0)
    for (int32_t i = 0; i < n; ++i) {
      fX1 = std::min(fX1, P[i].x);
      fY1 = std::min(fY1, P[i].y);
      // One less than the vertex, because the span ends before the right edge: a vertex at x = 4
      // gives fX2 = 3.
      if (P[i].x > fX2) fX2 = P[i].x - 1;
      if (P[i].y > fY2) fY2 = P[i].y - 1;
    }
  ClampBox();
  struct Edge {
    int64_t x, yTop, dx, dy, err;
  };
  int32_t ymin = INT32_MAX, ymax = INT32_MIN;
  for (int32_t i = 0; i < n; ++i) {
    ymin = std::min(ymin, P[i].y);
    ymax = std::max(ymax, P[i].y);
  }
  // Coordinates far beyond any mask are bad input: such a polygon is not filled (the walk
  // would cost one step per row of its height).
  for (int32_t i = 0; i < n; ++i)
    if (P[i].x < -IEPolygonCoordLimit || P[i].x > IEPolygonCoordLimit || P[i].y < -IEPolygonCoordLimit ||
        P[i].y > IEPolygonCoordLimit)
      return void(EmptyBox());
  // Rows below the mask draw nothing, so the walk stops at its last row.
  int64_t first = ymin;
  int64_t walkEnd = std::min<int64_t>(ymax, int64_t(fHeight) - 1);
  if (walkEnd < first) return void(EmptyBox());
  // The edge table: edges by their first row; within a row the last edge made comes first.
  struct Start {
    int64_t row;
    int32_t seq;
    Edge e;
  };
  std::vector<Start> starts;
  for (int32_t i = 0; i < n; ++i) {
    TIEPoint a = P[i], b = P[(i + 1) % n];
    // A horizontal edge bounds no span; the edges that meet its ends already do so.
    if (a.y == b.y) continue;
    // Makes the edge run downwards, so dy is positive. The division per row and the slope
    // comparison below depend on that.
    if (a.y > b.y) std::swap(a, b);
    if (a.y > walkEnd) continue;
    starts.push_back(Start{a.y, i, Edge{a.x, b.y, int64_t(b.x) - a.x, int64_t(b.y) - a.y, 0}});
  }
  std::sort(starts.begin(), starts.end(),
            [](const Start& l, const Start& r) { return l.row != r.row ? l.row < r.row : l.seq > r.seq; });
  size_t next = 0;
  std::vector<Edge> active;
  int64_t written = 0;
  for (int64_t y = first; y <= walkEnd; ++y) {
    for (size_t i = 0; i < active.size();) {
      Edge& e = active[i];
      // yTop holds the row where the edge ends, its larger y. Dropping the edge on that row means
      // that a vertex between an upper and a lower edge counts once, which keeps the number of
      // active edges even.
      if (e.yTop == y) {
        active.erase(active.begin() + std::ptrdiff_t(i));
        // i stays, since the following edge has moved into this place.
        continue;
      }
      if (e.dx != 0) {
        // Steps x in integers: q is the whole part per row and err collects twice the remainder.
        // With dx = 3 and dy = 4, err goes to 6 and x moves by 1, leaving -2; the next rows give
        // offsets 1 and 2, the true values being 0.75, 1.5 and 2.25.
        int64_t q = e.dx / e.dy;
        e.x += q;
        e.err += 2 * (e.dx - q * e.dy);
        if (e.err > e.dy || e.err < -e.dy) {
          if (e.dx <= 0) { e.x -= 1; e.err += 2 * e.dy; }
          else { e.x += 1; e.err -= 2 * e.dy; }
        }
      }
      ++i;
    }
    for (; next < starts.size() && starts[next].row == y; ++next) {
      const Edge& ne = starts[next].e;
      size_t pos = 0;
      while (pos < active.size()) {
        const Edge& e = active[pos];
        // Edges that start at the same x are ordered by slope, the one leading further left first.
        // Cross-multiplying compares dx / dy without a division and is valid because both dy are
        // positive.
        if (e.x > ne.x || (e.x == ne.x && ne.dy * e.dx >= ne.dx * e.dy)) break;
        ++pos;
      }
      active.insert(active.begin() + std::ptrdiff_t(pos), ne);
    }
    // From the left, the space between edges is inside, outside, inside and so on, hence the step
    // of 2. The right edge's own column is excluded, so two polygons sharing an edge do not both
    // draw it.
    for (size_t i = 0; i + 1 < active.size(); i += 2) {
      int64_t l = active[i].x, r = active[i + 1].x - 1;
      if (r >= l && y >= 0 && r >= 0 && l < fWidth)
        written += DrawHorizontalSpan(Alpha, int32_t(std::max<int64_t>(l, 0)), int32_t(y),
                                      int32_t(std::min<int64_t>(r, fWidth - 1)));
    }
  }
  if (written == 0) EmptyBox();
}

void TIEMask::Fill(int32_t Alpha) {
  EnsureBits();
  // Works on bytes, padding included. A 1-bit mask therefore needs 255 to select all its pixels,
  // while 1 would set just the last pixel of each byte.
  std::fill(fBits.begin(), fBits.end(), uint8_t(Alpha));
  fFull = Alpha == 255;
}

void TIEMask::Empty() {
  // A mask without a buffer already reads as clear, so none is allocated for it.
  if (fAllocated) Fill(0);
  EmptyBox();
}

void TIEMask::Negative(int32_t MaxVal) {
  if (IsEmpty() || (fBitsperpixel != 1 && fBitsperpixel != 8)) return;
  EnsureBits();
  fFull = false;
  // The old box surrounds pixels that are about to be cleared, so it is built anew from those that
  // were clear before.
  EmptyBox();
  for (int32_t y = 0; y < fHeight; ++y)
    for (int32_t x = 0; x < fWidth; ++x) {
      // This is a switch, not 255 minus the value: a pixel of 100 becomes 0 and a clear one
      // becomes MaxVal.
      if (GetPixel(x, y) != 0) {
        uint8_t* r = Row(y);
        if (fBitsperpixel == 1) r[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
        else r[x] = 0;
      } else {
        uint8_t* r = Row(y);
        if (fBitsperpixel == 1) {
          if (MaxVal != 0) r[x >> 3] |= uint8_t(0x80 >> (x & 7));
        } else {
          r[x] = uint8_t(MaxVal);
        }
        fX1 = std::min(fX1, x);
        fY1 = std::min(fY1, y);
        fX2 = std::max(fX2, x);
        fY2 = std::max(fY2, y);
      }
    }
}

void TIEMask::Intersect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!IsEmpty() && (fBitsperpixel == 1 || fBitsperpixel == 8)) {
    EnsureBits();
    // Visiting the box is enough, because pixels outside it count as clear. The limits x1, y1 to
    // x2, y2 belong to the part that is kept.
    for (int32_t y = fY1; y <= fY2 && y < fHeight; ++y)
      for (int32_t x = fX1; x <= fX2 && x < fWidth; ++x)
        if (x < x1 || x > x2 || y < y1 || y > y2) {
          uint8_t* r = Row(y);
          if (fBitsperpixel == 1) r[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
          else r[x] = 0;
        }
  }
  // The remaining pixels may fill less than the overlap of the two rectangles, so the new box is
  // found by a scan.
  SyncRect();
  SyncFull();
}

void TIEMask::CombineWithAlpha(TIEBitmap* SourceAlpha, int32_t ox, int32_t oy, bool SynchronizeBoundingRect) {
  if (!SourceAlpha || (SourceAlpha->PixelFormat() != ie8g && SourceAlpha->PixelFormat() != ie8p)) return;
  if (fBitsperpixel != 1 && fBitsperpixel != 8) return;
  EnsureBits();
  int32_t sw = SourceAlpha->Width(), sh = SourceAlpha->Height();
  // Source pixel (c, r) meets mask pixel (ox + c, oy + r); only pairs inside both count.
  int64_t r0 = std::max<int64_t>(0, -int64_t(oy)), r1 = std::min<int64_t>(sh, int64_t(fHeight) - oy);
  // With ox = -3, a source 10 wide and a mask 5 wide, c runs from 3 to 7 and meets mask columns 0
  // to 4.
  int64_t c0 = std::max<int64_t>(0, -int64_t(ox)), c1 = std::min<int64_t>(sw, int64_t(fWidth) - ox);
  for (int64_t r = r0; r < r1; ++r) {
    const uint8_t* s = SourceAlpha->ScanLine(int32_t(r));
    uint8_t* d = Row(int32_t(oy + r));
    for (int64_t c = c0; c < c1; ++c) {
      int64_t x = ox + c;
      if (fBitsperpixel == 1) {
        if (s[c] == 0) d[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
      } else {
        // Taking the minimum can narrow the selection but not extend it: mask 200 and source 120
        // give 120. Mask pixels that no source pixel meets keep their value.
        d[x] = std::min(d[x], s[c]);
      }
    }
  }
  // If skipped, the box still surrounds all that is left, as pixels were only lowered; it may
  // merely be too large.
  if (SynchronizeBoundingRect) SyncRect();
  SyncFull();
}

void TIEMask::SyncRect() {
  // Emptied first because the loop can only widen the box; without a buffer it stays empty.
  EmptyBox();
  if (!fAllocated || (fBitsperpixel != 1 && fBitsperpixel != 8)) return;
  for (int32_t y = 0; y < fHeight; ++y) {
    const uint8_t* r = Row(y);
    for (int32_t x = 0; x < fWidth; ++x) {
      bool set = fBitsperpixel == 1 ? (r[x >> 3] & (0x80 >> (x & 7))) != 0 : r[x] != 0;
      if (set) {
        fX1 = std::min(fX1, x);
        fY1 = std::min(fY1, y);
        fX2 = std::max(fX2, x);
        fY2 = std::max(fY2, y);
      }
    }
  }
}

void TIEMask::SyncFull() {
  if (!fAllocated || fWidth == 0 || fHeight == 0 || (fBitsperpixel != 1 && fBitsperpixel != 8)) {
    fFull = false;
    return;
  }
  for (int32_t y = 0; y < fHeight; ++y) {
    const uint8_t* r = Row(y);
    if (fBitsperpixel == 8) {
      for (int32_t x = 0; x < fWidth; ++x)
        if (r[x] != 255) return void(fFull = false);
    } else {
      for (int32_t b = 0; b < fWidth / 8; ++b)
        if (r[b] != 0xFF) return void(fFull = false);
      // The last pixels are tested one by one since the padding bits after them may hold anything:
      // a width of 10 compares byte 0 as a whole, then pixels 8 and 9.
      for (int32_t x = fWidth & ~7; x < fWidth; ++x)
        if (!(r[x >> 3] & (0x80 >> (x & 7)))) return void(fFull = false);
    }
  }
  fFull = true;
}

void TIEMask::TranslateBitmap(int32_t& ox, int32_t& oy, bool CutSel) {
  if (fBitsperpixel != 1 && fBitsperpixel != 8) return;
  EnsureBits();
  // Pixels may have been written without the box being updated, so an empty box is checked against
  // the buffer before giving up.
  if (IsEmpty()) SyncRect();
  if (IsEmpty()) return;
  if (CutSel) {
    // With CutSel the shift stands and the box shrinks to what will land inside: in a mask 100
    // wide, a box of 80 to 95 moved by 10 is cut to 80 to 89, and the columns beyond are lost.
    if (int64_t(fX1) + ox < 0) fX1 = -ox;
    if (int64_t(fY1) + oy < 0) fY1 = -oy;
    if (int64_t(fX2) + ox >= fWidth) fX2 = fWidth - 1 - ox;
    if (int64_t(fY2) + oy >= fHeight) fY2 = fHeight - 1 - oy;
  } else {
    // Without CutSel the selection stays whole and the shift is shortened: the same box moved by
    // 10 moves by 99 - 95 = 4. ox and oy are references, so the caller sees the shift actually
    // made.
    if (int64_t(fX1) + ox < 0) ox = -fX1;
    else if (int64_t(fX2) + ox >= fWidth) ox = fWidth - 1 - fX2;
    if (int64_t(fY1) + oy < 0) oy = -fY1;
    else if (int64_t(fY2) + oy >= fHeight) oy = fHeight - 1 - fY2;
  }
  if (ox == 0 && oy == 0) return;
  if (fBitsperpixel == 1 && (fX2 < fX1 || fY2 < fY1)) {
    Empty();
    return;
  }
  // Pixels are read from a copy, because source and target overlap and a write in place could hit
  // pixels not read yet.
  std::vector<uint8_t> old = fBits;
  std::fill(fBits.begin(), fBits.end(), 0);
  // Finds a row in the copy using the same bottom-up order as the live buffer.
  auto oldRow = [&](int32_t y) { return old.data() + int64_t(fHeight - 1 - y) * fRowlen; };
  int32_t ya = std::max(fY1, 0), yb = std::min(fY2, fHeight - 1);
  int32_t xa = std::max(fX1, 0), xb = std::min(fX2, fWidth - 1);
  for (int32_t y = ya; y <= yb; ++y) {
    int64_t ty = int64_t(y) + oy;
    if (ty < 0 || ty >= fHeight) continue;
    const uint8_t* s = oldRow(y);
    uint8_t* d = Row(int32_t(ty));
    for (int32_t x = xa; x <= xb; ++x) {
      int64_t tx = int64_t(x) + ox;
      if (tx < 0 || tx >= fWidth) continue;
      if (fBitsperpixel == 1) {
        if (s[x >> 3] & (0x80 >> (x & 7))) d[tx >> 3] |= uint8_t(0x80 >> (tx & 7));
      } else {
        d[tx] = s[x];
      }
    }
  }
  fX1 = int32_t(std::clamp<int64_t>(int64_t(fX1) + ox, 0, fWidth - 1));
  fX2 = int32_t(std::clamp<int64_t>(int64_t(fX2) + ox, 0, fWidth - 1));
  fY1 = int32_t(std::clamp<int64_t>(int64_t(fY1) + oy, 0, fHeight - 1));
  fY2 = int32_t(std::clamp<int64_t>(int64_t(fY2) + oy, 0, fHeight - 1));
}

// ---- masked copies --------------------------------------------------------------------

bool TIEMask::CopyRange(int32_t dw, int32_t dh, int32_t sw, int32_t sh, bool dstonlymask, bool srconlymask,
                        int32_t& cx1, int32_t& cy1, int32_t& cx2, int32_t& cy2, int32_t& dx, int32_t& dy,
                        int32_t& sx, int32_t& sy) {
  // Finds the mask area to visit (cx1, cy1 to cx2, cy2) and the offsets that turn a mask position
  // into a bitmap position: x - dx in the destination, x - sx in the source. A bitmap flagged as
  // only the mask has the size of the box, so its origin is the box corner.
  if (IsEmpty() || (fBitsperpixel != 1 && fBitsperpixel != 8)) return false;
  cx1 = std::max(fX1, 0);
  cy1 = std::max(fY1, 0);
  cx2 = std::min(fX2, fWidth - 1);
  cy2 = std::min(fY2, fHeight - 1);
  if (srconlymask) {
    // A box-sized source may be smaller than the box: with fX1 = 10, fX2 = 50, a source 20 wide
    // and a destination 100 wide, the last column is 10 + 19 = 29.
    cx2 = std::min<int32_t>(cx2, fX1 + std::min({fX2 - fX1, sw - 1, dw - 1}));
    cy2 = std::min<int32_t>(cy2, fY1 + std::min({fY2 - fY1, sh - 1, dh - 1}));
  }
  dx = dstonlymask ? fX1 : 0;
  dy = dstonlymask ? fY1 : 0;
  sx = srconlymask ? fX1 : 0;
  sy = srconlymask ? fY1 : 0;
  // Every pixel copied lies inside both bitmaps, whatever their sizes.
  cx1 = std::max({cx1, dx, sx});
  cy1 = std::max({cy1, dy, sy});
  // Offset plus width is added in 64 bits, as the sum might pass the 32-bit limit.
  cx2 = int32_t(std::min<int64_t>({cx2, int64_t(dx) + dw - 1, int64_t(sx) + sw - 1}));
  cy2 = int32_t(std::min<int64_t>({cy2, int64_t(dy) + dh - 1, int64_t(sy) + sh - 1}));
  if (cx2 < cx1 || cy2 < cy1) return false;
  // Comes last so that a copy with nothing to do allocates no buffer.
  EnsureBits();
  return true;
}

void TIEMask::CopyIEBitmap(TIEBitmap* Dest, TIEBitmap* Source, bool dstonlymask, bool srconlymask, bool UseAlphaChannel) {
  if (!Dest || !Source || Dest == Source) return;
  int32_t cx1, cy1, cx2, cy2, dx, dy, sx, sy;
  TIEPixelFormat pf = Source->PixelFormat();
  // Pixels are moved without conversion, so both formats must be equal. If they differ the colours
  // stay untouched, yet the alpha step at the end can still run.
  if (pf == Dest->PixelFormat() && pf != ienull &&
      CopyRange(Dest->Width(), Dest->Height(), Source->Width(), Source->Height(), dstonlymask, srconlymask, cx1, cy1,
                cx2, cy2, dx, dy, sx, sy)) {
    for (int32_t y = cy1; y <= cy2; ++y) {
      const uint8_t* m = Row(y);
      if (fBitsperpixel == 1) {
        for (int32_t x = cx1; x <= cx2; ++x) {
          if (!(m[x >> 3] & (0x80 >> (x & 7)))) continue;
          int32_t ddx = x - dx, ddy = y - dy, ssx = x - sx, ssy = y - sy;
          switch (pf) {
            case ie24RGB: *Dest->GetPPixels_ie24RGB(ddx, ddy) = Source->GetPixels_ie24RGB(ssx, ssy); break;
            case ie32RGB: Dest->SetPixels_ie32RGB(ddx, ddy, Source->GetPixels_ie32RGB(ssx, ssy)); break;
            case ie8g: case ie8p: Dest->SetPixels_ie8(ddx, ddy, Source->GetPixels_ie8(ssx, ssy)); break;
            case ie1g: Dest->SetPixels_ie1g(ddx, ddy, Source->GetPixels_ie1g(ssx, ssy)); break;
            case ie16g: Dest->SetPixels_ie16g(ddx, ddy, Source->GetPixels_ie16g(ssx, ssy)); break;
            case ie32f: Dest->SetPixels_ie32f(ddx, ddy, Source->GetPixels_ie32f(ssx, ssy)); break;
            case ieCMYK: Dest->SetPixels_ieCMYK(ddx, ddy, Source->GetPixels_ieCMYK(ssx, ssy)); break;
            case ie48RGB: Dest->SetPixels_ie48RGB(ddx, ddy, Source->GetPixels_ie48RGB(ssx, ssy)); break;
            case ieCIELab: Dest->SetPixels_ieCIELab(ddx, ddy, Source->GetPixels_ieCIELab(ssx, ssy)); break;
            default: break;
          }
        }
      } else {
        for (int32_t x = cx1; x <= cx2; ++x) {
          int32_t a = m[x];
          int32_t ddx = x - dx, ddy = y - dy, ssx = x - sx, ssy = y - sy;
          switch (pf) {
            case ie24RGB: {
              // The mask value moves a channel towards the source by a / 256 of the difference:
              // from 100 towards 200 with a = 128 it adds 100 * 128 >> 8 = 50 and gives 150.
              TRGB s = Source->GetPixels_ie24RGB(ssx, ssy);
              TRGB* d = Dest->GetPPixels_ie24RGB(ddx, ddy);
              // Floor of a negative product: the arithmetic shift rounds toward minus infinity.
              d->b = uint8_t(d->b + ((int32_t(s.b) - d->b) * a >> 8));
              d->g = uint8_t(d->g + ((int32_t(s.g) - d->g) * a >> 8));
              d->r = uint8_t(d->r + ((int32_t(s.r) - d->r) * a >> 8));
              break;
            }
            case ie32RGB: {
              TRGBA s = Source->GetPixels_ie32RGB(ssx, ssy);
              TRGBA d = Dest->GetPixels_ie32RGB(ddx, ddy);
              d.b = uint8_t(d.b + ((int32_t(s.b) - d.b) * a >> 8));
              d.g = uint8_t(d.g + ((int32_t(s.g) - d.g) * a >> 8));
              d.r = uint8_t(d.r + ((int32_t(s.r) - d.r) * a >> 8));
              d.a = uint8_t(d.a + ((int32_t(s.a) - d.a) * a >> 8));
              Dest->SetPixels_ie32RGB(ddx, ddy, d);
              break;
            }
            case ie8g: case ie8p: {
              int32_t s = Source->GetPixels_ie8(ssx, ssy);
              uint8_t* d = Dest->ScanLine(ddy) + ddx;
              *d = uint8_t(*d + ((s - *d) * a >> 8));
              break;
            }
            case ie1g:
              // A 1-bit pixel cannot be mixed, so any mask value other than 0 copies it whole.
              if (a != 0) Dest->SetPixels_ie1g(ddx, ddy, Source->GetPixels_ie1g(ssx, ssy));
              break;
            default: break;
          }
        }
      }
    }
  }
  if (UseAlphaChannel && (Dest->HasAlphaChannel() || Source->HasAlphaChannel()))
    CopyIEBitmapAlpha(Dest, Source, dstonlymask, srconlymask);
}

void TIEMask::CopyIEBitmapAlpha(TIEBitmap* Dest, TIEBitmap* Source, bool dstonlymask, bool srconlymask) {
  if (!Dest || !Source || Dest->IsAlpha()) return;
  int32_t cx1, cy1, cx2, cy2, dx, dy, sx, sy;
  TIEBitmap* da = Dest->AlphaChannel();
  // May be null; the source then counts as opaque, 255 throughout, and its own size limits the
  // range.
  TIEBitmap* sa = Source->AlphaChannelOpt();
  if (!da || !CopyRange(da->Width(), da->Height(), sa ? sa->Width() : Source->Width(), sa ? sa->Height() : Source->Height(),
                        dstonlymask, srconlymask, cx1, cy1, cx2, cy2, dx, dy, sx, sy))
    return;
  for (int32_t y = cy1; y <= cy2; ++y) {
    const uint8_t* m = Row(y);
    for (int32_t x = cx1; x <= cx2; ++x) {
      int32_t s = sa ? sa->GetPixels_ie8(x - sx, y - sy) : 255;
      // Unlike the colour copy, pixels the mask leaves out are not skipped: their alpha becomes 0.
      // Under an 8-bit mask the lower value wins, so source alpha 200 under mask 128 gives 128.
      int32_t v;
      if (fBitsperpixel == 1) v = (m[x >> 3] & (0x80 >> (x & 7))) ? s : 0;
      else v = m[x] ? std::min<int32_t>(s, m[x]) : 0;
      da->SetPixels_ie8(x - dx, y - dy, uint8_t(v));
    }
  }
  // Values below 255 may have been stored, so the channel must no longer claim to be full.
  da->SetFull(false);
}

void TIEMask::CopyBitmap(TBitmap* Dest, TBitmap* Source, bool dstonlymask, bool srconlymask) {
  if (!Dest || !Source || Dest == Source || Dest->BitCount() != Source->BitCount()) return;
  int32_t bits = Source->BitCount();
  // The loop below knows two layouts: 3 bytes per pixel, and 8 pixels per byte.
  if (bits != 24 && bits != 1) return;
  int32_t cx1, cy1, cx2, cy2, dx, dy, sx, sy;
  // No size cut for a box-sized source here; the clipping to both bitmaps still holds.
  if (!CopyRange(Dest->Width(), Dest->Height(), Source->Width(), Source->Height(), dstonlymask, false, cx1, cy1, cx2,
                 cy2, dx, dy, sx, sy))
    return;
  if (srconlymask) {
    sx = fX1;
    sy = fY1;
    cx1 = std::max(cx1, sx);
    cy1 = std::max(cy1, sy);
    cx2 = int32_t(std::min<int64_t>(cx2, int64_t(sx) + Source->Width() - 1));
    cy2 = int32_t(std::min<int64_t>(cy2, int64_t(sy) + Source->Height() - 1));
  }
  for (int32_t y = cy1; y <= cy2; ++y) {
    const uint8_t* m = Row(y);
    const uint8_t* s = Source->ScanLine(y - sy);
    uint8_t* d = Dest->ScanLine(y - dy);
    for (int32_t x = cx1; x <= cx2; ++x) {
      // An 8-bit mask works as a switch here: any value above 0 copies the whole pixel, with no
      // blending.
      bool set = fBitsperpixel == 1 ? (m[x >> 3] & (0x80 >> (x & 7))) != 0 : m[x] != 0;
      if (!set) continue;
      if (bits == 24) {
        std::memcpy(d + int64_t(x - dx) * 3, s + int64_t(x - sx) * 3, 3);
      } else {
        int32_t si = x - sx, di = x - dx;
        if (s[si >> 3] & (0x80 >> (si & 7))) d[di >> 3] |= uint8_t(0x80 >> (di & 7));
        else d[di >> 3] &= uint8_t(~(0x80 >> (di & 7)));
      }
    }
  }
}

// ---- painters -------------------------------------------------------------------------

void TIEMask::StretchMaskToBuffer(int32_t dxDst, int32_t dyDst, int32_t xMask, int32_t yMask, int32_t dxMask,
                                  int32_t dyMask, int64_t xStep, int64_t yStep) {
  // The scratch has one byte per destination pixel. It is reused when the size is unchanged but
  // must still be zeroed, because the loops below write just the area covered by the box.
  if (fTmpBmpWidth != dxDst || fTmpBmpHeight != dyDst) {
    fTmpBmp.assign(size_t(dxDst) * size_t(dyDst), 0);
    fTmpBmpWidth = dxDst;
    fTmpBmpHeight = dyDst;
  } else {
    std::fill(fTmpBmp.begin(), fTmpBmp.end(), 0);
  }
  // Scales the box into scratch rows; fY2 + 1 is used because fY2 itself is selected. Box rows 10
  // to 19 of a 100-row mask shown 200 high give r0 = 20 and r1 = 40.
  int64_t r0 = std::max<int64_t>(0, int64_t((double(fY1) - yMask) * dyDst / dyMask));
  int64_t r1 = std::min<int64_t>(int64_t((double(fY2) - yMask + 1) * dyDst / dyMask), dyDst - 1);
  int64_t c0 = std::max<int64_t>(0, int64_t((double(fX1) - xMask) * dxDst / dxMask));
  int64_t c1 = std::min<int64_t>(int64_t((double(fX2) - xMask + 1) * dxDst / dxMask), dxDst - 1);
  if (c1 < c0) return;
  // The mask column of each scratch column, -1 outside the mask.
  std::vector<int32_t> cols(size_t(c1 - c0 + 1));
  for (int64_t x = c0; x <= c1; ++x) {
    // Steps are in 1/16384 of a mask pixel, so the shift by 14 returns whole columns: 50 mask
    // columns on 100 give a step of 8192, and column 7 reads 57344 >> 14 = 3. The table is built
    // once and serves all rows.
    const int64_t mx = xMask + ((xStep * x) >> 14);
    cols[size_t(x - c0)] = mx < 0 || mx >= fWidth ? -1 : int32_t(mx);
  }
  for (int64_t y = r0; y <= r1; ++y) {
    int64_t my = std::min<int64_t>(fHeight - 1, yMask + ((yStep * y) >> 14));
    if (my < 0) continue;
    const uint8_t* m = Row(int32_t(my));
    uint8_t* d = fTmpBmp.data() + size_t(y) * size_t(dxDst) + size_t(c0);
    const int32_t* c = cols.data();
    const size_t n = cols.size();
    if (fBitsperpixel == 1) {
      for (size_t i = 0; i < n; ++i) {
        const int32_t mx = c[i];
        // Stored as exactly 1 and not as the raw bit, since DrawOutline compares eight of these
        // bytes at a time with ones.
        d[i] = mx >= 0 && (m[mx >> 3] & (0x80 >> (mx & 7))) != 0;
      }
    } else {
      for (size_t i = 0; i < n; ++i) d[i] = c[i] >= 0 && m[c[i]] != 0;
    }
  }
}

void TIEMask::DrawOuter(TBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xMask,
                        int32_t yMask, int32_t dxMask, int32_t dyMask, int32_t AlphaBlend, TColor Color) {
  if (!Dest || Dest->BitCount() != 24 || dxDst < 1 || dyDst < 1 || dxMask < 1 || dyMask < 1 || IsEmpty()) return;
  if (fBitsperpixel != 1 && fBitsperpixel != 8) return;
  if (!CutToDestination(Dest->Width(), Dest->Height(), xDst, yDst, dxDst, dyDst, dxMask, dyMask)) return;
  EnsureBits();
  // Negative destination origins: the mask origin moves by the clipped amount and the
  // rectangles shrink by it, so nothing is drawn outside the requested rectangle.
  if (xDst < 0) {
    int64_t c = -int64_t(xDst);
    if (c >= dxDst) return;
    // The mask loses the share that the destination loses: xDst = -20 with 100 columns showing 50
    // mask columns gives m = 10, so xMask grows by 10 and the widths become 40 and 80.
    int64_t m = int64_t(std::llround(double(c) * dxMask / dxDst));
    xMask = int32_t(xMask + m);
    dxMask = int32_t(std::max<int64_t>(1, dxMask - m));
    dxDst = int32_t(dxDst - c);
    xDst = 0;
  }
  if (yDst < 0) {
    int64_t c = -int64_t(yDst);
    if (c >= dyDst) return;
    int64_t m = int64_t(std::llround(double(c) * dyMask / dyDst));
    yMask = int32_t(yMask + m);
    dyMask = int32_t(std::max<int64_t>(1, dyMask - m));
    dyDst = int32_t(dyDst - c);
    yDst = 0;
  }
  // Computed after the clipping, which has changed both rectangles. At least 1, because the range
  // limits below divide by the steps.
  int64_t yStep = std::max<int64_t>(1, int64_t(double(dyMask) / dyDst * 16384));
  int64_t xStep = std::max<int64_t>(1, int64_t(double(dxMask) / dxDst * 16384));
  StretchMaskToBuffer(dxDst, dyDst, xMask, yMask, dxMask, dyMask, xStep, yStep);
  // Restricts painting to scratch rows that fall on the mask: with yMask = -10 and a step of 8192,
  // the first one is 10 * 16384 / 8192 = 20. Places beside the mask are thus not painted as if
  // they were unselected.
  int64_t r0 = std::max<int64_t>(0, (-int64_t(yMask) * 16384) / yStep);
  int64_t r1 = std::min<int64_t>({((int64_t(fHeight) - yMask) << 14) / yStep + 1, int64_t(dyDst) - 1,
                                  int64_t(Dest->Height()) - 1});
  int64_t c0 = std::max<int64_t>(0, (-int64_t(xMask) * 16384) / xStep);
  int64_t c1 = std::min<int64_t>({((int64_t(fWidth) - xMask) << 14) / xStep + 1, int64_t(dxDst) - 1,
                                  int64_t(Dest->Width()) - 1});
  TRGB c = MakeRGB(GetRValue(Color), GetGValue(Color), GetBValue(Color));
  double a = AlphaBlend / 255.0;
  for (int64_t row = r0; row <= r1; ++row) {
    int64_t dy = yDst + row;
    if (dy >= Dest->Height()) break;
    uint8_t* d = Dest->ScanLine(int32_t(dy));
    const uint8_t* s = fTmpBmp.data() + size_t(row) * size_t(dxDst);
    for (int64_t col = c0; col <= c1; ++col) {
      int64_t dx = xDst + col;
      if (dx >= Dest->Width()) break;
      // Selected pixels keep their colour; what is painted is their surroundings.
      if (s[col]) continue;
      uint8_t* p = d + dx * 3;
      // -1 is no weight but asks for a chequered pattern, with every second pixel set to grey 97.
      // Otherwise AlphaBlend / 255 is the share of Color: 128 over a channel of 100 with Color 0
      // leaves 49.
      if (AlphaBlend == -1) {
        if (((row + col) & 1) == 0) p[0] = p[1] = p[2] = 97;
      } else {
        p[0] = uint8_t(int32_t((1 - a) * p[0] + a * c.b));
        p[1] = uint8_t(int32_t((1 - a) * p[1] + a * c.g));
        p[2] = uint8_t(int32_t((1 - a) * p[2] + a * c.r));
      }
    }
  }
}

void TIEMask::InvertCanvas(TIEBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xMask,
                           int32_t yMask, int32_t dxMask, int32_t dyMask) {
  if (!Dest || Dest->PixelFormat() != ie24RGB || fBitsperpixel != 1 || IsEmpty()) return;
  if (dxDst < 1 || dyDst < 1 || dxMask < 1 || dyMask < 1) return;
  EnsureBits();
  // Only the part of the destination rectangle inside Dest is visited.
  const int64_t r0 = std::max<int64_t>(0, -int64_t(yDst)), r1 = std::min<int64_t>(dyDst, int64_t(Dest->Height()) - yDst);
  const int64_t c0 = std::max<int64_t>(0, -int64_t(xDst)), c1 = std::min<int64_t>(dxDst, int64_t(Dest->Width()) - xDst);
  if (r0 >= r1 || c0 >= c1) return;
  std::vector<int32_t> cols(size_t(c1 - c0));
  // Each column is computed from c itself, so no rounding error builds up across the row: with 50
  // mask columns on 100, c = 7 reads column 3.
  for (int64_t c = c0; c < c1; ++c) cols[size_t(c - c0)] = int32_t(xMask + c * dxMask / dxDst);
  for (int64_t r = r0; r < r1; ++r) {
    const int64_t my = yMask + r * dyMask / dyDst;
    if (my < 0 || my >= fHeight) continue;
    const uint8_t* m = Row(int32_t(my));
    uint8_t* d = Dest->ScanLine(int32_t(yDst + r));
    for (int64_t c = c0; c < c1; ++c) {
      const int32_t mx = cols[size_t(c - c0)];
      if (mx < 0 || mx >= fWidth || !(m[mx >> 3] & (0x80 >> (mx & 7)))) continue;
      uint8_t* p = d + (xDst + c) * 3;
      // Inverting twice restores the pixel, so a second call with the same arguments removes what
      // the first one drew.
      p[0] ^= 0xFF;
      p[1] ^= 0xFF;
      p[2] ^= 0xFF;
    }
  }
}

void TIEMask::DrawOutline(TIEBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xMask,
                          int32_t yMask, int32_t dxMask, int32_t dyMask, int32_t AniCounter, TColor Color1,
                          TColor Color2, TIERect* actualRect) {
  if (!Dest || dxDst < 1 || dyDst < 1 || dxMask < 1 || dyMask < 1 || IsEmpty()) return;
  if (fBitsperpixel != 1 && fBitsperpixel != 8) return;
  if (Dest->PixelFormat() != ie24RGB) return;
  if (!CutToDestination(Dest->Width(), Dest->Height(), xDst, yDst, dxDst, dyDst, dxMask, dyMask)) return;
  EnsureBits();
  const auto rgb = [](TColor c) {
    const TColor v = Platform::ColorToRGB(c);
    return MakeRGB(GetRValue(v), GetGValue(v), GetBValue(v));
  };
  const TRGB c1 = rgb(Color1), c2 = rgb(Color2);
  const int64_t yStep = std::max<int64_t>(1, int64_t(double(dyMask) / dyDst * 16384));
  const int64_t xStep = std::max<int64_t>(1, int64_t(double(dxMask) / dxDst * 16384));
  StretchMaskToBuffer(dxDst, dyDst, xMask, yMask, dxMask, dyMask, xStep, yStep);
  // The box in scratch coordinates. The far ends reach a little past it so that rounding does not
  // cut off the last row or column: box rows 10 to 19 at a step of 8192 give 20 to 41, if the
  // scratch is that high.
  const int64_t y0 = std::max<int64_t>(0, ((int64_t(fY1) - yMask) << 14) / yStep);
  const int64_t y1 = std::min<int64_t>(((int64_t(fY2) - yMask + 1) << 14) / yStep + 1, int64_t(dyDst) - 1);
  const int64_t x0 = std::max<int64_t>(0, ((int64_t(fX1) - xMask) << 14) / xStep);
  const int64_t x1 = std::min<int64_t>(((int64_t(fX2) - xMask + 1) << 14) / xStep + 1, int64_t(dxDst) - 1);
  // Given in the coordinates of Dest but not clipped to it.
  if (actualRect)
    *actualRect = TIERect{int32_t(xDst + x0 + 1), int32_t(yDst + y0 + 1), int32_t(xDst + x1 - 1), int32_t(yDst + y1 - 1)};
  const int64_t dw = Dest->Width(), dh = Dest->Height();
  const uint8_t* s = fTmpBmp.data();
  const size_t stride = size_t(dxDst);
  // Pixels at the rim of the scratch have no neighbour on one side to compare with. They are
  // painted only if the selection really ends there; if it goes on beyond the visible part, no
  // line is drawn.
  const bool leftEdge = xMask <= fX1, topEdge = yMask <= fY1;
  for (int64_t y = y0; y <= y1; ++y) {
    const int64_t py = int64_t(yDst) + y;
    if (py < 0 || py >= dh) continue;
    const uint8_t* cur = s + size_t(y) * stride;
    const uint8_t* up = y > 0 ? cur - stride : nullptr;
    const uint8_t* down = y + 1 < dyDst ? cur + stride : nullptr;
    const bool bottomEdge = y == y1 && (fY2 <= yMask + ((y * yStep) >> 14) || dyMask == fHeight);
    uint8_t* d = Dest->ScanLine(int32_t(py));
    const bool inner = y != 0 && y != y1 && up && down;
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    // Tests eight scratch bytes in one comparison; memcpy allows any alignment. Loads at x - 1 and
    // x + 1 together cover columns x - 1 to x + 8, which are pixels x to x + 7 and one neighbour
    // on either side.
    auto ones8 = [](const uint8_t* p) {
      uint64_t v;
      std::memcpy(&v, p, 8);
      return v == kOnes;
    };
    for (int64_t x = x0; x <= x1; ++x) {
      // Inside the selected area eight pixels at a time: their 3 x 10 neighbourhood is set.
      while (inner && x > 0 && x + 9 <= x1 && ones8(cur + x - 1) && ones8(cur + x + 1) && ones8(up + x - 1) &&
             ones8(up + x + 1) && ones8(down + x - 1) && ones8(down + x + 1))
        x += 8;
      // Clear pixels eight at a time.
      while (x + 8 <= x1) {
        uint64_t v;
        std::memcpy(&v, cur + x, 8);
        if (v) break;
        x += 8;
      }
      // Both skips stop with x no greater than x1, so this read stays within the row. Skipped
      // pixels were either clear or surrounded by selected ones, so no border pixel is lost.
      if (!cur[x]) continue;
      bool paint;
      if (x == 0) paint = leftEdge;
      else if (x == x1) paint = fX2 <= xMask + ((x * xStep) >> 14) || dxMask == fWidth;
      else if (y == 0) paint = topEdge;
      else if (y == y1) paint = bottomEdge;
      else {
        // A pixel with a clear neighbour lies on the border (rows outside the scratch
        // do not count).
        paint = !cur[x - 1] || !cur[x + 1];
        if (!paint && up) paint = !up[x - 1] || !up[x] || !up[x + 1];
        if (!paint && down) paint = !down[x - 1] || !down[x] || !down[x + 1];
      }
      if (!paint) continue;
      const int64_t px = int64_t(xDst) + x;
      if (px < 0 || px >= dw) continue;
      // Gives diagonal bands four pixels wide: px + py = 30 leaves 6 and takes c1, and with
      // AniCounter 2 it leaves 0 and takes c2. Raising AniCounter from call to call makes the
      // dashes travel along the outline.
      const TRGB c = ((px + py + AniCounter) & 7) < 4 ? c2 : c1;
      std::memcpy(d + px * 3, &c, 3);
    }
  }
}
