/*
 * Reads, recognises and writes TGA pictures. Decoding looks for a footer at the stream's end and
 * takes the extension fields from it, then returns to the start for the header, ID and colour map,
 * and finally turns rows into bitmap lines through a buffered reader. TTGAContext carries the
 * state between these steps, including a run-length packet that spans rows. Encoding picks a depth
 * from the parameters, converts the bitmap if needed, and writes header, ID, map, rows, extension
 * and footer in that order. Failures in decoding and encoding are reported through the Aborting
 * flag instead of exceptions.
 */
#include "imaging/io/raster/tgafilt.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "imaging/core/bitmap/IEBitmapBits.h"
#include "imaging/core/bitmap/IEQuantizer.h"
#include "imaging/core/proc/IEDibImport.h"
#include "imaging/core/proc/IEProcUtils.h"
#include "imaging/core/util/IEEXIF.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/io/raster/RasterCodecSupport.h"

using namespace rastercodec;

namespace {

constexpr int32_t kTgaBufSize = 8192;
constexpr int32_t kExtSize = 495;
constexpr char kSignature[] = "TRUEVISION-XFILE.";  // 17 characters and the zero byte

// Date-time values count days from 1899-12-30; 25569 of them reach 1970-01-01.
constexpr int64_t kUnixEpochDays = 25569;

// Today's local date at midnight, used as the date of a picture whose extension gives no valid
// one.
TDateTime TodayValue() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return IEEncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 0, 0, 0);
}

// Converts the date to a day number and back and accepts it only if it returns unchanged. 30
// February has no day number of its own, so it comes back as another date and fails.
bool ValidCalendarDate(int32_t y, int32_t m, int32_t d) {
  int32_t yy = 0, mm = 0, dd = 0;
  IECivilFromDays(IEDaysFromCivil(y, m, d), yy, mm, dd);
  return yy == y && mm == m && dd == d;
}

void SplitDateTime(TDateTime v, int32_t& y, int32_t& mo, int32_t& d, int32_t& h, int32_t& mi, int32_t& s) {
  // Values that are not finite or lie outside the range become day 0, which is 1899-12-30.
  if (!std::isfinite(v) || v < -693593 || v > 2958466) v = 0;
  int64_t days = int64_t(std::floor(v));
  int64_t secs = int64_t(std::llround((v - double(days)) * 86400.0));
  // Rounding to whole seconds can reach a full day: 1.9999999 gives day 1 and 86400 seconds, which
  // must become day 2 at 00:00:00 and not hour 24.
  if (secs >= 86400) {
    ++days;
    secs -= 86400;
  }
  IECivilFromDays(days - kUnixEpochDays, y, mo, d);
  h = int32_t(secs / 3600);
  mi = int32_t(secs / 60 % 60);
  s = int32_t(secs % 60);
}

// One run-length packet that may continue into the next row.
struct TPendingPacket {
  // Bit 7 of Header tells a run from raw pixels; -1 stands before the first packet. Remaining
  // counts the pixels still owed, and at 0 the next byte read is a new packet header. Pixel
  // matters for runs only.
  int32_t Header = -1;
  int32_t Remaining = 0;
  uint8_t Pixel[4] = {0, 0, 0, 255};
};

// State of one decode. The buffer reads ahead of the stream, so direct stream reads and GetByte
// must not be mixed without emptying the buffer and setting the stream position again.
// PaletteAlpha has to be filled with 255 before the header is read.
struct TTGAContext {
  TStream* Stream = nullptr;
  uint8_t Buffer[kTgaBufSize];
  // The unread bytes are those from BufPos up to BufFill.
  int32_t BufFill = 0, BufPos = 0;
  TRGB Palette[256];
  uint8_t PaletteAlpha[256];
  bool HasAlpha = false;
  std::vector<uint8_t> Row, AlphaRow, RleOut;
  uint8_t Header[18] = {};
  // Stays zero when the stream is too short to hold a footer.
  uint8_t Footer[26] = {};
  // Stream position of the header. The extension offset in the footer counts from here, so a
  // picture can sit inside a larger stream.
  int64_t Start = 0;
  TPendingPacket Pending;
  // Header fields.
  int32_t IdLength = 0, MapType = 0, ImageType = 0, MapFirst = 0, MapLength = 0, MapEntryBits = 0;
  int32_t Width = 0, Height = 0, Bits = 0, Descriptor = 0;
  bool Gray16 = false;  // 16-bit gray: a gray byte and an alpha byte

