// The processor's clipboard and selection editing: copy, cut and the pastes through the
// clipboard, clearing and cropping the selection.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IEClipboard.h"
#include "imaging/core/proc/IEDibImport.h"
#include "imaging/core/proc/IEResample.h"
#include "imaging/core/util/IEGeometry.h"
#include "platform/Clipboard.h"

// Copies put a DIB block on the clipboard and, on request, a second block in a raw layout that
// keeps the alpha channel; pastes look for the raw block first. The selection methods get a box
// and an optional mask from GetReSel, and the mask decides the shape when it is not empty. The
// right and bottom edges of that box are exclusive, while SetRectangle, FillRect and a mask's own
// corners are inclusive, hence the many - 1 and + 1. Clipboard access happens while a
// TIEClipboardGuard is open, undo is saved before the image's pixels change, and Update follows
// the change.
void FillUnderMask(TIEBitmap* Bitmap, TIEMask* Mask, double Value) {
  if (!Bitmap || !Mask || Mask->IsEmpty() || Bitmap->IsEmpty()) return;
  // The box as far as it lies inside the bitmap: the fill never needs more.
  const int32_t w = std::min(Mask->X2(), Bitmap->Width() - 1) - Mask->X1() + 1;
  // Mask corners are inclusive, hence the + 1: rows 90 to 120 on a 100-row bitmap give 99 - 90 + 1
  // = 10 rows, and a mask starting at row 100 gives 0, which the next test drops.
  const int32_t h = std::min(Mask->Y2(), Bitmap->Height() - 1) - Mask->Y1() + 1;
  if (w <= 0 || h <= 0) return;
  TIEBitmap box;
  box.SetLocation(ieMemory);
  if (!box.Allocate(w, h, Bitmap->PixelFormat())) return;
  Bitmap->CopyPaletteTo(&box);
  box.Fill(Value);
  // The box holds only the mask's area, so its pixel (0, 0) belongs at the mask's top-left corner.
  // CropSel passes the opposite flags because there the destination is the box-sized bitmap.
  Mask->CopyIEBitmap(Bitmap, &box, false, true, false);
}

namespace {

// Puts Data under Format; false when the clipboard refused it.
bool PutBlock(uint32_t Format, std::vector<uint8_t>&& Data) {
  // The tests run in this order, so a format of 0 or the empty vector of a failed RawBlock ends as
  // false without reaching the clipboard.
  return Format != 0 && !Data.empty() && Platform::SetClipboardData(Format, std::move(Data));
}

// Bitmap (with its alpha channel) in the raw layout; empty when the block cannot be had.
std::vector<uint8_t> RawBlock(TIEBitmap* Bitmap) {
  const int64_t n = Bitmap->CalcRAWSize();
  std::vector<uint8_t> raw;
  // Must come before the cast below: a negative size would turn into a huge size_t.
  if (n <= 0) return raw;
  // Running out of memory here costs only the raw block: the callers have already placed the DIB
  // by then and still report success.
  try {
    raw.resize(size_t(n));
  } catch (const std::bad_alloc&) {
    return {};
  }
  Bitmap->SaveRAWToBufferOrStream(raw.data(), nullptr, false);
  return raw;
}

// Bitmap scaled to W x H by nearest neighbour, alpha channel included.
void ScaleNearest(TIEBitmap* Src, TIEBitmap& Dst, int32_t W, int32_t H) {
  Dst.SetLocation(ieMemory);
  // On failure Dst stays empty, which PasteIntoSelection tests before it copies anything.
  if (!Dst.Allocate(W, H, Src->PixelFormat())) return;
  Src->CopyPaletteTo(&Dst);
  if (Src->Width() == W && Src->Height() == H) {
    Dst.Assign(Src);
    return;
  }
  ResampleNearest(Src, &Dst, nullptr, nullptr);
  if (TIEBitmap* a = Src->AlphaChannelOpt()) {
    TIEBitmap* da = Dst.AlphaChannel();
    ResampleNearest(a, da, nullptr, nullptr);
    // Nearest neighbour only repeats alpha values that exist in the source, so an opaque source
    // stays opaque and its flag can be carried over without a scan.
    da->SetFull(a->Full());
  }
}

// The pasted picture in the image's format (the masked copies move pixels of one format).
void MatchFormat(TIEBitmap& Pasted, TIEBitmap* Image) {
  if (!Pasted.IsEmpty() && Pasted.PixelFormat() != Image->PixelFormat()) Pasted.SetPixelFormat(Image->PixelFormat());
}

}  // namespace

