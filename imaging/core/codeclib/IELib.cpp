#include "imaging/core/codeclib/IELib.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "imaging/core/codeclib/iejpeg_c.h"
#include "imaging/core/util/IEImageLimits.h"

namespace {

// Progressive files may hold any number of scans, each a pass over the whole image.
constexpr long kMaxScans = 1000;

int ProviderRead(void* ctx, void* buf, size_t n, size_t* got) noexcept {
  int64_t r = 0;
  bool ok = static_cast<TIEExtraCustomStreamProvider*>(ctx)->silent_read(buf, int64_t(n), r);
  *got = ok && r > 0 ? size_t(std::min<int64_t>(r, int64_t(n))) : 0;
  return ok ? 1 : 0;
}

int ProviderWrite(void* ctx, const void* buf, size_t n) noexcept {
  int64_t w = 0;
  bool ok = static_cast<TIEExtraCustomStreamProvider*>(ctx)->silent_write(buf, int64_t(n), w);
  return ok && w == int64_t(n) ? 1 : 0;
}

iej_io MakeIO(TIELibStream* s) { return iej_io{s->Provider(), ProviderRead, ProviderWrite}; }

long LibraryMemoryCap() { return long(std::min<uint64_t>(IEMaxImageBytes(), uint64_t(LONG_MAX))); }

void Transfer(iej_err* e, TIELibJpegErrorHandler* h, std::atomic<bool>* aborting, int& warnings, int& last,
              std::string& lastError) {
  warnings = e->warnings;
  last = e->last_warning;
  if (e->fatal) {
    lastError = e->message;
    if (aborting) aborting->store(true);
  }
  (void)h;
}

// The bytes of a provider from its position, at most Left of them: the data a measuring
// decoder is given.
struct TLimitedRead {
  TIEExtraCustomStreamProvider* P;
  int64_t Left;
};

int LimitedRead(void* ctx, void* buf, size_t n, size_t* got) noexcept {
  auto* r = static_cast<TLimitedRead*>(ctx);
  *got = 0;
  if (r->Left <= 0) return 1;
  const int64_t want = std::min<int64_t>(int64_t(std::min<size_t>(n, size_t(INT64_MAX))), r->Left);
  int64_t read = 0;
  const bool ok = r->P->silent_read(buf, want, read);
  read = std::clamp<int64_t>(read, 0, want);
  r->Left -= read;
  *got = size_t(read);
  return ok ? 1 : 0;
}

int NoWrite(void*, const void*, size_t) noexcept { return 0; }

// A provider's bytes one at a time from its position, read in blocks; Offset counts the
// bytes taken.
class TByteWalk {
 public:
  explicit TByteWalk(TIEExtraCustomStreamProvider* P) : fP(P), fBuf(size_t(IEJ_BUFFER_SIZE)) {}
  // The next byte, -1 at the end (or a failing read).
  int Next() {
    if (fAt == fHave) {
      if (fEnded) return -1;
      int64_t got = 0;
      if (!fP->silent_read(fBuf.data(), int64_t(fBuf.size()), got) || got <= 0) {
        fEnded = true;
        return -1;
      }
      fHave = size_t(std::min<int64_t>(got, int64_t(fBuf.size())));
      fAt = 0;
    }
    ++fOffset;
    return fBuf[fAt++];
  }
  bool Skip(int64_t n) {
    for (; n > 0; --n)
      if (Next() < 0) return false;
    return true;
  }
  int64_t Offset() const { return fOffset; }

