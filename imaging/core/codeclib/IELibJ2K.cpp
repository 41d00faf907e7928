// The codec library's JPEG 2000 images over openjpeg. openjpeg reports errors through
// callbacks and return values, never by jumping, so it is called from C++ directly.
#include <openjpeg.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "imaging/core/codeclib/IELib.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEUtils.h"

namespace {

// Size of the buffer openjpeg keeps for each stream, so ReadFn and WriteFn are normally called for
// blocks of this order and not for single markers.
constexpr OPJ_SIZE_T kBufferSize = 8192;
// More components than any picture layout of ours reads are refused.
constexpr int32_t kMaxComponents = 256;
// Tiles beyond this count must average at least kMinTileArea pixels each, so a header of
// countless tiny tiles is refused before the decoder walks them.
constexpr uint64_t kFreeTiles = 4096;
// With both limits, a 10000 x 10000 picture in 100 x 100 tiles has 10000 tiles of 10000 pixels and
// passes. In 50 x 50 tiles it has 40000 tiles of 2500 pixels and is refused.
constexpr uint64_t kMinTileArea = 4096;

// The user data behind the stream callbacks. Base is the provider position where the image starts,
// so an image may sit behind other data in the same stream.
struct TStreamCtx {
  TIEExtraCustomStreamProvider* Provider;
  int64_t Base;
};

// openjpeg takes -1 as end of data, so a failed read and a read of zero bytes both return it. A
// short read is valid and returns its real count.
OPJ_SIZE_T ReadFn(void* buf, OPJ_SIZE_T n, void* user) {
  auto* c = static_cast<TStreamCtx*>(user);
  int64_t got = 0;
  if (!c->Provider->silent_read(buf, int64_t(n), got) || got <= 0) return OPJ_SIZE_T(-1);
  return OPJ_SIZE_T(got);
}

// All or nothing: a partial write counts as a failure, since openjpeg would otherwise go on with a
// gap in the output.
OPJ_SIZE_T WriteFn(void* buf, OPJ_SIZE_T n, void* user) {
  auto* c = static_cast<TStreamCtx*>(user);
  int64_t put = 0;
  if (!c->Provider->silent_write(buf, int64_t(n), put) || put != int64_t(n)) return OPJ_SIZE_T(-1);
  return n;
}

// Skips relative to the current position. The distance really moved is measured with tell before
// and after, so a provider that stops short is reported as a failure and not as a full skip.
OPJ_OFF_T SkipFn(OPJ_OFF_T n, void* user) {
  auto* c = static_cast<TStreamCtx*>(user);
  int64_t pos = 0, size = 0;
  if (!c->Provider->tell(pos) || !c->Provider->size(size)) return -1;
  if (!c->Provider->seek(n, 1)) return -1;
  int64_t now = 0;
  if (!c->Provider->tell(now)) return -1;
  (void)size;
  return now - pos == n ? n : -1;
}

// openjpeg counts offsets from the start of the image, the provider from the start of its stream.
// With Base 100, a seek to 12 must land on 112, and tell confirms it.
OPJ_BOOL SeekFn(OPJ_OFF_T n, void* user) {
  auto* c = static_cast<TStreamCtx*>(user);
  if (!c->Provider->seek(c->Base + n, 0)) return OPJ_FALSE;
  int64_t now = 0;
  return c->Provider->tell(now) && now == c->Base + n ? OPJ_TRUE : OPJ_FALSE;
}

// Keeps only the first message, because later ones tend to be consequences of it. The trailing
// line breaks of openjpeg's messages are cut so the text can serve as an exception message.
void ErrorFn(const char* msg, void* user) {
  auto* s = static_cast<std::string*>(user);
  if (s->empty() && msg) {
    *s = msg;
    while (!s->empty() && (s->back() == '\n' || s->back() == '\r')) s->pop_back();
  }
}
void QuietFn(const char*, void*) {}

// Frees the stream and the codec on every way out, including early returns and exceptions. Either
// pointer may still be null when creation failed halfway.
struct TCodec {
  opj_codec_t* c = nullptr;
  opj_stream_t* s = nullptr;
  ~TCodec() {
    if (s) opj_stream_destroy(s);
    if (c) opj_destroy_codec(c);
  }
};

// The stream stores only the address of ctx and gets no function to free it, so ctx must outlive
// the stream. Callers declare ctx before their TCodec, which makes the stream go first.
opj_stream_t* MakeStream(TStreamCtx& ctx, bool input) {
  opj_stream_t* s = opj_stream_create(kBufferSize, input ? OPJ_TRUE : OPJ_FALSE);
  if (!s) return nullptr;
  opj_stream_set_user_data(s, &ctx, nullptr);
  if (input) {
    int64_t size = 0;
    ctx.Provider->size(size);
    // The length counts from Base, not from the start of the provider. The clamp keeps a start
    // behind the end from turning into a huge unsigned length.
    opj_stream_set_user_data_length(s, OPJ_UINT64(std::max<int64_t>(0, size - ctx.Base)));
    opj_stream_set_read_function(s, ReadFn);
  } else {
    opj_stream_set_write_function(s, WriteFn);
  }
  opj_stream_set_skip_function(s, SkipFn);
  opj_stream_set_seek_function(s, SeekFn);
  return s;
}

// Rounds up for non-negative a, so CeilDiv(7, 2) is 4. A divisor of zero or less gives 0 instead
// of a division fault.
int64_t CeilDiv(int64_t a, int64_t b) { return b > 0 ? (a + b - 1) / b : 0; }

// Unlike ReadFn, a short read is a failure here, because header fields are parsed from fixed
// offsets in the buffer.
bool ReadExact(TIEExtraCustomStreamProvider* pv, void* buf, int64_t n) {
  int64_t got = 0;
  return pv->silent_read(buf, n, got) && got == n;
}

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The image and tile layout of a code stream's SIZ marker, read before the decoder sees
// anything: sizes beyond the image limits, too many components or tiny tiles beyond count
// would make it allocate for them while it reads the header. From the provider's position
// (a JP2 file is walked box by box to its code stream); the position is restored.
bool SizWithinLimits(TIEExtraCustomStreamProvider* pv, int64_t base, bool jp2) {
  int64_t at = base;
  bool ok = false;
  // The checks run in a lambda so that each early return still reaches the seek below that
  // restores the position. ok stays false unless every check was passed.
  [&] {
    if (jp2) {
      int64_t size = 0;
      if (!pv->size(size)) return;
      bool found = false;
      // A box starts with a 4-byte length, which counts the header too, and a 4-byte type. The
      // number of boxes is capped, so a file of countless tiny boxes cannot keep the walk going.
      for (int i = 0; i < 4096 && at + 8 <= size; ++i) {
        uint8_t h[16];
        if (!pv->seek(at, 0) || !ReadExact(pv, h, 8)) return;
        uint64_t len = Be32(h);
        int64_t head = 8;
        // Length 1 means that the real length follows as 64 bits, making the header 16 bytes long.
        // Length 0 means that the box runs to the end of the file.
        if (len == 1) {
          if (!ReadExact(pv, h + 8, 8)) return;
          len = uint64_t(Be32(h + 8)) << 32 | Be32(h + 12);
          head = 16;
        } else if (len == 0) {
          len = uint64_t(size - at);
        }
        // Tested before the length check, since only the start of the code stream matters here.
        // The header is skipped so that at points to the first marker.
        if (std::memcmp(h + 4, "jp2c", 4) == 0) {
          at += head;
          found = true;
          break;
        }
        // A length below its own header would stall the walk or move it into the middle of a
        // header, and one beyond the remaining bytes would leave the file.
        if (len < uint64_t(head) || len > uint64_t(size - at)) return;
        at += int64_t(len);
      }
      if (!found) return;
    }
    uint8_t m[42];
    if (!pv->seek(at, 0) || !ReadExact(pv, m, 42)) return;
    // The code stream must open with the SOC marker, directly followed by SIZ. The fields below
    // are read at fixed offsets from there.
    if (Be16(m) != 0xFF4F || Be16(m + 2) != 0xFF51) return;
    const uint32_t lsiz = Be16(m + 4);
    const uint64_t xs = Be32(m + 8), ys = Be32(m + 12), xo = Be32(m + 16), yo = Be32(m + 20);
    const uint64_t tw = Be32(m + 24), th = Be32(m + 28), txo = Be32(m + 32), tyo = Be32(m + 36);
    const uint32_t comps = Be16(m + 40);
    // The segment length must match the component count exactly: 38 fixed bytes and 3 for each
    // component, so 47 for three components.
    if (comps < 1 || comps > uint32_t(kMaxComponents) || lsiz != 38 + 3 * comps) return;
    // The image area must not be empty, and the tile grid must start at or before the image. This
    // also keeps the unsigned subtractions below from wrapping.
    if (xs <= xo || ys <= yo || tw == 0 || th == 0 || txo > xo || tyo > yo) return;
    const uint64_t w = xs - xo, h = ys - yo;
    if (!IEImageSizeAllowed(int64_t(w), int64_t(h), 32)) return;
    const uint64_t tiles =
        uint64_t(CeilDiv(int64_t(xs - txo), int64_t(tw))) * uint64_t(CeilDiv(int64_t(ys - tyo), int64_t(th)));
    if (tiles == 0 || (tiles > kFreeTiles && w * h / tiles < kMinTileArea)) return;
    // Three bytes per component follow the fixed part: precision, then horizontal and vertical
    // step. The provider already stands there after the 42-byte read.
    std::vector<uint8_t> c(size_t(comps) * 3);
    if (!ReadExact(pv, c.data(), int64_t(c.size()))) return;
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < comps; ++i) {
      const uint64_t dx = c[i * 3 + 1], dy = c[i * 3 + 2];
      if (dx == 0 || dy == 0) return;
      // A component's width is the number of multiples of its step within the image area. For xo
      // 1, xs 10 and dx 2 that is 5 - 1 = 4 samples. Each sample takes 4 bytes, since openjpeg
      // decodes to 32-bit integers.
      bytes += uint64_t(CeilDiv(int64_t(xs), int64_t(dx)) - CeilDiv(int64_t(xo), int64_t(dx))) *
               uint64_t(CeilDiv(int64_t(ys), int64_t(dy)) - CeilDiv(int64_t(yo), int64_t(dy))) * 4;
      if (bytes > IEMaxImageBytes()) return;
    }
    ok = true;
  }();
  pv->seek(base, 0);
  return ok;
}

}  // namespace