// The caller must already hold the clipboard open. The bitmap comes back in the format it was
// stored in, so callers run MatchFormat themselves before a masked copy.
bool TImagingProc::ClipboardRawBitmap(TIEBitmap& Bitmap) {
  const uint32_t raw = IERawClipboardFormat();
  if (raw == 0 || !Platform::IsClipboardFormatAvailable(raw)) return false;
  const std::vector<uint8_t> data = Platform::GetClipboardData(raw);
  Bitmap.SetLocation(ieMemory);
  return !data.empty() && Bitmap.LoadRAWFromBufferOrStream(data.data(), int64_t(data.size()), nullptr) &&
         !Bitmap.IsEmpty();
}

// Also needs the clipboard held open by the caller, but unlike the raw reader it converts the
// result to the image's pixel format itself.
bool TImagingProc::ClipboardDibBitmap(TIEBitmap& Bitmap) {
  const std::vector<uint8_t> data = Platform::GetClipboardData(Platform::CF_DIB);
  Bitmap.SetLocation(ieMemory);
  if (data.empty() || CopyDIBToIEBitmap(data.data(), data.size(), &Bitmap) == 0 || Bitmap.IsEmpty()) return false;
  MatchFormat(Bitmap, fIEBitmap);
  return true;
}

bool TImagingProc::CopyToClipboard(bool UseInternalFormat) {
  if (!PrepareBitmap(0)) return false;
  TIEClipboardGuard clip;
  if (!clip.Opened()) return false;
  // Has to precede the first block, or formats left by an earlier copy would sit beside the new
  // picture and a paste could pick them instead.
  Platform::EmptyClipboard();
  if (!PutBlock(Platform::CF_DIB, _CopyBitmaptoDIBEx(fIEBitmap, 0, 0, 0, 0, GetDPIX(), GetDPIY()))) return false;
  // The result is ignored on purpose of the return value: the DIB alone decides success, the raw
  // block is an extra.
  if (UseInternalFormat) PutBlock(IERawClipboardFormat(), RawBlock(fIEBitmap));
  return true;
}

// Tests the four formats PasteFromClipboard reads. The pastes at a point or into a selection take
// only the raw and DIB ones, so true with just a PNG present does not mean they will change
// anything.
bool TImagingProc::IsClipboardAvailable() {
  TIEClipboardGuard clip;
  if (!clip.Opened()) return false;
  const uint32_t raw = IERawClipboardFormat();
  return (raw != 0 && Platform::IsClipboardFormatAvailable(raw)) || FindClipboardFormat("PNG") != 0 ||
         Platform::IsClipboardFormatAvailable(Platform::CF_DIB) ||
         Platform::IsClipboardFormatAvailable(Platform::CF_ENHMETAFILE);
}

