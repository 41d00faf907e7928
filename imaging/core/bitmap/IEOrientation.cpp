/*
 * Turns and mirrors bitmaps, either into a separate destination or in place, and maps orientation
 * numbers 2 to 8 onto those operations. The copy functions go through TurnCopy, which checks the
 * source, sizes the destination and lets Turn move the pixels; they do not touch an alpha channel.
 * The in-place paths build the result in a temporary bitmap, then assign it back, and carry the
 * alpha channel along as a bitmap of its own.
 */
#include "imaging/core/bitmap/IEOrientation.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap/IEBitRow.h"

namespace {

// Bytes of one pixel for the byte-addressed formats, 0 for ie1g.
int32_t PixelBytes(TIEBitmap* B) { return B->BitCount() / 8; }

// Bits run from the high end of each byte: x = 10 lands in byte 1 with mask 0x20. Both values are
// written, so earlier row contents do not matter.
void PutBit(uint8_t* row, int32_t x, bool v) {
  if (v) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
  else row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
}

// Dst (already sized H x W) gets Src turned; Clockwise picks the direction. Source rows are
// taken one at a time (GetRow), so file-backed images are read once.
void Turn(TIEBitmap* Src, TIEBitmap* Dst, bool Clockwise) {
  int32_t w = Src->Width(), h = Src->Height();
  int32_t pb = PixelBytes(Src);
  bool bits = Src->PixelFormat() == ie1g;
  // The destination is built in memory rows first, then stored row by row.
  int64_t dRow = Dst->Rowlen();
  // The destination has w rows, one per source column. Zero filling gives the padding after the
  // last pixel a defined value.
  std::vector<uint8_t> out(size_t(dRow) * size_t(w), 0);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = static_cast<const uint8_t*>(Src->GetRow(y));
    // Source (row y, column x) goes to destination row x, column h-1-y (clockwise) or
    // destination row w-1-x, column y (counter-clockwise).
    for (int32_t x = 0; x < w; ++x) {
      // With w = 4 and h = 3, source pixel x = 1, y = 0 goes to row 1, column 2 clockwise, or row
      // 2, column 0 counter-clockwise.
      int32_t dr = Clockwise ? x : w - 1 - x;
      int32_t dc = Clockwise ? h - 1 - y : y;
      uint8_t* d = out.data() + int64_t(dr) * dRow;
      if (bits) PutBit(d, dc, GetBit(s, x));
      else std::memcpy(d + int64_t(dc) * pb, s + int64_t(x) * pb, size_t(pb));
    }
    Src->FreeRow(y);
  }
  for (int32_t r = 0; r < w; ++r) std::memcpy(Dst->ScanLine(r), out.data() + int64_t(r) * dRow, size_t(dRow));
  Dst->GetScanLine(0);  // hands the last written file row back
}

bool TurnCopy(TIEBitmap* Src, TIEBitmap* Dst, bool Clockwise, int32_t RequiredBytes) {
  if (!Src || !Dst || Src == Dst || Src->IsEmpty()) return false;
  // Zero accepts any format. A 1 or 3 also rejects ie1g, whose byte count is 0. This runs before
  // Allocate, so a rejected source leaves Dst untouched.
  if (RequiredBytes && PixelBytes(Src) != RequiredBytes) return false;
  if (!Dst->Allocate(Src->Height(), Src->Width(), Src->PixelFormat())) return false;
  Src->CopyPaletteTo(Dst);
  Turn(Src, Dst, Clockwise);
  return true;
}

void MirrorRow(uint8_t* d, const uint8_t* s, int32_t w, int32_t pb, bool bits) {
  for (int32_t x = 0; x < w; ++x) {
    if (bits) PutBit(d, w - 1 - x, GetBit(s, x));
    else std::memcpy(d + int64_t(w - 1 - x) * pb, s + int64_t(x) * pb, size_t(pb));
  }
}