// ---- matrix ----

TIELibJP2KMatrix::TIELibJP2KMatrix(int32_t Rows, int32_t Columns)
    : fRows(std::max(Rows, 0)), fCols(std::max(Columns, 0)) {
  // Negative sizes have become 0 by now, so the product cannot wrap and such a matrix is simply
  // empty. New elements are zero.
  fOwn.assign(size_t(fRows) * size_t(fCols), 0);
  // fData points into the matrix's own storage until ReadComponent redirects it to the samples of
  // an image.
  fData = fOwn.data();
}

// ---- image ----

TIELibJP2KImage::~TIELibJP2KImage() {
  // The wrapper owns the openjpeg image, including the sample planes that a matrix may be looking
  // at.
  if (fImage) opj_image_destroy(fImage);
}

int32_t TIELibJP2KImage::Width() const { return int32_t(fImage->x1 - fImage->x0); }
int32_t TIELibJP2KImage::Height() const { return int32_t(fImage->y1 - fImage->y0); }
int32_t TIELibJP2KImage::ComponentCount() const { return int32_t(fImage->numcomps); }

// When the file names no colour space, the count decides: one or two components are read as gray,
// perhaps with opacity, and three or more as RGB. Colour spaces without a case here give 0.
int32_t TIELibJP2KImage::Family() const {
  switch (fImage->color_space) {
    case OPJ_CLRSPC_GRAY: return ielibJ2KGray;
    case OPJ_CLRSPC_SRGB: return ielibJ2KRGB;
    case OPJ_CLRSPC_SYCC: return ielibJ2KYCbCr;
    case OPJ_CLRSPC_UNSPECIFIED:
    case OPJ_CLRSPC_UNKNOWN: return fImage->numcomps <= 2 ? ielibJ2KGray : ielibJ2KRGB;
    default: return 0;
  }
}