void TImagingProc::PasteFromClipboard() {
  if (!PrepareBitmap(0)) return;
  bool pasted = false;
  {
    // The inner block ends the guard's life before Update runs below.
    TIEClipboardGuard clip;
    if (!clip.Opened()) return;
    // A format of 0 yields empty data, so the chain below treats a format that is not there like
    // one without content.
    auto data = [](uint32_t Format) { return Format != 0 ? Platform::GetClipboardData(Format) : std::vector<uint8_t>(); };
    auto undo = [this] {
      if (AutoUndo) SaveUndoCaptioned(Caption("PasteFromClipboard"), ieuImage);
    };
    std::vector<uint8_t> d;
    // The first format with data wins: raw, PNG, DIB, then metafile. Undo is saved only once data
    // is in hand and before the loader overwrites the image, so an empty clipboard leaves no undo
    // step.
    if (!(d = data(IERawClipboardFormat())).empty()) {
      undo();
      fIEBitmap->LoadRAWFromBufferOrStream(d.data(), int64_t(d.size()), nullptr);
    } else if (!(d = data(FindClipboardFormat("PNG"))).empty()) {
      undo();
      IEImportClipboardPNG(fIEBitmap, d.data(), d.size());
    } else if (!(d = data(Platform::CF_DIB)).empty()) {
      undo();
      CopyDIBToIEBitmap(d.data(), d.size(), fIEBitmap);
    } else if (!(d = data(Platform::CF_ENHMETAFILE)).empty()) {
      undo();
      IEImportClipboardMetaFile(fIEBitmap, d.data(), d.size());
    } else {
      return;
    }
    pasted = true;
  }
  if (pasted) Update();
}

void TImagingProc::PointPasteFromClip(int32_t x1, int32_t y1, bool MergeAlpha) {
  if (!PrepareBitmap(0)) return;
  // Converted before anything else uses them, so the undo caption and the clipping below both work
  // in bitmap coordinates.
  if (TImagingView* v = FullView(); v && v->SelectionsInScreenCoords()) {
    x1 = v->XScr2Bmp(x1);
    y1 = v->YScr2Bmp(y1);
  }
  {
    TIEClipboardGuard clip;
    if (!clip.Opened()) return;
    TIEBitmap pasted;
    const uint32_t raw = IERawClipboardFormat();
    if (raw != 0 && Platform::IsClipboardFormatAvailable(raw)) {
      if (AutoUndo) SaveUndoCaptioned(Caption("PointPasteFromClip %d, %d", x1, y1), ieuImage);
      if (!ClipboardRawBitmap(pasted)) return;
      MatchFormat(pasted, fIEBitmap);
      // Only the part that lands inside the image is pasted: the mask's box and the pasted
      // pixels then start at the same corner.
      const int64_t l = std::max<int64_t>(x1, 0), t = std::max<int64_t>(y1, 0);
      // Summed in 64 bits because x1 plus the width may exceed 32. A 100-pixel-wide picture at x1
      // = -30 on a 500-wide image gives l = 0 and r = 70, so 70 columns are copied, starting at
      // source column l - x1 = 30.
      const int64_t r = std::min<int64_t>(int64_t(x1) + pasted.Width(), fIEBitmap->Width());
      const int64_t b = std::min<int64_t>(int64_t(y1) + pasted.Height(), fIEBitmap->Height());
      if (l < r && t < b) {
        const int32_t w = int32_t(r - l), h = int32_t(b - t);
        TIEBitmap part;
        part.SetLocation(ieMemory);
        if (part.Allocate(w, h, pasted.PixelFormat())) {
          pasted.CopyPaletteTo(&part);
          pasted.CopyRectTo(&part, int32_t(l - x1), int32_t(t - y1), 0, 0, w, h);
          if (TIEBitmap* a = pasted.AlphaChannelOpt()) {
            a->CopyRectTo(part.AlphaChannel(), int32_t(l - x1), int32_t(t - y1), 0, 0, w, h);
            part.AlphaChannel()->SetFull(a->Full());
          }
          TIEMask mask;
          mask.AllocateBits(fIEBitmap->Width(), fIEBitmap->Height(), 1);
          // The mask covers the whole image and r and b are exclusive, so the last column and row
          // set are r - 1 and b - 1.
          mask.SetRectangle(int32_t(l), int32_t(t), int32_t(r - 1), int32_t(b - 1), 1);
          // The alpha is that of the unclipped picture, so it is placed at x1, y1, which may be
          // negative, and not at the clipped corner l, t.
          if (MergeAlpha && pasted.HasAlphaChannel()) mask.CombineWithAlpha(pasted.AlphaChannel(), x1, y1, false);
          part.CopyWithMask2(fIEBitmap, &mask);
        }
      }
    } else if (Platform::IsClipboardFormatAvailable(Platform::CF_DIB)) {
      if (!ClipboardDibBitmap(pasted)) return;
      // Saved only after the block has been decoded, so a DIB that cannot be read records no undo
      // step.
      if (AutoUndo) SaveUndoCaptioned(Caption("PointPasteFromClip %d, %d", x1, y1), ieuImage);
      pasted.CopyRectTo(fIEBitmap, 0, 0, x1, y1, pasted.Width(), pasted.Height());
    } else {
      return;
    }
  }
  Update();
}