void FlipOne(TIEBitmap* B, TFlipDir Dir) {
  if (!B || B->IsEmpty() || B->IsVirtual()) return;
  int32_t w = B->Width(), h = B->Height();
  int64_t rl = B->Rowlen();
  bool bits = B->PixelFormat() == ie1g;
  int32_t pb = PixelBytes(B);
  TIEBitmap T;
  T.MinFileSize = B->MinFileSize;
  if (!T.Allocate(w, h, B->PixelFormat())) return;
  B->CopyPaletteTo(&T);
  std::vector<uint8_t> row(static_cast<size_t>(rl));
  for (int32_t y = 0; y < h; ++y) {
    // For a vertical flip with h = 3, row 0 of T comes from row 2 of B.
    const uint8_t* s = B->ScanLine(Dir == fdVertical ? h - 1 - y : y);
    if (Dir == fdVertical) {
      std::memcpy(row.data(), s, size_t(rl));
    } else {
      std::fill(row.begin(), row.end(), 0);
      MirrorRow(row.data(), s, w, pb, bits);
    }
    std::memcpy(T.ScanLine(y), row.data(), size_t(rl));
  }
  T.GetScanLine(0);
  // Read before AssignImage and written back afterwards, so the flag survives the assignment.
  bool full = B->Full();
  B->AssignImage(&T);
  B->SetFull(full);
}

}  // namespace

bool QuarterTurnCopy24(TIEBitmap* Src, TIEBitmap* Dst) { return TurnCopy(Src, Dst, true, 3); }
bool QuarterTurnCopy8(TIEBitmap* Src, TIEBitmap* Dst) { return TurnCopy(Src, Dst, true, 1); }
bool QuarterTurnCopy(TIEBitmap* Src, TIEBitmap* Dst) { return TurnCopy(Src, Dst, true, 0); }
bool QuarterTurnBackCopy24(TIEBitmap* Src, TIEBitmap* Dst) { return TurnCopy(Src, Dst, false, 3); }
bool QuarterTurnBackCopy8(TIEBitmap* Src, TIEBitmap* Dst) { return TurnCopy(Src, Dst, false, 1); }
bool QuarterTurnBackCopy(TIEBitmap* Src, TIEBitmap* Dst) { return TurnCopy(Src, Dst, false, 0); }

void FlipIEBitmap(TIEBitmap* Bitmap, TFlipDir Dir) {
  if (!Bitmap) return;
  FlipOne(Bitmap, Dir);
  if (Bitmap->HasAlphaChannel()) FlipOne(Bitmap->AlphaChannelOpt(), Dir);
}

namespace {

void TurnInPlace(TIEBitmap* B, bool Clockwise) {
  if (!B || B->IsEmpty() || B->IsVirtual()) return;
  TIEBitmap T;
  T.MinFileSize = B->MinFileSize;
  if (!TurnCopy(B, &T, Clockwise, 0)) return;
  TIEBitmap* alpha = B->AlphaChannelOpt();
  TIEBitmap* turnedAlpha = nullptr;
  // Alpha is turned before B is modified, so a failure here leaves image and alpha in their old,
  // matching orientation.
  if (alpha && !alpha->IsEmpty()) {
    turnedAlpha = new TIEBitmap();
    if (!TurnCopy(alpha, turnedAlpha, Clockwise, 0)) {
      delete turnedAlpha;
      return;
    }
  }
  bool full = B->Full();
  B->AssignImage(&T);
  B->SetFull(full);
  if (B->Width() != T.Width()) {
    // The turned image could not be stored: drop the unusable alpha copy.
    delete turnedAlpha;
    return;
  }
  if (turnedAlpha) {
    bool alphaFull = alpha->Full();
    B->RemoveAlphaChannel(false, 0);
    B->SetAlphaChannel(turnedAlpha);
    turnedAlpha->SetFull(alphaFull);
  }
}

}  // namespace

void ApplyOrientationToBitmap(TIEBitmap* Bitmap, int32_t Orientation) {
  // Other values, including 1, leave the bitmap unchanged.
  switch (Orientation) {
    case 2: FlipIEBitmap(Bitmap, fdHorizontal); break;
    case 3:
      FlipIEBitmap(Bitmap, fdVertical);
      FlipIEBitmap(Bitmap, fdHorizontal);
      break;
    case 4: FlipIEBitmap(Bitmap, fdVertical); break;
    // Turn plus mirror amounts to a transpose: pixel (x, y) ends at (y, x).
    case 5:
      TurnInPlace(Bitmap, true);
      FlipIEBitmap(Bitmap, fdHorizontal);
      break;
    case 6: TurnInPlace(Bitmap, true); break;
    // This mirrors across the other diagonal: (x, y) ends at (h-1-y, w-1-x), with w and h taken
    // before the turn.
    case 7:
      TurnInPlace(Bitmap, false);
      FlipIEBitmap(Bitmap, fdHorizontal);
      break;
    case 8: TurnInPlace(Bitmap, false); break;
    default: break;
  }
}