 private:
  TIEExtraCustomStreamProvider* fP;
  std::vector<uint8_t> fBuf;
  size_t fAt = 0, fHave = 0;
  int64_t fOffset = 0;
  bool fEnded = false;
};

// Where a JPEG stream's first scan's coded data ends, walked from its start marker: Closed
// when a marker that may follow coded data closes it; Cut when the stream ends inside it or
// a marker no coded data may run into breaks it, with End the offset just after its last
// byte that is not zero (a stuffed 0xFF and a restart marker count as data); Unknown when
// the stream holds no scan the walk can find (the decoder judges it).
enum class TFirstScan { Closed, Cut, Unknown };

TFirstScan WalkFirstScan(TIEExtraCustomStreamProvider* P, int64_t& End) {
  TByteWalk w(P);
  if (w.Next() != 0xFF || w.Next() != 0xD8) return TFirstScan::Unknown;
  // The segments before the scan.
  while (true) {
    if (w.Next() != 0xFF) return TFirstScan::Unknown;
    int m = w.Next();
    while (m == 0xFF) m = w.Next();
    if (m < 0 || m == 0xD9) return TFirstScan::Unknown;
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
    const int hi = w.Next(), lo = w.Next();
    if (hi < 0 || lo < 0 || (hi << 8 | lo) < 2 || !w.Skip((hi << 8 | lo) - 2)) return TFirstScan::Unknown;
    if (m == 0xDA) break;
  }
  End = w.Offset();
  while (true) {
    int b = w.Next();
    if (b < 0) return TFirstScan::Cut;
    if (b != 0xFF) {
      if (b != 0) End = w.Offset();
      continue;
    }
    const int64_t marker = w.Offset() - 1;
    do b = w.Next();
    while (b == 0xFF);
    if (b < 0) return TFirstScan::Cut;
    if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) {
      End = w.Offset();
      continue;
    }
    if (iej_marker_ends_scan(b)) return TFirstScan::Closed;
    // The decoder stops at the marker: the data ends there (or at its last byte not zero).
    End = std::min(End, marker);
    return TFirstScan::Cut;
  }
}

}  // namespace

// ---- decompressor ----

TIELibJpegDecompressor::TIELibJpegDecompressor(IPtr<TIELibJpegErrorHandler> Handler) : fHandler(std::move(Handler)) {}

TIELibJpegDecompressor::~TIELibJpegDecompressor() { iej_d_free(fD); }

void TIELibJpegDecompressor::Check(int ok) {
  if (!fD) throw EIESafeCallException("JPEG decompressor without source");
  iej_err* e = iej_d_err(fD);
  if (fHandler)
    Transfer(e, fHandler.get(), fHandler->fAborting, fHandler->fWarnings, fHandler->fLastWarning,
             fHandler->fLastError);
  if (!ok) throw EIESafeCallException(e->message[0] ? e->message : "JPEG library error");
}

void TIELibJpegDecompressor::SetSource(IPtr<TIELibStream> Stream) {
  if (!Stream) throw EIESafeCallException("No JPEG source");
  int64_t at = -1;
  fStart = Stream->Provider() && Stream->Provider()->tell(at) ? at : -1;
  fArithReach = -1;
  if (fD) {
    // The old stream stays alive for as long as the library may still hold its bytes.
    fOldStream = std::move(fStream);
    fStream = std::move(Stream);
    iej_d_set_io(fD, MakeIO(fStream.get()));
    return;
  }
  fStream = std::move(Stream);
  fD = iej_d_new(MakeIO(fStream.get()), LibraryMemoryCap(), kMaxScans);
  if (!fD) throw EIESafeCallException("JPEG decompressor could not be created");
  // Arithmetic coding has no bound on what a byte can give (a blank picture of any size
  // takes a few bytes): ArithDataReachesPicture measures where a cut scan's data ends, and
  // the decoder refuses such a picture on its own too when its data ends long before it.
  iej_d_err(fD)->arith_cut_pixels = IECutPictureMaxPixels();
}

void TIELibJpegDecompressor::KeepMarkers(int32_t Code, uint32_t Limit) {
  Check(fD ? iej_d_keep_markers(fD, Code, std::min<uint32_t>(Limit, 65535)) : 0);
}

bool TIELibJpegDecompressor::ReadHeader(bool RequireImage) {
  int result = 0;
  Check(fD ? iej_d_read_header(fD, RequireImage ? 1 : 0, &result) : 0);
  return result == JPEG_HEADER_OK;
}