// Colour types are counted over the components not marked as opacity. If component 0 is opacity,
// colour type 0 is therefore found at index 1.
int32_t TIELibJP2KImage::ComponentIndex(int32_t Type) const {
  int32_t colour = 0;
  for (OPJ_UINT32 i = 0; i < fImage->numcomps; ++i) {
    const bool opacity = fImage->comps[i].alpha != 0;
    if (Type == ielibJ2KOpacity && opacity) return int32_t(i);
    if (!opacity && Type == colour++) return int32_t(i);
  }
  // Not found. Decoded images have at most 256 components, so their indexes end at 255 and this
  // value never matches one.
  return 256;
}

void TIELibJP2KImage::CheckIndex(int32_t Index) const {
  if (Index < 0 || OPJ_UINT32(Index) >= fImage->numcomps) throw EIESafeCallException("Bad component index");
}

int32_t TIELibJP2KImage::Precision(int32_t Index) const {
  CheckIndex(Index);
  return int32_t(fImage->comps[Index].prec);
}
bool TIELibJP2KImage::Signed(int32_t Index) const {
  CheckIndex(Index);
  return fImage->comps[Index].sgnd != 0;
}
int32_t TIELibJP2KImage::ComponentWidth(int32_t Index) const {
  CheckIndex(Index);
  return int32_t(fImage->comps[Index].w);
}
int32_t TIELibJP2KImage::ComponentHeight(int32_t Index) const {
  CheckIndex(Index);
  return int32_t(fImage->comps[Index].h);
}
// A component's origin is stored in its own grid, so it is scaled by the step before the image
// origin is taken off. For an image origin of 5 and a step of 2 the component starts at 3, which
// gives 3 * 2 - 5 = 1.
int32_t TIELibJP2KImage::TopLeftX(int32_t Index) const {
  CheckIndex(Index);
  return int32_t(int64_t(fImage->comps[Index].x0) * fImage->comps[Index].dx - fImage->x0);
}
int32_t TIELibJP2KImage::TopLeftY(int32_t Index) const {
  CheckIndex(Index);
  return int32_t(int64_t(fImage->comps[Index].y0) * fImage->comps[Index].dy - fImage->y0);
}
int32_t TIELibJP2KImage::StepX(int32_t Index) const {
  CheckIndex(Index);
  return int32_t(fImage->comps[Index].dx);
}
int32_t TIELibJP2KImage::StepY(int32_t Index) const {
  CheckIndex(Index);
  return int32_t(fImage->comps[Index].dy);
}

