/*
 * Holds one colour profile, as raw bytes, an open library handle or both, and converts rows of
 * pixels through a cached transform to another profile. Each way of loading first clears the
 * object, then either stores bytes and opens them or takes over a handle the library made. Texts
 * and colour-space signatures are read from the raw bytes, so built-in profiles leave them blank.
 * Row conversion goes through InitTransform, which builds the transform when needed, and the
 * bitmap routines check sizes around it before they touch pixels. Closing deletes the transform
 * before the profile.
 */
#include "imaging/core/color/IEICC.h"

#include <lcms2.h>

#include "imaging/core/bitmap/IEBitmap.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>

// The reversed CMYK code makes 255 mean no ink. The six-channel code carries no colour-space
// number, only a channel count and a byte size. A value outside the enumeration gives 0.
uint32_t IEColorSpaceToCMSFormat(TIEColorSpace cs) {
  switch (cs) {
    case iecmsRGB: return TYPE_RGB_8;
    case iecmsBGR: return TYPE_BGR_8;
    case iecmsCMYK: return TYPE_CMYK_8_REV;
    case iecmsCMYK6: return CHANNELS_SH(6) | BYTES_SH(1);
    case iecmsCIELab: return TYPE_Lab_8;
    case iecmsGray8: return TYPE_GRAY_8;
    case iecmsRGB48: return TYPE_RGB_16;
    case iecmsRGB48_SE: return TYPE_RGB_16_SE;
    case iecmsYCBCR: return TYPE_YCbCr_8;
  }
  return 0;
}

namespace {
std::atomic<uint64_t> gMade{0};
}  // namespace

// Relaxed order is enough: the counter is a plain tally and publishes no other data between
// threads.
TIEICC::TIEICC(bool UseLCMS) : fUseLCMS(UseLCMS) { gMade.fetch_add(1, std::memory_order_relaxed); }

uint64_t TIEICC::MadeCount() { return gMade.load(std::memory_order_relaxed); }

TIEICC::~TIEICC() { Clear(); }

void TIEICC::Clear() {
  // Must come before fApplied is reset, because deleting a live transform in here sets fApplied to
  // true.
  CloseProfile();
  fRaw.clear();
  fApplied = false;
  fCopyright.clear();
  fDescription.clear();
  fInputColorSpace.clear();
  fOutputColorSpace.clear();
}

// Expects a cleared object, as it overwrites fProfile without closing it. The information is read
// even when the library refuses the bytes or is not used, so the texts can be filled while IsValid
// is false.
void TIEICC::OpenProfile() {
  if (fUseLCMS && !fRaw.empty()) fProfile = cmsOpenProfileFromMem(fRaw.data(), cmsUInt32Number(fRaw.size()));
  ReadProfileInfo();
}

namespace {

uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The zero-terminated text at Offset, bounded by the tag's data and the profile; empty
// when it has no terminator inside them or is 1000 characters or longer.
std::string TagText(const std::vector<uint8_t>& raw, uint32_t offset, uint32_t tagEnd) {
  tagEnd = std::min<uint32_t>(tagEnd, uint32_t(raw.size()));
  if (offset >= tagEnd) return {};
  const uint8_t* b = raw.data() + offset;
  const void* z = std::memchr(b, 0, tagEnd - offset);
  if (!z) return {};
  size_t n = size_t(static_cast<const uint8_t*>(z) - b);
  return n < 1000 ? std::string(reinterpret_cast<const char*>(b), n) : std::string();
}

}  // namespace

