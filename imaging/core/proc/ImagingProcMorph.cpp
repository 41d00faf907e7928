// The operations of the processing component that reshape light and dark areas: the
// square maximum and minimum filters with their openings and closings, and the kFill
// cleaning of 1-bit images.
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/bitmap/IEBitmapBits.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/util/IEGlobalSettings.h"

namespace {

// One maximum (or minimum) pass over the rectangle of Bitmap (ie1g or ie24RGB): every
// pixel takes the pixel of its clamped (2R + 1)-square window that is brightest (darkest),
// the first in row-major order on ties, itself when the whole window is black (white).
// Separable sliding windows keep the cost linear in the rectangle, whatever R.
void MorphPass(TIEBitmap* Bitmap, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t R, bool Max,
               const std::function<void(int32_t)>& RowDone) {
  const int32_t cols = X2 - X1, rows = Y2 - Y1;
  if (cols <= 0 || rows <= 0) return;
  const bool rgb = Bitmap->PixelFormat() == ie24RGB;
  const size_t n = size_t(cols) * size_t(rows);
  std::vector<uint8_t> bright(n);
  std::vector<TRGB> copy(rgb ? n : 0);
  const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* row = Bitmap->ScanLine(Y1 + y);
    for (int32_t x = 0; x < cols; ++x) {
      const size_t i = size_t(y) * size_t(cols) + size_t(x);
      if (rgb) {
        copy[i] = reinterpret_cast<const TRGB*>(row)[X1 + x];
        bright[i] = uint8_t(std::clamp(gs.GrayOf(copy[i].r, copy[i].g, copy[i].b), 0, 255));
      } else {
        const int32_t bx = X1 + x;
        bright[i] = (row[bx >> 3] & (0x80 >> (bx & 7))) ? 255 : 0;
      }
    }
  }
  std::vector<int32_t> sel(n);  // the chosen position of every pixel
  if (R < 0) {
    for (size_t i = 0; i < n; ++i) sel[i] = int32_t(i);
  } else {
    const int32_t r = std::min<int32_t>(R, std::max(cols, rows));
    // better(a, b): a wins over an earlier b only when strictly brighter (darker).
    auto better = [Max](uint8_t a, uint8_t b) { return Max ? a > b : a < b; };
    std::vector<uint8_t> hval(n);
    std::vector<int32_t> hcol(n), q(size_t(std::max(cols, rows)));
    // Along each row: the first extreme column of the window.
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t* b = &bright[size_t(y) * size_t(cols)];
      int32_t head = 0, tail = 0, added = 0;
      for (int32_t x = 0; x < cols; ++x) {
        const int32_t hi = std::min(x + r, cols - 1);
        for (; added <= hi; ++added) {
          while (tail > head && better(b[added], b[q[size_t(tail - 1)]])) --tail;
          q[size_t(tail++)] = added;
        }
        while (q[size_t(head)] < x - r) ++head;
        hval[size_t(y) * size_t(cols) + size_t(x)] = b[q[size_t(head)]];
        hcol[size_t(y) * size_t(cols) + size_t(x)] = q[size_t(head)];
      }
    }
    // Down each column: the first extreme row, whose row result is already the first
    // extreme column of that row.
    for (int32_t x = 0; x < cols; ++x) {
      auto v = [&](int32_t y) { return hval[size_t(y) * size_t(cols) + size_t(x)]; };
      int32_t head = 0, tail = 0, added = 0;
      for (int32_t y = 0; y < rows; ++y) {
        const int32_t hi = std::min(y + r, rows - 1);
        for (; added <= hi; ++added) {
          while (tail > head && better(v(added), v(q[size_t(tail - 1)]))) --tail;
          q[size_t(tail++)] = added;
        }
        while (q[size_t(head)] < y - r) ++head;
        const int32_t sy = q[size_t(head)];
        const size_t i = size_t(y) * size_t(cols) + size_t(x);
        const uint8_t best = v(sy);
        sel[i] = (Max ? best == 0 : best == 255) ? int32_t(i) : int32_t(size_t(sy) * size_t(cols) + size_t(hcol[size_t(sy) * size_t(cols) + size_t(x)]));
      }
    }
  }
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* row = Bitmap->ScanLine(Y1 + y);
    for (int32_t x = 0; x < cols; ++x) {
      const size_t i = size_t(y) * size_t(cols) + size_t(x);
      if (rgb) {
        reinterpret_cast<TRGB*>(row)[X1 + x] = copy[size_t(sel[i])];
      } else {
        const int32_t bx = X1 + x;
        const uint8_t m = uint8_t(0x80 >> (bx & 7));
        if (bright[size_t(sel[i])]) row[bx >> 3] |= m;
        else row[bx >> 3] &= uint8_t(~m);
      }
    }
    RowDone(y);
  }
}

