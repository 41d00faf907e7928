// The operations of the processing component that move pixels through a lens or ripples,
// and the data hidden in the least significant bits of a 24-bit image: an 8-byte header
// (four zero bytes, the length as a 32-bit little-endian number) and the data, each byte
// in eight carrier bytes, least significant bit first, carrier bytes in row order.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IEProcUtils.h"

namespace {


// Walks the carrier bytes of an ie24RGB bitmap in row order.
class TCarrier {
 public:
  // Rows are counted as Width * 3 bytes, so any padding at the end of a scan line never carries
  // data.
  explicit TCarrier(TIEBitmap* B) : fB(B), fRowBytes(int64_t(B->Width()) * 3), fH(B->Height()) {}
  // The next carrier byte, null at the end of the image.
  uint8_t* Next() {
    if (fRow >= fH) return nullptr;
    // The row pointer is fetched once per row; a null fLine means the current row has not been
    // looked up yet.
    if (!fLine) fLine = fB->ScanLine(fRow);
    uint8_t* p = fLine + fCol;
    if (++fCol >= fRowBytes) {
      fCol = 0;
      ++fRow;
      fLine = nullptr;
    }
    return p;
  }

 private:
  TIEBitmap* fB;
  int64_t fRowBytes;
  int32_t fH;
  int32_t fRow = 0;
  int64_t fCol = 0;
  uint8_t* fLine = nullptr;
};

// Gives the carrier byte the parity of v by stepping it up by one: 55 stays 55 for a set bit and
// becomes 56 for a clear one. 255 steps down to 254 instead, since adding one would wrap it to 0
// and turn a bright sample black.
inline void PutBit(uint8_t& c, bool v) {
  if (v && !(c & 1)) c = uint8_t(c + 1);
  else if (!v && (c & 1)) c = c == 255 ? 254 : uint8_t(c + 1);
}

// Reads one stored byte; false when the image ended first.
bool TakeByte(TCarrier& c, uint8_t& v) {
  v = 0;
  for (int i = 0; i < 8; ++i) {
    const uint8_t* p = c.Next();
    if (!p) return false;
    // Carrier i supplies bit i, so low bits read in the order 1,0,0,0,0,0,1,0 give 0x41.
    v = uint8_t(v | ((*p & 1) << i));
  }
  return true;
}

}  // namespace

