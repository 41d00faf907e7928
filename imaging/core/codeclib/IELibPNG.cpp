// The codec library's PNG reader and writer over libpng (whose calls live in iepng.c).
#include <algorithm>

#include "imaging/core/codeclib/IELib.h"
#include "imaging/core/codeclib/iepng_c.h"
#include "imaging/core/util/IEImageLimits.h"

namespace {

// One ancillary chunk, inflated text included, may take this much memory at most.
constexpr size_t kChunkLimit = size_t(8) << 20;

// Every writer failure that goes through Check carries this one text; the library's own message is
// not passed on.
const char* const kWriteErrorText = "Error on creating PNG";

}  // namespace

// ---- reader ----

TIELibPNGReader::TIELibPNGReader(std::atomic<bool>* ErrorPtr, size_t ChunkLimit) : fErrorPtr(ErrorPtr) {
  // Both limits are clamped before they are narrowed: the pixel count must fit unsigned, and the
  // byte limit plus 65536 must not wrap where size_t has 32 bits.
  fP = iep_new(0, unsigned(std::min<uint64_t>(IEMaxImagePixels(), 0x7fffffffU)), ChunkLimit,
               size_t(std::min<uint64_t>(IEMaxImageBytes() + 65536, SIZE_MAX)));
}

TIELibPNGReader::~TIELibPNGReader() { iep_free(fP); }

// ctx is the reader that SetReadFunc registered. The call comes out of C code, so noexcept ends
// the program rather than letting an exception unwind through libpng's frames.
size_t TIELibPNGReader::ReadThunk(void* ctx, void* buf, size_t n) noexcept {
  auto* self = static_cast<TIELibPNGReader*>(ctx);
  return self->fRead ? self->fRead(self->fIOPtr, buf, n) : 0;
}

// Turns the C layer's result into an exception. A null fP is tested first because the state is
// read through it; callers pass 0 in that case, so they end in the first throw.
void TIELibPNGReader::Check(int ok) {
  if (!fP) throw EIESilentAbort("PNG reader without library object");
  if (ok) return;
  iep_state* st = iep_get_state(fP);
  // The library's error callback: the error flag first, then the silent abort. A short
  // read is the read callback's own abort.
  if (!st->short_read && fErrorPtr) fErrorPtr->store(true);
  throw EIESilentAbort(st->message[0] ? st->message : "PNG read error");
}

// Needed before ReadInfo, which pulls its data through the thunk. The library keeps this object's
// address, so the reader has to stay where it is while reading goes on.
void TIELibPNGReader::SetReadFunc(void* IOPtr, TIELibPNGReadFunc Func) {
  fIOPtr = IOPtr;
  fRead = Func;
  if (fP) iep_set_io(fP, iep_io{this, ReadThunk, nullptr});
}

void TIELibPNGReader::ReadInfo() { Check(fP ? iep_read_info(fP) : 0); }

void TIELibPNGReader::GetIHDR(uint32_t& Width, uint32_t& Height, int32_t& BitDepth, int32_t& ColorType,
                              int32_t& InterlaceMethod, int32_t& CompressionMethod, int32_t& FilterMethod) {
  // With no library object Check(0) always throws, so the calls below have a valid fP.
  if (!fP) Check(0);
  png_uint_32 w = 0, h = 0;
  int d = 0, ct = 0, im = 0, cm = 0, fm = 0;
  png_get_IHDR(iep_ptr(fP), iep_info(fP), &w, &h, &d, &ct, &im, &cm, &fm);
  Width = w, Height = h, BitDepth = d, ColorType = ct, InterlaceMethod = im, CompressionMethod = cm,
  FilterMethod = fm;
}

std::vector<TIELibPNGText> TIELibPNGReader::Texts() {
  std::vector<TIELibPNGText> r;
  if (!fP) return r;
  png_textp t = nullptr;
  int n = 0;
  png_get_text(iep_ptr(fP), iep_info(fP), &t, &n);
  for (int i = 0; i < n && t; ++i) {
    TIELibPNGText e;
    e.Key = t[i].key ? t[i].key : "";
    // libpng keeps an iTXt entry's length in itxt_length and that of tEXt and zTXt in text_length,
    // so the compression kind decides which field counts.
    const bool intl = t[i].compression == PNG_ITXT_COMPRESSION_NONE || t[i].compression == PNG_ITXT_COMPRESSION_zTXt;
    const size_t len = intl ? t[i].itxt_length : t[i].text_length;
    // The explicit length keeps zero bytes inside a text; a null text leaves the string empty.
    if (t[i].text) e.Text.assign(t[i].text, len);
    e.International = intl;
    r.push_back(std::move(e));
  }
  return r;
}