// Reads the profile layout directly: a 128-byte header with the data colour space at 16 and the
// connection space at 20, a tag count at 128, then 12-byte entries of signature, offset and size.
// Entry 2, for example, starts at 132 + 24 = 156. A count above 1000 is taken as damage and leaves
// both texts blank.
void TIEICC::ReadProfileInfo() {
  fCopyright.clear();
  fDescription.clear();
  fInputColorSpace.clear();
  fOutputColorSpace.clear();
  if (fRaw.size() <= 128) return;
  fInputColorSpace.assign(reinterpret_cast<const char*>(fRaw.data()) + 16, 4);
  fOutputColorSpace.assign(reinterpret_cast<const char*>(fRaw.data()) + 20, 4);
  if (fRaw.size() < 132) return;
  const uint32_t len = uint32_t(fRaw.size());
  const uint32_t count = BE32(fRaw.data() + 128);
  if (count > 1000) return;
  // Entries and texts are read only where the profile has bytes.
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = 132 + uint64_t(i) * 12;
    if (at + 12 > len) break;
    const uint8_t* e = fRaw.data() + at;
    const uint32_t off = BE32(e + 4), size = BE32(e + 8);
    // The sum is formed in 64 bits so that two large 32-bit values cannot wrap. A bad entry ends
    // the walk, and texts found before it are kept.
    if (off > len || size > len || uint64_t(off) + size > len) break;
    if (std::memcmp(e, "cprt", 4) == 0 && size <= 999)
      fCopyright = TagText(fRaw, off + 8, off + size);
    else if (std::memcmp(e, "desc", 4) == 0 && size < 1000)
      fDescription = TagText(fRaw, off + 12, off + size);
  }
}

// Takes ownership of the handle: it is either kept until CloseProfile or closed at once when this
// object does not use the library. Null just leaves the object empty.
void TIEICC::SetProfile(void* Profile) {
  Clear();
  if (fUseLCMS) fProfile = Profile;
  else if (Profile) cmsCloseProfile(static_cast<cmsHPROFILE>(Profile));
}

namespace {

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 24);
  b[at + 1] = uint8_t(v >> 16);
  b[at + 2] = uint8_t(v >> 8);
  b[at + 3] = uint8_t(v);
}
void PutSig(std::vector<uint8_t>& b, size_t at, const char* s) { std::memcpy(&b[at], s, 4); }
// Fixed point with 16 fraction bits: 1.0 gives 65536 and 0.9642 gives 63190. Going through int32_t
// keeps negative values in two's complement.
uint32_t S15(double v) { return uint32_t(int32_t(std::lround(v * 65536.0))); }

