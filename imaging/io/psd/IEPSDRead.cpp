/*
 * Turns a Photoshop document into bitmaps and layers in one forward pass: header, palette block,
 * image resources, layer section, merged image. DecodePSDStream drives a TPSDReader, whose
 * Resources must run before LayerSection, because a thumbnail found there can switch layer loading
 * off and the transparency index is needed once pixels are decoded. Layer channels and the planes
 * of the merged image go through the same DecodeChannel, which takes raw, run-length or ZIP rows
 * and stores them in the target's pixel format. Failed bounds checks throw TPSDStop; Resources
 * absorbs it, while LayerSection and DecodePSDStream turn it into the abort flag.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "imaging/core/util/IEDocumentBudget.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "imaging/io/psd/IEPSD.h"

namespace {

// Thrown when the data ends or contradicts itself; the read stops with the abort flag.
struct TPSDStop {};

// Big-endian reads from the stream, each checked against the size taken at construction, so a
// length field that points past the end throws TPSDStop instead of giving partial data.
class TPSDIn {
 public:
  TPSDIn(TStream& s) : fS(s), fSize(s.GetSize()) {}
  int64_t Pos() { return fS.GetPosition(); }
  int64_t Size() const { return fSize; }
  int64_t Left() { return std::max<int64_t>(0, fSize - Pos()); }
  void Seek(int64_t p) {
    if (p < 0 || p > fSize) throw TPSDStop();
    fS.SetPosition(p);
  }
  void Skip(int64_t n) {
    if (n < 0 || n > Left()) throw TPSDStop();
    fS.Seek(n, soCurrent);
  }
  void Read(void* p, int64_t n) {
    if (n < 0 || n > Left()) throw TPSDStop();
    if (n && fS.Read(p, int32_t(n)) != int32_t(n)) throw TPSDStop();
  }
  uint8_t U8() {
    uint8_t b;
    Read(&b, 1);
    return b;
  }
  uint16_t U16() {
    uint8_t b[2];
    Read(b, 2);
    return uint16_t(b[0] << 8 | b[1]);
  }
  uint32_t U32() {
    uint8_t b[4];
    Read(b, 4);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  }
  uint64_t U64() {
    // The high half is read in its own statement: the operands of one | expression have no fixed
    // order, and the two reads must follow the file.
    const uint64_t hi = U32();
    return hi << 32 | U32();
  }
  // A 32-bit length in version 1, 64-bit in version 2, as a position-safe count.
  int64_t Len(bool v2) {
    const uint64_t v = v2 ? U64() : U32();
    // Half the 64-bit range is the limit, so that adding a length to a stream position cannot
    // overflow in the callers' end calculations.
    if (v > uint64_t(INT64_MAX / 2)) throw TPSDStop();
    return int64_t(v);
  }
  std::string Bytes(int64_t n) {
    // Tested before the string is made, so a damaged length cannot ask for more memory than the
    // stream has bytes left.
    if (n < 0 || n > Left()) throw TPSDStop();
    std::string s(size_t(n), '\0');
    Read(s.data(), n);
    return s;
  }

 private:
  TStream& fS;
  int64_t fSize;
};

// The rows of ZIP-compressed channel data: one zlib stream inflated a row at a time; with
// prediction each sample is stored as its difference from the one to its left (16-bit
// samples as big-endian words).
class TPSDZipRows {
 public:
  TPSDZipRows(std::string Data, int32_t Depth, bool Predicted)
      : fData(std::move(Data)), fDepth(Depth), fPredicted(Predicted) {
    // next_in points into fData, so the object has to keep the data for as long as rows are wanted
    // and must not be copied.
    fZ.next_in = reinterpret_cast<Bytef*>(fData.data());
    fZ.avail_in = uInt(std::min<size_t>(fData.size(), UINT32_MAX));
    fOk = inflateInit(&fZ) == Z_OK;
  }
  ~TPSDZipRows() {
    if (fOk) inflateEnd(&fZ);
  }
  TPSDZipRows(const TPSDZipRows&) = delete;
  TPSDZipRows& operator=(const TPSDZipRows&) = delete;
  // The next row of RowLen bytes; False when the stream cannot give it whole.
  bool Next(uint8_t* Row, int64_t RowLen) {
    // Output is limited to one row. The inflate state stays in fZ between calls, so the next call
    // goes on exactly where this row ended, even in the middle of a deflate block.
    fZ.next_out = Row;
    fZ.avail_out = uInt(RowLen);
    while (fOk && fZ.avail_out > 0) {
      const int ret = inflate(&fZ, Z_NO_FLUSH);
      if (ret != Z_OK) break;  // the end of the stream, damage, or no progress
    }
    // Judged by the bytes delivered, not by the return code: a stream that ends together with its
    // last row reports Z_STREAM_END and still counts as good.
    if (fZ.avail_out > 0) return false;
    if (!fPredicted) return true;
    if (fDepth == 16) {
      // The sum starts again at zero in each row and wraps at 65536. Stored words 0x0100, 0x0005
      // become 0x0100, 0x0105, written back big-endian so DecodeChannel sees the same layout as
      // for raw rows.
      uint16_t prev = 0;
      for (int64_t i = 0; i + 1 < RowLen; i += 2) {
        prev = uint16_t(prev + (Row[i] << 8 | Row[i + 1]));
        Row[i] = uint8_t(prev >> 8);
        Row[i + 1] = uint8_t(prev);
      }
    } else if (fDepth == 8) {
      // The first byte stands as it is and later sums wrap at 256: 10, 5, 255 becomes 10, 15, 14.
      for (int64_t i = 1; i < RowLen; ++i) Row[i] = uint8_t(Row[i] + Row[i - 1]);
    }
    return true;
  }

 private:
  std::string fData;
  int32_t fDepth;
  bool fPredicted;
  z_stream fZ{};
  bool fOk = false;
};

// A zlib stream gives at most about 1032 bytes per byte: less data than that cannot fill
// the rows it claims.
bool ZipCanHold(int64_t Compressed, int64_t Bytes) { return Compressed * 1032 + 1024 >= Bytes; }

// Looser than PSDPixelFormatOf: depth 4, for example, passes here, so the resources of such a
// document can still be read, and the refusal comes when pixels are wanted. Rows and Columns are
// not judged here.
bool HeaderAccepted(const TPSDHeader& h) {
  return std::memcmp(h.Signature, "8BPS", 4) == 0 && (h.Version == 1 || h.Version == 2) && h.Channels >= 1 &&
         h.Channels <= 24 && h.Depth >= 1 && h.Depth <= 16 && h.Mode < 10;
}

// Expects 26 bytes. Bytes 6 to 11 are the reserved field of the format and are passed over, which
// is why Channels starts at 12.
TPSDHeader ParseHeader(const uint8_t* b) {
  TPSDHeader h;
  std::memcpy(h.Signature, b, 4);
  h.Version = uint16_t(b[4] << 8 | b[5]);
  h.Channels = uint16_t(b[12] << 8 | b[13]);
  h.Rows = int32_t(uint32_t(b[14]) << 24 | uint32_t(b[15]) << 16 | uint32_t(b[16]) << 8 | b[17]);
  h.Columns = int32_t(uint32_t(b[18]) << 24 | uint32_t(b[19]) << 16 | uint32_t(b[20]) << 8 | b[21]);
  h.Depth = uint16_t(b[22] << 8 | b[23]);
  h.Mode = uint16_t(b[24] << 8 | b[25]);
  return h;
}

// What the first pass of LayerSection learns about a layer and the second pass needs for its
// channel data. The rectangles are raw file values and may be empty or inverted. The layer and
// mask pointers are borrowed: the objects belong to the caller's list.
struct TLayerRecord {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  int32_t mtop = 0, mleft = 0, mbottom = 0, mright = 0;
  std::vector<std::pair<int16_t, int64_t>> channels;  // id, data length
  TIELayer* layer = nullptr;
  TIELayer* mask = nullptr;
  bool undecodable = false;  // a channel in a compression this reader does not decode
};

struct TPSDReader {
  TPSDIn in;
  TIOParamsVals& params;
  TPSDHeader header;
  // Stream position of the signature. The document may begin in the middle of a stream, and the
  // even padding of the resources is counted from here.
  int64_t start = 0;
  std::vector<uint8_t> colormap;  // 768 bytes: r plane, g plane, b plane; empty otherwise
  // Palette index shown as transparent, or -1 when the document names none.
  int32_t transpindex = -1;
  std::vector<TIELayer*>* layers;
  // Starts as the caller's wish; Resources clears it when a thumbnail takes the place of the
  // picture.
  bool loadLayers;
  // A copy of the caller's record for counting layer rows; it points at the same abort flag.
  TProgressRec xprogress;
  TIEBitmap* merged = nullptr;
  bool thumbnailLoaded = false;
  bool hasICC = false;
  TProgressRec& progress;
  // Every picture of the document (layers, masks, merged image, their alpha) draws on one
  // budget: the limit of a single image.
  TIEDocumentBudget budget;

  TPSDReader(TStream& s, TIOParamsVals& p, TProgressRec& pr, bool ll, std::vector<TIELayer*>* l)
      : in(s), params(p), layers(l), loadLayers(ll), xprogress(pr), progress(pr) {}

  bool V2() const { return header.Version == 2; }
  // Bytes of one unpacked row, rounded up to whole bytes: 10 pixels of depth 1 take 2 bytes, 10
  // pixels of depth 16 take 20.
  int64_t RowLen(int64_t width, int32_t depth) const { return (width * depth + 7) / 8; }

  void Resources();
  void LayerSection();
  // Decodes one channel's rows into target; counts: the byte count of each row for RLE.
  void DecodeChannel(TIEBitmap* target, int32_t width, int32_t height, int32_t channel, int32_t compression,
                     const std::vector<uint32_t>& counts, int64_t& rowIndex, int32_t mode, int32_t depth,
                     TProgressRec& prog, TPSDZipRows* zip);
  bool Allocate(TIEBitmap* target, int32_t width, int32_t height, TIEPixelFormat pf);
  // Takes Width x Height pixels of Bits bits from the document's budget; past it the read stops.
  void Charge(int64_t width, int64_t height, int32_t bits) {
    if (!budget.Take(width, height, bits)) throw TPSDStop();
  }
  // A large channel whose data cannot give its rows even in theory is a header's claim, not
  // a picture: refused before any allocation. A smaller document cut short still loads the
  // rows before the cut (and the fill below them).
  void CheckData(int32_t compression, int64_t rows, int64_t rowLen, int64_t available) {
    constexpr int64_t kCutChannelMaxBytes = int64_t(1) << 24;
    const int64_t need = rows * rowLen;
    // Up to 16 MiB no proof is asked for, which lets small cut files through to the row loop.
    if (need <= kCutChannelMaxBytes) return;
    // Raw rows as they stand; a run-length packet of two bytes gives at most 128 bytes.
    if (compression == 0 && need > available) throw TPSDStop();
    // Two packed bytes giving 128 means 64 for each byte: a claim of 20,000,000 bytes needs at
    // least 312,500 bytes of data.
    if (compression == 1 && need > available * 64) throw TPSDStop();
    if (compression >= 2 && !ZipCanHold(available, need)) throw TPSDStop();
  }
};

// Expands one PackBits row. A header byte below 128 announces that many plus one literal bytes, so
// 02 is followed by three; a larger one repeats the next byte 257 minus header times, so FE 41
// gives 41 41 41. Both copies are cut to the room left in the row, and literals also to the input
// left, so bad packets cannot write past rowLen. A row that ends early leaves the rest of dst
// untouched.
void Unpack(const uint8_t* src, int64_t n, uint8_t* dst, int64_t rowLen) {
  int64_t i = 0, o = 0;
  while (i < n && o < rowLen) {
    const uint8_t h = src[i++];
    if (h < 128) {
      const int64_t c = std::min<int64_t>({int64_t(h) + 1, n - i, rowLen - o});
      std::memcpy(dst + o, src + i, size_t(c));
      i += h + 1;
      o += c;
    } else {
      if (i >= n) break;
      const int64_t c = std::min<int64_t>(257 - h, rowLen - o);
      std::memset(dst + o, src[i++], size_t(c));
      o += c;
    }
  }
}

bool TPSDReader::Allocate(TIEBitmap* target, int32_t width, int32_t height, TIEPixelFormat pf) {
  // DecodeChannel calls this for each channel. From the second channel on the bitmap already fits,
  // and returning here keeps the planes written so far and avoids charging the budget twice.
  if (target->Width() == width && target->Height() == height && target->PixelFormat() == pf && !target->IsEmpty())
    return true;
  // The order matters: the single-image limit, then the document's budget, and memory only after
  // both have agreed.
  if (!IEImageSizeAllowed(width, height, IEBitsPerPixel(pf))) throw TPSDStop();
  Charge(width, height, IEBitsPerPixel(pf));
  if (!target->Allocate(width, height, pf)) throw TPSDStop();
  // Channels the file does not carry stay zero (a cut file shows black, not old memory).
  for (int32_t y = 0; y < height; ++y)
    if (uint8_t* r = target->ScanLine(y)) std::memset(r, 0, size_t(target->Rowlen()));
  return true;
}

// Reads height rows of one channel and spreads them into the interleaved target. zip is set for
// compressions 2 and 3; counts is used for run-length data. Rows of channels the format has no
// place for are still read, because the position, rowIndex and the zlib stream must stay in step
// for the channel that follows.
void TPSDReader::DecodeChannel(TIEBitmap* target, int32_t width, int32_t height, int32_t channel,
                               int32_t compression, const std::vector<uint32_t>& counts, int64_t& rowIndex,
                               int32_t mode, int32_t depth, TProgressRec& prog, TPSDZipRows* zip) {
  const TIEPixelFormat pf = PSDPixelFormatOf(depth, mode);
  if (pf == ienull) throw TPSDStop();
  Allocate(target, width, height, pf);
  // Layers mark their transparency with channel id -1, while the merged image carries it as the
  // plane right after the colours: 1 for gray, 3 for RGB and Lab, 4 for CMYK. Bitmap and palette
  // formats take no alpha from a channel.
  const bool alpha = (channel == -1 && pf != ie1g && pf != ie8p) ||
                     (channel >= 1 && (pf == ie8g || pf == ie16g) && channel == 1) ||
                     (channel == 3 && (pf == ie24RGB || pf == ie48RGB || pf == ieCIELab)) ||
                     (channel == 4 && pf == ieCMYK);
  const int64_t rowLen = RowLen(width, depth);
  std::vector<uint8_t> row(size_t(rowLen) + 1), packed;
  // The alpha counts as a further 8-bit picture and is charged once, before AlphaChannel() is
  // asked for it.
  if (alpha && !target->HasAlphaChannel()) Charge(width, height, 8);
  TIEBitmap* a = alpha ? target->AlphaChannel() : nullptr;
  if (alpha && !a) throw TPSDStop();
  // Marks the alpha as no longer opaque throughout, since the file's values are about to be
  // written into it.
  if (a) a->SetFull(false);
  if (pf == ie8p) {
    target->SetPaletteUsed(256);
    for (int32_t i = 0; i < 256; ++i) {
      TRGB c;
      // The palette block holds 256 reds, then 256 greens, then 256 blues, so entry 5 is made from
      // bytes 5, 261 and 517.
      if (colormap.size() == 768) c.r = colormap[size_t(i)], c.g = colormap[256 + size_t(i)], c.b = colormap[512 + size_t(i)];
      target->SetPalette(i, c);
    }
  }
  // rowIndex belongs to the caller and runs on across calls: in a merged image of 100 rows, row 5
  // of channel 1 uses count 105.
  for (int32_t y = 0; y < height; ++y, ++rowIndex) {
    if (compression == 0) {
      in.Read(row.data(), rowLen);
    } else if (zip) {
      if (!zip->Next(row.data(), rowLen)) throw TPSDStop();
    } else {
      const int64_t n = rowIndex < int64_t(counts.size()) ? counts[size_t(rowIndex)] : 0;
      // The count comes from the file, so the buffer is limited to the bytes that are left.
      packed.resize(size_t(std::min<int64_t>(n, in.Left())));
      in.Read(packed.data(), int64_t(packed.size()));
      // Unpack may stop short of the row's end; clearing first makes the missing pixels zero
      // instead of leftovers of the row above.
      std::memset(row.data(), 0, row.size());
      Unpack(packed.data(), int64_t(packed.size()), row.data(), rowLen);
      // A row whose packed bytes were cut off is dropped whole; the rows stored before it stay in
      // the target.
      if (int64_t(packed.size()) < n) throw TPSDStop();
    }
    const uint8_t* r = row.data();
    if (alpha) {
      uint8_t* d = a->ScanLine(y);
      if (!d) throw TPSDStop();
      // Alpha is kept in 8 bits, so a 16-bit sample gives its high byte, which comes first in the
      // file.
      for (int32_t x = 0; x < width; ++x) d[x] = depth == 16 ? r[x * 2] : r[x];
      continue;
    }
    uint8_t* d = target->ScanLine(y);
    if (!d) throw TPSDStop();
    switch (pf) {
      case ie1g:
        // Photoshop stores black as 1 in bitmap mode, so the bits are inverted for ie1g.
        if (channel == 0)
          for (int64_t i = 0; i < RowLen(width, 1); ++i) d[i] = uint8_t(~r[i]);
        break;
      case ie8g:
        if (channel == 0) std::memcpy(d, r, size_t(width));
        break;
      case ie8p:
        if (channel == 0) {
          std::memcpy(d, r, size_t(width));
          // The alpha is derived from the indexes while the row is at hand: 0 where the pixel
          // equals the transparent index, 255 elsewhere.
          if (transpindex >= 0) {
            if (!target->HasAlphaChannel()) Charge(width, height, 8);
            TIEBitmap* ta = target->AlphaChannel();
            if (!ta) throw TPSDStop();
            ta->SetFull(false);
            uint8_t* ar = ta->ScanLine(y);
            for (int32_t x = 0; x < width; ++x) ar[x] = r[x] == transpindex ? 0 : 255;
          }
        }
        break;
      case ie24RGB:
        // Pixels lie in memory as blue, green, red, so channel 0 (red) goes to offset 2 and
        // channel 2 (blue) to offset 0.
        if (channel >= 0 && channel <= 2)
          for (int32_t x = 0; x < width; ++x) d[x * 3 + 2 - channel] = r[x];
        break;
      case ieCMYK:
        if (channel >= 0 && channel <= 3)
          for (int32_t x = 0; x < width; ++x) d[x * 4 + channel] = depth == 16 ? r[x * 2] : r[x];
        break;
      case ieCIELab:
        // The file stores a and b with an offset of 128, the bitmap as signed bytes: 128 becomes 0
        // and 100 becomes 228, which is -28. Lightness (channel 0) is taken unchanged.
        if (channel >= 0 && channel <= 2)
          for (int32_t x = 0; x < width; ++x)
            d[x * 3 + channel] = uint8_t((depth == 16 ? r[x * 2] : r[x]) - (channel ? 128 : 0));
        break;
      case ie16g:
        if (channel == 0)
          for (int32_t x = 0; x < width; ++x) {
            // Puts the big-endian sample together as a native word; memcpy stores it without
            // assuming anything about alignment.
            const uint16_t v = uint16_t(r[x * 2] << 8 | r[x * 2 + 1]);
            std::memcpy(d + x * 2, &v, 2);
          }
        break;
      case ie48RGB:
        if (channel >= 0 && channel <= 2)
          for (int32_t x = 0; x < width; ++x) {
            const uint16_t v = uint16_t(r[x * 2] << 8 | r[x * 2 + 1]);
            // The 16-bit format keeps red first, unlike ie24RGB, so the channel number is the
            // offset in words.
            std::memcpy(d + x * 6 + channel * 2, &v, 2);
          }
        break;
      default: break;
    }
    prog.StepCounter();
  }
}

// Walks the resource blocks and passes the known ones to params. Whatever happens inside, the
// stream ends up behind the section, so a damaged block costs the remaining resources but not the
// picture.
void TPSDReader::Resources() {
  const int64_t len = in.U32();
  const int64_t sectionStart = in.Pos();
  const int64_t end = std::min(sectionStart + len, in.Size());
  try {
    while (in.Pos() < end) {
      // Blocks are padded to an even length, counted from the document's first byte.
      if ((in.Pos() - start) & 1) in.Skip(1);
      // The smallest block header takes 12 bytes: signature 4, id 2, empty padded name 2, data
      // length 4.
      if (end - in.Pos() < 12) break;
      char sig[4];
      in.Read(sig, 4);
      if (std::memcmp(sig, "8BIM", 4) != 0) break;
      const uint16_t id = in.U16();
      // The name: a Pascal string padded to an even length.
      const uint8_t nameLen = in.U8();
      // The length byte counts towards the padding: an empty name skips 1 more byte, a name of 3
      // skips 3, a name of 4 skips 5.
      in.Skip(nameLen + ((nameLen & 1) ? 0 : 1));
      const int64_t dlen = in.U32();
      if (dlen > end - in.Pos()) break;
      const int64_t dataStart = in.Pos();
      switch (id) {
        case 1005:
          if (dlen >= 16) {
            // Resolution is 16.16 fixed point, of which the whole part is used: 0x00480000 gives
            // 72. The 4 bytes skipped between the two values are display units.
            const uint32_t x = in.U32();
            in.Skip(4);
            const uint32_t yv = in.U32();
            params.SetDpiX(int32_t(x >> 16));
            params.SetDpiY(int32_t(yv >> 16));
          }
          break;
        case 1028: {
          const std::string b = in.Bytes(dlen);
          params.IPTC_Info().LoadFromStandardBuffer(b.data(), int32_t(b.size()));
          break;
        }
        case 1036:
          if (dlen > 27) {
            // A thumbnail resource has 28 bytes of its own header before the JPEG data.
            in.Skip(28);
            const std::string jpeg = in.Bytes(dlen - 28);
            TMemoryStream js;
            js.WriteBuffer(jpeg.data(), int64_t(jpeg.size()));
            js.SetPosition(0);
            if (!params.EXIF_Bitmap()) params.SetEXIF_Bitmap(new TIEBitmap());
            TIOParamsVals tp;
            std::atomic<bool> ab{false};
            TProgressRec tpr;
            tpr.Aborting = &ab;
            DecodeJPEGStream(&js, nullptr, params.EXIF_Bitmap(), tp, tpr, false, false, false, true, false, false,
                             -1, false);
            // When the caller asked for a thumbnail and it decoded, it becomes the merged image.
            // Clearing loadLayers makes LayerSection pass over a document of several layers, and
            // thumbnailLoaded keeps DecodePSDStream from reading the full picture.
            if (params.GetThumbnail() && merged && !ab && !params.EXIF_Bitmap()->IsEmpty()) {
              loadLayers = false;
              merged->Assign(params.EXIF_Bitmap());
              thumbnailLoaded = true;
            }
          }
          break;
        case 1039: {
          const std::string b = in.Bytes(dlen);
          params.InputICCProfile().LoadFromBuffer(b.data(), int32_t(b.size()));
          hasICC = true;
          break;
        }
        case 1047:
          if (dlen >= 2) transpindex = in.U16();
          break;
        case 1060: params.SetXMP_Info(in.Bytes(dlen)); break;
        default: break;
      }
      // Goes to the declared end however much the case above consumed, so ignored ids and partly
      // read blocks need no skipping of their own.
      in.Seek(dataStart + dlen);
    }
  } catch (const TPSDStop&) {
    // A damaged resource ends the walk; the layer section follows where the length says.
  }
  in.Seek(std::min(sectionStart + len, in.Size()));
}

// Works in two passes, because the file holds the records of all layers first and their channel
// data afterwards in the same order. New layers are appended to the caller's list as their records
// are read; those that end up without pixels are removed at the end.
void TPSDReader::LayerSection() {
  const int64_t sectionLen = in.Len(V2());
  const int64_t sectionStart = in.Pos();
  if (sectionLen == 0) return;
  if (sectionLen > in.Left()) throw TPSDStop();
  const int64_t sectionEnd = sectionStart + sectionLen;
  const int64_t infoLen = in.Len(V2());
  const int64_t infoStart = in.Pos();
  if (infoLen > sectionEnd - infoStart) throw TPSDStop();
  const int64_t infoEnd = infoStart + infoLen;
  int32_t n = 0;
  // The count is signed: a negative value is the format's flag for transparency in the merged
  // image, and its magnitude is the number of layers, so -3 means 3.
  if (infoLen >= 2) n = std::abs(int32_t(int16_t(in.U16())));
  // With loadLayers off, several layers are skipped, but a single one is still read when there is
  // a list to take it.
  if ((n > 1 && !loadLayers) || !layers || n == 0) {
    in.Seek(sectionEnd);
    return;
  }
  // Layers the caller already had in the list lie before this index and are left alone by the
  // clean-up.
  const size_t firstNew = layers->size();
  std::vector<TLayerRecord> recs(static_cast<size_t>(n));
  try {
    for (TLayerRecord& r : recs) {
      r.top = int32_t(in.U32());
      r.left = int32_t(in.U32());
      r.bottom = int32_t(in.U32());
      r.right = int32_t(in.U32());
      const uint16_t nch = in.U16();
      const int64_t entry = V2() ? 10 : 6;
      // An entry is a 2-byte id and a length of 4 or 8 bytes. Checking the whole table first stops
      // a false count before the list grows.
      if (int64_t(nch) * entry > infoEnd - in.Pos()) throw TPSDStop();
      for (uint16_t c = 0; c < nch; ++c) {
        const int16_t id = int16_t(in.U16());
        r.channels.emplace_back(id, in.Len(V2()));
      }
      in.Skip(4);
      in.Skip(4);
      // Each declarator is complete before the next begins, so the three bytes are read in file
      // order.
      const uint8_t opacity = in.U8(), clipping = in.U8(), flags = in.U8();
      in.Skip(1);
      const int64_t extraLen = in.U32();
      const int64_t extraStart = in.Pos();
      if (extraLen > infoEnd - extraStart) throw TPSDStop();
      const int64_t extraEnd = extraStart + extraLen;
      const int64_t maskLen = in.U32();
      if (maskLen > extraEnd - in.Pos()) throw TPSDStop();
      const int64_t maskStart = in.Pos();
      // Without a rectangle the mask's corners stay zero, its size comes out as 0 x 0 and a mask
      // channel is passed over.
      if (maskLen >= 16) {
        r.mtop = int32_t(in.U32());
        r.mleft = int32_t(in.U32());
        r.mbottom = int32_t(in.U32());
        r.mright = int32_t(in.U32());
      }
      in.Seek(maskStart + maskLen);
      const int64_t blendLen = in.U32();
      if (blendLen > extraEnd - in.Pos()) throw TPSDStop();
      in.Skip(blendLen);
      std::string name;
      if (in.Pos() < extraEnd) {
        const uint8_t nl = in.U8();
        if (nl > extraEnd - in.Pos()) throw TPSDStop();
        name = in.Bytes(nl);
        while (in.Pos() < extraEnd && (extraEnd - in.Pos()) % 4 != 0) in.Skip(1);
      }
      // Additional information blocks are not interpreted.
      in.Seek(extraEnd);
      const size_t z = name.find('\0');
      if (z != std::string::npos) name.resize(z);
      r.layer = new TIELayer(nullptr, nullptr, false);
      // Handed to the list at once, so that a later stop leaves no layer without an owner.
      layers->push_back(r.layer);
      r.layer->PosX = r.left;
      r.layer->PosY = r.top;
      r.layer->Opacity = opacity / 255.0;
      r.layer->Name = name;
      // Bit 1 of the flags means hidden.
      r.layer->Visible = (flags & 2) == 0;
      r.layer->Cropped = clipping == 0;
    }
    // Progress over every layer's rows.
    int64_t total = 0;
    for (const TLayerRecord& r : recs)
      total += std::max<int64_t>(int64_t(r.bottom) - r.top, int64_t(r.mbottom) - r.mtop) * int64_t(r.channels.size());
    xprogress.StartCounter(int32_t(std::clamp<int64_t>(total, 0, INT32_MAX)));
    const std::string& select = params.PSD_SelectLayer;
    for (TLayerRecord& r : recs) {
      const int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top;
      const int64_t mw = int64_t(r.mright) - r.mleft, mh = int64_t(r.mbottom) - r.mtop;
      // Channels of a layer that was not selected are stepped over; having no pixels, it is then
      // dropped by the clean-up.
      const bool skipLayer = !select.empty() && select != r.layer->Name;
      for (const auto& [id, clen] : r.channels) {
        const int64_t cstart = in.Pos();
        if (clen > infoEnd - cstart) throw TPSDStop();
        const int64_t cend = cstart + clen;
        if (!skipLayer && clen >= 2) {
          const uint16_t comp = in.U16();
          const bool isMask = id == -2;
          // The user mask has its own rectangle. Sizes are worked out in 64 bits, because corners
          // of -2000000000 and 2000000000 lie 4000000000 apart, and the test below must turn that
          // away before it is narrowed to int32_t.
          const int64_t cw = isMask ? mw : w, ch = isMask ? mh : h;
          if (comp > 3) {
            r.undecodable = true;
          } else if (cw > 0 && ch > 0 && cw <= INT32_MAX && ch <= INT32_MAX) {
            std::vector<uint32_t> counts;
            if (comp == 1) {
              const int64_t entry = V2() ? 4 : 2;
              // The table of row lengths has to fit into the channel before memory is taken for
              // it.
              if (ch * entry > cend - in.Pos()) throw TPSDStop();
              counts.resize(size_t(ch));
              for (uint32_t& c : counts) c = V2() ? in.U32() : in.U16();
            }
            const int32_t cdepth = isMask ? 8 : header.Depth;
            CheckData(comp, ch, RowLen(cw, cdepth), comp >= 2 ? cend - in.Pos() : in.Left());
            std::unique_ptr<TPSDZipRows> zip;
            // Each layer channel is a zlib stream of its own, made of the bytes left after the
            // compression word.
            if (comp >= 2) zip = std::make_unique<TPSDZipRows>(in.Bytes(cend - in.Pos()), cdepth, comp == 3);
            TIEBitmap* target;
            int32_t mode = header.Mode, channel = id;
            if (isMask) {
              if (!r.mask) {
                r.mask = new TIELayer(nullptr, nullptr, false);
                r.mask->IsMask = true;
                r.mask->Visible = false;
                r.mask->PosX = r.mleft;
                r.mask->PosY = r.mtop;
                // Looked up by pointer, since masks inserted for earlier layers have shifted the
                // positions. The mask must sit directly after its layer: the clean-up relies on
                // that order.
                auto it = std::find(layers->begin(), layers->end(), r.layer);
                layers->insert(it + 1, r.mask);
              }
              target = r.mask->Bitmap;
              // The mask is decoded as a gray picture: mode 1 at 8 bits gives ie8g, with the mask
              // data as its channel 0.
              mode = 1;
              channel = 0;
            } else {
              target = r.layer->Bitmap;
            }
            int64_t rowIndex = 0;
            DecodeChannel(target, int32_t(cw), int32_t(ch), channel, comp, counts, rowIndex, mode, cdepth, xprogress,
                          zip.get());
          }
        }
        // Starts the next channel at its declared place, whatever the decoder left unread.
        in.Seek(cend);
      }
    }
  } catch (const TPSDStop&) {
    // Layers read before the damage stay with the caller, the read is refused.
    progress.SetAborting();
  }
  // Layers that did not get pixels go, each with the mask above it.
  for (size_t i = firstNew; i < layers->size();) {
    TIELayer* l = (*layers)[i];
    if (!l->Bitmap || l->Bitmap->IsEmpty()) {
      auto rec = std::find_if(recs.begin(), recs.end(), [&](const TLayerRecord& r) { return r.layer == l; });
      // A layer with an area whose channels could not be decoded is a failed read.
      if (rec != recs.end() && rec->undecodable) progress.SetAborting();
      const bool wasMask = l->IsMask;
      delete l;
      layers->erase(layers->begin() + int64_t(i));
      // After the erase, index i holds the following entry. If that is a mask, it belonged to the
      // layer just removed and goes with it.
      if (!wasMask && i < layers->size() && (*layers)[i]->IsMask) {
        delete (*layers)[i];
        layers->erase(layers->begin() + int64_t(i));
      }
      continue;
    }
    ++i;
  }
  if (progress.IsAborting()) return;
  in.Seek(std::min(infoEnd, in.Size()));
  // The merged image begins where the section ends; the global mask data and anything else after
  // the layer info is passed over.
  in.Seek(std::min(sectionEnd, in.Size()));
}

}  // namespace

// This table decides which pictures can be decoded. A pair that is absent gives ienull, which
// DecodeChannel and DecodePSDStream answer by stopping the read.
TIEPixelFormat PSDPixelFormatOf(int32_t Depth, int32_t Mode) {
  if (Depth == 1 && Mode == 0) return ie1g;
  if (Depth == 8) {
    switch (Mode) {
      case 1: case 7: case 8: return ie8g;
      case 2: return ie8p;
      case 3: return ie24RGB;
      case 4: return ieCMYK;
      case 9: return ieCIELab;
      default: return ienull;
    }
  }
  if (Depth == 16) {
    switch (Mode) {
      case 1: case 8: return ie16g;
      case 3: return ie48RGB;
      case 4: return ieCMYK;
      case 9: return ieCIELab;
      default: return ienull;
    }
  }
  return ienull;
}

bool IsPSDStream(TStream& Stream) {
  uint8_t b[26] = {};
  const int32_t got = Stream.Read(b, 26);
  // Steps back by the bytes actually read, so the position is also right for a stream shorter than
  // 26 bytes.
  if (got > 0) Stream.Seek(-int64_t(got), soCurrent);
  return got == 26 && HeaderAccepted(ParseHeader(b));
}

void DecodePSDStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                     bool LoadLayers, std::vector<TIELayer*>* Layers) {
  std::atomic<bool> localAbort{false};
  // Gives the reader a flag to set when the caller brought none. It lives on this function's
  // stack, so TRestore takes the pointer out again on each way out, early returns included.
  if (!Progress.Aborting) Progress.Aborting = &localAbort;
  struct TRestore {
    TProgressRec& p;
    std::atomic<bool>* local;
    ~TRestore() {
      if (p.Aborting == local) p.Aborting = nullptr;
    }
  } restore{Progress, &localAbort};
  if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, 0);
  std::unique_ptr<TIEBitmap> temp;
  try {
    TPSDReader rd(Stream, Params, Progress, LoadLayers, Layers);
    rd.start = Stream.GetPosition();
    uint8_t hb[26];
    rd.in.Read(hb, 26);
    rd.header = ParseHeader(hb);
    if (!HeaderAccepted(rd.header)) {
      Progress.SetAborting();
      return;
    }
    const TPSDHeader& h = rd.header;
    if (Bitmap && Bitmap->EncapsulatedFromTBitmap()) {
      // Such a bitmap is not decoded into directly. It receives the result by Assign at the end,
      // so a read that stops before then leaves it unchanged.
      temp = std::make_unique<TIEBitmap>();
      rd.merged = temp.get();
    } else {
      rd.merged = Bitmap;
    }
    Params.SetImageCount(1);
    Params.Width = Params.OriginalWidth = h.Columns;
    Params.Height = Params.OriginalHeight = h.Rows;
    Params.BitsPerSample = h.Depth;
    Params.SamplesPerPixel = h.Channels;
    // Defaults for documents without a resolution resource; they must be set before Resources,
    // which may replace them.
    Params.SetDpiX(96);
    Params.SetDpiY(96);
    const int64_t cmLen = rd.in.U32();
    // 768 bytes are 256 entries of three colours, the palette of an indexed picture. Other
    // contents, such as duotone data, are skipped.
    if (cmLen == 768) {
      rd.colormap.resize(768);
      rd.in.Read(rd.colormap.data(), 768);
    } else {
      rd.in.Skip(cmLen);
    }
    rd.Resources();
    rd.LayerSection();
    if (Progress.IsAborting()) return;
    // The merged image is read when no layers stand for the document, and not when the thumbnail
    // replaced it or one layer was selected by name.
    const bool wantMerged = (!rd.loadLayers || !Layers || Layers->empty()) && rd.merged &&
                            !(Params.GetThumbnail() && rd.thumbnailLoaded) && Params.PSD_SelectLayer.empty();
    if (wantMerged) {
      const uint16_t comp = rd.in.U16();
      if (comp > 3 || PSDPixelFormatOf(h.Depth, h.Mode) == ienull || h.Rows <= 0 || h.Columns <= 0)
        throw TPSDStop();
      const int64_t rows = int64_t(h.Rows) * h.Channels;
      std::vector<uint32_t> counts;
      if (comp == 1) {
        const int64_t entry = rd.V2() ? 4 : 2;
        if (rows * entry > rd.in.Left()) throw TPSDStop();
        // Unlike in layers, the row lengths of all channels stand together in one table in front
        // of the data.
        counts.resize(size_t(rows));
        for (uint32_t& c : counts) c = rd.V2() ? rd.in.U32() : rd.in.U16();
      }
      rd.CheckData(comp, rows, rd.RowLen(h.Columns, h.Depth), rd.in.Left());
      // ZIP data: one stream for the rows of every channel, channel after channel.
      std::unique_ptr<TPSDZipRows> zip;
      // The merged image is the last part of a document, so what remains in the stream is taken as
      // its data.
      if (comp >= 2) zip = std::make_unique<TPSDZipRows>(rd.in.Bytes(rd.in.Left()), h.Depth, comp == 3);
      Progress.StartCounter(int32_t(std::min<int64_t>(rows, INT32_MAX)));
      int64_t rowIndex = 0;
      for (int32_t c = 0; c < h.Channels; ++c)
        rd.DecodeChannel(rd.merged, h.Columns, h.Rows, c, comp, counts, rowIndex, h.Mode, h.Depth, Progress,
                         zip.get());
    }
    // The formats the caller asked for.
    auto finish = [&](TIEBitmap* b) {
      // A 1-bit image keeps its format whether or not native formats were asked for.
      if (!b || b->IsEmpty() || b->PixelFormat() == ie1g) return;
      if (!Params.IsNativePixelFormat) {
        TIEICC* inp = Params.InputICCProfileIfAny();
        // The colour-managed conversion needs a profile read from this document; one left in
        // Params from earlier does not count. When it succeeds the bitmap is done, otherwise the
        // plain conversion follows.
        if (rd.hasICC && GetIEGlobalSettings().EnableCMS && inp && inp->IsValid() && !inp->IsApplied() &&
            Params.OutputICCProfile().IsValid() && inp->ConvertBitmap(b, ie24RGB, Params.OutputICCProfile()))
          return;
        b->SetPixelFormat(ie24RGB);
      } else {
        // Native pixels stay unconverted, so the profile goes along with the bitmap for later use.
        b->ColorProfile().Assign(&Params.InputICCProfile());
      }
    };
    if (Layers)
      for (TIELayer* l : *Layers)
        if (!l->IsMask) finish(l->Bitmap);
    if (wantMerged || rd.thumbnailLoaded) finish(rd.merged);
    if (temp && Bitmap) Bitmap->Assign(temp.get());
    if (Progress.fOnProgress && !Progress.IsAborting()) Progress.fOnProgress(Progress.Sender, 100);
  } catch (const TPSDStop&) {
    Progress.SetAborting();
  } catch (...) {
    // Other exceptions, such as a failed memory allocation, also end as the abort flag instead of
    // reaching the caller.
    Progress.SetAborting();
  }
}