TIECodecColor TIELibPNGReader::Background(const TIECodecColor& Default) {
  if (!fP) return Default;
  png_structp png = iep_ptr(fP);
  png_infop info = iep_info(fP);
  png_color_16p c = nullptr;
  if (!png_get_bKGD(png, info, &c) || !c) return Default;
  // Depth and color type come from the info structure, which UpdateInfo changes to the transformed
  // layout. Call this before it, while they still describe the stored bKGD samples.
  const int depth = png_get_bit_depth(png, info);
  const int ct = png_get_color_type(png, info);
  // Brings a sample to 8 bits. At 16 bits the high byte stays, 0xABCD giving 0xAB; at 4 bits 9
  // becomes 9 * 255 / 15 = 153. The min keeps a value above the depth's maximum at 255.
  auto to8 = [depth](int v) -> uint8_t {
    if (depth == 16) return uint8_t(v >> 8);
    if (depth >= 8) return uint8_t(v);
    const int maxv = (1 << depth) - 1;
    return uint8_t(std::min(v, maxv) * 255 / maxv);
  };
  TIECodecColor r;
  if (ct == PNG_COLOR_TYPE_PALETTE) {
    png_colorp pal = nullptr;
    int n = 0;
    png_get_PLTE(png, info, &pal, &n);
    // The index comes from the file and may lie past the palette: with 16 entries 15 is the last
    // good one, and 16 gives Default.
    if (!pal || c->index >= n) return Default;
    r.r = pal[c->index].red, r.g = pal[c->index].green, r.b = pal[c->index].blue;
  } else if (ct == PNG_COLOR_TYPE_GRAY || ct == PNG_COLOR_TYPE_GRAY_ALPHA) {
    r.r = r.g = r.b = to8(c->gray);
  } else {
    r.r = to8(c->red), r.g = to8(c->green), r.b = to8(c->blue);
  }
  return r;
}

// libpng takes transformations between ReadInfo and UpdateInfo; the named methods below differ
// only in the code they pass.
void TIELibPNGReader::Transform(int Code) { Check(fP ? iep_transform(fP, Code) : 0); }
void TIELibPNGReader::PaletteToRGB() { Transform(IEP_T_PALETTE_TO_RGB); }
void TIELibPNGReader::ExpandGray() { Transform(IEP_T_EXPAND_GRAY); }
void TIELibPNGReader::Strip16() { Transform(IEP_T_STRIP_16); }
void TIELibPNGReader::Packing() { Transform(IEP_T_PACKING); }
void TIELibPNGReader::GrayToRGB() { Transform(IEP_T_GRAY_TO_RGB); }
void TIELibPNGReader::BGR() { Transform(IEP_T_BGR); }
void TIELibPNGReader::TRNSToAlpha() { Transform(IEP_T_TRNS_TO_ALPHA); }
void TIELibPNGReader::Swap16() { Transform(IEP_T_SWAP); }

// The result is how often the caller must run through all the rows: libpng gives 7 for Adam7 and 1
// without interlacing. Ask before UpdateInfo.
int32_t TIELibPNGReader::InterlaceHandling() {
  int passes = 1;
  Check(fP ? iep_interlace_handling(fP, &passes) : 0);
  return passes;
}

// Applies the requested transformations to the info, so RowBytes and Channels describe the rows
// ReadRow delivers only after this call.
void TIELibPNGReader::UpdateInfo() { Check(fP ? iep_update_info(fP) : 0); }

uint32_t TIELibPNGReader::XPixelsPerMeter() {
  return fP ? png_get_x_pixels_per_meter(iep_ptr(fP), iep_info(fP)) : 0;
}
uint32_t TIELibPNGReader::YPixelsPerMeter() {
  return fP ? png_get_y_pixels_per_meter(iep_ptr(fP), iep_info(fP)) : 0;
}