// Adobe RGB (1998): D65 white, primaries adapted to the D50 connection space, gamma 563/256.
std::vector<uint8_t> AdobeRGB1998Profile() {
  struct Tag {
    const char* sig;
    std::vector<uint8_t> data;
  };
  auto text = [](const char* type, const std::string& t, size_t lead) {
    // Sized whole up front: the text and its terminating zero follow the header.
    std::vector<uint8_t> d(8 + lead + t.size() + 1, 0);
    PutSig(d, 0, type);
    std::copy(t.begin(), t.end(), d.begin() + std::ptrdiff_t(8 + lead));
    return d;
  };
  auto xyz = [](double X, double Y, double Z) {
    std::vector<uint8_t> d(20, 0);
    PutSig(d, 0, "XYZ ");
    Put32(d, 8, S15(X));
    Put32(d, 12, S15(Y));
    Put32(d, 16, S15(Z));
    return d;
  };
  auto curve = [] {
    std::vector<uint8_t> d(14, 0);
    PutSig(d, 0, "curv");
    // A count of 1 means that the single 16-bit value after it is a gamma, not a table: 0x0233 is
    // 563, and 563 / 256 is about 2.199.
    Put32(d, 8, 1);
    d[12] = 0x02;
    d[13] = 0x33;  // 563/256 as u8Fixed8
    return d;
  };
  const std::string name = "Adobe RGB (1998)";
  std::vector<uint8_t> desc = text("desc", "", 0);
  // Drops the terminator that text() added, leaving signature and reserved bytes, so the length
  // can go in at offset 8. Here it is 17: 16 characters and their zero.
  desc.resize(8);
  desc.resize(12, 0);
  Put32(desc, 8, uint32_t(name.size() + 1));
  desc.insert(desc.end(), name.begin(), name.end());
  desc.push_back(0);
  desc.resize(desc.size() + 4 + 4 + 2 + 1 + 67, 0);  // no Unicode or ScriptCode text
  std::vector<Tag> tags = {
      {"cprt", text("text", "Built from the published Adobe RGB (1998)", 0)},
      {"desc", desc},
      {"wtpt", xyz(0.95045, 1.0, 1.08905)},
      {"bkpt", xyz(0, 0, 0)},
      {"rTRC", curve()},
      {"gTRC", curve()},
      {"bTRC", curve()},
      {"rXYZ", xyz(0.60974, 0.31111, 0.01947)},
      {"gXYZ", xyz(0.20528, 0.62567, 0.06087)},
      {"bXYZ", xyz(0.14919, 0.06322, 0.74457)},
  };
  // Header and tag table are reserved first, 128 + 4 + 12 * 10 = 252 bytes, so the first tag's
  // data starts at offset 252 and the table can be filled while data is appended.
  std::vector<uint8_t> b(128 + 4 + 12 * tags.size(), 0);
  size_t at = b.size();
  Put32(b, 128, uint32_t(tags.size()));
  for (size_t i = 0; i < tags.size(); ++i) {
    PutSig(b, 132 + 12 * i, tags[i].sig);
    Put32(b, 136 + 12 * i, uint32_t(at));
    Put32(b, 140 + 12 * i, uint32_t(tags[i].data.size()));
    b.insert(b.end(), tags[i].data.begin(), tags[i].data.end());
    b.resize((b.size() + 3) & ~size_t(3), 0);
    at = b.size();
  }
  // The total size is known only now that all tags are appended.
  Put32(b, 0, uint32_t(b.size()));
  Put32(b, 8, 0x02100000);  // version 2.1
  PutSig(b, 12, "mntr");
  PutSig(b, 16, "RGB ");
  PutSig(b, 20, "XYZ ");
  PutSig(b, 36, "acsp");
  Put32(b, 68, S15(0.9642));  // D50 illuminant of the connection space
  Put32(b, 72, S15(1.0));
  Put32(b, 76, S15(0.8249));
  return b;
}

}  // namespace

void TIEICC::Assign_AdobeRGB1998() {
  // Built once, on the first call; every later call loads the same bytes.
  static const std::vector<uint8_t> profile = AdobeRGB1998Profile();
  LoadFromBuffer(profile.data(), int32_t(profile.size()));
}

void TIEICC::Assign_CMYKProfile() { Clear(); }

void TIEICC::Assign_LabProfile(double WhitePoint_x, double WhitePoint_y, double WhitePoint_Y_) {
  cmsCIExyY wp{WhitePoint_x, WhitePoint_y, WhitePoint_Y_};
  // Without the library no handle is made, and the null makes SetProfile act as a plain Clear.
  SetProfile(fUseLCMS ? cmsCreateLab2Profile(&wp) : nullptr);
}

void TIEICC::Assign_LabProfileFromTemp(int32_t TempK) {
  cmsCIExyY wp{};
  // A temperature for which the library finds no white point leaves the object empty, like an
  // object that does not use the library.
  if (!fUseLCMS || !cmsWhitePointFromTemp(&wp, double(TempK))) {
    Clear();
    return;
  }
  SetProfile(cmsCreateLab2Profile(&wp));
}

void TIEICC::Assign_LabProfileD50() { SetProfile(fUseLCMS ? cmsCreateLab2Profile(cmsD50_xyY()) : nullptr); }

void TIEICC::Assign_XYZProfile() { SetProfile(fUseLCMS ? cmsCreateXYZProfile() : nullptr); }

