// Drawing a picture into the image through a four-corner (projective) mapping: into a
// given quadrilateral, or turned in 3D about its centre and seen with a perspective depth,
// with a fading mirror image below it.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IEProcUtils.h"
#include "imaging/core/util/IEGeometry.h"

namespace {

// Draws a picture into a 24-bit image by working backwards: each destination pixel of the clipped
// bounding box looks up one source pixel, so enlarging leaves no holes. PerspectiveDraw hands the
// caller's corners to DrawQuad as they are, while both ProjectDraw forms settle a size and let
// ProjectQuad turn it into corners first. Corners go round the source from its top left: top left,
// top right, bottom right, bottom left. The public draws bracket the work with
// BeginImageProcessing and EndImageProcessing, and DoFinishWork comes last.
int32_t Sat32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The picture as 24 bits (a converted copy when it is in another format).
TIEBitmap* As24(TIEBitmap* Source, std::unique_ptr<TIEBitmap>& Holder) {
  // A 24-bit source is returned as it is and Holder stays empty; otherwise Holder owns the copy
  // and must outlive the returned pointer.
  if (Source->PixelFormat() == ie24RGB) return Source;
  Holder = std::make_unique<TIEBitmap>();
  Holder->SetLocation(ieMemory);
  Holder->Assign(Source);
  Holder->SetPixelFormat(ie24RGB);
  return Holder->PixelFormat() == ie24RGB ? Holder.get() : nullptr;
}

}  // namespace