#define DINFO (iej_d_info(fD))
int32_t TIELibJpegDecompressor::DensityUnit() const { return DINFO->density_unit; }
int32_t TIELibJpegDecompressor::XDensity() const { return DINFO->X_density; }
int32_t TIELibJpegDecompressor::YDensity() const { return DINFO->Y_density; }
int32_t TIELibJpegDecompressor::JpegColorSpace() const { return int32_t(DINFO->jpeg_color_space); }
int32_t TIELibJpegDecompressor::OutColorSpace() const {
  J_COLOR_SPACE cs = DINFO->out_color_space;
  return cs == JCS_EXT_BGR ? ielibRGB : int32_t(cs);
}
void TIELibJpegDecompressor::SetOutColorSpace(int32_t Code) {
  // Converted colour rows come out in B,G,R order.
  // An RGB file's rows are not converted and keep the file's order.
  if (Code == ielibRGB) DINFO->out_color_space = DINFO->jpeg_color_space == JCS_RGB ? JCS_RGB : JCS_EXT_BGR;
  else DINFO->out_color_space = J_COLOR_SPACE(Code);
}
void TIELibJpegDecompressor::SetDCTMethod(int32_t Method) {
  DINFO->dct_method = Method == 1 ? JDCT_IFAST : Method == 2 ? JDCT_FLOAT : JDCT_ISLOW;
}
bool TIELibJpegDecompressor::Progressive() const { return DINFO->progressive_mode; }
bool TIELibJpegDecompressor::SawAdobeMarker() const { return DINFO->saw_Adobe_marker; }
int32_t TIELibJpegDecompressor::AdobeTransform() const { return DINFO->Adobe_transform; }
int32_t TIELibJpegDecompressor::ImageWidth() const { return int32_t(DINFO->image_width); }
int32_t TIELibJpegDecompressor::ImageHeight() const { return int32_t(DINFO->image_height); }
int32_t TIELibJpegDecompressor::Components() const { return DINFO->num_components; }
int32_t TIELibJpegDecompressor::OutputWidth() const { return int32_t(DINFO->output_width); }
int32_t TIELibJpegDecompressor::OutputHeight() const { return int32_t(DINFO->output_height); }
int32_t TIELibJpegDecompressor::OutputComponents() const { return DINFO->output_components; }
void TIELibJpegDecompressor::SetScale(int32_t Denominator) {
  DINFO->scale_num = 1;
  DINFO->scale_denom = unsigned(Denominator == 2 || Denominator == 4 || Denominator == 8 ? Denominator : 1);
}
void TIELibJpegDecompressor::SetScaleEighths(int32_t Eighths) {
  DINFO->scale_num = unsigned(std::clamp(Eighths, 1, 16));
  DINFO->scale_denom = 8;
}
const jpeg_decompress_struct* TIELibJpegDecompressor::Info() const { return fD ? DINFO : nullptr; }

int64_t TIELibJpegDecompressor::LeastCodedBytes() const {
  const jpeg_decompress_struct* i = Info();
  if (!i || i->arith_code || !i->comp_info) return 0;
  int64_t blocks = 0;
  for (int c = 0; c < i->num_components; ++c)
    blocks += int64_t(i->comp_info[c].width_in_blocks) * int64_t(i->comp_info[c].height_in_blocks);
  return (blocks * (i->progressive_mode ? 1 : 2) + 7) / 8;
}
void TIELibJpegDecompressor::SetOutBGRA() { DINFO->out_color_space = JCS_EXT_BGRA; }
int32_t TIELibJpegDecompressor::RowsPerCall() const { return std::max(1, DINFO->rec_outbuf_height); }
int32_t TIELibJpegDecompressor::OutputScanline() const { return int32_t(DINFO->output_scanline); }
void TIELibJpegDecompressor::CalcOutputDimensions() { jpeg_calc_output_dimensions(DINFO); }
#undef DINFO

bool TIELibJpegDecompressor::ArithDataReachesPicture() {
  if (fArithReach >= 0) return fArithReach != 0;
  const jpeg_decompress_struct* i = Info();
  if (!i || !i->arith_code || int64_t(i->image_width) * int64_t(i->image_height) <= IECutPictureMaxPixels())
    return true;
  TIEExtraCustomStreamProvider* p = fStream ? fStream->Provider() : nullptr;
  int64_t kept = 0;
  if (!p || fStart < 0 || !p->tell(kept)) return true;
  // The library's own reading goes on from where it was.
  struct TRestore {
    TIEExtraCustomStreamProvider* P;
    int64_t At;
    ~TRestore() { P->seek(At, 0); }
  } restore{p, kept};
  int64_t end = 0;
  if (!p->seek(fStart, 0) || WalkFirstScan(p, end) != TFirstScan::Cut || !p->seek(fStart, 0)) {
    fArithReach = 1;
    return true;
  }
  // The first scan decoded on its data alone, rows of an eighth of the size (grey where the
  // picture allows), until the data ends or the scan is done.
  TLimitedRead limited{p, end};
  iej_decomp* m = iej_d_new(iej_io{&limited, LimitedRead, NoWrite}, LibraryMemoryCap(), kMaxScans);
  if (!m) return true;
  struct TFree {
    iej_decomp* D;
    ~TFree() { iej_d_free(D); }
  } release{m};
  iej_err* e = iej_d_err(m);
  e->stop_at_arith_end = 1;
  jpeg_decompress_struct* mi = iej_d_info(m);
  int header = 0;
  bool ok = iej_d_read_header(m, 1, &header) && header == JPEG_HEADER_OK;
  if (ok) {
    mi->scale_num = 1;
    mi->scale_denom = 8;
    mi->dct_method = JDCT_IFAST;
    mi->do_fancy_upsampling = FALSE;
    if (mi->jpeg_color_space == JCS_GRAYSCALE || mi->jpeg_color_space == JCS_YCbCr) mi->out_color_space = JCS_GRAYSCALE;
    ok = iej_d_start(m);
  }
  if (ok) {
    std::vector<uint8_t> row(size_t(mi->output_width) * size_t(std::max(mi->output_components, 1)) + 16);
    unsigned char* rows[1] = {row.data()};
    unsigned read = 0;
    while (mi->output_scanline < mi->output_height && iej_d_read_rows(m, rows, 1, &read) && read > 0) {
    }
  }
  // A decode that failed for any other reason tells nothing: the picture's own decode
  // meets the same failure.
  fArithReach = e->arith_ended && iej_arith_end_short(e->arith_ended_scan, e->arith_ended_row, mi->total_iMCU_rows)
                    ? 0
                    : 1;
  return fArithReach != 0;
}