// Either lets the matrix look at the decoded plane or copies a rectangle into it. X, Y, Width and
// Height are in samples of this component, not in image pixels. The sums are made in 64 bits so
// that large arguments cannot wrap past the check.
void TIELibJP2KImage::ReadComponent(int32_t Index, int32_t X, int32_t Y, int32_t Width, int32_t Height,
                                    TIELibJP2KMatrix& Matrix) {
  CheckIndex(Index);
  const opj_image_comp_t& c = fImage->comps[Index];
  if (!c.data || X < 0 || Y < 0 || Width < 0 || Height < 0 || int64_t(X) + Width > int64_t(c.w) ||
      int64_t(Y) + Height > int64_t(c.h) || Matrix.fRows < Height || Matrix.fCols < Width)
    throw EIESafeCallException("Component outside the image");
  // Half the range of a signed component, 128 for 8 bits, which moves -128..127 to 0..255. The
  // samples stay as decoded; J2KPackRow adds the offset.
  Matrix.fOffset = c.sgnd && c.prec >= 1 && c.prec <= 31 ? int32_t(1u << (c.prec - 1)) : 0;
  // The column count must match as well, because rows are addressed through it and the plane has
  // no padding between its rows.
  if (X == 0 && Y == 0 && Width == int32_t(c.w) && Height == int32_t(c.h) && Matrix.fCols == Width) {
    // The whole component: the matrix looks at the decoded samples.
    Matrix.fOwn.clear();
    Matrix.fOwn.shrink_to_fit();
    Matrix.fData = c.data;
    // Holding a reference to the image keeps its planes alive as long as the matrix points into
    // them.
    Matrix.fView = IPtr<TIELibJP2KImage>(this);
    return;
  }
  // Copied row by row, since the matrix may be wider than the rectangle and the plane has a row
  // length of its own.
  for (int32_t r = 0; r < Height; ++r)
    std::memcpy(Matrix.fOwn.data() + int64_t(r) * Matrix.fCols, c.data + int64_t(Y + r) * c.w + X,
                size_t(Width) * sizeof(int32_t));
}