void TImagingProc::PasteIntoSelection(bool MergeAlpha, bool MaintainAspectRatio, bool Stretch,
                                      const char* UndoCaption) {
  int32_t X1, Y1, X2, Y2, n;
  std::vector<TIEPoint> poly;
  TIEMask* selMask = nullptr;
  // Without a selection the paste replaces the whole image, and PasteFromClipboard records the
  // undo step under its own caption instead of UndoCaption.
  if (!GetReSel(X1, Y1, X2, Y2, poly, n, selMask)) {
    PasteFromClipboard();
    return;
  }
  if (!PrepareBitmap(0)) return;
  {
    TIEClipboardGuard clip;
    if (!clip.Opened()) return;
    // The target: the selection's box, or the pasted picture fitted into its corner.
    auto targetSize = [&](TIEBitmap& Pasted, int32_t& W, int32_t& H) {
      // The box is exclusive at its far edges: X1 = 10 and X2 = 20 give a width of 10, columns 10
      // to 19.
      W = X2 - X1;
      H = Y2 - Y1;
      if (MaintainAspectRatio) {
        TIEPoint s{};
        CalcFitSize(Pasted.Width(), Pasted.Height(), W, H, false, false, s);
        W = s.x;
        H = s.y;
      }
      return W > 0 && H > 0;
    };
    // The selection the paste goes under: the view's mask, or its box when it has none
    // (a copy: the alpha of the paste must not change the user's selection).
    TIEMask mask;
    if (selMask && !selMask->IsEmpty()) {
      mask.Assign(selMask);
    } else {
      mask.AllocateBits(fIEBitmap->Width(), fIEBitmap->Height(), 1);
      mask.SetRectangle(X1, Y1, X2 - 1, Y2 - 1, 1);
    }
    TIEBitmap pasted, scaled;
    int32_t w, h;
    const uint32_t raw = IERawClipboardFormat();
    if (raw != 0 && Platform::IsClipboardFormatAvailable(raw)) {
      if (AutoUndo) SaveUndoCaptioned(Caption("%s", UndoCaption), ieuImage);
      if (!ClipboardRawBitmap(pasted) || !targetSize(pasted, w, h)) return;
      MatchFormat(pasted, fIEBitmap);
      ScaleNearest(&pasted, scaled, w, h);
      if (scaled.IsEmpty()) return;
      // Narrows the local mask by the picture's alpha, laid at the selection's corner. MergeAlpha
      // matters only in this branch; the DIB branch does not look at it.
      if (MergeAlpha && scaled.HasAlphaChannel()) mask.CombineWithAlpha(scaled.AlphaChannel(), X1, Y1, false);
      scaled.CopyWithMask2(fIEBitmap, &mask);
    } else if (Platform::IsClipboardFormatAvailable(Platform::CF_DIB)) {
      if (AutoUndo) SaveUndoCaptioned(Caption("%s", UndoCaption), ieuImage);
      if (!ClipboardDibBitmap(pasted) || !targetSize(pasted, w, h)) return;
      ScaleNearest(&pasted, scaled, w, h);
      if (scaled.IsEmpty()) return;
      // Stretch does not choose the size, which targetSize has settled. It decides whether a DIB
      // fills the full w x h rectangle or only the pixels under the mask; the raw branch goes
      // through the mask either way.
      if (Stretch) scaled.CopyRectTo(fIEBitmap, 0, 0, X1, Y1, w, h);
      else mask.CopyIEBitmap(fIEBitmap, &scaled, false, true, false);
    } else {
      return;
    }
  }
  Update();
}