void TIEICC::LoadFromStream(TStream& Stream, bool StandardICC) {
  Clear();
  int64_t remaining = std::max<int64_t>(0, Stream.GetSize() - Stream.GetPosition());
  int64_t want = remaining;
  if (!StandardICC) {
    int32_t len = 0;
    // Fewer than four bytes means there is no length: the object stays empty and invalid.
    if (Stream.Read(&len, 4) != 4) {
      OpenProfile();
      return;
    }
    remaining = std::max<int64_t>(0, remaining - 4);
    // The stored length is bounded by the bytes that follow it.
    want = std::clamp<int64_t>(len, 0, remaining);
  }
  // Read takes a 32-bit count, so at most INT32_MAX bytes are loaded. A negative stored length has
  // already become 0.
  want = std::min<int64_t>(want, INT32_MAX);
  fRaw.resize(size_t(want));
  int64_t got = 0;
  // A stream may deliver less than asked, so reading goes on until it gives nothing; the buffer is
  // then cut to what arrived.
  while (got < want) {
    int32_t n = Stream.Read(fRaw.data() + got, int32_t(want - got));
    if (n <= 0) break;
    got += n;
  }
  fRaw.resize(size_t(got));
  OpenProfile();
}

void TIEICC::LoadFromFile(const std::string& FileName) {
  TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f, true);
}

// Writes only raw bytes. A built-in profile has none, so it leaves a zero length, or nothing at
// all in the standard form.
void TIEICC::SaveToStream(TStream& Stream, bool StandardICC) const {
  if (!StandardICC) {
    int32_t len = int32_t(fRaw.size());
    Stream.WriteBuffer(&len, 4);
  }
  if (!fRaw.empty()) Stream.WriteBuffer(fRaw.data(), int64_t(fRaw.size()));
}

bool TIEICC::CheckTransform(TIEColorSpace InputFormat) const { return CheckTransform(int32_t(InputFormat)); }

bool TIEICC::CheckTransform(int32_t InputFormat) const {
  if (InputFormat < 0 || InputFormat > 8) return false;
  // Built-in profiles and those of 128 bytes or fewer have no signature, so each format in range
  // passes.
  if (fInputColorSpace.empty()) return true;
  const char* sig;
  switch (TIEColorSpace(InputFormat)) {
    case iecmsCMYK:
    case iecmsCMYK6: sig = "CMYK"; break;
    case iecmsCIELab: sig = "Lab "; break;
    case iecmsGray8: sig = "GRAY"; break;
    case iecmsYCBCR: sig = "YCbr"; break;
    default: sig = "RGB "; break;
  }
  // Signatures are four characters including trailing blanks, as cut from the header, so "Lab "
  // matches and "Lab" would not.
  return fInputColorSpace == sig;
}

void TIEICC::CloseProfile() {
  // The transform goes before the profile it was made from. Clearing the pending flag below keeps
  // a later Profile() call from opening sRGB on an emptied object.
  FreeTransform();
  if (fProfile) cmsCloseProfile(static_cast<cmsHPROFILE>(fProfile));
  fProfile = nullptr;
  fPendingSRGB = false;
  fInputFormat = fOutputFormat = 0;
  fIntent = fFlags = 0;
}

void TIEICC::LoadFromBuffer(const void* buffer, int32_t bufferlen) {
  // Clear runs before the copy, so buffer must not point into this object's own raw bytes.
  Clear();
  if (buffer && bufferlen > 0) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    fRaw.assign(p, p + bufferlen);
  }
  OpenProfile();
}

void TIEICC::Assign(const TIEICC* source) {
  // A null source or the object itself leaves everything as it is, including an open transform;
  // nothing is cleared.
  if (!source || source == this) return;
  std::vector<uint8_t> raw = source->fRaw;
  Clear();
  fRaw = std::move(raw);
  OpenProfile();
}

void TIEICC::Assign_sRGBProfile() {
  Clear();
  fPendingSRGB = fUseLCMS;
}

void* TIEICC::Profile() const {
  if (fPendingSRGB) {
    // Reset before the attempt: if the library cannot create the profile, IsValid turns false and
    // later calls do not try again.
    fPendingSRGB = false;
    fProfile = cmsCreate_sRGBProfile();
  }
  return fProfile;
}

