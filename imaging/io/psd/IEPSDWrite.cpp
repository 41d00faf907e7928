/*
 * Writes a bitmap and its optional layers to a seekable stream as a PSD or large-document PSD,
 * section by section in file order. Sizes not known in advance go out as zeros and are filled in
 * later through TPSDOut::At, so placeholder and final value must have the same width. Pixels pass
 * row by row from ChannelRow, which puts them in file order, to PackRow, which compresses them;
 * the packed sizes then fill the row table in front of the data. EncodePSDStream drives this and
 * turns each exception into the abort flag, leaving in the stream what was already written.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "imaging/io/psd/IEPSD.h"

namespace {

// A count the file cannot hold (a version-1 16-bit row count or 32-bit length, more
// than 32767 layers): the write stops with the abort flag.
struct TPSDOverflow {};

class TPSDOut {
 public:
  TPSDOut(TStream& s, bool v2) : fS(s), fV2(v2) {}
  int64_t Pos() { return fS.GetPosition(); }
  void Bytes(const void* p, int64_t n) { fS.WriteBuffer(p, n); }
  void U8(uint32_t v) {
    const uint8_t b = uint8_t(v);
    Bytes(&b, 1);
  }
  void U16(uint32_t v) {
    // Without this check a version 1 row that packs to more than 65535 bytes would get a truncated
    // count and make the following rows unreadable.
    if (v > 0xFFFF) throw TPSDOverflow();
    const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    Bytes(b, 2);
  }
  void U32(uint64_t v) {
    if (v > 0xFFFFFFFFu) throw TPSDOverflow();
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    Bytes(b, 4);
  }
  void U64(uint64_t v) {
    // High half first, as the file is big-endian; neither half can exceed 32 bits, so U64 never
    // throws the overflow itself.
    U32(v >> 32);
    U32(v & 0xFFFFFFFFu);
  }
  // A length field: 32-bit in version 1, 64-bit in version 2.
  void Len(uint64_t v) { fV2 ? U64(v) : U32(v); }
  // A row byte count: 16-bit in version 1, 32-bit in version 2.
  void Count(uint64_t v) { fV2 ? U32(v) : U16(v); }
  int32_t LenSize() const { return fV2 ? 8 : 4; }
  int32_t CountSize() const { return fV2 ? 4 : 2; }
  // Writes at an earlier position and comes back.
  template <class F>
  void At(int64_t pos, F write) {
    // If write throws, the position is not restored; the exception ends the whole encode, so
    // nothing is written after it.
    const int64_t here = Pos();
    fS.SetPosition(pos);
    write();
    fS.SetPosition(here);
  }
  void Skip(int64_t n) {
    // Real zero bytes are written, not a seek, so the stream grows and At can later return to the
    // reserved space.
    const std::vector<uint8_t> zero(size_t(n), 0);
    Bytes(zero.data(), n);
  }

 private:
  TStream& fS;
  bool fV2;
};

// Mode, bits per sample and channel count as the header stores them. The default mode of -1 marks
// a pixel format that cannot be written.
struct TModeOf {
  int32_t mode = -1, bits = 0, channels = 0;
};

TModeOf ModeOf(TIEPixelFormat pf) {
  switch (pf) {
    case ie1g: return {0, 1, 1};
    case ie8p: return {2, 8, 1};
    case ie8g: return {1, 8, 1};
    case ie16g: return {1, 16, 1};
    case ie24RGB: return {3, 8, 3};
    case ie48RGB: return {3, 16, 3};
    case ie32RGB: return {3, 8, 4};
    case ieCMYK: return {4, 8, 4};
    case ieCIELab: return {9, 8, 3};
    default: return {};
  }
}

// The inverse of ModeOf except for ie32RGB: it maps to mode 3 with 8 bits, which comes back as
// ie24RGB, so layers of such a document carry three colour channels.
TIEPixelFormat FormatForMode(int32_t mode, int32_t bits) {
  switch (mode) {
    case 0: return ie1g;
    case 1: return bits == 16 ? ie16g : ie8g;
    case 2: return ie8p;
    case 3: return bits == 16 ? ie48RGB : ie24RGB;
    case 4: return ieCMYK;
    case 9: return ieCIELab;
    default: return ienull;
  }
}

// PackBits: runs of 4 or more repeat, the rest goes into literal packets of up to 128.
void PackRow(const uint8_t* row, int64_t n, std::vector<uint8_t>& out) {
  out.clear();
  std::vector<uint8_t> lit;
  auto flush = [&] {
    if (lit.empty()) return;
    // A literal packet starts with its length minus one, so 1 to 128 bytes give 0 to 127. The
    // buffer is never allowed past 128, which keeps the value out of the range used for repeats.
    out.push_back(uint8_t(lit.size() - 1));
    out.insert(out.end(), lit.begin(), lit.end());
    lit.clear();
  };
  int64_t i = 0;
  while (i < n) {
    int64_t run = 1;
    while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
    // Pending literals must go out before the repeat packet to keep the byte order. Example: 5 5 5
    // 5 5 7 8 becomes 252 5 for the run (257 - 5), then 1 7 8 for the two literals.
    if (run >= 4) {
      flush();
      out.push_back(uint8_t(257 - run));
      out.push_back(row[i]);
    } else {
      // Runs of one to three bytes join the literals, since a separate packet would save little or
      // nothing.
      for (int64_t k = 0; k < run; ++k) {
        lit.push_back(row[i]);
        if (lit.size() == 128) flush();
      }
    }
    i += run;
  }
  flush();
}

// The bytes of one channel row in file form. Kind: -1 alpha, -2 mask, else channel v.
void ChannelRow(TIEBitmap* b, int32_t y, int32_t kind, int32_t bits, std::vector<uint8_t>& row) {
  const int32_t w = b->Width();
  const TIEPixelFormat pf = b->PixelFormat();
  // Copies one byte per pixel, so the mask must already be ie8g; the layer loop in EncodePSDStream
  // converts it before calling Channel.
  if (kind == -2) {
    const uint8_t* s = b->ScanLine(y);
    row.assign(s, s + w);
    return;
  }
  if (kind == -1) {
    TIEBitmap* a = b->AlphaChannel();
    const uint8_t* s = a->ScanLine(y);
    if (bits == 16) {
      row.resize(size_t(w) * 2);
      for (int32_t x = 0; x < w; ++x) row[size_t(x) * 2] = row[size_t(x) * 2 + 1] = s[x];  // x 257
    } else {
      row.assign(s, s + w);
    }
    return;
  }
  const uint8_t* s = b->ScanLine(y);
  if (pf == ie1g) {
    const int32_t n = (w + 7) / 8;
    row.resize(size_t(n));
    // Bitmap mode in the file uses a set bit for black, the opposite of ie1g, so each byte is
    // inverted.
    for (int32_t i = 0; i < n; ++i) row[size_t(i)] = uint8_t(~s[i]);
    return;
  }
  if (bits == 16) {
    // 48-bit pixels are read red first, unlike the 24-bit ones, so kind is the sample offset
    // directly. Green (1) of pixel 2 lies at byte (2 * 3 + 1) * 2 = 14.
    const int32_t step = pf == ie48RGB ? 3 : 1;
    row.resize(size_t(w) * 2);
    for (int32_t x = 0; x < w; ++x) {
      uint16_t v;
      std::memcpy(&v, s + (int64_t(x) * step + kind) * 2, 2);
      // High byte first whatever the machine's byte order: 0x1234 is stored as 0x12, 0x34.
      row[size_t(x) * 2] = uint8_t(v >> 8);
      row[size_t(x) * 2 + 1] = uint8_t(v);
    }
    return;
  }
  const int32_t bpp = b->BitCount() / 8;
  // Red first: the 24- and 32-bit pixels are stored b, g, r.
  const int32_t byte = (pf == ie24RGB || pf == ie32RGB) && kind < 3 ? 2 - kind : kind;
  // The a and b components are signed in memory and offset by 128 in the file: -128 becomes 0, 0
  // becomes 128 and 127 becomes 255. Lightness is copied unchanged.
  const uint8_t add = pf == ieCIELab && kind > 0 ? 128 : 0;
  row.resize(size_t(w));
  for (int32_t x = 0; x < w; ++x) row[size_t(x)] = uint8_t(s[int64_t(x) * bpp + byte] + add);
}

struct TPSDWriter {
  TPSDOut out;
  TIOParamsVals& params;
  TProgressRec progress;
  // bits must be set before Channel runs, because it is passed on to ChannelRow and decides the
  // sample width of the rows.
  int32_t mode = -1, bits = 0;

  TPSDWriter(TStream& s, TIOParamsVals& p, TProgressRec& pr) : out(s, p.PSD_LargeDocumentFormat), params(p), progress(pr) {}

  void Resource(uint16_t id, const void* data, int64_t n) {
    // Pads the previous resource, whose stored length does not count the pad byte. The last
    // resource gets its pad after all of them are written.
    if (out.Pos() & 1) out.U8(0);
    out.Bytes("8BIM", 4);
    out.U16(id);
    out.U16(0);  // the empty name: length 0 and its pad byte
    out.U32(uint64_t(n));
    out.Bytes(data, n);
  }

  // One channel: compression 1, its row table, the packed rows; returns its byte length.
  int64_t Channel(TIEBitmap* b, int32_t kind) {
    const int64_t start = out.Pos();
    out.U16(1);
    const int64_t table = out.Pos();
    const int32_t h = b->Height();
    // The table precedes the rows but its values are known only after packing, so its space is
    // reserved here and filled below.
    out.Skip(int64_t(h) * out.CountSize());
    std::vector<uint8_t> row, packed;
    std::vector<uint32_t> counts(static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) {
      ChannelRow(b, y, kind, bits, row);
      PackRow(row.data(), int64_t(row.size()), packed);
      out.Bytes(packed.data(), int64_t(packed.size()));
      counts[size_t(y)] = uint32_t(packed.size());
    }
    out.At(table, [&] {
      for (uint32_t c : counts) out.Count(c);
    });
    return out.Pos() - start;
  }
};

// Index 255 is declared transparent only when the alpha channel is 0 exactly where the
// index is 255.
bool IndexTransparency(TIEBitmap* b) {
  TIEBitmap* a = b->AlphaChannelOpt();
  if (!a) return false;
  bool any = false;
  for (int32_t y = 0; y < b->Height(); ++y) {
    const uint8_t* s = b->ScanLine(y);
    const uint8_t* ar = a->ScanLine(y);
    for (int32_t x = 0; x < b->Width(); ++x) {
      // One mismatch in either direction rules transparency out. Only alpha 0 counts as
      // transparent: a pixel with index 3 and alpha 40 passes as opaque.
      if ((s[x] == 255) != (ar[x] == 0)) return false;
      any = any || s[x] == 255;
    }
  }
  // An image that passes but never uses index 255 has nothing transparent, so no resource is
  // needed.
  return any;
}

}  // namespace

void EncodePSDStream(TStream& Stream, TIOParamsVals& Params, TProgressRec& Progress, TIEBitmap* Bitmap,
                     std::vector<TIELayer*>& Layers) {
  std::atomic<bool> localAbort{false};
  // With no flag from the caller the local one takes the stores, so the code below need not test
  // for null.
  std::atomic<bool>* abortFlag = Progress.Aborting ? Progress.Aborting : &localAbort;
  try {
    // Harmonise the layers with the document's mode.
    TIEBitmap* ref = Bitmap ? Bitmap : !Layers.empty() ? Layers[0]->Bitmap : nullptr;
    const TModeOf refMode = ref ? ModeOf(ref->PixelFormat()) : TModeOf{};
    // Checked before the first byte goes out, so an unusable main bitmap leaves the stream
    // untouched, even when there are layers.
    if (!Bitmap || Bitmap->IsEmpty() || ModeOf(Bitmap->PixelFormat()).mode < 0) {
      abortFlag->store(true);
      return;
    }
    if (refMode.mode >= 0) {
      // All layers must share the mode and depth given in the header. The conversion and the
      // resampling below change the caller's layer bitmaps in place. Masks are left out here and
      // become ie8g just before their rows are written.
      const TIEPixelFormat lpf = FormatForMode(refMode.mode, refMode.bits);
      for (TIELayer* l : Layers)
        if (!l->IsMask && l->Bitmap && !l->Bitmap->IsEmpty() && l->Bitmap->PixelFormat() != lpf)
          l->Bitmap->SetPixelFormat(lpf);
      // A layer shown at another size than its bitmap's (masks too) is written as shown:
      // its bitmap is resampled to the display size, with the layer's own filter when it
      // asks for one.
      for (TIELayer* l : Layers) {
        if (!l->Bitmap || l->Bitmap->IsEmpty()) continue;
        const int32_t w = l->Width(), h = l->Height();
        // A display size of zero or less leaves the bitmap at its own size.
        if (w <= 0 || h <= 0 || (w == l->Bitmap->Width() && h == l->Bitmap->Height())) continue;
        l->Bitmap->Resample(w, h, l->UseResampleFilter ? l->ResampleFilter : rfNone, false);
      }
    }
    const TModeOf m = ModeOf(Bitmap->PixelFormat());
    const bool v2 = Params.PSD_LargeDocumentFormat;
    TPSDWriter wr(Stream, Params, Progress);
    wr.mode = m.mode;
    wr.bits = m.bits;
    TPSDOut& out = wr.out;
    // Header.
    out.Bytes("8BPS", 4);
    out.U16(v2 ? 2 : 1);
    out.Skip(6);
    out.U16(uint32_t(m.channels));
    out.U32(uint32_t(Bitmap->Height()));
    out.U32(uint32_t(Bitmap->Width()));
    out.U16(uint32_t(m.bits));
    out.U16(uint32_t(m.mode));
    // Colour mode data.
    if (Bitmap->PixelFormat() == ie8p) {
      out.U32(768);
      uint8_t planes[768];
      // The palette is stored as planes, 256 reds, then greens, then blues, and always in full;
      // entries past the bitmap's palette length take a default TRGB.
      for (int32_t i = 0; i < 256; ++i) {
        const TRGB c = i < Bitmap->GetPaletteLength() ? Bitmap->GetPalette(i) : TRGB{};
        planes[i] = c.r, planes[256 + i] = c.g, planes[512 + i] = c.b;
      }
      out.Bytes(planes, 768);
    } else {
      out.U32(0);
    }
    // Image resources.
    const int64_t resStart = out.Pos();
    // Placeholder for the length of the resource section, filled in once the resources are
    // written.
    out.U32(0);
    {
      std::string r;
      auto be32 = [&](uint32_t v) {
        r += char(v >> 24), r += char(v >> 16), r += char(v >> 8), r += char(v);
      };
      auto be16 = [&](uint32_t v) { r += char(v >> 8), r += char(v); };
      // Resolutions are 16.16 fixed point, so 300 dpi is stored as 0x012C0000. The ones after each
      // value select pixels per inch and inches as display units.
      be32(uint32_t(Params.DpiX()) << 16), be16(1), be16(1), be32(uint32_t(Params.DpiY()) << 16), be16(1), be16(1);
      wr.Resource(1005, r.data(), int64_t(r.size()));
    }
    if (Bitmap->PixelFormat() == ie8p && IndexTransparency(Bitmap)) {
      const uint8_t v[2] = {0, 255};
      wr.Resource(1047, v, 2);
    }
    {
      void* buf = nullptr;
      int32_t len = 0;
      Params.IPTC_Info().SaveToStandardBuffer(buf, len, false);
      // The buffer is ours to free; the holder releases it even if Resource throws.
      std::unique_ptr<void, void (*)(void*)> hold(buf, [](void* p) { std::free(p); });
      if (buf && len > 0) wr.Resource(1028, buf, len);
    }
    if (TIEICC* icc = Params.InputICCProfileIfAny(); icc && icc->Raw() && icc->RawLength() > 0)
      wr.Resource(1039, icc->Raw(), icc->RawLength());
    if (TIEBitmap* th = Params.EXIF_Bitmap(); th && !th->IsEmpty()) {
      TMemoryStream js;
      js.Seek(28, soBeginning);
      TIOParamsVals tp;
      // The thumbnail has its own abort flag, so a failed JPEG encode drops only this resource and
      // not the whole file.
      std::atomic<bool> ab{false};
      TProgressRec tpr;
      tpr.Aborting = &ab;
      // Keeps 28 bytes in front for the thumbnail header, which is filled in after encoding
      // because it holds the compressed size.
      js.SetSize(28);
      js.Seek(28, soBeginning);
      EncodeJPEGStream(js, th, tp, tpr);
      if (!ab) {
        const uint32_t tw = uint32_t(th->Width()), thh = uint32_t(th->Height());
        const uint32_t fields[6] = {1, tw, thh, tw * 3, tw * thh * 3, uint32_t(js.GetSize() - 28)};
        uint8_t* p = static_cast<uint8_t*>(js.Memory());
        for (int32_t i = 0; i < 6; ++i)
          for (int32_t k = 0; k < 4; ++k) p[i * 4 + k] = uint8_t(fields[i] >> (24 - 8 * k));
        // The last two header fields, also big-endian: 24 bits per pixel and 1 plane.
        p[24] = 0, p[25] = 24, p[26] = 0, p[27] = 1;
        wr.Resource(1036, js.Memory(), js.GetSize());
      }
    }
    if (!Params.XMP_Info().empty())
      wr.Resource(1060, Params.XMP_Info().data(), int64_t(Params.XMP_Info().size()));
    if (out.Pos() & 1) out.U8(0);
    // The length does not count its own four bytes.
    const int64_t resLen = out.Pos() - resStart - 4;
    out.At(resStart, [&] { out.U32(uint64_t(resLen)); });
    // Layer and mask information.
    const int64_t lmStart = out.Pos();
    // Without layers this zero stays as the true length of an empty section.
    out.Len(0);
    if (!Layers.empty()) {
      const int64_t infoStart = out.Pos();
      out.Len(0);
      int32_t count = 0;
      for (TIELayer* l : Layers) count += l->IsMask ? 0 : 1;
      // The format treats the count as signed, so the 65535 limit in U16 would be too wide.
      if (count > 32767) throw TPSDOverflow();
      out.U16(uint32_t(count));
      // Links a layer to the places of its channel lengths. The pixel data comes only after the
      // records of all layers, so the lengths must be filled in from the second loop.
      struct TRec {
        TIELayer* layer;
        TIELayer* mask;
        std::vector<std::pair<int32_t, int64_t>> entries;  // kind, length position
      };
      std::vector<TRec> recs;
      for (size_t i = 0; i < Layers.size(); ++i) {
        TIELayer* l = Layers[i];
        if (l->IsMask) continue;
        // A mask belongs to the layer directly before it in the list. A mask at the start, or a
        // second one in a row, has no such layer and is not written.
        TIELayer* mask = i + 1 < Layers.size() && Layers[i + 1]->IsMask ? Layers[i + 1] : nullptr;
        TIEBitmap* b = l->Bitmap;
        const int32_t bw = b ? b->Width() : 0, bh = b ? b->Height() : 0;
        // The rectangle is top, left, bottom, right, with the last two exclusive: top 10 and
        // height 50 give bottom 60. Negative positions go out as two's complement, which is what
        // the casts are for.
        out.U32(uint32_t(l->PosY));
        out.U32(uint32_t(l->PosX));
        out.U32(uint32_t(l->PosY + bh));
        out.U32(uint32_t(l->PosX + bw));
        TRec rec{l, mask, {}};
        const bool alpha = b && b->HasAlphaChannel();
        const int32_t channels = b && !b->IsEmpty() ? ModeOf(b->PixelFormat()).channels : 0;
        // Must equal the number of entry calls below, since a reader uses it to find the end of
        // the entries.
        out.U16(uint32_t(channels + (alpha ? 1 : 0) + (mask ? 1 : 0)));
        auto entry = [&](int32_t kind) {
          // The narrowing makes -1 into 0xFFFF and -2 into 0xFFFE; a direct cast to 32 bits would
          // give values that U16 rejects.
          out.U16(uint32_t(uint16_t(int16_t(kind))));
          rec.entries.emplace_back(kind, out.Pos());
          out.Len(0);
        };
        if (alpha) entry(-1);
        for (int32_t c = 0; c < channels; ++c) entry(c);
        if (mask) entry(-2);
        out.Bytes("8BIMnorm", 8);
        // Opacity 0.5 gives 127.5, cut to 127; values outside 0 to 1 are clamped.
        out.U8(uint32_t(std::clamp(std::trunc(l->Opacity * 255), 0.0, 255.0)));
        out.U8(0);
        out.U8(l->Visible ? 0 : 2);
        out.U8(0);
        const int64_t extraPos = out.Pos();
        out.U32(0);
        // Counts the bytes after the extra length field by hand, so each write below must be
        // matched by an addition.
        int64_t extra = 0;
        if (mask && mask->Bitmap) {
          // Four coordinates, two single bytes and a 16-bit pad make 20 bytes; with the length
          // field itself that is the 24 added to extra.
          out.U32(20);
          out.U32(uint32_t(mask->PosY));
          out.U32(uint32_t(mask->PosX));
          out.U32(uint32_t(mask->PosY + mask->Bitmap->Height()));
          out.U32(uint32_t(mask->PosX + mask->Bitmap->Width()));
          out.U8(0), out.U8(0), out.U16(0);
          extra += 24;
        } else {
          out.U32(0);
          extra += 4;
        }
        // Zero length: no blending ranges.
        out.U32(0);
        extra += 4;
        // The name: at most 255 bytes, padded with 1s to a multiple of 4.
        const std::string name = l->Name.substr(0, 255);
        out.U8(uint32_t(name.size()));
        out.Bytes(name.data(), int64_t(name.size()));
        // The length byte counts towards the multiple of 4: a 5-byte name takes 6 bytes and gets 2
        // pad bytes, a 3-byte name needs none.
        int64_t nameLen = 1 + int64_t(name.size());
        while (nameLen % 4) out.U8(1), ++nameLen;
        extra += nameLen;
        out.At(extraPos, [&] { out.U32(uint64_t(extra)); });
        recs.push_back(std::move(rec));
      }
      int32_t done = 0;
      // Channel data must follow in the same order as the records and their entries, as nothing
      // else in the file links the two.
      for (TRec& rec : recs) {
        for (auto& [kind, lenPos] : rec.entries) {
          TIEBitmap* b = kind == -2 ? rec.mask->Bitmap : rec.layer->Bitmap;
          if (kind == -2 && b->PixelFormat() != ie8g) b->SetPixelFormat(ie8g);
          const int32_t saveBits = wr.bits;
          if (kind == -2) wr.bits = 8;
          // The length includes the two-byte compression code and the row table, not just the
          // packed rows.
          const int64_t n = wr.Channel(b, kind);
          wr.bits = saveBits;
          out.At(lenPos, [&] { out.Len(uint64_t(n)); });
        }
        done += rec.mask ? 2 : 1;
        if (Progress.fOnProgress)
          Progress.fOnProgress(Progress.Sender, int32_t(std::trunc(double(done) / double(Layers.size()) * 100)));
      }
      // Rounds the layer info to an even size. The pad byte is counted in the length, and the
      // length field is itself even, so the parity carries over.
      if ((out.Pos() - infoStart) & 1) out.U8(0);
      const int64_t infoLen = out.Pos() - infoStart - out.LenSize();
      out.At(infoStart, [&] { out.Len(uint64_t(infoLen)); });
      out.U32(0);  // global layer mask information
      // Covers the layer info with its length field and the four zero bytes just written.
      const int64_t lmLen = out.Pos() - lmStart - out.LenSize();
      out.At(lmStart, [&] { out.Len(uint64_t(lmLen)); });
    }
    // The merged image, without alpha, one RLE block.
    out.U16(1);
    const int64_t table = out.Pos();
    const int32_t h = Bitmap->Height();
    const int32_t channels = m.channels;
    // Unlike layer channels, which each have their own code and table, the merged image has one
    // code and one table for all channels, followed by the rows plane by plane.
    out.Skip(int64_t(h) * channels * out.CountSize());
    std::vector<uint8_t> row, packed;
    std::vector<uint32_t> counts(size_t(h) * size_t(channels));
    for (int32_t c = 0; c < channels; ++c) {
      for (int32_t y = 0; y < h; ++y) {
        ChannelRow(Bitmap, y, c, m.bits, row);
        PackRow(row.data(), int64_t(row.size()), packed);
        out.Bytes(packed.data(), int64_t(packed.size()));
        // Counts are grouped by channel: with 100 rows, row 5 of channel 2 is entry 205.
        counts[size_t(c) * h + size_t(y)] = uint32_t(packed.size());
      }
      if (!Layers.empty() && Progress.fOnProgress)
        Progress.fOnProgress(Progress.Sender, int32_t(std::trunc(double(c + 1) / channels * 100)));
    }
    out.At(table, [&] {
      for (uint32_t c : counts) out.Count(c);
    });
  } catch (const TPSDOverflow&) {
    // The function returns normally after a failure, so the caller must look at the flag before
    // using the stream.
    abortFlag->store(true);
  } catch (...) {
    abortFlag->store(true);
  }
}