  bool Refill() {
    BufPos = 0;
    BufFill = 0;
    try {
      const int32_t got = Stream->Read(Buffer, kTgaBufSize);
      BufFill = got > 0 ? got : 0;
    } catch (...) {
      BufFill = 0;
    }
    return BufFill > 0;
  }
  bool GetByte(uint8_t& b) {
    if (BufPos >= BufFill && !Refill()) return false;
    b = Buffer[BufPos++];
    return true;
  }
  // Copies across buffer refills. On False the front part of d may already be overwritten, so
  // callers clear what they cannot use.
  bool GetBytes(uint8_t* d, int64_t n) {
    while (n > 0) {
      if (BufPos >= BufFill && !Refill()) return false;
      const int32_t k = int32_t(std::min<int64_t>(n, BufFill - BufPos));
      std::memcpy(d, Buffer + BufPos, size_t(k));
      BufPos += k;
      d += k;
      n -= k;
    }
    return true;
  }
  // One pixel value as b, g, r, a.
  bool GetPixel(uint8_t* px) {
    switch (Bits) {
      case 8: {
        uint8_t i;
        if (!GetByte(i)) return false;
        std::memcpy(px, &Palette[i], 3);
        px[3] = PaletteAlpha[i];
        return true;
      }
      case 16: {
        uint8_t v[2];
        if (!GetBytes(v, 2)) return false;
        if (Gray16) {
          px[0] = px[1] = px[2] = v[0];
          px[3] = v[1];
        } else {
          // Five bits per channel with blue lowest, scaled by 8, so full intensity is 248: 0x7C00
          // gives red 248, green 0 and blue 0. The top bit is ignored and the pixel is opaque.
          const uint32_t w = U16(v);
          px[0] = uint8_t((w * 8) & 255);
          px[1] = uint8_t(((w >> 5) & 31) * 8);
          px[2] = uint8_t(((w >> 10) & 31) * 8);
          px[3] = 255;
        }
        return true;
      }
      case 24:
        px[3] = 255;
        return GetBytes(px, 3);
      default:
        return GetBytes(px, 4);
    }
  }
};

// The index is r * 32 + g * 4 + b, three bits each of red and green and two of blue. Index 37 is r
// = g = b = 1 and gives (60, 60, 124); index 255 gives (252, 252, 252).
void DefaultPalette(TTGAContext& c) {
  int32_t i = 0;
  for (int32_t r = 0; r < 8; ++r)
    for (int32_t g = 0; g < 8; ++g)
      for (int32_t b = 0; b < 4; ++b, ++i) c.Palette[i] = MakeRGB(uint8_t(r * 32 + 28), uint8_t(g * 32 + 28), uint8_t(b * 64 + 60));
}

// Overwrites the defaults ReadTGAHeader has just set, so it must run after them. A field that is
// invalid keeps its default, and a short read leaves them as they were.
void ReadTGAExtension(TTGAContext& c, TIOParamsVals& IOParams, int64_t Offset) {
  uint8_t e[kExtSize];
  c.Stream->SetPosition(c.Start + Offset);
  if (!ReadExact(*c.Stream, e, kExtSize)) return;
  // A text field ends at its first zero byte or, without one, at its full length.
  auto text = [&](int32_t at, int32_t len) {
    const uint8_t* p = e + at;
    const void* z = std::memchr(p, 0, size_t(len));
    return std::string(reinterpret_cast<const char*>(p), z ? size_t(static_cast<const uint8_t*>(z) - p) : size_t(len));
  };
  IOParams.TGA_Author = text(2, 41);
  const int32_t mo = U16(e + 367), d = U16(e + 369), y = U16(e + 371), h = U16(e + 373), mi = U16(e + 375),
                s = U16(e + 377);
  if (mo && d && y && y < 2500 && mo < 13 && d < 32 && h < 24 && mi < 60 && s < 60 && ValidCalendarDate(y, mo, d))
    IOParams.TGA_Date = IEEncodeDateTime(y, mo, d, h, mi, s);
  IOParams.TGA_ImageName = text(379, 41);
  IOParams.TGA_Background = MakeRGB(e[471], e[472], e[473]);
  const uint32_t an = U16(e + 474), ad = U16(e + 476), gn = U16(e + 478), gd = U16(e + 480);
  // A zero in either half marks the ratio as not given, and it also keeps the division defined.
  if (an && ad) IOParams.TGA_AspectRatio = double(an) / double(ad);
  if (gn && gd) IOParams.TGA_Gamma = double(gn) / double(gd);
}

