// The GIF members of TImagingIO: a frame as stored, or composed over the frames before it
// with their disposal actions the way an animation shows it; saving, inserting and
// replacing frames (the file forms edit a copy renamed over the file when complete).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/frontend/ImagingIOSupport.h"
#include "imaging/io/gif/IEGIF.h"
#include "imaging/io/imagingio.h"

using namespace ImagingIOSupport;

namespace {

// Where each frame's blocks lie in the file, found in one pass, so frame i is decoded from
// the header and its own bytes instead of re-reading frames 0..i-1 every time.
struct TGIFLayout {
  size_t HeaderEnd = 0;              // after the screen descriptor and the global table
  std::vector<size_t> FrameEnds;     // after each frame's image data
};

// Walks the blocks as the frame reader does: extensions, image descriptors with their
// local tables and data sub-blocks, stray bytes skipped, ';' or the end stops.
bool ScanGIF(const std::string& b, TGIFLayout& L) {
  const size_t n = b.size();
  if (n < 13 || std::memcmp(b.data(), "GIF", 3) != 0) return false;
  size_t p = 13;
  const uint8_t flags = uint8_t(b[10]);
  if (flags & 0x80) p += size_t(3) << ((flags & 7) + 1);
  if (p > n) return false;
  L.HeaderEnd = p;
  auto skipSubBlocks = [&] {
    for (;;) {
      if (p >= n) return;
      const size_t len = uint8_t(b[p++]);
      if (len == 0) return;
      if (p + len >= n) {
        p = n;
        return;
      }
      p += len;
    }
  };
  while (p < n) {
    const uint8_t c = uint8_t(b[p++]);
    if (c == ';') break;
    if (c == '!') {
      if (p >= n) break;
      ++p;  // the label
      skipSubBlocks();
      continue;
    }
    if (c != ',') continue;
    if (p + 9 > n) break;
    const uint8_t packed = uint8_t(b[p + 8]);
    p += 9;
    if (packed & 0x80) {
      const size_t table = size_t(3) << ((packed & 7) + 1);
      if (p + table > n) break;
      p += table;
    }
    if (p >= n) break;
    ++p;  // LZW code size
    skipSubBlocks();
    L.FrameEnds.push_back(p);
  }
  return true;
}

void ReadAll(TStream& Stream, std::string& Out) {
  const int64_t left = std::max<int64_t>(0, Stream.GetSize() - Stream.GetPosition());
  Out.resize(size_t(left));
  int64_t got = 0;
  while (got < left) {
    const int32_t r = Stream.Read(Out.data() + got, int32_t(std::min<int64_t>(left - got, 1 << 30)));
    if (r <= 0) break;
    got += r;
  }
  Out.resize(size_t(got));
}

struct TRect32 {
  int32_t x = 0, y = 0, w = 0, h = 0;
};

// The part of R inside a W x H canvas.
TRect32 Clip(const TRect32& R, int32_t W, int32_t H) {
  TRect32 c;
  const int64_t x1 = std::max<int64_t>(R.x, 0), y1 = std::max<int64_t>(R.y, 0);
  const int64_t x2 = std::min<int64_t>(int64_t(R.x) + R.w, W), y2 = std::min<int64_t>(int64_t(R.y) + R.h, H);
  if (x2 <= x1 || y2 <= y1) return c;
  c.x = int32_t(x1), c.y = int32_t(y1), c.w = int32_t(x2 - x1), c.h = int32_t(y2 - y1);
  return c;
}

void FillArea(TIEBitmap& Canvas, const TRect32& R, const TRGB& Color, uint8_t Alpha) {
  const TRect32 c = Clip(R, Canvas.Width(), Canvas.Height());
  TIEBitmap* a = Canvas.AlphaChannel();
  for (int32_t y = c.y; y < c.y + c.h; ++y) {
    auto* row = reinterpret_cast<TRGB*>(Canvas.ScanLine(y));
    uint8_t* arow = a->ScanLine(y);
    for (int32_t x = c.x; x < c.x + c.w; ++x) row[x] = Color;
    std::memset(arow + c.x, Alpha, size_t(c.w));
  }
  if (Alpha != 255) a->SetFull(false);
}

// The pixels (and alpha) of R kept for a later restore.
struct TSavedArea {
  TRect32 Rect;
  std::vector<TRGB> Pixels;
  std::vector<uint8_t> Alpha;
  bool Valid = false;
};

void SaveArea(TIEBitmap& Canvas, const TRect32& R, TSavedArea& S) {
  S.Rect = Clip(R, Canvas.Width(), Canvas.Height());
  S.Pixels.resize(size_t(S.Rect.w) * size_t(S.Rect.h));
  S.Alpha.resize(S.Pixels.size());
  TIEBitmap* a = Canvas.AlphaChannel();
  for (int32_t y = 0; y < S.Rect.h; ++y) {
    const auto* row = reinterpret_cast<const TRGB*>(Canvas.ScanLine(S.Rect.y + y));
    std::copy(row + S.Rect.x, row + S.Rect.x + S.Rect.w, S.Pixels.begin() + ptrdiff_t(y) * S.Rect.w);
    const uint8_t* arow = a->ScanLine(S.Rect.y + y);
    std::copy(arow + S.Rect.x, arow + S.Rect.x + S.Rect.w, S.Alpha.begin() + ptrdiff_t(y) * S.Rect.w);
  }
  S.Valid = true;
}

void RestoreArea(TIEBitmap& Canvas, const TSavedArea& S) {
  const TRect32 c = Clip(S.Rect, Canvas.Width(), Canvas.Height());
  TIEBitmap* a = Canvas.AlphaChannel();
  for (int32_t y = 0; y < c.h; ++y) {
    auto* row = reinterpret_cast<TRGB*>(Canvas.ScanLine(c.y + y));
    std::copy(S.Pixels.begin() + ptrdiff_t(y) * S.Rect.w, S.Pixels.begin() + ptrdiff_t(y) * S.Rect.w + c.w, row + c.x);
    uint8_t* arow = a->ScanLine(c.y + y);
    std::copy(S.Alpha.begin() + ptrdiff_t(y) * S.Rect.w, S.Alpha.begin() + ptrdiff_t(y) * S.Rect.w + c.w, arow + c.x);
  }
  a->SetFull(false);
}

// The frame blended over the canvas at (x, y); the canvas alpha takes the larger value.
void DrawFrame(TIEBitmap& Canvas, TIEBitmap& Frame, int32_t X, int32_t Y) {
  if (Frame.PixelFormat() != ie24RGB) Frame.SetPixelFormat(ie24RGB);
  const TRect32 c = Clip({X, Y, Frame.Width(), Frame.Height()}, Canvas.Width(), Canvas.Height());
  TIEBitmap* ca = Canvas.AlphaChannel();
  TIEBitmap* fa = Frame.AlphaChannelOpt();
  for (int32_t y = c.y; y < c.y + c.h; ++y) {
    auto* dst = reinterpret_cast<TRGB*>(Canvas.ScanLine(y));
    uint8_t* da = ca->ScanLine(y);
    const auto* src = reinterpret_cast<const TRGB*>(Frame.ScanLine(y - Y));
    const uint8_t* sa = fa ? fa->ScanLine(y - Y) : nullptr;
    for (int32_t x = c.x; x < c.x + c.w; ++x) {
      const uint32_t alpha = sa ? sa[x - X] : 255u;
      const TRGB& s = src[x - X];
      if (alpha == 255) {
        dst[x] = s;
      } else if (alpha) {
        dst[x].r = uint8_t((s.r * alpha + dst[x].r * (255 - alpha)) / 255);
        dst[x].g = uint8_t((s.g * alpha + dst[x].g * (255 - alpha)) / 255);
        dst[x].b = uint8_t((s.b * alpha + dst[x].b * (255 - alpha)) / 255);
      }
      da[x] = uint8_t(std::max<uint32_t>(da[x], alpha));
    }
  }
  ca->SetFull(false);
}

// A canvas at least W x H: new area the background, opaque; content kept at the top left.
bool GrowCanvas(TIEBitmap& Canvas, int32_t W, int32_t H, const TRGB& Background) {
  if (Canvas.Width() >= W && Canvas.Height() >= H) return true;
  W = std::max(W, Canvas.Width());
  H = std::max(H, Canvas.Height());
  TIEBitmap grown;
  if (!grown.Allocate(W, H, ie24RGB)) return false;
  FillArea(grown, {0, 0, W, H}, Background, 255);
  Canvas.CopyRectTo(&grown, 0, 0, 0, 0, Canvas.Width(), Canvas.Height());
  Canvas.AlphaChannel()->CopyRectTo(grown.AlphaChannel(), 0, 0, 0, 0, Canvas.Width(), Canvas.Height());
  Canvas.Assign(&grown);
  return true;
}

}  // namespace