// Only the opacity mark is stored. Any other type clears it, and the colour type then follows from
// the component's position, as ComponentIndex counts it.
void TIELibJP2KImage::SetComponentType(int32_t Index, int32_t Type) {
  CheckIndex(Index);
  fImage->comps[Index].alpha = Type == ielibJ2KOpacity ? 1 : 0;
}

// The position is checked against this component's own size, which is smaller than the image when
// it is subsampled. The value is stored as given, without clipping to the precision.
void TIELibJP2KImage::SetSample(int32_t Component, int32_t X, int32_t Y, int32_t Value) {
  CheckIndex(Component);
  opj_image_comp_t& c = fImage->comps[Component];
  if (X < 0 || Y < 0 || OPJ_UINT32(X) >= c.w || OPJ_UINT32(Y) >= c.h) throw EIESafeCallException("Sample outside");
  c.data[int64_t(Y) * c.w + X] = Value;
}

// Splits a packed row of blue, green, red into planes 0 to 2 in the order red, green, blue, and
// puts opacity into plane 3. Each plane is checked by itself before anything is written. Samples
// beyond Width keep their values.
void TIELibJP2KImage::SetColorRow(int32_t Width, int32_t Row, const uint8_t* BGR, const uint8_t* Alpha,
                                  int32_t MaxValue) {
  if (fImage->numcomps < 3 || (Alpha && fImage->numcomps < 4)) throw EIESafeCallException("Not a colour image");
  for (int i = 0; i < (Alpha ? 4 : 3); ++i)
    if (Row < 0 || OPJ_UINT32(Row) >= fImage->comps[i].h || Width < 0 || OPJ_UINT32(Width) > fImage->comps[i].w)
      throw EIESafeCallException("Row outside");
  int32_t* r = fImage->comps[0].data + int64_t(Row) * fImage->comps[0].w;
  int32_t* g = fImage->comps[1].data + int64_t(Row) * fImage->comps[1].w;
  int32_t* b = fImage->comps[2].data + int64_t(Row) * fImage->comps[2].w;
  int32_t* a = Alpha ? fImage->comps[3].data + int64_t(Row) * fImage->comps[3].w : nullptr;
  if (MaxValue == 255) {
    for (int32_t x = 0; x < Width; ++x) {
      b[x] = BGR[x * 3], g[x] = BGR[x * 3 + 1], r[x] = BGR[x * 3 + 2];
      if (a) a[x] = Alpha[x];
    }
    return;
  }
  // Scales 0..255 to 0..MaxValue, rounding down. With MaxValue 1023, 255 becomes 1023 and 128
  // becomes 130944 / 255 = 513. The product is made in 64 bits because MaxValue may be large.
  auto sc = [MaxValue](int32_t v) { return int32_t(int64_t(v) * MaxValue / 255); };
  for (int32_t x = 0; x < Width; ++x) {
    b[x] = sc(BGR[x * 3]), g[x] = sc(BGR[x * 3 + 1]), r[x] = sc(BGR[x * 3 + 2]);
    if (a) a[x] = sc(Alpha[x]);
  }
}

// ---- root ----

void TIELib::J2KStartup() {}
void TIELib::J2KShutdown() {}