// False for a header without a decoding rule.
bool ReadTGAHeader(TTGAContext& c, TIOParamsVals& IOParams) {
  TStream& s = *c.Stream;
  // 1.
  const int64_t size = s.GetSize();
  bool v2 = false;
  // 44 bytes is the least that holds a header and a footer without overlap.
  if (size - c.Start >= 18 + 26) {
    s.SetPosition(size - 26);
    if (ReadExact(s, c.Footer, 26)) v2 = std::memcmp(c.Footer + 8, kSignature, 18) == 0;
  }
  // 2.
  IOParams.TGA_Author.clear();
  IOParams.TGA_ImageName.clear();
  IOParams.TGA_Date = TodayValue();
  IOParams.TGA_Background = MakeRGB(0, 0, 0);
  IOParams.TGA_AspectRatio = 1;
  IOParams.TGA_Gamma = 2.2;
  // 3. An extension area that does not lie inside the stream is ignored.
  const uint32_t extOffset = U32(c.Footer);
  if (v2 && extOffset >= 18 && int64_t(extOffset) + kExtSize <= size - c.Start) ReadTGAExtension(c, IOParams, extOffset);
  // 4.
  s.SetPosition(c.Start);
  if (!ReadExact(s, c.Header, 18)) return false;
  const uint8_t* h = c.Header;
  c.IdLength = h[0];
  c.MapType = h[1];
  c.ImageType = h[2];
  c.MapFirst = U16(h + 3);
  c.MapLength = U16(h + 5);
  c.MapEntryBits = h[7];
  IOParams.TGA_XPos = U16(h + 8);
  IOParams.TGA_YPos = U16(h + 10);
  c.Width = U16(h + 12);
  c.Height = U16(h + 14);
  c.Bits = h[16];
  c.Descriptor = h[17];
  const int32_t t = c.ImageType;
  if (!((t >= 1 && t <= 3) || (t >= 9 && t <= 11))) return false;
  if (c.Bits != 1 && c.Bits != 4 && c.Bits != 8 && c.Bits != 16 && c.Bits != 24 && c.Bits != 32) return false;
  // Layouts this reader has no decoding for.
  if (c.Bits == 4 || (c.Bits == 1 && t >= 9)) return false;
  // The entry size is checked only for a map with entries; an empty map may carry any value there.
  const bool hasMap = c.MapType == 1 && c.MapLength > 0;
  if (hasMap && c.MapEntryBits != 15 && c.MapEntryBits != 16 && c.MapEntryBits != 24 && c.MapEntryBits != 32)
    return false;
  c.Gray16 = c.Bits == 16 && (t == 3 || t == 11);
  // The ID and the map are read straight from the stream, so the buffer has to be empty.
  c.BufFill = c.BufPos = 0;
  // 5.
  std::string id(size_t(c.IdLength), '\0');
  if (c.IdLength && !ReadExact(s, id.data(), c.IdLength)) return false;
  const size_t z = id.find('\0');
  IOParams.TGA_Descriptor = z == std::string::npos ? id : id.substr(0, z);
  // 6.
  DefaultPalette(c);
  if (c.MapType == 1) {
    // Rounds up to whole bytes, so 15-bit entries take 2 bytes like 16-bit ones.
    const int32_t entryBytes = (c.MapEntryBits + 7) / 8;
    std::vector<uint8_t> map(size_t(c.MapLength) * size_t(entryBytes));
    if (!map.empty() && !ReadExact(s, map.data(), int64_t(map.size()))) return false;
    for (int32_t k = 0; k < c.MapLength; ++k) {
      // Entries past the palette's 256 are dropped.
      const int32_t i = c.MapFirst + k;
      if (i > 255) break;
      const uint8_t* p = map.data() + int64_t(k) * entryBytes;
      if (entryBytes == 2) {
        const uint32_t v = U16(p);
        c.Palette[i] = MakeRGB(uint8_t(((v >> 10) & 31) * 8), uint8_t(((v >> 5) & 31) * 8), uint8_t((v & 31) * 8));
      } else {
        c.Palette[i] = MakeRGB(p[2], p[1], p[0]);
        if (entryBytes == 4) {
          c.PaletteAlpha[i] = p[3];
          c.HasAlpha = true;
        }
      }
    }
    IOParams.SetColorMap(c.Palette, std::min(c.MapLength, 256));
    IOParams.TGA_GrayLevel = false;
  } else if (c.Bits == 8) {
    for (int32_t i = 0; i < 256; ++i) c.Palette[i] = MakeRGB(uint8_t(i), uint8_t(i), uint8_t(i));
    IOParams.TGA_GrayLevel = true;
  } else if (c.Bits == 1) {
    c.Palette[0] = MakeRGB(0, 0, 0);
    c.Palette[1] = MakeRGB(255, 255, 255);
  }
  // 7.
  IOParams.TGA_Compressed = t >= 9;
  return true;
}