void DrawQuad(TIEBitmap* Source, TIEBitmap* Dest, const TIEQuadCoords& Q, int32_t SourceAlphaLimit, bool mergeAlpha,
              int32_t alphaMax, int32_t alphaMin) {
  if (!Source || !Dest || Source->IsEmpty() || Dest->IsEmpty() || Dest->PixelFormat() != ie24RGB) return;
  const int64_t xs[4] = {Q.x0, Q.x1, Q.x2, Q.x3}, ys[4] = {Q.y0, Q.y1, Q.y2, Q.y3};
  const int64_t maxX = *std::max_element(xs, xs + 4), maxY = *std::max_element(ys, ys + 4);
  // A maximum of -1 would make nx or ny zero and break the divisions below.
  if (maxX == -1 || maxY == -1 || Q.x0 == Q.x1 || Q.y2 == Q.y0 || SourceAlphaLimit == 0) return;
  // A quadrilateral wholly left of or above the image has nothing to draw.
  if (maxX < 0 || maxY < 0) return;
  std::unique_ptr<TIEBitmap> holder;
  TIEBitmap* src = As24(Source, holder);
  if (!src) return;
  // Corners and pixels are divided by the same nx and ny, so the scale cancels out when a pixel is
  // mapped back. Both are at least 1 here.
  const double nx = double(maxX + 1), ny = double(maxY + 1);
  double xn[4], yn[4];
  for (int i = 0; i < 4; ++i) {
    xn[i] = double(xs[i]) / nx;
    yn[i] = double(ys[i]) / ny;
  }
  // The square-to-quadrilateral mapping (x, y, w) = (u, v, 1) M, M = [a d g; b e h; c f 1].
  double a, b, c, d, e, f, g, h;
  // Both sums are zero for a parallelogram, which needs no perspective terms: x corners 0, 10, 12,
  // 2 give 0 - 10 + 12 - 2 = 0.
  const double sx = xn[0] - xn[1] + xn[2] - xn[3], sy = yn[0] - yn[1] + yn[2] - yn[3];
  if (sx == 0 && sy == 0) {
    a = xn[1] - xn[0];
    b = xn[2] - xn[1];
    c = xn[0];
    d = yn[1] - yn[0];
    e = yn[2] - yn[1];
    f = yn[0];
    g = h = 0;
  } else {
    const double dx1 = xn[1] - xn[2], dx2 = xn[3] - xn[2], dy1 = yn[1] - yn[2], dy2 = yn[3] - yn[2];
    const double det = dx1 * dy2 - dx2 * dy1;
    // Three corners on a line span no area.
    if (det == 0 || !std::isfinite(det)) return;
    g = (sx * dy2 - dx2 * sy) / det;
    h = (dx1 * sy - sx * dy1) / det;
    a = xn[1] - xn[0] + g * xn[1];
    b = xn[3] - xn[0] + h * xn[3];
    c = xn[0];
    d = yn[1] - yn[0] + g * yn[1];
    e = yn[3] - yn[0] + h * yn[3];
    f = yn[0];
  }
  // Its adjoint maps a destination point back into the unit square.
  const double A = e - f * h, B = c * h - b, C = b * f - c * e;
  const double D = f * g - d, E = a - c * g, F = c * d - a * f;
  // The adjoint is the inverse times the determinant. That factor is shared by s, t and w and
  // drops out in the division by w, so it is never computed.
  const double G = d * h - e * g, Hh = b * g - a * h, I = a * e - b * d;

  const int32_t SW = src->Width(), SH = src->Height(), DW = Dest->Width(), DH = Dest->Height();
  const int64_t minX = *std::min_element(xs, xs + 4), minY = *std::min_element(ys, ys + 4);
  // The box is inclusive on both ends and clipped to the image; a quadrilateral beyond the right
  // or bottom edge leaves the start above the end, and the loops do not run.
  const int32_t bx1 = int32_t(std::max<int64_t>(minX, 0)), bx2 = int32_t(std::min<int64_t>(maxX, DW - 1));
  const int32_t by1 = int32_t(std::max<int64_t>(minY, 0)), by2 = int32_t(std::min<int64_t>(maxY, DH - 1));
  const bool ramp = alphaMin >= 0 && alphaMax >= 0;
  // True when the source's left edge runs downwards in the image. It decides which end of the
  // source is opaque in a ramp, so a flipped picture fades the other way.
  const bool down = Q.y0 < Q.y3;
  TIEBitmap* sAlpha = src->AlphaChannelOpt();
  TIEBitmap* dAlpha = mergeAlpha ? nullptr : Dest->AlphaChannel();
  // The floor is applied last, so alphaMin wins if it is larger than alphaMax.
  auto limit = [&](int64_t v) { return std::max<int64_t>(alphaMin, std::min<int64_t>(alphaMax, v)); };
  for (int32_t Y = by1; Y <= by2; ++Y) {
    uint8_t* dr = Dest->ScanLine(Y);
    const double y = double(Y) / ny;
    for (int32_t X = bx1; X <= bx2; ++X) {
      const double x = double(X) / nx;
      double w = x * G + y * Hh + I;
      // Keeps the division defined for a pixel on the mapping's horizon line.
      if (w == 0) w = 1;
      const double s = (x * A + y * B + C) / w, t = (x * D + y * E + F) / w;
      const double fs = std::trunc(SW * s + 0.5), ft = std::trunc(SH * t + 0.5);
      // Written as a negated test so that NaN is rejected too, and done on doubles because
      // converting an out-of-range value to int32_t is undefined.
      if (!(fs >= 0 && fs < SW && ft >= 0 && ft < SH)) continue;
      const int32_t px = int32_t(fs), py = int32_t(ft);
      const uint8_t* sp = src->ScanLine(py) + int64_t(px) * 3;
      uint8_t* dp = dr + int64_t(X) * 3;
      const int64_t sa = sAlpha ? sAlpha->ScanLine(py)[px] : 255;
      if (mergeAlpha) {
        int64_t al = std::min<int64_t>(255, sa);
        if (ramp) {
          // With SH = 100 and down set, source row 0 gives 255 and row 50 gives 255 - 127 = 128.
          const int64_t r = down ? 255 - int64_t(py) * 255 / SH : int64_t(py) * 255 / SH;
          al = limit(std::min(r, al));
        }
        // A destination of 100 and a source of 200 with al = 128 give 100 + (12800 >> 8) = 150.
        for (int k = 0; k < 3; ++k) dp[k] = uint8_t(dp[k] + ((al * (int64_t(sp[k]) - dp[k])) >> 8));
      } else {
        // Without merging, the colour is stored unblended and the transparency goes into the
        // destination's alpha channel instead.
        std::memcpy(dp, sp, 3);
        int64_t al = std::min<int64_t>(sa, 255);
        if (ramp) {
          const double r = down ? 1 - double(py) / SH : double(py) / SH;
          al = limit(std::min<int64_t>(int64_t(std::trunc(r * double(sa))), al));
        }
        dAlpha->ScanLine(Y)[X] = uint8_t(std::clamp<int64_t>(al, 0, 255));
      }
    }
  }
  // A ramp marks the alpha channel as not full directly; without one, SyncFull is called after the
  // raw row writes.
  if (dAlpha && ramp) dAlpha->SetFull(false);
  if (dAlpha && !ramp) dAlpha->SyncFull();
}

void TImagingProc::PerspectiveDraw(TIEBitmap* Source, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                   int32_t y2, int32_t x3, int32_t y3, int32_t alphaMin, int32_t alphaMax,
                                   bool mergeAlpha) {
  if (!Source) return;
  int32_t px1, py1, px2, py2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), px1, py1, px2, py2, Caption("PerspectiveDraw"), bmp, mask)) return;
  // DrawQuad takes the maximum alpha before the minimum, the reverse of this method's own order.
  DrawQuad(Source, bmp, TIEQuadCoords{x0, y0, x1, y1, x2, y2, x3, y3}, 255, mergeAlpha, alphaMax, alphaMin);
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

