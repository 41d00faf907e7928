// The bodies of the TIFF-writer and EXIF-block fuzz targets, shared with the test that
// replays their seeds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "framework/Classes.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/IEEXIFCarry.h"
#include "imaging/io/IEEXIFParams.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/tiff/IETIFFTags.h"
#include "imaging/io/tiff/IETIFFWriter.h"

namespace pwkfuzz {

inline void Require(bool condition) {
  if (!condition) std::abort();
}

// The images of the chain at 0 (0 when it is not a TIFF).
inline int32_t ChainLength(TStream& s) {
  s.Seek(0, soBeginning);
  TIETIFFIFDReader r;
  int32_t numi = 0;
  ReadTIFFHeaderAndIFD(s, numi, 0, r);
  return numi;
}

// An APP1 payload through the marker reader; what loads is written as a block again and
// that block loads with the same texts.
inline void FuzzEXIFMarker(const uint8_t* data, size_t size) {
  TIOParamsVals p;
  if (!LoadEXIFFromMarker(reinterpret_cast<const char*>(data), int32_t(size), p)) return;
  Require(p.EXIF_HasEXIFData);
  if (p.EXIF_Bitmap()) Require(p.EXIF_Bitmap()->IsEmpty() || (p.EXIF_Bitmap()->Width() <= IEEXIFThumbnailMaxSize &&
                                                               p.EXIF_Bitmap()->Height() <= IEEXIFThumbnailMaxSize) ||
                               p.TIFF_Orientation() >= 5);
  void* b = nullptr;
  int32_t n = 0;
  SaveEXIFToBuffer(p, b, n, true);
  std::unique_ptr<void, decltype(&std::free)> own(b, &std::free);
  if (!b) return;
  TIOParamsVals q;
  Require(LoadEXIFFromMarker(static_cast<const char*>(b), n, q));
  Require(q.EXIF_Make == p.EXIF_Make.substr(0, p.EXIF_Make.find('\0')));
  Require(q.EXIF_Model == p.EXIF_Model.substr(0, p.EXIF_Model.find('\0')));
  // The EXIF directory's tags that no field holds come back as they were.
  for (const TIEEXIFCarriedTag& t : p.EXIF_CarriedTags) {
    if (t.Directory != ieedEXIF) continue;
    const TIEEXIFCarriedTag* back = IEFindEXIFCarriedTag(q, ieedEXIF, t.Tag);
    Require(back && back->Type == t.Type && back->Count == t.Count && back->Value == t.Value);
  }
  // A rational of the EXIF or GPS directory that comes back as a rational of the same value
  // has the terms it was read with.
  auto rational = [](const TIEEXIFCarriedTag* t) { return t && (t->Type == 5 || t->Type == 10); };
  for (const TIEEXIFCarriedTag& t : p.EXIF_AsRead) {
    if ((t.Directory != ieedEXIF && t.Directory != ieedGPS) || !rational(&t)) continue;
    const TIEEXIFCarriedTag* back = IEFindEXIFAsRead(q, t.Directory, t.Tag);
    if (rational(back) && IEEXIFTagNumbers(*back) == IEEXIFTagNumbers(t)) Require(back->Value == t.Value);
  }
}

// Any bytes as a camera file: the TIFF header is searched and its EXIF data read; the
// stream position comes back.
inline void FuzzEXIFTIFF(const uint8_t* data, size_t size) {
  TIEMemStream s(data, int64_t(size));
  const int64_t at = FindTIFFHeader(s);
  Require(s.GetPosition() == 0);
  Require(at >= -1 && at < int64_t(size));
  if (at < 0) return;
  s.Seek(at, soBeginning);
  TIOParamsVals p;
  LoadEXIFFromTIFFStream(s, p, true);
  Require(s.GetPosition() == at);
}

// Page edits on a memory copy: deleting page data[0] % 4 and inserting a small picture at
// page data[1] % 4. A refused edit leaves the bytes as they were; an accepted one leaves a
// TIFF whose chain has the pages the edit reports.
inline void FuzzTIFFPages(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const int32_t del = data[0] % 4, ins = data[1] % 4;
  const std::string original(reinterpret_cast<const char*>(data) + 2, size - 2);
  {
    TMemoryStream s;
    if (!original.empty()) s.WriteBuffer(original.data(), int64_t(original.size()));
    s.Seek(0, soBeginning);
    const int32_t kept = DeleteTIFFImage(s, del);
    if (kept == 0) {
      Require(s.GetSize() == int64_t(original.size()) &&
              (original.empty() || std::memcmp(s.Memory(), original.data(), original.size()) == 0));
    } else {
      Require(ChainLength(s) == kept);
    }
  }
  {
    TMemoryStream s;
    if (!original.empty()) s.WriteBuffer(original.data(), int64_t(original.size()));
    s.Seek(0, soBeginning);
    TIEBitmap bmp(5, 3, ie24RGB);
    for (int32_t y = 0; y < 3; ++y) std::memset(bmp.ScanLine(y), 40 * y, 15);
    TIOParamsVals p;
    p.SetTIFF_ImageIndex(ins);
    p.TIFF_Compression = TIOTIFFCompression(data[1] / 4 % 11);
    std::atomic<bool> aborting{false};
    TProgressRec pr;
    pr.Aborting = &aborting;
    const int32_t n = EncodeTIFFStream(s, true, &bmp, p, pr);
    if (n == 0) {
      Require(aborting);
      Require(s.GetSize() == int64_t(original.size()) &&
              (original.empty() || std::memcmp(s.Memory(), original.data(), original.size()) == 0));
    } else if (!aborting) {
      Require(ChainLength(s) == n);
    }
  }
}

}  // namespace pwkfuzz

