#include "raster/Raster32.Types.h"

#include <algorithm>

TRect MakeRect(const TFloatRect& r, TRectRounding rounding) {
  switch (rounding) {
    case rrOutside:
      return {RoundToInt(std::floor(r.Left)), RoundToInt(std::floor(r.Top)),
              RoundToInt(std::ceil(r.Right)), RoundToInt(std::ceil(r.Bottom))};
    case rrInside: {
      TRect x{RoundToInt(std::ceil(r.Left)), RoundToInt(std::ceil(r.Top)),
              RoundToInt(std::floor(r.Right)), RoundToInt(std::floor(r.Bottom))};
      if (x.Right < x.Left) x.Right = x.Left;
      if (x.Bottom < x.Top) x.Bottom = x.Top;
      return x;
    }
    case rrClosest:
    default:
      return {RoundToInt(r.Left), RoundToInt(r.Top), RoundToInt(r.Right), RoundToInt(r.Bottom)};
  }
}

TRect MakeRect(const TFixedRect& r, TRectRounding rounding) {
  switch (rounding) {
    case rrOutside:
      return {FixedToIntFloor(r.Left), FixedToIntFloor(r.Top), FixedToIntCeil(r.Right),
              FixedToIntCeil(r.Bottom)};
    case rrInside: {
      TRect x{FixedToIntCeil(r.Left), FixedToIntCeil(r.Top), FixedToIntFloor(r.Right),
              FixedToIntFloor(r.Bottom)};
      if (x.Right < x.Left) x.Right = x.Left;
      if (x.Bottom < x.Top) x.Bottom = x.Top;
      return x;
    }
    case rrClosest:
    default:
      return {FixedToIntRound(r.Left), FixedToIntRound(r.Top), FixedToIntRound(r.Right),
              FixedToIntRound(r.Bottom)};
  }
}

namespace {

template <class R>
bool IntersectImpl(R& out, const R& a, const R& b) {
  R x{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
      std::min(a.Bottom, b.Bottom)};
  if (x.Right >= x.Left && x.Bottom >= x.Top) {
    out = x;
    return true;
  }
  out = R{};
  return false;
}

template <class R>
bool UnionImpl(R& out, const R& a, const R& b) {
  R x = a;
  if (!RectIsEmpty(b)) {
    x.Left = std::min(x.Left, b.Left);
    x.Top = std::min(x.Top, b.Top);
    x.Right = std::max(x.Right, b.Right);
    x.Bottom = std::max(x.Bottom, b.Bottom);
  }
  if (RectIsEmpty(x)) {
    out = R{};
    return false;
  }
  out = x;
  return true;
}

}  // namespace

bool IntersectRects(TRect& R, const TRect& A, const TRect& B) { return IntersectImpl(R, A, B); }
bool IntersectRects(TFloatRect& R, const TFloatRect& A, const TFloatRect& B) { return IntersectImpl(R, A, B); }
bool UnionRectOrZero(TRect& R, const TRect& A, const TRect& B) { return UnionImpl(R, A, B); }
bool UnionRectOrZero(TFloatRect& R, const TFloatRect& A, const TFloatRect& B) { return UnionImpl(R, A, B); }