void TIELibJpegDecompressor::Start() {
  if (fD && !ArithDataReachesPicture()) {
    iej_err* e = iej_d_err(fD);
    e->fatal = 1;
    std::snprintf(e->message, sizeof e->message, "%s", "Arithmetic-coded data ends long before its picture");
    Check(0);
  }
  Check(fD ? iej_d_start(fD) : 0);
}

int32_t TIELibJpegDecompressor::ReadRow(uint8_t* Row) {
  unsigned read = 0;
  unsigned char* rows[1] = {Row};
  Check(fD ? iej_d_read_rows(fD, rows, 1, &read) : 0);
  return int32_t(read);
}

int32_t TIELibJpegDecompressor::ReadRows(uint8_t** Rows, int32_t Count) {
  unsigned read = 0;
  Check(fD ? iej_d_read_rows(fD, reinterpret_cast<unsigned char**>(Rows), unsigned(std::max(Count, 0)), &read) : 0);
  return int32_t(read);
}

void TIELibJpegDecompressor::Finish() { Check(fD ? iej_d_finish(fD) : 0); }

std::vector<TIELibJpegMarker> TIELibJpegDecompressor::Markers() const {
  std::vector<TIELibJpegMarker> r;
  if (!fD) return r;
  for (jpeg_saved_marker_ptr m = iej_d_info(fD)->marker_list; m; m = m->next)
    r.push_back({int32_t(m->marker), m->data, m->data_length});
  return r;
}

// ---- compressor ----

TIELibJpegCompressor::TIELibJpegCompressor(IPtr<TIELibJpegErrorHandler> Handler) : fHandler(std::move(Handler)) {}

TIELibJpegCompressor::~TIELibJpegCompressor() { iej_c_free(fC); }

void TIELibJpegCompressor::Check(int ok) {
  if (!fC) throw EIESafeCallException("JPEG compressor without destination");
  iej_err* e = iej_c_err(fC);
  if (fHandler)
    Transfer(e, fHandler.get(), fHandler->fAborting, fHandler->fWarnings, fHandler->fLastWarning,
             fHandler->fLastError);
  if (!ok) throw EIESafeCallException(e->message[0] ? e->message : "JPEG library error");
}

void TIELibJpegCompressor::SetDestination(IPtr<TIELibStream> Stream) {
  if (fC || !Stream) throw EIESafeCallException("JPEG destination already set");
  fStream = std::move(Stream);
  fC = iej_c_new(MakeIO(fStream.get()), LibraryMemoryCap());
  if (!fC) throw EIESafeCallException("JPEG compressor could not be created");
}