std::vector<TIECodecColor> TIELibPNGReader::Palette() {
  std::vector<TIECodecColor> r;
  if (!fP) return r;
  png_colorp pal = nullptr;
  int n = 0;
  if (!png_get_PLTE(iep_ptr(fP), iep_info(fP), &pal, &n) || !pal) return r;
  // The initializer is positional, blue first, while Background sets the fields by name; it
  // depends on the field order of TIECodecColor.
  for (int i = 0; i < n; ++i) r.push_back(TIECodecColor{pal[i].blue, pal[i].green, pal[i].red});
  return r;
}

int32_t TIELibPNGReader::InterlaceMethod() { return fP ? png_get_interlace_type(iep_ptr(fP), iep_info(fP)) : 0; }
int32_t TIELibPNGReader::Channels() { return fP ? png_get_channels(iep_ptr(fP), iep_info(fP)) : 0; }
int64_t TIELibPNGReader::RowBytes() { return fP ? int64_t(png_get_rowbytes(iep_ptr(fP), iep_info(fP))) : 0; }

// Row needs room for RowBytes bytes. In an interlaced picture each pass adds only its own pixels,
// so the same row contents must be handed in again on the next pass.
void TIELibPNGReader::ReadRow(uint8_t* Row) { Check(fP ? iep_read_row(fP, Row) : 0); }
void TIELibPNGReader::ReadEnd() { Check(fP ? iep_read_end(fP) : 0); }

std::vector<uint8_t> TIELibPNGReader::Transparency() {
  std::vector<uint8_t> r;
  if (!fP) return r;
  png_bytep t = nullptr;
  int n = 0;
  png_color_16p c = nullptr;
  // The alpha bytes go by palette index and may be fewer than the palette's entries; the rest are
  // opaque. For gray and RGB pictures libpng leaves t null, so the result is empty.
  if (png_get_tRNS(iep_ptr(fP), iep_info(fP), &t, &n, &c) && t && n > 0) r.assign(t, t + n);
  return r;
}

// Gray is left untouched on false. Its value is in the file's own sample depth, not scaled to 8
// bits.
bool TIELibPNGReader::TransparentGray(uint16_t& Gray) {
  if (!fP || png_get_color_type(iep_ptr(fP), iep_info(fP)) != PNG_COLOR_TYPE_GRAY) return false;
  png_bytep t = nullptr;
  int n = 0;
  png_color_16p c = nullptr;
  if (!png_get_tRNS(iep_ptr(fP), iep_info(fP), &t, &n, &c) || !c) return false;
  Gray = c->gray;
  return true;
}

bool TIELibPNGReader::HasTransparency() {
  return fP && png_get_valid(iep_ptr(fP), iep_info(fP), PNG_INFO_tRNS) != 0;
}

// Tells data that ended early from damaged data; in the first case Check leaves the error flag
// alone.
bool TIELibPNGReader::CutShort() const { return fP && iep_get_state(fP)->short_read; }

// ---- writer ----

TIELibPNGWriter::TIELibPNGWriter() { fP = iep_new(1, 0, 0, 0); }
TIELibPNGWriter::~TIELibPNGWriter() { iep_free(fP); }

size_t TIELibPNGWriter::WriteThunk(void* ctx, const void* buf, size_t n) noexcept {
  auto* self = static_cast<TIELibPNGWriter*>(ctx);
  return self->fWrite ? self->fWrite(self->fIOPtr, buf, n) : 0;
}

// Unlike the reader's Check this sets no flag and throws EInvalidGraphic; WriteFailed tells
// afterwards whether the output was the cause.
void TIELibPNGWriter::Check(int ok) {
  if (!ok || !fP) throw EInvalidGraphic(kWriteErrorText);
}

void TIELibPNGWriter::SetWriteFunc(void* IOPtr, TIELibPNGWriteFunc Func) {
  fIOPtr = IOPtr;
  fWrite = Func;
  if (fP) iep_set_io(fP, iep_io{this, nullptr, WriteThunk});
}

void TIELibPNGWriter::SetPalette(const std::vector<TIECodecColor>& Entries) {
  std::vector<png_color> p;
  for (const TIECodecColor& c : Entries) p.push_back(png_color{c.r, c.g, c.b});
  Check(fP ? iep_set_plte(fP, p.data(), int(p.size())) : 0);
}

void TIELibPNGWriter::SetTransparency(const std::vector<uint8_t>& Alpha) {
  Check(fP ? iep_set_trns(fP, Alpha.data(), int(Alpha.size())) : 0);
}