// Destination is not among the compared values: an existing transform stays in use for another
// destination with the same formats, intent and flags until FreeTransform runs. When creation
// fails, fTransform stays null and the next call tries again.
bool TIEICC::InitTransform(TIEICC& Destination, uint32_t InputFormat, uint32_t OutputFormat, int32_t Intent,
                           int32_t Flags) {
  if (!fTransform || InputFormat != fInputFormat || OutputFormat != fOutputFormat || Intent != fIntent ||
      Flags != fFlags) {
    FreeTransform();
    fInputFormat = InputFormat;
    fOutputFormat = OutputFormat;
    fIntent = Intent;
    fFlags = Flags;
    // Calls Profile() on both sides because it opens a pending sRGB profile; after that the fields
    // can be read directly.
    if (Profile() && Destination.Profile())
      fTransform = cmsCreateTransform(static_cast<cmsHPROFILE>(fProfile), InputFormat,
                                      static_cast<cmsHPROFILE>(Destination.fProfile), OutputFormat,
                                      cmsUInt32Number(Intent), cmsUInt32Number(Flags));
  }
  return fTransform != nullptr;
}

void TIEICC::FreeTransform() {
  if (fTransform) {
    cmsDeleteTransform(static_cast<cmsHTRANSFORM>(fTransform));
    fApplied = true;
  }
  fTransform = nullptr;
}

bool TIEICC::Transform(TIEICC& Destination, uint32_t InputFormat, uint32_t OutputFormat, int32_t Intent,
                       int32_t Flags, const void* InputBuffer, void* OutputBuffer, int32_t ImageWidth) {
  const bool ok = InitTransform(Destination, InputFormat, OutputFormat, Intent, Flags);
  // ImageWidth counts pixels, not bytes. With zero or less nothing is converted, yet the result
  // still tells whether a transform exists.
  if (ok && ImageWidth > 0)
    cmsDoTransform(static_cast<cmsHTRANSFORM>(fTransform), InputBuffer, OutputBuffer, cmsUInt32Number(ImageWidth));
  return ok;
}

namespace {

// Bytes one pixel of an engine format takes (a zero byte count means 8-byte doubles).
int64_t FormatPixelBytes(uint32_t Format) {
  const int64_t bytes = T_BYTES(Format) == 0 ? 8 : T_BYTES(Format);
  // Extra channels take space too. 8-bit CMYK gives 4 * 1 = 4 bytes, 16-bit RGB gives 3 * 2 = 6.
  return int64_t(T_CHANNELS(Format) + T_EXTRA(Format)) * bytes;
}

// Whether every row of Bitmap holds Width pixels of Format.
bool RowsHold(TIEBaseBitmap* Bitmap, int32_t Width, uint32_t Format) {
  return FormatPixelBytes(Format) * Width <= Bitmap->GetRowLen();
}

bool BitmapColorSpace(TIEPixelFormat pf, TIEColorSpace& cs) {
  switch (pf) {
    case ie8g: cs = iecmsGray8; return true;
    // Pixels of ie24RGB are handed to the library in blue, green, red order. Formats not listed
    // have no matching layout and are refused.
    case ie24RGB: cs = iecmsBGR; return true;
    case ieCMYK: cs = iecmsCMYK; return true;
    case ie48RGB: cs = iecmsRGB48; return true;
    case ieCIELab: cs = iecmsCIELab; return true;
    default: return false;
  }
}

}  // namespace