#define CINFO (iej_c_info(fC))
void TIELibJpegCompressor::SetImage(int32_t Width, int32_t Height, int32_t InputComponents, int32_t InputColorSpace) {
  if (!fC) Check(0);
  CINFO->image_width = JDIMENSION(std::max(Width, 0));
  CINFO->image_height = JDIMENSION(std::max(Height, 0));
  CINFO->input_components = InputComponents;
  fInputColorSpace = InputColorSpace;
  CINFO->in_color_space = InputColorSpace == ielibRGB ? JCS_EXT_BGR : J_COLOR_SPACE(InputColorSpace);
}
void TIELibJpegCompressor::SetDefaults() { Check(fC ? iej_c_set_defaults(fC) : 0); }
void TIELibJpegCompressor::SetJpegColorSpace(int32_t Code) {
  if (!fC) Check(0);
  // An RGB JPEG stores the input rows unchanged, so they are taken in R,G,B order.
  if (Code == ielibRGB && fInputColorSpace == ielibRGB) CINFO->in_color_space = JCS_RGB;
  Check(iej_c_set_colorspace(fC, Code));
}
void TIELibJpegCompressor::SetDensity(int32_t Unit, int32_t X, int32_t Y) {
  if (!fC) Check(0);
  // The JFIF header stays as the colour space left it: an RGB or CMYK file without one is
  // read as what it is.
  CINFO->density_unit = UINT8(std::clamp(Unit, 0, 2));
  CINFO->X_density = UINT16(std::clamp(X, 1, 65535));
  CINFO->Y_density = UINT16(std::clamp(Y, 1, 65535));
}
void TIELibJpegCompressor::SetDCTMethod(int32_t Method) {
  if (!fC) Check(0);
  CINFO->dct_method = Method == 1 ? JDCT_IFAST : Method == 2 ? JDCT_FLOAT : JDCT_ISLOW;
}
void TIELibJpegCompressor::SetOptimalCoding(bool Value) {
  if (!fC) Check(0);
  CINFO->optimize_coding = Value;
}
void TIELibJpegCompressor::SetSmoothing(int32_t Value) {
  if (!fC) Check(0);
  CINFO->smoothing_factor = std::clamp(Value, 0, 100);
}
void TIELibJpegCompressor::SetQuality(int32_t Quality) {
  Check(fC ? iej_c_set_quality(fC, std::clamp(Quality, 1, 100), 1) : 0);
}
void TIELibJpegCompressor::SetSampling(int32_t Component, int32_t H, int32_t V) {
  if (!fC) Check(0);
  if (Component < 0 || Component >= CINFO->num_components) throw EIESafeCallException("Bad component index");
  CINFO->comp_info[Component].h_samp_factor = std::clamp(H, 1, 4);
  CINFO->comp_info[Component].v_samp_factor = std::clamp(V, 1, 4);
}
void TIELibJpegCompressor::SetAdobeMarker(bool Value) {
  if (!fC) Check(0);
  CINFO->write_Adobe_marker = Value;
}
void TIELibJpegCompressor::SimpleProgression() { Check(fC ? iej_c_simple_progression(fC) : 0); }
void TIELibJpegCompressor::Start() { Check(fC ? iej_c_start(fC, 1) : 0); }
void TIELibJpegCompressor::WriteMarker(int32_t Code, const uint8_t* Data, uint32_t Length) {
  Check(fC ? iej_c_write_marker(fC, Code, Data, Length) : 0);
}
int32_t TIELibJpegCompressor::NextRow() const { return fC ? int32_t(CINFO->next_scanline) : 0; }
void TIELibJpegCompressor::WriteRows(uint8_t** Rows, int32_t Count) {
  unsigned written = 0;
  Check(fC ? iej_c_write_rows(fC, Rows, unsigned(std::max(Count, 0)), &written) : 0);
}
void TIELibJpegCompressor::Finish() { Check(fC ? iej_c_finish(fC) : 0); }
#undef CINFO

// ---- root ----

IPtr<TIELibStream> TIELib::StreamFromProvider(IPtr<TIEExtraCustomStreamProvider> Provider) {
  if (!Provider) throw EIESafeCallException("No stream provider");
  return Make<TIELibStream>(std::move(Provider));
}
IPtr<TIELibJpegErrorHandler> TIELib::JpegErrorHandler(std::atomic<bool>* Aborting) {
  return Make<TIELibJpegErrorHandler>(Aborting);
}
IPtr<TIELibJpegDecompressor> TIELib::JpegDecompressor(IPtr<TIELibJpegErrorHandler> Handler) {
  return Make<TIELibJpegDecompressor>(std::move(Handler));
}
IPtr<TIELibJpegCompressor> TIELib::JpegCompressor(IPtr<TIELibJpegErrorHandler> Handler) {
  return Make<TIELibJpegCompressor>(std::move(Handler));
}
