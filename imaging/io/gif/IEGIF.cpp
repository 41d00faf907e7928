#include "imaging/io/gif/IEGIF.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/EncodingTools.h"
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
          uint8_t size = 0, term = 0;
          if (Stream.Read(&size, 1) != 1 || Stream.Read(gce, 4) != 4) break;
          Stream.Read(&term, 1);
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
        index.assign(size_t(w) * size_t(h), 0);
        TGIFLZWDecompFunc decomp = DecompressorOf(Params);
        const int64_t before = Stream.GetPosition();
        if (decomp) decomp(&Stream, h, w, Params.GIF_Interlaced, index.data());
        if (!decomp || Stream.GetPosition() == before) {
          abortFlag->store(true);
          break;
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
        // Indices past the table are black; the two-entry black/white form maps 1 to white.
        TRGB lut[256];
        for (int32_t i = 0; i < 256; ++i) lut[i] = i < int32_t(table.size()) ? table[size_t(i)] : TRGB{};
        for (int32_t y = 0; y < h && Bitmap; ++y) {
          uint8_t* row = Bitmap->ScanLine(y);
          if (!row) break;
          const uint8_t* src = index.data() + size_t(y) * size_t(w);
          switch (pf) {
            case ie8p: std::memcpy(row, src, size_t(w)); break;
            case ie1g:
              std::memset(row, 0, size_t((w + 7) / 8));
              for (int32_t x = 0; x < w; ++x)
                if (src[x] == 1) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
              break;
            case ie24RGB:
              for (int32_t x = 0; x < w; ++x) std::memcpy(row + x * 3, &lut[src[x]], 3);
              break;
            default:
              for (int32_t x = 0; x < w; ++x) {
                uint8_t* p = row + x * 4;
                const TRGB& c = lut[src[x]];
                p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;
              }
              break;
          }
          if (aborting()) break;
        }
        if (transp) {
          for (int32_t y = 0; y < h; ++y) {
            const uint8_t* src = index.data() + size_t(y) * size_t(w);
            uint8_t* m = Mask->GetScanLine(y);
            for (int32_t x = 0; x < w; ++x)
              if (src[x] == transpIndex) m[x] = 0;
          }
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
