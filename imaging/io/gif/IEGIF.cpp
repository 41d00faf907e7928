#include "imaging/io/gif/IEGIF.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/EncodingTools.h"
#include "framework/SaveFile.h"
#include "imaging/core/bitmap/IEQuantizer.h"
#include "imaging/core/proc/IEProcUtils.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/gif/IEGIFLZW.h"

namespace {

void Report(TProgressRec& Progress, int32_t per) {
  if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, per);
}

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// A colour table as read: r, g, b on disk, TRGB in memory.
std::vector<TRGB> ReadTable(TStream& s, int32_t count, bool& ok) {
  std::vector<uint8_t> raw(size_t(count) * 3);
  ok = s.Read(raw.data(), int32_t(raw.size())) == int32_t(raw.size());
  std::vector<TRGB> t(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    t[size_t(i)].r = raw[size_t(i) * 3];
    t[size_t(i)].g = raw[size_t(i) * 3 + 1];
    t[size_t(i)].b = raw[size_t(i) * 3 + 2];
  }
  return t;
}

// Skips sub-blocks up to the terminator (or the stream's end).
void SkipSubBlocks(TStream& s) {
  const int64_t size = s.GetSize();
  for (;;) {
    uint8_t n = 0;
    if (s.Read(&n, 1) != 1 || n == 0) return;
    const int64_t pos = s.GetPosition();
    if (pos + n >= size) {
      s.Seek(0, soEnd);
      return;
    }
    s.Seek(n, soCurrent);
  }
}

bool IsBlackWhite(const std::vector<TRGB>& t) {
  return t.size() == 2 && t[0].r == 0 && t[0].g == 0 && t[0].b == 0 && t[1].r == 255 && t[1].g == 255 &&
         t[1].b == 255;
}

TGIFLZWDecompFunc DecompressorOf(const TIOParamsVals& Params) {
  if (Params.GIF_LZWDecompFunc) return reinterpret_cast<TGIFLZWDecompFunc>(Params.GIF_LZWDecompFunc);
  return reinterpret_cast<TGIFLZWDecompFunc>(GetIEGlobalSettings().DefGIF_LZWDECOMPFUNC);
}

// The decoded rows of one frame into the bitmap's format: paletted rows are decoded in place,
// others through one row of indices; transparent indices clear the mask.
class TGIFFrameRows final : public TGIFRowSink {
 public:
  TGIFFrameRows(TIEBitmap* Bitmap, TIEPixelFormat Format, int32_t Width, const std::vector<TRGB>& Table, TIEMask* Mask,
                int32_t TranspIndex, std::atomic<bool>* Abort)
      : FBitmap(Bitmap), FFormat(Format), FWidth(Width), FMask(Mask), FTransp(TranspIndex), FAbort(Abort),
        FScratch(size_t(Width)) {
    // Indices past the table are black.
    for (int32_t i = 0; i < 256; ++i) FLut[i] = i < int32_t(Table.size()) ? Table[size_t(i)] : TRGB{};
  }
  uint8_t* Row(int32_t y) override {
    if (FBitmap && FFormat == ie8p) {
      uint8_t* row = FBitmap->ScanLine(y);
      if (row) return row;
      FAbort->store(true);
    }
    return FScratch.data();
  }
  void RowDone(int32_t y) override {
    const bool inPlace = FBitmap && FFormat == ie8p;
    const uint8_t* src = inPlace ? FBitmap->ScanLine(y) : FScratch.data();
    if (!src) src = FScratch.data();
    if (FMask) {
      uint8_t* m = FMask->GetScanLine(y);
      for (int32_t x = 0; x < FWidth; ++x)
        if (src[x] == FTransp) m[x] = 0;
    }
    if (!FBitmap || inPlace) return;
    uint8_t* row = FBitmap->ScanLine(y);
    if (!row) {
      FAbort->store(true);
      return;
    }
    const int32_t w = FWidth;
    switch (FFormat) {
      case ie1g:
        std::memset(row, 0, size_t((w + 7) / 8));
        for (int32_t x = 0; x < w; ++x)
          if (src[x] == 1) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        break;
      case ie24RGB:
        for (int32_t x = 0; x < w; ++x) {
          const TRGB& c = FLut[src[x]];
          row[x * 3] = c.b, row[x * 3 + 1] = c.g, row[x * 3 + 2] = c.r;
        }
        break;
      default:
        for (int32_t x = 0; x < w; ++x) {
          uint8_t* p = row + x * 4;
          const TRGB& c = FLut[src[x]];
          p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;
        }
        break;
    }
  }