// A missing stream throws, while data in neither format, refused by the limits or failing to
// decode gives null. The cheap checks come first: signature, SIZ marker, openjpeg's header, and
// only then the samples.
IPtr<TIELibJP2KImage> TIELib::J2KDecode(IPtr<TIELibStream> Stream) {
  if (!Stream) throw EIESafeCallException("No JPEG 2000 source");
  TIEExtraCustomStreamProvider* pv = Stream->Provider();
  TStreamCtx ctx{pv, 0};
  if (!pv->tell(ctx.Base)) return nullptr;
  uint8_t sig[12] = {};
  int64_t got = 0;
  pv->silent_read(sig, 12, got);
  // The signature was only peeked at. openjpeg has to read the image from its first byte.
  pv->seek(ctx.Base, 0);
  static const uint8_t jp2[12] = {0, 0, 0, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
  OPJ_CODEC_FORMAT fmt;
  // A JP2 file is known by its 12-byte signature box, a bare code stream by its first two markers.
  // The two need different openjpeg codecs.
  if (got >= 12 && std::memcmp(sig, jp2, 12) == 0) fmt = OPJ_CODEC_JP2;
  else if (got >= 4 && sig[0] == 0xFF && sig[1] == 0x4F && sig[2] == 0xFF && sig[3] == 0x51) fmt = OPJ_CODEC_J2K;
  else return nullptr;
  if (!SizWithinLimits(pv, ctx.Base, fmt == OPJ_CODEC_JP2)) return nullptr;
  TCodec k;
  std::string error;
  k.c = opj_create_decompress(fmt);
  k.s = MakeStream(ctx, true);
  if (!k.c || !k.s) return nullptr;
  opj_set_error_handler(k.c, ErrorFn, &error);
  opj_set_warning_handler(k.c, QuietFn, nullptr);
  opj_set_info_handler(k.c, QuietFn, nullptr);
  opj_dparameters_t dp;
  opj_set_default_decoder_parameters(&dp);
  if (!opj_setup_decoder(k.c, &dp)) return nullptr;
  opj_image_t* raw = nullptr;
  if (!opj_read_header(k.s, k.c, &raw) || !raw) {
    if (raw) opj_image_destroy(raw);
    return nullptr;
  }
  // From here the image object owns raw, so the returns below free it without a call of their own.
  IPtr<TIELibJP2KImage> img = Make<TIELibJP2KImage>(raw);
  // The limits, before any sample is decoded.
  const int64_t w = int64_t(raw->x1) - raw->x0, h = int64_t(raw->y1) - raw->y0;
  if (w <= 0 || h <= 0 || raw->numcomps < 1 || raw->numcomps > OPJ_UINT32(kMaxComponents)) return nullptr;
  if (!IEImageSizeAllowed(w, h, 32)) return nullptr;
  uint64_t bytes = 0;
  // The same sum as in SizWithinLimits, now over the header as openjpeg understood it, since these
  // are the values it will allocate by.
  for (OPJ_UINT32 i = 0; i < raw->numcomps; ++i) {
    const opj_image_comp_t& c = raw->comps[i];
    if (c.dx == 0 || c.dy == 0) return nullptr;
    bytes += uint64_t(CeilDiv(raw->x1, c.dx) - CeilDiv(raw->x0, c.dx)) *
             uint64_t(CeilDiv(raw->y1, c.dy) - CeilDiv(raw->y0, c.dy)) * 4;
    if (bytes > IEMaxImageBytes()) return nullptr;
  }
  if (opj_codestream_info_v2_t* info = opj_get_cstr_info(k.c)) {
    const uint64_t tiles = uint64_t(info->tw) * info->th;
    // The info is a separate allocation, released before the test so that the early return does
    // not leak it.
    opj_destroy_cstr_info(&info);
    if (tiles == 0 || (tiles > kFreeTiles && uint64_t(w) * uint64_t(h) / tiles < kMinTileArea)) return nullptr;
  }
  if (!opj_decode(k.c, k.s, raw) || !opj_end_decompress(k.c, k.s)) return nullptr;
  // A component without samples makes the whole image fail here, so later code can count on a
  // plane for every component of a decoded image.
  for (OPJ_UINT32 i = 0; i < raw->numcomps; ++i)
    if (!raw->comps[i].data) return nullptr;
  return img;
}

// Builds an image with sample planes for the caller to fill through SetSample or SetColorRow.
// Params may hold more entries than Count; the surplus is ignored. Every family but gray is marked
// as sRGB.
IPtr<TIELibJP2KImage> TIELib::J2KImage(int32_t Count, const std::vector<TIELibJP2KComponentParams>& Params,
                                       int32_t Family) {
  if (Count < 1 || Count > int32_t(Params.size())) throw EIESafeCallException("Bad component count");
  std::vector<opj_image_cmptparm_t> cp(static_cast<size_t>(Count));
  for (int32_t i = 0; i < Count; ++i) {
    const TIELibJP2KComponentParams& p = Params[size_t(i)];
    // Precision ends at 31 because samples are held as signed 32-bit integers.
    if (p.Width <= 0 || p.Height <= 0 || p.DX < 1 || p.DY < 1 || p.Precision < 1 || p.Precision > 31)
      throw EIESafeCallException("Bad component parameters");
    std::memset(&cp[size_t(i)], 0, sizeof cp[0]);
    cp[size_t(i)].dx = OPJ_UINT32(p.DX);
    cp[size_t(i)].dy = OPJ_UINT32(p.DY);
    cp[size_t(i)].w = OPJ_UINT32(p.Width);
    cp[size_t(i)].h = OPJ_UINT32(p.Height);
    cp[size_t(i)].x0 = OPJ_UINT32(p.X0);
    cp[size_t(i)].y0 = OPJ_UINT32(p.Y0);
    cp[size_t(i)].prec = OPJ_UINT32(p.Precision);
    cp[size_t(i)].sgnd = p.Signed ? 1 : 0;
  }
  if (!IEImageSizeAllowed(Params[0].Width, Params[0].Height, 32 * Count))
    throw EIESafeCallException("Image beyond the limits");
  opj_image_t* raw = opj_image_create(OPJ_UINT32(Count), cp.data(),
                                      Family == ielibJ2KGray ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
  if (!raw) throw EIESafeCallException("JPEG 2000 image could not be created");
  raw->x0 = OPJ_UINT32(Params[0].X0);
  raw->y0 = OPJ_UINT32(Params[0].Y0);
  // The area ends just behind the last sample of component 0. With 100 samples at step 2 from 0 it
  // is 199 wide, which rounds up to 100 samples again when divided by the step.
  raw->x1 = raw->x0 + OPJ_UINT32((Params[0].Width - 1) * Params[0].DX + 1);
  raw->y1 = raw->y0 + OPJ_UINT32((Params[0].Height - 1) * Params[0].DY + 1);
  return Make<TIELibJP2KImage>(raw);
}

// Returns default entries for the caller to fill in and pass to J2KImage. A negative count gives
// an empty list.
std::vector<TIELibJP2KComponentParams> TIELib::J2KComponentParams(int32_t Count) {
  return std::vector<TIELibJP2KComponentParams>(size_t(std::max(Count, 0)));
}

IPtr<TIELibJP2KMatrix> TIELib::J2KMatrix(int32_t Rows, int32_t Columns) {
  // Sizes below 1 are raised for the test only, so an empty matrix is allowed. The test comes
  // before the constructor allocates.
  if (!IEImageSizeAllowed(std::max(Columns, 1), std::max(Rows, 1), 32))
    throw EIESafeCallException("Matrix beyond the limits");
  return Make<TIELibJP2KMatrix>(Rows, Columns);
}

// Joins one row of three matrices into packed blue, green, red bytes. Out needs room for Width * 3
// bytes; a Width of 0 or less writes nothing.
void TIELib::J2KPackRow(const TIELibJP2KMatrix& B, const TIELibJP2KMatrix& G, const TIELibJP2KMatrix& R, int32_t Row,
                        int32_t PrecB, int32_t PrecG, int32_t PrecR, uint8_t* Out, int32_t Width, bool Flag) {
  (void)Flag;
  for (const TIELibJP2KMatrix* m : {&B, &G, &R})
    if (Row < 0 || Row >= m->Rows() || Width > m->Columns()) throw EIESafeCallException("Row outside the matrix");
  for (int32_t p : {PrecB, PrecG, PrecR})
    if (p < 1 || p > 31) throw EIESafeCallException("Bad precision");
  const int32_t* b = B.Row(Row);
  const int32_t* g = G.Row(Row);
  const int32_t* r = R.Row(Row);
  const int32_t ob = B.Offset(), og = G.Offset(), orr = R.Offset();
  // Unsigned 8-bit samples are already the output bytes, so they skip the scaling. One signed
  // component, with its nonzero offset, is enough to send the row through the general path.
  if (PrecB == 8 && PrecG == 8 && PrecR == 8 && (ob | og | orr) == 0) {
    for (int32_t x = 0; x < Width; ++x) {
      Out[x * 3] = uint8_t(b[x]);
      Out[x * 3 + 1] = uint8_t(g[x]);
      Out[x * 3 + 2] = uint8_t(r[x]);
    }
    return;
  }
  for (int32_t x = 0; x < Width; ++x) {
    // The offset goes on before the reduction to 8 bits, which expects values from 0 up. A signed
    // 8-bit sample of 0 enters as 128.
    Out[x * 3] = IELibJ2KTop8(b[x] + ob, PrecB);
    Out[x * 3 + 1] = IELibJ2KTop8(g[x] + og, PrecG);
    Out[x * 3 + 2] = IELibJ2KTop8(r[x] + orr, PrecR);
  }
}

// Writes from the stream's current position. Unknown option words are passed over, and with no
// options the result is lossless in LRCP order. A failure throws, and bytes already written stay
// in the destination.
void TIELib::J2KEncode(IPtr<TIELibStream> Stream, TIELibJP2KImage& Image, int32_t Format, const std::string& Options) {
  if (!Stream) throw EIESafeCallException("No JPEG 2000 destination");
  double rate = 1;
  OPJ_PROG_ORDER prg = OPJ_LRCP;
  // "rate=R prg=xxxx", words separated by blanks.
  size_t i = 0;
  while (i < Options.size()) {
    size_t j = Options.find(' ', i);
    if (j == std::string::npos) j = Options.size();
    const std::string word = Options.substr(i, j - i);
    if (word.rfind("rate=", 0) == 0) {
      // A point as decimal separator, whatever the locale.
      const std::string v = word.substr(5);
      double r = 1;
      // A value that does not parse leaves the rate as it was, so a malformed option falls back to
      // lossless unless an earlier word set a rate.
      if (std::from_chars(v.data(), v.data() + v.size(), r).ec == std::errc()) rate = r;
    } else if (word.rfind("prg=", 0) == 0) {
      const std::string v = word.substr(4);
      prg = v == "rlcp" ? OPJ_RLCP : v == "rpcl" ? OPJ_RPCL : v == "pcrl" ? OPJ_PCRL : v == "cprl" ? OPJ_CPRL : OPJ_LRCP;
    }
    i = j + 1;
  }
  opj_image_t* raw = Image.Image();
  opj_cparameters_t cp;
  opj_set_default_encoder_parameters(&cp);
  // One quality layer, with allocation by rate switched on; without that switch openjpeg would not
  // aim at the ratio in tcp_rates.
  cp.tcp_numlayers = 1;
  cp.cp_disto_alloc = 1;
  cp.prog_order = prg;
  // The rate is the compressed size as a fraction of the original. The negated test also sends NaN
  // to the lossless branch, along with zero and negative values.
  if (rate >= 1 || !(rate > 0)) {
    cp.tcp_rates[0] = 0;  // lossless
    cp.irreversible = 0;
  } else {
    // openjpeg wants a compression ratio, the inverse of the fraction: rate 0.1 becomes 10. The
    // irreversible wavelet is used, since exact samples are given up anyway.
    cp.tcp_rates[0] = float(1.0 / rate);
    cp.irreversible = 1;
  }
  // The colour transform works on the first three components together, so it needs at least that
  // many.
  cp.tcp_mct = raw->numcomps >= 3 ? 1 : 0;
  // No more resolution levels than the smaller side allows.
  const uint32_t side = std::min(raw->x1 - raw->x0, raw->y1 - raw->y0);
  // Each further level halves the picture. For a smaller side of 20 the loop passes 2, 4, 8 and 16
  // and stops at 32, leaving 5 levels; a side of 1 leaves a single one. openjpeg's default is the
  // upper bound.
  int levels = 1;
  while (levels < cp.numresolution && (uint32_t(1) << levels) <= side) ++levels;
  cp.numresolution = levels;
  TStreamCtx ctx{Stream->Provider(), 0};
  // The start is recorded because the JP2 writer seeks back to fill in lengths, and SeekFn has to
  // place those relative to this image.
  if (!ctx.Provider->tell(ctx.Base)) throw EIESafeCallException("JPEG 2000 destination not writable");
  TCodec k;
  std::string error;
  // Format 1 writes the bare code stream; every other value wraps it in a JP2 file.
  k.c = opj_create_compress(Format == 1 ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
  k.s = MakeStream(ctx, false);
  if (!k.c || !k.s) throw EIESafeCallException("JPEG 2000 compressor could not be created");
  opj_set_error_handler(k.c, ErrorFn, &error);
  opj_set_warning_handler(k.c, QuietFn, nullptr);
  opj_set_info_handler(k.c, QuietFn, nullptr);
  // The four calls must run in this order, and the first failure stops the chain. The message then
  // comes from ErrorFn, with a general text when openjpeg gave none.
  if (!opj_setup_encoder(k.c, &cp, raw) || !opj_start_compress(k.c, raw, k.s) || !opj_encode(k.c, k.s) ||
      !opj_end_compress(k.c, k.s))
    throw EIESafeCallException(error.empty() ? "JPEG 2000 encoding failed" : error);
}