// Width pixels into c.Row (and c.AlphaRow when there is one); False when the data ends
// first (the rest of the row is zero).
bool ReadTGARow(TTGAContext& c) {
  const int32_t w = c.Width;
  uint8_t* row = c.Row.data();
  uint8_t* alpha = c.AlphaRow.empty() ? nullptr : c.AlphaRow.data();
  const bool rle = c.ImageType >= 9;
  if (c.Bits == 1) {
    const int32_t n = (w + 7) / 8;
    // Packed bits already have the layout of an ie1g row, so they are copied without going through
    // pixels.
    if (c.GetBytes(row, n)) return true;
    std::memset(row, 0, size_t(n));
    return false;
  }
  int32_t x = 0;
  uint8_t px[4];
  auto put = [&](int32_t at, const uint8_t* p) {
    std::memcpy(row + 3 * int64_t(at), p, 3);
    if (alpha) alpha[at] = p[3];
  };
  bool ok = true;
  if (!rle) {
    if (c.Bits == 24) {
      ok = c.GetBytes(row, 3 * int64_t(w));
      if (ok) return true;
    } else {
      for (; x < w; ++x) {
        if (!c.GetPixel(px)) {
          ok = false;
          break;
        }
        put(x, px);
      }
    }
  } else {
    // The packet lives in the context and not in this call: with a width of 10, a packet of 15
    // pixels fills this row and leaves 5 for the next.
    TPendingPacket& pk = c.Pending;
    while (x < w) {
      if (pk.Remaining == 0) {
        uint8_t hb;
        if (!c.GetByte(hb)) {
          ok = false;
          break;
        }
        pk.Header = hb;
        // The low seven bits hold the count less one, giving 1 to 128 pixels: 0x83 is a run of 4,
        // 0x03 is 4 raw pixels.
        pk.Remaining = (hb & 0x7F) + 1;
        if ((hb & 0x80) && !c.GetPixel(pk.Pixel)) {
          ok = false;
          break;
        }
      }
      const int32_t n = std::min(pk.Remaining, w - x);
      if (pk.Header & 0x80) {
        uint8_t* d = row + 3 * int64_t(x);
        for (int32_t k = 0; k < n; ++k, d += 3) std::memcpy(d, pk.Pixel, 3);
        if (alpha) std::memset(alpha + x, pk.Pixel[3], size_t(n));
        x += n;
        pk.Remaining -= n;
      } else if (c.Bits == 24) {
        // Raw 24-bit pixels are the row's own layout: one copy.
        if (!c.GetBytes(row + 3 * int64_t(x), 3 * int64_t(n))) {
          ok = false;
          break;
        }
        x += n;
        pk.Remaining -= n;
      } else {
        for (int32_t k = 0; k < n; ++k, ++x) {
          if (!c.GetPixel(px)) {
            ok = false;
            break;
          }
          put(x, px);
          --pk.Remaining;
        }
        if (!ok) break;
      }
    }
  }
  if (!ok) {
    // The bulk read does not tell how many pixels arrived, so a cut 24-bit row is cleared from its
    // start. In the other cases x is the first pixel not accounted for, and clearing begins there.
    if (c.Bits == 24 && !rle) x = 0;
    std::memset(row + 3 * int64_t(x), 0, size_t(3 * int64_t(w - x)));
  }
  return ok;
}

// Right-to-left rows: the pixels and their alpha in reverse.
void MirrorTGARow(TTGAContext& c) {
  if (c.Bits == 1) return;
  uint8_t* row = c.Row.data();
  // Swaps pixels from both ends inwards; the middle one of an odd width stays in place.
  for (int32_t a = 0, b = c.Width - 1; a < b; ++a, --b) {
    uint8_t t[3];
    std::memcpy(t, row + 3 * int64_t(a), 3);
    std::memcpy(row + 3 * int64_t(a), row + 3 * int64_t(b), 3);
    std::memcpy(row + 3 * int64_t(b), t, 3);
  }
  if (!c.AlphaRow.empty()) std::reverse(c.AlphaRow.begin(), c.AlphaRow.end());
}

}  // namespace