 private:
  TIEBitmap* FBitmap;
  TIEPixelFormat FFormat;
  int32_t FWidth;
  TIEMask* FMask;
  int32_t FTransp;
  std::atomic<bool>* FAbort;
  std::vector<uint8_t> FScratch;
  TRGB FLut[256];
};

}  // namespace

bool IsGIFStream(TStream& Stream) {
  char b[3] = {};
  const int32_t got = Stream.Read(b, 3);
  if (got > 0) Stream.Seek(-int64_t(got), soCurrent);
  return got == 3 && std::memcmp(b, "GIF", 3) == 0;
}

void DecodeGIFStream(TStream& Stream, TIEBitmap* Bitmap, int32_t& FrameCount, TIOParamsVals& Params,
                     TProgressRec& Progress, bool ParamsOnly, TIEMask*& Mask, bool IgnoreTransparency) {
  std::atomic<bool> localAbort{false};
  std::atomic<bool>* abortFlag = Progress.Aborting ? Progress.Aborting : &localAbort;
  auto aborting = [&] { return abortFlag->load(); };
  FrameCount = 0;
  Report(Progress, 0);
  if (aborting()) return;
  try {
    uint8_t hdr[13];
    if (Stream.Read(hdr, 13) != 13 || std::memcmp(hdr, "GIF", 3) != 0) {
      abortFlag->store(true);
      return;
    }
    Params.GIF_Version.assign(reinterpret_cast<const char*>(hdr), 6);
    Params.GIF_WinWidth = Le16(hdr + 6);
    Params.GIF_WinHeight = Le16(hdr + 8);
    Params.GIF_Ratio = hdr[12];
    const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
    Params.SetDpiX(gs.DefaultDPIX);
    Params.SetDpiY(gs.DefaultDPIY);
    Params.SamplesPerPixel = 1;
    std::vector<TRGB> global;
    int32_t globalBits = 0;
    if (hdr[10] & 0x80) {
      globalBits = (hdr[10] & 7) + 1;
      bool ok = false;
      global = ReadTable(Stream, 1 << globalBits, ok);
      if (!ok) {
        abortFlag->store(true);
        return;
      }
      if (hdr[11] < global.size()) Params.GIF_Background = global[hdr[11]];
    }
    const int32_t wanted = Params.GIF_ImageIndex();
    uint8_t gce[4] = {0, 0, 0, 0};  // packed, delay (2), transparent index
    bool done = false;
    while (!done && !aborting()) {
      uint8_t b = 0;
      if (Stream.Read(&b, 1) != 1 || b == ';') break;
      if (b == '!') {
        uint8_t label = 0;
        if (Stream.Read(&label, 1) != 1) break;
        if (label == 0xF9 && FrameCount == wanted) {
          // Packed byte, delay and transparent index from the block's first four bytes; a
          // block of another size is walked by its own length, so the blocks after it stay
          // in step.
          uint8_t size = 0;
          if (Stream.Read(&size, 1) != 1) break;
          uint8_t block[255] = {};
          if (Stream.Read(block, size) != size) break;
          std::memcpy(gce, block, 4);
          if (size != 0) SkipSubBlocks(Stream);
        } else if (label == 0xFE) {
          for (;;) {
            uint8_t n = 0;
            if (Stream.Read(&n, 1) != 1 || n == 0) break;
            std::string text(n, '\0');
            const int32_t got = Stream.Read(text.data(), n);
            text.resize(size_t(std::max(got, 0)));
            const size_t z = text.find('\0');
            if (z != std::string::npos) text.resize(z);
            Params.GIF_Comments().Add(EncodingTools::Windows1252ToUTF8(text));
            if (got < n) break;
          }
        } else {
          SkipSubBlocks(Stream);
        }
        continue;
      }
      if (b != ',') continue;
      uint8_t d[9];
      if (Stream.Read(d, 9) != 9) break;
      std::vector<TRGB> local;
      int32_t localBits = 0;
      if (d[8] & 0x80) {
        localBits = (d[8] & 7) + 1;
        bool ok = false;
        local = ReadTable(Stream, 1 << localBits, ok);
        if (!ok) break;
      }
      if (FrameCount != wanted) {
        uint8_t cs = 0;
        if (Stream.Read(&cs, 1) != 1) break;
        SkipSubBlocks(Stream);
        ++FrameCount;
        continue;
      }
      Report(Progress, 30);
      const std::vector<TRGB>& table = localBits ? local : global;
      const int32_t transpIndex = gce[3];
      if (transpIndex < int32_t(table.size())) Params.GIF_TranspColor = table[size_t(transpIndex)];
      const int32_t w = Le16(d + 4), h = Le16(d + 6);
      Params.GIF_XPos = Le16(d);
      Params.GIF_YPos = Le16(d + 2);
      Params.Width = Params.OriginalWidth = w;
      Params.Height = Params.OriginalHeight = h;
      Params.GIF_DelayTime = Le16(gce + 1);
      Params.GIF_FlagTranspColor = (gce[0] & 1) != 0;
      Params.GIF_Interlaced = (d[8] & 0x40) != 0;
      Params.GIF_Action = TIEGIFAction((gce[0] >> 2) & 7);
      // The default decoder is driven in parts: the code size and the amount of data are
      // checked before any pixel memory, and rows go straight to the bitmap.
      TGIFLZWDecompFunc decomp = DecompressorOf(Params);
      const bool own = decomp == &GIFLZWDecompress;
      TGIFLZWData data;
      std::vector<uint8_t> index;
      if (ParamsOnly) {
        uint8_t cs = 0;
        if (Stream.Read(&cs, 1) == 1) SkipSubBlocks(Stream);
      } else {
        // The size is checked against the limits before any buffer.
        if (!IEImageSizeAllowed(w, h, 8) || !IEImageSizeAllowed(w, h, 32)) {
          abortFlag->store(true);
          break;
        }
        if (own) {
          if (!ReadGIFLZWData(Stream, data)) {
            abortFlag->store(true);
            break;
          }
          // A cut frame loads with its missing pixels as index 0, but a large picture the
          // data cannot fill even in theory is a header's claim, not a picture.
          if (data.Count > 0 && !IEDataCanFillPicture(int64_t(w) * h, GIFLZWMaxPixels(data), int64_t(w) * h, 1)) {
            abortFlag->store(true);
            break;
          }
        } else {
          index.assign(size_t(w) * size_t(h), 0);
          const int64_t before = Stream.GetPosition();
          if (decomp) decomp(&Stream, h, w, Params.GIF_Interlaced, index.data());
          if (!decomp || Stream.GetPosition() == before) {
            abortFlag->store(true);
            break;
          }
        }
        Report(Progress, 70);
      }
      // The frame's palette for the caller: 2^bits entries, black where the file has none.
      const int32_t bits = localBits ? localBits : globalBits ? globalBits : 8;
      std::vector<TRGB> map(size_t(1) << bits);
      std::copy(table.begin(), table.begin() + std::min(table.size(), map.size()), map.begin());
      Params.FreeColorMap();
      Params.SetColorMap(map.data(), int32_t(map.size()));
      Params.BitsPerSample = bits;
      if (!ParamsOnly) {
        const bool bw = IsBlackWhite(table);
        const int64_t left = Stream.GetSize() - Stream.GetPosition();
        if (!bw && (w > 65000 || h > 65000) && left < 2000) {
          abortFlag->store(true);
          break;
        }
        TIEPixelFormat pf;
        if (Params.IsNativePixelFormat) pf = bw ? ie1g : ie8p;
        else {
          pf = Bitmap ? Bitmap->PixelFormat() : ie24RGB;
          if (pf == ie1g && !bw) pf = ie24RGB;
          if (pf != ie1g && pf != ie8p && pf != ie24RGB && pf != ie32RGB) pf = ie24RGB;
        }
        if (Bitmap && !Bitmap->Allocate(w, h, pf)) {
          abortFlag->store(true);
          break;
        }
        const bool transp = Params.GIF_FlagTranspColor && !IgnoreTransparency;
        if (transp) {
          if (!Mask) Mask = new TIEMask();
          Mask->AllocateBits(w, h, 8);
          Mask->Fill(255);
        }
        TGIFFrameRows rows(Bitmap, pf, w, table, transp ? Mask : nullptr, transpIndex, abortFlag);
        if (own) {
          if (data.Count > 0 && !DecodeGIFLZWRows(data, h, w, Params.GIF_Interlaced, rows, true)) {
            Stream.SetPosition(data.Start);
            abortFlag->store(true);
            break;
          }
          if (data.Count == 0) {
            // No data at all: every pixel is index 0.
            for (int32_t y = 0; y < h && !aborting(); ++y) {
              std::memset(rows.Row(y), 0, size_t(w));
              rows.RowDone(y);
            }
          }
        } else {
          for (int32_t y = 0; y < h && !aborting(); ++y) {
            std::memcpy(rows.Row(y), index.data() + size_t(y) * size_t(w), size_t(w));
            rows.RowDone(y);
          }
        }
        if (transp) {
          Mask->SyncFull();
          if (Mask->Full()) {
            delete Mask;
            Mask = nullptr;
          }
        }
      }
      ++FrameCount;
    }
    Params.SetImageCount(FrameCount);
    if (!aborting()) Report(Progress, 100);
  } catch (...) {
    // Codecs never raise on file data: a failing stream ends the read as damage does.
    abortFlag->store(true);
  }
}