// The passes in order (true: maximum) over the rectangle, with the operations' progress:
// after row i of pass k, Trunc((i + k x rows + 1) x step), step = 100 / (rows - 0.5) / passes.
void MorphPasses(TIEBitmap* Bitmap, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t R,
                 std::initializer_list<bool> Passes, TObject* Sender, const TIEProgressEvent& OnProgress) {
  X2 = std::min(X2, Bitmap->Width());
  Y2 = std::min(Y2, Bitmap->Height());
  const int32_t rows = Y2 - Y1;
  const double step = 100.0 / (rows - 1 + 0.5) / double(Passes.size());
  int32_t k = 0;
  for (bool isMax : Passes) {
    MorphPass(Bitmap, X1, Y1, X2, Y2, R, isMax, [&](int32_t i) {
      if (OnProgress) OnProgress(Sender, TruncToInt((i + k * rows + 1) * step));
    });
    ++k;
  }
}

}  // namespace

#define PWK_MORPH_OP(NAME, ...)                                                                              \
  void TImagingProc::NAME(int32_t WindowSize) {                                                              \
    int32_t x1, y1, x2, y2;                                                                                  \
    TIEBitmap* bmp;                                                                                          \
    TIEMask* mask;                                                                                           \
    if (!BeginImageProcessing(IEPF(ie1g) | IEPF(ie24RGB), x1, y1, x2, y2, Caption(#NAME " %d", WindowSize), \
                              bmp, mask))                                                                    \
      return;                                                                                                \
    MorphPasses(bmp, x1, y1, x2, y2, WindowSize, {__VA_ARGS__}, this, OnProgress);                           \
    EndImageProcessing(bmp, mask);                                                                           \
    DoFinishWork();                                                                                          \
  }

PWK_MORPH_OP(Maximum, true)
PWK_MORPH_OP(Minimum, false)
PWK_MORPH_OP(Opening, false, true)
PWK_MORPH_OP(Closing, true, false)

#undef PWK_MORPH_OP

// ---- kFill ------------------------------------------------------------------------------------

namespace {

// Decision tables of the 3 x 3 kFill over the eight ring pixels (bit 0 upper-left, then
// clockwise: up, upper-right, right, lower-right, down, lower-left, left).
struct TKFillTables {
  bool Off[256], On[256];
  TKFillTables(bool CheckConnectivity, bool ExactFill) {
    for (int32_t p = 0; p < 256; ++p) {
      auto on = [p](int bit) { return ((p >> bit) & 1) != 0; };
      const int32_t nOn = __builtin_popcount(unsigned(p)), nOff = 8 - nOn;
      const int32_t corners = on(0) + on(2) + on(4) + on(6);
      const bool e[4] = {on(1), on(3), on(5), on(7)};  // up, right, down, left
      int32_t groups = 0;
      for (int i = 0; i < 4; ++i)
        if (!e[i] && e[(i + 1) % 4]) ++groups;
      // A corner between two clear edge pixels is a group of its own.
      if (on(0) && !on(1) && !on(7)) ++groups;
      if (on(2) && !on(1) && !on(3)) ++groups;
      if (on(4) && !on(3) && !on(5)) ++groups;
      if (on(6) && !on(5) && !on(7)) ++groups;
      const bool connected = !CheckConnectivity || groups <= 1;
      Off[p] = connected && (nOff == 8 || (ExactFill && nOff == 5 && corners == 2));
      On[p] = connected && (nOn > 5 || (ExactFill && nOn == 5 && corners == 2));
    }
  }
};

class TKFill {
 public:
  TKFill(TIEBitmap* B, bool CheckConnectivity, bool ExactFill)
      : fB(B), fW(B->Width()), fH(B->Height()), fT(CheckConnectivity, ExactFill) {}

  void Run(int32_t Iterations) {
    if (fW < 3 || fH < 3) return;  // no pixel has a whole ring
    fV.assign(size_t(fW) * size_t(fH), 0);
    for (int32_t y = 1; y < fH - 1; ++y) {
      const uint8_t* row = fB->ScanLine(y);
      for (int32_t x = 1; x < fW - 1; ++x) At(x, y) = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    }
    fRuns.assign(size_t(fH), {});
    // The first pass switches pixels off and records where the set pixels lie.
    int64_t last = Pass(false, true), before = 1;
    bool onMode = true;
    --fHi;
    int32_t passes = 1;
    // The thresholds step towards each other every pass; where they meet no value is left
    // to mark a pending switch, so the passes end there at the latest.
    while (passes < Iterations && !(last == 0 && before == 0) && fLo + 1 < fHi) {
      const int64_t c = Pass(onMode, false);
      ++passes;
      const bool beforeChanged = last != 0;  // the pass before this one
      before = last;
      last = c;
      if (onMode) {
        ++fLo;
        if (beforeChanged) onMode = false;
      } else {
        --fHi;
        if (beforeChanged) onMode = true;
      }
    }
    for (int32_t y = 1; y < fH - 1; ++y) {
      uint8_t* row = fB->ScanLine(y);
      for (int32_t x = 1; x < fW - 1; ++x) {
        const uint8_t v = At(x, y);
        // At most Lo: off (0); at least Hi: on (255); either way set where not 0.
        const bool set = v > fLo;
        const uint8_t m = uint8_t(0x80 >> (x & 7));
        if (set) row[x >> 3] |= m;
        else row[x >> 3] &= uint8_t(~m);
      }
    }
  }

 private:
  uint8_t& At(int32_t x, int32_t y) { return fV[size_t(y) * size_t(fW) + size_t(x)]; }
  int32_t Ring(int32_t x, int32_t y, bool OnPass) {
    const int32_t dx[8] = {-1, 0, 1, 1, 1, 0, -1, -1}, dy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    int32_t p = 0;
    for (int i = 0; i < 8; ++i) {
      const uint8_t v = At(x + dx[i], y + dy[i]);
      if (OnPass ? v > fHi : v >= fLo) p |= 1 << i;
    }
    return p;
  }
  bool Visit(int32_t x, int32_t y, bool OnPass) {
    uint8_t& v = At(x, y);
    if (OnPass) {
      if (v < fHi && fT.On[Ring(x, y, true)]) {
        v = uint8_t(fHi);
        return true;
      }
    } else if (v > fLo && fT.Off[Ring(x, y, false)]) {
      v = uint8_t(fLo);
      return true;
    }
    return false;
  }
  int64_t Pass(bool OnPass, bool First) {
    int64_t changed = 0;
    for (int32_t y = 1; y < fH - 1; ++y) {
      if (First) {
        auto& runs = fRuns[size_t(y)];
        for (int32_t x = 1; x < fW - 1; ++x) {
          if (At(x, y) >= fLo) {
            // A run starting within 4 pixels of the previous one's end continues it.
            if (!runs.empty() && x - runs.back().second <= 4) runs.back().second = x;
            else runs.emplace_back(x, x);
          }
          if (Visit(x, y, false)) ++changed;
        }
        continue;
      }
      for (const auto& [a, b] : fRuns[size_t(y)])
        for (int32_t x = std::max(a - 1, 1); x <= std::min(b + 1, fW - 2); ++x)
          if (Visit(x, y, OnPass)) ++changed;
    }
    return changed;
  }

  TIEBitmap* fB;
  int32_t fW, fH;
  TKFillTables fT;
  std::vector<uint8_t> fV;
  std::vector<std::vector<std::pair<int32_t, int32_t>>> fRuns;
  int32_t fLo = 1, fHi = 254;
};

}  // namespace

void KFillNoiseRemoval(TIEBitmap* Bitmap, bool CheckConnectivity, bool ExactFill, bool InvertImage,
                       int32_t /*MaxWindow: the 3 x 3 window is the one implemented*/, int32_t Iterations) {
  if (!Bitmap || Bitmap->PixelFormat() != ie1g || Iterations == 0) return;
  if (InvertImage) InvertBitmapBits(Bitmap);
  TKFill(Bitmap, CheckConnectivity, ExactFill).Run(Iterations);
  if (InvertImage) InvertBitmapBits(Bitmap);
}

void TImagingProc::RemoveNoise(int32_t Iterations, bool InvertImage) {
  if (!PrepareBitmap(IEPF(ie1g)) || Iterations == 0) return;
  if (AutoUndo) SaveUndoCaptioned("RemoveNoise", ieuImage);
  int32_t x1, y1, x2, y2, n;
  std::vector<TIEPoint> poly;
  TIEMask* mask;
  if (!GetReSel(x1, y1, x2, y2, poly, n, mask)) mask = nullptr;
  if (mask && !mask->IsEmpty() && x2 > x1 && y2 > y1) {
    std::unique_ptr<TIEBitmap> box(CopyOfBoxForAnalysis(x1, y1, x2, y2));
    KFillNoiseRemoval(box.get(), true, true, InvertImage, 3, Iterations);
    mask->CopyIEBitmap(fIEBitmap, box.get(), false, true, false);
  } else {
    KFillNoiseRemoval(fIEBitmap, true, true, InvertImage, 3, Iterations);
  }
  Update();
  DoFinishWork();
}