void TIELibPNGWriter::SetTransparentGray(uint16_t Gray) { Check(fP ? iep_set_trns_gray(fP, Gray) : 0); }

// Comes before the palette and transparency, which libpng judges by the header's color type and
// depth.
void TIELibPNGWriter::SetIHDR(uint32_t Width, uint32_t Height, int32_t BitDepth, int32_t ColorType,
                              int32_t InterlaceMethod) {
  Check(fP ? iep_set_ihdr(fP, Width, Height, BitDepth, ColorType, InterlaceMethod) : 0);
}

void TIELibPNGWriter::SetPHYs(uint32_t X, uint32_t Y, int32_t Unit) { Check(fP ? iep_set_phys(fP, X, Y, Unit) : 0); }
void TIELibPNGWriter::SetFilter(int32_t Mask) { Check(fP ? iep_set_filter(fP, Mask) : 0); }
// All three forms are handed over; libpng writes the one that fits the color type: index, RGB or
// gray.
void TIELibPNGWriter::SetBackground(int32_t Index, const TIECodecColor& Color, int32_t Gray) {
  Check(fP ? iep_set_bkgd(fP, Index, Color.r, Color.g, Color.b, Gray) : 0);
}
// Levels outside 0 to 9 are pulled in, so 12 becomes 9, and -1, zlib's sign for its default,
// becomes 0, which stores without compression.
void TIELibPNGWriter::SetCompressionLevel(int32_t Level) {
  Check(fP ? iep_set_compression_level(fP, std::clamp(Level, 0, 9)) : 0);
}
void TIELibPNGWriter::SetBGR() { Check(fP ? iep_set_bgr(fP) : 0); }

// Builds three parallel arrays, one slot per text. The pointers borrow from Texts, and no lengths
// go along, so a text ends at its first zero byte.
void TIELibPNGWriter::SetText(const std::vector<TIELibPNGText>& Texts) {
  std::vector<const char*> keys, texts;
  std::vector<int> itxt;
  for (const TIELibPNGText& t : Texts) {
    keys.push_back(t.Key.c_str());
    texts.push_back(t.Text.c_str());
    itxt.push_back(t.International ? 1 : 0);
  }
  Check(fP ? iep_set_text(fP, keys.data(), texts.data(), itxt.data(), int(keys.size())) : 0);
}

void TIELibPNGWriter::WriteInfo() { Check(fP ? iep_write_info(fP) : 0); }
// Without a library object this answers 1 instead of throwing; the next WriteRow raises the error.
int32_t TIELibPNGWriter::InterlaceHandling() {
  return fP ? png_set_interlace_handling(iep_ptr(fP)) : 1;
}
void TIELibPNGWriter::WriteRow(const uint8_t* Row) { Check(fP ? iep_write_row(fP, Row) : 0); }
void TIELibPNGWriter::WriteEnd() { Check(fP ? iep_write_end(fP) : 0); }
bool TIELibPNGWriter::WriteFailed() const { return fP && iep_get_state(fP)->write_failed; }

// ---- root ----

IPtr<TIELibPNGReader> TIELib::PNGReader(std::atomic<bool>* ErrorPtr) {
  // The chunk limit never exceeds the image limit: if that were 2 MB, a chunk would get 2 MB
  // instead of 8.
  const size_t cap = size_t(std::min<uint64_t>(kChunkLimit, IEMaxImageBytes()));
  IPtr<TIELibPNGReader> r = Make<TIELibPNGReader>(ErrorPtr, cap);
  // A reader that is not Valid is dropped here, so callers must test for null.
  return r->Valid() ? r : nullptr;
}

IPtr<TIELibPNGWriter> TIELib::PNGWriter() {
  IPtr<TIELibPNGWriter> w = Make<TIELibPNGWriter>();
  return w->Valid() ? w : nullptr;
}

// Returns 0 for a match, as png_sig_cmp does, and 1 for arguments outside the 8-byte signature:
// Start 4 with Count 5 reaches 9 and is refused. Bytes points at the signature's beginning, not at
// Start.
int32_t TIELib::PNGSigCmp(const uint8_t* Bytes, int32_t Start, int32_t Count) {
  if (!Bytes || Start < 0 || Count <= 0 || Start + Count > 8) return 1;
  return png_sig_cmp(Bytes, size_t(Start), size_t(Count));
}