// Fills each pixel of the lens rectangle by working backwards to the source pixel whose light
// would reach it through an elliptical dome. Pixels on or outside the ellipse are copied
// unchanged, and only the rectangle is written back.
void TImagingProc::Lens(int32_t cx, int32_t cy, int32_t Width, int32_t Height, double Refraction) {
  // A refraction below 1 (or no number) bends nothing.
  if (!std::isfinite(Refraction)) return Refuse();
  if (std::fabs(Refraction) < 1) return;
  int32_t px1, py1, px2, py2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), px1, py1, px2, py2, Caption("Lens"), bmp, mask)) return;
  const int32_t W = bmp->Width(), H = bmp->Height();
  auto clampTo = [](int64_t v, int32_t hi) { return int32_t(std::clamp<int64_t>(v, 0, hi)); };
  // A lens overlapping the image edge is cut to the image, and the ellipse is then fitted to what
  // remains: cx = 10, Width = 40 in a 100-pixel row gives x1 = 0, x2 = 30, n = 30. The 64-bit sums
  // keep extreme centres from overflowing.
  const int32_t x1 = clampTo(int64_t(cx) - Width / 2, W - 1), x2 = clampTo(int64_t(cx) + Width / 2, W - 1);
  const int32_t y1 = clampTo(int64_t(cy) - Height / 2, H - 1), y2 = clampTo(int64_t(cy) + Height / 2, H - 1);
  const int32_t n = x2 - x1, m = y2 - y1;
  if (!bmp->IsEmpty() && n > 0 && m > 0) {
    TIEBitmap src;
    src.SetLocation(ieMemory);
    src.Assign(bmp);
    TIEBitmap out;
    out.SetLocation(ieMemory);
    if (!src.IsEmpty() && out.Allocate(n, m, ie24RGB)) {
      const double a = n / 2.0, b = m / 2.0, r = std::min(a, b), R = std::fabs(Refraction);
      int32_t last = -1;
      for (int32_t o = 0; o < n; ++o) {
        for (int32_t i = 0; i < m; ++i) {
          // Offsets run from the lens centre to the pixel centre, with dy pointing up: for n = 4
          // the columns give -1.5, -0.5, 0.5, 1.5.
          const double dx = o - a + 0.5, dy = -(i - b) - 0.5;
          int64_t sx = x1 + o, sy = y1 + i;
          if (!(dy * dy >= b * b - b * b * dx * dx / (a * a))) {
            // Height of the dome over this pixel, near r at the centre and falling to 0 at the
            // rim.
            double z = std::sqrt((1 - dx * dx / (a * a) - dy * dy / (b * b)) * r * r);
            // The sign of z sets the direction of the shift: a positive refraction samples nearer
            // the centre and magnifies, a negative one samples farther out and shrinks.
            if (Refraction <= 0) z = -z;
            const double al = std::numbers::pi / 2 - std::acos(dx / std::sqrt(dx * dx + z * z));
            // Snell's law for the horizontal slice. With a = b = 100 and refraction 2, an offset
            // near dx = 60 on the axis has z about 80, sin(al) = 0.6 and sin(be) = 0.3, so the
            // sample comes from about 31.8. At refraction 1 both angles agree and nothing moves.
            const double be = std::asin(std::sin(al) / R);
            const double ox = dx - z * std::tan(al - be);
            const double ga = std::numbers::pi / 2 - std::acos(dy / std::sqrt(dy * dy + z * z));
            const double de = std::asin(std::sin(ga) / R);
            const double oy = dy - z * std::tan(ga - de);
            if (std::isfinite(ox) && std::isfinite(oy)) {
              // The inner clamp keeps the conversion to an integer defined for huge offsets; the
              // outer one limits to the image rather than to the lens, so samples may come from
              // outside the rectangle.
              sx = std::clamp<int64_t>(x1 + int64_t(std::clamp(std::trunc(ox + a), -1e9, 1e9)), 0, W - 1);
              sy = std::clamp<int64_t>(y1 + int64_t(std::clamp(std::trunc(-oy + b), -1e9, 1e9)), 0, H - 1);
            }
          }
          std::memcpy(out.ScanLine(i) + int64_t(o) * 3, src.ScanLine(int32_t(sy)) + sx * 3, 3);
        }
        const int32_t p = int32_t(int64_t(o) * 100 / n);
        if (OnProgress && p != last) {
          last = p;
          OnProgress(this, p);
        }
      }
      out.CopyRectTo(bmp, 0, 0, x1, y1, n, m);
    }
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

// Samples a source position displaced by a sine of the distance from the image centre, blending
// the four neighbouring pixels. A zero wavelength has to leave early because it is a divisor
// below.
void TImagingProc::Wave(int32_t amplitude, int32_t wavelength, int32_t phase, bool reflective) {
  if (amplitude == 0 || wavelength == 0) return;
  int32_t px1, py1, px2, py2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), px1, py1, px2, py2, Caption("Wave"), bmp, mask)) return;
  const int32_t W = bmp->Width(), H = bmp->Height();
  TIEBitmap src, out;
  src.SetLocation(ieMemory);
  out.SetLocation(ieMemory);
  if (!bmp->IsEmpty()) src.Assign(bmp);
  if (!src.IsEmpty() && out.Allocate(W, H, ie24RGB)) {
    // y counts from the last image row upward (the order of the rows in memory).
    auto pix = [&](int64_t i, int64_t j, int k) -> double {
      if (i < 0 || j < 0 || i >= W || j >= H) return 0;
      return src.ScanLine(int32_t(H - 1 - j))[i * 3 + k];
    };
    const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0, hw = W / 2.0, hh = H / 2.0;
    double fx = 1, fy = 1;
    // The shorter axis is stretched to match the longer, so ripples follow the image's
    // proportions: 200 x 100 gives fy = 2 and rings twice as wide as high.
    if (hw < hh) fx = hh / hw;
    else if (hw > hh) fy = hw / hh;
    const double phi = phase * std::numbers::pi / 180;
    int32_t last = -1;
    for (int32_t y = 0; y < H; ++y) {
      uint8_t* dr = out.ScanLine(H - 1 - y);
      for (int32_t x = 0; x < W; ++x) {
        const double A = (x - cx) * fx, C = (y - cy) * fy, d = std::sqrt(A * A + C * C);
        // A full cycle spans twice the wavelength in stretched pixels, so wavelength 10 repeats
        // every 20; phase is in degrees.
        const double s = std::sin(d / (2.0 * wavelength) * 2 * std::numbers::pi + phi);
        double sx, sy;
        if (reflective) {
          // Here the sine scales the offset from the centre instead of adding to it: G = 1 leaves
          // a pixel in place, G = 0 samples the centre.
          const double G = std::fabs(s) * amplitude;
          sx = cx + A * G / fx;
          sy = cy + C * G / fy;
        } else {
          const double F = s * amplitude;
          sx = (F + A) / fx + cx;
          sy = (F + C) / fy + cy;
        }
        // Stopping at W - 2 keeps the right-hand neighbour i + 1 inside the image; in a
        // one-pixel-wide image i is 0 and pix supplies 0 for that neighbour.
        const int64_t i = std::max<int64_t>(0, std::min<int64_t>(TruncToInt(sx), W - 2));
        const int64_t j = std::max<int64_t>(0, std::min<int64_t>(TruncToInt(sy), H - 2));
        const double u = sx - std::floor(sx), v = sy - std::floor(sy);
        for (int k = 0; k < 3; ++k) {
          const double val = (1 - v) * ((1 - u) * pix(i, j, k) + u * pix(i + 1, j, k)) +
                             v * ((1 - u) * pix(i, j + 1, k) + u * pix(i + 1, j + 1, k));
          dr[int64_t(x) * 3 + k] = uint8_t(std::clamp(std::trunc(val), 0.0, 255.0));
        }
      }
      const int32_t p = int32_t(int64_t(y) * 100 / H);
      if (OnProgress && p != last) {
        last = p;
        OnProgress(this, p);
      }
    }
    bmp->AssignImage(&out);
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

// Capacity in data bytes after the header: 100 x 100 pixels give 30000 / 8 - 8 = 3742. The result
// is negative when even the header does not fit, as with 4 x 4 pixels (6 - 8 = -2), and
// ClearHiddenText relies on that sign.
int32_t TImagingProc::GetHiddenDataSpace() {
  if (!PrepareBitmap(IEPF(ie24RGB))) return 0;
  const int64_t s = int64_t(fIEBitmap->Width()) * fIEBitmap->Height() * 3 / 8 - 8;
  return int32_t(std::clamp<int64_t>(s, INT32_MIN, INT32_MAX));
}

int32_t TImagingProc::WriteHiddenData(const char* data, int32_t count) {
  // A length below -1 names nothing to write; a missing buffer has nothing to give.
  if (count < -1 || (count > 0 && !data) || !PrepareBitmap(IEPF(ie24RGB))) return 0;
  if (AutoUndo) SaveUndoCaptioned(Caption("WriteHiddenData"), ieuImage);
  // A count of 300 is stored as 44, 1, 0, 0 in the last four bytes.
  uint8_t header[8] = {0, 0, 0, 0, uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)};
  // A count of -1 marks the image as holding no data: the nonzero leading bytes fail the header
  // test in ReadHiddenData.
  if (count == -1) std::memset(header, 0xFF, sizeof header);
  const int64_t total = count == -1 ? 7 : int64_t(count) + 8;
  TCarrier c(fIEBitmap);
  bool end = false;
  for (int64_t n = 0; n < total && !end; ++n) {
    const uint8_t v = n < 8 ? header[n] : uint8_t(data[n - 8]);
    for (int i = 0; i < 8; ++i) {
      uint8_t* p = c.Next();
      if (!p) {
        end = true;
        break;
      }
      PutBit(*p, (v >> i) & 1);
    }
  }
  Update();
  DoFinishWork();
  return count;
}