int32_t TImagingIO::LoadGIFBody(TStream& Stream) {
  TFinishGuard finish(*this);
  fAborting = false;
  if (!PrepareWorkingBitmap(0)) {
    fAborting = true;
    return -1;
  }
  TIOParamsVals& p = *fParams;
  p.ResetInfo();
  fIEBitmap->RemoveAlphaChannel(false, 0xFFFFFF);
  int32_t frames = 0;
  if (p.GIF_RAWLoad) {
    TProgressRec progress = MakeProgress();
    TIEMask* mask = nullptr;
    DecodeGIFStream(Stream, fIEBitmap, frames, p, progress, false, mask, false);
    std::unique_ptr<TIEMask> owned(mask);
    ApplyDefaultDPI();
    TakeMask(fIEBitmap, owned);
  } else {
    const int32_t wanted = p.GIF_ImageIndex();
    std::string bytes;
    ReadAll(Stream, bytes);
    TGIFLayout layout;
    if (!ScanGIF(bytes, layout)) {
      fAborting = true;
    } else {
      frames = int32_t(layout.FrameEnds.size());
      TProgressRec callerProgress = MakeProgress();
      TProgressRec silent;
      silent.Sender = this;
      silent.Aborting = &fAborting;
      TProgressRec& progress = wanted < 1 ? callerProgress : silent;
      TIEBitmap canvas;
      TSavedArea saved;
      TIEGIFAction prevAction = ioGIF_None;
      TRect32 prevRect;
      std::string one;
      size_t segStart = layout.HeaderEnd;
      for (int32_t i = 0; i < std::max(frames, 1); ++i) {
        // Header, then this frame's blocks (its extensions included), then the trailer.
        const size_t segEnd = frames > 0 ? layout.FrameEnds[size_t(i)] : bytes.size();
        one.assign(bytes, 0, layout.HeaderEnd);
        one.append(bytes, segStart, segEnd - segStart);
        one.push_back(';');
        segStart = segEnd;
        TIEMemStream in(one.data(), int64_t(one.size()));
        p.SetImageIndex(0);
        TIEBitmap frame;
        TIEMask* mask = nullptr;
        int32_t count = 0;
        DecodeGIFStream(in, &frame, count, p, progress, false, mask, false);
        std::unique_ptr<TIEMask> owned(mask);
        const TIEPixelFormat readerFormat = frame.PixelFormat();
        ApplyDefaultDPI();
        const int32_t cw = std::max(p.GIF_WinWidth, frame.Width()), ch = std::max(p.GIF_WinHeight, frame.Height());
        TakeMask(&frame, owned);
        TIEBitmap* result = &frame;
        // A lone frame that leaves part of the logical screen uncovered is placed on the
        // screen too: viewers show the screen, transparent where no frame reaches.
        const bool offScreen = p.GIF_XPos != 0 || p.GIF_YPos != 0 || frame.Width() != cw || frame.Height() != ch;
        if ((frames > 1 || (offScreen && frame.Width() > 0 && frame.Height() > 0)) && !fAborting) {
          if (!IEImageSizeAllowed(cw, ch, 32)) {
            // A screen beyond the limits gets no canvas.
            fAborting = true;
            break;
          }
          if (canvas.Width() == 0 || canvas.Height() == 0) {
            if (!canvas.Allocate(cw, ch, ie24RGB)) {
              fAborting = true;
              break;
            }
            FillArea(canvas, {0, 0, cw, ch}, p.GIF_Background, 0);
          } else if (canvas.PixelFormat() != ie24RGB) {
            canvas.SetPixelFormat(ie24RGB);
          }
          if (!GrowCanvas(canvas, cw, ch, p.GIF_Background)) {
            fAborting = true;
            break;
          }
          // The previous frame is disposed of before this one's area is kept, so a run of
          // frames that each restore goes back to the state before each of them.
          if (prevAction == ioGIF_RestorePrev && saved.Valid) RestoreArea(canvas, saved);
          else if (prevAction == ioGIF_DrawBackground) FillArea(canvas, prevRect, p.GIF_Background, 0);
          const TRect32 rect{p.GIF_XPos, p.GIF_YPos, frame.Width(), frame.Height()};
          saved.Valid = false;
          if (p.GIF_Action == ioGIF_RestorePrev) SaveArea(canvas, rect, saved);
          DrawFrame(canvas, frame, p.GIF_XPos, p.GIF_YPos);
          prevRect = rect;
          prevAction = p.GIF_Action;
          result = &canvas;
          p.GIF_Action = ioGIF_DrawBackground;
          p.GIF_XPos = 0;
          p.GIF_YPos = 0;
        }
        const bool last = i + 1 >= frames || i == wanted || fAborting;
        if (last && frames > 0) {
          // Only the last composition is handed over: the canvas is not copied per frame.
          fIEBitmap->Assign(result);
          if (fIEBitmap->PixelFormat() != readerFormat && readerFormat != ienull) {
            std::unique_ptr<TIEBitmap> alpha;
            if (fIEBitmap->HasAlphaChannel()) alpha = std::make_unique<TIEBitmap>(fIEBitmap->AlphaChannelOpt());
            fIEBitmap->SetPixelFormat(readerFormat);
            if (alpha) fIEBitmap->AlphaChannel()->Assign(alpha.get());
          }
        }
        if (fAborting) break;
        if (OnProgress && frames > 0) DoProgress(this, int32_t(int64_t(i) * 100 / frames));
        if (last) break;
      }
      p.SetImageIndex(wanted);
      p.SetImageCount(frames);
    }
  }
  if (AutoAdjustDPI) AdjustDPI();
  const TRGB bg = p.GIF_FlagTranspColor ? p.GIF_TranspColor : p.GIF_Background;
  SetBackground(RGBColor(bg.r, bg.g, bg.b));
  p.FileType = ioGIF;
  p.FileName.clear();
  Update();
  return frames;
}