#include "imaging/core/mask/IEMask.h"
#include "imaging/io/tiff/tifffilt.h"

namespace pwkfuzz {

// Rows of two bitmaps of one size and pixel format are equal (padding bits aside).
inline bool SameRows(TIEBitmap& a, TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  const int64_t bits = int64_t(a.Width()) * a.BitCount();
  const int64_t n = bits / 8;
  const uint8_t lastMask = uint8_t(0xFF00 >> (bits % 8));
  for (int32_t y = 0; y < a.Height(); ++y) {
    const uint8_t* p = a.ScanLine(y);
    const uint8_t* q = b.ScanLine(y);
    if (std::memcmp(p, q, size_t(n)) != 0) return false;
    if (bits % 8 && ((p[n] ^ q[n]) & lastMask)) return false;
  }
  return true;
}

// Writes Bitmap as a one-page TIFF with the compression and reads it back in its own pixel
// format. False when the page does not come back equal.
inline bool WriteAndReadBack(TIEBitmap& Bitmap, TIOTIFFCompression Compression) {
  TIOParamsVals w;
  switch (Bitmap.PixelFormat()) {
    case ie1g: w.SamplesPerPixel = 1, w.BitsPerSample = 1, w.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO; break;
    case ie8g: w.SamplesPerPixel = 1, w.BitsPerSample = 8; break;
    case ie16g: w.SamplesPerPixel = 1, w.BitsPerSample = 16; break;
    default: w.SamplesPerPixel = 3, w.BitsPerSample = 8; break;
  }
  w.TIFF_Compression = Compression;
  TMemoryStream s;
  std::atomic<bool> aborting{false};
  TProgressRec pr;
  pr.Aborting = &aborting;
  if (EncodeTIFFStream(s, false, &Bitmap, w, pr) != 1 || aborting) return false;
  s.Seek(0, soBeginning);
  TIOParamsVals r;
  r.IsNativePixelFormat = true;
  TIEBitmap back;
  std::unique_ptr<TIEMask> alpha;
  int32_t numi = 0;
  DecodeTIFFStream(&back, s, numi, r, pr, false, alpha, false, true, false, false, nullptr);
  return !aborting && numi == 1 && SameRows(Bitmap, back);
}

// The compressions a page of this pixel format is written with losslessly.
inline std::vector<TIOTIFFCompression> LosslessCompressions(TIEPixelFormat Format) {
  std::vector<TIOTIFFCompression> c{ioTIFF_UNCOMPRESSED, ioTIFF_LZW, ioTIFF_PACKBITS, ioTIFF_ZIP};
  // Bilevel pages also take the fax codings (Huffman run lengths, G3 1D and 2D, G4).
  if (Format == ie1g) c.insert(c.end(), {ioTIFF_CCITT1D, ioTIFF_G3FAX1D, ioTIFF_G3FAX2D, ioTIFF_G4FAX});
  return c;
}

// Any page the reader takes (up to 64 K pixels) written with each lossless compression
// and read back equal.
inline void FuzzTIFFRoundTrip(const uint8_t* data, size_t size) {
  TIEMemStream s(data, int64_t(size));
  TIOParamsVals p;
  p.IsNativePixelFormat = true;
  TIEBitmap b;
  std::unique_ptr<TIEMask> alpha;
  int32_t numi = 0;
  std::atomic<bool> aborting{false};
  TProgressRec pr;
  pr.Aborting = &aborting;
  DecodeTIFFStream(&b, s, numi, p, pr, true, alpha, false, true, false, false, nullptr);
  if (aborting || int64_t(p.Width) * p.Height > 65536 || p.Width <= 0 || p.Height <= 0) return;
  s.Seek(0, soBeginning);
  DecodeTIFFStream(&b, s, numi, p, pr, false, alpha, false, true, false, false, nullptr);
  if (aborting || b.IsEmpty()) return;
  const TIEPixelFormat pf = b.PixelFormat();
  // Palettes and other layouts are written through true colour.
  if (pf != ie1g && pf != ie8g && pf != ie16g && pf != ie24RGB) b.SetPixelFormat(ie24RGB);
  for (TIOTIFFCompression c : LosslessCompressions(b.PixelFormat())) Require(WriteAndReadBack(b, c));
}

}  // namespace pwkfuzz