// ---- writing ----

namespace {

TGIFLZWCompFunc CompressorOf(const TIOParamsVals& Params) {
  if (Params.GIF_LZWCompFunc) return reinterpret_cast<TGIFLZWCompFunc>(Params.GIF_LZWCompFunc);
  return reinterpret_cast<TGIFLZWCompFunc>(GetIEGlobalSettings().DefGIF_LZWCOMPFUNC);
}

void Put(std::string& s, const void* p, size_t n) { s.append(static_cast<const char*>(p), n); }
void Put16(std::string& s, int32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
void PutTable(std::string& s, const std::vector<TRGB>& t) {
  for (const TRGB& c : t) {
    s += char(c.r);
    s += char(c.g);
    s += char(c.b);
  }
}

// More than two distinct colours in an image (24-bit rows).
bool MoreThanTwoColours(TIEBitmap* b) {
  TRGB seen[2];
  int32_t n = 0;
  for (int32_t y = 0; y < b->Height(); ++y)
    for (int32_t x = 0; x < b->Width(); ++x) {
      const TRGB c = b->GetPixels(x, y);
      bool known = false;
      for (int32_t i = 0; i < n; ++i) known = known || seen[i] == c;
      if (known) continue;
      if (n == 2) return true;
      seen[n++] = c;
    }
  return false;
}

// One frame ready to write: its table of 2^Bits entries, indices, and the special indices.
struct TGIFFrameData {
  std::unique_ptr<TIEBitmap> owned;
  TIEBitmap* work = nullptr;
  int32_t bits = 8;
  int32_t n = 256;  // usable colours
  bool alpha = false;
  std::vector<TRGB> table;
  std::vector<uint8_t> index;
  int32_t transpIndex = 0, bgIndex = 0;
};

// Insertion keeps a many-coloured picture at 8 bits instead of forcing it to 1 bit.
bool PrepareFrame(TIEBitmap* Bitmap, TIOParamsVals& Params, bool Insertion, TGIFFrameData& f) {
  if (!Bitmap || Bitmap->IsEmpty() || Bitmap->Width() > 65535 || Bitmap->Height() > 65535) return false;
  // A GIF holds at most 8 bits per pixel; the header cannot say more.
  f.bits = Params.BitsPerSample >= 1 && Params.BitsPerSample <= 8 ? Params.BitsPerSample : 8;
  TIEPixelFormat pf = Bitmap->PixelFormat();
  if (f.bits == 1 && pf != ie1g && Insertion && MoreThanTwoColours(Bitmap)) f.bits = 8;
  if (f.bits == 1) {
    if (pf == ie1g) f.work = Bitmap;
    else {
      f.owned = std::make_unique<TIEBitmap>(Bitmap->Width(), Bitmap->Height(), ie1g);
      f.owned->CopyAndConvertFormat(Bitmap);
      f.work = f.owned.get();
    }
  } else if (pf == ie8p || pf == ie24RGB) {
    f.work = Bitmap;
  } else {
    // Rows are read as 24-bit pixels below: other formats are converted on a copy.
    f.owned = std::make_unique<TIEBitmap>(Bitmap->Width(), Bitmap->Height(), ie24RGB);
    f.owned->CopyAndConvertFormat(Bitmap);
    f.work = f.owned.get();
  }
  if (f.work->IsEmpty()) return false;
  const int32_t w = f.work->Width(), h = f.work->Height();
  if (!IEImageSizeAllowed(w, h, 8)) return false;
  f.n = 1 << f.bits;
  f.alpha = Bitmap->HasAlphaChannel();
  if (f.alpha) {
    f.n -= 1;
    Params.GIF_FlagTranspColor = true;
  }
  f.table.assign(size_t(1) << f.bits, TRGB{});
  f.index.assign(size_t(w) * size_t(h), 0);
  const TIEPixelFormat wpf = f.work->PixelFormat();
  std::unique_ptr<TIEQuantizer> q;
  auto nearest = [&](const TRGB& c) { return FindNearestPaletteColor(f.table.data(), f.n, c); };
  if (wpf == ie1g) {
    f.table[1] = TRGB{255, 255, 255};
    if (f.alpha && f.n < 2) f.table[1] = TRGB{};
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) f.index[size_t(y) * w + x] = f.work->GetPixels_ie1g(x, y) ? 1 : 0;
  } else if (wpf == ie8p) {
    // The picture's own palette and indices; indices past the usable colours go to the
    // nearest usable entry.
    for (int32_t i = 0; i < f.n && i < f.work->GetPaletteLength(); ++i) f.table[size_t(i)] = f.work->GetPalette(i);
    int32_t remap[256];
    for (int32_t i = 0; i < 256; ++i)
      remap[i] = i < f.n ? i : nearest(i < f.work->GetPaletteLength() ? f.work->GetPalette(i) : TRGB{});
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = f.work->ScanLine(y);
      for (int32_t x = 0; x < w; ++x) f.index[size_t(y) * w + x] = uint8_t(remap[row[x]]);
    }
  } else {
    q = std::make_unique<TIEQuantizer>(f.work, f.table.data(), f.n);
    for (int32_t y = 0; y < h; ++y) {
      const TRGB* row = reinterpret_cast<const TRGB*>(f.work->ScanLine(y));
      for (int32_t x = 0; x < w; ++x) {
        int32_t i = q->GetRGBIndex(row[x]);
        if (i < 0 || i >= f.n) i = nearest(row[x]);
        f.index[size_t(y) * w + x] = uint8_t(i);
      }
    }
  }
  if (f.alpha) {
    TIEBitmap* a = Bitmap->AlphaChannel();
    for (int32_t y = 0; y < h && a; ++y) {
      const uint8_t* ar = a->ScanLine(y);
      for (int32_t x = 0; x < w; ++x)
        if (ar[x] != 255) f.index[size_t(y) * w + x] = uint8_t(f.n);
    }
    f.table[size_t(f.n)] = TRGB{};
  }
  auto indexOf = [&](const TRGB& c) {
    if (q && wpf == ie24RGB) {
      const int32_t i = q->GetRGBIndex(c);
      if (i >= 0 && i < f.n) return i;
    }
    return nearest(c);
  };
  f.bgIndex = indexOf(Params.GIF_Background);
  f.transpIndex = f.alpha ? f.n : indexOf(Params.GIF_TranspColor);
  return true;
}