TIEQuadCoords TImagingProc::ProjectQuad(TIEBitmap* Source, TIEBitmap* Dest, int32_t centerDestX, int32_t centerDestY,
                                        int32_t width, int32_t height, double depth, int32_t translateX,
                                        int32_t translateY, double rotateX, double rotateY, int32_t specularAlphaMin,
                                        int32_t specularAlphaMax, bool mergeAlpha) {
  const double pi = std::numbers::pi;
  const double ay = rotateY * pi / 180, ax = rotateX * pi / 180;
  const double cyv = std::cos(ay), syv = std::sin(ay), cxv = std::cos(ax), sxv = std::sin(ax);
  const double corners[4][2] = {{0, 0}, {double(width), 0}, {double(width), double(height)}, {0, double(height)}};
  int32_t qx[4], qy[4];
  for (int i = 0; i < 4; ++i) {
    // The translation moves the pivot, not the picture: it is added before the turn and taken off
    // again after projection, so without rotation it cancels out.
    double x = corners[i][0] - (width / 2.0 - translateX), y = corners[i][1] - (height / 2.0 - translateY), z = 0;
    const double x1 = syv * z + cyv * x, z1 = cyv * z - syv * x;
    x = x1;
    z = z1;
    const double y2 = cxv * y - sxv * z, z2 = sxv * y + cxv * z;
    y = y2;
    z = z2;
    // A larger z shrinks a point towards the centre. With width 200, rotateY 60 and depth 400, the
    // left edge (x -50, z 86.6) lands at about -41 and the right edge (x 50, z -86.6) at about 64.
    const double X = x * depth / (depth + z), Y = y * depth / (depth + z);
    qx[i] = TruncToInt(double(centerDestX) + X - translateX);
    qy[i] = TruncToInt(double(centerDestY) + Y - translateY);
  }
  const TIEQuadCoords q{qx[0], qy[0], qx[1], qy[1], qx[2], qy[2], qx[3], qy[3]};
  // The two -1 values switch the ramp off, so the picture itself does not fade.
  DrawQuad(Source, Dest, q, 255, mergeAlpha, -1, -1);
  if (specularAlphaMin >= 0 && specularAlphaMax >= 0) {
    // The mirror image is the quadrilateral flipped below its bottom edge, side by side. With y0 =
    // 10 and y3 = 110, t is 100: the source's top left goes to 210 and its bottom left to 110,
    // touching the picture. DrawQuad then sees a flipped quadrilateral and fades it away from that
    // edge.
    const int64_t t = std::llabs(int64_t(q.y3) - q.y0), v = std::llabs(int64_t(q.y2) - q.y1);
    const TIEQuadCoords m{q.x0, Sat32(q.y3 + t), q.x1, Sat32(q.y2 + v), q.x2, Sat32(q.y1 + v), q.x3, Sat32(q.y0 + t)};
    DrawQuad(Source, Dest, m, 255, mergeAlpha, specularAlphaMax, specularAlphaMin);
  }
  return q;
}

TIEQuadCoords TImagingProc::ProjectDraw(TIEBitmap* Source, int32_t centerDestX, int32_t centerDestY,
                                        int32_t destWidth, int32_t destHeight, double depth, int32_t translateX,
                                        int32_t translateY, double rotateX, double rotateY, int32_t specularAlphaMin,
                                        int32_t specularAlphaMax, bool mergeAlpha) {
  // The all-zero quadrilateral is what the caller gets when the arguments are refused or
  // processing cannot begin.
  TIEQuadCoords q{};
  if (!Source || Source->IsEmpty() || !std::isfinite(depth) || !std::isfinite(rotateX) || !std::isfinite(rotateY))
    return Refuse(), q;
  int32_t w = 0, h = 0;
  ScaleSizeToFit(Source->Width(), Source->Height(), destWidth, destHeight, w, h);
  int32_t px1, py1, px2, py2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), px1, py1, px2, py2, Caption("ProjectDraw"), bmp, mask)) return q;
  q = ProjectQuad(Source, bmp, centerDestX, centerDestY, w, h, depth, translateX, translateY, rotateX, rotateY,
                  specularAlphaMin, specularAlphaMax, mergeAlpha);
  EndImageProcessing(bmp, mask);
  DoFinishWork();
  return q;
}

TIEQuadCoords TImagingProc::ProjectDraw(TIEBitmap* Source, int32_t centerDestX, int32_t centerDestY, double scale,
                                        double depth, int32_t translateX, int32_t translateY, double rotateX,
                                        double rotateY, int32_t specularAlphaMin, int32_t specularAlphaMax,
                                        bool mergeAlpha) {
  TIEQuadCoords q{};
  if (!Source || Source->IsEmpty() || !std::isfinite(scale) || !std::isfinite(depth) || !std::isfinite(rotateX) ||
      !std::isfinite(rotateY))
    return Refuse(), q;
  // Sizes are cut, not rounded: a width of 101 at scale 0.5 becomes 50.
  const int32_t w = TruncToInt(Source->Width() * scale), h = TruncToInt(Source->Height() * scale);
  int32_t px1, py1, px2, py2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), px1, py1, px2, py2, Caption("ProjectDraw"), bmp, mask)) return q;
  q = ProjectQuad(Source, bmp, centerDestX, centerDestY, w, h, depth, translateX, translateY, rotateX, rotateY,
                  specularAlphaMin, specularAlphaMax, mergeAlpha);
  EndImageProcessing(bmp, mask);
  DoFinishWork();
  return q;
}