// The header has no magic number, so this tests whether its fields are plausible: a known image
// type and depth, a map type of 0 or 1 and a size that is not zero. It accepts some layouts
// ReadTGAHeader refuses, such as 4 bits per pixel. An exception counts as no match.
bool IsTGAStream(TStream& Stream) {
  bool ok = false;
  int64_t pos = 0;
  try {
    pos = Stream.GetPosition();
    uint8_t h[18];
    if (ReadExact(Stream, h, 18)) {
      const int32_t t = h[2], bits = h[16];
      ok = ((t >= 1 && t <= 3) || (t >= 9 && t <= 11)) &&
           (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32) && h[1] <= 1 &&
           U16(h + 12) != 0 && U16(h + 14) != 0;
    }
    Stream.SetPosition(pos);
  } catch (...) {
    ok = false;
  }
  return ok;
}

// With Preview or no Bitmap it stops once IOParams is filled. Otherwise size limits and available
// data are checked before anything is allocated. AlphaChannel is created on demand and may come
// back null, so callers must test it.
void DecodeTGAStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress,
                     bool Preview, std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha) {
  TAbortFlag ab(Progress);
  try {
    // 1.
    auto c = std::make_unique<TTGAContext>();
    c->Stream = &Stream;
    // Must come before the header, whose 32-bit map entries replace these opaque values.
    std::memset(c->PaletteAlpha, 255, sizeof c->PaletteAlpha);
    c->Start = Stream.GetPosition();
    if (!ReadTGAHeader(*c, IOParams)) return ab.Set();
    // 2.
    const int32_t w = c->Width, h = c->Height;
    IOParams.Width = IOParams.OriginalWidth = w;
    IOParams.Height = IOParams.OriginalHeight = h;
    const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
    IOParams.SetDpiX(gs.DefaultDPIX);
    IOParams.SetDpiY(gs.DefaultDPIY);
    IOParams.SetImageCount(1);
    switch (c->Bits) {
      case 1: IOParams.BitsPerSample = 1, IOParams.SamplesPerPixel = 1; break;
      case 8: IOParams.BitsPerSample = 8, IOParams.SamplesPerPixel = 1; break;
      case 16:
        if (c->Gray16) IOParams.BitsPerSample = 8, IOParams.SamplesPerPixel = 1;
        else IOParams.BitsPerSample = 5, IOParams.SamplesPerPixel = 3;
        break;
      case 24: IOParams.BitsPerSample = 8, IOParams.SamplesPerPixel = 3; break;
      default: IOParams.BitsPerSample = 8, IOParams.SamplesPerPixel = 4; break;
    }
    // 3.
    if (Preview || !Bitmap) return;
    if (w <= 0 || h <= 0) return ab.Set();
    const TIEPixelFormat pf = c->Bits == 1 ? ie1g : ie24RGB;
    if (!IEImageSizeAllowed(w, h, IEBitsPerPixel(pf))) return ab.Set();
    // A file too short for its pixels is refused when its data ends; a large picture that
    // certainly ends so is refused before it is allocated: the bytes left bound the pixels
    // they can give (a run packet of header and one pixel gives at most 128). Small cut files
    // still hand back the rows they hold.
    const int64_t dataStart = c->Start + 18 + c->IdLength +
                              (c->MapType == 1 ? int64_t(c->MapLength) * ((c->MapEntryBits + 7) / 8) : 0);
    const int64_t avail = std::max<int64_t>(Stream.GetSize() - dataStart, 0);
    const int64_t pixels = int64_t(w) * h;
    if (c->Bits == 1) {
      if (!IEDataCanFillPicture(pixels, avail, int64_t(h) * ((w + 7) / 8), 1)) return ab.Set();
    } else {
      const int64_t px = c->Bits / 8;
      // For run-length data the best case is a run packet: at 24 bits, 4 bytes can give 128
      // pixels. Uncompressed pixels cost their own size each.
      if (!IEDataCanFillPicture(pixels, avail, pixels, c->ImageType >= 9 ? 128 : 1, c->ImageType >= 9 ? 1 + px : px))
        return ab.Set();
    }
    TRowProgress prog(Progress, h);
    if (!Bitmap->Allocate(w, h, pf)) return ab.Set();
    // Its size must match the pixel format, since Row.size() is the number of bytes copied into
    // each bitmap line.
    c->Row.assign(pf == ie1g ? size_t((w + 7) / 8) : size_t(w) * 3, 0);
    // 4.
    const bool alphaData = c->Bits == 32 || c->Gray16 || (c->MapType == 1 && c->MapEntryBits == 32);
    if (!IgnoreAlpha && alphaData) {
      if (!IEImageSizeAllowed(w, h, 8)) return ab.Set();
      if (!AlphaChannel) AlphaChannel = std::make_unique<TIEMask>();
      AlphaChannel->AllocateBits(w, h, 8);
      // Mask rows the data never reaches stay opaque.
      AlphaChannel->Fill(255);
      AlphaChannel->SetFull(false);
      c->AlphaRow.assign(size_t(w), 255);
    }
    // 5.-6. The buffered reads start where the header's parts end.
    Stream.SetPosition(dataStart);
    const bool topDown = (c->Descriptor & 0x20) != 0, rightToLeft = (c->Descriptor & 0x10) != 0;
    int32_t done = 0;
    bool complete = true;
    for (; done < h && !ab.Get(); ++done) {
      complete = ReadTGARow(*c);
      if (rightToLeft) MirrorTGARow(*c);
      // Without the top-down bit the first row in the stream is the bottom line: with h = 100, row
      // 0 goes to y = 99.
      const int32_t y = topDown ? done : h - 1 - done;
      std::memcpy(Bitmap->ScanLine(y), c->Row.data(), c->Row.size());
      if (AlphaChannel && !c->AlphaRow.empty()) std::memcpy(AlphaChannel->GetScanLine(y), c->AlphaRow.data(), size_t(w));
      prog.Report(done + 1);
      // The cut row has already been stored, so it is counted before leaving; otherwise the loop
      // below would clear it.
      if (!complete) {
        ++done;
        break;
      }
    }
    // Rows the data did not reach are zero.
    for (; done < h; ++done) std::memset(Bitmap->ScanLine(topDown ? done : h - 1 - done), 0, c->Row.size());
    if (!complete) ab.Set();
    // 7.
    if (AlphaChannel && !c->AlphaRow.empty()) {
      AlphaChannel->SyncRect();
      if (AlphaChannel->IsEmpty()) AlphaChannel.reset();
    }
  } catch (...) {
    ab.Set();
  }
}