void PutControl(std::string& s, const TIOParamsVals& Params, const TGIFFrameData& f) {
  s += "\x21\xF9\x04";
  s += char((Params.GIF_FlagTranspColor ? 1 : 0) | ((int32_t(Params.GIF_Action) & 7) << 2));
  Put16(s, Params.GIF_DelayTime);
  s += char(f.transpIndex);
  s += '\0';
}

// The LZW data of the frame into s; false without a compressor.
bool PutData(std::string& s, const TIOParamsVals& Params, const TGIFFrameData& f) {
  TGIFLZWCompFunc comp = CompressorOf(Params);
  if (!comp) return false;
  TMemoryStream m;
  comp(&m, f.work->Height(), f.work->Width(), Params.GIF_Interlaced, f.index.data(), f.bits);
  Put(s, m.Memory(), size_t(m.GetSize()));
  return true;
}

// Copies sub-blocks up to and including the terminator; false when the data ends first
// (what there was is copied).
bool CopySubBlocks(const std::string& in, size_t& p, std::string& out) {
  for (;;) {
    if (p >= in.size()) return false;
    const uint8_t n = uint8_t(in[p]);
    const size_t avail = std::min<size_t>(size_t(n) + 1, in.size() - p);
    out.append(in, p, avail);
    p += avail;
    if (avail < size_t(n) + 1) return false;
    if (n == 0) return true;
  }
}

