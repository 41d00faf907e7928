// The selection as a stream (polygon, flags, the current layer's position and the mask's
// rows), its files, merging a stored selection into the current one, and the stack of
// saved selections that layer changes push and pop. A stored selection is read whole and
// checked against the bytes left and the image limit before the view changes: a cut or
// inconsistent stream raises EReadError and leaves the selection as it was.
#include <algorithm>
#include <cstring>

#include "framework/Classes.h"
#include "framework/SaveFile.h"
#include "framework/SysUtils.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/view/imagingview.h"

namespace IEViews {

// Holds one complete stored selection so that both loaders can finish reading and checking before
// they touch the view. ReadSelectionRecord fills the fields in stream order. When either mask side
// is zero, Rows stays empty while the points, box and flags are still filled.
struct TImagingView::TSelectionRecord {
  int32_t Width = 0, Height = 0;
  std::vector<TIEPoint> Points;
  int32_t PX1 = 0, PY1 = 0, PX2 = 0, PY2 = 0;
  bool Sel = false;
  int32_t PosX = 0, PosY = 0;
  int32_t Bpp = 1;
  int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  bool Full = false;
  std::vector<uint8_t> Rows;  // Height x row length bytes, bottom row first
};

namespace {

// Integers travel as their four bytes in memory, so a stream has the byte order of the machine
// that wrote it, and GetI32 takes them back the same way.
void PutI32(TStream& S, int32_t v) { S.WriteBuffer(&v, 4); }
void PutU8(TStream& S, uint8_t v) { S.WriteBuffer(&v, 1); }
int32_t GetI32(TStream& S) {
  int32_t v = 0;
  S.ReadBuffer(&v, 4);
  return v;
}
uint8_t GetU8(TStream& S) {
  uint8_t v = 0;
  S.ReadBuffer(&v, 1);
  return v;
}

// Clamped at zero so that a position beyond the end counts as nothing left and the size checks
// reject a block that has any bytes.
int64_t BytesLeft(TStream& S) { return std::max<int64_t>(0, S.GetSize() - S.GetPosition()); }

[[noreturn]] void Bad(const char* What) { throw EReadError(std::string("selection stream: ") + What); }

}  // namespace

// The order of these writes is the format: ReadSelectionRecord expects the same sequence, with no
// tags or version number, so a change here needs the same change there. Without points and rows a
// record takes 12 + 16 + 1 + 8 + 4 + 16 + 1 = 58 bytes.
void TImagingView::SaveSelectionToStream(TStream& Stream) {
  TIEMask* m = fSelectionMask.get();
  PutI32(Stream, m->Width());
  PutI32(Stream, m->Height());
  PutI32(Stream, fHPolySel->Count());
  // The point array goes out as raw memory at eight bytes a point, so the format depends on the
  // layout of TIEPoint.
  if (fHPolySel->Count() > 0) Stream.WriteBuffer(fHPolySel->Points.data(), int64_t(fHPolySel->Count()) * 8);
  PutI32(Stream, fHPolySel->X1);
  PutI32(Stream, fHPolySel->Y1);
  PutI32(Stream, fHPolySel->X2);
  PutI32(Stream, fHPolySel->Y2);
  PutU8(Stream, fSel ? 1 : 0);
  // Without a current layer (between changes of the layer list) the selection lies at the origin.
  const TIELayer* L = HasCurrentLayer() ? fLayers[size_t(fLayersCurrent)].get() : nullptr;
  PutI32(Stream, L ? L->PosX : 0);
  PutI32(Stream, L ? L->PosY : 0);
  PutI32(Stream, m->BitsPerPixel());
  PutI32(Stream, m->X1());
  PutI32(Stream, m->Y1());
  PutI32(Stream, m->X2());
  PutI32(Stream, m->Y2());
  PutU8(Stream, m->Full() ? 1 : 0);
  // With no row bytes the record ends at the Full byte, which matches the early return in the
  // reader.
  const int64_t bytes = m->Rowlen() * m->Height();
  if (bytes > 0) Stream.WriteBuffer(m->Bits(), bytes);
}

// Leaves the stream just past the record, which ReadSelectionBytes uses to find its length. Each
// variable-size block is checked against the bytes left before memory is allocated for it, so a
// damaged count cannot ask for a huge buffer. On failure R is partly filled and must not be used.
void TImagingView::ReadSelectionRecord(TStream& S, TSelectionRecord& R) {
  R.Width = GetI32(S);
  R.Height = GetI32(S);
  if (R.Width < 0 || R.Height < 0) Bad("negative mask size");
  const int32_t n = GetI32(S);
  if (n < 0) Bad("negative point count");
  // The product needs 64 bits: 536870912 points times 8 is 2^32, which would wrap to 0 in 32 bits
  // and pass the test.
  if (int64_t(n) * 8 > BytesLeft(S)) Bad("more points than bytes");
  R.Points.resize(size_t(n));
  if (n > 0) S.ReadBuffer(R.Points.data(), int64_t(n) * 8);
  R.PX1 = GetI32(S);
  R.PY1 = GetI32(S);
  R.PX2 = GetI32(S);
  R.PY2 = GetI32(S);
  R.Sel = GetU8(S) != 0;
  R.PosX = GetI32(S);
  R.PosY = GetI32(S);
  R.Bpp = GetI32(S);
  if (R.Bpp != 1 && R.Bpp != 8) Bad("mask depth");
  R.X1 = GetI32(S);
  R.Y1 = GetI32(S);
  R.X2 = GetI32(S);
  R.Y2 = GetI32(S);
  R.Full = GetU8(S) != 0;
  if (R.Width == 0 || R.Height == 0) return;
  if (!IEImageSizeAllowed(R.Width, R.Height, R.Bpp)) Bad("mask beyond the image limit");
  // Rows are padded to whole 32-bit words: 33 pixels take 8 bytes at one bit and 36 bytes at eight
  // bits. The result has to equal the row length of a TIEMask of this size, because the loaders
  // copy Rows into its Bits as one block.
  const int64_t rowlen = ((int64_t(R.Width) * R.Bpp + 31) / 32) * 4;
  const int64_t bytes = rowlen * R.Height;
  if (bytes > BytesLeft(S)) Bad("mask rows past the end");
  R.Rows.resize(size_t(bytes));
  S.ReadBuffer(R.Rows.data(), bytes);
}

// Parses the record once to validate it and find its end, since points and rows vary in length,
// then rewinds and returns the same bytes unchanged. The stream must be seekable and ends up after
// the record.
std::vector<uint8_t> TImagingView::ReadSelectionBytes(TStream& Stream) {
  const int64_t at = Stream.GetPosition();
  TSelectionRecord r;
  ReadSelectionRecord(Stream, r);
  const int64_t end = Stream.GetPosition();
  std::vector<uint8_t> bytes(size_t(end - at));
  Stream.SetPosition(at);
  if (!bytes.empty()) Stream.ReadBuffer(bytes.data(), int64_t(bytes.size()));
  return bytes;
}

// Installs the stored polygon and mask, then fits them to the current bitmap: iersSyncLayers
// shifts by the layer positions, iersMoveToAdapt pushes an overhanging selection back, and
// otherwise the mask is just resized. The final mask decides whether anything is selected,
// overriding the stored Sel flag.
bool TImagingView::LoadSelectionFromStream(TStream& Stream, TIERestoreSelectionOptions Options) {
  TSelectionRecord r;
  ReadSelectionRecord(Stream, r);
  TIEAnimPoly* p = fHPolySel;
  p->Points = std::move(r.Points);
  p->X1 = r.PX1;
  p->Y1 = r.PY1;
  p->X2 = r.PX2;
  p->Y2 = r.PY2;
  fSel = r.Sel;
  TIEMask* m = fSelectionMask.get();
  m->AllocateBits(r.Width, r.Height, r.Bpp);
  if (!r.Rows.empty()) std::memcpy(m->Bits(), r.Rows.data(), r.Rows.size());
  // The stored box and Full flag are recomputed: pixel operations rely on them.
  m->SyncRect();
  if (r.Full) m->SyncFull();
  else m->SetFull(false);
  LockUpdate();
  const int32_t cw = fIEBitmap->Width(), ch = fIEBitmap->Height();
  if (Options == iersSyncLayers) {
    // The selection keeps its place over the image: a pixel of the old layer at (x, y)
    // lies at (x, y) + old position - new position in the current one; what falls outside
    // the current bitmap is cut.
    const int64_t dx = int64_t(r.PosX) - CurrentLayer()->PosX, dy = int64_t(r.PosY) - CurrentLayer()->PosY;
    if (!m->IsEmpty() && (dx != 0 || dy != 0 || m->Width() != cw || m->Height() != ch)) {
      TIEMask moved;
      moved.AllocateBits(cw, ch, m->BitsPerPixel());
      // Limits the source range to pixels that land inside the bitmap. A layer saved at X 30 and
      // now at 10 gives dx = 20; with cw = 100 the source columns run from -20 to 79 at most, so x
      // + dx stays within 0 to 99.
      const int64_t x1 = std::max<int64_t>(m->X1(), -dx), x2 = std::min<int64_t>(m->X2(), int64_t(cw) - 1 - dx);
      const int64_t y1 = std::max<int64_t>(m->Y1(), -dy), y2 = std::min<int64_t>(m->Y2(), int64_t(ch) - 1 - dy);
      for (int64_t y = y1; y <= y2; ++y)
        for (int64_t x = x1; x <= x2; ++x) {
          const int32_t v = m->GetPixel(int32_t(x), int32_t(y));
          if (v != 0) moved.SetPixel(int32_t(x + dx), int32_t(y + dy), m->BitsPerPixel() == 1 ? 1 : v);
        }
      m->Assign(&moved);
      // The difference of two positions can exceed 32 bits. Half the int32 range fits the
      // parameter and leaves room for adding a coordinate.
      PolyMove(p, int32_t(std::clamp<int64_t>(dx, INT32_MIN / 2, INT32_MAX / 2)),
               int32_t(std::clamp<int64_t>(dy, INT32_MIN / 2, INT32_MAX / 2)), cw, ch, true);
    }
    m->Resize(cw, ch);
    m->SyncFull();
    m->SyncRect();
  } else if (cw != r.Width || ch != r.Height) {
    if (m->IsEmpty()) {
      m->Resize(cw, ch);
    } else {
      if (Options == iersMoveToAdapt) {
        const bool cut = (fSelectionOptions & iesoCutBorders) != 0;
        auto move = [&](int32_t dx, int32_t dy) {
          // A rectangle can be rebuilt from its polygon, so its mask is emptied and redrawn after
          // the move. Other shapes shift their pixels first. fRectMoving stays set through
          // PolyMove and DrawPolygon.
          fRectMoving = IsRectanglePolygon(p);
          if (fRectMoving) m->Empty();
          else m->TranslateBitmap(dx, dy, cut);
          if (dx != 0 || dy != 0) PolyMove(p, dx, dy, cw, ch, cut);
          m->DrawPolygon(fSelectionIntensity, p->Points.data(), p->Count());
          fRectMoving = false;
        };
        // With cw = 100 and X2 = 119 the shift is 100 - 119 - 1 = -20, which puts the last column
        // at 99. The vertical test comes second and reads the box as the horizontal move left it.
        if (m->X2() >= cw) move(int32_t(std::max<int64_t>(int64_t(cw) - m->X2() - 1, INT32_MIN / 2)), 0);
        if (m->Y2() >= ch) move(0, int32_t(std::max<int64_t>(int64_t(ch) - m->Y2() - 1, INT32_MIN / 2)));
      }
      m->Resize(cw, ch);
    }
    m->SyncFull();
    m->SyncRect();
  }
  if (m->IsEmpty()) {
    DeSelect();
  } else {
    fSel = true;
  }
  ShowSelectionPolygon();
  UnLockUpdate();
  Update();
  return true;
}

// Adds the stored pixels to the current mask, keeping the stronger value where both have one.
// Stored pixels land at their own coordinates, without regard to the stored layer position.
bool TImagingView::MergeSelectionFromStream(TStream& Stream) {
  TSelectionRecord r;
  ReadSelectionRecord(Stream, r);
  fHPolySel->Points = std::move(r.Points);
  fHPolySel->X1 = r.PX1;
  fHPolySel->Y1 = r.PY1;
  fHPolySel->X2 = r.PX2;
  fHPolySel->Y2 = r.PY2;
  fSel = r.Sel;
  TIEMask tmp;
  tmp.AllocateBits(r.Width, r.Height, r.Bpp);
  if (!r.Rows.empty()) std::memcpy(tmp.Bits(), r.Rows.data(), r.Rows.size());
  tmp.SyncRect();
  TIEMask* m = fSelectionMask.get();
  if (m->Width() != fIEBitmap->Width() || m->Height() != fIEBitmap->Height())
    m->AllocateBits(fIEBitmap->Width(), fIEBitmap->Height(), fSelectionMaskDepth);
  // Taken before the loop writes pixels, so it describes the two inputs.
  const bool bothFull = m->Full() && r.Full;
  if (!tmp.IsEmpty()) {
    // Stored pixels beyond the current mask are dropped: a stored X2 of 149 over a mask 100 wide
    // stops at 99.
    const int32_t x2 = std::min(tmp.X2(), m->Width() - 1), y2 = std::min(tmp.Y2(), m->Height() - 1);
    for (int32_t y = tmp.Y1(); y <= y2; ++y)
      for (int32_t x = tmp.X1(); x <= x2; ++x) {
        int32_t s = tmp.GetPixel(x, y);
        if (s == 0) continue;
        // A selected one-bit pixel counts as full strength on the eight-bit scale. Between
        // eight-bit masks, 200 merged over 80 gives 200, and 80 merged over 200 leaves 200.
        if (tmp.BitsPerPixel() == 1) s = 255;
        int32_t d = m->GetPixel(x, y);
        if (m->BitsPerPixel() == 1 && d != 0) continue;
        if (m->BitsPerPixel() == 1) m->SetPixel(x, y, 1);
        else if (s > d) m->SetPixel(x, y, s);
      }
  }
  m->SetFull(bothFull);
  // As after a load: a merge that leaves no pixel selected leaves no polygon either, so
  // that saving and loading the result gives it back unchanged.
  if (m->IsEmpty()) DeSelect();
  else SelectCustom();
  return true;
}

void TImagingView::SaveSelectionToFile(const std::string& FileName) {
  TSaveFile::Save(FileName, [&](TStream& f) { SaveSelectionToStream(f); });
}

// Denying writers while the file is open keeps its contents steady between the size checks and the
// reads.
bool TImagingView::LoadSelectionFromFile(const std::string& FileName, TIERestoreSelectionOptions Options) {
  TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  return LoadSelectionFromStream(f, Options);
}

bool TImagingView::MergeSelectionFromFile(const std::string& FileName) {
  TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  return MergeSelectionFromStream(f);
}

// Pushes a snapshot in the stream format and leaves the current selection alone. RestoreSelection
// and DiscardSavedSelection work on the newest snapshot.
void TImagingView::SaveSelection() {
  TMemoryStream s;
  SaveSelectionToStream(s);
  std::vector<uint8_t> bytes(size_t(s.GetSize()));
  if (!bytes.empty()) std::memcpy(bytes.data(), s.Memory(), bytes.size());
  fSavedSelection.push_back(std::move(bytes));
}

// Returns false when the stack is empty. The entry is popped after the load has succeeded, so an
// exception leaves it on the stack, and with Remove false it can be restored again.
bool TImagingView::RestoreSelection(bool Remove, TIERestoreSelectionOptions Options) {
  if (fSavedSelection.empty()) return false;
  TMemoryStream s;
  const std::vector<uint8_t>& top = fSavedSelection.back();
  if (!top.empty()) s.WriteBuffer(top.data(), int64_t(top.size()));
  // Writing leaves the position at the end, where the reader would find no bytes left.
  s.SetPosition(0);
  LoadSelectionFromStream(s, Options);
  if (Remove) fSavedSelection.pop_back();
  return true;
}

bool TImagingView::DiscardSavedSelection() {
  if (fSavedSelection.empty()) return false;
  fSavedSelection.pop_back();
  return true;
}

}  // namespace IEViews