int32_t TImagingIO::LoadFromStreamGIF(TStream& Stream) {
  if (HandOver([this, &Stream] { LoadFromStreamGIF(Stream); })) return -1;
  const int32_t frames = LoadGIFBody(Stream);
  return fAborting ? -1 : frames;
}

int32_t TImagingIO::LoadFromFileGIF(const std::string& FileName) {
  if (HandOver([this, FileName] { LoadFromFileGIF(FileName); })) return -1;
  TIEWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  const int32_t frames = LoadGIFBody(file);
  fParams->FileName = FileName;
  return frames;
}

void TImagingIO::SaveToStreamGIF(TStream& Stream) {
  if (HandOver([this, &Stream] { SaveToStreamGIF(Stream); })) return;
  SaveCore(Stream, ioGIF, [&](TProgressRec& p) { EncodeGIFStream(Stream, fIEBitmap, *fParams, p); });
}

void TImagingIO::SaveToFileGIF(const std::string& FileName) {
  if (HandOver([this, FileName] { SaveToFileGIF(FileName); })) return;
  SaveFileBitmapFirst(FileName, ioGIF, nullptr,
                      [this](TStream& st, TProgressRec& p) { EncodeGIFStream(st, fIEBitmap, *fParams, p); });
}

namespace {
// Inserts the frame into the GIF named TempName and widens its screen; the frame count.
int32_t InsertFrameInto(const std::string& TempName, TIEBitmap* Bitmap, TIOParamsVals& P, TProgressRec& Progress) {
  P.GIF_WinWidth = std::max(P.GIF_WinWidth, P.GIF_XPos + Bitmap->Width());
  P.GIF_WinHeight = std::max(P.GIF_WinHeight, P.GIF_YPos + Bitmap->Height());
  const int32_t r = InsertGIFFrameToFile(TempName, Bitmap, P, Progress);
  if (!Progress.Aborting->load()) WriteGIFLoopExtension(TempName, 0, P.GIF_WinWidth, P.GIF_WinHeight);
  return r;
}
}  // namespace

