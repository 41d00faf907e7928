/*
 * Reads the portable bitmap, graymap and pixmap formats P1 to P6 and the arbitrary map P7, and
 * writes P4, P5 and P6. Header parsing rests on ReadPXMToken, which hands out words and comments
 * and takes exactly one byte after a word, so that binary samples start right where the header
 * ends. DecodePXMStream checks the header, fills the parameters, and then reads the rows itself
 * or, for P7, leaves them to DecodePAMRaster. Bad headers, refused sizes and exceptions set the
 * abort flag, while samples that merely end early leave the remaining pixels zero.
 */
#include "imaging/io/raster/pxmfilt.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/color/IEICC.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/raster/RasterCodecSupport.h"

using namespace rastercodec;

namespace {

// Bytes beyond this length are still consumed but no longer stored, so a long run of letters
// cannot make a token grow without bound.
constexpr size_t kMaxToken = 4096;

// Every other byte separates words, signs and underscores included: "RGB_ALPHA" reads as the two
// words RGB and ALPHA.
bool IsTokenByte(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A decimal token as a number; -1 when it is not one or does not fit 31 bits.
int64_t ParseNumber(const std::string& t) {
  // Ten digits are at most 9999999999, so the sum below cannot overflow 64 bits; the last line
  // then turns 2147483648 and above into -1.
  if (t.empty() || t.size() > 10) return -1;
  int64_t v = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return -1;
    v = v * 10 + (ch - '0');
  }
  return v <= INT32_MAX ? v : -1;
}

std::string TrimBlanks(const std::string& s) {
  // The casts keep bytes above 0x7F from counting as negative and being trimmed as blanks. Text of
  // blanks alone gives an empty string.
  size_t a = 0, b = s.size();
  while (a < b && uint8_t(s[a]) <= ' ') ++a;
  while (b > a && uint8_t(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}

// A text sample: the next token's value, 0 when it is not a number; the stream's end gives
// False.
bool ReadSample(TStream& s, std::string& tok, int64_t& v) {
  // Comments between samples are passed over. A mixed word such as "12a" is one token and counts
  // as a single sample of 0.
  for (;;) {
    ReadPXMToken(s, tok);
    if (tok.empty()) return false;
    if (tok[0] != '#') break;
  }
  v = ParseNumber(tok);
  if (v < 0) v = 0;
  return true;
}

// Sample scaling by the maximum M: values above M count as M.
class TScale {
 public:
  // M must be above 0, as it is the divisor; the decoders refuse or replace other values before
  // they build a scale.
  TScale(int64_t M, int64_t To) : fM(M), fTo(To) {}
  // The division rounds down. With M 15 and To 255, 7 gives 1785 / 15 = 119, and 20 is first cut
  // to 15 and gives 255.
  uint32_t operator()(int64_t v) const { return uint32_t(std::min(v, fM) * fTo / fM); }

 private:
  int64_t fM, fTo;
};

bool IsPAMKey(const std::string& t) {
  return t == "WIDTH" || t == "HEIGHT" || t == "DEPTH" || t == "MAXVAL" || t == "TUPLTYPE" || t == "ENDHDR";
}

// The fields of an arbitrary map's header up to ENDHDR (its line end consumed); False when
// the stream ends first. Unknown words (the tuple type's) are skipped.
bool ReadPAMHeader(TStream& s, TIOParamsVals& IOParams, int64_t& Width, int64_t& Height, int64_t& Depth,
                   int64_t& MaxVal) {
  // key holds the field name whose value is awaited. While it is empty, words other than the four
  // names are ignored, which passes over TUPLTYPE and its words.
  std::string tok, key;
  // The limit on tokens, comments included, ends a header that never reaches ENDHDR.
  for (int32_t k = 0; k < 100000; ++k) {
    ReadPXMToken(s, tok);
    if (tok.empty()) return false;
    if (tok[0] == '#') {
      IOParams.PXM_Comments().Add(tok.substr(1));
      continue;
    }
    if (tok == "ENDHDR") return true;
    if (key.empty()) {
      if (tok == "WIDTH" || tok == "HEIGHT" || tok == "DEPTH" || tok == "MAXVAL") key = tok;
      continue;
    }
    // A value that is not a number is stored as -1, which the caller refuses. When a field is
    // repeated, the last value stands.
    const int64_t v = ParseNumber(tok);
    (key == "WIDTH" ? Width : key == "HEIGHT" ? Height : key == "DEPTH" ? Depth : MaxVal) = v;
    key.clear();
  }
  return false;
}

}  // namespace

void ReadPXMToken(TStream& Stream, std::string& Token) {
  // There are three results: an empty token at the stream's end, "#" plus the trimmed text for a
  // comment, or a word. An empty comment still gives "#", so it is not mistaken for the end.
  Token.clear();
  uint8_t c;
  for (;;) {
    if (Stream.Read(&c, 1) != 1) return;
    if (c == '#') {
      std::string text;
      // The comment takes its closing CR or LF with it. After CR LF, the LF is left over and the
      // next call skips it as a separator.
      while (Stream.Read(&c, 1) == 1 && c != '\r' && c != '\n')
        if (text.size() < kMaxToken) text.push_back(char(c));
      Token.assign(1, '#');
      Token.append(TrimBlanks(text));
      return;
    }
    if (IsTokenByte(c)) break;
  }
  Token.push_back(char(c));
  // The byte that ends the word is consumed as well. After "255" and a line feed, the next byte
  // read is the first binary sample.
  while (Stream.Read(&c, 1) == 1 && IsTokenByte(c))
    if (Token.size() < kMaxToken) Token.push_back(char(c));
}

bool IsPXMStream(TStream& Stream) {
  bool ok = false;
  int64_t pos = 0;
  try {
    pos = Stream.GetPosition();
    TIEBufferedReadStream s(Stream, 8192, true);
    std::string tok, fields[3];
    int32_t got = 0;
    // With 501 tokens at most, up to 498 comments may stand among the three fields before the
    // probe gives up.
    for (int32_t k = 0; k < 501 && got < 3; ++k) {
      ReadPXMToken(s, tok);
      if (tok.empty()) break;
      if (tok[0] != '#') fields[got++] = tok;
    }
    ok = got == 3 && fields[0].size() == 2 && fields[0][0] == 'P' && fields[0][1] >= '1' && fields[0][1] <= '6' &&
         ParseNumber(fields[1]) > 0 && ParseNumber(fields[2]) > 0;
    // An arbitrary map ("P7") names its fields; "P7 332" starts another format.
    ok = ok || (got >= 2 && fields[0] == "P7" && IsPAMKey(fields[1]));
  } catch (...) {
    ok = false;
  }
  // The position is restored in a block of its own, so it is attempted after a failed read too,
  // and a failing seek neither raises nor changes the answer.
  try {
    Stream.SetPosition(pos);
  } catch (...) {
  }
  return ok;
}

namespace {

// The samples of an arbitrary map: gray, gray and alpha, RGB or RGB and alpha, 8 or 16
// bits each (big-endian), scaled by the maximum into an ie24RGB bitmap and, with an alpha
// sample, the alpha channel. Short data leaves the rest zero (alpha opaque).
void DecodePAMRaster(TStream& s, TIEBitmap* Bitmap, int32_t w, int32_t h, int32_t depth, int64_t maxval,
                     TProgressRec& Progress, std::unique_ptr<TIEMask>* AlphaChannel, TAbortFlag& ab) {
  // The size is checked before memory is taken, and the rows are cleared next so that pixels the
  // data does not reach are black.
  if (!IEImageSizeAllowed(w, h, 24) || !Bitmap->Allocate(w, h, ie24RGB)) return ab.Set();
  for (int32_t y = 0; y < h; ++y) std::memset(Bitmap->ScanLine(y), 0, size_t(w) * 3);
  // Without a place to put it, the alpha sample is read over and dropped.
  const bool hasAlpha = (depth == 2 || depth == 4) && AlphaChannel;
  if (hasAlpha) {
    if (!IEImageSizeAllowed(w, h, 8)) return ab.Set();
    // A mask the caller already holds is reused, otherwise one is made. It starts at 255, so
    // pixels that are never read stay opaque.
    if (!*AlphaChannel) *AlphaChannel = std::make_unique<TIEMask>();
    (*AlphaChannel)->AllocateBits(w, h, 8);
    (*AlphaChannel)->Fill(255);
    (*AlphaChannel)->SetFull(false);
  }
  const bool wide = maxval > 255;
  const TScale to8(maxval, 255);
  std::vector<uint8_t> raw(size_t(wide ? 2 : 1) * size_t(depth) * size_t(w));
  TRowProgress prog(Progress, h);
  bool ok = true;
  for (int32_t y = 0; y < h && ok && !ab.Get(); ++y) {
    const int32_t n = int32_t(raw.size());
    // A failed read that returns a negative count is taken as 0 bytes.
    const int32_t got = std::max(s.Read(raw.data(), n), 0);
    ok = got == n;
    // A pixel cut off by the end of the data is dropped. With four 16-bit samples per pixel, 20
    // bytes are 10 samples and so 2 pixels.
    const int32_t px = (wide ? got / 2 : got) / depth;  // whole pixels read
    // k counts samples, not bytes. For wide data the high byte comes first: 0x12 0x34 is 4660,
    // which a maximum of 65535 scales to 18.
    auto sample = [&](int32_t k) {
      return uint8_t(to8(wide ? int64_t(raw[2 * size_t(k)]) << 8 | raw[2 * size_t(k) + 1] : int64_t(raw[size_t(k)])));
    };
    uint8_t* d = Bitmap->ScanLine(y);
    uint8_t* a = hasAlpha ? static_cast<uint8_t*>((*AlphaChannel)->GetScanLine(y)) : nullptr;
    for (int32_t x = 0; x < px; ++x) {
      const int32_t k = x * depth;
      if (depth <= 2) {
        d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = sample(k);
      } else {
        d[3 * x] = sample(k + 2);
        d[3 * x + 1] = sample(k + 1);
        d[3 * x + 2] = sample(k);
      }
      // Alpha is the last sample of a pixel: the second of two or the fourth of four.
      if (a) a[x] = sample(k + depth - 1);
    }
    prog.Report(y + 1);
  }
  if (hasAlpha) {
    (*AlphaChannel)->SyncFull();
    // A mask that turns out opaque everywhere is released, and the caller's pointer becomes null.
    if ((*AlphaChannel)->Full()) AlphaChannel->reset();
  }
}

}  // namespace

void DecodePXMStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress,
                     bool Preview, std::unique_ptr<TIEMask>* AlphaChannel) {
  TAbortFlag ab(Progress);
  try {
    TIEBufferedReadStream s(Stream, 65536, true);
    // 1.
    IOParams.PXM_Comments().Clear();
    std::string tok, magic;
    int64_t width = -1, height = -1, maxval = -1, depth = -1;
    // need counts the magic word too: four fields, or three for P1 and P4, which have no maximum.
    // If the stream ends early, the missing fields keep -1 and the checks below see it.
    int32_t fields = 0, need = 4;
    for (;;) {
      ReadPXMToken(s, tok);
      if (tok.empty()) break;
      if (tok[0] == '#') {
        IOParams.PXM_Comments().Add(tok.substr(1));
        continue;
      }
      if (fields == 0) {
        magic = tok;
        if (magic == "P1" || magic == "P4") need = 3;
        if (magic == "P7") {
          if (!ReadPAMHeader(s, IOParams, width, height, depth, maxval)) return ab.Set();
          break;
        }
      } else if (fields == 1) {
        width = ParseNumber(tok);
      } else if (fields == 2) {
        height = ParseNumber(tok);
      } else {
        maxval = ParseNumber(tok);
      }
      if (++fields == need) break;
    }
    // 2.
    if (width <= 0 || height <= 0) return ab.Set();
    const bool plainBits = magic == "P1" || magic == "P4";
    const bool known = plainBits || magic == "P2" || magic == "P3" || magic == "P5" || magic == "P6" ||
                       (magic == "P7" && depth >= 1 && depth <= 4);
    // A maximum of 0 or not a number has no scale; above 65535 samples do not fit 16 bits.
    if (!known || (!plainBits && (maxval <= 0 || maxval > 65535))) return ab.Set();
    // None of these layouts carries a palette, so one left from an earlier picture must go.
    IOParams.FreeColorMap();
    const int32_t w = int32_t(width), h = int32_t(height);
    IOParams.Width = IOParams.OriginalWidth = w;
    IOParams.Height = IOParams.OriginalHeight = h;
    // The header has no resolution, so the global default is reported.
    const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
    IOParams.SetDpiX(gs.DefaultDPIX);
    IOParams.SetDpiY(gs.DefaultDPIY);
    // The check above leaves only two-character magic words, so index 1 exists; the digit selects
    // the layout from here on.
    const char m = magic[1];
    const bool wide = !plainBits && maxval > 255;
    const bool three = m == '3' || m == '6';
    // Only the binary forms and P7 are reported as 16 bits. Text samples above 255 are scaled to 8
    // bits when read, so they are reported as 8.
    IOParams.BitsPerSample = plainBits ? 1 : (m == '5' || m == '6' || m == '7') && wide ? 16 : 8;
    IOParams.SamplesPerPixel = m == '7' ? int32_t(depth) : three ? 3 : 1;
    // 3.
    if (Preview || !Bitmap) return;
    // A large picture its data cannot fill is refused before it is allocated: binary
    // samples are exact, a text sample takes a digit and a separator (the last one none),
    // a plain bit one character.
    {
      // Whatever the header took is already behind the position, so this is what remains for
      // samples.
      const int64_t left = std::max<int64_t>(s.GetSize() - s.GetPosition(), 0);
      const int64_t pixels = width * height;
      const int64_t perPixel = m == '7' ? depth : three ? 3 : 1;
      bool fills = true;
      // In the text case, "1 2 3" is 5 bytes for three samples; the added 1 makes up for the
      // absent last separator, giving 3 x 2. In P4 each row fills whole bytes, so a width of 10
      // counts as 2.
      if (m == '1') fills = IEDataCanFillPicture(pixels, left, pixels, 1);
      else if (m == '2' || m == '3') fills = IEDataCanFillPicture(pixels, left + 1, pixels * perPixel, 1, 2);
      else if (m == '4') fills = IEDataCanFillPicture(pixels, left, (width + 7) / 8 * height, 1);
      else fills = IEDataCanFillPicture(pixels, left, pixels * perPixel * (wide ? 2 : 1), 1);
      if (!fills) return ab.Set();
    }
    if (m == '7') return DecodePAMRaster(s, Bitmap, w, h, int32_t(depth), maxval, Progress, AlphaChannel, ab);
    // Samples keep 16 bits only when the caller asks for native formats; otherwise wide data is
    // reduced to 8 bits.
    const bool native = IOParams.IsNativePixelFormat && wide && (m == '5' || m == '6');
    const TIEPixelFormat pf = plainBits ? ie1g : native ? (m == '5' ? ie16g : ie48RGB) : ie24RGB;
    if (!IEImageSizeAllowed(w, h, IEBitsPerPixel(pf))) return ab.Set();
    if (!Bitmap->Allocate(w, h, pf)) return ab.Set();
    const int64_t rowLen = pf == ie1g ? (w + 7) / 8 : pf == ie16g ? 2 * int64_t(w) : pf == ie48RGB ? 6 * int64_t(w) : 3 * int64_t(w);
    for (int32_t y = 0; y < h; ++y) std::memset(Bitmap->ScanLine(y), 0, size_t(rowLen));
    TRowProgress prog(Progress, h);
    // P1 and P4 leave maxval at -1, and the scales and the table below are built for them as well,
    // so the divisor is raised to 1.
    const int64_t M = std::max<int64_t>(maxval, 1);
    const TScale to8(M, 255), to16(M, 65535);
    // Binary 8-bit samples through a table (identity for a maximum of 255).
    uint8_t lut[256];
    // With a maximum of 15, entry 7 is 119 and every entry from 15 up is 255.
    for (int32_t v = 0; v < 256; ++v) lut[v] = uint8_t(M == 255 ? v : to8(v));
    const int32_t samplesPerRow = three ? 3 * w : w;
    std::vector<uint8_t> raw(size_t(wide ? 2 : 1) * size_t(samplesPerRow));
    for (int32_t y = 0; y < h && !ab.Get(); ++y) {
      uint8_t* d = Bitmap->ScanLine(y);
      bool ok = true;
      switch (m) {
        case '1': {
          std::memset(d, 0, size_t(rowLen));
          for (int32_t x = 0; x < w && ok;) {
            uint8_t c;
            if (s.Read(&c, 1) != 1) ok = false;
            else if (c == '0' || c == '1') {
              // A 1 means black in the file while a set bit is white in the bitmap, so only "0"
              // sets a bit. Pixel 10 is bit 0x20 of byte 1. Digits need no separators, and x moves
              // on only for a digit.
              if (c == '0') d[x >> 3] |= uint8_t(0x80 >> (x & 7));
              ++x;
            }
          }
          break;
        }
        case '2':
        case '3':
          // k counts samples, and k % 3 is red, green, blue, which go to offsets 2, 1, 0 of pixel
          // k / 3. Sample 3, the red of pixel 1, lands at byte 5.
          for (int32_t k = 0; k < samplesPerRow && ok; ++k) {
            int64_t v;
            ok = ReadSample(s, tok, v);
            if (!ok) break;
            const uint8_t b = uint8_t(to8(v));
            if (m == '2') d[3 * k] = d[3 * k + 1] = d[3 * k + 2] = b;
            else d[3 * (k / 3) + 2 - k % 3] = b;
          }
          break;
        case '4': {
          const int32_t n = int32_t(rowLen);
          const int32_t got = s.Read(d, n);
          ok = got == n;
          // Only the bytes that arrived are inverted; inverting the whole row would turn the
          // unread part white.
          for (int32_t k = 0; k < std::max(got, 0); ++k) d[k] = uint8_t(~d[k]);
          break;
        }
        default: {
          const int32_t n = int32_t(raw.size());
          const int32_t got = std::max(s.Read(raw.data(), n), 0);
          ok = got == n;
          const uint8_t* r = raw.data();
          const int32_t have = wide ? got / 2 : got;  // whole samples read
          if (!wide) {
            if (m == '5') {
              for (int32_t x = 0; x < have; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = lut[r[x]];
            } else {
              // Red, green, blue to the bitmap's blue-first pixels.
              const int32_t px = have / 3;
              for (int32_t x = 0; x < px; ++x, r += 3, d += 3) {
                d[0] = lut[r[2]];
                d[1] = lut[r[1]];
                d[2] = lut[r[0]];
              }
              // Stores the one or two samples of a pixel cut off by the end of the data. With 7
              // samples, two pixels are whole and the seventh is the red of the third; r and d
              // already point there.
              for (int32_t k = 3 * px; k < have; ++k) d[2 - k % 3] = lut[*r++];
            }
          } else {
            auto sample = [&](int32_t k) { return int64_t(r[2 * k]) << 8 | r[2 * k + 1]; };
            if (native) {
              auto* o = reinterpret_cast<uint16_t*>(d);
              // Samples stay in file order, red first, without the swap that the 24-bit rows need.
              // They are stored as 16-bit numbers in the machine's byte order.
              for (int32_t k = 0; k < have; ++k) o[k] = uint16_t(maxval == 65535 ? sample(k) : to16(sample(k)));
            } else if (m == '5') {
              for (int32_t x = 0; x < have; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = uint8_t(to8(sample(x)));
            } else {
              // The full 16-bit range keeps the high byte; other maxima scale.
              for (int32_t k = 0; k < have; ++k)
                d[3 * (k / 3) + 2 - k % 3] = uint8_t(maxval == 65535 ? r[2 * k] : to8(sample(k)));
            }
          }
        }
      }
      prog.Report(y + 1);
      // The end of the data stops the loop without setting the abort flag: the samples read so far
      // are kept, and the rows below stay zero.
      if (!ok) break;
    }
  } catch (...) {
    ab.Set();
  }
}

void EncodePXMStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress) {
  TAbortFlag ab(Progress);
  try {
    if (!Bitmap || Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return;
    const int32_t w = Bitmap->Width(), h = Bitmap->Height();
    const TIEPixelFormat pf = Bitmap->PixelFormat();
    const int32_t bps = IOParams.BitsPerSample, spp = IOParams.SamplesPerPixel;
    int32_t kind;  // 1 P4, 2 P5, 3 P6 16 from 24 bits, 4 P6 from 48 bits, 5 P6 8 bits
    // The order of the tests decides. A one-bit bitmap is written as P4 whatever depth is asked
    // for, and a 48-bit one asked for as 8 x 3 still goes out with 16 bits. A combination that
    // matches no case writes nothing and does not set the abort flag.
    if ((bps == 1 && spp == 1) || pf == ie1g) kind = 1;
    else if (bps == 8 && spp == 1) kind = 2;
    else if (bps == 16 && spp == 3 && pf == ie24RGB) kind = 3;
    else if (pf == ie48RGB) kind = 4;
    else if ((bps == 8 && spp == 3) || pf == ie24RGB) kind = 5;
    else return;
    // A bitmap of another format than the case reads is converted first.
    const TIEPixelFormat want = kind == 1 ? ie1g : kind == 4 ? ie48RGB : ie24RGB;
    std::unique_ptr<TIEBitmap> copy;
    TIEBitmap* work = Bitmap;
    if (pf != want) {
      // The converted copy belongs to this call, so the caller's bitmap keeps its format.
      copy = std::make_unique<TIEBitmap>();
      if (!copy->Allocate(w, h, want)) return ab.Set();
      copy->CopyAndConvertFormat(Bitmap);
      work = copy.get();
    }
    std::string head = kind == 1 ? "P4 " : kind == 2 ? "P5 " : "P6 ";
    // Each comment starts on a new line and ends with a line feed, so the dimensions after it are
    // not taken as part of it.
    for (int32_t k = 0; k < IOParams.PXM_Comments().Count(); ++k) head += "\n# " + IOParams.PXM_Comments().Strings(k) + "\n";
    head += std::to_string(w) + " " + std::to_string(h);
    if (kind == 2 || kind == 5) head += " 255";
    else if (kind != 1) head += " 65535";
    // This one byte separates the header from the samples; anything more would be read as image
    // data in the binary forms.
    head += "\n";
    std::atomic<bool>& abort = ab.Ref();
    SafeStreamWrite(Stream, abort, head.data(), int32_t(head.size()));
    TRowProgress prog(Progress, h);
    // Sized for the widest rows, three 16-bit samples per pixel, and reused for every row.
    std::vector<uint8_t> out(size_t(w) * 6 + 8);
    TIEConvertColorFunction convert = GetIEGlobalSettings().ConvertColorFunction;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = work->ScanLine(y);
      int32_t n = 0;
      switch (kind) {
        case 1:
          n = (w + 7) / 8;
          // Bits are inverted because P4 uses 1 for black. The mask below then clears the padding:
          // for a width of 10, 0xFF00 >> 2 ends in 0xC0, which keeps the top two bits of the last
          // byte.
          for (int32_t k = 0; k < n; ++k) out[k] = uint8_t(~s[k]);
          // The bits after the last pixel are written as zeros.
          if (w & 7) out[n - 1] &= uint8_t(0xFF00 >> (w & 7));
          break;
        case 2:
          n = w;
          // Without a conversion function, gray is a weighted sum of the blue, green and red
          // bytes. The weights add up to 1000, so white stays 255 and pure red gives 76.
          if (convert) convert(s, iecmsBGR, out.data(), iecmsGray8, w, &IOParams);
          else
            for (int32_t x = 0; x < w; ++x) out[x] = uint8_t((s[3 * x] * 114 + s[3 * x + 1] * 587 + s[3 * x + 2] * 299) / 1000);
          break;
        case 3:
          n = 6 * w;
          for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < 3; ++c) out[6 * x + 2 * c] = out[6 * x + 2 * c + 1] = s[3 * x + 2 - c];  // v x 257
          break;
        case 4: {
          n = 6 * w;
          const auto* p = reinterpret_cast<const uint16_t*>(s);
          for (int32_t k = 0; k < 3 * w; ++k) {
            // The bytes are split by shifting, so the high byte comes first on any machine: 0x1234
            // is written as 0x12, 0x34.
            out[2 * k] = uint8_t(p[k] >> 8);
            out[2 * k + 1] = uint8_t(p[k]);
          }
          break;
        }
        default:
          n = 3 * w;
          for (int32_t x = 0; x < w; ++x) {
            out[3 * x] = s[3 * x + 2];
            out[3 * x + 1] = s[3 * x + 1];
            out[3 * x + 2] = s[3 * x];
          }
      }
      SafeStreamWrite(Stream, abort, out.data(), n);
      prog.Report(y + 1);
    }
  } catch (...) {
    ab.Set();
  }
}