bool TIEICC::Apply(TIEBaseBitmap* SourceBitmap, uint32_t SourceFormat, TIEBaseBitmap* DestinationBitmap,
                   uint32_t DestinationFormat, TIEICC& DestinationProfile, int32_t Intent, int32_t Flags) {
  if (!SourceBitmap || !DestinationBitmap) return false;
  const int32_t w = SourceBitmap->GetWidth(), h = SourceBitmap->GetHeight();
  if (w <= 0 || h <= 0) return false;
  // A profile pair that gives no transform or a row too short for its format would leave a
  // resized destination of undefined pixels or read and write past the rows.
  if (!InitTransform(DestinationProfile, SourceFormat, DestinationFormat, Intent, Flags)) return false;
  if (!RowsHold(SourceBitmap, w, SourceFormat)) return false;
  // When source and destination are the same bitmap the sizes agree, so this branch is skipped and
  // the pixels are not reallocated before they are read.
  if (DestinationBitmap->GetWidth() != w || DestinationBitmap->GetHeight() != h) {
    const TIEPixelFormat pf = DestinationBitmap->GetPixelFormat();
    // Works out the new row from the bits per pixel, before the old image is given up. At width 10
    // and 24 bits a row has (240 + 7) / 8 = 30 bytes, so a 6-byte format needing 60 is refused.
    if (FormatPixelBytes(DestinationFormat) * w > (int64_t(w) * IEBitsPerPixel(pf) + 7) / 8) return false;
    // Every row is overwritten, so the old content need not survive the new size.
    if (!DestinationBitmap->Allocate(w, h, pf)) return false;
  }
  // Also covers a destination that already had the right size and so skipped the check above.
  if (!RowsHold(DestinationBitmap, w, DestinationFormat)) return false;
  bool result = false;
  for (int32_t row = 0; row < h; ++row) {
    // The parameters match those of the first InitTransform, so each row reuses that transform. It
    // stays cached after Apply returns.
    result = Transform(DestinationProfile, SourceFormat, DestinationFormat, Intent, Flags,
                       SourceBitmap->GetScanLine(row), DestinationBitmap->GetScanLine(row), w);
    if (!result) break;
  }
  return result;
}

bool TIEICC::Apply2(TIEBaseBitmap* Bitmap, uint32_t SourceFormat, uint32_t DestinationFormat,
                    TIEICC& DestinationProfile, int32_t Intent, int32_t Flags) {
  // The bitmap keeps its pixel format and only the bytes change, so both formats must fit into its
  // existing rows.
  return Apply(Bitmap, SourceFormat, Bitmap, DestinationFormat, DestinationProfile, Intent, Flags);
}

bool TIEICC::ConvertBitmap(TIEBaseBitmap* Bitmap, TIEPixelFormat DestPixelFormat, TIEICC& DestProfile) {
  if (!Bitmap) return false;
  TIEColorSpace srcSpace, dstSpace;
  if (!BitmapColorSpace(Bitmap->GetPixelFormat(), srcSpace) || !BitmapColorSpace(DestPixelFormat, dstSpace))
    return false;
  // Both codes follow from the pixel formats: ie24RGB to ieCMYK, for example, runs from 8-bit BGR
  // to reversed 8-bit CMYK. Intent 0 is the perceptual one.
  const uint32_t inFormat = IEColorSpaceToCMSFormat(srcSpace), outFormat = IEColorSpaceToCMSFormat(dstSpace);
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  // Profiles that give no transform would replace the image with unconverted storage.
  if (w <= 0 || h <= 0 || !InitTransform(DestProfile, inFormat, outFormat, 0, 0)) return false;
  // A separate bitmap is filled because the pixel size may change, for example from 3 to 4 bytes.
  // The original is replaced only after the last row, so a failed allocation leaves it intact.
  TIEBitmap converted;
  if (!converted.Allocate(w, h, DestPixelFormat)) {
    FreeTransform();
    return false;
  }
  for (int32_t row = 0; row < h; ++row)
    Transform(DestProfile, inFormat, outFormat, 0, 0, Bitmap->GetScanLine(row), converted.ScanLine(row), w);
  // Drops the cached transform so that a later call with another DestProfile builds its own; this
  // also sets fApplied.
  FreeTransform();
  Bitmap->AssignImage(&converted);
  return true;
}