int32_t TImagingIO::InsertToFileGIF(const std::string& FileName) {
  if (HandOver([this, FileName] { InsertToFileGIF(FileName); })) return -1;
  TFinishGuard finish(*this);
  fAborting = false;
  if (!PrepareWorkingBitmap(0)) return 0;
  TSaveFile file(FileName, true);
  file.CloseStream();
  TProgressRec p = MakeProgress();
  const int32_t r = InsertFrameInto(file.TempName(), fIEBitmap, *fParams, p);
  if (fAborting || r <= 0 || !file.Commit()) {
    fAborting = true;
    file.RaiseIfWrittenInPlace();
  }
  return r;
}

int32_t TImagingIO::ReplaceFileGIF(const std::string& FileName) {
  if (HandOver([this, FileName] { ReplaceFileGIF(FileName); })) return -1;
  TFinishGuard finish(*this);
  fAborting = false;
  if (!PrepareWorkingBitmap(0)) return 0;
  // The frame goes only in the copy: a failed insertion leaves the file as it was.
  TSaveFile file(FileName, true);
  file.CloseStream();
  DeleteGIFFrame(file.TempName(), fParams->GIF_ImageIndex(), true);
  TProgressRec p = MakeProgress();
  const int32_t r = InsertFrameInto(file.TempName(), fIEBitmap, *fParams, p);
  if (fAborting || r <= 0 || !file.Commit()) {
    fAborting = true;
    file.RaiseIfWrittenInPlace();
  }
  return r;
}