void TImagingProc::SelPasteFromClipStretch(bool MergeAlpha) {
  PasteIntoSelection(MergeAlpha, false, true, "SelPasteFromClipStretch");
}

void TImagingProc::SelPasteFromClip(bool MergeAlpha, bool MaintainAspectRatio) {
  PasteIntoSelection(MergeAlpha, MaintainAspectRatio, false, "SelPasteFromClip");
}

// A non-empty mask selects the pixels by shape; otherwise the plain box is copied. The result
// tells whether the DIB was placed, and SelCutToClip relies on it before erasing.
bool TImagingProc::PutSelectionOnClipboard(bool UseInternalFormat, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                                           TIEMask* Mask) {
  TIEClipboardGuard clip;
  if (!clip.Opened()) return false;
  Platform::EmptyClipboard();
  const bool masked = Mask && !Mask->IsEmpty();
  if (X2 <= X1 || Y2 <= Y1) return false;
  TIEDib dib = masked ? CopyMaskedToDIB(fIEBitmap, GetDPIX(), GetDPIY(), GetBackground(), Mask)
                      : _CopyBitmaptoDIBEx(fIEBitmap, X1, Y1, X2, Y2, GetDPIX(), GetDPIY());
  if (!PutBlock(Platform::CF_DIB, std::move(dib))) return false;
  if (UseInternalFormat) {
    TIEBitmap box;
    box.SetLocation(ieMemory);
    if (masked) {
      // The box is handed over without pixels here, so this copy has to give it its size; the
      // other branch allocates it first.
      fIEBitmap->CopyWithMask1(&box, Mask);
    } else if (box.Allocate(X2 - X1, Y2 - Y1, fIEBitmap->PixelFormat())) {
      fIEBitmap->CopyPaletteTo(&box);
      fIEBitmap->CopyRectTo(&box, X1, Y1, 0, 0, X2 - X1, Y2 - Y1);
      if (TIEBitmap* a = fIEBitmap->AlphaChannelOpt()) {
        a->CopyRectTo(box.AlphaChannel(), X1, Y1, 0, 0, X2 - X1, Y2 - Y1);
        box.AlphaChannel()->SetFull(a->Full());
      }
    }
    if (!box.IsEmpty()) PutBlock(IERawClipboardFormat(), RawBlock(&box));
  }
  return true;
}

bool TImagingProc::SelCopyToClip(bool UseInternalFormat) {
  if (!PrepareBitmap(0)) return false;
  int32_t X1, Y1, X2, Y2, n;
  std::vector<TIEPoint> poly;
  TIEMask* mask = nullptr;
  // No selection means the whole image is copied, whereas SelCutToClip gives up in that case.
  if (!GetReSel(X1, Y1, X2, Y2, poly, n, mask)) return CopyToClipboard(UseInternalFormat);
  return PutSelectionOnClipboard(UseInternalFormat, X1, Y1, X2, Y2, mask);
}

bool TImagingProc::SelCutToClip(bool UseInternalFormat, bool CutAlpha) {
  if (!PrepareBitmap(0)) return false;
  int32_t X1, Y1, X2, Y2, n;
  std::vector<TIEPoint> poly;
  TIEMask* mask = nullptr;
  if (!GetReSel(X1, Y1, X2, Y2, poly, n, mask)) return false;
  if (AutoUndo) SaveUndoCaptioned(Caption("SelCutToClip"), ieuImage);
  const bool ok = PutSelectionOnClipboard(UseInternalFormat, X1, Y1, X2, Y2, mask);
  // Pixels are erased only once the clipboard holds the DIB, so a refused copy does not lose the
  // selection.
  if (ok) {
    const double background = double(GetBackground());
    if (!mask || mask->IsEmpty()) {
      fIEBitmap->FillRect(X1, Y1, X2 - 1, Y2 - 1, background);
      if (CutAlpha) {
        // Alpha 0 makes the cut area transparent. The channel's pixels are written directly, so
        // SyncFull must follow to bring its opaque flag up to date.
        fIEBitmap->AlphaChannel()->FillRect(X1, Y1, X2 - 1, Y2 - 1, 0);
        fIEBitmap->AlphaChannel()->SyncFull();
      }
    } else {
      FillUnderMask(fIEBitmap, mask, background);
      if (CutAlpha) {
        FillUnderMask(fIEBitmap->AlphaChannel(), mask, 0);
        fIEBitmap->AlphaChannel()->SyncFull();
      }
    }
  }
  Update();
  return ok;
}