// The whole of a GIF file, "" when it cannot be read.
std::string ReadFile(const std::string& FileName) {
  try {
    TIEWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    return ReadRemainingBytes(f);
  } catch (...) {
    return "";
  }
}

void ReplaceFile(const std::string& FileName, const std::string& Bytes) {
  TSaveFile::Save(FileName, [&](TStream& f) { f.WriteBuffer(Bytes.data(), int64_t(Bytes.size())); });
}

// The header with version 89a and the global table; p is left after them. False when the
// bytes are not a GIF or end inside the global table.
bool CopyHead(const std::string& in, size_t& p, std::string& out) {
  if (in.size() < 13 || in.compare(0, 3, "GIF") != 0) return false;
  out = "GIF89a" + in.substr(6, 7);
  p = 13;
  if (uint8_t(in[10]) & 0x80) {
    // A table cut by the end of the data would take the bytes written after it.
    const size_t n = size_t(3) << ((uint8_t(in[10]) & 7) + 1);
    if (n > in.size() - p) return false;
    out.append(in, p, n);
    p += n;
  }
  return true;
}

}  // namespace

void EncodeGIFStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
  std::atomic<bool> localAbort{false};
  std::atomic<bool>* abortFlag = Progress.Aborting ? Progress.Aborting : &localAbort;
  Report(Progress, 0);
  if (abortFlag->load()) return;
  try {
    TGIFFrameData f;
    if (!PrepareFrame(Bitmap, Params, false, f)) {
      abortFlag->store(true);
      return;
    }
    Report(Progress, 30);
    if (abortFlag->load()) return;
    std::string s = Params.GIF_Version.substr(0, 6);
    s.resize(6, '\0');
    Put16(s, f.work->Width());
    Put16(s, f.work->Height());
    s += char(0x80 | (f.bits - 1) << 4 | (f.bits - 1));
    s += char(f.bgIndex);
    s += '\0';
    PutTable(s, f.table);
    PutControl(s, Params, f);
    s += ',';
    Put16(s, Params.GIF_XPos);
    Put16(s, Params.GIF_YPos);
    Put16(s, f.work->Width());
    Put16(s, f.work->Height());
    s += char(Params.GIF_Interlaced ? 0x40 : 0);
    Report(Progress, 70);
    if (abortFlag->load()) {
      Stream.WriteBuffer(s.data(), int64_t(s.size()));
      return;
    }
    if (!PutData(s, Params, f)) {
      abortFlag->store(true);
      return;
    }
    // Comments: each entry in sub-blocks of at most 255 bytes; an empty entry has none
    // (a zero-length sub-block would end the extension).
    s += "\x21\xFE";
    TStringList& comments = Params.GIF_Comments();
    for (int32_t i = 0; i < comments.GetCount(); ++i) {
      const std::string a = EncodingTools::UTF8ToWindows1252(comments.Get(i));
      for (size_t at = 0; at < a.size(); at += 255) {
        const size_t n = std::min<size_t>(255, a.size() - at);
        s += char(n);
        s.append(a, at, n);
      }
    }
    s += '\0';
    s += ';';
    Stream.WriteBuffer(s.data(), int64_t(s.size()));
    Report(Progress, 100);
  } catch (...) {
    abortFlag->store(true);
  }
}