namespace {

// Run-length packets of one row of Count pixels of Size bytes; packets never cross rows.
void EncodeTGARLERow(const uint8_t* Src, int32_t Count, int32_t Size, std::vector<uint8_t>& Out) {
  Out.clear();
  auto same = [&](int32_t a, int32_t b) { return std::memcmp(Src + int64_t(a) * Size, Src + int64_t(b) * Size, size_t(Size)) == 0; };
  int32_t p = 0;
  while (p < Count) {
    int32_t n = 1;
    while (p + n < Count && n < 128 && same(p, p + n)) ++n;
    if (n >= 2) {
      Out.push_back(uint8_t((n - 1) | 0x80));
      Out.insert(Out.end(), Src + int64_t(p) * Size, Src + int64_t(p + 1) * Size);
      p += n;
      continue;
    }
    // The raw packet stops before a pixel equal to its successor, leaving that pair to start a
    // run. The row's last pixel has no successor and is included. As no run began at p, the count
    // is at least 1, and it cannot pass 128.
    int32_t q = p;
    while (q < Count - 1 && q - p < 127 && !same(q, q + 1)) ++q;
    const int32_t count = q == Count - 1 ? q - p + 1 : q - p;
    Out.push_back(uint8_t(count - 1));
    Out.insert(Out.end(), Src + int64_t(p) * Size, Src + int64_t(p + count) * Size);
    p += count;
  }
}

// A ratio as the numerator over 10000, or over a smaller denominator when the numerator
// would not fit its 16 bits.
void RatioFields(double v, uint8_t* p) {
  if (!std::isfinite(v) || v <= 0) return;
  double den = 10000;
  if (v * den > 65535) den = std::max(1.0, std::floor(65535.0 / v));
  const double num = std::min(65535.0, std::trunc(v * den));
  PutU16(p, uint32_t(num));
  PutU16(p + 2, uint32_t(den));
}

void WriteTGAExtension(TStream& Stream, std::atomic<bool>& Abort, TIOParamsVals& IOParams) {
  uint8_t e[kExtSize] = {};
  PutU16(e, kExtSize);
  auto text = [&](int32_t at, int32_t len, const std::string& s) {
    // At most len - 1 bytes are copied into the zeroed block, so the field keeps a final zero
    // byte: 40 characters fit in 41.
    std::memcpy(e + at, s.data(), std::min(s.size(), size_t(len - 1)));
  };
  text(2, 41, IOParams.TGA_Author);
  int32_t y, mo, d, h, mi, s;
  SplitDateTime(IOParams.TGA_Date, y, mo, d, h, mi, s);
  PutU16(e + 367, uint32_t(mo));
  PutU16(e + 369, uint32_t(d));
  PutU16(e + 371, uint32_t(y));
  PutU16(e + 373, uint32_t(h));
  PutU16(e + 375, uint32_t(mi));
  PutU16(e + 377, uint32_t(s));
  text(379, 41, IOParams.TGA_ImageName);
  e[470] = 0;
  e[471] = IOParams.TGA_Background.r;
  e[472] = IOParams.TGA_Background.g;
  e[473] = IOParams.TGA_Background.b;
  RatioFields(IOParams.TGA_AspectRatio, e + 474);
  RatioFields(IOParams.TGA_Gamma, e + 478);
  SafeStreamWrite(Stream, Abort, e, kExtSize);
}

// Has to be the last thing written, because the reader looks for the footer in the stream's final
// 26 bytes. The extension's offset is taken before the extension is written, relative to the
// picture's start.
void WriteTGAFooter(TStream& Stream, std::atomic<bool>& Abort, TIOParamsVals& IOParams, int64_t Start) {
  const int64_t ext = Stream.GetPosition() - Start;
  WriteTGAExtension(Stream, Abort, IOParams);
  uint8_t f[26] = {};
  PutU32(f, uint32_t(ext));
  std::memcpy(f + 8, kSignature, 18);
  SafeStreamWrite(Stream, Abort, f, 26);
}

}  // namespace

