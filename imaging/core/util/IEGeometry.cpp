#include "imaging/core/util/IEGeometry.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

int32_t RoundSize(double v) {
  v = std::nearbyint(v);
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

int32_t TruncOffset(double v) {
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

int32_t AddSat(int32_t a, int32_t b) {
  int64_t v = int64_t(a) + b;
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

}  // namespace

void CalcFitRect(int32_t ImageWidth, int32_t ImageHeight, int32_t BoxWidth, int32_t BoxHeight, int32_t BoxLeft,
                 int32_t BoxTop, bool CanEnlarge, bool CanShrink, bool CenterHorz, bool CenterVert, int32_t CropPercent,
                 bool Fill, TIERect& R) {
  if (ImageWidth == 0 || ImageHeight == 0 || BoxWidth == 0 || BoxHeight == 0) {
    R = TIERect{BoxLeft, BoxTop, 0, 0};
    return;
  }
  const double iw = ImageWidth, ih = ImageHeight, bw = BoxWidth, bh = BoxHeight;
  bool byWidth = iw / bw > ih / bh;
  if (Fill) byWidth = !byWidth;
  // Scale factor along one side (a = that side of image and box, b = the other side).
  auto factor = [&](double ia, double ba, double ib, double bb) {
    if (CropPercent <= 0) return ba / ia;
    double s = CropPercent == 100 ? 1000 : ba / ((100 - CropPercent) * ia / 100);
    if (RoundSize(ib * s) > bb) s = bb / ib;
    return s;
  };
  const bool larger = byWidth ? ImageWidth > BoxWidth : ImageHeight > BoxHeight;
  int32_t w = ImageWidth, h = ImageHeight;
  if ((larger && CanShrink) || (!larger && CanEnlarge)) {
    const double s = byWidth ? factor(iw, bw, ih, bh) : factor(ih, bh, iw, bw);
    w = RoundSize(iw * s);
    h = RoundSize(ih * s);
  }
  R.Left = BoxLeft;
  if (CenterHorz) R.Left = AddSat(R.Left, TruncOffset(bw / 2 - double(w) / 2));
  R.Top = BoxTop;
  if (CenterVert) R.Top = AddSat(R.Top, TruncOffset(bh / 2 - double(h) / 2));
  R.Right = AddSat(R.Left, w);
  R.Bottom = AddSat(R.Top, h);
}

void CalcFitSize(int32_t ImageWidth, int32_t ImageHeight, int32_t BoxWidth, int32_t BoxHeight, bool CanEnlarge, bool Fill,
                 TIEPoint& Size) {
  TIERect r;
  CalcFitRect(ImageWidth, ImageHeight, BoxWidth, BoxHeight, 0, 0, CanEnlarge, true, false, false, 0, Fill, r);
  Size = TIEPoint{int32_t(int64_t(r.Right) - r.Left), int32_t(int64_t(r.Bottom) - r.Top)};
}

void ScaleSizeToFit(int32_t Width, int32_t Height, int32_t MaxWidth, int32_t MaxHeight, int32_t& NewWidth,
                    int32_t& NewHeight) {
  if (Width <= 0 || Height <= 0) return;
  const double scale = std::min(double(MaxHeight) / double(Height), double(MaxWidth) / double(Width));
  auto side = [&](int32_t v) {
    const double s = std::trunc(double(v) * scale);
    return s < 1 ? 1 : s > 2147483647.0 ? INT32_MAX : int32_t(s);
  };
  NewWidth = side(Width);
  NewHeight = side(Height);
}