int32_t TImagingProc::WriteHiddenText(const std::string& text) {
  return WriteHiddenData(text.data(), int32_t(std::min<size_t>(text.size(), INT32_MAX)));
}

// Returns the length the header claims, not the number of bytes copied, and 0 without a valid
// header. A null data pointer just queries that length; otherwise copying stops at maxlen, the
// claimed length or the image end, whichever comes first.
int32_t TImagingProc::ReadHiddenData(char* data, int32_t maxlen) {
  if (!PrepareBitmap(IEPF(ie24RGB))) return 0;
  const int64_t limit = int64_t(fIEBitmap->Width()) * fIEBitmap->Height() * 3;
  TCarrier c(fIEBitmap);
  uint8_t header[8];
  // The header is read whole, however narrow the rows, before anything is decided.
  bool complete = true;
  for (int i = 0; i < 8 && complete; ++i) complete = TakeByte(c, header[i]);
  int32_t length = 0;
  bool valid = false;
  if (complete) {
    length = int32_t(uint32_t(header[4]) | uint32_t(header[5]) << 8 | uint32_t(header[6]) << 16 |
                     uint32_t(header[7]) << 24);
    valid = header[0] == 0 && header[1] == 0 && header[2] == 0 && header[3] == 0 && length < limit;
  }
  if (valid && data) {
    for (int64_t read = 0; maxlen > 0 && read < length; ++read) {
      uint8_t v;
      if (!TakeByte(c, v)) break;
      *data++ = char(v);
      --maxlen;
    }
  }
  DoFinishWork();
  return valid ? length : 0;
}

std::string TImagingProc::ReadHiddenText() {
  const int32_t n = ReadHiddenData(nullptr, 0);
  if (n <= 0) return std::string();
  // A header may claim more than the image can hold: only what it holds is read.
  const int32_t space = std::max(GetHiddenDataSpace(), 0);
  std::string s(size_t(std::min(n, space)), '\0');
  // This second call starts again from the first carrier byte and passes over the header before
  // copying.
  if (!s.empty()) ReadHiddenData(s.data(), int32_t(s.size()));
  return s;
}

void TImagingProc::ClearHiddenText() {
  const int32_t space = GetHiddenDataSpace();
  // An image too small for a header has nothing to clear.
  if (space >= 0 && PrepareBitmap(IEPF(ie24RGB))) {
    std::vector<char> zeros(size_t(space), 0);
    WriteHiddenData(zeros.data(), space);
    // The zero fill left a header claiming space bytes, so a second write sets the length to 0 and
    // ReadHiddenText then returns an empty string.
    WriteHiddenData(nullptr, 0);
  }
  DoFinishWork();
}