// Changes IOParams as well as reading it: compression is switched off for depths written without
// it, and the colour map is replaced when one is built. Bitmaps other than ie24RGB and ie1g write
// nothing and do not abort.
void EncodeTGAStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TIEMask* AlphaChannel,
                     TProgressRec& Progress) {
  TAbortFlag ab(Progress);
  try {
    // 1.
    if (!Bitmap || (Bitmap->PixelFormat() != ie24RGB && Bitmap->PixelFormat() != ie1g)) return;
    const int32_t w = Bitmap->Width(), h = Bitmap->Height();
    // The header stores both sizes in 16 bits.
    if (w <= 0 || h <= 0 || w > 65535 || h > 65535) return ab.Set();
    const int64_t start = Stream.GetPosition();
    // A mask that does not cover the bitmap or is not 8-bit is ignored, and the picture is written
    // without alpha.
    if (AlphaChannel && (AlphaChannel->Width() < w || AlphaChannel->Height() < h || AlphaChannel->BitsPerPixel() != 8))
      AlphaChannel = nullptr;
    // 2.
    int32_t depth = 24;
    if (IOParams.SamplesPerPixel == 1 && IOParams.BitsPerSample == 1) depth = 1;
    else if (IOParams.SamplesPerPixel == 1 && IOParams.BitsPerSample == 4) depth = 4;
    else if (IOParams.SamplesPerPixel == 1 && IOParams.BitsPerSample == 8) depth = 8;
    else if (AlphaChannel) depth = 32;
    std::unique_ptr<TIEBitmap> copy;
    TIEBitmap* work = Bitmap;
    std::vector<TRGB> map;
    std::unique_ptr<TIEQuantizer> q;
    if (depth == 1) {
      if (Bitmap->PixelFormat() != ie1g) {
        TRGB c0 = MakeRGB(0, 0, 0), c1 = MakeRGB(255, 255, 255);
        copy.reset(ConvertTwoColorImageTo1Bit(Bitmap, c0, c1));
        // When no two-colour conversion is returned, the general format conversion is used
        // instead.
        if (!copy) {
          copy = std::make_unique<TIEBitmap>();
          if (!copy->Allocate(w, h, ie1g)) return ab.Set();
          copy->CopyAndConvertFormat(Bitmap);
        }
        work = copy.get();
      }
      map = {MakeRGB(0, 0, 0), MakeRGB(255, 255, 255)};
      IOParams.TGA_Compressed = false;
    } else {
      if (Bitmap->PixelFormat() != ie24RGB) {
        copy = std::make_unique<TIEBitmap>();
        if (!copy->Allocate(w, h, ie24RGB)) return ab.Set();
        copy->CopyAndConvertFormat(Bitmap);
        work = copy.get();
      }
      if (depth == 4 || depth == 8) {
        map.assign(size_t(1) << depth, TRGB{});
        q = std::make_unique<TIEQuantizer>(work, map.data(), int32_t(map.size()));
      }
      if (depth == 4 || depth == 32) IOParams.TGA_Compressed = false;
    }
    if (!map.empty()) IOParams.SetColorMap(map.data(), int32_t(map.size()));
    // Only whole-byte pixels without alpha are compressed, which lets EncodeTGARLERow take depth /
    // 8 as its pixel size.
    const bool rle = IOParams.TGA_Compressed && (depth == 8 || depth == 24);
    const bool grayOut = depth == 8 && IOParams.TGA_GrayLevel;
    // 3. An image ID longer than its length byte allows is cut.
    std::string id = IOParams.TGA_Descriptor.substr(0, 254);
    uint8_t hd[18] = {};
    hd[0] = uint8_t(id.size() + 1);
    const bool mapped = (depth == 4 || depth == 8) && !grayOut;
    hd[1] = mapped ? 1 : 0;
    // Mapped is 1, true colour 2, gray and one-bit 3, with 8 added for run-length data: compressed
    // 8-bit gray is 11.
    hd[2] = uint8_t((mapped ? 1 : depth == 1 || grayOut ? 3 : 2) + (rle ? 8 : 0));
    if (mapped) {
      PutU16(hd + 5, 1u << depth);
      hd[7] = 24;
    }
    PutU16(hd + 8, uint32_t(IOParams.TGA_XPos));
    PutU16(hd + 10, uint32_t(IOParams.TGA_YPos));
    PutU16(hd + 12, uint32_t(w));
    PutU16(hd + 14, uint32_t(h));
    hd[16] = uint8_t(depth);
    // 0x20 marks the rows as top-down, matching the loop below, which starts at y = 0. The 8 is
    // the number of alpha bits in a 32-bit pixel.
    hd[17] = uint8_t(0x20 | (depth == 32 ? 8 : 0));
    std::atomic<bool>& abort = ab.Ref();
    SafeStreamWrite(Stream, abort, hd, 18);
    id.push_back('\0');
    SafeStreamWrite(Stream, abort, id.data(), int32_t(id.size()));
    if (mapped) {
      std::vector<uint8_t> m(map.size() * 3);
      for (size_t k = 0; k < map.size(); ++k) std::memcpy(m.data() + 3 * k, &map[k], 3);
      SafeStreamWrite(Stream, abort, m.data(), int32_t(m.size()));
    }
    // 4.
    TRowProgress prog(Progress, h);
    const int32_t srcBits = depth == 1 ? 1 : 24, rowBits = depth == 32 ? 24 : depth;
    std::vector<uint8_t> row(size_t(w) * 4 + 8), out, code;
    std::vector<uint8_t> grayOf;
    // Gray output still goes through the quantizer; this table then turns each palette index into
    // the gray value of its colour.
    if (grayOut)
      for (const TRGB& c : map) grayOf.push_back(uint8_t(TRGBToGray(c)));
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* sl = work->ScanLine(y);
      int32_t len;
      if (depth == 1 || depth == 24 || depth == 32) {
        len = depth == 1 ? (w + 7) / 8 : 3 * w;
        std::memcpy(row.data(), sl, size_t(len));
      } else {
        std::fill(row.begin(), row.end(), 0);
        len = ConvertRowBitDepth(sl, row.data(), srcBits, q.get(), map, w, rowBits);
        if (grayOut)
          for (int32_t x = 0; x < w; ++x) row[x] = grayOf[row[x]];
      }
      // Colour and alpha come from separate rows and are woven into four-byte pixels with alpha
      // last, the order GetPixel reads.
      if (depth == 32) {
        out.resize(size_t(w) * 4);
        const uint8_t* a = AlphaChannel->GetScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
          std::memcpy(out.data() + 4 * int64_t(x), row.data() + 3 * int64_t(x), 3);
          out[4 * size_t(x) + 3] = a[x];
        }
        SafeStreamWrite(Stream, abort, out.data(), int32_t(out.size()));
      } else if (rle) {
        EncodeTGARLERow(row.data(), w, depth / 8, code);
        SafeStreamWrite(Stream, abort, code.data(), int32_t(code.size()));
      } else {
        SafeStreamWrite(Stream, abort, row.data(), len);
      }
      prog.Report(y + 1);
    }
    // 6.
    WriteTGAFooter(Stream, abort, IOParams, start);
  } catch (...) {
    ab.Set();
  }
}