int32_t InsertGIFFrameToStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
  std::atomic<bool> localAbort{false};
  std::atomic<bool>* abortFlag = Progress.Aborting ? Progress.Aborting : &localAbort;
  Report(Progress, 0);
  if (abortFlag->load()) return 0;
  try {
    const int64_t start = Stream.GetPosition();
    const std::string in = ReadRemainingBytes(Stream);
    std::string out;
    size_t p = 0;
    if (!CopyHead(in, p, out)) {
      // Not a GIF: nothing is written, and the caller learns that nothing was inserted.
      Stream.SetPosition(start);
      abortFlag->store(true);
      return 0;
    }
    TGIFFrameData f;
    if (!PrepareFrame(Bitmap, Params, true, f)) {
      abortFlag->store(true);
      return 0;
    }
    Report(Progress, 30);
    const int32_t wanted = Params.GIF_ImageIndex();
    int32_t i = 0;
    bool emitted = false;
    auto emit = [&]() -> bool {
      PutControl(out, Params, f);
      out += ',';
      Put16(out, Params.GIF_XPos);
      Put16(out, Params.GIF_YPos);
      Put16(out, f.work->Width());
      Put16(out, f.work->Height());
      out += char(0x80 | (Params.GIF_Interlaced ? 0x40 : 0) | (f.bits - 1));
      PutTable(out, f.table);
      if (!PutData(out, Params, f)) return false;
      emitted = true;
      ++i;
      return true;
    };
    bool ok = true;
    while (ok) {
      if (p >= in.size() || in[p] == ';') {
        if (!emitted && i == wanted) ok = emit();
        out += ';';
        break;
      }
      const char b = in[p];
      if (b == '!') {
        if (p + 1 < in.size() && uint8_t(in[p + 1]) == 0xF9 && !emitted && i == wanted) ok = emit();
        std::string block(in, p, std::min<size_t>(2, in.size() - p));
        p += 2;
        // An extension cut by the end of the data is left out: its open sub-block would
        // swallow whatever follows it in the copy.
        if (CopySubBlocks(in, p, block)) out += block;
        else p = in.size();
      } else if (b == ',') {
        // A frame without its own control block still gets the new frame before it.
        if (!emitted && i == wanted) ok = emit();
        if (!ok) break;
        if (p + 10 > in.size()) {
          ok = false;
          break;
        }
        const uint8_t flags = uint8_t(in[p + 9]);
        size_t len = 10 + ((flags & 0x80) ? size_t(3) << ((flags & 7) + 1) : 0) + 1;
        if (p + len > in.size()) {
          ok = false;
          break;
        }
        out.append(in, p, len);
        p += len;
        if (!CopySubBlocks(in, p, out)) {
          ok = false;
          break;
        }
        ++i;
        if (!emitted && i == wanted) {
          Report(Progress, 70);
          ok = emit();
        }
      } else {
        ++p;
      }
    }
    if (!ok) {
      abortFlag->store(true);
      return 0;
    }
    Stream.SetPosition(start);
    Stream.WriteBuffer(out.data(), int64_t(out.size()));
    Stream.SetSize(start + int64_t(out.size()));
    Report(Progress, 100);
    return i;
  } catch (...) {
    abortFlag->store(true);
    return 0;
  }
}