void TImagingProc::Clear() {
  if (!PrepareBitmap(0)) return;
  if (AutoUndo) SaveUndoCaptioned(Caption("Clear"), ieuImage);
  // Only the pixels change: the image keeps its size, and any selection is ignored.
  fIEBitmap->Fill(double(GetBackground()));
  Update();
  DoFinishWork();
}

void TImagingProc::ClearSel() {
  if (!PrepareBitmap(0)) return;
  if (AutoUndo) SaveUndoCaptioned(Caption("ClearSel"), ieuImage);
  int32_t X1, Y1, X2, Y2, n;
  std::vector<TIEPoint> poly;
  TIEMask* mask = nullptr;
  // A mask left over without an active selection selects nothing.
  if (GetReSel(X1, Y1, X2, Y2, poly, n, mask) && mask && !mask->IsEmpty())
    FillUnderMask(fIEBitmap, mask, double(GetBackground()));
  Update();
  DoFinishWork();
}

// With TransparencyOnly the image keeps its size and the mask becomes its alpha channel; otherwise
// the image is replaced by one the size of the selection's box.
void TImagingProc::CropSel(bool TransparencyOnly) {
  if (!PrepareBitmap(0)) return;
  if (AutoUndo) SaveUndoCaptioned(Caption("CropSel"), ieuImage);
  int32_t X1, Y1, X2, Y2, n;
  std::vector<TIEPoint> poly;
  TIEMask* mask = nullptr;
  if (GetReSel(X1, Y1, X2, Y2, poly, n, mask) && mask && !mask->IsEmpty() && X2 > X1 && Y2 > Y1) {
    if (TransparencyOnly) {
      // The selection as alpha (a set bit of a 1-bit mask is opaque), over the image's own
      // size whatever the mask's.
      TIEBitmap* a = fIEBitmap->AlphaChannel();
      const bool oneBit = mask->BitsPerPixel() == 1;
      for (int32_t y = 0; y < a->Height(); ++y) {
        uint8_t* row = a->ScanLine(y);
        for (int32_t x = 0; x < a->Width(); ++x) {
          const int32_t v = mask->GetPixel(x, y);
          // A set pixel of a 1-bit mask becomes 255, while a deeper mask's value is kept as it is,
          // so 128 stays half transparent.
          row[x] = oneBit ? (v ? 255 : 0) : uint8_t(v);
        }
      }
    } else {
      TIEBitmap crop;
      crop.SetLocation(ieMemory);
      const int32_t w = X2 - X1, h = Y2 - Y1;
      if (crop.Allocate(w, h, fIEBitmap->PixelFormat())) {
        fIEBitmap->CopyPaletteTo(&crop);
        // The masked copy writes selected pixels only, so this fill is what shows in the corners
        // of the box outside an irregular selection.
        crop.Fill(double(GetBackground()));
        // The crop starts at the mask's corner (GetReSel only cut the box at the image's
        // edges); the copy clips to both bitmaps.
        mask->CopyIEBitmap(&crop, fIEBitmap, true, false, true);
        fIEBitmap->Assign(&crop);
      }
    }
    if (TIEBitmap* a = fIEBitmap->AlphaChannelOpt()) {
      a->SyncFull();
      // A channel that is opaque everywhere carries no information and is dropped, as when a 1-bit
      // mask covers the whole image and every alpha value became 255.
      if (a->Full()) fIEBitmap->RemoveAlphaChannel(false, 0);
    }
  }
  Update();
  DoFinishWork();
}