int32_t InsertGIFFrameToFile(const std::string& FileName, TIEBitmap* Bitmap, TIOParamsVals& Params,
                             TProgressRec& Progress) {
  std::unique_ptr<TSaveFile> failed;  // a commit that failed while writing the file in place
  try {
    // The frame goes into a copy of the file, which replaces it only when complete.
    auto file = std::make_unique<TSaveFile>(FileName, true);
    const int32_t r = InsertGIFFrameToStream(file->Stream(), Bitmap, Params, Progress);
    // Nothing inserted, or a failure: the file stays as it was.
    if (r == 0 || Progress.IsAborting()) return r;
    if (file->Commit()) return r;
    Progress.SetAborting();
    failed = std::move(file);
  } catch (...) {
    Progress.SetAborting();
    return 0;
  }
  // What became of the file reaches the caller.
  failed->RaiseIfWrittenInPlace();
  return 0;
}

int32_t DeleteGIFFrame(const std::string& FileName, int32_t Index, bool Save) {
  const std::string in = ReadFile(FileName);
  std::string out;
  size_t p = 0;
  if (!CopyHead(in, p, out)) return 0;
  int32_t i = 0, kept = 0;
  bool whole = true;
  for (;;) {
    if (p >= in.size() || in[p] == ';') break;
    const char b = in[p];
    if (b == '!') {
      std::string block(in, p, std::min<size_t>(2, in.size() - p));
      p += 2;
      whole = CopySubBlocks(in, p, block) && whole;
      const bool dropped = block.size() > 1 && uint8_t(block[1]) == 0xF9 && i == Index;
      if (!dropped) out += block;
      if (!whole) break;
    } else if (b == ',') {
      std::string frame;
      if (p + 10 > in.size()) {
        whole = false;
        break;
      }
      const uint8_t flags = uint8_t(in[p + 9]);
      const size_t len = 10 + ((flags & 0x80) ? size_t(3) << ((flags & 7) + 1) : 0) + 1;
      if (p + len > in.size()) {
        whole = false;
        break;
      }
      frame.append(in, p, len);
      p += len;
      if (!CopySubBlocks(in, p, frame)) {
        whole = false;
        break;
      }
      if (i != Index) {
        out += frame;
        ++kept;
      }
      ++i;
    } else {
      ++p;
    }
  }
  out += ';';
  // A cut copy would lose the frames after the damage: the file is replaced only by a
  // whole one.
  if (Save && whole) ReplaceFile(FileName, out);
  return kept;
}

void WriteGIFLoopExtension(const std::string& FileName, uint16_t LoopCount, int32_t MinWidth, int32_t MinHeight) {
  const std::string in = ReadFile(FileName);
  std::string out;
  size_t p = 0;
  if (!CopyHead(in, p, out)) return;
  const int32_t w = std::max<int32_t>(Le16(reinterpret_cast<const uint8_t*>(out.data()) + 6), MinWidth);
  const int32_t h = std::max<int32_t>(Le16(reinterpret_cast<const uint8_t*>(out.data()) + 8), MinHeight);
  std::string screen;
  Put16(screen, std::min(w, 65535));
  Put16(screen, std::min(h, 65535));
  out.replace(6, 4, screen);
  out += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
  Put16(out, LoopCount);
  out += '\0';
  if (in.compare(p, 14, std::string("\x21\xFF\x0BNETSCAPE2.0", 14)) == 0 && p + 19 <= in.size()) p += 19;
  out.append(in, p, std::string::npos);
  ReplaceFile(FileName, out);
}
